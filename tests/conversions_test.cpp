/*
 * Checks how a Value of one kind is read as another: integers, doubles, text, dates, and UTF-8 in
 * and out. Most tests run a table of inputs through one conversion and let Outcome turn the
 * answer, or the error thrown, into a string to compare. Number and date texts depend on the
 * locale environment variables, which are shared by the whole process. English is therefore set
 * for the whole run, and a test that needs another locale overrides it with a local ScopedEnv.
 */
#include "foundation/conversions.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "foundation/locale.h"
#include "gatekin/error.h"
#include "tests/outcome.h"

namespace gatekin {
namespace {

using testing::Outcome;
using testing::ScopedEnv;

// Built before main runs, so expected texts such as "1.5" and "12/22/2026" hold on a machine with
// any locale settings.
const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

// Rounds to the nearest unit, because a decimal times the scale can land just below a whole number
// and a cast would then lose a unit. Cy(2.5001) holds 25001 units of 1/10000.
Value Cy(double v) { return Value(Currency{std::llround(v * Currency::kScale)}); }
// The time defaults to midnight, which AsText leaves out: Day(2026, 12, 22) reads "12/22/2026",
// and with 15, 4, 5 it gains " 3:04:05 PM".
Value Day(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return Value(FromCivil(CivilTime{y, m, d, h, mi, s}));
}

// An object whose default value is whatever it was given. That value may itself be an object, so
// Obj(Obj(u"9")) needs two steps to reach the text.
class Fixed : public Object {
 public:
  explicit Fixed(Value v) : v_(std::move(v)) {}
  Value DefaultValue() const override { return v_; }

 private:
  Value v_;
};
// The shared_ptr carries ownership, so a table row can build its object in place. Value::Ref takes
// a bare address and needs a named variable that outlives the row.
Value Obj(Value v) {
  return Value(std::shared_ptr<const Object>(std::make_shared<Fixed>(std::move(v))));
}

struct Case {
  Value in;
  std::string want;  // Describe() of the answer, or "#N" for ComponentError N
};

// The range check comes after the rounding: 32767.4 becomes 32767 and fits, 32767.5 becomes 32768
// and fails with 6, while -32768.5 goes to the even -32768 and fits.
TEST(AsInt16, RoundsHalvesToEvenAndChecksRange) {
  Value seven(int16_t{7});
  // Text that is no number fails with 13, but a number too large to hold fails with 6, as "1e400"
  // does. Empty text is 13 although the empty Value() reads as 0. Cy(2.5) is an exact tie and goes
  // to 2; Cy(2.5001) lies just above it and goes to 3.
  const Case kCases[] = {
      {2.5, "@i2:2"},
      {3.5, "@i2:4"},
      {-2.5, "@i2:-2"},
      {-3.5, "@i2:-4"},
      {0.5, "@i2:0"},
      {1.5000001, "@i2:2"},
      {32767.4, "@i2:32767"},
      {32767.5, "#6"},
      {-32768.5, "@i2:-32768"},
      {-32768.6, "#6"},
      {1e300, "#6"},
      {std::nan(""), "#6"},
      {Value(), "@i2:0"},
      {Value::Null(), "#94"},
      {true, "@i2:-1"},
      {false, "@i2:0"},
      {40000, "#6"},
      {-32768, "@i2:-32768"},
      {Cy(2.5), "@i2:2"},
      {Cy(3.5), "@i2:4"},
      {Cy(-2.5), "@i2:-2"},
      {Cy(-3.5), "@i2:-4"},
      {Cy(2.5001), "@i2:3"},
      {Cy(32767.5), "#6"},
      {Value(Date{2.5}), "@i2:2"},
      {u"12", "@i2:12"},
      {u" 7 ", "@i2:7"},
      {u"\t7\t", "@i2:7"},
      {u"+5", "@i2:5"},
      {u"-5", "@i2:-5"},
      {u" 2.5 ", "@i2:2"},
      {u".5", "@i2:0"},
      {u"5.", "@i2:5"},
      {u"1e3", "@i2:1000"},
      {u"1E+3", "@i2:1000"},
      {u"1e400", "#6"},
      {u"1e-400", "@i2:0"},
      {u"32767.5", "#6"},
      {u"abc", "#13"},
      {u"", "#13"},
      {u"  ", "#13"},
      {u"1,5", "#13"},
      {u"1 2", "#13"},
      {u"--1", "#13"},
      {u"1e", "#13"},
      {u".", "#13"},
      {u"0x10", "#13"},
      {Value::Ref(&seven), "@i2:7"},
      {Obj(3.5), "@i2:4"},
      {Obj(Obj(u"9")), "@i2:9"},
      {Value::Ref(nullptr), "#13"},
      {Value(std::shared_ptr<const Object>()), "#13"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.in));
    EXPECT_EQ(Outcome([&] { return AsInt16(c.in); }), c.want);
  }
}

// "1e400" must fail with 6 instead of becoming infinity. Describe prints more digits than AsText
// does, which is why Cy(12.3456) appears as 12.345599999999999.
TEST(AsDouble, ReadsEveryKind) {
  const Case kCases[] = {
      {Value(), "@r8:0"}, {Value::Null(), "#94"},  {u" -1.5 ", "@r8:-1.5"},
      {u"abc", "#13"},    {u"1e400", "#6"},        {Cy(12.3456), "@r8:12.345599999999999"},
      {true, "@r8:-1"},   {int16_t{-3}, "@r8:-3"}, {Value(Date{1.25}), "@r8:1.25"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.in));
    EXPECT_EQ(Outcome([&] { return AsDouble(c.in); }), c.want);
  }
}

