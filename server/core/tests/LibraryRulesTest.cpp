// The small rules every library command relies on: library names, numbers
// from requests and the comparison of node password digests.
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "server/core/LibraryService.h"

namespace server {
namespace {

TEST(LibraryRules, PlainLibraryNames) {
  const std::pair<std::string, bool> cases[] = {
      {"A.QLRY", true},
      {"notes.qlry", true},
      {platform::Utf8ToAnsi("资料库.QLRY"), true},
      // A two-byte character whose trail byte is 0x5C is no separator.
      {std::string("\x95\x5C.QLRY"), true},
      {"", false},
      {".QLRY", false},
      {"..QLRY", false},
      {".hidden.QLRY", false},
      {"../A.QLRY", false},
      {"sub/A.QLRY", false},
      {"sub\\A.QLRY", false},
      {"/abs.QLRY", false},
      {"C:A.QLRY", false},
      {"A.QLRY.IDX", false},
      {"A.QLRYX", false},
      {"DbFiles.dat", false},
      {std::string("A\0.QLRY", 7), false},
      {"A\n.QLRY", false},
      // The library list quotes and separates names with these.
      {"A\"B.QLRY", false},
      {"A,B.QLRY", false},
      {"\",\"B.QLRY", false},
      // Nor can the clients' file names hold these.
      {"A*.QLRY", false},
      {"A?.QLRY", false},
      {"A<B>.QLRY", false},
      {"A|B.QLRY", false},
      {"A]]>.QLRY", false},
      {std::string(300, 'a') + ".QLRY", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainLibraryName(name), plain) << name;
}

TEST(LibraryRules, NumbersFromRequests) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"12", 12},
      {"-1", -1},
      {"+7", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {"2147483648", std::nullopt},    // beyond a 32-bit id
      {"4294967298", std::nullopt},    // whose low bits would name node 2
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"1 or 1=1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInteger(text), value) << text;
}

TEST(LibraryRules, SecretsCompareWhole) {
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_TRUE(SameSecret("0cc175b9c0f1b6a831c399e269772661", "0cc175b9c0f1b6a831c399e269772661"));
  EXPECT_FALSE(SameSecret("0cc175b9c0f1b6a831c399e269772661", "0cc175b9c0f1b6a831c399e269772662"));
  EXPECT_FALSE(SameSecret("0cc175b9c0f1b6a831c399e269772661", "0cc175b9c0f1b6a8"));
  EXPECT_FALSE(SameSecret("abc", ""));
}

}  // namespace
}  // namespace server
