/*
 * Turns passwords into salted PBKDF2-SHA256 text for storage and checks offered passwords against
 * stored values, which may be such text, an argon2id string or clear text. HashPassword draws a
 * random salt, derives the hash and writes both beside the round count, so that the stored text
 * holds what a later check needs. A PasswordCheck holds one offered password: Against picks the
 * comparison from the form of the stored value, and the destructor runs a derivation if none was
 * marked as spent. New hashes, the staleness test and that last derivation share one process-wide
 * atomic round count.
 */
#include "foundation/password_hash.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/password_hash_seam.h"
#include "gatekin/error.h"
#include "gatekin/value.h"

#ifdef _WIN32
#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <sodium.h>
#endif

namespace gatekin {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::string_view kPbkdf2Prefix = "$pbkdf2-sha256$";
constexpr std::string_view kArgon2Prefix = "$argon2id$";
constexpr size_t kSaltBytes = 16, kHashBytes = 32;

std::atomic<uint32_t> iterations{kPbkdf2Iterations};

// A character's position is its six-bit value. The set has no '$', so an encoded salt or hash
// can't upset the split in Fields.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unpadded. The byte 0x4D (77) gives 77 >> 2 = 19, 'T', and leaves the two bits 01, which line up
// as 010000 = 16, 'Q': "TQ". Older bits shifted off the top of the word have already been written.
std::string Base64(const Bytes& bytes) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    held += 8;
    while (held >= 6) out += kAlphabet[(bits >> (held -= 6)) & 63];
  }
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 63];
  return out;
}

// Base64 without padding, in its one canonical spelling (unused low bits
// zero); nullopt for anything else.
std::optional<Bytes> FromBase64(std::string_view text) {
  // One character over a multiple of four carries only six bits, too few for a byte, so no byte
  // string encodes to that length.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const size_t at = kAlphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(at);
    held += 6;
    if (held >= 8) out.push_back(static_cast<unsigned char>(bits >> (held -= 8)));
  }
  // The bits left over must be zero, or several texts would decode to the same bytes. "TQ" leaves
  // 0000 and gives 0x4D; "TR" leaves 0001 and is refused.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

// A whole decimal number in 1..max, no sign or leading zero.
std::optional<uint32_t> Number(std::string_view text, uint32_t max) {
  uint32_t n = 0;
  // Ten digits are enough for the largest uint32_t, 4294967295; from_chars reports a ten-digit
  // number above it as out of range. The test for a first '0' refuses zero as well as "007".
  if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
  return n;
}

