// Long bodies in a shown control: a whole body read, or the text frame's
// format set, leaves the first lines laid out and the rest to the layout's
// steps from the event loop, as Qt lays out a new text; nothing in the read
// (the caret coming home, the links marked) lays the whole text out at once.

#include <QtGui/private/qtextdocumentlayout_p.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "richedit/BoundedLayout.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfDocument.h"

namespace richedit {
namespace {

// `paragraphs` short paragraphs, then `last` as the last one.
std::string LongBody(int paragraphs, const std::string& last) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\\pard ";
  for (int i = 0; i < paragraphs; ++i)
    rtf += "line " + std::to_string(i) + " of the body, \\'d6\\'d0\\'ce\\'c4 {\\b bold}\\par\r\n";
  return rtf + last + "}";
}

// One table of `rows` rows of 6 cells, then `after` short paragraphs.
std::string TableBody(int rows, int after) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard ";
  for (int r = 0; r < rows; ++r) {
    rtf += "\\trowd\\trgaph108";
    for (int c = 0; c < 6; ++c) rtf += "\\cellx" + std::to_string(1500 * (c + 1));
    for (int c = 0; c < 6; ++c) rtf += "\\pard\\intbl " + std::to_string(r) + " cell\\cell ";
    rtf += "\\row\r\n";
  }
  rtf += "\\pard ";
  for (int i = 0; i < after; ++i) rtf += "line " + std::to_string(i) + " after the table\\par\r\n";
  return rtf + "end}";
}

bool LaidOut(const QTextBlock& b) {
  return b.layout() && b.layout()->lineCount() > 0;
}

class LongBodyLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    edit.resize(500, 300);
    edit.SetWordWrap(false);
    edit.show();
    QApplication::processEvents();
  }
  QTextDocumentLayout* Layout() {
    return qobject_cast<QTextDocumentLayout*>(edit.document()->documentLayout());
  }
  bool Finished() { return Layout()->layoutStatus() == 100; }
  // Turns the event loop until the layout reached the end.
  void LayOutAll() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return Finished(); }, 60000));
  }
  void ExpectLaidOutInSteps() {
    EXPECT_TRUE(LaidOut(edit.document()->firstBlock())) << "the first lines are there at once";
    EXPECT_FALSE(Finished()) << "the rest is left to the layout's steps";
    EXPECT_FALSE(LaidOut(edit.document()->lastBlock()));
    LayOutAll();
    EXPECT_TRUE(LaidOut(edit.document()->lastBlock()));
  }

  TRichEdit20 edit;
};

