// The statements of a method on a data source that hashes its passwords (see
// Call::Passwords): the rows of a name are read and checked in process, since
// a salted hash cannot be compared in SQL.
#ifndef GATEKIN_STORE_PASSWORDS_H_
#define GATEKIN_STORE_PASSWORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "foundation/password_hash.h"
#include "store/store.h"

namespace gatekin::store {

// The stored values that an offered password matched, each once, in the
// order the rows came, and which of them should be written again as a
// current hash.
struct Matches {
  std::vector<std::u16string> values;
  std::vector<bool> stale;
  // Every row that matched, duplicates of a value included.
  size_t rows = 0;
};

// Reads every row of rows, whose field StoredPassword holds a stored value
// (Null never matches), and checks each with check.
Matches MatchingRows(Recordset& rows, PasswordCheck& check);

// Writes each stale value of matches again, as a hash of password, on the
// rows of table that hold name and that value still. A failure to write
// (a login that may only read) leaves the rows as they were and is not the
// caller's: the password has been verified either way.
void Rehash(Call& call, std::u16string_view table, std::u16string_view name_column,
            std::u16string_view password_column, std::u16string_view name,
            std::u16string_view password, const Matches& matches);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_PASSWORDS_H_
