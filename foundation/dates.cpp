// Calendar arithmetic and the date texts that need no platform formatter.
#include "foundation/dates.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/conversions.h"
#include "foundation/locale.h"

namespace gatekin {

namespace {

namespace chrono = std::chrono;

// Months and days past their range carry into the next month or year, so
// that a data source's timestamp is taken as it comes.
int64_t DaysFromCivil(int y, int m, int d) {
  const chrono::year_month month = chrono::year{y} / chrono::January + chrono::months{m - 1};
  return (chrono::sys_days{month / chrono::day{1}} + chrono::days{d - 1})
      .time_since_epoch()
      .count();
}

void CivilFromDays(int64_t z, CivilTime* t) {
  const chrono::year_month_day day{chrono::sys_days{chrono::days{z}}};
  t->year = static_cast<int>(day.year());
  t->month = static_cast<int>(static_cast<unsigned>(day.month()));
  t->day = static_cast<int>(static_cast<unsigned>(day.day()));
}

// Day 0 of automation dates.
constexpr int64_t kEpochDays =
    chrono::sys_days{chrono::year{1899} / chrono::December / 30}.time_since_epoch().count();

std::u16string TwoDigits(int n) {
  return std::u16string{static_cast<char16_t>(u'0' + n / 10 % 10),
                        static_cast<char16_t>(u'0' + n % 10)};
}

}  // namespace

bool ToCivil(Date d, CivilTime* out) {
  if (!std::isfinite(d.days) || std::fabs(d.days) > 1e7) return false;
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
  // Appended piece by piece: mingw's GCC 12 takes u" " + text for an overlapping copy.
  if (t.hour || t.minute || t.second) {
    out += u' ';
    out += TimeText(t);
  }
  return out;
}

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

bool IsRealDay(int year, int month, int day) {
  // The range checks first: chrono's fields keep only the low bits of a value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return chrono::year_month_day{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                                chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

std::u16string IsoDateText(const CivilTime& t) {
  return TwoDigits(t.year / 100) + TwoDigits(t.year) + u"-" + TwoDigits(t.month) + u"-" +
         TwoDigits(t.day);
}

namespace {
bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
}  // namespace

bool PatternPieces::Next(PatternPiece* out) {
  while (pos_ < pattern_.size()) {
    const char16_t c = pattern_[pos_];
    if (quoted_) {
      ++pos_;
      if (c == u'\'') {
        quoted_ = false;
        continue;
      }
      *out = PatternPiece{0, 1, c};
      return true;
    }
    if (c == u'\'') {
      if (pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] == u'\'') {  // '' is one quote
        pos_ += 2;
        *out = PatternPiece{0, 1, u'\''};
        return true;
      }
      quoted_ = true;
      ++pos_;
      continue;
    }
    if (IsPatternLetter(c)) {
      size_t run = 1;
      while (pos_ + run < pattern_.size() && pattern_[pos_ + run] == c) ++run;
      pos_ += run;
      *out = PatternPiece{c, run, 0};
      return true;
    }
    ++pos_;
    *out = PatternPiece{0, 1, c};
    return true;
  }
  return false;
}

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
    if (!IsPatternLetter(c) && c != u'\'') return std::u16string(1, c);
  return u"/";
}

bool IsNumericDatePattern(std::u16string_view pattern) {
  PatternPieces pieces(pattern);
  for (PatternPiece p; pieces.Next(&p);) {
    if (p.letter == 0) continue;
    if (!((p.letter == u'd' || p.letter == u'M') && p.run <= 2) &&
        !(p.letter == u'y' && p.run == 4))
      return false;
  }
  return true;
}

std::u16string WriteNumericDate(const CivilTime& t, std::u16string_view pattern) {
  std::u16string out;
  PatternPieces pieces(pattern);
  for (PatternPiece p; pieces.Next(&p);) {
    const int value = p.letter == u'd' ? t.day : p.letter == u'M' ? t.month : t.year;
    switch (p.letter) {
      case 0:
        out += p.literal;
        break;
      case u'y':
        out += TwoDigits(t.year / 100) + TwoDigits(t.year);
        break;
      default:
        out += p.run == 2 || value >= 10 ? TwoDigits(value) : TwoDigits(value).substr(1);
    }
  }
  return out;
}

}  // namespace gatekin

