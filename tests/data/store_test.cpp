// The store against each real data source: bound values, delimited
// identifiers, reading results, failure numbers and their descriptions, the
// connection text, handle release, and the SQLite extension.
#include "store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/locale.h"
#include "gatekin/error.h"
#include "gatekin/value.h"
#include "store/connection_cache.h"
#include "store/seam.h"
#include "tests/data/harness.h"
#include "tests/data/per_dialect.h"

namespace gatekin::store {
namespace {

using testing::ConnectString;
using testing::Dialect;
using testing::Exec;
using testing::GetDialect;
using testing::PerDialect;
using testing::Query;

constexpr int32_t kRuns = 1;     // the statement runs without a failure
constexpr int32_t kNotHere = 0;  // the case does not apply to this data source

// The failure that f ends with; a test failure when it ends without one.
std::optional<ComponentError> FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComponentError& e) {
    return e;
  }
  return std::nullopt;
}

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // unixODBC turns the statement text for a driver with only the narrow API
    // (the SQLite3 driver) into the process's character set.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    d_ = &GetDialect(GetParam());
    testing::ResetTables(*d_);
    cs_ = ConnectString(*d_);
  }
  // name written delimited by hand, for setting up tables that the store then reaches.
  std::u16string Quoted(std::u16string_view name) const { return testing::Delimited(*d_, name); }
  // The failure must not show the password it was given, nor the harness's one.
  void ExpectNoSecrets(const ComponentError& e, std::u16string_view extra = {}) const {
    if (!d_->pwd.empty()) {
      EXPECT_EQ(e.description().find(ToUtf8(d_->pwd)), std::string::npos);
    }
    if (!extra.empty()) {
      EXPECT_EQ(e.description().find(ToUtf8(extra)), std::string::npos);
    }
  }

  const Dialect* d_ = nullptr;
  std::u16string cs_;
};

TEST_P(StoreTest, BoundValuesMatchExactlyAndChangeNothingElse) {
  const std::u16string_view kValues[] = {
      u"O'Brien",         u"x' OR '1'='1",   u"a; DROP TABLE Users; --",
      u"-- comment",      u"/* block */",    u"\"double\"",
      u"`tick`",          u"[bracket]",      u"back\\slash",
      u"{0} ? %s",        u"Zoë Straße",     u"\U0001F600 non-BMP",
      u"trailing space ", u" leading space", u"",
  };
  for (std::u16string_view v : kValues) {
    Call call(cs_);
    call.RunStatement(u"INSERT INTO {0} ({1}, {2}) VALUES (?, ?)",
                      {u"Users", u"UserName", u"Password"}, {std::u16string(v), std::u16string(v)});
  }
  for (std::u16string_view v : kValues) {
    SCOPED_TRACE(ToUtf8(v));
    Call call(cs_);
    Recordset& rs = call.RunStatement(
        u"SELECT COUNT(*) AS PasswordCount FROM {0} WHERE {1} = ? AND {2} = ?",
        {u"Users", u"UserName", u"Password"}, {std::u16string(v), std::u16string(v)});
    EXPECT_EQ(rs.Field(u"PasswordCount"), Value(int32_t{1}));
    Recordset& back = call.RunStatement(u"SELECT {0} AS pUsersPassword FROM {1} WHERE {0} = ?",
                                        {u"Password", u"Users"}, {std::u16string(v)});
    ASSERT_FALSE(back.Eof());
    EXPECT_EQ(back.Field(u"pUsersPassword"), Value(v));  // the empty text stays text, not NULL
  }
  auto rows = Query(*d_, u"SELECT COUNT(*) FROM " + Quoted(u"Users"));
  EXPECT_EQ(rows.at(0).at(0), std::u16string(u"15"));
  EXPECT_NO_THROW(Query(*d_, u"SELECT COUNT(*) FROM PasswordHistory"));
}

TEST_P(StoreTest, BindsSixteenBitIntegers) {
  for (int16_t n : {int16_t{-32768}, int16_t{0}, int16_t{32767}}) {
    SCOPED_TRACE(n);
    Call call(cs_);
    call.RunStatement(u"DELETE FROM {0}", {u"Users"}, {});
    call.RunStatement(u"INSERT INTO {0} ({1}, RetryCounter) VALUES (?, ?)", {u"Users", u"UserName"},
                      {std::u16string(u"u"), n});
    Recordset& rs =
        call.RunStatement(u"SELECT RetryCounter FROM {0} WHERE RetryCounter = ?", {u"Users"}, {n});
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Field(u"RetryCounter"), Value(n));
  }
}

