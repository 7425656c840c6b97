/*
 * Checks an offered password against stored values row by row, then replaces those in an outdated
 * form; MatchingRows fills values and stale in step, and Rehash relies on their shared index.
 */
#include "store/passwords.h"

#include <algorithm>

#include "gatekin/error.h"

namespace gatekin::store {

Matches MatchingRows(Recordset& rows, PasswordCheck& check) {
  Matches m;
  for (; !rows.Eof(); rows.MoveNext()) {
    const Value& field = rows.Field(u"StoredPassword");
    if (field.is_null()) continue;
    const std::u16string stored = AsText(field);
    const PasswordCheck::Result result = check.Against(stored);
    if (result == PasswordCheck::kNoMatch) continue;
    // Counted before the duplicate test: two rows with the same stored value give rows 2 but one
    // entry in values.
    ++m.rows;
    if (std::find(m.values.begin(), m.values.end(), stored) != m.values.end()) continue;
    m.values.push_back(stored);
    m.stale.push_back(result == PasswordCheck::kMatchStale);
  }
  return m;
}

void Rehash(Call& call, std::u16string_view table, std::u16string_view name_column,
            std::u16string_view password_column, std::u16string_view name,
            std::u16string_view password, const Matches& matches) {
  if (std::find(matches.stale.begin(), matches.stale.end(), true) == matches.stale.end()) return;
  try {
    const std::u16string fresh = HashPassword(password);
    // A ComponentError ends the loop, so later stale values stay unwritten too.
    for (size_t i = 0; i < matches.values.size(); ++i) {
      if (!matches.stale[i]) continue;
      // Matching the old value as well spares a row whose password changed since it was read.
      call.RunStatement(u"UPDATE {0} SET {1} = ? WHERE {2} = ? AND {1} = ?",
                        {table, password_column, name_column}, {fresh, name, matches.values[i]});
    }
  } catch (const ComponentError&) {
    // The row keeps its older form, which still verifies.
  }
}

}  // namespace gatekin::store
