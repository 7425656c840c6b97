// Password change, expiry and history, and user administration on each data source.
#include <gtest/gtest.h>

#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

// Namespace scope means this is constructed before the first test runs and lasts to the end of the
// program. The tests below write and compare month names as text, 01/Jan/2030 for one, and LC_ALL
// takes precedence over LANG and the other LC_ settings.
const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// Each helper calls one component method with the fixed table and column names and passes the
// result through Outcome, so that tests can compare answers and failures as text. An answer alone
// proves little here, since "Y" can also mean that no row matched. The tests therefore read the
// tables back with UserRows, Expiries and HistoryRows after the call.
class Maintenance : public DataTest {
 protected:
  // An Empty dsn_value stands for the fixture's data source, so an Empty DSN itself cannot be
  // tested through this helper. Add and Access follow the same rule.
  std::string Update(const Value& name, const Value& new_password, const Value& old_password,
                     const Value& dsn_value = Value()) {
    return Outcome([&] {
      return v_.UpdatePassword(dsn_value.is_empty() ? dsn() : dsn_value, uid(), pwd(), u"Users",
                               u"UserName", u"Password", name, new_password, old_password);
    });
  }
  std::string UpdateEtc(const Value& name, const Value& new_password, const Value& old_password,
                        const Value& retry, const Value& grace, const Value& expiry) {
    return Outcome([&] {
      return v_.UpdatePasswordEtc(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", name,
                                  new_password, old_password, retry, grace, expiry);
    });
  }
  std::string Expiry(const Value& name, const Value& days) {
    return Outcome([&] {
      return v_.PasswordExpiry(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", name, days);
    });
  }
  std::string Add(const Value& name, const Value& level, const Value& password,
                  const Value& dsn_value = Value()) {
    return Outcome([&] {
      return v_.AddUser(dsn_value.is_empty() ? dsn() : dsn_value, uid(), pwd(), u"Users",
                        u"UserName", u"Level", u"Password", name, level, password);
    });
  }
  std::string Access(const Value& name, const Value& level, const Value& dsn_value = Value()) {
    return Outcome([&] {
      return v_.UpdateUserAccess(dsn_value.is_empty() ? dsn() : dsn_value, uid(), pwd(), u"Users",
                                 u"UserName", u"Level", name, level);
    });
  }
  // Reads every row of Users, sorted by password and not by name, so a test with two accounts gets
  // two entries.
  std::vector<std::string> Expiries() {
    return Rows(u"SELECT PasswordExpiry FROM " + Q(u"Users") + u" ORDER BY " + Q(u"Password"));
  }
  std::vector<std::string> HistoryRows() {
    return Rows(
        u"SELECT UsersName, PasswordEffDate, UsersPassword FROM PasswordHistory ORDER BY "
        u"UsersPassword");
  }
  // A date as the data source gives it back: a DATE in ISO form on the
  // servers, the text stored on SQLite.
  std::string StoredDate(int days_from_today, bool trailing_space = false) {
    // The offset counts from the current day: 0 is today and -1 is yesterday.
    const CivilTime t = DayFromToday(days_from_today);
    if (!Is("sqlite")) {
      char buf[16];
      // The zero padding has to match ISO form, as in 2030-01-05. That is ten characters and a
      // terminator, which fits the buffer.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
      return buf;
    }
    // On SQLite the history row keeps its date with a space behind it, while the Users column has
    // none. Callers pass true when they compare history; on the servers the flag changes nothing,
    // because a DATE holds no text.
    return ToUtf8(PatternDateText(t, u"dd/mmm/yyyy")) + (trailing_space ? " " : "");
  }
};

TEST_P(Maintenance, UpdatePasswordNeedsTheOldPasswordAndAlwaysSaysY) {
  AddAccount({u"alice", u"old"});
  EXPECT_EQ(Update(u"alice", u"new", u"wrong"), "Y");
  EXPECT_EQ(Update(u"nobody", u"new", u"old"), "Y");
  // The fields are password, level, retry and grace. An account added without further arguments
  // has level 3, retry 3 and grace 5.
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"old|3|3|5"});
  // The quote and the comment marks must arrive as data. Pasted into the statement's text, the
  // quote would end the string early.
  EXPECT_EQ(Update(u"alice", u"n'ew; --", u"old"), "Y");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"n'ew; --|3|3|5"});
  // The old password is right this time, so the "N" can only come from the data source name.
  EXPECT_EQ(Update(u"alice", u"x", u"n'ew; --", u"NoSuchDSN"), "N");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"n'ew; --|3|3|5"});
}