TEST_P(StoreTest, CallerGivenNamesReachTheirTablesAndColumns) {
  // given: as the caller writes it; table, column: the names it stands for.
  struct Case {
    std::u16string_view given_table, table, given_column, column;
  };
  const Case kCases[] = {
      {u"My Users", u"My Users", u"User Name", u"User Name"},
      {u"[My Users]", u"My Users", u"[User Name]", u"User Name"},
      {u"SCHEMA.ted", u"ted", u"c", u"c"},  // a qualified name: SCHEMA is replaced below
      {u"[Dot.ted]", u"Dot.ted", u"[a.b]", u"a.b"},
      {u"Odd\"Name", u"Odd\"Name", u"Odd`Col", u"Odd`Col"},
      {u"Br[ack]et", u"Br[ack]et", u"x]y", u"x]y"},
      {u"Tabelle Ä", u"Tabelle Ä", u"Spalte ß", u"Spalte ß"},
  };
  const PerDialect<std::u16string_view> kSchema = {
      .sqlite = u"main", .postgresql = u"public", .mariadb = u"gatekin"};
  const PerDialect<std::u16string_view> kCatalog = {
      .sqlite = u"SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p",
      .postgresql =
          u"SELECT table_name, column_name FROM information_schema.columns WHERE "
          u"table_schema = 'public'",
      .mariadb =
          u"SELECT table_name, column_name FROM information_schema.columns WHERE "
          u"table_schema = 'gatekin'",
  };
  for (const auto& c : kCases) {
    std::u16string given_table(c.given_table);
    if (given_table.starts_with(u"SCHEMA.")) given_table.replace(0, 6, kSchema.For(*d_));
    SCOPED_TRACE(ToUtf8(given_table) + " / " + ToUtf8(c.given_column));
    if (d_->name == "sqlite" && given_table.find(u'"') != std::u16string::npos) {
      // Inside backticks the driver would take the quote for the start of a
      // string and miscount the parameter markers.
      auto e = FailureOf(
          [&] { Call(cs_).RunStatement(u"DROP TABLE IF EXISTS {0}", {given_table}, {}); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->number(), kStatementError);
      continue;
    }
    {
      Call call(cs_);
      call.RunStatement(u"DROP TABLE IF EXISTS {0}", {given_table}, {});
      call.RunStatement(u"CREATE TABLE {0} ({1} VARCHAR(20))", {given_table, c.given_column}, {});
      call.RunStatement(u"INSERT INTO {0} ({1}) VALUES (?)", {given_table, c.given_column},
                        {std::u16string(u"v")});
      // Read under an alias: the SQLite driver shortens a label with a dot to what follows it.
      Recordset& rs =
          call.RunStatement(u"SELECT {1} AS v FROM {0}", {given_table, c.given_column}, {});
      ASSERT_FALSE(rs.Eof());
      EXPECT_EQ(rs.Field(u"v"), Value(u"v"));
    }
    // The names that the data source holds are the intended ones, not merely consistent ones.
    auto catalog = Query(*d_, kCatalog.For(*d_));
    EXPECT_NE(std::find(catalog.begin(), catalog.end(),
                        std::vector<std::optional<std::u16string>>{std::u16string(c.table),
                                                                   std::u16string(c.column)}),
              catalog.end());
    Call(cs_).RunStatement(u"DROP TABLE {0}", {given_table}, {});
  }
  // A name given with the data source's own delimiters has them taken off first.
  std::u16string pre = Quoted(u"Users");
  Call call(cs_);
  EXPECT_TRUE(call.RunStatement(u"SELECT * FROM {0}", {pre}, {}).Eof());
}

// A name outside the Basic Multilingual Plane: PostgreSQL takes it; MariaDB
// refuses such identifiers; unixODBC breaks the statement text on its way to
// the SQLite3 driver (narrow API only), so the statement fails, as it must,
// rather than naming another table.
// U+1F600 is D83D DE00; a driver with only the narrow API would get '=' and
// a NUL for it, so it is refused on every data source.
TEST_P(StoreTest, NamesBeyondTheBasicPlane) {
  const PerDialect<bool> kAccepted = {.sqlite = false, .postgresql = false, .mariadb = false};
  const std::u16string name = u"T\U0001F600";
  auto e = FailureOf([&] {
    Call call(cs_);
    call.RunStatement(u"CREATE TABLE {0} (c VARCHAR(20))", {name}, {});
    EXPECT_TRUE(call.RunStatement(u"SELECT c FROM {0}", {name}, {}).Eof());
    call.RunStatement(u"DROP TABLE {0}", {name}, {});
  });
  EXPECT_EQ(!e, kAccepted.For(*d_)) << (e ? e->description() : "accepted");
}

TEST_P(StoreTest, EmptyNameIsRejectedByTheDataSource) {
  const PerDialect<int32_t> kWant = {
      .sqlite = kTableNotFound, .postgresql = kStatementError, .mariadb = kStatementError};
  auto e = FailureOf([&] { Call(cs_).RunStatement(u"SELECT * FROM {0}", {u""}, {}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), kWant.For(*d_)) << e->sqlstate() << " " << e->description();
}

TEST_P(StoreTest, SelectWithoutRowsIsAtEndAtOnce) {
  Call call(cs_);
  Recordset& rs = call.RunStatement(u"SELECT {1} FROM {0} WHERE {1} = ?", {u"Users", u"UserName"},
                                    {std::u16string(u"nobody")});
  EXPECT_TRUE(rs.Eof());
  for (auto read : std::initializer_list<std::function<void()>>{[&] { rs.Field(u"UserName"); },
                                                                [&] { rs.MoveNext(); }}) {
    auto e = FailureOf(read);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), kNoCurrentRecord);
    EXPECT_EQ(e->description(), StandardDescription(kNoCurrentRecord));
  }
  // The name is looked up first: an unknown one fails with 3265 even here.
  auto e = FailureOf([&] { rs.Field(u"NoSuchField"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), kItemNotFound);
  EXPECT_EQ(e->description(), StandardDescription(kItemNotFound));
}

TEST_P(StoreTest, FieldsReadByNameAnyNumberOfTimes) {
  Exec(*d_, u"INSERT INTO " + Quoted(u"Users") + u" (" + Quoted(u"UserName") + u", " +
                Quoted(u"Password") +
                u", RetryCounter) VALUES ('ann', 'pw1', 3), ('bob', 'pw2', NULL)");
  Call call(cs_);
  Recordset& rs = call.RunStatement(
      u"SELECT {1} AS pUsersPassword, RetryCounter, GraceLogins FROM {0} ORDER BY {2}",
      {u"Users", u"Password", u"UserName"}, {});
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Field(u"pUsersPassword"), Value(u"pw1"));
  EXPECT_EQ(rs.Field(u"PUSERSPASSWORD"), Value(u"pw1"));  // names match without regard to case
  EXPECT_EQ(rs.Field(u"RetryCounter"), Value(int16_t{3}));
  EXPECT_TRUE(rs.Field(u"GraceLogins").is_null());
  auto e = FailureOf([&] { rs.Field(u"Password"); });  // the label is the alias
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), kItemNotFound);

  rs.MoveNext();
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Field(u"pUsersPassword"), Value(u"pw2"));
  EXPECT_TRUE(rs.Field(u"RetryCounter").is_null());
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());

  // A later statement of the same call runs on the same connection, once the
  // earlier result is released.
  call.RunStatement(u"UPDATE {0} SET RetryCounter = ? WHERE {1} = ?", {u"Users", u"UserName"},
                    {int16_t{2}, std::u16string(u"ann")});
  EXPECT_EQ(Query(*d_, u"SELECT RetryCounter FROM " + Quoted(u"Users") + u" WHERE " +
                           Quoted(u"UserName") + u" = 'ann'")
                .at(0)
                .at(0),
            std::u16string(u"2"));
}

