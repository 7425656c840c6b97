// The methods against the replicated setups that hosts grow into: a Galera
// cluster of three nodes, a PostgreSQL primary with a streaming hot standby,
// and PostgreSQL behind pgbouncer. The setups are started once for the whole
// binary (ReplicaSetups) and each test resets the tables it uses.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gatekin/validate.h"
#include "tests/data/harness.h"
#include "tests/outcome.h"

namespace gatekin::testing {
namespace {

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

ReplicaSetups& Setups() {
  static ReplicaSetups setups;
  static const bool reported = [] {
    std::printf("replicated setups started in %.1f s\n", setups.start_seconds());
    return true;
  }();
  (void)reported;
  return setups;
}

Value Uid(const Dialect& d) { return Value(d.uid); }
Value Pwd(const Dialect& d) { return Value(d.pwd); }
Value Dsn(const Dialect& d) { return Value(d.dsn); }

class Replicas : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }

  // Why the test cannot run here (a program the setup needs is not
  // installed), or empty.
  static std::string Lacking(const std::string& setup) {
    const std::string why = Setups().Missing(setup);
    return why.empty() ? why : "the " + setup + " setup " + why;
  }

  static const Dialect& D(const std::string& name) { return Setups().Dsn(name); }

  std::string Level(const Dialect& d, const Value& name, const Value& password) {
    return Outcome([&] {
      return v_.GetAccessLevel(Dsn(d), Uid(d), Pwd(d), u"Users", u"UserName", u"Password", u"Level",
                               name, password);
    });
  }
  std::string Ok(const Dialect& d, const Value& name, const Value& password) {
    return Outcome([&] {
      return v_.CheckPasswordOK(Dsn(d), Uid(d), Pwd(d), u"Users", u"UserName", u"Password", name,
                                password, u"Ignore");
    });
  }
  std::string Add(const Dialect& d, const Value& name, const Value& level, const Value& password) {
    return ToUtf8(v_.AddUser(Dsn(d), Uid(d), Pwd(d), u"Users", u"UserName", u"Level", u"Password",
                             name, level, password));
  }
  std::string Update(const Dialect& d, const Value& name, const Value& new_password,
                     const Value& old_password) {
    return ToUtf8(v_.UpdatePassword(Dsn(d), Uid(d), Pwd(d), u"Users", u"UserName", u"Password",
                                    name, new_password, old_password));
  }

  Validate v_;
};

// Each setup: where its users are added, and every DSN that must then answer
// for them once the setup has caught up.
struct SetupCase {
  std::string setup, writer;
  std::vector<std::string> readers;
};

const SetupCase kSetups[] = {
    {"galera", "galera1", {"galera1", "galera2", "galera3", "galera2-sync", "galera3-sync"}},
    {"standby", "primary", {"primary", "standby", "writer", "writer-standby-first"}},
    {"bouncer", "bouncer-session", {"bouncer-session", "bouncer-transaction"}},
};

TEST_F(Replicas, EveryDsnAnswersForAUserAddedOnAnother) {
  for (const SetupCase& c : kSetups) {
    SCOPED_TRACE(c.setup);
    if (const std::string why = Lacking(c.setup); !why.empty()) {
      std::printf("skipped: %s\n", why.c_str());
      continue;
    }
    ResetTables(D(c.writer));
    ASSERT_EQ(Add(D(c.writer), u"alice", u"4", u"Secret1"), "Y");
    Setups().CatchUp(c.setup);
    for (const std::string& reader : c.readers) {
      SCOPED_TRACE(reader);
      EXPECT_EQ(Level(D(reader), u"alice", u"Secret1"), "4");
      EXPECT_EQ(Level(D(reader), u"alice", u"secret1"), "InValid");
      EXPECT_EQ(Ok(D(reader), u"alice", u"Secret1"), "Y");
      EXPECT_EQ(Ok(D(reader), u"alice", u"Secret2"), "N");
    }
  }
}

