#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace platform {
namespace {

struct Case {
  const char* name;
  std::string ansi;  // code page 936 bytes
  std::string utf8;
};

// Expected bytes produced with iconv(1) and checked against the Windows code page 936 table.
const Case kCases[] = {
    {"ascii", "OPNAME 1<&>", "OPNAME 1<&>"},
    {"chinese", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"euro at 0x80", "\x80", "\xE2\x82\xAC"},
    {"mixed",
     "a\xD6\xD0"
     "b",
     "a\xE4\xB8\xAD"
     "b"},
    {"empty", "", ""},
};

TEST(CodePage, AnsiAndUtf8BothWays) {
  for (const auto& c : kCases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.name;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.name;
    EXPECT_EQ(WideToAnsi(AnsiToWide(c.ansi)), c.ansi) << c.name;
  }
}

// The check steps over many bytes at once: a high byte is found wherever it
// stands, in texts shorter and longer than a step.
TEST(CodePage, AHighByteAnywhereMakesATextNonAscii) {
  for (size_t length : {0, 1, 7, 8, 31, 32, 33, 64, 95}) {
    const std::string plain(length, 'A');
    EXPECT_TRUE(IsAsciiText(plain)) << length;
    for (size_t at = 0; at < length; ++at)
      for (const char high : {'\x80', '\xD6', '\xFF'}) {
        std::string text = plain;
        text[at] = high;
        EXPECT_FALSE(IsAsciiText(text)) << length << " at " << at;
      }
  }
  EXPECT_TRUE(IsAsciiText(std::string("\x7F\x01 \0 z", 7)));
}

TEST(CodePage, UnconvertibleBytesAreReplacedNotDropped) {
  // A lone lead byte at the end, and a character outside code page 936 (U+1F600).
  EXPECT_EQ(AnsiToUtf8("a\xD6"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToAnsi("a\xF0\x9F\x98\x80z"), "a?z");
  // Malformed UTF-8 in the middle does not cut the rest of the text.
  EXPECT_EQ(Utf8ToAnsi("a\xFFz\xE4\xB8\xAD"), "a?z\xD6\xD0");
}

TEST(CodePage, UserDefinedAreasMapOntoPrivateUse) {
  struct Pair {
    const char* ansi;
    char16_t pua;
  };
  // The corners of the three user-defined areas and their private-use code points.
  const Pair pairs[] = {{"\xAA\xA1", 0xE000}, {"\xAF\xFE", 0xE233}, {"\xF8\xA1", 0xE234},
                        {"\xFE\xFE", 0xE4C5}, {"\xA1\x40", 0xE4C6}, {"\xA1\x80", 0xE505},
                        {"\xA7\xA0", 0xE765}};
  for (const auto& p : pairs) {
    std::u16string wide = AnsiToWide(p.ansi);
    ASSERT_EQ(wide.size(), 1u) << p.ansi;
    EXPECT_EQ(wide[0], p.pua) << p.ansi;
    EXPECT_EQ(WideToAnsi(wide), p.ansi);
  }
  EXPECT_EQ(Utf8ToAnsi(WideToUtf8(u"a\uE766b")), "a?b");  // past the last area
}

TEST(CodePage, NeverWritesFourByteGb18030Sequences) {
  // U+00FF is not in GBK; GB18030 would give a four-byte sequence.
  EXPECT_EQ(Utf8ToAnsi("\xC3\xBF"), "?");
}

TEST(CodePage, Big5) {
  EXPECT_EQ(Utf8ToBig5("\xE4\xB8\xAD\xE6\x96\x87"), "\xA4\xA4\xA4\xE5");
  EXPECT_EQ(Big5ToUtf8("\xA4\xA4\xA4\xE5"), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(CodePage, Utf16WithSurrogatesAndBadInput) {
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("a\xC0\xAF"), std::u16string(u"a\uFFFD"));  // overlong "/"
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
