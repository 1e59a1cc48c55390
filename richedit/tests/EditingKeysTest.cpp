// Return, BackSpace, Delete and typed characters as real key events, in
// bodies read from RTF: what is typed lands, in order, in the text and in
// the RTF saved after it, with the formats of the paragraph it is typed in.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <string>

#include "richedit/BoundedLayout.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace richedit {
namespace {

// Paragraph ends in RTF: \par, not \pard.
int Paragraphs(const std::string& rtf) {
  static const QRegularExpression par(QStringLiteral(R"(\\par(?![a-z]))"));
  return static_cast<int>(QString::fromLatin1(rtf).count(par));
}

// Words enough for a paragraph of at least `length` characters.
std::string WordsOf(size_t length) {
  std::string words;
  while (words.size() < length) words += "some words ";
  return words;
}

// A body of one 10 pt paragraph holding `text`, RTF mark-up and all.
std::string ParagraphBody(const std::string& text) {
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\fs20 " + text + "\\par}";
}

// A short paragraph's words, and those of one long enough that its layout
// waits for the keys typed into it (kHeldParagraph).
const std::string kShortAndLong[] = {WordsOf(1), WordsOf(kHeldParagraph + 1000)};

class EditingKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    edit.resize(500, 300);
    edit.show();
    QApplication::processEvents();
  }
  void Load(const std::string& rtf) {
    edit.Lines().LoadFromBytes(rtf);
    QApplication::processEvents();
  }
  void CaretAt(int position) {
    QTextCursor c(edit.document());
    c.setPosition(position);
    edit.setTextCursor(c);
  }
  // The point size of the first `text` in `rtf` read back.
  static double SizeReadBack(const std::string& rtf, const QString& text) {
    TRichEdit20 back;
    back.Lines().LoadFromBytes(rtf);
    const int at = back.document()->toPlainText().indexOf(text);
    if (at < 0) return -1;
    QTextCursor c(back.document());
    c.setPosition(at + 1);
    return c.charFormat().fontPointSize();
  }

  TRichEdit20 edit;
};

// Returns at the end of a 10 pt paragraph read from RTF, then a letter:
// each Return is a paragraph and the letter is 10 pt, in the control and in
// the RTF saved. At an empty list item the second Return ends the list
// instead.
TEST_F(EditingKeysTest, AReturnAlwaysSplitsTheParagraphAndKeepsItsFormats) {
  const std::string plain =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\li200\\fs20 text\\par}";
  const std::string item =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
      "\\pard{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\'b7}}\\li400\\fi-300\\fs20 item\\par}";
  const struct {
    const char* name;
    const std::string& body;
    int returns, paragraphsMore;
    bool endsList;
  } cases[] = {
      {"one Return", plain, 1, 1, false},       {"two Returns", plain, 2, 2, false},
      {"three Returns", plain, 3, 3, false},    {"seven Returns", plain, 7, 7, false},
      {"an empty list item", item, 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.body);
    const int before = Paragraphs(edit.Lines().SaveToBytes());
    const QTextBlock first = edit.document()->firstBlock();
    CaretAt(first.position() + first.length() - 1);
    for (int i = 0; i < c.returns; ++i) QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Q);
    QApplication::processEvents();
    const QTextCursor caret = edit.textCursor();
    EXPECT_EQ(caret.block().blockNumber(), c.paragraphsMore);
    const std::string saved = edit.Lines().SaveToBytes();
    EXPECT_EQ(Paragraphs(saved), before + c.paragraphsMore) << saved;
    if (c.endsList) {
      EXPECT_FALSE(caret.currentList());
      continue;
    }
    EXPECT_EQ(caret.charFormat().fontPointSize(), 10) << "what is typed next";
    EXPECT_EQ(caret.blockFormat().leftMargin(), first.blockFormat().leftMargin())
        << "the paragraph's format";
    EXPECT_EQ(SizeReadBack(saved, QStringLiteral("q")), 10) << saved;
  }
}

