#include "store/odbc_seam.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "gatekin/error.h"
#include "gatekin/value.h"
#include "store/connection_cache.h"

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

// MariaDB's driver reports some failures as HY000 too, with the server's own
// number; its messages start with the driver's mark ("[ma-3.1.18]"). The
// SQLite driver's numbers are SQLite's codes, which can be the same.
struct NativeRow {
  int32_t native;
  std::u16string_view mark;
  int32_t number;
};
constexpr NativeRow kGenericStateNatives[] = {
    {1290, u"[ma-", kReadOnly},  // "running with the --read-only option"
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
    // MariaDB's driver counts the message's length in bytes of UTF-8, which
    // outruns its characters where any is not ASCII: the rest is zeros.
    message.resize(std::min(message.size(), message.find(u'\0')));
    for (SQLWCHAR c : state) {
      if (c == 0) break;
      sqlstate.push_back(static_cast<char>(c));
    }
  } else {
    // No diagnostic record (the driver left none, or the handle itself was bad).
    message.clear();
    sqlstate = "HY000";
  }
  throw FailureOf(sqlstate, ToUtf8(MessageWithoutData(sqlstate, message)),
                  static_cast<int32_t>(native), message);
}

// The quote marks that open a quoted part, each with the marks that close it.
// Backticks are left out: MariaDB delimits names with them, never values.
struct QuoteRow {
  char16_t open;
  std::u16string_view close;
};
// clang-format off
constexpr QuoteRow kQuotes[] = {
    {u'"', u"\""},         {u'\'', u"'"},          {u'\u00ab', u"\u00bb"},  // « »
    {u'\u00bb', u"\u00ab\u00bb"},                         // » « and » »
    {u'\u2039', u"\u203a"}, {u'\u203a', u"\u2039\u203a"},  // ‹ › and › ‹
    {u'\u201c', u"\u201d\u201c"},                         // “ ” and “ “
    {u'\u201d', u"\u201d"},                               // ” ”
    {u'\u201e', u"\u201c\u201d"},                         // „ “ and „ ”
    {u'\u201a', u"\u2018\u2019"},                         // ‚ ‘ and ‚ ’
    {u'\u2018', u"\u2019\u2018"},                         // ‘ ’ and ‘ ‘
    {u'\u2019', u"\u2019"},                               // ’ ’
    {u'\u300c', u"\u300d"}, {u'\u300e', u"\u300f"},      // 「 」 and 『 』
    {u'\u300a', u"\u300b"}, {u'\u3008', u"\u3009"},      // 《 》 and 〈 〉
    {u'\u301d', u"\u301e\u301f"},                         // 〝 〞 and 〝 〟
    {u'\uff02', u"\uff02"}, {u'\uff07', u"\uff07"},      // full-width " and '
};
// clang-format on

const QuoteRow* Opening(char16_t c) {
  for (const QuoteRow& q : kQuotes)
    if (q.open == c) return &q;
  return nullptr;
}

// True when what stands before a quote, spaces aside, ends with a colon:
// "integer: "x"", French "integer : « x »", "値：「x」".
bool AfterColon(std::u16string_view before) {
  while (!before.empty() && (before.back() == u' ' || before.back() == u'\u00a0' ||
                             before.back() == u'\u202f' || before.back() == u'\t'))
    before.remove_suffix(1);
  return before.ends_with(u':') || before.ends_with(u'\uff1a');
}

// True when some quoted part of line stands after a colon.
bool HasValueAfterColon(std::u16string_view line) {
  for (size_t i = 0; i < line.size(); ++i)
    if (Opening(line[i]) && AfterColon(line.substr(0, i))) return true;
  return false;
}

}  // namespace

std::u16string MessageWithoutData(std::string_view sqlstate, std::u16string_view message) {
  // A data failure (class 22) is about a value, and so is a constraint
  // failure (23) but PostgreSQL's, whose DETAIL line holds the values and
  // goes whole. Each language puts the value where its grammar wants it ("el
  // valor «x» está fuera de rango", "'x' は索引 'k' で重複しています"): in such
  // a failure, a line's first quoted part counts as a value too, unless the
  // line has one after a colon.
  const bool has_detail =
      message.starts_with(u"DETAIL:") || message.find(u"\nDETAIL:") != std::u16string_view::npos;
  const bool about_a_value =
      sqlstate.starts_with("22") || (sqlstate.starts_with("23") && !has_detail);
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
      // The first quoted part (a lone apostrophe, as in "d'une", is none).
      bool first = about_a_value && !HasValueAfterColon(line);
      std::u16string kept;
      for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        kept.push_back(c);
        const QuoteRow* quote = Opening(c);
        if (quote == nullptr) continue;
        const std::u16string_view before = line.substr(0, i);
        if (!first && !AfterColon(before) && !before.ends_with(u"entry ")) continue;
        // The value itself may hold the closing mark: the cut runs to the
        // last one of the line.
        const size_t close = line.find_last_of(quote->close);
        if (close == std::u16string_view::npos || close <= i) continue;
        kept += u"...";
        kept.push_back(line[close]);
        i = close;
        first = false;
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

int32_t FailureNumber(std::string_view sqlstate, std::u16string_view message, int32_t native) {
  if (sqlstate == "HY000") {
    for (const auto& row : kGenericStateMessages) {
      if (message.find(row.text) != std::u16string_view::npos) return row.number;
    }
    for (const auto& row : kGenericStateNatives) {
      if (native == row.native && message.starts_with(row.mark)) return row.number;
    }
  }
  for (const auto& row : kFailures) {
    if (sqlstate.starts_with(row.prefix)) return row.number;
  }
  return kUnspecifiedFailure;
}

ComponentError FailureOf(std::string_view sqlstate, std::string description, int32_t native,
                         std::u16string_view message) {
  return ComponentError(FailureNumber(sqlstate, message, native), std::move(description),
                        std::string(sqlstate), native);
}

namespace seam_detail {

std::atomic<bool> fault_plan_set{false};

void CountCall() {
  if (seam::FaultPlan* plan = fault_plan.load()) {
    const int64_t n = ++plan->seen;
    if (n == plan->fail_at || (plan->keep_failing && plan->fail_at > 0 && n > plan->fail_at)) {
      plan->fired = true;
      throw FailureOf(plan->sqlstate, "Injected failure");
    }
  }
}

void ThrowFailure(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (rc == SQL_INVALID_HANDLE || handle == SQL_NULL_HANDLE) {
    throw FailureOf("HY000", "Invalid ODBC handle");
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

// The kept connections are idle, held for the next call: not counted.
int64_t LiveHandles() { return live_handles.load() - KeptConnections(); }
void SetFaultPlan(FaultPlan* plan) {
  fault_plan.store(plan);
  seam_detail::fault_plan_set.store(plan != nullptr);
}
void SetFragileConnectGuard(bool on) { fragile_connect_guard.store(on); }
bool FragileConnectGuard() { return fragile_connect_guard.load(); }

}  // namespace seam
}  // namespace gatekin::store