TEST_P(StoreTest, ValuesComeBackByColumnType) {
  Exec(*d_, u"INSERT INTO " + Quoted(u"Users") + u" (" + Quoted(u"UserName") +
                u", PasswordExpiry, RetryCounter) VALUES ('ann', '2026-12-22', -7)");
  Call call(cs_);
  EXPECT_EQ(call.RunStatement(u"SELECT COUNT(*) AS UserCount FROM {0}", {u"Users"}, {})
                .Field(u"UserCount"),
            Value(int32_t{1}));
  Recordset& rs =
      call.RunStatement(u"SELECT RetryCounter, PasswordExpiry FROM {0}", {u"Users"}, {});
  EXPECT_EQ(rs.Field(u"RetryCounter"), Value(int16_t{-7}));
  // The servers have DATE columns; SQLite keeps the text.
  const PerDialect<Value> kExpiry = {.sqlite = Value(u"2026-12-22"),
                                     .postgresql = Value(FromCivil({2026, 12, 22})),
                                     .mariadb = Value(FromCivil({2026, 12, 22}))};
  EXPECT_EQ(rs.Field(u"PasswordExpiry"), kExpiry.For(*d_));
  if (d_->name == "sqlite") {
    // SQLite keeps 40000 in a SMALLINT column; it must not come back wrapped to 16 bits.
    call.RunStatement(u"UPDATE {0} SET RetryCounter = 40000", {u"Users"}, {});
    EXPECT_EQ(
        call.RunStatement(u"SELECT RetryCounter FROM {0}", {u"Users"}, {}).Field(u"RetryCounter"),
        Value(int32_t{40000}));
  }
}

