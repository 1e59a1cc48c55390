/*
 * Checks that CopyDocument gives the same result as QTextDocument::clone. Each case builds a
 * TListDocument, either by reading RTF or with cursor calls. Both copies are then compared by
 * their HTML, the RTF written from them, a per-paragraph summary, the character count, the child
 * frames and the document-wide settings. A second test edits the copy and checks that the source's
 * summary has not moved. The Paragraphs summary numbers lists by order of first use, so lists in
 * two separate documents can be compared without comparing pointers.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "richedit/DocumentCopy.h"
#include "richedit/ListDocument.h"
#include "richedit/RtfDocument.h"
#include "richedit/TextFormats.h"
#include "richedit/tests/ListFixture.h"

namespace richedit {
namespace {

// Each paragraph's list (by order of first use), its item number and user
// state, which neither HTML nor RTF shows.
std::string Paragraphs(const QTextDocument& doc) {
  std::string out;
  // Lists are keyed by pointer only to give each one a small number; the pointers never leave this
  // function.
  std::map<QTextList*, int> seen;
  for (QTextBlock b = doc.firstBlock(); b.isValid(); b = b.next()) {
    // userState is -1 unless set, so untouched paragraphs show "state -1".
    out += b.text().toStdString() + " state " + std::to_string(b.userState());
    if (QTextList* list = b.textList())
      out += " list " + std::to_string(seen.try_emplace(list, int(seen.size())).first->second) +
             " item " + std::to_string(list->itemNumber(b)) + " of " +
             std::to_string(list->count());
    out += '\n';
  }
  return out;
}

void Read(QTextDocument& doc, const char* rtf) {
  QTextCursor c(&doc);
  // A failed ASSERT here leaves only this helper, so the test goes on with a half-read document.
  ASSERT_TRUE(ReadRtfInto(c, rtf, true).ok);
}

// A copy holds what Qt's own copy holds, for texts of every kind the editor
// keeps: lists read and made, tables with joined cells, frames, pictures,
// formats of the first paragraph, paragraphs' states, and the document's
// own settings.
TEST(DocumentCopyTest, TheCopyIsWhatQtsCloneIs) {
  // Each case pairs a name for SCOPED_TRACE with a function that fills the source document.
  const struct {
    const char* name;
    std::function<void(QTextDocument&)> make;
  } cases[] = {
      {"empty", [](QTextDocument&) {}},
      {"lists read", [](QTextDocument& d) { Read(d, testing::kListFixture); }},
      {"numbered the old way",
       [](QTextDocument& d) {
         // Old-style \pn numbering starting at 3, a first paragraph with centring and bold, and
         // hidden \v text in the last paragraph.
         Read(d,
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
              "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart3{\\pntxta .}}\\fi-360\\li720\\qc "
              "{\\b one}\\par"
              "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart3{\\pntxta .}}\\fi-360\\li720 two\\par"
              "\\pard{\\v hidden}plain\\par}");
       }},
      {"a table with joined cells",
       [](QTextDocument& d) {
         // \clmgf and \clmrg join the first row's first two cells; the second row's first cell
         // holds two paragraphs.
         Read(d,
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard before\\par"
              "\\trowd\\clmgf\\cellx2000\\clmrg\\cellx4000\\cellx6000"
              "\\pard\\intbl a\\cell\\pard\\intbl\\cell\\pard\\intbl c\\cell\\row"
              "\\trowd\\cellx2000\\cellx4000\\cellx6000"
              "\\pard\\intbl d\\par second\\cell\\pard\\intbl e\\cell\\pard\\intbl f\\cell\\row"
              "\\pard after\\par}");
       }},
      {"tables first and last",
       [](QTextDocument& d) {
         QTextCursor c(&d);
         // The document begins with a table holding text in its last cell and ends with a second
         // table.
         c.insertTable(2, 2)->cellAt(1, 1).firstCursorPosition().insertText("in");
         c.movePosition(QTextCursor::End);
         c.insertTable(1, 3);
       }},
      {"made by hand",
       [](QTextDocument& d) {
         d.setDefaultFont(QFont("Serif", 17));
         d.setPageSize(QSizeF(300, 400));
         d.setDocumentMargin(7);
         d.setMetaInformation(QTextDocument::DocumentTitle, "title");
         QImage picture(8, 6, QImage::Format_RGB32);
         picture.fill(Qt::red);
         d.addResource(QTextDocument::ImageResource, QUrl("pict1"), picture);
         QTextCursor c(&d);
         QTextBlockFormat centred;
         centred.setAlignment(Qt::AlignHCenter);
         QTextCharFormat bold;
         bold.setFontWeight(QFont::Bold);
         c.setBlockFormat(centred);
         c.setBlockCharFormat(bold);
         c.insertText("first");
         // The user state goes on the block the cursor is in, so "first" carries 5 and "item two"
         // carries 9.
         c.block().setUserState(5);
         QTextListFormat numbers;
         numbers.setStyle(QTextListFormat::ListDecimal);
         c.insertList(numbers);
         c.insertText("item one");
         c.insertBlock();
         c.insertText("item two");
         c.block().setUserState(9);
         QTextFrameFormat boxed;
         boxed.setBorder(2);
         c.insertFrame(boxed);
         c.insertText("in a frame");
         // insertTable leaves the cursor in the first cell, so "cell" lands in the two cells
         // joined across row 0.
         c.insertTable(2, 2)->mergeCells(0, 0, 1, 2);
         c.insertText("cell");
         c.movePosition(QTextCursor::End);
         QTextImageFormat image;
         image.setName("pict1");
         c.insertImage(image);
         // A line separator breaks the line inside the paragraph without starting a new block.
         c.insertText(QString(QChar::LineSeparator) + "after a line break");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TListDocument source;
    c.make(source);
    // clone hands back a pointer the caller owns, so it is held in a unique_ptr.
    const std::unique_ptr<QTextDocument> qts(source.clone());
    const std::unique_ptr<QTextDocument> ours = CopyDocument(source);
    // Qt's copy leaves its own margin as it was (while its frame takes the
    // source's): in HTML the text itself is the measure.
    EXPECT_EQ(ours->toHtml().toStdString(), source.toHtml().toStdString());
    // The two copies must write identical RTF, byte for byte.
    EXPECT_EQ(WriteRtf(*ours), WriteRtf(*qts));
    EXPECT_EQ(Paragraphs(*ours), Paragraphs(*qts));
    // The character count is checked against the source itself, not against Qt's clone.
    EXPECT_EQ(ours->characterCount(), source.characterCount());
    EXPECT_EQ(ours->rootFrame()->childFrames().size(), qts->rootFrame()->childFrames().size());
    EXPECT_EQ(ours->pageSize(), qts->pageSize());
    EXPECT_EQ(ours->defaultFont(), qts->defaultFont());
    EXPECT_EQ(ours->rootFrame()->frameFormat(), qts->rootFrame()->frameFormat());
    EXPECT_EQ(ours->metaInformation(QTextDocument::DocumentTitle),
              qts->metaInformation(QTextDocument::DocumentTitle));
    // The image resource must come through the copy under the same name.
    EXPECT_EQ(ours->resource(QTextDocument::ImageResource, QUrl("pict1")),
              qts->resource(QTextDocument::ImageResource, QUrl("pict1")));
  }
}

// The copy is a text of its own: changing it leaves the source as it was.
TEST(DocumentCopyTest, TheCopyIsApart) {
  TListDocument source;
  Read(source, testing::kListFixture);
  const std::string before = Paragraphs(source);
  const std::unique_ptr<QTextDocument> copy = CopyDocument(source);
  QTextCursor c(copy.get());
  c.movePosition(QTextCursor::End);
  c.insertBlock();
  c.insertText("more");
  c.setPosition(0);
  // Selecting from position 0 to the next block and removing it deletes the copy's first
  // paragraph.
  c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  // Neither the added paragraph nor the removed one may show in the source.
  EXPECT_EQ(Paragraphs(source), before);
}

}  // namespace
}  // namespace richedit
