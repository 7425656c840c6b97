// gatekin check: a whole password policy in one call, judged by the
// component's own rule methods, every broken rule reported with its reason.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/json_value.h"
#include "cli/strength.h"
#include "cli/subcommand.h"
#include "gatekin/error.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace gatekin::cli {
namespace {

// Read before the user's file and the flags, so its values hold only where neither of those sets
// the key; --policy leaves it out altogether.
constexpr char kSystemPolicy[] = "/etc/gatekin/policy.conf";

// A limit of checkCharRep that no password of a length the component takes
// can pass, so that each of its two tests can be asked on its own.
constexpr int16_t kNoLimit = 32767;

// A refusal of the whole check: a flag, a policy file or the data source.
struct CheckRefused {
  // Printed as it stands by the handler in AddCheck, so the place that throws has to name the file
  // and line, the flag or the rule concerned.
  std::string reason;
};

// The policy's keys, as the policy file and the flags of the same name spell them.
struct Key {
  std::string_view name;
  // Serves both as the end of a refusal ("expects ...") and as the help text of the flag. It must
  // not be empty, as Apply takes an empty form for an unknown key.
  std::string_view form;  // what its value must be
};
// A new key needs an entry here, a field in Policy and a line in Apply. The entry alone makes the
// key known and gives it a flag, so without the line in Apply its value would be accepted and have
// no effect. The ranges named here are enforced by the numbers in Apply and must agree with them.
constexpr Key kKeys[] = {
    {"min-length", "a whole number from 0 to 32767"},
    {"min-categories", "a whole number from 0 to 4"},
    {"char-rep", "a whole number from 0 to 32766, or off"},
    {"rep-max", "a whole number from 0 to 32766, or off"},
    {"name-rule", "yes or no"},
    {"min-strength", "a whole number of bits from 0 to 999"},
    {"history", "a whole number from 0 to 32767"},
    {"dsn", "the data source of the history rule"},
    {"uid", "the user id for that data source"},
};

std::string_view FormOf(std::string_view key) {
  for (const Key& k : kKeys)
    if (k.name == key) return k.form;
  return {};
}

struct Policy {
  // A 0 in min_length, min_categories, min_strength or history switches that rule off in Judge.
  // For char_rep and rep_max 0 is a real limit, so these need nullopt for off.
  int min_length = 8;
  int min_categories = 3;
  std::optional<int16_t> char_rep = 2;  // nullopt: off
  std::optional<int16_t> rep_max;
  bool name_rule = true;
  int min_strength = 0;  // bits of the estimate
  int history = 0;
  std::string dsn, uid;
};

std::optional<int> WholeNumber(std::string_view text, int max) {
  // Five characters are enough for 32767 and keep n at 99999 or less, so the sum cannot overflow.
  // Leading zeros count towards the five: "00008" is 8, "000008" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n <= max ? std::optional<int>(n) : std::nullopt;
}

// Sets one key of `policy` from its text; `where` names the file and line or
// the flag for the refusal.
void Apply(Policy& policy, std::string_view key, std::string_view text, const std::string& where) {
  const std::string_view form = FormOf(key);
  if (form.empty()) {
    std::string names;
    for (const Key& known : kKeys) names += (names.empty() ? "" : ", ") + std::string(known.name);
    std::string hint = key == "pwd" ? " (the connection password is never read from a file: "
                                      "give --pwd @-)"
                                    : " (known: " + names + ")";
    throw CheckRefused{where + ": unknown key " + std::string(key) + hint};
  }
  auto bad = [&] {
    // Reads, for example, "policy.conf:3: history expects a whole number from 0 to 32767".
    return CheckRefused{where + ": " + std::string(key) + " expects " + std::string(form)};
  };
  auto number = [&](int max) {
    auto n = WholeNumber(text, max);
    if (!n) throw bad();
    return *n;
  };
  auto limit = [&]() -> std::optional<int16_t> {
    if (text == "off") return std::nullopt;
    // The largest limit is one below kNoLimit, so that a limit from the policy is never the value
    // that Judge passes to keep a test out of the way.
    return static_cast<int16_t>(number(kNoLimit - 1));
  };
  // The upper limit here, and the one for history, let Judge cast these numbers to int16_t without
  // loss.
  if (key == "min-length") policy.min_length = number(32767);
  if (key == "min-categories") policy.min_categories = number(4);
  if (key == "char-rep") policy.char_rep = limit();
  if (key == "rep-max") policy.rep_max = limit();
  if (key == "min-strength") policy.min_strength = number(999);
  if (key == "history") policy.history = number(32767);
  // Reached from policy files only; on the command line this rule has a pair of flags, which Check
  // applies afterwards.
  if (key == "name-rule") {
    if (text != "yes" && text != "no") throw bad();
    policy.name_rule = text == "yes";
  }
  if (key == "dsn" || key == "uid") {
    if (!IsUtf8(text)) throw CheckRefused{where + ": " + std::string(key) + " is not UTF-8"};
    (key == "dsn" ? policy.dsn : policy.uid) = std::string(text);
  }
}

std::string_view Trim(std::string_view s) {
  // The '\r' is here for files with "\r\n" line ends, as getline leaves it at the end of the line.
  const char* kSpace = " \t\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The text of a policy line without its comment: '#' at the start of the
// line or after a blank begins one, so that a value may hold '#' (dsn = a#b).
std::string_view WithoutComment(std::string_view line) {
  // The test for 0 comes first, since nothing stands before the first character. A '#' inside a
  // word is passed over and the search goes on behind it: "dsn = a#b # main" gives "dsn = a#b".
  for (size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1))
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return Trim(line.substr(0, at));
  return Trim(line);
}

// Reads `path` into `policy`: `key = value` lines, blank lines and comments.
// A key given twice in one file is warned about on stderr, and the later line
// holds. A file that does not exist is skipped unless `required`.
void ReadPolicyFile(Policy& policy, const std::string& path, bool required) {
  std::error_code ec;
  // Only a clear answer that the file does not exist skips it. When the question itself fails, for
  // example below a directory that may not be searched, ec is set and the file is opened all the
  // same, so that a policy that cannot be opened is refused rather than left out unnoticed.
  if (!required && !std::filesystem::exists(path, ec) && !ec) return;
  std::ifstream in(path);
  if (!in) throw CheckRefused{"cannot read the policy file " + path};
  // Kept for one file only, so a key in both the system's and the user's file is overridden
  // without a warning.
  std::map<std::string, int, std::less<>> first_line;  // key -> the line that gave it first
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // This view, and key below, point into line, which the next getline overwrites; first_line
    // therefore stores a copy of the key.
    std::string_view text = WithoutComment(line);
    if (text.empty()) continue;
    const std::string where = path + ":" + std::to_string(number);
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) throw CheckRefused{where + ": expected key = value"};
    const std::string_view key = Trim(text.substr(0, equals));
    Apply(policy, key, Trim(text.substr(equals + 1)), where);
    // try_emplace leaves an existing entry alone, so a third use of a key is still reported
    // against its first line.
    auto [given, fresh] = first_line.try_emplace(std::string(key), number);
    if (!fresh)
      std::cerr << "gatekin: check: " << where << ": warning: " << key
                << " is given again (first on line " << given->second << "); this line holds\n";
  }
  // The loop ends at the end of the file and on a read error alike. bad() tells the error apart,
  // so that a file read only in part does not pass for the whole policy.
  if (in.bad()) throw CheckRefused{"cannot read the policy file " + path};
}

