// The user's locale, read from the process environment: its number and
// date settings, and what each platform provides (ICU on Linux, the Windows
// runtime there).
#ifndef GATEKIN_FOUNDATION_LOCALE_H_
#define GATEKIN_FOUNDATION_LOCALE_H_

#include <array>
#include <string>

#include "foundation/dates.h"
#include "gatekin/value.h"

namespace gatekin {

// What the component takes from one locale. Made once per locale name.
struct LocaleData {
  std::u16string decimal_separator;   // "." in en_US
  std::u16string short_date_pattern;  // ICU pattern, year widened to yyyy
  // The short date has only day, month and year numbers in Latin digits, so
  // that WriteNumericDate can write it without a formatter.
  bool numeric_short_date = false;
  std::u16string time_pattern;    // ICU pattern with seconds
  std::u16string date_separator;  // first separator of the short date
  // From ICU without a trailing full stop ("Dez", not "Dez."), as the Windows
  // runtime writes them, so that "dd.mmm.yyyy" never doubles the separator.
  std::array<std::u16string, 12> month_abbreviations;
};

// The month abbreviations of en_US, for a platform that gives none.
inline constexpr const char16_t* kEnglishMonths[12] = {
    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// The locale for numbers (LC_ALL, LC_NUMERIC, LANG) or for dates (LC_ALL,
// LC_TIME, LANG). Unset, empty, C and POSIX mean en_US.
const LocaleData& NumberLocale();
const LocaleData& TimeLocale();

// The short date alone of a civil date, and the time of day alone, in the
// user's locale. These two, FoldCase and DigitValue are what each platform
// provides.
std::u16string ShortDateText(const CivilTime& t);
std::u16string TimeText(const CivilTime& t);

// Simple case folding of one UTF-16 code unit (a code unit that would fold
// outside the BMP stays as it is).
char16_t FoldCase(char16_t c);

// The value 0..9 of a decimal digit of any script (0-9, ٠-٩, ০-৯, ၀-၉, ...),
// else -1. The same under every process locale.
int DigitValue(char16_t c);

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_LOCALE_H_
