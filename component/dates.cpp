// Calendar arithmetic and the date texts that need no platform formatter.
#include <cmath>
#include <ctime>
#include <string>

#include "component/conversions.h"
#include "component/locale.h"

namespace gatekin {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, so January and February count to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so the shift by 399 makes it round down: y = -1 gives era -1
  // and yoe 399, inside 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 1899-12-30: 4 * 146097 + 109511 - 719468 = -25569.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. It sets only the date fields; ToCivil fills in the time.
void CivilFromDays(int64_t z, CivilTime* t) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days, so the last day of an era stays in its last year: doe
  // 146096 gives 145999 / 365 = 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Needs the month set just above, because January and February go back to the following calendar
  // year.
  t->year = static_cast<int>(yoe + era * 400 + (t->month <= 2));
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);  // day 0 of automation dates

// Keeps only the last two digits: 7 gives 07 and 1999 gives 99, which the year writers below rely
// on.
std::u16string TwoDigits(int n) {
  return std::u16string{static_cast<char16_t>(u'0' + n / 10 % 10),
                        static_cast<char16_t>(u'0' + n % 10)};
}

}  // namespace

// Splits a day count into calendar fields. The year is tested last, so a false result can leave
// out already filled.
bool ToCivil(Date d, CivilTime* out) {
  if (!std::isfinite(d.days) || std::fabs(d.days) > 1e7) return false;
  // Truncation, not floor, because the fraction is a time of day that runs forward on both sides
  // of 0: -1.25 is 1899-12-29 at 06:00.
  double whole = std::trunc(d.days);
  int64_t day = static_cast<int64_t>(whole);
  int64_t seconds = std::llround(std::fabs(d.days - whole) * 86400.0);
  if (seconds >= 86400) {  // rounds up into the next day, which comes later on either side of 0
    ++day;
    seconds = 0;
  }
  CivilFromDays(day + kEpochDays, out);
  out->hour = static_cast<int>(seconds / 3600);
  out->minute = static_cast<int>(seconds / 60 % 60);
  out->second = static_cast<int>(seconds % 60);
  return out->year >= 100 && out->year <= 9999;
}

// Reverses ToCivil: before day 0 the time is subtracted, so day -1 at 06:00 becomes -1.25. The
// fields are not range-checked.
Date FromCivil(const CivilTime& t) {
  double day = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) - kEpochDays);
  double time = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
  return Date{day < 0 ? day - time : day + time};
}

CivilTime Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::u16string DateText(Date d) {
  CivilTime t;
  if (!ToCivil(d, &t)) return DoubleText(d.days);
  std::u16string out = ShortDateText(t);
  if (t.hour || t.minute || t.second) out += u" " + TimeText(t);
  return out;
}

// Knows only dd, mmm, yyyy and the slash, in lower case and without quoting; other characters are
// copied as they stand.
std::u16string PatternDateText(const CivilTime& t, std::u16string_view pattern) {
  const LocaleData& locale = TimeLocale();
  std::u16string out;
  for (size_t i = 0; i < pattern.size();) {
    std::u16string_view rest = pattern.substr(i);
    if (rest.starts_with(u"dd")) {
      out += TwoDigits(t.day);
      i += 2;
    } else if (rest.starts_with(u"mmm")) {
      out += locale.month_abbreviations[(t.month - 1) % 12];
      i += 3;
    } else if (rest.starts_with(u"yyyy")) {
      out += TwoDigits(t.year / 100) + TwoDigits(t.year);
      i += 4;
    } else if (rest[0] == u'/') {
      out += locale.date_separator;
      ++i;
    } else {
      out += rest[0];
      ++i;
    }
  }
  return out;
}

namespace {
// Calls f(field letter, run length) for each unquoted run of a pattern letter
// and f(0, character) for each literal character.
template <typename F>
void ScanPattern(std::u16string_view pattern, F&& f) {
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if (c == u'\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {  // '' is one quote
        f(0, u'\'');
        i += 2;
        continue;
      }
      // An unclosed quote makes the rest of the pattern literal.
      for (++i; i < pattern.size() && pattern[i] != u'\''; ++i) f(0, pattern[i]);
      ++i;
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      f(c, static_cast<char16_t>(run));
      i += run;
    } else {
      f(0, c);
      ++i;
    }
  }
}
}  // namespace

std::u16string WidenYear(std::u16string_view pattern) {
  std::u16string out;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u'y') {
      while (i + 1 < pattern.size() && pattern[i + 1] == u'y') ++i;
      out += u"yyyy";
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string FirstSeparator(std::u16string_view pattern) {
  for (char16_t c : pattern)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\''))
      return std::u16string(1, c);
  return u"/";
}

// Accepts d, dd, M, MM and yyyy as fields and ignores literals, so d.MM.yyyy passes while d MMM
// yyyy and a two-digit year do not.
bool IsNumericDatePattern(std::u16string_view pattern) {
  bool numeric = true;
  ScanPattern(pattern, [&](char16_t field, char16_t run) {
    if (field == 0) return;
    if (!((field == u'd' || field == u'M') && run <= 2) && !(field == u'y' && run == 4))
      numeric = false;
  });
  return numeric;
}

// Expects a pattern that IsNumericDatePattern accepts, since another letter would reach the
// default case with the year as its value.
std::u16string WriteNumericDate(const CivilTime& t, std::u16string_view pattern) {
  std::u16string out;
  ScanPattern(pattern, [&](char16_t field, char16_t run) {
    const int value = field == u'd' ? t.day : field == u'M' ? t.month : t.year;
    switch (field) {
      case 0:
        // For a literal, run carries the character itself and not a length.
        out += run;
        break;
      case u'y':
        out += TwoDigits(t.year / 100) + TwoDigits(t.year);
        break;
      default:
        // A single letter drops the leading zero: day 5 is 5 for d and 05 for dd, while day 12 is
        // 12 for both.
        out += run == 2 || value >= 10 ? TwoDigits(value) : TwoDigits(value).substr(1);
    }
  });
  return out;
}

}  // namespace gatekin
