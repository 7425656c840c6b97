// Credential verification: does a user name and password belong together.
#include <string>

#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/validate.h"
#include "signin/steps.h"
#include "store/store.h"

namespace gatekin {

namespace {

// The expiry condition that DBType selects, with today's date as the one
// literal of the statement: "Ignore" and Null lift it, "Access" writes the
// short date between number signs, anything else the ODBC date escape, which
// every driver reads as a date whatever the locale or the server's settings.
// The column is compared as a date or the statement fails: see FillDateSlots.
std::u16string ExpiryCondition(const Value& DBType) {
  const Value type = DBType.Plain();
  const bool is_text = type.kind() == Kind::Text;
  if (type.is_null() || (is_text && type.text() == u"Ignore")) return u"";
  CivilTime today = Now();
  today.hour = today.minute = today.second = 0;
  if (is_text && type.text() == u"Access")
    return u" AND PasswordExpiry >= #" + ShortDateText(today) + u"#";
  return u" AND {date PasswordExpiry} >= {d '" + IsoDateText(today) + u"'}";
}

}  // namespace

std::u16string Validate::GetAccessLevel(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                        const Value& sTable, const Value& colUsersName,
                                        const Value& colUsersPassword, const Value& colAccessLevel,
                                        const Value& UsersName, const Value& UsersPassword) {
  store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
  const TextOf table(sTable), name_column(colUsersName), password_column(colUsersPassword);
  const TextOf name(UsersName), password(UsersPassword);
  store::Recordset& count =
      call.RunStatement(u"SELECT count(*) AS userCount FROM {0} WHERE {1} = ? AND {2} = ?",
                        {table, name_column, password_column}, {name, password});
  if (AsInt16(count.Field(u"userCount")) == 0) return u"InValid";

  // The pair may be gone by now: the two statements are not one transaction.
  store::Recordset& level = call.RunStatement(
      u"SELECT {text 3} AS AccessLevel FROM {0} WHERE {1} = ? AND {2} = ?",
      {table, name_column, password_column, TextOf(colAccessLevel)}, {name, password});
  if (level.Eof()) return u"InValid";
  return AsTextStrict(level.Field(u"AccessLevel"));
}

namespace signin {

bool PasswordAccepted(store::Call& call, const Value& sTable, const Value& colUsersName,
                      const Value& colUsersPassword, const Value& UsersName,
                      const Value& UsersPassword, const Value& DBType) {
  const std::u16string sql =
      u"SELECT count(*) AS PasswordCount FROM {0} WHERE {1} = ? AND {2} = ?" +
      ExpiryCondition(DBType);
  store::Recordset& count =
      call.RunStatement(sql, {TextOf(sTable), TextOf(colUsersName), TextOf(colUsersPassword)},
                        {TextOf(UsersName), TextOf(UsersPassword)});
  return AsInt16(count.Field(u"PasswordCount")) == 1;
}

}  // namespace signin

std::u16string Validate::CheckPasswordOK(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                         const Value& sTable, const Value& colUsersName,
                                         const Value& colUsersPassword, const Value& UsersName,
                                         const Value& UsersPassword, const Value& DBType) {
  // Every failure answers "N", so that a caller cannot tell a wrong password
  // from an expired one or from an unreachable data source.
  try {
    store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
    return signin::PasswordAccepted(call, sTable, colUsersName, colUsersPassword, UsersName,
                                    UsersPassword, DBType)
               ? u"Y"
               : u"N";
  } catch (const ComponentError&) {
    return u"N";
  }
}

Value Validate::CheckPassword(const Value& UsersPassword, const Value& d_UsersPassword) {
  const Value first = d_UsersPassword.Plain(), second = UsersPassword.Plain();
  if (first.is_null() || second.is_null()) return Value::Null();
  // char16_t compares as unsigned code units, with no locale.
  const int order = AsText(first).compare(AsText(second));
  return Value(static_cast<int16_t>(order < 0 ? -1 : order > 0 ? 1 : 0));
}

}  // namespace gatekin
