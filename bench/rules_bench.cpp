// The composition rules, timed next to baselines in the same run:
//  - checkCharRep against the nested loop that the rule is written as;
//  - the four rules together against libpwquality set to check the same things,
//    on one password and on 10,000.
// Each benchmark first checks that both sides give the same answer, so a
// faster wrong answer cannot pass unnoticed.
#include <benchmark/benchmark.h>
#include <pwquality.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace {

using gatekin::Validate;
using gatekin::Value;

// The rule as it reads: for each position i, count the later positions j that
// hold the same code unit; R counts the positions that have any.
std::u16string NestedCharRep(const std::u16string& p, int16_t CharRep, int16_t RepMax) {
  const size_t n = p.size();
  int R = 0;
  for (size_t i = 1; i <= n; ++i) {
    int c = 0;
    for (size_t j = i + 1; j <= n; ++j) {
      if (p[j - 1] == p[i - 1]) ++c;
    }
    if (c > 0) ++R;
    if (c > CharRep || R > RepMax) return u"N";
  }
  return u"Y";
}

// n pairwise distinct code units, all in the BMP and none a surrogate, so that
// no repeat ever stops either walk early.
std::u16string Distinct(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(0x100 + i));
  return s;
}

constexpr int16_t kGenerous = 32767;
constexpr char16_t kMixed[] = u"Tr0ub4dor&3x";  // 'r' repeats once
constexpr int16_t kMixedCharRep = 2, kMixedRepMax = 3;

struct CharRepCase {
  std::u16string password;
  int16_t char_rep, rep_max;
};

CharRepCase DistinctCase(size_t length) { return {Distinct(length), kGenerous, kGenerous}; }
CharRepCase MixedCase() { return {kMixed, kMixedCharRep, kMixedRepMax}; }

