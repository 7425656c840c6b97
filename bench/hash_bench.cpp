// What hashing passwords at rest costs: one sign-in (GetAccessLevel) on a
// clear and on a hashed table, and checkPrevPasswords at depth 5 over a clear
// and a hashed history, on SQLite and PostgreSQL, the connections kept by the
// component, with the real parameters (PBKDF2-HMAC-SHA-256, 600,000
// iterations). The clear side of each pair is the baseline of the same run:
//   build/bench/hash_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "bench/tables.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace {

using gatekin::Validate;
using gatekin::Value;
using gatekin::testing::Dialect;
using gatekin::testing::GetDialect;

const char16_t kClearUser[] = u"clear-user", kHashedUser[] = u"hashed-user";
const char16_t kPassword[] = u"Tr0ub4dor&3x";

// The table of dialect, each user once through the DSN of each form, and
// five history rows each.
void Fill(const std::string& dialect) {
  const Dialect& clear = GetDialect(dialect);
  const Dialect& hashed = GetDialect(dialect + "-hashed");
  gatekin::bench::ResetWithIndexes(clear);
  Validate v;
  for (const Dialect* d : {&clear, &hashed}) {
    const char16_t* user = d == &clear ? kClearUser : kHashedUser;
    if (v.AddUser(Value(d->dsn), Value(d->uid), Value(d->pwd), u"Users", u"UserName", u"Level",
                  u"Password", user, u"3", kPassword) != u"Y")
      throw std::runtime_error("AddUser failed");
    for (int i = 0; i < 5; ++i)
      v.UpdatePasswordHistory(Value(d->dsn), Value(d->uid), Value(d->pwd), user,
                              u"former-" + gatekin::bench::Number(i),
                              u"0" + gatekin::bench::Number(i + 1) + u"/Jan/2020");
  }
}

void SignIn(benchmark::State& state, const std::string& dialect, bool hashed) {
  const Dialect& d = GetDialect(hashed ? dialect + "-hashed" : dialect);
  Validate v;
  const Value user(hashed ? kHashedUser : kClearUser);
  if (v.GetAccessLevel(Value(d.dsn), Value(d.uid), Value(d.pwd), u"Users", u"UserName", u"Password",
                       u"Level", user, kPassword) != u"3")
    throw std::runtime_error("the sign-in failed");
  for (auto _ : state)
    benchmark::DoNotOptimize(v.GetAccessLevel(Value(d.dsn), Value(d.uid), Value(d.pwd), u"Users",
                                              u"UserName", u"Password", u"Level", user, kPassword));
}

void History(benchmark::State& state, const std::string& dialect, bool hashed) {
  const Dialect& d = GetDialect(hashed ? dialect + "-hashed" : dialect);
  Validate v;
  const Value user(hashed ? kHashedUser : kClearUser);
  if (v.checkPrevPasswords(Value(d.dsn), Value(d.uid), Value(d.pwd), user, u"fresh-one",
                           Value(int16_t{5})) != u"Y")
    throw std::runtime_error("the history check failed");
  for (auto _ : state)
    benchmark::DoNotOptimize(v.checkPrevPasswords(Value(d.dsn), Value(d.uid), Value(d.pwd), user,
                                                  u"fresh-one", Value(int16_t{5})));
}

}  // namespace

int main(int argc, char** argv) {
  gatekin::bench::Start(&argc, argv);
  for (const std::string dialect : {"sqlite", "postgresql"}) {
    Fill(dialect);
    for (bool hashed : {false, true}) {
      const std::string form = hashed ? "hashed" : "clear";
      benchmark::RegisterBenchmark(("SignIn/" + dialect + "/" + form).c_str(), SignIn, dialect,
                                   hashed)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("PrevPasswords5/" + dialect + "/" + form).c_str(), History,
                                   dialect, hashed)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
