// Validate: password and sign-in administration over the host's own user table.
//
// Every method takes everything it needs as arguments. Methods that use a
// data source connect through ODBC with "DSN=sDSN;UID=sUID;PWD=sPWD", one
// connection per call (PasswordExpiry's history row takes a second one after
// the first is released), with every value bound and every table and column
// name written as a delimited identifier. A failure that a method does not answer itself ends the call
// with ComponentError; the statements that ran before it keep their effect,
// except in the count-downs, which write all or nothing.
//
// Passwords at rest: as clear text, unless the DSN's section of odbc.ini sets
// GatekinPasswords=pbkdf2-sha256 (the setting of every DSN the text names;
// any other value fails every call). Then the methods write salted hashes,
// and GetAccessLevel, CheckPasswordOK and the password changes read the
// user's rows by name and verify each stored value in process, so that a
// table holding hashes and clear text answers right for each row; the
// answers keep their forms. See the README.
//
// Connections: the process keeps the connections its calls made, open and
// idle, for the next call with the same connection text (at most 16 per
// text and 64 in all, each for at most 60 s unused), found by a keyed hash of
// the text: the component keeps no password, the driver keeps the one of
// each open connection. A connection on which a statement failed is closed;
// one kept before a fork is never used after it; one that a server restart
// or an idle timeout broke is replaced at the next call's first statement,
// nothing run twice. A kept session keeps what it took when it started (the
// role's or server's settings, a DSN's settings in odbc.ini).
// GATEKIN_CONNECTION_CACHE=0 in the environment turns the cache off: every
// call then connects and disconnects.
//
// Threads: a Validate object holds no data, so calls on one object or on many,
// from any number of threads at once, are safe. Connecting and disconnecting
// are serialised process-wide for every driver but MariaDB's (the SQLite3
// driver and psqlODBC fault when threads connect at once); with the cache a
// thread connects only when no kept connection is idle. Statements run in
// parallel.
//
// Bounds: every connect has a login timeout and every statement a query
// timeout (15 s and 30 s; see the README on how to change them; the
// environment's GATEKIN_LOGIN_TIMEOUT and GATEKIN_QUERY_TIMEOUT are read once
// per process).
//
// Arguments: each is read through ByRef targets and object default values
// first; a null reference or a chain of more than 64 (which can only be a
// cycle) fails with 13, an object's default value with its own failure. Text
// arguments (sDSN, sUID, sPWD, table and column names, user names,
// passwords, levels, reasons) take text as it is; Empty and Null give ""
// (Null fails with 94 where a method reads strictly), numbers and dates are
// written as the user's locale writes them, Booleans as "True" and "False".
// 16-bit arguments (MinLength, ResetRetry, ResetGrace, RetryCount,
// prevHistNum) round a number, or a date's day count, half to even and read
// text as the locale writes numbers; Empty gives 0, Booleans -1 and 0; they
// fail with 94 for Null, 13 for text that is no number, 6 outside
// -32768..32767. Nothing a host passes is changed but CheckCategories' count.
//
// Refusals: what would not reach the data source as given is refused before
// the statement is sent, as a failure of the data interface; the connection
// text's refusals, and the first statement's but in the count-downs (which
// start their transaction first) and the SQLite rule, come before connecting:
//  - kDataError -2147217913 (SQLSTATE 22021): a value holding U+0000 or an
//    unpaired surrogate;
//  - kStatementError -2147217900 (42000): a table or column name holding
//    U+0000 or an unpaired surrogate, or a character outside ASCII whose low
//    byte is a quote, bracket, backtick, '-', '/', '*', '#', ';', '\' or NUL
//    (the driver manager's narrowing could make syntax of it); where the
//    connection may reach a driver with only the narrow ODBC API (any but
//    psqlODBC's and MariaDB's wide ones), a name outside the Basic
//    Multilingual Plane, or outside ASCII while LC_CTYPE is not UTF-8; on
//    SQLite, a name holding ', ", ?, ; or {;
//  - kUnspecifiedFailure -2147467259 (08001): a connection text longer than
//    32,767 characters or holding U+0000; an sUID or sPWD that the driver
//    would not read as given: one written in braces (for ';', '{', '}' or
//    white space at an end) but psqlODBC's sPWD and MariaDB's without that
//    white space, or, for a narrow driver, one that the narrowing would
//    change or make syntax of; a value in braces holding ';' within sDSN but
//    for those two drivers. The description names sUID or sPWD, never a value.
// A method answers these where it answers its data source's failures.
//
// Failures: an argument that fails to be read fails as that argument's other
// failures do; a method that answers its failures answers it too, unless it
// names the argument as thrown. Beside ComponentError only the standard
// library's own exceptions (std::bad_alloc) pass, and what a host's Object
// throws that is no ComponentError.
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

  // The access level of the first row whose user name and password match, as
  // text, or "InValid" when none matches. Throws for every failure, 94 for a
  // Null level; colAccessLevel is read only once a row has matched.
  std::u16string GetAccessLevel(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& sTable, const Value& colUsersName,
                                const Value& colUsersPassword, const Value& colAccessLevel,
                                const Value& UsersName, const Value& UsersPassword);

  // "N" when the password is shorter than MinLength (16-bit) UTF-16 code
  // units, else "Y"; "Y" for a Null password. Throws for a MinLength that
  // fails, before reading the password.
  std::u16string PasswordLength(const Value& UsersPassword, const Value& MinLength);

  // "Y" when exactly one row matches name and password and, unless DBType is
  // the text "Ignore" or Null, its PasswordExpiry is today or later: DBType
  // "Access" writes today as the short date between number signs, any other
  // value as an ODBC date escape. Every failure answers "N", refusals and
  // failed reads included: it never throws ComponentError.
  std::u16string CheckPasswordOK(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                 const Value& sTable, const Value& colUsersName,
                                 const Value& colUsersPassword, const Value& UsersName,
                                 const Value& UsersPassword, const Value& DBType);

  // Int16 -1, 0 or 1 as d_UsersPassword sorts before, equal to or after
  // UsersPassword, by the UTF-16 code units of their texts; Null when either
  // is Null.
  Value CheckPassword(const Value& UsersPassword, const Value& d_UsersPassword);

  // Sets the password of the rows where name and old password match. "Y" when
  // the statement ran (even if no row changed); every failure answers "N",
  // refusals and failed reads included: it never throws ComponentError.
  std::u16string UpdatePassword(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& sTable, const Value& colUsersName,
                                const Value& colUsersPassword, const Value& UsersName,
                                const Value& NewPassword, const Value& OldPassword);

  // As UpdatePassword, also setting RetryCounter and GraceLogins (16-bit) and
  // PasswordExpiry to ResetExpiry's text, read strictly (sent as a date on
  // PostgreSQL and MariaDB when it is a Date or its text names a day). Throws,
  // before any statement, when an argument fails to be read (of ResetRetry,
  // ResetGrace and ResetExpiry, the first that fails names the number); then
  // answers "Y" or "N" as UpdatePassword does.
  std::u16string UpdatePasswordEtc(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                   const Value& sTable, const Value& colUsersName,
                                   const Value& colUsersPassword, const Value& UsersName,
                                   const Value& NewPassword, const Value& OldPassword,
                                   const Value& ResetRetry, const Value& ResetGrace,
                                   const Value& ResetExpiry);

  // Adds a user row with name, level and password, each read strictly; the
  // table's other columns get their defaults. "Y", or the failure number as
  // text ("94" for a Null value), refusals and failed reads included: it never
  // throws ComponentError.
  std::u16string AddUser(const Value& sDSN, const Value& sUID, const Value& sPWD,
                         const Value& sTable, const Value& colUsersName,
                         const Value& colAccessLevel, const Value& colUsersPassword,
                         const Value& UsersName, const Value& AccessLevel,
                         const Value& UsersPassword);

  // Sets the access level of a user held by exactly one row: "Y"; "User doesn't
  // exist" for none; "N" for several. Throws every failure up to and of the
  // count; one after it, AccessLevel's and colAccessLevel's included, is
  // answered as its number in text.
  std::u16string UpdateUserAccess(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                  const Value& sTable, const Value& colUsersName,
                                  const Value& colAccessLevel, const Value& UsersName,
                                  const Value& AccessLevel);

  // Writes the number of character categories (0 to 4: A-Z, a-z, 0-9 and
  // *+#?@!~$%^&()_=\|/{}<>,.-) into count as Int16 and answers Empty. Throws
  // 94 for Null, 6 over 32,767 characters, 13 for a count that is a null or
  // endless reference; count is untouched then.
  Value CheckCategories(const Value& Custpassword, Value& count);

  // Gives the user's rows an expiry date ExpiryDays from today (a number of
  // days, rounded half to even) and records the first row's password with it
  // in the password history through UpdatePasswordHistory. Throws, before any
  // statement, for ExpiryDays: 94 Null, 13 no number, 6 text beyond the double
  // range, 5 for a date outside the years 100 to 9999. Then "Y", or the first
  // failure's number as text (3021 when no row holds the name), refusals and
  // failed reads of the other arguments included; earlier steps' writes stay.
  std::u16string PasswordExpiry(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                const Value& sTable, const Value& colUsersName,
                                const Value& colUsersPassword, const Value& UsersName,
                                const Value& ExpiryDays);

  // Adds one password history row: the name, the password, and PassExpDate's
  // text with one trailing space (sent as a date on PostgreSQL and MariaDB
  // when it names a day). Text "Y", or the failure number as Int32,
  // refusals included; throws, before any statement, only when an argument
  // fails to be read. Virtual so that an automation adapter can route the
  // call from PasswordExpiry through its own interface.
  virtual Value UpdatePasswordHistory(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                      const Value& UsersName, const Value& UsersPassword,
                                      const Value& PassExpDate);

  // Counts GraceLogins (RetryCounter) down by one and answers the new value as
  // text; a Null counter becomes 0. One transaction that locks the user's rows
  // first: parallel count-downs never lose a count. A conflict the data source
  // reports is tried again up to four times in all, then throws kWriteConflict.
  // Throws for every failure (3021 for a name no row holds, 6 for a counter at
  // -32768 or stored beyond 16 bits); nothing is written then.
  std::u16string CheckGraceLogins(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                  const Value& sTable, const Value& colUsersName,
                                  const Value& UsersName);
  std::u16string CheckRetryCounter(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                   const Value& sTable, const Value& colUsersName,
                                   const Value& UsersName);

  // Sets RetryCounter of the user's rows to RetryCount (16-bit). Throws, before
  // any statement, for RetryCount and for UsersName, read strictly; then "Y"
  // (even if no row changed) or the failure number as text, refusals and
  // failed reads of the other arguments included.
  std::u16string ResetRetryCounter(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                   const Value& sTable, const Value& colUsersName,
                                   const Value& UsersName, const Value& RetryCount);

  // Adds a LoginAttempts row: the name, today as "dd-mmm-yyyy", the reason.
  // Text "Y", or the failure number as Int32, refusals included; throws,
  // before any statement, only when an argument fails to be read. sTable is
  // accepted and never read.
  Value UpdateLoginAttempts(const Value& sDSN, const Value& sUID, const Value& sPWD,
                            const Value& sTable, const Value& UsersName, const Value& ReasonCode);

  // "N" when some character occurs more than CharRep + 1 times, or the length
  // less the number of distinct characters exceeds RepMax; else "Y". Throws
  // 94 for Null, 6 past the 16-bit limit of its positions (over 32,767
  // characters; at 32,767 unless "N" came first). Called late bound, CharRep
  // and RepMax are read as 16-bit arguments before the method runs.
  std::u16string checkCharRep(const Value& Custpassword, const int16_t& CharRep,
                              const int16_t& RepMax);

  // "N" when a three-character piece of the name that starts at position i
  // occurs, ignoring case, at position i or later of the password; else "Y".
  // Throws 94 for a Null name, 6 for one over 32,767 characters, and 94 for a
  // Null password only when the name has three characters or more.
  std::u16string checkNameinPass(const Value& UsersName, const Value& UsersPassword);

  // "N" when the proposed password equals, contains or lies within one of the
  // user's prevHistNum (16-bit) most recent history passwords, so that an
  // empty text on either side answers "N"; else "Y". A hashed history row
  // can only be found equal: containment is not tested on hashes. Throws for every
  // failure: prevHistNum's after the count of history rows has run, 9 for a
  // negative one, 94 for a Null password where one is compared.
  std::u16string checkPrevPasswords(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                    const Value& checkUsersName, const Value& checkUserspassword,
                                    const Value& prevHistNum);
};

}  // namespace gatekin

#endif  // GATEKIN_VALIDATE_H_
