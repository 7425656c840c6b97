// The methods on a data source whose DSN hashes the passwords it keeps, with
// tables of hashes only and of hashes and clear text together.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/password_hash.h"
#include "foundation/password_hash_seam.h"
#include "gatekin/accounts.h"
#include "tests/methods/fixture.h"
#include "tools/passwords.h"

namespace gatekin::testing {
namespace {

// Drives sign-in, password change, history and migration through a DSN that stores hashes, then
// reads the tables back with SQL to see what was written. Rows added through the component arrive
// hashed, while AddAccount inserts its text as given and so supplies the clear rows. The base
// fixture resets the tables before each test. The PBKDF2 iteration count lives outside the
// fixture, so SetUp lowers it for speed, some tests change it again, and TearDown puts it back.
// The locale is set at namespace scope and holds for the whole run.
const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

class Hashed : public DataTest {
 protected:
  // DataTest::SetUp looks up the dialect as GetParam() + dsn_suffix_, so the suffix has to be in
  // place by then. The constructor is early enough, because gtest builds the fixture before it
  // calls SetUp.
  Hashed() { dsn_suffix_ = "-hashed"; }
  // Cheap hashes for the tables of cases; the first test sets the real ones.
  void SetUp() override {
    // The base has to run, since it sets the dialect pointer behind d() and resets the tables.
    DataTest::SetUp();
    testing_seam::SetPbkdf2Iterations(1000);
  }
  // The count would outlast this fixture and reach later tests in the same process.
  void TearDown() override { testing_seam::SetPbkdf2Iterations(kPbkdf2Iterations); }

