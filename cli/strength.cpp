/*
 * Runs libzxcvbn on a password and turns its list of matches into an estimate in bits and a few
 * plain phrases.
 */
#include "cli/strength.h"

#include <zxcvbn.h>

#include <algorithm>
#include <memory>

namespace gatekin::cli {
namespace {

struct InfoFree {
  void operator()(ZxcMatch_t* info) const noexcept { ZxcvbnFreeInfo(info); }
};

// What a match of `type` is, in the words of check's reason; empty for none.
std::string KindOf(int type) {
  // Indexed by match type, so the order must follow the library's constants.
  static constexpr const char* kKinds[] = {
      "",  // NON_MATCH
      "characters of no pattern",
      "a dictionary word",
      "a dictionary word with look-alike substitutions",
      "the user name",
      "the user name with look-alike substitutions",
      "a run of one character",
      "a sequence of letters or digits",
      "a keyboard pattern",
      "a date",
      "a year",
      "the part past the first 100 bytes, counted low",
  };
  // The repeat flag is masked off for the lookup and tested again below: a repeated date gives "a
  // date, repeated".
  const int kind = type & ~MULTIPLE_MATCH;
  if (kind < NON_MATCH || kind > LONG_PWD_MATCH) return "a pattern";
  std::string text = kKinds[kind];
  return !text.empty() && (type & MULTIPLE_MATCH) ? text + ", repeated" : text;
}

}  // namespace

Strength EstimateStrength(const std::string& password, const std::string& user) {
  // The library reads this list up to the null pointer.
  const char* words[] = {user.c_str(), nullptr};
  ZxcMatch_t* first = nullptr;
  Strength strength{ZxcvbnMatch(password.c_str(), user.empty() ? nullptr : words, &first), {}};
  // Takes ownership before the loop, whose string allocations could throw and leak the list.
  const std::unique_ptr<ZxcMatch_t, InfoFree> info(first);
  for (const ZxcMatch_t* m = info.get(); m != nullptr; m = m->Next) {
    std::string kind = KindOf(m->Type);
    if (!kind.empty() &&
        std::find(strength.found.begin(), strength.found.end(), kind) == strength.found.end())
      strength.found.push_back(std::move(kind));
  }
  return strength;
}

}  // namespace gatekin::cli
