#include "foundation/locale.h"

#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gatekin {

namespace {

std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length());
}
icu::UnicodeString ToIcu(std::u16string_view s) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(s.data()),
                            static_cast<int32_t>(s.size()));
}

// The first of the variables that is set and not empty, cut before "." or
// "@" (de_DE.UTF-8@euro -> de_DE); en_US for none, C and POSIX. A view of the
// environment's own text, good until the environment changes.
std::string_view LocaleName(const char* category) {
  std::string_view name;
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  return name;
}

// A locale the process has met, under the name LocaleName gave. Made once per
// name and kept to the end of the process.
struct KnownLocale {
  std::string name;
  LocaleData data;
};

std::unique_ptr<KnownLocale> MakeLocale(std::string name) {
  auto known = std::make_unique<KnownLocale>();
  known->name = std::move(name);
  LocaleData* data = &known->data;
  icu::Locale locale(known->name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols numbers(locale, status);
  data->decimal_separator =
      U_SUCCESS(status)
          ? FromIcu(numbers.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol))
          : u".";

  icu::UnicodeString pattern;
  std::unique_ptr<icu::DateFormat> date(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(date.get())) simple->toPattern(pattern);
  data->short_date_pattern = pattern.isEmpty() ? u"M/d/yyyy" : WidenYear(FromIcu(pattern));
  data->date_separator = FirstSeparator(data->short_date_pattern);
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberingSystem> digits(
      icu::NumberingSystem::createInstance(locale, status));
  data->numeric_short_date = U_SUCCESS(status) && digits &&
                             std::string_view(digits->getName()) == "latn" &&
                             IsNumericDatePattern(data->short_date_pattern);

  // The medium pattern, because the runtime writes the seconds too. ICU puts a
  // narrow no-break space before the day period where the runtime writes a space.
  pattern.remove();
  std::unique_ptr<icu::DateFormat> time(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(time.get())) simple->toPattern(pattern);
  data->time_pattern = pattern.isEmpty() ? u"h:mm:ss a" : FromIcu(pattern);
  for (char16_t& c : data->time_pattern)
    if (c == u'\u202F' || c == u'\u00A0') c = u' ';

  status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  int32_t count = 0;
  const icu::UnicodeString* months = U_SUCCESS(status) ? symbols.getShortMonths(count) : nullptr;
  for (int i = 0; i < 12; ++i) {
    std::u16string& name = data->month_abbreviations[i];
    name = months && i < count ? FromIcu(months[i]) : kEnglishMonths[i];
    // ICU keeps the full stop of an abbreviation ("Dez.", "déc."); a pattern
    // that puts "." after the month would then write two.
    if (name.size() > 1 && name.back() == u'.') name.pop_back();
  }
  return known;
}

// The environment is read on every call, so that a host that changes LC_ALL
// or LANG between calls gets the new locale; each thread keeps the locales it
// has met, so that it takes the process-wide mutex once per name, not on every
// number or date (the SQLite date collation asks on every comparison).
const KnownLocale& LocaleFor(const char* category) {
  const std::string_view name = LocaleName(category);
  thread_local std::vector<const KnownLocale*> met;
  for (const KnownLocale* known : met)
    if (known->name == name) return *known;

  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<KnownLocale>, std::less<>> all;
  std::string owned_name(name);
  const KnownLocale* known;
  {
    std::lock_guard lock(mutex);
    auto& slot = all[owned_name];
    if (!slot) slot = MakeLocale(std::move(owned_name));
    known = slot.get();
  }
  met.push_back(known);
  return *known;
}

// Formats with an ICU pattern of the locale (one of its data's members) in a
// proleptic Gregorian calendar on UTC. ICU formatters are not thread-safe, so
// each thread keeps its own, under the pattern's address: a KnownLocale never
// moves or goes, so one address is one locale's pattern.
std::u16string IcuFormat(const CivilTime& t, const KnownLocale& locale,
                         const std::u16string& pattern) {
  thread_local std::map<const std::u16string*, std::unique_ptr<icu::SimpleDateFormat>> formats;
  auto& format = formats[&pattern];
  if (!format) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icu_locale(locale.name.c_str());
    format = std::make_unique<icu::SimpleDateFormat>(ToIcu(pattern), icu_locale, status);
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                             icu_locale, status);
    calendar->setGregorianChange(-std::numeric_limits<double>::infinity(), status);
    format->adoptCalendar(calendar.release());
    if (U_FAILURE(status)) format.reset();
  }
  if (!format) return u"";
  // Milliseconds since 1970 of the civil time read as UTC; day 25569 is 1 January 1970.
  CivilTime day = t;
  day.hour = day.minute = day.second = 0;
  const double ms =
      ((FromCivil(day).days - 25569) * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second) *
      1000.0;
  icu::UnicodeString out;
  format->format(ms, out);
  return FromIcu(out);
}

}  // namespace

const LocaleData& NumberLocale() { return LocaleFor("LC_NUMERIC").data; }
const LocaleData& TimeLocale() { return LocaleFor("LC_TIME").data; }

std::u16string ShortDateText(const CivilTime& t) {
  const KnownLocale& locale = LocaleFor("LC_TIME");
  // Most short dates are day, month and year numbers: written here, they cost
  // a fraction of a formatter's run, which a sign-in check pays every time.
  if (locale.data.numeric_short_date) return WriteNumericDate(t, locale.data.short_date_pattern);
  return IcuFormat(t, locale, locale.data.short_date_pattern);
}

std::u16string TimeText(const CivilTime& t) {
  const KnownLocale& locale = LocaleFor("LC_TIME");
  return IcuFormat(t, locale, locale.data.time_pattern);
}

char16_t FoldCase(char16_t c) {
  UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  return folded <= 0xFFFF ? static_cast<char16_t>(folded) : c;
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(c) : -1;
}

}  // namespace gatekin
