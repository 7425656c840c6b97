// The methods that use a data source, timed next to a hand-written ODBC loop
// that runs the same statements on the same driver, in the same process:
//  - GetAccessLevel and CheckPasswordOK;
//  - checkPrevPasswords over 10, 1,000 and 10,000 history rows;
//  - a sign-in round: CheckPasswordOK, CheckRetryCounter, UpdateLoginAttempts.
// The driver manager reads its pooling switch once per process, so one run of
// this program is either pooled or not: GATEKIN_ODBC_POOLING=1 picks pooling
// (bench/run.sh runs it both ways). Each side's answer is checked against the
// other's before it is timed.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gatekin/validate.h"
#include "gatekin/value.h"
#include "tests/data/harness.h"

namespace {

using gatekin::Validate;
using gatekin::Value;
using gatekin::testing::Dialect;

// The baseline: plain ODBC calls, one connection per statement as the
// component makes them, identifiers already quoted, every value bound.
namespace raw {

struct Freer {
  SQLSMALLINT type;
  void operator()(SQLHANDLE h) const { SQLFreeHandle(type, h); }
};
using Owned = std::unique_ptr<void, Freer>;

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
  static const Owned env = [] {
    SQLHENV h = SQL_NULL_HANDLE;
    Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h), SQL_HANDLE_ENV, h, "SQLAllocHandle");
    Ok(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0),
       SQL_HANDLE_ENV, h, "SQLSetEnvAttr");
    return Owned(h, Freer{SQL_HANDLE_ENV});
  }();
  return env.get();
}

// A bound value: the text it points at, or the number when text is null.
struct Param {
  const std::u16string* text = nullptr;
  int16_t number = 0;
};

enum class Read { kNothing, kNumber, kText };

struct Answer {
  bool row = false;
  int64_t number = 0;
  std::u16string text;
};

