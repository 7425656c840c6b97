// The gatekin program as a user runs it: command lines and standard input in,
// standard output, standard error and the exit status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

using Result = gatekin::testing::ProgramResult;

// Runs the program in a folder of its own, in the C locale unless `env` says
// otherwise, with `input` as standard input.
class GatekinRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/gatekin_cli_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  static void TearDownTestSuite() {
    for (const char* name : {"/in", "/out", "/err"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }

  static Result Run(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& locale = "LC_ALL=C", const char* program = GATEKIN_BINARY) {
    Result r =
        gatekin::testing::RunProgram(program, args, input, {locale, "PATH=/usr/bin:/bin"}, dir_);
    if (r.status == -1) ADD_FAILURE() << "cannot start " << program;
    return r;
  }

  static std::string dir_;
};

std::string GatekinRunner::dir_;

// One command line. `err` is a pattern that standard error must contain
// (empty: standard error stays empty); `secret` must appear in neither stream.
struct Case {
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
  std::string secret;
  std::string locale = "LC_ALL=C";
};

std::string Trace(const Case& c) {
  std::string line = "gatekin";
  for (const std::string& a : c.args) line += " [" + a + "]";
  return line;
}

class CliTest : public GatekinRunner {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Trace(c));
      Result r = Run(c.args, c.input, c.locale);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      if (c.err.empty())
        EXPECT_EQ(r.err, "");
      else
        EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << r.err;
      if (!c.secret.empty()) {
        EXPECT_EQ(r.out.find(c.secret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(c.secret), std::string::npos) << r.err;
      }
    }
  }
};

// CheckPassword answers @i2:0 exactly when both arguments have the same text
// form, so it shows how each form was read.
TEST_F(CliTest, ReadsEachArgumentForm) {
  Check({
      {{"call", "CheckPassword", "abc", "abc"}, "", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "abc", "ABC"}, "", "@i2:-1\n", "", 0},
      {{"call", "CheckPassword", "@empty", ""}, "", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@null", "abc"}, "", "@null\n", "", 0},
      {{"call", "PasswordLength", "abc", "@i2:3"}, "", "Y\n", "", 0},
      {{"call", "PasswordLength", "abc", "@i2:4"}, "", "N\n", "", 0},
      {{"call", "PasswordLength", "abc", "@empty"}, "", "Y\n", "", 0},
      {{"call", "CheckPassword", "@i4:-70000", "-70000"}, "", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@r8:-2.5e3", "-2500"}, "", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@cy:1.0001", "1.0001"}, "", "@i2:0\n", "", 0},
      {{"call", "PasswordLength", "abc", "@cy:3.5"}, "", "N\n", "", 0},  // rounds to 4
      {{"call", "PasswordLength", "abc", "@cy:2.5"}, "", "Y\n", "", 0},  // rounds to 2
      {{"call", "CheckPassword", "@date:2026-12-22", "12/22/2026"}, "", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@date:2026-12-22T15:04:05", "12/22/2026 3:04:05 PM"},
       "",
       "@i2:0\n",
       "",
       0},
      {{"call", "CheckPassword", "@bool:true", "True"}, "", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@bool:false", "False"}, "", "@i2:0\n", "", 0},
      {{"call", "PasswordLength", "@@ab", "@i2:3"}, "", "Y\n", "", 0},
      {{"call", "PasswordLength", "@@ab", "@i2:4"}, "", "N\n", "", 0},
      // After METHOD everything is an argument, also what looks like an option.
      {{"call", "CheckPassword", "-x", "--json"}, "", "@i2:-1\n", "", 0},
      // The syntax of numbers is fixed; the component still writes for the locale.
      {{"call", "CheckPassword", "@r8:2.5", "2,5"}, "", "@i2:0\n", "", 0, "", "LC_ALL=de_DE"},
      {{"call", "PasswordLength", "abc", "@r8:3.5"}, "", "N\n", "", 0, "", "LC_ALL=de_DE"},
  });
}

