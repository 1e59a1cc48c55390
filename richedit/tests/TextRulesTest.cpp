#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "richedit/TextRules.h"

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
  EXPECT_EQ(WordAroundInLine(line, 0), u"one ");  // starts the line: the blank after
  EXPECT_EQ(WordAroundInLine(line, 5), u" two");  // the blank in front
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

// After a change of [from, to), the URLs FindUrls finds in the stretch
// UrlScanStretch gives are those it finds there reading the whole text, and
// every URL that touches the change lies within the stretch.
TEST(TextRulesTest, UrlsOfAStretchAroundAChangeAreThoseOfTheWholeText) {
  const struct {
    const char16_t* text;
    int from, to;
  } cases[] = {
      {u"see http://a.b/c and more", 8, 9},      // inside a URL
      {u"see http://a.b/c and more", 4, 4},      // at its start
      {u"see http://a.b/c and more", 16, 16},    // at its end
      {u"words www.x.org. words", 10, 10},       // trailing punctuation stays out
      {u"long(www.in.paren)tail more", 2, 2},    // a URL after '(' in the same run
      {u"long(www.in.paren)tail more", 12, 13},  // and inside it
      {u"xhttp://not.a.link www.y.z", 3, 3},     // not at a word's start
      {u"a\u00e9www.after.accent b", 5, 5},      // after a letter beyond ASCII
      {u"\"news:q.r\" <mailto:a@b>", 3, 4},      // between quotes and angle marks
      {u"http://a.b", 0, 10},                    // all of it
      {u"", 0, 0},                               // nothing
      {u"plain words only", 20, 30},             // past the end
      {u"ftp://x.y/a(b)c, file://q", 9, 9},      // a run holding '(' and ')'
  };
  for (const auto& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()) + " @" + std::to_string(c.from));
    const auto [first, last] = UrlScanStretch(text, c.from, c.to);
    ASSERT_LE(0, first);
    ASSERT_LE(first, last);
    ASSERT_LE(last, static_cast<int>(text.size()));
    std::vector<std::pair<int, int>> inStretch;
    for (auto [at, length] : FindUrls(std::u16string_view(text).substr(first, last - first)))
      inStretch.emplace_back(first + at, length);
    std::vector<std::pair<int, int>> whole;
    for (auto [at, length] : FindUrls(text)) {
      const bool touches = at <= std::max(c.from, c.to) && at + length >= std::min(c.from, c.to);
      if (touches) {
        EXPECT_LE(first, at);
        EXPECT_LE(at + length, last);
      }
      if (at >= first && at < last) whole.emplace_back(at, length);
    }
    EXPECT_EQ(inStretch, whole);
  }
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
