// The stored forms of passwords, without a data source: strings made by
// other implementations verify, and the setting's names.
#include "foundation/password_hash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin {
namespace {

TEST(PasswordHash, ReadsStringsThatOtherImplementationsWrote) {
  // PBKDF2-HMAC-SHA-256 of "Linux-Pw1", 1,000 iterations, 16 zero bytes of
  // salt, as Python's hashlib computes it: older parameters, so stale.
  const std::u16string pbkdf2 =
      u"$pbkdf2-sha256$i=1000$AAAAAAAAAAAAAAAAAAAAAA$oSknwfYPaV2QrlD2qc4WGO4nWtDOG346dRNBrqCDiwI";
  EXPECT_TRUE(IsStoredHash(pbkdf2));
  EXPECT_EQ(PasswordCheck(u"Linux-Pw1").Against(pbkdf2), PasswordCheck::kMatchStale);
  EXPECT_EQ(PasswordCheck(u"Linux-Pw2").Against(pbkdf2), PasswordCheck::kNoMatch);

  // argon2id, as libsodium writes it at its smallest cost.
  ASSERT_GE(sodium_init(), 0);
  char argon2[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str_alg(argon2, "Secret1", 7, crypto_pwhash_OPSLIMIT_MIN,
                                  crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13),
            0);
  const std::u16string stored = FromUtf8(argon2);
  EXPECT_TRUE(IsStoredHash(stored)) << argon2;
  EXPECT_EQ(PasswordCheck(u"Secret1").Against(stored), PasswordCheck::kMatchStale);
  EXPECT_EQ(PasswordCheck(u"Secret2").Against(stored), PasswordCheck::kNoMatch);
}

TEST(PasswordHash, WritesCurrentHashesThatVerify) {
  const std::u16string h = HashPassword(u"пароль🔑");
  EXPECT_TRUE(ToUtf8(h).starts_with("$pbkdf2-sha256$i=600000$")) << ToUtf8(h);
  EXPECT_NE(h, HashPassword(u"пароль🔑"));  // a salt of its own each time
  EXPECT_EQ(PasswordCheck(u"пароль🔑").Against(h), PasswordCheck::kMatch);
  EXPECT_THROW(HashPassword(std::u16string(1, u'\xD800')), ComponentError);
}

TEST(PasswordHash, ClearValuesCompareExactly) {
  struct Case {
    std::u16string offered, stored;
    PasswordCheck::Result want;
  };
  const Case kCases[] = {
      {u"Secret1", u"Secret1", PasswordCheck::kMatchStale},  // hashed at the next sign-in
      {u"Secret1", u"secret1", PasswordCheck::kNoMatch},
      {u"Secret1", u"Secret1 ", PasswordCheck::kNoMatch},
      {u"", u"", PasswordCheck::kMatchStale},
      {u"$x", u"$x", PasswordCheck::kNoMatch},  // looks hashed: never read as clear text
      // An unpaired surrogate becomes U+FFFD in UTF-8, yet matches nothing.
      {std::u16string(1, u'\xD800'), u"\uFFFD", PasswordCheck::kNoMatch},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.offered) + " / " + ToUtf8(c.stored));
    EXPECT_EQ(PasswordCheck(c.offered, false).Against(c.stored), c.want);
  }
}

TEST(PasswordHash, SettingNames) {
  EXPECT_EQ(PasswordFormNamed(""), PasswordForm::kClear);
  EXPECT_EQ(PasswordFormNamed("Clear"), PasswordForm::kClear);
  EXPECT_EQ(PasswordFormNamed("PBKDF2-SHA256"), PasswordForm::kPbkdf2Sha256);
  for (const char* unknown : {"argon2id", "pbkdf2", "clear ", "bcrypt", "none"})
    EXPECT_EQ(PasswordFormNamed(unknown), std::nullopt) << unknown;
}

}  // namespace
}  // namespace gatekin
