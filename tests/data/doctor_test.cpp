// `gatekin doctor` as a host's administrator runs it: on the harness's three
// data sources, which must pass every check, and on deliberately wrong setups
// in a private database each, which must fail exactly the check they break.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gatekin/value.h"
#include "tests/data/harness.h"
#include "tests/run_program.h"
#include "tools/inspect.h"
#include "tools/installed.h"

namespace gatekin::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The wrong setups' own database on each server, and file for SQLite.
constexpr char16_t kPrivateDatabase[] = u"gatekin_doctor";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One edit of an ini file: under "[Section]" add line (making the section
// when there is none); or replace the first line that begins with "Key=" by
// line, or drop it when line is empty. "{dir}" in line stands for the
// setup's folder.
struct IniEdit {
  std::string file;  // "odbc.ini" or "odbcinst.ini"
  std::string where;
  std::string line;
};

std::string Edited(const std::string& text, const IniEdit& e, const std::string& dir) {
  std::string line = e.line;
  for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir);
  std::istringstream in(text);
  std::string out;
  bool done = false;
  for (std::string l; std::getline(in, l);) {
    if (!done && e.where.starts_with('[') && l == e.where) {
      out += l + "\n" + line + "\n";
      done = true;
    } else if (!done && !e.where.starts_with('[') && l.starts_with(e.where)) {
      if (!line.empty()) out += line + "\n";
      done = true;
    } else {
      out += l + "\n";
    }
  }
  if (!done && e.where.starts_with('[')) out += "\n" + e.where + "\n" + line + "\n";
  return out;
}

struct DoctorRun {
  ProgramResult program;
  Json checks;  // the "checks" array
};

// Runs gatekin doctor --json on the user table Users of the DSN with the ini
// files of ini_dir, the login from d, the password typed on standard input;
// its home and standard streams in work. Runs it once more without --json,
// which must print the same checks as lines.
DoctorRun Doctor(const Dialect& d, const std::string& ini_dir, const std::string& work,
                 const std::string& level = "Level", const std::string& more_env = "") {
  auto run = [&](bool json) {
    std::vector<std::string> args = {"doctor",   ToUtf8(d.dsn), "Users",
                                     "UserName", "Password",    level};
    if (json) args.push_back("--json");
    if (!d.uid.empty()) args.insert(args.end(), {"--uid", ToUtf8(d.uid), "--pwd", "@-"});
    std::vector<std::string> env = {"ODBCSYSINI=" + ini_dir, "ODBCINI=" + ini_dir + "/odbc.ini",
                                    "LC_ALL=C.UTF-8", "HOME=" + work, "PATH=/usr/bin:/bin"};
    if (!more_env.empty()) env.push_back(more_env);
    ProgramResult r = RunProgram(GATEKIN_BINARY, args, ToUtf8(d.pwd) + "\n", env, work);
    if (!d.pwd.empty()) {
      EXPECT_EQ(r.out.find(ToUtf8(d.pwd)), std::string::npos) << "the password is shown";
      EXPECT_EQ(r.err.find(ToUtf8(d.pwd)), std::string::npos) << "the password is shown";
    }
    return r;
  };
  DoctorRun r;
  r.program = run(true);
  std::string lines;
  try {
    Json j = Json::parse(r.program.out);
    r.checks = j.at("checks");
    EXPECT_EQ(j.at("ok").get<bool>(), r.program.status == 0);
    for (const Json& c : r.checks) {
      const std::string name = c.at("name"), found = c.at("found");
      lines += c.at("ok").get<bool>() ? "ok   " + name + ": " + found + "\n"
                                      : "FAIL " + name + ": " + found +
                                            "; fix: " + c.at("fix").get<std::string>() + "\n";
    }
  } catch (const Json::exception& e) {
    ADD_FAILURE() << "not the JSON of the checks: " << r.program.out << r.program.err;
  }
  ProgramResult plain = run(false);
  EXPECT_EQ(plain.status, r.program.status);
  // Each run reaches MariaDB from a port of its own.
  const std::regex port("(127\\.0\\.0\\.1):[0-9]+");
  EXPECT_EQ(std::regex_replace(plain.out, port, "$1:P"), std::regex_replace(lines, port, "$1:P"));
  return r;
}