  // AddUser takes the level column before the password column, while GetAccessLevel takes them the
  // other way round. All are plain texts, so a swap would compile.
  std::string Add(const std::u16string& name, const std::u16string& password,
                  const std::u16string& level = u"3") {
    return ToUtf8(v_.AddUser(dsn(), uid(), pwd(), u"Users", u"UserName", u"Level", u"Password",
                             name, level, password));
  }
  // Outcome turns a thrown error into text that can be compared with Thrown(number), so a call
  // that fails cannot be mistaken for "InValid".
  std::string Level(const Value& name, const Value& password) {
    return Outcome([&] {
      return v_.GetAccessLevel(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", u"Level",
                               name, password);
    });
  }
  // Not wrapped in Outcome, so an exception from CheckPasswordOK fails the test. Cases about the
  // expiry date pass u"ODBC" in place of the default.
  std::string Ok(const Value& name, const Value& password, const Value& db_type = u"Ignore") {
    return ToUtf8(v_.CheckPasswordOK(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", name,
                                     password, db_type));
  }
  // Gives the password only when exactly one row has the name. Otherwise the text is "rows: 0" or
  // "rows: 2", which fails a comparison with a hash and shows the count. A database NULL reads as
  // "NULL".
  std::string Stored(std::u16string_view name) {
    const auto rows = Rows(u"SELECT " + Q(u"Password") + u" FROM " + Q(u"Users") + u" WHERE " +
                           Q(u"UserName") + u" = " + Literal(name));
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  // Sorted by the stored text, which for hashes says nothing about dates, so callers test the
  // size, membership or every row, not a position.
  std::vector<std::string> History() {
    return Rows(u"SELECT UsersPassword FROM PasswordHistory ORDER BY UsersPassword");
  }
};

TEST_P(Hashed, SignsInWithTheRealParametersAndKeepsNoClearText) {
  // Replaces the 1000 from SetUp. The prefix expected below ties kPbkdf2Iterations to 600000, so a
  // change of the constant must be made here too.
  testing_seam::SetPbkdf2Iterations(kPbkdf2Iterations);
  ASSERT_EQ(Add(u"alice", u"Secret1"), "Y");
  const std::string stored = Stored(u"alice");
  EXPECT_TRUE(stored.starts_with("$pbkdf2-sha256$i=600000$")) << stored;
  EXPECT_EQ(stored.find("Secret1"), std::string::npos);
  EXPECT_EQ(Level(u"alice", u"Secret1"), "3");
  EXPECT_EQ(Level(u"alice", u"secret1"), "InValid");
}

TEST_P(Hashed, SignInAnswersForHashedAndClearRowsAlike) {
  ASSERT_EQ(Add(u"alice", u"Secret1"), "Y");
  ASSERT_EQ(Add(u"grüße 🔑", u"пароль🔑", u"7"), "Y");
  AddAccount({u"bob", u"Clear1", u"2"});  // a row the migration has not reached
  AddAccount({u"carol", u"Old1", u"1", /*expiry_in_days=*/-1});
  struct Case {
    std::u16string name, password;
    std::string level, ok;
  };
  // The wrong entries include a trailing space and a change of case, which some collations take as
  // equal, and quotes that would alter a statement they were pasted into.
  const Case kCases[] = {
      {u"alice", u"Secret1", "3", "Y"},
      {u"alice", u"Secret1 ", "InValid", "N"},
      {u"alice", u"", "InValid", "N"},
      {u"grüße 🔑", u"пароль🔑", "7", "Y"},
      {u"bob", u"Clear1", "2", "Y"},
      {u"bob", u"clear1", "InValid", "N"},  // exact in process, whatever the collation
      {u"nobody", u"Secret1", "InValid", "N"},
      {u"alice' OR '1'='1", u"x' OR '1'='1", "InValid", "N"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.name) + " / " + ToUtf8(c.password));
    EXPECT_EQ(Level(c.name, c.password), c.level);
    EXPECT_EQ(Ok(c.name, c.password), c.ok);
  }
  // The expiry still counts, and a clear row that signed in is hashed now.
  EXPECT_EQ(Ok(u"carol", u"Old1", u"ODBC"), "N");
  // bob has the fixture's default expiry, 30 days ahead. carol's was yesterday, so her right
  // password is still refused under the same db_type.
  EXPECT_EQ(Ok(u"bob", u"Clear1", u"ODBC"), "Y");
  // AddAccount stored this row clear, so one of the successful sign-ins above rewrote it. The next
  // check shows that the password and level survived.
  EXPECT_TRUE(Stored(u"bob").starts_with("$pbkdf2-sha256$")) << Stored(u"bob");
  EXPECT_EQ(Level(u"bob", u"Clear1"), "2");
}

TEST_P(Hashed, ARowBelowTheCurrentParametersIsHashedAgainAtSignIn) {
  ASSERT_EQ(Add(u"alice", u"Secret1"), "Y");
  const std::string before = Stored(u"alice");
  // alice's row was written at 1000, so from here it is below the current count.
  testing_seam::SetPbkdf2Iterations(2000);
  // The wrong password goes first, because the successful sign-in replaces the row that this check
  // compares.
  EXPECT_EQ(Level(u"alice", u"wrong"), "InValid");
  EXPECT_EQ(Stored(u"alice"), before);  // only a sign-in that succeeds writes
  EXPECT_EQ(Level(u"alice", u"Secret1"), "3");
  EXPECT_TRUE(Stored(u"alice").starts_with("$pbkdf2-sha256$i=2000$")) << Stored(u"alice");
  EXPECT_EQ(Ok(u"alice", u"Secret1"), "Y");
}

TEST_P(Hashed, DuplicateRowsCountAsTheyDoOnAClearTable) {
  ASSERT_EQ(Add(u"dup", u"Same1", u"4"), "Y");
  AddAccount({u"dup", u"Same1", u"5"});
  EXPECT_EQ(Ok(u"dup", u"Same1"), "N");  // two rows verify: not exactly one
  // Unlike CheckPasswordOK, GetAccessLevel answers although two rows match. Either level is
  // accepted, since the test does not fix which row comes first.
  const std::string level = Level(u"dup", u"Same1");
  EXPECT_TRUE(level == "4" || level == "5") << level;
  // A change reaches both rows, the hashed and the clear one.
  EXPECT_EQ(ToUtf8(v_.UpdatePassword(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password",
                                     u"dup", u"Other1", u"Same1")),
            "Y");
  const auto rows = Rows(u"SELECT " + Q(u"Password") + u" FROM " + Q(u"Users"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], rows[1]);  // one hash of the new password
  // Checked directly against each stored text, because CheckPasswordOK answers "N" for two
  // matching rows even when both are right.
  for (const std::string& r : rows)
    EXPECT_EQ(PasswordCheck(u"Other1").Against(FromUtf8(r)), PasswordCheck::kMatch);
}

TEST_P(Hashed, PasswordChangesVerifyTheOldPasswordAndWriteAHash) {
  ASSERT_EQ(Add(u"alice", u"Secret1"), "Y");
  AddAccount({u"bob", u"Clear1", u"2", 30, 3, 5});
  const std::string alice = Stored(u"alice");
  // A wrong old password answers as on a clear table and changes nothing.
  EXPECT_EQ(ToUtf8(v_.UpdatePassword(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password",
                                     u"alice", u"New1", u"wrong")),
            "Y");
  // UpdatePassword answers "Y" even for a wrong old password, so only the stored text shows
  // whether a row changed.
  EXPECT_EQ(Stored(u"alice"), alice);
  EXPECT_EQ(ToUtf8(v_.UpdatePassword(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password",
                                     u"alice", u"New1", u"Secret1")),
            "Y");
  EXPECT_EQ(Level(u"alice", u"Secret1"), "InValid");
  EXPECT_EQ(Level(u"alice", u"New1"), "3");

  const CivilTime day = DayFromToday(10);
  EXPECT_EQ(ToUtf8(v_.UpdatePasswordEtc(
                dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", u"bob", u"New2", u"Clear1",
                Value(int16_t{0}), Value(int16_t{9}), Value(PatternDateText(day, u"dd/mmm/yyyy")))),
            "Y");
  EXPECT_TRUE(Stored(u"bob").starts_with("$pbkdf2-sha256$")) << Stored(u"bob");
  EXPECT_EQ(Level(u"bob", u"New2"), "2");
  EXPECT_EQ(Rows(u"SELECT RetryCounter, GraceLogins FROM " + Q(u"Users") + u" WHERE " +
                 Q(u"UserName") + u" = 'bob'"),
            std::vector<std::string>{"0|9"});
  // bob's password is New2 by now, so Clear1 is a wrong old password. The answer is still "Y", but
  // the 7 and 7 must not reach the row, which keeps 0|9.
  EXPECT_EQ(ToUtf8(v_.UpdatePasswordEtc(
                dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", u"bob", u"New3", u"Clear1",
                Value(int16_t{7}), Value(int16_t{7}), Value(PatternDateText(day, u"dd/mmm/yyyy")))),
            "Y");
  EXPECT_EQ(Rows(u"SELECT RetryCounter, GraceLogins FROM " + Q(u"Users") + u" WHERE " +
                 Q(u"UserName") + u" = 'bob'"),
            std::vector<std::string>{"0|9"});
}

TEST_P(Hashed, HistoryIsWrittenHashedAndComparedForEquality) {
  ASSERT_EQ(Add(u"alice", u"Secret1"), "Y");
  AddAccount({u"bob", u"Clear1"});
  // PasswordExpiry copies the stored hash; a clear row is hashed on the way.
  EXPECT_EQ(ToUtf8(v_.PasswordExpiry(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password",
                                     u"alice", Value(int16_t{30}))),
            "Y");
  EXPECT_EQ(ToUtf8(v_.PasswordExpiry(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password",
                                     u"bob", Value(int16_t{30}))),
            "Y");
  const CivilTime day = DayFromToday(-5);
  EXPECT_EQ(ToUtf8(AsText(v_.UpdatePasswordHistory(dsn(), uid(), pwd(), u"alice", u"Summer24",
                                                   Value(PatternDateText(day, u"dd/mmm/yyyy"))))),
            "Y");
  // One row each from the two PasswordExpiry calls and one from UpdatePasswordHistory.
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 3u);
  for (const std::string& h : history) EXPECT_TRUE(h.starts_with("$pbkdf2-sha256$")) << h;
  // Finding the very text of the user row shows that the hash was copied. Hashing again with a
  // fresh salt would give another text.
  EXPECT_NE(std::find(history.begin(), history.end(), Stored(u"alice")), history.end());

