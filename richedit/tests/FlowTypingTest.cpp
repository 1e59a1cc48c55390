// Typing into a paragraph of a long text: a change within one paragraph of
// the text's flow is laid out alone when its lines stay as many and as high
// (lines not wrapped: when it stays narrower than the text's widest line),
// only that paragraph is repainted, and it then stands exactly where Qt's
// own layout of the whole text puts it. Wrapped, a paragraph that gains or
// loses lines is laid out alone too and the text after it moved; any other
// change is Qt's.

#include <QtGui/private/qtextdocumentlayout_p.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "richedit/BoundedLayout.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/tests/FileFonts.h"

namespace richedit {
namespace {

struct LineShape {
  qreal x, y, width, height, natural;
  int start, length;
  bool operator==(const LineShape&) const = default;
};

struct BlockShape {
  QRectF box;
  std::vector<LineShape> lines;
  bool operator==(const BlockShape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BlockShape& s) {
  out << "box " << s.box.x() << "," << s.box.y() << " " << s.box.width() << "x" << s.box.height();
  for (const LineShape& l : s.lines)
    out << " [" << l.x << "," << l.y << " w" << l.width << " h" << l.height << " n" << l.natural << " " << l.start
        << "+" << l.length << "]";
  return out;
}

// `paragraphs` paragraphs of the RTF `text` (%n replaced by the paragraph's
// number), the one font loaded from its file; paragraph 5 is the widest.
std::string Body(int paragraphs, const std::string& text) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss " + quilltest::FileSansFamily().toStdString() +
                    ";}}\\pard\\fs20 ";
  for (int i = 0; i < paragraphs; ++i) {
    std::string t = text;
    for (size_t at; (at = t.find("%n")) != std::string::npos;) t.replace(at, 2, std::to_string(i));
    if (i == 5) t += " and the widest line of all the text, which is wider than any other";
    rtf += t + "\\par\r\n";
  }
  return rtf + "}";
}

// Where two lists of the paragraphs' places part, as a failure says it.
::testing::AssertionResult SamePlaces(const std::vector<qreal>& got, const std::vector<qreal>& qts) {
  for (size_t i = 0; i < std::min(got.size(), qts.size()); ++i)
    if (got[i] != qts[i])
      return ::testing::AssertionFailure() << "paragraph " << i << " of " << got.size() << " stands at " << got[i]
                                           << ", Qt's layout of the whole text puts it at " << qts[i];
  if (got.size() != qts.size())
    return ::testing::AssertionFailure() << got.size() << " paragraphs placed, Qt's layout has " << qts.size();
  return ::testing::AssertionSuccess();
}

class FlowTypingTest : public ::testing::Test {
 public:  // the cases' edits use the helpers
  void SetUp() override {
    ASSERT_FALSE(quilltest::FileSansFamily().isEmpty())
        << quilltest::kSansFontFile << " cannot be loaded (scripts/install-deps.sh installs it)";
    edit.resize(500, 300);
    edit.show();
    QApplication::processEvents();
  }
  QTextDocument* Doc() { return edit.document(); }
  QTextDocumentLayout* Layout() { return qobject_cast<QTextDocumentLayout*>(Doc()->documentLayout()); }
  void LayOutAll() { ASSERT_TRUE(QTest::qWaitFor([this] { return Layout()->layoutStatus() == 100; }, 60000)); }
  void Load(const std::string& rtf) {
    edit.Lines().LoadFromBytes(rtf);
    LayOutAll();
    QApplication::processEvents();
  }
  BlockShape Shape(const QTextBlock& b) {
    BlockShape s;
    s.box = Layout()->blockBoundingRect(b);
    const QTextLayout* l = b.layout();
    for (int i = 0; i < l->lineCount(); ++i) {
      const QTextLine line = l->lineAt(i);
      s.lines.push_back({line.x(), line.y(), line.width(), line.height(), line.naturalTextWidth(), line.textStart(),
                         line.textLength()});
    }
    return s;
  }
  void LayOutWhole() {
    Doc()->markContentsDirty(0, Doc()->characterCount());
    LayOutAll();
  }
  std::vector<qreal> Places() {
    std::vector<qreal> ys;
    for (QTextBlock b = Doc()->firstBlock(); b.isValid(); b = b.next())
      ys.push_back(b.layout()->position().y());
    return ys;
  }
  // Every paragraph's place and the text's size now against Qt's layout of
  // the whole text, which is left laid out; its places.
  std::vector<qreal> ExpectQtsWholeLayout() {
    const std::vector<qreal> moved = Places();
    const QSizeF size = Layout()->documentSize();
    LayOutWhole();
    EXPECT_TRUE(SamePlaces(moved, Places()));
    EXPECT_EQ(size, Layout()->documentSize()) << "the text's size";
    return Places();
  }
  // After an edit, a later change in paragraph `far` (laid out from the
  // resume point before it); then every paragraph's place and the text's
  // size against Qt's layout of the whole text, which is left laid out.
  void ExpectQtsPlacesAfterALaterChange(int far) {
    const std::vector<qreal> moved = Places();
    const QSizeF size = Layout()->documentSize();
    Key(Doc()->findBlockByNumber(far), 1, "y");
    QApplication::processEvents();
    const std::vector<qreal> after = Places();
    LayOutWhole();
    EXPECT_EQ(size, Layout()->documentSize()) << "the text's size";
    EXPECT_TRUE(SamePlaces(after, Places()));
    EXPECT_EQ(moved.size(), after.size());
  }
  // A key as the user types it, at `offset` in `b`.
  void Key(const QTextBlock& b, int offset, const QString& text) {
    QTextCursor c(Doc());
    c.setPosition(b.position() + offset);
    edit.setTextCursor(c);
    for (QChar ch : text) QTest::keyClick(&edit, ch.toLatin1());
  }

