// The Accounts layer on each data source: its answers beside the methods'
// own, a failure thrown where a method answers it, whether a write changed a
// row, and a password change with its history row written whole or not at all.
#include "gatekin/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "store/seam.h"
#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

// Puts the same sign-in work to an Accounts object and, where they can be compared, to the
// Validate methods behind v_, then reads the tables directly to see what was written. Each test
// starts from one seeded account, alice, and turns answers and thrown errors into text with
// Outcome, so that both can be compared as strings. Two tests inject a failure at the first
// checked ODBC call, then the second, and so on until a run finishes without reaching it. Their
// database state or answer must stay right at every step.
const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// AddUser takes (name, level, password) and GetAccessLevel (name, password,
// level): with values of their own kinds, a swap does not compile.
template <class... Args>
concept AddUserTakes = requires(const Accounts& a, Args... args) {
  // The arguments are named values here, so this compiles only if each converts implicitly to the
  // parameter in its place.
  a.AddUser(args...);
};
// The accepted order is asserted first: without it the refusals below could hold merely because
// the expression never compiles.
static_assert(AddUserTakes<UserName, AccessLevel, Password>);
static_assert(!AddUserTakes<UserName, Password, AccessLevel>);
static_assert(!AddUserTakes<const char*, const char*, const char*>);
// ChangePassword takes the old and the new password side by side, so neither may stand in for the
// other unnoticed.
static_assert(!std::is_convertible_v<Password, NewPassword>);
static_assert(!std::is_convertible_v<const char*, UserName>);

class AccountsTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // The fields are name, password, level, days until expiry, retry counter and grace logins.
    // UserRows shows them as password|level|retries|grace, here "pw-alice|3|3|5".
    AddAccount({u"alice", u"pw-alice", u"3", 30, 3, 5});
  }

  // Column names are left at their defaults. The table can be replaced, so that a test can name
  // one that does not exist.
  Accounts Made(const Value& table = u"Users") const {
    return Accounts({.dsn = dsn(), .uid = uid(), .pwd = pwd(), .table = table});
  }

  // Sorted by password, so that the order does not hang on dates; a name without history gives an
  // empty vector.
  std::vector<std::string> History(std::u16string_view name) const {
    return Rows(u"SELECT UsersPassword FROM PasswordHistory WHERE UsersName = " + Literal(name) +
                u" ORDER BY UsersPassword");
  }

  // Both counters differ from alice's 3 and 5, so a reset that was skipped shows in the row: "3|5"
  // instead of "7|8".
  const PasswordReset kReset{.retry_counter = 7, .grace_logins = 8, .expiry = Value(u"2040-01-31")};
};

TEST_P(AccountsTest, SignInAgreesWithCheckPasswordOKWhereItCouldBeChecked) {
  // One account expired yesterday and one has no expiry at all; both are refused under kDate and
  // accepted under kNone with the right password.
  AddAccount({u"old", u"pw-old", u"1", -1});
  AddAccount({u"new", u"pw-new", u"1", std::nullopt});
  struct Case {
    const char16_t* name;
    const char16_t* password;
    ExpiryTest expiry;
    bool want;
  };
  const Case kCases[] = {
      {u"alice", u"pw-alice", ExpiryTest::kDate, true},
      {u"alice", u"pw-Alice", ExpiryTest::kDate, false},
      {u"nobody", u"pw-alice", ExpiryTest::kDate, false},
      {u"old", u"pw-old", ExpiryTest::kDate, false},
      {u"old", u"pw-old", ExpiryTest::kNone, true},
      {u"new", u"pw-new", ExpiryTest::kDate, false},  // no expiry yet
      {u"new", u"pw-new", ExpiryTest::kNone, true},
  };
  const Accounts accounts = Made();
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.name) + " / " + ToUtf8(c.password));
    EXPECT_EQ(accounts.SignIn(UserName(c.name), Password(c.password), c.expiry), c.want);
    // The method turns its expiry test off by the text "Ignore", where the layer takes kNone; an
    // omitted value matches kDate.
    const Value db_type = c.expiry == ExpiryTest::kNone ? Value(u"Ignore") : Value();
    EXPECT_EQ(v_.CheckPasswordOK(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", c.name,
                                 c.password, db_type),
              c.want ? u"Y" : u"N");
  }
}

