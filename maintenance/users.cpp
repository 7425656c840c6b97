// Adding users and changing their access levels.
#include <string>

#include "foundation/answered.h"
#include "foundation/conversions.h"
#include "foundation/password_hash.h"
#include "gatekin/validate.h"
#include "maintenance/steps.h"
#include "store/store.h"

namespace gatekin {

namespace maintenance {

// Reads its three values before the INSERT runs, so a failed conversion of any of them leaves the
// table untouched. The caller owns the call and any transaction around it.
void AddUserRow(store::Call& call, const Value& sTable, const Value& colUsersName,
                const Value& colAccessLevel, const Value& colUsersPassword, const Value& UsersName,
                const Value& AccessLevel, const Value& UsersPassword) {
  // Separate statements fix the order of reading: with both name and level unreadable, the name's
  // error is the one thrown.
  std::u16string name = AsTextStrict(UsersName);
  std::u16string level = AsTextStrict(AccessLevel);
  std::u16string password = AsTextStrict(UsersPassword);
  // Every form but kClear stores a hash, which ChangeHashed later verifies row by row. Unlike
  // AddHistoryRow, this doesn't test for a stored hash first, so such a text is hashed again.
  if (call.Passwords() != PasswordForm::kClear) password = HashPassword(password);
  call.RunStatement(
      u"INSERT INTO {0} ({1}, {2}, {3}) VALUES (?, ?, ?)",
      {TextOf(sTable), TextOf(colUsersName), TextOf(colAccessLevel), TextOf(colUsersPassword)},
      {name, level, password});
}

double CountUsers(store::Call& call, std::u16string_view table, std::u16string_view name_column,
                  std::u16string_view name) {
  store::Recordset& count = call.RunStatement(
      u"SELECT count(*) AS UserCount FROM {0} WHERE {1} = ?", {table, name_column}, {name});
  // Compared as a number, whatever integer kind the driver gives the count in.
  return AsDouble(count.Field(u"UserCount"));
}

// Writes to every row that holds the name and doesn't report how many there were; UpdateUserAccess
// therefore counts them first. AccessLevel is converted here, inside the caller's try block.
void SetAccessLevel(store::Call& call, std::u16string_view table, const Value& colAccessLevel,
                    std::u16string_view name_column, std::u16string_view name,
                    const Value& AccessLevel) {
  call.RunStatement(u"UPDATE {0} SET {1} = ? WHERE {2} = ?",
                    {table, TextOf(colAccessLevel), name_column}, {TextOf(AccessLevel), name});
}

}  // namespace maintenance

std::u16string Validate::AddUser(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                 const Value& sTable, const Value& colUsersName,
                                 const Value& colAccessLevel, const Value& colUsersPassword,
                                 const Value& UsersName, const Value& AccessLevel,
                                 const Value& UsersPassword) {
  // Every failure is the answer, a failed conversion included.
  try {
    // Made inside the try block and before the user values are read, so a ComponentError from here
    // is answered as a number too, and comes ahead of one from a bad name.
    store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
    maintenance::AddUserRow(call, sTable, colUsersName, colAccessLevel, colUsersPassword, UsersName,
                            AccessLevel, UsersPassword);
  } catch (const ComponentError& e) {
    return IntegerText(Answered(e));
  }
  return u"Y";
}

std::u16string Validate::UpdateUserAccess(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                          const Value& sTable, const Value& colUsersName,
                                          const Value& colAccessLevel, const Value& UsersName,
                                          const Value& AccessLevel) {
  // Up to and including the count, a ComponentError is thrown to the host instead of being
  // answered.
  store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
  const TextOf table(sTable), name_column(colUsersName);
  const TextOf name(UsersName);
  const double users = maintenance::CountUsers(call, table, name_column, name);
  if (users == 0) return u"User doesn't exist";
  // Two rows with the name give "N" with nothing written; exactly one goes on to the update.
  if (users != 1) return u"N";
  // From here every failure is the answer, a failed read of AccessLevel included.
  try {
    maintenance::SetAccessLevel(call, table, colAccessLevel, name_column, name, AccessLevel);
  } catch (const ComponentError& e) {
    return IntegerText(Answered(e));
  }
  return u"Y";
}

}  // namespace gatekin