// Keys posted all at once into the middle of a paragraph long enough that
// its layout waits for them (kHeldParagraph), as they wait in the queue
// while the window lays a key out: each lands, in order, in the text and in
// the RTF saved after them, and the paragraph is laid out when they are in.
// '\b' stands for BackSpace, '\x7f' for Delete, '\r' for Return.
TEST_F(EditingKeysTest, ABurstOfKeysLandsInOrderInTheTextAndTheSave) {
  std::string words;
  while (words.size() < static_cast<size_t>(kHeldParagraph) + 10000) words += "some words ";
  const std::string body = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\fs20 " +
                           words + "\\par after\\par}";
  const char* const bursts[] = {"typed on and on", "ab\bcd\rnext\x7f\x7fmore", "\r\r\rq"};
  for (const char* burst : bursts) {
    SCOPED_TRACE(burst);
    Load(body);
    const int at = static_cast<int>(words.size()) / 2;
    CaretAt(at);
    QString expected = edit.document()->toPlainText();
    int caret = at;
    for (const char* k = burst; *k; ++k) {
      Qt::Key key = static_cast<Qt::Key>(Qt::Key_A + (*k - 'a'));
      QString text(QChar::fromLatin1(*k));
      if (*k == '\b') {
        key = Qt::Key_Backspace;
        text.clear();
        expected.remove(--caret, 1);
      } else if (*k == '\x7f') {
        key = Qt::Key_Delete;
        text.clear();
        expected.remove(caret, 1);
      } else {
        if (*k == '\r') key = Qt::Key_Return;
        if (*k == ' ') key = Qt::Key_Space;
        expected.insert(caret++, *k == '\r' ? QChar(u'\n') : text.at(0));
      }
      QCoreApplication::postEvent(&edit,
                                  new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
      QCoreApplication::postEvent(&edit,
                                  new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    }
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(edit.document()->toPlainText(), expected);
    EXPECT_EQ(edit.textCursor().position(), caret);
    TRichEdit20 back;
    back.Lines().LoadFromBytes(edit.Lines().SaveToBytes());
    EXPECT_EQ(back.document()->toPlainText(), expected) << "the save";
    const QTextBlock typedIn = edit.document()->findBlock(at);
    ASSERT_GT(typedIn.layout()->lineCount(), 0) << "laid out";
    const QTextLine last = typedIn.layout()->lineAt(typedIn.layout()->lineCount() - 1);
    EXPECT_EQ(last.textStart() + last.textLength(), typedIn.length() - 1)
        << "lines through the paragraph's end";
  }
}

// The links of the document, in order: each run of one link's href once.
QStringList Links(const QTextDocument& doc) {
  QStringList links;
  QString previous;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      const QString href = f.isAnchor() ? f.anchorHref() : QString();
      if (!href.isEmpty() && href != previous) links << href;
      previous = href;
    }
    previous.clear();
  }
  return links;
}

// Keys that make, lengthen, split, join or spoil a URL where they are typed,
// in a short paragraph and in one long enough that its layout waits for
// them: the links follow the text at that place, and a link far from it
// stays. '|' is the caret, '\b' BackSpace, '\x7f' Delete.
TEST_F(EditingKeysTest, LinksFollowTheKeysWhereTheyAreTyped) {
  const struct {
    const char* around;
    const char* keys;
    QStringList links;  // after the one far away
  } cases[] = {
      {"see | end", "http://q.r", {"http://q.r"}},
      {"see www.x.or| end", "g/p", {"www.x.org/p"}},
      {"see www.x|.org end", " ", {"www.x"}},
      {"see www. |x.org end", "\b", {"www.x.org"}},
      {"see (|www.q.r) end", "\x7f", {}},
      {"see www.q.r| end", ".", {"www.q.r"}},
      {"see htt|://q.r end", "p", {"http://q.r"}},
      {"see http://q.r|/s end", "\b\b", {"http://q/s"}},
  };
  for (const std::string& filler : kShortAndLong) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.around) + " + " + c.keys + (filler.size() > 100 ? " (long)" : ""));
      const std::string around = c.around;
      const std::string paragraph =
          "http://far.away " + filler + around.substr(0, around.find('|'));
      Load(ParagraphBody(paragraph + around.substr(around.find('|') + 1) + " " + filler));
      CaretAt(static_cast<int>(paragraph.size()));
      for (const char* k = c.keys; *k; ++k) {
        if (*k == '\b')
          QTest::keyClick(&edit, Qt::Key_Backspace);
        else if (*k == '\x7f')
          QTest::keyClick(&edit, Qt::Key_Delete);
        else
          QTest::keyClicks(&edit, QString(QChar::fromLatin1(*k)));
      }
      QApplication::processEvents();
      EXPECT_EQ(Links(*edit.document()), QStringList{"http://far.away"} + c.links);
    }
  }
}

// Letters typed one after another undo together, in a long paragraph whose
// layout waits for them as in a short one, and redo again.
TEST_F(EditingKeysTest, TypedLettersUndoTogetherInALongParagraphAsInAShortOne) {
  for (const std::string& words : kShortAndLong) {
    SCOPED_TRACE(words.size());
    Load(ParagraphBody(words));
    const QString before = edit.document()->toPlainText();
    CaretAt(static_cast<int>(words.size()) / 2);
    QTest::keyClicks(&edit, QStringLiteral("abc"));
    QApplication::processEvents();
    const QString typed = edit.document()->toPlainText();
    ASSERT_NE(typed, before);
    edit.Undo();
    EXPECT_EQ(edit.document()->toPlainText(), before);
    edit.Redo();
    EXPECT_EQ(edit.document()->toPlainText(), typed);
  }
}

}  // namespace
}  // namespace richedit