// The methods answer these failures ("N", or the number as text); the layer
// throws them, with the same number, for a table that does not exist.
TEST_P(AccountsTest, FailuresTheMethodsAnswerAreThrown) {
  const Accounts missing = Made(u"NoSuchTable");
  // The expected number is taken from a real call of the method, so that it fits whichever data
  // source is running.
  const std::string added = Outcome([&] {
    return v_.AddUser(dsn(), uid(), pwd(), u"NoSuchTable", u"UserName", u"Level", u"Password",
                      u"carol", u"2", u"pw-carol");
  });
  ASSERT_NE(added, "Y");
  // Outcome puts "#" before a thrown number, while the method answers the bare number: an answer
  // of "6" would have to match a thrown "#6".
  const std::string thrown = "#" + added;
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas below capture nothing and get the Accounts object as
    // their argument.
    std::string (*call)(const Accounts&);
  };
  const Case kCases[] = {
      {"SignIn",
       [](const Accounts& a) {
         return Outcome([&] { return a.SignIn(UserName("alice"), Password("pw-alice")); });
       }},
      {"AddUser",
       [](const Accounts& a) {
         return Outcome([&] {
           a.AddUser(UserName("carol"), AccessLevel("2"), Password("pw-carol"));
           // Reached only if nothing was thrown; the outcome is then "@bool:true", which cannot
           // equal the expected number.
           return true;
         });
       }},
      {"ChangePassword",
       [](const Accounts& a) {
         return Outcome([&] {
           return a.ChangePassword(UserName("alice"), Password("pw-alice"), NewPassword("pw-2"),
                                   {.expiry = Value(u"2040-01-31")});
         });
       }},
      {"SetExpiry",
       [](const Accounts& a) {
         return Outcome([&] { return a.SetExpiry(UserName("alice"), 30); });
       }},
      {"SetAccessLevel",
       [](const Accounts& a) {
         return Outcome([&] { return a.SetAccessLevel(UserName("alice"), AccessLevel("9")); });
       }},
      {"ResetRetryCounter",
       [](const Accounts& a) {
         return Outcome([&] { return a.ResetRetryCounter(UserName("alice"), 0); });
       }},
      {"AccessLevelOf",
       [](const Accounts& a) {
         return Outcome([&] {
           // A missing level becomes the text "none", so a quiet "no such user" cannot pass for
           // the failure.
           return a.AccessLevelOf(UserName("alice"), Password("pw-alice")).value_or(u"none");
         });
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(missing), thrown);
  }
  // The attempt log does not go through the configured table, so a wrong table name leaves it
  // working.
  EXPECT_EQ(Outcome([&] {
              missing.LogAttempt(UserName("alice"), u"1");  // LoginAttempts is there
              return true;
            }),
            "@bool:true");
}

TEST_P(AccountsTest, ASignInThatCouldNotBeCheckedThrowsAtEveryFailingCall) {
  const Accounts accounts = Made();
  const Accounts unknown({.dsn = u"gatekin_no_such_dsn"});
  EXPECT_EQ(Outcome([&] { return unknown.SignIn(UserName("alice"), Password("pw-alice")); }),
            Thrown(kUnspecifiedFailure));
  // The method folds the same failure into "N", which its caller cannot tell from a wrong
  // password.
  EXPECT_EQ(v_.CheckPasswordOK(u"gatekin_no_such_dsn", u"", u"", u"Users", u"UserName", u"Password",
                               u"alice", u"pw-alice", Value()),
            u"N");
  for (const bool keep_failing : {false, true}) {
    // The failing call moves on by one each round. A round whose plan never fired has gone past
    // the last checked call, and ends the loop.
    for (int64_t at = 1;; ++at) {
      SCOPED_TRACE((keep_failing ? "from checked call " : "at checked call ") + std::to_string(at));
      ASSERT_LT(at, 1000);
      std::string outcome;
      bool fired = false;
      {
        // The plan lives only in this block, so fired must be copied out before it closes.
        const store::seam::ScopedFaultPlan plan(
            {.fail_at = at, .sqlstate = "08S01", .keep_failing = keep_failing});
        outcome = Outcome([&] { return accounts.SignIn(UserName("alice"), Password("pw-alice")); });
        fired = plan->fired;
      }
      if (!fired) {
        EXPECT_EQ(outcome, "@bool:true");
        break;
      }
      // A kept connection lost at its first statement is replaced: then the
      // answer is the true one. Never a refusal.
      if (outcome != "@bool:true" || keep_failing) {
        // An answer of false also lands here and fails the comparison, since it is not the thrown
        // number.
        EXPECT_EQ(outcome, Thrown(store::FailureNumber("08S01")));
      }
    }
  }
}

