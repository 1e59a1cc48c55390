#include "client/editcore/TextEdits.h"

#include <gtest/gtest.h>

#include <string>

#include "client/editcore/LinkMarkup.h"
#include "platform/CodePage.h"

using namespace editcore;

namespace {

std::u16string W(const char* utf8) {
  return platform::Utf8ToWide(utf8);
}

// A body with a link, built as the editor holds it, and which of its
// characters are hidden.
struct Body {
  std::u16string text;
  std::vector<bool> hidden;
  void Plain(const std::u16string& t) {
    text += t;
    hidden.resize(text.size(), false);
  }
  void Link(const TJumpLinkInfo& link) {
    Plain(link.Caption + u" ");
    text += BuildLinkMarkup(link);
    hidden.resize(text.size(), true);
    Plain(u" ");
  }
  TLockedFn Locked() const {
    return [this](int i) { return hidden[i]; };
  }
};

// Every link of the text can still be found from its caption and still
// names its target.
void ExpectLinksWork(const std::u16string& text, const std::vector<std::u16string>& captions) {
  size_t from = 0;
  for (const auto& caption : captions) {
    const size_t at = text.find(caption + u" " + kLinkPrefix, from);
    ASSERT_NE(std::u16string::npos, at) << platform::WideToUtf8(caption);
    for (size_t k = 0; k <= caption.size(); ++k) {
      auto span = LinkAt(text, static_cast<int>(at + k));
      ASSERT_TRUE(span);
      EXPECT_EQ(static_cast<int>(at), span->captionStart);
      EXPECT_EQ(Cp936Length(caption), TailLength(span->markup));
    }
    if (at > 0) {
      auto before = LinkAt(text, static_cast<int>(at) - 1);
      EXPECT_TRUE(!before || before->captionStart != static_cast<int>(at));
    }
    from = at + caption.size();
  }
}

}  // namespace

TEST(TextEdits, FindVisibleSkipsHiddenAndHonoursOptions) {
  Body b;
  b.Plain(u"Find the TOTI ");
  b.Link({u"see toti", u"12", u"", u"", jlNode});
  b.Plain(u"tail totiX");
  struct Case {
    const char* find;
    int from;
    TFindOptions options;
    int expected;
  } cases[] = {
      {"toti", 0, {}, 9},                     // case-insensitive by default
      {"toti", 10, {}, 18},                   // the caption, never the hidden "<:TOTI"
      {"toti", 19, {}, 46},                   // after the mark-up
      {"TOTI", 0, {true, false}, 9},          // match case
      {"toti", 0, {true, false}, 18},
      {"toti", 19, {false, true}, -1},        // "totiX" is no whole word
      {"<:TO", 0, {}, -1},                    // mark-up cannot be found
      {"", 0, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.find);
    EXPECT_EQ(c.expected, FindVisible(b.text, W(c.find), c.from, c.options, b.Locked()));
  }
}

TEST(TextEdits, ReplaceAllKeepsEveryLinkWorking) {
  Body b;
  b.Plain(u"a file and a path ");
  b.Link({u"a file", u"/tmp/a file.txt", u"", u"", jlFileOrUrl});
  b.Link({u"中文 file", u"7", u"2", u"a file.doc", jlNodeAdjunct});
  b.Plain(u"<BM1/> file");  // plain text that only looks like mark-up
  const auto edits = PlanReplaceAll(b.text, u"file", u"文件夹", {}, b.Locked());
  const std::u16string after = ApplyEdits(b.text, edits);
  // Targets and attachment names in the hidden mark-up are untouched.
  EXPECT_NE(std::u16string::npos, after.find(u"<:TOFI/tmp/a file.txt<00008>/>"));
  EXPECT_NE(std::u16string::npos, after.find(u"<:TOADa file.doc<00011>/>"));
  EXPECT_NE(std::u16string::npos, after.find(u"a 文件夹 and a path "));
  ExpectLinksWork(after, {u"a 文件夹", u"中文 文件夹"});
  // Every edit is sorted and disjoint, ready for one edit block.
  for (size_t i = 1; i < edits.size(); ++i)
    EXPECT_LE(edits[i - 1].start + edits[i - 1].length, edits[i].start);
}

TEST(TextEdits, ReplaceAllWhoseReplacementHoldsTheFindTextEnds) {
  const auto edits = PlanReplaceAll(u"aaa", u"a", u"aa", {}, nullptr);
  EXPECT_EQ(u"aaaaaa", ApplyEdits(u"aaa", edits));
}