TEST(AsText, WritesNumbersDatesAndBooleansAsTheRuntimeDoes) {
  Value level(u"admin");
  // Doubles get at most 15 significant digits, so 123456789012345 stays plain and 1e15 turns to
  // exponent form. In a negative date the fraction still counts forward from midnight: -1.25 is
  // day -1, 29 December 1899, plus a quarter day, 6 AM. The lowest 32-bit integer is written as a
  // subtraction because 2147483648 alone does not fit an int.
  const Case kCases[] = {
      {Value(), ""},
      {Value::Null(), ""},
      {int16_t{-5}, "-5"},
      {-2147483647 - 1, "-2147483648"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E+15"},
      {-1.5e20, "-1.5E+20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {-0.0, "0"},
      {100.0, "100"},
      {Cy(12.5), "12.5"},
      {Cy(3), "3"},
      {Cy(-0.0001), "-0.0001"},
      {Value(Currency{std::numeric_limits<int64_t>::min()}), "-922337203685477.5808"},
      {true, "True"},
      {false, "False"},
      {Day(2026, 12, 22), "12/22/2026"},
      {Day(2026, 12, 22, 15, 4, 5), "12/22/2026 3:04:05 PM"},
      {Value(Date{-1.25}), "12/29/1899 6:00:00 AM"},
      {Value(Date{0}), "12/30/1899"},
      {Day(100, 1, 1), "1/1/0100"},
      {u"as it is ", "as it is "},
      {Value::Ref(&level), "admin"},
      {Obj(42), "42"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.in));
    EXPECT_EQ(Outcome([&] { return AsText(c.in); }), c.want);
  }
}

TEST(References, CyclesAndEndlessChainsFailWith13) {
  Value a, b;
  a = Value::Ref(&b);
  b = Value::Ref(&a);
  EXPECT_EQ(Outcome([&] { return AsText(a); }), "#13");
  EXPECT_EQ(Outcome([&] { return AsInt16(a); }), "#13");
  // Assign also has to follow the references to find the variable to write, so the cycle must stop
  // it too. The empty Value only gives Outcome something to describe.
  EXPECT_EQ(Outcome([&] {
              Assign(a, Value(1));
              return Value();
            }),
            "#13");
  // From chain[0] the text is kMaxIndirections + 1 steps away, one over the limit; from chain[3]
  // it is three steps nearer. The vector gets its full size here because growing it later would
  // move the elements that the references point to.
  std::vector<Value> chain(Value::kMaxIndirections + 2);
  chain.back() = Value(u"end");
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i] = Value::Ref(&chain[i + 1]);
  EXPECT_EQ(Outcome([&] { return AsText(chain[0]); }), "#13");
  EXPECT_EQ(Outcome([&] { return AsText(chain[3]); }), "end");
}