std::set<std::string> Failed(const Json& checks) {
  std::set<std::string> failed;
  for (const Json& c : checks)
    if (!c.at("ok").get<bool>()) failed.insert(c.at("name").get<std::string>());
  return failed;
}

// Each test names its data source first, so that the harness points the
// driver manager at its pooled ini files before anything else.
class DoctorBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("GATEKIN_ODBC_POOLING", "1", 1); }
  void Use(const std::string& dialect) {
    d_ = GetDialect(dialect);
    ini_dir_ = std::getenv("ODBCSYSINI");
  }
  Dialect d_;
  std::string ini_dir_;
};

class DoctorTest : public DoctorBase, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { Use(GetParam()); }
};

class DoctorOnSqlite : public DoctorBase {
 protected:
  void SetUp() override { Use("sqlite"); }
};

TEST_P(DoctorTest, HarnessSourcesPassEveryCheck) {
  char work[] = "/tmp/gatekin-doctor-XXXXXX";
  ASSERT_NE(mkdtemp(work), nullptr);
  ResetTables(d_);
  DoctorRun r = Doctor(d_, ini_dir_, work);
  ResetTables(d_);  // as the other tests expect them
  fs::remove_all(work);
  EXPECT_EQ(r.program.status, 0) << r.program.out << r.program.err;
  std::vector<std::string> names;
  for (const Json& c : r.checks) names.push_back(c.at("name").get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"dsn", "driver", "columns", "password-compare",
                                             "name-compare", "date-compare", "strict-writes",
                                             "writes", "rights", "indexes", "pooling", "logging",
                                             "statement-text", "encryption", "passwords"}));
  EXPECT_EQ(Failed(r.checks), std::set<std::string>{}) << r.program.out;
}

// A wrong setup: the statements that break it, run in the private database
// after the true-answer setup, and the ini edits; the one check it must fail,
// and a piece of what that check must say.
struct WrongSetup {
  const char* dialect;
  const char* check;
  const char* says;
  std::vector<std::u16string> sql;
  std::vector<IniEdit> ini{};
  const char* level = "Level";
  const char16_t* in_connection_text = u"";  // added to the DSN argument
  const char16_t* dsn = nullptr;             // the DSN argument, in place of the harness's
  const char16_t* uid = nullptr;             // a login of the setup's own, with pwd
  const char16_t* pwd = nullptr;
};

// A login that the wrong setups of the rights check make for themselves.
constexpr char16_t kBareLogin[] = u"gatekin_bare";
constexpr char16_t kBarePassword[] = u"Bare-Login-Secret-7";

