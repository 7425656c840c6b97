// The one path by which the store calls ODBC: owned handles and a checked
// call that turns a failure into the mapped ComponentError. Its test hooks
// are in store/seam.h.
#ifndef GATEKIN_STORE_ODBC_SEAM_H_
#define GATEKIN_STORE_ODBC_SEAM_H_

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#ifndef SQL_OV_ODBC3_80  // mingw-w64's headers stop at ODBC 3.52
#define SQL_OV_ODBC3_80 380UL
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/seam.h"

namespace gatekin::store {

// Text as the wide ODBC functions take it.
inline SQLWCHAR* Wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Text that a wide ODBC function only reads, which its declaration does not
// say. Never null, also for an empty view.
inline SQLWCHAR* WideIn(std::u16string_view s) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.empty() ? u"" : s.data()));
}

// Frees an ODBC handle; never throws.
struct HandleFree {
  SQLSMALLINT type;
  void operator()(SQLHANDLE h) const noexcept;
};
using Handle = std::unique_ptr<void, HandleFree>;

// The process-wide ODBC 3.8 environment, made on first use (thread-safe).
// Throws the mapped ComponentError when it cannot be made; a later call tries again.
SQLHENV Environment();

// Allocates a handle of type under parent through the checked path. A
// connection handle handed back by ReuseConnectionHandle is taken first.
Handle AllocHandle(SQLSMALLINT type, SQLHANDLE parent);

// Keeps a connection handle whose connection is closed for the next
// AllocHandle: unixODBC 2.3.11 with pooling on loses about 9 KB with every
// connection handle freed after a pooled connect. Not counted as live.
void ReuseConnectionHandle(Handle dbc) noexcept;

namespace seam_detail {
// Whether a fault plan is set: only then is a call counted.
extern std::atomic<bool> fault_plan_set;
// Counts a checked call against the fault plan; throws the injected failure
// when the plan says this call fails.
void CountCall();
// Throws the ComponentError for a failed call's result rc.
[[noreturn]] void ThrowFailure(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle);
}  // namespace seam_detail

// Runs one ODBC call. SQL_SUCCESS, SQL_SUCCESS_WITH_INFO and SQL_NO_DATA are
// returned to the caller; any other result throws the ComponentError mapped
// from the first diagnostic record of handle (of handle_type). A template, so
// that the call's lambda is not copied to the heap on every statement.
template <class F>
SQLRETURN Checked(SQLSMALLINT handle_type, SQLHANDLE handle, F&& call) {
  if (seam_detail::fault_plan_set.load(std::memory_order_relaxed)) seam_detail::CountCall();
  const SQLRETURN rc = call();
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) return rc;
  seam_detail::ThrowFailure(rc, handle_type, handle);
}

// Runs a clean-up call (disconnect) outside the checks and the fault plan;
// the result is ignored because clean-up must not fail.
template <class F>
void Unchecked(F&& call) noexcept {
  (void)call();
}

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_ODBC_SEAM_H_
