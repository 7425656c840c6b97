// A host that creates Gatekin.Validate through the registry and calls it early
// bound through _Validate; and what registration, the type library, the class
// factory and the version resource promise such a host. Run in the folder of
// Gatekin.dll, registered, with the data source GatekinTest on a fresh database.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "automation/gatekin_h.h"
#include "automation/guids.h"
#include "dispatch/methods.h"
#include "gatekin/error.h"

namespace gatekin::automation {
namespace {

// The universal marshaler, which RegisterTypeLib names for oleautomation interfaces.
constexpr GUID kUniversalMarshaler = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Gives the braced form that registry keys use. It takes 38 characters and a terminator, so 40 are
// enough.
std::wstring Guid(const GUID& g) {
  wchar_t text[40] = {};
  StringFromGUID2(g, text, 40);
  return text;
}

// Widens each char by itself, which is right only for ASCII; the method and parameter names it is
// used on must stay within that.
std::wstring Narrow(std::string_view s) { return std::wstring(s.begin(), s.end()); }

// Reads a string value below HKEY_CLASSES_ROOT; a null name reads the key's default value. An
// absent key, a value of another type or one too long for the buffer gives the marker text, so a
// failed comparison shows it instead of stopping the test.
std::wstring RegistryText(const std::wstring& key, const wchar_t* name) {
  wchar_t data[1024] = {};
  // The size is in bytes, not characters, as RegGetValueW expects.
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

// An owned VARIANT argument.
struct Arg {
  // The destructor clears this, so whatever is stored here must be the Arg's own to free.
  VARIANT v;
  // The other constructors delegate here first, so the VARIANT is a valid VT_EMPTY before a tag or
  // value is set.
  Arg() { VariantInit(&v); }
  Arg(const wchar_t* text) : Arg() {
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
  }
  Arg(short n) : Arg() {
    V_VT(&v) = VT_I2;
    V_I2(&v) = n;
  }
  static Arg Null() {
    Arg a;
    V_VT(&a.v) = VT_NULL;
    return a;
  }
  // An error value with DISP_E_PARAMNOTFOUND is how automation marks an argument the caller left
  // out, which differs from both Empty and Null.
  static Arg Missing() {
    Arg a;
    V_VT(&a.v) = VT_ERROR;
    V_ERROR(&a.v) = DISP_E_PARAMNOTFOUND;
    return a;
  }
  ~Arg() { VariantClear(&v); }
  // Two Args with the same BSTR would free it twice, so copying is ruled out and only moving
  // remains.
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;
  // Takes the VARIANT over bit by bit, then empties the source so that its destructor has nothing
  // to free.
  Arg(Arg&& o) noexcept : v(o.v) { VariantInit(&o.v); }
  // Lets a test write &password where a method wants a VARIANT pointer. It is not const, so the
  // Args passed this way must not be const either.
  VARIANT* operator&() { return &v; }
};

// A BSTR result that frees itself.
struct Text {
  // Hand this out for one call only: operator& does not free an earlier string, and a second
  // result would overwrite the pointer to it.
  BSTR b = nullptr;
  ~Text() { SysFreeString(b); }
  BSTR* operator&() { return &b; }
  // The length comes from the BSTR itself, so embedded zeros survive. A null pointer shows as a
  // marker, which tells a result that was not set from an empty text.
  std::wstring str() const { return b ? std::wstring(b, SysStringLen(b)) : L"<null>"; }
};

// The thread's error info after a failed call.
struct ErrorInfo {
  std::wstring source, description;
};
// GetErrorInfo hands the object over and clears it from the thread, so a second call without a new
// failure gives the markers. Call this straight after the failed call, before other COM work can
// replace the error info.
ErrorInfo TakeErrorInfo() {
  ErrorInfo out;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {L"<none>", L"<none>"};
  BSTR s = nullptr, d = nullptr;
  info->GetSource(&s);
  info->GetDescription(&d);
  // The strings are copied before they are freed, and a null one becomes empty text.
  out = {s ? s : L"", d ? d : L""};
  SysFreeString(s);
  SysFreeString(d);
  info->Release();
  return out;
}

// Gives each test a fresh object in a single-threaded apartment, together with the data source and
// column arguments that the tests share. The class is registered for the apartment model, so the
// object lives on the test's own thread and the calls go straight to its vtable, without a
// marshaler.
class EarlyBound : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM has to be initialized on this thread before CoCreateInstance. A failed ASSERT here
    // leaves v_ null, which TearDown allows for.
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(kValidateClsid, nullptr, CLSCTX_INPROC_SERVER,
                                              kValidateIid, reinterpret_cast<void**>(&v_)));
  }
  void TearDown() override {
    // The object goes first, since CoUninitialize closes the apartment it lives in.
    if (v_) v_->Release();
    CoUninitialize();
  }
  _Validate* v_ = nullptr;
  Arg dsn_{L"GatekinTest"}, uid_{L""}, pwd_{L""}, table_{L"Users"}, name_col_{L"UserName"},
      password_col_{L"Password"}, level_col_{L"Level"};
};

