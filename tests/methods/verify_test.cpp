// GetAccessLevel and CheckPasswordOK on each data source.
#include <gtest/gtest.h>

#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// Both helpers sign in with the same kind of name and password pair but report differently.
// GetAccessLevel returns the stored level or "InValid" and lets failures out as exceptions, while
// CheckPasswordOK reduces every outcome, failures included, to "Y" or "N". Several tests run one
// pair through both to keep the two in step.
class Verify : public DataTest {
 protected:
  // The table and level column can be replaced so that the failure tests can name ones that do not
  // exist.
  std::string Level(const Value& name, const Value& password, const Value& table = u"Users",
                    const Value& level_column = u"Level") {
    return Outcome([&] {
      return v_.GetAccessLevel(dsn(), uid(), pwd(), table, u"UserName", u"Password", level_column,
                               name, password);
    });
  }
  // db_type decides whether the expiry date takes part in the check; "Ignore" leaves it out.
  std::string Ok(const Value& name, const Value& password, const Value& db_type,
                 const Value& table = u"Users") {
    return Outcome([&] {
      return v_.CheckPasswordOK(dsn(), uid(), pwd(), table, u"UserName", u"Password", name,
                                password, db_type);
    });
  }
};

TEST_P(Verify, MatchesNameAndPasswordExactly) {
  AddAccount({u"alice", u"Secret1"});
  AddAccount({u"o'brien; --", u"pa'ss\"w;rd/*", u"admin"});
  // Through bound values: the SQLite3 driver has only the narrow API, and
  // unixODBC cannot carry text beyond the BMP in a statement's own text to it.
  ASSERT_EQ(ToUtf8(v_.AddUser(dsn(), uid(), pwd(), u"Users", u"UserName", u"Level", u"Password",
                              u"grüße 🔑", u"7", u"пароль🔑")),
            "Y");
  struct Case {
    std::u16string name, password;
    std::string level, ok;
  };
  // A trailing space, an empty password and a name cut at its quote must all fail. The OR '1'='1
  // texts would match every row if they became part of the statement, but as bound values they
  // match none.
  const Case kCases[] = {
      {u"alice", u"Secret1", "3", "Y"},
      {u"alice", u"secret1", "InValid", "N"},  // password columns compare case-sensitively
      {u"alice", u"Secret1 ", "InValid", "N"},
      {u"alice", u"", "InValid", "N"},
      {u"o'brien; --", u"pa'ss\"w;rd/*", "admin", "Y"},
      {u"o'brien", u"pa'ss\"w;rd/*", "InValid", "N"},
      {u"alice' OR '1'='1", u"x' OR '1'='1", "InValid", "N"},
      {u"grüße 🔑", u"пароль🔑", "7", "Y"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.name) + " / " + ToUtf8(c.password));
    EXPECT_EQ(Level(c.name, c.password), c.level);
    EXPECT_EQ(Ok(c.name, c.password, u"Ignore"), c.ok);
  }
  // Three accounts were added, so a count of 3 shows that no text from the cases ran as a
  // statement.
  EXPECT_EQ(Rows(u"SELECT count(*) FROM " + Q(u"Users")), std::vector<std::string>{"3"});
}

TEST_P(Verify, UserNamesCompareExactlyWithTheShippedSchemas) {
  AddAccount({u"alice", u"Secret1"});
  // MariaDB's name column takes a binary collation without padding there.
  EXPECT_EQ(Level(u"ALICE", u"Secret1"), "InValid");
  EXPECT_EQ(Level(u"alice ", u"Secret1"), "InValid");
}

TEST_P(Verify, DuplicatesAndNullLevels) {
  AddAccount({u"twin", u"pw", u"first"});
  AddAccount({u"twin", u"pw", u"second"});
  AddAccount({u"nolevel", u"pw", std::nullopt});
  AddAccount({u"number", u"pw", u"12"});
  const std::string twin = Level(u"twin", u"pw");
  // Two rows match and neither is preferred, so the level of either one is accepted.
  EXPECT_TRUE(twin == "first" || twin == "second") << twin;
  EXPECT_EQ(Ok(u"twin", u"pw", u"Ignore"), "N");  // only exactly one row answers "Y"
  // The password is right, but a Null level cannot be returned as text. CheckPasswordOK does not
  // depend on the level and still answers "Y" for the same account.
  EXPECT_EQ(Level(u"nolevel", u"pw"), "#94");
  EXPECT_EQ(Ok(u"nolevel", u"pw", u"Ignore"), "Y");
  EXPECT_EQ(Level(u"number", u"pw"), "12");
  EXPECT_EQ(Level(Value::Null(), Value()), "InValid");  // Null and Empty are bound as ""
}

