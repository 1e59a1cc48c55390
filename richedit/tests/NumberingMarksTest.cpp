#include "richedit/NumberingMarks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QTest>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <string>
#include <vector>

#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/tests/ListFixture.h"

namespace richedit {
namespace {

TEST(NumberingMarks, MarkOfEachKind) {
  const struct {
    int kind, n;
    const char* mark;
  } cases[] = {
      {nsNoneA, 1, ""},          {nsBulletA, 5, "\u2022"},   {nsArabicNumbers, 1, "1."},
      {nsArabicNumbers, 12, "12."}, {nsLoCaseLetter, 1, "a."}, {nsLoCaseLetter, 26, "z."},
      {nsLoCaseLetter, 27, "aa."},  {nsUpCaseLetter, 28, "AB."}, {nsLoCaseLetter, 0, "0."},
      {nsLoCaseRoman, 4, "iv."},    {nsLoCaseRoman, 1994, "mcmxciv."},
      {nsUpCaseRoman, 9, "IX."},    {nsUpCaseRoman, 4000, "4000."}, {7, 1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NumberingMark(c.kind, c.n), QString::fromUtf8(c.mark)) << c.kind << " " << c.n;
}

class NumberingPaintTest : public ::testing::Test {
 protected:
  // The paragraphs "一" .. "四": numbers, numbers, none, numbers.
  void SetUp() override {
    edit_.resize(300, 200);
    edit_.Lines().LoadFromBytes(
        "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}"
        "\\pard\\fs24 one\\par two\\par three\\par four}");
    for (int i : {0, 1, 3}) {
      edit_.SetSelection(Start(i), Start(i), false);
      edit_.Paragraph().SetNumbering(nsArabicNumbers);
    }
    edit_.SetSelection(0, 0, false);
    edit_.show();
    QApplication::processEvents();
  }
  int Start(int paragraph) { return edit_.document()->findBlockByNumber(paragraph).position(); }
  QRect CaretAt(int pos) {
    QTextCursor c(edit_.document());
    c.setPosition(pos);
    return edit_.cursorRect(c);
  }
  // The paragraph's hanging indent, where its mark goes.
  QImage MarkArea(const QImage& shot, int paragraph) {
    const QRect text = CaretAt(Start(paragraph));
    const int hanging = static_cast<int>(10 * 96 / 72.0);
    // Only what the screen shows: outside it a copy is filled black.
    return shot.copy(QRect(text.left() - hanging, text.top(), hanging - 1, text.height()) & shot.rect());
  }
  static bool HasInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
  }

  TRichEdit20 edit_;
};

TEST_F(NumberingPaintTest, TheFirstLineStartsWithTheOthersAndTheMarkHangsLeftOfIt) {
  const int plain = CaretAt(Start(2)).left();
  EXPECT_NEAR(CaretAt(Start(0)).left() - plain, 10 * 96 / 72.0, 1.5)
      << "the text keeps its 10-point indent";
  const QImage shot = edit_.viewport()->grab().toImage();
  for (int p : {0, 1, 3}) EXPECT_TRUE(HasInk(MarkArea(shot, p))) << p;
  // "1." starts each run: after the unnumbered paragraph the count begins again.
  EXPECT_EQ(MarkArea(shot, 0), MarkArea(shot, 3));
  EXPECT_NE(MarkArea(shot, 0), MarkArea(shot, 1));
}

TEST_F(NumberingPaintTest, NoMarkOnceTheNumberingIsOff) {
  edit_.SetSelection(Start(1), Start(1), false);
  edit_.Paragraph().SetNumbering(nsNoneA);
  QApplication::processEvents();
  const QImage shot = edit_.viewport()->grab().toImage();
  EXPECT_EQ(CaretAt(Start(1)).left(), CaretAt(Start(2)).left());
  EXPECT_TRUE(HasInk(MarkArea(shot, 0)));
}

// A numbered paragraph in a cell of a long table, scrolled to: its mark
// stands left of its text in the cell, where the screen shows it.
TEST_F(NumberingPaintTest, AMarkInATableCellIsDrawnAtItsCellWhenScrolled) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\fs24 ";
  for (int r = 0; r < 200; ++r) {
    rtf += "\\trowd\\trgaph108\\cellx2000\\cellx4000";
    rtf += "\\pard\\intbl row " + std::to_string(r) + "\\cell\\pard\\intbl second\\cell\\row\r\n";
  }
  edit_.Lines().LoadFromBytes(rtf + "\\pard\\par}");
  QApplication::processEvents();
  const auto* table = qobject_cast<QTextTable*>(edit_.document()->rootFrame()->childFrames().at(0));
  const QTextBlock cell = table->cellAt(150, 0).firstCursorPosition().block();
  edit_.SetSelection(cell.position(), cell.position(), false);
  edit_.Paragraph().SetNumbering(nsArabicNumbers);
  edit_.SetSelection(cell.position(), cell.position(), true);
  QApplication::processEvents();
  ASSERT_GT(edit_.verticalScrollBar()->value(), 0) << "scrolled down to the cell";
  const QImage shot = edit_.viewport()->grab().toImage();
  if (const char* picture = std::getenv("QUILL_SCREENSHOT_TABLE_MARKS")) shot.save(picture);
  EXPECT_TRUE(HasInk(MarkArea(shot, cell.blockNumber())));
  // The row cut by the top of the screen has its marks too, in each cell.
  for (int c : {0, 1}) {
    const QTextBlock b = table->cellAt(100, c).firstCursorPosition().block();
    edit_.SetSelection(b.position(), b.position(), false);
    edit_.Paragraph().SetNumbering(nsArabicNumbers);
  }
  const auto* layout = qobject_cast<QTextDocumentLayout*>(edit_.document()->documentLayout());
  edit_.verticalScrollBar()->setValue(
      static_cast<int>(layout->tableCellBoundingRect(const_cast<QTextTable*>(table), table->cellAt(100, 0)).top()) + 6);
  QApplication::processEvents();
  const QImage top = edit_.viewport()->grab().toImage();
  for (int c : {0, 1}) {
    const QTextBlock b = table->cellAt(100, c).firstCursorPosition().block();
    EXPECT_LT(CaretAt(b.position()).top(), 0) << "cut by the top of the screen";
    EXPECT_TRUE(HasInk(MarkArea(top, b.blockNumber()))) << c;
  }
}

// A long numbered text scrolled half way: the paragraph cut by the top of
// the screen and those below it have their marks.
TEST_F(NumberingPaintTest, AParagraphCutByTheTopOfTheScreenHasItsMark) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
  for (int i = 0; i < 300; ++i)
    rtf += "\\pard\\fs24 item " + std::to_string(i) + "\\par\r\n";
  edit_.Lines().LoadFromBytes(rtf + "}");
  edit_.SetSelection(0, -1, false);
  edit_.Paragraph().SetNumbering(nsArabicNumbers);
  edit_.SetSelection(0, 0, false);
  QApplication::processEvents();
  const auto* layout = qobject_cast<QTextDocumentLayout*>(edit_.document()->documentLayout());
  const QTextBlock cut = edit_.document()->findBlockByNumber(150);
  edit_.verticalScrollBar()->setValue(static_cast<int>(layout->blockBoundingRect(cut).top()) + 6);
  QApplication::processEvents();
  const QImage shot = edit_.viewport()->grab().toImage();
  ASSERT_LT(CaretAt(cut.position()).top(), 0) << "cut by the top of the screen";
  for (int p : {150, 151, 152}) EXPECT_TRUE(HasInk(MarkArea(shot, p))) << p;
}

