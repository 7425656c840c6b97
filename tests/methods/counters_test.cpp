// The sign-in counters, the attempt log and the password reuse check on each data source.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

class Counters : public DataTest {
 protected:
  std::string Grace(const Value& name) {
    return Outcome(
        [&] { return v_.CheckGraceLogins(dsn(), uid(), pwd(), u"Users", u"UserName", name); });
  }
  std::string Retry(const Value& name) {
    return Outcome(
        [&] { return v_.CheckRetryCounter(dsn(), uid(), pwd(), u"Users", u"UserName", name); });
  }
  std::string Reset(const Value& name, const Value& count, const Value& table = u"Users") {
    return Outcome(
        [&] { return v_.ResetRetryCounter(dsn(), uid(), pwd(), table, u"UserName", name, count); });
  }
};

TEST_P(Counters, CountDownWithoutFloorAndNullBecomesZero) {
  AddAccount({u"alice", u"pw", u"1", 30, 3, 0});
  AddAccount({u"nulls", u"pw", u"1", 30, std::nullopt, std::nullopt});
  EXPECT_EQ(Retry(u"alice"), "2");
  EXPECT_EQ(Retry(u"alice"), "1");
  EXPECT_EQ(Grace(u"alice"), "-1");
  EXPECT_EQ(Grace(u"alice"), "-2");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw|1|1|-2"});
  EXPECT_EQ(Grace(u"nulls"), "0");
  EXPECT_EQ(Grace(u"nulls"), "-1");
  EXPECT_EQ(Retry(u"nulls"), "0");
  EXPECT_EQ(UserRows(u"nulls"), std::vector<std::string>{"pw|1|0|-1"});
}

TEST_P(Counters, FirstRowIsReadAndEveryRowWritten) {
  AddAccount({u"twin", u"pw", u"1", 30, 5, 5});
  AddAccount({u"twin", u"pw", u"1", 30, 9, 9});
  const std::string answer = Retry(u"twin");
  EXPECT_TRUE(answer == "4" || answer == "8") << answer;
  EXPECT_EQ(UserRows(u"twin"),
            (std::vector<std::string>{"pw|1|" + answer + "|5", "pw|1|" + answer + "|9"}));
}

TEST_P(Counters, FailuresWriteNothing) {
  AddAccount({u"floor", u"pw", u"1", 30, -32768, 1});
  EXPECT_EQ(Retry(u"floor"), "#6");
  EXPECT_EQ(Retry(u"nobody"), "#3021");
  EXPECT_EQ(Retry(Value::Null()), "#3021");  // read as "", which no row holds
  EXPECT_EQ(UserRows(u"floor"), std::vector<std::string>{"pw|1|-32768|1"});
  // Only the write converts the name strictly.
  AddAccount({u"", u"pw", u"1", 30, 4, 4});
  EXPECT_EQ(Grace(Value::Null()), "#94");
  EXPECT_EQ(UserRows(u""), std::vector<std::string>{"pw|1|4|4"});
  EXPECT_EQ(Outcome([&] {
              return v_.CheckGraceLogins(dsn(), uid(), pwd(), u"NoSuchTable", u"UserName",
                                         u"floor");
            })[0],
            '#');
}

TEST_P(Counters, StoredValuesBeyondSixteenBitsFail) {
  if (!Is("sqlite"))
    GTEST_SKIP() << "a SMALLINT column of PostgreSQL or MariaDB refuses 40000, so none is stored";
  // SQLite lets 40000 into a SMALLINT column; it must read back as 40000, not -25536.
  AddAccount({u"big", u"pw", u"1", 30, 40000, 1});
  EXPECT_EQ(Retry(u"big"), "#6");
  EXPECT_EQ(UserRows(u"big"), std::vector<std::string>{"pw|1|40000|1"});
}

