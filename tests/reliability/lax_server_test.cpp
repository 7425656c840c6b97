// The component's writes on a MariaDB server outside strict mode (sql_mode
// without STRICT_TRANS_TABLES or STRICT_ALL_TABLES, as many hosts keep it):
// such a server cuts a value too long for its column, clamps a number out of
// its column's range and stores 0000-00-00 for a text that is no date, with a
// warning only. Each write method given such a value must fail as a
// data-interface failure and write nothing; a cut password must not sign in.
// A server of the test's own, whose global mode the test clears; run once
// unpooled and once pooled (GATEKIN_ODBC_POOLING, set by ctest), where a
// pooled session is also cleared by a statement of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/methods.h"
#include "tests/methods/fixture.h"
#include "tools/inspect.h"

namespace gatekin::testing {
namespace {

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// A text of n characters, none repeated within 26.
std::u16string Long(char16_t first, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(u'a' + (first - u'a' + i) % 26);
  return s;
}

// 304 characters, for VARCHAR(255) columns, and what the server would keep.
const std::u16string kLongPassword = Long(u'p', 304), kCutPassword = kLongPassword.substr(0, 255);
const std::u16string kLongName = Long(u'n', 304), kCutName = kLongName.substr(0, 255);
const std::u16string kLongText = Long(u't', 304);

using Rows = std::vector<std::vector<std::optional<std::u16string>>>;

class LaxServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PrivateServer("mariadb");
    const Dialect& d = server_->dialect();
    // New sessions take the global mode; the one session that exists (in
    // the pool, when pooled) is cleared by its own statement.
    Exec(d, u"SET GLOBAL sql_mode = ''");
    Exec(d, u"SET SESSION sql_mode = ''");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ResetTables(d());
    Exec(d(),
         u"INSERT INTO `Users` (`UserName`, `Password`, `Level`, PasswordExpiry, RetryCounter, "
         u"GraceLogins) VALUES ('alice', 'alice-pw', '3', DATE '2030-01-01', 3, 5)");
  }

  static const Dialect& d() { return server_->dialect(); }

  std::string Call(const std::string& method, std::vector<Value> args) {
    std::vector<Value> all{Value(d().dsn), Value(d().uid), Value(d().pwd)};
    all.insert(all.end(), args.begin(), args.end());
    return Outcome([&] { return Invoke(v_, method, all); });
  }

  // The three tables, each sorted.
  std::vector<Rows> Tables() const {
    std::vector<Rows> out;
    for (const char16_t* sql :
         {u"SELECT * FROM `Users` ORDER BY 1, 2, 3", u"SELECT * FROM PasswordHistory ORDER BY 1, 3",
          u"SELECT * FROM LoginAttempts ORDER BY 1, 3"})
      out.push_back(Query(d(), sql));
    return out;
  }

  static PrivateServer* server_;
  Validate v_;
};

PrivateServer* LaxServer::server_ = nullptr;

TEST_F(LaxServer, IsOutsideStrictMode) {
  EXPECT_EQ(Query(d(), u"SELECT @@GLOBAL.sql_mode").at(0).at(0), u"");
}

// gatekin doctor's reading of this server: the component's own sessions are
// strict, whatever the server's mode, which it shows.
TEST_F(LaxServer, DoctorFindsTheComponentsSessionsStrict) {
  const tools::InspectTarget target{Value(d().dsn), Value(d().uid), Value(d().pwd), u"Users",
                                    u"UserName",    u"Password",    u"Level"};
  int found = 0;
  for (const tools::Check& c : tools::Inspect(target)) {
    if (c.name != "strict-writes") continue;
    ++found;
    EXPECT_TRUE(c.ok) << c.found << "; fix: " << c.fix;
    EXPECT_NE(c.found.find("the server's own is '', outside strict mode"), std::string::npos)
        << c.found;
  }
  EXPECT_EQ(found, 1);
}

// One write with a value that the server would cut, clamp or zero.
struct Write {
  const char* what;
  std::vector<std::u16string> setup;  // fixture SQL after the one user row
  std::string method;
  std::vector<Value> args;  // after the connection's three
  std::string want;
  // After it: sign-ins that must fail (user name, password).
  std::vector<std::pair<std::u16string, std::u16string>> refused_sign_ins{};
  // Whether a step before the failing write changed the user table, as the
  // method's own rules allow.
  bool users_written = false;
};

const std::string kData = Answered(kDataError), kDataInt = "@i4:" + Answered(kDataError),
                  kRange = Answered(kNumericOutOfRange);

