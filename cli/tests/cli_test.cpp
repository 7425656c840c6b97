// The gatekin program as a user runs it: command lines and standard input in,
// standard output, standard error and the exit status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gatekin/error.h"
#include "tests/run_program.h"

namespace {

using Result = gatekin::testing::ProgramResult;
using gatekin::kUnspecifiedFailure;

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
                    const std::string& locale = "LC_ALL=C", const char* program = GATEKIN_BINARY,
                    std::vector<std::string> env = {}) {
    env.push_back(locale);
    env.push_back("PATH=/usr/bin:/bin");
    // The program loads no extension from the build folder by itself.
    const std::string kExtension = "GATEKIN_SQLITE_EXTENSION=";
    if (std::none_of(env.begin(), env.end(),
                     [&](const auto& e) { return e.starts_with(kExtension); }))
      env.push_back(kExtension + GATEKIN_SQLITE_EXTENSION);
    Result r = gatekin::testing::RunProgram(program, args, input, env, dir_);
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
  std::string secret{};
  std::string locale = "LC_ALL=C";
  std::vector<std::string> env{};  // more of the environment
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
      Result r = Run(c.args, c.input, c.locale, GATEKIN_BINARY, c.env);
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

// Runs the program on a terminal of its own: waits for `prompt` on it, then
// types `typed` and a line end, and returns everything the terminal showed.
std::string OnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                       const std::string& typed) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(GATEKIN_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char env[] = "LC_ALL=C";
    char* envp[] = {env, nullptr};
    execve(GATEKIN_BINARY, argv.data(), envp);
    _exit(127);
  }
  if (pid < 0) return "forkpty failed";
  std::string shown;
  bool typed_yet = false;
  char buf[256];
  // A program that waits for ever would hang the test: it ends after a minute.
  pollfd ready{terminal, POLLIN, 0};
  for (ssize_t n; poll(&ready, 1, 60000) == 1 && (n = read(terminal, buf, sizeof buf)) > 0;) {
    shown.append(buf, static_cast<size_t>(n));
    if (!typed_yet && shown.find(prompt) != std::string::npos) {
      const std::string line = typed + "\r";
      if (write(terminal, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return shown + " (could not type)";
      typed_yet = true;
    }
  }
  close(terminal);
  kill(pid, SIGKILL);  // gone already, unless it still waits
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

// A password typed for @- on a terminal is not shown; `check` reads the same way.
TEST_F(CliTest, DashReadsWithoutEchoOnATerminal) {
  struct Case {
    std::vector<std::string> args;
    const char* prompt;
    const char* answer;
  };
  const Case kCases[] = {
      {{"call", "CheckPassword", "@-", "Typed-Secret-9"}, "UsersPassword: ", "@i2:0"},
      {{"check", "--min-categories", "2"}, "Password to check: ", "OK"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.prompt);
    const std::string shown = OnTerminal(c.args, c.prompt, "Typed-Secret-9");
    EXPECT_NE(shown.find(c.prompt), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.answer), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Typed-Secret-9"), std::string::npos) << shown;
  }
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
  });
}

// Bytes that are not UTF-8 are refused, naming the argument, never turned
// into U+FFFD: p\xe4sswort and p\xf6sswort would otherwise be one password.
TEST_F(CliTest, RefusesBytesThatAreNotUtf8) {
  const std::string kBad = "^gatekin: error 5: Invalid procedure call or argument: argument ";
  Check({
      {{"call", "CheckPassword", "p\xe4sswort", "p\xf6sswort"},
       "",
       "",
       kBad + "1 \\(UsersPassword\\): the text is not UTF-8: byte 2 ",
       2},
      {{"call", "CheckPassword", "ok", "@@\xff"}, "", "", kBad + "2 \\(d_UsersPassword\\): ", 2},
      {{"call", "CheckPassword", "@-", "x"},
       "p\xe4sswort\n",
       "",
       kBad + "1 \\(UsersPassword\\): the line read for @- is not UTF-8: byte 2 ",
       2},
      {{"call", "CheckPassword", "\xef\xbf\xbd", "\xef\xbf\xbd"}, "", "@i2:0\n", "", 0},
      {{"call", "--json", "CheckPassword", "ok", "\xc0\xaf"},
       "",
       R"({"error":{"number":5,"description":"Invalid procedure call or argument: argument 2 (d_UsersPassword): the text is not UTF-8: byte 1 is not part of a character","refused":true,"argument":2,"parameter":"d_UsersPassword"}})"
       "\n",
       "",
       2},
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
      // A 16-bit parameter is converted before the method runs: the line
      // names which argument failed, the failure stays the component's.
      {{"call", "checkCharRep", "abc", "five", "2"},
       "",
       "",
       "^gatekin: error 13: Type mismatch \\(argument 2, CharRep\\)\n$",
       1},
      {{"call", "checkCharRep", "abc", "1", "40000"},
       "",
       "",
       "^gatekin: error 6: Overflow \\(argument 3, RepMax\\)\n$",
       1},
      {{"call", "checkCharRep", "abc", "@null", "1"},
       "",
       "",
       "^gatekin: error 94: Invalid use of Null \\(argument 2, CharRep\\)\n$",
       1},
      {{"call", "--json", "checkCharRep", "abc", "1", "x"},
       "",
       R"({"error":{"number":13,"description":"Type mismatch","argument":3,"parameter":"RepMax"}})"
       "\n",
       "",
       1},
  });
}

