// Many threads running statements at once, each on a connection of its own.
// The SQLite3 driver crashes inside its connect when threads connect and
// disconnect together; the store serialises exactly those calls for it. Each
// round runs in a child process, so that a crash or a hang is counted instead
// of ending the test. GATEKIN_STRESS_ROUNDS sets the number of rounds, and
// GATEKIN_STRESS_UNGUARDED=1 turns the guard off to see the fault it stops.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "component/conversions.h"
#include "gatekin/error.h"
#include "store/seam.h"
#include "store/store.h"
#include "tests/data/harness.h"

namespace gatekin::store {
namespace {

using testing::Dialect;

constexpr int kThreads = 8;
constexpr int kWriteEvery = 10;  // every tenth statement of a thread is an insert

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Runs kThreads threads of n statements each; 0 when every statement gave the right answer.
int RunRound(const Dialect& d, int n) {
  const std::u16string cs = testing::ConnectString(d);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < n; ++i) {
        try {
          Call call(cs);
          if (i % kWriteEvery == kWriteEvery - 1) {
            call.RunStatement(
                u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) VALUES (?, ?, ?)",
                {}, {std::u16string(u"ann"), std::u16string(u"22-Dec-2026"), std::u16string(u"7")});
            continue;
          }
          Recordset& rs = call.RunStatement(
              u"SELECT COUNT(*) AS PasswordCount FROM {0} WHERE {1} = ? AND {2} = ?",
              {u"Users", u"UserName", u"Password"},
              {std::u16string(u"ann"), std::u16string(u"pw")});
          if (AsInt16(rs.Field(u"PasswordCount")) != 1) ++wrong;
        } catch (const ComponentError& e) {
          if (++wrong == 1) std::fprintf(stderr, "round failure: %s\n", e.description().c_str());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return wrong == 0 ? 0 : 1;
}

struct Outcome {
  int crashes = 0, hangs = 0, failures = 0;
};

Outcome RunRounds(const Dialect& d, int rounds, int n) {
  Outcome out;
  for (int r = 0; r < rounds; ++r) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a round that spins is ended and counted as a hang
      _exit(RunRound(d, n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      (WTERMSIG(status) == SIGALRM ? out.hangs : out.crashes)++;
      std::fprintf(stderr, "round %d ended by signal %d\n", r, WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
      ++out.failures;
    }
  }
  return out;
}

void Prepare(const Dialect& d) {
  testing::ResetTables(d);
  std::u16string q = d.name == "mariadb" ? u"`" : u"\"";
  testing::Exec(d, u"INSERT INTO " + q + u"Users" + q + u" (" + q + u"UserName" + q + u", " + q +
                       u"Password" + q + u") VALUES ('ann', 'pw')");
}

TEST(StoreStress, SqliteThreadsConnectAtOnce) {
  const Dialect& d = testing::GetDialect("sqlite");
  Prepare(d);
  const int rounds = EnvInt("GATEKIN_STRESS_ROUNDS", 20);
  const int n = 500;
  if (EnvInt("GATEKIN_STRESS_UNGUARDED", 0) == 1) seam::SetFragileConnectGuard(false);
  auto start = std::chrono::steady_clock::now();
  Outcome o = RunRounds(d, rounds, n);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  seam::SetFragileConnectGuard(true);
  std::printf("%d rounds of %d threads x %d statements: %d crashed, %d hung, %d failed, %.1f s\n",
              rounds, kThreads, n, o.crashes, o.hangs, o.failures, seconds);
  EXPECT_EQ(o.crashes, 0);
  EXPECT_EQ(o.hangs, 0);
  EXPECT_EQ(o.failures, 0);
  if (o.crashes + o.hangs + o.failures == 0) {
    auto rows = testing::Query(d, u"SELECT COUNT(*) FROM LoginAttempts");
    EXPECT_EQ(rows.at(0).at(0), IntegerText(int64_t{rounds} * kThreads * (n / kWriteEvery)));
  }
}

// The servers' drivers take concurrent connects without the guard.
class ServerStress : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerStress, ThreadsConnectAtOnce) {
  const Dialect& d = testing::GetDialect(GetParam());
  Prepare(d);
  Outcome o = RunRounds(d, 1, 50);
  EXPECT_EQ(o.crashes + o.hangs + o.failures, 0);
  auto rows = testing::Query(d, u"SELECT COUNT(*) FROM LoginAttempts");
  EXPECT_EQ(rows.at(0).at(0), IntegerText(kThreads * (50 / kWriteEvery)));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStress, ::testing::Values("postgresql", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace gatekin::store
