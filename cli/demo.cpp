#include "cli/demo.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "component/methods.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace gatekin::cli {

namespace {

constexpr std::string_view kUser = "jsmith";
constexpr std::string_view kPasswords[] = {"summer", "jsmith2026!", "Aaaa1111!", "Tr0ub4dor&3"};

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

// Makes one call as `gatekin call METHOD ARGS...` would, prints it and what
// that call prints, and gives back the result and the arguments after the call.
class Session {
 public:
  explicit Session(std::ostream& out) : out_(out) {}

  Value Call(std::string_view method_name, const std::vector<std::string_view>& words,
             std::vector<Value>* args_after = nullptr) {
    const MethodInfo& method = ResolveMethod(method_name);
    std::vector<Value> args;
    std::string command = "gatekin call " + std::string(method.name);
    for (std::string_view w : words) {
      args.push_back(ParseArg(w, no_input_));
      command += ' ' + ShellWord(w);
    }
    Value result = Invoke(component_, method, args);
    out_ << "  $ " << command << "\n    " << Describe(result) << '\n';
    for (size_t i = 0; i < args.size(); ++i)
      if (method.params[i].written)
        out_ << "    " << method.params[i].name << '=' << Describe(args[i]) << '\n';
    if (args_after != nullptr) *args_after = std::move(args);
    return result;
  }

 private:
  std::ostream& out_;
  std::istringstream no_input_;  // the demo reads nothing with @-
  Validate component_;
};

bool IsYes(const Value& v) { return v.kind() == Kind::Text && v.text() == u"Y"; }

}  // namespace

int RunDemo(std::ostream& out) {
  out << "Gatekin demo: the password composition rules\n\n"
         "Four rules judge a proposed password by its text alone; they need no data\n"
         "source. Each answers Y when the password satisfies it and N when it does not,\n"
         "except CheckCategories, which writes its answer into its argument count.\n"
         "The component holds no policy: the host passes its limits with every call\n"
         "and decides what the answers mean. The policy of this demo, for the user "
      << kUser
      << ":\n\n"
         "  PasswordLength   at least 8 characters\n"
         "  CheckCategories  at least 3 of: capital letters, small letters, digits,\n"
         "                   special characters\n"
         "  checkCharRep     no character more than 3 times (CharRep 2), and at most\n"
         "                   3 repeated characters in all (RepMax 3)\n"
         "  checkNameinPass  no three characters in a row from the user name\n\n"
         "Each step shows the call as you would type it, and what it prints.\n";

  Session session(out);
  for (std::string_view password : kPasswords) {
    out << "\nPassword " << password << ":\n";
    std::vector<std::string> broken;
    if (!IsYes(session.Call("PasswordLength", {password, "@i2:8"}))) broken.push_back("too short");
    std::vector<Value> args;
    session.Call("CheckCategories", {password, "@empty"}, &args);
    if (args[1].int16() < 3) broken.push_back("too few kinds of character");
    if (!IsYes(session.Call("checkCharRep", {password, "@i2:2", "@i2:3"})))
      broken.push_back("too many repeated characters");
    if (!IsYes(session.Call("checkNameinPass", {kUser, password})))
      broken.push_back("holds part of the user name");
    std::string verdict;
    for (const std::string& reason : broken) verdict += (verdict.empty() ? "" : ", ") + reason;
    out << "  => " << (broken.empty() ? "accepted" : "rejected: " + verdict) << '\n';
  }

  out << "\nConfirming a new password: CheckPassword compares it with the second entry.\n"
         "0 means the two match; -1 or 1 that they differ (and which sorts first).\n";
  session.Call("CheckPassword", {"Tr0ub4dor&3", "Tr0ub4dor&3"});
  session.Call("CheckPassword", {"Tr0ub4dor&3", "Tr0ub4dor&e"});

  out << "\nOn a real command line, pass a password as @- and type it on standard input,\n"
         "since the arguments of a command can be seen by every user of the machine:\n"
         "    gatekin call PasswordLength @- @i2:8      (then type the password and Enter)\n";
  return 0;
}

}  // namespace gatekin::cli
