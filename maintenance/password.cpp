// Password change, expiry and history.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "foundation/answered.h"
#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/validate.h"
#include "maintenance/steps.h"
#include "store/store.h"

namespace gatekin {

namespace {

// text for a date column, and the day that value names: a date's own day, or
// the day its text names in a form the reader knows; none for anything else,
// which the data source then judges as text.
store::DateParam DateFor(const Value& value, std::u16string text) {
  std::optional<CivilTime> day;
  CivilTime t;
  if (value.Plain().kind() == Kind::Date && ToCivil(value.Plain().date(), &t)) {
    t.hour = t.minute = t.second = 0;
    day = t;
  } else {
    day = ReadDateText(text);
  }
  return {std::move(text), day};
}

}  // namespace

namespace maintenance {

store::DateParam ExpiryDate(const Value& ExpiryDays) {
  const double days = std::nearbyint(AsDouble(ExpiryDays));
  CivilTime day = Now();
  day.hour = day.minute = day.second = 0;
  CivilTime expiry;
  if (!std::isfinite(days) || !ToCivil(Date{FromCivil(day).days + days}, &expiry))
    throw ComponentError(kInvalidProcedureCall);
  return {PatternDateText(expiry, u"dd/mmm/yyyy"), expiry};
}

// In this order, so that the first failing conversion names the number.
PasswordReset::PasswordReset(const Value& UsersName, const Value& NewPassword,
                             const Value& OldPassword, const Value& ResetRetry,
                             const Value& ResetGrace, const Value& ResetExpiry)
    : new_password(AsText(NewPassword)),
      retry(AsInt16(ResetRetry)),
      grace(AsInt16(ResetGrace)),
      expiry(DateFor(ResetExpiry, AsTextStrict(ResetExpiry))),
      name(AsText(UsersName)),
      old_password(AsText(OldPassword)) {}

void ResetPassword(store::Call& call, std::u16string_view table, std::u16string_view name_column,
                   std::u16string_view password_column, const PasswordReset& reset) {
  call.RunStatement(
      u"UPDATE {0} SET {1} = ?, RetryCounter = ?, GraceLogins = ?, PasswordExpiry = ? "
      u"WHERE {2} = ? AND {3} = ?",
      {table, password_column, name_column, password_column},
      {reset.new_password, reset.retry, reset.grace, reset.expiry, reset.name,
       reset.old_password});
}

std::optional<std::u16string> SetExpiry(store::Call& call, const Value& sTable,
                                        const Value& colUsersName, const Value& colUsersPassword,
                                        const Value& UsersName, const store::DateParam& expiry) {
  const TextOf table(sTable), name_column(colUsersName), password_column(colUsersPassword);
  const TextOf name(UsersName);
  call.RunStatement(u"UPDATE {0} SET PasswordExpiry = ? WHERE {1} = ?", {table, name_column},
                    {expiry, name});
  store::Recordset& stored =
      call.RunStatement(u"SELECT {text 2} AS pUsersPassword FROM {0} WHERE {1} = ?",
                        {table, name_column, password_column}, {name});
  if (stored.Eof()) return std::nullopt;
  return AsText(stored.Field(u"pUsersPassword"));
}

store::DateParam HistoryDate(const Value& PassExpDate) {
  // The date alone carries one trailing space; name and password go in as they are.
  return DateFor(PassExpDate, AsText(PassExpDate) + u" ");
}

void AddHistoryRow(store::Call& call, std::u16string_view name, std::u16string_view password,
                   const store::DateParam& date) {
  call.RunStatement(
      u"INSERT INTO PasswordHistory (UsersName, PasswordEffdate, UsersPassword) VALUES (?, ?, ?)",
      {}, {name, date, password});
}

}  // namespace maintenance

std::u16string Validate::UpdatePassword(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                        const Value& sTable, const Value& colUsersName,
                                        const Value& colUsersPassword, const Value& UsersName,
                                        const Value& NewPassword, const Value& OldPassword) {
  // Every failure answers "N", a failed read of an argument included.
  try {
    store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
    const TextOf table(sTable), name_column(colUsersName), password_column(colUsersPassword);
    call.RunStatement(u"UPDATE {0} SET {1} = ? WHERE {2} = ? AND {3} = ?",
                      {table, password_column, name_column, password_column},
                      {TextOf(NewPassword), TextOf(UsersName), TextOf(OldPassword)});
  } catch (const ComponentError&) {
    return u"N";
  }
  return u"Y";
}

std::u16string Validate::UpdatePasswordEtc(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                           const Value& sTable, const Value& colUsersName,
                                           const Value& colUsersPassword, const Value& UsersName,
                                           const Value& NewPassword, const Value& OldPassword,
                                           const Value& ResetRetry, const Value& ResetGrace,
                                           const Value& ResetExpiry) {
  const std::u16string connect = store::MakeConnectString(sDSN, sUID, sPWD);
  const maintenance::PasswordReset reset(UsersName, NewPassword, OldPassword, ResetRetry,
                                         ResetGrace, ResetExpiry);
  const TextOf table(sTable), name_column(colUsersName), password_column(colUsersPassword);
  try {
    store::Call call(connect);
    maintenance::ResetPassword(call, table, name_column, password_column, reset);
  } catch (const ComponentError&) {
    return u"N";
  }
  return u"Y";
}

std::u16string Validate::PasswordExpiry(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                        const Value& sTable, const Value& colUsersName,
                                        const Value& colUsersPassword, const Value& UsersName,
                                        const Value& ExpiryDays) {
  // ExpiryDays alone is thrown; each later step's failure, the reading of the
  // other arguments included, is the answer, and what the steps before it
  // wrote stays.
  const store::DateParam expiry = maintenance::ExpiryDate(ExpiryDays);
  try {
    std::optional<store::Call> call(store::MakeConnectString(sDSN, sUID, sPWD));
    const std::optional<std::u16string> password = maintenance::SetExpiry(
        *call, sTable, colUsersName, colUsersPassword, UsersName, expiry);
    if (!password) throw ComponentError(kNoCurrentRecord);
    // The history row goes through a connection of its own: this one is
    // given back first, so that the call never holds two.
    call.reset();
    const Value recorded =
        UpdatePasswordHistory(sDSN, sUID, sPWD, UsersName, Value(*password), Value(expiry.text));
    if (recorded.kind() == Kind::Text && recorded.text() == u"Y") return u"Y";
    return AsText(recorded);
  } catch (const ComponentError& e) {
    return IntegerText(Answered(e));
  }
}

Value Validate::UpdatePasswordHistory(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                      const Value& UsersName, const Value& UsersPassword,
                                      const Value& PassExpDate) {
  const std::u16string connect = store::MakeConnectString(sDSN, sUID, sPWD);
  const std::u16string name = AsText(UsersName);
  const store::DateParam date = maintenance::HistoryDate(PassExpDate);
  const std::u16string password = AsText(UsersPassword);
  try {
    store::Call call(connect);
    maintenance::AddHistoryRow(call, name, password, date);
  } catch (const ComponentError& e) {
    return Value(Answered(e));
  }
  return Value(u"Y");
}

}  // namespace gatekin
