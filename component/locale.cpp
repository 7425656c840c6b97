/*
 * Picks locale names from the environment, turns each into separators, patterns and month names
 * taken from ICU, and writes dates with them. The name is worked out again on every lookup, so a
 * changed environment takes effect, while the data built for a name is kept in a cache shared
 * under a mutex. Dates travel as a day count or as calendar fields, with ToCivil and FromCivil
 * converting between the two. DateText goes through ToCivil to IcuFormat, which renders on UTC so
 * that the fields come out unshifted; its formatters are kept per thread and not shared.
 */
#include "component/locale.h"

#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "component/conversions.h"

namespace gatekin {

namespace {

// Copies by length, so the ICU buffer needs no terminator.
std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length());
}
icu::UnicodeString ToIcu(std::u16string_view s) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(s.data()),
                            static_cast<int32_t>(s.size()));
}

// The first of the variables that is set and not empty; en_US for none, C and POSIX.
std::string LocaleName(const char* category) {
  std::string name;
  // LC_ALL overrides the category's own variable, which overrides LANG. An empty variable counts
  // as unset and the search goes on.
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // Must come before the test for C, so that C.UTF-8 is cut to C and also becomes en_US. With
  // neither mark present, the whole name is kept.
  name = name.substr(0, name.find_first_of(".@"));  // de_DE.UTF-8@euro -> de_DE
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  return name;
}

// Replaces every run of y outside quotes by yyyy: the short date shows four-digit years.
std::u16string WidenYear(std::u16string_view pattern) {
  std::u16string out;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    // A doubled quote toggles twice and so leaves the state as it was.
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u'y') {
      while (i + 1 < pattern.size() && pattern[i + 1] == u'y') ++i;
      // A run of any length gives exactly four letters: M/d/yy becomes M/d/yyyy, and yyyy stays as
      // it is.
      out += u"yyyy";
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the first character that is neither an ASCII letter nor a quote, so d.M.yyyy gives a
// full stop. A pattern of letters alone gives a slash.
std::u16string FirstSeparator(std::u16string_view pattern) {
  for (char16_t c : pattern)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\''))
      return std::u16string(1, c);
  return u"/";
}

// Each item has its own fallback, so a locale that ICU can't serve still yields a complete
// LocaleData and never null.
std::unique_ptr<LocaleData> MakeLocaleData(const std::string& name) {
  auto data = std::make_unique<LocaleData>();
  icu::Locale locale(name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols numbers(locale, status);
  data->decimal_separator =
      U_SUCCESS(status)
          ? FromIcu(numbers.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol))
          : u".";

  icu::UnicodeString pattern;
  std::unique_ptr<icu::DateFormat> date(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  // Only SimpleDateFormat can give its pattern. A null or different formatter leaves the text
  // empty, which selects the fallback below.
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(date.get())) simple->toPattern(pattern);
  data->short_date_pattern = pattern.isEmpty() ? u"M/d/yyyy" : WidenYear(FromIcu(pattern));
  data->date_separator = FirstSeparator(data->short_date_pattern);

  // The medium pattern, because the runtime writes the seconds too. ICU puts a
  // narrow no-break space before the day period where the runtime writes a space.
  pattern.remove();
  // The pattern was emptied first, so if this step yields nothing, the date pattern can't pass for
  // the time pattern.
  std::unique_ptr<icu::DateFormat> time(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(time.get())) simple->toPattern(pattern);
  data->time_pattern = pattern.isEmpty() ? u"h:mm:ss a" : FromIcu(pattern);
  for (char16_t& c : data->time_pattern)
    if (c == u'\u202F' || c == u'\u00A0') c = u' ';

  // ICU calls do nothing when handed a status that already holds a failure, so without this reset
  // a failure in the number symbols would also cost the month names.
  status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  int32_t count = 0;
  const icu::UnicodeString* months = U_SUCCESS(status) ? symbols.getShortMonths(count) : nullptr;
  static constexpr const char16_t* kEnglish[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                   u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  // Missing names are filled in one by one from the English list; count stays 0 if the symbols
  // failed to load.
  for (int i = 0; i < 12; ++i)
    data->month_abbreviations[i] = months && i < count ? FromIcu(months[i]) : kEnglish[i];
  return data;
}

// The reference stays valid after the lock is released, because entries are never removed and the
// map owns each LocaleData through a pointer.
const LocaleData& LocaleFor(const char* category) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LocaleData>> cache;
  std::string name = LocaleName(category);
  std::lock_guard lock(mutex);
  auto& slot = cache[name];
  // Built while the lock is held, so two threads asking for a new name don't both build it.
  if (!slot) slot = MakeLocaleData(name);
  return *slot;
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // From March on, five months in a row hold 153 days, which this integer formula spreads out:
  // March 1 gives 0 and January 1 gives 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, CivilTime* t) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index from March: doy 306 gives 1532 / 153 = 10, which the next lines turn into day 1 of
  // month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  t->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t->year = static_cast<int>(yoe + era * 400 + (t->month <= 2));
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);  // day 0 of automation dates