TEST_P(StoreTest, FailuresGiveTheirNumbers) {
  Exec(*d_, u"CREATE UNIQUE INDEX users_name ON " + Quoted(u"Users") + u" (" + Quoted(u"UserName") +
                u")");
  Exec(*d_, u"INSERT INTO " + Quoted(u"Users") + u" (" + Quoted(u"UserName") + u") VALUES ('ann')");
  struct Case {
    const char* what;
    std::u16string_view sql;
    std::initializer_list<std::u16string_view> identifiers;
    std::u16string_view text_param;  // bound when not empty
    PerDialect<int32_t> want;
  };
  const std::u16string kLong(300, u'x');
  const Case kCases[] = {
      {"table missing",
       u"SELECT * FROM {0}",
       {u"NoSuchTable"},
       {},
       {.sqlite = kTableNotFound, .postgresql = kTableNotFound, .mariadb = kTableNotFound}},
      // The SQLite3 driver says HY000 for both; its message tells them apart.
      {"column missing",
       u"SELECT NoSuchColumn FROM {0}",
       {u"Users"},
       {},
       {.sqlite = kStatementError, .postgresql = kStatementError, .mariadb = kStatementError}},
      // SQLite would read a delimited unknown name as a string without the extension.
      {"delimited column missing",
       u"SELECT {1} FROM {0}",
       {u"Users", u"NoSuchColumn"},
       {},
       {.sqlite = kStatementError, .postgresql = kStatementError, .mariadb = kStatementError}},
      {"syntax",
       u"SELEC 1",
       {},
       {},
       {.sqlite = kUnspecifiedFailure, .postgresql = kStatementError, .mariadb = kStatementError}},
      {"duplicate key",
       u"INSERT INTO {0} ({1}) VALUES (?)",
       {u"Users", u"UserName"},
       u"ann",
       {.sqlite = kUnspecifiedFailure,
        .postgresql = kConstraintViolation,
        .mariadb = kConstraintViolation}},
      {"out of range (cast)",
       u"SELECT CAST(40000 AS SMALLINT) AS n",
       {},
       {},
       {.sqlite = kNotHere, .postgresql = kNumericOutOfRange, .mariadb = kNotHere}},
      {"out of range (insert)",
       u"INSERT INTO {0} (RetryCounter) VALUES (40000)",
       {u"Users"},
       {},
       {.sqlite = kRuns, .postgresql = kNumericOutOfRange, .mariadb = kNumericOutOfRange}},
      {"too long",
       u"INSERT INTO {0} ({1}) VALUES (?)",
       {u"Users", u"Level"},
       kLong,
       {.sqlite = kRuns, .postgresql = kDataError, .mariadb = kDataError}},
      {"not a date",
       u"INSERT INTO {0} (PasswordExpiry) VALUES (?)",
       {u"Users"},
       u"31/Feb/2026",
       {.sqlite = kRuns, .postgresql = kDataError, .mariadb = kDataError}},
      {"not a number",
       u"SELECT CAST(? AS INTEGER) AS n",
       {},
       u"abc",
       {.sqlite = kNotHere, .postgresql = kDataError, .mariadb = kNotHere}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    int32_t want = c.want.For(*d_);
    if (want == kNotHere) continue;
    std::vector<Param> params;
    // Made in place: GCC 12 takes a moved temporary variant for uninitialised.
    if (!c.text_param.empty()) {
      params.emplace_back(std::in_place_type<std::u16string>, c.text_param);
    }
    auto e = FailureOf([&] { Call(cs_).RunStatement(c.sql, c.identifiers, params); });
    if (want == kRuns) {
      EXPECT_FALSE(e) << e->description();
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), want) << e->sqlstate() << ": " << e->description();
    EXPECT_FALSE(e->sqlstate().empty());
    EXPECT_FALSE(e->description().empty());
    ExpectNoSecrets(*e);
  }
}