TEST_P(Counters, ResetAnswersYEvenWithoutARow) {
  AddAccount({u"alice", u"pw", u"1", 30, 0, 0});
  struct Case {
    Value count;
    std::string want, stored;
  };
  const Case kCases[] = {
      {2.5, "Y", "2"},
      {3.5, "Y", "4"},
      {u"7", "Y", "7"},
      {u" -3 ", "Y", "-3"},
      {u"abc", "#13", "-3"},
      {40000, "#6", "-3"},
      {Value::Null(), "#94", "-3"},
      {Value(), "Y", "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.count));
    EXPECT_EQ(Reset(u"alice", c.count), c.want);
    EXPECT_EQ(Rows(u"SELECT RetryCounter FROM " + Q(u"Users")), std::vector<std::string>{c.stored});
  }
  EXPECT_EQ(Reset(u"nobody", 5), "Y");
  EXPECT_EQ(Reset(Value::Null(), 5), "#94");
  const std::string failed = Reset(u"alice", 5, u"NoSuchTable");
  EXPECT_EQ(failed, Answered(kTableNotFound));
}

TEST_P(Counters, LoginAttemptsAreLoggedWithTodaysDate) {
  Value y = v_.UpdateLoginAttempts(dsn(), uid(), pwd(), Value::Null(), u"o'brien", 42);
  EXPECT_EQ(y, Value(u"Y"));
  EXPECT_EQ(v_.UpdateLoginAttempts(dsn(), uid(), pwd(), u"NoSuchTable", Value::Null(), Value()),
            Value(u"Y"));
  const std::string today = ToUtf8(PatternDateText(Now(), u"dd-mmm-yyyy"));
  EXPECT_EQ(Rows(u"SELECT UsersName, LoginDate, ReasonCode FROM LoginAttempts ORDER BY UsersName"),
            (std::vector<std::string>{"|" + today + "|", "o'brien|" + today + "|42"}));
  Exec(d(), u"DROP TABLE LoginAttempts");
  Value failed = v_.UpdateLoginAttempts(dsn(), uid(), pwd(), u"Users", u"a", u"b");
  EXPECT_EQ(failed.kind(), Kind::Int32);
  EXPECT_LT(failed.int32(), 0);
}

// Named Concurrent*, as the load tests that CI leaves out of its valgrind run.
// Many sign-ins counting one user down at once, from threads of one process
// and from processes of their own: every count-down that answered is one
// that was written, and no two answered the same value. A count-down that
// failed (a conflict that outlasted its retries) counts for nothing.
TEST_P(Counters, ConcurrentCountDownsLoseNoCount) {
  constexpr int kClients = 32, kCallsEach = 6, kStart = 30000;
  enum class Clients { kThreads, kProcesses, kThreadsRepeatableRead };
  for (Clients clients : {Clients::kThreads, Clients::kProcesses, Clients::kThreadsRepeatableRead}) {
    SCOPED_TRACE(clients == Clients::kThreads     ? "threads"
                 : clients == Clients::kProcesses ? "processes"
                                                  : "threads, repeatable read");
    // Under repeatable read PostgreSQL gives up the later of two
    // count-downs of one row (40001): they are tried again.
    if (clients == Clients::kThreadsRepeatableRead && !Is("postgresql")) continue;
    const Value source =
        clients == Clients::kThreadsRepeatableRead
            ? Value(d().dsn +
                    u";ConnSettings={SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL "
                    u"REPEATABLE READ}")
            : dsn();
    int conflicts = 0;
    ResetTables(d());
    AddAccount({u"race", u"pw", u"1", 30, kStart, 0});
    // Each client's answers, as the numbers counted down to; -1 for a failure.
    auto count_down = [&](int* answers) {
      Validate v;
      for (int i = 0; i < kCallsEach; ++i) {
        try {
          answers[i] = std::stoi(ToUtf8(
              v.CheckRetryCounter(source, uid(), pwd(), u"Users", u"UserName", u"race")));
        } catch (const ComponentError& e) {
          answers[i] = e.number() == kWriteConflict ? -2 : -1;
          std::fprintf(stderr, "count-down failed: %d %s\n", e.number(), e.description().c_str());
        }
      }
    };
    // Shared with the processes, so that each writes its answers there.
    const size_t room = sizeof(int) * kClients * kCallsEach;
    void* shared = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    int* answers = static_cast<int*>(shared);
    if (clients == Clients::kThreads) {
      std::vector<std::thread> threads;
      for (int c = 0; c < kClients; ++c) threads.emplace_back(count_down, answers + c * kCallsEach);
      for (std::thread& t : threads) t.join();
    } else {
      std::fflush(nullptr);
      std::vector<pid_t> children;
      for (int c = 0; c < kClients; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
          alarm(120);
          count_down(answers + c * kCallsEach);
          _exit(0);
        }
        children.push_back(pid);
      }
      for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a client ended badly";
      }
    }
    std::vector<int> answered;
    for (int i = 0; i < kClients * kCallsEach; ++i) {
      if (answers[i] >= 0) answered.push_back(answers[i]);
      if (answers[i] == -2) ++conflicts;
    }
    munmap(shared, room);
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(std::adjacent_find(answered.begin(), answered.end()), answered.end())
        << "two count-downs answered the same value";
    const int left = std::stoi(Rows(u"SELECT RetryCounter FROM " + Q(u"Users"))[0]);
    EXPECT_EQ(left, kStart - static_cast<int>(answered.size()))
        << answered.size() << " count-downs answered";
    // Only conflicts that outlasted their retries may fail a count-down.
    EXPECT_EQ(answered.size() + static_cast<size_t>(conflicts),
              static_cast<size_t>(kClients * kCallsEach));
    if (clients != Clients::kThreadsRepeatableRead)
      EXPECT_EQ(conflicts, 0);
    else
      EXPECT_GT(answered.size(), static_cast<size_t>(kClients * kCallsEach / 4))
          << "retried conflicts should mostly get through";
  }
}