// A Return a little way into a long numbered text: the screen is painted with
// the marks of the paragraphs it shows, without the paint having the text
// far below (left to move after the key) moved first.
TEST_F(NumberingPaintTest, AReturnInALongListPaintsItsMarksWithoutMovingTheTextFarBelow) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
  for (int i = 0; i < 6000; ++i)
    rtf += "\\pard\\fs24 item " + std::to_string(i) + "\\par\r\n";
  edit_.Lines().LoadFromBytes(rtf + "}");
  edit_.SetSelection(0, -1, false);
  edit_.Paragraph().SetNumbering(nsArabicNumbers);
  auto* layout = qobject_cast<QTextDocumentLayout*>(edit_.document()->documentLayout());
  ASSERT_TRUE(QTest::qWaitFor([&] { return layout->layoutStatus() == 100; }, 60000));
  const QTextBlock middle = edit_.document()->findBlockByNumber(1000);
  edit_.verticalScrollBar()->setValue(static_cast<int>(layout->blockBoundingRect(middle).top()) - 20);
  edit_.SetSelection(middle.position() + 2, middle.position() + 2, false);
  QApplication::processEvents();
  // As the window gets it, the event loop not run in between.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&edit_, &key);
  }
  ASSERT_LT(layout->layoutStatus(), 100) << "the text far below is left to move";
  edit_.viewport()->repaint();
  EXPECT_LT(layout->layoutStatus(), 100) << "painted without moving the text far below first";
  const QImage shot = edit_.viewport()->grab().toImage();
  for (int p : {1000, 1001, 1002}) EXPECT_TRUE(HasInk(MarkArea(shot, p))) << p;
}