const WrongSetup kWrongSetups[] = {
    {"sqlite",
     "columns",
     "Users has no column RetryCounter",
     {u"ALTER TABLE \"Users\" DROP COLUMN RetryCounter"}},
    // Delimited names keep their case on PostgreSQL.
    {"postgresql", "columns", "Users has no column level", {}, {}, "level"},
    {"mariadb",
     "columns",
     "LoginAttempts has no column ReasonCode",
     {u"ALTER TABLE LoginAttempts DROP COLUMN ReasonCode"}},
    {"mariadb", "columns", "no table LoginAttempts", {u"DROP TABLE LoginAttempts"}},
    // Counters go below zero and past 255.
    {"mariadb",
     "columns",
     "Users.RetryCounter is tinyint(4), not a signed integer of 16 bits or more",
     {u"ALTER TABLE `Users` MODIFY RetryCounter TINYINT"}},
    {"mariadb",
     "columns",
     "Users.GraceLogins is smallint(5) unsigned, not a signed integer",
     {u"ALTER TABLE `Users` MODIFY GraceLogins SMALLINT UNSIGNED"}},
    {"sqlite",
     "password-compare",
     "PasswordHistory.UsersPassword: its collation",
     {u"DROP TABLE PasswordHistory",
      u"CREATE TABLE PasswordHistory (UsersName TEXT, PasswordEffDate TEXT COLLATE GATEKIN_DATE, "
      u"UsersPassword TEXT COLLATE NOCASE)",
      u"CREATE INDEX gatekin_history_name_date ON PasswordHistory(UsersName, PasswordEffDate)"}},
    {"postgresql",
     "password-compare",
     "char(n) ignores trailing blanks",
     {u"ALTER TABLE \"Users\" ALTER COLUMN \"Password\" TYPE char(40)"}},
    {"mariadb",
     "password-compare",
     "utf8mb4_bin ignores trailing spaces",
     {u"ALTER TABLE `Users` MODIFY `Password` VARCHAR(255) COLLATE utf8mb4_bin"}},
    // Measured: the stored 'abc' reads 'abc\0\0...', which 'abc' never equals.
    {"mariadb",
     "columns",
     "Users.Password is binary(40), padded with 0x00 bytes to its length",
     {u"ALTER TABLE `Users` MODIFY `Password` BINARY(40)"}},
    {"mariadb",
     "name-compare",
     "utf8mb4_general_ci ignores case",
     {u"ALTER TABLE `Users` MODIFY `UserName` VARCHAR(255) COLLATE utf8mb4_general_ci"}},
    {"sqlite",
     "date-compare",
     "GATEKIN_DATE collation is not loaded",
     {},
     {{"odbc.ini", "LoadExt=", ""}}},
    // A misspelt DSN, and a Driver= that leads to no driver.
    {"sqlite", "dsn", "(nearest: GatekinSQLite)", {}, {}, "Level", u"", u"GatekinSQLit"},
    {"mariadb",
     "dsn",
     "/odbc.ini (nearest: GatekinMariaDB)",
     {},
     {},
     "Level",
     u"",
     u"GatekinMaria"},
    {"sqlite",
     "driver",
     "Driver=Gatekin SQLite in [GatekinSQLite] of odbc.ini names no section of",
     {},
     {{"odbc.ini", "Driver=Gatekin SQLite3", "Driver=Gatekin SQLite"}}},
    {"sqlite",
     "driver",
     "leads to /nonexistent/libsqlite3odbc.so, which cannot be read",
     {},
     {{"odbc.ini", "Driver=Gatekin SQLite3", "Driver=/nonexistent/libsqlite3odbc.so"}}},
    {"postgresql",
     "driver",
     "names no driver file",
     {},
     {{"odbcinst.ini", "Driver=/usr/lib/" GATEKIN_LIBRARY_ARCHITECTURE "/odbc/psqlodbcw.so", ""}}},
    {"postgresql",
     "date-compare",
     "Users.PasswordExpiry is varchar",
     {u"ALTER TABLE \"Users\" ALTER COLUMN PasswordExpiry TYPE varchar(32)"}},
    {"mariadb",
     "date-compare",
     "PasswordHistory.PasswordEffDate is varchar(32)",
     {u"ALTER TABLE PasswordHistory MODIFY PasswordEffDate VARCHAR(32)"}},
    {"postgresql",
     "indexes",
     "no index leads with Users(UserName)",
     // Under either name: the one set up here, or the shipped schema's.
     {u"DROP INDEX IF EXISTS gatekin_user_name", u"DROP INDEX IF EXISTS \"Users_UserName\""}},
    // The columns are there, in the wrong order for the history's lookup.
    {"mariadb",
     "indexes",
     "no index leads with PasswordHistory(UsersName, PasswordEffDate)",
     {u"DROP INDEX IF EXISTS gatekin_history_name_date ON PasswordHistory",
      u"DROP INDEX IF EXISTS PasswordHistory_UsersName_Date ON PasswordHistory",
      u"CREATE INDEX gatekin_history_date_name ON PasswordHistory(PasswordEffDate, UsersName)"}},
    {"sqlite", "pooling", "Pooling is 'No'", {}, {{"odbcinst.ini", "Pooling=", "Pooling=No"}}},
    {"postgresql",
     "pooling",
     "has no CPTimeout",
     {},
     {{"odbcinst.ini", "CPTimeout=", ""},
      {"odbcinst.ini", "CPTimeout=", ""},
      {"odbcinst.ini", "CPTimeout=", ""}}},
    // psqlODBC writes its log into Logdir of its own section.
    {"postgresql",
     "logging",
     "CommLog=1 in [GatekinPostgreSQL] of odbc.ini",
     {},
     {{"odbc.ini", "[GatekinPostgreSQL]", "CommLog=1"},
      {"odbcinst.ini", "[PostgreSQL Unicode]", "Logdir={dir}"}}},
    {"postgresql",
     "logging",
     "Debug=1 in [PostgreSQL Unicode] of odbcinst.ini",
     {},
     {{"odbcinst.ini", "[PostgreSQL Unicode]", "Debug=1\nLogdir={dir}"}}},
    // Debian's own layout: the DSN's driver is psqlODBC's own section.
    {"postgresql",
     "logging",
     "CommLog=1 in [PostgreSQL Unicode] of odbcinst.ini",
     {},
     {{"odbc.ini", "Driver=Gatekin PostgreSQL", "Driver=PostgreSQL Unicode"},
      {"odbcinst.ini", "[PostgreSQL Unicode]",
       "Driver=/usr/lib/" GATEKIN_LIBRARY_ARCHITECTURE "/odbc/psqlodbcw.so\nCPTimeout=120\n"
       "CommLog=1\nLogdir={dir}"}}},
    {"sqlite",
     "logging",
     "TraceFile=",
     {},
     {{"odbc.ini", "[GatekinSQLite]", "TraceFile={dir}/sqlite.trace"}}},
    {"mariadb",
     "logging",
     "OPTION=4 (flag 4, the trace log)",
     {},
     {{"odbc.ini", "[GatekinMariaDB]", "OPTION=4"}}},
    {"mariadb",
     "logging",
     "Trace=Yes in [ODBC] of odbcinst.ini",
     {},
     {{"odbcinst.ini", "Trace=", "Trace=Yes\nTraceFile={dir}/sql.log"}}},
    // psqlODBC then writes the bound values into the statement text.
    {"postgresql",
     "statement-text",
     "UseDeclareFetch=1 in [GatekinPostgreSQL] of odbc.ini",
     {},
     {{"odbc.ini", "[GatekinPostgreSQL]", "UseDeclareFetch=1"}}},
    {"postgresql",
     "statement-text",
     "UseServerSidePrepare=0 in [Gatekin PostgreSQL Unicode] of odbcinst.ini",
     {},
     {{"odbcinst.ini", "[Gatekin PostgreSQL Unicode]", "UseServerSidePrepare=0"}}},
    {"postgresql",
     "statement-text",
     "UseDeclareFetch=1 in the connection text",
     {},
     {},
     "Level",
     u";UseDeclareFetch=1"},
    // The DSN's own 1 is what psqlODBC reads, over its driver section's 0.
    {"postgresql",
     "statement-text",
     "UseServerSidePrepare=0 in [GatekinPostgreSQL] of odbc.ini",
     {},
     {{"odbc.ini", "[GatekinPostgreSQL]", "UseServerSidePrepare=0"},
      {"odbcinst.ini", "[Gatekin PostgreSQL Unicode]", "UseServerSidePrepare=1"}}},
    // Sessions that take no writes, as on a standby or a read-only server.
    {"postgresql",
     "writes",
     "takes no writes: ERROR: cannot execute UPDATE in a read-only transaction",
     {},
     {{"odbc.ini", "[GatekinPostgreSQL]", "ConnSettings=SET default_transaction_read_only = on"}}},
    {"mariadb",
     "writes",
     "takes no writes",
     {},
     {{"odbc.ini", "[GatekinMariaDB]", "InitStmt=SET SESSION TRANSACTION READ ONLY"}}},
    // A login that may connect and read the catalog, and was granted nothing.
    {"postgresql",
     "rights",
     "sign-in (GetAccessLevel, CheckPasswordOK): SELECT on Users",
     {u"DROP ROLE IF EXISTS gatekin_bare",
      u"CREATE ROLE gatekin_bare LOGIN PASSWORD 'Bare-Login-Secret-7'"},
     {},
     "Level",
     u"",
     nullptr,
     kBareLogin,
     kBarePassword},
    // One that may read, and write nothing.
    {"mariadb",
     "rights",
     "counters (CheckRetryCounter, CheckGraceLogins, ResetRetryCounter, UpdateLoginAttempts): "
     "UPDATE on Users",
     {u"DROP USER IF EXISTS 'gatekin_bare'@'%'",
      u"CREATE USER 'gatekin_bare'@'%' IDENTIFIED BY 'Bare-Login-Secret-7'",
      u"GRANT SELECT ON gatekin_doctor.* TO 'gatekin_bare'@'%'"},
     {},
     "Level",
     u"",
     nullptr,
     kBareLogin,
     kBarePassword},
};