TEST_F(CliTest, RefusesBeforeTheMethodRuns) {
  const std::string kBad = "^gatekin: error 5: Invalid procedure call or argument: argument ";
  Check({
      {{"call", "NoSuchMethod", "x"}, "", "", "^gatekin: error 438: .*NoSuchMethod\n$", 2},
      {{"call", "paswordlength", "x", "1"},
       "",
       "",
       "^gatekin: error 438: .*paswordlength; did you mean PasswordLength\\?\n$",
       2},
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
      {{}, "", "", "subcommand is required", 2},
      {{"frobnicate"}, "", "", "not expected: frobnicate", 2},
      {{"--bogus"}, "", "", "not expected: --bogus", 2},
      {{"call", "--bogus", "PasswordLength"}, "", "", "^gatekin: call: unknown option --bogus ", 2},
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
       R"({"error":{"number":438,"description":"Object doesn't support this property or method: NoSuch","refused":true}})"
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
  // A refusal says so in a field of its own: its number, 5, is also one that
  // PasswordExpiry raises.
  const std::string refused = R"(","refused":true}})";
  auto refused_argument = [](int position, const char* name) {
    return R"(","refused":true,"argument":)" + std::to_string(position) + R"(,"parameter":")" +
           name + R"("}})";
  };
  const std::string i2_zero = R"({"result":{"type":"i2","value":0},"written":{}})";
  const Line kLines[] = {
      {R"({"method": "PasswordLength", "args": ["abc", 3]})", R"({"result":"Y","written":{}})"},
      {"", ""},
      {"  ", ""},
      {"not json", bad + "not JSON (syntax error at byte 2)" + refused},
      {R"({"args": []})", bad + R"(the request names no \"method\")" + refused},
      {R"(["PasswordLength"])", bad + "a request is a JSON object" + refused},
      {R"({"method": "NoSuch", "args": []})",
       R"({"error":{"number":438,"description":"Object doesn't support this property or method: NoSuch)" +
           refused},
      {R"({"method": 1610809352, "args": ["Ab1-", {"type": "empty"}]})"
       "\r",
       R"({"result":{"type":"empty"},"written":{"count":{"type":"i2","value":4}}})"},
      {R"({"method": "0x60030001", "args": ["abc"]})",
       R"({"error":{"number":450,"description":"Wrong number of arguments or invalid property assignment: PasswordLength takes 2 (UsersPassword, MinLength), got 1)" +
           refused},
      {R"({"method": "PasswordLength", "args": ["abc", {"type": "i2", "value": "x"}]})",
       bad + "argument 2 (MinLength): not an i2 value: a whole number from -32768 to 32767" +
           refused_argument(2, "MinLength")},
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
       bad + "not JSON (syntax error at byte 39)" + refused},
      {R"({"method": "GetAccessLevel", "args": ["d", "u", {"type": "i2", "value": "hunter2"}, "t", "a", "b", "c", "u", "p"]})",
       bad + "argument 3 (sPWD): not an i2 value: a whole number from -32768 to 32767" +
           refused_argument(3, "sPWD")},
      {R"({"method": "GetAccessLevel", "args": ["d", "u", "hunter2)",
       bad + "not JSON (syntax error at byte 57)" + refused},
      // A number beyond a double is refused by its argument, not an internal error.
      {R"({"method": "PasswordLength", "args": ["abc", 1e400]})",
       bad + "argument 2 (MinLength): not a value: a number beyond the range of a double" +
           refused_argument(2, "MinLength")},
      {R"({"method": "CheckPassword", "args": [{"type": "text", "value": "x"}, [1], {"type": "r8", "value": -1e999}]})",
       bad + "argument 3: not a value: a number beyond the range of a double" + refused},
      {R"({"method": "checkCharRep", "args": ["a", {"type": "i2", "value": 1}, 2e308], "x": 1})",
       bad + "argument 3 (RepMax): not a value: a number beyond the range of a double" +
           refused_argument(3, "RepMax")},
      {R"({"method": 1e400, "args": []})",
       bad + "not a value: a number beyond the range of a double" + refused},
      // Converted by the component: its failure, naming the argument.
      {R"({"method": "checkCharRep", "args": ["a", "five", 2]})",
       R"({"error":{"number":13,"description":"Type mismatch","argument":2,"parameter":"CharRep"}})"},
      // An answer repeats its request's id first, whatever became of the request, so that
      // a client that sends ahead can match answers to requests; the id is read before
      // the line broke off, or before a number out of range.
      {R"j({"id": 7, "method": "PasswordLength", "args": ["abc", 3]})j",
       R"j({"id":7,"result":"Y","written":{}})j"},
      {R"j({"method": "PasswordLength", "args": ["abc", 3], "id": "req-b"})j",
       R"j({"id":"req-b","result":"Y","written":{}})j"},
      {R"j({"id": 2.5, "method": "PasswordLength", "args": ["abc", null]})j",
       R"j({"id":2.5,"error":{"number":94,"description":"Invalid use of Null"}})j"},
      {R"j({"id": 9, "method": "NoSuch", "args": []})j",
       R"j({"id":9,"error":{"number":438,"description":"Object doesn't support this property or method: NoSuch)j" +
           refused},
      {R"j({"id": "cut", "method": "GetAccessLevel", "args": ["d", "u", "hunter2)j",
       R"j({"id":"cut",)j" + bad.substr(1) + "not JSON (syntax error at byte 70)" + refused},
      {R"j({"id": 11, "method": "PasswordLength", "args": ["abc", 1e400]})j",
       R"j({"id":11,)j" + bad.substr(1) +
           "argument 2 (MinLength): not a value: a number beyond the range of a double" +
           refused_argument(2, "MinLength")},
      {R"j({"id": {"n": 1}, "method": "PasswordLength", "args": ["abc", 3]})j",
       bad + R"j(\"id\" is a string or a number)j" + refused},
      {R"j({"id": null, "method": "PasswordLength", "args": ["abc", 3]})j",
       bad + R"j(\"id\" is a string or a number)j" + refused},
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

