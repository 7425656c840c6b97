// The methods that use a data source, each timed as it runs out of the box
// (Component: the connections it keeps between calls), with its connection
// cache off (Uncached: one connect per call, as before the cache), and next to
// four hand-written ODBC loops that run the same statements (the component's
// own words for the source, see Words) on the same driver, bind the same way
// and read the same fields, in the same process:
//  - Raw: the fair floor. It runs a method's statements one after another on
//    one connection of the call's own, each statement freed before the next,
//    counts down in one transaction that locks the user's rows first, and
//    keeps a closed connection handle for the next connect, as the component
//    does;
//  - RawSameRules: Raw under the component's rules as well, with the ODBC
//    calls they take: the connect bounded by the login timeout, each statement
//    by the query timeout, on SQLite no database file created and the busy
//    wait bounded (";NoCreat=1;Timeout=7500"), the product asked on each
//    connection (SQL_DBMS_NAME, which decides how names are quoted), each
//    result's columns described so that each is read by its type, and on
//    SQLite every text read as its UTF-8 bytes, checked;
//  - RawKept: RawSameRules keeping each connection open for the next call,
//    the product asked once per connection, as the component's cache does;
//  - RawFreeing: Raw, but it frees and allocates connection handles.
// GetAccessLevel, CheckPasswordOK, CheckRetryCounter, checkPrevPasswords
// (depth 5 over 10, 1,000 and 10,000 history rows of the user, with 10,000
// rows of other users; on PostgreSQL also with UseDeclareFetch=1, for
// comparison only: that setting writes the bound values, passwords among
// them, into the statement text the server logs), a sign-in round, and
// CheckRetryCounter from eight threads at once on one user (the component
// alone, as calls a second). The driver manager reads its pooling switch once per process,
// so one run of this program is either pooled or not: GATEKIN_ODBC_POOLING=1
// picks pooling (bench/run.sh runs it both ways). Each side's answer is
// checked before it is timed.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/tables.h"
#include "store/connection_cache.h"
#include "store/identifiers.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace {

using gatekin::Validate;
using gatekin::Value;
using gatekin::bench::kPassword;
using gatekin::bench::kUser;
using gatekin::testing::Dialect;

namespace raw {

void Ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  SQLCHAR state[6] = "", message[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
  throw std::runtime_error(std::string(what) + " failed: " + reinterpret_cast<char*>(state) + " " +
                           reinterpret_cast<char*>(message));
}

SQLWCHAR* W(const std::u16string& s) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.data()));
}

SQLHENV Env() {
  static const SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HANDLE;
    Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h), SQL_HANDLE_ENV, h, "SQLAllocHandle");
    Ok(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0),
       SQL_HANDLE_ENV, h, "SQLSetEnvAttr");
    return h;
  }();
  return env;
}

// kReused keeps a closed connection handle for the next connect, kFreed
// frees it, kKept keeps the connection itself open for the next call.
enum class Handles { kReused, kFreed, kKept };

// How one raw loop runs: its handle policy, and whether it makes the calls of
// the component's rules (the default timeouts, 15 s to connect and 30 s a
// statement).
struct Loop {
  Handles handles = Handles::kReused;
  bool same_rules = false;
};
constexpr SQLULEN kLoginTimeout = 15, kQueryTimeout = 30;

// Closed connection handles kept for the next connect of the kReused loop,
// and open connections kept for the next call of the kKept loop with the
// same connection text (each asked for its product once, when it connected).
std::mutex spare_mutex;
std::vector<SQLHDBC> spares;
std::map<std::u16string, std::vector<SQLHDBC>> kept;

// A bound value: the text it points at, or the number when text is null.
struct Param {
  const std::u16string* text = nullptr;
  int16_t number = 0;
};

