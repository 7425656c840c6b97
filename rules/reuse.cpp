// The password reuse check against the user's most recent former passwords.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/conversions.h"
#include "foundation/password_hash.h"
#include "gatekin/validate.h"
#include "store/store.h"

namespace gatekin {

namespace {
// The empty text lies within every non-empty text; nothing lies within the empty text.
bool Within(std::u16string_view outer, std::u16string_view inner) {
  return !outer.empty() && outer.find(inner) != std::u16string_view::npos;
}
}  // namespace

std::u16string Validate::checkPrevPasswords(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                            const Value& checkUsersName,
                                            const Value& checkUserspassword,
                                            const Value& prevHistNum) {
  store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
  const TextOf name(checkUsersName);
  // The count only chooses the depth, so it stops at prevHistNum: its cost
  // does not grow with the history, and a history of more than 32,767 rows
  // cannot overflow it. prevHistNum's own failure still surfaces after the
  // count statement has run, as it always has.
  int16_t wanted = 0;
  std::exception_ptr wanted_failure;
  try {
    wanted = AsInt16(prevHistNum);
  } catch (...) {
    wanted_failure = std::current_exception();
  }
  store::Recordset& count = call.RunStatement(
      u"SELECT count(*) AS passCount FROM "
      u"(SELECT 1 FROM PasswordHistory WHERE UsersName = ? LIMIT ?) t",
      {}, {name, std::max<int16_t>(wanted, 0)});
  if (wanted_failure) std::rethrow_exception(wanted_failure);
  const int16_t held = AsInt16(count.Field(u"passCount"));
  const int16_t depth = std::min(held, wanted);
  if (depth < 0) throw ComponentError(kSubscriptOutOfRange);

  // Rows added or removed since the count make the two disagree: too few rows
  // fail at the read past the last one. The data source hands back no more
  // rows than are tested, and at least 1, since ODBC takes 0 for no limit.
  // The date is read as a date, so that a row whose text names no day, which
  // SQLite orders first, fails the read rather than pass for the newest; under
  // a name of its own, which the ordering, by the column and its index, does
  // not take for the read date.
  store::Recordset& rows = call.RunStatement(
      u"SELECT UsersName, {date PasswordEffDate} AS EffectiveDay, "
      u"{text UsersPassword} AS UsersPassword FROM PasswordHistory "
      u"WHERE UsersName = ? ORDER BY {date PasswordEffDate DESC}",
      {}, {name}, std::max<int16_t>(depth, 1));
  // A hashed former password can only be tested for equality; clear ones
  // left by a migration still are for containment.
  const bool hashed = call.Passwords() != PasswordForm::kClear;
  std::optional<PasswordCheck> check;
  for (int16_t tested = 0; tested < depth; ++tested) {
    const TextOf former_text(rows.Field(u"UsersPassword"), TextOf::kNullFails);
    const TextOf proposed_text(checkUserspassword, TextOf::kNullFails);
    const std::u16string_view former = former_text, proposed = proposed_text;
    if (hashed && LooksHashed(former)) {
      if (!check) check.emplace(proposed, false);
      if (check->Against(former) != PasswordCheck::kNoMatch) return u"N";
    } else if (former == proposed || Within(former, proposed) || Within(proposed, former)) {
      return u"N";
    }
    rows.MoveNext();
  }
  return u"Y";
}

}  // namespace gatekin