// A client that sends a request and waits for its answer before the next
// gets each answer while the batch still reads: nothing waits for the end of
// the input. The 60 s bound only keeps a hang from lasting the run.
TEST_F(CliTest, BatchAnswersEachRequestBeforeTheNextArrives) {
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&files, from_child[1], 1);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    posix_spawn_file_actions_addclose(&files, fd);
  char arg0[] = GATEKIN_BINARY, arg1[] = "batch", env0[] = "LC_ALL=C";
  char* argv[] = {arg0, arg1, nullptr};
  char* envp[] = {env0, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, GATEKIN_BINARY, &files, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&files);
  close(to_child[0]);
  close(from_child[1]);
  auto next_line = [&] {
    std::string line;
    char c = 0;
    while (true) {
      pollfd p{from_child[0], POLLIN, 0};
      if (poll(&p, 1, 60000) != 1 || read(from_child[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  };
  for (int id = 1; id <= 3; ++id) {
    const std::string request = R"({"id": )" + std::to_string(id) +
                                R"(, "method": "PasswordLength", "args": ["abc", 3]})"
                                "\n";
    ASSERT_EQ(write(to_child[1], request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    EXPECT_EQ(next_line(), R"({"id":)" + std::to_string(id) + R"(,"result":"Y","written":{}})");
  }
  close(to_child[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(from_child[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

// --help and --version (-V) answer at every level.
TEST_F(CliTest, HelpAndVersion) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"-V"},
                                             {"call", "--version"},
                                             {"batch", "-V"},
                                             {"check", "--version"},
                                             {"methods", "-V"},
                                             {"demo", "--version"}}) {
    SCOPED_TRACE(args[0]);
    Result r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.0.0\n");
  }
  Result r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"call", "batch", "check", "methods", "demo", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  struct Help {
    const char* subcommand;
    const char* says;
  };
  const Help kHelp[] = {{"call", "METHOD [ARG...]"}, {"call", "process list"},
                        {"call", "--strict"},        {"batch", "\"refused\": true"},
                        {"check", "policy.conf"},    {"check", "--min-categories"},
                        {"methods", "--json"},       {"demo", "--dir"}};
  for (const Help& h : kHelp) {
    SCOPED_TRACE(h.subcommand);
    r = Run({h.subcommand, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(h.says), std::string::npos) << r.out;
  }
}

// --strict: a failure number that a method answers exits 1 with the line a
// ComponentError gives; without it the answer is printed and exits 0. Here
// the data source does not exist, so every data method fails to connect.
TEST_F(CliTest, StrictTurnsAnsweredFailuresIntoErrors) {
  const std::vector<std::string> kLogin = {
      "UpdateLoginAttempts", "nodsn", "", "", "Users", "bob", "1"};
  const std::vector<std::string> kAdd = {"AddUser", "nodsn", "",      "",       "Users", "Name",
                                         "Level",   "Pw",    "carol", "Viewer", "@null"};
  auto with = [](std::vector<std::string> front, const std::vector<std::string>& call) {
    front.insert(front.end(), call.begin(), call.end());
    return front;
  };
  const std::string kFailure = std::to_string(kUnspecifiedFailure);
  // With the failure's own description: the driver manager's message.
  const std::string kNoDsn =
      "[unixODBC][Driver Manager]Data source name not found and no default driver specified";
  const std::string kConnect = "^gatekin: error " + kFailure +
                               ": \\[unixODBC\\]\\[Driver Manager\\]Data source name not found";
  const std::string kConnectJson = R"({"error":{"number":)" + kFailure + R"(,"description":")" +
                                   kNoDsn +
                                   R"("}})"
                                   "\n";
  Check({
      {with({"call"}, kLogin), "", "@i4:" + kFailure + "\n", "", 0},
      {with({"call", "--strict"}, kLogin), "", "", kConnect, 1},
      {with({"call", "--json", "--strict"}, kLogin), "", kConnectJson, "", 1},
      // A Null value is answered as 94, which has a standard description.
      {with({"call"}, kAdd), "", "94\n", "", 0},
      {with({"call", "--strict"}, kAdd), "", "", "^gatekin: error 94: Invalid use of Null\n$", 1},
      // A method that raises its failure is unchanged by --strict.
      {{"call", "--strict", "CheckRetryCounter", "nodsn", "", "", "Users", "Name", "bob"},
       "",
       "",
       "^gatekin: error " + kFailure + ": \\[unixODBC\\]",
       1},
      {{"call", "--strict", "PasswordLength", "abc", "5"}, "", "N\n", "", 0},
  });
  Result r = Run({"batch", "--strict"},
                 R"({"method": "UpdateLoginAttempts", "args": ["nodsn", "", "", "t", "bob", "1"]})"
                 "\n"
                 R"({"method": "PasswordLength", "args": ["abc", 5]})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kConnectJson + R"({"result":"N","written":{}})"
                                  "\n");
}

// gatekin check with the policy from flags: every broken rule, one line
// each, and the exit status strong 0, weak 1, refused 2.
TEST_F(CliTest, CheckReportsEveryBrokenRule) {
  const std::string kCategories = "min-categories: ";
  Check({
      {{"check"}, "Tr0ub4dor&3\n", "OK\n", "", 0},
      {{"check", "@-"}, "Tr0ub4dor&3\n", "OK\n", "", 0},
      {{"check"},
       "abc\n",
       "min-length: shorter than 8 characters\n" + kCategories +
           "1 of 4 character categories, at least 3: needs 2 of a capital letter (A-Z), a digit "
           "(0-9) or a special character (*+#?@!~$%^&()_=\\|/{}<>,.-)\n",
       "",
       1},
      {{"check", "--min-categories", "4"},
       "Tr0ub4dor3x\n",
       kCategories + "3 of 4 character categories, at least 4: needs a special character "
                     "(*+#?@!~$%^&()_=\\|/{}<>,.-)\n",
       "",
       1},
      {{"check", "--min-categories", "4", "--min-length", "0"},
       "a-\n",
       kCategories + "2 of 4 character categories, at least 4: needs a capital letter (A-Z) and "
                     "a digit (0-9)\n",
       "",
       1},
      {{"check", "--min-categories", "3", "--min-length", "0"},
       "A1\n",
       kCategories + "2 of 4 character categories, at least 3: needs a small letter (a-z) or a "
                     "special character (*+#?@!~$%^&()_=\\|/{}<>,.-)\n",
       "",
       1},
      // Spaces and letters with diacritics are in no category.
      {{"check", "--min-categories", "1", "--min-length", "0"},
       "\xc3\xa4 \xc3\xb6\n",
       kCategories + "0 of 4 character categories, at least 1: needs a capital letter (A-Z), "
                     "a small letter (a-z), a digit (0-9) or a special character "
                     "(*+#?@!~$%^&()_=\\|/{}<>,.-)\n",
       "",
       1},
      // Each repeat rule on its own: 'a' four times, 6 repeats in all.
      {{"check", "--char-rep", "2", "--rep-max", "off"},
       "Xa1-a2a3a4\n",
       "char-rep: a character occurs more than 3 times\n",
       "",
       1},
      {{"check", "--char-rep", "3", "--rep-max", "2"},
       "Xa1-a2a3a4\n",
       "rep-max: more than 2 repeated characters in all\n",
       "",
       1},
      {{"check", "--char-rep", "off", "--rep-max", "3"}, "Xa1-a2a3a4\n", "OK\n", "", 0},
      {{"check", "--user", "Alice"},
       "xALIce-99\n",
       "name-rule: holds 3 characters of the user "
       "name in a row\n",
       "",
       1},
      {{"check", "--user", "Alice", "--no-name-rule"}, "xALIce-99\n", "OK\n", "", 0},
      {{"check", "--min-length", "12", "--user", "bob"},
       "bob\n",
       "min-length: shorter than 12 characters\n" + kCategories +
           "1 of 4 character categories, at least 3: needs 2 of a capital letter (A-Z), a digit "
           "(0-9) or a special character (*+#?@!~$%^&()_=\\|/{}<>,.-)\n"
           "name-rule: holds 3 characters of the user name in a row\n",
       "",
       1},
      {{"check", "--json", "--user", "bob"},
       "Tr0ub4dor&3\n",
       R"({"ok":true,"broken":[],"checked":["min-length","min-categories","char-rep","name-rule"]})"
       "\n",
       "",
       0},
      {{"check", "--json", "--min-categories", "0", "--char-rep", "off"},
       "short\n",
       R"({"ok":false,"broken":[{"rule":"min-length","reason":"shorter than 8 characters"}],"checked":["min-length"]})"
       "\n",
       "",
       1},
      // The password stays off the command line unless the user insists.
      {{"check", "Tr0ub4dor&3"},
       "",
       "",
       "^gatekin: check: PASSWORD: .*process list",
       2,
       "Tr0ub4dor"},
      {{"check", "--allow-password-argument", "Tr0ub4dor&3"}, "", "OK\n", "", 0},
      // So does the connection password, whether or not the history rule needs it.
      {{"check", "--history", "3", "--user", "bob", "--dsn", "nodsn", "--pwd", "Hunt3r-Conn"},
       "Tr0ub4dor&3\n",
       "",
       "^gatekin: check: --pwd: .*process list",
       2,
       "Hunt3r-Conn"},
      {{"check", "--pwd", "Hunt3r-Conn"},
       "Tr0ub4dor&3\n",
       "",
       "^gatekin: check: --pwd: ",
       2,
       "Hunt3r-Conn"},
      // Refusals name what is wrong.
      {{"check"}, "", "", "^gatekin: check: the password: standard input has no line left\n$", 2},
      {{"check"},
       "p\xe4sswort\n",
       "",
       "^gatekin: check: the password: not UTF-8 \\(byte 2\\)\n$",
       2},
      {{"check", "--min-length", "x"},
       "x\n",
       "",
       "--min-length: min-length expects a whole number",
       2},
      {{"check", "--min-categories", "5"},
       "x\n",
       "",
       "min-categories expects a whole number from 0 to 4",
       2},
      {{"check", "--char-rep", "-1"}, "x\n", "", "char-rep expects", 2},
      {{"check", "--name-rule"}, "x\n", "", "--name-rule needs the user name", 2},
      {{"check", "--history", "3", "--user", "bob"},
       "x\n",
       "",
       "needs the user name and the data source",
       2},
      {{"check", "--bogus"}, "x\n", "", "--bogus", 2},
      {{"check", "--json", "--min-length", "-3"},
       "x\n",
       R"({"refused":"--min-length: min-length expects a whole number from 0 to 32767"})"
       "\n",
       "",
       2},
      // The history rule's data source failure is a refusal that says so.
      {{"check", "--history", "3", "--user", "bob", "--dsn", "nodsn", "--pwd", "@-"},
       "Tr0ub4dor&3\nhunter2\n",
       "",
       "^gatekin: check: history: the data source failed: error " +
           std::to_string(kUnspecifiedFailure) + ": ",
       2,
       "hunter2"},
  });
}

// A folder of its own for a test, removed with everything in it at the end.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/gatekin_cli_dir.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

// The policy from the user's file (XDG_CONFIG_HOME, else ~/.config) or from
// --policy FILE instead; flags override a file, and a bad file is refused
// naming its line.
TEST_F(CliTest, CheckReadsThePolicyFiles) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string xdg = tmp.path + "/xdg", home = tmp.path + "/home";
  std::filesystem::create_directories(xdg + "/gatekin");
  std::filesystem::create_directories(home + "/.config/gatekin");
  std::ofstream(xdg + "/gatekin/policy.conf") << "# the user's own\n\n  min-length = 20  \n"
                                                 "min-categories=4\nname-rule = no\n";
  std::ofstream(home + "/.config/gatekin/policy.conf") << "min-length = 30\n";
  const std::string given = tmp.path + "/given.conf";
  std::ofstream(given) << "min-length = 4\nmin-categories = 1\nchar-rep = off\n";
  const std::string bad_key = tmp.path + "/bad_key.conf", bad_value = tmp.path + "/bad_value.conf";
  std::ofstream(bad_key) << "min-length = 4\npwd = hunter2\n";
  std::ofstream(bad_value) << "# x\nname-rule = maybe\n";
  const std::string no_equals = tmp.path + "/no_equals.conf";
  std::ofstream(no_equals) << "min-length 4\n";
  // A comment after a value; '#' inside a value is the value's.
  const std::string commented = tmp.path + "/commented.conf";
  std::ofstream(commented) << "min-length = 12   # long enough\nchar-rep = off\t# none\n";
  const std::string hash = tmp.path + "/hash.conf";
  std::ofstream(hash) << "min-categories = 1#2\n";
  const std::string twice = tmp.path + "/twice.conf";
  std::ofstream(twice) << "min-length = 30\nname-rule = no\nmin-length = 4 # the one that holds\n";

  const std::string kXdg = "XDG_CONFIG_HOME=" + xdg, kHome = "HOME=" + home;
  const std::string kSpecial = "a special character (*+#?@!~$%^&()_=\\|/{}<>,.-)";
  Check({
      {{"check"},
       "Tr0ub4dor3\n",
       "min-length: shorter than 20 characters\nmin-categories: 3 of 4 character categories, at "
       "least 4: needs " +
           kSpecial + "\n",
       "",
       1,
       "",
       "LC_ALL=C",
       {kXdg}},
      {{"check", "--min-length", "8", "--min-categories", "3"},
       "Tr0ub4dor3\n",
       "OK\n",
       "",
       0,
       "",
       "LC_ALL=C",
       {kXdg}},
      // name-rule = no in the file; the flag turns it back on.
      {{"check", "--user", "Tr0ub", "--min-length", "1"},
       "Tr0ub4dor&3\n",
       "OK\n",
       "",
       0,
       "",
       "LC_ALL=C",
       {kXdg}},
      {{"check", "--user", "Tr0ub", "--min-length", "1", "--name-rule"},
       "Tr0ub4dor&3\n",
       "name-rule: holds 3 characters of the user name in a row\n",
       "",
       1,
       "",
       "LC_ALL=C",
       {kXdg}},
      {{"check"},
       "Tr0ub4dor&3\n",
       "min-length: shorter than 30 characters\n",
       "",
       1,
       "",
       "LC_ALL=C",
       {kHome}},
      {{"check"}, "Quiet-Fjord-Lamp-97x\n", "OK\n", "", 0, "", "LC_ALL=C", {kXdg, kHome}},
      {{"check", "--policy", given}, "aaaa\n", "OK\n", "", 0, "", "LC_ALL=C", {kXdg}},
      {{"check", "--policy", tmp.path + "/none.conf"},
       "x\n",
       "",
       "^gatekin: check: cannot read the policy file .*/none.conf\n$",
       2,
       "",
       "LC_ALL=C",
       {kXdg}},
      {{"check", "--policy", bad_key},
       "x\n",
       "",
       "bad_key.conf:2: unknown key pwd \\(the connection password is never read from a file",
       2,
       "hunter2"},
      {{"check", "--policy", bad_value},
       "x\n",
       "",
       "bad_value.conf:2: name-rule expects yes or no\n$",
       2},
      {{"check", "--policy", no_equals}, "x\n", "", "no_equals.conf:1: expected key = value\n$", 2},
      {{"check", "--policy", commented},
       "Aa1aaaaaaaa\n",
       "min-length: shorter than 12 characters\n",
       "",
       1},
      {{"check", "--policy", commented}, "Aa1aaaaaaaaa\n", "OK\n", "", 0},
      {{"check", "--policy", hash},
       "x\n",
       "",
       "hash.conf:1: min-categories expects a whole number from 0 to 4\n$",
       2},
      {{"check", "--policy", twice},
       "Aa1-\n",
       "OK\n",
       "^gatekin: check: .*/twice.conf:3: warning: min-length is given again \\(first on line "
       "1\\); this line holds\n$",
       0},
      {{"check", "--policy", tmp.path}, "x\n", "", "cannot read the policy file", 2},
  });
}

// The strength estimate is opt-in: at min-strength 30 it refuses passwords
// that every composition rule accepts, counts the user name as a word, gives
// the estimate and what it found without a character of the password, and
// reads non-ASCII text as the UTF-8 that was typed.
TEST_F(CliTest, CheckEstimatesStrength) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string file = tmp.path + "/strength.conf";
  std::ofstream(file) << "min-strength = 30\n";
  const std::string kOn = "--min-strength", kWord = "a dictionary word";
  const std::string kLeet = "a dictionary word with look-alike substitutions";
  const std::string kUserAndDate = "found the user name, characters of no pattern and a date\n";
  const std::string kP4ssw0rd =
      "min-strength: an estimated 2 bits, at least 30: found " + kLeet + "\n";
  Check({
      {{"check"}, "Password1\n", "OK\n", "", 0},
      {{"check"}, "P@ssw0rd\n", "OK\n", "", 0},
      {{"check", kOn, "30"},
       "Password1\n",
       "min-strength: an estimated 4 bits, at least 30: found " + kWord + " and " + kLeet + "\n",
       "",
       1,
       "Password1"},
      {{"check", kOn, "30"}, "P@ssw0rd\n", kP4ssw0rd, "", 1, "P@ssw0rd"},
      {{"check", kOn, "30"}, "Tr0ub4dor&3\n", "OK\n", "", 0},
      {{"check", "--policy", file}, "P@ssw0rd\n", kP4ssw0rd, "", 1},
      {{"check", "--policy", file, kOn, "0"}, "P@ssw0rd\n", "OK\n", "", 0},
      // 42 bits for a stranger, 17 once it is the user's own name.
      {{"check", kOn, "30"}, "Zorvath-2024\n", "OK\n", "", 0},
      {{"check", kOn, "30", "--user", "zorvath", "--no-name-rule"},
       "Zorvath-2024\n",
       "min-strength: an estimated 17 bits, at least 30: " + kUserAndDate,
       "",
       1,
       "Zorvath"},
      {{"check", kOn, "30", "--user", "j\xc3\xbcrgen", "--no-name-rule"},
       "J\xc3\xbcrgen-2024\n",
       "min-strength: an estimated 18 bits, at least 30: " + kUserAndDate,
       "",
       1,
       "\xc3\xbcrgen"},
      {{"check", kOn, "30", "--min-length", "0", "--min-categories", "0"},
       "\n",
       "min-strength: an estimated 0 bits, at least 30\n",
       "",
       1},
      {{"check", "--json", kOn, "30", "--min-length", "0", "--min-categories", "0", "--char-rep",
        "off"},
       "P@ssw0rd\n",
       R"({"ok":false,"broken":[{"rule":"min-strength","reason":"an estimated 2 bits, at least 30: found )" +
           kLeet + R"("}],"checked":["min-strength"],"strength":2})" + "\n",
       "",
       1},
      {{"check", "--json", kOn, "30"},
       "Tr0ub4dor&3\n",
       R"({"ok":true,"broken":[],"checked":["min-length","min-categories","char-rep","min-strength"],"strength":46})"
       "\n",
       "",
       0},
      {{"check", kOn, "1000"},
       "x\n",
       "",
       "^gatekin: check: --min-strength: min-strength expects a whole number of bits from 0 to "
       "999\n$",
       2},
  });
}