// Formats with an ICU pattern in a proleptic Gregorian calendar on UTC. ICU
// formatters are not thread-safe, so each thread keeps its own.
std::u16string IcuFormat(const CivilTime& t, const std::u16string& pattern, const char* category) {
  thread_local std::map<std::pair<std::string, std::u16string>,
                        std::unique_ptr<icu::SimpleDateFormat>>
      formats;
  std::string name = LocaleName(category);
  // The locale name is part of the key, since the environment may select another locale by the
  // next call.
  auto& format = formats[{name, pattern}];
  if (!format) {
    UErrorCode status = U_ZERO_ERROR;
    format =
        std::make_unique<icu::SimpleDateFormat>(ToIcu(pattern), icu::Locale(name.c_str()), status);
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                             icu::Locale(name.c_str()), status);
    // ICU otherwise switches to the Julian calendar before October 1582, and old dates would then
    // disagree with DaysFromCivil.
    calendar->setGregorianChange(-std::numeric_limits<double>::infinity(), status);
    // The formatter takes ownership of the calendar, hence the release.
    format->adoptCalendar(calendar.release());
    // One status runs through all the steps, so a failure in any of them empties the slot, and the
    // next call tries again.
    if (U_FAILURE(status)) format.reset();
  }
  if (!format) return PatternDateText(t, u"dd/mmm/yyyy");
  // ICU counts milliseconds from 1970-01-01 UTC: January 2, 1970 at 06:00 is (86400 + 21600) *
  // 1000 = 108000000.
  double ms = (static_cast<double>(DaysFromCivil(t.year, t.month, t.day)) * 86400.0 +
               t.hour * 3600.0 + t.minute * 60.0 + t.second) *
              1000.0;
  icu::UnicodeString out;
  format->format(ms, out);
  return FromIcu(out);
}

std::u16string TwoDigits(int n) {
  return std::u16string{static_cast<char16_t>(u'0' + n / 10 % 10),
                        static_cast<char16_t>(u'0' + n % 10)};
}

}  // namespace

const LocaleData& NumberLocale() { return LocaleFor("LC_NUMERIC"); }
const LocaleData& TimeLocale() { return LocaleFor("LC_TIME"); }

bool ToCivil(Date d, CivilTime* out) {
  // Must precede the cast below, which is undefined for NaN and for values beyond int64_t.
  if (!std::isfinite(d.days) || std::fabs(d.days) > 1e7) return false;
  double whole = std::trunc(d.days);
  int64_t day = static_cast<int64_t>(whole);
  // Rounding to whole seconds absorbs the binary error of the fraction: 0.1 gives 8640 seconds,
  // which is 02:24:00.
  int64_t seconds = std::llround(std::fabs(d.days - whole) * 86400.0);
  // For example, -1.999999 has 86399.91 seconds, rounds to 86400 and becomes day 0 at midnight.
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
  // Day 0 takes the positive form. Both -0.25 and 0.25 read as day 0 at 06:00, so -0.25 comes back
  // as 0.25.
  return Date{day < 0 ? day - time : day + time};
}

CivilTime Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // std::tm counts years from 1900 and months from 0.
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::u16string ShortDateText(const CivilTime& t) {
  return IcuFormat(t, TimeLocale().short_date_pattern, "LC_TIME");
}

// A time of exactly midnight is left out, and a value that ToCivil rejects is written as a plain
// number.
std::u16string DateText(Date d) {
  CivilTime t;
  if (!ToCivil(d, &t)) return DoubleText(d.days);
  std::u16string out = ShortDateText(t);
  if (t.hour || t.minute || t.second)
    out += u" " + IcuFormat(t, TimeLocale().time_pattern, "LC_TIME");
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
      // The century and the rest are written apart: 1905 gives 19 and 05.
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

}  // namespace gatekin