std::string UserPolicyPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as not set. If HOME gives nothing either, the empty result tells
  // Check that there is no user file to read.
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/gatekin/policy.conf";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/.config/gatekin/policy.conf";
}

// What the command line gave: the flags as text, read into the policy after
// the files, so that a flag overrides a file.
struct CheckFlags {
  // Kept as text so that Apply checks flags and file lines by the same rules. The map runs in the
  // order of the keys, not of the command line, which does not change the policy, as each key sets
  // its own field.
  std::map<std::string, std::string> values;  // key -> text
  bool name_rule = false, no_name_rule = false;
  std::string policy_file, user, pwd = "", password = "@-";
  // has_user is needed beside user to tell an empty --user from none at all.
  bool has_user = false, allow_password_argument = false, json = false;
};

// One line of standard input as the password or the connection password. On
// a terminal the typing is not shown.
std::u16string ReadSecretLine(std::string_view what, std::string_view prompt) {
  std::string line;
  // An empty line counts as an empty password; it is the lack of a line that is refused.
  if (!ReadLine(std::cin, prompt, line))
    throw CheckRefused{std::string(what) + ": standard input has no line left"};
  size_t bad = 0;
  if (!IsUtf8(line, &bad))
    throw CheckRefused{std::string(what) + ": not UTF-8 (byte " + std::to_string(bad + 1) + ")"};
  return FromUtf8(line);
}

