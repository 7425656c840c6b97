// The host program's value syntax: exact readings, the range edges, and that
// what the program writes reads back as the same value.
#include "cli/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "cli/json_value.h"
#include "foundation/conversions.h"
#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin::cli {
namespace {

// A Currency counts ten-thousandths, so 123450000 is 12345 and this maximum is
// 922337203685477.5807.
constexpr int64_t kMaxScaled = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinScaled = std::numeric_limits<int64_t>::min();

// The stream is empty, so an argument that tried to read standard input would throw here instead
// of waiting.
Value Parse(const std::string& arg) {
  std::istringstream no_input;
  return ParseArg(arg, no_input);
}

// One value of every kind the program writes in the typed form, with the
// edges of each range.
const Value kTypedValues[] = {
    Value(),
    Value(int16_t{-32768}),
    Value(int16_t{32767}),
    Value(int32_t{-2147483647 - 1}),
    Value(int32_t{70000}),
    Value(2.5),
    Value(-0.1),
    Value(1e300),
    Value(4.9e-324),
    Value(std::numeric_limits<double>::infinity()),
    Value(Currency{1}),
    Value(Currency{-1}),
    Value(Currency{123450000}),
    Value(Currency{kMaxScaled}),
    Value(Currency{kMinScaled}),
    Value(Date{0}),
    Value(Date{46378}),
    Value(Date{46378.5}),
    Value(Date{-1.25}),                      // 29 December 1899, 06:00: the fraction counts forward
    Value(Date{-657434}),                    // 0100-01-01
    Value(Date{2958465 + 86399.0 / 86400}),  // 9999-12-31T23:59:59
    Value(true),
    Value(false),
};

// Describe's text goes straight back through ParseArg, so a digit lost in writing a double, an
// amount or a time shows up as a changed value.
TEST(ArgsTest, WhatDescribeWritesReadsBack) {
  for (const Value& v : kTypedValues) {
    SCOPED_TRACE(Describe(v));
    EXPECT_EQ(Parse(Describe(v)), v);
  }
}

TEST(ArgsTest, WhatJsonWritesReadsBack) {
  // Values added for JSON alone. The text "@i2:3" must stay text, although the argument syntax
  // would read it as a number. 2.0 is a double with a whole value, which an untyped JSON number
  // would turn into an i2.
  const Value kMore[] = {Value::Null(),
                         Value(u""),
                         Value(u"@i2:3"),
                         Value("Grüße 😀"),
                         Value(-std::numeric_limits<double>::infinity()),
                         Value(2.0)};
  std::vector<Value> all(std::begin(kTypedValues), std::end(kTypedValues));
  all.insert(all.end(), std::begin(kMore), std::end(kMore));
  for (const Value& v : all) {
    // Goes through real text, not just a Json object, so that escaping and number formatting are
    // tested as well.
    std::string text = ValueToJson(v).dump();
    SCOPED_TRACE(text);
    EXPECT_EQ(ValueFromJson(Json::parse(text)), v);
  }
}

TEST(ArgsTest, ReadsExactValues) {
  struct Case {
    const char* arg;
    Value want;
  };
  // A doubled "@" stands for one, and the rest is plain text. Dates count days from 1899-12-30:
  // 2026-12-22 is 46378, and 18:00 adds 0.75. Before that day the time still counts forward but is
  // written into the fraction's size: 1899-12-29 is -1, and 06:00 makes it -1.25. The year 2000
  // has a 29 February because it divides by 400; 1900, among the malformed values below, has none.
  const Case kCases[] = {
      {"plain", Value(u"plain")},
      {"", Value(u"")},
      {"@@", Value(u"@")},
      {"@@null", Value(u"@null")},
      {"-x", Value(u"-x")},
      {"@empty", Value()},
      {"@null", Value::Null()},
      {"@i2:-0", Value(int16_t{0})},
      {"@i4:32768", Value(int32_t{32768})},
      {"@r8:1e-3", Value(0.001)},
      {"@cy:12.5", Value(Currency{125000})},
      {"@cy:-0.0001", Value(Currency{-1})},
      {"@cy:00012.3", Value(Currency{123000})},
      {"@cy:922337203685477.5807", Value(Currency{kMaxScaled})},
      {"@cy:-922337203685477.5808", Value(Currency{kMinScaled})},
      {"@date:1899-12-30", Value(Date{0})},
      {"@date:2026-12-22", Value(Date{46378})},
      {"@date:2026-12-22T18:00", Value(Date{46378.75})},
      {"@date:1899-12-29T06:00:00", Value(Date{-1.25})},
      {"@date:2024-02-29", Value(Date{45351})},
      {"@date:2000-02-29", Value(Date{36585})},
      {"@bool:true", Value(true)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(Parse(c.arg), c.want);
  }
}

TEST(ArgsTest, RefusesMalformedValues) {
  // Many entries are one step away from a valid value. 32768 is one past an i2, though "@i4:32768"
  // reads. "@cy:1.23456" has a fifth decimal, which is refused and not rounded.
  // 922337203685477.5808 is one ten-thousandth too large, while the same digits with a minus sign
  // are the minimum. Kind names are matched by case, so "@BOOL:true" and "@Empty" fail.
  const char* const kMalformed[] = {
      "@",
      "@i2",
      "@i2:",
      "@i2:x",
      "@i2: 3",
      "@i2:3 ",
      "@i2:+3",
      "@i2:32768",
      "@i2:1.0",
      "@i4:2147483648",
      "@r8:",
      "@r8:2,5",
      "@r8:1e400",
      "@r8:0x10",
      "@cy:",
      "@cy:.",
      "@cy:.5",
      "@cy:1.",
      "@cy:+1",
      "@cy:1.23456",
      "@cy:922337203685477.5808",
      "@cy:-922337203685477.5809",
      "@cy:99999999999999999999999",
      "@cy:1e3",
      "@date:2026-02-29",
      "@date:1900-02-29",
      "@date:2026-13-01",
      "@date:2026-00-10",
      "@date:2026-1-1",
      "@date:2026-12-22T24:00",
      "@date:2026-12-22T10:60",
      "@date:2026-12-22T10:00:60",
      "@date:2026-12-22 10:00",
      "@date:2026-12-22T10",
      "@date:0099-12-31",
      "@date:10000-01-01",
      "@bool:True",
      "@bool:1",
      "@BOOL:true",
      "@text:abc",
      "@foo",
      "@Empty",
  };
  for (const char* arg : kMalformed) {
    SCOPED_TRACE(arg);
    try {
      Parse(arg);
      // Reached only when the first Parse returned, so parsing again to show the value is
      // possible. ADD_FAILURE does not stop the test, and the remaining cases still run.
      ADD_FAILURE() << "read as " << Describe(Parse(arg));
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.number(), kBadArgument);
    }
  }
}

// Bytes that are not UTF-8 are refused, never replaced: "p\xe4ss" and
// "p\xf6ss" would otherwise be one password.
TEST(ArgsTest, RefusesTextThatIsNotUtf8) {
  struct Case {
    std::string text;
    size_t bad;  // offset of the first bad byte; npos: valid
  };
  constexpr size_t kValid = std::string::npos;
  // An offset names the start of the faulty sequence, not the byte that gives it away:
  // "x\xed\xa0\x80" is bad at 1. The literal with "e" on its own line is split because a hex
  // escape takes every hex digit that follows, and "\x9fe" would be a single escape.
  const Case kCases[] = {
      {"", kValid},
      {"plain", kValid},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       kValid},
      {"\xe2\x82\xac", kValid},      // U+20AC
      {"\xef\xbf\xbd", kValid},      // U+FFFD itself
      {"\xf0\x9f\x98\x80", kValid},  // U+1F600
      {"\xf4\x8f\xbf\xbf", kValid},  // U+10FFFF
      {"p\xe4sswort", 1},            // Latin-1
      {"p\xf6sswort", 1},
      {"ab\xff", 2},
      {"\x80", 0},      // a continuation byte alone
      {"\xc0\xaf", 0},  // overlong '/'
      {"\xc1\xbf", 0},
      {"\xe0\x80\xaf", 0},      // overlong, three bytes
      {"\xf0\x80\x80\xaf", 0},  // overlong, four bytes
      {"x\xed\xa0\x80", 1},     // U+D800, a surrogate
      {"\xed\xbf\xbf", 0},      // U+DFFF
      {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"ok\xe2\x82", 2},  // cut short at the end
      {"\xe2\x82x", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // Starts as npos, so for valid text the check below also fails if IsUtf8 reports an offset.
    size_t bad = kValid;
    EXPECT_EQ(IsUtf8(c.text, &bad), c.bad == kValid);
    EXPECT_EQ(bad, c.bad);
    if (c.bad == kValid) continue;
    // The byte is counted in the argument as written.
    struct Form {
      std::function<Value()> read;
      size_t bad;
    };
    // Messages count bytes from 1, in the argument as typed. For "p\xe4sswort" the offset is 1, so
    // the plain and the typed form report byte 2, and the form with "@@" in front reports byte 4.
    const Form kForms[] = {{[&] { return Parse(c.text); }, c.bad + 1},
                           {[&] { return Parse("@@" + c.text); }, c.bad + 3},
                           {[&] { return ParseTyped("text", c.text); }, c.bad + 1}};
    for (const Form& form : kForms) {
      try {
        form.read();
        ADD_FAILURE() << "read";
      } catch (const ComponentError& e) {
        EXPECT_EQ(e.number(), kBadArgument);
        // The space after the number keeps "byte 2" from matching "byte 20".
        EXPECT_NE(e.description().find("byte " + std::to_string(form.bad) + " "), std::string::npos)
            << e.description();
      }
    }
    // The same bytes must also be refused when they arrive as a line of standard input.
    std::istringstream line(c.text + "\n");
    EXPECT_THROW(ParseArg("@-", line), ComponentError);
  }
}

// A misspelt name gets the nearest method, case ignored; a name far from all
// of them gets none.
TEST(ArgsTest, SuggestsTheNearestMethod) {
  struct Case {
    const char* name;
    const char* suggestion;  // nullptr: none
  };
  // The suggestion has the table's own spelling, whatever case was typed: "CHECKCHARREPS" gives
  // "checkCharRep". "Check" begins several method names but is too far from each of them to get a
  // suggestion.
  const Case kCases[] = {
      {"PaswordLength", "PasswordLength"},
      {"passwordlenght", "PasswordLength"},
      {"CHECKCHARREPS", "checkCharRep"},
      {"GetAcessLevel", "GetAccessLevel"},
      {"UpdateLoginAttempt", "UpdateLoginAttempts"},
      {"CheckPasswordOk2", "CheckPasswordOK"},
      {"NoSuchMethod", nullptr},
      {"x", nullptr},
      {"Check", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      ResolveMethod(c.name);
      ADD_FAILURE() << "resolved";
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.number(), kNoSuchMethod);
      const size_t at = e.description().find("did you mean ");
      // The question mark closes the expected name, so a longer method that merely begins with it
      // does not pass.
      if (c.suggestion == nullptr)
        EXPECT_EQ(at, std::string::npos) << e.description();
      else
        EXPECT_NE(e.description().find(std::string("did you mean ") + c.suggestion + "?"),
                  std::string::npos)
            << e.description();
    }
  }
}