TEST_P(StoreTest, ConnectFailuresKeepPasswordsOut) {
  const std::u16string kWrong = u"Wrong-pw-4711";
  struct Case {
    const char* what;
    Value dsn, uid, pwd;
    PerDialect<int32_t> want;
  };
  const Case kCases[] = {
      {"no such DSN",
       u"NoSuchDsn",
       d_->uid,
       d_->pwd,
       {.sqlite = kUnspecifiedFailure,
        .postgresql = kUnspecifiedFailure,
        .mariadb = kUnspecifiedFailure}},
      {"all empty",
       Value(),
       Value(),
       Value(),
       {.sqlite = kUnspecifiedFailure,
        .postgresql = kUnspecifiedFailure,
        .mariadb = kUnspecifiedFailure}},
      // The SQLite driver ignores UID and PWD.
      {"wrong password",
       d_->dsn,
       d_->uid,
       kWrong,
       {.sqlite = kRuns, .postgresql = kUnspecifiedFailure, .mariadb = kUnspecifiedFailure}},
      {"unknown user",
       d_->dsn,
       u"nobody",
       kWrong,
       {.sqlite = kRuns, .postgresql = kUnspecifiedFailure, .mariadb = kUnspecifiedFailure}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto e = FailureOf([&] {
      Call(MakeConnectString(c.dsn, c.uid, c.pwd)).RunStatement(u"SELECT 1 AS one", {}, {});
    });
    if (c.want.For(*d_) == kRuns) {
      EXPECT_FALSE(e) << e->description();
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), c.want.For(*d_)) << e->sqlstate() << ": " << e->description();
    EXPECT_FALSE(e->description().empty());
    ExpectNoSecrets(*e, kWrong);
  }
}

