/*
 * Translates between COM's VARIANTs and the logic's Values, and between HRESULTs and
 * ComponentErrors. Arguments come in through FromVariant; answers go out through ToVariant, or
 * through StoreInto when they replace a caller's variable. Callers' objects are wrapped and read
 * when a method converts them, and kinds without a counterpart become a Value that fails at that
 * same point. ReportError and ErrorFromCall are opposites: one turns an exception into a code and
 * the thread's error object, the other rebuilds it from them.
 */
#include "automation/variant.h"

#include <charconv>
#include <memory>
#include <string>

#include "automation/guids.h"

namespace gatekin::automation {

namespace {

// A Single stands for the shortest decimal that gives it back, as the runtime
// writes it ("0.1"), not for its binary value widened to a double
// (0.100000001490116), which AsText would then write; whole numbers stay exact.
double SingleAsDouble(float f) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  // The widened value stands if no text could be written; otherwise from_chars replaces it with
  // the double nearest to the short decimal.
  double d = f;
  if (written.ec == std::errc()) std::from_chars(buf, written.ptr, d);
  return d;
}

// The string casts here reinterpret one character type as the other, which needs equal sizes.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// A null BSTR is a valid empty string. The length comes from SysStringLen, so embedded null
// characters survive.
std::u16string FromBstr(BSTR b) {
  return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : u"";
}

// A caller's object: its default value is read when a method converts it.
class DispatchObject final : public Object {
 public:
  // Holds its own reference for as long as a Value shares the wrapper, whatever the caller does
  // with its pointer.
  explicit DispatchObject(IDispatch* d) : dispatch_(d) { dispatch_->AddRef(); }
  ~DispatchObject() override { dispatch_->Release(); }
  IDispatch* dispatch() const { return dispatch_; }

  // Asks the object for its default member without arguments. A failure becomes a ComponentError,
  // with the object's own description when it gave one.
  Value DefaultValue() const override {
    DISPPARAMS none = {};
    EXCEPINFO exception = {};
    Variant result;
    // Both flags are set because the default member may be a property or a method.
    HRESULT hr = dispatch_->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                   DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, result.get(),
                                   &exception, nullptr);
    if (hr == DISP_E_EXCEPTION) {
      // An object may put off filling in the details, so they must be fetched before any field is
      // read.
      if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
      std::string description = ToUtf8(FromBstr(exception.bstrDescription));
      // An object reports its error in scode or in wCode, with the other zero; scode is an HRESULT
      // and is mapped first.
      int32_t number = exception.scode ? FailureNumber(exception.scode) : exception.wCode;
      // The strings in EXCEPINFO belong to the caller of Invoke and are freed before the throw,
      // once the description has been copied.
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
      throw description.empty() ? ComponentError(number) : ComponentError(number, description);
    }
    if (FAILED(hr)) throw ComponentError(FailureNumber(hr));
    return FromVariant(*result);
  }

 private:
  IDispatch* dispatch_;
};

// Any kind that a Value cannot hold.
class Unsupported final : public Object {
 public:
  Value DefaultValue() const override { throw ComponentError(kTypeMismatch); }
};

// Delays the failure: converting the argument succeeds, and the type mismatch arises when a method
// asks for the value. An argument that is not read does no harm.
Value Unreadable() { return Value(std::make_shared<const Unsupported>()); }

// Picks the narrowest kind that holds n: 300 becomes an Int16, 40000 an Int32 and 3000000000 a
// Double. Beyond 2^53 a Double may round.
Value Integer(int64_t n) {
  if (n >= INT16_MIN && n <= INT16_MAX) return Value(static_cast<int16_t>(n));
  if (n >= INT32_MIN && n <= INT32_MAX) return Value(static_cast<int32_t>(n));
  return Value(static_cast<double>(n));
}

}  // namespace

