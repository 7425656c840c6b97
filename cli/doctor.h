// `gatekin doctor`: whether a data source gives true answers, checked
// without writing anything.
#ifndef GATEKIN_CLI_DOCTOR_H_
#define GATEKIN_CLI_DOCTOR_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace gatekin::cli {

// The subcommand's part of the command line, and what runs it once the
// command line chose it: every check, one line each (or JSON) on standard
// output; 0 when all pass, 1 when one fails, 2 for an argument refused before
// any check (said on standard error). `@-` arguments read standard input.
struct DoctorCommand {
  CLI::App* app;
  std::function<int()> run;
};
DoctorCommand AddDoctor(CLI::App& parent);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_DOCTOR_H_
