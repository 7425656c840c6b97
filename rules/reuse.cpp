// The password reuse check against the user's most recent former passwords.
#include <string>

#include "component/conversions.h"
#include "gatekin/validate.h"
#include "store/store.h"

namespace gatekin {

namespace {
// The empty text lies within every non-empty text; nothing lies within the empty text.
bool Within(const std::u16string& outer, const std::u16string& inner) {
  return !outer.empty() && outer.find(inner) != std::u16string::npos;
}
}  // namespace

std::u16string Validate::checkPrevPasswords(const Value& sDSN, const Value& sUID, const Value& sPWD,
                                            const Value& checkUsersName,
                                            const Value& checkUserspassword,
                                            const Value& prevHistNum) {
  store::Call call(store::MakeConnectString(sDSN, sUID, sPWD));
  const std::u16string name = AsText(checkUsersName);
  store::Recordset& count = call.RunStatement(
      u"SELECT count(*) AS passCount FROM PasswordHistory WHERE UsersName = ?", {}, {name});
  const int16_t wanted = AsInt16(prevHistNum);
  const int16_t held = AsInt16(count.Field(u"passCount"));
  const int16_t depth = held < wanted ? held : wanted;
  if (depth < 0) throw ComponentError(kSubscriptOutOfRange);

  // Rows added or removed since the count make the two disagree: too few rows
  // fail at the read past the last one.
  store::Recordset& rows = call.RunStatement(
      u"SELECT UsersName, PasswordEffDate, UsersPassword FROM PasswordHistory "
      u"WHERE UsersName = ? ORDER BY {date PasswordEffDate} DESC",
      {}, {name});
  for (int16_t tested = 0; tested < depth; ++tested) {
    const std::u16string former = AsTextStrict(rows.Field(u"UsersPassword"));
    const std::u16string proposed = AsTextStrict(checkUserspassword);
    if (former == proposed || Within(former, proposed) || Within(proposed, former)) return u"N";
    rows.MoveNext();
  }
  return u"Y";
}

}  // namespace gatekin