  TRichEdit20 edit;
};

// Each edit of paragraph 20 of 200, wrapped and not; then the edited
// paragraph, the one after it, the last one and the text's size against Qt's
// layout of the whole text. A change laid out alone repaints its paragraph
// only; Qt's repaints the text from the change down.
TEST_F(FlowTypingTest, AnEditStandsWhereQtsWholeLayoutPutsIt) {
  struct Case {
    const char* name;
    std::string text;  // each paragraph's RTF
    std::function<void(FlowTypingTest&, const QTextBlock&)> edit;
    int alone[2];  // laid out alone (1, 0; -1 either), lines wrapped and not
  };
  auto type = [](int offset, const char* text) {
    return [=](FlowTypingTest& t, const QTextBlock& b) { t.Key(b, offset, QString::fromUtf8(text)); };
  };
  auto erase = [](int offset) {
    return [=](FlowTypingTest& t, const QTextBlock& b) {
      QTextCursor c(t.Doc());
      c.setPosition(b.position() + offset);
      t.edit.setTextCursor(c);
      QTest::keyClick(&t.edit, Qt::Key_Delete);
    };
  };
  const Case cases[] = {
      {"a character in a word", "%n some words", type(3, "x"), {1, 1}},
      {"characters at the paragraph's end", "%n some words", type(12, "yz"), {1, 1}},
      {"a character taken out", "%n some words", erase(3), {1, 1}},
      {"a character in a paragraph of wrapped lines",
       "%n words enough to wrap in a window five hundred pixels wide, and some more of them", type(4, "x"),
       {1, 1}},
      {"a line more", "%n some words", type(5, "more words so many that the paragraph wraps to a line more than before"),
       {0, -1}},
      {"the paragraph made the widest", "%n some words",
       type(5, "more words so many that the paragraph wraps to a line more than before and more"), {-1, 0}},
      {"a hanging indent", "\\li400\\fi-300 %n some words", type(3, "x"), {1, 1}},
      {"an item of a list", "{\\*\\pn\\pnlvlbody\\pndec}\\li400\\fi-300 %n some words", type(3, "x"), {1, 1}},
      {"a taller character", "%n some words",
       [](FlowTypingTest& t, const QTextBlock& b) {
         QTextCursor c(t.Doc());
         c.setPosition(b.position() + 2);
         QTextCharFormat f = c.charFormat();
         f.setFontPointSize(40);
         c.insertText("X", f);
       },
       {0, 0}},
      {"a paragraph format changed with the text", "%n some words",
       [](FlowTypingTest& t, const QTextBlock& b) {
         QTextCursor c(t.Doc());
         c.setPosition(b.position() + 1);
         c.beginEditBlock();
         c.insertText("q");
         QTextBlockFormat f;
         f.setLeftMargin(12);
         c.mergeBlockFormat(f);
         c.endEditBlock();
       },
       {0, 0}},
      {"a paragraph end typed", "%n some words",
       [](FlowTypingTest& t, const QTextBlock& b) {
         QTextCursor c(t.Doc());
         c.setPosition(b.position() + 3);
         t.edit.setTextCursor(c);
         QTest::keyClick(&t.edit, Qt::Key_Return);
       },
       {0, 0}},
  };
  for (bool wrapped : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wrapped ? ", lines wrapped" : ", lines not wrapped"));
      edit.SetWordWrap(wrapped);
      Load(Body(200, c.text));
      const QTextBlock edited = Doc()->findBlockByNumber(20);
      // A mark: Qt's layout of a change places every paragraph after it again.
      const QTextBlock far = Doc()->findBlockByNumber(150);
      const QPointF farAt = far.layout()->position();
      far.layout()->setPosition(QPointF(-1000, -1000));
      QRectF repainted;
      const QMetaObject::Connection watch = QObject::connect(
          Layout(), &QAbstractTextDocumentLayout::update, &edit, [&](const QRectF& r) { repainted |= r; });
      c.edit(*this, edited);
      QApplication::processEvents();
      QObject::disconnect(watch);
      const int alone = c.alone[wrapped ? 0 : 1];
      const bool laidOutAlone = far.layout()->position() == QPointF(-1000, -1000);
      far.layout()->setPosition(farAt);
      if (alone >= 0) {
        EXPECT_EQ(laidOutAlone, alone == 1) << "laid out alone";
      }
      if (laidOutAlone) {
        EXPECT_TRUE(repainted.contains(Layout()->blockBoundingRect(edited))) << "the paragraph is repainted";
        EXPECT_LT(repainted.bottom(), Layout()->blockBoundingRect(edited.next().next()).top()) << "only the paragraph";
      }
      const QTextBlock next = edited.next(), last = Doc()->lastBlock().previous();
      const BlockShape shape = Shape(edited), nextShape = Shape(next), lastShape = Shape(last);
      const QSizeF size = Layout()->documentSize();
      LayOutWhole();
      EXPECT_EQ(shape, Shape(edited)) << "the edited paragraph";
      EXPECT_EQ(nextShape, Shape(next)) << "the paragraph after it";
      EXPECT_EQ(lastShape, Shape(last)) << "the last paragraph";
      EXPECT_EQ(size, Layout()->documentSize()) << "the text's size";
    }
}

