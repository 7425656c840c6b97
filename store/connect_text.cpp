// The connection text of a method call, from its sDSN, sUID and sPWD.
#include <string>

#include "foundation/conversions.h"
#include "store/store.h"

namespace gatekin::store {
namespace {

// Whether a driver could take c for white space at the end of a value.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Appends value to out, in braces with '}' doubled where the driver manager
// would otherwise read part of it as the next attribute, or a driver drop the
// white space at its ends.
void AppendMended(std::u16string& out, std::u16string_view value) {
  bool needs_braces = value.find_first_of(u";{}") != std::u16string_view::npos ||
                      (!value.empty() && (IsSpace(value.front()) || IsSpace(value.back())));
  if (!needs_braces) {
    out.append(value);
    return;
  }
  out.push_back(u'{');
  for (char16_t c : value) {
    out.push_back(c);
    if (c == u'}') out.push_back(c);
  }
  out.push_back(u'}');
}

}  // namespace

std::u16string MakeConnectString(const Value& sDSN, const Value& sUID, const Value& sPWD) {
  // Converted last to first, as this text has always been: where more than
  // one of them fails, the number that surfaces stays the same.
  const TextOf pwd(sPWD), uid(sUID), dsn(sDSN);
  // Written into one buffer, with room for two braces each for UID and PWD.
  std::u16string out;
  out.reserve(dsn.view().size() + uid.view().size() + pwd.view().size() + 18);
  out.append(u"DSN=").append(dsn).append(u";UID=");
  AppendMended(out, uid);
  out.append(u";PWD=");
  AppendMended(out, pwd);
  return out;
}

}  // namespace gatekin::store
