' Every method of Gatekin.Validate called late bound, by name, as a VBScript
' host calls it: results, by-reference writes, coercion of arguments, errors,
' and the data source GatekinTest (a fresh SQLite file with the three tables).
' Ends with "N passed, M failed"; an unexpected error stops the script, which
' the wrapper sees in the script-error trace.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Function Show(x)
  If IsNull(x) Then
    Show = "Null"
  ElseIf IsEmpty(x) Then
    Show = "Empty"
  Else
    Show = TypeName(x) & " " & CStr(x)
  End If
End Function

Sub Report(name, ok, detail)
  If ok Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": " & detail
  End If
End Sub

' Same kind and same value (Null and Empty only equal themselves).
Sub Check(name, got, want)
  Dim ok
  If IsNull(want) Or IsEmpty(want) Then
    ok = (IsNull(got) And IsNull(want)) Or (IsEmpty(got) And IsEmpty(want))
  Else
    ok = TypeName(got) = TypeName(want)
    If ok Then ok = got = want
  End If
  Report name, ok, "got " & Show(got) & ", want " & Show(want)
End Sub

' The call just made failed with this number, description (unless "") and
' source (unless ""). Reads Err before anything resets it, then clears it.
Sub CheckError(name, number, description, source)
  Dim n, d, s
  n = Err.Number : d = Err.Description : s = Err.Source
  Err.Clear
  Report name, n = number And (description = "" Or d = description) And _
      (source = "" Or s = source), _
      "got " & n & " """ & d & """ from " & s & ", want " & number & " """ & description & """"
End Sub

' The call just made failed with this number and a description containing text.
Sub CheckErrorContains(name, number, text)
  Dim n, d
  n = Err.Number : d = Err.Description
  Err.Clear
  Report name, n = number And InStr(d, text) > 0, "got " & n & " """ & d & """, want " & number & _
      " with """ & text & """"
End Sub

Const kDsn = "GatekinTest"
Const kSource = "Gatekin.Validate"
Const kDataFailure = -2147467259
Const kNoTable = -2147217865
Dim v, r, i, c, cases, count, charRep, repMax
Set v = CreateObject("Gatekin.Validate")

' --- Methods without a data source ---------------------------------------

' PasswordLength: MinLength arrives as any kind and is read as a 16-bit number.
cases = Array( _
    Array("abc", 5, "N"), Array("abcde", 5, "Y"), Array("abcd", "4", "Y"), _
    Array("abcd", " 5 ", "N"), Array("abc", 3.5, "N"), Array("abc", 2.5, "Y"), _
    Array("abc", True, "Y"), Array("abc", Empty, "Y"), Array(Null, 99, "Y"), _
    Array(12345, 5, "Y"))
For Each c In cases
  Check "PasswordLength(" & Show(c(0)) & ", " & Show(c(1)) & ")", v.PasswordLength(c(0), c(1)), c(2)
Next
Check "names ignore case", v.passwordlength("abc", 5), "N"

' CheckPassword: an Integer -1, 0 or 1, or Null.
Check "CheckPassword before", v.CheckPassword("b", "a"), -1
Check "CheckPassword equal", v.CheckPassword("a", "a"), 0
Check "CheckPassword after", v.CheckPassword("a", "b"), 1
Check "CheckPassword case", v.CheckPassword("a", "A"), -1
Check "CheckPassword Null", v.CheckPassword(Null, "a"), Null

' CheckCategories writes the count into the caller's variable, and only on success.
count = "untouched"
Check "CheckCategories answer", v.CheckCategories("aB1!", count), Empty
Check "CheckCategories count", count, 4
count = 7
Check "CheckCategories two", v.CheckCategories("ab12", count), Empty
Check "CheckCategories count two", count, 2

' checkCharRep: CharRep and RepMax are short*, coerced from any kind.
Check "checkCharRep repeats", v.checkCharRep("aaab", 1, 5), "N"
Check "checkCharRep fine", v.checkCharRep("aabc", 1, 5), "Y"
charRep = 2 : repMax = "5"
Check "checkCharRep variables", v.checkCharRep("aaab", charRep, repMax), "Y"
Check "checkCharRep variables kept", Show(charRep) & Show(repMax), "Integer 2String 5"

Check "checkNameinPass found", v.checkNameinPass("johnson", "xxJOHxx"), "N"
Check "checkNameinPass none", v.checkNameinPass("johnson", "xyz123"), "Y"

' --- Failures reported through error info ---------------------------------

On Error Resume Next
r = v.PasswordLength("abc", Null)
CheckError "Null MinLength", 94, "Invalid use of Null", kSource
r = v.PasswordLength("abc", "five")
CheckError "text MinLength", 13, "Type mismatch", kSource
r = v.PasswordLength("abc", 40000)
CheckError "MinLength past 16 bits", 6, "Overflow", kSource
r = v.PasswordLength("abc", 32767.5)
CheckError "MinLength rounds past 16 bits", 6, "Overflow", kSource
count = 7
r = v.CheckCategories(Null, count)
CheckError "CheckCategories Null", 94, "Invalid use of Null", kSource
Check "CheckCategories failed leaves count", count, 7
r = v.checkCharRep(Null, 1, 1)
CheckError "checkCharRep Null", 94, "Invalid use of Null", kSource
r = v.checkCharRep("abc", "many", 1)
CheckError "checkCharRep text CharRep", 13, "", ""
' Refused before the method runs: no parameter is optional.
count = 7
r = v.CheckCategories("aB1!")
CheckError "left-out last argument", 450, "", ""
r = v.CheckCategories(, count)
CheckError "left-out first argument", 450, "", ""
Check "refused call leaves count", count, 7
r = v.PasswordLength("abc", 5, 6)
CheckError "one argument too many", 450, "", ""
r = v.NoSuchMethod("abc")
CheckError "unknown method", 438, "", ""
On Error GoTo 0

' --- The data source -------------------------------------------------------

Check "AddUser", v.AddUser(kDsn, "", "", "Users", "UserName", "Level", "Password", "alice", 5, "pw1"), "Y"
Check "AddUser bob", v.AddUser(kDsn, "", "", "Users", "UserName", "Level", "Password", "bob", "2", "bobpw"), "Y"
Check "AddUser missing table answers the number", _
    v.AddUser(kDsn, "", "", "NoTable", "UserName", "Level", "Password", "x", 1, "y"), CStr(kNoTable)

Check "GetAccessLevel", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "alice", "pw1"), "5"
Check "GetAccessLevel wrong password", _
    v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "alice", "nope"), "InValid"

' Values written as text the way the runtime writes them for the user's locale.
Dim levels
levels = Array(2.5, -0.125, 1E+20, DateSerial(2026, 12, 22), _
               DateSerial(2026, 12, 22) + TimeSerial(15, 4, 5), CCur("12.5"), False)
For i = 0 To UBound(levels)
  Check "AddUser level " & i, v.AddUser(kDsn, "", "", "Users", "UserName", "Level", "Password", _
      "level" & i, levels(i), "p"), "Y"
  Check "level text " & i, v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", _
      "level" & i, "p"), CStr(levels(i))
Next

Check "CheckPasswordOK", v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "alice", "pw1", "Ignore"), "Y"
Check "CheckPasswordOK wrong", v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "alice", "pw2", "Ignore"), "N"
Check "CheckPasswordOK no data source", _
    v.CheckPasswordOK("NoSuchSource", "", "", "Users", "UserName", "Password", "alice", "pw1", "Ignore"), "N"

Check "UpdatePassword", v.UpdatePassword(kDsn, "", "", "Users", "UserName", "Password", "alice", "pw2", "pw1"), "Y"
Check "new password holds", v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "alice", "pw2", "Ignore"), "Y"
Check "UpdatePassword missing table", _
    v.UpdatePassword(kDsn, "", "", "NoTable", "UserName", "Password", "alice", "pw3", "pw2"), "N"

Check "UpdatePasswordEtc", v.UpdatePasswordEtc(kDsn, "", "", "Users", "UserName", "Password", _
    "alice", "pw3", "pw2", 3, "2", "31/Dec/2030"), "Y"
Check "CheckRetryCounter counts down", v.CheckRetryCounter(kDsn, "", "", "Users", "UserName", "alice"), "2"
Check "CheckRetryCounter again", v.CheckRetryCounter(kDsn, "", "", "Users", "UserName", "alice"), "1"
Check "CheckGraceLogins counts down", v.CheckGraceLogins(kDsn, "", "", "Users", "UserName", "alice"), "1"
Check "CheckGraceLogins Null counter becomes 0", v.CheckGraceLogins(kDsn, "", "", "Users", "UserName", "bob"), "0"
Check "ResetRetryCounter", v.ResetRetryCounter(kDsn, "", "", "Users", "UserName", "alice", 10), "Y"
Check "counter after reset", v.CheckRetryCounter(kDsn, "", "", "Users", "UserName", "alice"), "9"

Check "UpdateUserAccess", v.UpdateUserAccess(kDsn, "", "", "Users", "UserName", "Level", "alice", 7), "Y"
Check "level after update", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "alice", "pw3"), "7"
Check "UpdateUserAccess nobody", v.UpdateUserAccess(kDsn, "", "", "Users", "UserName", "Level", "carol", 1), "User doesn't exist"

' PasswordExpiry records the password in the history through UpdatePasswordHistory.
' Wine's odbc32 never loads the SQLite extension, whose date collation the
' history order asks for (GATEKIN_DATE, and GATEKIN_DAY, which reads the day):
' the reuse check fails instead of ordering texts, and the expiry test answers "N".
Check "PasswordExpiry", v.PasswordExpiry(kDsn, "", "", "Users", "UserName", "Password", "alice", 30), "Y"
Check "expiry test without the date collation", _
    v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "alice", "pw3", "SQL"), "N"
Check "UpdatePasswordHistory", v.UpdatePasswordHistory(kDsn, "", "", "bob", "old1", "01/Jan/2026"), "Y"
On Error Resume Next
r = v.checkPrevPasswords(kDsn, "", "", "alice", "pw3", 5)
CheckErrorContains "checkPrevPasswords without the date collation", kDataFailure, "GATEKIN_DA"
On Error GoTo 0
Check "UpdatePasswordHistory no data source answers a Long", _
    v.UpdatePasswordHistory("NoSuchSource", "", "", "bob", "old1", "01/Jan/2026"), kDataFailure
Check "PasswordExpiry missing table answers the number", _
    v.PasswordExpiry(kDsn, "", "", "NoTable", "UserName", "Password", "alice", 30), CStr(kNoTable)

' sTable is never read: Null is as good as a name.
Check "UpdateLoginAttempts", v.UpdateLoginAttempts(kDsn, "", "", Null, "alice", 2), "Y"
Check "UpdateLoginAttempts no data source", v.UpdateLoginAttempts("NoSuchSource", "", "", "x", "alice", 2), kDataFailure

' Failures of the data interface reach the caller with their own numbers.
On Error Resume Next
r = v.GetAccessLevel(kDsn, "", "", "NoTable", "UserName", "Password", "Level", "alice", "pw1")
CheckErrorContains "GetAccessLevel missing table", kNoTable, "no such table"
r = v.CheckGraceLogins("NoSuchSource", "", "", "Users", "UserName", "alice")
CheckError "CheckGraceLogins no data source", kDataFailure, "", kSource
r = v.checkPrevPasswords(kDsn, "", "", "alice", "pw3", -1)
CheckError "checkPrevPasswords negative depth", 9, "Subscript out of range", kSource
r = v.UpdatePasswordEtc(kDsn, "", "", "Users", "UserName", "Password", "alice", "x", "pw3", 3, 2, Null)
CheckError "UpdatePasswordEtc Null expiry", 94, "Invalid use of Null", kSource
On Error GoTo 0
Check "nothing changed by the failed update", _
    v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "alice", "pw3", "Ignore"), "Y"

WScript.Echo passed & " passed, " & failed & " failed"