// Paragraphs of lines 15 000 twips high: the text runs over page ends
// (kFlowPageHeight). A change of paragraph 20 moves the text after it over
// them; each paragraph, the text's size and where Qt's next layout resumes
// then stand where Qt's layout of the whole text puts them.
TEST_F(FlowTypingTest, TextMovedOverPageEndsStandsWhereQtsWholeLayoutPutsIt) {
  auto key = [](int offset, Qt::Key k) {
    return [=](FlowTypingTest& t, const QTextBlock& b) {
      QTextCursor c(t.Doc());
      c.setPosition(offset < 0 ? b.position() + b.length() - 1 : b.position() + offset);
      t.edit.setTextCursor(c);
      QTest::keyClick(&t.edit, k);
    };
  };
  const struct {
    const char* name;
    std::function<void(FlowTypingTest&, const QTextBlock&)> edit;
  } cases[] = {
      {"a Return", key(3, Qt::Key_Return)},
      {"BackSpace joining two paragraphs", key(0, Qt::Key_Backspace)},
      {"Delete joining two paragraphs", key(-1, Qt::Key_Delete)},
      {"a line more",
       [](FlowTypingTest& t, const QTextBlock& b) { t.Key(b, 2, QString(40, u'w') + " x"); }},
  };
  edit.SetWordWrap(true);
  const int paragraphs = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Body(paragraphs, "\\sl-15000\\slmult0 %n words"));
    ASSERT_GT(Layout()->documentSize().height(), 2 * kFlowPageHeight);
    c.edit(*this, Doc()->findBlockByNumber(20));
    QApplication::processEvents();
    ExpectQtsPlacesAfterALaterChange(paragraphs - 100);
  }
}