// FORCE: the pool still holds connections to it.
void DropPrivateDatabase(const Dialect& shared) {
  Exec(shared, u"DROP DATABASE IF EXISTS " + std::u16string(kPrivateDatabase) +
                   (shared.name == "postgresql" ? u" WITH (FORCE)" : u""));
}

// The private database of the dialect, made anew, and how to reach it.
Dialect PrivateDatabase(const Dialect& shared, const std::string& dir) {
  Dialect d = shared;
  if (d.name == "sqlite") {
    // The component never creates a missing database file.
    const std::string file = dir + "/" + ToUtf8(kPrivateDatabase) + ".sqlite";
    std::ofstream(file, std::ios::app);
    d.attributes = u";Database=" + FromUtf8(file);
    return d;
  }
  DropPrivateDatabase(shared);
  Exec(shared, u"CREATE DATABASE " + std::u16string(kPrivateDatabase) +
                   (d.name == "mariadb" ? u" CHARACTER SET utf8mb4" : u""));
  d.attributes = u";Database=" + std::u16string(kPrivateDatabase);
  return d;
}

// The harness's ini files, the DSN of d pointed at the private database.
void WriteIni(const std::string& from, const std::string& to, const Dialect& d,
              const std::vector<IniEdit>& edits) {
  std::string odbc = Slurp(from + "/odbc.ini"), odbcinst = Slurp(from + "/odbcinst.ini");
  std::string database = ToUtf8(d.attributes).substr(1);  // "Database=..."
  std::string section = "[" + ToUtf8(d.dsn) + "]";
  // The DSN's own Database= line: the first after its section header.
  size_t at = odbc.find("Database=", odbc.find(section));
  odbc.replace(at, odbc.find('\n', at) - at, database);
  for (const IniEdit& e : edits) {
    std::string& text = e.file == "odbc.ini" ? odbc : odbcinst;
    text = Edited(text, e, to);
  }
  std::ofstream(to + "/odbc.ini") << odbc;
  std::ofstream(to + "/odbcinst.ini") << odbcinst;
}

