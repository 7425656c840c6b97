#include "store/intact.h"

#include <algorithm>
#include <variant>

#include "gatekin/error.h"
#include "store/driver.h"
#include "store/identifiers.h"
#include "store/seam.h"

namespace gatekin::store {
namespace {

// Whether text reaches every data source here as given: U+0000 cuts it short
// and an unpaired surrogate is garbled together with the unit after it (a
// closing quote included), silently, by the drivers.
bool IsWholeText(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// Whether text is ASCII without NUL, as nearly every name and value is: such
// text is whole, and every driver receives it unchanged, so the other checks
// need not read it again.
bool IsPlainAscii(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c - 1u < 0x7Fu; });
}

}  // namespace

void CheckCarriedAsGiven(DriverKind driver,
                         std::initializer_list<std::u16string_view> identifiers,
                         std::span<const ParamRef> params) {
  for (const ParamRef& p : params) {
    std::u16string_view text;
    if (const auto* date = std::get_if<const DateParam*>(&p.value)) {
      text = (*date)->text;
    } else if (const auto* given = std::get_if<std::u16string_view>(&p.value)) {
      text = *given;
    }
    if (!IsPlainAscii(text) && !IsWholeText(text))
      throw FailureOf("22021",
                      "A value holds U+0000 or an unpaired surrogate, which the data source "
                      "cannot store as given.");
  }
  auto refused = [](const char* why) { return FailureOf("42000", why); };
  // The driver manager narrows statement text for drivers with only the narrow
  // API, keeping the low byte of a unit it does not convert: U+2022 or half of
  // U+18820 would end the delimited name and let the rest of it comment out a
  // condition. Which driver a DSN reaches cannot be known for sure before
  // connecting, so such names are refused on every one.
  bool all_plain = true;
  for (std::u16string_view name : identifiers) {
    if (IsPlainAscii(name)) continue;
    all_plain = false;
    if (!IsWholeText(name))
      throw refused("A table or column name holds U+0000 or an unpaired surrogate.");
    if (NarrowsIntoSyntax(name))
      throw refused(
          "A table or column name holds a character outside ASCII that the driver manager could "
          "turn into a quote, bracket or comment for a driver with only the narrow API.");
  }
  if (all_plain || std::all_of(identifiers.begin(), identifiers.end(), NarrowsUnchanged)) return;
  if (NarrowDriver(driver))
    throw refused(
        "The driver takes statement text in the process's character set: a table or column name "
        "outside the Basic Multilingual Plane, or outside ASCII while LC_CTYPE is not UTF-8, "
        "would not reach it as given.");
}

// The SQLite3 driver reads a statement itself, for its parameter markers, its
// ODBC escapes and to allow one statement only, and knows only quotes and
// double quotes as delimiters: inside a backticked name, either of them, '?',
// ';' or '{' would make it misread the statement.
void RefuseWhatTheSqliteDriverMisreads(std::initializer_list<std::u16string_view> identifiers,
                                       std::u16string_view also_quotes) {
  constexpr std::u16string_view kMisread = u"'\"?;{";
  std::u16string delimited;  // one buffer for every name
  for (std::u16string_view name : identifiers) {
    // The delimited form holds only the name's own characters, backticks and
    // dots: a name without any of these characters is never misread.
    if (name.find_first_of(kMisread) == std::u16string_view::npos) continue;
    delimited.clear();
    AppendDelimitedIdentifier(delimited, name, u'`', also_quotes);
    if (delimited.find_first_of(kMisread) == std::u16string::npos) continue;
    throw FailureOf("42000",
                    "On SQLite a table or column name cannot hold ', \", ?, ; or {, which the "
                    "driver would read as part of the statement.");
  }
}

}  // namespace gatekin::store
