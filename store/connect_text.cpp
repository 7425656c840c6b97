#include "store/connect_text.h"

#include <string>

#include "foundation/conversions.h"

namespace gatekin::store {
namespace {

// Appends value to out, in braces with '}' doubled where the driver manager
// would otherwise read part of it as the next attribute, or a driver drop the
// white space at its ends.
void AppendMended(std::u16string& out, std::u16string_view value) {
  const bool needs_braces =
      value.find_first_of(u";{}") != std::u16string_view::npos || HasEdgeSpace(value);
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

Attributes::Attributes(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find(u'=', i);
    if (eq == std::u16string_view::npos) break;
    Attribute a;
    std::u16string_view name = text.substr(i, eq - i);
    const size_t raw_size = name.size();
    while (!name.empty() && IsSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
    a.name = name;
    a.odd = name.size() != raw_size || name.find(u';') != std::u16string_view::npos;
    size_t j = eq + 1;
    if (j < text.size() && text[j] == u'{') {
      a.braced = true;
      const size_t start = j + 1;
      size_t end = text.size();
      for (j = start; j < text.size(); ++j) {
        if (text[j] != u'}') continue;
        if (j + 1 < text.size() && text[j + 1] == u'}') {
          ++j;  // a doubled '}' stands for one and stays inside
        } else {
          end = j;
          ++j;
          break;
        }
      }
      a.value = text.substr(start, end - start);
      const size_t after = j;
      j = text.find(u';', j);
      a.odd = a.odd || text.substr(after, j == std::u16string_view::npos ? j : j - after)
                               .find_first_not_of(u' ') != std::u16string_view::npos;
    } else {
      size_t end = text.find(u';', j);
      a.value =
          text.substr(j, end == std::u16string_view::npos ? std::u16string_view::npos : end - j);
      j = end;
    }
    all_.push_back(a);
    if (j == std::u16string_view::npos) break;
    i = j + 1;
  }
}

}  // namespace gatekin::store
