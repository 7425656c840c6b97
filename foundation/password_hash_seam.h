// The tests' one switch on password hashing, outside the public headers and
// hidden in the shared library: hashes written after it take rounds
// iterations (1,000 at least, never more than the current figure), so that
// tables of many cases stay fast under the sanitizers. Verifying always reads
// a stored hash's own parameters.
#ifndef GATEKIN_FOUNDATION_PASSWORD_HASH_SEAM_H_
#define GATEKIN_FOUNDATION_PASSWORD_HASH_SEAM_H_

#include <cstdint>

namespace gatekin::testing_seam {
void SetPbkdf2Iterations(uint32_t rounds);
}  // namespace gatekin::testing_seam

#endif  // GATEKIN_FOUNDATION_PASSWORD_HASH_SEAM_H_