const Write kWrites[] = {
    {"AddUser, a password too long",
     {},
     "AddUser",
     {u"Users", u"UserName", u"Level", u"Password", u"bob", u"1", kLongPassword},
     kData,
     {{u"bob", kCutPassword}}},
    {"AddUser, a user name too long",
     {},
     "AddUser",
     {u"Users", u"UserName", u"Level", u"Password", kLongName, u"1", u"bob-pw"},
     kData,
     {{kCutName, u"bob-pw"}}},
    {"AddUser, a level too long",
     {},
     "AddUser",
     {u"Users", u"UserName", u"Level", u"Password", u"bob", kLongText, u"bob-pw"},
     kData,
     {{u"bob", u"bob-pw"}}},
    {"UpdatePassword, a new password too long",
     {},
     "UpdatePassword",
     {u"Users", u"UserName", u"Password", u"alice", kLongPassword, u"alice-pw"},
     "N",
     {{u"alice", kCutPassword}}},
    {"UpdatePasswordEtc, a new password too long",
     {},
     "UpdatePasswordEtc",
     {u"Users", u"UserName", u"Password", u"alice", kLongPassword, u"alice-pw", 3, 5,
      u"01/Jan/2031"},
     "N",
     {{u"alice", kCutPassword}}},
    {"UpdatePasswordEtc, an expiry that is no date",
     {},
     "UpdatePasswordEtc",
     {u"Users", u"UserName", u"Password", u"alice", u"new-pw", u"alice-pw", 3, 5, u"no date"},
     "N",
     {{u"alice", u"new-pw"}}},
    {"UpdateUserAccess, a level too long",
     {},
     "UpdateUserAccess",
     {u"Users", u"UserName", u"Level", u"alice", kLongText},
     kData},
    {"UpdatePasswordHistory, a password too long",
     {},
     "UpdatePasswordHistory",
     {u"alice", kLongPassword, u"01/Jan/2031"},
     kDataInt},
    {"UpdatePasswordHistory, a date that is no date",
     {},
     "UpdatePasswordHistory",
     {u"alice", u"alice-pw", u"no date"},
     kDataInt},
    // A user table whose passwords are longer than the history's.
    {"PasswordExpiry, a stored password too long for the history",
     {u"ALTER TABLE `Users` MODIFY `Password` VARCHAR(400) COLLATE utf8mb4_nopad_bin",
      u"UPDATE `Users` SET `Password` = '" + kLongPassword + u"'"},
     "PasswordExpiry",
     {u"Users", u"UserName", u"Password", u"alice", 5},
     kData,
     {},
     true},
    {"UpdateLoginAttempts, a reason too long",
     {},
     "UpdateLoginAttempts",
     {u"Users", u"alice", kLongText},
     kDataInt},
    {"UpdateLoginAttempts, a user name too long",
     {},
     "UpdateLoginAttempts",
     {u"Users", kLongName, u"R"},
     kDataInt},
    // A counter column narrower than the component's 16 bits.
    {"ResetRetryCounter, a count out of the column's range",
     {u"ALTER TABLE `Users` MODIFY RetryCounter TINYINT"},
     "ResetRetryCounter",
     {u"Users", u"UserName", u"alice", 300},
     kRange},
};

TEST_F(LaxServer, WritesThatDoNotFitFailAndWriteNothing) {
  for (const Write& w : kWrites) {
    SCOPED_TRACE(w.what);
    SetUp();
    for (const std::u16string& sql : w.setup) Exec(d(), sql);
    std::vector<Rows> before = Tables();
    EXPECT_EQ(Call(w.method, w.args), w.want);
    std::vector<Rows> after = Tables();
    if (w.users_written) before.erase(before.begin()), after.erase(after.begin());
    EXPECT_EQ(after, before);
    for (const auto& [name, password] : w.refused_sign_ins) {
      EXPECT_EQ(
          Call("GetAccessLevel", {u"Users", u"UserName", u"Password", u"Level", name, password}),
          "InValid");
    }
  }
}

// What fits is written as before: each write method once, dates included.
TEST_F(LaxServer, WritesThatFitAreWritten) {
  EXPECT_EQ(
      Call("AddUser", {u"Users", u"UserName", u"Level", u"Password", u"bob", u"1", kCutPassword}),
      "Y");
  EXPECT_EQ(Call("UpdatePasswordEtc", {u"Users", u"UserName", u"Password", u"alice", u"new-pw",
                                       u"alice-pw", 2, 4, u"01/Jan/2031"}),
            "Y");
  EXPECT_EQ(Call("PasswordExpiry", {u"Users", u"UserName", u"Password", u"alice", 5}), "Y");
  EXPECT_EQ(Call("UpdateLoginAttempts", {u"Users", u"alice", u"OK"}), "Y");
  EXPECT_EQ(Call("ResetRetryCounter", {u"Users", u"UserName", u"alice", -32768}), "Y");
  EXPECT_EQ(
      Call("GetAccessLevel", {u"Users", u"UserName", u"Password", u"Level", u"bob", kCutPassword}),
      "1");
  const Rows users = Query(d(),
                           u"SELECT `Password`, RetryCounter, GraceLogins FROM `Users` "
                           u"WHERE `UserName` = 'alice'");
  EXPECT_EQ(users, (Rows{{u"new-pw", u"-32768", u"4"}}));
  EXPECT_EQ(Query(d(),
                  u"SELECT count(*) FROM PasswordHistory WHERE UsersName = 'alice' AND "
                  u"UsersPassword = 'new-pw'")
                .at(0)
                .at(0),
            u"1");
}

}  // namespace
}  // namespace gatekin::testing