// A secret as given on the command line, or the next line of standard input
// for @-.
std::u16string Secret(const std::string& given, std::string_view line_name, std::string_view prompt,
                      std::string_view flag) {
  if (given == "@-") return ReadSecretLine(line_name, prompt);
  if (!IsUtf8(given)) throw CheckRefused{std::string(flag) + ": not UTF-8"};
  return FromUtf8(given);
}

struct Broken {
  std::string rule, reason;
};

// The categories a password lacks, found by asking CheckCategories whether one
// character of each category would raise its count.
std::vector<std::string> MissingCategories(Validate& v, const std::u16string& password,
                                           int16_t count) {
  struct Probe {
    const char16_t* character;
    const char* name;
  };
  constexpr Probe kProbes[] = {{u"A", "a capital letter (A-Z)"},
                               {u"a", "a small letter (a-z)"},
                               {u"0", "a digit (0-9)"},
                               {u"-", "a special character (*+#?@!~$%^&()_=\\|/{}<>,.-)"}};
  std::vector<std::string> missing;
  // Asking the component keeps this list in step with its own categories. For "abcdefgh", with a
  // count of 1, a further 'a' leaves the count at 1, while 'A', '0' and '-' raise it to 2, so
  // those three are missing.
  for (const Probe& p : kProbes) {
    Value more;
    v.CheckCategories(Value(password + p.character), more);
    if (more.int16() > count) missing.push_back(p.name);
  }
  return missing;
}

