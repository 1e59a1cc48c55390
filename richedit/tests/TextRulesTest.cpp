#include "richedit/TextRules.h"

#include <gtest/gtest.h>

namespace richedit {
namespace {

TEST(TextRulesTest, WordAtCursorRange) {
  struct Case {
    const char16_t* text;
    int pos;
    const char16_t* word;
  } cases[] = {
      {u"hello world", 0, u"hello "},
      {u"hello world", 2, u"hello "},
      {u"hello world", 6, u"world"},
      {u"hello world", 5, u"hello "},  // on the blank: the word before it
      {u"hello world", 11, u"world"},
      {u"a, b", 1, u", "},
      {u"中文字", 1, u"文"},
      {u"", 0, u""},
  };
  for (const Case& c : cases) {
    std::u16string text = c.text;
    auto [s, e] = WordAtCursorRange(text, c.pos);
    EXPECT_EQ(text.substr(s, e - s), std::u16string(c.word)) << c.pos;
  }
}

TEST(TextRulesTest, WordAroundInLine) {
  std::u16string line = u"one two three";
  EXPECT_EQ(WordAroundInLine(line, 0), u"one ");      // starts the line: the blank after
  EXPECT_EQ(WordAroundInLine(line, 5), u" two");      // the blank in front
  EXPECT_EQ(WordAroundInLine(line, 12), u" three");
  EXPECT_EQ(WordAroundInLine(u"solo", 2), u"solo");
  EXPECT_EQ(WordAroundInLine(line, 13), u"");
}

TEST(TextRulesTest, LineTailStartsOneBeforeTheCharacter) {
  std::u16string line = u"abcdefghij<:TOTI 7<00010>/> ";
  EXPECT_EQ(LineTailFrom(line, 9), u"ij<:TOTI 7<00010>/> ");
  EXPECT_EQ(LineTailFrom(line, 1), line);
  EXPECT_EQ(LineTailFrom(line, 0), line);
  EXPECT_EQ(LineTailFrom(line, 100), u"");
}

TEST(TextRulesTest, FindUrls) {
  std::u16string text = u"see http://a.b/c?d=1, www.x.org. and 中文https://q.r";
  auto urls = FindUrls(text);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(text.substr(urls[0].first, urls[0].second), u"http://a.b/c?d=1");
  EXPECT_EQ(text.substr(urls[1].first, urls[1].second), u"www.x.org");
  EXPECT_EQ(text.substr(urls[2].first, urls[2].second), u"https://q.r");
  EXPECT_TRUE(FindUrls(u"nohttp://x plain").empty());
}

TEST(TextRulesTest, SkipHidden) {
  // "ab" visible, 2..5 hidden, "f" visible.
  auto hidden = [](int i) { return i >= 2 && i <= 5; };
  EXPECT_EQ(SkipHidden(3, 1, 7, hidden), 6);
  EXPECT_EQ(SkipHidden(5, -1, 7, hidden), 2);
  EXPECT_EQ(SkipHidden(2, 1, 7, hidden), 2);  // in front of the run: a place of its own
  EXPECT_EQ(SkipHidden(6, -1, 7, hidden), 6);
}

}  // namespace
}  // namespace richedit