// text split at '$' into exactly n parts.
std::optional<std::vector<std::string_view>> Fields(std::string_view text, size_t n) {
  // The parts are views into text, which must outlive them. Neighbouring separators give an empty
  // part: "a$$c" is three parts, the middle one empty.
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t end = text.find('$', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

struct Pbkdf2Hash {
  uint32_t iterations;
  Bytes salt, hash;
};

// "$pbkdf2-sha256$i=N$SALT$HASH" within the ceilings.
std::optional<Pbkdf2Hash> ReadPbkdf2(std::string_view stored) {
  if (!stored.starts_with(kPbkdf2Prefix)) return std::nullopt;
  auto fields = Fields(stored.substr(kPbkdf2Prefix.size()), 3);
  if (!fields || !(*fields)[0].starts_with("i=")) return std::nullopt;
  auto n = Number((*fields)[0].substr(2), kPbkdf2MaxIterations);
  auto salt = FromBase64((*fields)[1]);
  auto hash = FromBase64((*fields)[2]);
  // An empty field decodes to zero bytes without an error, so it is these size bounds that refuse
  // a missing salt or hash.
  if (!n || !salt || !hash || salt->size() < 8 || salt->size() > 64 || hash->size() < 16 ||
      hash->size() > 64)
    return std::nullopt;
  return Pbkdf2Hash{*n, std::move(*salt), std::move(*hash)};
}

// "$argon2id$v=19$m=M,t=T,p=P$SALT$HASH" within the ceilings.
bool ReadableArgon2(std::string_view stored) {
  if (!stored.starts_with(kArgon2Prefix)) return false;
  auto fields = Fields(stored.substr(kArgon2Prefix.size()), 4);
  if (!fields || (*fields)[0] != "v=19") return false;
  std::string_view params = (*fields)[1];
  const std::array<std::pair<std::string_view, uint32_t>, 3> kLimits{
      {{"m=", kArgon2MaxMemory}, {"t=", kArgon2MaxPasses}, {"p=", kArgon2MaxLanes}}};
  // The parameters must come in the order m, t, p, each once. The comma test wants a comma after
  // the first two and none after the third, so both "m=8,t=1" and a fourth parameter fail.
  for (size_t i = 0; i < kLimits.size(); ++i) {
    const size_t comma = params.find(',');
    std::string_view part = params.substr(0, comma);
    if (!part.starts_with(kLimits[i].first) || !Number(part.substr(2), kLimits[i].second) ||
        (comma == std::string_view::npos) != (i + 1 == kLimits.size()))
      return false;
    params = comma == std::string_view::npos ? "" : params.substr(comma + 1);
  }
  auto salt = FromBase64((*fields)[2]);
  auto hash = FromBase64((*fields)[3]);
  return salt && hash && salt->size() >= 8 && salt->size() <= 64 && hash->size() >= 16 &&
         hash->size() <= 64;
}

// ASCII alone: any other character makes a stored value no hash of ours.
std::optional<std::string> Ascii(std::u16string_view stored) {
  if (stored.size() > kMaxStoredLength) return std::nullopt;
  std::string out;
  for (char16_t c : stored) {
    // A NUL is refused too: VerifyArgon2 passes the text on as a C string, which would end there.
    if (c == 0 || c >= 0x80) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

bool HasUnpairedSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one is a pair, and both units are skipped: D83D DE00
    // passes. D83D at the end of the text, or DE00 with no high surrogate before it, is unpaired.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

#ifdef _WIN32
BCRYPT_ALG_HANDLE Hmac() {
  // Opened once, on first use; the language makes other threads wait for that initialization. The
  // handle is kept to the end of the process.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
      std::abort();  // no HMAC: nothing safe to hash or verify with
    return a;
  }();
  return algorithm;
}
#endif

Bytes Pbkdf2(std::string_view password, const Bytes& salt, uint32_t rounds, size_t size) {
  Bytes out(size);
#ifdef _WIN32
  if (!BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
          Hmac(), reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
          static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt.data()),
          static_cast<ULONG>(salt.size()), rounds, out.data(), static_cast<ULONG>(out.size()), 0)))
    throw ComponentError(kUnspecifiedFailure, "The system's PBKDF2 failed.");
#else
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    throw ComponentError(kUnspecifiedFailure, "OpenSSL's PBKDF2 failed.");
#endif
  return out;
}

Bytes RandomBytes(size_t size) {
  Bytes out(size);
#ifdef _WIN32
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw ComponentError(kUnspecifiedFailure, "The system gave no random salt.");
#else
  // Calling this again is harmless: sodium_init returns 1 when the library is already initialized,
  // and only a negative result is a failure.
  if (sodium_init() < 0) throw ComponentError(kUnspecifiedFailure, "libsodium would not start.");
  randombytes_buf(out.data(), out.size());
#endif
  return out;
}

// Equal sizes and contents, in time that depends on the size alone.
bool SameBytes(const void* a, const void* b, size_t size) {
#ifdef _WIN32
  // The system's libraries offer no constant-time comparison.
  const volatile unsigned char* x = static_cast<const unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const unsigned char*>(b);
  // Gathers the differences of all bytes with no early exit, and the volatile reads keep the
  // compiler from cutting the loop short.
  unsigned char differ = 0;
  for (size_t i = 0; i < size; ++i) differ |= x[i] ^ y[i];
  return differ == 0;
#else
  return sodium_memcmp(a, b, size) == 0;
#endif
}

bool VerifyPbkdf2(const Pbkdf2Hash& h, std::string_view password) {
  // Derives as many bytes as the stored hash has, so the two buffers passed to SameBytes have
  // equal sizes.
  const Bytes got = Pbkdf2(password, h.salt, h.iterations, h.hash.size());
  return SameBytes(got.data(), h.hash.data(), got.size());
}

bool VerifyArgon2(const std::string& stored, const std::string& password) {
#ifdef _WIN32
  (void)stored;
  (void)password;
  return false;  // the Windows build has no argon2id: such a row does not sign in there
#else
  // A library that will not start counts as no match here, whereas RandomBytes throws for it.
  if (sodium_init() < 0) return false;
  // The salt and cost parameters are read from the stored string by libsodium itself; 0 means the
  // password matches.
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
#endif
}

}  // namespace