// Runs sql on a connection of its own and reads the first column of the first
// row as asked. Throws std::runtime_error on any failure.
Answer Run(const std::u16string& connect, const std::u16string& sql,
           std::initializer_list<Param> params, Read read) {
  SQLHDBC dbc = SQL_NULL_HANDLE;
  Ok(SQLAllocHandle(SQL_HANDLE_DBC, Env(), &dbc), SQL_HANDLE_ENV, Env(), "SQLAllocHandle");
  Owned dbc_owner(dbc, Freer{SQL_HANDLE_DBC});
  Ok(SQLDriverConnectW(dbc, nullptr, W(connect), static_cast<SQLSMALLINT>(connect.size()), nullptr,
                       0, nullptr, SQL_DRIVER_NOPROMPT),
     SQL_HANDLE_DBC, dbc, "SQLDriverConnectW");
  struct Disconnect {
    SQLHDBC dbc;
    ~Disconnect() { SQLDisconnect(dbc); }
  } disconnect{dbc};

  SQLHSTMT stmt = SQL_NULL_HANDLE;
  Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
  Owned stmt_owner(stmt, Freer{SQL_HANDLE_STMT});
  Ok(SQLPrepareW(stmt, W(sql), static_cast<SQLINTEGER>(sql.size())), SQL_HANDLE_STMT, stmt,
     "SQLPrepareW");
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
  Ok(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");

  Answer answer;
  if (read == Read::kNothing) return answer;
  SQLRETURN rc = SQLFetch(stmt);
  Ok(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
  if (rc == SQL_NO_DATA) return answer;
  answer.row = true;
  SQLLEN ind = 0;
  if (read == Read::kNumber) {
    Ok(SQLGetData(stmt, 1, SQL_C_SBIGINT, &answer.number, 0, &ind), SQL_HANDLE_STMT, stmt,
       "SQLGetData");
  } else {
    char16_t buf[256];
    Ok(SQLGetData(stmt, 1, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, stmt,
       "SQLGetData");
    if (ind != SQL_NULL_DATA) answer.text.assign(buf, static_cast<size_t>(ind) / sizeof(char16_t));
  }
  return answer;
}

std::u16string Today(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

const std::u16string kCount =
    u"SELECT count(*) AS userCount FROM \"Users\" WHERE \"UserName\" = ? AND \"Password\" = ?";
const std::u16string kLevel =
    u"SELECT \"Level\" AS AccessLevel FROM \"Users\" WHERE \"UserName\" = ? AND \"Password\" = ?";
const std::u16string kPasswordCount =
    u"SELECT count(*) AS PasswordCount FROM \"Users\" WHERE \"UserName\" = ? AND \"Password\" = ?"
    u" AND PasswordExpiry >= '";
const std::u16string kReadRetry = u"SELECT RetryCounter FROM \"Users\" WHERE \"UserName\" = ?";
const std::u16string kWriteRetry = u"UPDATE \"Users\" SET RetryCounter = ? WHERE \"UserName\" = ?";
const std::u16string kLogAttempt =
    u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) VALUES (?, ?, ?)";

std::u16string GetAccessLevel(const std::u16string& connect, const std::u16string& name,
                              const std::u16string& password) {
  if (Run(connect, kCount, {{&name}, {&password}}, Read::kNumber).number == 0) return u"InValid";
  Answer level = Run(connect, kLevel, {{&name}, {&password}}, Read::kText);
  return level.row ? level.text : u"InValid";
}

// The component's en_US forms: the short date M/d/yyyy, and dd-mmm-yyyy.
std::u16string CheckPasswordOK(const std::u16string& connect, const std::u16string& name,
                               const std::u16string& password) {
  const std::u16string sql = kPasswordCount + Today("%-m/%-d/%Y") + u"'";
  return Run(connect, sql, {{&name}, {&password}}, Read::kNumber).number == 1 ? u"Y" : u"N";
}

int64_t CheckRetryCounter(const std::u16string& connect, const std::u16string& name) {
  const auto next =
      static_cast<int16_t>(Run(connect, kReadRetry, {{&name}}, Read::kNumber).number - 1);
  Run(connect, kWriteRetry, {{nullptr, next}, {&name}}, Read::kNothing);
  return next;
}

void UpdateLoginAttempts(const std::u16string& connect, const std::u16string& name,
                         const std::u16string& reason) {
  const std::u16string date = Today("%d-%b-%Y");
  Run(connect, kLogAttempt, {{&name}, {&date}, {&reason}}, Read::kNothing);
}

}  // namespace raw

constexpr char16_t kUser[] = u"jsmith";
constexpr char16_t kPassword[] = u"Tr0ub4dor&3x";
constexpr int kOtherUsers = 100;
constexpr int kRetryStart = 30000;  // far from -32768, which the component refuses

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A date literal as each data source keeps it: a DATE on PostgreSQL, the
// component's dd/mmm/yyyy text on SQLite.
std::u16string DateLiteral(const Dialect& d, std::chrono::sys_days day) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day ymd(day);
  char buf[32];
  if (d.name == "postgresql") {
    std::snprintf(buf, sizeof buf, "'%04d-%02u-%02u'", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  } else {
    std::snprintf(buf, sizeof buf, "'%02u/%s/%04d'", static_cast<unsigned>(ymd.day()),
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
  }
  return Ascii(buf);
}

// The user table: the signing-in user among others, all with a distant expiry.
void FillUsers(const Dialect& d) {
  gatekin::testing::ResetTables(d);
  using namespace std::chrono;
  const std::u16string expiry = DateLiteral(d, sys_days(year(2099) / December / 31));
  std::u16string sql =
      u"INSERT INTO \"Users\" (\"UserName\", \"Password\", \"Level\", PasswordExpiry, "
      u"RetryCounter, GraceLogins) VALUES ('" +
      std::u16string(kUser) + u"', '" + kPassword + u"', '3', " + expiry + u", " +
      Ascii(std::to_string(kRetryStart)) + u", 5)";
  for (int i = 0; i < kOtherUsers; ++i) {
    sql += u", ('user" + Ascii(std::to_string(i)) + u"', 'secret" + Ascii(std::to_string(i)) +
           u"', '1', " + expiry + u", 3, 5)";
  }
  gatekin::testing::Exec(d, sql);
}

// rows history entries for the user, on distinct days, none near the probe.
void FillHistory(const Dialect& d, int rows) {
  gatekin::testing::Exec(d, u"DELETE FROM PasswordHistory");
  constexpr int kChunk = 1000;
  using namespace std::chrono;
  for (int start = 0; start < rows; start += kChunk) {
    std::u16string sql =
        u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) VALUES ";
    for (int i = start; i < rows && i < start + kChunk; ++i) {
      if (i > start) sql += u", ";
      sql += u"('" + std::u16string(kUser) + u"', " +
             DateLiteral(d, sys_days(year(2000) / January / 1) + days(i)) + u", 'former-" +
             Ascii(std::to_string(i)) + u"')";
    }
    gatekin::testing::Exec(d, sql);
  }
}

struct Source {
  const Dialect* d;
  std::u16string connect;
  Value dsn, uid, pwd;
};

const Value kTable(u"Users"), kNameColumn(u"UserName"), kPasswordColumn(u"Password"),
    kLevelColumn(u"Level"), kName(kUser), kPass(kPassword), kDbType(u"SQL"), kReason(u"OK"),
    kDepth(int16_t{5}), kProbe(u"Fresh-Pass-9");

void ResetRound(const Source& s) {
  gatekin::testing::Exec(*s.d, u"DELETE FROM LoginAttempts");
  gatekin::testing::Exec(*s.d, u"UPDATE \"Users\" SET RetryCounter = " +
                                   Ascii(std::to_string(kRetryStart)) + u" WHERE \"UserName\" = '" +
                                   kUser + u"'");
}

// Every benchmark body: the answer check, then the timed loop. A failure of
// the data source ends the benchmark with its message.
template <typename Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const gatekin::ComponentError& e) {
    state.SkipWithError(("component: " + e.description()).c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

template <typename Fn>
void Register(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void RegisterFor(const Source& s, const std::string& pooling) {
  const std::string at = "/" + s.d->name + "/" + pooling;
  const std::u16string name(kUser), password(kPassword), reason(u"OK");

  Register("BM_GetAccessLevel_Component" + at, [s](benchmark::State& state) {
    Guarded(state, [&] {
      Validate v;
      auto call = [&] {
        return v.GetAccessLevel(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kPasswordColumn,
                                kLevelColumn, kName, kPass);
      };
      if (call() != u"3") return state.SkipWithError("unexpected access level");
      for (auto _ : state) benchmark::DoNotOptimize(call());
    });
  });
  Register("BM_GetAccessLevel_Raw" + at, [s, name, password](benchmark::State& state) {
    Guarded(state, [&] {
      if (raw::GetAccessLevel(s.connect, name, password) != u"3") {
        return state.SkipWithError("unexpected access level");
      }
      for (auto _ : state) benchmark::DoNotOptimize(raw::GetAccessLevel(s.connect, name, password));
    });
  });

  Register("BM_CheckPasswordOK_Component" + at, [s](benchmark::State& state) {
    Guarded(state, [&] {
      Validate v;
      auto call = [&] {
        return v.CheckPasswordOK(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kPasswordColumn, kName,
                                 kPass, kDbType);
      };
      if (call() != u"Y") return state.SkipWithError("the password is refused");
      for (auto _ : state) benchmark::DoNotOptimize(call());
    });
  });
  Register("BM_CheckPasswordOK_Raw" + at, [s, name, password](benchmark::State& state) {
    Guarded(state, [&] {
      if (raw::CheckPasswordOK(s.connect, name, password) != u"Y") {
        return state.SkipWithError("the password is refused");
      }
      for (auto _ : state) {
        benchmark::DoNotOptimize(raw::CheckPasswordOK(s.connect, name, password));
      }
    });
  });

  for (int rows : {10, 1000, 10000}) {
    Register("BM_PrevPasswords_Component" + at + "/" + std::to_string(rows),
             [s, rows](benchmark::State& state) {
               Guarded(state, [&] {
                 FillHistory(*s.d, rows);
                 Validate v;
                 auto call = [&] {
                   return v.checkPrevPasswords(s.dsn, s.uid, s.pwd, kName, kProbe, kDepth);
                 };
                 if (call() != u"Y") return state.SkipWithError("the probe is refused");
                 for (auto _ : state) benchmark::DoNotOptimize(call());
               });
             });
  }

  Register("BM_SignInRound_Component" + at, [s](benchmark::State& state) {
    Guarded(state, [&] {
      ResetRound(s);
      Validate v;
      auto round = [&] {
        const bool ok = v.CheckPasswordOK(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kPasswordColumn,
                                          kName, kPass, kDbType) == u"Y";
        const std::u16string left =
            v.CheckRetryCounter(s.dsn, s.uid, s.pwd, kTable, kNameColumn, kName);
        const bool logged =
            v.UpdateLoginAttempts(s.dsn, s.uid, s.pwd, kTable, kName, kReason) == Value(u"Y");
        return ok && logged ? left : u"";
      };
      if (round() != u"29999") return state.SkipWithError("unexpected round");
      for (auto _ : state) benchmark::DoNotOptimize(round());
    });
  });
  Register("BM_SignInRound_Raw" + at, [s, name, password, reason](benchmark::State& state) {
    Guarded(state, [&] {
      ResetRound(s);
      auto round = [&] {
        const bool ok = raw::CheckPasswordOK(s.connect, name, password) == u"Y";
        const int64_t left = raw::CheckRetryCounter(s.connect, name);
        raw::UpdateLoginAttempts(s.connect, name, reason);
        return ok ? left : -1;
      };
      if (round() != kRetryStart - 1) return state.SkipWithError("unexpected round");
      for (auto _ : state) benchmark::DoNotOptimize(round());
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The baseline writes dates in the component's forms for en_US, which is
  // what the component takes for the C locale.
  setenv("LC_ALL", "C", 1);
  const char* pooling_env = std::getenv("GATEKIN_ODBC_POOLING");
  const std::string pooling = pooling_env && *pooling_env == '1' ? "pooled" : "unpooled";

  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("pooling", pooling);
  std::vector<Source> sources;
  for (const char* dialect : {"sqlite", "postgresql"}) {
    try {
      const Dialect& d = gatekin::testing::GetDialect(dialect);
      FillUsers(d);
      sources.push_back(
          Source{&d, gatekin::testing::ConnectString(d), Value(d.dsn), Value(d.uid), Value(d.pwd)});
    } catch (const std::exception& e) {
      std::cerr << "data_bench: " << dialect << " left out: " << e.what() << "\n";
    }
  }
  for (const Source& s : sources) RegisterFor(s, pooling);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