// Both orders of the two hosts reach the primary for a write.
TEST_F(Replicas, TheTwoHostFormFindsThePrimaryInEitherOrder) {
  if (const std::string why = Lacking("standby"); !why.empty()) GTEST_SKIP() << why;
  ResetTables(D("primary"));
  for (const std::string writer : {"writer", "writer-standby-first"}) {
    SCOPED_TRACE(writer);
    EXPECT_EQ(Add(D(writer), FromUtf8("by-" + writer), u"2", u"pw"), "Y");
    EXPECT_EQ(Query(D(writer), u"SELECT pg_is_in_recovery()::text").at(0).at(0), u"false");
  }
  EXPECT_EQ(Query(D("primary"), u"SELECT count(*) FROM \"Users\"").at(0).at(0), u"2");
}

// A write sent to a server that takes none (PostgreSQL's standby, a MariaDB
// node set read-only) fails with a number of its own, not the one for a data
// source that cannot be reached, and never answers "Y".
TEST_F(Replicas, WritesToAReadOnlyServerFailAsReadOnly) {
  // MariaDB's read_only spares a login with global rights: the host's own
  // login has rights on its database only.
  const Dialect host{"mariadb", D("galera3").dsn, u"gatekin_host", u"Host-pw-1"};
  struct Case {
    std::string setup, writer, reader;
    const Dialect* read_only;
    std::u16string make_read_only, make_writable, counter;
  } cases[] = {
      {"standby", "primary", "standby", &D("standby"), u"", u"",
       u"SELECT RetryCounter::text FROM \"Users\""},
      {"galera", "galera1", "galera3", &host, u"SET GLOBAL read_only = ON",
       u"SET GLOBAL read_only = OFF", u"SELECT CAST(RetryCounter AS CHAR) FROM Users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    if (const std::string why = Lacking(c.setup); !why.empty()) {
      std::printf("skipped: %s\n", why.c_str());
      continue;
    }
    const Dialect& writer = D(c.writer);
    ResetTables(writer);
    ASSERT_EQ(Add(writer, u"alice", u"4", u"Secret1"), "Y");
    ASSERT_EQ(Outcome([&] {
                return v_.ResetRetryCounter(Dsn(writer), Uid(writer), Pwd(writer), u"Users",
                                            u"UserName", u"alice", int16_t{3});
              }),
              "Y");
    if (c.setup == "galera") {
      Exec(writer, u"CREATE USER IF NOT EXISTS 'gatekin_host'@'%' IDENTIFIED BY 'Host-pw-1'");
      Exec(writer, u"GRANT ALL PRIVILEGES ON gatekin.* TO 'gatekin_host'@'%'");
    }
    Setups().CatchUp(c.setup);
    if (!c.make_read_only.empty()) Exec(D(c.reader), c.make_read_only);
    const Dialect& ro = *c.read_only;

    EXPECT_EQ(Add(ro, u"bob", u"1", u"pw"), Answered(kReadOnly));
    EXPECT_EQ(Update(ro, u"alice", u"Secret2", u"Secret1"), "N");  // every failure is "N"
    try {
      const std::u16string answer =
          v_.CheckRetryCounter(Dsn(ro), Uid(ro), Pwd(ro), u"Users", u"UserName", u"alice");
      ADD_FAILURE() << "counted down on a read-only server: " << ToUtf8(answer);
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.number(), kReadOnly) << e.sqlstate() << " " << e.description();
      EXPECT_NE(e.description().find("read-only"), std::string::npos) << e.description();
    }
    if (!c.make_writable.empty()) Exec(D(c.reader), c.make_writable);
    // Nothing changed, on either server.
    for (const std::string& dsn : {c.writer, c.reader}) {
      SCOPED_TRACE(dsn);
      EXPECT_EQ(Ok(D(dsn), u"alice", u"Secret1"), "Y");
      EXPECT_EQ(Level(D(dsn), u"bob", u"pw"), "InValid");
      EXPECT_EQ(Query(D(dsn), c.counter).at(0).at(0), u"3");
    }
  }
}

