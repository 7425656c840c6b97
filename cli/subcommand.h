// What every subcommand of the host program shares: the exit statuses and
// the way a subcommand is added to the command line.
#ifndef GATEKIN_CLI_SUBCOMMAND_H_
#define GATEKIN_CLI_SUBCOMMAND_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "gatekin/value.h"
#include "tools/inspect.h"

namespace gatekin::cli {

// Exit statuses. kInternal is for a fault of the host program itself (an
// answer that could not be written, an unexpected exception), so that it is
// never mistaken for an answer of the component.
enum Status { kAnswered = 0, kFailed = 1, kRefused = 2, kInternal = 3 };

// One subcommand: its part of the command line, and what runs once the
// command line chose it; run returns the exit status.
struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

// A new subcommand of `parent` with --help and --version/-V like the program's.
CLI::App* AddSubcommand(CLI::App& parent, const char* name, const char* description);

// gatekin check: the password policy in one call (check.cpp).
Subcommand AddCheck(CLI::App& parent);

// gatekin doctor: whether a data source gives true answers, checked without
// writing anything (doctor.cpp). Every check, one line each (or JSON) on
// standard output; 0 when all pass, 1 when one fails, 2 for an argument
// refused before any check. `@-` arguments read standard input.
Subcommand AddDoctor(CLI::App& parent);

// gatekin passwords migrate: hashes a data source's clear-text passwords in
// place (passwords.cpp).
Subcommand AddPasswords(CLI::App& parent);

// doctor's lines on the passwords kept: the form, the clear rows left and the
// column widths (passwords.cpp).
tools::Check ReportPasswords(const Value& dsn, const Value& uid, const Value& pwd,
                               const std::u16string& table, const std::u16string& name_column,
                               const std::u16string& password_column);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_SUBCOMMAND_H_
