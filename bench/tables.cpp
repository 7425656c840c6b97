#include "bench/tables.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>

namespace gatekin::bench {
namespace {

using gatekin::testing::Exec;

bool IsPostgres(const Dialect& d) { return d.name == "postgresql"; }

// The integers 0..n-1 as a FROM item with the column i.
std::u16string Series(const Dialect& d, long long n) {
  if (IsPostgres(d)) return u"generate_series(0, " + Number(n - 1) + u") AS s(i)";
  return u"(WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " +
         Number(n - 1) + u") SELECT i FROM s)";
}

// The date 2000-01-01 plus the day expression as the dialect stores it: a
// DATE, or on SQLite the component's dd/mmm/yyyy text.
std::u16string DayFrom2000(const Dialect& d, const std::u16string& day) {
  if (IsPostgres(d)) return u"DATE '2000-01-01' + (" + day + u")";
  const std::u16string date = u"date('2000-01-01', '+' || (" + day + u") || ' days')";
  return u"strftime('%d', " + date +
         u") || '/' || substr('JanFebMarAprMayJunJulAugSepOctNovDec', "
         u"3 * CAST(strftime('%m', " +
         date + u") AS INTEGER) - 2, 3) || '/' || strftime('%Y', " + date + u")";
}

}  // namespace

std::string Start(int* argc, char** argv) {
  setenv("LC_ALL", "C", 1);
  const char* pooling_env = std::getenv("GATEKIN_ODBC_POOLING");
  const std::string pooling = pooling_env && *pooling_env == '1' ? "pooled" : "unpooled";
  benchmark::Initialize(argc, argv);
  benchmark::AddCustomContext("pooling", pooling);
  return pooling;
}

std::u16string Number(long long n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

void ResetWithIndexes(const Dialect& d) {
  // The shipped schema carries both indexes.
  gatekin::testing::ResetTables(d);
}

void FillUsers(const Dialect& d, const std::u16string& table, long long others, int retry) {
  const std::u16string quoted = u"\"" + table + u"\"";
  const bool copy = table != u"Users";
  if (copy) {
    Exec(d, u"DROP TABLE IF EXISTS " + quoted);
    if (IsPostgres(d)) {
      Exec(d, u"CREATE TABLE " + quoted + u" (LIKE \"Users\" INCLUDING DEFAULTS)");
    } else {
      // The shipped definition, collations included, under the new name.
      const auto rows = gatekin::testing::Query(
          d, u"SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'Users'");
      if (rows.empty() || !rows[0][0]) throw std::runtime_error("no Users table to copy");
      std::u16string create = *rows[0][0];
      const size_t at = create.find(u"\"Users\"");
      if (at == std::u16string::npos) throw std::runtime_error("unexpected Users definition");
      Exec(d, create.replace(at, 7, quoted));
    }
  }
  const std::u16string expiry = IsPostgres(d) ? u"DATE '2099-12-31'" : u"'31/Dec/2099'";
  const std::u16string columns =
      u" (\"UserName\", \"Password\", \"Level\", PasswordExpiry, RetryCounter, GraceLogins) ";
  Exec(d, u"INSERT INTO " + quoted + columns + u"SELECT 'user' || i, 'secret' || i, '1', " +
              expiry + u", 3, 5 FROM " + Series(d, others));
  Exec(d, u"INSERT INTO " + quoted + columns + u"VALUES ('" + kUser + u"', '" + kPassword +
              u"', '3', " + expiry + u", " + Number(retry) + u", 5)");
  // Made after the rows went in, which is faster than keeping it up to date.
  if (copy) Exec(d, u"CREATE INDEX " + table + u"_name ON " + quoted + u" (\"UserName\")");
  if (IsPostgres(d)) Exec(d, u"ANALYZE " + quoted);
}

void FillHistory(const Dialect& d, long long rows, long long other_rows) {
  // Not DELETE on PostgreSQL: the dead rows it leaves would stay in the index
  // scans of every refill after it.
  Exec(d, IsPostgres(d) ? u"TRUNCATE PasswordHistory" : u"DELETE FROM PasswordHistory");
  // The rows of all users interleaved, as they would have been written over
  // time, and in that order on disk: a scan that a planner starts on finds
  // the user's rows at once, not after everyone else's.
  auto part = [&](const std::u16string& user, const std::u16string& day,
                  const std::u16string& password, long long n) {
    return u"SELECT " + user + u" AS n, " + DayFrom2000(d, day) + u" AS d, " + password +
           u" || i AS p, i * 1.0 / " + Number(n) + u" AS k FROM " + Series(d, n);
  };
  std::u16string parts;
  if (rows > 0) parts = part(u"'" + std::u16string(kUser) + u"'", u"i", u"'former-'", rows);
  if (other_rows > 0) {
    if (!parts.empty()) parts += u" UNION ALL ";
    parts += part(u"'other' || (i % 50)", u"i / 50", u"'other-'", other_rows);
  }
  if (!parts.empty()) {
    Exec(d,
         u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) "
         u"SELECT n, d, p FROM (" +
             parts + u") u ORDER BY k");
  }
  if (IsPostgres(d)) Exec(d, u"ANALYZE PasswordHistory");
}

}  // namespace gatekin::bench
