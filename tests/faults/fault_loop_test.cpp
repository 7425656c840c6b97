// Every method that uses a data source, with each checked ODBC call it makes
// in turn failing (N = 1, 2, ... until a run injects nothing) with a lost
// connection, a constraint violation and a generic error: the Nth call alone,
// and every call from the Nth on, as when the server does not come back.
// After every run the method answered or ended as its rules say for a failure
// of the statement that failed (never as a success), the tables hold exactly
// what the statements before it wrote, and only the process-wide environment
// handle is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/seam.h"
#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// The environment handle lives from the first call to the end of the
// process; after any call, it is the one handle the store may hold.
constexpr int64_t kEnvironmentOnly = 1;

enum class Table { kUsers, kHistory, kAttempts };
constexpr Table kTables[] = {Table::kUsers, Table::kHistory, Table::kAttempts};

// How a method ends when one of its statements fails with failure number n.
enum class OnFailure { kThrows, kAnswersN, kAnswersNumberText, kAnswersNumberInt32 };

std::string Ending(OnFailure how, int32_t n) {
  switch (how) {
    case OnFailure::kThrows:
      return Thrown(n);
    case OnFailure::kAnswersN:
      return "N";
    case OnFailure::kAnswersNumberText:
      return Answered(n);
    case OnFailure::kAnswersNumberInt32:
      return "@i4:" + Answered(n);
  }
  return "?";
}

struct Step {
  std::optional<Table> writes;  // the one table the statement changes, if any
  OnFailure on_failure;
};

struct MethodCase {
  const char* name;
  Value (*call)(Validate& v, const Value& dsn, const Value& uid, const Value& pwd);
  std::string answer;       // what it answers when nothing fails, as Outcome writes it
  std::vector<Step> steps;  // its statements, in the order it runs them
};

std::u16string ExpiryInTenDays() { return PatternDateText(DayFromToday(10), u"dd/mmm/yyyy"); }

// Each call works on the fixture below and, when nothing fails, runs every
// statement it has: alice matches, has history rows, and holds one row.
const MethodCase kMethods[] = {
    {"GetAccessLevel",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.GetAccessLevel(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"Level",
                                     u"alice", u"pw-alice"));
     },
     "3",
     {{std::nullopt, OnFailure::kThrows}, {std::nullopt, OnFailure::kThrows}}},
    {"CheckPasswordOK",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.CheckPasswordOK(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"alice",
                                      u"pw-alice", u"Ignore"));
     },
     "Y",
     {{std::nullopt, OnFailure::kAnswersN}}},
    {"UpdatePassword",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.UpdatePassword(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"alice",
                                     u"pw-new", u"pw-alice"));
     },
     "Y",
     {{Table::kUsers, OnFailure::kAnswersN}}},
    {"UpdatePasswordEtc",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.UpdatePasswordEtc(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"alice",
                                        u"pw-new", u"pw-alice", int16_t{7}, int16_t{8},
                                        ExpiryInTenDays()));
     },
     "Y",
     {{Table::kUsers, OnFailure::kAnswersN}}},
    {"AddUser",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.AddUser(dsn, uid, pwd, u"Users", u"UserName", u"Level", u"Password", u"carol",
                              u"2", u"pw-carol"));
     },
     "Y",
     {{Table::kUsers, OnFailure::kAnswersNumberText}}},
    {"UpdateUserAccess",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(
           v.UpdateUserAccess(dsn, uid, pwd, u"Users", u"UserName", u"Level", u"alice", u"9"));
     },
     "Y",
     {{std::nullopt, OnFailure::kThrows}, {Table::kUsers, OnFailure::kAnswersNumberText}}},
    {"PasswordExpiry",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.PasswordExpiry(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"alice",
                                     int16_t{45}));
     },
     "Y",
     {{Table::kUsers, OnFailure::kAnswersNumberText},
      {std::nullopt, OnFailure::kAnswersNumberText},
      {Table::kHistory, OnFailure::kAnswersNumberText}}},
    {"UpdatePasswordHistory",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return v.UpdatePasswordHistory(dsn, uid, pwd, u"alice", u"pw-old", ExpiryInTenDays());
     },
     "Y",
     {{Table::kHistory, OnFailure::kAnswersNumberInt32}}},
    {"CheckGraceLogins",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.CheckGraceLogins(dsn, uid, pwd, u"Users", u"UserName", u"alice"));
     },
     "4",
     {{std::nullopt, OnFailure::kThrows}, {Table::kUsers, OnFailure::kThrows}}},
    {"CheckRetryCounter",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.CheckRetryCounter(dsn, uid, pwd, u"Users", u"UserName", u"alice"));
     },
     "2",
     {{std::nullopt, OnFailure::kThrows}, {Table::kUsers, OnFailure::kThrows}}},
    {"ResetRetryCounter",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(
           v.ResetRetryCounter(dsn, uid, pwd, u"Users", u"UserName", u"alice", int16_t{0}));
     },
     "Y",
     {{Table::kUsers, OnFailure::kAnswersNumberText}}},
    {"UpdateLoginAttempts",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return v.UpdateLoginAttempts(dsn, uid, pwd, u"Users", u"alice", u"7");
     },
     "Y",
     {{Table::kAttempts, OnFailure::kAnswersNumberInt32}}},
    {"checkPrevPasswords",
     [](Validate& v, const Value& dsn, const Value& uid, const Value& pwd) {
       return Value(v.checkPrevPasswords(dsn, uid, pwd, u"alice", u"brand-new", int16_t{2}));
     },
     "Y",
     {{std::nullopt, OnFailure::kThrows}, {std::nullopt, OnFailure::kThrows}}},
};

