// Caller-given names as delimited identifiers, and the connection text.
//
// A name is split at dots outside delimiters (the quote character or [ ]),
// each part loses the delimiter pair it already has, and is written between
// quotes with quotes doubled. Read back by the data source's own grammar, the
// result must give exactly those parts: nothing of a name reaches the
// statement but a name. The connection text, read by the ODBC grammar, must
// give back exactly the DSN, UID and PWD it was made of.
//
// Input: one byte (bits 0-1 the encoding, bits 2-3 the quote character:
// " ` ' or the next byte, bit 4 the connection text instead), then lines:
// a statement with {0} {1} {2} slots and three names; or DSN, UID and PWD.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/input.h"
#include "store/identifiers.h"
#include "store/store.h"

namespace {

using Parts = std::vector<std::u16string>;

// The parts of a name as the caller meant them.
Parts Split(std::u16string_view name, char16_t quote) {
  Parts parts(1);
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'.') {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
    if (c != quote && c != u'[') continue;
    // A delimited region runs to its closing delimiter; a doubled one stays inside.
    const char16_t closing = c == quote ? quote : u']';
    for (++i; i < name.size(); ++i) {
      parts.back() += name[i];
      if (name[i] != closing) continue;
      if (i + 1 < name.size() && name[i + 1] == closing) {
        parts.back() += name[++i];
        continue;
      }
      break;
    }
  }
  for (std::u16string& part : parts) {
    if (part.size() >= 2 && ((part.front() == quote && part.back() == quote) ||
                             (part.front() == u'[' && part.back() == u']')))
      part = part.substr(1, part.size() - 2);
  }
  return parts;
}

// A qualified name as the data source reads it: delimited parts joined by
// dots, a doubled quote inside standing for one. nullopt for anything else.
std::optional<Parts> ReadQualified(std::u16string_view text, char16_t quote) {
  Parts parts;
  size_t i = 0;
  while (true) {
    if (i >= text.size() || text[i] != quote) return std::nullopt;
    std::u16string part;
    for (++i;; ++i) {
      if (i >= text.size()) return std::nullopt;
      if (text[i] != quote) {
        part += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == quote) {
        part += text[++i];
      } else {
        break;
      }
    }
    parts.push_back(std::move(part));
    if (++i == text.size()) return parts;
    if (text[i++] != u'.') return std::nullopt;
  }
}

// key=value pairs separated by ';'. A value in braces runs to the '}' that is
// not doubled and is taken as it stands; a plain value runs to the next ';'
// and loses its surrounding spaces, as some drivers drop them.
std::optional<std::vector<std::pair<std::u16string, std::u16string>>> ReadConnectString(
    std::u16string_view text) {
  std::vector<std::pair<std::u16string, std::u16string>> attributes;
  size_t i = 0;
  while (i < text.size()) {
    const size_t equals = text.find(u'=', i);
    if (equals == std::u16string_view::npos ||
        text.substr(i, equals - i).find(u';') != std::u16string_view::npos)
      return std::nullopt;
    std::u16string key(text.substr(i, equals - i)), value;
    i = equals + 1;
    if (i < text.size() && text[i] == u'{') {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] != u'}') {
          value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'}') {
          value += text[++i];
        } else {
          break;
        }
      }
      if (++i < text.size() && text[i] != u';') return std::nullopt;
    } else {
      const size_t end = std::min(text.find(u';', i), text.size());
      value = text.substr(i, end - i);
      i = end;
      while (!value.empty() && value.front() == u' ') value.erase(0, 1);
      while (!value.empty() && value.back() == u' ') value.pop_back();
    }
    ++i;  // the ';'
    attributes.emplace_back(std::move(key), std::move(value));
  }
  return attributes;
}

// The DSN is written as it stands (a data source's name holds none of ";{}"),
// so only one that the grammar cannot misread is checked.
bool PlainDsn(std::u16string_view dsn) {
  return dsn.find_first_of(u";{}") == std::u16string_view::npos &&
         (dsn.empty() || (dsn.front() != u' ' && dsn.back() != u' '));
}

// The statement with each "{d}" (d < 3) replaced by the delimited name.
std::u16string Filled(std::u16string_view sql, const std::u16string (&names)[3], char16_t quote) {
  std::u16string out;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == u'{' && i + 2 < sql.size() && sql[i + 1] >= u'0' && sql[i + 1] <= u'2' &&
        sql[i + 2] == u'}') {
      out += gatekin::store::DelimitIdentifier(names[sql[i + 1] - u'0'], quote);
      i += 2;
    } else {
      out += sql[i];
    }
  }
  return out;
}

bool HasLongSlot(std::u16string_view sql) {
  for (size_t i = 0; i + 2 < sql.size(); ++i)
    if (sql[i] == u'{' && sql[i + 1] >= u'0' && sql[i + 1] <= u'9' && sql[i + 2] >= u'0' &&
        sql[i + 2] <= u'9')
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gatekin;
  fuzz::Input in(data, size);
  const uint8_t choice = in.Byte();
  const fuzz::Encoding encoding = fuzz::EncodingOf(choice);
  auto line = [&] { return fuzz::Decode(in.Line(), encoding); };

  if (choice & 16) {
    const std::u16string dsn = line(), uid = line(), pwd = line();
    const auto read = ReadConnectString(store::MakeConnectString(dsn, uid, pwd));
    if (!PlainDsn(dsn)) return 0;
    using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;
    GATEKIN_REQUIRE(read == Attributes({{u"DSN", dsn}, {u"UID", uid}, {u"PWD", pwd}}));
    return 0;
  }

  const char16_t kQuotes[] = {u'"', u'`', u'\''};
  char16_t quote = (choice >> 2 & 3) < 3 ? kQuotes[choice >> 2 & 3] : in.Byte();
  // A quote that is also a dot or a bracket leaves the rule without a meaning;
  // the store never passes U+0000 (nor a space: both mean "none", and give ").
  if (quote == u'.' || quote == u'[' || quote == u']' || quote == u'\0') quote = u'"';
  const std::u16string sql = line();
  const std::u16string names[3] = {line(), line(), line()};
  for (const std::u16string& name : names) {
    const std::u16string delimited = store::DelimitIdentifier(name, quote);
    const Parts parts = Split(name, quote);
    GATEKIN_REQUIRE(ReadQualified(delimited, quote) == parts);
    // Split again, the result keeps the same parts, each still delimited.
    const Parts again = Split(delimited, quote);
    GATEKIN_REQUIRE(again.size() == parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
      GATEKIN_REQUIRE(ReadQualified(quote + again[i] + quote, quote) == Parts{parts[i]});
  }
  const std::u16string filled = store::FillIdentifiers(sql, {names[0], names[1], names[2]}, quote);
  if (!HasLongSlot(sql)) GATEKIN_REQUIRE(filled == Filled(sql, names, quote));
  return 0;
}
