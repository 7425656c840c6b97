// The component file's four exports: the class factory, unloading, and
// registration of the class, its ProgID and the type library.
#include "automation/server.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "automation/adapter.h"
#include "automation/guids.h"

namespace gatekin::automation {

namespace {

// Set when the process attaches. ModulePath needs it, since a null handle would name the host's
// executable instead of this component.
HMODULE this_module = nullptr;
// Atomic because objects may be created and released on several threads at once.
std::atomic<long> server_references{0};

// Makes Validate objects for COM. It counts as a server reference itself, so the component stays
// loaded while a client holds the factory.
class ClassFactory final : public ServerObject<ClassFactory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused because the objects answer IUnknown themselves and have no way to
    // pass it to an outer object.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateValidate(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // A lock is one more server reference, so each lock needs its own unlock before the component
    // can unload.
    if (lock)
      AddServerReference();
    else
      ReleaseServerReference();
    return S_OK;
  }
};

std::wstring GuidText(const GUID& guid) {
  // The braced form of a GUID takes 38 characters and a terminator, 39 in all, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Returns an empty string when Windows gives no path, which DllRegisterServer tests for.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(this_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    // A result shorter than the buffer is complete. A result equal to its size means the path was
    // cut off, so the buffer doubles, from 260 to 520 and so on, and the call is repeated.
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

SYSKIND ThisSystem() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace

void AddServerReference() { ++server_references; }
void ReleaseServerReference() { --server_references; }
long ServerReferences() { return server_references.load(); }

ITypeInfo* ValidateTypeInfo() {
  // Loaded once and kept for the life of the process: the runtime keeps the
  // library anyway, and releasing it while an object might still ask is unsafe.
  static ITypeInfo* const info = [] {
    ITypeLib* library = nullptr;
    ITypeInfo* type = nullptr;
    if (SUCCEEDED(LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library))) {
      // The result goes unchecked because type stays null on failure, and null is what callers
      // test for.
      library->GetTypeInfoOfGuid(kValidateIid, &type);
      library->Release();
    }
    return type;
  }();
  return info;
}

}  // namespace gatekin::automation

using namespace gatekin::automation;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = instance;
    // DllMain acts on process attach alone, so the thread notifications can be switched off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

// Follows the same counting as CreateValidate: the factory's first reference is dropped after
// QueryInterface, leaving the caller's or none.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != kValidateClsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory();
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

// Factories, Validate objects and locks share one count, so S_OK means that none of them is left.
STDAPI DllCanUnloadNow() { return ServerReferences() == 0 ? S_OK : S_FALSE; }

// The type library goes first, then the registry entries; the first failure ends the registration
// and is returned.
STDAPI DllRegisterServer() {
  std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  // Registers the type library and marshals _Validate through it.
  hr = RegisterTypeLib(library, path.data(), nullptr);
  library->Release();
  if (FAILED(hr)) return hr;

  // The two roots of the entries below: the class under its GUID, and the ProgID that points to
  // it. DllUnregisterServer removes both as whole trees, so a new entry under either is removed
  // too.
  const std::wstring clsid_key = L"CLSID\\" + GuidText(kValidateClsid);
  const std::wstring progid = kProgId;
  struct Entry {
    std::wstring key;
    const wchar_t* name;  // nullptr: the key's default value
    std::wstring data;
  };
  const Entry entries[] = {
      {clsid_key, nullptr, L"Validate"},
      {clsid_key + L"\\InprocServer32", nullptr, path},
      {clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid_key + L"\\ProgID", nullptr, progid},
      {clsid_key + L"\\VersionIndependentProgID", nullptr, progid},
      {clsid_key + L"\\TypeLib", nullptr, GuidText(kTypeLibId)},
      {clsid_key + L"\\Version", nullptr, L"1.0"},
      {progid, nullptr, L"Validate"},
      {progid + L"\\CLSID", nullptr, GuidText(kValidateClsid)},
  };
  for (const Entry& e : entries) {
    // Creates the key if it is missing. REG_SZ sizes are in bytes and include the terminator:
    // "1.0" is (3 + 1) * 2 = 8.
    LSTATUS status =
        RegSetKeyValueW(HKEY_CLASSES_ROOT, e.key.c_str(), e.name, REG_SZ, e.data.c_str(),
                        static_cast<DWORD>((e.data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  // What is already gone is no failure: unregistering twice succeeds.
  auto remove = [](const std::wstring& key) {
    // Deletes the key with its subkeys, so the entries below it need no listing here.
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK
                                                                     : HRESULT_FROM_WIN32(status);
  };
  HRESULT hr = remove(L"CLSID\\" + GuidText(kValidateClsid));
  if (FAILED(hr)) return hr;
  hr = remove(kProgId);
  if (FAILED(hr)) return hr;
  // Wine answers E_INVALIDARG for a type library that is not registered, so
  // its absence is looked up first.
  HKEY typelib = nullptr;
  // Gives TypeLib, the library's GUID and the version "1.0", the place where RegisterTypeLib
  // records it.
  const std::wstring typelib_key = L"TypeLib\\" + GuidText(kTypeLibId) + L"\\" +
                                   std::to_wstring(kTypeLibMajor) + L"." +
                                   std::to_wstring(kTypeLibMinor);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, typelib_key.c_str(), 0, KEY_READ, &typelib) != ERROR_SUCCESS)
    return S_OK;
  RegCloseKey(typelib);
  hr = UnRegisterTypeLib(kTypeLibId, kTypeLibMajor, kTypeLibMinor, 0, ThisSystem());
  // Both codes are accepted as success, in line with the rule that repeated unregistration is no
  // failure.
  return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}