TEST_F(CliTest, DashReadsStandardInput) {
  Check({
      {{"call", "CheckPassword", "@-", "Secret1"}, "Secret1\n", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@-", "Secret1"}, "Secret1\r\n", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@-", "Secret1"}, "Secret1", "@i2:0\n", "", 0},
      {{"call", "CheckPassword", "@-", " Secret1 "}, " Secret1 \n", "@i2:0\n", "", 0},
      // In order: UsersPassword "b", then d_UsersPassword "a", which sorts first.
      {{"call", "CheckPassword", "@-", "@-"}, "b\na\n", "@i2:-1\n", "", 0},
  });
}

TEST_F(CliTest, TextIsUtf8BothWays) {
  Check({
      {{"call", "PasswordLength", "Grüße", "@i2:5"}, "", "Y\n", "", 0},
      {{"call", "PasswordLength", "Grüße", "@i2:6"}, "", "N\n", "", 0},
      // Beyond the 16-bit range: two UTF-16 units.
      {{"call", "PasswordLength", "😀", "@i2:2"}, "", "Y\n", "", 0},
      {{"call", "PasswordLength", "😀", "@i2:3"}, "", "N\n", "", 0},
      {{"call", "CheckPassword", "@-", "Grüße"}, "Grüße\n", "@i2:0\n", "", 0},
      // Bytes that are not UTF-8 are refused, not made U+FFFD.
      {{"call", "CheckPassword", "\xff", "\xef\xbf\xbd"}, "", "", "not UTF-8", 2},
  });
}

TEST_F(CliTest, FindsMethodsByAnyCaseAndDispid) {
  Check({
      {{"call", "passwordlength", "abc", "@i2:3"}, "", "Y\n", "", 0},
      {{"call", "PASSWORDLENGTH", "abc", "@i2:4"}, "", "N\n", "", 0},
      {{"call", "0x60030001", "abc", "@i2:3"}, "", "Y\n", "", 0},
      {{"call", "0X60030001", "abc", "@i2:4"}, "", "N\n", "", 0},
      {{"call", "1610809345", "abc", "@i2:3"}, "", "Y\n", "", 0},
      {{"call", "CHECKCHARREP", "aXaYa", "@i2:1", "@i2:2"}, "", "N\n", "", 0},
      {{"call", "0x6003000F", "aXaYa", "2", "2"}, "", "Y\n", "", 0},
  });
}

TEST_F(CliTest, PrintsWrittenArguments) {
  Check({
      {{"call", "CheckCategories", "Ab1-", "@empty"}, "", "@empty\ncount=@i2:4\n", "", 0},
      {{"call", "CheckCategories", "", "@i2:9"}, "", "@empty\ncount=@i2:0\n", "", 0},
      // A failed call writes nothing back.
      {{"call", "CheckCategories", "@null", "@i2:9"}, "", "", "^gatekin: error 94: ", 1},
  });
}

TEST_F(CliTest, ComponentErrorsExitOne) {
  Check({
      {{"call", "PasswordLength", "abc", "@null"},
       "",
       "",
       "^gatekin: error 94: Invalid use of Null\n$",
       1},
      {{"call", "PasswordLength", "abc", "40000"}, "", "", "^gatekin: error 6: Overflow\n$", 1},
      {{"call", "PasswordLength", "abc", "@i4:40000"}, "", "", "^gatekin: error 6: Overflow\n$", 1},
      {{"call", "PasswordLength", "abc", "@cy:922337203685477.5807"}, "", "", "error 6: ", 1},
      {{"call", "PasswordLength", "abc", "xyz"}, "", "", "^gatekin: error 13: Type mismatch\n$", 1},
  });
}