// The exponent has to be weighed together with the position of the digits. The first text is 10 to
// the power 1000000 - 100001, still an overflow, and in the second 100,000 zeros cancel e-100000
// and leave 1. The last two exponents do not fit 64 bits, yet their sign still decides between
// error 6 and 0.
TEST(ReadNumber, HugeExponentsStillOverflow) {
  const std::u16string zeros(100000, u'0');
  EXPECT_EQ(Outcome([&] { return AsDouble(Value(u"0." + zeros + u"1e1000000")); }), "#6");
  EXPECT_EQ(Outcome([&] { return AsDouble(Value(u"1" + zeros + u"e-100000")); }), "@r8:1");
  EXPECT_EQ(Outcome([&] { return AsDouble(Value(u"1e99999999999999999999")); }), "#6");
  EXPECT_EQ(Outcome([&] { return AsDouble(Value(u"1e-99999999999999999999")); }), "@r8:0");
}

// AsText gives "" for Null, whereas this one fails with 94, also when the Null sits behind a
// reference or is an object's default value. An empty Value is still "".
TEST(AsTextStrict, FailsOnlyForNull) {
  EXPECT_EQ(Outcome([] { return AsTextStrict(Value::Null()); }), "#94");
  EXPECT_EQ(Outcome([] { return AsTextStrict(Value()); }), "");
  Value null = Value::Null();
  EXPECT_EQ(Outcome([&] { return AsTextStrict(Value::Ref(&null)); }), "#94");
  EXPECT_EQ(Outcome([] { return AsTextStrict(Obj(Value::Null())); }), "#94");
  EXPECT_EQ(Outcome([] { return AsTextStrict(3); }), "3");
}

TEST(Locale, NumbersAndDatesFollowTheUsersLocale) {
  // Takes the place of kEnglish for this test only; later tests expect English again.
  ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(ToUtf8(AsText(1.5)), "1,5");
  EXPECT_EQ(ToUtf8(AsText(Cy(2.25))), "2,25");
  EXPECT_EQ(AsInt16(Value(u" 2,5 ")), 2);
  EXPECT_EQ(AsDouble(Value(u"-1,25")), -1.25);
  // The point is no decimal separator in German, so this is a type mismatch and not 2.
  EXPECT_EQ(Outcome([] { return AsInt16(Value(u"2.5")); }), "#13");
  EXPECT_EQ(ToUtf8(AsText(Day(2026, 12, 22))), "22.12.2026");
  EXPECT_EQ(ToUtf8(TimeLocale().date_separator), ".");
}

TEST(Locale, VariablesAreReadInOrderAndCMeansEnglish) {
  // LC_ALL outranks the other variables, so the en_US from kEnglish must be out of the way before
  // they can be seen.
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv numeric("LC_NUMERIC", "fr_FR.UTF-8");
  ScopedEnv time("LC_TIME", "C");
  // A date that wrongly followed LANG would come out in German form, with dots, instead of as
  // 1/5/2003.
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  EXPECT_EQ(ToUtf8(AsText(0.5)), "0,5");                   // LC_NUMERIC
  EXPECT_EQ(ToUtf8(AsText(Day(2003, 1, 5))), "1/5/2003");  // LC_TIME=C is en_US
  ScopedEnv empty_all("LC_ALL", "");                       // empty counts as unset
  EXPECT_EQ(ToUtf8(AsText(0.5)), "0,5");
}