namespace gatekin {
namespace {

// A forward reader over a date text; each step consumes on success only.
class DateReader {
 public:
  explicit DateReader(std::u16string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Ahead(std::u16string_view s) const { return text_.substr(pos_).starts_with(s); }

  bool Literal(std::u16string_view s) {
    if (!Ahead(s)) return false;
    pos_ += s.size();
    return true;
  }

  // min_digits to max_digits decimal digits of one script: ICU writes the
  // short date of some locales (ar_EG, bn_BD, my_MM) in their own digits.
  bool Number(size_t min_digits, size_t max_digits, int* out) {
    size_t n = 0;
    int value = 0;
    char16_t zero = 0;  // of the number's script
    for (; pos_ + n < text_.size() && n < max_digits; ++n) {
      const char16_t c = text_[pos_ + n];
      const int digit = DigitValue(c);
      if (digit < 0 || (n > 0 && c - digit != zero)) break;
      zero = static_cast<char16_t>(c - digit);
      value = value * 10 + digit;
    }
    if (n < min_digits) return false;
    pos_ += n;
    *out = value;
    return true;
  }

  // The longest of the locale's abbreviations that fits, so that one that
  // begins another ("1月", "10月") cannot take its place.
  bool MonthName(const LocaleData& locale, int* month) {
    size_t best = 0;
    for (int m = 0; m < 12; ++m) {
      const std::u16string& name = locale.month_abbreviations[m];
      if (name.size() > best && Ahead(name)) {
        best = name.size();
        *month = m + 1;
      }
    }
    pos_ += best;
    return best > 0;
  }

 private:
  std::u16string_view text_;
  size_t pos_ = 0;
};

// YYYY-MM-DD, then optionally "T" or " " and hh:mm[:ss[.fraction]].
bool ReadIso(std::u16string_view text, CivilTime* t) {
  DateReader r(text);
  if (!(r.Number(4, 4, &t->year) && r.Literal(u"-") && r.Number(2, 2, &t->month) &&
        r.Literal(u"-") && r.Number(2, 2, &t->day)))
    return false;
  if (r.AtEnd()) return true;
  int hour = 0, minute = 0, second = 0, fraction = 0;
  if (!(r.Literal(u"T") || r.Literal(u" "))) return false;
  if (!(r.Number(2, 2, &hour) && r.Literal(u":") && r.Number(2, 2, &minute))) return false;
  if (r.Literal(u":") && !r.Number(2, 2, &second)) return false;
  if (r.Literal(u".") && !r.Number(1, 9, &fraction)) return false;
  return r.AtEnd() && hour < 24 && minute < 60 && second < 60;
}

// Day, separator, month abbreviation, separator, year.
bool ReadNamedMonth(std::u16string_view text, std::u16string_view separator,
                    const LocaleData& locale, CivilTime* t) {
  DateReader r(text);
  if (!(r.Number(1, 2, &t->day) && r.Literal(separator) && r.MonthName(locale, &t->month)))
    return false;
  // The abbreviation's own full stop, as ICU gave it before it was dropped
  // ("25.Dez..2026", "25/déc./2026"), when the separator still follows it.
  DateReader after_stop = r;
  if (after_stop.Literal(u".") && after_stop.Ahead(separator)) r = after_stop;
  return r.Literal(separator) && r.Number(1, 4, &t->year) && r.AtEnd();
}

// By the locale's short date pattern (ICU letters: d, M or L, y; 'quoted' text).
bool ReadShortDate(std::u16string_view text, const LocaleData& locale, CivilTime* t) {
  DateReader r(text);
  PatternPieces pieces(locale.short_date_pattern);
  for (PatternPiece p; pieces.Next(&p);) {
    const char16_t c = p.letter;
    bool read = false;
    if (c == 0) {
      read = r.Literal(std::u16string_view(&p.literal, 1));
    } else if (c == u'd' && p.run <= 2) {
      read = r.Number(1, 2, &t->day);
    } else if ((c == u'M' || c == u'L') && p.run <= 2) {
      read = r.Number(1, 2, &t->month);
    } else if ((c == u'M' || c == u'L') && p.run == 3) {
      read = r.MonthName(locale, &t->month);
    } else if (c == u'y') {
      read = r.Number(1, 4, &t->year);
    }
    if (!read) return false;
  }
  return r.AtEnd();
}

}  // namespace

std::optional<CivilTime> ReadDateText(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  const LocaleData& locale = TimeLocale();
  CivilTime t;
  // Each form starts from no fields, so that one cannot keep what another read.
  auto fresh = [&t] { return (t = CivilTime{0, 0, 0}, &t); };
  if (ReadIso(text, fresh()) || ReadNamedMonth(text, locale.date_separator, locale, fresh()) ||
      ReadNamedMonth(text, u"-", locale, fresh()) || ReadShortDate(text, locale, fresh())) {
    if (IsRealDay(t.year, t.month, t.day)) return t;
  }
  return std::nullopt;
}

}  // namespace gatekin