// The statements of one method call, one after another on one connection of
// the call's own (each statement freed before the next), closed at the end of
// the call.
class Method {
 public:
  Method(Loop loop, const std::u16string& connect)
      : handles_(loop.handles), same_rules_(loop.same_rules), connect_(connect) {}
  ~Method() {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (!dbc_) return;
    if (in_transaction_) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                         0);
    }
    if (connected_ && handles_ == Handles::kKept) {
      std::lock_guard lock(spare_mutex);
      kept[connect_].push_back(dbc_);
      return;
    }
    const bool closed = connected_ && SQL_SUCCEEDED(SQLDisconnect(dbc_));
    if (closed && handles_ == Handles::kReused) {
      std::lock_guard lock(spare_mutex);
      spares.push_back(dbc_);
    } else {
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
  }
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;

  // A transaction that locks what it writes, as the component's count-down
  // takes it: BEGIN IMMEDIATE on SQLite, autocommit off elsewhere.
  void Begin(bool sqlite) {
    Connect();
    sqlite_ = sqlite;
    if (sqlite) {
      Run(u"BEGIN IMMEDIATE", {});
    } else {
      Ok(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
         SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttrW");
    }
    in_transaction_ = true;
  }
  void Commit() {
    if (sqlite_) {
      Run(u"COMMIT", {});
    } else {
      Ok(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "SQLEndTran");
      Ok(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
         SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttrW");
    }
    in_transaction_ = false;
  }

  // Runs sql on the call's connection; a select is on its first row, when
  // *has_row says whether there is one. max_rows 0 leaves the result whole.
  SQLHSTMT Run(const std::u16string& sql, std::initializer_list<Param> params, SQLULEN max_rows = 0,
               bool* has_row = nullptr) {
    Connect();
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HANDLE;
    Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
    SQLHSTMT stmt = stmt_;
    if (same_rules_) {
      Ok(SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeout),
                         0),
         SQL_HANDLE_STMT, stmt, "SQLSetStmtAttrW");
    }
    if (max_rows > 0) {
      Ok(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(max_rows), 0),
         SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    }
    SQLLEN indicators[4] = {};
    SQLUSMALLINT n = 0;
    for (const Param& p : params) {
      SQLLEN& ind = indicators[n++];
      if (p.text != nullptr) {
        ind = static_cast<SQLLEN>(p.text->size() * sizeof(char16_t));
        Ok(SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            p.text->empty() ? 1 : p.text->size(), 0, W(*p.text), ind, &ind),
           SQL_HANDLE_STMT, stmt, "SQLBindParameter");
      } else {
        Ok(SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0,
                            const_cast<int16_t*>(&p.number), 0, &ind),
           SQL_HANDLE_STMT, stmt, "SQLBindParameter");
      }
    }
    // Run once, as the component runs its statements.
    Ok(SQLExecDirectW(stmt, W(sql), static_cast<SQLINTEGER>(sql.size())), SQL_HANDLE_STMT, stmt,
       "SQLExecDirectW");
    if (same_rules_) Describe(stmt);
    if (has_row) *has_row = Fetch(stmt);
    return stmt;
  }

  static bool Fetch(SQLHSTMT stmt) {
    SQLRETURN rc = SQLFetch(stmt);
    Ok(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    return rc != SQL_NO_DATA;
  }

 private:
  // Connects at the first statement of the call.
  void Connect() {
    if (connected_) return;
    if (handles_ == Handles::kKept) {
      std::lock_guard lock(spare_mutex);
      std::vector<SQLHDBC>& idle = kept[connect_];
      if (!idle.empty()) {
        dbc_ = idle.back();
        idle.pop_back();
        connected_ = true;
        return;
      }
    }
    if (!dbc_ && handles_ == Handles::kReused) {
      std::lock_guard lock(spare_mutex);
      if (!spares.empty()) {
        dbc_ = spares.back();
        spares.pop_back();
      }
    }
    if (!dbc_) {
      Ok(SQLAllocHandle(SQL_HANDLE_DBC, Env(), &dbc_), SQL_HANDLE_ENV, Env(), "SQLAllocHandle");
    }
    if (same_rules_) {
      Ok(SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                            reinterpret_cast<SQLPOINTER>(kLoginTimeout), 0),
         SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttrW");
    }
    Ok(SQLDriverConnectW(dbc_, nullptr, W(connect_), static_cast<SQLSMALLINT>(connect_.size()),
                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
       SQL_HANDLE_DBC, dbc_, "SQLDriverConnectW");
    connected_ = true;
    if (same_rules_) {
      // The product, asked once per connection: it decides how names are quoted.
      SQLWCHAR product[64] = {};
      SQLSMALLINT length = 0;
      Ok(SQLGetInfoW(dbc_, SQL_DBMS_NAME, product, sizeof product, &length), SQL_HANDLE_DBC, dbc_,
         "SQLGetInfoW");
    }
  }

  // The number and types of the result's columns.
  static void Describe(SQLHSTMT stmt) {
    SQLSMALLINT columns = 0;
    Ok(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLWCHAR label[256];
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      Ok(SQLDescribeColW(stmt, c, label, 256, &length, &type, &size, &digits, &nullable),
         SQL_HANDLE_STMT, stmt, "SQLDescribeColW");
    }
  }

  Handles handles_;
  bool same_rules_;
  const std::u16string& connect_;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  SQLHSTMT stmt_ = SQL_NULL_HANDLE;
  bool connected_ = false, in_transaction_ = false, sqlite_ = false;
};

// Integer columns are read as 64 bits and text into a 1,024-unit buffer, as
// the component reads them.
int64_t Number(SQLHSTMT stmt, SQLUSMALLINT col) {
  int64_t n = 0;
  SQLLEN ind = 0;
  Ok(SQLGetData(stmt, col, SQL_C_SBIGINT, &n, sizeof n, &ind), SQL_HANDLE_STMT, stmt, "SQLGetData");
  return n;
}

bool Text(SQLHSTMT stmt, SQLUSMALLINT col, std::u16string* out) {
  char16_t buf[1024];
  SQLLEN ind = 0;
  Ok(SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, stmt,
     "SQLGetData");
  if (ind == SQL_NULL_DATA) return false;
  out->assign(buf, static_cast<size_t>(ind) / sizeof(char16_t));
  return true;
}

void Timestamp(SQLHSTMT stmt, SQLUSMALLINT col) {
  SQL_TIMESTAMP_STRUCT ts = {};
  SQLLEN ind = 0;
  Ok(SQLGetData(stmt, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT, stmt,
     "SQLGetData");
}

std::u16string Today(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// The component's statements for a source, in its own words (the same
// templates, filled for the source's dialect with the benchmark's names), so
// that every side runs the same statements: on SQLite a text slot reads a
// text column as a blob (the driver cuts a text at its first U+0000) and the
// history is ordered by the date collation; on PostgreSQL the read of a
// counter locks the row and the history is ordered as a date. A raw loop
// knows its names, so each text is built once, not on every call.
struct Words {
  gatekin::store::Dialect dialect;
  std::u16string count, level, lock_retry, read_retry, write_retry, log_attempt, history_count,
      history;
};

Words WordsFor(gatekin::store::Dialect dialect) {
  // Names in backticks on SQLite, where a double-quoted name that is no
  // column reads as a string; in double quotes on PostgreSQL.
  const bool sqlite = dialect == gatekin::store::Dialect::kSqlite;
  const auto fill = [=](std::u16string_view sql) {
    return gatekin::store::FillStatement(sql, {u"Users", u"UserName", u"Password", u"Level"},
                                         sqlite ? u'`' : u'"', sqlite ? u"\"" : u"", dialect);
  };
  return Words{
      .dialect = dialect,
      .count = fill(u"SELECT count(*) AS userCount FROM {0} WHERE {1} = ? AND {2} = ?"),
      .level = fill(u"SELECT {text 3} AS AccessLevel FROM {0} WHERE {1} = ? AND {2} = ?"),
      .lock_retry = fill(u"UPDATE {0} SET RetryCounter = RetryCounter WHERE {1} = ?"),
      .read_retry = fill(u"SELECT RetryCounter FROM {0} WHERE {1} = ?{for update}"),
      .write_retry = fill(u"UPDATE {0} SET RetryCounter = ? WHERE {1} = ?"),
      .log_attempt =
          fill(u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) VALUES (?, ?, ?)"),
      .history_count = fill(
          u"SELECT count(*) AS passCount FROM "
          u"(SELECT 1 FROM PasswordHistory WHERE UsersName = ? LIMIT ?) t"),
      .history = fill(
          u"SELECT UsersName, {date PasswordEffDate} AS EffectiveDay, "
          u"{text UsersPassword} AS UsersPassword FROM PasswordHistory "
          u"WHERE UsersName = ? ORDER BY {date PasswordEffDate DESC} LIMIT ?"),
  };
}

// An SQLite column read as its bytes and taken as UTF-8, whole, as the
// component reads every text there: the driver's wide read changes a text
// that is not UTF-8 into another one.
bool Utf8Bytes(SQLHSTMT stmt, SQLUSMALLINT col, std::u16string* out) {
  char buf[3072];
  SQLLEN ind = 0;
  Ok(SQLGetData(stmt, col, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_HANDLE_STMT, stmt,
     "SQLGetData");
  if (ind == SQL_NULL_DATA) return false;
  *out = Value(std::string_view(buf, static_cast<size_t>(ind))).text();
  return true;
}

// A text slot's column: on SQLite a text comes as a blob of its UTF-8 bytes
// (a number as its digits), read whole as the component reads it.
bool SlotText(const Words& w, SQLHSTMT stmt, SQLUSMALLINT col, std::u16string* out) {
  if (w.dialect != gatekin::store::Dialect::kSqlite) return Text(stmt, col, out);
  return Utf8Bytes(stmt, col, out);
}

// A text column: under the component's rules on SQLite as its bytes, as the
// component reads it; else as wide text.
bool ColumnText(Loop h, const Words& w, SQLHSTMT stmt, SQLUSMALLINT col, std::u16string* out) {
  if (h.same_rules && w.dialect == gatekin::store::Dialect::kSqlite)
    return Utf8Bytes(stmt, col, out);
  return Text(stmt, col, out);
}

std::u16string GetAccessLevel(Loop h, const std::u16string& connect, const Words& w,
                              const std::u16string& name, const std::u16string& password) {
  Method m(h, connect);
  bool row = false;
  if (Number(m.Run(w.count, {{&name}, {&password}}, 0, &row), 1) == 0) return u"InValid";
  SQLHSTMT level = m.Run(w.level, {{&name}, {&password}}, 0, &row);
  std::u16string text;
  return row && SlotText(w, level, 1, &text) ? text : u"InValid";
}

// The component's own statement for the source: the expiry compared as a
// date with today's date as the ODBC date escape.
std::u16string CheckPasswordOK(Loop h, const std::u16string& connect, gatekin::store::Dialect dialect,
                               const std::u16string& name, const std::u16string& password) {
  Method m(h, connect);
  const std::u16string sql = gatekin::store::FillStatement(
      u"SELECT count(*) AS PasswordCount FROM {0} WHERE {1} = ? AND {2} = ?"
      u" AND {date PasswordExpiry} >= {d '" + Today("%Y-%m-%d") + u"'}",
      {u"Users", u"UserName", u"Password"}, u'"', u"", dialect);
  bool row = false;
  return Number(m.Run(sql, {{&name}, {&password}}, 0, &row), 1) == 1 ? u"Y" : u"N";
}

// In one transaction that locks the user's rows first, as the component counts down.
std::u16string CheckRetryCounter(Loop h, const std::u16string& connect, const Words& w,
                                 const std::u16string& name) {
  Method m(h, connect);
  m.Begin(w.dialect == gatekin::store::Dialect::kSqlite);
  m.Run(w.lock_retry, {{&name}});
  bool row = false;
  const auto next = static_cast<int16_t>(Number(m.Run(w.read_retry, {{&name}}, 0, &row), 1) - 1);
  m.Run(w.write_retry, {{nullptr, next}, {&name}});
  m.Commit();
  return gatekin::bench::Number(next);
}

void UpdateLoginAttempts(Loop h, const std::u16string& connect, const Words& w,
                         const std::u16string& name, const std::u16string& reason) {
  Method m(h, connect);
  const std::u16string date = Today("%d-%b-%Y");
  m.Run(w.log_attempt, {{&name}, {&date}, {&reason}});
}

bool Reused(const std::u16string& former, const std::u16string& proposed) {
  auto within = [](const std::u16string& outer, const std::u16string& inner) {
    return !outer.empty() && outer.find(inner) != std::u16string::npos;
  };
  return former == proposed || within(former, proposed) || within(proposed, former);
}

// Every row read whole, the next one fetched after each test, as the
// component moves through them.
std::u16string CheckPrevPasswords(Loop h, const std::u16string& connect, const Words& w,
                                  const std::u16string& name, const std::u16string& proposed,
                                  int16_t wanted) {
  Method m(h, connect);
  bool row = false;
  const auto held = static_cast<int16_t>(
      Number(m.Run(w.history_count, {{&name}, {nullptr, wanted}}, 0, &row), 1));
  const int16_t depth = held < wanted ? held : wanted;
  // No more rows than are tested, and at least 1, as the component limits
  // them: in the text, which psqlODBC passes to the server.
  const int16_t limit = depth > 1 ? depth : 1;
  SQLHSTMT rows = m.Run(w.history, {{&name}, {nullptr, limit}}, 0, &row);
  std::u16string user, former;
  auto read = [&] {
    ColumnText(h, w, rows, 1, &user);
    if (w.dialect == gatekin::store::Dialect::kPostgresql) {
      Timestamp(rows, 2);
    } else {
      ColumnText(h, w, rows, 2, &former);
    }
    SlotText(w, rows, 3, &former);
  };
  if (row) read();
  for (int16_t tested = 0; tested < depth; ++tested) {
    if (!row) throw std::runtime_error("fewer history rows than counted");
    if (Reused(former, proposed)) return u"N";
    if ((row = Method::Fetch(rows))) read();
  }
  return u"Y";
}

}  // namespace raw

constexpr int kOtherUsers = 100;
constexpr int kOtherHistoryRows = 10000;
constexpr int kRetryStart = 30000;  // far from -32768, which the component refuses

struct Source {
  const Dialect* d;
  std::string label;  // the dialect, and how its DSN differs from the harness's
  std::u16string connect;
  std::u16string connect_same_rules;  // with what the component adds for its rules
  Value dsn, uid, pwd;
  gatekin::store::Dialect dialect;
  raw::Words words;

  const std::u16string& ConnectFor(raw::Loop loop) const {
    return loop.same_rules ? connect_same_rules : connect;
  }
};

const Value kTable(u"Users"), kNameColumn(u"UserName"), kPasswordColumn(u"Password"),
    kLevelColumn(u"Level"), kName(kUser), kPass(kPassword), kDbType(u"SQL"), kReason(u"OK"),
    kProbe(u"Fresh-Pass-9");
constexpr int16_t kDepth = 5;

void ResetCounter(const Source& s) {
  gatekin::testing::Exec(*s.d, u"DELETE FROM LoginAttempts");
  gatekin::testing::Exec(*s.d, u"UPDATE \"Users\" SET RetryCounter = " +
                                   gatekin::bench::Number(kRetryStart) +
                                   u" WHERE \"UserName\" = '" + kUser + u"'");
}

// The history of the user, refilled only when another size is asked for:
// repetitions of the three sizes interleave.
void HaveHistory(const Source& s, int rows) {
  static std::map<std::string, int> filled;  // by dialect: both PostgreSQL DSNs reach one table
  auto it = filled.find(s.d->name);
  if (it != filled.end() && it->second == rows) return;
  gatekin::bench::FillHistory(*s.d, rows, kOtherHistoryRows);
  filled[s.d->name] = rows;
}

// Every benchmark body: the answer check, then the timed loop. A failure of
// the data source ends the benchmark with its message.
template <typename Call>
void Timed(benchmark::State& state, const std::u16string& want, Call call) {
  try {
    if (call() != want) return state.SkipWithError("unexpected answer");
    for (auto _ : state) benchmark::DoNotOptimize(call());
  } catch (const gatekin::ComponentError& e) {
    state.SkipWithError(("component: " + e.description()).c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// GATEKIN_BENCH_ITERATIONS fixes the number of timed calls, so that two runs
// under valgrind differ by a known number of calls (bench/profile.sh).
template <typename Fn>
benchmark::internal::Benchmark* Register(const std::string& name, Fn fn) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime();
  b->Unit(benchmark::kMicrosecond);
  if (const char* n = std::getenv("GATEKIN_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
  return b;
}

// The sides of one group: Component (its connections kept, as out of the
// box), Uncached (the component with its cache off), Raw, RawSameRules,
// RawKept (RawSameRules keeping its connections open, as the component does)
// and RawFreeing. setup runs before each; component(v) and baseline(loop)
// give the answer.
template <typename Setup, typename ComponentCall, typename RawCall>
void RegisterGroup(const std::string& group, const std::string& at, const std::u16string& want,
                   Setup setup, ComponentCall component, RawCall baseline) {
  for (auto [side, cached] : {std::pair{"Component", true}, std::pair{"Uncached", false}}) {
    Register("BM_" + group + "_" + side + at, [=, cached = cached](benchmark::State& state) {
      setup();
      gatekin::store::seam::SetConnectionCache(cached);
      Validate v;
      Timed(state, want, [&] { return component(v); });
      gatekin::store::seam::SetConnectionCache(true);
    });
  }
  for (auto [side, loop] :
       {std::pair{"Raw", raw::Loop{}}, std::pair{"RawSameRules", raw::Loop{.same_rules = true}},
        std::pair{"RawKept", raw::Loop{.handles = raw::Handles::kKept, .same_rules = true}},
        std::pair{"RawFreeing", raw::Loop{.handles = raw::Handles::kFreed}}}) {
    Register("BM_" + group + "_" + side + at, [=, l = loop](benchmark::State& state) {
      setup();
      Timed(state, want, [&] { return baseline(l); });
    });
  }
}

void RegisterFor(const Source& s, const std::string& pooling, bool history_only) {
  const std::string at = "/" + s.label + "/" + pooling;
  const std::u16string name(kUser), password(kPassword), reason(u"OK"), probe(u"Fresh-Pass-9");
  auto nothing = [] {};

  for (int rows : {10, 1000, 10000}) {
    RegisterGroup(
        "PrevPasswords", at + "/" + std::to_string(rows), u"Y", [s, rows] { HaveHistory(s, rows); },
        [s](Validate& v) {
          return v.checkPrevPasswords(s.dsn, s.uid, s.pwd, kName, kProbe, Value(kDepth));
        },
        [s, name, probe](raw::Loop h) {
          return raw::CheckPrevPasswords(h, s.ConnectFor(h), s.words, name, probe, kDepth);
        });
  }
  if (history_only) return;

  RegisterGroup(
      "GetAccessLevel", at, u"3", nothing,
      [s](Validate& v) {
        return v.GetAccessLevel(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kPasswordColumn,
                                kLevelColumn, kName, kPass);
      },
      [s, name, password](raw::Loop h) {
        return raw::GetAccessLevel(h, s.ConnectFor(h), s.words, name, password);
      });

  RegisterGroup(
      "CheckPasswordOK", at, u"Y", nothing,
      [s](Validate& v) {
        return v.CheckPasswordOK(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kPasswordColumn, kName,
                                 kPass, kDbType);
      },
      [s, name, password](raw::Loop h) {
        return raw::CheckPasswordOK(h, s.ConnectFor(h), s.dialect, name, password);
      });

  RegisterGroup(
      "CheckRetryCounter", at, gatekin::bench::Number(kRetryStart - 1), [s] { ResetCounter(s); },
      [s](Validate& v) {
        return v.CheckRetryCounter(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kName);
      },
      [s, name](raw::Loop h) { return raw::CheckRetryCounter(h, s.ConnectFor(h), s.words, name); });

  // Eight sign-ins of one user counting down at once: they take turns on the
  // user's rows (tests/methods/counters_test.cpp shows that none is lost).
  Register("BM_CheckRetryCounter_Threads8_Component" + at, [s](benchmark::State& state) {
    if (state.thread_index() == 0) ResetCounter(s);
    Validate v;
    for (auto _ : state) {
      try {
        benchmark::DoNotOptimize(
            v.CheckRetryCounter(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kName));
      } catch (const gatekin::ComponentError& e) {
        state.SkipWithError(("component: " + e.description()).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  })->Threads(8);
  // CheckPasswordOK, CheckRetryCounter, UpdateLoginAttempts.
  RegisterGroup(
      "SignInRound", at, gatekin::bench::Number(kRetryStart - 1), [s] { ResetCounter(s); },
      [s](Validate& v) {
        const bool ok = v.CheckPasswordOK(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kPasswordColumn,
                                          kName, kPass, kDbType) == u"Y";
        const std::u16string left =
            v.CheckRetryCounter(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kName);
        const bool logged =
            v.UpdateLoginAttempts(s.dsn, s.uid, s.pwd, kTable, kName, kReason) == Value(u"Y");
        return ok && logged ? left : u"";
      },
      [s, name, password, reason](raw::Loop h) {
        const bool ok = raw::CheckPasswordOK(h, s.ConnectFor(h), s.dialect, name, password) == u"Y";
        const std::u16string left = raw::CheckRetryCounter(h, s.ConnectFor(h), s.words, name);
        raw::UpdateLoginAttempts(h, s.ConnectFor(h), s.words, name, reason);
        return ok ? left : u"";
      });
}

// A copy of the harness's odbc.ini with one more PostgreSQL DSN that reads
// results through a cursor, measured beside the plain one and never to be
// used for real (psqlODBC then writes the bound values into the statement
// text, which the server logs): UseDeclareFetch=1, and the lines of
// GATEKIN_BENCH_CURSOR_ATTRIBUTES), named by ODBCINI from here on; removed at
// exit. Must run before the first ODBC call of the process.
std::u16string AddDeclareFetchDsn() {
  namespace fs = std::filesystem;
  const char* ini = std::getenv("ODBCINI");
  if (ini == nullptr) throw std::runtime_error("ODBCINI is not set");
  std::ifstream in(ini);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const size_t start = all.find("[GatekinPostgreSQL]");
  if (start == std::string::npos)
    throw std::runtime_error("no PostgreSQL DSN in " + std::string(ini));
  size_t end = all.find("\n[", start);
  std::string section =
      all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  section.replace(0, std::string("[GatekinPostgreSQL]").size(), "[GatekinPostgreSQLCursor]");
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/gatekin-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
  }();
  // Registered after dir was made, so that it runs before dir is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        fs::remove_all(dir, ignored);
                                      }) == 0;
  (void)removed_at_exit;
  std::ofstream out(dir / "odbc.ini");
  const char* more = std::getenv("GATEKIN_BENCH_CURSOR_ATTRIBUTES");  // "Fetch=10\n", say
  out << all << "\n" << section << "\nUseDeclareFetch=1\n" << (more ? more : "") << "\n";
  if (!out) throw std::runtime_error("cannot write " + (dir / "odbc.ini").string());
  setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
  return u"GatekinPostgreSQLCursor";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pooling = gatekin::bench::Start(&argc, argv);
  std::vector<Source> sources;
  auto add = [&](const Dialect& d, const std::string& label) {
    const std::u16string connect = gatekin::testing::ConnectString(d);
    const std::u16string added = d.name == "sqlite" ? u";NoCreat=1;Timeout=7500" : u"";
    const auto dialect = d.name == "sqlite" ? gatekin::store::Dialect::kSqlite
                                            : gatekin::store::Dialect::kPostgresql;
    sources.push_back(Source{&d, label, connect, connect + added, Value(d.dsn), Value(d.uid),
                             Value(d.pwd), dialect, raw::WordsFor(dialect)});
  };
  for (const char* dialect : {"sqlite", "postgresql"}) {
    try {
      const Dialect& d = gatekin::testing::GetDialect(dialect);
      // The first GetDialect has named the harness's ini files; the copy
      // must be in place before the first connect.
      static const std::u16string cursor_dsn = AddDeclareFetchDsn();
      gatekin::bench::ResetWithIndexes(d);
      gatekin::bench::FillUsers(d, u"Users", kOtherUsers, kRetryStart);
      add(d, d.name);
      if (d.name == "postgresql") {
        static Dialect cursor = d;
        cursor.dsn = cursor_dsn;
        add(cursor, "postgresql-cursor");
      }
    } catch (const std::exception& e) {
      std::cerr << "data_bench: " << dialect << " left out: " << e.what() << "\n";
    }
  }
  for (const Source& s : sources) RegisterFor(s, pooling, s.label == "postgresql-cursor");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