TEST_P(DoctorTest, EachWrongSetupFailsItsOwnCheck) {
  char tmpl[] = "/tmp/gatekin-doctor-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const Dialect priv = PrivateDatabase(d_, dir);
  int rows = 0;
  for (const WrongSetup& w : kWrongSetups) {
    if (w.dialect != d_.name) continue;
    ++rows;
    SCOPED_TRACE(std::string(w.check) + ": " + w.says);
    const std::string row = dir + "/" + std::to_string(rows);
    fs::create_directories(row);
    ResetTables(priv);
    for (const std::u16string& sql : w.sql) Exec(priv, sql);
    WriteIni(ini_dir_, row, priv, w.ini);
    Dialect named = priv;
    if (w.dsn != nullptr) named.dsn = w.dsn;
    named.dsn += w.in_connection_text;
    if (w.uid != nullptr) named.uid = w.uid, named.pwd = w.pwd;
    // The driver manager's pool is checked only where the component keeps no
    // connections itself.
    const bool pooling = std::string_view(w.check) == "pooling";
    DoctorRun r = Doctor(named, row, row, w.level, pooling ? "GATEKIN_CONNECTION_CACHE=0" : "");
    EXPECT_EQ(r.program.status, 1) << r.program.out << r.program.err;
    EXPECT_EQ(Failed(r.checks), std::set<std::string>{w.check}) << r.program.out;
    for (const Json& c : r.checks) {
      if (c.at("name") != w.check) continue;
      // Once: a setting read from one place is reported once.
      const std::string found = c.at("found").get<std::string>();
      EXPECT_NE(found.find(w.says), std::string::npos) << found;
      EXPECT_EQ(found.find(w.says), found.rfind(w.says)) << found;
      const std::string fix = c.at("fix").get<std::string>();
      EXPECT_FALSE(fix.empty());
      // What a fix names to install or run is where an installed tree has it.
      if (std::string_view(w.check) == "date-compare") {
        EXPECT_NE(fix.find(d_.name == "sqlite" ? tools::kSqliteExtension : tools::kSchemaDir),
                  std::string::npos)
            << fix;
      }
    }
  }
  EXPECT_GT(rows, 0);
  if (d_.name != "sqlite") DropPrivateDatabase(d_);
  fs::remove_all(dir);
}

