/*
 * Tests the jump-link rules. Link mark-up is parsed into file or node link fields, and link
 * records are built with their kind numbers, then built and parsed back. Topic ids compare as
 * numbers, and the test checks the list of bookmark choices.
 */
#include "client/editcore/JumpLinkRules.h"

#include <gtest/gtest.h>

using namespace editcore;

// In node links, the parts after the "<:TOTI" id are optional. In a file link, everything after
// "<:TOFI" up to the length tail is the address, spaces included. A bookmark-only mark-up counts
// as neither kind.
TEST(JumpLinkRules, ParseLink) {
  struct Case {
    const char16_t* link;
    bool fileLink, nodeLink;
    const char16_t *address, *tid, *bookmark, *adjunct, *pageMark;
  } cases[] = {
      {u"<:TOTI15<:TOBM2<:TOADa.doc<00002>/>", false, true, u"", u"15", u"2", u"a.doc", u""},
      {u"<:TOTI15<:TOADa.doc<00002>/>", false, true, u"", u"15", u"", u"a.doc", u""},
      {u"<:TOTI15<:TOBM3<00002>/>", false, true, u"", u"15", u"3", u"", u""},
      {u"<:TOTI15<:TOHMnote 1<00002>/>", false, true, u"", u"15", u"", u"", u"note 1"},
      {u"<:TOTI15<00002>/>", false, true, u"", u"15", u"", u"", u""},
      {u"<:TOFI/home/u/a b.txt<00002>/>", true, false, u"/home/u/a b.txt", u"", u"", u"", u""},
      {u"<:TOBM4<00002>/>", false, false, u"", u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link, c.link + std::char_traits<char16_t>::length(c.link)));
    const TParsedLink r = ParseLink(c.link, u"cap");
    EXPECT_EQ(c.fileLink, r.fileLink);
    EXPECT_EQ(c.nodeLink, r.nodeLink);
    // The caption goes to fileCaption for a file link and to titleCaption otherwise, even for
    // mark-up of neither kind.
    EXPECT_EQ(c.fileLink ? u"cap" : u"", r.fileCaption);
    EXPECT_EQ(c.fileLink ? u"" : u"cap", r.titleCaption);
    EXPECT_EQ(c.address, r.fileAddress);
    EXPECT_EQ(c.tid, r.node.tid);
    EXPECT_EQ(c.bookmark, r.node.bookmark);
    EXPECT_EQ(c.adjunct, r.node.adjunct);
    EXPECT_EQ(c.pageMark, r.node.pageMark);
  }
}

// The kind follows from the fields. Nothing extra gives 1, a bookmark gives 5, and an adjunct
// gives 6 with or without a bookmark. A bookmark with page marks on gives 7, while page marks with
// no bookmark stay 1.
TEST(JumpLinkRules, RecordKinds) {
  struct Case {
    const char16_t *bookmark, *adjunct;
    bool pageMarks;
    int kind;
  } cases[] = {
      {u"", u"", false, 1}, {u"2", u"", false, 5}, {u"", u"a.doc", false, 6},
      {u"2", u"a.doc", false, 6}, {u"m", u"", true, 7}, {u"", u"", true, 1},
  };
  for (const auto& c : cases) {
    const TJumpLinkInfo r = NodeLinkRecord(u"c", u"15", c.bookmark, c.adjunct, c.pageMarks);
    EXPECT_EQ(c.kind, r.Kind);
    EXPECT_EQ(c.bookmark, r.BookMark);
    EXPECT_EQ(c.adjunct, r.Adjunct);
  }
  // Long paths are never cut.
  const std::u16string path(1000, u'p');
  EXPECT_EQ(path, FileLinkRecord(u"c", path).Target);
  EXPECT_EQ(2, FileLinkRecord(u"c", path).Kind);
  // Built, parsed back: the same fields.
  const TJumpLinkInfo r = NodeLinkRecord(u"c", u"15", u"2", u"a.doc", false);
  // Built and parsed back, the node id, bookmark and adjunct come through the mark-up unchanged.
  const TParsedLink p = ParseLink(BuildLinkMarkup(r), r.Caption);
  EXPECT_EQ(u"15", p.node.tid);
  EXPECT_EQ(u"2", p.node.bookmark);
  EXPECT_EQ(u"a.doc", p.node.adjunct);
}

TEST(JumpLinkRules, TidsCompareAsNumbers) {
  EXPECT_TRUE(SameTid(u"15", u"015"));
  EXPECT_FALSE(SameTid(u"15", u"16"));
  // "-1", non-numbers and empty ids do not match even themselves.
  EXPECT_FALSE(SameTid(u"-1", u"-1"));
  EXPECT_FALSE(SameTid(u"x", u"x"));
  EXPECT_FALSE(SameTid(u"", u""));
}

TEST(JumpLinkRules, BookmarkItems) {
  // The list starts with an empty entry and then holds 1 to n. A non-number gives only the empty
  // entry, and 9 or more is capped at ten entries.
  EXPECT_EQ((std::vector<std::u16string>{u"", u"1", u"2", u"3"}), BookmarkItems(u"3"));
  EXPECT_EQ((std::vector<std::u16string>{u""}), BookmarkItems(u"x"));
  EXPECT_EQ(10u, BookmarkItems(u"9").size());
  EXPECT_EQ(10u, BookmarkItems(u"40").size());
}