// A paint device that keeps what is painted on it: the texts (with the
// boxes they take on the device) and the round shapes (Qt's bullet marker
// is a disc).
class PaintRecorder : public QPaintDevice {
 public:
  struct Text {
    QString text;
    QRectF box;
  };
  QStringList Texts() const {
    QStringList texts;
    for (const Text& t : engine_.texts) texts.push_back(t.text);
    return texts;
  }
  const std::vector<Text>& Boxes() const { return engine_.texts; }
  int Ellipses() const { return engine_.ellipses; }

  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return 600;
      case PdmHeight:
        return 400;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 1;
    }
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
      if (state.state() & QPaintEngine::DirtyTransform) transform = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawEllipse(const QRectF&) override { ++ellipses; }
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      texts.push_back(
          {item.text(), transform.mapRect(QRectF(at.x(), at.y() - item.ascent(), item.width(),
                                                 item.ascent() + item.descent()))});
    }
    Type type() const override { return QPaintEngine::User; }
    QTransform transform;
    std::vector<Text> texts;
    int ellipses = 0;
  };
  mutable Engine engine_;
};

// What the control draws, word by word in any order (each paragraph's words
// and the marks), and what it should draw for paragraphs shown as `labels`
// ("mark text"): Qt draws no marker of its own, round or written.
std::string Drawn(TRichEdit20& edit) {
  PaintRecorder painted;
  edit.viewport()->render(&painted);
  EXPECT_EQ(painted.Ellipses(), 0) << "no bullet of Qt's";
  QStringList words;
  for (const QString& text : painted.Texts()) words += text.split(u' ', Qt::SkipEmptyParts);
  words.sort();
  return words.join(u'|').toStdString();
}
std::string Words(const std::vector<const char*>& labels) {
  QStringList words;
  for (const char* label : labels)
    words += QString::fromUtf8(label).split(u' ', Qt::SkipEmptyParts);
  words.sort();
  return words.join(u'|').toStdString();
}

// A body numbered in each way a file may hold it shows one mark per numbered
// paragraph, the control's own in the hanging indent, with the numbers the
// lists count (as other readers show them): Qt draws no marker of its own
// for the lists the paragraphs are kept in.
TEST(NumberingMarks, ReadListsShowOneMarkEach) {
#define HEAD "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
  const struct {
    const char* name;
    const char* rtf;
    std::vector<const char*> labels;  // per paragraph: its mark and its text
  } cases[] = {
      {"old-numbering",
       HEAD "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 one\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 two\\par"
            "\\pard plain\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 again\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart3{\\pntxta .}}\\fi-360\\li720 three\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart3{\\pntxta .}}\\fi-360\\li720 four\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pnlcltr{\\pntxta .}}\\fi-360\\li720 letter\\par\\pard end}",
       {"1. one", "2. two", "plain", "1. again", "III. three", "IV. four", "a. letter", "end"}},
      {"list-tables", testing::kListFixture,
       std::vector<const char*>(std::begin(testing::kListFixtureLabels),
                                std::end(testing::kListFixtureLabels))},
      {"bullets",
       HEAD "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 a\\par"
            "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 b\\par"
            "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 c}",
       {"\xe2\x80\xa2 a", "\xe2\x80\xa2 b", "\xe2\x80\xa2 c"}},
  };
#undef HEAD
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRichEdit20 edit;
    edit.resize(400, 300);
    edit.Lines().LoadFromBytes(c.rtf);
    edit.show();
    QApplication::processEvents();
    if (const char* dir = std::getenv("QUILL_SCREENSHOT_NUMBERING"))
      edit.grab().save(
          QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(c.name) + ".png"));
    EXPECT_EQ(Drawn(edit), Words(c.labels));
  }
}