TEST_P(Verify, ExpiryConditionFollowsDBType) {
  AddAccount({u"fresh", u"pw", u"1", 30});
  AddAccount({u"today", u"pw", u"1", 0});
  AddAccount({u"expired", u"pw", u"1", -1});
  // This account has no expiry date. A comparison with NULL is not true in SQL, so it passes only
  // where the expiry condition is left out.
  AddAccount({u"never", u"pw", u"1", std::nullopt});
  // The expiry day itself still counts as valid: 30 and 0 give "Y", -1 gives "N".
  auto on_or_after_today = [](int days) { return days >= 0 ? "Y" : "N"; };
  struct Case {
    const char16_t* name;
    Value db_type;
    std::string want;
  };
  // Only the exact text "Ignore" or a Null drops the expiry condition. Other values, Empty and the
  // number 5 among them, keep it, so the expired account is refused.
  const Case kCases[] = {
      {u"expired", u"Ignore", "Y"},
      {u"expired", Value::Null(), "Y"},
      {u"never", u"Ignore", "Y"},
      {u"never", u"other", "N"},
      {u"fresh", u"other", on_or_after_today(30)},
      {u"today", u"other", on_or_after_today(0)},
      {u"expired", u"other", on_or_after_today(-1)},
      {u"expired", u"ignore", on_or_after_today(-1)},  // another letter case is no match
      {u"expired", u"Ignore ", on_or_after_today(-1)},
      {u"expired", Value(), on_or_after_today(-1)},
      {u"expired", 5, on_or_after_today(-1)},
      // No data source here reads a date between number signs: a failure, answered "N".
      {u"fresh", u"Access", "N"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.name) + std::string(" ") + Describe(c.db_type));
    EXPECT_EQ(Ok(c.name, u"pw", c.db_type), c.want);
  }
}

TEST_P(Verify, FailuresEndGetAccessLevelAndAnswerNFromCheckPasswordOK) {
  AddAccount({u"alice", u"pw"});
  EXPECT_EQ(Level(u"alice", u"pw", u"NoSuchTable"), Thrown(kTableNotFound));
  EXPECT_EQ(Ok(u"alice", u"pw", u"Ignore", u"NoSuchTable"), "N");
  EXPECT_EQ(Level(u"alice", u"pw", u"Users", u"NoSuchColumn"), Thrown(kStatementError));
  // An empty table name still reaches the data source, and the data sources disagree: SQLite
  // reports a missing table, the servers a faulty statement.
  EXPECT_EQ(Level(u"alice", u"pw", u""),
            Is("sqlite") ? Thrown(kTableNotFound) : Thrown(kStatementError));

  // The helpers always use the fixture's data source, so an unreachable one needs direct calls.
  std::string unreachable = Outcome([&] {
    return v_.GetAccessLevel(u"NoSuchDSN", uid(), pwd(), u"Users", u"UserName", u"Password",
                             u"Level", u"alice", u"pw");
  });
  EXPECT_EQ(unreachable, Thrown(kUnspecifiedFailure));
  EXPECT_EQ(Outcome([&] {
              return v_.CheckPasswordOK(u"NoSuchDSN", uid(), pwd(), u"Users", u"UserName",
                                        u"Password", u"alice", u"pw", u"Ignore");
            }),
            "N");
}

