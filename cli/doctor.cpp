/*
 * Registers a subcommand that inspects a data source and its user table, then reports each finding
 * as a passed or failed check. AddDoctor binds the command line to a shared DoctorArgs and returns
 * a callback; the values are there only once the parser has run, so the callback must wait for
 * that. Run then turns the texts into an InspectTarget, collects checks from tools::Inspect, may
 * add one from ReportPasswords, and prints the list as lines or as one JSON object. A refused
 * argument ends the run before the data source is inspected.
 */
#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/json_value.h"
#include "cli/subcommand.h"
#include "foundation/conversions.h"
#include "gatekin/error.h"
#include "tools/inspect.h"

namespace gatekin::cli {
namespace {

// The order of @- lines and the exit statuses promised here are fixed by the args array and the
// returns in Run, so a change to either must be made in both places.
constexpr const char* kDoctorHelp =
    R"(Checks, reading only, that the data source gives true answers: the three
tables and their columns with usable types (columns); exact comparison of the
password columns (password-compare) and of the user-name column
(name-compare); dates compared as dates (date-compare); writes that do not
fit refused, not cut: MariaDB's sql_mode (strict-writes); writes taken, not
refused by a standby, a read-only server or session (writes); the rights
that each group of methods needs granted to this login (rights: statements
of no rows, rolled back); an index on the
user-name column and on PasswordHistory(UsersName, PasswordEffDate)
(indexes); connections kept between calls, by the component or else the
driver manager's pool (pooling); no driver or driver manager
logging (logging); no psqlODBC setting that writes bound values, typed
passwords among them, into the statement text the server logs
(statement-text); an encrypted connection to a server off this machine
(encryption); how passwords are kept (GatekinPasswords), the clear-text rows
left and the password columns' widths (passwords); and first, before
connecting, the DSN in an odbc.ini that the driver manager reads (dsn) and
its Driver= leading to a driver file (driver). Prints one line a check:
  ok   NAME: what was found
  FAIL NAME: what was found; fix: what to do
--json prints {"checks": [{"name", "ok", "found", "fix"}...], "ok": B}.
Every argument is read as `gatekin call` reads one: give --pwd @- and type
the password on standard input, out of the process list (several @- read
lines in the order DSN, --uid, --pwd, TABLE, NAMECOL, PASSCOL, LEVELCOL); a
--pwd other than @- is refused without --allow-password-argument.
Exit status: 0 every check passed; 1 one failed; 2 an argument was refused.)";

// The command line as given; Run reads its values.
struct DoctorArgs {
  std::string dsn, table, name_column, password_column, level_column, uid, pwd;
  bool json = false, allow_password_argument = false;
};

// Returns 2 with a message on `err` and nothing on `out` when an argument is refused, so a --json
// caller gets no JSON in that case. Otherwise the checks are gathered in full before the first is
// printed.
int Run(const DoctorArgs& a, std::istream& in, std::ostream& out, std::ostream& err) {
  tools::InspectTarget target;
  try {
    // Comes before the loop that reads `in`, so a refused --pwd takes no line of standard input.
    RefusePasswordArgument(a.pwd, a.allow_password_argument);
    // This order decides which input line goes to which argument: with both TABLE and --pwd given
    // as @-, the first line is the password and the second the table, however they stood on the
    // command line. The indexes into `values` below follow the same order, so a new entry shifts
    // them.
    const std::pair<const char*, const std::string*> args[] = {{"DSN", &a.dsn},
                                                               {"--uid", &a.uid},
                                                               {"--pwd", &a.pwd},
                                                               {"TABLE", &a.table},
                                                               {"NAMECOL", &a.name_column},
                                                               {"PASSCOL", &a.password_column},
                                                               {"LEVELCOL", &a.level_column}};
    std::vector<Value> values;
    // An option left out still passes through here as empty text, so a loop that ends without a
    // throw has filled all seven places.
    for (const auto& [name, text] : args) {
      try {
        values.push_back(ParseArg(*text, in, name));
      } catch (const ComponentError& e) {
        // Keeps the error's number and puts the argument's name in front of its description, since
        // seven arguments share this one handler. The outer catch then prints it and returns 2.
        throw Refusal(e.number(), std::string(name) + ": " + e.description());
      }
    }
    target.dsn = values[0];
    target.uid = values[1];
    target.pwd = values[2];
    // The table and column names are wanted as text, while DSN, uid and pwd stay Values. The
    // conversion sits inside the try so that a ComponentError from it also counts as a refused
    // argument.
    target.table = AsText(values[3]);
    target.name_column = AsText(values[4]);
    target.password_column = AsText(values[5]);
    target.level_column = AsText(values[6]);
  } catch (const ComponentError& e) {
    err << "gatekin: error " << e.number() << ": " << e.description() << '\n';
    return 2;
  }
  std::vector<tools::Check> checks = tools::Inspect(target);
  // The passwords line reads the tables: a data source that could not be
  // reached (no such DSN, no driver, no connection) stands for it, and where
  // it cannot read after another check failed (a login refused SELECT, say),
  // that failure is the one to fix.
  const auto failed = [&](std::initializer_list<std::string_view> names) {
    // An empty `names` matches any failed check, so failed({}) asks whether anything failed at
    // all, while a list asks only about the checks it names.
    return std::any_of(checks.begin(), checks.end(), [&](const tools::Check& c) {
      return !c.ok && (names.size() == 0 || std::find(names.begin(), names.end(), c.name) !=
                                                 names.end());
    });
  };
  if (!failed({"dsn", "driver", "connect"})) {
    tools::Check passwords = ReportPasswords(target.dsn, target.uid, target.pwd, target.table,
                                             target.name_column, target.password_column);
    // A passing result is always listed, a failing one only when nothing else failed. If "writes"
    // failed and this fails too, only "writes" is shown, and the exit status is 1 either way.
    if (passwords.ok || !failed({})) checks.push_back(std::move(passwords));
  }
  bool all = true;
  Json list = Json::array();
  for (const tools::Check& c : checks) {
    all = all && c.ok;
    if (a.json) {
      // JSON carries "fix" for passed checks as well, so every entry has the same four members;
      // the plain lines show it only on failure.
      list.push_back({{"name", c.name}, {"ok", c.ok}, {"found", c.found}, {"fix", c.fix}});
    } else if (c.ok) {
      out << "ok   " << c.name << ": " << c.found << '\n';
    } else {
      out << "FAIL " << c.name << ": " << c.found << "; fix: " << c.fix << '\n';
    }
  }
  // Ini values and driver messages may hold bytes that are not UTF-8.
  if (a.json)
    out << Json{{"checks", list}, {"ok", all}}.dump(-1, ' ', false, Json::error_handler_t::replace)
        << '\n';
  return all ? 0 : 1;
}

}  // namespace

