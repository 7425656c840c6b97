/*
 * Exposes the logic's Validate methods to COM callers, both through the _Validate vtable and
 * through IDispatch. A late-bound call enters Invoke, which prepares the arguments and lets the
 * type library call the matching _Validate method; an early-bound call reaches that method
 * directly. The method hands its name and arguments to Run, which finds the table entry, converts
 * the arguments to Values, calls the logic and turns the answer or exception into a result or
 * HRESULT. Two logic objects serve one COM object: routed_ sends UpdatePasswordHistory back out
 * through the interface, while plain_ runs it.
 */
#include "automation/adapter.h"

#include <array>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

#include "automation/gatekin_h.h"
#include "automation/guids.h"
#include "automation/server.h"
#include "automation/variant.h"
#include "dispatch/methods.h"
#include "gatekin/validate.h"

namespace gatekin::automation {

namespace {

// A VARIANT that refers to a 16-bit parameter, so that checkCharRep's two
// arguments take the same road as every other.
VARIANT Int16Ref(short* target) {
  VARIANT v;
  VariantInit(&v);
  // The VARIANT borrows the pointer and owns nothing, so it needs no VariantClear, but the short
  // must outlive it.
  V_VT(&v) = VT_BYREF | VT_I2;
  V_I2REF(&v) = target;
  return v;
}

// One reference-counted object behind two interfaces. ServerObject supplies AddRef and Release,
// and keeps the server loaded while the object lives.
class ValidateObject final : public ServerObject<ValidateObject, _Validate, ISupportErrorInfo> {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown, IDispatch and _Validate share one pointer, because _Validate derives from the
    // other two and COM requires one stable IUnknown address per object. ISupportErrorInfo is a
    // separate base at its own address, so the cast must name it before the pointer becomes void*.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kValidateIid) {
      *out = static_cast<_Validate*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    // S_OK tells a client that after a failed _Validate call the thread's error object describes
    // that failure, as ReportError arranges in Run.
    return iid == kValidateIid ? S_OK : S_FALSE;
  }

  // IDispatch, by the type library, so that names, DISPIDs and argument
  // coercion are the platform's.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // GetTypeInfoCount reports one type description, so index 0 is the sole valid one.
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* type = ValidateTypeInfo();
    if (type == nullptr) return TYPE_E_CANTLOADLIBRARY;
    // The cached pointer's reference stays with the process, so the caller gets one of its own to
    // release.
    type->AddRef();
    *info = type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    ITypeInfo* type = ValidateTypeInfo();
    return type ? DispGetIDsOfNames(type, names, count, ids) : TYPE_E_CANTLOADLIBRARY;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override;