// Setups other than the shipped schema's that give true answers as well:
// every check passes, and the named one says what it found.
struct RightSetup {
  const char* dialect;
  const char* check;
  const char* says;
  std::vector<std::u16string> sql;
  const char16_t* uid = nullptr;  // a login of the setup's own, with pwd
  const char16_t* pwd = nullptr;
};

const RightSetup kRightSetups[] = {
    // Bytes compared as they are: no case folding, no padding with spaces.
    {"mariadb",
     "password-compare",
     "Users.Password (varbinary(255), bytes), PasswordHistory.UsersPassword (varbinary(255), "
     "bytes)",
     {u"ALTER TABLE `Users` MODIFY `Password` VARBINARY(255)",
      u"ALTER TABLE PasswordHistory MODIFY UsersPassword VARBINARY(255)"}},
    {"mariadb",
     "name-compare",
     "Users.UserName (varbinary(255), bytes)",
     {u"ALTER TABLE `Users` MODIFY `UserName` VARBINARY(255)"}},
    // The sign-in role of docs/integrating.md, apart from the one that administers users.
    {"postgresql",
     "rights",
     "may run sign-in, counters, history; it is granted nothing for maintenance",
     {u"DROP ROLE IF EXISTS gatekin_bare",
      u"CREATE ROLE gatekin_bare LOGIN PASSWORD 'Bare-Login-Secret-7'",
      u"GRANT SELECT (\"UserName\", \"Password\", \"Level\", PasswordExpiry, RetryCounter, "
      u"GraceLogins), UPDATE (RetryCounter, GraceLogins) ON \"Users\" TO gatekin_bare",
      u"GRANT SELECT ON PasswordHistory TO gatekin_bare",
      u"GRANT INSERT ON LoginAttempts TO gatekin_bare"},
     kBareLogin,
     kBarePassword},
};

TEST_P(DoctorTest, EachRightSetupPassesEveryCheck) {
  char tmpl[] = "/tmp/gatekin-doctor-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  int rows = 0;
  for (const RightSetup& w : kRightSetups) {
    if (w.dialect != d_.name) continue;
    SCOPED_TRACE(std::string(w.check) + ": " + w.says);
    const Dialect priv = PrivateDatabase(d_, dir);
    const std::string row = dir + "/" + std::to_string(++rows);
    fs::create_directories(row);
    ResetTables(priv);
    for (const std::u16string& sql : w.sql) Exec(priv, sql);
    WriteIni(ini_dir_, row, priv, {});
    Dialect login = priv;
    if (w.uid != nullptr) login.uid = w.uid, login.pwd = w.pwd;
    DoctorRun r = Doctor(login, row, row);
    EXPECT_EQ(r.program.status, 0) << r.program.out << r.program.err;
    EXPECT_EQ(Failed(r.checks), std::set<std::string>{}) << r.program.out;
    for (const Json& c : r.checks) {
      if (c.at("name") != w.check) continue;
      EXPECT_NE(c.at("found").get<std::string>().find(w.says), std::string::npos) << c;
    }
  }
  if (rows > 0 && d_.name != "sqlite") DropPrivateDatabase(d_);
  fs::remove_all(dir);
}