TEST_P(Maintenance, UpdatePasswordEtcConvertsInOrderAndWritesTheCallersExpiryText) {
  AddAccount({u"alice", u"old"});
  struct Case {
    Value retry, grace, expiry;
    std::string want;
  };
  // Retry is converted first, then grace, then expiry. In the first case all three are bad and
  // retry answers #13. With retry mended, 40000 is above the 16-bit maximum of 32767 and gives #6.
  // With both mended, the Null expiry is left and gives #94.
  const Case kCases[] = {
      {u"abc", 40000, Value::Null(), "#13"},  // the first failing conversion names the number
      {1, 40000, Value::Null(), "#6"},
      {1, 2, Value::Null(), "#94"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(UpdateEtc(u"alice", u"new", u"old", c.retry, c.grace, c.expiry), c.want);
    // Every conversion comes before the write, so a failing one leaves the whole row as it was.
    EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"old|3|3|5"});
  }
  EXPECT_EQ(UpdateEtc(u"alice", u"new", u"wrong", 1, 1, u"01/Jan/2030"), "Y");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"old|3|3|5"});
  const std::u16string expiry = PatternDateText(DayFromToday(10), u"dd/mmm/yyyy");
  // Halves round to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. The pair rules out other
  // methods, since rounding up would store 3 and 4, and cutting off would store 2 and 3.
  EXPECT_EQ(UpdateEtc(u"alice", u"new", u"old", 2.5, 3.5, expiry), "Y");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"new|3|2|4"});
  EXPECT_EQ(Expiries(), std::vector<std::string>{StoredDate(10)});
  // Empty text empties a text column; a DATE column refuses it, and the update answers "N".
  EXPECT_EQ(UpdateEtc(u"alice", u"newer", u"new", 0, 0, u""), Is("sqlite") ? "Y" : "N");
  // Where the update is refused, the date written by the call before it must still be there.
  EXPECT_EQ(Expiries(), std::vector<std::string>{Is("sqlite") ? "" : StoredDate(10)});
}

TEST_P(Maintenance, PasswordExpiryWritesTheDateAndRecordsTheStoredPassword) {
  AddAccount({u"alice", u"pw1"});
  struct Case {
    Value days;
    int offset;
  };
  // Empty counts as 0 and numeric text as its number. Fractions round to the nearest day: 0.6
  // gives 1 and -1.6 gives -2, where cutting off would give 0 and -1.
  const Case kCases[] = {{0, 0},   {Value(), 0}, {30, 30}, {u"30", 30},
                         {-1, -1}, {0.4, 0},     {0.6, 1}, {-1.6, -2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.days));
    // Without a reset the rows of earlier cases would pile up, and the comparisons below expect
    // exactly one account and one history row.
    ResetTables(d());
    AddAccount({u"alice", u"pw1"});
    EXPECT_EQ(Expiry(u"alice", c.days), "Y");
    EXPECT_EQ(Expiries(), std::vector<std::string>{StoredDate(c.offset)});
    // The caller passes no password, so pw1 can only have been read from the account's own row.
    EXPECT_EQ(HistoryRows(),
              std::vector<std::string>{"alice|" + StoredDate(c.offset, true) + "|pw1"});
  }
  for (const Value& bad : {Value(u"abc"), Value::Null(), Value(1e9)}) {
    SCOPED_TRACE(Describe(bad));
    ResetTables(d());
    // The account starts with no expiry, so a date written before the failure would show up
    // instead of NULL.
    AddAccount({u"alice", u"pw1", u"3", std::nullopt});
    EXPECT_EQ(Expiry(u"alice", bad)[0], '#');
    EXPECT_EQ(Expiries(), std::vector<std::string>{"NULL"});
    EXPECT_TRUE(HistoryRows().empty());
  }
  EXPECT_EQ(Expiry(u"alice", u"abc"), "#13");
  EXPECT_EQ(Expiry(u"alice", Value::Null()), "#94");
  // 1e9 converts as a number, but it lies more than two million years ahead, so it is the date
  // that fails and not the conversion.
  EXPECT_EQ(Expiry(u"alice", 1e9), "#5");
}

