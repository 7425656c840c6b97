/*
 * Checks the method table and the Invoke path that leads from a name or DISPID to a method's
 * answer. The first tests compare Methods() row by row with a table written out here and then
 * exercise FindMethod. The Invoke tests pass argument vectors and look at what comes back: the
 * result, an error number, or a value written into the arguments. The last test runs a table of
 * contracts, replacing one argument at a time with something unreadable. Outcome turns an answer
 * or a thrown ComponentError into one string, with "#" marking the thrown ones.
 */
#include "dispatch/methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gatekin/error.h"
#include "tests/outcome.h"

namespace gatekin {
namespace {

using testing::Outcome;

// The interface as hosts know it: order, DISPID, parameters and result kind.
struct Expected {
  const char* name;
  const char* params;
  ResultKind result;
};
constexpr ResultKind T = ResultKind::kText, V = ResultKind::kValue;
// Row order is part of the contract, because the index of a row gives the DISPID expected for it.
// Parameter strings use the notation that Params produces: ":i2" after a 16-bit parameter and "*"
// after one the method writes to.
const Expected kInterface[] = {
    {"GetAccessLevel",
     "sDSN sUID sPWD sTable colUsersName colUsersPassword colAccessLevel UsersName UsersPassword",
     T},
    {"PasswordLength", "UsersPassword MinLength", T},
    {"CheckPasswordOK",
     "sDSN sUID sPWD sTable colUsersName colUsersPassword UsersName UsersPassword DBType", T},
    {"CheckPassword", "UsersPassword d_UsersPassword", V},
    {"UpdatePassword",
     "sDSN sUID sPWD sTable colUsersName colUsersPassword UsersName NewPassword OldPassword", T},
    {"UpdatePasswordEtc",
     "sDSN sUID sPWD sTable colUsersName colUsersPassword UsersName NewPassword OldPassword "
     "ResetRetry ResetGrace ResetExpiry",
     T},
    {"AddUser",
     "sDSN sUID sPWD sTable colUsersName colAccessLevel colUsersPassword UsersName AccessLevel "
     "UsersPassword",
     T},
    {"UpdateUserAccess", "sDSN sUID sPWD sTable colUsersName colAccessLevel UsersName AccessLevel",
     T},
    {"CheckCategories", "Custpassword count*", V},
    {"PasswordExpiry", "sDSN sUID sPWD sTable colUsersName colUsersPassword UsersName ExpiryDays",
     T},
    {"UpdatePasswordHistory", "sDSN sUID sPWD UsersName UsersPassword PassExpDate", V},
    {"CheckGraceLogins", "sDSN sUID sPWD sTable colUsersName UsersName", T},
    {"CheckRetryCounter", "sDSN sUID sPWD sTable colUsersName UsersName", T},
    {"ResetRetryCounter", "sDSN sUID sPWD sTable colUsersName UsersName RetryCount", T},
    {"UpdateLoginAttempts", "sDSN sUID sPWD sTable UsersName ReasonCode", V},
    {"checkCharRep", "Custpassword CharRep:i2 RepMax:i2", T},
    {"checkNameinPass", "UsersName UsersPassword", T},
    {"checkPrevPasswords", "sDSN sUID sPWD checkUsersName checkUserspassword prevHistNum", T},
};

// Flattens a parameter list into one string, so that a single comparison covers names, order,
// kinds and written flags. For CheckCategories it gives "Custpassword count*".
std::string Params(const MethodInfo& m) {
  std::string out;
  for (const ParamInfo& p : m.params) {
    if (!out.empty()) out += ' ';
    out += p.name;
    if (p.kind == ParamKind::kInt16) out += ":i2";
    if (p.written) out += '*';
  }
  return out;
}

TEST(MethodTable, MatchesTheInterface) {
  // Must stop the test on a mismatch, since the loop indexes both tables with the same i.
  ASSERT_EQ(Methods().size(), std::size(kInterface));
  for (size_t i = 0; i < std::size(kInterface); ++i) {
    const MethodInfo& m = Methods()[i];
    SCOPED_TRACE(kInterface[i].name);
    EXPECT_EQ(m.name, kInterface[i].name);
    // DISPIDs run without gaps from 0x60030000, so PasswordLength in row 1 has 0x60030001.
    EXPECT_EQ(m.dispid, static_cast<int32_t>(0x60030000 + i));
    EXPECT_EQ(Params(m), kInterface[i].params);
    EXPECT_EQ(m.result, kInterface[i].result);
    // Compares addresses: the look-up has to return the table's own entry, not an equal copy.
    EXPECT_EQ(FindMethod(m.dispid), &m);
  }
}

TEST(FindMethod, IgnoresCaseAndKnowsOnlyItsOwn) {
  // 0x6003000F is row 15, checkCharRep, so look-up by name and by DISPID must meet at one entry.
  EXPECT_EQ(FindMethod("checkcharrep"), FindMethod(0x6003000F));
  EXPECT_EQ(FindMethod("CHECKPASSWORDOK"), FindMethod("CheckPasswordOK"));
  // Only case is forgiven: a trailing space or a mere prefix finds nothing.
  EXPECT_EQ(FindMethod("CheckPasswordOK "), nullptr);
  EXPECT_EQ(FindMethod("Check"), nullptr);
  // One past the last DISPID: 18 rows end at 0x60030011.
  EXPECT_EQ(FindMethod(0x60030012), nullptr);
  EXPECT_EQ(FindMethod(0), nullptr);
}

TEST(Invoke, RefusesUnknownNamesAndWrongCountsBeforeTheMethodRuns) {
  Validate v;
  Value count(u"kept");
  std::vector<Value> one{Value(u"Ab1-")};
  // CheckCategories takes two arguments. The reference sits where it would write its count, so a
  // call that ran despite the third argument would overwrite "kept".
  std::vector<Value> three{Value(u"Ab1-"), Value::Ref(&count), Value()};
  EXPECT_EQ(Outcome([&] { return Invoke(v, "NoSuchMethod", one); }), "#438");
  EXPECT_EQ(Outcome([&] { return Invoke(v, "CheckCategories", one); }), "#450");
  EXPECT_EQ(Outcome([&] { return Invoke(v, "CheckCategories", three); }), "#450");
  EXPECT_EQ(count, Value(u"kept"));
}

TEST(Invoke, WritesCountIntoTheCallersValue) {
  Validate v;
  // The second argument is a plain value here, so the count lands in the vector element itself;
  // further down it is a reference, and the variable behind it must change.
  std::vector<Value> args{Value(u"Ab1-"), Value()};
  EXPECT_EQ(Invoke(v, "checkcategories", args), Value());
  EXPECT_EQ(args[1], Value(int16_t{4}));
  Value callers_variable;
  std::vector<Value> by_ref{Value(u"ab"), Value::Ref(&callers_variable)};
  Invoke(v, "CheckCategories", by_ref);
  // "ab" has two characters but counts 1, while "Ab1-" counts 4: kinds of character are counted,
  // not characters.
  EXPECT_EQ(callers_variable, Value(int16_t{1}));
}

TEST(Invoke, CoercesTheSixteenBitParameters) {
  Validate v;
  struct Case {
    Value char_rep;
    std::string want;
  };
  // Text and fractions convert, and the 0 row shows that the converted number reaches the method,
  // as its answer changes to "N". Text that is no number gives 13, 40000 exceeds the 16-bit
  // maximum of 32767 and gives 6, and Null gives 94.
  const Case kCases[] = {{Value(u"2"), "Y"},   {Value(2.5), "Y"},      {Value(u"x"), "#13"},
                         {Value(40000), "#6"}, {Value::Null(), "#94"}, {Value(0), "N"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.char_rep));
    std::vector<Value> args{Value(u"aXaYa"), c.char_rep, Value(int16_t{5})};
    EXPECT_EQ(Outcome([&] { return Invoke(v, "checkCharRep", args); }), c.want);
  }
}

TEST(Invoke, AnswersTextResultsAsTextValues) {
  Validate v;
  std::vector<Value> args{Value(u"abc"), Value(int16_t{3})};
  // Three characters against a minimum of 3 pass, so the limit is inclusive.
  EXPECT_EQ(Invoke(v, *FindMethod(0x60030001), args), Value(u"Y"));
  std::vector<Value> compare{Value(u"a"), Value(u"b")};
  // A kValue method keeps its numeric type: the 16-bit 1 for differing passwords is not turned
  // into text.
  EXPECT_EQ(Invoke(v, "CheckPassword", compare), Value(int16_t{1}));
}

// An object whose default value fails: an argument that holds nothing to read.
class Unreadable final : public Object {
 public:
  Value DefaultValue() const override { throw ComponentError(kSubscriptOutOfRange); }
};

// What a method does with an argument that holds nothing to read (a cycle of
// references, or an object whose default value fails): it throws, or answers
// as it answers its other failures.
enum class Unread { kThrows, kAnswersNumber, kAnswersN };
// One row per method: unread is the general rule, thrown lists parameters that depart from it, and
// not_here those the test skips. For ResetRetryCounter an unreadable sDSN is answered as a number,
// but an unreadable RetryCount is thrown.
struct Contract {
  const char* method;
  Unread unread;
  // Arguments whose failure is thrown although the method answers its other ones.
  std::string_view thrown = "";
  // Arguments read only after a statement has run (see the method tests on
  // each data source), or never read.
  std::string_view not_here = "";
};
const Contract kContracts[] = {
    {"GetAccessLevel", Unread::kThrows, "", "colAccessLevel"},
    {"PasswordLength", Unread::kThrows},
    {"CheckPasswordOK", Unread::kAnswersN},
    {"CheckPassword", Unread::kThrows},
    {"UpdatePassword", Unread::kAnswersN},
    {"UpdatePasswordEtc", Unread::kThrows},
    {"AddUser", Unread::kAnswersNumber},
    {"UpdateUserAccess", Unread::kThrows, "", "colAccessLevel AccessLevel"},
    {"CheckCategories", Unread::kThrows, "", "count"},
    {"PasswordExpiry", Unread::kAnswersNumber, "ExpiryDays"},
    {"UpdatePasswordHistory", Unread::kThrows},
    {"CheckGraceLogins", Unread::kThrows, "", "UsersName"},
    {"CheckRetryCounter", Unread::kThrows, "", "UsersName"},
    {"ResetRetryCounter", Unread::kAnswersNumber, "UsersName RetryCount"},
    {"UpdateLoginAttempts", Unread::kThrows, "", "sTable"},
    {"checkCharRep", Unread::kThrows},
    {"checkNameinPass", Unread::kThrows},
    {"checkPrevPasswords", Unread::kThrows, "", "checkUserspassword prevHistNum"},
};

// Matches whole words in a space-separated list, so "Users" is not found in "UsersName
// RetryCount". An empty list contains nothing.
bool Lists(std::string_view names, std::string_view name) {
  for (size_t at = 0; at < names.size();) {
    // The last word has no space after it, and find then returns npos. Capping that at the size
    // lets the loop end; npos + 1 would wrap to 0 and start over.
    const size_t end = std::min(names.find(' ', at), names.size());
    if (names.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

TEST(Invoke, AnArgumentWithNothingToReadIsThrownOrAnsweredAsEachMethodSays) {
  // Together with the look-up by name below, the equal count makes a newly added method fail here
  // until it has a contract.
  ASSERT_EQ(std::size(kContracts), Methods().size());
  Validate v;
  Value a, b;
  // a and b refer to each other, so following the references never arrives at a value. Both must
  // stay alive while the arguments are in use.
  a = Value::Ref(&b);
  b = Value::Ref(&a);
  const Value kUnreadable[] = {Value::Ref(&a), Value(std::make_shared<const Unreadable>())};
  for (const Contract& c : kContracts) {
    const MethodInfo& m = *FindMethod(c.method);
    for (size_t i = 0; i < m.params.size(); ++i) {
      if (Lists(c.not_here, m.params[i].name)) continue;
      for (const Value& unreadable : kUnreadable) {
        // The error number tells which unreadable value was met: the cycle gives a type mismatch,
        // the object the number its DefaultValue throws.
        const int32_t number =
            unreadable.kind() == Kind::ByRef ? kTypeMismatch : kSubscriptOutOfRange;
        SCOPED_TRACE(std::string(c.method) + " " + std::string(m.params[i].name) + " " +
                     std::to_string(number));
        // "123" reads as text, as a 16-bit number and as a day count, and
        // makes checkNameinPass read the password.
        std::vector<Value> args(m.params.size(), Value(u"123"));
        // Only this argument is bad, and the vector is rebuilt for each run, so the outcome can be
        // put down to this parameter alone.
        args[i] = unreadable;
        // A parameter listed in thrown overrides the method's general rule.
        const Unread unread = Lists(c.thrown, m.params[i].name) ? Unread::kThrows : c.unread;
        const std::string want = unread == Unread::kThrows          ? testing::Thrown(number)
                                 : unread == Unread::kAnswersNumber ? testing::Answered(number)
                                                                    : "N";
        EXPECT_EQ(Outcome([&] { return Invoke(v, m, args); }), want);
      }
    }
  }
}

}  // namespace
}  // namespace gatekin
