#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "gatekin/validate.h"
#include "tests/outcome.h"

namespace gatekin {
namespace {

using testing::Outcome;
using testing::ScopedEnv;

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }
// n different characters, none of them ASCII.
std::u16string Distinct(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(0x100 + i);
  return s;
}

TEST(PasswordLength, ComparesTheLengthWithTheRoundedMinimum) {
  struct Case {
    Value password, min;
    std::string want;
  };
  const Case kCases[] = {
      {u"abcdef", int16_t{6}, "Y"},
      {u"abcde", int16_t{6}, "N"},
      {u"", int16_t{1}, "N"},
      {u"", int16_t{0}, "Y"},
      {u"", int16_t{-1}, "Y"},
      {u"", Value(), "Y"},
      {u"abcdefg", 7.5, "N"},
      {u"abcdefgh", 7.5, "Y"},
      {u"abcdef", 6.5, "Y"},
      {u"abcde", u" 5 ", "Y"},
      {u"abcd", u"5", "N"},
      {u"abc", u"five", "#13"},
      {u"abc", 40000, "#6"},
      {u"abc", Value::Null(), "#94"},
      {Value::Null(), 40000, "#6"},
      {Value::Null(), int16_t{10}, "Y"},
      {Value::Null(), -5, "Y"},
      {123456, int16_t{6}, "Y"},
      {12345, int16_t{6}, "N"},
      {Value(), int16_t{1}, "N"},
      {u"🔑", int16_t{2}, "Y"},
      {Repeat(u'a', 40000), int16_t{32767}, "Y"},  // no 16-bit limit on the length here
  };
  Validate v;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.password).substr(0, 20) + " / " + Describe(c.min));
    EXPECT_EQ(Outcome([&] { return v.PasswordLength(c.password, c.min); }), c.want);
  }
}

TEST(CheckCategories, CountsEachCategoryOnceAndWritesCountLast) {
  struct Case {
    Value password;
    std::string want;  // the count written, or "#N"
  };
  const Case kCases[] = {
      {u"abc", "@i2:1"},
      {u"abc123", "@i2:2"},
      {u"Abc1-", "@i2:4"},
      {u"ABCxyz09", "@i2:3"},
      {u"", "@i2:0"},
      {123, "@i2:1"},
      {Value(), "@i2:0"},
      {u" \"':;[]`", "@i2:0"},
      {u"éÀßΩ", "@i2:0"},
      {u"-", "@i2:1"},
      {u"\\", "@i2:1"},
      {u"\t\n", "@i2:0"},
      {u"@Z", "@i2:2"},
      {u"[`{", "@i2:1"},
      {u"AZaz09", "@i2:3"},
      {Value::Null(), "#94"},
      {Repeat(u'a', 32767), "@i2:1"},
      {Repeat(u'a', 32768), "#6"},
  };
  Validate v;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.password).substr(0, 20));
    Value count(u"untouched");
    const std::string result = Outcome([&] { return v.CheckCategories(c.password, count); });
    if (c.want[0] == '#') {
      EXPECT_EQ(result, c.want);
      EXPECT_EQ(count, Value(u"untouched"));
    } else {
      EXPECT_EQ(result, "@empty");
      EXPECT_EQ(Describe(count), c.want);
    }
  }
}

