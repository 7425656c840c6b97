// The statements of the maintenance methods, run on a call the caller owns:
// the methods make their answers of them, and the Accounts layer its own
// (include/gatekin/accounts.h), running several in one transaction.
#ifndef GATEKIN_MAINTENANCE_STEPS_H_
#define GATEKIN_MAINTENANCE_STEPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gatekin/value.h"
#include "store/store.h"

namespace gatekin::maintenance {

// UpdatePasswordEtc's values, read from its arguments in the order that
// makes the first failing conversion name the number. Throws what they do.
struct PasswordReset {
  PasswordReset(const Value& UsersName, const Value& NewPassword, const Value& OldPassword,
                const Value& ResetRetry, const Value& ResetGrace, const Value& ResetExpiry);
  std::u16string new_password;
  int16_t retry = 0, grace = 0;
  store::DateParam expiry;
  std::u16string name, old_password;
};

// Sets password, counters and expiry of the rows holding the name and the
// old password: UpdatePasswordEtc's statement.
void ResetPassword(store::Call& call, std::u16string_view table, std::u16string_view name_column,
                   std::u16string_view password_column, const PasswordReset& reset);

// Today plus ExpiryDays (rounded half to even) as "dd/mmm/yyyy" and its day.
// Throws ExpiryDays' conversion, and 5 for a date outside the years 100 to 9999.
store::DateParam ExpiryDate(const Value& ExpiryDays);

// Gives the name's rows the expiry and reads the first one's password:
// PasswordExpiry's statements before its history row. nullopt when no row
// holds the name.
std::optional<std::u16string> SetExpiry(store::Call& call, const Value& sTable,
                                        const Value& colUsersName, const Value& colUsersPassword,
                                        const Value& UsersName, const store::DateParam& expiry);

// The history row's date for PassExpDate: its text with one trailing space.
store::DateParam HistoryDate(const Value& PassExpDate);

// Adds one password history row: UpdatePasswordHistory's statement.
void AddHistoryRow(store::Call& call, std::u16string_view name, std::u16string_view password,
                   const store::DateParam& date);

// Adds a user row with name, level and password, each read strictly:
// AddUser's statement.
void AddUserRow(store::Call& call, const Value& sTable, const Value& colUsersName,
                const Value& colAccessLevel, const Value& colUsersPassword, const Value& UsersName,
                const Value& AccessLevel, const Value& UsersPassword);

// How many rows hold the name, and the level of the one that does:
// UpdateUserAccess's two statements.
double CountUsers(store::Call& call, std::u16string_view table, std::u16string_view name_column,
                  std::u16string_view name);
void SetAccessLevel(store::Call& call, std::u16string_view table, const Value& colAccessLevel,
                    std::u16string_view name_column, std::u16string_view name,
                    const Value& AccessLevel);

}  // namespace gatekin::maintenance

#endif  // GATEKIN_MAINTENANCE_STEPS_H_
