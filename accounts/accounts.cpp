// The Accounts layer: Validate's statements on one named user table, with
// answers that keep a failure apart from a refusal.
#include "gatekin/accounts.h"

#include <optional>
#include <string>
#include <utility>

#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "gatekin/validate.h"
#include "maintenance/steps.h"
#include "signin/steps.h"
#include "store/store.h"

namespace gatekin {

namespace {

// CheckPasswordOK's DBType for each expiry test.
Value DBTypeOf(ExpiryTest expiry) {
  // The three tests map to text, text and Empty: kAccess gives "Access", kNone gives "Ignore", and
  // kDate leaves the switch and falls to the Empty value below it.
  switch (expiry) {
    case ExpiryTest::kAccess:
      return Value(u"Access");
    case ExpiryTest::kNone:
      return Value(u"Ignore");
    case ExpiryTest::kDate:
      break;
  }
  return Value();  // anything but "Access", "Ignore" and Null compares as a date
}

}  // namespace

Accounts::Accounts(UserTable table) : table_(std::move(table)) {}

// Built afresh from the table's DSN, user and password at each use, so no connection outlives the
// method that opened it.
std::u16string Accounts::ConnectString() const {
  return store::MakeConnectString(table_.dsn, table_.uid, table_.pwd);
}

// Passes the connection, the table's names and the caller's pair to PasswordAccepted, with the
// expiry test recast as the DBType value that the logic compares.
bool Accounts::SignIn(const UserName& name, const Password& password, ExpiryTest expiry) const {
  store::Call call(ConnectString());
  return signin::PasswordAccepted(call, table_.table, table_.name_column, table_.password_column,
                                  name.value(), password.value(), DBTypeOf(expiry));
}

// Validate answers with one text for both outcomes. This method splits them: exactly "InValid", in
// that spelling and case, becomes nullopt, and other text is returned as the level.
std::optional<std::u16string> Accounts::AccessLevelOf(const UserName& name,
                                                      const Password& password) const {
  std::u16string level = Validate().GetAccessLevel(
      table_.dsn, table_.uid, table_.pwd, table_.table, table_.name_column, table_.password_column,
      table_.level_column, name.value(), password.value());
  if (level == u"InValid") return std::nullopt;
  return level;
}

// Changes the password and adds its history row in one InTransaction call. The result is false
// when the update touched no row, and then no history row is added.
bool Accounts::ChangePassword(const UserName& name, const Password& current,
                              const NewPassword& next, const PasswordReset& reset) const {
  // The new password comes before the current one here, the reverse of this method's own parameter
  // order.
  const maintenance::PasswordReset values(name.value(), next.value(), current.value(),
                                          Value(reset.retry_counter), Value(reset.grace_logins),
                                          reset.expiry);
  // Worked out before the transaction starts, from the same expiry that goes into the reset.
  const store::DateParam history_date = maintenance::HistoryDate(reset.expiry);
  const TextOf table(table_.table), name_column(table_.name_column),
      password_column(table_.password_column);
  bool changed = false;
  store::InTransaction(ConnectString(), [&](store::Call& call) {
    maintenance::ResetPassword(call, table, name_column, password_column, values);
    // The count must be read right after the update, since it decides whether the history row is
    // written.
    changed = call.RowsAffected() > 0;
    if (changed) maintenance::AddHistoryRow(call, values.name, values.new_password, history_date);
  });
  return changed;
}

// Turns days into a date, stores it on the user's row and records the same date in the history.
// False means that no password came back for the name, in which case no history row is added.
bool Accounts::SetExpiry(const UserName& name, int16_t days) const {
  const store::DateParam expiry = maintenance::ExpiryDate(Value(days));
  // The history date is derived from the text of the expiry date, not from days again, so both
  // rows rest on one calculation.
  const store::DateParam history_date = maintenance::HistoryDate(Value(expiry.text));
  const std::u16string user = AsText(name.value());
  bool found = false;
  store::InTransaction(ConnectString(), [&](store::Call& call) {
    // The update also returns the password it found, because the history row needs it and the
    // caller did not supply one.
    const std::optional<std::u16string> password = maintenance::SetExpiry(
        call, table_.table, table_.name_column, table_.password_column, name.value(), expiry);
    found = password.has_value();
    if (found) maintenance::AddHistoryRow(call, user, *password, history_date);
  });
  return found;
}

void Accounts::AddUser(const UserName& name, const AccessLevel& level,
                       const Password& password) const {
  store::Call call(ConnectString());
  maintenance::AddUserRow(call, table_.table, table_.name_column, table_.level_column,
                          table_.password_column, name.value(), level.value(), password.value());
}

bool Accounts::SetAccessLevel(const UserName& name, const AccessLevel& level) const {
  store::Call call(ConnectString());
  const TextOf table(table_.table), name_column(table_.name_column), user(name.value());
  // Exactly one row must carry the name: a count of 0 or of 2 returns false before anything is
  // updated.
  if (maintenance::CountUsers(call, table, name_column, user) != 1) return false;
  maintenance::SetAccessLevel(call, table, table_.level_column, name_column, user, level.value());
  return call.RowsAffected() > 0;
}

// True when the statement changed at least one row, so an unknown name gives false.
bool Accounts::ResetRetryCounter(const UserName& name, int16_t count) const {
  store::Call call(ConnectString());
  signin::SetRetryCounter(call, table_.table, table_.name_column, AsTextStrict(name.value()),
                          count);
  return call.RowsAffected() > 0;
}

int16_t Accounts::CountDownRetries(const UserName& name) const {
  // The logic's answer is wrapped in a Value so that AsInt16 can turn it into the number returned
  // here.
  return AsInt16(Value(Validate().CheckRetryCounter(
      table_.dsn, table_.uid, table_.pwd, table_.table, table_.name_column, name.value())));
}

int16_t Accounts::CountDownGraceLogins(const UserName& name) const {
  return AsInt16(Value(Validate().CheckGraceLogins(table_.dsn, table_.uid, table_.pwd, table_.table,
                                                   table_.name_column, name.value())));
}

void Accounts::LogAttempt(const UserName& name, const Value& reason) const {
  // The time is taken before the connection is opened, so a slow connect does not shift the logged
  // moment.
  const CivilTime now = Now();
  store::Call call(ConnectString());
  signin::AddLoginAttempt(call, now, AsText(name.value()), AsText(reason));
}

// True just when the logic answers "N"; other text gives false. The depth travels as a 16-bit
// Value, and no table or column names are passed.
bool Accounts::UsedBefore(const UserName& name, const NewPassword& proposal, int16_t depth) const {
  return Validate().checkPrevPasswords(table_.dsn, table_.uid, table_.pwd, name.value(),
                                       proposal.value(), Value(depth)) == u"N";
}

}  // namespace gatekin
