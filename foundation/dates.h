// Calendar days and times of automation dates, and the date texts the
// component writes and reads in the user's locale.
#ifndef GATEKIN_FOUNDATION_DATES_H_
#define GATEKIN_FOUNDATION_DATES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gatekin/value.h"

namespace gatekin {

// A civil date and time of day, proleptic Gregorian.
struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

// Splits an automation date into its calendar day and time of day, to the
// nearest second. False when the date is outside years 100..9999.
bool ToCivil(Date d, CivilTime* out);
Date FromCivil(const CivilTime& t);

// Whether year-month-day names a day of the proleptic Gregorian calendar in
// years 1 to 9999 (no 31 April, 29 February in leap years only).
bool IsRealDay(int year, int month, int day);

// The local date and time now, from the system clock.
CivilTime Now();

// The short date of the user's locale, followed by a space and the time of
// day when the time is not midnight (12/22/2026, 12/22/2026 3:04:05 PM).
std::u16string DateText(Date d);

// One piece of a date or time pattern: a run of one ASCII letter outside
// quotes (the letter and the run's length), or one character that stands for
// itself (letter 0): a character of 'quoted' text, '' for a quote, any other
// character that is not a letter.
struct PatternPiece {
  char16_t letter = 0;
  size_t run = 0;
  char16_t literal = 0;
};

// The pieces of a pattern in order; the pattern must outlive the reader.
// Allocates nothing. An unclosed quote runs to the end of the pattern.
class PatternPieces {
 public:
  explicit PatternPieces(std::u16string_view pattern) : pattern_(pattern) {}
  // The next piece into *out; false after the last one.
  bool Next(PatternPiece* out);

 private:
  std::u16string_view pattern_;
  size_t pos_ = 0;
  bool quoted_ = false;
};

// A short date pattern with every run of y outside quotes made yyyy, so that
// years show four digits; and its first separator ("/" when it has none).
std::u16string WidenYear(std::u16string_view pattern);
std::u16string FirstSeparator(std::u16string_view pattern);

// Writes a date by a pattern of d, dd, M, MM and yyyy fields, 'quoted' text
// and other characters standing for themselves.
std::u16string WriteNumericDate(const CivilTime& t, std::u16string_view pattern);

// Whether WriteNumericDate can write pattern.
bool IsNumericDatePattern(std::u16string_view pattern);

// A date by pattern: "dd" the two-digit day, "mmm" the locale's abbreviated
// month, "yyyy" the year, "/" the locale's date separator; every other
// character stands for itself. ("dd/mmm/yyyy" gives 05/Jan/2003 in en_US.)
std::u16string PatternDateText(const CivilTime& t, std::u16string_view pattern);

// The day of t as ISO 8601, YYYY-MM-DD.
std::u16string IsoDateText(const CivilTime& t);

// The day that a date text names, read for the user's time locale: ISO 8601
// (2026-12-22, optionally followed by "T" or a space and hh:mm[:ss[.f...]]),
// "dd/mmm/yyyy" and "dd-mmm-yyyy" with the locale's separator and month
// abbreviations (an abbreviation may keep a trailing full stop, as texts
// written before the stop was dropped do), or the locale's short date.
// Trailing spaces are ignored; the time of day of the answer is midnight.
// nullopt for text that names no real day in these forms. Allocates nothing.
std::optional<CivilTime> ReadDateText(std::u16string_view text);

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_DATES_H_
