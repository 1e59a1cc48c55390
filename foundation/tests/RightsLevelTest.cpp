#include <gtest/gtest.h>

#include "foundation/AutoCursor.h"
#include "foundation/RightsLevel.h"

using namespace foundation;

TEST(RightsLevel, OpenRightsTexts) {
  // The layout the server and the rights editor write: a line break, the
  // read-write users as "2:<id>", a line break, the read-only users as
  // "1:<id>", and a closing line break.
  const std::string text = "\n\n2:7\n2:bob\n\n\n1:alice\n1:15\n\n";
  struct Case {
    std::string rights, user;
    int level;
  } cases[] = {
      {text, "bob", 2},
      {text, "7", 2},
      {text, "alice", 1},
      {text, "15", 1},
      {text, "5", 3},
      {text, "carol", 3},
      {"", "anyone", 2},
      {"1:alice\n2:bob\n", "alice", 1},
      {"1:alice\n2:bob", "bob", 3},  // the last line lacks its line feed
      {":x\n", "x", 3},
      {"a:x\n", "x", 3},
      {"9:x\n", "x", 9},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRightsLevel(c.rights, c.user), c.level) << c.user;
}

TEST(Md5Hex, RfcSuiteAndCodePageBytes) {
  // Expected digests from python3 hashlib.md5; the last input is the code
  // page 936 bytes of a Chinese password.
  struct Case {
    std::string text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"\xbd\xda\xb5\xe3\xc3\xdc\xc2\xeb", "1db955a7f80cd5bf6bff0d4151d820a4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest);
  EXPECT_EQ(Md5Hex(std::string("a\0b", 3)).size(), 32u);
}

TEST(AutoCursor, InnerScopeRestoresTheDefault) {
  std::vector<int> seen;
  platform::SetCursorHook([&](int c) { seen.push_back(c); });
  {
    TAutoCursor outer;
    EXPECT_EQ(platform::ScreenCursor(), platform::crHourGlass);
    { TAutoCursor inner; }
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
  }
  platform::SetCursorHook(nullptr);
  EXPECT_EQ(seen, (std::vector<int>{platform::crHourGlass, platform::crHourGlass,
                                    platform::crDefault, platform::crDefault}));
}
