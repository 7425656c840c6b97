// Eight threads make 6,000 mixed calls (3,000 under AddressSanitizer) against a server of their
// own while it is stopped and started again. Every call answers or ends with a ComponentError,
// within a bound; the calls that end before the stop and the calls that begin after the restart
// answer as they should (a kept connection that the restart broke is replaced at the call's first
// statement); and once the kept connections are closed no session of the component is left on
// the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "store/connection_cache.h"
#include "tests/faults/mix.h"

namespace gatekin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");
const ScopedEnv kUnpooled("GATEKIN_ODBC_POOLING", nullptr);  // a pool would keep sessions open

// Unpooled, every connect to PostgreSQL waits its turn behind the connect
// guard (about 18 ms a call here, 37 ms under AddressSanitizer), so that the
// run is sized to end well within its alarm, in the same shape either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kScale = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int64_t kScale = 3;
#else
constexpr int64_t kScale = 6;
#endif
#else
constexpr int64_t kScale = 6;
#endif

constexpr int kThreads = 8;
constexpr int64_t kCalls = kScale * 1000;
constexpr int64_t kStopAfter = kCalls / 4;  // calls ended when the server is stopped
constexpr auto kDown = 1s;                  // how long it stays stopped
// A caller waits this long after a failed call, as a host would, so that the
// outage does not use up the run.
constexpr auto kBackOff = 20ms;
constexpr auto kCallBound = 15s;  // longer is a hang: a connect to a dead server must fail fast

constexpr int64_t kLogsAttempt = 4;  // the UpdateLoginAttempts call of MixedCaller's six

struct Record {
  int64_t i;
  Clock::time_point start, end;
  Ended ended;
};

// Sessions on the server other than the one asking.
int64_t OtherSessions(const Dialect& d) {
  const std::u16string sql =
      d.name == "postgresql"
          ? u"SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
            u"AND pid <> pg_backend_pid()"
          : u"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
            u"AND USER = '" +
                d.uid + u"'";
  return std::stoll(ToUtf8(Query(d, sql).at(0).at(0).value()));
}

class Restart : public ::testing::TestWithParam<std::string> {};

TEST_P(Restart, CallsThroughAServerThatIsStoppedAndStartedAgain) {
  // The driver manager reads where its ini files are once per process, and
  // each server has its own: a second dialect runs in a fresh process.
  static bool had_server = false;
  if (std::exchange(had_server, true)) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "*Restart*/" + GetParam();
    ASSERT_EQ(std::system((self + " --gtest_filter='" + filter + "'").c_str()), 0);
    return;
  }
  alarm(240);  // a call that never returns ends the process, and the server's watchdog stops it

  PrivateServer server(GetParam());
  const Dialect& d = server.dialect();
  AddMixUsers(d, kThreads);

  std::atomic<int64_t> next{0}, ended{0};
  std::vector<std::vector<Record>> records(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      MixedCaller caller(d, t);
      for (int64_t i = 0; next.fetch_add(1) < kCalls; ++i) {
        Record r{i, Clock::now(), {}, caller.Call(i)};
        r.end = Clock::now();
        records[t].push_back(r);
        ++ended;
        if (r.ended.ending != Ending::kRight) std::this_thread::sleep_for(kBackOff);
      }
    });
  }
  while (ended < kStopAfter) std::this_thread::sleep_for(1ms);
  const Clock::time_point stopping = Clock::now();
  server.Stop();
  const Clock::time_point stopped = Clock::now();
  std::this_thread::sleep_for(kDown);
  server.Start();
  const Clock::time_point up = Clock::now();
  for (auto& th : threads) th.join();

  int64_t before = 0, through = 0, after = 0, slowest_ms = 0;
  std::map<std::string, int64_t> endings;  // how the calls through the restart ended
  for (const auto& thread_records : records) {
    for (const Record& r : thread_records) {
      SCOPED_TRACE(r.ended.outcome);
      slowest_ms = std::max<int64_t>(
          slowest_ms,
          std::chrono::duration_cast<std::chrono::milliseconds>(r.end - r.start).count());
      EXPECT_LT(r.end - r.start, kCallBound);
      EXPECT_NE(r.ended.ending, Ending::kWrong);
      if (r.end < stopping) {
        ++before;
        EXPECT_EQ(r.ended.ending, Ending::kRight);
      } else if (r.start > up) {
        ++after;
        EXPECT_EQ(r.ended.ending, Ending::kRight);
      } else {
        ++through;
        const char* how = r.ended.ending == Ending::kRight             ? "answered rightly"
                          : r.ended.ending == Ending::kFailureAnswered ? "answered a failure"
                          : r.ended.ending == Ending::kError           ? "ComponentError"
                                                                       : "wrong";
        ++endings[std::string(how) +
                  (r.ended.ending == Ending::kRight ? "" : " " + r.ended.outcome)];
      }
    }
  }
  EXPECT_EQ(before + through + after, kCalls);
  EXPECT_GT(through - endings["answered rightly"], 0) << "no call saw the server down";
  EXPECT_GE(after, 1000) << "too few calls after the restart";

  // The connections kept for later calls are the only sessions left (those
  // made before the stop were found broken and closed); sessions end a moment
  // after their connections close.
  store::seam::CloseKeptConnections();
  int64_t sessions = -1;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    if ((sessions = OtherSessions(d)) == 0) break;
  }
  EXPECT_EQ(sessions, 0);

  // An attempt logged "Y" is on the server; one that answered a failure may be there too.
  int64_t logged = 0, attempts = 0;
  for (const auto& thread_records : records) {
    for (const Record& r : thread_records) {
      if (r.i % 6 != kLogsAttempt) continue;
      ++attempts;
      logged += r.ended.ending == Ending::kRight;
    }
  }
  const int64_t rows =
      std::stoll(ToUtf8(Query(d, u"SELECT COUNT(*) FROM LoginAttempts").at(0).at(0).value()));
  EXPECT_LE(logged, rows);
  EXPECT_LE(rows, attempts);

  std::printf(
      "restart of %s: %lld calls, %lld before the stop, %lld through it, %lld after; "
      "down %lld ms, back after %lld ms; slowest call %lld ms\n",
      GetParam().c_str(), static_cast<long long>(before + through + after),
      static_cast<long long>(before), static_cast<long long>(through),
      static_cast<long long>(after),
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(stopped - stopping).count()),
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(up - stopping).count()),
      static_cast<long long>(slowest_ms));
  for (const auto& [how, count] : endings) {
    std::printf("  through the restart: %6lld %s\n", static_cast<long long>(count), how.c_str());
  }
  alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Restart, ::testing::Values("postgresql", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace gatekin::testing
