// VARIANTs to gatekin::Value and back, and failure codes to numbers and back:
// the whole of what the automation adapter translates.
#ifndef GATEKIN_AUTOMATION_VARIANT_H_
#define GATEKIN_AUTOMATION_VARIANT_H_

#include <windows.h>  // with ole2.h and the automation API

#include <cstdint>
#include <string_view>

#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin::automation {

// The value a VARIANT holds, read through VT_BYREF (VT_BYREF|VT_VARIANT
// included). An object becomes an Object whose default value is its
// DISPID_VALUE property; a kind that has no Value (arrays, error values)
// becomes an Object that fails with 13 when read, so that an argument a
// method never reads may be anything. Never throws.
Value FromVariant(const VARIANT& v);

// A new VARIANT holding v (ByRef values are followed; an Object from
// FromVariant gives back its IDispatch). The caller clears it.
VARIANT ToVariant(const Value& v);

// Stores v where the caller's argument points: through VT_BYREF|VT_VARIANT
// chains, into a typed reference converted to its type (throws the
// conversion's ComponentError), or in place of a by-value VARIANT.
void StoreInto(VARIANT* arg, const Value& v);

// A new BSTR with the text; nullptr only when out of memory.
BSTR ToBstr(std::u16string_view text);

// The failure code that reports number: the number itself when negative,
// 0x800A0000 + number for 1..65535, E_FAIL for any other.
HRESULT FailureCode(int32_t number);

// The number that a failure code stands for: the inverse of FailureCode, and
// the runtime's numbers for its own dispatch codes (13, 6, 438, 450, ...).
int32_t FailureNumber(HRESULT hr);

// The ComponentError that a failed call through an interface reported:
// its code's number and, from the thread's error info, its description.
ComponentError ErrorFromCall(HRESULT hr);

// Makes e the thread's error info (source Gatekin.Validate) and returns its code.
HRESULT ReportError(const ComponentError& e);

// A VARIANT that clears itself.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  explicit Variant(const VARIANT& v) : v_(v) {}
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }

 private:
  VARIANT v_;
};

}  // namespace gatekin::automation

#endif  // GATEKIN_AUTOMATION_VARIANT_H_