  // _Validate: each method hands its arguments to the method table's entry of
  // the same name, which holds its DISPID.
  HRESULT STDMETHODCALLTYPE GetAccessLevel(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                           VARIANT* sTable, VARIANT* colUsersName,
                                           VARIANT* colUsersPassword, VARIANT* colAccessLevel,
                                           VARIANT* UsersName, VARIANT* UsersPassword,
                                           BSTR* Result) override {
    // The braces must list the arguments in the order of the method table's parameters, because
    // Run pairs the two by position. The type of Result picks the Run overload: here BSTR*, so the
    // answer goes out as text.
    return Run(routed_, "GetAccessLevel",
               {sDSN, sUID, sPWD, sTable, colUsersName, colUsersPassword, colAccessLevel, UsersName,
                UsersPassword},
               Result);
  }
  HRESULT STDMETHODCALLTYPE PasswordLength(VARIANT* UsersPassword, VARIANT* MinLength,
                                           BSTR* Result) override {
    return Run(routed_, "PasswordLength", {UsersPassword, MinLength}, Result);
  }
  HRESULT STDMETHODCALLTYPE CheckPasswordOK(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                            VARIANT* sTable, VARIANT* colUsersName,
                                            VARIANT* colUsersPassword, VARIANT* UsersName,
                                            VARIANT* UsersPassword, VARIANT* DBType,
                                            BSTR* Result) override {
    return Run(routed_, "CheckPasswordOK",
               {sDSN, sUID, sPWD, sTable, colUsersName, colUsersPassword, UsersName, UsersPassword,
                DBType},
               Result);
  }
  HRESULT STDMETHODCALLTYPE CheckPassword(VARIANT* UsersPassword, VARIANT* d_UsersPassword,
                                          VARIANT* Result) override {
    // Result is a VARIANT* here, so this picks the overload that keeps the answer's own type
    // instead of reducing it to text.
    return Run(routed_, "CheckPassword", {UsersPassword, d_UsersPassword}, Result);
  }
  HRESULT STDMETHODCALLTYPE UpdatePassword(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                           VARIANT* sTable, VARIANT* colUsersName,
                                           VARIANT* colUsersPassword, VARIANT* UsersName,
                                           VARIANT* NewPassword, VARIANT* OldPassword,
                                           BSTR* Result) override {
    return Run(routed_, "UpdatePassword",
               {sDSN, sUID, sPWD, sTable, colUsersName, colUsersPassword, UsersName, NewPassword,
                OldPassword},
               Result);
  }
  HRESULT STDMETHODCALLTYPE UpdatePasswordEtc(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                              VARIANT* sTable, VARIANT* colUsersName,
                                              VARIANT* colUsersPassword, VARIANT* UsersName,
                                              VARIANT* NewPassword, VARIANT* OldPassword,
                                              VARIANT* ResetRetry, VARIANT* ResetGrace,
                                              VARIANT* ResetExpiry, BSTR* Result) override {
    return Run(routed_, "UpdatePasswordEtc",
               {sDSN, sUID, sPWD, sTable, colUsersName, colUsersPassword, UsersName, NewPassword,
                OldPassword, ResetRetry, ResetGrace, ResetExpiry},
               Result);
  }
  HRESULT STDMETHODCALLTYPE AddUser(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD, VARIANT* sTable,
                                    VARIANT* colUsersName, VARIANT* colAccessLevel,
                                    VARIANT* colUsersPassword, VARIANT* UsersName,
                                    VARIANT* AccessLevel, VARIANT* UsersPassword,
                                    BSTR* Result) override {
    // Here the access level column comes before the password column, the other way round from
    // GetAccessLevel, and the values follow the same order.
    return Run(routed_, "AddUser",
               {sDSN, sUID, sPWD, sTable, colUsersName, colAccessLevel, colUsersPassword, UsersName,
                AccessLevel, UsersPassword},
               Result);
  }
  HRESULT STDMETHODCALLTYPE UpdateUserAccess(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                             VARIANT* sTable, VARIANT* colUsersName,
                                             VARIANT* colAccessLevel, VARIANT* UsersName,
                                             VARIANT* AccessLevel, BSTR* Result) override {
    return Run(routed_, "UpdateUserAccess",
               {sDSN, sUID, sPWD, sTable, colUsersName, colAccessLevel, UsersName, AccessLevel},
               Result);
  }
  HRESULT STDMETHODCALLTYPE CheckCategories(VARIANT* Custpassword, VARIANT* count,
                                            VARIANT* Result) override {
    return Run(routed_, "CheckCategories", {Custpassword, count}, Result);
  }
  HRESULT STDMETHODCALLTYPE PasswordExpiry(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                           VARIANT* sTable, VARIANT* colUsersName,
                                           VARIANT* colUsersPassword, VARIANT* UsersName,
                                           VARIANT* ExpiryDays, BSTR* Result) override {
    return Run(routed_, "PasswordExpiry",
               {sDSN, sUID, sPWD, sTable, colUsersName, colUsersPassword, UsersName, ExpiryDays},
               Result);
  }
  HRESULT STDMETHODCALLTYPE UpdatePasswordHistory(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                                  VARIANT* UsersName, VARIANT* UsersPassword,
                                                  VARIANT* PassExpDate, VARIANT* Result) override {
    // The logic's own UpdatePasswordHistory: routed_ would come straight back here.
    return Run(plain_, "UpdatePasswordHistory",
               {sDSN, sUID, sPWD, UsersName, UsersPassword, PassExpDate}, Result);
  }
  HRESULT STDMETHODCALLTYPE CheckGraceLogins(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                             VARIANT* sTable, VARIANT* colUsersName,
                                             VARIANT* UsersName, BSTR* Result) override {
    return Run(routed_, "CheckGraceLogins", {sDSN, sUID, sPWD, sTable, colUsersName, UsersName},
               Result);
  }
  HRESULT STDMETHODCALLTYPE CheckRetryCounter(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                              VARIANT* sTable, VARIANT* colUsersName,
                                              VARIANT* UsersName, BSTR* Result) override {
    return Run(routed_, "CheckRetryCounter", {sDSN, sUID, sPWD, sTable, colUsersName, UsersName},
               Result);
  }
  HRESULT STDMETHODCALLTYPE ResetRetryCounter(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                              VARIANT* sTable, VARIANT* colUsersName,
                                              VARIANT* UsersName, VARIANT* RetryCount,
                                              BSTR* Result) override {
    return Run(routed_, "ResetRetryCounter",
               {sDSN, sUID, sPWD, sTable, colUsersName, UsersName, RetryCount}, Result);
  }
  HRESULT STDMETHODCALLTYPE UpdateLoginAttempts(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                                VARIANT* sTable, VARIANT* UsersName,
                                                VARIANT* ReasonCode, VARIANT* Result) override {
    return Run(routed_, "UpdateLoginAttempts", {sDSN, sUID, sPWD, sTable, UsersName, ReasonCode},
               Result);
  }
  HRESULT STDMETHODCALLTYPE checkCharRep(VARIANT* Custpassword, short* CharRep, short* RepMax,
                                         BSTR* Result) override {
    // Checked here because Run could not see it: Run tests the addresses of the two local
    // VARIANTs, which are never null, and not the pointers inside them.
    if (CharRep == nullptr || RepMax == nullptr) return E_POINTER;
    // Both locals live until Run returns, which covers the conversion and any writing back.
    VARIANT char_rep = Int16Ref(CharRep), rep_max = Int16Ref(RepMax);
    return Run(routed_, "checkCharRep", {Custpassword, &char_rep, &rep_max}, Result);
  }
  HRESULT STDMETHODCALLTYPE checkNameinPass(VARIANT* UsersName, VARIANT* UsersPassword,
                                            BSTR* Result) override {
    return Run(routed_, "checkNameinPass", {UsersName, UsersPassword}, Result);
  }
  HRESULT STDMETHODCALLTYPE checkPrevPasswords(VARIANT* sDSN, VARIANT* sUID, VARIANT* sPWD,
                                               VARIANT* checkUsersName, VARIANT* checkUserspassword,
                                               VARIANT* prevHistNum, BSTR* Result) override {
    return Run(routed_, "checkPrevPasswords",
               {sDSN, sUID, sPWD, checkUsersName, checkUserspassword, prevHistNum}, Result);
  }