// --strict reads a failure number only from the methods whose answer can be
// one, and only in the form they write it.
TEST(ArgsTest, TellsAnsweredFailureNumbers) {
  struct Case {
    const char* method;
    Value result;
    bool failure;
    int32_t number;
  };
  // A number counts only in the form that the method writes. PasswordExpiry's "5" is a failure,
  // but " 5" and "+5" are not, and 99999999999 does not fit 32 bits. UpdateLoginAttempts and
  // UpdatePasswordHistory answer a failure as an i4 instead of text.
  const Case kCases[] = {
      {"AddUser", Value(u"Y"), false, 0},
      {"AddUser", Value(u"94"), true, 94},
      {"AddUser", Value(IntegerText(kConstraintViolation)), true, kConstraintViolation},
      {"UpdateUserAccess", Value(u"User doesn't exist"), false, 0},
      {"UpdateUserAccess", Value(u"N"), false, 0},
      {"UpdateUserAccess", Value(IntegerText(kStatementError)), true, kStatementError},
      {"PasswordExpiry", Value(u"5"), true, kInvalidProcedureCall},
      {"PasswordExpiry", Value(u" 5"), false, 0},
      {"PasswordExpiry", Value(u"+5"), false, 0},
      {"PasswordExpiry", Value(u"-"), false, 0},
      {"PasswordExpiry", Value(u"99999999999"), false, 0},
      {"ResetRetryCounter", Value(IntegerText(kUnspecifiedFailure)), true, kUnspecifiedFailure},
      {"UpdatePasswordHistory", Value(u"Y"), false, 0},
      {"UpdatePasswordHistory", Value(int32_t{kTableNotFound}), true, kTableNotFound},
      {"UpdateLoginAttempts", Value(int32_t{kUnspecifiedFailure}), true, kUnspecifiedFailure},
      // Counters and rule answers are numbers too, but never failures.
      {"CheckRetryCounter", Value(u"-1"), false, 0},
      {"CheckGraceLogins", Value(u"2"), false, 0},
      {"CheckPassword", Value(int16_t{-1}), false, 0},
      {"GetAccessLevel", Value(u"3"), false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " -> " + Describe(c.result));
    // Reset for each case, so an answer that is no failure must also leave the number at 0.
    int32_t number = 0;
    EXPECT_EQ(AnsweredFailure(ResolveMethod(c.method), c.result, &number), c.failure);
    EXPECT_EQ(number, c.number);
  }
}