// Every call through pgbouncer in transaction mode, where each statement may
// go to another server connection, answers as it would on the server itself:
// 200 calls of each, from 8 threads at once, as a host's sessions make them.
// A statement prepared by name on one server connection and run on another
// fails there, or meets a plan of the same name that another client left.
TEST_F(Replicas, EveryCallThroughATransactionPoolIsRight) {
  if (const std::string why = Lacking("bouncer"); !why.empty()) GTEST_SKIP() << why;
  ResetTables(D("bouncer-session"));
  ASSERT_EQ(Add(D("bouncer-session"), u"alice", u"4", u"Secret1"), "Y");
  const Dialect& pooled = D("bouncer-transaction");
  constexpr int kThreads = 8, kCallsPerThread = 25;
  std::atomic<int> right_levels{0}, right_oks{0};
  std::mutex mutex;
  std::string first_wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string level = Level(pooled, u"alice", u"Secret1");
        const std::string ok = Ok(pooled, u"alice", u"Secret1");
        right_levels += level == "4";
        right_oks += ok == "Y";
        std::lock_guard lock(mutex);
        if (first_wrong.empty() && (level != "4" || ok != "Y")) first_wrong = level + " / " + ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  constexpr int kCalls = kThreads * kCallsPerThread;
  std::printf(
      "through pgbouncer in transaction mode: %d of %d levels right, %d of %d "
      "CheckPasswordOK right\n",
      right_levels.load(), kCalls, right_oks.load(), kCalls);
  EXPECT_EQ(right_levels.load(), kCalls) << "first wrong answer: " << first_wrong;
  EXPECT_EQ(right_oks.load(), kCalls) << "first wrong answer: " << first_wrong;
}

// Counting down one user's retry counter from 5 in 32 threads spread over the
// DSNs: each call that answers counted down once, so exactly five answers are
// 0 or more (4, 3, 2, 1, 0), and the stored value is 5 less the number of
// answers. A call that fails (a write conflict between nodes) counted nothing.
TEST_F(Replicas, CountDownsAcrossServersAreNeverLost) {
  struct Case {
    std::string setup, writer;
    std::vector<std::string> dsns;
  };
  const Case kCases[] = {
      {"galera", "galera1", {"galera1", "galera2", "galera3"}},
      {"standby", "primary", {"primary", "writer", "writer-standby-first"}},
      // 32 callers through 20 server connections, each count-down a
      // transaction that keeps one of them until it ends.
      {"bouncer", "bouncer-session", {"bouncer-transaction"}},
  };
  constexpr int kThreads = 32, kStart = 5, kMaxCallsPerThread = 40;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setup);
    if (const std::string why = Lacking(c.setup); !why.empty()) {
      std::printf("skipped: %s\n", why.c_str());
      continue;
    }
    const Dialect& writer = D(c.writer);
    ResetTables(writer);
    ASSERT_EQ(Add(writer, u"alice", u"4", u"Secret1"), "Y");
    ASSERT_EQ(Outcome([&] {
                return v_.ResetRetryCounter(Dsn(writer), Uid(writer), Pwd(writer), u"Users",
                                            u"UserName", u"alice", int16_t{kStart});
              }),
              "Y");
    Setups().CatchUp(c.setup);
    std::atomic<int> not_negative{0}, answered{0}, failed{0};
    std::mutex mutex;
    std::string first_failure;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const Dialect& d = D(c.dsns[t % c.dsns.size()]);
        Validate v;
        for (int call = 0; call < kMaxCallsPerThread; ++call) {
          try {
            const int answer = std::stoi(ToUtf8(
                v.CheckRetryCounter(Dsn(d), Uid(d), Pwd(d), u"Users", u"UserName", u"alice")));
            ++answered;
            if (answer < 0) return;
            ++not_negative;
          } catch (const ComponentError& e) {
            ++failed;
            std::lock_guard lock(mutex);
            if (first_failure.empty())
              first_failure =
                  e.sqlstate() + " " + std::to_string(e.number()) + ": " + e.description();
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    Setups().CatchUp(c.setup);
    const std::u16string stored =
        Query(writer, u"SELECT RetryCounter FROM " + Delimited(writer, u"Users"))
            .at(0)
            .at(0)
            .value();
    std::printf("%s: %d answers of 0 or more, %d answers, %d failed calls (first: %s), stored %s\n",
                c.setup.c_str(), not_negative.load(), answered.load(), failed.load(),
                first_failure.c_str(), ToUtf8(stored).c_str());
    EXPECT_EQ(not_negative.load(), kStart);
    EXPECT_EQ(std::stoi(ToUtf8(stored)), kStart - answered.load());
  }
}

