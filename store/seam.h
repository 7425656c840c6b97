// What the store's ODBC seam shows outside it: the failure-number table and
// the test hooks (live handle count, injected failures, the connect guard).
// Free of ODBC headers, so that tests and tools can include it.
#ifndef GATEKIN_STORE_SEAM_H_
#define GATEKIN_STORE_SEAM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "gatekin/error.h"

namespace gatekin::store {

// The failure number of a SQLSTATE and the driver's message: the one table of
// data-interface failures. The message and the driver's native number count
// only for the generic HY000.
int32_t FailureNumber(std::string_view sqlstate, std::u16string_view message = {},
                      int32_t native = 0);

// The failure of the data interface with sqlstate, numbered by FailureNumber
// (from sqlstate, and the driver's message and native number where given),
// described by description: how every such failure is made.
ComponentError FailureOf(std::string_view sqlstate, std::string description, int32_t native = 0,
                         std::u16string_view message = {});

// A driver's message without the parts that echo data, which can be a
// password, stored or typed, in whatever language the server speaks:
// PostgreSQL's DETAIL and CONTEXT lines ("Failing row contains (carol,
// Carol-Stored-Pw1, -1)") go whole, and a quoted text is cut from its opening
// quote to the last closing quote of its kind on the line, leaving the marks
// around "...": after a colon (`integer: "<value>"`, `integer : « <value> »`),
// after "entry " (MariaDB's `Duplicate entry '<value>' for key`), and, in a
// failure of SQLSTATE class 22 or 23, wherever it stands (`el valor «<value>»
// está fuera de rango`). Quote marks of every common kind count (" ' « » ‹ ›
// “ ” „ ‚ ‘ ’ 「 」 『 』...), backticks not. Names quoted otherwise stay.
std::u16string MessageWithoutData(std::string_view sqlstate, std::u16string_view message);

namespace seam {

// ODBC handles (environment, connections, statements) the store holds now;
// idle connections and connection handles kept for reuse are not counted.
int64_t LiveHandles();

// Test hook. While a plan is set, every checked call counts itself in seen;
// the call whose count reaches fail_at does not run and fails with sqlstate
// instead (fired turns true), and with keep_failing so does every checked call
// after it, as when a server goes away for good. Set and cleared between
// calls, from one thread: ScopedFaultPlan does both.
struct FaultPlan {
  int64_t fail_at = 0;
  std::string sqlstate = "HY000";
  bool keep_failing = false;
  int64_t seen = 0;
  bool fired = false;
};
void SetFaultPlan(FaultPlan* plan);

// Sets its own copy of a plan for its lifetime and clears it at the end, also
// when a test fails or throws in between; -> reads the plan (seen, fired).
class ScopedFaultPlan {
 public:
  explicit ScopedFaultPlan(FaultPlan plan) : plan_(std::move(plan)) { SetFaultPlan(&plan_); }
  ~ScopedFaultPlan() { SetFaultPlan(nullptr); }
  ScopedFaultPlan(const ScopedFaultPlan&) = delete;
  ScopedFaultPlan& operator=(const ScopedFaultPlan&) = delete;
  const FaultPlan* operator->() const { return &plan_; }

 private:
  FaultPlan plan_;
};

// Test hook: whether connects and disconnects to drivers that cannot take
// them concurrently are serialised (on unless a stress test turns it off).
void SetFragileConnectGuard(bool on);
bool FragileConnectGuard();

}  // namespace seam
}  // namespace gatekin::store

#endif  // GATEKIN_STORE_SEAM_H_
