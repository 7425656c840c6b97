// A server that has stopped answering (SIGSTOP, to every process of it) makes
// a call end with the cannot-connect number within its bound, the login
// timeout and the query timeout, unpooled and on a pooled connection; the
// next call after it answers again goes through. A server of its own per
// case, each in a process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gatekin/error.h"
#include "gatekin/validate.h"
#include "tests/data/harness.h"

namespace gatekin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The server, and whether the driver manager pools ("mariadb", "mariadb_pooled").
class Stall : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Server() const { return GetParam().substr(0, GetParam().find('_')); }
  bool Pooled() const { return GetParam().ends_with("_pooled"); }
};

TEST_P(Stall, AStoppedServerEndsTheCallWithinItsBound) {
  // The driver manager reads where its ini files are once per process, and
  // each server has its own: a second dialect runs in a fresh process.
  static bool had_server = false;
  if (std::exchange(had_server, true)) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ASSERT_EQ(std::system((self + " --gtest_filter='*Stall*/" + GetParam() + "'").c_str()), 0);
    return;
  }
  alarm(120);  // a call that never returns ends the process, and the watchdog stops the server
  setenv("GATEKIN_ODBC_POOLING", Pooled() ? "1" : "0", 1);
  PrivateServer server(Server());
  const Dialect& d = server.dialect();
  ResetTables(d);
  const std::u16string bounded = d.dsn + u";GatekinLoginTimeout=2;GatekinQueryTimeout=2";
  Validate v;
  auto call = [&] {
    return v.GetAccessLevel(bounded, d.uid, d.pwd, u"Users", u"UserName", u"Password", u"Level",
                            u"nobody", u"x");
  };
  ASSERT_EQ(call(), u"InValid");
  SignalServer(server.pid(), SIGSTOP);
  const auto start = Clock::now();
  try {
    call();
    ADD_FAILURE() << "answered while the server was stopped";
  } catch (const ComponentError& e) {
    EXPECT_EQ(e.number(), kUnspecifiedFailure) << e.sqlstate() << " " << e.description();
    // On a session made before the stall, the component's own bound ended it.
    if (GetParam() == "postgresql_pooled") {
      EXPECT_NE(e.description().find("did not answer within the call's bound of 4 s"),
                std::string::npos)
          << e.description();
    }
  }
  const auto took = Clock::now() - start;
  EXPECT_LT(took, 7s);  // the login timeout and the query timeout, with room

  // Calls from many threads at once each end within their own bound, also
  // where the driver's connects take turns: none waits out the others' too.
  constexpr int kThreads = 6;
  std::vector<Clock::duration> ended(kThreads);
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  const auto together = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Validate own;
      try {
        answers[t] = ToUtf8(own.GetAccessLevel(bounded, d.uid, d.pwd, u"Users", u"UserName",
                                               u"Password", u"Level", u"nobody", u"x"));
      } catch (const ComponentError& e) {
        answers[t] = std::to_string(e.number());
      }
      ended[t] = Clock::now() - together;
    });
  }
  for (std::thread& t : threads) t.join();
  SignalServer(server.pid(), SIGCONT);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(answers[t], std::to_string(kUnspecifiedFailure));
    // The login timeout and the query timeout, with room for a loaded machine.
    EXPECT_LT(ended[t], 7s);
  }
  EXPECT_EQ(call(), u"InValid");
}

INSTANTIATE_TEST_SUITE_P(Servers, Stall,
                         ::testing::Values("postgresql", "postgresql_pooled", "mariadb",
                                           "mariadb_pooled"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace gatekin::testing