TEST_P(Verify, TableNamesAreDelimitedIdentifiers) {
  Exec(d(), u"CREATE TABLE " + Q(u"My Users") + u" (" + Q(u"UserName") + u" VARCHAR(50), " +
                Q(u"Password") + u" VARCHAR(50), " + Q(u"Level") +
                u" VARCHAR(50), PasswordExpiry VARCHAR(20))");
  Exec(d(), u"INSERT INTO " + Q(u"My Users") + u" VALUES ('bob', 'pw', '2', NULL)");
  // Left empty on the remaining data source, where the schema-qualified lookup below is skipped.
  const std::u16string schema = Is("sqlite") ? u"main" : Is("postgresql") ? u"public" : u"";
  EXPECT_EQ(Level(u"bob", u"pw", u"My Users"), "2");
  // This table has no PasswordExpiry column, so the lookup also shows that GetAccessLevel does not
  // need one.
  Exec(d(), u"CREATE TABLE " + Q(u"Benützer Ω") + u" (" + Q(u"UserName") + u" VARCHAR(50), " +
                Q(u"Password") + u" VARCHAR(50), " + Q(u"Level") + u" VARCHAR(50))");
  Exec(d(), u"INSERT INTO " + Q(u"Benützer Ω") + u" VALUES ('bob', 'pw', '4')");
  EXPECT_EQ(Level(u"bob", u"pw", u"Benützer Ω"), "4");
  Exec(d(), u"DROP TABLE " + Q(u"Benützer Ω"));
  // The brackets are delimiters and not part of the name, so this must find the same table as the
  // plain name with its space.
  EXPECT_EQ(Level(u"bob", u"pw", u"[My Users]"), "2");
  if (!schema.empty()) {
    EXPECT_EQ(Level(u"bob", u"pw", schema + u".[My Users]"), "2");
  }
  // SQLite refuses a name with a quote: its driver would misread it.
  EXPECT_EQ(Level(u"bob", u"pw", u"My Users\"; DROP TABLE Users; --"),
            Is("sqlite") ? Thrown(kStatementError) : Level(u"bob", u"pw", u"NoSuchTable"));
  Exec(d(), u"DROP TABLE " + Q(u"My Users"));
  // This test adds no accounts to Users, so the count is 0. Had the DROP inside the table name
  // run, the query itself would fail.
  EXPECT_EQ(Rows(u"SELECT count(*) FROM " + Q(u"Users")), std::vector<std::string>{"0"});
}

// A driver reads the connection text up to its 16-bit length or a NUL: a
// password with anything behind those points must not sign in as the password.
TEST_P(Verify, ConnectionTextsADriverWouldCutAreRefused) {
  AddAccount({u"alice", u"pw"});
  // Adding 65536 characters leaves the low 16 bits of a length unchanged: 100 becomes 65636, which
  // is cut back to 100. The second tail needs its explicit length of 5, because the constructor
  // would otherwise stop at the leading NUL and give an empty tail.
  const std::u16string kTails[] = {std::u16string(65536, u'x'), std::u16string(u"\0junk", 5)};
  for (const std::u16string& tail : kTails) {
    SCOPED_TRACE(tail.size());
    // The password is correct up to the tail, so a cut at either point would let the sign-in
    // succeed and return a level.
    EXPECT_EQ(Outcome([&] {
                return v_.GetAccessLevel(dsn(), uid(), Value(d().pwd + tail), u"Users", u"UserName",
                                         u"Password", u"Level", u"alice", u"pw");
              }),
              Thrown(kUnspecifiedFailure));
  }
}

// Two table names are used because they can fail in different ways, and each description has to be
// checked.
TEST_P(Verify, NoPasswordInAnyDescription) {
  for (const Value& table : {Value(u"NoSuchTable"), Value(u"")}) {
    try {
      v_.GetAccessLevel(dsn(), uid(), pwd(), table, u"UserName", u"Password", u"Level", u"a", u"b");
      // Reached only if the call did not throw; without it, a missing failure would pass
      // unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const ComponentError& e) {
      // Searching for empty text finds it at position 0, so the check would fail on a data source
      // that has no password.
      if (!d().pwd.empty()) {
        EXPECT_EQ(e.description().find(ToUtf8(d().pwd)), std::string::npos);
      }
    }
  }
}

GATEKIN_ON_EACH_DIALECT(Verify);

}  // namespace
}  // namespace gatekin::testing
