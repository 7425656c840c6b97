// Password change, expiry and history.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "foundation/answered.h"
#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/validate.h"
#include "store/store.h"

namespace gatekin {

namespace {

// Today plus the day count, rounded to whole days (halves to even), as
// "dd/mmm/yyyy" and as its day. Throws 5 when the date falls outside the
// years 100 to 9999.
store::DateParam ExpiryDate(const Value& ExpiryDays) {
  const double days = std::nearbyint(AsDouble(ExpiryDays));
  CivilTime day = Now();
  day.hour = day.minute = day.second = 0;
  CivilTime expiry;
  if (!std::isfinite(days) || !ToCivil(Date{FromCivil(day).days + days}, &expiry))
    throw ComponentError(kInvalidProcedureCall);
  return {PatternDateText(expiry, u"dd/mmm/yyyy"), expiry};
}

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
  // In this order, so that the first failing conversion names the number.
  std::u16string new_password = AsText(NewPassword);
  const int16_t retry = AsInt16(ResetRetry);
  const int16_t grace = AsInt16(ResetGrace);
  store::DateParam expiry = DateFor(ResetExpiry, AsTextStrict(ResetExpiry));
  std::u16string name = AsText(UsersName);
  std::u16string old_password = AsText(OldPassword);
  const TextOf table(sTable), name_column(colUsersName), password_column(colUsersPassword);
  try {
    store::Call call(connect);
    call.RunStatement(
        u"UPDATE {0} SET {1} = ?, RetryCounter = ?, GraceLogins = ?, PasswordExpiry = ? "
        u"WHERE {2} = ? AND {3} = ?",
        {table, password_column, name_column, password_column},
        {std::move(new_password), retry, grace, std::move(expiry), std::move(name),
         std::move(old_password)});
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
  const store::DateParam expiry = ExpiryDate(ExpiryDays);
  try {
    std::optional<store::Call> call(store::MakeConnectString(sDSN, sUID, sPWD));
    const TextOf table(sTable), name_column(colUsersName), password_column(colUsersPassword);
    const TextOf name(UsersName);
    call->RunStatement(u"UPDATE {0} SET PasswordExpiry = ? WHERE {1} = ?", {table, name_column},
                       {expiry, name});
    store::Recordset& stored =
        call->RunStatement(u"SELECT {text 2} AS pUsersPassword FROM {0} WHERE {1} = ?",
                           {table, name_column, password_column}, {name});
    const Value password(AsText(stored.Field(u"pUsersPassword")));
    // The history row goes through a connection of its own: this one is
    // given back first, so that the call never holds two.
    call.reset();
    const Value recorded =
        UpdatePasswordHistory(sDSN, sUID, sPWD, UsersName, password, Value(expiry.text));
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
  // The date alone carries one trailing space; name and password go in as they are.
  std::vector<store::Param> params{
      AsText(UsersName), DateFor(PassExpDate, AsText(PassExpDate) + u" "), AsText(UsersPassword)};
  try {
    store::Call call(connect);
    call.RunStatement(
        u"INSERT INTO PasswordHistory (UsersName, PasswordEffdate, UsersPassword) VALUES (?, ?, ?)",
        {}, std::move(params));
  } catch (const ComponentError& e) {
    return Value(Answered(e));
  }
  return Value(u"Y");
}

}  // namespace gatekin
