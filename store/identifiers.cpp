#include "store/identifiers.h"

#include <vector>

namespace gatekin::store {
namespace {

std::vector<std::u16string_view> SplitParts(std::u16string_view name, char16_t quote) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  char16_t closing = 0;  // the delimiter that ends the region we are in, if any
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (closing != 0) {
      if (c == closing) {
        // A doubled closing delimiter stands for itself and stays inside.
        if (i + 1 < name.size() && name[i + 1] == closing) {
          ++i;
        } else {
          closing = 0;
        }
      }
    } else if (c == quote) {
      closing = quote;
    } else if (c == u'[') {
      closing = u']';
    } else if (c == u'.') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(name.substr(start));
  return parts;
}

std::u16string_view StripDelimiters(std::u16string_view part, char16_t quote) {
  if (part.size() >= 2 && ((part.front() == quote && part.back() == quote) ||
                           (part.front() == u'[' && part.back() == u']'))) {
    return part.substr(1, part.size() - 2);
  }
  return part;
}

}  // namespace

std::u16string DelimitIdentifier(std::u16string_view name, char16_t quote) {
  std::u16string out;
  bool first = true;
  for (std::u16string_view part : SplitParts(name, quote)) {
    if (!first) out.push_back(u'.');
    first = false;
    out.push_back(quote);
    for (char16_t c : StripDelimiters(part, quote)) {
      out.push_back(c);
      if (c == quote) out.push_back(c);
    }
    out.push_back(quote);
  }
  return out;
}

std::u16string FillIdentifiers(std::u16string_view sql,
                               std::initializer_list<std::u16string_view> identifiers,
                               char16_t quote) {
  std::u16string out;
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] == u'{') {
      size_t j = i + 1;
      size_t index = 0;
      while (j < sql.size() && sql[j] >= u'0' && sql[j] <= u'9' && j - i <= 4) {
        index = index * 10 + (sql[j] - u'0');
        ++j;
      }
      if (j > i + 1 && j < sql.size() && sql[j] == u'}' && index < identifiers.size()) {
        out += DelimitIdentifier(identifiers.begin()[index], quote);
        i = j + 1;
        continue;
      }
    }
    out.push_back(sql[i]);
    ++i;
  }
  return out;
}

}  // namespace gatekin::store
