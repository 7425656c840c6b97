// The component's AsText, AsInt16 and AsDouble against the automation
// runtime's own VariantChangeType (to VT_BSTR, VT_I2, VT_R8) in the same user
// locale. Where the two differ on purpose, the case says why, and the test
// holds that they still differ; everywhere else they must agree.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "automation/variant.h"
#include "foundation/conversions.h"

namespace gatekin::automation {
namespace {

// One input. number is the value of numeric kinds (a currency's amount, a
// date's days, a Boolean's truth); text that of VT_BSTR.
struct Input {
  // The tag picks which member Make fills and which label Describe prints, so a new kind of input
  // needs a branch in both.
  VARTYPE vt;
  double number = 0;
  // Must be set for VT_BSTR, since Describe measures it with wcslen; the other kinds leave it null
  // and never read it.
  const wchar_t* text = nullptr;
};

// Why the component's result differs from the runtime's; nullptr where the two agree.
struct Case {
  Input in;
  // The three reasons are independent, one for each conversion. A row that names only the third,
  // as the Single 0.1 does, still demands agreement on the text and the 16-bit integer.
  const char* text_differs = nullptr;
  const char* int16_differs = nullptr;
  const char* double_differs = nullptr;
};

// These texts serve as data as well as explanation: a non-null pointer turns the check from equal
// to unequal, and the text is printed when the expected difference is gone.
constexpr const char* kNullJoins =
    "joined into text, Null contributes empty text; the runtime refuses to make text of Null";
constexpr const char* kNullIs94 =
    "a Null argument is Invalid use of Null (94), as hosts report it; the runtime calls it a "
    "type mismatch";
constexpr const char* kThousands =
    "the runtime accepts thousands separators in numeric text; the component accepts only "
    "spaces, a sign, the decimal separator and an exponent";
constexpr const char* kCurrencySign =
    "the runtime accepts a currency sign in numeric text; the component does not";
constexpr const char* kHex = "the runtime reads &H hexadecimal text; the component does not";
constexpr const char* kParentheses =
    "the runtime reads (5) as -5, accounting style; the component does not";
constexpr const char* kTrailingSign = "the runtime accepts a trailing sign; the component does not";
constexpr const char* kSpacedSign =
    "the runtime allows spaces between the sign and the digits; the component allows them only "
    "around the number";
constexpr const char* kFourDigitYear =
    "the short date always shows four-digit years, on Linux as here; the runtime writes a year "
    "below 1000 without leading zeros";
constexpr const char* kSingleAsWritten =
    "a Single stands for the shortest decimal that gives it back; the runtime's own change to "
    "a double widens the binary value (0.1 gives 0.100000001490116)";
constexpr const char* kSingleDigits =
    "a Single's text has the digits that give it back (0.33333334, 16777216); the runtime "
    "writes seven significant digits (0.3333333, 1.677722E+07)";
constexpr const char* kDayZero =
    "the component always writes the date; the runtime leaves out the date 30 December 1899 and "
    "writes the time alone";

// Each row runs through all three conversions, whatever its heading stresses. The halves also
// probe the 16-bit limits: 32766.5 goes to 32766 and -32768.5 to -32768, which both fit, while
// 32767.5 goes to 32768, which does not, so there both sides must report the same failure.
const Case kCases[] = {
    // Halves go to the even integer.
    {{VT_R8, 2.5}},
    {{VT_R8, 3.5}},
    {{VT_R8, -2.5}},
    {{VT_R8, 0.5}},
    {{VT_R8, -0.5}},
    {{VT_R8, 1.5}},
    {{VT_R8, 32766.5}},
    {{VT_R8, 32767.5}},
    {{VT_R8, -32768.5}},
    {{VT_R8, -32767.5}},
    {{VT_R8, 32767.49}},
    // Large and small doubles: 15 significant digits, an exponent only at the ends.
    {{VT_R8, 0.1}},
    {{VT_R8, 1.0 / 3.0}},
    {{VT_R8, 2.0 / 3.0}},
    {{VT_R8, 1234.5}},
    {{VT_R8, 100}},
    {{VT_R8, -0.0}},
    {{VT_R8, 1e14}},
    {{VT_R8, 1e15}},
    {{VT_R8, 1e16}},
    {{VT_R8, 123456789012345678.0}},
    {{VT_R8, 999999999999999.0}},
    {{VT_R8, 9999999999999999.0}},
    {{VT_R8, 0.0001}},
    {{VT_R8, 0.00001}},
    {{VT_R8, 1.5e-10}},
    {{VT_R8, 1e300}},
    {{VT_R8, -1e-300}},
    {{VT_R8, 5e-324}},
    {{VT_R8, 1.7976931348623157e308}},
    // Singles: their text as the runtime writes them.
    {{VT_R4, 0.1}, nullptr, nullptr, kSingleAsWritten},
    {{VT_R4, 1.0 / 3.0}, kSingleDigits, nullptr, kSingleAsWritten},
    {{VT_R4, 2.5}},
    {{VT_R4, 16777216}, kSingleDigits},
    {{VT_R4, 1e-10}, nullptr, nullptr, kSingleAsWritten},
    // Currency.
    {{VT_CY, 12.5}},
    {{VT_CY, -0.0001}},
    {{VT_CY, 2.5}},
    {{VT_CY, 3.5}},
    {{VT_CY, -2.5}},
    {{VT_CY, 32767.5}},
    {{VT_CY, 123456789.1234}},
    {{VT_CY, 0}},
    // Dates: the short date, and the time when it is not midnight.
    {{VT_DATE, 46013}},
    {{VT_DATE, 46013.5}},
    {{VT_DATE, 46013.6278125}},
    {{VT_DATE, 0}, kDayZero},
    {{VT_DATE, 0.25}, kDayZero},
    {{VT_DATE, 1}},
    {{VT_DATE, -1.25}},
    {{VT_DATE, 2958465}},
    {{VT_DATE, -657434}, kFourDigitYear},
    {{VT_DATE, 36526.999988426}},
    // Numeric texts.
    {{VT_BSTR, 0, L"12"}},
    {{VT_BSTR, 0, L" 7 "}},
    {{VT_BSTR, 0, L"\t8\t"}},
    {{VT_BSTR, 0, L"-3"}},
    {{VT_BSTR, 0, L"+4"}},
    {{VT_BSTR, 0, L"2.5"}},
    {{VT_BSTR, 0, L"3.5"}},
    {{VT_BSTR, 0, L" -2.5 "}},
    {{VT_BSTR, 0, L".5"}},
    {{VT_BSTR, 0, L"5."}},
    {{VT_BSTR, 0, L"1e3"}},
    {{VT_BSTR, 0, L"1E+3"}},
    {{VT_BSTR, 0, L"2.5e-1"}},
    {{VT_BSTR, 0, L"32767.5"}},
    {{VT_BSTR, 0, L"40000"}},
    {{VT_BSTR, 0, L"1e400"}},
    {{VT_BSTR, 0, L"abc"}},
    {{VT_BSTR, 0, L""}},
    {{VT_BSTR, 0, L"  "}},
    {{VT_BSTR, 0, L"0x10"}},
    {{VT_BSTR, 0, L"- 5"}, nullptr, kSpacedSign, kSpacedSign},
    {{VT_BSTR, 0, L"1,000"}, nullptr, kThousands, kThousands},
    {{VT_BSTR, 0, L"$5"}, nullptr, kCurrencySign, kCurrencySign},
    {{VT_BSTR, 0, L"&H10"}, nullptr, kHex, kHex},
    {{VT_BSTR, 0, L"(5)"}, nullptr, kParentheses, kParentheses},
    {{VT_BSTR, 0, L"5-"}, nullptr, kTrailingSign, kTrailingSign},
    // Booleans, integers, Empty and Null.
    {{VT_BOOL, 1}},
    {{VT_BOOL, 0}},
    {{VT_I2, -32768}},
    {{VT_I2, 7}},
    {{VT_I4, 40000}},
    {{VT_I4, -40000}},
    {{VT_EMPTY}},
    {{VT_NULL}, kNullJoins, kNullIs94, kNullIs94},
};

// Builds the raw VARIANT for an input. For VT_BSTR the result owns an allocated string, so the
// caller must hand it to an owner, as the test does with Variant.
VARIANT Make(const Input& in) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = in.vt;
  switch (in.vt) {
    case VT_R8:
      V_R8(&v) = in.number;
      break;
    case VT_R4:
      // The narrowing is wanted: 0.1 becomes the nearest Single, about 0.100000001490116 when
      // widened again, and that is the gap the Single cases are about.
      V_R4(&v) = static_cast<float>(in.number);
      break;
    case VT_CY:
      // A currency is a whole number of small units, so 12.5 is stored as 125000. Rounding matters
      // because a product such as 123456789.1234 times the scale may land just below the whole
      // number, and a plain cast would lose a unit.
      V_CY(&v).int64 = std::llround(in.number * Currency::kScale);
      break;
    case VT_DATE:
      // Whole days count from 30 December 1899 and the fraction is the time of day, also below
      // zero: -1.25 is 29 December 1899 at 06:00.
      V_DATE(&v) = in.number;
      break;
    case VT_BOOL:
      // VARIANT_TRUE is -1, not 1, so the input's 1 serves only as a truth value and must not be
      // copied into the member.
      V_BOOL(&v) = in.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_I2:
      V_I2(&v) = static_cast<SHORT>(in.number);
      break;
    case VT_I4:
      V_I4(&v) = static_cast<LONG>(in.number);
      break;
    case VT_BSTR:
      V_BSTR(&v) = SysAllocString(in.text);
      break;
    // VT_EMPTY and VT_NULL carry no value; the tag set above is all they need.
    default:
      break;
  }
  return v;
}

// A conversion's result: its text, or the failure's number.
std::string Outcome(const std::u16string& text) {
  // The quotes keep text apart from a number or a failure and make empty text and outer spaces
  // visible. Each UTF-16 unit from 128 up becomes one question mark, so the output stays ASCII.
  std::string out = "\"";
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out + "\"";
}
std::string Outcome(double d) {
  char buf[40];
  // Seventeen significant digits identify a double exactly, so comparing these strings compares
  // the values bit for bit, and even 0 and -0 come out different.
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}
// The prefix keeps a failure from matching a value: failure 6 is not the number 6.
std::string Failure(int32_t number) { return "error " + std::to_string(number); }

// Runs one of the component's conversions and picks the Outcome overload by its return type. Only
// ComponentError counts as a result; another exception passes through and fails the test.
template <typename F>
std::string Component(F convert) {
  try {
    return Outcome(convert());
  } catch (const ComponentError& e) {
    return Failure(e.number());
  }
}

// The runtime's side of the comparison. It must give its results the same form as Component, or
// equal values would compare as different strings.
std::string Runtime(const VARIANT& in, VARTYPE vt) {
  Variant out;
  // VARIANT_ALPHABOOL: True and False as words, as hosts write Booleans into text.
  HRESULT hr = VariantChangeType(out.get(), const_cast<VARIANT*>(&in),
                                 vt == VT_BSTR ? VARIANT_ALPHABOOL : 0, vt);
  // FailureNumber brings the HRESULT to the numbering that ComponentError uses, so that failures
  // on both sides can be compared.
  if (FAILED(hr)) return Failure(FailureNumber(hr));
  const VARIANT& v = *out;
  if (vt == VT_BSTR)
    return Outcome(
        std::u16string(reinterpret_cast<const char16_t*>(V_BSTR(&v)), SysStringLen(V_BSTR(&v))));
  // The integer is widened to double here, and AsInt16's result likewise in the test, so both
  // sides print through the same overload.
  if (vt == VT_I2) return Outcome(static_cast<double>(V_I2(&v)));
  return Outcome(V_R8(&v));
}

std::string Describe(const Input& in) {
  std::string kind = in.vt == VT_R8     ? "R8"
                     : in.vt == VT_R4   ? "R4"
                     : in.vt == VT_CY   ? "CY"
                     : in.vt == VT_DATE ? "DATE"
                     : in.vt == VT_BOOL ? "BOOL"
                     : in.vt == VT_I2   ? "I2"
                     : in.vt == VT_I4   ? "I4"
                     : in.vt == VT_BSTR ? "BSTR"
                     : in.vt == VT_NULL ? "NULL"
                                        : "EMPTY";
  if (in.vt == VT_BSTR)
    return kind + " " + Outcome(std::u16string(in.text, in.text + wcslen(in.text)));
  // These two kinds have no value, and printing number would show a misleading 0.
  if (in.vt == VT_NULL || in.vt == VT_EMPTY) return kind;
  return kind + " " + Outcome(in.number);
}

TEST(Conversions, AgreeWithTheRuntimeExceptWhereTheyDifferOnPurpose) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.in));
    // Both sides start from this one VARIANT: the component through FromVariant, the runtime
    // directly. A difference therefore comes from the conversions and not from two ways of
    // building the input.
    Variant in(Make(c.in));
    const Value value = FromVariant(*in);
    struct Check {
      const char* name;
      std::string ours, theirs;
      const char* differs;
    } checks[] = {
        {"AsText", Component([&] { return AsText(value); }), Runtime(*in, VT_BSTR), c.text_differs},
        {"AsInt16", Component([&] { return static_cast<double>(AsInt16(value)); }),
         Runtime(*in, VT_I2), c.int16_differs},
        {"AsDouble", Component([&] { return AsDouble(value); }), Runtime(*in, VT_R8),
         c.double_differs},
    };
    for (const Check& k : checks) {
      // Printed before the check and for agreeing cases too, so the log holds the whole comparison
      // table.
      std::printf("%-22s %-8s component %-28s runtime %s\n", Describe(c.in).c_str(), k.name,
                  k.ours.c_str(), k.theirs.c_str());
      // An intended difference that vanishes is a failure too, which keeps the reasons in the
      // table true. The checks are EXPECT, not ASSERT, so one mismatch does not hide the remaining
      // cases.
      if (k.differs)
        EXPECT_NE(k.ours, k.theirs) << k.name << " was to differ: " << k.differs;
      else
        EXPECT_EQ(k.ours, k.theirs) << k.name;
    }
  }
}

}  // namespace
}  // namespace gatekin::automation
