// The automation object Validate: _Validate and IDispatch over the logic's
// gatekin::Validate, and the server-wide counts that decide unloading.
#ifndef GATEKIN_AUTOMATION_ADAPTER_H_
#define GATEKIN_AUTOMATION_ADAPTER_H_

#include <windows.h>

namespace gatekin::automation {

// Makes a new, independent Validate object and asks it for iid. E_NOINTERFACE
// (and *out nullptr) when it has no such interface.
HRESULT CreateValidate(REFIID iid, void** out);

// The component file, set when it is loaded.
HMODULE ThisModule();

// The type information of _Validate from the component file's own type
// library, loaded once; nullptr when it cannot be loaded.
ITypeInfo* ValidateTypeInfo();

// Live COM objects of the server (Validate objects and class factories), and
// LockServer locks. The server may be unloaded while both are zero.
void AddServerReference();
void ReleaseServerReference();
long ServerReferences();

}  // namespace gatekin::automation

#endif  // GATEKIN_AUTOMATION_ADAPTER_H_