 private:
  // The logic with UpdatePasswordHistory sent out through _Validate, as
  // PasswordExpiry must call it: a failure of the inner call comes back as the
  // ComponentError that its code and error info describe.
  class Routed final : public gatekin::Validate {
   public:
    // Keeps a plain pointer without AddRef. The outer object contains this one, so a counted
    // reference would keep its own count above zero and it would never be deleted.
    explicit Routed(_Validate* outer) : outer_(outer) {}
    // Replaces the logic's method, so a call made inside PasswordExpiry leaves through the COM
    // interface. The path is Run with routed_, this override, _Validate::UpdatePasswordHistory,
    // and then Run again with plain_, where it ends.
    Value UpdatePasswordHistory(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& UsersName, const Value& UsersPassword,
                                const Value& PassExpDate) override {
      // The VARIANT method takes pointers, so each Value gets a VARIANT of its own that lasts for
      // the call.
      Variant a(ToVariant(sDSN)), b(ToVariant(sUID)), c(ToVariant(sPWD)), d(ToVariant(UsersName)),
          e(ToVariant(UsersPassword)), f(ToVariant(PassExpDate)), result;
      HRESULT hr = outer_->UpdatePasswordHistory(a.get(), b.get(), c.get(), d.get(), e.get(),
                                                 f.get(), result.get());
      // The inner Run has turned the exception into an HRESULT and an error object. Rebuilding the
      // exception lets it pass through the logic to the outer Run, which reports it to the caller.
      if (FAILED(hr)) throw ErrorFromCall(hr);
      return FromVariant(*result);
    }