namespace testing_seam {
// Clamps the count between 1000 and kPbkdf2Iterations: 10 is stored as 1000. A change also moves
// the line below which PasswordCheck calls a hash stale.
void SetPbkdf2Iterations(uint32_t rounds) {
  iterations.store(rounds < 1000 ? 1000 : rounds > kPbkdf2Iterations ? kPbkdf2Iterations : rounds);
}
}  // namespace testing_seam

// An empty setting means clear text. An unknown name gives nullopt instead of a default, so the
// caller has to decide.
std::optional<PasswordForm> PasswordFormNamed(std::string_view setting) {
  if (setting.empty() || SameIgnoringAsciiCase(setting, "clear")) return PasswordForm::kClear;
  if (SameIgnoringAsciiCase(setting, "pbkdf2-sha256")) return PasswordForm::kPbkdf2Sha256;
  return std::nullopt;
}

std::u16string HashPassword(std::u16string_view password) {
  if (HasUnpairedSurrogate(password))
    throw ComponentError(
        kDataError, "The password holds an unpaired surrogate; nothing was written.", "22021", 0);
  // Loaded once, so that the count written into the text is the one the hash was derived with even
  // if the setting changes meanwhile.
  const uint32_t rounds = iterations.load();
  const Bytes salt = RandomBytes(kSaltBytes);
  const Bytes hash = Pbkdf2(ToUtf8(password), salt, rounds, kHashBytes);
  return FromUtf8(std::string(kPbkdf2Prefix) + "i=" + std::to_string(rounds) + "$" + Base64(salt) +
                  "$" + Base64(hash));
}

bool IsStoredHash(std::u16string_view stored) {
  const auto ascii = Ascii(stored);
  return ascii && (ReadPbkdf2(*ascii) || ReadableArgon2(*ascii));
}

// Looks at the first character only, where IsStoredHash reads the whole value. A value can
// therefore look hashed and still not be readable as a hash.
bool LooksHashed(std::u16string_view stored) { return stored.starts_with(u'$'); }

// With even_out false, spent_ starts true and the destructor does nothing.
PasswordCheck::PasswordCheck(std::u16string_view offered, bool even_out)
    : offered_(ToUtf8(offered)), offerable_(!HasUnpairedSurrogate(offered)), spent_(!even_out) {}

// If Against met no readable hash, or was not called, this runs one derivation at the current
// round count, so that a check against clear text or no row at all costs about as much as one
// against a hash written now.
PasswordCheck::~PasswordCheck() {
  if (spent_) return;
  // A salt and result that no password is known to give.
  const Pbkdf2Hash dummy{iterations.load(), Bytes(kSaltBytes, 0x5a), Bytes(kHashBytes, 0)};
  try {
    (void)VerifyPbkdf2(dummy, offered_);
  } catch (...) {
    // Only time is spent here; a destructor throws nothing.
  }
}

PasswordCheck::Result PasswordCheck::Against(std::u16string_view stored) {
  if (!LooksHashed(stored)) {
    const std::string clear = ToUtf8(stored);
    // The sizes are compared first because SameBytes reads the same number of bytes from both
    // buffers.
    const bool same = offerable_ && !HasUnpairedSurrogate(stored) &&
                      clear.size() == offered_.size() &&
                      SameBytes(clear.data(), offered_.data(), clear.size());
    // Clear text never gives kMatch, only kMatchStale.
    return same ? kMatchStale : kNoMatch;
  }
  const auto ascii = Ascii(stored);
  if (!ascii) return kNoMatch;
  if (auto h = ReadPbkdf2(*ascii)) {
    // Set before the derivation, so that the destructor does not add a second one even if Pbkdf2
    // throws.
    spent_ = true;
    if (!offerable_ || !VerifyPbkdf2(*h, offered_)) return kNoMatch;
    // Stale means weaker than or unlike what HashPassword writes now: fewer rounds, a salt under
    // 16 bytes or a hash that is not 32. More rounds than the current count are not stale.
    const bool stale = h->iterations < iterations.load() || h->salt.size() < kSaltBytes ||
                       h->hash.size() != kHashBytes;
    return stale ? kMatchStale : kMatch;
  }
  if (ReadableArgon2(*ascii)) {
    spent_ = true;
    // Another algorithm than the one written now: it is written again.
    return offerable_ && VerifyArgon2(*ascii, offered_) ? kMatchStale : kNoMatch;
  }
  // A value that starts with '$' but reads as neither form matches nothing; it is not compared as
  // clear text.
  return kNoMatch;
}

}  // namespace gatekin
