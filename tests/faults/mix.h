// The mixed calls that the restart and load tests make from many threads:
// each thread signs in as a user of its own, so that every answer is known.
#ifndef GATEKIN_TESTS_FAULTS_MIX_H_
#define GATEKIN_TESTS_FAULTS_MIX_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/conversions.h"
#include "gatekin/validate.h"
#include "tests/data/harness.h"
#include "tests/outcome.h"

namespace gatekin::testing {

// How one call ended. kFailureAnswered: the method answered a failure as its
// rules say ("N", or the failure number); kWrong: anything no rule allows.
enum class Ending { kRight, kFailureAnswered, kError, kWrong };

struct Ended {
  Ending ending;
  std::string outcome;  // as Outcome writes it: "#N" for a ComponentError
};

// Fresh tables with users "u0" ... "u<users-1>", each with password "pw",
// level 3, counters 3 and one former password.
inline void AddMixUsers(const Dialect& d, int users) {
  ResetTables(d);
  for (int u = 0; u < users; ++u) {
    const std::u16string name = u"'u" + IntegerText(u) + u"'";
    Exec(d, u"INSERT INTO " + Delimited(d, u"Users") + u" (" + Delimited(d, u"UserName") + u", " +
                Delimited(d, u"Password") + u", " + Delimited(d, u"Level") +
                u", RetryCounter, GraceLogins) VALUES (" + name + u", 'pw', '3', 3, 3)");
    Exec(d, u"INSERT INTO PasswordHistory (UsersName, UsersPassword) VALUES (" + name +
                u", 'old-pw')");
  }
}

// The calls of one user, made in turn by one thread: GetAccessLevel,
// CheckPasswordOK, ResetRetryCounter to 5, CheckRetryCounter,
// UpdateLoginAttempts, checkPrevPasswords, and again.
class MixedCaller {
 public:
  MixedCaller(const Dialect& d, int user)
      : dsn_(d.dsn), uid_(d.uid), pwd_(d.pwd), name_(u"u" + IntegerText(user)) {}

  Ended Call(int64_t i) {
    switch (i % 6) {
      case 0:
        return Judge(Outcome([&] {
                       return v_.GetAccessLevel(dsn_, uid_, pwd_, u"Users", u"UserName",
                                                u"Password", u"Level", name_, u"pw");
                     }),
                     "3", false);
      case 1:
        return Judge(Outcome([&] {
                       return v_.CheckPasswordOK(dsn_, uid_, pwd_, u"Users", u"UserName",
                                                 u"Password", name_, u"pw", u"Ignore");
                     }),
                     "Y", true);
      case 2: {
        Ended e = Judge(Outcome([&] {
                          return v_.ResetRetryCounter(dsn_, uid_, pwd_, u"Users", u"UserName",
                                                      name_, int16_t{5});
                        }),
                        "Y", true);
        reset_ = e.ending == Ending::kRight;
        return e;
      }
      case 3: {
        Ended e =
            Judge(Outcome([&] {
                    return v_.CheckRetryCounter(dsn_, uid_, pwd_, u"Users", u"UserName", name_);
                  }),
                  "4", false);
        // After a reset that did not answer "Y" the counter holds whatever it held.
        if (!reset_ && e.ending == Ending::kWrong && IsInteger(e.outcome))
          e.ending = Ending::kRight;
        return e;
      }
      case 4:
        return Judge(Outcome([&] {
                       return v_.UpdateLoginAttempts(dsn_, uid_, pwd_, u"Users", name_, u"1");
                     }),
                     "Y", true);
      default:
        return Judge(Outcome([&] {
                       return v_.checkPrevPasswords(dsn_, uid_, pwd_, name_, u"fresh-pw",
                                                    int16_t{3});
                     }),
                     "Y", false);
    }
  }

 private:
  static bool IsInteger(const std::string& s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    return i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
  }

  // answers_failures: the method answers a failure instead of throwing it.
  static Ended Judge(std::string outcome, const char* right, bool answers_failures) {
    Ending ending = Ending::kWrong;
    if (outcome == right) {
      ending = Ending::kRight;
    } else if (outcome.starts_with("#")) {
      ending = Ending::kError;
    } else if (answers_failures && (outcome == "N" || outcome.starts_with("@i4:-") ||
                                    (outcome.starts_with("-") && IsInteger(outcome)))) {
      ending = Ending::kFailureAnswered;
    }
    return {ending, std::move(outcome)};
  }

  Validate v_;
  Value dsn_, uid_, pwd_, name_;
  bool reset_ = false;
};

// The resident memory of this process in bytes.
inline int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

}  // namespace gatekin::testing

#endif  // GATEKIN_TESTS_FAULTS_MIX_H_