constexpr const char* kSqlstates[] = {"08S01", "23000", "HY000"};

using Snapshot = std::map<Table, std::vector<std::string>>;  // each table's rows, sorted

struct Tally {
  int64_t calls = 0, injected = 0, survived = 0;
};

class FaultLoop : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    Fill();
    fixture_ = Take();
  }

  void Fill() const {
    AddAccount({u"alice", u"pw-alice", u"3", 30, 3, 5});
    AddAccount({u"bob", u"pw-bob", u"1", 30, 0, 0});
    for (auto [password, days] : {std::pair{u"old-one", -20}, std::pair{u"old-two", -10}}) {
      Exec(d(),
           u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) "
           u"VALUES ('alice', " +
               DateLiteral(DayFromToday(days)) + u", " + Literal(password) + u")");
    }
    Exec(d(),
         u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) "
         u"VALUES ('bob', '01-Jan-2026', '1')");
  }

  std::u16string Name(Table t) const {
    return t == Table::kUsers     ? Q(u"Users")
           : t == Table::kHistory ? std::u16string(u"PasswordHistory")
                                  : std::u16string(u"LoginAttempts");
  }

  Snapshot Take() const {
    Snapshot s;
    for (Table t : kTables) {
      s[t] = Rows(u"SELECT * FROM " + Name(t));
      std::sort(s[t].begin(), s[t].end());
    }
    return s;
  }

  void Restore() const {
    for (Table t : kTables) Exec(d(), u"DELETE FROM " + Name(t));
    Fill();
  }

  // The tables once the first k statements of c have run, given what the
  // whole method wrote when nothing failed.
  Snapshot After(const MethodCase& c, size_t k, const Snapshot& clean) const {
    Snapshot s = fixture_;
    for (size_t i = 0; i < k; ++i) {
      if (c.steps[i].writes) s[*c.steps[i].writes] = clean.at(*c.steps[i].writes);
    }
    return s;
  }

  // Empty when a run whose injected failure numbered n ended in outcome and
  // left now: the failing statement j ends the call as its rules say, and
  // the tables hold statements 1..j-1, or 1..j when the failure came after
  // statement j had run (the checked calls that follow its execute). A lost
  // connection once (lost_once) at the first statement on a kept connection
  // may instead be answered on a new one, as if nothing had failed, and
  // with each write made once.
  std::string Problem(const MethodCase& c, const std::string& outcome, int32_t n, int64_t live,
                      const Snapshot& now, const Snapshot& clean, bool lost_once) const {
    if (live != kEnvironmentOnly) return std::to_string(live - kEnvironmentOnly) + " handles left";
    if (lost_once && outcome == c.answer && now == clean) return "";
    for (size_t j = 1; j <= c.steps.size(); ++j) {
      const Step& step = c.steps[j - 1];
      if (outcome != Ending(step.on_failure, n)) continue;
      if (now == After(c, j - 1, clean) || (step.writes && now == After(c, j, clean))) return "";
    }
    std::string changed;
    for (Table t : kTables) {
      if (now.at(t) != fixture_.at(t)) changed += " " + ToUtf8(Name(t));
    }
    return "ended in " + outcome + ", tables changed:" + (changed.empty() ? " none" : changed);
  }

  Snapshot fixture_;
};