TEST(TextEdits, DeleteBlanksTouchesOnlyVisibleAsciiBlanks) {
  Body b;
  b.Plain(u"a b\tc\u3000d ");
  b.Link({u"x y", u"/a b", u"", u"", jlFileOrUrl});
  b.Plain(u"e  f");
  const std::u16string after = ApplyEdits(b.text, PlanDeleteBlanks(b.text, b.Locked()));
  EXPECT_EQ(u"ab\tc\u3000dxy <:TOFI/a b<00002>/>ef", after);
  ExpectLinksWork(after, {u"xy"});
}

TEST(TextEdits, DeleteBlankLines) {
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"a\r\r\r\rb", u"a\r\rb"},
      {u"a\r \r\t\rb", u"a\r \rb"},
      {u"\r\r\ra", u"\ra"},  // the first paragraph stays
      {u"a\rb", u"a\rb"},
      {u"a\r\r", u"a\r"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, ApplyEdits(c.text, PlanDeleteBlankLines(c.text, nullptr)))
        << platform::WideToUtf8(c.text);
  }
  // A paragraph holding only hidden mark-up is not blank.
  const std::u16string t = u"a\r\r<BM1/>\r\rb";
  auto locked = [](int i) { return i >= 3 && i < 9; };
  EXPECT_EQ(t, ApplyEdits(t, PlanDeleteBlankLines(t, locked)));
}

TEST(TextEdits, HtmlEscapeOnParagraphsLeavesMarkupAlone) {
  Body b;
  b.Plain(u"1 < 2 & \"q\"\r");
  b.Link({u"a>b", u"9", u"", u"", jlNode});
  b.Plain(u"\rend");
  const std::u16string after = ApplyEdits(b.text, PlanHtmlEscape(b.text, b.Locked()));
  EXPECT_EQ(
      u"1&nbsp;&lt;&nbsp;2&nbsp;&amp;&nbsp;&quot;q&quot;\r<BR>\ra&gt;b <:TOTI9<00006>/>&nbsp;\r"
      u"<BR>\rend",
      after);
  ExpectLinksWork(after, {u"a&gt;b"});
  // "&" goes first, so entities written later are not escaped again.
  EXPECT_EQ(u"&amp;lt;", ApplyEdits(u"&lt;", PlanHtmlEscape(u"&lt;", nullptr)));
}

TEST(TextEdits, WidthConversionBothWaysOverARange) {
  Body b;
  b.Plain(u"Ab 1,~\u3000");
  b.Link({u"a b", u"9", u"", u"", jlNode});
  b.Plain(u"x");
  const int all = static_cast<int>(b.text.size());
  const auto edits = PlanWidthConversion(b.text, true, b.Locked(), 0, all);
  for (const auto& e : edits) {  // character for character, so formats stay
    if (!b.hidden[static_cast<size_t>(e.start)]) EXPECT_EQ(1, e.length);
  }
  const std::u16string full = ApplyEdits(b.text, edits);
  // The blank that holds the link together and its mark-up stay; its caption
  // grows from 3 to 6 bytes, so its length tail follows.
  EXPECT_EQ(u"\uFF21\uFF42\u3000\uFF11\uFF0C\uFF5E\u3000\uFF41\u3000\uFF42 <:TOTI9<00006>/>"
            u"\u3000\uFF58",
            full);
  ExpectLinksWork(full, {u"\uFF41\u3000\uFF42"});
  EXPECT_EQ(u"Ab 1,~ a b <:TOTI9<00003>/> x",
            ApplyEdits(full, PlanWidthConversion(full, false, b.Locked(), 0, all)));
  // Only the range changes; characters with no other width stay.
  const struct {
    std::u16string text;
    bool toFull;
    int from, to;
    std::u16string expected;
  } cases[] = {
      {u"abcd", true, 1, 3, u"a\uFF42\uFF43d"},
      {u"\uFF41\uFF42", false, 1, 9, u"\uFF41b"},
      {u"中文\t\r\uFF5F", true, 0, 5, u"中文\t\r\uFF5F"},
      {u"中文\uFF5F\u3001", false, 0, 4, u"中文\uFF5F\u3001"},
      {u"ab", true, 2, 2, u"ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected,
              ApplyEdits(c.text, PlanWidthConversion(c.text, c.toFull, nullptr, c.from, c.to)));
}

TEST(TextEdits, ChineseConversionRunByRun) {
  Body b;
  b.Plain(u"国家 ");
  b.Link({u"简体", u"/国", u"", u"", jlFileOrUrl});
  b.Plain(u"abc");
  const auto edits = PlanChineseConversion(b.text, true, b.Locked());
  for (const auto& e : edits) EXPECT_EQ(1, e.length);  // character for character: formats stay
  const std::u16string after = ApplyEdits(b.text, edits);
  EXPECT_EQ(u"國家 簡體 <:TOFI/国<00004>/> abc", after);
  ExpectLinksWork(after, {u"簡體"});
  EXPECT_EQ(b.text, ApplyEdits(after, PlanChineseConversion(after, false, b.Locked())));
}
