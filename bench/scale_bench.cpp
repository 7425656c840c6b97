// What a call costs as the user table grows: GetAccessLevel and
// CheckPasswordOK against tables of 1,000, 100,000 and 1,000,000 users, each
// with an index on the user name, on SQLite and PostgreSQL; and GetAccessLevel
// from eight threads at once on PostgreSQL, as calls per second. One run is
// pooled or not (GATEKIN_ODBC_POOLING=1, as for data_bench); bench/run.sh
// scale runs both.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/tables.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace {

using gatekin::Validate;
using gatekin::Value;
using gatekin::testing::Dialect;

constexpr long long kSizes[] = {1000, 100000, 1000000};

// TableOf(1000) is Users1000. The suffix matters: FillUsers drops, recreates and indexes a table
// only when its name is not plain Users.
std::u16string TableOf(long long users) { return u"Users" + gatekin::bench::Number(users); }

// Fills the table unless an earlier run left it whole.
void HaveUsers(const Dialect& d, long long users) {
  const std::u16string table = TableOf(users);
  try {
    const auto rows = gatekin::testing::Query(d, u"SELECT count(*) FROM \"" + table + u"\"");
    // Only the number of rows is compared, so after a change to what FillUsers writes, tables of
    // the old content still count as whole until they are dropped.
    if (!rows.empty() && rows[0][0] == gatekin::bench::Number(users)) return;
  } catch (const std::exception&) {
    // not there yet
  }
  // The rows of the others plus the one for kUser make up the size: for 1,000 users, user0 to
  // user998 and kUser, which is the count tested above.
  gatekin::bench::FillUsers(d, table, users - 1, 3);
}

struct Source {
  std::string name;
  Value dsn, uid, pwd;
};

// Built once and only read afterwards, so that the timed calls don't include making them and the
// eight threads can share them.
const Value kNameColumn(u"UserName"), kPasswordColumn(u"Password"), kLevelColumn(u"Level"),
    kName(gatekin::bench::kUser), kPass(gatekin::bench::kPassword), kDbType(u"SQL");

// Makes one untimed call first, which checks the answer and keeps first-call costs out of the
// figures. A ComponentError, there or in the loop, marks this benchmark as failed and lets the
// rest run.
template <typename Call>
void Timed(benchmark::State& state, const std::u16string& want, Call call) {
  try {
    if (call() != want) return state.SkipWithError("unexpected answer");
    for (auto _ : state) benchmark::DoNotOptimize(call());
    // One item is one call, so the report shows calls per second, added up over the threads.
    state.SetItemsProcessed(state.iterations());
  } catch (const gatekin::ComponentError& e) {
    state.SkipWithError(("component: " + e.description()).c_str());
  }
}

void RegisterFor(const Source& s, const std::string& pooling) {
  for (long long users : kSizes) {
    const Value table(TableOf(users));
    const std::string at = "/" + s.name + "/" + pooling + "/" + std::to_string(users);
    // This only registers; the lambda runs later, from RunSpecifiedBenchmarks, when this table is
    // gone, hence the captures by value. A full name is BM_GetAccessLevel/sqlite/pooled/1000.
    benchmark::RegisterBenchmark(("BM_GetAccessLevel" + at).c_str(),
                                 [s, table](benchmark::State& state) {
                                   Validate v;
                                   // FillUsers gives level 3 to kUser and 1 to everyone else, so
                                   // this answer also shows that the right row was found.
                                   Timed(state, u"3", [&] {
                                     return v.GetAccessLevel(s.dsn, s.uid, s.pwd, table,
                                                             kNameColumn, kPasswordColumn,
                                                             kLevelColumn, kName, kPass);
                                   });
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_CheckPasswordOK" + at).c_str(),
                                 [s, table](benchmark::State& state) {
                                   Validate v;
                                   Timed(state, u"Y", [&] {
                                     return v.CheckPasswordOK(s.dsn, s.uid, s.pwd, table,
                                                              kNameColumn, kPasswordColumn, kName,
                                                              kPass, kDbType);
                                   });
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  if (s.name != "postgresql") return;
  // The last size, 1,000,000 users; reordering kSizes would change what this measures.
  const Value table(TableOf(kSizes[2]));
  benchmark::RegisterBenchmark(("BM_Threads8_GetAccessLevel/" + s.name + "/" + pooling).c_str(),
                               [s, table](benchmark::State& state) {
                                 // Each thread runs the lambda itself and so has a Validate of its
                                 // own.
                                 Validate v;
                                 Timed(state, u"3", [&] {
                                   return v.GetAccessLevel(s.dsn, s.uid, s.pwd, table, kNameColumn,
                                                           kPasswordColumn, kLevelColumn, kName,
                                                           kPass);
                                 });
                               })
      ->Threads(8)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because it takes the benchmark flags out of argv and yields the pooled or unpooled
  // label used in the names.
  const std::string pooling = gatekin::bench::Start(&argc, argv);
  std::vector<Source> sources;
  for (const char* dialect : {"sqlite", "postgresql"}) {
    try {
      const Dialect& d = gatekin::testing::GetDialect(dialect);
      gatekin::bench::ResetWithIndexes(d);  // "Users", whose columns the tables copy
      for (long long users : kSizes) HaveUsers(d, users);
      // Reached only once all sizes are filled; a dialect that throws earlier gets no benchmarks,
      // while the other is still timed.
      sources.push_back(Source{d.name, Value(d.dsn), Value(d.uid), Value(d.pwd)});
    } catch (const std::exception& e) {
      std::cerr << "scale_bench: " << dialect << " left out: " << e.what() << "\n";
    }
  }
  for (const Source& s : sources) RegisterFor(s, pooling);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