// On a data source with users: --strict leaves answers that are no failure
// numbers alone (a counter, "User doesn't exist"), and the history rule of
// check reads the user's former passwords.
TEST_F(CliTest, StrictAndHistoryOnTheDemoDataSource) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  Result demo = Run({"demo", "--dir", tmp.path + "/demo"});
  ASSERT_EQ(demo.status, 0) << demo.err;
  const std::vector<std::string> env = {"ODBCSYSINI=" + tmp.path + "/demo",
                                        "ODBCINI=" + tmp.path + "/demo/odbc.ini"};
  const std::vector<std::string> kTable = {"gatekin_demo", "", "", "Users", "UserName"};
  auto call = [&](std::vector<std::string> front, const char* method,
                  std::vector<std::string> rest) {
    front.push_back(method);
    front.insert(front.end(), kTable.begin(), kTable.end());
    front.insert(front.end(), rest.begin(), rest.end());
    return front;
  };
  Check({
      {call({"call", "--strict"}, "CheckRetryCounter", {"bob"}), "", "2\n", "", 0, "", "LC_ALL=C",
       env},
      {call({"call", "--strict"}, "UpdateUserAccess", {"Level", "mallory", "Admin"}), "",
       "User doesn't exist\n", "", 0, "", "LC_ALL=C", env},
      {call({"call", "--strict"}, "ResetRetryCounter", {"bob", "3"}), "", "Y\n", "", 0, "",
       "LC_ALL=C", env},
      // alice's former passwords: Summer-2026 and Winter-2025!.
      {{"check", "--user", "alice", "--history", "5", "--dsn", "gatekin_demo"},
       "Winter-2025!\n",
       "history: equals, holds or is part of one of the 5 most recent passwords\n",
       "",
       1,
       "",
       "LC_ALL=C",
       env},
      {{"check", "--user", "alice", "--history", "5", "--dsn", "gatekin_demo", "--pwd", "@-"},
       "Summer-2026-Extra\nunused\n",
       "history: equals, holds or is part of one of the 5 most recent passwords\n",
       "",
       1,
       "",
       "LC_ALL=C",
       env},
      {{"check", "--user", "alice", "--history", "5", "--dsn", "gatekin_demo"},
       "Quiet-Fjord-Lamp-97x\n",
       "OK\n",
       "",
       0,
       "",
       "LC_ALL=C",
       env},
  });

  // A column that is not there: PasswordExpiry answers the failure's number
  // (which one is the driver's), and --strict makes it the call's failure.
  const auto expiry = call({"call"}, "PasswordExpiry", {"NoSuchColumn", "alice", "30"});
  Result plain = Run(expiry, "", "LC_ALL=C", GATEKIN_BINARY, env);
  EXPECT_EQ(plain.status, 0);
  ASSERT_TRUE(std::regex_match(plain.out, std::regex("-[0-9]+\n"))) << plain.out;
  const std::string number = plain.out.substr(0, plain.out.size() - 1);
  auto strict = expiry;
  strict.insert(strict.begin() + 1, "--strict");
  Result r = Run(strict, "", "LC_ALL=C", GATEKIN_BINARY, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The failure's own description: the driver's message, naming the column.
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex("gatekin: error " + number + ": .*NoSuchColumn.*\n")))
      << r.err;
}