// "a, b and c" (or "a, b or c").
std::string Join(const std::vector<std::string>& items, const char* last) {
  std::string out;
  // The word in last brings its own blanks and goes before the final item only. One item is
  // returned alone, and an empty list gives an empty string.
  for (size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  return out;
}

// Runs every rule that the policy asks for and lists the broken ones. `checked`
// gets the rules that ran, `bits` the strength estimate when it ran.
std::vector<Broken> Judge(const Policy& policy, const CheckFlags& flags,
                          const std::u16string& password, const std::u16string& pwd,
                          std::vector<std::string>& checked, std::optional<int>& bits) {
  // The rules below do not stop at the first broken one, so that the user learns of all of them at
  // once.
  Validate v;
  const Value pw(password);
  std::vector<Broken> broken;
  // A rule method that fails (a password beyond 32,767 characters) decides nothing.
  auto ask = [](const char* rule, auto&& call) {
    // Throwing ends the whole check, because an answer that left out a failed rule could call a
    // weak password strong.
    try {
      return call();
    } catch (const ComponentError& e) {
      throw CheckRefused{std::string(rule) + ": error " + std::to_string(e.number()) + ": " +
                         e.description()};
    }
  };
  if (policy.min_length > 0) {
    checked.push_back("min-length");
    if (ask("min-length",
            [&] { return v.PasswordLength(pw, static_cast<int16_t>(policy.min_length)); }) == u"N")
      broken.push_back(
          {"min-length", "shorter than " + std::to_string(policy.min_length) + " characters"});
  }
  if (policy.min_categories > 0) {
    checked.push_back("min-categories");
    const int16_t count = ask("min-categories", [&] {
      Value written;
      v.CheckCategories(pw, written);
      return written.int16();
    });
    if (count < policy.min_categories) {
      const std::vector<std::string> missing =
          ask("min-categories", [&] { return MissingCategories(v, password, count); });
      // At least 1, since count is below the minimum here, so the change to an unsigned type loses
      // nothing.
      const size_t needed = policy.min_categories - count;
      // The wording depends on how many of the missing categories are needed: all ("a and b"), one
      // ("a or b") or some ("2 of a, b or c"). With a minimum of 3, a count of 1 leaves three
      // missing and two needed, which gives the last form; a count of 2 leaves two missing and one
      // needed, which gives "or".
      const std::string needs = missing.size() == needed ? Join(missing, " and ")
                                : needed == 1
                                    ? Join(missing, " or ")
                                    : std::to_string(needed) + " of " + Join(missing, " or ");
      broken.push_back(
          {"min-categories", std::to_string(count) + " of 4 character categories, at least " +
                                 std::to_string(policy.min_categories) + ": needs " + needs});
    }
  }
  if (policy.char_rep) {
    checked.push_back("char-rep");
    // kNoLimit keeps the total of repeated characters out of this answer. The limit counts the
    // repeats after the first occurrence, hence the + 1 in the reason: the default of 2 allows a
    // character three times.
    if (ask("char-rep", [&] { return v.checkCharRep(pw, *policy.char_rep, kNoLimit); }) == u"N")
      broken.push_back({"char-rep", "a character occurs more than " +
                                        std::to_string(*policy.char_rep + 1) + " times"});
  }
  if (policy.rep_max) {
    checked.push_back("rep-max");
    // Here the limit for a single character is out of the way, so that N comes from the total
    // alone.
    if (ask("rep-max", [&] { return v.checkCharRep(pw, kNoLimit, *policy.rep_max); }) == u"N")
      broken.push_back({"rep-max", "more than " + std::to_string(*policy.rep_max) +
                                       " repeated characters in all"});
  }
  // Without --user the rule is passed over and does not appear in checked, even if the policy says
  // yes; Check refuses only an explicit --name-rule without a user.
  if (policy.name_rule && flags.has_user) {
    checked.push_back("name-rule");
    if (ask("name-rule", [&] { return v.checkNameinPass(Value(flags.user), pw); }) == u"N")
      broken.push_back({"name-rule", "holds 3 characters of the user name in a row"});
  }
  if (policy.min_strength > 0) {
    checked.push_back("min-strength");
    const Strength s = EstimateStrength(ToUtf8(password), flags.has_user ? flags.user : "");
    // Set whether or not the rule is broken, so that the JSON answer has it for a strong password
    // too. A fraction is cut off: 39.7 would be reported as 39, still below a limit of 40.
    bits = static_cast<int>(s.bits);
    if (s.bits < policy.min_strength)
      broken.push_back(
          {"min-strength", "an estimated " + std::to_string(*bits) + " bits, at least " +
                               std::to_string(policy.min_strength) +
                               (s.found.empty() ? "" : ": found " + Join(s.found, " and "))});
  }
  if (policy.history > 0) {
    checked.push_back("history");
    std::u16string answer;
    // Has a handler of its own in place of ask, so that the refusal names the data source. A user
    // name and a dsn are at hand, as Check refuses a history rule without them.
    try {
      answer = v.checkPrevPasswords(Value(policy.dsn), Value(policy.uid), Value(pwd),
                                    Value(flags.user), pw, static_cast<int16_t>(policy.history));
    } catch (const ComponentError& e) {
      throw CheckRefused{"history: the data source failed: error " + std::to_string(e.number()) +
                         ": " + e.description()};
    }
    if (answer == u"N")
      broken.push_back({"history", "equals, holds or is part of one of the " +
                                       std::to_string(policy.history) + " most recent passwords"});
  }
  return broken;
}

// The policy from the files and the flags, and the texts the rules need;
// throws CheckRefused.
int Check(const CheckFlags& flags) {
  Policy policy;
  // --policy replaces both standard files and has to exist. The standard ones may be absent and
  // are read in this order so that the user's value wins over the system's.
  if (!flags.policy_file.empty()) {
    ReadPolicyFile(policy, flags.policy_file, true);
  } else {
    ReadPolicyFile(policy, kSystemPolicy, false);
    if (std::string user_file = UserPolicyPath(); !user_file.empty())
      ReadPolicyFile(policy, user_file, false);
  }
  for (const auto& [key, text] : flags.values) Apply(policy, key, text, "--" + key);
  if (flags.name_rule) policy.name_rule = true;
  // Applied last, so it holds when both flags are given.
  if (flags.no_name_rule) policy.name_rule = false;

  // This and the refusals below come before any secret is read, so that nobody types a password
  // for a check that cannot run.
  if (flags.has_user && !IsUtf8(flags.user)) throw CheckRefused{"--user: not UTF-8"};
  if (flags.name_rule && !flags.has_user)
    throw CheckRefused{"--name-rule needs the user name: give --user NAME"};
  if (policy.history > 0 && (!flags.has_user || policy.dsn.empty()))
    throw CheckRefused{"history = " + std::to_string(policy.history) +
                       " needs the user name and the data source: give --user NAME and "
                       "--dsn DSN (or history = 0)"};
  if (flags.password != "@-" && !flags.allow_password_argument)
    throw CheckRefused{
        "PASSWORD: a password on the command line is seen by every user in the process list; "
        "type it on standard input, or add --allow-password-argument to insist"};
  // Unlike PASSWORD, an empty --pwd passes, since that is also its value when the flag is not
  // given.
  if (!flags.pwd.empty() && flags.pwd != "@-" && !flags.allow_password_argument)
    throw CheckRefused{
        "--pwd: a password on the command line is seen by every user in the process list; "
        "give --pwd @- and type it on standard input, or add --allow-password-argument to "
        "insist"};

  // Has to stay ahead of the connection password: when both come from standard input, the first
  // line is the password to check and the second the one for the data source.
  const std::u16string password =
      Secret(flags.password, "the password", "Password to check", "PASSWORD");
  // Only the history rule connects; without it --pwd @- reads nothing.
  const std::u16string pwd =
      policy.history > 0 ? Secret(flags.pwd, "--pwd @-", "Connection password", "--pwd") : u"";

  std::vector<std::string> checked;
  std::optional<int> bits;
  const std::vector<Broken> broken = Judge(policy, flags, password, pwd, checked, bits);
  if (flags.json) {
    Json list = Json::array();
    for (const Broken& b : broken) list.push_back({{"rule", b.rule}, {"reason", b.reason}});
    // The list in checked shows which rules stand behind "ok", since a rule that is off, or the
    // name rule without a user, does not run.
    Json answer{{"ok", broken.empty()}, {"broken", list}, {"checked", checked}};
    if (bits) answer["strength"] = *bits;
    std::cout << answer.dump() << '\n';
  } else if (broken.empty()) {
    std::cout << "OK\n";
  } else {
    for (const Broken& b : broken) std::cout << b.rule << ": " << b.reason << '\n';
  }
  return broken.empty() ? kAnswered : kFailed;
}

// The defaults, keys and exit statuses are written out by hand, so a change to Policy, to kKeys or
// to the order of the files in Check has to be made here too.
constexpr const char* kCheckHelp =
    R"(Reads the password from the first line of standard input (without echo on a
terminal) and judges it by every rule of the policy, through the component's
PasswordLength, CheckCategories, checkCharRep, checkNameinPass and
checkPrevPasswords. Prints OK, or one line for each broken rule: RULE: REASON.