// A password changed on one server and checked at once on another: the
// stale answers among 1,000 tries, printed for each way of reading. Reading
// on a Galera node with wsrep_sync_wait=1, or on the primary, sees every change.
// A node killed (SIGKILL) while 32 threads count one user's counter down
// across the three nodes, and then started again: every count-down that
// answered is in the counter on every node. A call that failed may or may not
// have counted (its commit can land as its node goes), none counted twice.
TEST_F(Replicas, ANodeKilledMidRunLosesNoAnsweredCountDown) {
  if (const std::string why = Lacking("galera"); !why.empty()) GTEST_SKIP() << why;
  const Dialect& first = D("galera1");
  ResetTables(first);
  constexpr int kStart = 1000, kThreads = 32, kCallsPerThread = 20;
  ASSERT_EQ(Add(first, u"alice", u"4", u"Secret1"), "Y");
  ASSERT_EQ(Outcome([&] {
              return v_.ResetRetryCounter(Dsn(first), Uid(first), Pwd(first), u"Users", u"UserName",
                                          u"alice", int16_t{kStart});
            }),
            "Y");
  Setups().CatchUp("galera");
  std::atomic<int> answered{0}, failed{0};
  std::atomic<int> on_node[3] = {0, 0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Dialect& d = D("galera" + std::to_string(t % 3 + 1));
      Validate v;
      for (int call = 0; call < kCallsPerThread; ++call) {
        try {
          v.CheckRetryCounter(Dsn(d), Uid(d), Pwd(d), u"Users", u"UserName", u"alice");
          ++answered;
          ++on_node[t % 3];
        } catch (const ComponentError&) {
          ++failed;
        }
      }
    });
  }
  while (answered.load() < kThreads * kCallsPerThread / 4)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Setups().KillGaleraNode(3);
  const int answered_before_kill = answered.load(), node3_before_kill = on_node[2].load();
  for (std::thread& t : threads) t.join();
  Setups().StartGaleraNode(3);
  Setups().CatchUp("galera");
  std::printf("node killed after %d answers: %d answered (%d, %d, %d by node), %d failed\n",
              answered_before_kill, answered.load(), on_node[0].load(), on_node[1].load(),
              on_node[2].load(), failed.load());
  EXPECT_LT(answered_before_kill, kThreads * kCallsPerThread) << "the node went after the run";
  std::printf("node 3 answered %d before it was killed, %d in all\n", node3_before_kill,
              on_node[2].load());
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const int stored = std::stoi(ToUtf8(
        Query(D("galera" + std::to_string(i)), u"SELECT CAST(RetryCounter AS CHAR) FROM Users")
            .at(0)
            .at(0)
            .value()));
    EXPECT_LE(stored, kStart - answered.load());
    EXPECT_GE(stored, kStart - answered.load() - failed.load());
  }
}

TEST_F(Replicas, ReadsRightAfterAPasswordChange) {
  struct Case {
    std::string setup, writer, reader;
    bool must_see_every_change;
  };
  const Case kCases[] = {
      {"galera", "galera1", "galera2", false},
      {"galera", "galera1", "galera2-sync", true},
      {"standby", "primary", "standby", false},
      {"standby", "primary", "writer", true},
  };
  constexpr int kTries = 1000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reader);
    if (const std::string why = Lacking(c.setup); !why.empty()) {
      std::printf("skipped: %s\n", why.c_str());
      continue;
    }
    const Dialect& writer = D(c.writer);
    ResetTables(writer);
    ASSERT_EQ(Add(writer, u"alice", u"4", u"pw0"), "Y");
    Setups().CatchUp(c.setup);
    int stale = 0;
    for (int i = 1; i <= kTries; ++i) {
      const std::u16string before = FromUtf8("pw" + std::to_string(i - 1));
      const std::u16string after = FromUtf8("pw" + std::to_string(i));
      ASSERT_EQ(Update(writer, u"alice", after, before), "Y");
      stale += Ok(D(c.reader), u"alice", after) != "Y";
    }
    std::printf("%s, written on %s, read on %s: %d of %d reads stale\n", c.setup.c_str(),
                c.writer.c_str(), c.reader.c_str(), stale, kTries);
    if (c.must_see_every_change) {
      EXPECT_EQ(stale, 0);
    }
  }
}

}  // namespace
}  // namespace gatekin::testing