// The policy file that the README shows, as it stands there, with the DSN it
// names made from the demo's: every line reads, and every rule it sets runs.
// So does the example file that is installed.
TEST_F(CliTest, CheckTakesTheReadmePolicyVerbatim) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string readme = gatekin::testing::ReadWholeFile(GATEKIN_SOURCE_DIR "/README.md");
  const size_t intro = readme.find("The policy comes from");
  ASSERT_NE(intro, std::string::npos);
  const size_t open = readme.find("```\n", intro) + 4, close = readme.find("```", open);
  ASSERT_NE(close, std::string::npos);
  const std::string policy = readme.substr(open, close - open);
  ASSERT_NE(policy.find("# "), std::string::npos) << "the example has lost its comments";
  std::ofstream(tmp.path + "/policy.conf") << policy;

  Result demo = Run({"demo", "--dir", tmp.path + "/demo"});
  ASSERT_EQ(demo.status, 0) << demo.err;
  std::string ini = gatekin::testing::ReadWholeFile(tmp.path + "/demo/odbc.ini");
  const size_t section = ini.find("[gatekin_demo]");
  ASSERT_NE(section, std::string::npos);
  ini.replace(section, 14, "[Accounts]");
  std::ofstream(tmp.path + "/odbc.ini") << ini;
  const std::vector<std::string> env = {"ODBCSYSINI=" + tmp.path + "/demo",
                                        "ODBCINI=" + tmp.path + "/odbc.ini"};
  const std::vector<std::string> args = {"check", "--policy", tmp.path + "/policy.conf", "--user",
                                         "alice"};
  // The installed example: every key at its default, as it is and with every
  // key's line taken out of its comment.
  std::string example =
      gatekin::testing::ReadWholeFile(GATEKIN_SOURCE_DIR "/cli/policy.conf.example");
  std::ofstream(tmp.path + "/example.conf") << example;
  example = std::regex_replace(example, std::regex("^#([a-z])", std::regex::multiline), "$1");
  std::ofstream(tmp.path + "/uncommented.conf") << example;
  for (const char* file : {"/example.conf", "/uncommented.conf"}) {
    SCOPED_TRACE(file);
    Result r = Run({"check", "--policy", tmp.path + file, "--json"}, "Tr0ub4dor&3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(R"("checked":["min-length","min-categories","char-rep"])"),
              std::string::npos)
        << r.out;
  }

  // The rules each password breaks, by name: the reasons are the other tests'.
  struct Weak {
    const char* password;
    std::vector<std::string> broken;
  };
  const Weak kWeak[] = {
      {"Quiet-Fjord-Lamp-97x", {}},
      // One of alice's recent passwords, and a word with a year.
      {"Winter-2025!", {"min-strength", "history"}},
      {"Ab-1alice", {"min-length", "name-rule", "min-strength"}},
  };
  for (const Weak& w : kWeak) {
    SCOPED_TRACE(w.password);
    Result r = Run(args, std::string(w.password) + "\n", "LC_ALL=C", GATEKIN_BINARY, env);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, w.broken.empty() ? 0 : 1) << r.out;
    std::vector<std::string> broken;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line != "OK") broken.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(broken, w.broken) << r.out;
  }
}

