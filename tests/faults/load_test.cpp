// Eight threads make 100,000 mixed calls with pooling on, on PostgreSQL and
// on the embedded default: no call fails, the calls per second are printed,
// and the resident memory after 100,000 calls is within 5% of what it was
// after 10,000. Timings are printed, never asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/faults/mix.h"

namespace gatekin::testing {
namespace {

// Pooling is chosen once per process, by the harness's first call.
const ScopedEnv kPooled("GATEKIN_ODBC_POOLING", "1");
const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// AddressSanitizer keeps freed memory in quarantine and in pools of its own,
// so there resident memory says nothing about the component: the figure is
// printed, and held to its bound in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsOurs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsOurs = false;
#else
constexpr bool kMemoryIsOurs = true;
#endif
#else
constexpr bool kMemoryIsOurs = true;
#endif

constexpr int kThreads = 8;
constexpr int64_t kWarm = 10000, kCalls = 100000;

class Load : public ::testing::TestWithParam<std::string> {};

TEST_P(Load, ManyCallsWithoutFailureOrGrowth) {
  const Dialect& d = GetDialect(GetParam());
  AddMixUsers(d, kThreads);
  std::vector<MixedCaller> callers;
  for (int t = 0; t < kThreads; ++t) callers.emplace_back(d, t);
  std::vector<int64_t> made(kThreads, 0);
  std::atomic<int64_t> failed{0};

  // Calls until kThreads threads have made `total` calls in all; the seconds it took.
  auto run_to = [&](int64_t total) {
    std::atomic<int64_t> next{0};
    const int64_t start = [&] {
      int64_t sum = 0;
      for (int64_t m : made) sum += m;
      return sum;
    }();
    auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (start + next.fetch_add(1) < total) {
          Ended e = callers[t].Call(made[t]++);
          if (e.ending != Ending::kRight && ++failed <= 5) {
            std::fprintf(stderr, "call %lld of u%d: %s\n", static_cast<long long>(made[t] - 1), t,
                         e.outcome.c_str());
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };

  const double warm_seconds = run_to(kWarm);
  const int64_t warm_bytes = ResidentBytes();
  const double seconds = run_to(kCalls);
  const int64_t bytes = ResidentBytes();

  std::printf(
      "load on %s, pooled, %d threads: %lld calls, %lld failed; the first %lld at %.0f calls/s, "
      "the rest at %.0f calls/s; resident %.1f MiB after %lld calls, %.1f MiB after %lld "
      "(%+.2f%%)\n",
      GetParam().c_str(), kThreads, static_cast<long long>(kCalls),
      static_cast<long long>(failed.load()), static_cast<long long>(kWarm), kWarm / warm_seconds,
      (kCalls - kWarm) / seconds, warm_bytes / 1048576.0, static_cast<long long>(kWarm),
      bytes / 1048576.0, static_cast<long long>(kCalls), 100.0 * (bytes - warm_bytes) / warm_bytes);
  EXPECT_EQ(failed, 0);
  if (kMemoryIsOurs) {
    EXPECT_LE(bytes, warm_bytes + warm_bytes / 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Load, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace gatekin::testing
