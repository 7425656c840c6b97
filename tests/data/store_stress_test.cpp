// Many threads running statements at once, each on a connection of its own.
// The SQLite3 driver crashes inside its connect when threads connect and
// disconnect together, and psqlODBC calls setlocale() inside its connect,
// which frees what another thread's connect is reading; the store serialises
// connects and disconnects for both. Each round runs in a child process, so
// that a crash, a hang or an AddressSanitizer report is counted instead of
// ending the test. GATEKIN_STRESS_ROUNDS sets the number of rounds, and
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

#include "foundation/conversions.h"
#include "gatekin/error.h"
#include "gatekin/validate.h"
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

// Runs threads threads of n sign-ins each, through the component: half of
// them share one Validate, the others have one each. 0 when every answer was right.
int RunSignIns(const Dialect& d, int threads, int n) {
  std::atomic<int> wrong{0};
  Validate shared;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      Validate own;
      Validate& v = t % 2 == 0 ? shared : own;
      for (int i = 0; i < n; ++i) {
        try {
          if (v.GetAccessLevel(d.dsn, d.uid, d.pwd, u"Users", u"UserName", u"Password", u"Level",
                               u"ann", u"pw") != u"7")
            ++wrong;
        } catch (const ComponentError& e) {
          if (++wrong == 1) std::fprintf(stderr, "round failure: %s\n", e.description().c_str());
        }
      }
    });
  }
  for (auto& t : running) t.join();
  return wrong == 0 ? 0 : 1;
}

struct Outcome {
  int crashes = 0, hangs = 0, failures = 0;
};

Outcome RunRounds(const Dialect& d, int rounds, int n, int threads = 0) {
  Outcome out;
  for (int r = 0; r < rounds; ++r) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a round that spins is ended and counted as a hang
      _exit(threads > 0 ? RunSignIns(d, threads, n) : RunRound(d, n));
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
  testing::Exec(d, u"INSERT INTO " + testing::Delimited(d, u"Users") + u" (" +
                       testing::Delimited(d, u"UserName") + u", " +
                       testing::Delimited(d, u"Password") + u", " +
                       testing::Delimited(d, u"Level") + u") VALUES ('ann', 'pw', '7')");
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

// Writes and reads from several threads on the servers.
class ServerStress : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerStress, ThreadsConnectAtOnce) {
  const Dialect& d = testing::GetDialect(GetParam());
  Prepare(d);
  Outcome o = RunRounds(d, 1, 50);
  EXPECT_EQ(o.crashes + o.hangs + o.failures, 0);
  auto rows = testing::Query(d, u"SELECT COUNT(*) FROM LoginAttempts");
  EXPECT_EQ(rows.at(0).at(0), IntegerText(kThreads * (50 / kWriteEvery)));
}

// 32 threads signing in at once on each data source, unpooled, so that every
// call connects. Run under AddressSanitizer with GATEKIN_STRESS_ROUNDS=10 to
// see that no round gives a report.
class SignInStress : public ::testing::TestWithParam<std::string> {};

TEST_P(SignInStress, ThirtyTwoThreadsSignInAtOnce) {
  const Dialect& d = testing::GetDialect(GetParam());
  Prepare(d);
  const int rounds = EnvInt("GATEKIN_STRESS_ROUNDS", 1);
  if (EnvInt("GATEKIN_STRESS_UNGUARDED", 0) == 1) seam::SetFragileConnectGuard(false);
  Outcome o = RunRounds(d, rounds, 20, 32);
  seam::SetFragileConnectGuard(true);
  std::printf("%s: %d rounds of 32 threads x 20 sign-ins: %d crashed, %d hung, %d failed\n",
              d.name.c_str(), rounds, o.crashes, o.hangs, o.failures);
  EXPECT_EQ(o.crashes + o.hangs + o.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, SignInStress,
                         ::testing::Values("sqlite", "postgresql", "mariadb"),
                         [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Servers, ServerStress, ::testing::Values("postgresql", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace gatekin::store
