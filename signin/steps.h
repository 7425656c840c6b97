// The statements of the sign-in and counter methods, run on a call the
// caller owns: the methods make their answers of them, and the Accounts
// layer its own (include/gatekin/accounts.h).
#ifndef GATEKIN_SIGNIN_STEPS_H_
#define GATEKIN_SIGNIN_STEPS_H_

#include <cstdint>
#include <string_view>

#include "foundation/dates.h"
#include "gatekin/value.h"
#include "store/store.h"

namespace gatekin::signin {

// Whether exactly one row holds the name and password (and, as DBType says,
// an expiry of today or later): CheckPasswordOK's statement. Throws every
// failure, the reading of its arguments included.
bool PasswordAccepted(store::Call& call, const Value& sTable, const Value& colUsersName,
                      const Value& colUsersPassword, const Value& UsersName,
                      const Value& UsersPassword, const Value& DBType);

// Sets RetryCounter of the name's rows: ResetRetryCounter's statement.
void SetRetryCounter(store::Call& call, const Value& sTable, const Value& colUsersName,
                     std::u16string_view name, int16_t count);

// Adds a LoginAttempts row dated day ("dd-mmm-yyyy"): UpdateLoginAttempts'
// statement.
void AddLoginAttempt(store::Call& call, const CivilTime& day, std::u16string_view name,
                     std::u16string_view reason);

}  // namespace gatekin::signin

#endif  // GATEKIN_SIGNIN_STEPS_H_