  // A former password left clear by a migration still counts when contained.
  Exec(d(),
       u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) VALUES "
       u"('alice', " +
           DateLiteral(DayFromToday(-9)) + u", 'Autumn')");
  struct Case {
    std::u16string proposed;
    int16_t depth;
    std::string want;
  };
  // The depth counts rows from the newest. For alice these are Secret1, then Summer24 (5 days
  // ago), then Autumn (9 days ago), so depth 2 stops before Autumn and Autumn1 passes, while depth
  // 5 reaches it.
  const Case kCases[] = {
      {u"Secret1", 5, "N"},    // the newest row, copied from the user row
      {u"Summer24", 5, "N"},   // a hash: equal
      {u"Summer24!", 5, "Y"},  // a hash cannot show containment
      {u"Autumn1", 5, "N"},    // clear: containment as before
      {u"Autumn1", 2, "Y"},    // beyond the depth
      {u"Other", 5, "Y"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.proposed) + " at " + std::to_string(c.depth));
    EXPECT_EQ(
        ToUtf8(v_.checkPrevPasswords(dsn(), uid(), pwd(), u"alice", c.proposed, Value(c.depth))),
        c.want);
  }
}

TEST_P(Hashed, HostileStoredValuesNeverSignIn) {
  // Unpadded base64 lengths: 22 characters carry a 16-byte salt and 43 carry a 32-byte hash. In
  // the 43 the last character has two spare bits, which must be zero, so ending in B instead of A
  // is not canonical.
  const std::u16string salt = u"AAAAAAAAAAAAAAAAAAAAAA", hash(43, u'A');
  // The entries break the form in different places: missing or extra fields, bad base64, iteration
  // counts, costs, versions, algorithm names and trailing characters. None may fall back to being
  // compared as clear text, which is why the loop offers the stored text itself as the password.
  const std::u16string kStored[] = {
      u"$pbkdf2-sha256$i=1000$" + salt,  // truncated
      u"$pbkdf2-sha256$i=1000$" + salt + u"$" + hash.substr(0, 10),
      u"$pbkdf2-sha256$i=1000$" + salt + u"$" + hash + u"$",
      u"$pbkdf2-sha256$i=1000$" + salt + u"$" + u"*" + hash.substr(1),      // no base64
      u"$pbkdf2-sha256$i=1000$" + salt + u"$" + hash.substr(0, 42) + u"B",  // not canonical
      u"$pbkdf2-sha256$i=0$" + salt + u"$" + hash,
      u"$pbkdf2-sha256$i=01000$" + salt + u"$" + hash,
      u"$pbkdf2-sha256$i=4294967295$" + salt + u"$" + hash,  // far beyond the ceiling
      u"$pbkdf2-sha256$i=2400001$" + salt + u"$" + hash,
      u"$pbkdf2-sha256$i=-5$" + salt + u"$" + hash,
      u"$argon2id$v=19$m=4194304,t=3,p=1$" + salt + u"$" + hash,  // 4 GiB
      u"$argon2id$v=19$m=19456,t=4294967295,p=1$" + salt + u"$" + hash,
      u"$argon2id$v=16$m=19456,t=2,p=1$" + salt + u"$" + hash,
      u"$scrypt$ln=16,r=8,p=1$" + salt + u"$" + hash,  // unknown algorithm
      u"$",
      u"$$$$",
      u"$pbkdf2-sha256$" + std::u16string(200, u'9'),
      u"$pbkdf2-sha256$i=1000$" + salt + u"$" + hash + u"\u00e9",
  };
  std::u16string name = u"m";
  for (const std::u16string& stored : kStored) {
    // Gives each entry its own user, "mm", then "mmm" and so on, so an earlier row cannot affect
    // the answer.
    name += u"m";
    AddAccount({name, stored});
    SCOPED_TRACE(ToUtf8(stored.substr(0, 60)));
    // The value itself, and the empty password, never sign in.
    for (const std::u16string& offered : {stored, std::u16string()}) {
      // Expecting "InValid" also rules out an exception, which Outcome would report as a different
      // text.
      EXPECT_EQ(Level(name, offered), "InValid");
      EXPECT_EQ(Ok(name, offered), "N");
    }
  }
}