Value FromVariant(const VARIANT& v) {
  const bool ref = (V_VT(&v) & VT_BYREF) != 0;
  // Tested first, because the type mask below would strip the array bit and make an array look
  // like a single element.
  if (V_VT(&v) & (VT_ARRAY | VT_VECTOR)) return Unreadable();
  if (V_VT(&v) == (VT_BYREF | VT_VARIANT))
    return V_VARIANTREF(&v) ? FromVariant(*V_VARIANTREF(&v)) : Unreadable();
  // Must come before the switch, where pick reads through the pointer.
  if (ref && V_BYREF(&v) == nullptr) return Unreadable();
  // The union member of the value, or what the reference points at.
  auto pick = [ref](auto value, auto* pointer) { return ref ? *pointer : value; };
  switch (V_VT(&v) & VT_TYPEMASK) {
    case VT_EMPTY:
      return Value();
    case VT_NULL:
      return Value::Null();
    case VT_I1:
      return Value(static_cast<int16_t>(pick(V_I1(&v), V_I1REF(&v))));
    case VT_UI1:
      // An unsigned byte is widened, so 200 stays 200 and does not turn negative.
      return Value(static_cast<int16_t>(pick(V_UI1(&v), V_UI1REF(&v))));
    case VT_I2:
      return Value(static_cast<int16_t>(pick(V_I2(&v), V_I2REF(&v))));
    case VT_UI2:
      return Integer(pick(V_UI2(&v), V_UI2REF(&v)));
    case VT_I4:
      return Value(static_cast<int32_t>(pick(V_I4(&v), V_I4REF(&v))));
    case VT_UI4:
      return Integer(pick(V_UI4(&v), V_UI4REF(&v)));
    case VT_INT:
      return Integer(pick(V_INT(&v), V_INTREF(&v)));
    case VT_UINT:
      return Integer(pick(V_UINT(&v), V_UINTREF(&v)));
    case VT_I8:
      return Integer(pick(V_I8(&v), V_I8REF(&v)));
    case VT_R4:
      return Value(SingleAsDouble(pick(V_R4(&v), V_R4REF(&v))));
    case VT_R8:
      return Value(static_cast<double>(pick(V_R8(&v), V_R8REF(&v))));
    case VT_CY:
      // A CY is an integer scaled by 10000, so 1.5 arrives as 15000 and is kept exact.
      return Value(Currency{pick(V_CY(&v), V_CYREF(&v)).int64});
    case VT_DATE:
      return Value(Date{pick(V_DATE(&v), V_DATEREF(&v))});
    case VT_BSTR:
      return Value(FromBstr(pick(V_BSTR(&v), V_BSTRREF(&v))));
    case VT_BOOL:
      return Value(pick(V_BOOL(&v), V_BOOLREF(&v)) != VARIANT_FALSE);
    case VT_DECIMAL: {
      double d = 0;
      if (FAILED(VarR8FromDec(const_cast<DECIMAL*>(ref ? V_DECIMALREF(&v) : &V_DECIMAL(&v)), &d)))
        return Unreadable();
      return Value(d);
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      // IDispatch derives from IUnknown and both pointers share the union's storage, so one read
      // serves both types. QueryInterface then tells whether the object can be dispatched to.
      IUnknown* unknown = pick(V_UNKNOWN(&v), V_UNKNOWNREF(&v));
      IDispatch* dispatch = nullptr;
      if (unknown == nullptr ||
          FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return Unreadable();
      Value object(std::make_shared<const DispatchObject>(dispatch));
      // The wrapper has taken its own reference, so the one from QueryInterface is given back.
      dispatch->Release();
      return object;
    }
    default:
      return Unreadable();
  }
}

// The result owns its string or object reference, so whoever receives it must clear it or pass it
// on.
VARIANT ToVariant(const Value& v) {
  VARIANT out;
  VariantInit(&out);
  switch (v.kind()) {
    case Kind::Empty:
      break;
    case Kind::Null:
      V_VT(&out) = VT_NULL;
      break;
    case Kind::Int16:
      V_VT(&out) = VT_I2;
      V_I2(&out) = v.int16();
      break;
    case Kind::Int32:
      V_VT(&out) = VT_I4;
      V_I4(&out) = v.int32();
      break;
    case Kind::Double:
      V_VT(&out) = VT_R8;
      V_R8(&out) = v.dbl();
      break;
    case Kind::Currency:
      V_VT(&out) = VT_CY;
      V_CY(&out).int64 = v.currency().scaled;
      break;
    case Kind::Date:
      V_VT(&out) = VT_DATE;
      V_DATE(&out) = v.date().days;
      break;
    case Kind::Text:
      V_VT(&out) = VT_BSTR;
      V_BSTR(&out) = ToBstr(v.text());
      break;
    case Kind::Bool:
      V_VT(&out) = VT_BOOL;
      V_BOOL(&out) = v.boolean() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case Kind::Object:
      // A caller's object goes back out as the same object with a new reference, and its default
      // value is not read.
      if (auto* d = dynamic_cast<const DispatchObject*>(v.object().get())) {
        V_VT(&out) = VT_DISPATCH;
        V_DISPATCH(&out) = d->dispatch();
        d->dispatch()->AddRef();
      } else {
        out = ToVariant(v.Plain());
      }
      break;
    case Kind::ByRef:
      // A reference is followed to its target; without one, the result stays Empty.
      if (v.target()) out = ToVariant(*v.target());
      break;
  }
  return out;
}

// Replaces the content of the caller's variable. A VARIANT takes the new value with its type,
// while a typed variable keeps its type and the value is converted to fit.
void StoreInto(VARIANT* arg, const Value& v) {
  VARIANT* target = arg;
  // Follows nested references to the variable at the end, so the callers' outer VARIANTs stay as
  // they are.
  while (V_VT(target) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(target))
    target = V_VARIANTREF(target);
  Variant fresh(ToVariant(v));
  if (!(V_VT(target) & VT_BYREF)) {
    VariantClear(target);
    *target = *fresh.get();
    // The content has moved to target by a bitwise copy, so fresh must forget it, or the string
    // would have two owners.
    VariantInit(fresh.get());
    return;
  }
  // A typed variable of the caller's, such as a VB Integer passed ByRef.
  const VARTYPE type = V_VT(target) & ~VT_BYREF;
  Variant converted;
  // Conversion comes before any write, so a value that does not fit throws and leaves the caller's
  // variable unchanged.
  HRESULT hr = VariantChangeType(converted.get(), fresh.get(), 0, type);
  if (FAILED(hr)) throw ComponentError(FailureNumber(hr));
  VARIANT& c = *converted.get();
  switch (type) {
    case VT_I2:
      *V_I2REF(target) = V_I2(&c);
      break;
    case VT_I4:
      *V_I4REF(target) = V_I4(&c);
      break;
    case VT_R4:
      *V_R4REF(target) = V_R4(&c);
      break;
    case VT_R8:
      *V_R8REF(target) = V_R8(&c);
      break;
    case VT_CY:
      *V_CYREF(target) = V_CY(&c);
      break;
    case VT_DATE:
      *V_DATEREF(target) = V_DATE(&c);
      break;
    case VT_BOOL:
      *V_BOOLREF(target) = V_BOOL(&c);
      break;
    case VT_BSTR:
      // The old string belongs to the variable being overwritten and is freed before its pointer
      // is lost.
      SysFreeString(*V_BSTRREF(target));
      *V_BSTRREF(target) = V_BSTR(&c);
      V_VT(&c) = VT_EMPTY;  // now the caller's
      break;
    default:
      throw ComponentError(kTypeMismatch);
  }
}

// The length is passed explicitly, so embedded null characters are kept. The caller owns the
// result, which is null when memory runs out.
BSTR ToBstr(std::u16string_view text) {
  return SysAllocStringLen(reinterpret_cast<const wchar_t*>(text.data()),
                           static_cast<UINT>(text.size()));
}

// Negative numbers are HRESULTs already and pass through. Numbers from 1 to 65535 go into the low
// half of 0x800A0000, so 13 becomes 0x800A000D; zero and larger numbers become E_FAIL.
HRESULT FailureCode(int32_t number) {
  if (number < 0) return static_cast<HRESULT>(number);
  if (number >= 1 && number <= 65535) return static_cast<HRESULT>(0x800A0000u + number);
  return E_FAIL;
}

int32_t FailureNumber(HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  // Undoes FailureCode: 0x800A000D gives 13 again.
  if ((code & 0xFFFF0000u) == 0x800A0000u) return static_cast<int32_t>(code & 0xFFFFu);
  struct Row {
    HRESULT hr;
    int32_t number;
  };
  // The runtime's own dispatch codes, as automation clients number them.
  static constexpr Row kDispatch[] = {
      {DISP_E_TYPEMISMATCH, kTypeMismatch},        {DISP_E_OVERFLOW, kOverflow},
      {DISP_E_MEMBERNOTFOUND, kNoSuchMethod},      {DISP_E_UNKNOWNNAME, kNoSuchMethod},
      {DISP_E_BADPARAMCOUNT, kWrongArgumentCount},
  };
  for (const Row& row : kDispatch)
    if (row.hr == hr) return row.number;
  // Other codes keep their bits as a negative number, which FailureCode turns back into the same
  // HRESULT.
  return static_cast<int32_t>(hr);
}

ComponentError ErrorFromCall(HRESULT hr) {
  const int32_t number = FailureNumber(hr);
  IErrorInfo* info = nullptr;
  std::string description;
  // GetErrorInfo also takes the error object off the thread, so it must be read once and soon
  // after the failed call.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text))) description = ToUtf8(FromBstr(text));
    SysFreeString(text);
    info->Release();
  }
  return description.empty() ? ComponentError(number) : ComponentError(number, description);
}

// Leaves the description on the calling thread and returns the code. If the error object cannot be
// made, the code is still returned.
HRESULT ReportError(const ComponentError& e) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    const std::string& utf8 = e.description();
    // An error without its own text gets the standard description for its number.
    std::u16string description = FromUtf8(utf8.empty() ? StandardDescription(e.number()) : utf8);
    create->SetGUID(kValidateIid);
    create->SetSource(const_cast<wchar_t*>(kProgId));
    create->SetDescription(reinterpret_cast<wchar_t*>(description.data()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      // The thread takes its own reference, so both local ones are released afterwards.
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return FailureCode(e.number());
}

}  // namespace gatekin::automation
