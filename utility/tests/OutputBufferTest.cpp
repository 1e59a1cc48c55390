/*
 * Checks that PutText copies a text with its terminating zero only when both fit, never partly,
 * and always returns the text's full length. It also checks that TextFits agrees with what PutText
 * wrote.
 */
#include <gtest/gtest.h>

#include <string>

#include "utility/OutputBuffer.h"

using namespace utility;

TEST(OutputBuffer, WholeOrNothing) {
  struct Case {
    std::string text;
    std::size_t size;
    std::string written;
  } cases[] = {
      {"abc", 4, "abc"},
      {"abc", 3, ""},                       // no room for the zero: refused
      {"\xD6\xD0\xB9\xFA", 4, ""},          // never cut inside a character
      {"\xD6\xD0\xB9\xFA", 5, "\xD6\xD0\xB9\xFA"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    // Two '#' bytes past the given size act as guards, so a write beyond the size shows up in the
    // substr check.
    std::string buffer(c.size + 2, '#');
    EXPECT_EQ(PutText(c.text, buffer.data(), c.size), static_cast<long>(c.text.size()));
    EXPECT_STREQ(buffer.c_str(), c.written.c_str());
    EXPECT_EQ(buffer.substr(c.size), "##") << "wrote past the size";
    // Fits only when there is room for the zero: "abc" fits size 4 but not 3.
    EXPECT_EQ(TextFits(static_cast<long>(c.text.size()), c.size), !c.written.empty() || c.text.empty());
  }
  // A null buffer of size 0 still reports the length needed.
  EXPECT_EQ(PutText("abc", nullptr, 0), 3);  // the size-first call
  char one = '#';
  EXPECT_EQ(PutText("abc", &one, 0), 3);
  EXPECT_EQ(one, '#');
}