// A paragraph of 25 000 characters (keys typed into it are laid out in
// bursts) among paragraphs of lines 15 000 twips high gains or loses lines
// near its end: it is laid out there alone (Qt's layout would shape it once
// more), and every paragraph, the text's size and the edited paragraph's
// lines stand where Qt's layout of the whole text puts them, over page ends.
TEST_F(FlowTypingTest, AParagraphGainingOrLosingLinesIsLaidOutAloneAndMovesTheTextAfterIt) {
  const auto erase = [](int characters) {
    return [=](FlowTypingTest& t, const QTextBlock& b) {
      QTextCursor c(t.Doc());
      c.setPosition(b.position() + b.length() - 100);
      c.setPosition(c.position() - characters, QTextCursor::KeepAnchor);
      t.edit.setTextCursor(c);
      QTest::keyClick(&t.edit, Qt::Key_Delete);
    };
  };
  const auto type = [](int characters) {
    return [=](FlowTypingTest& t, const QTextBlock& b) {
      t.Key(b, b.length() - 100, QString(characters, u'w'));
    };
  };
  const struct {
    const char* name;
    std::function<void(FlowTypingTest&, const QTextBlock&)> edit;
    int fewest, most;  // lines gained (negative: lost)
  } cases[] = {
      {"a line more", type(20), 1, 1},
      {"several lines more", type(400), 3, 10},
      {"a line fewer", erase(60), -1, -1},
      {"several lines fewer", erase(600), -15, -4},
  };
  edit.SetWordWrap(true);
  const int paragraphs = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Body(paragraphs, "\\sl-15000\\slmult0 %n words"));
    QTextCursor at(Doc()->findBlockByNumber(20));
    at.insertText(QString("word ").repeated(5000));
    LayOutWhole();
    ASSERT_GT(Layout()->documentSize().height(), 2 * kFlowPageHeight);
    const QTextBlock edited = Doc()->findBlockByNumber(20), next = edited.next();
    const int linesBefore = edited.layout()->lineCount();
    // A mark Qt's layout of the paragraph would not keep (it sets the
    // paragraph's text options from the text's; no tab stands in it).
    QTextOption option = edited.layout()->textOption();
    const qreal tabs = option.tabStopDistance();
    option.setTabStopDistance(tabs + 7);
    edited.layout()->setTextOption(option);
    c.edit(*this, edited);
    QApplication::processEvents();
    option = edited.layout()->textOption();
    EXPECT_EQ(option.tabStopDistance(), tabs + 7) << "the paragraph is laid out alone";
    option.setTabStopDistance(tabs);
    edited.layout()->setTextOption(option);
    const int gained = edited.layout()->lineCount() - linesBefore;
    EXPECT_GE(gained, c.fewest);
    EXPECT_LE(gained, c.most);
    const BlockShape shape = Shape(edited), nextShape = Shape(next);
    ExpectQtsPlacesAfterALaterChange(paragraphs - 100);
    EXPECT_EQ(shape, Shape(edited)) << "the edited paragraph";
    EXPECT_EQ(nextShape, Shape(next)) << "the paragraph after it";
  }
}

// Bodies whose text after a change runs far past what a window shows: lines
// 15 000 twips high (the text runs over page ends) and ordinary lines.
struct LongBody {
  const char* name;
  int paragraphs;
  const char* text;
};
const LongBody kLongBodies[] = {
    {"lines 15 000 twips high", 10000, "\\sl-15000\\slmult0 %n words"},
    {"ordinary lines", 6000, "%n words"},
};

bool TextLeft(FlowTypingTest& t) {
  return t.Layout()->layoutStatus() < 100;
}

// A Return as the window gets it, the event loop not run (as QTest's keys
// would, given a key delay, between its press and its release).
void ReturnAt(FlowTypingTest& t, int paragraph, int offset = 1) {
  QTextCursor c(t.Doc());
  c.setPosition(t.Doc()->findBlockByNumber(paragraph).position() + offset);
  t.edit.setTextCursor(c);
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&t.edit, &key);
  }
}