// A reset that lands while count-downs run is never overwritten by one of
// them: once it is answered, the counter only goes down from the reset value.
TEST_P(Counters, ConcurrentResetDuringCountDownsStands) {
  AddAccount({u"race", u"pw", u"1", 30, 30000, 0});
  std::atomic<bool> done{false};
  auto count_down = [&] {
    Validate v;
    while (!done.load()) {
      try {
        v.CheckRetryCounter(dsn(), uid(), pwd(), u"Users", u"UserName", u"race");
      } catch (const ComponentError&) {
      }
    }
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < 4; ++c) threads.emplace_back(count_down);
  for (int round = 0; round < 20; ++round) {
    Exec(d(), u"UPDATE " + Q(u"Users") + u" SET RetryCounter = 30000");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Reset(u"race", 100), "Y");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int left = std::stoi(Rows(u"SELECT RetryCounter FROM " + Q(u"Users"))[0]);
    EXPECT_LE(left, 100) << "a count-down that read before the reset wrote after it";
  }
  done.store(true);
  for (std::thread& t : threads) t.join();
}

GATEKIN_ON_EACH_DIALECT(Counters);

class Reuse : public DataTest {
 protected:
  // Adds history rows, oldest first, dated a day apart.
  void History(const std::u16string& name,
               std::initializer_list<std::optional<std::u16string>> passwords) {
    int day = -1000;
    for (const auto& p : passwords) {
      Exec(d(),
           u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) VALUES (" +
               Literal(name) + u", " + DateLiteral(DayFromToday(day += 40)) + u", " +
               (p ? Literal(*p) : u"NULL") + u")");
    }
  }
  std::string Check(const Value& name, const Value& proposed, const Value& depth) {
    return Outcome(
        [&] { return v_.checkPrevPasswords(dsn(), uid(), pwd(), name, proposed, depth); });
  }
};

TEST_P(Reuse, TestsTheMostRecentRowsNewestFirst) {
  // Forty days apart, so that even text order of the day-first dates agrees
  // with date order within these five... except across months on MariaDB.
  History(u"alice", {u"first1", u"second2", u"third3", u"fourth4", u"fifth5"});
  struct Case {
    Value proposed, depth;
    std::string want;
  };
  const Case kCases[] = {
      {u"fifth5", 3, "N"},
      {u"third3", 3, "N"},
      {u"second2", 3, "Y"},
      {u"second2", 4, "N"},
      {u"first1", 99, "N"},
      {u"FIFTH5", 5, "Y"},
      {u"xfifth5x", 1, "N"},
      {u"fifth", 1, "N"},
      {u"ifth", 1, "N"},
      {u"", 1, "N"},
      {u"anything", 0, "Y"},
      {u"fifth5", -1, "#9"},
      {u"fifth5", u"2", "N"},
      {u"fifth5", u"x", "#13"},
      {u"fifth5", Value::Null(), "#94"},
      {Value::Null(), 1, "#94"},
      {Value::Null(), 0, "Y"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.proposed) + " depth " + Describe(c.depth));
    EXPECT_EQ(Check(u"alice", c.proposed, c.depth), c.want);
  }
}

TEST_P(Reuse, DatesOrderAsDatesNotAsText) {
  // 31/Jan/2003 sorts before 05/Mar/2003 by date but after it as text.
  Exec(d(), u"INSERT INTO PasswordHistory VALUES ('bob', " + DateLiteral(CivilTime{2003, 1, 31}) +
                u", 'january')");
  Exec(d(), u"INSERT INTO PasswordHistory VALUES ('bob', " + DateLiteral(CivilTime{2003, 3, 5}) +
                u", 'march')");
  EXPECT_EQ(Check(u"bob", u"march", 1), "N");
  EXPECT_EQ(Check(u"bob", u"january", 1), "Y");
}