TEST(CheckCategories, EveryListedSpecialCharacterCountsAndNoOtherAsciiDoes) {
  const std::u16string kSpecial = u"*+#?@!~$%^&()_=\\|/{}<>,.-";
  ASSERT_EQ(kSpecial.size(), 25u);
  Validate v;
  for (char16_t c = 32; c < 127; ++c) {
    const bool letter_or_digit =
        (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    if (letter_or_digit) continue;
    SCOPED_TRACE(static_cast<int>(c));
    Value count;
    v.CheckCategories(Value(std::u16string(1, c)), count);
    EXPECT_EQ(count.int16(), kSpecial.find(c) != std::u16string::npos ? 1 : 0);
  }
}

TEST(CheckCategories, WritesThroughAReference) {
  Validate v;
  Value callers_variable(int16_t{-1});
  Value ref = Value::Ref(&callers_variable);
  v.CheckCategories(Value(u"aB3$"), ref);
  EXPECT_EQ(callers_variable, Value(int16_t{4}));
}

// The rule as it is stated, step by step, with 16-bit positions and counters:
// every +1 is checked against 32,767. Walking on to the next position of a
// range that ends at n is not an addition that can overflow.
std::string LiteralCharRep(const std::u16string& p, int16_t char_rep, int16_t rep_max) {
  if (p.size() > 32767) return "#6";
  auto add = [](int16_t a) -> std::optional<int16_t> {
    if (a == 32767) return std::nullopt;
    return static_cast<int16_t>(a + 1);
  };
  const int16_t n = static_cast<int16_t>(p.size());
  int16_t r = 0;
  for (int16_t i = 1; i <= n; ++i) {
    int16_t c = 0;
    const std::optional<int16_t> start = add(i);
    if (!start) return "#6";
    for (int16_t j = *start; j <= n; ++j) {
      if (p[j - 1] == p[i - 1]) {
        c = *add(c);
        if (c == 1) r = *add(r);
      }
      if (c > char_rep || r > rep_max) break;
      if (j == n) break;
    }
    if (c > char_rep || r > rep_max) return "N";
    if (i == n) break;
  }
  return "Y";
}

TEST(CheckCharRep, AnswersTheStatedCases) {
  struct Case {
    std::u16string password;
    int16_t char_rep, rep_max;
    std::string want;
  };
  const Case kCases[] = {
      {u"aXaYa", 1, 9, "N"},                         // position 1 has two later equal characters
      {u"aXaYa", 2, 2, "Y"},                         // R reaches 2, at positions 1 and 3
      {u"aXaYa", 2, 1, "N"},  {u"aabb", 1, 1, "N"},  // R reaches 2 at position 3
      {u"aabb", 1, 2, "Y"},   {u"abcabc", 1, 3, "Y"},
      {u"abcabc", 1, 2, "N"}, {u"Aa", 0, 0, "Y"},  // case matters
      {u"", -1, -1, "Y"},     {u"a", -1, 5, "N"},
      {u"a", 5, -1, "N"},     {u"a", 0, 0, "Y"},
      {u"abab", 0, 5, "N"},   {u"🔑🔑", 0, 0, "N"},  // the two surrogate pairs share code units
  };
  Validate v;
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.password) + " " + std::to_string(c.char_rep) + "/" +
                 std::to_string(c.rep_max));
    EXPECT_EQ(Outcome([&] { return v.checkCharRep(Value(c.password), c.char_rep, c.rep_max); }),
              c.want);
    EXPECT_EQ(LiteralCharRep(c.password, c.char_rep, c.rep_max), c.want);
  }
  EXPECT_EQ(Outcome([&] { return v.checkCharRep(Value::Null(), 1, 1); }), "#94");
  EXPECT_EQ(Outcome([&] { return v.checkCharRep(Value(1001), 0, 0); }), "N");
}

TEST(CheckCharRep, AgreesWithTheStepByStepRuleOnRandomPasswords) {
  std::mt19937 random(20261222);
  Validate v;
  for (int round = 0; round < 20000; ++round) {
    const int alphabet = 1 + random() % 6;
    std::u16string p(random() % 24, u'a');
    for (char16_t& c : p) c = static_cast<char16_t>(u'a' + random() % alphabet);
    const int16_t char_rep = static_cast<int16_t>(static_cast<int>(random() % 9) - 2);
    const int16_t rep_max = static_cast<int16_t>(static_cast<int>(random() % 12) - 2);
    SCOPED_TRACE(ToUtf8(p) + " " + std::to_string(char_rep) + "/" + std::to_string(rep_max));
    ASSERT_EQ(Outcome([&] { return v.checkCharRep(Value(p), char_rep, rep_max); }),
              LiteralCharRep(p, char_rep, rep_max));
  }
}

// Short texts and long ones are counted in different ways; both agree with the
// rule on either side of the change (64 units), with limits near the counts.
TEST(CheckCharRep, AgreesWithTheStepByStepRuleOnLongerPasswords) {
  std::mt19937 random(20240611);
  Validate v;
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 1 + random() % 80;
    std::u16string p(random() % 160, u'a');
    for (char16_t& c : p) c = static_cast<char16_t>(u'\u00e0' + random() % alphabet);
    const int16_t char_rep = static_cast<int16_t>(random() % 12);
    const int16_t rep_max = static_cast<int16_t>(random() % 160);
    SCOPED_TRACE(std::to_string(p.size()) + " units of " + std::to_string(alphabet) + ", " +
                 std::to_string(char_rep) + "/" + std::to_string(rep_max));
    ASSERT_EQ(Outcome([&] { return v.checkCharRep(Value(p), char_rep, rep_max); }),
              LiteralCharRep(p, char_rep, rep_max));
  }
}

