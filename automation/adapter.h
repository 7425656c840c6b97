// The automation object Validate: _Validate and IDispatch over the logic's
// gatekin::Validate.
#ifndef GATEKIN_AUTOMATION_ADAPTER_H_
#define GATEKIN_AUTOMATION_ADAPTER_H_

#include <windows.h>

namespace gatekin::automation {

// Makes a new, independent Validate object and asks it for iid. E_NOINTERFACE
// (and *out nullptr) when it has no such interface.
HRESULT CreateValidate(REFIID iid, void** out);

}  // namespace gatekin::automation

#endif  // GATEKIN_AUTOMATION_ADAPTER_H_
