#include <gtest/gtest.h>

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

TEST(PasswordHash, GeneratedPasswordsAreLongAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string p = GeneratePassword();
    EXPECT_EQ(p.size(), 16u);
    for (char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quillapi