The policy: built-in defaults (min-length 8, min-categories 3, char-rep 2,
rep-max off, name-rule yes, history 0), then /etc/gatekin/policy.conf, then
${XDG_CONFIG_HOME:-~/.config}/gatekin/policy.conf (or only --policy FILE),
then the flags. A policy file holds `key = value` lines for the keys
min-length, min-categories, char-rep, rep-max (a number or off), name-rule
(yes or no), history, dsn and uid; '#' at the start of a line or after a
blank starts a comment; a key given twice in one file is warned about and
the later line holds (gatekin-policy.conf(5)). The name rule
runs when --user is given; the history rule needs --user and --dsn, and
--pwd @- reads the connection password from the next line of standard input.
Where the data source keeps passwords hashed (GatekinPasswords in odbc.ini),
the history rule finds only a former password equal to this one, not one
that holds it or lies within it.

min-strength N (0, the default, is off) refuses a password that a dictionary
and pattern search would guess in fewer than 2^N tries, by libzxcvbn's
estimate; the user name counts as a dictionary word. The reason gives the
estimate and the kinds of pattern found; --json adds "strength": BITS.

Exit status: 0 the password is strong, 1 it is weak, 2 refused (a bad flag or
policy file, no password, a data source failure of the history rule).)";

}  // namespace

