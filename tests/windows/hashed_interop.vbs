' Passwords hashed by the Linux build sign in through the automation server,
' and the other way round: wine_run.sh interop adds "linux" with the Linux
' host program before this script, and checks "windows" with it after.
Option Explicit
Dim v, passed, failed
passed = 0
failed = 0
Const kDsn = "GatekinHashed"

Sub Check(name, got, want)
  If got = want Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": got [" & got & "], want [" & want & "]"
  End If
End Sub

Set v = CreateObject("Gatekin.Validate")
Check "Linux hash signs in", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "linux", "Linux-Pw1"), "4"
Check "Linux hash, wrong password", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "linux", "linux-pw1"), "InValid"
Check "Linux hash, CheckPasswordOK", v.CheckPasswordOK(kDsn, "", "", "Users", "UserName", "Password", "linux", "Linux-Pw1", "Ignore"), "Y"
Check "Windows writes a hash", v.AddUser(kDsn, "", "", "Users", "UserName", "Level", "Password", "windows", "6", "Windows-Pw1"), "Y"
Check "Windows hash signs in", v.GetAccessLevel(kDsn, "", "", "Users", "UserName", "Password", "Level", "windows", "Windows-Pw1"), "6"
WScript.Echo passed & " passed, " & failed & " failed"