// The manual pages render without a warning from man and groff.
TEST_F(CliTest, ManualPagesRenderWithoutWarnings) {
  for (const char* page :
       {GATEKIN_SOURCE_DIR "/cli/gatekin.1", GATEKIN_SOURCE_DIR "/cli/gatekin-policy.conf.5"}) {
    SCOPED_TRACE(page);
    Result r = Run({"-c", "man --warnings -l \"$0\" >/dev/null", page}, "", "LC_ALL=C.UTF-8",
                   "/bin/sh", {"MANWIDTH=80"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// The completion offers subcommands, options, method names from the
// program's own table and the argument forms.
TEST_F(CliTest, BashCompletesSubcommandsAndMethods) {
  struct Completion {
    std::vector<std::string> words;  // after the program; the last is being completed
    std::string want;
  };
  const Completion kCases[] = {
      {{""}, "call batch check doctor passwords methods demo --help --version -V"},
      {{"ch"}, "check"},
      {{"call", "Pass"}, "PasswordLength PasswordExpiry"},
      {{"call", "--strict", "--json", "checkN"}, "checkNameinPass"},
      {{"call", "UpdateP"}, "UpdatePassword UpdatePasswordEtc UpdatePasswordHistory"},
      {{"call", "--"}, "--json --strict --help --version"},
      {{"call", "PasswordLength", "@i"}, "@i2: @i4:"},
      {{"call", "PasswordLength", "plain"}, ""},
      {{"batch", "--s"}, "--strict"},
      {{"check", "--min-c"}, "--min-categories"},
      {{"check", "--rep-max", "o"}, "off"},
      {{"doctor", "--p"}, "--pwd"},
      {{"passwords", "m"}, "migrate"},
      {{"passwords", "migrate", "--d"}, "--dry-run"},
  };
  for (const Completion& c : kCases) {
    std::string words = "'" + std::string(GATEKIN_BINARY) + "'";
    for (const std::string& w : c.words) words += " '" + w + "'";
    SCOPED_TRACE(words);
    Result r = Run({"--norc", "--noprofile", "-c",
                    "source \"$0\"; COMP_WORDS=(" + words +
                        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _gatekin; "
                        "echo \"${COMPREPLY[*]}\"; complete -p gatekin",
                    GATEKIN_SOURCE_DIR "/cli/gatekin.bash-completion"},
                   "", "LC_ALL=C", "/bin/bash");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want + "\ncomplete -F _gatekin gatekin\n");
    EXPECT_EQ(r.err, "");
  }
}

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