// ICU's own formatter is the reference. It gets the very pattern that LocaleData holds, so the
// comparison covers how the fields are written, including locales with digits other than 0 to 9.
TEST(Locale, ShortDatesWrittenWithoutAFormatterMatchIcu) {
  const char* kLocales[] = {"en_US", "de_DE", "fr_FR", "en_GB", "ja_JP", "zh_CN", "ko_KR",
                            "ru_RU", "nl_NL", "pt_BR", "hu_HU", "ar_EG", "fa_IR", "hi_IN"};
  // One- and two-digit days and months show whether padding is right, and the years 100 and 9999
  // are the first and last that a Date can hold.
  const CivilTime kDays[] = {{2026, 12, 22}, {2003, 1, 5}, {100, 1, 1}, {9999, 9, 9}};
  for (const char* name : kLocales) {
    ScopedEnv locale("LC_ALL", name);
    // Must come after the ScopedEnv above, since the locale is read from the environment.
    const LocaleData& data = TimeLocale();
    // ICU calls do nothing once the status holds a failure, so a single check after the whole
    // setup is enough.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern(reinterpret_cast<const UChar*>(data.short_date_pattern.data()),
                               static_cast<int32_t>(data.short_date_pattern.size()));
    icu::SimpleDateFormat icu_format(pattern, icu::Locale(name), status);
    // The calendar takes over the cloned time zone, and adoptCalendar below takes over the
    // calendar, so nothing is deleted here. Setting it explicitly also keeps fa_IR from using its
    // default Persian calendar.
    auto* calendar = new icu::GregorianCalendar(icu::TimeZone::getGMT()->clone(), status);
    // ICU switches to the Julian calendar before October 1582 by default, which would put the year
    // 100 on another day. Moving the change to minus infinity keeps it Gregorian throughout.
    calendar->setGregorianChange(-std::numeric_limits<double>::infinity(), status);
    icu_format.adoptCalendar(calendar);
    ASSERT_TRUE(U_SUCCESS(status)) << name;
    for (const CivilTime& t : kDays) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(t.year));
      icu::UnicodeString out;
      // ICU counts milliseconds from 1 January 1970, which is day 25569 counted from 30 December
      // 1899. Day 25570 thus becomes 86,400,000.
      icu_format.format((FromCivil(t).days - 25569) * 86400000.0, out);
      EXPECT_EQ(ShortDateText(t),
                std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), out.length()));
    }
  }
}

// A slash in the pattern stands for the locale's date separator, and a hyphen is copied as it is.
// German therefore gives "05.März.2003" for the first and "05-März-2003" for the second.
TEST(PatternDateText, WritesDayMonthAbbreviationAndYear) {
  const CivilTime kJan5{2003, 1, 5};
  EXPECT_EQ(ToUtf8(PatternDateText(kJan5, u"dd/mmm/yyyy")), "05/Jan/2003");
  EXPECT_EQ(ToUtf8(PatternDateText(kJan5, u"dd-mmm-yyyy")), "05-Jan-2003");
  EXPECT_EQ(ToUtf8(PatternDateText(CivilTime{987, 12, 31}, u"dd/mmm/yyyy")), "31/Dec/0987");
  ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(ToUtf8(PatternDateText(CivilTime{2003, 3, 5}, u"dd/mmm/yyyy")), "05.März.2003");
  EXPECT_EQ(ToUtf8(PatternDateText(CivilTime{2003, 3, 5}, u"dd-mmm-yyyy")), "05-März-2003");
}

TEST(Dates, CivilRoundTripsAndRange) {
  struct DateCase {
    CivilTime t;
    double days;
  };
  const DateCase kCases[] = {
      {{1899, 12, 30}, 0},        {{1900, 1, 1}, 2},      {{2026, 12, 22}, 46378},
      {{1899, 12, 29, 6}, -1.25}, {{100, 1, 1}, -657434}, {{9999, 12, 31}, 2958465},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.days);
    EXPECT_DOUBLE_EQ(FromCivil(c.t).days, c.days);
    CivilTime back;
    // Stops the test on failure, because the fields compared below would mean nothing.
    ASSERT_TRUE(ToCivil(Date{c.days}, &back));
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
  }
  // The table's -657434 and 2958465 are the first and last days allowed. One day beyond either, or
  // NaN, gives false and no exception.
  CivilTime out;
  EXPECT_FALSE(ToCivil(Date{-657435}, &out));  // 31 December 99
  EXPECT_FALSE(ToCivil(Date{2958466}, &out));  // 1 January 10000
  EXPECT_FALSE(ToCivil(Date{std::nan("")}, &out));
}

