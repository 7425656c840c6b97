/*
 * Maps method names and dispatch ids to the methods of Validate and calls them through one uniform
 * argument list. Each row of kMethods ties a name and an id to a parameter list, a result kind and
 * a function that spreads the arguments over the method's parameters. A call by name goes through
 * FindMethod to the second Invoke, which checks the count, builds the slots and runs the row's
 * function. Those functions index without checking, so a parameter list and its function must
 * agree in length and order. The tables are constant; what changes is the caller's Validate and
 * arguments.
 */
#include "dispatch/methods.h"

#include <array>
#include <string>

#include "foundation/ascii.h"
#include "foundation/conversions.h"
#include "gatekin/error.h"

namespace gatekin {

namespace {

using P = ParamInfo;
constexpr ParamKind kI2 = ParamKind::kInt16;

// Parameter lists, shared where methods share them.
constexpr P kGetAccessLevel[] = {{"sDSN"},           {"sUID"},         {"sPWD"},
                                 {"sTable"},         {"colUsersName"}, {"colUsersPassword"},
                                 {"colAccessLevel"}, {"UsersName"},    {"UsersPassword"}};
// An entry that gives only a name leaves the other fields to ParamInfo's defaults.
constexpr P kPasswordLength[] = {{"UsersPassword"}, {"MinLength"}};
// Position decides what a method receives: UsersName is a[6] here, and DBType comes last as a[8].
constexpr P kCheckPasswordOK[] = {{"sDSN"},      {"sUID"},          {"sPWD"},
                                  {"sTable"},    {"colUsersName"},  {"colUsersPassword"},
                                  {"UsersName"}, {"UsersPassword"}, {"DBType"}};
constexpr P kCheckPassword[] = {{"UsersPassword"}, {"d_UsersPassword"}};
// The new password comes before the old one.
constexpr P kUpdatePassword[] = {{"sDSN"},      {"sUID"},         {"sPWD"},
                                 {"sTable"},    {"colUsersName"}, {"colUsersPassword"},
                                 {"UsersName"}, {"NewPassword"},  {"OldPassword"}};
// The nine entries of kUpdatePassword in the same order, then the three Reset values. With twelve
// entries it is the longest list and sets the size of the slots in Invoke.
constexpr P kUpdatePasswordEtc[] = {{"sDSN"},       {"sUID"},         {"sPWD"},
                                    {"sTable"},     {"colUsersName"}, {"colUsersPassword"},
                                    {"UsersName"},  {"NewPassword"},  {"OldPassword"},
                                    {"ResetRetry"}, {"ResetGrace"},   {"ResetExpiry"}};
// Here colAccessLevel stands before colUsersPassword, the reverse of kGetAccessLevel, so the two
// lists can't be swapped or merged.
constexpr P kAddUser[] = {{"sDSN"},
                          {"sUID"},
                          {"sPWD"},
                          {"sTable"},
                          {"colUsersName"},
                          {"colAccessLevel"},
                          {"colUsersPassword"},
                          {"UsersName"},
                          {"AccessLevel"},
                          {"UsersPassword"}};
constexpr P kUpdateUserAccess[] = {{"sDSN"},      {"sUID"},         {"sPWD"},
                                   {"sTable"},    {"colUsersName"}, {"colAccessLevel"},
                                   {"UsersName"}, {"AccessLevel"}};
// The fields are positional, so count has to spell out its kind in order to set the third one.
constexpr P kCheckCategories[] = {{"Custpassword"}, {"count", ParamKind::kValue, true}};
constexpr P kPasswordExpiry[] = {{"sDSN"},      {"sUID"},         {"sPWD"},
                                 {"sTable"},    {"colUsersName"}, {"colUsersPassword"},
                                 {"UsersName"}, {"ExpiryDays"}};
// Takes no table or column names, so UsersName follows the three connection entries directly as
// a[3].
constexpr P kUpdatePasswordHistory[] = {{"sDSN"},      {"sUID"},          {"sPWD"},
                                        {"UsersName"}, {"UsersPassword"}, {"PassExpDate"}};
// Shared by CheckGraceLogins and CheckRetryCounter, so a change here has to suit both.
constexpr P kCounter[] = {{"sDSN"},   {"sUID"},         {"sPWD"},
                          {"sTable"}, {"colUsersName"}, {"UsersName"}};
// The six entries of kCounter in the same order, with RetryCount added as a[6].
constexpr P kResetRetryCounter[] = {{"sDSN"},         {"sUID"},      {"sPWD"},      {"sTable"},
                                    {"colUsersName"}, {"UsersName"}, {"RetryCount"}};
// Has a table but no column name, so UsersName is a[4], one place earlier than in kCounter.
constexpr P kUpdateLoginAttempts[] = {{"sDSN"},   {"sUID"},      {"sPWD"},
                                      {"sTable"}, {"UsersName"}, {"ReasonCode"}};
// The only list with 16-bit parameters. Invoke converts them beforehand, which is why the row's
// function can read them with int16().
constexpr P kCheckCharRep[] = {{"Custpassword"}, {"CharRep", kI2}, {"RepMax", kI2}};
constexpr P kCheckNameinPass[] = {{"UsersName"}, {"UsersPassword"}};
constexpr P kCheckPrevPasswords[] = {
    {"sDSN"}, {"sUID"}, {"sPWD"}, {"checkUsersName"}, {"checkUserspassword"}, {"prevHistNum"}};

using V = Validate;
using A = std::span<Value>;
constexpr ResultKind kText = ResultKind::kText, kValue = ResultKind::kValue;
// Gives the trailing true in a row a readable name; rows without it take MethodInfo's default.
constexpr bool kAnswersFailure = true;

// The ids run without a gap from 0x60030000 to 0x60030011. Lookups return the first match, so
// names must differ by more than ASCII case, and ids must not repeat.
const MethodInfo kMethods[] = {
    {"GetAccessLevel", 0x60030000, kGetAccessLevel, kText,
     [](V& v, A a) -> Value {
       return v.GetAccessLevel(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
     }},
    {"PasswordLength", 0x60030001, kPasswordLength, kText,
     [](V& v, A a) -> Value { return v.PasswordLength(a[0], a[1]); }},
    {"CheckPasswordOK", 0x60030002, kCheckPasswordOK, kText,
     [](V& v, A a) -> Value {
       return v.CheckPasswordOK(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
     }},
    {"CheckPassword", 0x60030003, kCheckPassword, kValue,
     [](V& v, A a) -> Value { return v.CheckPassword(a[0], a[1]); }},
    {"UpdatePassword", 0x60030004, kUpdatePassword, kText,
     [](V& v, A a) -> Value {
       return v.UpdatePassword(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
     }},
    {"UpdatePasswordEtc", 0x60030005, kUpdatePasswordEtc, kText,
     [](V& v, A a) -> Value {
       // a[9] to a[11] carry the three Reset values that UpdatePassword doesn't take.
       return v.UpdatePasswordEtc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                  a[11]);
     }},
    {"AddUser", 0x60030006, kAddUser, kText,
     [](V& v, A a) -> Value {
       // a[5] and a[6] are column names, while a[8] and a[9] are the values that belong to them.
       return v.AddUser(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
     },
     kAnswersFailure},
    {"UpdateUserAccess", 0x60030007, kUpdateUserAccess, kText,
     [](V& v, A a) -> Value {
       return v.UpdateUserAccess(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
     },
     kAnswersFailure},
    {"CheckCategories", 0x60030008, kCheckCategories, kValue,
     [](V& v, A a) -> Value { return v.CheckCategories(a[0], a[1]); }},
    {"PasswordExpiry", 0x60030009, kPasswordExpiry, kText,
     [](V& v, A a) -> Value {
       return v.PasswordExpiry(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
     },
     kAnswersFailure},
    {"UpdatePasswordHistory", 0x6003000A, kUpdatePasswordHistory, kValue,
     [](V& v, A a) -> Value { return v.UpdatePasswordHistory(a[0], a[1], a[2], a[3], a[4], a[5]); },
     kAnswersFailure},
    {"CheckGraceLogins", 0x6003000B, kCounter, kText,
     [](V& v, A a) -> Value { return v.CheckGraceLogins(a[0], a[1], a[2], a[3], a[4], a[5]); }},
    {"CheckRetryCounter", 0x6003000C, kCounter, kText,
     [](V& v, A a) -> Value { return v.CheckRetryCounter(a[0], a[1], a[2], a[3], a[4], a[5]); }},
    {"ResetRetryCounter", 0x6003000D, kResetRetryCounter, kText,
     [](V& v, A a) -> Value {
       return v.ResetRetryCounter(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
     },
     kAnswersFailure},
    {"UpdateLoginAttempts", 0x6003000E, kUpdateLoginAttempts, kValue,
     [](V& v, A a) -> Value { return v.UpdateLoginAttempts(a[0], a[1], a[2], a[3], a[4], a[5]); },
     kAnswersFailure},
    {"checkCharRep", 0x6003000F, kCheckCharRep, kText,
     [](V& v, A a) -> Value {
       // The two 16-bit parameters arrive already converted (see Invoke).
       return v.checkCharRep(a[0], a[1].int16(), a[2].int16());
     }},
    {"checkNameinPass", 0x60030010, kCheckNameinPass, kText,
     [](V& v, A a) -> Value { return v.checkNameinPass(a[0], a[1]); }},
    {"checkPrevPasswords", 0x60030011, kCheckPrevPasswords, kText,
     [](V& v, A a) -> Value { return v.checkPrevPasswords(a[0], a[1], a[2], a[3], a[4], a[5]); }},
};

}  // namespace

// The span views the static table, so it and pointers to its rows stay valid while the program
// runs.
std::span<const MethodInfo> Methods() { return kMethods; }

// Case is ignored for ASCII letters, so CHECKCHARREP finds checkCharRep. An unknown name gives
// null, which Invoke turns into an error.
const MethodInfo* FindMethod(std::string_view name) {
  for (const MethodInfo& m : kMethods)
    if (SameIgnoringAsciiCase(m.name, name)) return &m;
  return nullptr;
}

// Compares the full id, base included: 3 finds nothing, while 0x60030003 finds CheckPassword. No
// match gives null.
const MethodInfo* FindMethod(int32_t dispid) {
  for (const MethodInfo& m : kMethods)
    if (m.dispid == dispid) return &m;
  return nullptr;
}

// Looks the name up on each call; a caller that already holds a MethodInfo can use the overload
// below and skip the scan.
Value Invoke(Validate& self, std::string_view name, std::span<Value> args) {
  const MethodInfo* method = FindMethod(name);
  if (method == nullptr) throw ComponentError(kNoSuchMethod);
  return Invoke(self, *method, args);
}

Value Invoke(Validate& self, const MethodInfo& method, std::span<Value> args) {
  // The count must match exactly: a shorter list is refused, not padded. This also keeps the loop
  // below within slots.
  if (args.size() != method.params.size()) throw ComponentError(kWrongArgumentCount);
  // Every argument reaches the method by reference, so that a written one lands
  // in the caller's value. A 16-bit parameter is coerced first, as the
  // automation layer coerces a VARIANT into a typed parameter.
  std::array<Value, 12> slots;  // the most parameters any method has
  // A reference slot points into args, so the caller's values must stay in place until the call
  // returns. A 16-bit slot holds a converted copy, so a change to it would not reach the caller.
  for (size_t i = 0; i < args.size(); ++i)
    slots[i] =
        method.params[i].kind == ParamKind::kInt16 ? Value(AsInt16(args[i])) : Value::Ref(&args[i]);
  // Only the filled slots are passed on: a method with two parameters sees a span of two, not
  // twelve.
  return method.invoke(self, std::span<Value>(slots.data(), args.size()));
}

}  // namespace gatekin