TEST_F(CliTest, RefusesBeforeTheMethodRuns) {
  const std::string kBad = "^gatekin: error 5: Invalid procedure call or argument: argument ";
  Check({
      {{"call", "NoSuchMethod", "x"}, "", "", "^gatekin: error 438: .*NoSuchMethod\n$", 2},
      {{"call", "0x60030012"}, "", "", "^gatekin: error 438: .*DISPID 0x60030012\n$", 2},
      {{"call", "99999999999999999999"}, "", "", "^gatekin: error 438: ", 2},
      {{"call", "PasswordLength", "abc"}, "", "", "^gatekin: error 450: .*takes 2 .*got 1\n$", 2},
      {{"call", "PasswordLength", "a", "b", "c"}, "", "", "^gatekin: error 450: ", 2},
      // The count is checked before @- reads anything.
      {{"call", "PasswordLength", "@-"}, "x\n", "", "^gatekin: error 450: ", 2},
      {{"call", "PasswordLength", "abc", "@i2:40000"}, "", "", kBad + "2 \\(MinLength\\): ", 2},
      {{"call", "PasswordLength", "abc", "@i2:x"}, "", "", kBad + "2 \\(MinLength\\): ", 2},
      {{"call", "PasswordLength", "abc", "@r8:2,5"}, "", "", kBad + "2 ", 2},
      {{"call", "PasswordLength", "abc", "@cy:1.23456"}, "", "", kBad + "2 ", 2},
      {{"call", "PasswordLength", "abc", "@date:2026-02-29"}, "", "", kBad + "2 ", 2},
      {{"call", "PasswordLength", "abc", "@bool:yes"}, "", "", kBad + "2 ", 2},
      {{"call", "PasswordLength", "@secret", "@i2:3"},
       "",
       "",
       kBad + "1 \\(UsersPassword\\): ",
       2,
       "secret"},
      {{"call", "PasswordLength", "@-", "@i2:3"}, "", "", kBad + "1 .*standard input", 2},
      {{"call", "GetAccessLevel", "dsn", "uid", "@hunter2", "t", "c1", "c2", "c3", "u", "p"},
       "",
       "",
       kBad + "3 \\(sPWD\\): [^\n]*\n$",
       2,
       "hunter2"},
      {{"call", "GetAccessLevel", "dsn", "uid", "@i2:hunter2", "t", "c1", "c2", "c3", "u", "p"},
       "",
       "",
       kBad + "3 \\(sPWD\\): ",
       2,
       "hunter2"},
      {{"call"}, "", "", "METHOD", 2},
      {{}, "", "", "subcommand", 2},
      {{"frobnicate"}, "", "", ".", 2},
      {{"batch", "extra"}, "", "", ".", 2},
  });
}

TEST_F(CliTest, PrintsJson) {
  Check({
      {{"call", "--json", "PasswordLength", "abc", "@i2:3"},
       "",
       "{\"result\":\"Y\",\"written\":{}}\n",
       "",
       0},
      {{"call", "--json", "CheckCategories", "Ab1-", "@empty"},
       "",
       R"({"result":{"type":"empty"},"written":{"count":{"type":"i2","value":4}}})"
       "\n",
       "",
       0},
      {{"call", "--json", "CheckPassword", "@null", "x"},
       "",
       "{\"result\":null,\"written\":{}}\n",
       "",
       0},
      {{"call", "--json", "CheckPassword", "a", "b"},
       "",
       R"({"result":{"type":"i2","value":1},"written":{}})"
       "\n",
       "",
       0},
      {{"call", "--json", "PasswordLength", "abc", "@null"},
       "",
       R"({"error":{"number":94,"description":"Invalid use of Null"}})"
       "\n",
       "",
       1},
      {{"call", "--json", "NoSuch"},
       "",
       R"({"error":{"number":438,"description":"Object doesn't support this property or method: NoSuch"}})"
       "\n",
       "",
       2},
      {{"call", "--json", "PasswordLength", "@-", "@-"},
       "Grüße\n6\n",
       "{\"result\":\"N\",\"written\":{}}\n",
       "",
       0},
  });
}

