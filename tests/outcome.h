// Test helper: the outcome of a call as one comparable string.
#ifndef GATEKIN_TESTS_OUTCOME_H_
#define GATEKIN_TESTS_OUTCOME_H_

#include <string>
#include <type_traits>

#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin::testing {

// What fn answered, as Describe writes it, or "#N" when it threw ComponentError N.
template <typename F>
std::string Outcome(F&& fn) {
  try {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_same_v<R, Value>)
      return Describe(fn());
    else
      return Describe(Value(fn()));
  } catch (const ComponentError& e) {
    return "#" + std::to_string(e.number());
  }
}

// A failure number as Outcome writes it: answered by the method as its text
// result ("-2147217865"), or thrown ("#-2147217865").
inline std::string Answered(int32_t number) { return std::to_string(number); }
inline std::string Thrown(int32_t number) { return "#" + std::to_string(number); }

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace gatekin::testing

#endif  // GATEKIN_TESTS_OUTCOME_H_