TEST(IntegerText, IsPlainDecimal) {
  EXPECT_EQ(ToUtf8(IntegerText(kStatementError)), "-2147217900");
  EXPECT_EQ(ToUtf8(IntegerText(0)), "0");
  ScopedEnv german("LC_ALL", "de_DE.UTF-8");  // no grouping in any locale
  EXPECT_EQ(ToUtf8(IntegerText(1234567)), "1234567");
}

TEST(ComponentError, CarriesTheStandardDescriptions) {
  const std::pair<int, const char*> kCases[] = {
      {6, "Overflow"},
      {9, "Subscript out of range"},
      {13, "Type mismatch"},
      {94, "Invalid use of Null"},
      {438, "Object doesn't support this property or method"},
      {450, "Wrong number of arguments or invalid property assignment"},
  };
  // Only the number is passed in, so the description has to come from the error class itself.
  for (auto [number, description] : kCases) {
    ComponentError e(number);
    EXPECT_EQ(e.number(), number);
    EXPECT_EQ(e.description(), description);
  }
}

TEST(Utf8, ReplacesWhatCannotBeConverted) {
  EXPECT_EQ(FromUtf8("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x91"), u"Grüß 🔑");
  EXPECT_EQ(ToUtf8(u"🔑"), "\xF0\x9F\x94\x91");
  // The literal is split because b is a hex digit: written together, "\xFFb" would be read as one
  // escape.
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            u"a\uFFFDb");
  EXPECT_EQ(ToUtf8(std::u16string(u"a") + char16_t{0xD800} + u"b"),
            "a\xEF\xBF\xBD"
            "b");
}

// Text from UTF-8 is refused rather than replaced: "p\xe4sswort" and
// "p\xf6sswort" must not become one password. Other character pointers do
// not slip into Bool.
static_assert(std::is_constructible_v<Value, const char8_t*>);
static_assert(std::is_constructible_v<Value, std::string>);
// Convertible asks for more than constructible: a std::string must pass as a Value argument
// without a cast.
static_assert(std::is_convertible_v<std::string, Value>);
// Pointers convert to bool by themselves, so unless these types are turned away a wide string
// would quietly become True.
static_assert(!std::is_constructible_v<Value, const wchar_t*>);
static_assert(!std::is_constructible_v<Value, const char32_t*>);
static_assert(!std::is_constructible_v<Value, const void*>);
static_assert(!std::is_constructible_v<Value, int*>);

TEST(Utf8, ValueRefusesTextThatIsNotUtf8) {
  struct Case {
    const char* what;
    std::string_view utf8;
    bool valid;
  };
  // "\xC0\xAF" spells a slash in two bytes where one is required, and "\xED\xA0\x80" encodes the
  // surrogate D800. A genuine U+FFFD is valid input, so bad bytes cannot be detected by converting
  // first and then looking for that character.
  const Case kCases[] = {
      {"Latin-1 a-umlaut", "p\xe4sswort", false},
      {"Latin-1 o-umlaut", "p\xf6sswort", false},
      {"a cut sequence", "ab\xC3", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"U+FFFD itself", "\xEF\xBF\xBD", true},
      {"a key", "\xF0\x9F\x94\x91", true},
      {"empty", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      const Value v(c.utf8);
      // Reached only when the constructor accepted the bytes; a refusal jumps to the handler. Each
      // row is thus checked on whichever path it takes.
      EXPECT_TRUE(c.valid);
      EXPECT_EQ(ToUtf8(v.text()), c.utf8);
    } catch (const ComponentError& e) {
      EXPECT_FALSE(c.valid);
      EXPECT_EQ(e.number(), kInvalidProcedureCall);
    }
  }
  EXPECT_EQ(Value(u8"Gr\u00FC\u00DF"), Value(u"Grüß"));
  EXPECT_EQ(Value(std::string("abc")), Value(u"abc"));
  EXPECT_EQ(Value(std::u8string(u8"abc")).kind(), Kind::Text);
}