Subcommand AddCheck(CLI::App& parent) {
  // The options write into this object when the command line is parsed, after AddCheck has
  // returned. The callbacks hold copies of the shared pointer, which keep it alive until then; a
  // local object would be gone.
  auto flags = std::make_shared<CheckFlags>();
  CLI::App* check = AddSubcommand(parent, "check", "Judge a password by a whole policy");
  for (const Key& k : kKeys) {
    if (k.name == "name-rule") continue;  // a pair of flags, below
    const std::string key(k.name);
    // The callback only stores the text. Check has it tested by Apply, so that a bad value is
    // refused in this command's own form, as JSON when --json is given.
    check
        ->add_option_function<std::string>(
            "--" + key, [flags, key](const std::string& text) { flags->values[key] = text; },
            "Policy: " + std::string(k.form))
        ->type_name(key == "dsn"   ? "DSN"
                    : key == "uid" ? "U"
                                   : "N");
  }
  check->add_flag("--name-rule", flags->name_rule, "Policy: the name rule on (needs --user)");
  check->add_flag("--no-name-rule", flags->no_name_rule, "Policy: the name rule off");
  check
      ->add_option("--policy", flags->policy_file,
                   "Read this policy file instead of the system's and the user's")
      ->type_name("FILE");
  check
      ->add_option("--pwd", flags->pwd,
                   "Password for the data source: @- reads it from standard input (a password "
                   "given here needs --allow-password-argument)")
      ->type_name("P|@-");
  check
      ->add_option_function<std::string>(
          "--user",
          [flags](const std::string& text) {
            flags->user = text;
            flags->has_user = true;
          },
          "The user name, for the name rule and the history rule")
      ->type_name("NAME");
  check->add_flag("--json", flags->json,
                  R"(Print {"ok": B, "broken": [...], "checked": [...]}, and "strength": BITS)");
  check->add_flag("--allow-password-argument", flags->allow_password_argument,
                  "Take PASSWORD and --pwd from the command line, where others can see them");
  check->add_option("PASSWORD", flags->password, "@- (the default): read it from standard input")
      ->type_name("");
  check->footer(kCheckHelp);
  return {check, [flags] {
            try {
              return Check(*flags);
            } catch (const CheckRefused& r) {
              // With --json a refusal goes to standard output as an object with the single key
              // "refused", so a program finds answers and refusals in the same place.
              if (flags->json)
                std::cout << Json{{"refused", r.reason}}.dump() << '\n';
              else
                std::cerr << "gatekin: check: " << r.reason << '\n';
              // The cast gives both returns the type int, as a lambda without a stated return type
              // needs them to agree.
              return static_cast<int>(kRefused);
            }
          }};
}

}  // namespace gatekin::cli
