// The retry and grace sign-in counters, and the log of sign-in attempts.
#include <string>

#include "foundation/answered.h"
#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/validate.h"
#include "signin/steps.h"
#include "store/store.h"

namespace gatekin {

namespace {

// Reads the counter of the first row with the user name, counts it down and
// writes the new value to every such row, in one transaction that first
// locks the user's rows: parallel count-downs of one user take turns, and a
// reset that lands meanwhile waits for the count-down's end. The read locks
// too: a plain one on MariaDB reads the transaction's snapshot, which can be
// older than the count-down that held the lock before (measured on Galera:
// two count-downs answered the same value).
std::u16string CountDown(std::u16string_view counter, const Value& sDSN, const Value& sUID,
                         const Value& sPWD, const Value& sTable, const Value& colUsersName,
                         const Value& UsersName) {
  const std::u16string connect = store::MakeConnectString(sDSN, sUID, sPWD);
  const TextOf table(sTable), name_column(colUsersName);
  // Each statement's text written into one buffer.
  const auto statement = [counter](std::u16string_view before, std::u16string_view middle,
                                   std::u16string_view after) {
    std::u16string sql;
    sql.reserve(before.size() + 2 * counter.size() + middle.size() + after.size());
    sql.append(before).append(counter).append(middle);
    if (!after.empty()) sql.append(counter).append(after);
    return sql;
  };
  std::u16string answer;
  store::InTransaction(connect, [&](store::Call& call) {
    call.RunStatement(statement(u"UPDATE {0} SET ", u" = ", u" WHERE {1} = ?"),
                      {table, name_column}, {TextOf(UsersName)});
    store::Recordset& read =
        call.RunStatement(statement(u"SELECT ", u" FROM {0} WHERE {1} = ?{for update}", u""),
                          {table, name_column}, {TextOf(UsersName)});
    const Value& stored = read.Field(counter);
    int16_t next = 0;  // a Null counter is not counted down; it becomes 0
    if (!stored.is_null()) {
      const int16_t current = AsInt16(stored);
      if (current == -32768) throw ComponentError(kOverflow);
      next = static_cast<int16_t>(current - 1);
    }
    // The answer is formed before the write, so a failed write returns nothing.
    answer = IntegerText(next);
    call.RunStatement(statement(u"UPDATE {0} SET ", u" = ? WHERE {1} = ?", u""),
                      {table, name_column},
                      {next, TextOf(UsersName, TextOf::kNullFails)});
  });
  return answer;
}

}  // namespace

std::u16string Validate::CheckGraceLogins(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                          const Value& sTable, const Value& colUsersName,
                                          const Value& UsersName) {
  return CountDown(u"GraceLogins", sDSN, sUID, sPWD, sTable, colUsersName, UsersName);
}

std::u16string Validate::CheckRetryCounter(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                           const Value& sTable, const Value& colUsersName,
                                           const Value& UsersName) {
  return CountDown(u"RetryCounter", sDSN, sUID, sPWD, sTable, colUsersName, UsersName);
}

namespace signin {

void SetRetryCounter(store::Call& call, const Value& sTable, const Value& colUsersName,
                     std::u16string_view name, int16_t count) {
  call.RunStatement(u"UPDATE {0} SET RetryCounter = ? WHERE {1} = ?",
                    {TextOf(sTable), TextOf(colUsersName)}, {count, name});
}

void AddLoginAttempt(store::Call& call, const CivilTime& day, std::u16string_view name,
                     std::u16string_view reason) {
  call.RunStatement(
      u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) VALUES (?, ?, ?)", {},
      {name, PatternDateText(day, u"dd-mmm-yyyy"), reason});
}

}  // namespace signin

std::u16string Validate::ResetRetryCounter(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                           const Value& sTable, const Value& colUsersName,
                                           const Value& UsersName, const Value& RetryCount) {
  // The count and the name alone are thrown; every later failure, the reading
  // of the other arguments included, is the answer.
  const int16_t count = AsInt16(RetryCount);
  const std::u16string name = AsTextStrict(UsersName);
  try {
    store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
    signin::SetRetryCounter(call, sTable, colUsersName, name, count);
  } catch (const ComponentError& e) {
    return IntegerText(Answered(e));
  }
  return u"Y";
}

Value Validate::UpdateLoginAttempts(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                    const Value& /*sTable: the row always goes to LoginAttempts*/,
                                    const Value& UsersName, const Value& ReasonCode) {
  // The date is taken first: a call that spans midnight logs the day it began.
  const CivilTime now = Now();
  const std::u16string connect = store::MakeConnectString(sDSN, sUID, sPWD);
  const std::u16string name = AsText(UsersName), reason = AsText(ReasonCode);
  try {
    store::Call call(connect);
    signin::AddLoginAttempt(call, now, name, reason);
  } catch (const ComponentError& e) {
    return Value(Answered(e));
  }
  return Value(u"Y");
}

}  // namespace gatekin
