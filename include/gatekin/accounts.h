// Accounts: the data methods of Validate over one user table, named once.
//
// The data source and the user table's names are given when the object is
// made; each call takes only the user's values, each of its own type, so that
// a password passed where a level belongs does not compile. The calls run the
// same statements as the Validate methods they name, on the same connections,
// and say more than those methods answer: every failure of the data source,
// refusals and failed reads of an argument included, throws ComponentError
// (a sign-in that could not be checked is never a wrong password), and a write
// says whether it changed a row, as the data source counts: MariaDB counts a
// row that already held every value written as unchanged.
//
// An Accounts object holds its names and the connection password given to it
// and never changes them: calls from any number of threads at once are safe.
#ifndef GATEKIN_ACCOUNTS_H_
#define GATEKIN_ACCOUNTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "gatekin/error.h"
#include "gatekin/export.h"
#include "gatekin/value.h"

namespace gatekin {

// A value that says what it is: UserName("alice"), Password(typed). Made
// only explicitly, so that one kind never passes for another.
template <class Tag>
class Named {
 public:
  explicit Named(Value v) : value_(std::move(v)) {}
  const Value& value() const { return value_; }

 private:
  Value value_;
};
using UserName = Named<struct UserNameTag>;
using Password = Named<struct PasswordTag>;  // the one the user holds now
using NewPassword = Named<struct NewPasswordTag>;
using AccessLevel = Named<struct AccessLevelTag>;

// Where the users are: the data source (the connection text is
// "DSN=dsn;UID=uid;PWD=pwd") and the user table with its three columns,
// written as delimited identifiers. The table's other columns and the
// PasswordHistory and LoginAttempts tables have fixed names (see the README).
struct UserTable {
  Value dsn{}, uid{}, pwd{};  // Empty gives ""
  Value table = u"Users";
  Value name_column = u"UserName";
  Value password_column = u"Password";
  Value level_column = u"Level";
};

// How a sign-in treats PasswordExpiry: compared with today as a date (any
// ODBC data source), with today written as the short date between number
// signs (Access), or not at all.
enum class ExpiryTest { kDate, kAccess, kNone };

// The counters and expiry a password change sets beside the password.
struct PasswordReset {
  int16_t retry_counter = 0;
  int16_t grace_logins = 0;
  // A Date, or a date's text: ISO 8601 ("2027-03-01") or the short date.
  Value expiry;
};

class GATEKIN_EXPORT Accounts {
 public:
  explicit Accounts(UserTable table);

  // CheckPasswordOK. True when exactly one row holds the name and password and,
  // as expiry says, its PasswordExpiry is today or later (a row without one is
  // refused); false otherwise. Throws when the answer could not be had.
  bool SignIn(const UserName& name, const Password& password,
              ExpiryTest expiry = ExpiryTest::kDate) const;

  // GetAccessLevel. The access level of the first row holding the name and
  // password, or nullopt when none does (also for a level stored as the text
  // "InValid"). Throws every failure, 94 for a Null level.
  std::optional<std::u16string> AccessLevelOf(const UserName& name, const Password& password) const;

  // UpdatePasswordEtc and UpdatePasswordHistory. Sets the new password, the
  // counters and the expiry of the rows holding the name and current password,
  // and adds the new password with the expiry to the history, in one
  // transaction. True when a row changed; false when none did (no such name and
  // password), and no history row is added then. A failure before the commit
  // writes neither.
  bool ChangePassword(const UserName& name, const Password& current, const NewPassword& next,
                      const PasswordReset& reset) const;

  // PasswordExpiry. Gives the user's rows an expiry days from today and records
  // the first row's password with it in the history, in one transaction. False,
  // with nothing written, when no row holds the name. Throws 5 for a date
  // outside the years 100 to 9999, before any statement.
  bool SetExpiry(const UserName& name, int16_t days) const;

  // AddUser. Adds a user row; the table's other columns get their defaults. The
  // row has no expiry then: SignIn refuses it until SetExpiry or ChangePassword.
  void AddUser(const UserName& name, const AccessLevel& level, const Password& password) const;

  // UpdateUserAccess. Sets the level of a user held by exactly one row. False
  // when no row or several hold the name (nothing written), or when the row did
  // not change.
  bool SetAccessLevel(const UserName& name, const AccessLevel& level) const;

  // ResetRetryCounter. Sets RetryCounter of the user's rows. False when no row
  // changed.
  bool ResetRetryCounter(const UserName& name, int16_t count) const;

  // Counts the user's RetryCounter (GraceLogins) down by one and gives the new
  // value, as CheckRetryCounter (CheckGraceLogins) does.
  int16_t CountDownRetries(const UserName& name) const;
  int16_t CountDownGraceLogins(const UserName& name) const;

  // UpdateLoginAttempts. Adds a LoginAttempts row for the user, dated today.
  void LogAttempt(const UserName& name, const Value& reason) const;

  // True when the proposal equals, contains or lies within one of the user's
  // depth most recent history passwords (checkPrevPasswords answering "N").
  bool UsedBefore(const UserName& name, const NewPassword& proposal, int16_t depth) const;

 private:
  std::u16string ConnectString() const;

  UserTable table_;
};

}  // namespace gatekin

#endif  // GATEKIN_ACCOUNTS_H_
