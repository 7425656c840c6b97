// The connection text of a method call, from its sDSN, sUID and sPWD.
#include <string>

#include "foundation/conversions.h"
#include "store/store.h"

namespace gatekin::store {
namespace {

std::u16string Mended(std::u16string value) {
  bool needs_braces = value.find_first_of(u";{}") != std::u16string::npos ||
                      (!value.empty() && (value.front() == u' ' || value.back() == u' '));
  if (!needs_braces) return value;
  std::u16string out = u"{";
  for (char16_t c : value) {
    out.push_back(c);
    if (c == u'}') out.push_back(c);
  }
  out.push_back(u'}');
  return out;
}

}  // namespace

std::u16string MakeConnectString(const Value& sDSN, const Value& sUID, const Value& sPWD) {
  return u"DSN=" + AsText(sDSN) + u";UID=" + Mended(AsText(sUID)) + u";PWD=" + Mended(AsText(sPWD));
}

}  // namespace gatekin::store
