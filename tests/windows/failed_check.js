// Must be rejected by the wrapper: the script ran to its end but a check failed.
var v = new ActiveXObject("Gatekin.Validate");
var failed = v.PasswordLength("abc", 5) === "Y" ? 0 : 1;
WScript.Echo((1 - failed) + " passed, " + failed + " failed");
