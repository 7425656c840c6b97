#include "store/sqlite/date_key.h"

#include <algorithm>
#include <string>
#include <vector>

#include "component/locale.h"

namespace gatekin::store {
namespace {

enum class Field { kDay, kMonthNumber, kMonthName, kYear, kLiteral };
struct Token {
  Field field;
  std::u16string literal;
};
using Form = std::vector<Token>;

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

void AddLiteral(Form* form, std::u16string_view text) {
  if (text.empty()) return;
  if (!form->empty() && form->back().field == Field::kLiteral) {
    form->back().literal += text;
  } else {
    form->push_back({Field::kLiteral, std::u16string(text)});
  }
}

// "dd<sep>mmm<sep>yyyy": the form the component writes.
Form NamedMonthForm(std::u16string_view separator) {
  Form form{{Field::kDay, {}}};
  AddLiteral(&form, separator);
  form.push_back({Field::kMonthName, {}});
  AddLiteral(&form, separator);
  form.push_back({Field::kYear, {}});
  return form;
}

// An ICU date pattern; empty when it uses a field these texts never hold.
Form IcuForm(std::u16string_view pattern) {
  Form form;
  for (size_t i = 0; i < pattern.size();) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      size_t end = i + 1;
      std::u16string quoted;
      for (; end < pattern.size(); ++end) {
        if (pattern[end] == u'\'') {
          if (end + 1 < pattern.size() && pattern[end + 1] == u'\'') {
            quoted += u'\'';
            ++end;
          } else {
            break;
          }
        } else {
          quoted += pattern[end];
        }
      }
      AddLiteral(&form, end == i + 1 ? u"'" : std::u16string_view(quoted));
      i = end + 1;
      continue;
    }
    if (!IsLetter(c)) {
      AddLiteral(&form, pattern.substr(i, 1));
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    if (c == u'd' && run <= 2) {
      form.push_back({Field::kDay, {}});
    } else if ((c == u'M' || c == u'L') && run <= 2) {
      form.push_back({Field::kMonthNumber, {}});
    } else if ((c == u'M' || c == u'L') && run == 3) {
      form.push_back({Field::kMonthName, {}});
    } else if (c == u'y') {
      form.push_back({Field::kYear, {}});
    } else {
      return {};
    }
    i += run;
  }
  return form;
}

// Reads up to max_digits ASCII digits at *pos.
bool ReadDigits(std::u16string_view text, size_t* pos, size_t max_digits, int* out) {
  size_t start = *pos;
  int n = 0;
  while (*pos < text.size() && *pos - start < max_digits && text[*pos] >= u'0' &&
         text[*pos] <= u'9') {
    n = n * 10 + (text[*pos] - u'0');
    ++*pos;
  }
  *out = n;
  return *pos > start;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::optional<int32_t> Match(const Form& form, std::u16string_view text, const LocaleData& locale) {
  if (form.empty()) return std::nullopt;
  int year = -1, month = -1, day = -1;
  size_t pos = 0;
  for (const Token& token : form) {
    switch (token.field) {
      case Field::kDay:
        if (!ReadDigits(text, &pos, 2, &day)) return std::nullopt;
        break;
      case Field::kMonthNumber:
        if (!ReadDigits(text, &pos, 2, &month)) return std::nullopt;
        break;
      case Field::kYear:
        if (!ReadDigits(text, &pos, 4, &year)) return std::nullopt;
        break;
      case Field::kMonthName: {
        // The longest name that fits, so that a name that begins another cannot take its place.
        size_t best = 0;
        for (int m = 0; m < 12; ++m) {
          const std::u16string& name = locale.month_abbreviations[m];
          if (name.size() > best && text.substr(pos).starts_with(name)) {
            best = name.size();
            month = m + 1;
          }
        }
        if (best == 0) return std::nullopt;
        pos += best;
        break;
      }
      case Field::kLiteral:
        if (!text.substr(pos).starts_with(token.literal)) return std::nullopt;
        pos += token.literal.size();
        break;
    }
  }
  if (pos != text.size() || year < 1 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return year * 10000 + month * 100 + day;
}

// Compares by code point, as SQLite's own BINARY order does on UTF-8 text.
int CompareCodePoints(std::u16string_view a, std::u16string_view b) {
  auto key = [](char16_t c) {
    // Surrogates (supplementary code points) sort above U+E000..U+FFFF.
    return c >= 0xD800 && c <= 0xDFFF ? static_cast<uint32_t>(c) + 0x2000
           : c >= 0xE000              ? static_cast<uint32_t>(c) - 0x800
                                      : static_cast<uint32_t>(c);
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return key(a[i]) < key(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

std::optional<int32_t> DateKey(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  const LocaleData& locale = TimeLocale();
  for (const Form& form : {NamedMonthForm(locale.date_separator), NamedMonthForm(u"-"),
                           IcuForm(locale.short_date_pattern)}) {
    if (auto key = Match(form, text, locale)) return key;
  }
  return std::nullopt;
}

int CompareDateTexts(std::u16string_view a, std::u16string_view b) {
  std::optional<int32_t> ka = DateKey(a), kb = DateKey(b);
  if (ka && kb) return *ka < *kb ? -1 : *ka > *kb ? 1 : 0;
  if (ka) return 1;
  if (kb) return -1;
  return CompareCodePoints(a, b);
}

}  // namespace gatekin::store
