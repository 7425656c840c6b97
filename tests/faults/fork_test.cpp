// A host that forks after its first calls (a pre-forking server), with the
// driver manager's pooling on: every child, and the parent after them, gets
// right answers or a failure, never a wrong answer and never a hang. A
// pooled connection of the parent shares its socket with every child, so
// handed to one it would mix their conversations with the server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tests/faults/mix.h"

namespace gatekin::testing {
namespace {

// Pooling is chosen once per process, by the harness's first call.
const ScopedEnv kPooled("GATEKIN_ODBC_POOLING", "1");
const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

constexpr int kChildren = 8, kCalls = 36;

// kCalls mixed calls as user; the number that ended wrong or in a failure.
int Calls(const Dialect& d, int user, bool print) {
  MixedCaller caller(d, user);
  int bad = 0;
  for (int i = 0; i < kCalls; ++i) {
    const Ended e = caller.Call(i);
    if (e.ending == Ending::kWrong || e.ending == Ending::kError) {
      ++bad;
      if (print) std::fprintf(stderr, "user %d call %d: %s\n", user, i, e.outcome.c_str());
    }
  }
  return bad;
}

class Fork : public ::testing::TestWithParam<std::string> {};

TEST_P(Fork, ChildrenAndParentGetRightAnswersWithPoolingOn) {
  const Dialect& d = GetDialect(GetParam());
  AddMixUsers(d, kChildren + 1);
  // The parent's calls leave its connections in the pool.
  ASSERT_EQ(Calls(d, kChildren, true), 0);
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a child that hangs is ended and counted
      _exit(std::min(Calls(d, c, true), 100));
    }
    children.push_back(pid);
  }
  for (int c = 0; c < kChildren; ++c) {
    int status = 0;
    waitpid(children[c], &status, 0);
    SCOPED_TRACE(c);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "calls that ended wrong";
    }
  }
  EXPECT_EQ(Calls(d, kChildren, true), 0) << "the parent after its children";
}

INSTANTIATE_TEST_SUITE_P(Dialects, Fork, ::testing::Values("sqlite", "postgresql", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace gatekin::testing
