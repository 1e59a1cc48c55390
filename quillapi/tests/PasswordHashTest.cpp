/*
 * Tests hashing through its results alone: two hashes of one password differ yet both verify, near
 * misses of the password fail, and malformed strings never verify. A hash whose cost fields differ
 * from the ones this library writes, or exceed them, is refused by both IsPasswordHash and
 * VerifyPassword, while a cheaper hash still passes. Generated passwords are checked for length,
 * characters and distinctness.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>
#include <set>

#include "quillapi/PasswordHash.h"

namespace quillapi {
namespace {

TEST(PasswordHash, VerifiesOnlyTheRightPassword) {
  std::string a, b;
  ASSERT_TRUE(HashPassword("secret", a));
  ASSERT_TRUE(HashPassword("secret", b));
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_TRUE(IsPasswordHash(a));
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(a, "secret"));
  EXPECT_TRUE(VerifyPassword(b, "secret"));
  EXPECT_FALSE(VerifyPassword(a, "Secret"));
  EXPECT_FALSE(VerifyPassword(a, ""));
  EXPECT_FALSE(VerifyPassword(a, "secret "));
}

TEST(PasswordHash, MalformedHashesNeverVerify) {
  for (const char* bad : {"", "secret", "$argon2id$", "$argon2i$v=19$m=8,t=1,p=1$x$y"})
    EXPECT_FALSE(VerifyPassword(bad, "secret")) << bad;
}

// Costs are read from a file: only those this library writes (or less) are
// computed; a hash naming gigabytes of memory or millions of passes never is.
TEST(PasswordHash, CostsBeyondWhatIsWrittenAreRefused) {
  std::string good;
  ASSERT_TRUE(HashPassword("secret", good));
  // The library's own hashes must start with exactly these costs; each case below swaps in other
  // cost fields before the same salt and digest.
  const std::string prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
  ASSERT_EQ(good.substr(0, prefix.size()), prefix);
  const std::string rest = good.substr(prefix.size());
  struct Case {
    const char* Params;
    bool Accepted;
  };
  const Case cases[] = {
      {"m=19456,t=2,p=1", true},         {"m=4194304,t=2,p=1", false},
      {"m=19456,t=3000000,p=1", false},  {"m=19457,t=2,p=1", false},
      {"m=19456,t=3,p=1", false},        {"m=19456,t=2,p=4", false},
      {"m=19456,t=0,p=1", false},        {"m=4,t=2,p=1", false},
      {"m=99999999999,t=2,p=1", false},  {"m=,t=2,p=1", false},
      {"t=2,m=19456,p=1", false},
  };
  for (const Case& c : cases) {
    // Only the cost fields differ from good, so a refusal comes from them alone: for example,
    // m=19457 is one KiB above the written memory cost and is refused.
    const std::string hash = std::string("$argon2id$v=19$") + c.Params + "$" + rest;
    EXPECT_EQ(IsPasswordHash(hash), c.Accepted) << c.Params;
    EXPECT_EQ(VerifyPassword(hash, "secret"), c.Accepted) << c.Params;
  }
  // Lower costs, as an older setting may have written, still verify.
  std::string cheap(crypto_pwhash_STRBYTES, '\0');
  // The arguments are the password length 6, one pass and 8192 bytes of memory (m=8 in the
  // string), all below the written t=2 and m=19456.
  ASSERT_EQ(crypto_pwhash_str(cheap.data(), "secret", 6, 1, 8192), 0);
  // The buffer holds a NUL-terminated string padded with zeros; cutting at the first NUL leaves
  // just the hash text.
  cheap.resize(std::strlen(cheap.c_str()));
  EXPECT_TRUE(IsPasswordHash(cheap)) << cheap;
  EXPECT_TRUE(VerifyPassword(cheap, "secret"));
}

TEST(PasswordHash, GeneratedPasswordsAreLongAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string p = GeneratePassword();
    EXPECT_EQ(p.size(), 16u);
    for (char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
    seen.insert(p);
  }
  // Fifty calls must give fifty different passwords.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quillapi
