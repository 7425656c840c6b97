#include "cli/demo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/demo_schema.h"
#include "dispatch/methods.h"
#include "foundation/dates.h"
#include "foundation/locale.h"
#include "gatekin/error.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"
#include "tools/data_source.h"
#include "tools/installed.h"
#include "tools/query_text.h"

namespace gatekin::cli {

namespace {

namespace fs = std::filesystem;

constexpr char kDsn[] = "gatekin_demo";
constexpr char kDatabase[] = "gatekin-demo.sqlite";
constexpr char kDriverFile[] = "libsqlite3odbc.so";
// Everything a run makes in its folder, and so everything the next run removes.
constexpr const char* kDemoFiles[] = {"odbc.ini", "odbcinst.ini", kDatabase,
                                      "gatekin-demo.sqlite-journal"};
// The first line of the demo's ini files. A folder is reused only when its
// odbc.ini carries it, so that a rerun never overwrites files of someone else.
constexpr std::string_view kMark = "; Written by gatekin demo, replaced on every run.\n";

// The arguments that every data call repeats, by parameter name; a step gives
// only the others.
struct Fixed {
  std::string_view param, value;
};
constexpr Fixed kDataSource[] = {
    {"sDSN", kDsn},
    {"sUID", ""},
    {"sPWD", ""},
    {"sTable", "Users"},
    {"colUsersName", "UserName"},
    {"colUsersPassword", "Password"},
    {"colAccessLevel", "Level"},
};

// What the demo's own statements connect with: the data source as the data
// calls name it.
std::u16string DemoConnectString() {
  return tools::ConnectString(Value(kDsn), Value(""), Value(""));
}

// Ends the demo with exit status 1; what() is the line that says why.
class DemoFailure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A word as a POSIX shell reads it back, so that every command shown runs.
std::string ShellWord(std::string_view word) {
  constexpr std::string_view kSafe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
  if (!word.empty() && word.find_first_not_of(kSafe) == std::string_view::npos)
    return std::string(word);
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A value as a host's source code would write it: "text", Null, Empty, 30.
std::string Literal(const Value& v) {
  switch (v.kind()) {
    case Kind::Text:
      return '"' + ToUtf8(v.text()) + '"';
    case Kind::Null:
      return "Null";
    case Kind::Empty:
      return "Empty";
    case Kind::Int16:
      return std::to_string(v.int16());
    case Kind::Int32:
      return std::to_string(v.int32());
    default:
      return Describe(v);
  }
}

Value I2(int16_t n) { return Value(n); }

// Today moved by `days`, as the methods write an expiry date ("dd/mmm/yyyy")
// or a sign-in date ("dd-mmm-yyyy"), in the user's locale.
std::string DateText(int days, std::u16string_view pattern) {
  CivilTime day = Now();
  day.hour = day.minute = day.second = 0;
  CivilTime moved;
  ToCivil(Date{FromCivil(day).days + days}, &moved);
  return ToUtf8(PatternDateText(moved, pattern));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw DemoFailure("cannot write " + p.string());
}

// The SQLite extension's file: GATEKIN_SQLITE_EXTENSION, else the installed
// one. Never a build tree's: an installed program would load whatever a
// later build, or anyone who can write there, left in it.
fs::path ExtensionPath() {
  const char* chosen = std::getenv("GATEKIN_SQLITE_EXTENSION");
  const fs::path path =
      chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(tools::kSqliteExtension);
  if (!fs::is_regular_file(path))
    throw DemoFailure("the SQLite extension " + path.string() +
                      " is missing: install Gatekin, or name the file in "
                      "GATEKIN_SQLITE_EXTENSION (in a build folder: "
                      "store/sqlite/libgatekin_sqlite.so)");
  return fs::absolute(path);
}

fs::path DriverPath() {
  if (std::optional<std::string> driver = tools::FindDriverFile(kDriverFile)) return *driver;
  throw DemoFailure(std::string("the SQLite3 ODBC driver (") + kDriverFile +
                    ") is not installed: install the package libsqliteodbc "
                    "(apt-get install libsqliteodbc)");
}

// Makes `dir`, or empties it of an earlier run's files; refuses a folder that
// holds anything else unless an earlier run of the demo made it.
void PrepareDir(const fs::path& dir) {
  std::error_code error;
  if (fs::exists(dir) && !fs::is_directory(dir))
    throw DemoFailure(dir.string() + " is not a folder");
  if (fs::is_directory(dir) && !fs::is_empty(dir)) {
    if (!ReadFile(dir / "odbc.ini").starts_with(kMark))
      throw DemoFailure(dir.string() +
                        " holds files that gatekin demo did not write; name a new or empty "
                        "folder with --dir");
    for (const char* name : kDemoFiles) {
      fs::remove(dir / name, error);
      if (error)
        throw DemoFailure("cannot remove " + (dir / name).string() + ": " + error.message());
    }
  }
  fs::create_directories(dir, error);
  if (error) throw DemoFailure("cannot make " + dir.string() + ": " + error.message());
}

// Writes the ini files and the database in `dir` and points the driver
// manager at them.
void MakeDataSource(const fs::path& dir, std::ostream& out) {
  const fs::path extension = ExtensionPath();
  const fs::path driver = DriverPath();
  PrepareDir(dir);
  WriteFile(dir / "odbcinst.ini", std::string(kMark) +
                                      "[ODBC]\nTrace=No\nPooling=Yes\n\n"
                                      "[Gatekin SQLite3]\nDriver=" +
                                      driver.string() + "\nCPTimeout=120\n");
  WriteFile(dir / "odbc.ini",
            std::string(kMark) + "[" + kDsn +
                "]\nDriver=Gatekin SQLite3\nDatabase=" + (dir / kDatabase).string() +
                "\nLoadExt=" + extension.string() + "\nTimeout=100000\nSyncPragma=NORMAL\n");
  WriteFile(dir / kDatabase, "");  // the store tells the driver never to create one
  // Read once, at the first ODBC call of the process.
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
  tools::RunSchemaScript(DemoConnectString(), kSqliteSchema);
  out << "The data source, made afresh in " << dir.string() << " (each run starts over):\n"
      << "  " << kDatabase << "  the tables Users, PasswordHistory and LoginAttempts\n"
      << "  odbcinst.ini         the SQLite3 driver, with connection pooling on\n"
      << "  odbc.ini             the DSN " << kDsn << ", loading the extension that makes\n"
      << "                       dates compare as dates: " << extension.string() << "\n";
}

// Calls methods late bound, as a host does, printing one line a call: the
// method with the arguments that matter and its answer. The first answer that
// is not the expected one ends the demo.
class Story {
 public:
  explicit Story(std::ostream& out) : out_(out) {}

  void Heading(std::string_view title, std::string_view text = "") {
    out_ << '\n' << title << '\n' << text;
  }

  // Calls `method` with the data-source arguments it takes, filled in from
  // kDataSource, and then `args`. Checks the answer against `want` and, for
  // a method that writes an argument, that argument against `want_written`.
  void Step(std::string_view method_name, std::vector<Value> args, const Value& want,
            std::string_view note = "", const Value& want_written = Value()) {
    const MethodInfo* method = FindMethod(method_name);
    if (method == nullptr) throw DemoFailure("no method " + std::string(method_name));
    std::vector<Value> all;
    std::string shown = std::string(method->name) + "(";
    size_t next = 0;
    for (const ParamInfo& param : method->params) {
      const Fixed* fixed = nullptr;
      for (const Fixed& f : kDataSource)
        if (f.param == param.name) fixed = &f;
      if (fixed != nullptr) {
        all.emplace_back(fixed->value);
        continue;
      }
      if (next == args.size()) throw DemoFailure("too few arguments for " + shown);
      if (next > 0) shown += ", ";
      shown += param.written ? std::string(param.name) : Literal(args[next]);
      all.push_back(std::move(args[next++]));
    }
    shown += ")";

    std::string answer, expected = Literal(want);
    try {
      answer = Literal(Invoke(component_, *method, all));
    } catch (const ComponentError& e) {
      answer = "error " + std::to_string(e.number()) + ": " + e.description();
    }
    for (size_t i = 0; i < method->params.size(); ++i) {
      if (!method->params[i].written) continue;
      answer += ", " + std::string(method->params[i].name) + " = " + Literal(all[i]);
      expected += ", " + std::string(method->params[i].name) + " = " + Literal(want_written);
    }
    constexpr size_t kAnswerColumn = 60;
    std::string line = "  " + shown;
    line += line.size() < kAnswerColumn ? std::string(kAnswerColumn - line.size(), ' ') : " ";
    line += "-> " + answer;
    if (!note.empty()) line += "  " + std::string(note);
    out_ << line << '\n';
    if (answer != expected)
      throw DemoFailure("the step " + shown + " answered " + answer + " where the demo expects " +
                        expected);
  }

 private:
  std::ostream& out_;
  Validate component_;
};

// The LoginAttempts rows in the order written, each field as text.
std::vector<std::vector<std::string>> LoginAttemptRows() {
  std::vector<std::vector<std::string>> rows;
  for (const tools::TextRow& row : tools::QueryText(
           DemoConnectString(),
           u"SELECT UsersName, LoginDate, ReasonCode FROM LoginAttempts ORDER BY rowid")) {
    rows.emplace_back();
    for (const auto& field : row) rows.back().push_back(field ? ToUtf8(*field) : "NULL");
  }
  return rows;
}

void Tell(std::ostream& out, const fs::path& dir) {
  const Value alice = "alice", bob = "bob";
  const Value alice_pw = "Summer-2026", bob_pw = "Bob-Secret-1", older_pw = "Winter-2025!";
  const Value good_pw = "Tr0ub4dor&3";
  Story story(out);

  out << "\nEach line is one call as a host makes it, and its answer. The calls that use\n"
         "the data source also take its name and the user table's names, left out below:\n"
         "sDSN \""
      << kDsn
      << "\", sUID \"\", sPWD \"\", sTable \"Users\", colUsersName \"UserName\",\n"
         "colUsersPassword \"Password\", colAccessLevel \"Level\".\n";

  story.Heading("Add users");
  story.Step("AddUser", {alice, "Editor", alice_pw}, "Y");
  story.Step("AddUser", {bob, "Viewer", bob_pw}, "Y");
  story.Step("AddUser", {"carol", "Viewer", Value::Null()}, "94", "Invalid use of Null, as text");

  const std::string expiry = DateText(30, u"dd/mmm/yyyy");
  story.Heading("Give alice's password an expiry and a history",
                "PasswordExpiry also records the current password in PasswordHistory.\n");
  story.Step("PasswordExpiry", {alice, I2(30)}, "Y", "expires " + expiry);
  story.Step("UpdatePasswordHistory", {alice, older_pw, Value(DateText(-60, u"dd/mmm/yyyy"))}, "Y",
             "an older password");

  const std::string yesterday = DateText(-1, u"dd/mmm/yyyy");
  story.Heading("Check a sign-in",
                "CheckPasswordOK also tests the expiry date unless DBType is \"Ignore\".\n"
                "UpdatePasswordEtc gives bob an expiry of yesterday and a retry counter of 3.\n");
  story.Step("GetAccessLevel", {alice, alice_pw}, "Editor");
  story.Step("GetAccessLevel", {alice, "summer-2026"}, "InValid", "passwords compare exactly");
  story.Step("CheckPasswordOK", {alice, alice_pw, "SQL"}, "Y", "expires in 30 days");
  story.Step("UpdatePasswordEtc", {bob, bob_pw, bob_pw, I2(3), I2(2), Value(yesterday)}, "Y",
             "password kept");
  story.Step("CheckPasswordOK", {bob, bob_pw, "SQL"}, "N", "expired");
  story.Step("CheckPasswordOK", {bob, bob_pw, "Ignore"}, "Y", "the date not tested");

  story.Heading("Count retries down and reset them");
  story.Step("CheckRetryCounter", {bob}, "2");
  story.Step("CheckRetryCounter", {bob}, "1");
  story.Step("ResetRetryCounter", {bob, I2(3)}, "Y");

  const std::string today = DateText(0, u"dd-mmm-yyyy");
  story.Heading("Log the attempts", "The reason code is the host's own text.\n");
  story.Step("UpdateLoginAttempts", {alice, "WrongPassword"}, "Y");
  story.Step("UpdateLoginAttempts", {bob, "Expired"}, "Y");
  const std::vector<std::vector<std::string>> rows = LoginAttemptRows();
  out << "  LoginAttempts, read back:\n";
  for (const auto& row : rows) {
    std::string line = "   ";
    for (size_t i = 0; i < row.size(); ++i) {
      line += ' ' + row[i];
      if (i + 1 < row.size())
        line.append(std::max<size_t>(row[i].size(), 11) - row[i].size() + 1, ' ');
    }
    out << line << '\n';
  }
  if (rows != std::vector<std::vector<std::string>>{{"alice", today, "WrongPassword"},
                                                    {"bob", today, "Expired"}})
    throw DemoFailure("LoginAttempts does not hold the two rows just written, dated " + today);

  story.Heading("Judge a new password for alice",
                "The host brings the policy; here: at least 8 characters, 3 of the 4 kinds of\n"
                "character, no character more than 3 times and at most 3 repeats in all\n"
                "(CharRep 2, RepMax 3), nothing of the user name, none of the last 2 passwords.\n");
  story.Step("PasswordLength", {"kettle", I2(8)}, "N", "too short");
  story.Step("CheckCategories", {"kettlebells", Value()}, Value(), "one kind only", I2(1));
  story.Step("checkCharRep", {"Kettle-Kettle-7", I2(2), I2(3)}, "N", "t 4 times");
  story.Step("checkNameinPass", {alice, "Malice-Kettle-7"}, "N", "holds \"ali\"");
  story.Step("checkPrevPasswords", {alice, older_pw, I2(2)}, "N", "used before");
  out << "  and one that passes every rule:\n";
  story.Step("PasswordLength", {good_pw, I2(8)}, "Y");
  story.Step("CheckCategories", {good_pw, Value()}, Value(), "", I2(4));
  story.Step("checkCharRep", {good_pw, I2(2), I2(3)}, "Y");
  story.Step("checkNameinPass", {alice, good_pw}, "Y");
  story.Step("checkPrevPasswords", {alice, good_pw, I2(2)}, "Y");

  story.Heading("Change the password",
                "\"Y\" means the update ran: with a wrong old password it changes nothing.\n");
  story.Step("UpdatePassword", {alice, good_pw, "Summer-2025"}, "Y", "wrong old password");
  story.Step("GetAccessLevel", {alice, good_pw}, "InValid", "so nothing changed");
  story.Step("UpdatePassword", {alice, good_pw, alice_pw}, "Y");
  story.Step("GetAccessLevel", {alice, good_pw}, "Editor");

  story.Heading("Change an access level");
  story.Step("UpdateUserAccess", {bob, "Editor"}, "Y");
  story.Step("GetAccessLevel", {bob, bob_pw}, "Editor");
  story.Step("UpdateUserAccess", {"mallory", "Admin"}, "User doesn't exist");

  const std::string sys = ShellWord(dir.string()), ini = ShellWord((dir / "odbc.ini").string());
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  out << "\nGo on by hand\n"
         "The data source stays. Point the driver manager at it and call any method:\n"
      << "    $ export ODBCSYSINI=" << sys << " ODBCINI=" << ini << '\n'
      << "    $ printf '%s\\n' " << ShellWord(ToUtf8(good_pw.text()))
      << " | gatekin call GetAccessLevel gatekin_demo '' '' Users UserName Password Level alice "
         "@-\n"
      << "    Editor\n"
      << "    $ gatekin call CheckRetryCounter gatekin_demo '' '' Users UserName bob\n"
      << "    2\n"
      << "@- reads the password from standard input, out of sight of the process list.\n";
  if (!error) out << "gatekin is " << self.string() << ".\n";
}

}  // namespace

int RunDemo(std::ostream& out, const std::string& dir) {
  try {
    out << "Gatekin demo: the methods at work on the embedded SQLite data source\n\n";
    fs::path where = fs::absolute(dir).lexically_normal();
    if (!where.has_filename()) where = where.parent_path();  // "demo/" names the folder demo
    MakeDataSource(where, out);
    Tell(out, where);
    return 0;
  } catch (const DemoFailure& e) {
    out.flush();
    std::cerr << "gatekin demo: " << e.what() << '\n';
  } catch (const ComponentError& e) {
    out.flush();
    std::cerr << "gatekin demo: the data source failed: error " << e.number() << ": "
              << e.description() << '\n';
  } catch (const fs::filesystem_error& e) {
    out.flush();
    std::cerr << "gatekin demo: " << e.what() << '\n';
  }
  return 1;
}

}  // namespace gatekin::cli