TEST_P(AccountsTest, APasswordChangeSaysWhetherItChangedARowAndAddsItsHistory) {
  const Accounts accounts = Made();
  EXPECT_FALSE(accounts.ChangePassword(UserName("alice"), Password("pw-wrong"), NewPassword("pw-2"),
                                       kReset));
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw-alice|3|3|5"});
  // Seeding an account adds no history, so the single row found after the real change comes from
  // that change.
  EXPECT_EQ(History(u"alice"), std::vector<std::string>{});
  // The method answers "Y" for the same change of nothing.
  EXPECT_EQ(v_.UpdatePasswordEtc(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", u"alice",
                                 u"pw-2", u"pw-wrong", int16_t{7}, int16_t{8}, u"2040-01-31"),
            u"Y");

  EXPECT_TRUE(accounts.ChangePassword(UserName("alice"), Password("pw-alice"), NewPassword("pw-2"),
                                      kReset));
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw-2|3|7|8"});
  EXPECT_EQ(History(u"alice"), std::vector<std::string>{"pw-2"});
  EXPECT_TRUE(accounts.SignIn(UserName("alice"), Password("pw-2")));
  EXPECT_TRUE(accounts.UsedBefore(UserName("alice"), NewPassword("pw-2"), 5));
  EXPECT_FALSE(accounts.UsedBefore(UserName("alice"), NewPassword("pw-3"), 5));
}

// Each checked ODBC call of a change made to fail in turn, once and from then
// on: the password and its history row are both written or neither is (the
// two methods one after the other left the password changed without history).
TEST_P(AccountsTest, APasswordChangeAndItsHistoryRowAreOneTransaction) {
  const Accounts accounts = Made();
  // Account and history go into one list, so a half-done change such as "pw-2|3|7|8" alone equals
  // neither of the two allowed states.
  const auto snapshot = [&] {
    std::vector<std::string> rows = UserRows(u"alice");
    for (const std::string& h : History(u"alice")) rows.push_back("history " + h);
    return rows;
  };
  const std::vector<std::string> before = snapshot();
  const std::vector<std::string> changed{"pw-2|3|7|8", "history pw-2"};
  // Needed after each round: once a change has gone through, "pw-alice" is no longer the current
  // password and the next call would change nothing.
  const auto restore = [&] {
    Exec(d(), u"DELETE FROM " + Q(u"Users"));
    Exec(d(), u"DELETE FROM PasswordHistory");
    AddAccount({u"alice", u"pw-alice", u"3", 30, 3, 5});
  };
  int injected = 0;
  // 08S01 is the ODBC state for a lost connection, HY000 the general error; the change must hold
  // together under both.
  for (const char* sqlstate : {"08S01", "HY000"}) {
    for (const bool keep_failing : {false, true}) {
      for (int64_t at = 1;; ++at) {
        SCOPED_TRACE(std::string(sqlstate) + (keep_failing ? " from call " : " at call ") +
                     std::to_string(at));
        ASSERT_LT(at, 1000);
        std::string outcome;
        bool fired = false;
        {
          const store::seam::ScopedFaultPlan plan(
              {.fail_at = at, .sqlstate = sqlstate, .keep_failing = keep_failing});
          outcome = Outcome([&] {
            return accounts.ChangePassword(UserName("alice"), Password("pw-alice"),
                                           NewPassword("pw-2"), kReset);
          });
          fired = plan->fired;
        }
        // Read after the plan has ended, so that the injected failure cannot hit the check itself,
        // and before restore wipes the evidence.
        const std::vector<std::string> now = snapshot();
        restore();
        if (!fired) {
          EXPECT_EQ(outcome, "@bool:true");
          EXPECT_EQ(now, changed);
          break;
        }
        ++injected;
        // A failure once the commit is done (turning autocommit back on)
        // throws with the change made: whole, as every other outcome.
        if (outcome != "@bool:true") {
          EXPECT_EQ(outcome, Thrown(store::FailureNumber(sqlstate)));
        }
        EXPECT_TRUE(now == before || now == changed) << ::testing::PrintToString(now);
        if (keep_failing && at == 1) {
          // With every checked call failing from the first on, no write can have reached the
          // server.
          EXPECT_EQ(now, before);
        }
      }
    }
  }
  // Guards against an empty pass, where no plan ever fired and atomicity was never put to the
  // test.
  EXPECT_GT(injected, 0);
}