// The identifiers exist twice, in the header made from the IDL and as constants in guids.h. Hosts
// compile against the former and the tests here use the latter, so a drift between them must show.
TEST(Identity, HeaderFromTheIdlAgreesWithGuidsHeader) {
  EXPECT_EQ(__uuidof(_Validate), kValidateIid);
  EXPECT_EQ(__uuidof(::Validate), kValidateClsid);
}

TEST(Registration, ClassProgIdAndInterfaceEntries) {
  const std::wstring clsid = L"CLSID\\" + Guid(kValidateClsid);
  EXPECT_EQ(RegistryText(clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  const std::wstring server = RegistryText(clsid + L"\\InprocServer32", nullptr);
  // Only the file name is looked for, because the registered path depends on the folder the module
  // was registered from.
  EXPECT_NE(server.find(L"Gatekin.dll"), std::wstring::npos) << server;
  EXPECT_EQ(RegistryText(clsid + L"\\ProgID", nullptr), kProgId);
  EXPECT_EQ(RegistryText(std::wstring(kProgId) + L"\\CLSID", nullptr), Guid(kValidateClsid));
  // This entry is what has COM marshal the interface from its type library; the multithreaded
  // client test further down relies on it.
  EXPECT_EQ(RegistryText(L"Interface\\" + Guid(kValidateIid) + L"\\ProxyStubClsid32", nullptr),
            Guid(kUniversalMarshaler));
  EXPECT_EQ(RegistryText(L"Interface\\" + Guid(kValidateIid) + L"\\TypeLib", nullptr),
            Guid(kTypeLibId));

  // The same links once more, now through COM's own lookups in both directions, as a host would
  // follow them.
  CLSID from_progid = {};
  ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(kProgId, &from_progid));
  EXPECT_EQ(from_progid, kValidateClsid);
  LPOLESTR progid = nullptr;
  ASSERT_HRESULT_SUCCEEDED(ProgIDFromCLSID(kValidateClsid, &progid));
  EXPECT_STREQ(progid, kProgId);
  // ProgIDFromCLSID allocates the string and leaves it to the caller to free.
  CoTaskMemFree(progid);
}

// The type library says what dispatch/methods.h says: order, DISPIDs,
// names, parameter types and result types; and the flags hosts rely on.
TEST(TypeLibrary, MatchesTheMethodTable) {
  ITypeLib* lib = nullptr;
  // Loads version 1.0, neutral language, by way of the registry, so this also fails when the
  // library is not registered.
  ASSERT_HRESULT_SUCCEEDED(LoadRegTypeLib(kTypeLibId, 1, 0, 0, &lib));
  TLIBATTR* lib_attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(lib->GetLibAttr(&lib_attr));
  EXPECT_EQ(lib_attr->lcid, 0u);
  EXPECT_EQ(lib_attr->wMajorVerNum, 1);
  EXPECT_EQ(lib_attr->wMinorVerNum, 0);
  // The library must match the build's pointer size: 8 bytes calls for SYS_WIN64, otherwise
  // SYS_WIN32.
  EXPECT_EQ(lib_attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  lib->ReleaseTLibAttr(lib_attr);
  BSTR lib_name = nullptr;
  // Index -1 asks for the library's own name rather than that of one of its types.
  lib->GetDocumentation(-1, &lib_name, nullptr, nullptr, nullptr);
  EXPECT_STREQ(lib_name, L"Gatekin");
  SysFreeString(lib_name);

  ITypeInfo* coclass = nullptr;
  ASSERT_HRESULT_SUCCEEDED(lib->GetTypeInfoOfGuid(kValidateClsid, &coclass));
  TYPEATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(coclass->GetTypeAttr(&attr));
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // Compared as a whole, so an added flag such as hidden fails as surely as a missing one.
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
  EXPECT_EQ(attr->cImplTypes, 1);
  coclass->ReleaseTypeAttr(attr);
  INT impl_flags = 0;
  coclass->GetImplTypeFlags(0, &impl_flags);
  EXPECT_EQ(impl_flags, IMPLTYPEFLAG_FDEFAULT);
  coclass->Release();

  ITypeInfo* dispatch = nullptr;
  ASSERT_HRESULT_SUCCEEDED(lib->GetTypeInfoOfGuid(kValidateIid, &dispatch));
  ASSERT_HRESULT_SUCCEEDED(dispatch->GetTypeAttr(&attr));
  // Of a dual interface, the dispatch side carries every flag but
  // oleautomation, which belongs to the vtable side.
  const WORD flags =
      TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->wTypeFlags, flags);
  dispatch->ReleaseTypeAttr(attr);
  // The vtable side of the dual interface lists the 18 methods after IDispatch's.
  HREFTYPE ref = 0;
  // For a dual interface, index -1 leads from the dispatch description to its vtable counterpart,
  // whose functions show the real HRESULT signatures.
  ASSERT_HRESULT_SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &ref));
  ITypeInfo* vtable = nullptr;
  ASSERT_HRESULT_SUCCEEDED(dispatch->GetRefTypeInfo(ref, &vtable));
  ASSERT_HRESULT_SUCCEEDED(vtable->GetTypeAttr(&attr));
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->wTypeFlags, flags | TYPEFLAG_FOLEAUTOMATION);
  // An ASSERT, because the loop below uses one index for both the type library and the method
  // table and needs them equally long.
  ASSERT_EQ(attr->cFuncs, static_cast<WORD>(Methods().size()));
  vtable->ReleaseTypeAttr(attr);

  // Each method's vtable offset must be greater than the one before, so the table's order is also
  // the binary order. Early bound hosts call by that offset, and moving a method would break them.
  SHORT last_slot = 0;
  for (size_t i = 0; i < Methods().size(); ++i) {
    const MethodInfo& method = Methods()[i];
    SCOPED_TRACE(std::string(method.name));
    FUNCDESC* f = nullptr;
    ASSERT_HRESULT_SUCCEEDED(vtable->GetFuncDesc(static_cast<UINT>(i), &f));
    EXPECT_EQ(f->memid, method.dispid);
    EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(f->callconv, CC_STDCALL);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    EXPECT_GT(f->oVft, last_slot);
    last_slot = f->oVft;
    // The result counts as a last parameter, since the function itself returns an HRESULT.
    // PasswordLength, with two arguments, thus has three.
    ASSERT_EQ(f->cParams, static_cast<SHORT>(method.params.size() + 1));

    // Room for the method's name and one name for each parameter, the result included:
    // PasswordLength fills four. The names begin with the method, which is why parameter p is
    // found at p + 1.
    std::vector<BSTR> names(f->cParams + 1);
    UINT got = 0;
    vtable->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &got);
    ASSERT_EQ(got, names.size());
    EXPECT_EQ(std::wstring(names[0]), Narrow(method.name));
    for (size_t p = 0; p < method.params.size(); ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      EXPECT_EQ(std::wstring(names[p + 1]), Narrow(method.params[p].name));
      // Arguments go by reference and may be written back, so each type is a pointer, to a 16-bit
      // integer or to a VARIANT. This is why the calls in these tests pass addresses throughout.
      EXPECT_EQ(e.paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
      ASSERT_EQ(e.tdesc.vt, VT_PTR);
      EXPECT_EQ(e.tdesc.lptdesc->vt,
                method.params[p].kind == ParamKind::kInt16 ? VT_I2 : VT_VARIANT);
    }
    const ELEMDESC& result = f->lprgelemdescParam[method.params.size()];
    EXPECT_EQ(result.paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    ASSERT_EQ(result.tdesc.vt, VT_PTR);
    EXPECT_EQ(result.tdesc.lptdesc->vt, method.result == ResultKind::kText ? VT_BSTR : VT_VARIANT);
    // GetNames leaves the strings to the caller, while the function description goes back to the
    // type info that lent it.
    for (BSTR n : names) SysFreeString(n);
    vtable->ReleaseFuncDesc(f);
  }
  vtable->Release();
  dispatch->Release();
  lib->Release();
}

