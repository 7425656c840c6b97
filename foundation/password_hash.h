// Passwords at rest: the stored form a data source keeps (clear text, or a
// salted slow hash written as a PHC string), and the one check of an offered
// password against what a row holds.
#ifndef GATEKIN_FOUNDATION_PASSWORD_HASH_H_
#define GATEKIN_FOUNDATION_PASSWORD_HASH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gatekin {

// How a data source keeps passwords: its odbc.ini section's GatekinPasswords,
// "clear" (or absent) or "pbkdf2-sha256".
enum class PasswordForm { kClear, kPbkdf2Sha256 };

// The form a GatekinPasswords value names, case ignored; nullopt for any other.
std::optional<PasswordForm> PasswordFormNamed(std::string_view setting);

// What every hash written now uses: PBKDF2-HMAC-SHA-256, 600,000 iterations
// (OWASP's figure), a 16-byte random salt and a 32-byte result. A stored hash
// is read with its own parameters up to the ceilings, and refused beyond them,
// so that a row cannot make a sign-in cost more than a few current hashes.
constexpr uint32_t kPbkdf2Iterations = 600'000;
constexpr uint32_t kPbkdf2MaxIterations = 4 * kPbkdf2Iterations;
// argon2id rows (verified on Linux only): memory in KiB, passes, lanes.
constexpr uint32_t kArgon2MaxMemory = 65'536, kArgon2MaxPasses = 8, kArgon2MaxLanes = 4;
// Longer stored values are refused before they are read.
constexpr size_t kMaxStoredLength = 256;

// The stored form of password: "$pbkdf2-sha256$i=600000$SALT$HASH", salt and
// hash in base64 without padding, from the UTF-8 of the password. Throws
// ComponentError kDataError for a password holding an unpaired surrogate.
std::u16string HashPassword(std::u16string_view password);

// Whether stored is a hash this component reads (a known algorithm, well
// formed, within the ceilings), as against clear text or a broken hash.
bool IsStoredHash(std::u16string_view stored);

// Whether stored begins as a hash would ('$'): such a value is never read as
// clear text, so that a broken or foreign hash fails instead of matching the
// text of itself.
bool LooksHashed(std::u16string_view stored);

// One offered password checked against the stored values of a table whose
// data source hashes: each a stored hash, or (while a migration runs) clear
// text, compared exactly and in time that does not depend on where the texts
// differ. A value that looks hashed but is broken, foreign or beyond the
// ceilings never matches. With even_out, where no stored value cost a hash by
// the time the check is destroyed, it spends one on a fixed hash that nothing
// matches, so that an unknown name takes as long as a wrong password.
class PasswordCheck {
 public:
  enum Result { kNoMatch, kMatch, kMatchStale };  // stale: write it again as a current hash
  explicit PasswordCheck(std::u16string_view offered, bool even_out = true);
  ~PasswordCheck();
  PasswordCheck(const PasswordCheck&) = delete;
  PasswordCheck& operator=(const PasswordCheck&) = delete;

  Result Against(std::u16string_view stored);

 private:
  std::string offered_;  // UTF-8
  bool offerable_;       // no unpaired surrogate: a text that could have been stored
  bool spent_;
};

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_PASSWORD_HASH_H_