// The method works in steps without undoing earlier ones: a failure while recording history leaves
// the new expiry in Users.
TEST_P(Maintenance, PasswordExpiryAnswersEachFailureAndKeepsEarlierEffects) {
  AddAccount({u"alice", u"pw1", u"3", std::nullopt});
  AddAccount({u"nullpw", u"", u"3", std::nullopt});
  Exec(d(), u"UPDATE " + Q(u"Users") + u" SET " + Q(u"Password") + u" = NULL WHERE " +
                Q(u"UserName") + u" = 'nullpw'");
  EXPECT_EQ(Expiry(u"nobody", 5), "3021");  // no row to read the password from
  EXPECT_TRUE(HistoryRows().empty());
  EXPECT_EQ(Expiry(u"nullpw", 5), "Y");  // a Null password is recorded as empty text
  // Rows shows a database Null as "NULL", so the empty last field proves that empty text was
  // stored.
  EXPECT_EQ(HistoryRows(), std::vector<std::string>{"nullpw|" + StoredDate(5, true) + "|"});
  // With the history table gone, the last step fails after Users has already been updated.
  Exec(d(), u"DROP TABLE PasswordHistory");
  const std::string failed = Expiry(u"alice", 7);
  EXPECT_EQ(failed, Answered(kTableNotFound));
  EXPECT_EQ(Rows(u"SELECT PasswordExpiry FROM " + Q(u"Users") + u" WHERE " + Q(u"UserName") +
                 u" = 'alice'"),
            std::vector<std::string>{StoredDate(7)});  // the expiry stays written
}

TEST_P(Maintenance, PasswordExpiryWritesEveryRowAndRecordsOne) {
  AddAccount({u"twin", u"a", u"3", std::nullopt});
  AddAccount({u"twin", u"b", u"3", std::nullopt});
  EXPECT_EQ(Expiry(u"twin", 1), "Y");
  EXPECT_EQ(Expiries(), (std::vector<std::string>{StoredDate(1), StoredDate(1)}));
  const auto history = HistoryRows();
  // This has to stop the test, because the next lines read history[0]. Which of the two passwords
  // is recorded is left open, so either one passes.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0] == "twin|" + StoredDate(1, true) + "|a" ||
              history[0] == "twin|" + StoredDate(1, true) + "|b");
}

TEST_P(Maintenance, UpdatePasswordHistoryAddsOneRowOrAnswersTheNumber) {
  const std::u16string date = PatternDateText(DayFromToday(3), u"dd/mmm/yyyy");
  // The spaces around the name are kept, and a Null password is stored as empty text.
  EXPECT_EQ(v_.UpdatePasswordHistory(dsn(), uid(), pwd(), u" bob ", Value::Null(), date),
            Value(u"Y"));
  EXPECT_EQ(HistoryRows(), std::vector<std::string>{" bob |" + StoredDate(3, true) + "|"});
  Exec(d(), u"DROP TABLE PasswordHistory");
  Value failed = v_.UpdatePasswordHistory(dsn(), uid(), pwd(), u"bob", u"pw", date);
  // Calling the method directly lets the test see the type: a failure comes back as a number, not
  // as text.
  EXPECT_EQ(failed.kind(), Kind::Int32);
  EXPECT_EQ(failed.int32(), kTableNotFound);
}

