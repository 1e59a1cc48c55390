#include "richedit/ListDocument.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>
#include <functional>
#include <map>
#include <string>

#include "richedit/RtfDocument.h"
#include "richedit/TextFormats.h"
#include "richedit/tests/ListFixture.h"

namespace richedit {
namespace {

#define HEAD "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"

// Paragraphs numbered the old way: numbers, an unnumbered paragraph, numbers
// again, bullets, then roman numbers starting at 3.
constexpr char kOldNumbering[] =
    HEAD "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 one\\par"
         "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 two\\par"
         "\\pard plain\\par"
         "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 again\\par"
         "\\pard{\\*\\pn\\pnlvlblt\\pnf0{\\pntxtb\\'b7}}\\fi-360\\li720 dot\\par"
         "\\pard{\\*\\pn\\pnlvlblt\\pnf0{\\pntxtb\\'b7}}\\fi-360\\li720 dot two\\par"
         "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart3{\\pntxta .}}\\fi-360\\li720 three\\par"
         "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart3{\\pntxta .}}\\fi-360\\li720 four\\par}";

// Bullets alone, the last paragraph unended.
constexpr char kBullets[] =
    HEAD "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 a\\par"
         "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 b\\par"
         "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 c}";

// What the document's lists hold: for each paragraph its text, its list (by
// order of first use), the list's numbering kind and Qt style and the
// paragraph's number and Qt's mark in it.
std::string Lists(QTextDocument& doc) {
  std::string out;
  std::map<QTextList*, int> seen;
  for (QTextBlock b = doc.firstBlock(); b.isValid(); b = b.next()) {
    out += b.text().toStdString();
    if (QTextList* list = b.textList()) {
      const int id = seen.try_emplace(list, static_cast<int>(seen.size())).first->second;
      out += " [list " + std::to_string(id) + " kind " +
             std::to_string(list->format().intProperty(kListNumbering)) + " style " +
             std::to_string(list->format().style()) + " item " +
             std::to_string(list->itemNumber(b)) + " of " + std::to_string(list->count()) + " \"" +
             list->itemText(b).toStdString() + "\"]";
    }
    out += '\n';
  }
  return out;
}

// The lists of a document that takes list paragraphs added at a list's end
// quickly hold what Qt's own document holds, number and write as it does:
// for each kind of numbering read, and after the edits that add, take out or
// move paragraphs of a list at its end, in its middle and at its start (and
// those edits undone).
TEST(ListDocumentTest, ListsAreQtsOwnAfterReadsAndEdits) {
  const struct {
    const char* name;
    const char* rtf;
  } bodies[] = {{"list tables", testing::kListFixture}, {"old numbering", kOldNumbering}, {"bullets", kBullets}};
  const struct {
    const char* name;
    std::function<void(QTextCursor&)> edit;
  } edits[] = {
      {"nothing", [](QTextCursor&) {}},
      {"a paragraph after the last item",
       [](QTextCursor& c) {
         c.movePosition(QTextCursor::End);
         c.movePosition(QTextCursor::PreviousBlock);
         c.movePosition(QTextCursor::EndOfBlock);
         c.insertBlock();
         c.insertText("new last");
       }},
      {"a paragraph in the middle of a list",
       [](QTextCursor& c) {
         c.setPosition(c.document()->firstBlock().next().position());
         c.insertText("x");
         c.insertBlock();
       }},
      {"a paragraph before the first item",
       [](QTextCursor& c) {
         c.setPosition(0);
         c.insertBlock();
       }},
      {"the last item taken out of its list",
       [](QTextCursor& c) {
         QTextBlock last = c.document()->lastBlock();
         while (last.isValid() && !last.textList()) last = last.previous();
         ASSERT_TRUE(last.isValid());
         last.textList()->remove(last);
       }},
      {"the first item taken out of its list",
       [](QTextCursor& c) {
         QTextBlock first = c.document()->firstBlock();
         ASSERT_TRUE(first.textList());
         first.textList()->remove(first);
       }},
      {"the last two paragraphs deleted",
       [](QTextCursor& c) {
         c.movePosition(QTextCursor::End);
         c.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor, 2);
         c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
         c.removeSelectedText();
       }},
      {"a middle paragraph deleted with its end",
       [](QTextCursor& c) {
         QTextBlock second = c.document()->firstBlock().next();
         c.setPosition(second.position());
         c.setPosition(second.position() + second.length(), QTextCursor::KeepAnchor);
         c.removeSelectedText();
       }},
      {"a paragraph's format changed",
       [](QTextCursor& c) {
         c.setPosition(c.document()->firstBlock().next().position());
         QTextBlockFormat f;
         f.setAlignment(Qt::AlignRight);
         c.mergeBlockFormat(f);
       }},
      {"the whole text copied in after itself",
       [](QTextCursor& c) {
         QTextCursor all(c.document());
         all.select(QTextCursor::Document);
         const QTextDocumentFragment copy = all.selection();
         c.movePosition(QTextCursor::End);
         c.insertFragment(copy);
       }},
  };
  for (const auto& body : bodies) {
    for (const auto& e : edits) {
      SCOPED_TRACE(std::string(body.name) + ", " + e.name);
      QTextDocument qt;
      TListDocument ours;
      std::string before[2];
      for (QTextDocument* doc : {&qt, static_cast<QTextDocument*>(&ours)}) {
        QTextCursor c(doc);
        ASSERT_TRUE(ReadRtfInto(c, body.rtf, true).ok);
        before[doc == &ours] = Lists(*doc);
        c.beginEditBlock();
        e.edit(c);
        c.endEditBlock();
      }
      EXPECT_EQ(before[1], before[0]);
      EXPECT_EQ(Lists(ours), Lists(qt));
      EXPECT_EQ(WriteRtf(ours), WriteRtf(qt));
      qt.undo();
      ours.undo();
      EXPECT_EQ(Lists(ours), Lists(qt)) << "undone";
      EXPECT_EQ(WriteRtf(ours), WriteRtf(qt)) << "undone";
    }
  }
}

// The numbers read are the ones other readers show, in the document the
// editor uses as in Qt's own; a list's items come in text order.
TEST(ListDocumentTest, ReadListsNumberAsBefore) {
  TListDocument doc;
  QTextCursor c(&doc);
  ASSERT_TRUE(ReadRtfInto(c, kOldNumbering, true).ok);
  // The marks are the control's own (NumberingMarks.h): Qt has no number
  // (and draws nothing for a list of no style).
  EXPECT_EQ(Lists(doc),
            "one [list 0 kind 2 style 0 item 0 of 2 \".\"]\n"
            "two [list 0 kind 2 style 0 item 1 of 2 \".\"]\n"
            "plain\n"
            "again [list 1 kind 2 style 0 item 0 of 1 \".\"]\n"
            "dot [list 2 kind 1 style 0 item 0 of 2 \".\"]\n"
            "dot two [list 2 kind 1 style 0 item 1 of 2 \".\"]\n"
            "three [list 3 kind 6 style 0 item 0 of 2 \".\"]\n"
            "four [list 3 kind 6 style 0 item 1 of 2 \".\"]\n"
            "\n");
}

}  // namespace
}  // namespace richedit
