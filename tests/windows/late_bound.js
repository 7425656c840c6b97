// Every method of Gatekin.Validate called late bound from JScript, which hands
// every argument over by value: results, failures as exceptions with the
// component's codes, and the data source GatekinTest (a fresh SQLite file).
// Ends with "N passed, M failed".
var passed = 0, failed = 0;

function report(name, ok, detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    WScript.Echo("FAIL " + name + ": " + detail);
  }
}

function show(x) {
  return x === null ? "null" : typeof x + " " + x;
}

function check(name, got, want) {
  report(name, got === want, "got " + show(got) + ", want " + show(want));
}

// fn must throw an error whose code is code (as JScript shows it: a signed
// 32-bit HRESULT) and whose description is description, unless that is "".
function checkThrows(name, fn, code, description) {
  try {
    fn();
  } catch (e) {
    report(name, e.number === code && (description === "" || e.description === description),
           "got " + e.number + " \"" + e.description + "\", want " + code + " \"" +
               description + "\"");
    return;
  }
  report(name, false, "no error");
}

function vbError(n) { return (0x800A0000 | n); }  // the code of a component number 1..65535

var kDsn = "GatekinTest", kDataFailure = -2147467259, kNoTable = -2147217865;
var v = new ActiveXObject("Gatekin.Validate");

check("PasswordLength short", v.PasswordLength("abc", 5), "N");
check("PasswordLength text number", v.PasswordLength("abcd", " 4 "), "Y");
check("PasswordLength half to even", v.PasswordLength("abc", 3.5), "N");
check("CheckPassword", v.CheckPassword("b", "a"), -1);
check("CheckPassword null", v.CheckPassword(null, "a"), null);
// A by-value count: the method's write must not come back as a failure.
var count = 9;
check("CheckCategories by value", v.CheckCategories("aB1!", count), undefined);
check("CheckCategories by value leaves the copy's source", count, 9);
check("checkCharRep", v.checkCharRep("aaab", 1, 5), "N");
check("checkCharRep text numbers", v.checkCharRep("aaab", "2", "5"), "Y");
check("checkNameinPass", v.checkNameinPass("johnson", "xxJOHxx"), "N");

checkThrows("Null MinLength", function () { v.PasswordLength("abc", null); }, vbError(94),
            "Invalid use of Null");
checkThrows("text MinLength", function () { v.PasswordLength("abc", "x"); }, vbError(13),
            "Type mismatch");
checkThrows("MinLength past 16 bits", function () { v.PasswordLength("abc", 65536); }, vbError(6),
            "Overflow");
// Refused by the type library's dispatch before the method runs; JScript shows
// that code (DISP_E_BADPARAMCOUNT) as it is.
checkThrows("left-out argument", function () { v.PasswordLength("abc"); }, 0x8002000E | 0, "");

check("AddUser", v.AddUser(kDsn, "", "", "Users", "UserName", "Level", "Password", "jo", 3, "pw1"), "Y");
check("GetAccessLevel", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "jo", "pw1"), "3");
check("CheckPasswordOK", v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "jo", "pw1", "Ignore"), "Y");
check("UpdatePassword", v.UpdatePassword(kDsn, "", "", "Users", "UserName", "Password", "jo", "pw2", "pw1"), "Y");
check("UpdatePasswordEtc", v.UpdatePasswordEtc(kDsn, "", "", "Users", "UserName", "Password", "jo", "pw3", "pw2", 4, 1, "31/Dec/2030"), "Y");
check("UpdateUserAccess", v.UpdateUserAccess(kDsn, "", "", "Users", "UserName", "Level", "jo", 8), "Y");
check("GetAccessLevel after", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "jo", "pw3"), "8");
check("CheckRetryCounter", v.CheckRetryCounter(kDsn, "", "", "Users", "UserName", "jo"), "3");
check("CheckGraceLogins", v.CheckGraceLogins(kDsn, "", "", "Users", "UserName", "jo"), "0");
check("ResetRetryCounter", v.ResetRetryCounter(kDsn, "", "", "Users", "UserName", "jo", 5), "Y");
check("PasswordExpiry", v.PasswordExpiry(kDsn, "", "", "Users", "UserName", "Password", "jo", 10), "Y");
// Wine's odbc32 never loads the SQLite extension, whose date collation the
// history order asks for: the reuse check fails instead of ordering texts.
checkThrows("checkPrevPasswords without the date collation",
            function () { v.checkPrevPasswords(kDsn, "", "", "jo", "pw3", 2); }, kDataFailure, "");
check("UpdatePasswordHistory", v.UpdatePasswordHistory(kDsn, "", "", "jo", "pw9", "01/Jan/2026"), "Y");
check("UpdatePasswordHistory failure as a number",
      v.UpdatePasswordHistory("NoSuchSource", "", "", "jo", "pw9", "01/Jan/2026"), kDataFailure);
check("UpdateLoginAttempts", v.UpdateLoginAttempts(kDsn, "", "", null, "jo", 1), "Y");

checkThrows("data interface failure",
            function () { v.CheckRetryCounter(kDsn, "", "", "NoTable", "UserName", "jo"); },
            kNoTable, "");
checkThrows("negative history depth",
            function () { v.checkPrevPasswords(kDsn, "", "", "jo", "pw3", -1); }, vbError(9),
            "Subscript out of range");

WScript.Echo(passed + " passed, " + failed + " failed");
