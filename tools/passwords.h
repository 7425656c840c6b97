// The passwords a data source keeps: how many rows of the user table and of
// PasswordHistory still hold clear text, whether the password columns are
// wide enough for a hash, and the migration that hashes the clear rows in
// place (gatekin passwords migrate, and doctor's report).
#ifndef GATEKIN_TOOLS_PASSWORDS_H_
#define GATEKIN_TOOLS_PASSWORDS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/password_hash.h"
#include "gatekin/value.h"

namespace gatekin::tools {

// The data source and login as a method call names them, and the user table
// with its user-name and password columns.
struct PasswordTable {
  Value dsn, uid, pwd;
  std::u16string table, name_column, password_column;
};

// A hash fits a column of this many characters, with room for a higher
// iteration count.
constexpr int64_t kHashWidth = 100;

struct PasswordState {
  PasswordForm form = PasswordForm::kClear;
  // Rows whose password is neither NULL nor a stored hash; rows without a
  // name count here too, though the migration cannot reach them.
  uint64_t users_clear = 0, history_clear = 0;
  // Declared widths of the two password columns; nullopt where the data
  // source enforces none (SQLite) .
  std::optional<int64_t> users_width, history_width;
  bool WideEnough() const {
    return (!users_width || *users_width >= kHashWidth) &&
           (!history_width || *history_width >= kHashWidth);
  }
};

// Reads the state. Throws the data source's ComponentError; and one with
// kUnspecifiedFailure for a driver other than SQLite's, psqlODBC or
// MariaDB's, whose column widths it cannot read.
PasswordState ReadPasswordState(const PasswordTable& t);

// Hashes every clear row of the user table and of PasswordHistory, batch
// rows at a time, each row written only while it still holds the clear text
// read, so that a run stopped anywhere and started again hashes each row
// once and loses none. Refuses, before writing, a DSN whose GatekinPasswords
// is not a hash and a password column narrower than kHashWidth. progress is
// called after each batch with the rows hashed so far and those left.
// Returns the rows left (those without a name). Throws ComponentError.
uint64_t MigratePasswords(const PasswordTable& t, uint32_t batch,
                          const std::function<void(uint64_t done, uint64_t left)>& progress);

}  // namespace gatekin::tools

#endif  // GATEKIN_TOOLS_PASSWORDS_H_