// The numbering commands on a paragraph of a list read: taken off, the
// paragraph shows no mark and the list's later items count on without it;
// undone, all is as read.
TEST(NumberingMarks, NumberingTakenOffAParagraphOfAListRead) {
  TRichEdit20 edit;
  edit.resize(400, 300);
  edit.Lines().LoadFromBytes(testing::kListFixture);
  edit.show();
  QApplication::processEvents();
  const std::string saved = edit.Lines().SaveToBytes();
  const int two = edit.document()->findBlockByNumber(1).position();
  edit.SetSelection(two, two, false);
  edit.Paragraph().SetNumbering(nsNoneA);
  QApplication::processEvents();
  EXPECT_EQ(edit.Paragraph().GetNumbering(), nsNoneA);
  EXPECT_EQ(Drawn(edit), Words({"1. one", "two", "a. sub a", "b. sub b", "2. three", "a. sub again",
                                "plain", "\xe2\x80\xa2 dot", "IV. four", "V. five"}));
  edit.Undo();
  QApplication::processEvents();
  EXPECT_EQ(Drawn(edit), Words(std::vector<const char*>(std::begin(testing::kListFixtureLabels),
                                                        std::end(testing::kListFixtureLabels))));
  EXPECT_EQ(edit.Lines().SaveToBytes(), saved);
}

// The words `draw` paints on a recording device, sorted, and Qt's bullets.
template <typename Draw>
std::string Printed(Draw draw, int* ellipses) {
  PaintRecorder printed;
  {
    QPainter painter(&printed);
    draw(painter);
  }
  QStringList words;
  for (const QString& text : printed.Texts()) words += text.split(u' ', Qt::SkipEmptyParts);
  words.sort();
  *ellipses = printed.Ellipses();
  return words.join(u'|').toStdString();
}

// A list printed into a rectangle or shown in the print preview has the
// marks the view shows, one per item, the control's own: counting on
// across a deeper level, the list that starts at 4 from 4.
TEST(NumberingMarks, APrintedListHasTheMarksTheViewShows) {
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(testing::kListFixture);
  const std::string labels = Words(std::vector<const char*>(std::begin(testing::kListFixtureLabels),
                                                            std::end(testing::kListFixtureLabels)));
  int ellipses = -1;
  EXPECT_EQ(
      Printed([&](QPainter& p) { edit.PrintRect("list", p, QRect(0, 0, 600, 400)); }, &ellipses),
      labels);
  EXPECT_EQ(ellipses, 0) << "no bullet of Qt's";
  EXPECT_EQ(
      Printed([&](QPainter& p) { edit.PrintPreview(p, QRect(0, 0, 600, 400), 1); }, &ellipses),
      labels);
  EXPECT_EQ(ellipses, 0) << "no bullet of Qt's";
}

// A page of the print preview of a long numbered text holds the marks of
// the paragraphs on it, each once, counted from the text's first.
TEST(NumberingMarks, APreviewPageHoldsTheMarksOfItsParagraphs) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
  for (int i = 1; i <= 80; ++i) rtf += "\\pard\\fs24 item" + std::to_string(i) + "\\par\r\n";
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(rtf + "}");
  edit.SetSelection(0, -1, false);
  edit.Paragraph().SetNumbering(nsArabicNumbers);
  int ellipses = 0;
  const std::string page =
      Printed([&](QPainter& p) { edit.PrintPreview(p, QRect(0, 0, 600, 400), 2); }, &ellipses);
  std::vector<const char*> labels;
  std::vector<std::string> kept;
  for (const QString& word : QString::fromStdString(page).split(u'|'))
    if (word.startsWith("item"))
      kept.push_back(word.mid(4).toStdString() + ". " + word.toStdString());
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(kept.front(), "1. item1") << "the second page";
  for (const std::string& k : kept) labels.push_back(k.c_str());
  EXPECT_EQ(page, Words(labels));
}

// The preview draws its pages from one copy of the text, made again once
// the text changes: a page drawn after an edit, an undo or a numbering
// taken off shows the text as it is then.
TEST(NumberingMarks, APreviewPageShowsTheTextAsItIsNow) {
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\fs24 one\\par two}");
  edit.SetSelection(0, -1, false);
  edit.Paragraph().SetNumbering(nsArabicNumbers);
  auto page = [&] {
    int ellipses = 0;
    return Printed([&](QPainter& p) { edit.PrintPreview(p, QRect(0, 0, 600, 400), 1); }, &ellipses);
  };
  EXPECT_EQ(page(), Words({"1. one", "2. two"}));
  edit.SetSelection(0, 0, false);
  edit.SetSelText(u"new ");
  EXPECT_EQ(page(), Words({"1. new one", "2. two"}));
  edit.Undo();
  EXPECT_EQ(page(), Words({"1. one", "2. two"}));
  edit.SetSelection(0, 0, false);
  edit.Paragraph().SetNumbering(nsNoneA);
  EXPECT_EQ(page(), Words({"one", "1. two"}));
}