TEST_F(LongBodyLayoutTest, AWholeBodyIsLaidOutInStepsWithTheCaretHome) {
  struct Case {
    const char* name;
    std::string last;
    bool link;
  };
  const Case cases[] = {
      {"plain text", "the last line", false},
      // Marked as a link in the read, not laid out up to it afterwards.
      {"a link in the last line", "see http://example.org/end now", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit.Lines().LoadFromBytes(LongBody(10, "short"));
    edit.SetSelection(edit.TextLength(), edit.TextLength(), true);
    int reports = 0;
    edit.OnSelectionChange = [&reports](TCustomRichEdit20&) { ++reports; };
    edit.Lines().LoadFromBytes(LongBody(10000, c.last));
    edit.OnSelectionChange = nullptr;
    EXPECT_EQ(edit.GetSelection().cpMin, 0);
    EXPECT_EQ(edit.GetSelection().cpMax, 0);
    EXPECT_GT(reports, 0) << "the caret's way home is reported";
    const QTextBlock last = edit.document()->lastBlock();
    bool anchor = false;
    for (auto it = last.begin(); !it.atEnd(); ++it) anchor |= it.fragment().charFormat().isAnchor();
    EXPECT_EQ(anchor, c.link);
    ExpectLaidOutInSteps();
    // The caret works as before.
    edit.SetSelText(u"x");
    EXPECT_EQ(edit.document()->firstBlock().text().left(5), QStringLiteral("xline"));
  }
}

// The margins are the view's: a body read keeps them, and setting them over
// a long laid-out body lays it out again in steps.
TEST_F(LongBodyLayoutTest, TheTextFramesMarginsStayAndChangeWithoutAWholeLayout) {
  auto setMargins = [this](double left) {
    QTextFrameFormat f = edit.document()->rootFrame()->frameFormat();
    f.setLeftMargin(left);
    edit.document()->rootFrame()->setFrameFormat(f);
  };
  setMargins(25);
  edit.Lines().LoadFromBytes(LongBody(10000, "end"));
  EXPECT_EQ(edit.document()->rootFrame()->frameFormat().leftMargin(), 25);
  LayOutAll();
  setMargins(40);
  ExpectLaidOutInSteps();
  EXPECT_EQ(edit.cursorRect(QTextCursor(edit.document())).left() >= 40, true);
}

// Qt lays a table out whole: a body that is mostly a table is laid out once,
// when the read ends, at the unwrapped page of a control whose lines do not
// wrap (the scroll bars that come with it do not lay it out again); a long
// text after a table is still left to the layout's steps.
TEST_F(LongBodyLayoutTest, ATableBodyIsLaidOutOnceAtTheUnwrappedPage) {
  struct Case {
    const char* name;
    int rows, after;
    bool atOnce;
  };
  const Case cases[] = {
      {"a long table", 400, 0, true},
      {"a long table and a few lines", 400, 50, true},
      {"a long table and a long text", 400, 10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit.Lines().LoadFromBytes(LongBody(10, "short"));
    LayOutAll();
    edit.Lines().LoadFromBytes(TableBody(c.rows, c.after));
    const QTextBlock lastCell = edit.document()->findBlock(edit.document()->rootFrame()->childFrames()[0]->lastPosition() - 1);
    EXPECT_TRUE(LaidOut(lastCell)) << "the table is laid out whole";
    if (c.atOnce) {
      EXPECT_TRUE(Finished()) << "nothing is left to lay out";
    } else {
      ExpectLaidOutInSteps();
    }
    QApplication::processEvents();
    EXPECT_EQ(edit.document()->pageSize().width(), 0) << "the lines are not wrapped at the window's width";
    EXPECT_TRUE(edit.verticalScrollBar()->isVisible());
  }
}

// A text that is mostly a table, laid out again at another width (a window
// resized, its lines wrapped), is laid out again from its start.
TEST_F(LongBodyLayoutTest, AMostlyTableTextFollowsItsPageWidth) {
  edit.SetWordWrap(true);
  std::string body = TableBody(200, 0);
  body.insert(body.size() - 4, "\\par ");
  for (int i = 0; i < 40; ++i) body.insert(body.size() - 1, " words after the table");
  edit.Lines().LoadFromBytes(body);
  QApplication::processEvents();
  ASSERT_TRUE(Finished());
  QTextDocument* doc = edit.document();
  const QTextBlock last = doc->lastBlock();
  const QTextBlock firstCell = doc->findBlock(doc->rootFrame()->childFrames()[0]->firstPosition());
  const int wide = last.layout()->lineCount();
  const qreal below = doc->documentLayout()->blockBoundingRect(last).top();
  edit.resize(250, 300);
  QApplication::processEvents();
  EXPECT_TRUE(Finished());
  EXPECT_GT(last.layout()->lineCount(), wide) << "the lines after the table wrap at the new width";
  EXPECT_GT(firstCell.layout()->lineCount(), 0);
  EXPECT_NEAR(doc->documentLayout()->blockBoundingRect(last).top(), below, 1.0) << "the table stands as before";
}

// A text edit sets its page again whenever a scroll bar comes or goes: the
// same page is not laid out again, another one is.
TEST_F(LongBodyLayoutTest, APageSetAgainUnchangedIsNotLaidOutAgain) {
  QTextDocument* doc = edit.document();
  edit.Lines().LoadFromBytes(LongBody(50, "end"));
  LayOutAll();
  const QSizeF page = doc->pageSize();
  QTextLayout* first = doc->firstBlock().layout();
  first->clearLayout();  // a mark: a layout gives the block its lines again
  doc->setPageSize(QSizeF(page.width(), -1));
  EXPECT_EQ(doc->pageSize(), page);
  EXPECT_EQ(first->lineCount(), 0) << "not laid out again";
  doc->setPageSize(QSizeF(page.width() + 100, -1));
  EXPECT_EQ(doc->pageSize(), QSizeF(page.width() + 100, kFlowPageHeight));
  EXPECT_GT(first->lineCount(), 0) << "a new page is laid out";
}

// A read that fails leaves the control a caret to type with.
TEST_F(LongBodyLayoutTest, AFailedWholeReadLeavesACaret) {
  ObjectHooks throwing;
  throwing.create = [](const ObjectSource&, QTextDocument&) -> std::optional<QTextCharFormat> {
    throw std::bad_alloc();
  };
  SetObjectHooks(throwing);
  edit.Lines().LoadFromBytes(LongBody(10, "x"));
  edit.SetSelection(5, 5, false);
  EXPECT_THROW(edit.Lines().LoadFromBytes("{\\rtf1 a{\\object{\\*\\objclass X}}b}"), EOutOfResources);
  SetObjectHooks({});
  ASSERT_FALSE(edit.textCursor().isNull());
  edit.SetSelText(u"typed");
  EXPECT_EQ(edit.document()->toPlainText(), QStringLiteral("typed"));
}

// A body of one paragraph: `letters` letters and digits without a break
// opportunity (a pasted base64 text), or with `spaces` ordinary words of
// seven letters.
std::string OneParagraph(int letters, bool spaces) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard ";
  for (int i = 0; i < letters; ++i) rtf += spaces && i % 8 == 7 ? ' ' : kAlphabet[i * 7 % 62];
  return rtf + "\\par}";
}

// Every line of a paragraph within its width, the lines covering the text.
void ExpectLinesWithinTheirWidth(const QTextBlock& b) {
  const QTextLayout* l = b.layout();
  ASSERT_TRUE(l);
  int covered = 0;
  for (int i = 0; i < l->lineCount(); ++i) {
    const QTextLine line = l->lineAt(i);
    EXPECT_LE(line.naturalTextWidth(), line.width() + 1.0 / 64) << "line " << i;
    covered += line.textLength();
  }
  EXPECT_EQ(covered, b.length() - 1);
}

// With lines wrapped, a word wider than the line is broken where the line
// ends, in the mode that lays each line out from its own characters (Qt's
// word-or-anywhere mode lays out the rest of the word for every line, a
// megabyte for minutes); an ordinary text read afterwards is wrapped at its
// word ends again, and a long word typed into it brings the cheap mode back.
TEST_F(LongBodyLayoutTest, AWordWiderThanTheLineBreaksAtTheLineEnd) {
  edit.SetWordWrap(true);
  QTextDocument* doc = edit.document();
  struct Case {
    const char* name;
    int letters;
    bool spaces;
    bool anywhere;  // wrapped anywhere rather than at word ends
  };
  const Case cases[] = {
      {"one long word", 5000, false, true},
      {"ordinary words", 5000, true, false},
      {"a word short of the longest kept whole", 1000, false, false},
      {"long word again", 3000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit.Lines().LoadFromBytes(OneParagraph(c.letters, c.spaces));
    LayOutAll();
    EXPECT_EQ(doc->defaultTextOption().wrapMode(),
              c.anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QTextBlock b = doc->firstBlock();
    EXPECT_EQ(b.length() - 1, c.letters) << "no character added for the display";
    ASSERT_GT(b.layout()->lineCount(), 1);
    ExpectLinesWithinTheirWidth(b);
    if (c.spaces) {
      // Each line but the last ends after a space: words move whole.
      for (int i = 0; i + 1 < b.layout()->lineCount(); ++i) {
        const QTextLine line = b.layout()->lineAt(i);
        EXPECT_EQ(b.text().at(line.textStart() + line.textLength() - 1), QChar(' ')) << "line " << i;
      }
    }
  }
  // Typed into an ordinary text: the typing turns the cheap mode on.
  edit.Lines().LoadFromBytes(OneParagraph(200, true));
  LayOutAll();
  ASSERT_EQ(doc->defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit.SetSelection(edit.TextLength() - 1, edit.TextLength() - 1, true);
  edit.SetSelText(std::u16string(3000, u'z'));
  LayOutAll();
  EXPECT_EQ(doc->defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
  ExpectLinesWithinTheirWidth(doc->firstBlock());
  // Lines not wrapped stay so; the mode waits for the wrap to come back.
  edit.SetWordWrap(false);
  EXPECT_EQ(doc->defaultTextOption().wrapMode(), QTextOption::NoWrap);
  EXPECT_EQ(doc->firstBlock().layout()->lineCount(), 1);
}

// A megabyte without a break, shown wrapped, is saved as it was read: the
// breaks of its display are not in its text.
TEST_F(LongBodyLayoutTest, AnUnbrokenMegabyteRoundTripsUnchanged) {
  edit.SetWordWrap(true);
  const std::string body = OneParagraph(1 << 20, false);
  edit.Lines().LoadFromBytes(body);
  LayOutAll();
  const QString shown = edit.document()->toPlainText();
  ASSERT_EQ(shown, shown.left(1 << 20) + QChar('\n')) << "the letters and the paragraph's end";
  ASSERT_EQ(shown.count(QChar('\n')), 1);
  EXPECT_GT(edit.document()->firstBlock().layout()->lineCount(), 100);
  const std::string saved = edit.Lines().SaveToBytes();
  TRichEdit20 back;
  back.Lines().LoadFromBytes(saved);
  EXPECT_EQ(back.document()->toPlainText(), shown);
  EXPECT_EQ(back.document()->blockCount(), edit.document()->blockCount());
  // The saved text holds the letters as one run, as the body did.
  const std::string run = body.substr(body.find("\\pard ") + 6, 1 << 20);
  EXPECT_NE(saved.find(run), std::string::npos);
}

// A whole body of many paragraphs is read in slices from the event loop:
// the first lines are there when the load returns, the control is read-only
// until all of it is in and is then as it was set meanwhile, and the slices
// leave it as unmodified as the load was marked. Whatever asks for the text while it comes in (a
// save) gets all of it; a new body or Clear in between stops the read, and
// nothing of the old body comes in after.
TEST_F(LongBodyLayoutTest, ABodyOfManyParagraphsIsReadInSlicesAndGivenWhole) {
  std::string body = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\\pard ";
  const int paragraphs = TCustomRichEdit20::kSlicedReadParagraphs + 50000;
  for (int i = 0; i < paragraphs; ++i)
    body += i % 1000 == 0 ? "line " + std::to_string(i) + " {\\b bold} www.example.com\\par\r\n" : "\\par\r\n";
  body += "the end}";
  QTextDocument reference;
  QTextCursor at(&reference);
  ReadRtfInto(at, body, true);
  const QString whole = reference.toPlainText();
  ASSERT_EQ(whole.count(QChar('\n')), paragraphs);
  const std::string other = "{\\rtf1\\ansi\\deff0\\pard another body\\par}";

  const struct {
    const char* what;
    std::function<void()> meanwhile;
    QString text;        // the text in the end
    bool readOnly;       // what the control is in the end
    bool readingOnAfter; // still reading right after `meanwhile`
  } cases[] = {
      {"left to the event loop", [] {}, whole, false, true},
      {"set read-only meanwhile", [this] { edit.SetReadOnly(true); }, whole, true, true},
      {"its length and a range within what is in asked meanwhile",
       [this] {
         EXPECT_EQ(edit.GetTextRange(0, 6), u"line 0");
         EXPECT_GT(edit.TextLength(), 0);
       },
       whole, false, true},
      {"its whole text asked meanwhile", [this, &whole] { EXPECT_EQ(edit.GetAllText().size(), size_t(whole.size())); },
       whole, false, false},
      {"saved meanwhile",
       [this, &whole] {
         TRichEdit20 back;
         back.Lines().LoadFromBytes(edit.Lines().SaveToBytes());
         QCoreApplication::sendPostedEvents();
         EXPECT_TRUE(QTest::qWaitFor([&back] { return !back.BodyReading(); }, 60000));
         EXPECT_EQ(back.document()->toPlainText(), whole);
       },
       whole, false, false},
      {"another body read meanwhile", [&] { edit.Lines().LoadFromBytes(other); }, "another body\n", false, false},
      {"cleared meanwhile", [this] { edit.Clear(); }, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    edit.SetReadOnly(false);
    edit.Lines().LoadFromBytes(body);
    ASSERT_TRUE(edit.BodyReading());
    EXPECT_TRUE(edit.isReadOnly());
    EXPECT_FALSE(edit.GetReadOnly()) << "what it is to be";
    // As the session marks a body it has loaded; the slices keep it so.
    edit.SetModified(false);
    EXPECT_TRUE(LaidOut(edit.document()->firstBlock()));
    EXPECT_LT(edit.document()->blockCount(), paragraphs) << "the rest comes from the event loop";
    c.meanwhile();
    edit.SetModified(false);
    EXPECT_EQ(edit.BodyReading(), c.readingOnAfter);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !edit.BodyReading(); }, 60000));
    QApplication::processEvents();
    LayOutAll();
    EXPECT_EQ(edit.document()->toPlainText(), c.text);
    EXPECT_EQ(edit.isReadOnly(), c.readOnly);
    EXPECT_EQ(edit.GetReadOnly(), c.readOnly);
    EXPECT_FALSE(edit.GetModified());
    EXPECT_FALSE(edit.document()->isUndoAvailable());
    EXPECT_TRUE(edit.document()->isUndoRedoEnabled());
  }
  // The links of the text are marked in every slice, as in a whole read.
  // (QUILL_SLICED_SCREENSHOT_DIR: pictures of the control while the body
  // comes in and once it is in, for a person to look at under Xvfb.)
  const char* shots = std::getenv("QUILL_SLICED_SCREENSHOT_DIR");
  edit.Lines().LoadFromBytes(body);
  if (shots) edit.grab().save(QString::fromUtf8(shots) + "/sliced-reading.png");
  EXPECT_TRUE(QTest::qWaitFor([this] { return !edit.BodyReading(); }, 60000));
  if (shots) {
    LayOutAll();
    edit.grab().save(QString::fromUtf8(shots) + "/sliced-read.png");
  }
  int links = 0;
  for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) links += it.fragment().charFormat().isAnchor() ? 1 : 0;
  EXPECT_EQ(links, (paragraphs + 999) / 1000);
}

// A long body that also holds a table and a picture comes in slices too.
// The control says when such a read begins and when it ends (all in, or
// replaced); a command that needs the rest at once reports how far it came
// until the end, and a handler that replaces the text meanwhile stops it.
TEST_F(LongBodyLayoutTest, ABodyComingInIsAnnouncedAndItsRestReportsHowFarItCame) {
  std::string body = "{\\rtf1\\ansi\\deff0\\pard ";
  const int paragraphs = TCustomRichEdit20::kSlicedReadParagraphs + 20000;
  for (int i = 0; i < paragraphs; ++i) {
    body += "\\par\r\n";
    if (i == 50)
      body += "\\trowd\\cellx1500\\cellx3000\\pard\\intbl a\\cell\\pard\\intbl b\\cell\\row\\pard ";
    if (i == 60) body += "{\\pict\\pngblip\\picw2\\pich2 89504e470d0a1a0a}\\par ";
  }
  body += "the end}";
  const std::string other = "{\\rtf1\\ansi\\deff0\\pard another body\\par}";
  std::vector<bool> announced;
  std::vector<int> rest;
  edit.OnBodyReading = [&](TCustomRichEdit20& e, bool reading) {
    EXPECT_EQ(e.BodyReading(), reading);
    announced.push_back(reading);
  };
  edit.OnReadingRest = [&](TCustomRichEdit20&, int permille) { rest.push_back(permille); };

  edit.Lines().LoadFromBytes(body);
  ASSERT_TRUE(edit.BodyReading()) << "a table and a picture are read in slices too";
  EXPECT_EQ(announced, std::vector<bool>{true});
  EXPECT_TRUE(QTest::qWaitFor([this] { return !edit.BodyReading(); }, 60000));
  EXPECT_EQ(announced, (std::vector<bool>{true, false}));
  EXPECT_TRUE(rest.empty()) << "the slices alone brought it in";
  const QList<QTextFrame*> frames = edit.document()->rootFrame()->childFrames();
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                          [](QTextFrame* f) { return qobject_cast<QTextTable*>(f); }));

  announced.clear();
  edit.Lines().LoadFromBytes(body);
  ASSERT_TRUE(edit.BodyReading());
  const std::u16string all = edit.GetAllText();
  EXPECT_FALSE(edit.BodyReading());
  EXPECT_EQ(announced, (std::vector<bool>{true, false}));
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(rest.back(), -1);
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end() - 1));
  EXPECT_GE(rest.front(), 0);
  EXPECT_LE(rest[rest.size() - 2], 1000);
  EXPECT_EQ(all.size(), static_cast<size_t>(edit.TextLength()));

  // Replaced while the rest is read: the new text stays, nothing of the old
  // one comes after it.
  rest.clear();
  announced.clear();
  edit.Lines().LoadFromBytes(body);
  edit.OnReadingRest = [&](TCustomRichEdit20&, int permille) {
    rest.push_back(permille);
    if (rest.size() == 1) edit.Lines().LoadFromBytes(other);
  };
  edit.FinishReading();
  EXPECT_EQ(rest, (std::vector<int>{rest.front(), -1}));
  EXPECT_FALSE(edit.BodyReading());
  EXPECT_EQ(announced, (std::vector<bool>{true, false}));
  QTest::qWait(100);
  EXPECT_EQ(edit.document()->toPlainText(), "another body\n");

  // Replaced by another long body: that one is read whole before the call
  // returns.
  rest.clear();
  edit.Lines().LoadFromBytes(body);
  edit.OnReadingRest = [&](TCustomRichEdit20&, int permille) {
    rest.push_back(permille);
    if (rest.size() == 1) edit.Lines().LoadFromBytes(body);
  };
  edit.FinishReading();
  EXPECT_FALSE(edit.BodyReading());
  EXPECT_EQ(rest.back(), -1);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), -1), 1);
  EXPECT_EQ(edit.GetAllText(), all);
}

}  // namespace
}  // namespace richedit
