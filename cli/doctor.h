// `gatekin doctor`: whether a data source gives the component true answers,
// checked without writing anything.
#ifndef GATEKIN_CLI_DOCTOR_H_
#define GATEKIN_CLI_DOCTOR_H_

#include <CLI/CLI.hpp>
#include <istream>
#include <ostream>
#include <string>

namespace gatekin::cli {

class DoctorCommand {
 public:
  // Adds the subcommand and its arguments to app.
  explicit DoctorCommand(CLI::App& app);

  // Whether the parsed command line chose it.
  bool chosen() const { return command_->parsed(); }

  // Runs every check and prints one line each (or JSON) to out. Returns 0 when
  // all pass, 1 when one fails, 2 for an argument refused before any check
  // (said on err). `@-` arguments read their lines from in.
  int Run(std::istream& in, std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* command_;
  std::string dsn_, table_, name_column_, password_column_, level_column_, uid_, pwd_;
  bool json_ = false;
};

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_DOCTOR_H_
