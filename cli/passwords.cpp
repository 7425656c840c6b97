/*
 * Hashes a data source's clear-text passwords in place, and describes how they are stored.
 * AddPasswords binds the command line to a MigrateArgs; once that is parsed, Migrate turns its
 * strings into a PasswordTable and either reads the state (dry run) or writes. ReportPasswords
 * reads the same state for doctor, but gives its verdict in a Check instead of an exit status.
 * Both turn a ComponentError into text.
 */
#include "tools/passwords.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/subcommand.h"
#include "foundation/conversions.h"
#include "gatekin/error.h"

namespace gatekin::cli {
namespace {

constexpr const char* kMigrateHelp =
    R"(Hashes, in place, every clear-text password of the user table and of
PasswordHistory, for a DSN whose odbc.ini section sets
GatekinPasswords=pbkdf2-sha256. Before writing it refuses a password column
narrower than 100 characters, and columns that do not compare exactly (see
gatekin doctor). It works in batches; each row is written only while it still
holds the clear text read, so a run that was stopped can be started again:
every row is hashed once. --dry-run counts and checks, and writes nothing.
Arguments are read as `gatekin doctor` reads them (--pwd @- reads standard input).
Exit status: 0 no clear row is left (but rows without a name, which are
counted); 1 a failure, or rows left; 2 an argument was refused.)";

struct MigrateArgs {
  // Raw argument text, "@-" included, until Migrate parses it. An omitted --uid or --pwd stays ""
  // and is read as empty text.
  std::string dsn, table, name_column, password_column, uid, pwd;
  bool dry_run = false, allow_password_argument = false;
  uint32_t batch = 500;
};

// A column that reports no width has no limit, so it gets a word and not a number.
std::string WidthText(const std::optional<int64_t>& w) {
  return w ? std::to_string(*w) : std::string("unlimited");
}

// Two try blocks separate the exit statuses: an error while the arguments are read is kRefused,
// one from the data source is kFailed.
int Migrate(const MigrateArgs& a, std::istream& in, std::ostream& out, std::ostream& err) {
  tools::PasswordTable t;
  try {
    // Tested on the raw text, before any "@-" takes a line from `in`.
    RefusePasswordArgument(a.pwd, a.allow_password_argument);
    // The order fixes the indexes into `values` below, and which argument gets which input line:
    // with "@-" for both --pwd and TABLE, the first line is the password, wherever --pwd stood on
    // the command line.
    const std::pair<const char*, const std::string*> args[] = {
        {"DSN", &a.dsn},     {"--uid", &a.uid},           {"--pwd", &a.pwd},
        {"TABLE", &a.table}, {"NAMECOL", &a.name_column}, {"PASSCOL", &a.password_column}};
    std::vector<Value> values;
    for (const auto& [name, text] : args) {
      try {
        values.push_back(ParseArg(*text, in));
      } catch (const ComponentError& e) {
        // Keeps the number and puts the argument's name in front, since six arguments share this
        // loop.
        throw Refusal(e.number(), std::string(name) + ": " + e.description());
      }
    }
    t = {values[0], values[1], values[2], AsText(values[3]), AsText(values[4]), AsText(values[5])};
  } catch (const ComponentError& e) {
    err << "gatekin: error " << e.number() << ": " << e.description() << '\n';
    return kRefused;
  }
  try {
    if (a.dry_run) {
      const tools::PasswordState s = tools::ReadPasswordState(t);
      out << "clear rows: " << s.users_clear << " in " << ToUtf8(t.table) << ", " << s.history_clear
          << " in PasswordHistory\n"
          << "password column widths: " << WidthText(s.users_width) << " and "
          << WidthText(s.history_width) << (s.WideEnough() ? " (wide enough)" : " (too narrow)")
          << "\nstored form: "
          << (s.form == PasswordForm::kClear ? "clear (set GatekinPasswords first)"
                                             : "pbkdf2-sha256")
          << "\nnothing was written (dry run)\n";
      // The status tells whether the settings are ready for hashing: 40 clear rows with the hashed
      // form and wide columns still give kAnswered.
      return s.form != PasswordForm::kClear && s.WideEnough() ? kAnswered : kFailed;
    }
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const uint64_t left = tools::MigratePasswords(t, a.batch, [&](uint64_t done, uint64_t rest) {
      // The carriage return overwrites the same line at each call, which only suits a terminal.
      if (terminal) err << "\rhashed " << done << ", " << rest << " left " << std::flush;
    });
    if (terminal) err << '\n';
    out << "clear rows left: " << left << (left ? " (rows without a name)" : "") << '\n';
    return left == 0 ? kAnswered : kFailed;
  } catch (const ComponentError& e) {
    err << "gatekin: error " << e.number() << ": " << e.description() << '\n';
    return kFailed;
  }
}

}  // namespace