// Marks wider than the hanging indent ("19853." in a quarter inch) each end
// before their paragraph's text and stay whole on the device: on screen, in
// the printed rectangle and on a preview page, with the room left of the
// first line wide (a half inch of indent) and narrow (none).
TEST(NumberingMarks, AWideMarkNeverCoversItsText) {
  using Draw = std::function<void(TRichEdit20&, PaintRecorder&)>;
  const Draw screen = [](TRichEdit20& edit, PaintRecorder& device) {
    edit.viewport()->render(&device);
  };
  const Draw rectangle = [](TRichEdit20& edit, PaintRecorder& device) {
    QPainter painter(&device);
    edit.PrintRect("list", painter, QRect(0, 0, 600, 400));
  };
  const Draw preview = [](TRichEdit20& edit, PaintRecorder& device) {
    QPainter painter(&device);
    edit.PrintPreview(painter, QRect(0, 0, 600, 400), 1);
  };
  const struct {
    const char* indent;
    const char* target;
    const Draw& draw;
  } cases[] = {{"720", "screen", screen},       {"720", "rectangle", rectangle},
               {"720", "preview", preview},     {"360", "screen", screen},
               {"360", "rectangle", rectangle}, {"360", "preview", preview}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " left indent " + c.indent);
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
    for (int i = 0; i < 6; ++i)
      rtf +=
          std::string("\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart19850{\\pntxta .}}\\fi-360\\li") +
          c.indent + "\\fs24 item\\par";
    TRichEdit20 edit;
    edit.resize(600, 400);
    edit.Lines().LoadFromBytes(rtf + "}");
    edit.show();
    QApplication::processEvents();
    PaintRecorder painted;
    c.draw(edit, painted);
    std::vector<QRectF> marks, texts;
    for (const auto& t : painted.Boxes()) (t.text.endsWith(u'.') ? marks : texts).push_back(t.box);
    ASSERT_EQ(marks.size(), 6u);
    for (const QRectF& mark : marks) {
      EXPECT_GE(mark.left(), -0.01) << "whole on the device";
      for (const QRectF& text : texts) {
        if (text.top() < mark.bottom() && mark.top() < text.bottom())
          EXPECT_LE(mark.right(), text.left() + 0.01) << "on the text of its line";
      }
    }
  }
}

// A long numbered list opened: its first screen has its marks at the first
// paint, while the rest of the list is still being laid out (numbered the
// old way and in a list of the list tables).
TEST(NumberingMarks, TheFirstScreenOfALongListHasItsMarksAtOnce) {
  const struct {
    const char* name;
    const char* head;
    const char* item;
  } cases[] = {
      {"old numbering", "",
       "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 item"},
      {"list tables",
       "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1"
       "{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li720}\\listid7}}"
       "{\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}",
       "\\pard\\ilvl0\\ls1\\fi-360\\li720 item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rtf = std::string("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}") + c.head;
    for (int i = 1; i <= 40000; ++i) rtf += c.item + std::to_string(i) + "\\par\r\n";
    TRichEdit20 edit;
    edit.resize(400, 300);
    edit.show();
    edit.Lines().LoadFromBytes(rtf + "}");
    const auto* layout = qobject_cast<QTextDocumentLayout*>(edit.document()->documentLayout());
    ASSERT_LT(layout->layoutStatus(), 100) << "the list is still being laid out";
    PaintRecorder painted;
    edit.viewport()->render(&painted);
    QStringList marks, items;
    for (const QString& text : painted.Texts())
      for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
        if (word.startsWith(u"item"))
          items += word.mid(4) + u'.';
        else
          marks += word;
    ASSERT_GE(items.size(), 5);
    marks.sort();
    items.sort();
    EXPECT_EQ(marks.join(u' ').toStdString(), items.join(u' ').toStdString());
  }
}

}  // namespace
}  // namespace richedit