// A UID or PWD value reaches the driver exactly as given, or the call is
// refused before connecting, naming the argument and not its value. Values
// that need braces are read differently by each driver: the SQLite3 driver
// does not read braces (an injected LoadExt loads a library, an injected
// Database signs in against another file), psqlODBC keeps a braced PWD
// exactly and a braced UID with its braces, MariaDB's connector trims spaces
// at the ends of a braced value.
TEST_P(StoreTest, UserAndPasswordReachTheDriverAsGivenOrAreRefused) {
  auto Trimmed = [](std::u16string s) {
    auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (!s.empty() && space(s.back())) s.pop_back();
    while (!s.empty() && space(s.front())) s.erase(0, 1);
    return s;
  };
  enum Outcome { kReaches, kRefused };
  struct Case {
    std::u16string_view value;
    PerDialect<Outcome> as_uid, as_pwd;
  };
  const Case kCases[] = {
      {u"a;b",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kReaches},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kReaches}},
      {u"x{y",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kReaches},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kReaches}},
      {u"x}y",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kReaches},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kReaches}},
      {u"a}}b{{",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kReaches},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kReaches}},
      {u"a=b",
       {.sqlite = kReaches, .postgresql = kReaches, .mariadb = kReaches},
       {.sqlite = kReaches, .postgresql = kReaches, .mariadb = kReaches}},
      {u" lead",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kRefused},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kRefused}},
      {u"trail ",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kRefused},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kRefused}},
      // MariaDB's connector trims all white space that isspace() names.
      {u"tab\t",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kRefused},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kRefused}},
      {u"cr\r",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kRefused},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kRefused}},
      {u"\nlf",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kRefused},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kRefused}},
      {u"in side",
       {.sqlite = kReaches, .postgresql = kReaches, .mariadb = kReaches},
       {.sqlite = kReaches, .postgresql = kReaches, .mariadb = kReaches}},
      {u"x};LoadExt=/tmp/gatekin-no-such.so;{",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kReaches},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kReaches}},
      {u"x};Database=/tmp/gatekin-other.db;{",
       {.sqlite = kRefused, .postgresql = kRefused, .mariadb = kReaches},
       {.sqlite = kRefused, .postgresql = kReaches, .mariadb = kReaches}},
  };
  const bool server = d_->name != "sqlite";
  auto drop = [&](const std::u16string& uid) {
    if (d_->name == "postgresql") Exec(*d_, u"DROP ROLE IF EXISTS " + Quoted(uid));
    if (d_->name == "mariadb") Exec(*d_, u"DROP USER IF EXISTS '" + uid + u"'@'%'");
  };
  auto create = [&](const std::u16string& uid, const std::u16string& pwd) {
    drop(uid);
    if (d_->name == "postgresql") {
      Exec(*d_, u"CREATE ROLE " + Quoted(uid) + u" LOGIN PASSWORD '" + pwd + u"'");
    } else if (d_->name == "mariadb") {
      Exec(*d_, u"CREATE USER '" + uid + u"'@'%' IDENTIFIED BY '" + pwd + u"'");
      Exec(*d_, u"GRANT SELECT ON gatekin.* TO '" + uid + u"'@'%'");
    }
  };
  // Connects and runs one statement; the failure, if any.
  auto connect = [&](const std::u16string& uid, const std::u16string& pwd) {
    return FailureOf([&] {
      Call call(MakeConnectString(d_->dsn, uid, pwd));
      EXPECT_EQ(call.RunStatement(u"SELECT 1 AS one", {}, {}).Field(u"one"), Value(int32_t{1}));
    });
  };
  for (const Case& c : kCases) {
    const std::u16string value(c.value);
    for (bool as_pwd : {false, true}) {
      SCOPED_TRACE((as_pwd ? "sPWD [" : "sUID [") + ToUtf8(value) + "]");
      const std::u16string uid = as_pwd ? u"gk_brace_user" : value;
      const std::u16string pwd = as_pwd ? value : u"gk-brace-pw";
      if ((as_pwd ? c.as_pwd : c.as_uid).For(*d_) == kRefused) {
        // The login that a driver trimming the value would reach: it must
        // not sign in.
        if (server) create(Trimmed(uid), Trimmed(pwd));
        auto e = connect(uid, pwd);
        if (server) drop(Trimmed(uid));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->number(), kUnspecifiedFailure);
        EXPECT_NE(e->description().find(as_pwd ? "sPWD" : "sUID"), std::string::npos)
            << e->description();
        ExpectNoSecrets(*e, value);
        continue;
      }
      if (server) create(uid, pwd);
      auto e = connect(uid, pwd);
      EXPECT_FALSE(e) << e->description();
      // The SQLite3 driver ignores both; the servers check them.
      e = connect(uid, pwd + u"x");
      EXPECT_EQ(!e, !server) << (e ? e->description() : "connected");
      if (e && as_pwd) ExpectNoSecrets(*e, value);
      if (server) drop(uid);
    }
  }
}

TEST_P(StoreTest, CallReleasesEveryHandleAlsoAfterFailures) {
  { Call(cs_).RunStatement(u"SELECT 1 AS one", {}, {}); }  // the environment exists from here on
  const int64_t before = seam::LiveHandles();
  {
    Call call(cs_);
    call.RunStatement(u"SELECT 1 AS one", {}, {});
    call.RunStatement(u"SELECT COUNT(*) AS n FROM {0}", {u"Users"}, {});
    EXPECT_EQ(seam::LiveHandles(), before + 2);  // one connection, and the latest statement
    EXPECT_TRUE(FailureOf([&] { call.RunStatement(u"SELECT * FROM {0}", {u"NoSuchTable"}, {}); }));
    EXPECT_EQ(seam::LiveHandles(), before + 1);  // the failed one is gone at once
  }
  EXPECT_EQ(seam::LiveHandles(), before);
}

