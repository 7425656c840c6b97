// No password shows: not the connection's, not one stored in a user table,
// not one typed for a sign-in; not in a ComponentError, not on either stream
// of the host program (call, call --json, batch; the password as an argument
// and through @-), not in a JSON answer. Every failure these tests can
// provoke on each data source is tried with three distinctive connection
// passwords, which the servers' own logins are given, over tables that hold
// a distinctive stored password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/methods.h"
#include "store/connection_cache.h"
#include "tests/data/per_dialect.h"
#include "tests/methods/fixture.h"
#include "tests/run_program.h"

namespace gatekin::testing {
namespace {

using Json = nlohmann::json;

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// A semicolon and braces (the connection text must brace it), a plain one, and
// a quote and a backslash (JSON writes them escaped). `core` is a part that
// shows even if the rest is cut or escaped.
struct Secret {
  const char16_t* password;
  const char* core;
};
const Secret kSecrets[] = {
    {u"S3cr3t;{pw}", "S3cr3t"},
    {u"Pl41nSecretPw", "Pl41nSecret"},
    {u"Qu0te\"Back\\slash", "Qu0te"},
};
// A password stored in the tables, and one typed for a sign-in.
const Secret kStored = {u"St0red-Pw-7391", "St0red-Pw"};
const Secret kTyped = {u"Typ3d-Pw-5521", "Typ3d-Pw"};

// The secret text that `text` holds, or "" when it holds none.
std::string Leaked(const std::string& text) {
  for (const Secret& s : {kSecrets[0], kSecrets[1], kSecrets[2], kStored, kTyped}) {
    const std::string whole = ToUtf8(s.password), json = Json(whole).dump();
    for (const std::string& form : {whole, json.substr(1, json.size() - 2), std::string(s.core)})
      if (text.find(form) != std::string::npos) return form;
  }
  return "";
}

using Result = ProgramResult;

// Which login a call connects with.
enum class Connect {
  kOwn,            // the login's own name and password
  kWrongPassword,  // the login's name with the next login's password
  kNoSuchDsn,      // a data source that does not exist, with the login's name and password
};

struct Case {
  const char* what;
  Connect connect;
  const char* method;
  std::vector<Value> rest;  // the arguments after sDSN, sUID and sPWD
  PerDialect<int> status;   // 1 for a ComponentError, else 0
  // The failure echoes a password on some server: tried again with the
  // server speaking each of kLanguages.
  bool in_each_language = false;
};

// Users holds m / m-pw. Guarded refuses a negative GraceLogins or
// RetryCounter, and m's are 0; m's password there is the stored secret.
// Typed keeps user names and levels as integers, with users 5 and 0. Paired
// holds the stored secret for m and m2, unique with RetryCounter: 1 for m,
// 0 for m2.
const Case kCases[] = {
    {"login refused",
     Connect::kWrongPassword,
     "GetAccessLevel",
     {u"Users", u"UserName", u"Password", u"Level", u"m", u"m-pw"},
     {.sqlite = 0, .postgresql = 1, .mariadb = 1}},
    {"login refused, answered N",
     Connect::kWrongPassword,
     "CheckPasswordOK",
     {u"Users", u"UserName", u"Password", u"m", u"m-pw", u"Ignore"},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},
    {"login refused",
     Connect::kWrongPassword,
     "checkPrevPasswords",
     {u"m", u"x", int16_t{3}},
     {.sqlite = 0, .postgresql = 1, .mariadb = 1}},
    {"login refused, answered with the number",
     Connect::kWrongPassword,
     "UpdatePasswordHistory",
     {u"m", u"x", u"01/Jan/2030"},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},
    {"no such data source",
     Connect::kNoSuchDsn,
     "GetAccessLevel",
     {u"Users", u"UserName", u"Password", u"Level", u"m", u"m-pw"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    {"no such data source, answered with the number",
     Connect::kNoSuchDsn,
     "PasswordExpiry",
     {u"Users", u"UserName", u"Password", u"m", int16_t{5}},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},
    {"no such data source, answered with the number",
     Connect::kNoSuchDsn,
     "UpdateLoginAttempts",
     {u"Users", u"m", u"R"},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},
    {"no such table",
     Connect::kOwn,
     "GetAccessLevel",
     {u"NoSuchTable", u"UserName", u"Password", u"Level", u"m", u"m-pw"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    {"no such table, answered with the number",
     Connect::kOwn,
     "AddUser",
     {u"NoSuchTable", u"UserName", u"Level", u"Password", u"n", u"1", u"p"},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},
    {"no such column",
     Connect::kOwn,
     "GetAccessLevel",
     {u"Users", u"NoSuchColumn", u"Password", u"Level", u"m", u"m-pw"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    {"no such column in the second statement",
     Connect::kOwn,
     "GetAccessLevel",
     {u"Users", u"UserName", u"Password", u"NoSuchColumn", u"m", u"m-pw"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    {"empty name",
     Connect::kOwn,
     "CheckRetryCounter",
     {u"", u"UserName", u"m"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    // PostgreSQL's DETAIL shows the failing row, the stored password in it.
    {"constraint",
     Connect::kOwn,
     "CheckGraceLogins",
     {u"Guarded", u"UserName", u"m"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1},
     true},
    {"constraint",
     Connect::kOwn,
     "CheckRetryCounter",
     {u"Guarded", u"UserName", u"m"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    // A password column that is not text: PostgreSQL quotes the typed password.
    {"typed password into a number column",
     Connect::kOwn,
     "GetAccessLevel",
     {u"Typed", u"UserName", u"Level", u"Level", int16_t{5}, kTyped.password},
     {.sqlite = 0, .postgresql = 1, .mariadb = 0},
     true},
    // A password typed as the user name: PostgreSQL quotes it on reading it
    // as an integer; MariaDB reads it as 0, finds user 0 and, in strict mode,
    // refuses the update, quoting it ("Truncated incorrect DOUBLE value").
    {"typed password into a number column, in an update",
     Connect::kOwn,
     "CheckRetryCounter",
     {u"Typed", u"UserName", kTyped.password},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1},
     true},
    // MariaDB's "Duplicate entry" quotes the key: the stored password in it.
    {"stored password in a unique key",
     Connect::kOwn,
     "CheckRetryCounter",
     {u"Paired", u"UserName", u"m"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1},
     true},
    {"typed password into a number column, answered N",
     Connect::kOwn,
     "CheckPasswordOK",
     {u"Typed", u"UserName", u"Level", int16_t{5}, kTyped.password, u"Ignore"},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},

    {"no current row",
     Connect::kOwn,
     "CheckRetryCounter",
     {u"Users", u"UserName", u"nobody"},
     {.sqlite = 1, .postgresql = 1, .mariadb = 1}},
    // Only PostgreSQL refuses to compare an integer column with "abc".
    {"bad value",
     Connect::kOwn,
     "GetAccessLevel",
     {u"Typed", u"UserName", u"Password", u"Level", u"abc", u"x"},
     {.sqlite = 0, .postgresql = 1, .mariadb = 0}},
    // PostgreSQL's DATE column refuses the text; nothing matches the wrong old password elsewhere.
    {"bad value, answered N",
     Connect::kOwn,
     "UpdatePasswordEtc",
     {u"Users", u"UserName", u"Password", u"m", u"new", u"wrong", int16_t{1}, int16_t{1}, u"N/A"},
     {.sqlite = 0, .postgresql = 0, .mariadb = 0}},
};

class Secrets : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    AddAccount({u"m", u"m-pw"});
    Exec(d(), u"CREATE TABLE " + Q(u"Guarded") + u" (" + Q(u"UserName") + u" VARCHAR(50), " +
                  Q(u"Password") +
                  u" VARCHAR(50), GraceLogins SMALLINT CHECK (GraceLogins >= 0), "
                  u"RetryCounter SMALLINT CHECK (RetryCounter >= 0))");
    Exec(d(), u"INSERT INTO " + Q(u"Guarded") + u" VALUES ('m', " + Literal(kStored.password) +
                  u", 0, 0)");
    Exec(d(), u"CREATE TABLE " + Q(u"Typed") + u" (" + Q(u"UserName") + u" INTEGER, " +
                  Q(u"Password") + u" VARCHAR(50), " + Q(u"Level") +
                  u" INTEGER, RetryCounter SMALLINT)");
    Exec(d(), u"INSERT INTO " + Q(u"Typed") + u" VALUES (5, 'x', 1, 0), (0, 'y', 1, 0)");
    Exec(d(), u"CREATE TABLE " + Q(u"Paired") + u" (" + Q(u"UserName") + u" VARCHAR(50), " +
                  Q(u"Password") + u" VARCHAR(50), RetryCounter SMALLINT, UNIQUE (" +
                  Q(u"Password") + u", RetryCounter))");
    Exec(d(), u"INSERT INTO " + Q(u"Paired") + u" VALUES ('m', " + Literal(kStored.password) +
                  u", 1), ('m2', " + Literal(kStored.password) + u", 0)");
    // m's history holds the stored password too.
    Exec(d(),
         u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) VALUES "
         u"('m', " +
             DateLiteral(CivilTime{2020, 1, 1, 0, 0, 0}) + u", " + Literal(kStored.password) +
             u")");
    for (const Secret& s : kSecrets) {
      // The SQLite3 driver does not read braces: a password that needs them is
      // refused before connecting (tests/data/store_test.cpp shows it).
      if (Is("sqlite") &&
          std::u16string_view(s.password).find_first_of(u";{}") != std::u16string_view::npos)
        continue;
      const std::u16string user = u"gk_secret_" + IntegerText(getpid()) + u"_" +
                                  IntegerText(static_cast<int64_t>(logins_.size()));
      logins_.push_back({user, s.password});
      if (Is("postgresql")) {
        Exec(d(), u"CREATE ROLE " + user + u" LOGIN PASSWORD " + Literal(s.password));
        Exec(d(), u"GRANT ALL ON ALL TABLES IN SCHEMA public TO " + user);
      } else if (Is("mariadb")) {
        std::u16string literal = u"'";
        for (char16_t c : std::u16string(s.password)) {
          if (c == u'\'' || c == u'\\') literal += c;
          literal += c;
        }
        Exec(d(), u"CREATE USER '" + user + u"'@'%' IDENTIFIED BY " + literal + u"'");
        Exec(d(), u"GRANT ALL ON gatekin.* TO '" + user + u"'@'%'");
      }
    }
    // Each login works with its own password, so that the failures below are the ones named.
    for (const Login& l : logins_)
      ASSERT_EQ(v_.GetAccessLevel(dsn(), l.uid, l.pwd, u"Users", u"UserName", u"Password", u"Level",
                                  u"m", u"m-pw"),
                u"3");
    char dir[] = "/tmp/gatekin_secrets_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }

  void TearDown() override {
    for (const Login& l : logins_) {
      if (Is("postgresql")) {
        Exec(d(), u"DROP OWNED BY " + l.uid);
        Exec(d(), u"DROP ROLE " + l.uid);
      } else if (Is("mariadb")) {
        Exec(d(), u"DROP USER '" + l.uid + u"'@'%'");
      }
    }
    for (const char16_t* table : {u"Guarded", u"Typed", u"Paired"}) Exec(d(), u"DROP TABLE " + Q(table));
    for (const char* name : {"/in", "/out", "/err"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }

  struct Login {
    std::u16string uid, pwd;
  };

  // sDSN, sUID and sPWD for a call of login i.
  std::vector<Value> Connection(Connect c, size_t i) const {
    const Login& l = logins_[i];
    switch (c) {
      case Connect::kOwn:
        return {dsn(), l.uid, l.pwd};
      case Connect::kWrongPassword:
        return {dsn(), l.uid, logins_[(i + 1) % logins_.size()].pwd};
      case Connect::kNoSuchDsn:
        return {u"NoSuchDSN", l.uid, l.pwd};
    }
    return {};
  }

  // Runs the host program with the harness's data sources and `input` on
  // standard input.
  Result Host(const std::vector<std::string>& args, const std::string& input) const {
    // The harness pointed this process's driver manager at its own ini files.
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    for (const char* name : {"ODBCSYSINI", "ODBCINI"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    Result r = RunProgram(GATEKIN_BINARY, args, input, env, dir_);
    if (r.status == -1) ADD_FAILURE() << "cannot start " << GATEKIN_BINARY;
    return r;
  }

  void Expect(const Case& c, std::vector<Value> args, bool every_form) const;

  std::vector<Login> logins_;
  std::string dir_;
};

// A value as a command-line ARG of the host program.
std::string Arg(const Value& v) {
  if (v.kind() == Kind::Int16) return "@i2:" + std::to_string(v.int16());
  const std::string text = ToUtf8(v.text());
  return text.starts_with('@') ? "@" + text : text;
}

Json JsonArg(const Value& v) {
  if (v.kind() == Kind::Int16) return v.int16();
  return ToUtf8(v.text());
}

// The server languages tried, as PostgreSQL's lc_messages (an OS locale)
// and MariaDB's, with what each one's "no such table" says, which shows that
// the server speaks it.
struct Language {
  const char* postgresql;
  const char* mariadb;
  PerDialect<const char*> no_such_table;
};
const Language kLanguages[] = {
    {"es_ES.UTF-8", "es_ES", {.sqlite = "", .postgresql = "no existe la relación", .mariadb = "no existe"}},
    {"de_DE.UTF-8", "de_DE", {.sqlite = "", .postgresql = "existiert nicht", .mariadb = "existiert nicht"}},
    {"fr_FR.UTF-8", "fr_FR", {.sqlite = "", .postgresql = "n'existe pas", .mariadb = "n'existe pas"}},
    {"ja_JP.UTF-8", "ja_JP", {.sqlite = "", .postgresql = "存在しません", .mariadb = "存在しません"}},
};

// The case with these arguments fails (or answers) as its row says, with no
// password shown: in process, and through the host program, the password as
// an argument and through @- (with every_form), in plain text and in JSON.
void Secrets::Expect(const Case& c, std::vector<Value> args, bool every_form) const {
  const int status = c.status.For(d());
  try {
    Validate component;
    Value result = Invoke(component, c.method, args);
    EXPECT_EQ(status, 0) << "answered " << Describe(result);
    EXPECT_EQ(Leaked(Describe(result)), "");
  } catch (const ComponentError& e) {
    EXPECT_EQ(status, 1) << e.number() << " " << e.description();
    EXPECT_EQ(Leaked(e.description()), "") << e.description();
    EXPECT_EQ(Leaked(e.sqlstate()), "");
    // The message ends where its text does (MariaDB's driver counts UTF-8 bytes).
    EXPECT_EQ(e.description().find('\0'), std::string::npos) << e.description();
  }

  std::vector<std::string> words{c.method};
  for (const Value& a : args) words.push_back(Arg(a));
  std::vector<std::string> piped = words;
  piped[3] = "@-";
  const std::string password = ToUtf8(args[2].text());
  for (bool json : {false, true}) {
    for (const auto* form : {&words, &piped}) {
      if (form == &piped && !every_form) continue;
      std::vector<std::string> command{"call"};
      if (json) command.push_back("--json");
      command.insert(command.end(), form->begin(), form->end());
      const Result r = Host(command, form == &piped ? password + "\n" : "");
      SCOPED_TRACE(std::string(json ? "--json " : "") + (form == &piped ? "@-" : "argument"));
      EXPECT_EQ(r.status, status) << r.out << r.err;
      EXPECT_EQ(Leaked(r.out), "") << r.out;
      EXPECT_EQ(Leaked(r.err), "") << r.err;
      if (json) {
        const Json answer = Json::parse(r.out, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << r.out;
        EXPECT_EQ(answer.contains("error"), status == 1) << r.out;
      }
    }
  }
}

TEST_P(Secrets, NoFailureShowsThePassword) {
  std::string batch_input;
  size_t batch_lines = 0;
  for (const Case& c : kCases) {
    for (size_t i = 0; i < logins_.size(); ++i) {
      std::vector<Value> args = Connection(c.connect, i);
      args.insert(args.end(), c.rest.begin(), c.rest.end());
      SCOPED_TRACE(std::string(c.what) + ": " + c.method + " with password " +
                   ToUtf8(args[2].text()));
      Expect(c, args, true);

      Json request{{"method", c.method}, {"args", Json::array()}};
      for (const Value& a : args) request["args"].push_back(JsonArg(a));
      batch_input += request.dump() + "\n";
      ++batch_lines;
    }
  }

  const Result r = Host({"batch"}, batch_input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Leaked(r.out), "") << r.out;
  EXPECT_EQ(Leaked(r.err), "") << r.err;
  std::istringstream lines(r.out);
  size_t answers = 0;
  for (std::string line; std::getline(lines, line); ++answers)
    EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
  EXPECT_EQ(answers, batch_lines);
}

// The failures that echo a password, with the server speaking another
// language, whose quote marks differ (« », » «, 「 」...) and stand in other
// places. PostgreSQL takes each login's lc_messages from its role; MariaDB
// from the connection's first statement.
TEST_P(Secrets, NoFailureShowsThePasswordInTheServersLanguage) {
  if (Is("sqlite")) GTEST_SKIP() << "SQLite's messages have one language";
  for (const Language& l : kLanguages) {
    SCOPED_TRACE(l.postgresql);
    std::u16string dsn_text(d().dsn);
    for (const Login& login : logins_) {
      if (Is("postgresql"))
        Exec(d(), u"ALTER ROLE " + login.uid + u" SET lc_messages TO '" + FromUtf8(l.postgresql) +
                      u"'");
    }
    // A session takes its role's settings when it starts: the kept ones
    // still speak the language before.
    store::seam::CloseKeptConnections();
    if (Is("mariadb")) dsn_text += u";InitStmt=SET lc_messages=" + FromUtf8(l.mariadb);
    try {
      v_.GetAccessLevel(Value(dsn_text), logins_[0].uid, logins_[0].pwd, u"NoSuchTable",
                        u"UserName", u"Password", u"Level", u"m", u"m-pw");
      ADD_FAILURE() << "no failure";
    } catch (const ComponentError& e) {
      ASSERT_NE(e.description().find(l.no_such_table.For(d())), std::string::npos)
          << e.description();
    }
    for (const Case& c : kCases) {
      if (!c.in_each_language) continue;
      for (size_t i = 0; i < logins_.size(); ++i) {
        std::vector<Value> args = Connection(c.connect, i);
        args[0] = Value(dsn_text);
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        SCOPED_TRACE(std::string(c.what) + ": " + c.method + " with password " +
                     ToUtf8(args[2].text()));
        Expect(c, args, false);
      }
    }
  }
}

// The statement texts that the server logs (log_statement, here without
// the bound values, which log_parameter_max_length leaves out) hold no typed
// password with the shipped driver settings; with either setting that
// gatekin doctor warns of, psqlODBC writes it into them, as the log shows.
TEST_P(Secrets, TheServersStatementLogHoldsNoTypedPassword) {
  if (!Is("postgresql")) GTEST_SKIP() << "the server log of PostgreSQL";
  const Login& login = logins_[0];
  Exec(d(), u"ALTER ROLE " + login.uid + u" SET log_statement TO 'all'");
  Exec(d(), u"ALTER ROLE " + login.uid + u" SET log_parameter_max_length TO 0");
  store::seam::CloseKeptConnections();  // sessions take their role's settings when they start
  struct Setting {
    const char16_t* in_connection_text;
    bool shows;
  };
  const Setting kSettings[] = {
      {u"", false},
      {u";UseDeclareFetch=1", true},
      {u";UseServerSidePrepare=0", true},
  };
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    const Setting& setting = kSettings[i];
    SCOPED_TRACE(ToUtf8(setting.in_connection_text));
    const std::u16string typed = u"Logged-Typed-" + IntegerText(getpid()) + u"-" +
                                 IntegerText(static_cast<int64_t>(i));
    EXPECT_EQ(v_.GetAccessLevel(Value(std::u16string(d().dsn) + setting.in_connection_text),
                                login.uid, login.pwd, u"Users", u"UserName", u"Password", u"Level",
                                u"m", typed),
              u"InValid");
    const auto log = Query(d(), u"SELECT pg_read_file(current_setting('data_directory') || "
                                u"'/../server.log')");
    ASSERT_EQ(log.size(), 1u);
    const std::u16string& text = log[0][0].value();
    // The statement itself is logged, so the log is the one written to.
    EXPECT_NE(text.find(u"count(*) AS userCount"), std::u16string::npos);
    EXPECT_EQ(text.find(typed) != std::u16string::npos, setting.shows);
  }
}

// The check itself: a password that the data source hands back as an answer
// is seen, in process and on the host program's output.
TEST_P(Secrets, AnAnswerThatHoldsThePasswordIsSeen) {
  const std::u16string secret = kSecrets[0].password;
  AddAccount({u"leaky", u"leaky-pw", secret});
  const std::vector<Value> args = {dsn(),    logins_[0].uid, logins_[0].pwd,
                                   u"Users", u"UserName",    u"Password",
                                   u"Level", u"leaky",       u"leaky-pw"};
  EXPECT_EQ(v_.GetAccessLevel(args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                              args[7], args[8]),
            secret);
  std::vector<std::string> command{"call", "--json", "GetAccessLevel"};
  for (const Value& a : args) command.push_back(Arg(a));
  const Result r = Host(command, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Leaked(r.out), "") << r.out;
}

GATEKIN_ON_EACH_DIALECT(Secrets);

}  // namespace
}  // namespace gatekin::testing