TEST_P(Hashed, AnUnknownSettingFailsEveryCallAndSaysWhy) {
  if (!Is("sqlite")) GTEST_SKIP() << "one DSN of SQLite carries the unknown setting";
  AddAccount({u"alice", u"Secret1"});
  const Value bad = u"GatekinSQLiteUnknownForm";
  // Caught by hand because the description is tested as well as the number: it must name the
  // setting and must not contain the password.
  try {
    v_.GetAccessLevel(bad, uid(), pwd(), u"Users", u"UserName", u"Password", u"Level", u"alice",
                      u"Secret1");
    ADD_FAILURE() << "no failure";
  } catch (const ComponentError& e) {
    EXPECT_EQ(e.number(), kUnspecifiedFailure);
    EXPECT_NE(e.description().find("GatekinPasswords"), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find("Secret1"), std::string::npos);
  }
  // CheckPasswordOK reports this failure as "N", where GetAccessLevel and CheckRetryCounter throw.
  EXPECT_EQ(ToUtf8(v_.CheckPasswordOK(bad, uid(), pwd(), u"Users", u"UserName", u"Password",
                                      u"alice", u"Secret1", u"Ignore")),
            "N");
  EXPECT_THROW(v_.CheckRetryCounter(bad, uid(), pwd(), u"Users", u"UserName", u"alice"),
               ComponentError);
  // Nor does naming a second DSN in the text choose another form.
  EXPECT_EQ(Outcome([&] {
              // The row and password are right and would give "3" through d().dsn alone, so the
              // failure comes from the connection text.
              return v_.GetAccessLevel(Value(d().dsn + u";DSN=GatekinSQLiteUnknownForm"), uid(),
                                       pwd(), u"Users", u"UserName", u"Password", u"Level",
                                       u"alice", u"Secret1");
            }),
            Thrown(kUnspecifiedFailure));
}