   private:
    _Validate* outer_;
  };

  // The overload that does the work. The two below wrap it, and differ in how they check, clear
  // and fill the caller's result.
  HRESULT Run(gatekin::Validate& logic, std::string_view name, std::initializer_list<VARIANT*> args,
              Value* result);
  HRESULT Run(gatekin::Validate& logic, std::string_view name, std::initializer_list<VARIANT*> args,
              BSTR* result) {
    // The caller's pointer is checked before the logic runs, so a call without a place for its
    // answer has no effect on the store. The result is then set to null, so a failed call leaves
    // nothing to free.
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    Value answer;
    HRESULT hr = Run(logic, name, args, &answer);
    // An empty answer still yields an allocated, zero-length BSTR, so a null from ToBstr means
    // that the allocation failed. The BSTR then belongs to the caller.
    if (SUCCEEDED(hr) && !(*result = ToBstr(AsTextOf(answer)))) return E_OUTOFMEMORY;
    return hr;
  }
  HRESULT Run(gatekin::Validate& logic, std::string_view name, std::initializer_list<VARIANT*> args,
              VARIANT* result) {
    if (result == nullptr) return E_POINTER;
    // Initialised, not cleared: an out parameter may hold garbage on entry, and VariantClear would
    // try to free it.
    VariantInit(result);
    Value answer;
    HRESULT hr = Run(logic, name, args, &answer);
    // Ownership of any string or object reference inside the VARIANT passes to the caller.
    if (SUCCEEDED(hr)) *result = ToVariant(answer);
    return hr;
  }
  // An answer of any kind but Text becomes the empty string; no conversion is tried.
  static std::u16string AsTextOf(const Value& v) {
    return v.kind() == Kind::Text ? v.text() : std::u16string();
  }