// A Return far above the end: the text below it is moved at once as far as
// a window shows below the change, the rest in steps from the event loop;
// each paragraph then stands where Qt's layout of the whole text puts it.
// Also a Return some hundred paragraphs above a page end (kFlowPageHeight,
// lines 1 000 pixels high): Qt's layout of the change stops some way past
// it, the text moved at once would end within 1/128 of a page above the
// page end, and the text after it is placed over the page end as Qt's
// layout of the whole text places it.
TEST_F(FlowTypingTest, AKeyMovesWhatAWindowShowsAtOnceAndTheRestInSteps) {
  const struct {
    const LongBody& body;
    int paragraph;  // the Return's
  } keys[] = {
      {kLongBodies[0], 20},
      {kLongBodies[0], 4080},
      {kLongBodies[1], 20},
  };
  edit.SetWordWrap(true);
  for (const auto& key : keys) {
    SCOPED_TRACE(std::string(key.body.name) + ": a Return in paragraph " + std::to_string(key.paragraph));
    Load(Body(key.body.paragraphs, key.body.text));
    const QTextBlock last = Doc()->lastBlock();
    const qreal lastBefore = last.layout()->position().y();
    // A mark Qt's layout of the paragraph would not keep (it sets the
    // paragraph's text options from the text's).
    QTextOption option = last.layout()->textOption();
    option.setTabStopDistance(option.tabStopDistance() + 7);
    last.layout()->setTextOption(option);
    ReturnAt(*this, key.paragraph);
    ASSERT_TRUE(TextLeft(*this)) << "the text far below is left to move";
    EXPECT_EQ(last.layout()->position().y(), lastBefore) << "the last paragraph is not moved yet";
    // What stands within a window's height below the change.
    const QTextBlock edited = Doc()->findBlockByNumber(key.paragraph + 1);
    const qreal seen = edited.layout()->position().y() + 4000;
    std::vector<qreal> shown;
    for (QTextBlock b = Doc()->firstBlock(); b.isValid() && b.layout()->position().y() <= seen; b = b.next())
      shown.push_back(b.layout()->position().y());
    LayOutAll();
    EXPECT_EQ(last.layout()->textOption().tabStopDistance(), option.tabStopDistance())
        << "the last paragraph is moved, not laid out again";
    const std::vector<qreal> whole = ExpectQtsWholeLayout();
    EXPECT_TRUE(SamePlaces(shown, std::vector<qreal>(whole.begin(), whole.begin() + static_cast<long>(shown.size()))))
        << "what a window shows below the change, right after the key";
  }
}

// While text is left to move, whatever asks for a place, a size or a paint
// past it gets it moved first, at once (not laid out by Qt's steps), and
// the answer of Qt's layout of the whole text.
TEST_F(FlowTypingTest, WhatIsAskedPastTheTextLeftIsMovedFirst) {
  const struct {
    const char* name;
    std::function<qreal(FlowTypingTest&, qreal heightBefore)> ask;
  } asks[] = {
      {"the last paragraph's box",
       [](FlowTypingTest& t, qreal) { return t.Layout()->blockBoundingRect(t.Doc()->lastBlock()).y(); }},
      {"the text's size", [](FlowTypingTest& t, qreal) { return t.Layout()->documentSize().height(); }},
      {"its pages", [](FlowTypingTest& t, qreal) { return qreal(t.Layout()->pageCount()); }},
      {"the text frame's box",
       [](FlowTypingTest& t, qreal) { return t.Layout()->frameBoundingRect(t.Doc()->rootFrame()).height(); }},
      {"the character at a point near the end",
       [](FlowTypingTest& t, qreal height) {
         return qreal(t.Layout()->hitTest(QPointF(5, height - 5), Qt::FuzzyHit));
       }},
      {"a paint near the end",
       [](FlowTypingTest& t, qreal height) {
         QImage image(100, 100, QImage::Format_ARGB32);
         QPainter painter(&image);
         QAbstractTextDocumentLayout::PaintContext context;
         context.clip = QRectF(0, height - 50, 100, 50);
         t.Layout()->draw(&painter, context);
         return t.Doc()->lastBlock().layout()->position().y();
       }},
  };
  edit.SetWordWrap(true);
  for (const LongBody& body : kLongBodies) {
    for (const auto& a : asks) {
      SCOPED_TRACE(std::string(body.name) + ": " + a.name);
      Load(Body(body.paragraphs, body.text));
      const qreal height = Layout()->documentSize().height();
      ReturnAt(*this, 20);
      ASSERT_TRUE(TextLeft(*this));
      // A mark Qt's layout of the paragraph would not keep (it sets the
      // paragraph's text options from the text's).
      const QTextBlock marked = Doc()->lastBlock().previous();
      QTextOption option = marked.layout()->textOption();
      option.setTabStopDistance(option.tabStopDistance() + 7);
      marked.layout()->setTextOption(option);
      const qreal answer = a.ask(*this, height);
      EXPECT_FALSE(TextLeft(*this)) << "moved at once";
      EXPECT_EQ(marked.layout()->textOption().tabStopDistance(), option.tabStopDistance())
          << "moved, not laid out again";
      ExpectQtsWholeLayout();
      EXPECT_EQ(answer, a.ask(*this, height));
    }
  }
}

