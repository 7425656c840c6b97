// The component's fixed identities. They never change: hosts compiled against
// them, and registries that hold them, rely on them. gatekin.idl repeats them.
#ifndef GATEKIN_AUTOMATION_GUIDS_H_
#define GATEKIN_AUTOMATION_GUIDS_H_

#include <windows.h>

namespace gatekin::automation {

// Type library Gatekin 1.0.
inline constexpr GUID kTypeLibId = {
    0x9B631720, 0x97C0, 0x4DFE, {0x8B, 0xA9, 0xF9, 0x59, 0x4D, 0xAF, 0x03, 0x79}};
// Dual interface _Validate.
inline constexpr GUID kValidateIid = {
    0xF7712A1B, 0x45E5, 0x40E9, {0x99, 0xBB, 0x0A, 0xD3, 0xA2, 0x9D, 0x3C, 0xCA}};
// Class Validate.
inline constexpr GUID kValidateClsid = {
    0x068B4FC5, 0xF999, 0x44C4, {0x9D, 0x33, 0xC7, 0x60, 0xB4, 0x46, 0xF6, 0x0E}};

inline constexpr wchar_t kProgId[] = L"Gatekin.Validate";
inline constexpr WORD kTypeLibMajor = 1, kTypeLibMinor = 0;

}  // namespace gatekin::automation

#endif  // GATEKIN_AUTOMATION_GUIDS_H_