void BM_CharRep_Component(benchmark::State& state, const CharRepCase& c) {
  const Value password(c.password);
  Validate v;
  if (v.checkCharRep(password, c.char_rep, c.rep_max) !=
      NestedCharRep(c.password, c.char_rep, c.rep_max)) {
    state.SkipWithError("checkCharRep and the nested loop disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(v.checkCharRep(password, c.char_rep, c.rep_max));
}

void BM_CharRep_NestedLoop(benchmark::State& state, const CharRepCase& c) {
  const Value password(c.password);
  for (auto _ : state) {
    // The same input as the component gets: the text of an automation value.
    benchmark::DoNotOptimize(NestedCharRep(password.text(), c.char_rep, c.rep_max));
  }
}

BENCHMARK_CAPTURE(BM_CharRep_Component, mixed12, MixedCase());
BENCHMARK_CAPTURE(BM_CharRep_Component, distinct12, DistinctCase(12));
BENCHMARK_CAPTURE(BM_CharRep_Component, distinct1000, DistinctCase(1000));
BENCHMARK_CAPTURE(BM_CharRep_Component, distinct32000, DistinctCase(32000));
BENCHMARK_CAPTURE(BM_CharRep_NestedLoop, mixed12, MixedCase());
BENCHMARK_CAPTURE(BM_CharRep_NestedLoop, distinct12, DistinctCase(12));
BENCHMARK_CAPTURE(BM_CharRep_NestedLoop, distinct1000, DistinctCase(1000));
BENCHMARK_CAPTURE(BM_CharRep_NestedLoop, distinct32000, DistinctCase(32000));

// The four rules together, the way a host runs them on a new password.
constexpr char kUser[] = "jsmith";
constexpr char kPassword[] = "Tr0ub4dor&3x";
constexpr int16_t kMinLength = 8, kMinCategories = 3;

bool ComponentAccepts(Validate& v, const Value& user, const Value& password) {
  Value count;
  v.CheckCategories(password, count);
  const bool length_ok = v.PasswordLength(password, Value(kMinLength)) == u"Y";
  const bool repeats_ok = v.checkCharRep(password, kMixedCharRep, kMixedRepMax) == u"Y";
  const bool name_ok = v.checkNameinPass(user, password) == u"Y";
  return length_ok && count.int16() >= kMinCategories && repeats_ok && name_ok;
}

void BM_Composition_Component(benchmark::State& state) {
  Validate v;
  const Value user(kUser), password(kPassword);
  if (!ComponentAccepts(v, user, password)) {
    state.SkipWithError("the component refuses the password");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ComponentAccepts(v, user, password));
}

// Length, classes, repeats and three-character pieces of the user name; the
// dictionary and everything else that needs no old password switched off.
pwquality_settings_t* PwqualitySettings() {
  pwquality_settings_t* pwq = pwquality_default_settings();
  const std::pair<int, int> kSettings[] = {
      {PWQ_SETTING_DICT_CHECK, 0},
      {PWQ_SETTING_MIN_LENGTH, kMinLength},
      {PWQ_SETTING_DIG_CREDIT, 0},
      {PWQ_SETTING_UP_CREDIT, 0},
      {PWQ_SETTING_LOW_CREDIT, 0},
      {PWQ_SETTING_OTH_CREDIT, 0},
      {PWQ_SETTING_MIN_CLASS, kMinCategories},
      {PWQ_SETTING_MAX_REPEAT, kMixedCharRep + 1},
      {PWQ_SETTING_MAX_CLASS_REPEAT, 0},
      {PWQ_SETTING_MAX_SEQUENCE, 0},
      {PWQ_SETTING_GECOS_CHECK, 0},
      {PWQ_SETTING_USER_CHECK, 1},
      {PWQ_SETTING_USER_SUBSTR, 3},
  };
  for (const auto& [setting, value] : kSettings) {
    if (pwquality_set_int_value(pwq, setting, value) != 0) {
      pwquality_free_settings(pwq);
      return nullptr;
    }
  }
  return pwq;
}

void BM_Composition_Pwquality(benchmark::State& state) {
  pwquality_settings_t* pwq = PwqualitySettings();
  if (pwq == nullptr) {
    state.SkipWithError("libpwquality refuses a setting");
    return;
  }
  if (pwquality_check(pwq, kPassword, nullptr, kUser, nullptr) < 0) {
    state.SkipWithError("libpwquality refuses the password");
  } else {
    for (auto _ : state) {
      benchmark::DoNotOptimize(pwquality_check(pwq, kPassword, nullptr, kUser, nullptr));
    }
  }
  pwquality_free_settings(pwq);
}

BENCHMARK(BM_Composition_Component);
BENCHMARK(BM_Composition_Pwquality);

// 10,000 different passwords of 8 to 16 printable ASCII characters, each one
// accepted by both sides, so that both run every check on every password and
// neither can pass a wrong answer; the same passwords, in the same order, for
// both. One iteration checks them all.
constexpr size_t kManyPasswords = 10000;

const std::vector<std::string>& ManyPasswords() {
  static const std::vector<std::string> passwords = [] {
    std::vector<std::string> kept;
    pwquality_settings_t* pwq = PwqualitySettings();
    if (pwq == nullptr) return kept;
    Validate v;
    const Value user(kUser);
    std::mt19937 random(20240611);
    for (size_t tried = 0; kept.size() < kManyPasswords && tried < 100 * kManyPasswords; ++tried) {
      std::string p(8 + random() % 9, ' ');
      for (char& c : p) c = static_cast<char>('!' + random() % 94);
      if (pwquality_check(pwq, p.c_str(), nullptr, kUser, nullptr) >= 0 &&
          ComponentAccepts(v, user, Value(p)))
        kept.push_back(std::move(p));
    }
    pwquality_free_settings(pwq);
    return kept;
  }();
  return passwords;
}

void BM_Composition_Component_Many(benchmark::State& state) {
  if (ManyPasswords().size() != kManyPasswords) {
    state.SkipWithError("too few passwords that both sides accept");
    return;
  }
  Validate v;
  const Value user(kUser);
  std::vector<Value> passwords;
  for (const std::string& p : ManyPasswords()) passwords.emplace_back(p);
  for (auto _ : state) {
    size_t accepted = 0;
    for (const Value& password : passwords) accepted += ComponentAccepts(v, user, password);
    if (accepted != kManyPasswords) {
      state.SkipWithError("the component refuses a password");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kManyPasswords);
}

void BM_Composition_Pwquality_Many(benchmark::State& state) {
  pwquality_settings_t* pwq = PwqualitySettings();
  if (pwq == nullptr || ManyPasswords().size() != kManyPasswords) {
    state.SkipWithError("libpwquality refuses a setting, or too few passwords");
    if (pwq != nullptr) pwquality_free_settings(pwq);
    return;
  }
  for (auto _ : state) {
    size_t accepted = 0;
    for (const std::string& p : ManyPasswords())
      accepted += pwquality_check(pwq, p.c_str(), nullptr, kUser, nullptr) >= 0;
    if (accepted != kManyPasswords) {
      state.SkipWithError("libpwquality refuses a password");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kManyPasswords);
  pwquality_free_settings(pwq);
}

// Named BM_<group>_<side>/<case>, as bench/run.sh pairs them.
BENCHMARK(BM_Composition_Component_Many)->Name("BM_Composition_Component/many10000");
BENCHMARK(BM_Composition_Pwquality_Many)->Name("BM_Composition_Pwquality/many10000");

}  // namespace

BENCHMARK_MAIN();
