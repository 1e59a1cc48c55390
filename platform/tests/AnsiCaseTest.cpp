/*
 * Checks that the case helpers fold and compare only ASCII letters, byte by byte. It also checks
 * how FindText treats start positions, empty needles and multibyte text.
 */
#include <gtest/gtest.h>

#include "platform/AnsiCase.h"

namespace platform {
namespace {

TEST(AnsiCase, OnlyAsciiLettersFold) {
  // Bytes above 0x7F stay; a trail byte in A-Z folds, byte by byte.
  EXPECT_EQ(LowerCase("AbC-\xB0\xC1\xB0\x41"), "abc-\xB0\xC1\xB0\x61");
  EXPECT_EQ(UpperCase("aBc@`\xE1"), "ABC@`\xE1");
  EXPECT_TRUE(SameText("Index_TID", "INDEX_tid"));
  // '@' (0x40) and '`' (0x60) differ only in the case bit 0x20 but are not letters, so they stay
  // unequal.
  EXPECT_FALSE(SameText("@", "`"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_LT(CompareText("ab", "AB\x80"), 0);
  EXPECT_LT(CompareText("z", "\x80"), 0);  // bytes above 0x7F sort after ASCII
}

TEST(AnsiCase, FindText) {
  struct Case {
    const char* hay;
    const char* needle;
    std::size_t pos;
    std::size_t expected;
  } cases[] = {
      {"x document.Write(", "DOCUMENT.write", 0, 2},
      {"abcabc", "BC", 2, 4},
      {"abc", "", 1, 1},
      {"abc", "", 3, 3},
      {"abc", "", 4, std::string_view::npos},
      {"abc", "abcd", 0, std::string_view::npos},
      {"ab", "b", 5, std::string_view::npos},
      {"x\xB0\xC1", "\xB0\xE1", 0, std::string_view::npos},
  };
  // An empty needle is found at any start up to the haystack's length; a start past it, or a
  // needle longer than the haystack, gives npos.
  for (const auto& c : cases)
    EXPECT_EQ(FindText(c.hay, c.needle, c.pos), c.expected) << c.hay << " / " << c.needle;
}

}  // namespace
}  // namespace platform