// The connections kept between calls: a call's own, once it ended well; none
// after a failed statement; no more than the bound for one connection text;
// a transaction left open rolled back before another call takes it.
TEST_P(StoreTest, ConnectionsAreKeptWithinTheirBoundAndResetBeforeReuse) {
  // A bound of its own, so that a lock left held fails the test instead of
  // waiting out the harness's SQLite busy timeout.
  const std::u16string cs = cs_ + u";GatekinQueryTimeout=5";
  auto logged = [&](std::u16string_view name) {
    return Query(*d_, u"SELECT COUNT(*) FROM LoginAttempts WHERE UsersName = '" +
                          std::u16string(name) + u"'")
        .at(0)
        .at(0)
        .value();
  };
  const std::u16string insert =
      u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) VALUES (?, '1-Jan-2026', '1')";
  seam::CloseKeptConnections();
  { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
  EXPECT_EQ(seam::KeptConnections(), 1);
  { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
  EXPECT_EQ(seam::KeptConnections(), 1);  // the same one, taken and kept again
  EXPECT_TRUE(FailureOf([&] { Call(cs).RunStatement(u"SELECT * FROM {0}", {u"NoSuchTable"}, {}); }));
  EXPECT_EQ(seam::KeptConnections(), 0);  // closed after its failure
  if (d_->name == "sqlite") {
    // A row past the first that cannot be read (its text no UTF-8) fails
    // the call as a failed statement does.
    { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
    ASSERT_EQ(seam::KeptConnections(), 1);
    {
      Call call(cs);
      Recordset& rs =
          call.RunStatement(u"SELECT 'ok' AS v UNION ALL SELECT CAST(x'ff' AS TEXT)", {}, {});
      EXPECT_TRUE(FailureOf([&] { rs.MoveNext(); }));
    }
    EXPECT_EQ(seam::KeptConnections(), 0);
  }
  {
    std::vector<std::unique_ptr<Call>> at_once;
    for (size_t i = 0; i < kIdlePerText + 4; ++i) {
      at_once.push_back(std::make_unique<Call>(cs));
      at_once.back()->RunStatement(u"SELECT 1 AS one", {}, {});
    }
  }
  EXPECT_EQ(seam::KeptConnections(), static_cast<int64_t>(kIdlePerText));
  seam::CloseKeptConnections();
  {
    Call open(cs);
    open.Begin();
    open.RunStatement(insert, {}, {u"rolled-back"});
  }  // never committed
  EXPECT_EQ(seam::KeptConnections(), 1);
  { Call(cs).RunStatement(insert, {}, {u"after"}); }  // on the kept connection, in autocommit
  EXPECT_EQ(logged(u"rolled-back"), u"0");
  EXPECT_EQ(logged(u"after"), u"1");
  // A statement not known to leave the session as it was is not followed
  // by keeping its connection.
  seam::CloseKeptConnections();
  { Call(cs).RunStatement(u"WITH t AS (SELECT 1 AS one) SELECT one FROM t", {}, {}); }
  EXPECT_EQ(seam::KeptConnections(), 0);
  // A connection made under another character set is not handed to a call
  // under this one: the driver manager converts by the set it was made in.
  { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
  std::setlocale(LC_CTYPE, "C");
  { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
  EXPECT_EQ(seam::KeptConnections(), 2);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
  EXPECT_EQ(seam::KeptConnections(), 2);  // the first, taken and kept again
  seam::SetConnectionCache(false);
  { Call(cs).RunStatement(u"SELECT 1 AS one", {}, {}); }
  EXPECT_EQ(seam::KeptConnections(), 0);
  seam::SetConnectionCache(true);
}

// Every checked call in turn made to fail: each failure surfaces with the
// injected SQLSTATE's number, leaves no handle behind, and leaves what the
// earlier statements wrote.
TEST_P(StoreTest, InjectedFailureAtEachCallPoint) {
  { Call(cs_).RunStatement(u"SELECT 1 AS one", {}, {}); }
  const int64_t before = seam::LiveHandles();
  int64_t injected = 0;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Exec(*d_, u"DELETE FROM LoginAttempts");
    const seam::ScopedFaultPlan plan({.fail_at = n, .sqlstate = "42S02"});
    auto e = FailureOf([&] {
      Call call(cs_);
      call.RunStatement(
          u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) VALUES (?, ?, ?)", {},
          {std::u16string(u"ann"), std::u16string(u"22-Dec-2026"), std::u16string(u"1")});
      Recordset& rs = call.RunStatement(u"SELECT UsersName FROM LoginAttempts", {}, {});
      rs.Field(u"UsersName");
    });
    EXPECT_EQ(seam::LiveHandles(), before);
    if (!plan->fired) {
      EXPECT_FALSE(e);
      break;
    }
    ++injected;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), kTableNotFound);
    EXPECT_EQ(e->sqlstate(), "42S02");
    auto rows = Query(*d_, u"SELECT COUNT(*) FROM LoginAttempts");
    EXPECT_TRUE(rows.at(0).at(0) == std::u16string(u"0") ||
                rows.at(0).at(0) == std::u16string(u"1"));
  }
  EXPECT_GT(injected, 10);  // connect, info, prepare, bind, execute, fetch, read ...
}

