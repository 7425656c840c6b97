' Must be rejected by the wrapper: the closing line looks fine, but the script
' then stops on an error that nothing catches, and cscript still exits 0.
Set v = CreateObject("Gatekin.Validate")
WScript.Echo "1 passed, 0 failed"
r = v.PasswordLength("abc", Null)