tools::Check ReportPasswords(const Value& dsn, const Value& uid, const Value& pwd,
                             const std::u16string& table, const std::u16string& name_column,
                             const std::u16string& password_column) {
  // Starts as failed, so a check passes only through a branch that sets `ok`; an exception leaves
  // it failed.
  tools::Check r{"passwords", false, "", ""};
  try {
    const tools::PasswordState s =
        tools::ReadPasswordState({dsn, uid, pwd, table, name_column, password_column});
    r.found = std::string("stored as ") +
              (s.form == PasswordForm::kClear ? "clear text" : "pbkdf2-sha256") + ", " +
              std::to_string(s.users_clear) + " clear rows in " + ToUtf8(table) + " and " +
              std::to_string(s.history_clear) + " in PasswordHistory, column widths " +
              WidthText(s.users_width) + " and " + WidthText(s.history_width);
    // The order matters. Clear rows are expected in the clear form, so it passes first. Width
    // comes before rows because migrate refuses a narrow column: with width 50 and 3 clear rows,
    // the advice is to widen, and only afterwards to migrate.
    if (s.form == PasswordForm::kClear) {
      r.ok = true;  // the hosts' own format, and the default
    } else if (!s.WideEnough()) {
      r.fix = "widen the password columns to " + std::to_string(tools::kHashWidth) +
              " characters or more";
    } else if (s.users_clear + s.history_clear > 0) {
      r.fix = "run gatekin passwords migrate";
    } else {
      r.ok = true;
    }
  } catch (const ComponentError& e) {
    r.found = "could not be read: " + e.description();
    r.fix = "see the checks above";
  }
  return r;
}

Subcommand AddPasswords(CLI::App& parent) {
  // The options write into this object during parsing and `run` reads it later, so the lambda's
  // copy of the pointer must keep it alive.
  auto a = std::make_shared<MigrateArgs>();
  CLI::App* passwords =
      AddSubcommand(parent, "passwords", "Work on the passwords a data source keeps");
  // A bare "passwords" is refused by the parser, so `run` can go straight to Migrate.
  passwords->require_subcommand(1);
  CLI::App* migrate =
      AddSubcommand(*passwords, "migrate", "Hash the clear-text passwords of a data source");
  migrate->add_option("DSN", a->dsn, "The data source name")->required();
  migrate->add_option("TABLE", a->table, "The user table")->required();
  migrate->add_option("NAMECOL", a->name_column, "Its user-name column")->required();
  migrate->add_option("PASSCOL", a->password_column, "Its password column")->required();
  migrate->add_option("--uid", a->uid, "The login's user name");
  migrate->add_option("--pwd", a->pwd, "The login's password; @- reads it from standard input");
  migrate->add_flag("--dry-run", a->dry_run, "Count and check; write nothing");
  migrate->add_flag("--allow-password-argument", a->allow_password_argument,
                    "Take a --pwd other than @- from the command line, where others can see it");
  migrate->add_option("--batch", a->batch, "Rows read a batch")->check(CLI::Range(1, 32767));
  migrate->footer(kMigrateHelp);
  return {passwords, [a] { return Migrate(*a, std::cin, std::cout, std::cerr); }};
}

}  // namespace gatekin::cli
