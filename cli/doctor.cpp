#include "cli/doctor.h"

#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/json_value.h"
#include "component/conversions.h"
#include "gatekin/error.h"
#include "store/inspect.h"

namespace gatekin::cli {
namespace {

constexpr const char* kDoctorHelp =
    R"(Checks, reading only, that the data source gives true answers: the three
tables and their columns with usable types (columns); exact comparison of the
password columns (password-compare) and of the user-name column
(name-compare); dates compared as dates (date-compare); an index on the
user-name column and on PasswordHistory(UsersName, PasswordEffDate)
(indexes); connection pooling on (pooling); no driver or driver manager
logging (logging); an encrypted connection to a server off this machine
(encryption). Prints one line a check:
  ok   NAME: what was found
  FAIL NAME: what was found; fix: what to do
--json prints {"checks": [{"name", "ok", "found", "fix"}...], "ok": B}.
Every argument is read as `gatekin call` reads one: give --pwd @- and type
the password on standard input, out of the process list (several @- read
lines in the order DSN, --uid, --pwd, TABLE, NAMECOL, PASSCOL, LEVELCOL).
Exit status: 0 every check passed; 1 one failed; 2 an argument was refused.)";

}  // namespace

DoctorCommand::DoctorCommand(CLI::App& app)
    : command_(app.add_subcommand("doctor", "Check that a data source gives true answers")) {
  command_->add_option("DSN", dsn_, "The data source name")->required();
  command_->add_option("TABLE", table_, "The user table")->required();
  command_->add_option("NAMECOL", name_column_, "Its user-name column")->required();
  command_->add_option("PASSCOL", password_column_, "Its password column")->required();
  command_->add_option("LEVELCOL", level_column_, "Its access-level column")->required();
  command_->add_option("--uid", uid_, "The login's user name");
  command_->add_option("--pwd", pwd_, "The login's password; @- reads it from standard input");
  command_->add_flag("--json", json_, "Print the checks as JSON");
  command_->footer(kDoctorHelp);
}

int DoctorCommand::Run(std::istream& in, std::ostream& out, std::ostream& err) const {
  store::InspectTarget target;
  try {
    const std::pair<const char*, const std::string*> args[] = {{"DSN", &dsn_},
                                                               {"--uid", &uid_},
                                                               {"--pwd", &pwd_},
                                                               {"TABLE", &table_},
                                                               {"NAMECOL", &name_column_},
                                                               {"PASSCOL", &password_column_},
                                                               {"LEVELCOL", &level_column_}};
    std::vector<Value> values;
    for (const auto& [name, text] : args) {
      try {
        values.push_back(ParseArg(*text, in));
      } catch (const ComponentError& e) {
        throw Refusal(e.number(), std::string(name) + ": " + e.description());
      }
    }
    target.dsn = values[0];
    target.uid = values[1];
    target.pwd = values[2];
    target.table = AsText(values[3]);
    target.name_column = AsText(values[4]);
    target.password_column = AsText(values[5]);
    target.level_column = AsText(values[6]);
  } catch (const ComponentError& e) {
    err << "gatekin: error " << e.number() << ": " << e.description() << '\n';
    return 2;
  }
  std::vector<store::Check> checks = store::Inspect(target);
  bool all = true;
  Json list = Json::array();
  for (const store::Check& c : checks) {
    all = all && c.ok;
    if (json_) {
      list.push_back({{"name", c.name}, {"ok", c.ok}, {"found", c.found}, {"fix", c.fix}});
    } else if (c.ok) {
      out << "ok   " << c.name << ": " << c.found << '\n';
    } else {
      out << "FAIL " << c.name << ": " << c.found << "; fix: " << c.fix << '\n';
    }
  }
  // Ini values and driver messages may hold bytes that are not UTF-8.
  if (json_)
    out << Json{{"checks", list}, {"ok", all}}.dump(-1, ' ', false, Json::error_handler_t::replace)
        << '\n';
  return all ? 0 : 1;
}

}  // namespace gatekin::cli