TEST_P(Reuse, EmptyAndNullStoredPasswords) {
  History(u"nul", {u"old", std::nullopt});
  EXPECT_EQ(Check(u"nul", u"new", 1), "#94");  // the newest row is Null
  History(u"emp", {std::nullopt, u""});
  EXPECT_EQ(Check(u"emp", u"anything", 1), "N");  // an empty former password blocks all
  EXPECT_EQ(Check(u"nobody", u"x", 5), "Y");
}

TEST_P(Reuse, HistoryLongerThanTheCountRangeStillAnswers) {
  // 33,000 rows in one statement: ten digits joined five times, cut.
  std::u16string digits = u"(SELECT 0 AS n";
  for (int i = 1; i < 10; ++i) digits += u" UNION ALL SELECT " + IntegerText(i);
  digits += u")";
  Exec(d(),
       u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) SELECT "
       u"'many', " +
           DateLiteral(DayFromToday(-400)) + u", 'old-pass' FROM " + digits + u" a, " + digits +
           u" b, " + digits + u" c, " + digits + u" e, " + digits +
           u" f WHERE a.n * 10000 + b.n * 1000 + c.n * 100 + e.n * 10 + f.n < 33000");
  ASSERT_EQ(Rows(u"SELECT count(*) FROM PasswordHistory"), std::vector<std::string>{"33000"});
  struct Case {
    const char16_t* proposed;
    int16_t depth;
    const char* want;
  };
  const Case kCases[] = {
      {u"fresh", 5, "Y"}, {u"old-pass", 5, "N"}, {u"fresh", 32767, "Y"},
      {u"fresh", 0, "Y"}, {u"fresh", -1, "#9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.proposed) + " depth " + std::to_string(c.depth));
    EXPECT_EQ(Check(u"many", c.proposed, c.depth), c.want);
  }
}

TEST_P(Reuse, PrevHistNumFailsOnlyAfterTheCountStatement) {
  Exec(d(), u"DROP TABLE PasswordHistory");
  const std::string missing = Check(u"alice", u"pw", 1);
  ASSERT_EQ(missing.rfind("#-", 0), 0u) << missing;  // the data interface's failure
  for (const Value& depth : {Value(u"x"), Value::Null(), Value(-1), Value(40000)}) {
    SCOPED_TRACE(Describe(depth));
    EXPECT_EQ(Check(u"alice", u"pw", depth), missing);
  }
}

TEST_P(Reuse, RowsThatChangeBetweenTheCountAndTheReadFailPastTheLast) {
  if (!Is("postgresql"))
    GTEST_SKIP() << "the view whose rows change between statements is built on PostgreSQL's "
                    "nextval; the rule it checks is the component's own";
  // A view whose rows change from one statement to the next, as another
  // caller's writes would: odd statements see three rows, even ones one.
  Exec(d(), u"DROP TABLE PasswordHistory");
  Exec(d(), u"CREATE SEQUENCE statements");
  Exec(d(),
       u"CREATE TABLE hist (k int, UsersName varchar(50), PasswordEffDate date, "
       u"UsersPassword varchar(50))");
  Exec(d(),
       u"INSERT INTO hist VALUES (1, 'dave', DATE '2026-03-01', 'one'), "
       u"(2, 'dave', DATE '2026-02-01', 'two'), (3, 'dave', DATE '2026-01-01', 'three')");
  Exec(d(),
       u"CREATE VIEW PasswordHistory AS SELECT h.UsersName, h.PasswordEffDate, "
       u"h.UsersPassword FROM hist h, (SELECT nextval('statements') AS n) s "
       u"WHERE h.k <= CASE WHEN s.n % 2 = 1 THEN 3 ELSE 1 END");
  EXPECT_EQ(Check(u"dave", u"zz", 3), "#3021");  // counted three, read one
  EXPECT_EQ(Check(u"dave", u"zz", 1), "Y");
  Exec(d(), u"DROP VIEW PasswordHistory");
  Exec(d(), u"DROP TABLE hist");
  Exec(d(), u"DROP SEQUENCE statements");
}

GATEKIN_ON_EACH_DIALECT(Reuse);

}  // namespace
}  // namespace gatekin::testing