// The SQLite driver makes an empty database file for a DSN whose file is
// missing, unless told not to.
// Through a DSN that hashes: doctor counts the clear rows left, and the
// program's migration hashes them (with the real parameters).
TEST_P(DoctorTest, PasswordsLineCountsClearRowsUntilTheMigrationHashesThem) {
  const Dialect& d = GetDialect(GetParam() + "-hashed");
  char work[] = "/tmp/gatekin-doctor-XXXXXX";
  ASSERT_NE(mkdtemp(work), nullptr);
  ResetTables(d);
  const auto q = [&d](std::u16string_view name) { return Delimited(d, name); };
  Exec(d, u"INSERT INTO " + q(u"Users") + u" (" + q(u"UserName") + u", " + q(u"Password") + u", " +
              q(u"Level") + u") VALUES ('alice', 'Secret1', '3'), ('bob', 'Secret2', '2')");
  Exec(d, u"INSERT INTO PasswordHistory (UsersName, UsersPassword) VALUES ('alice', 'Old1')");

  DoctorRun before = Doctor(d, ini_dir_, work);
  EXPECT_EQ(Failed(before.checks), std::set<std::string>{"passwords"}) << before.program.out;
  EXPECT_NE(before.program.out.find("2 clear rows in Users and 1 in PasswordHistory"),
            std::string::npos)
      << before.program.out;

  auto migrate = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"passwords", "migrate", ToUtf8(d.dsn), "Users", "UserName",
                                     "Password"};
    if (!d.uid.empty()) args.insert(args.end(), {"--uid", ToUtf8(d.uid), "--pwd", "@-"});
    args.insert(args.end(), more.begin(), more.end());
    ProgramResult r = RunProgram(GATEKIN_BINARY, args, ToUtf8(d.pwd) + "\n",
                                 {"ODBCSYSINI=" + ini_dir_, "ODBCINI=" + ini_dir_ + "/odbc.ini",
                                  "LC_ALL=C.UTF-8", "HOME=" + std::string(work),
                                  "PATH=/usr/bin:/bin"},
                                 work);
    EXPECT_EQ(r.out.find("Secret"), std::string::npos);
    EXPECT_EQ(r.err.find("Secret"), std::string::npos);
    return r;
  };
  ProgramResult dry = migrate({"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("clear rows: 2 in Users, 1 in PasswordHistory"), std::string::npos)
      << dry.out;
  ProgramResult run = migrate({"--batch", "1"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "clear rows left: 0\n");

  DoctorRun after = Doctor(d, ini_dir_, work);
  EXPECT_EQ(Failed(after.checks), std::set<std::string>{}) << after.program.out;
  ResetTables(d);
  fs::remove_all(work);
}

TEST_F(DoctorOnSqlite, CreatesNoDatabaseFile) {
  char tmpl[] = "/tmp/gatekin-doctor-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, missing = dir + "/missing.sqlite";
  Dialect gone = d_;
  gone.attributes = u";Database=" + FromUtf8(missing);
  WriteIni(ini_dir_, dir, gone, {});
  DoctorRun r = Doctor(gone, dir, dir);
  EXPECT_EQ(r.program.status, 1);
  EXPECT_EQ(Failed(r.checks), std::set<std::string>{"connect"}) << r.program.out;
  EXPECT_FALSE(fs::exists(missing));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(EachSource, DoctorTest, ::testing::ValuesIn(DialectNames()),
                         [](const auto& info) { return info.param; });

// A non-loopback server cannot be had here; the decision is tested alone.
TEST(DoctorEncryption, PassesOnlyOffMachineConnectionsThatAreEncrypted) {
  struct Case {
    tools::Server server;
    const char* address;
    const char* cipher;
    bool ok;
  };
  const Case kCases[] = {
      {tools::Server::kPostgresql, "", "", true},  // a socket
      {tools::Server::kMariadb, "localhost", "", true},
      {tools::Server::kPostgresql, "127.0.0.1", "", true},
      {tools::Server::kPostgresql, "127.8.9.10", "", true},
      {tools::Server::kPostgresql, "::1", "", true},
      {tools::Server::kPostgresql, "::ffff:127.0.0.1", "", true},
      {tools::Server::kMariadb, "127.0.0.1:41234", "", true},
      {tools::Server::kMariadb, "[::1]:41234", "", true},
      {tools::Server::kPostgresql, "10.0.0.5", "TLS_AES_256_GCM_SHA384", true},
      {tools::Server::kMariadb, "192.168.1.20:50000", "TLS_AES_256_GCM_SHA384", true},
      {tools::Server::kPostgresql, "10.0.0.5", "", false},
      {tools::Server::kPostgresql, "2001:db8::7", "", false},
      {tools::Server::kPostgresql, "::ffff:10.0.0.5", "", false},
      {tools::Server::kMariadb, "192.168.1.20:50000", "", false},
      {tools::Server::kMariadb, "128.0.0.1", "", false},
      // A name the server resolved, or anything else that is no address.
      {tools::Server::kMariadb, "db.example.com:3306", "", false},
      {tools::Server::kMariadb, "127.0.0.1.example.com", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.address) + " cipher=" + c.cipher);
    tools::Check check = tools::JudgeEncryption(c.server, c.address, c.cipher);
    EXPECT_EQ(check.ok, c.ok) << check.found;
    EXPECT_EQ(check.fix.empty(), c.ok);
  }
}

// The component sets its own sessions' mode; a server that undid it (a proxy
// between them, say) cannot be had here: the decision is tested alone.
TEST(DoctorStrictWrites, PassesOnlySessionsThatRefuseWhatDoesNotFit) {
  struct Case {
    const char* session;
    const char* global;
    bool ok;
    const char* says;
  };
  const Case kCases[] = {
      {"STRICT_ALL_TABLES", "", true, "the server's own is '', outside strict mode"},
      {"STRICT_TRANS_TABLES,STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO",
       "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO", true,
       "the server's own is 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO'"},
      {"ANSI_QUOTES,STRICT_ALL_TABLES", "STRICT_ALL_TABLES", true, "sql_mode 'ANSI_QUOTES,"},
      {"", "", false, "without STRICT_ALL_TABLES"},
      // Strict only for transactional tables; the component asks for all.
      {"STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES", false, "without STRICT_ALL_TABLES"},
      {"NO_STRICT_ALL_TABLES_X", "", false, "without STRICT_ALL_TABLES"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.session) + " / " + c.global);
    tools::Check check = tools::JudgeStrictWrites(c.session, c.global);
    EXPECT_EQ(check.name, "strict-writes");
    EXPECT_EQ(check.ok, c.ok) << check.found;
    EXPECT_NE(check.found.find(c.says), std::string::npos) << check.found;
    EXPECT_EQ(check.fix.empty(), c.ok);
  }
}

// Arguments are read as `gatekin call` reads them, and refused before any check.
TEST(DoctorArguments, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* err;
  };
  const Case kCases[] = {
      {{"doctor", "dsn", "Users", "UserName", "Password"}, "", "LEVELCOL"},
      {{"doctor", "dsn", "Users", "UserName", "Password", "Level", "--pwd", "@-"}, "", "--pwd"},
      {{"doctor", "dsn", "@x", "UserName", "Password", "Level"}, "", "TABLE"},
      // A password in the process list, unless insisted on.
      {{"doctor", "dsn", "Users", "UserName", "Password", "Level", "--pwd", "hunter2"},
       "",
       "--pwd: a password on the command line is seen by every user in the process list"},
      {{"passwords", "migrate", "dsn", "Users", "UserName", "Password", "--pwd", "hunter2"},
       "",
       "--pwd: a password on the command line is seen by every user in the process list"},
  };
  char tmpl[] = "/tmp/gatekin-doctor-args-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    ProgramResult r =
        RunProgram(GATEKIN_BINARY, c.args, c.input, {"LC_ALL=C", "PATH=/usr/bin:/bin"}, tmpl);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
  ProgramResult insisted =
      RunProgram(GATEKIN_BINARY,
                 {"doctor", "nodsn", "Users", "UserName", "Password", "Level", "--pwd", "hunter2",
                  "--allow-password-argument"},
                 "",
                 {"LC_ALL=C", "PATH=/usr/bin:/bin", "ODBCSYSINI=" + std::string(tmpl),
                  "ODBCINI=" + std::string(tmpl) + "/odbc.ini"},
                 tmpl);
  EXPECT_EQ(insisted.status, 1) << insisted.err;
  EXPECT_NE(insisted.out.find("FAIL dsn: no DSN nodsn in "), std::string::npos) << insisted.out;
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace gatekin::testing