TEST_P(Hashed, TheAccountsLayerWritesAndVerifiesHashesToo) {
  // No column names are given, so the defaults of UserTable have to match the fixture's table.
  const Accounts accounts(UserTable{dsn(), uid(), pwd()});
  accounts.AddUser(UserName(u"alice"), AccessLevel(u"3"), Password(u"Secret1"));
  EXPECT_TRUE(LooksHashed(FromUtf8(Stored(u"alice"))));
  // No expiry date has been given for alice yet, so these sign-ins ask for no expiry test. The one
  // after the reset, which sets a date in 2099, leaves the argument out.
  EXPECT_TRUE(accounts.SignIn(UserName(u"alice"), Password(u"Secret1"), ExpiryTest::kNone));
  EXPECT_FALSE(accounts.SignIn(UserName(u"alice"), Password(u"secret1"), ExpiryTest::kNone));
  EXPECT_EQ(accounts.AccessLevelOf(UserName(u"alice"), Password(u"Secret1")), u"3");

  const PasswordReset reset{0, 5, Value(u"2099-01-01")};
  // Unlike UpdatePassword, which answers "Y" either way, ChangePassword returns false for a wrong
  // old password.
  EXPECT_FALSE(accounts.ChangePassword(UserName(u"alice"), Password(u"wrong"),
                                       NewPassword(u"Next1"), reset));
  EXPECT_TRUE(History().empty());  // nothing written for a wrong password
  EXPECT_TRUE(accounts.ChangePassword(UserName(u"alice"), Password(u"Secret1"),
                                      NewPassword(u"Next1"), reset));
  EXPECT_TRUE(accounts.SignIn(UserName(u"alice"), Password(u"Next1")));
  const std::vector<std::string> history = History();
  // The change writes the history itself, and the row holds the new password: Next1 counts as used
  // at once. Next12 does not, because a hash shows equality but not containment.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].starts_with("$pbkdf2-sha256$")) << history[0];
  EXPECT_TRUE(accounts.UsedBefore(UserName(u"alice"), NewPassword(u"Next1"), 3));
  EXPECT_FALSE(accounts.UsedBefore(UserName(u"alice"), NewPassword(u"Next12"), 3));
}

