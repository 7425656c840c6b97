// What the server's COM objects share: the server-wide count that decides
// unloading, the counting of each object's own references, and the type
// information of _Validate.
#ifndef GATEKIN_AUTOMATION_SERVER_H_
#define GATEKIN_AUTOMATION_SERVER_H_

#include <windows.h>

#include <atomic>

namespace gatekin::automation {

// Live COM objects of the server (Validate objects and class factories), and
// LockServer locks. The server may be unloaded while both are zero.
void AddServerReference();
void ReleaseServerReference();
long ServerReferences();

// AddRef and Release of an object of the server made with new, for every
// interface it has: it starts with one reference, deletes itself as a Self at
// the last Release, and counts as a server reference while it lives.
template <typename Self, typename... Interfaces>
class ServerObject : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  ServerObject() { AddServerReference(); }
  ~ServerObject() { ReleaseServerReference(); }

 private:
  std::atomic<ULONG> references_{1};
};

// The type information of _Validate from the component file's own type
// library, loaded once; nullptr when it cannot be loaded.
ITypeInfo* ValidateTypeInfo();

}  // namespace gatekin::automation

#endif  // GATEKIN_AUTOMATION_SERVER_H_
