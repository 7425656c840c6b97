// Password change, expiry and history.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "foundation/answered.h"
#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "foundation/password_hash.h"
#include "gatekin/validate.h"
#include "maintenance/steps.h"
#include "store/passwords.h"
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

// On a data source that hashes: the old password is verified against each
// stored value of the name, and the rows holding a value it matches get the
// new password as one hash, with the further assignments of set (", X = ?"
// each, their values in more). Nothing is written when none matches. Gives
// the rows changed. Rows of a name may hold different values that the old
// password matches: the caller runs it in a transaction, so that all of them
// change or none.
int64_t ChangeHashed(store::Call& call, std::u16string_view table, std::u16string_view name_column,
                     std::u16string_view password_column, std::u16string_view name,
                     std::u16string_view old_password, std::u16string_view new_password,
                     std::u16string_view set = {}, std::vector<store::Param> more = {}) {
  PasswordCheck check(old_password);
  const store::Matches matches = store::MatchingRows(
      call.RunStatement(u"SELECT {text 2} AS StoredPassword FROM {0} WHERE {1} = ?",
                        {table, name_column, password_column}, {name}),
      check);
  if (matches.rows == 0) return 0;
  more.insert(more.begin(), HashPassword(new_password));
  more.emplace_back(std::u16string(name));
  more.emplace_back();
  const std::u16string sql =
      u"UPDATE {0} SET {1} = ?" + std::u16string(set) + u" WHERE {2} = ? AND {1} = ?";
  int64_t changed = 0;
  for (const std::u16string& stored : matches.values) {
    more.back() = stored;
    call.RunStatement(sql, {table, password_column, name_column}, more);
    changed += std::max<int64_t>(call.RowsAffected(), 0);
  }
  return changed;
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

std::optional<bool> ResetPassword(store::Call& call, std::u16string_view table,
                                  std::u16string_view name_column,
                                  std::u16string_view password_column, const PasswordReset& reset) {
  if (call.Passwords() != PasswordForm::kClear)
    return ChangeHashed(call, table, name_column, password_column, reset.name, reset.old_password,
                        reset.new_password,
                        u", RetryCounter = ?, GraceLogins = ?, PasswordExpiry = ?",
                        {reset.retry, reset.grace, reset.expiry}) > 0;
  call.RunStatement(
      u"UPDATE {0} SET {1} = ?, RetryCounter = ?, GraceLogins = ?, PasswordExpiry = ? "
      u"WHERE {2} = ? AND {3} = ?",
      {table, password_column, name_column, password_column},
      {reset.new_password, reset.retry, reset.grace, reset.expiry, reset.name, reset.old_password});
  return std::nullopt;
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
  // A value that is already a stored hash (PasswordExpiry's copy of a user's
  // row) is recorded as it is.
  const std::u16string stored = call.Passwords() != PasswordForm::kClear && !IsStoredHash(password)
                                    ? HashPassword(password)
                                    : std::u16string(password);
  call.RunStatement(
      u"INSERT INTO PasswordHistory (UsersName, PasswordEffdate, UsersPassword) VALUES (?, ?, ?)",
      {}, {name, date, stored});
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
    if (call.Passwords() != PasswordForm::kClear) {
      call.Begin();
      ChangeHashed(call, table, name_column, password_column, TextOf(UsersName),
                   TextOf(OldPassword), TextOf(NewPassword));
      call.Commit();
      return u"Y";
    }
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
    const bool hashed = call.Passwords() != PasswordForm::kClear;
    if (hashed) call.Begin();  // see ChangeHashed
    maintenance::ResetPassword(call, table, name_column, password_column, reset);
    if (hashed) call.Commit();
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
    const std::optional<std::u16string> password =
        maintenance::SetExpiry(*call, sTable, colUsersName, colUsersPassword, UsersName, expiry);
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
