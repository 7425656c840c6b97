' After DllUnregisterServer the ProgID is gone: CreateObject fails with 429.
Dim passed, failed, v
passed = 0
failed = 0
On Error Resume Next
Set v = CreateObject("Gatekin.Validate")
If Err.Number = 429 Then
  passed = passed + 1
Else
  failed = failed + 1
  WScript.Echo "FAIL CreateObject after unregistering: error " & Err.Number & " " & Err.Description
End If
On Error GoTo 0
WScript.Echo passed & " passed, " & failed & " failed"