TEST_P(Hashed, MigrationHashesEveryClearRowOnceAndResumesAfterAStop) {
  ASSERT_EQ(Add(u"alice", u"Secret1"), "Y");
  for (const char16_t* n : {u"u1", u"u2", u"u3", u"u4", u"u5"})
    AddAccount({n, std::u16string(u"P-") + n});
  AddAccount({u"nopass", u"x"});
  // Account has no way to leave the password Null, so it is cleared afterwards. Such a row must be
  // neither counted as clear nor given a hash.
  Exec(d(), u"UPDATE " + Q(u"Users") + u" SET " + Q(u"Password") + u" = NULL WHERE " +
                Q(u"UserName") + u" = 'nopass'");
  for (int k : {-3, -2, -1})
    Exec(d(),
         u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) VALUES "
         u"('u1', " +
             DateLiteral(DayFromToday(k)) + u", 'Former" + IntegerText(-k) + u"')");
  const std::string alice = Stored(u"alice");
  const tools::PasswordTable t{dsn(), uid(), pwd(), u"Users", u"UserName", u"Password"};

  tools::PasswordState s = tools::ReadPasswordState(t);
  EXPECT_EQ(s.form, PasswordForm::kPbkdf2Sha256);
  // Only u1 to u5 count: alice is already hashed and nopass is Null.
  EXPECT_EQ(s.users_clear, 5u);
  EXPECT_EQ(s.history_clear, 3u);
  EXPECT_TRUE(s.WideEnough());

  // Stopped after the first batch, as a killed run would be.
  struct Stop {};
  // The callback throws after a batch of 2, and the next read finds 5 - 2 = 3 clear users. A batch
  // must therefore be kept before its progress is reported, or a stopped run would lose its work.
  EXPECT_THROW(tools::MigratePasswords(t, 2, [](uint64_t, uint64_t) { throw Stop{}; }), Stop);
  s = tools::ReadPasswordState(t);
  EXPECT_EQ(s.users_clear, 3u);
  std::vector<std::string> first_hashed;
  for (const char16_t* n : {u"u1", u"u2", u"u3", u"u4", u"u5"})
    if (LooksHashed(FromUtf8(Stored(n)))) first_hashed.push_back(Stored(n));
  ASSERT_EQ(first_hashed.size(), 2u);

  std::vector<uint64_t> left;
  EXPECT_EQ(tools::MigratePasswords(t, 2, [&](uint64_t, uint64_t l) { left.push_back(l); }), 0u);
  // Six clear rows remain at the start, 3 users and 3 history rows. Batches of 2 leave 4, then the
  // last user alone leaves 3, then the history leaves 1 and 0. A batch does not span both tables,
  // or the list would be 4, 2, 0.
  EXPECT_EQ(left, (std::vector<uint64_t>{4, 3, 1, 0}));
  s = tools::ReadPasswordState(t);
  EXPECT_EQ(s.users_clear + s.history_clear, 0u);
  EXPECT_EQ(Stored(u"alice"), alice);
  EXPECT_EQ(Stored(u"nopass"), "NULL");
  // A second hashing would have replaced the text noted after the stop, and the count would be 0.
  for (const std::string& h : first_hashed)  // hashed once, not again
    EXPECT_EQ(Rows(u"SELECT count(*) FROM " + Q(u"Users") + u" WHERE " + Q(u"Password") + u" = " +
                   Literal(FromUtf8(h))),
              std::vector<std::string>{"1"});
  for (const char16_t* n : {u"u1", u"u2", u"u3", u"u4", u"u5"}) {
    SCOPED_TRACE(ToUtf8(n));
    EXPECT_EQ(Level(n, std::u16string(u"P-") + n), "3");
  }
  for (const std::string& h : History()) EXPECT_TRUE(h.starts_with("$pbkdf2-sha256$")) << h;
  // Former2 was stored clear and is now a hash. Depth 3 covers all three history rows of u1, so it
  // must still be found.
  EXPECT_EQ(
      ToUtf8(v_.checkPrevPasswords(dsn(), uid(), pwd(), u"u1", u"Former2", Value(int16_t{3}))),
      "N");
}

TEST_P(Hashed, MigrationRefusesBeforeWritingAnything) {
  AddAccount({u"u1", u"P1"});
  // A DSN that keeps clear text: hashed rows could not sign in through it.
  const Dialect& clear = GetDialect(GetParam());
  const tools::PasswordTable on_clear{Value(clear.dsn), Value(clear.uid), Value(clear.pwd),
                                      u"Users",         u"UserName",      u"Password"};
  EXPECT_THROW(tools::MigratePasswords(on_clear, 10, {}), ComponentError);
  EXPECT_EQ(Stored(u"u1"), "P1");
  if (Is("sqlite")) return;  // SQLite keeps any length in any column
  // A hash at 1000 iterations takes 88 characters: 22 for the prefix, 22 of salt, a separator and
  // 43 of hash. A column of 60 cannot hold it.
  Exec(d(), Is("postgresql")
                ? u"ALTER TABLE \"Users\" ALTER COLUMN \"Password\" TYPE VARCHAR(60)"
                : u"ALTER TABLE `Users` MODIFY `Password` VARCHAR(60) COLLATE utf8mb4_nopad_bin");
  const tools::PasswordTable t{dsn(), uid(), pwd(), u"Users", u"UserName", u"Password"};
  EXPECT_FALSE(tools::ReadPasswordState(t).WideEnough());
  try {
    tools::MigratePasswords(t, 10, {});
    ADD_FAILURE() << "no refusal";
  } catch (const ComponentError& e) {
    EXPECT_NE(e.description().find("widen"), std::string::npos) << e.description();
  }
  // The clear password is still there, so the width was checked before any row was written.
  EXPECT_EQ(Stored(u"u1"), "P1");
}

GATEKIN_ON_EACH_DIALECT(Hashed);

}  // namespace
}  // namespace gatekin::testing