// Dates written in the component's form "dd/mmm/yyyy " into the history, read
// latest first: SQLite (the extension's collation) and PostgreSQL (DATE) order
// them as dates, MariaDB as text, which is that data source's rule.
TEST_P(StoreTest, HistoryDatesInOrder) {
  setenv("LC_ALL", "en_US.UTF-8", 1);  // the month names that the SQLite collation reads
  for (std::u16string_view date : {u"05/Jan/2027 ", u"22/Dec/2026 ", u"31/Mar/2026 "}) {
    Call(cs_).RunStatement(
        u"INSERT INTO PasswordHistory (UsersName, PasswordEffdate, UsersPassword) "
        u"VALUES (?, ?, ?)",
        {},
        {std::u16string(u"ann"), DateParam{std::u16string(date), ReadDateText(date)},
         std::u16string(date)});
  }
  Call call(cs_);
  Recordset& rs = call.RunStatement(
      u"SELECT UsersPassword FROM PasswordHistory WHERE UsersName = ? ORDER BY "
      u"{date PasswordEffDate} DESC",
      {}, {std::u16string(u"ann")});
  std::u16string order;
  for (; !rs.Eof(); rs.MoveNext()) order += rs.Field(u"UsersPassword").text().substr(0, 6);
  EXPECT_EQ(order, u"05/Jan22/Dec31/Mar");
}

INSTANTIATE_TEST_SUITE_P(Dialects, StoreTest, ::testing::ValuesIn(testing::DialectNames()),
                         [](const auto& info) { return info.param; });

// The SQLite extension: dates compared and ordered as dates in every form the
// component writes, text that names no date last; GATEKIN_DAY reads a day or
// fails.
TEST(SqliteDates, CollationComparesAndOrdersAsDates) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const Dialect& d = GetDialect("sqlite");
  testing::ResetTables(d);
  for (const char16_t* expiry : {u"05/Jan/2027", u"21/Dec/2026 ", u"22-Dec-2026", u"12/23/2026",
                                 u"garbage", u"31/Feb/2026"}) {
    Exec(d, std::u16string(u"INSERT INTO \"Users\" (\"UserName\", PasswordExpiry) VALUES ('u', '") +
                expiry + u"')");
  }
  auto count = [&](std::u16string_view condition) {
    return Query(d, u"SELECT COUNT(*) FROM \"Users\" WHERE " + std::u16string(condition))
        .at(0)
        .at(0);
  };
  EXPECT_EQ(count(u"PasswordExpiry >= '22/Dec/2026'"), std::u16string(u"5"));
  EXPECT_EQ(count(u"PasswordExpiry = '12/22/2026'"), std::u16string(u"1"));
  EXPECT_EQ(count(u"PasswordExpiry > '31/Dec/9999'"), std::u16string(u"2"));
  auto rows = Query(d, u"SELECT PasswordExpiry FROM \"Users\" ORDER BY PasswordExpiry");
  std::vector<std::u16string> order;
  for (const auto& r : rows) order.push_back(*r.at(0));
  const std::vector<std::u16string> kWant = {u"21/Dec/2026 ", u"22-Dec-2026", u"12/23/2026",
                                             u"05/Jan/2027",  u"31/Feb/2026", u"garbage"};
  EXPECT_EQ(order, kWant);
  EXPECT_EQ(Query(d, u"SELECT GATEKIN_DAY('22-Dec-2026'), GATEKIN_DAY(NULL)").at(0),
            (std::vector<std::optional<std::u16string>>{u"20261222", std::nullopt}));
  EXPECT_THROW(Query(d, u"SELECT GATEKIN_DAY('garbage')"), ComponentError);
}

}  // namespace
}  // namespace gatekin::store