// Text that the caller may change, as main's argv hands it over, is text too,
// and its bytes are checked as every UTF-8 text is.
TEST(Utf8, ValueTakesPointersToChangeableText) {
  char arg[] = "alice";
  // A separate pointer makes the argument a plain char*, as an element of argv is, and not an
  // array. The casts further down do the same for the other character types.
  char* argv1 = arg;
  EXPECT_EQ(Value(argv1), Value(u"alice"));
  char latin1[] = "p\xe4ss";
  char* bad = latin1;
  try {
    const Value v(bad);
    ADD_FAILURE() << "took bytes that are not UTF-8";
  } catch (const ComponentError& e) {
    EXPECT_EQ(e.number(), kInvalidProcedureCall);
  }
  char16_t wide[] = u"bob";
  EXPECT_EQ(Value(static_cast<char16_t*>(wide)), Value(u"bob"));
  char8_t narrow[] = u8"carol";
  EXPECT_EQ(Value(static_cast<char8_t*>(narrow)), Value(u"carol"));
}

TEST(Dates, RealDaysFollowTheGregorianLeapRule) {
  struct DayCase {
    int year, month, day;
    bool real;
  };
  // 1900 is no leap year but 2000 is, being divisible by 400. Day 257 would pass as day 1 if it
  // were cut to 8 bits before the check. Years run from 1 to 9999 here, so year 1 is real although
  // a Date starts at year 100.
  const DayCase kCases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},  {2000, 2, 29, true},
      {2026, 4, 31, false}, {2026, 12, 31, true}, {2026, 13, 1, false},  {2026, 0, 1, false},
      {2026, 1, 0, false},  {2026, 1, 32, false}, {1, 1, 1, true},       {0, 1, 1, false},
      {9999, 12, 31, true}, {10000, 1, 1, false}, {2026, 1, 257, false},
  };
  for (const DayCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(IsRealDay(c.year, c.month, c.day), c.real);
  }
}

// A data source's timestamp is taken as it comes: a month or day past its
// range moves into the next month or year instead of failing.
TEST(Dates, FieldsPastTheirRangeCarry) {
  // Month 0 is December of the year before, and day 0 is the last day of the month before. 2024
  // has a 29 February, so its 30th is 1 March.
  const std::pair<CivilTime, CivilTime> kCases[] = {
      {{2026, 13, 1}, {2027, 1, 1}},
      {{2026, 0, 31}, {2025, 12, 31}},
      {{2026, 3, 0}, {2026, 2, 28}},
      {{2024, 2, 30}, {2024, 3, 1}},
  };
  for (const auto& [given, same] : kCases) {
    SCOPED_TRACE(std::to_string(given.year) + "-" + std::to_string(given.month) + "-" +
                 std::to_string(given.day));
    EXPECT_DOUBLE_EQ(FromCivil(given).days, FromCivil(same).days);
  }
}

// Each piece as "<letter><run>" or "[<character>]".
std::string Pieces(std::u16string_view pattern) {
  std::string out;
  PatternPieces pieces(pattern);
  for (PatternPiece p; pieces.Next(&p);) {
    // A letter of 0 marks a literal character; otherwise the piece is a run of one pattern letter.
    if (p.letter != 0)
      out += std::string(1, static_cast<char>(p.letter)) + std::to_string(p.run);
    else
      out += "[" + ToUtf8(std::u16string(1, p.literal)) + "]";
  }
  return out;
}

TEST(PatternPieces, SplitsLetterRunsQuotedTextAndLiterals) {
  // Quoted letters are literals, so the d in 'de' is no day field. Two quotes in a row give one
  // apostrophe, inside quoted text or outside it, and a quote left open runs to the end of the
  // pattern. Characters such as 年 need no quotes.
  const std::pair<std::u16string_view, std::string_view> kCases[] = {
      {u"dd.MM.yyyy", "d2[.]M2[.]y4"},
      {u"d 'de' MMMM", "d1[ ][d][e][ ]M4"},
      {u"h''mm", "h1[']m2"},
      {u"'it''s'", "[i][t][s]"},
      {u"yy'unclosed", "y2[u][n][c][l][o][s][e][d]"},
      {u"y年M月d日", "y1[年]M1[月]d1[日]"},
      {u"", ""},
  };
  for (const auto& [pattern, want] : kCases) {
    SCOPED_TRACE(ToUtf8(std::u16string(pattern)));
    EXPECT_EQ(Pieces(pattern), want);
  }
}

}  // namespace
}  // namespace gatekin
