// Validate: password and sign-in administration over the host's own user table.
//
// Every method takes everything it needs as arguments and keeps nothing
// between calls. Methods that use a data source connect through ODBC with
// "DSN=sDSN;UID=sUID;PWD=sPWD", one connection per call (PasswordExpiry's
// history row takes a second one after the first is closed), with every
// value bound and every table and column name written as a delimited
// identifier. A failure that a method does not answer itself ends the call
// with ComponentError; the statements that ran before it keep their effect,
// except in the count-downs, which write all or nothing.
//
// Threads: a Validate object holds no data, so calls on one object or on many,
// from any number of threads at once, are safe. Connecting and disconnecting
// are serialised process-wide for every driver but MariaDB's (the SQLite3
// driver and psqlODBC fault when threads connect at once): without pooling,
// connects queue behind one another (about 14 ms each on PostgreSQL with
// scram-sha-256 logins), so turn on the driver manager's pooling where many
// threads call. Statements themselves run in parallel.
//
// Bounds: every connect has a login timeout and every statement a query
// timeout (15 s and 30 s; see the README on how to change them).
#ifndef GATEKIN_VALIDATE_H_
#define GATEKIN_VALIDATE_H_

#include <cstdint>
#include <string>

#include "gatekin/error.h"
#include "gatekin/export.h"
#include "gatekin/value.h"

namespace gatekin {

class GATEKIN_EXPORT Validate {
 public:
  virtual ~Validate() = default;

  // The access level of the row whose user name and password match, as text,
  // or "InValid" when none matches. Throws for every failure, 94 for a Null level.
  std::u16string GetAccessLevel(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& sTable, const Value& colUsersName,
                                const Value& colUsersPassword, const Value& colAccessLevel,
                                const Value& UsersName, const Value& UsersPassword);

  // "N" when the password is shorter than MinLength characters, else "Y";
  // "Y" for a Null password. Throws 6, 13 or 94 for a MinLength that is no 16-bit number.
  std::u16string PasswordLength(const Value& UsersPassword, const Value& MinLength);

  // "Y" when exactly one row matches name and password and, unless DBType is
  // "Ignore" or Null, its PasswordExpiry is today or later. Every failure answers "N".
  std::u16string CheckPasswordOK(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                 const Value& sTable, const Value& colUsersName,
                                 const Value& colUsersPassword, const Value& UsersName,
                                 const Value& UsersPassword, const Value& DBType);

  // Int16 -1, 0 or 1 as d_UsersPassword sorts before, equal to or after
  // UsersPassword, by UTF-16 code units; Null when either is Null.
  Value CheckPassword(const Value& UsersPassword, const Value& d_UsersPassword);

  // Sets the password where name and old password match. "Y" when the statement
  // ran (even if no row changed), "N" when it failed.
  std::u16string UpdatePassword(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& sTable, const Value& colUsersName,
                                const Value& colUsersPassword, const Value& UsersName,
                                const Value& NewPassword, const Value& OldPassword);

  // As UpdatePassword, also setting RetryCounter, GraceLogins and PasswordExpiry.
  // Throws, before any statement, for a counter or expiry text that does not convert.
  std::u16string UpdatePasswordEtc(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                   const Value& sTable, const Value& colUsersName,
                                   const Value& colUsersPassword, const Value& UsersName,
                                   const Value& NewPassword, const Value& OldPassword,
                                   const Value& ResetRetry, const Value& ResetGrace,
                                   const Value& ResetExpiry);

  // Adds a user row. "Y", or the failure number as text; never throws.
  std::u16string AddUser(const Value& sDSN, const Value& sUID, const Value& sPWD,
                         const Value& sTable, const Value& colUsersName,
                         const Value& colAccessLevel, const Value& colUsersPassword,
                         const Value& UsersName, const Value& AccessLevel,
                         const Value& UsersPassword);

  // Sets the access level of a user held by exactly one row: "Y"; "User doesn't
  // exist" for none; "N" for several; a failed update as its number in text.
  std::u16string UpdateUserAccess(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                  const Value& sTable, const Value& colUsersName,
                                  const Value& colAccessLevel, const Value& UsersName,
                                  const Value& AccessLevel);

  // Writes the number of character categories (0 to 4) into count as Int16 and
  // answers Empty. On failure (94 Null, 6 over 32,767 characters) count is untouched.
  Value CheckCategories(const Value& Custpassword, Value& count);

  // Gives the user's password an expiry date ExpiryDays from now and records it
  // in the password history. "Y", or the first failure's number as text.
  std::u16string PasswordExpiry(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& sTable, const Value& colUsersName,
                                const Value& colUsersPassword, const Value& UsersName,
                                const Value& ExpiryDays);

  // Adds one password history row. Text "Y", or the failure number as Int32.
  // Virtual so that an automation adapter can route the call from
  // PasswordExpiry through its own interface.
  virtual Value UpdatePasswordHistory(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                      const Value& UsersName, const Value& UsersPassword,
                                      const Value& PassExpDate);

  // Counts GraceLogins (RetryCounter) down by one and answers the new value as
  // text; a Null counter becomes 0. One transaction that locks the user's rows
  // first: parallel count-downs never lose a count. A conflict the data source
  // reports is tried again up to four times in all, then throws kWriteConflict.
  // Throws for every failure; nothing is written then.
  std::u16string CheckGraceLogins(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                  const Value& sTable, const Value& colUsersName,
                                  const Value& UsersName);
  std::u16string CheckRetryCounter(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                   const Value& sTable, const Value& colUsersName,
                                   const Value& UsersName);

  // Sets RetryCounter. "Y" (even if no row changed) or the failure number as text.
  std::u16string ResetRetryCounter(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                   const Value& sTable, const Value& colUsersName,
                                   const Value& UsersName, const Value& RetryCount);

  // Adds a LoginAttempts row dated today. Text "Y", or the failure number as
  // Int32. sTable is accepted and never read.
  Value UpdateLoginAttempts(const Value& sDSN, const Value& sUID, const Value& sPWD,
                            const Value& sTable, const Value& UsersName, const Value& ReasonCode);

  // "N" when some character occurs more than CharRep + 1 times, or the length
  // less the number of distinct characters exceeds RepMax; else "Y".
  // Throws 94 for Null, 6 past the 16-bit limit of its positions.
  std::u16string checkCharRep(const Value& Custpassword, const int16_t& CharRep,
                              const int16_t& RepMax);

  // "N" when a three-character piece of the name that starts at position i
  // occurs, ignoring case, at position i or later of the password; else "Y".
  std::u16string checkNameinPass(const Value& UsersName, const Value& UsersPassword);

  // "N" when the proposed password equals, contains or lies within one of the
  // user's prevHistNum most recent history passwords; else "Y".
  std::u16string checkPrevPasswords(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                    const Value& checkUsersName, const Value& checkUserspassword,
                                    const Value& prevHistNum);
};

}  // namespace gatekin

#endif  // GATEKIN_VALIDATE_H_
