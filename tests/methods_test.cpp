#include "dispatch/methods.h"

#include <gtest/gtest.h>

#include <string>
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
  ASSERT_EQ(Methods().size(), std::size(kInterface));
  for (size_t i = 0; i < std::size(kInterface); ++i) {
    const MethodInfo& m = Methods()[i];
    SCOPED_TRACE(kInterface[i].name);
    EXPECT_EQ(m.name, kInterface[i].name);
    EXPECT_EQ(m.dispid, static_cast<int32_t>(0x60030000 + i));
    EXPECT_EQ(Params(m), kInterface[i].params);
    EXPECT_EQ(m.result, kInterface[i].result);
    EXPECT_EQ(FindMethod(m.dispid), &m);
  }
}

TEST(FindMethod, IgnoresCaseAndKnowsOnlyItsOwn) {
  EXPECT_EQ(FindMethod("checkcharrep"), FindMethod(0x6003000F));
  EXPECT_EQ(FindMethod("CHECKPASSWORDOK"), FindMethod("CheckPasswordOK"));
  EXPECT_EQ(FindMethod("CheckPasswordOK "), nullptr);
  EXPECT_EQ(FindMethod("Check"), nullptr);
  EXPECT_EQ(FindMethod(0x60030012), nullptr);
  EXPECT_EQ(FindMethod(0), nullptr);
}

TEST(Invoke, RefusesUnknownNamesAndWrongCountsBeforeTheMethodRuns) {
  Validate v;
  Value count(u"kept");
  std::vector<Value> one{Value(u"Ab1-")};
  std::vector<Value> three{Value(u"Ab1-"), Value::Ref(&count), Value()};
  EXPECT_EQ(Outcome([&] { return Invoke(v, "NoSuchMethod", one); }), "#438");
  EXPECT_EQ(Outcome([&] { return Invoke(v, "CheckCategories", one); }), "#450");
  EXPECT_EQ(Outcome([&] { return Invoke(v, "CheckCategories", three); }), "#450");
  EXPECT_EQ(count, Value(u"kept"));
}

TEST(Invoke, WritesCountIntoTheCallersValue) {
  Validate v;
  std::vector<Value> args{Value(u"Ab1-"), Value()};
  EXPECT_EQ(Invoke(v, "checkcategories", args), Value());
  EXPECT_EQ(args[1], Value(int16_t{4}));
  Value callers_variable;
  std::vector<Value> by_ref{Value(u"ab"), Value::Ref(&callers_variable)};
  Invoke(v, "CheckCategories", by_ref);
  EXPECT_EQ(callers_variable, Value(int16_t{1}));
}

TEST(Invoke, CoercesTheSixteenBitParameters) {
  Validate v;
  struct Case {
    Value char_rep;
    std::string want;
  };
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
  EXPECT_EQ(Invoke(v, *FindMethod(0x60030001), args), Value(u"Y"));
  std::vector<Value> compare{Value(u"a"), Value(u"b")};
  EXPECT_EQ(Invoke(v, "CheckPassword", compare), Value(int16_t{1}));
}

}  // namespace
}  // namespace gatekin
