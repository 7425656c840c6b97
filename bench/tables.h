// The tables the data benchmarks run on, filled on the server side (one
// INSERT ... SELECT over a generated series), with the indexes that keep a
// call's cost independent of the table sizes.
#ifndef GATEKIN_BENCH_TABLES_H_
#define GATEKIN_BENCH_TABLES_H_

#include <string>

#include "tests/data/harness.h"

namespace gatekin::bench {

using gatekin::testing::Dialect;

// The signing-in user of every benchmark and its password.
inline constexpr char16_t kUser[] = u"jsmith";
inline constexpr char16_t kPassword[] = u"Tr0ub4dor&3x";

// The start of a data benchmark program: the C locale (the component's en_US
// forms, which the raw loops write), the benchmark flags, and whether this run
// is pooled (GATEKIN_ODBC_POOLING=1), given as "pooled" or "unpooled".
std::string Start(int* argc, char** argv);

// Digits of n as UTF-16.
std::u16string Number(long long n);

// Empties the three tables (from the dialect's schema script) and adds the
// indexes on the user name of the user table and on PasswordHistory
// (UsersName, PasswordEffDate) where the schema lacks them.
void ResetWithIndexes(const Dialect& d);

// Adds others users "user0".."user<others-1>" and then kUser to table, all
// with an expiry in 2099; retry is kUser's RetryCounter. A table other than
// "Users" is first made anew with the columns of "Users" and, once filled, an
// index on "UserName". PostgreSQL's statistics are brought up to date.
void FillUsers(const Dialect& d, const std::u16string& table, long long others, int retry);

// Replaces PasswordHistory by rows of kUser (passwords "former-0".. on
// distinct days from 2000-01-01) and other_rows rows of fifty other users on
// the same days, all interleaved.
void FillHistory(const Dialect& d, long long rows, long long other_rows);

}  // namespace gatekin::bench

#endif  // GATEKIN_BENCH_TABLES_H_