TEST_P(Maintenance, AddUserConvertsStrictlyAndAnswersEveryFailure) {
  EXPECT_EQ(Add(u"alice", 3, Value()), "Y");
  // An Empty password is stored as empty text, and retry and grace stay NULL because AddUser does
  // not fill them.
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"|3|NULL|NULL"});
  EXPECT_EQ(Add(u"alice", u"admin", u"pw"), "Y");  // nothing keeps names apart
  EXPECT_EQ(UserRows(u"alice").size(), 2u);
  // Each entry has a single Null in a different place. Any of them answers 94 as plain text, where
  // PasswordExpiry gives "#94", and no row for bob may appear.
  for (const auto& [name, level, password] :
       {std::tuple{Value::Null(), Value(u"1"), Value(u"p")},
        std::tuple{Value(u"bob"), Value::Null(), Value(u"p")},
        std::tuple{Value(u"bob"), Value(u"1"), Value::Null()}}) {
    EXPECT_EQ(Add(name, level, password), "94");
  }
  Value a, b;  // references in a cycle: nothing to read
  a = Value::Ref(&b);
  b = Value::Ref(&a);
  EXPECT_EQ(Add(u"bob", u"1", u"p", Value::Ref(&a)), Answered(kTypeMismatch));
  EXPECT_TRUE(UserRows(u"bob").empty());
  EXPECT_EQ(Add(u"bob", u"1", u"p", u"NoSuchDSN"), Answered(kUnspecifiedFailure));
  // Two rows named alice exist by now, and a unique index cannot be created over duplicates, so
  // the table is emptied first.
  Exec(d(), u"DELETE FROM " + Q(u"Users"));
  Exec(d(), u"CREATE UNIQUE INDEX users_unique ON " + Q(u"Users") + u" (" + Q(u"UserName") + u")");
  EXPECT_EQ(Add(u"carol", u"1", u"p"), "Y");
  EXPECT_EQ(Add(u"carol", u"1", u"p"),
            Is("sqlite") ? Answered(kUnspecifiedFailure) : Answered(kConstraintViolation));
}

// The matching rows are counted before anything is written: none gives the message, two give "N"
// with both levels untouched, and one goes on to the update.
TEST_P(Maintenance, UpdateUserAccessOnlyForExactlyOneRow) {
  AddAccount({u"alice", u"pw"});
  AddAccount({u"twin", u"a"});
  AddAccount({u"twin", u"b"});
  EXPECT_EQ(Access(u"nobody", u"9"), "User doesn't exist");
  EXPECT_EQ(Access(u"twin", u"9"), "N");
  EXPECT_EQ(Rows(u"SELECT " + Q(u"Level") + u" FROM " + Q(u"Users") + u" WHERE " + Q(u"UserName") +
                 u" = 'twin'"),
            (std::vector<std::string>{"3", "3"}));
  EXPECT_EQ(Access(u"alice", 7), "Y");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw|7|3|5"});
  // A Null level is stored as empty text here, whereas AddUser refuses it with 94.
  EXPECT_EQ(Access(u"alice", Value::Null()), "Y");
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw||3|5"});
  // The count has run: a level with nothing to read fails the update, which answers.
  Value a, b;
  a = Value::Ref(&b);
  b = Value::Ref(&a);
  EXPECT_EQ(Access(u"alice", Value::Ref(&a)), Answered(kTypeMismatch));
  EXPECT_EQ(UserRows(u"alice"), std::vector<std::string>{"pw||3|5"});
  // The count is the first statement to need the data source, and its failure is thrown. A failure
  // in the later update is answered instead.
  EXPECT_EQ(Access(u"alice", u"1", u"NoSuchDSN"), Thrown(kUnspecifiedFailure));
}

GATEKIN_ON_EACH_DIALECT(Maintenance);

}  // namespace
}  // namespace gatekin::testing