// Calls the module's exports directly, without the registry, and follows DllCanUnloadNow as a
// factory, objects and a server lock come and go.
TEST(Module, ClassFactoryAndUnloading) {
  ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  HMODULE dll = LoadLibraryW(L"Gatekin.dll");
  ASSERT_NE(dll, nullptr);
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  // FARPROC stands for any export; through void (*)(), which matches every
  // function type, the cast says so without -Wcast-function-type.
  using AnyFunction = void (*)();
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<AnyFunction>(GetProcAddress(dll, "DllGetClassObject")));
  auto can_unload = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<AnyFunction>(GetProcAddress(dll, "DllCanUnloadNow")));
  ASSERT_TRUE(get && can_unload);
  ASSERT_TRUE(GetProcAddress(dll, "DllRegisterServer") &&
              GetProcAddress(dll, "DllUnregisterServer"));

  // Starts as a non-null dummy, so the null check after the refused call proves that the module
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(kValidateIid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(can_unload(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      get(kValidateClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(can_unload(), S_FALSE) << "a factory is held";
  // Any non-null outer object asks for aggregation, so the factory itself can play the part.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  _Validate *a = nullptr, *b = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      factory->CreateInstance(nullptr, kValidateIid, reinterpret_cast<void**>(&a)));
  ASSERT_HRESULT_SUCCEEDED(
      factory->CreateInstance(nullptr, kValidateIid, reinterpret_cast<void**>(&b)));
  EXPECT_NE(a, b) << "each creation makes a new object";
  // The lock is taken before the releases, so that after them it is the only thing left to keep
  // the module loaded.
  ASSERT_HRESULT_SUCCEEDED(factory->LockServer(TRUE));
  factory->Release();
  a->Release();
  b->Release();
  EXPECT_EQ(can_unload(), S_FALSE) << "a lock is held";
  // The first factory was released above, so a new one removes the lock. That works only if the
  // lock counts for the module and not for a single factory object.
  ASSERT_HRESULT_SUCCEEDED(
      get(kValidateClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  ASSERT_HRESULT_SUCCEEDED(factory->LockServer(FALSE));
  factory->Release();
  // With factory, objects and lock gone the module must agree to unload, and only then is it
  // freed.
  EXPECT_EQ(can_unload(), S_OK);
  FreeLibrary(dll);
  CoUninitialize();
}

TEST(Module, VersionResource) {
  wchar_t path[MAX_PATH];
  // The relative name resolves against the current folder, so the resource read is that of the
  // module under test.
  ASSERT_GT(GetFullPathNameW(L"Gatekin.dll", MAX_PATH, path, nullptr), 0u);
  DWORD handle = 0, size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block is the fixed version structure. The pointer leads into data, so it must not be
  // freed and is good only as long as the vector lives.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, the higher one first: 0x00010000 is 1.0 and 0x00000001 is
  // 0.1, which makes version 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  void* marker = nullptr;
  // The marker tells installers that the module can register itself. Its presence is what counts,
  // so the value is not compared.
  EXPECT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister", &marker,
                             &length));
}

// A client in the multithreaded apartment gets the object in an apartment of
// its own, with its calls marshalled through the type library. (Wine 8 does
// not carry the error info back across apartments, so only the code is held.)
TEST(Apartments, MultithreadedClientCallsThroughTheMarshaler) {
  // Each starts as the opposite of what is expected, so a call that was never reached cannot pass
  // for a good one.
  HRESULT created = E_FAIL, answered = E_FAIL, failed = S_OK;
  std::wstring answer;
  // The client gets a thread of its own because an apartment belongs to a thread. It only records
  // results, and the checks follow on the test's thread.
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _Validate* v = nullptr;
    created = CoCreateInstance(kValidateClsid, nullptr, CLSCTX_INPROC_SERVER, kValidateIid,
                               reinterpret_cast<void**>(&v));
    if (SUCCEEDED(created)) {
      // Declared inside this block so that the arguments and the results are freed before the
      // apartment closes.
      Arg password(L"abc"), five(short{5}), null = Arg::Null();
      Text t, none;
      answered = v->PasswordLength(&password, &five, &t);
      answer = t.str();
      failed = v->PasswordLength(&password, &null, &none);
      v->Release();
    }
    CoUninitialize();
  });
  // The lambda writes the variables by reference, so they may be read only after the join.
  client.join();
  ASSERT_HRESULT_SUCCEEDED(created);
  EXPECT_HRESULT_SUCCEEDED(answered);
  // The password abc has three characters where five are asked for, hence N.
  EXPECT_EQ(answer, L"N");
  // The low word holds the error number: 0x5E is 94, Invalid use of Null. The code has to survive
  // the trip between apartments.
  EXPECT_EQ(failed, static_cast<HRESULT>(0x800A005E));
}

TEST_F(EarlyBound, MethodsWithoutDataSource) {
  Text t;
  Arg password(L"abc"), five(short{5});
  ASSERT_HRESULT_SUCCEEDED(v_->PasswordLength(&password, &five, &t));
  EXPECT_EQ(t.str(), L"N");

  Arg b(L"b"), a(L"a");
  // Needs no initial value, as the type library marks the result as output only. It comes back as
  // a number, so there is nothing to clear.
  VARIANT order;
  ASSERT_HRESULT_SUCCEEDED(v_->CheckPassword(&b, &a, &order));
  EXPECT_EQ(V_VT(&order), VT_I2);
  EXPECT_EQ(V_I2(&order), -1);

  Text rep, name;
  // These two go as typed references to 16-bit integers rather than as VARIANTs. The method could
  // write through them, so the test also holds that char_rep keeps its 1.
  short char_rep = 1, rep_max = 5;
  Arg aaab(L"aaab"), johnson(L"johnson"), jo(L"xxJOHxx");
  ASSERT_HRESULT_SUCCEEDED(v_->checkCharRep(&aaab, &char_rep, &rep_max, &rep));
  EXPECT_EQ(rep.str(), L"N");
  EXPECT_EQ(char_rep, 1);
  // The two texts share only joh, and in different case, yet the answer is N.
  ASSERT_HRESULT_SUCCEEDED(v_->checkNameinPass(&johnson, &jo, &name));
  EXPECT_EQ(name.str(), L"N");
}

// count lands in the caller's variable whatever road it takes: a VARIANT, a
// reference to a VARIANT, or a typed reference to a 16- or 32-bit integer.
TEST_F(EarlyBound, CheckCategoriesWritesCount) {
  // One lower-case letter, one capital, one digit and one other character: four categories, the
  // count expected on each road below.
  Arg password(L"aB1!");
  VARIANT result;

  Arg plain;
  ASSERT_HRESULT_SUCCEEDED(v_->CheckCategories(&password, &plain, &result));
  // The method has no result of its own, so the VARIANT comes back Empty and the count travels
  // only through the second argument.
  EXPECT_EQ(V_VT(&result), VT_EMPTY);
  EXPECT_EQ(V_VT(&plain.v), VT_I2);
  EXPECT_EQ(V_I2(&plain.v), 4);

  // The target starts as text to show that the write goes through the reference and replaces both
  // type and value. It stays the owner of what it holds.
  Arg target(L"old"), reference;
  V_VT(&reference.v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&reference.v) = &target.v;
  ASSERT_HRESULT_SUCCEEDED(v_->CheckCategories(&password, &reference, &result));
  EXPECT_EQ(V_VT(&target.v), VT_I2);
  EXPECT_EQ(V_I2(&target.v), 4);
  V_VT(&reference.v) = VT_EMPTY;  // not its to free

  short i2 = 0;
  LONG i4 = 0;
  // A plain VARIANT is enough here: it only points at the local integers and owns nothing to
  // clear.
  VARIANT typed;
  V_VT(&typed) = VT_BYREF | VT_I2;
  V_I2REF(&typed) = &i2;
  ASSERT_HRESULT_SUCCEEDED(v_->CheckCategories(&password, &typed, &result));
  EXPECT_EQ(i2, 4);
  V_VT(&typed) = VT_BYREF | VT_I4;
  V_I4REF(&typed) = &i4;
  ASSERT_HRESULT_SUCCEEDED(v_->CheckCategories(&password, &typed, &result));
  EXPECT_EQ(i4, 4);
}

TEST_F(EarlyBound, FailuresCarryNumberAndErrorInfo) {
  ISupportErrorInfo* support = nullptr;
  // Hosts ask this before they believe the thread's error info; without S_OK they would report
  // just the bare code.
  ASSERT_HRESULT_SUCCEEDED(
      v_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kValidateIid), S_OK);
  support->Release();

  struct Case {
    const char* name;
    Arg min_length;
    HRESULT code;
    const wchar_t* description;
  };
  // The low word of each code is the error number in hexadecimal: 5E is 94, 0D is 13, 06 is 6 and
  // 1C2 is 450. The text 40000 is a valid number but too large for 16 bits, so it overflows rather
  // than mismatches.
  Case cases[] = {
      {"Null", Arg::Null(), static_cast<HRESULT>(0x800A005E), L"Invalid use of Null"},
      {"text", Arg(L"five"), static_cast<HRESULT>(0x800A000D), L"Type mismatch"},
      {"overflow", Arg(L"40000"), static_cast<HRESULT>(0x800A0006), L"Overflow"},
      {"left out", Arg::Missing(), static_cast<HRESULT>(0x800A01C2),
       L"Wrong number of arguments or invalid property assignment"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arg password(L"abc");
    Text t;
    EXPECT_EQ(v_->PasswordLength(&password, &c.min_length, &t), c.code);
    // A failed call must leave the result null, so the host has no string to free.
    EXPECT_EQ(t.b, nullptr);
    // Taking the info in each round also removes it, so no case can pass on the text of the one
    // before.
    ErrorInfo info = TakeErrorInfo();
    EXPECT_EQ(info.source, L"Gatekin.Validate");
    EXPECT_EQ(info.description, c.description);
  }

  // A failure of the data interface: its own negative number, the driver's text.
  Arg no_table(L"NoTable"), user(L"jo"), pw(L"pw");
  Text t;
  EXPECT_EQ(v_->GetAccessLevel(&dsn_, &uid_, &pwd_, &no_table, &name_col_, &password_col_,
                               &level_col_, &user, &pw, &t),
            static_cast<HRESULT>(kTableNotFound));
  ErrorInfo info = TakeErrorInfo();
  // Only a part is looked for, since the driver may put its own words around the message.
  EXPECT_NE(info.description.find(L"no such table"), std::wstring::npos);

  // Refused before the method runs: count keeps its value.
  Arg missing = Arg::Missing(), count(short{7});
  VARIANT result;
  // The argument left out is the first one, so the refusal has to come before count is touched,
  // although count itself is valid.
  EXPECT_EQ(v_->CheckCategories(&missing, &count, &result), static_cast<HRESULT>(0x800A01C2));
  EXPECT_EQ(V_I2(&count.v), 7);
}

// The steps build on each other: the later calls need the users added first, and adding them
// relies on the fresh database.
TEST_F(EarlyBound, MethodsOnTheDataSource) {
  Arg user(L"jo"), level(short{3}), pw1(L"pw1"), pw2(L"pw2"), ignore(L"Ignore");
  Text t;
  // Mind the column order: AddUser takes the level column before the password column,
  // GetAccessLevel the other way round. All are VARIANT pointers, so the compiler would not notice
  // a swap.
  ASSERT_HRESULT_SUCCEEDED(v_->AddUser(&dsn_, &uid_, &pwd_, &table_, &name_col_, &level_col_,
                                       &password_col_, &user, &level, &pw1, &t));
  EXPECT_EQ(t.str(), L"Y");
  Text got_level;
  ASSERT_HRESULT_SUCCEEDED(v_->GetAccessLevel(&dsn_, &uid_, &pwd_, &table_, &name_col_,
                                              &password_col_, &level_col_, &user, &pw1,
                                              &got_level));
  // The level went in as a 16-bit integer and comes back as text, the method's result type.
  EXPECT_EQ(got_level.str(), L"3");
  // Text beyond ASCII goes to the data source and back unchanged.
  Arg accented(L"J\u00fcrgen \u0141\u00f3d\u017a"), euro(L"\u20ac5"), pw(L"p\u00e4ss");
  Text add, read_back;
  // Name, level and password each hold characters outside ASCII, and reading the level back needs
  // the name and password to match as well, so this one trip tests all three.
  ASSERT_HRESULT_SUCCEEDED(v_->AddUser(&dsn_, &uid_, &pwd_, &table_, &name_col_, &level_col_,
                                       &password_col_, &accented, &euro, &pw, &add));
  EXPECT_EQ(add.str(), L"Y");
  ASSERT_HRESULT_SUCCEEDED(v_->GetAccessLevel(&dsn_, &uid_, &pwd_, &table_, &name_col_,
                                              &password_col_, &level_col_, &accented, &pw,
                                              &read_back));
  EXPECT_EQ(read_back.str(), L"\u20ac5");

  Text ok;
  ASSERT_HRESULT_SUCCEEDED(v_->CheckPasswordOK(&dsn_, &uid_, &pwd_, &table_, &name_col_,
                                               &password_col_, &user, &pw1, &ignore, &ok));
  EXPECT_EQ(ok.str(), L"Y");

  // PasswordExpiry records the current password in the history, through
  // _Validate's UpdatePasswordHistory. Wine's odbc32 never loads the SQLite
  // extension, whose date collation the history order asks for: the reuse
  // check fails there instead of ordering texts.
  Arg days(short{30}), depth(short{3});
  Text expiry, reused;
  ASSERT_HRESULT_SUCCEEDED(v_->PasswordExpiry(&dsn_, &uid_, &pwd_, &table_, &name_col_,
                                              &password_col_, &user, &days, &expiry));
  EXPECT_EQ(expiry.str(), L"Y");
  EXPECT_EQ(v_->checkPrevPasswords(&dsn_, &uid_, &pwd_, &user, &pw1, &depth, &reused),
            kUnspecifiedFailure);

  Arg nowhere(L"NoSuchSource"), date(L"01/Jan/2026");
  VARIANT history;
  // The call itself succeeds although the data source does not exist. The failure arrives as a
  // 32-bit number in the result, so a caller that looks only at the HRESULT would miss it.
  ASSERT_HRESULT_SUCCEEDED(
      v_->UpdatePasswordHistory(&nowhere, &uid_, &pwd_, &user, &pw2, &date, &history));
  EXPECT_EQ(V_VT(&history), VT_I4);
  EXPECT_EQ(V_I4(&history), kUnspecifiedFailure);
}

}  // namespace
}  // namespace gatekin::automation