TEST_P(FaultLoop, EveryCheckedCallOfEveryMethodFails) {
  ASSERT_EQ(store::seam::LiveHandles(), kEnvironmentOnly);
  std::vector<Tally> tallies;
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(c.name);
    Tally tally;
    auto call = [&] { return Outcome([&] { return c.call(v_, dsn(), uid(), pwd()); }); };

    // What the method writes when nothing fails: the tables its steps name, and no other.
    ASSERT_EQ(call(), c.answer);
    const Snapshot clean = Take();
    for (Table t : kTables) {
      const bool written =
          std::any_of(c.steps.begin(), c.steps.end(), [&](const Step& s) { return s.writes == t; });
      EXPECT_EQ(clean.at(t) != fixture_.at(t), written) << ToUtf8(Name(t));
    }
    Restore();

    for (const bool keep_failing : {false, true}) {
      for (const char* sqlstate : kSqlstates) {
        const int32_t n = store::FailureNumber(sqlstate);
        for (int64_t at = 1;; ++at) {
          SCOPED_TRACE(std::string(sqlstate) + (keep_failing ? " from" : " at") + " checked call " +
                       std::to_string(at));
          ASSERT_LT(at, 1000) << "the method never ran out of checked calls";
          std::string outcome;
          int64_t seen = 0;
          bool fired = false;
          {
            const store::seam::ScopedFaultPlan plan(
                {.fail_at = at, .sqlstate = sqlstate, .keep_failing = keep_failing});
            outcome = call();
            seen = plan->seen;
            fired = plan->fired;
          }
          const int64_t live = store::seam::LiveHandles();
          const Snapshot now = Take();
          if (!fired) {
            EXPECT_EQ(outcome, c.answer);
            EXPECT_EQ(now, clean);
            EXPECT_EQ(live, kEnvironmentOnly);
            tally.calls = seen;
            if (now != fixture_) Restore();
            break;
          }
          ++tally.injected;
          const bool lost_once = std::string_view(sqlstate).starts_with("08") && !keep_failing;
          const std::string problem = Problem(c, outcome, n, live, now, clean, lost_once);
          EXPECT_EQ(problem, "");
          if (problem.empty()) ++tally.survived;
          if (now != fixture_) Restore();
        }
      }
    }
    tallies.push_back(tally);
  }

  std::printf(
      "fault loop on %s (08S01, 23000, HY000 each; the Nth call, and every call from N on):\n",
      d().name.c_str());
  std::printf("  %-22s %13s %9s %9s\n", "method", "checked calls", "injected", "survived");
  Tally total;
  for (size_t i = 0; i < tallies.size(); ++i) {
    std::printf(
        "  %-22s %13lld %9lld %9lld\n", kMethods[i].name, static_cast<long long>(tallies[i].calls),
        static_cast<long long>(tallies[i].injected), static_cast<long long>(tallies[i].survived));
    total.injected += tallies[i].injected;
    total.survived += tallies[i].survived;
  }
  std::printf("  %-22s %13s %9lld %9lld\n", "all", "", static_cast<long long>(total.injected),
              static_cast<long long>(total.survived));
}

GATEKIN_ON_EACH_DIALECT(FaultLoop);

// The environment handle is made once, by the first call of the process: a
// failure to make it or to set its version leaves no handle, and a later
// call makes it.
TEST(Environment, AFailedMakingLeavesNoHandleAndIsTriedAgain) {
  if (store::seam::LiveHandles() != 0) {
    // Some other test of this process made it already: try in a fresh one.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ASSERT_EQ(std::system((self + " --gtest_filter=Environment.*").c_str()), 0);
    return;
  }
  const Dialect& d = GetDialect("sqlite");
  Validate v;
  for (int64_t at : {1, 2}) {  // SQLAllocHandle, then SQLSetEnvAttr
    SCOPED_TRACE(at);
    std::string outcome;
    {
      const store::seam::ScopedFaultPlan plan({.fail_at = at});
      outcome =
          Outcome([&] { return v.UpdateLoginAttempts(d.dsn, d.uid, d.pwd, u"", u"ann", u"1"); });
      EXPECT_TRUE(plan->fired);
    }
    EXPECT_EQ(outcome, "@i4:" + std::to_string(store::FailureNumber("HY000")));
    EXPECT_EQ(store::seam::LiveHandles(), 0);
  }
  ResetTables(d);
  EXPECT_EQ(store::seam::LiveHandles(), kEnvironmentOnly);
  EXPECT_EQ(Outcome([&] { return v.UpdateLoginAttempts(d.dsn, d.uid, d.pwd, u"", u"ann", u"1"); }),
            "Y");
  EXPECT_EQ(store::seam::LiveHandles(), kEnvironmentOnly);
}

}  // namespace
}  // namespace gatekin::testing
