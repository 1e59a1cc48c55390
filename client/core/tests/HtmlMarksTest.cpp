// The mark rules of the HTML read view on texts, in the serialisation the
// marks are written in and in the one Chromium writes pages back in.

#include <gtest/gtest.h>

#include "client/core/HtmlMarks.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"

namespace client {
namespace {

using foundation::Ansi;

// Each test points the utility library at the built one and clears the path afterwards, so no test
// inherits another's setting. WithoutLibrary points it at a path that does not exist, so that the
// calls that need the library fail.
class HtmlMarksTest : public ::testing::Test {
 protected:
  void SetUp() override { foundation::SetUtilityLibraryPath(QUILL_DRAVIK); }
  void TearDown() override { foundation::SetUtilityLibraryPath(""); }
  static void WithoutLibrary() { foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so"); }
};

// The page as the marks are written into it, and the same page as Chromium
// serialises it (lower-case tags, quoted attributes, the declaration as a
// comment, '>' left raw inside attribute values).
const char* const kMarkedPage =
    "<HTML><BODY><P>one <?XML:NAMESPACE PREFIX = TAVREL /><TAVREL:TAVRELMARK>"
    "<A NAME=\"first%20one\" ></A><FONT style=\"BACKGROUND-COLOR: #FFFF00\" title =\"first "
    "one\">two</FONT></TAVREL:TAVRELMARK> three <TAVREL:TAVRELMARK><A NAME=\"a&gt;b\" ></A>"
    "<FONT style=\"BACKGROUND-COLOR: #FF0000\" title =\"a&gt;b\"><B>four</B></FONT>"
    "</TAVREL:TAVRELMARK></P></BODY></HTML>";
// Unlike kMarkedPage, this page holds "a>b" raw in its attributes. Names taken from it therefore
// come out decoded.
const char* const kChromiumPage =
    "<html><head></head><body><p>one <!--?XML:NAMESPACE PREFIX = TAVREL /--><tavrel:tavrelmark>"
    "<a name=\"first%20one\"></a><font style=\"BACKGROUND-COLOR: #FFFF00\" title=\"first "
    "one\">two</font></tavrel:tavrelmark> three <tavrel:tavrelmark><a name=\"a>b\"></a>"
    "<font style=\"BACKGROUND-COLOR: #FF0000\" title=\"a>b\"><b>four</b></font>"
    "</tavrel:tavrelmark></p></body></html>";

TEST_F(HtmlMarksTest, ColourTextsOfTheMenu) {
  // The fifteen colours in menu order. The size is asserted first so that the loop cannot index
  // past the end of this array.
  const char* const expected[] = {"#FFFF00", "#FF0000", "#0000FF", "#FF00FF", "#008000",
                                  "#808000", "#000080", "#008080", "#800080", "#C0C0C0",
                                  "#808080", "#00FF00", "#00FFFF", "#000000", "#800000"};
  ASSERT_EQ(MarkColours().size(), std::size(expected));
  for (std::size_t i = 0; i < MarkColours().size(); ++i)
    EXPECT_EQ(MarkColourText(MarkColours()[i].Tag), expected[i]) << MarkColours()[i].Caption;
  // Captions are checked as stored, including their letter case.
  EXPECT_STREQ(MarkColours()[0].Caption, "Yellow");
  EXPECT_STREQ(MarkColours()[13].Caption, "black");
}

// The ten-byte limit counts the postil's own bytes, and "..." marks a cut. Spaces become %20 and
// HTML special characters become entities, so the anchor can be longer than ten bytes, as with
// "a<b>\"c&". Seven two-byte characters are 14 bytes, and the cut after 10 bytes keeps five.
TEST_F(HtmlMarksTest, AnchorNames) {
  struct Case {
    std::string postil, anchor;
  } cases[] = {
      // seven Chinese characters, 14 bytes: five characters and "..."
      {Ansi("一二三四五六七"), Ansi("一二三四五") + "..."},
      {"a b", "a%20b"},
      {"abcdefghij", "abcdefghij"},
      {"abcdefghijk", "abcdefghij..."},
      // the tenth byte would be half a character: the character goes whole
      {"abcdefghi" + Ansi("中"), "abcdefghi..."},
      {"a<b>\"c&", "a&lt;b&gt;&quot;c&amp;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AnchorName(c.postil), c.anchor) << c.postil;
}

TEST_F(HtmlMarksTest, CaptionsShowTheNameAsTyped) {
  // MarkCaption undoes %20 and the four entities and leaves a raw '>' as it is. The last check is
  // the round trip: any name AnchorName makes shows the postil as typed.
  EXPECT_EQ(MarkCaption("a%20b"), "a b");
  EXPECT_EQ(MarkCaption("x&gt;y&lt;z&quot;&amp;"), "x>y<z\"&");
  EXPECT_EQ(MarkCaption("a>b"), "a>b");
  EXPECT_EQ(MarkCaption(AnchorName("a<b> c\"&d")), "a<b> c\"&d");
}

// Clashes are found on the decoded name, so "a&gt;b" clashes with the "a>b" that Chromium wrote
// back. Worked case: "abcdefghij..." and its "(2)" are both taken, so the next free number is 3.
TEST_F(HtmlMarksTest, AnchorsOfAPageAreUnique) {
  // Two postils with the same first ten bytes give the same anchor: the
  // second gets a number, also against a name Chromium wrote back decoded.
  const std::vector<std::string> names = {"abcdefghij...", "a>b", "abcdefghij...%20(2)"};
  EXPECT_EQ(UniqueAnchorName("abcdefghij...", names), "abcdefghij...%20(3)");
  EXPECT_EQ(UniqueAnchorName("a&gt;b", names), "a&gt;b%20(2)");
  EXPECT_EQ(UniqueAnchorName("new", names), "new");
}

// A postil counts as a duplicate when it equals some name's caption. The literal text "a%20b" does
// not equal the caption "a b".
TEST_F(HtmlMarksTest, DuplicatePostilsAreThoseThatEqualACaption) {
  const std::vector<std::string> names = {"a%20b", "x&gt;y"};
  EXPECT_TRUE(IsDuplicatePostil("a b", names));
  EXPECT_TRUE(IsDuplicatePostil("x>y", names));
  EXPECT_FALSE(IsDuplicatePostil("a%20b", names));
  EXPECT_FALSE(IsDuplicatePostil("a", names));
}

TEST_F(HtmlMarksTest, MarkLayout) {
  // The exact bytes matter. The space before '>' in the anchor and the space in "title =" are part
  // of the serialisation that StripMarks and ListMarkNames read back.
  EXPECT_EQ(BuildMark("n", "#FFFF00", "note", "<B>x</B>"),
            "<TAVREL:TAVRELMARK><A NAME=\"n\" ></A><FONT style=\"BACKGROUND-COLOR: #FFFF00\" "
            "title =\"note\"><B>x</B></FONT></TAVREL:TAVRELMARK>");
}

TEST_F(HtmlMarksTest, PostilIsEscapedAsAttributeText) {
  // A postil that would end the attribute and add a handler to the page.
  const std::string mark =
      BuildMark(AnchorName("\" onmouseover=\"x()"), "#FF0000", "\" onmouseover=\"x()<b>&", "s");
  // The quote from the postil must not survive raw anywhere. Both the title and the anchor carry
  // it as an entity, so the text stays inside its attribute.
  EXPECT_EQ(mark.find("\" onmouseover"), std::string::npos);
  EXPECT_NE(mark.find("title =\"&quot; onmouseover=&quot;x()&lt;b&gt;&amp;\">s</FONT>"),
            std::string::npos);
}

// Stripping removes the declaration, the mark wrappers, the anchors and the colour tags. It keeps
// the marked content, including the inner bold tag, in either letter case.
TEST_F(HtmlMarksTest, StripMarksInBothSerialisations) {
  const struct {
    const char* page;
    const char* stripped;
  } cases[] = {
      {kMarkedPage, "<HTML><BODY><P>one two three <B>four</B></P></BODY></HTML>"},
      {kChromiumPage,
       "<html><head></head><body><p>one two three <b>four</b></p></body></html>"},
      {"<p>no marks</p>", "<p>no marks</p>"},
  };
  for (const auto& c : cases) {
    // An empty optional means failure. A page without marks still yields a value.
    const std::optional<std::string> stripped = StripMarks(c.page);
    ASSERT_TRUE(stripped) << c.page;
    EXPECT_EQ(*stripped, c.stripped);
  }
}

// Pages with marks need the library and fail without it. A page without marks comes back unchanged
// even then, so the check for marks itself does not use the library.
TEST_F(HtmlMarksTest, StripMarksFailsWithoutTheLibraryAndKeepsPagesWithoutMarks) {
  WithoutLibrary();
  EXPECT_FALSE(StripMarks(kMarkedPage));
  EXPECT_FALSE(StripMarks(kChromiumPage));
  EXPECT_EQ(StripMarks("<p>plain</p>"), std::optional<std::string>("<p>plain</p>"));
}

TEST_F(HtmlMarksTest, ListMarkNamesInBothSerialisations) {
  // Names are returned as they appear in the page: escaped in the written page and decoded in
  // Chromium's.
  EXPECT_EQ(ListMarkNames(kMarkedPage), (std::vector<std::string>{"first%20one", "a&gt;b"}));
  EXPECT_EQ(ListMarkNames(kChromiumPage), (std::vector<std::string>{"first%20one", "a>b"}));
  EXPECT_TRUE(ListMarkNames("<p>no marks</p>").empty());
  // The captions of both come out as typed.
  for (const char* page : {kMarkedPage, kChromiumPage}) {
    const std::vector<std::string> names = ListMarkNames(page);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(MarkCaption(names[0]), "first one");
    EXPECT_EQ(MarkCaption(names[1]), "a>b");
  }
  // Without the library, listing gives an empty list rather than an error.
  WithoutLibrary();
  EXPECT_TRUE(ListMarkNames(kMarkedPage).empty());
}

// Marking a selection and stripping it again returns the selection byte for byte, and the mark's
// name decodes back to the postil.
TEST_F(HtmlMarksTest, MarkThenStripGivesTheSelectionBack) {
  const std::string selection = "<I>some</I> text";
  const std::string mark = BuildMark(AnchorName(Ansi("批注")), "#00FF00", Ansi("批注"), selection);
  EXPECT_EQ(StripMarks("<p>" + mark + "</p>"), std::optional<std::string>("<p>" + selection + "</p>"));
  EXPECT_EQ(ListMarkNames(mark), std::vector<std::string>{Ansi("批注")});
}

TEST_F(HtmlMarksTest, InjectedErrorScriptIsRemoved) {
  // The "&nbsp;\r\n" before the script goes too. The script's tag is matched whatever its letter
  // case.
  EXPECT_EQ(RemoveInjectedErrorScript("<html>&nbsp;\r\n<script EVENT=onerror for=window>var noOp "
                                      "= null;</SCRIPT><body></body></html>"),
            "<html><body></body></html>");
}

// The selection is trimmed of spaces and line breaks, then kept only if more than two bytes
// remain. One two-byte character or "ab" gives nothing, while "abc" and two characters of 4 bytes
// are kept.
TEST_F(HtmlMarksTest, SelectionAsTitleNeedsMoreThanTwoBytes) {
  const struct {
    std::string selection, title;
  } cases[] = {
      {"  " + Ansi("中") + " ", ""},
      {"ab", ""},
      {" abc\r\n", "abc"},
      {Ansi("中文"), Ansi("中文")},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TitleFromSelection(c.selection), c.title) << c.selection;
}

}  // namespace
}  // namespace client