TEST(CheckCharRep, FailsWhereTheSixteenBitWalkWouldOverflow) {
  std::u16string last_two_equal = Distinct(32767);
  last_two_equal[32766] = last_two_equal[32765];
  std::u16string first_and_last_equal = Distinct(32767);
  first_and_last_equal[32766] = first_and_last_equal[0];
  struct Case {
    std::u16string password;
    int16_t char_rep, rep_max;
    std::string want;
  };
  const Case kCases[] = {
      {Distinct(32766), 0, 0, "Y"},       // the longest text that can answer "Y"
      {Distinct(32767), 0, 0, "#6"},      // reaches the last position, whose scan overflows
      {Distinct(32767), -1, 0, "N"},      // broken at the first position
      {last_two_equal, 0, 0, "N"},        // broken at position 32,766, just in time
      {first_and_last_equal, 0, 0, "N"},  // broken at the first position
      {first_and_last_equal, 1, 1, "#6"},
      {Distinct(32768), 9, 9, "#6"},  // too long to scan at all
      {Repeat(u'x', 32767), 32767, 32767, "#6"},
  };
  Validate v;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.password.size()) + " " + std::to_string(c.char_rep) + "/" +
                 std::to_string(c.rep_max) + " " + c.want);
    EXPECT_EQ(Outcome([&] { return v.checkCharRep(Value(c.password), c.char_rep, c.rep_max); }),
              c.want);
    EXPECT_EQ(LiteralCharRep(c.password, c.char_rep, c.rep_max), c.want);
  }
}

TEST(CheckNameinPass, LooksForEachPieceFromItsOwnPosition) {
  struct Case {
    Value name, password;
    std::string want;
  };
  const Case kCases[] = {
      {u"al", u"al", "Y"},          // names under three characters always pass
      {u"al", Value::Null(), "Y"},  // and the password is not looked at
      {u"robert", u"ROBxyz", "N"},  // case does not matter
      {u"robert", u"rObErT1", "N"},
      {u"robert", u"xbertx", "Y"},  // "ber" starts at name position 3, found at 2
      {u"robert", u"xxbert", "N"},  // found at 3
      {u"robert", u"xxxber", "N"},
      {u"robert", u"", "Y"},
      {u"robert", Value::Null(), "#94"},
      {Value::Null(), u"abc", "#94"},
      {u"abc", u"ab", "Y"},
      {u"abc", u"zabc", "N"},
      {u"ÄBC", u"äbc", "N"},  // letters beyond ASCII fold too
      {12345, u"x234", "N"},  // numbers are their decimal text
      {u"ab;c", u"xb;c", "N"},
      {u"abcXabc", u"yabc", "N"},  // the piece's first start in the name counts
      {u"XXXXabc", u"yabc", "Y"},
      {u"@AZ", u"@az", "N"},   // A and Z fold, and the ASCII next to them does not:
      {u"[\\]", u"{|}", "Y"},  // [ \ ] are not { | }
      {Repeat(u'a', 32767), u"aaa", "N"},
      {Repeat(u'a', 32768), u"bbb", "#6"},
  };
  Validate v;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.name).substr(0, 20) + " / " + Describe(c.password));
    EXPECT_EQ(Outcome([&] { return v.checkNameinPass(c.name, c.password); }), c.want);
  }
}

TEST(CheckNameinPass, LongTextsTakeLinearTime) {
  // A long name against a long password of a different piece: the answer
  // comes back at once instead of after n * m comparisons.
  std::u16string name = Repeat(u'a', 32767), password = Repeat(u'b', 1 << 20);
  Validate v;
  EXPECT_EQ(ToUtf8(v.checkNameinPass(Value(name), Value(password))), "Y");
}

TEST(CheckPassword, ComparesCodeUnits) {
  struct Case {
    Value users_password, d_users_password;
    std::string want;
  };
  const Case kCases[] = {
      {u"secret", u"secret", "@i2:0"}, {Value(), u"", "@i2:0"},
      {u"123", 123, "@i2:0"},          {u"abc", u"ABC", "@i2:-1"},
      {u"ABC", u"abc", "@i2:1"},       {u"abc", u"ab", "@i2:-1"},
      {u"ab", u"abc", "@i2:1"},        {Value::Null(), u"x", "@null"},
      {u"x", Value::Null(), "@null"},  {u"\uFFFF", u"🔑", "@i2:-1"},  // code units, not code points
  };
  Validate v;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.users_password) + " / " + Describe(c.d_users_password));
    EXPECT_EQ(Outcome([&] { return v.CheckPassword(c.users_password, c.d_users_password); }),
              c.want);
  }
}

}  // namespace
}  // namespace gatekin
