#include "store/odbc_seam.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin::store {
namespace {

std::atomic<int64_t> live_handles{0};
std::atomic<seam::FaultPlan*> fault_plan{nullptr};
std::atomic<bool> fragile_connect_guard{true};

// SQLSTATE prefixes in the order they are tried; the first match wins.
struct FailureRow {
  std::string_view prefix;
  int32_t number;
};
constexpr FailureRow kFailures[] = {
    {"08", kUnspecifiedFailure},    // cannot connect
    {"28", kUnspecifiedFailure},    // login refused
    {"IM", kUnspecifiedFailure},    // driver manager: no such data source, driver
    {"40001", kWriteConflict},      // serialization failure; MariaDB's deadlock, Galera's conflict
    {"40P01", kWriteConflict},      // PostgreSQL's deadlock
    {"25006", kReadOnly},           // a read-only transaction or standby
    {"42S02", kTableNotFound},      // table or view not found
    {"42P01", kTableNotFound},      // PostgreSQL's own state for it
    {"42", kStatementError},        // other statement errors
    {"23", kConstraintViolation},   // any constraint
    {"22003", kNumericOutOfRange},  // numeric value out of range
    {"22", kDataError},             // other data errors
};

// The SQLite3 driver reports nearly every failure as HY000; these two of its
// messages say plainly what PostgreSQL says with a state of its own.
struct MessageRow {
  std::u16string_view text;
  int32_t number;
};
constexpr MessageRow kGenericStateMessages[] = {
    {u"no such table: ", kTableNotFound},    // as 42P01
    {u"no such column: ", kStatementError},  // as 42703
};

[[noreturn]] void ThrowDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  std::u16string message(512, u'\0');
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, 1, state, &native,
                                reinterpret_cast<SQLWCHAR*>(message.data()),
                                static_cast<SQLSMALLINT>(message.size()), &length);
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
    message.assign(static_cast<size_t>(length) + 1, u'\0');
    rc = SQLGetDiagRecW(handle_type, handle, 1, state, &native,
                        reinterpret_cast<SQLWCHAR*>(message.data()),
                        static_cast<SQLSMALLINT>(message.size()), &length);
  }
  std::string sqlstate;
  if (SQL_SUCCEEDED(rc)) {
    message.resize(std::min<size_t>(static_cast<size_t>(length), message.size() - 1));
    for (SQLWCHAR c : state) {
      if (c == 0) break;
      sqlstate.push_back(static_cast<char>(c));
    }
  } else {
    // No diagnostic record (the driver left none, or the handle itself was bad).
    message.clear();
    sqlstate = "HY000";
  }
  throw ComponentError(FailureNumber(sqlstate, message), ToUtf8(MessageWithoutData(message)),
                       sqlstate, static_cast<int32_t>(native));
}

}  // namespace

std::u16string MessageWithoutData(std::u16string_view message) {
  std::u16string out;
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find(u'\n', start);
    if (end == std::u16string_view::npos) end = message.size();
    std::u16string_view line = message.substr(start, end - start);
    const bool last = end == message.size();
    if (line.starts_with(u"DETAIL:") || line.starts_with(u"CONTEXT:")) {
      // psqlODBC ends the server's part with ';': keep it.
      if (line.ends_with(u";") && !out.empty() && out.back() == u'\n') {
        out.back() = u';';
        out.push_back(u'\n');
      }
    } else {
      std::u16string kept;
      for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        kept.push_back(c);
        if (c != u'"' && c != u'\'') continue;
        std::u16string_view before = line.substr(0, i);
        if (!before.ends_with(u": ") && !before.ends_with(u"entry ")) continue;
        const size_t close = line.rfind(c);
        if (close == i) continue;
        kept += u"...";
        kept.push_back(c);
        i = close;
      }
      out += kept;
      if (!last) out.push_back(u'\n');
    }
    if (last) break;
    start = end + 1;
  }
  while (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

void HandleFree::operator()(SQLHANDLE h) const noexcept {
  SQLFreeHandle(type, h);
  live_handles.fetch_sub(1);
}

int32_t FailureNumber(std::string_view sqlstate, std::u16string_view message) {
  if (sqlstate == "HY000") {
    for (const auto& row : kGenericStateMessages) {
      if (message.find(row.text) != std::u16string_view::npos) return row.number;
    }
  }
  for (const auto& row : kFailures) {
    if (sqlstate.starts_with(row.prefix)) return row.number;
  }
  return kUnspecifiedFailure;
}

namespace seam_detail {

std::atomic<bool> fault_plan_set{false};

void CountCall() {
  if (seam::FaultPlan* plan = fault_plan.load()) {
    const int64_t n = ++plan->seen;
    if (n == plan->fail_at || (plan->keep_failing && plan->fail_at > 0 && n > plan->fail_at)) {
      plan->fired = true;
      throw ComponentError(FailureNumber(plan->sqlstate), "Injected failure", plan->sqlstate, 0);
    }
  }
}

void ThrowFailure(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (rc == SQL_INVALID_HANDLE || handle == SQL_NULL_HANDLE) {
    throw ComponentError(kUnspecifiedFailure, "Invalid ODBC handle", "HY000", 0);
  }
  ThrowDiagnostics(handle_type, handle);
}

}  // namespace seam_detail

// Connection handles of the one environment, disconnected, for reuse. Made
// after the environment, so freed before it at exit.
struct SpareConnections {
  std::mutex m;
  std::vector<SQLHANDLE> handles;
  ~SpareConnections() {
    for (SQLHANDLE h : handles) SQLFreeHandle(SQL_HANDLE_DBC, h);
  }
};

SpareConnections& Spares() {
  static SpareConnections spares;
  return spares;
}

Handle AllocHandle(SQLSMALLINT type, SQLHANDLE parent) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  // A failed allocation leaves its diagnostics on the parent.
  SQLSMALLINT parent_type = type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
  if (type == SQL_HANDLE_ENV) parent_type = SQL_HANDLE_ENV;
  Checked(parent_type, parent, [&] {
    if (type == SQL_HANDLE_DBC) {
      SpareConnections& spares = Spares();
      std::lock_guard<std::mutex> lock(spares.m);
      if (!spares.handles.empty()) {
        h = spares.handles.back();
        spares.handles.pop_back();
        return static_cast<SQLRETURN>(SQL_SUCCESS);
      }
    }
    return SQLAllocHandle(type, parent, &h);
  });
  live_handles.fetch_add(1);
  return Handle(h, HandleFree{type});
}

void ReuseConnectionHandle(Handle dbc) noexcept {
  SpareConnections& spares = Spares();
  std::lock_guard<std::mutex> lock(spares.m);
  try {
    spares.handles.push_back(dbc.get());
  } catch (...) {
    return;  // freed as usual
  }
  dbc.release();
  live_handles.fetch_sub(1);
}

SQLHENV Environment() {
  static const Handle env = [] {
    Handle h = AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    Checked(SQL_HANDLE_ENV, h.get(), [&] {
      return SQLSetEnvAttr(h.get(), SQL_ATTR_ODBC_VERSION,
                           reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);
    });
    return h;
  }();
  return env.get();
}

namespace seam {

int64_t LiveHandles() { return live_handles.load(); }
void SetFaultPlan(FaultPlan* plan) {
  fault_plan.store(plan);
  seam_detail::fault_plan_set.store(plan != nullptr);
}
void SetFragileConnectGuard(bool on) { fragile_connect_guard.store(on); }
bool FragileConnectGuard() { return fragile_connect_guard.load(); }

}  // namespace seam
}  // namespace gatekin::store