Subcommand AddDoctor(CLI::App& parent) {
  // The parser writes through references into this struct after AddDoctor has returned. The
  // callback's copy of the shared_ptr keeps it alive until then, and a local struct would leave
  // those references dangling.
  auto a = std::make_shared<DoctorArgs>();
  CLI::App* doctor = AddSubcommand(parent, "doctor", "Check that a data source gives true answers");
  // Positional arguments are filled in the order of these calls, which differs from the order in
  // which Run reads @- lines.
  doctor->add_option("DSN", a->dsn, "The data source name")->required();
  doctor->add_option("TABLE", a->table, "The user table")->required();
  doctor->add_option("NAMECOL", a->name_column, "Its user-name column")->required();
  doctor->add_option("PASSCOL", a->password_column, "Its password column")->required();
  doctor->add_option("LEVELCOL", a->level_column, "Its access-level column")->required();
  doctor->add_option("--uid", a->uid, "The login's user name");
  doctor->add_option("--pwd", a->pwd, "The login's password; @- reads it from standard input");
  doctor->add_flag("--json", a->json, "Print the checks as JSON");
  doctor->add_flag("--allow-password-argument", a->allow_password_argument,
                   "Take a --pwd other than @- from the command line, where others can see it");
  doctor->footer(kDoctorHelp);
  return {doctor, [a] { return Run(*a, std::cin, std::cout, std::cerr); }};
}

}  // namespace gatekin::cli