TEST_P(AccountsTest, ANewUserSignsInOnceItHasAnExpiry) {
  const Accounts accounts = Made();
  accounts.AddUser(UserName("carol"), AccessLevel("2"), Password("pw-carol"));
  EXPECT_EQ(accounts.AccessLevelOf(UserName("carol"), Password("pw-carol")), u"2");
  // "2" is carol's level: had level and password been stored the wrong way round, this would find
  // her.
  EXPECT_EQ(accounts.AccessLevelOf(UserName("carol"), Password("2")), std::nullopt);
  // The password is right, as the level lookup above shows; only the missing expiry refuses her.
  EXPECT_FALSE(accounts.SignIn(UserName("carol"), Password("pw-carol")));
  EXPECT_FALSE(accounts.SetExpiry(UserName("nobody"), 30));
  EXPECT_EQ(History(u"nobody"), std::vector<std::string>{});
  EXPECT_TRUE(accounts.SetExpiry(UserName("carol"), 30));
  // Adding carol and setting her expiry leave exactly one history row between them, holding her
  // current password.
  EXPECT_EQ(History(u"carol"), std::vector<std::string>{"pw-carol"});
  EXPECT_TRUE(accounts.SignIn(UserName("carol"), Password("pw-carol")));
}

TEST_P(AccountsTest, WritesSayWhetherTheyChangedARow) {
  AddAccount({u"twin", u"pw-1", u"1"});
  AddAccount({u"twin", u"pw-2", u"1"});
  const Accounts accounts = Made();
  // MariaDB counts a row that already held the value as unchanged.
  const bool same_value_counts = !Is("mariadb");
  struct Case {
    const char* what;
    bool (*call)(const Accounts&);
    bool want;
  };
  // The cases run in order on the same rows, and the checks after the loop rely on what they
  // leave: alice at level 9 with 0 retries.
  const Case kCases[] = {
      {"level of alice",
       [](const Accounts& a) { return a.SetAccessLevel(UserName("alice"), AccessLevel("9")); },
       true},
      {"level of nobody",
       [](const Accounts& a) { return a.SetAccessLevel(UserName("nobody"), AccessLevel("9")); },
       false},
      {"level of a name two rows hold",
       [](const Accounts& a) { return a.SetAccessLevel(UserName("twin"), AccessLevel("9")); },
       false},
      {"retries of alice",
       [](const Accounts& a) { return a.ResetRetryCounter(UserName("alice"), 0); }, true},
      {"retries of nobody",
       [](const Accounts& a) { return a.ResetRetryCounter(UserName("nobody"), 0); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(accounts), c.want);
  }
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw-alice|9|0|5"});
  // False for the shared name means that neither row was written: both keep level 1.
  EXPECT_EQ(UserRows(u"twin"), (std::vector<std::string>{"pw-1|1|3|5", "pw-2|1|3|5"}));
  // The counter is already 0 from the loop, so this reset stores an equal value: true where
  // matched rows count, false on MariaDB.
  EXPECT_EQ(accounts.ResetRetryCounter(UserName("alice"), 0), same_value_counts);
}

TEST_P(AccountsTest, CountDownsAndTheAttemptLog) {
  const Accounts accounts = Made();
  // The answer is the value after the count-down, 3 to 2 here and 5 to 4 below, and the stored row
  // must agree.
  EXPECT_EQ(accounts.CountDownRetries(UserName("alice")), 2);
  EXPECT_EQ(accounts.CountDownGraceLogins(UserName("alice")), 4);
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw-alice|3|2|4"});
  // With no row there is no number to answer, so a missing user throws, unlike the writes that
  // return false.
  EXPECT_EQ(Outcome([&] { return accounts.CountDownRetries(UserName("nobody")); }),
            Thrown(kNoCurrentRecord));
  accounts.LogAttempt(UserName("alice"), u"7");
  EXPECT_EQ(Rows(u"SELECT UsersName, ReasonCode FROM LoginAttempts"),
            std::vector<std::string>{"alice|7"});
}

GATEKIN_ON_EACH_DIALECT(AccountsTest);

}  // namespace
}  // namespace gatekin::testing