TEST_F(CliTest, BatchAnswersEveryLineInOrder) {
  struct Line {
    std::string request, answer;
  };
  const std::string bad =
      R"({"error":{"number":5,"description":"Invalid procedure call or argument: )";
  const std::string i2_zero = R"({"result":{"type":"i2","value":0},"written":{}})";
  const Line kLines[] = {
      {R"({"method": "PasswordLength", "args": ["abc", 3]})", R"({"result":"Y","written":{}})"},
      {"", ""},
      {"  ", ""},
      {"not json", bad + R"~(not JSON (syntax error at byte 2)"}})~"},
      {R"({"args": []})", bad + R"(the request names no \"method\""}})"},
      {R"(["PasswordLength"])", bad + R"(a request is a JSON object"}})"},
      {R"({"method": "NoSuch", "args": []})",
       R"({"error":{"number":438,"description":"Object doesn't support this property or method: NoSuch"}})"},
      {R"({"method": 1610809352, "args": ["Ab1-", {"type": "empty"}]})"
       "\r",
       R"({"result":{"type":"empty"},"written":{"count":{"type":"i2","value":4}}})"},
      {R"({"method": "0x60030001", "args": ["abc"]})",
       R"({"error":{"number":450,"description":"Wrong number of arguments or invalid property assignment: PasswordLength takes 2 (UsersPassword, MinLength), got 1"}})"},
      {R"({"method": "PasswordLength", "args": ["abc", {"type": "i2", "value": "x"}]})",
       bad + R"(argument 2 (MinLength): not an i2 value: a whole number from -32768 to 32767"}})"},
      {R"({"method": "PasswordLength", "args": ["abc", null]})",
       R"({"error":{"number":94,"description":"Invalid use of Null"}})"},
      {R"({"method": "passwordlength", "args": ["Grüße", 6]})", R"({"result":"N","written":{}})"},
      // 40000 is no i2: it arrives as i4 and fails the conversion.
      {R"({"method": "PasswordLength", "args": ["abc", 40000]})",
       R"({"error":{"number":6,"description":"Overflow"}})"},
      {R"({"method": "CheckPassword", "args": [{"type": "cy", "value": "1.0001"}, "1.0001"]})",
       i2_zero},
      {R"({"method": "CheckPassword", "args": [{"type": "date", "value": "2026-12-22"}, "12/22/2026"]})",
       i2_zero},
      {R"({"method": "CheckPassword", "args": [2.5, "2.5"]})", i2_zero},
      {R"({"method": "CheckPassword", "args": [true, "True"]})", i2_zero},
      {R"({"method": "CheckPassword", "args": ["\u00fc", "ü"]})", i2_zero},
      {"{\"method\": \"CheckPassword\", \"args\": [\"\xff\", \"x\"]}",
       bad + R"~(not JSON (syntax error at byte 39)"}})~"},
      {R"({"method": "GetAccessLevel", "args": ["d", "u", {"type": "i2", "value": "hunter2"}, "t", "a", "b", "c", "u", "p"]})",
       bad + R"(argument 3 (sPWD): not an i2 value: a whole number from -32768 to 32767"}})"},
      {R"({"method": "GetAccessLevel", "args": ["d", "u", "hunter2)",
       bad + R"~(not JSON (syntax error at byte 57)"}})~"},
      // The last line needs no line end.
      {R"({"method": "CheckPassword", "args": ["x", "x"]})", i2_zero},
  };
  std::string input, want;
  for (const Line& line : kLines) {
    input += (input.empty() ? "" : "\n") + line.request;
    if (!line.answer.empty()) want += line.answer + "\n";
  }
  Result r = Run({"batch"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
}

TEST_F(CliTest, ListsTheMethodTable) {
  Result r = Run({"methods"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream s(r.out);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 18u) << r.out;
  EXPECT_EQ(lines[0],
            "0x60030000 GetAccessLevel(sDSN, sUID, sPWD, sTable, colUsersName, colUsersPassword, "
            "colAccessLevel, UsersName, UsersPassword) -> text");
  EXPECT_EQ(lines[8], "0x60030008 CheckCategories(Custpassword, count [written]) -> value");
  EXPECT_EQ(lines[15], "0x6003000F checkCharRep(Custpassword, CharRep [i2], RepMax [i2]) -> text");

  r = Run({"methods", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(
      r.out.find(
          R"({"dispid":1610809359,"name":"checkCharRep","params":[{"name":"Custpassword","kind":"value","written":false},{"name":"CharRep","kind":"i2","written":false},{"name":"RepMax","kind":"i2","written":false}],"result":"text"})"
          "\n"),
      std::string::npos)
      << r.out;
}

TEST_F(CliTest, HelpAndVersion) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1.0.0\n");
  r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"call", "batch", "methods", "demo"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  r = Run({"call", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("METHOD [ARG...]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("process list"), std::string::npos) << r.out;
}

// A folder of its own for a test, removed with everything in it at the end.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/gatekin_demo_test.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

// The quick start in a folder of its own, named with a space that the shown
// commands must quote: every step answers as expected, the commands it ends
// with print what it says they print, and a second run starts over.
TEST_F(CliTest, DemoRunsTheQuickStart) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string dir = tmp.path + "/demo data";
  Result demo = Run({"demo", "--dir", dir});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_EQ(demo.err, "");
  for (const char* line : {
           R"(\n  AddUser\("carol", "Viewer", Null\) +-> "94")",
           R"(\n  CheckPasswordOK\("bob", "Bob-Secret-1", "SQL"\) +-> "N")",
           R"(\n  CheckPasswordOK\("bob", "Bob-Secret-1", "Ignore"\) +-> "Y")",
           R"(\n  CheckRetryCounter\("bob"\) +-> "1")",
           R"(\n  UpdatePassword\("alice", "Tr0ub4dor&3", "Summer-2025"\) +-> "Y")",
           R"(\n  UpdateUserAccess\("mallory", "Admin"\) +-> "User doesn't exist")",
           R"(\n    bob +\d\d-[A-Z][a-z][a-z]-\d{4}  Expired\n)",
       }) {
    EXPECT_TRUE(std::regex_search(demo.out, std::regex(line))) << line;
  }
  EXPECT_NE(demo.out.find("made afresh in " + dir), std::string::npos);

  // After "$ export ..." each "$ command" and the lines it is said to print.
  std::istringstream lines(demo.out.substr(demo.out.find("\n    $ export ")));
  std::string line, exports;
  std::vector<std::pair<std::string, std::string>> commands;
  const std::string kPrompt = "    $ ";
  while (std::getline(lines, line)) {
    if (line.starts_with(kPrompt + "export "))
      exports = line.substr(kPrompt.size());
    else if (line.starts_with(kPrompt))
      commands.emplace_back(line.substr(kPrompt.size()), "");
    else if (line.starts_with("    ") && !commands.empty())
      commands.back().second += line.substr(4) + "\n";
  }
  ASSERT_FALSE(exports.empty()) << demo.out;
  ASSERT_EQ(commands.size(), 2u) << demo.out;
  for (auto [command, shown] : commands) {
    SCOPED_TRACE(command);
    const size_t program = command.find("gatekin call");
    ASSERT_NE(program, std::string::npos);
    command.replace(program, 7, "'" + std::string(GATEKIN_BINARY) + "'");
    Result r = Run({"-c", exports + "\n" + command}, "", "LC_ALL=C", "/bin/sh");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown);
  }

  Result again = Run({"demo", "--dir", dir});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// A folder holding files that the demo did not write is left as it is; so is
// everything when the SQLite extension is missing.
TEST_F(CliTest, DemoRefusesBeforeWriting) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string& dir = tmp.path;
  std::ofstream(dir + "/odbc.ini") << "[mine]\n";
  Result r = Run({"demo", "--dir", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("did not write"), std::string::npos) << r.err;
  EXPECT_EQ(gatekin::testing::ReadWholeFile(dir + "/odbc.ini"), "[mine]\n");

  r = Run({"demo", "--dir", dir + "/new"}, "", "GATEKIN_SQLITE_EXTENSION=/nonexistent/ext.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/ext.so"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
}

}  // namespace