// A change while text is left to move: above it (its records move with the
// text), inside it, over its start, the window's width, an undo, the text
// cleared. Every paragraph then stands where Qt's layout of the whole text
// puts it, and the text's size is Qt's.
TEST_F(FlowTypingTest, AChangeWhileTextIsLeftEndsAsQtsWholeLayout) {
  const struct {
    const char* name;
    std::function<void(FlowTypingTest&)> change;
  } changes[] = {
      {"a Return above the text left", [](FlowTypingTest& t) { ReturnAt(t, 23); }},
      {"a letter above it", [](FlowTypingTest& t) { t.Key(t.Doc()->findBlockByNumber(24), 2, "x"); }},
      {"BackSpace joining two paragraphs above it",
       [](FlowTypingTest& t) {
         QTextCursor c(t.Doc()->findBlockByNumber(25));
         t.edit.setTextCursor(c);
         QTest::keyClick(&t.edit, Qt::Key_Backspace);
       }},
      {"twenty Returns typed faster than the steps",
       [](FlowTypingTest& t) {
         for (int i = 0; i < 20; ++i) ReturnAt(t, 22 + 3 * i, 2);
       }},
      {"words and a paragraph end inside the text left",
       [](FlowTypingTest& t) {
         QTextCursor c(t.Doc()->findBlockByNumber(t.Doc()->blockCount() - 50));
         c.insertText("more words");
         c.insertBlock();
       }},
      {"a deletion reaching over its start",
       [](FlowTypingTest& t) {
         QTextCursor c(t.Doc()->findBlockByNumber(15));
         c.setPosition(t.Doc()->findBlockByNumber(t.Doc()->blockCount() / 2).position(), QTextCursor::KeepAnchor);
         c.removeSelectedText();
       }},
      {"the Return undone", [](FlowTypingTest& t) { t.edit.undo(); }},
      {"the window made narrower", [](FlowTypingTest& t) { t.edit.resize(420, 300); }},
      {"the text cleared and read again",
       [](FlowTypingTest& t) {
         t.edit.Clear();
         t.edit.Lines().LoadFromBytes(Body(3000, "%n other words"));
       }},
  };
  edit.SetWordWrap(true);
  for (const LongBody& body : kLongBodies) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(body.name) + ": " + c.name);
      edit.resize(500, 300);
      Load(Body(body.paragraphs, body.text));
      ReturnAt(*this, 20);
      ASSERT_TRUE(TextLeft(*this));
      c.change(*this);
      LayOutAll();
      QApplication::processEvents();
      ExpectQtsWholeLayout();
    }
  }
}

// What the window shows right after keys half way into a long text, while
// the text far below is still left to move.
TEST_F(FlowTypingTest, PictureOfKeysInALongText) {
  const char* picture = std::getenv("QUILL_SCREENSHOT_FLOW_KEYS");
  if (!picture) GTEST_SKIP() << "set QUILL_SCREENSHOT_FLOW_KEYS to take the picture";
  edit.SetWordWrap(true);
  Load(Body(20000, "paragraph %n of a long text, with words enough to wrap once in a narrow window"));
  const QTextBlock middle = Doc()->findBlockByNumber(10000);
  edit.verticalScrollBar()->setValue(static_cast<int>(Layout()->blockBoundingRect(middle).top()) - 60);
  QApplication::processEvents();
  ReturnAt(*this, 10000, 10);
  ReturnAt(*this, 10001, 0);
  for (QChar ch : QStringLiteral("typed")) QTest::keyClick(&edit, ch.toLatin1());
  EXPECT_TRUE(TextLeft(*this));
  EXPECT_TRUE(edit.grab().save(QString::fromUtf8(picture)));
}

}  // namespace
}  // namespace richedit