  gatekin::Validate plain_;
  // Receives this while the outer object is still being built, which works because the constructor
  // just stores the pointer.
  Routed routed_{this};
};

// The steps run in a fixed order: find the method, refuse null and left-out arguments, convert,
// call, and write back. An early return or an exception skips the later steps, so the caller's
// variables are touched just after a successful call.
HRESULT ValidateObject::Run(gatekin::Validate& logic, std::string_view name,
                            std::initializer_list<VARIANT*> args, Value* result) {
  const MethodInfo* method = FindMethod(name);
  if (method == nullptr) return DISP_E_MEMBERNOTFOUND;
  for (VARIANT* arg : args)
    if (arg == nullptr) return E_POINTER;
  // C++ exceptions must not cross a COM boundary, so whatever is thrown from here on becomes an
  // HRESULT below.
  try {
    // No parameter is optional: a left-out argument is refused before the method runs.
    for (VARIANT* arg : args)
      if (V_VT(arg) == VT_ERROR && V_ERROR(arg) == DISP_E_PARAMNOTFOUND)
        throw ComponentError(kWrongArgumentCount);
    std::vector<Value> values;
    values.reserve(args.size());
    // The Values are copies in parameter order. The logic may change them in place, and those the
    // table marks as written are then stored into the argument at the same index.
    for (VARIANT* arg : args) values.push_back(FromVariant(*arg));
    *result = gatekin::Invoke(logic, *method, values);
    // Only a method that answered writes back, so a failed call leaves count as it was.
    for (size_t i = 0; i < values.size(); ++i)
      if (method->params[i].written) StoreInto(args.begin()[i], values[i]);
    return S_OK;
  } catch (const ComponentError& e) {
    // This path leaves an error object with a description for the caller; the two handlers below
    // return a bare code.
    return ReportError(e);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Lets the type library make the call, after replacing those arguments that its Invoke would
// refuse or try to coerce back. What it calls is this object's own _Validate method, so late-bound
// calls also end in Run.
HRESULT ValidateObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, UINT* bad_argument) {
  ITypeInfo* type = ValidateTypeInfo();
  if (type == nullptr) return TYPE_E_CANTLOADLIBRARY;
  // ITypeInfo::Invoke calls through the vtable of the interface it describes, so it needs the
  // _Validate pointer and not the address of the whole object.
  auto* self = static_cast<_Validate*>(this);
  const MethodInfo* method = FindMethod(static_cast<int32_t>(id));
  // Calls that cannot be matched to parameters by position go to the type library unchanged: an
  // unknown id, no parameter block, named arguments, or more arguments than parameters. The last
  // test also keeps the index n - 1 - i below within the table.
  if (method == nullptr || params == nullptr || params->cNamedArgs != 0 ||
      params->cArgs > method->params.size())
    return type->Invoke(self, id, flags, params, result, exception, bad_argument);

  // Wine's Invoke coerces a by-value argument of an [in, out] VARIANT* back into
  // the caller's slot after the call, and fails when the method changed its
  // type. A by-value argument is the caller's no more than a copy is, so each
  // one goes in by reference to a deep copy. rgvarg holds the last argument first.
  // It also refuses a VT_BYREF|VT_VARIANT argument for a short*; the method
  // only reads those two, so they go in as a copy of the value referred to,
  // which Invoke coerces as it coerces any by-value argument.
  // Each copy is cleared where Invoke may have left it: in copies for one
  // passed by reference, in passed for one passed by value.
  const UINT n = params->cArgs;
  // Both vectors get their full size here and must not grow later, since passed and owned hold
  // addresses of their elements.
  std::vector<VARIANT> copies(n), passed(n);
  std::vector<VARIANT*> owned;
  for (UINT i = 0; i < n; ++i) {
    VariantInit(&copies[i]);
    VARIANT* given = &params->rgvarg[i];
    // A bitwise copy that still shares the caller's strings and objects. Unless a branch below
    // replaces it, it is not in owned and so is not cleared.
    passed[i] = *given;
    // Turns the reversed index into a parameter index. For checkCharRep with three arguments, i =
    // 0 is params[2], RepMax, and i = 2 is params[0], Custpassword.
    if (method->params[n - 1 - i].kind == ParamKind::kInt16) {
      if (V_VT(given) == (VT_BYREF | VT_VARIANT) && SUCCEEDED(VariantCopyInd(&copies[i], given))) {
        // After this assignment two VARIANTs hold the same bits, so just one may be cleared. It is
        // passed[i], because Invoke coerces that one in place and may change what it owns.
        passed[i] = copies[i];
        owned.push_back(&passed[i]);
      }
    } else if (!(V_VT(given) & VT_BYREF) && SUCCEEDED(VariantCopy(&copies[i], given))) {
      // Overwrites the shared bits without freeing them; VariantClear here would free the caller's
      // own string.
      VariantInit(&passed[i]);
      V_VT(&passed[i]) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&passed[i]) = &copies[i];
      // The copy owns its data and passed[i] merely points at it, so the copy is the one to clear,
      // with whatever the method stored in it.
      owned.push_back(&copies[i]);
    }
  }
  DISPPARAMS by_reference = {passed.data(), nullptr, n, 0};
  HRESULT hr = type->Invoke(self, id, flags, &by_reference, result, exception, bad_argument);
  // Runs on success and failure alike. VariantClear on a copy the method left Empty does nothing.
  for (VARIANT* copy : owned) VariantClear(copy);
  return hr;
}

}  // namespace

// The object starts with one reference of its own. A successful QueryInterface makes it two and
// Release leaves one, the caller's; after a failed one, Release takes the count from 1 to 0 and
// the object deletes itself.
HRESULT CreateValidate(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The nothrow form reports a failed allocation as null, so it can be answered with an HRESULT.
  auto* object = new (std::nothrow) ValidateObject();
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace gatekin::automation
