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

namespace gatekin {

namespace {

std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length());
}
icu::UnicodeString ToIcu(std::u16string_view s) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(s.data()),
                            static_cast<int32_t>(s.size()));
}

// The first of the variables that is set and not empty; en_US for none, C and POSIX.
std::string LocaleName(const char* category) {
  std::string_view name;
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // Cut before copying (de_DE.UTF-8@euro -> de_DE): the short name fits the
  // string itself, so that the SQLite date collation, which asks on every
  // comparison, allocates nothing.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  return std::string(name);
}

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
  return data;
}

const LocaleData& LocaleFor(const char* category) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LocaleData>> cache;
  std::string name = LocaleName(category);
  std::lock_guard lock(mutex);
  auto& slot = cache[name];
  if (!slot) slot = MakeLocaleData(name);
  return *slot;
}

// Formats with an ICU pattern in a proleptic Gregorian calendar on UTC. ICU
// formatters are not thread-safe, so each thread keeps its own.
std::u16string IcuFormat(const CivilTime& t, const std::u16string& pattern, const char* category) {
  thread_local std::map<std::pair<std::string, std::u16string>,
                        std::unique_ptr<icu::SimpleDateFormat>>
      formats;
  std::string name = LocaleName(category);
  auto& format = formats[{name, pattern}];
  if (!format) {
    UErrorCode status = U_ZERO_ERROR;
    format =
        std::make_unique<icu::SimpleDateFormat>(ToIcu(pattern), icu::Locale(name.c_str()), status);
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                             icu::Locale(name.c_str()), status);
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

const LocaleData& NumberLocale() { return LocaleFor("LC_NUMERIC"); }
const LocaleData& TimeLocale() { return LocaleFor("LC_TIME"); }

std::u16string ShortDateText(const CivilTime& t) {
  const LocaleData& locale = TimeLocale();
  // Most short dates are day, month and year numbers: written here, they cost
  // a fraction of a formatter's run, which a sign-in check pays every time.
  if (locale.numeric_short_date) return WriteNumericDate(t, locale.short_date_pattern);
  return IcuFormat(t, locale.short_date_pattern, "LC_TIME");
}

std::u16string TimeText(const CivilTime& t) {
  return IcuFormat(t, TimeLocale().time_pattern, "LC_TIME");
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