TEST(ArgsTest, DashReadsOneLineWithoutItsLineEnd) {
  // The calls share one stream and each takes one line. "\r\n" is dropped whole, blanks around the
  // text are kept, an empty line is empty text and not the end, and "last" needs no line end. The
  // fifth call finds nothing and throws.
  std::istringstream in("first\r\n second \n\nlast");
  EXPECT_EQ(ParseArg("@-", in), Value(u"first"));
  EXPECT_EQ(ParseArg("@-", in), Value(u" second "));
  EXPECT_EQ(ParseArg("@-", in), Value(u""));
  EXPECT_EQ(ParseArg("@-", in), Value(u"last"));
  EXPECT_THROW(ParseArg("@-", in), ComponentError);
}

TEST(ArgsTest, UntypedJsonNumbersTakeTheNarrowestKind) {
  struct Case {
    const char* json;
    Value want;
  };
  // Without a type the value decides: 32767 is an i2, 32768 an i4, and 2147483648 a double. 3.0
  // and 1e2 are whole, so they become i2 in spite of their spelling. A given type wins over the
  // value: 5 marked i4 stays an i4. The amount 0.1 must give exactly 1000 ten-thousandths,
  // although a double cannot hold 0.1 exactly.
  const Case kCases[] = {
      {"32767", Value(int16_t{32767})},
      {"-32768", Value(int16_t{-32768})},
      {"32768", Value(int32_t{32768})},
      {"-2147483648", Value(int32_t{-2147483647 - 1})},
      {"2147483648", Value(2147483648.0)},
      {"18446744073709551615", Value(18446744073709551615.0)},
      {"3.0", Value(int16_t{3})},
      {"1e2", Value(int16_t{100})},
      {"2.5", Value(2.5)},
      {"true", Value(true)},
      {"null", Value::Null()},
      {"\"\\u00fc\"", Value(u"\u00fc")},
      {R"({"type": "empty"})", Value()},
      {R"({"type": "i4", "value": 5})", Value(int32_t{5})},
      {R"({"type": "r8", "value": 5})", Value(5.0)},
      {R"({"type": "cy", "value": 0.1})", Value(Currency{1000})},
      {R"({"type": "bool", "value": false})", Value(false)},
      {R"({"type": "text", "value": "@x"})", Value(u"@x")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ValueFromJson(Json::parse(c.json)), c.want);
  }
}

TEST(ArgsTest, RefusesJsonThatIsNoValue) {
  // A typed value is never bent to fit: 3.5 is not rounded to an i2, and 40000 is not widened to
  // an i4 as it would be without a type. "empty" is complete without a value, but "i2" is not.
  const char* const kBad[] = {
      "[1]",
      "{}",
      R"({"value": 1})",
      R"({"type": "i2"})",
      R"({"type": "int", "value": 1})",
      R"({"type": "i2", "value": [1]})",
      R"({"type": "i2", "value": 3.5})",
      R"({"type": "i2", "value": 40000})",
      R"({"type": "date", "value": "22/12/2026"})",
  };
  for (const char* json : kBad) {
    SCOPED_TRACE(json);
    // Each string is well-formed JSON, so the error comes from ValueFromJson and not from the
    // parser.
    EXPECT_THROW(ValueFromJson(Json::parse(json)), ComponentError);
  }
}

TEST(ArgsTest, JsonOutputIsValidUtf8ForAnyText) {
  // A lone surrogate cannot be written as UTF-8; it becomes U+FFFD.
  std::u16string lone = u"a";
  lone += char16_t{0xD800};
  EXPECT_EQ(ValueToJson(Value(lone)).dump(), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace gatekin::cli
