/*
 * Tests the link mark-up format. It covers building mark-up by kind with its length tail,
 * splitting node-link parts, reading the tail, and finding the link at a text position. It also
 * checks hints, follow actions, the open policy for targets, bookmark numbers and clearing,
 * collecting hidden ranges, and the flex section toggle. LinkText lays a link out as the editor
 * holds it, and most position checks are built on that layout.
 */
#include "client/editcore/LinkMarkup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/CodePage.h"

using namespace editcore;

namespace {

std::u16string W(const char* utf8) {
  return platform::Utf8ToWide(utf8);
}
std::string U8(const std::u16string& w) {
  return platform::WideToUtf8(w);
}

// The text a link leaves in the editor: caption, blank, mark-up, blank.
std::u16string LinkText(const TJumpLinkInfo& link) {
  return link.Caption + u" " + BuildLinkMarkup(link) + u" ";
}

}  // namespace

// Kinds 1 to 7 each have their own tag prefix, while kind 0 and the unknown 8 give the target raw,
// with no tail. The tail is the caption's length in code page 936 bytes, in five digits. For
// example, "中文" is 2 + 2 = 4, and "a中€" is 1 + 2 + 1 = 4.
TEST(LinkMarkup, MarkupByKind) {
  struct Case {
    int kind;
    const char *caption, *target, *bookmark, *adjunct, *markup;
  } cases[] = {
      {1, "ab", "123", "", "", "<:TOTI123<00002>/>"},
      {2, "ab", "/home/u/a b.txt", "", "", "<:TOFI/home/u/a b.txt<00002>/>"},
      {3, "ab", "", "4", "", "<:TOBM4<00002>/>"},
      {4, "ab", "http://x.org", "", "", "<:TOCMhttp://x.org<00002>/>"},
      {5, "ab", "15", "2", "", "<:TOTI15<:TOBM2<00002>/>"},
      {6, "ab", "15", "2", "a.doc", "<:TOTI15<:TOBM2<:TOADa.doc<00002>/>"},
      {6, "ab", "15", "", "a.doc", "<:TOTI15<:TOADa.doc<00002>/>"},
      {7, "ab", "15", "note", "", "<:TOTI15<:TOHMnote<00002>/>"},
      {0, "ab", "raw text", "2", "x", "raw text"},
      {8, "ab", "raw text", "", "", "raw text"},
      // Length tails count code page 936 bytes.
      {1, "中文", "9", "", "", "<:TOTI9<00004>/>"},
      {1, "a中€", "9", "", "", "<:TOTI9<00004>/>"},  // the euro sign is one byte
      {1, "", "9", "", "", "<:TOTI9<00000>/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    TJumpLinkInfo link{W(c.caption), W(c.target), W(c.bookmark), W(c.adjunct), c.kind};
    EXPECT_EQ(c.markup, U8(BuildLinkMarkup(link)));
  }
}

// One table for the link splitter of the follower, the hint and the
// jump-link editor's ParseLink.
TEST(LinkMarkup, SplitNodeLink) {
  struct Case {
    // When both a bookmark and an adjunct follow, only one bookmark character is taken ("34" gives
    // "3"); a bookmark on its own takes all its digits ("12"). An unknown tag such as "<:TOXX"
    // yields nothing.
    const char *rest, *tid, *bookmark, *adjunct, *pageMark;
  } cases[] = {
      {"15", "15", "", "", ""},
      {"15<:TOBM2", "15", "2", "", ""},
      {"15<:TOBM12", "15", "12", "", ""},
      {"15<:TOADa.doc", "15", "", "a.doc", ""},
      {"15<:TOBM2<:TOADa.doc", "15", "2", "a.doc", ""},
      {"5<:TOBM34<:TOADa.doc", "5", "3", "a.doc", ""},  // both: one bookmark character only
      {"15<:TOHMmark one", "15", "", "", "mark one"},
      {"15<:TOXX", "15", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    const TNodeLinkParts p = SplitNodeLink(W(c.rest));
    EXPECT_EQ(c.tid, U8(p.tid));
    EXPECT_EQ(c.bookmark, U8(p.bookmark));
    EXPECT_EQ(c.adjunct, U8(p.adjunct));
    EXPECT_EQ(c.pageMark, U8(p.pageMark));
  }
}

TEST(LinkMarkup, TailLengthAndStrip) {
  // TailLength reads the five digits; a non-digit or a missing tail gives -1. StripLengthTail
  // removes either "<nnnnn>/>" or a bare "/>".
  EXPECT_EQ(2, TailLength(u"<:TOTI1<00002>/>"));
  EXPECT_EQ(12345, TailLength(u"<:TOTI1<12345>/>"));
  EXPECT_EQ(-1, TailLength(u"<:TOTI1<0a002>/>"));
  EXPECT_EQ(-1, TailLength(u"<:TOTI1/>"));
  EXPECT_EQ(u"<:TOTI1", StripLengthTail(u"<:TOTI1<00002>/>"));
  EXPECT_EQ(u"<:TOTI1", StripLengthTail(u"<:TOTI1/>"));
}

// Hovering: exactly the caption and the blank after it are the link; plain
// text before the caption is not, whatever the caption's characters.
TEST(LinkMarkup, LinkAtMatchesTheCaptionExactly) {
  struct Case {
    const char* before;
    const char* caption;
  } cases[] = {{"xy ", "ab"}, {"前面", "中文"}, {"abcd", "中"}, {"", "a"}, {"中文字", "x中y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    TJumpLinkInfo link{W(c.caption), u"42", u"", u"", jlNode};
    const std::u16string before = W(c.before);
    const std::u16string text = before + LinkText(link) + u"after";
    const int captionStart = static_cast<int>(before.size());
    const int captionEnd = captionStart + static_cast<int>(link.Caption.size());
    const int markupStart = captionEnd + 1;
    const int markupEnd = markupStart + static_cast<int>(BuildLinkMarkup(link).size());
    // Every position from the caption's first character up to the end of the mark-up, the blank
    // between them included, finds the same span. The text before the caption, the trailing blank
    // and "after" find nothing.
    for (int pos = 0; pos < static_cast<int>(text.size()); ++pos) {
      SCOPED_TRACE(pos);
      const auto span = LinkAt(text, pos);
      const bool inside = pos >= captionStart && pos < markupEnd;
      ASSERT_EQ(inside, span.has_value());
      if (!span) continue;
      EXPECT_EQ(captionStart, span->captionStart);
      EXPECT_EQ(markupStart, span->markupStart);
      EXPECT_EQ(markupEnd, span->markupEnd);
      EXPECT_FALSE(span->flexStart);
      EXPECT_EQ(BuildLinkMarkup(link), span->markup);
    }
  }
}

TEST(LinkMarkup, LinkAtReadsLongMarkupAndStopsAtLineEnds) {
  // Mark-up far longer than a hundred characters is still found and read whole.
  const std::u16string path = u"/home/user/" + std::u16string(400, u'p') + u".txt";
  TJumpLinkInfo link{u"doc", path, u"", u"", jlFileOrUrl};
  const std::u16string text = LinkText(link);
  auto span = LinkAt(text, 0);
  ASSERT_TRUE(span);
  EXPECT_EQ(BuildLinkMarkup(link), span->markup);
  EXPECT_EQ(TFollowAction::OpenTarget, FollowActionOf(span->markup).kind);
  EXPECT_EQ(path, FollowActionOf(span->markup).target);
  // A line end between the mouse and the mark-up: no link.
  const std::u16string two = u"plain\r" + text;
  // Position 1 lies before the CR, so no link is found; position 6 is the caption's first
  // character after the CR.
  EXPECT_FALSE(LinkAt(two, 1));
  EXPECT_TRUE(LinkAt(two, 6));
  EXPECT_FALSE(LinkAt(u"no link here", 2));
  // Mark-up without its closing "/>" is not a link.
  EXPECT_FALSE(LinkAt(u"broken <:TOTI1<00002", 2));
}

TEST(LinkMarkup, LinkAtFlexStartTag) {
  const std::u16string guid = u"0123456789ABCDEF0123456789ABCDEF";
  const std::u16string start = u"<名字";
  // The layout is "x", CR, the start text "<名字", the flex mark-up, ">", CR. Positions 2 to 4 are
  // the start text, which acts as the caption.
  const std::u16string text = u"x\r" + start + FlexStartMarkup(guid, start) + u">\r";
  // "<名字" is 5 bytes.
  EXPECT_EQ(u"<:TOFX" + guid + u"<00005>/>", FlexStartMarkup(guid, start));
  EXPECT_FALSE(LinkAt(text, 0));
  for (int pos = 2; pos < 5; ++pos) {
    auto span = LinkAt(text, pos);
    ASSERT_TRUE(span) << pos;
    EXPECT_TRUE(span->flexStart);
    EXPECT_EQ(2, span->captionStart);
    EXPECT_EQ(TFollowAction::ToggleFlex, FollowActionOf(span->markup).kind);
  }
}

TEST(LinkMarkup, TwoLinksWithTheSameMarkupAreTellApart) {
  TJumpLinkInfo link{u"ab", u"7", u"", u"", jlNode};
  const std::u16string text = LinkText(link) + u"and " + LinkText(link);
  // The second caption starts after the first LinkText and "and ". Looking up second + 1 must give
  // the second link, not the first copy of the same mark-up.
  const int second = static_cast<int>(LinkText(link).size()) + 4;
  auto span = LinkAt(text, second + 1);
  ASSERT_TRUE(span);
  EXPECT_EQ(second, span->captionStart);  // the link under the mouse, not the first one
}

TEST(LinkMarkup, Hints) {
  std::map<std::u16string, std::u16string> titles{{u"15", u"第一章"}};
  auto titleOf = [&](const std::u16string& tid) {
    auto it = titles.find(tid);
    return it == titles.end() ? std::u16string() : it->second;
  };
  struct Case {
    const char* markup;
    bool ctrl;
    const char* hint;
  } cases[] = {
      {"<:TOFIhttp://a.b<00002>/>", false, "链接到：\n地址：http://a.b"},
      {"<:TOFIhttp://a.b<00002>/>", true, "链接到(按住Ctrl进行跳转)：\n地址：http://a.b"},
      {"<:TOFI<00002>/>", false, "链接到：\n"},
      {"<:TOTI15<00002>/>", false, "链接到：\n文章：第一章"},
      {"<:TOTI15<:TOBM2<:TOADa.doc<00002>/>", false,
       "链接到：\n文章：第一章\n      书签：2\n      附件：a.doc"},
      {"<:TOTI15<:TOHMm1<00002>/>", false, "链接到：\n文章：第一章\n      批注：m1"},
      {"<:TOTI99<00002>/>", true, "文章已经不存在了。"},
      {"<:TOBM3<00002>/>", false, "链接到：\n书签：3"},
      {"<:TOADa.doc<00002>/>", false, "链接到：\n附件：a.doc"},
      {"<:TOCMx<00002>/>", false, "链接到：\n链接：x"},
      {"<:TOCM<00002>/>", false, "链接到：\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(c.hint, U8(GetLinkHint(W(c.markup), c.ctrl, titleOf)));
  }
}

TEST(LinkMarkup, FollowActions) {
  // A node action carries the bookmark as well. An adjunct tag with an empty name, and an unknown
  // tag, give None.
  EXPECT_EQ(TFollowAction::Node, FollowActionOf(u"<:TOTI5<:TOBM3<:TOADa.doc<00002>/>").kind);
  EXPECT_EQ(u"3", FollowActionOf(u"<:TOTI5<:TOBM3<:TOADa.doc<00002>/>").node.bookmark);
  EXPECT_EQ(TFollowAction::Bookmark, FollowActionOf(u"<:TOBM3<00002>/>").kind);
  EXPECT_EQ(TFollowAction::None, FollowActionOf(u"<:TOAD<00002>/>").kind);
  EXPECT_EQ(TFollowAction::Adjunct, FollowActionOf(u"<:TOADx<00002>/>").kind);
  EXPECT_EQ(TFollowAction::Command, FollowActionOf(u"<:TOCMx<00002>/>").kind);
  EXPECT_EQ(TFollowAction::None, FollowActionOf(u"<:TOZZx<00002>/>").kind);
}

TEST(LinkMarkup, TargetsAreNeverExecutedAndOnlyWebTargetsOpenUnasked) {
  struct Case {
    const char* target;
    TTargetPolicy policy;
  } cases[] = {
      {"http://example.org/a", TTargetPolicy::OpenDirectly},
      {"HTTPS://example.org", TTargetPolicy::OpenDirectly},
      {"\"https://example.org\"", TTargetPolicy::OpenDirectly},
      {"mailto:a@b.c", TTargetPolicy::OpenDirectly},
      {"http://", TTargetPolicy::AskFirst},
      {"/usr/bin/xterm", TTargetPolicy::AskFirst},
      {"C:\\Windows\\calc.exe", TTargetPolicy::AskFirst},
      {"file:///etc/passwd", TTargetPolicy::AskFirst},
      {"javascript:alert(1)", TTargetPolicy::AskFirst},
      {"", TTargetPolicy::Refuse},
      {"\"\"", TTargetPolicy::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.policy, TargetPolicyOf(W(c.target)));
  }
  EXPECT_EQ(u"a b", UnquoteTarget(u"\"a b\""));
  EXPECT_EQ(u"a b", UnquoteTarget(u"a b"));
}

TEST(LinkMarkup, BookmarkNumbers) {
  struct Case {
    const char* bookMarks;
    int next;
  } cases[] = {{"", 1}, {"0", 1}, {"x", 1}, {"3", 4}, {"8", 9}, {"9", 0}, {"12", 0}, {"99999", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.next, NextBookmarkNumber(W(c.bookMarks))) << c.bookMarks;
  EXPECT_EQ(u"<BM7/>", BookmarkMarkup(7));
}

// Clearing removes every copy of every mark with its blank, and the picture
// before it, but never a character that is not the bookmark's picture.
TEST(LinkMarkup, ClearBookmarksTouchesOnlyPicturesAndMarks) {
  const char16_t pic = 0xFFFC;
  //                     0123456 7..           text positions
  const std::u16string text = std::u16string(u"ab") + pic + u"<BM1/> cd" + pic + u"<BM1/> e" +
                              u"X<BM2/> f<BM3/>";
  auto isPicture = [&](int i) { return text[i] == pic; };
  const auto ranges = PlanClearBookmarks(text, isPicture);
  std::u16string left = text;
  for (const auto& r : ranges) left.erase(r.start, r.length);  // ranges come from the back
  EXPECT_EQ(u"abcdeXf", left);
  ASSERT_EQ(4u, ranges.size());
  // Ranges come last-first, so erasing them in list order leaves the earlier starts valid.
  EXPECT_GT(ranges[0].start, ranges[1].start);
}

TEST(LinkMarkup, HiddenRangesHaveNoCap) {
  std::u16string text = u"<";
  TJumpLinkInfo link{u"c", u"1", u"", u"", jlNode};
  // 150 links follow a lone "<", which makes no range of its own. Each range is exactly one link's
  // mark-up.
  for (int i = 0; i < 150; ++i) text += LinkText(link);
  const auto ranges = CollectHiddenRanges(text, 0, static_cast<int>(text.size()));
  EXPECT_EQ(150u, ranges.size());
  for (const auto& r : ranges) EXPECT_EQ(BuildLinkMarkup(link), text.substr(r.start, r.length));
}

TEST(LinkMarkup, HiddenRangesSortedAndOneRangePerEnd) {
  // A node link with a bookmark holds "<:TOTI" and "<:TOBM" before one "/>":
  // one range, from the earlier start.
  const std::u16string text = u"a <:TOTI5<:TOBM2<00001>/> b <BM1/> c <:TOFIx<00001>/>";
  const auto ranges = CollectHiddenRanges(text, 0, static_cast<int>(text.size()));
  ASSERT_EQ(3u, ranges.size());
  // The first range, 23 characters, covers "<:TOTI5", "<:TOBM2", "<00001>" and "/>", which are 7 +
  // 7 + 7 + 2 characters.
  EXPECT_EQ((TTextRange{2, 23}), ranges[0]);
  EXPECT_EQ(u"<BM1/>", text.substr(ranges[1].start, ranges[1].length));
  EXPECT_EQ(u"<:TOFIx<00001>/>", text.substr(ranges[2].start, ranges[2].length));
  // Limits: only mark-ups starting inside [start, end).
  EXPECT_EQ(1u, CollectHiddenRanges(text, 3, 27).size());  // the "<:TOBM" part only
  // Inside a node link's mark-up, the link is the whole mark-up.
  auto span = LinkAt(text, 12);
  ASSERT_TRUE(span);
  EXPECT_EQ(2, span->markupStart);
}

TEST(LinkMarkup, FlexToggleRange) {
  const std::u16string guid = NewFlexGuid();
  ASSERT_EQ(32u, guid.size());
  // The id is 32 uppercase hex digits, and two calls give different ids.
  for (char16_t c : guid) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  EXPECT_NE(guid, NewFlexGuid());
  TJumpLinkInfo link{u"c", u"1", u"", u"", jlNode};
  const std::u16string start = u"<N", end = u"</N";
  // The text reads CR, the start tag with its mark-up and ">", CR, the body, the end tag with its
  // mark-up and ">", CR, "tail".
  const std::u16string head = u"\r" + start + FlexStartMarkup(guid, start) + u">\r";
  std::u16string body = kFlexPlaceholder;
  for (int i = 0; i < 120; ++i) body += LinkText(link);  // more than a hundred mark-ups
  body += std::u16string(5000, u'x');                     // and far more than 4068 characters
  const std::u16string text = head + body + end + FlexEndMarkup(guid) + u">\rtail";
  auto tag = LinkAt(text, 2);
  ASSERT_TRUE(tag);
  auto plan = PlanFlexToggle(text, *tag);
  ASSERT_TRUE(plan);
  // The content runs from the CR after the start tag's ">" through the end tag's ">". contentEnd
  // is the CR after that ">", so what follows it is "tail".
  EXPECT_EQ(tag->markupEnd + 1, plan->contentStart);
  EXPECT_EQ(u'\r', text[plan->contentStart]);  // the line break after the start tag
  EXPECT_EQ(u"tail", text.substr(plan->contentEnd + 1));
  EXPECT_EQ(u'>', text[plan->contentEnd - 1]);
  // keepHidden holds the 120 link mark-ups plus the end tag's mark-up, even with more than a
  // hundred mark-ups and 5000 more characters in the body.
  EXPECT_EQ(121u, plan->keepHidden.size());  // the links and the end tag's mark-up
  // No end tag: nothing to toggle.
  EXPECT_FALSE(PlanFlexToggle(head + body, *LinkAt(head + body, 2)));
}
