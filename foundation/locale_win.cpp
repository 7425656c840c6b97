// The user's locale on Windows: the system's regional settings of the user,
// read once per process. Dates are written by the locale's own pictures,
// since the system's formatters refuse years before 1601.
#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "foundation/locale.h"

namespace gatekin {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::u16string Info(LCTYPE type, const char16_t* fallback) {
  wchar_t buf[128];
  int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buf, 128);
  if (n <= 1) return fallback;
  return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1));
}

// LocaleData and the names that the pictures may also ask for.
struct WindowsLocale {
  LocaleData data;
  std::array<std::u16string, 12> month_names;
  std::array<std::u16string, 7> day_names, day_abbreviations;  // Monday first
  std::u16string am, pm;
};

WindowsLocale Load() {
  WindowsLocale l;
  l.data.decimal_separator = Info(LOCALE_SDECIMAL, u".");
  l.data.short_date_pattern = WidenYear(Info(LOCALE_SSHORTDATE, u"M/d/yyyy"));
  l.data.time_pattern = Info(LOCALE_STIMEFORMAT, u"h:mm:ss tt");
  l.data.date_separator = FirstSeparator(l.data.short_date_pattern);
  for (int i = 0; i < 12; ++i) {
    l.data.month_abbreviations[i] = Info(LOCALE_SABBREVMONTHNAME1 + i, kEnglishMonths[i]);
    l.month_names[i] = Info(LOCALE_SMONTHNAME1 + i, kEnglishMonths[i]);
  }
  for (int i = 0; i < 7; ++i) {
    l.day_names[i] = Info(LOCALE_SDAYNAME1 + i, u"");
    l.day_abbreviations[i] = Info(LOCALE_SABBREVDAYNAME1 + i, u"");
  }
  l.am = Info(LOCALE_S1159, u"AM");
  l.pm = Info(LOCALE_S2359, u"PM");
  return l;
}

// Read once: the runtime, too, keeps the settings it read until told of a change.
const WindowsLocale& User() {
  static const WindowsLocale locale = Load();
  return locale;
}

std::u16string Number(int n, size_t width) {
  std::u16string digits;
  for (std::string_view s = std::to_string(n); char c : s) digits += static_cast<char16_t>(c);
  if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
  return digits;
}

// Writes t by a Windows date or time picture: d dd ddd dddd, M MM MMM MMMM,
// y yy yyyy, h hh H HH, m mm, s ss, t tt, and text in single quotes; any other
// character stands for itself. The era (g) is left out.
std::u16string FormatPicture(const CivilTime& t, std::u16string_view picture) {
  const WindowsLocale& l = User();
  std::u16string out;
  PatternPieces pieces(picture);
  for (PatternPiece p; pieces.Next(&p);) {
    const size_t run = p.run;
    switch (p.letter) {
      case 0:
        out += p.literal;
        break;
      case u'd':
        if (run <= 2) {
          out += Number(t.day, run);
        } else {
          // Day 0 of automation dates, 30 December 1899, was a Saturday.
          long long day = static_cast<long long>(FromCivil({t.year, t.month, t.day}).days);
          int monday_first = static_cast<int>(((day % 7) + 7 + 5) % 7);
          out += run == 3 ? l.day_abbreviations[monday_first] : l.day_names[monday_first];
        }
        break;
      case u'M':
        if (run <= 2)
          out += Number(t.month, run);
        else
          out += run == 3 ? l.data.month_abbreviations[t.month - 1] : l.month_names[t.month - 1];
        break;
      case u'y':
        out += run <= 2 ? Number(t.year % 100, run) : Number(t.year, 4);
        break;
      case u'h':
        out += Number(t.hour % 12 == 0 ? 12 : t.hour % 12, run > 1 ? 2 : 1);
        break;
      case u'H':
        out += Number(t.hour, run > 1 ? 2 : 1);
        break;
      case u'm':
        out += Number(t.minute, run > 1 ? 2 : 1);
        break;
      case u's':
        out += Number(t.second, run > 1 ? 2 : 1);
        break;
      case u't': {
        const std::u16string& mark = t.hour < 12 ? l.am : l.pm;
        out += run == 1 ? mark.substr(0, 1) : mark;
        break;
      }
      case u'g':
        break;
      default:
        out.append(run, p.letter);
    }
  }
  return out;
}

}  // namespace

const LocaleData& NumberLocale() { return User().data; }
const LocaleData& TimeLocale() { return User().data; }

std::u16string ShortDateText(const CivilTime& t) {
  return FormatPicture(t, User().data.short_date_pattern);
}

std::u16string TimeText(const CivilTime& t) { return FormatPicture(t, User().data.time_pattern); }

char16_t FoldCase(char16_t c) {
  wchar_t in = static_cast<wchar_t>(c), out = in;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) !=
      1)
    return c;
  return static_cast<char16_t>(out);
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  // Folds the decimal digits of every script to 0-9, by the invariant
  // Unicode tables rather than any locale's.
  wchar_t in = static_cast<wchar_t>(c), out = in;
  if (FoldStringW(MAP_FOLDDIGITS, &in, 1, &out, 1) != 1 || out < L'0' || out > L'9') return -1;
  return out - L'0';
}

}  // namespace gatekin
