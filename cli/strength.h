// The strength estimate of gatekin check: how hard a password is to guess
// for a search that tries dictionary words, the user's name and the common
// patterns first (libzxcvbn).
#ifndef GATEKIN_CLI_STRENGTH_H_
#define GATEKIN_CLI_STRENGTH_H_

#include <string>
#include <vector>

namespace gatekin::cli {

struct Strength {
  double bits;                     // log2 of the guesses needed
  std::vector<std::string> found;  // what the search found, in password order, each kind once
};

// Estimates `password` (UTF-8; the library reads it as bytes, up to a NUL).
// `user`, when not empty, counts as one more dictionary word. `found` names
// kinds of pattern only, never a character of the password.
Strength EstimateStrength(const std::string& password, const std::string& user);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_STRENGTH_H_
