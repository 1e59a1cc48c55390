// Typing into a cell of a long table: a change within one paragraph of a
// cell is laid out alone when the table keeps its shape (lines not wrapped:
// when only its column's width changes), and then stands exactly where Qt's
// own layout of the whole table puts it; a change that reshapes the table
// otherwise (more lines, a taller line, a column widened by wrapped lines,
// another paragraph or cell format, merged cells) is laid out by Qt whole.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/tests/FileFonts.h"

namespace richedit {
namespace {

// The start of every text of these tests: its one font the one loaded from
// its file. Whether a change keeps a paragraph's lines (and so is laid out
// alone) depends on the widths of its text, which a font known by its name
// only has as the machine's fonts give it.
std::string Head() {
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss " + quilltest::FileSansFamily().toStdString() +
         ";}}\\pard\\fs20 ";
}

// A table of `rows` rows of 4 cells 1500 twips (100 pixels) wide; `cell`
// is the RTF of each cell's text (row and column replaced into %r and %c).
std::string Table(int rows, const std::string& cell) {
  std::string rtf = Head();
  for (int r = 0; r < rows; ++r) {
    rtf += "\\trowd\\trgaph108\\trleft-108";
    for (int c = 0; c < 4; ++c) rtf += "\\clbrdrt\\brdrs\\clbrdrb\\brdrs\\cellx" + std::to_string(1500 * (c + 1));
    for (int c = 0; c < 4; ++c) {
      std::string text = cell;
      for (size_t at; (at = text.find("%r")) != std::string::npos;) text.replace(at, 2, std::to_string(r));
      for (size_t at; (at = text.find("%c")) != std::string::npos;) text.replace(at, 2, std::to_string(c));
      rtf += "\\pard\\intbl " + text + "\\cell ";
    }
    rtf += "\\row\r\n";
  }
  return rtf + "\\pard\\par}";
}

// A table of `rows` rows whose cells end at `edges` (twips); `cell` gives
// each cell's RTF; `after` is the RTF of the text after the table.
std::string TableOf(int rows, const std::vector<int>& edges, const std::function<std::string(int, int)>& cell,
                    const std::string& after = "\\pard\\par}") {
  std::string rtf = Head();
  for (int r = 0; r < rows; ++r) {
    rtf += "\\trowd\\trgaph108\\trleft-108";
    for (int x : edges) rtf += "\\clbrdrt\\brdrs\\clbrdrb\\brdrs\\cellx" + std::to_string(x);
    for (size_t c = 0; c < edges.size(); ++c) rtf += "\\pard\\intbl " + cell(r, static_cast<int>(c)) + "\\cell ";
    rtf += "\\row\r\n";
  }
  return rtf + after;
}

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
    out << " [" << l.x << "," << l.y << " w" << l.width << " h" << l.height << " n" << l.natural << " "
        << l.start << "+" << l.length << "]";
  return out;
}

class TableTypingTest : public ::testing::Test {
 public:  // the cases' edits use the helpers
  void SetUp() override {
    ASSERT_FALSE(quilltest::FileSansFamily().isEmpty())
        << quilltest::kSansFontFile << " cannot be loaded (scripts/install-deps.sh installs it)";
    edit.resize(700, 400);
    edit.SetWordWrap(false);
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
  QTextTable* Table0() { return qobject_cast<QTextTable*>(Doc()->rootFrame()->childFrames().at(0)); }
  QTextBlock CellBlock(int row, int column) { return Table0()->cellAt(row, column).firstCursorPosition().block(); }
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
  // Every cell's box, the table's and the text's size.
  std::vector<QRectF> Grid() {
    std::vector<QRectF> grid;
    QTextTable* t = Table0();
    for (int r = 0; r < t->rows(); ++r)
      for (int c = 0; c < t->columns(); ++c) grid.push_back(Layout()->tableCellBoundingRect(t, t->cellAt(r, c)));
    grid.push_back(QRectF(QPointF(), Layout()->documentSize()));
    return grid;
  }
  // Qt's own layout of the whole text.
  void LayOutWhole() {
    Doc()->markContentsDirty(0, Doc()->characterCount());
    LayOutAll();
  }
  void Type(const QTextBlock& b, int offset, const QString& text) {
    QTextCursor c(Doc());
    c.setPosition(b.position() + offset);
    edit.setTextCursor(c);
    edit.SetSelText(text.toStdU16String());
  }

  TRichEdit20 edit;
};

// Each edit, then the edited paragraph, the table's cells and the text's
// size against Qt's layout of the whole text; whether the rest of the table
// was laid out again is seen on a far cell whose lines were cleared before.
TEST_F(TableTypingTest, AnEditInACellStandsWhereQtsWholeLayoutPutsIt) {
  struct Case {
    const char* name;
    std::string cell;  // every cell's RTF
    std::function<void(TableTypingTest&, const QTextBlock&)> edit;
    int alone[2];  // laid out alone, the rest of the table untouched (1, 0; -1 either), lines wrapped and not
    int row = 30;  // of the edited cell
    int rows = 60;  // of the table
  };
  auto type = [](int offset, const char* text) {
    return [=](TableTypingTest& t, const QTextBlock& b) { t.Type(b, offset, QString::fromUtf8(text)); };
  };
  auto erase = [](int offset) {
    return [=](TableTypingTest& t, const QTextBlock& b) {
      QTextCursor c(t.Doc());
      c.setPosition(b.position() + offset);
      c.deleteChar();
    };
  };
  const Case cases[] = {
      {"a character in a word", "%r cell %c", type(2, "x"), {1, 1}},
      {"a character at the cell's end", "%r cell %c", type(8, "y"), {1, 1}},
      {"a Chinese character (another font)", "%r cell %c", type(8, "\xe4\xb8\xad"), {-1, -1}},
      {"a character taken out", "%r cell %c", erase(3), {1, 1}},
      {"a word in a cell of wrapped lines", "%r some words that wrap in the cell %c", type(10, "more "), {-1, 1}},
      {"a character in the narrower text of a widened column", "%r some words too wide %c", type(1, "x"), {-1, 1}, 5},
      {"a line more", "%r cell %c", type(2, " words enough for another line "), {0, 1}},
      {"a line fewer", "%r some words that wrap in the cell %c", erase(2), {-1, -1}},
      {"large fonts", "{\\fs96 %r} cell {\\fs48 %c}", type(1, "x"), {-1, -1}},
      {"a taller character", "%r cell %c", [](TableTypingTest& t, const QTextBlock& b) {
         QTextCursor c(t.Doc());
         c.setPosition(b.position() + 2);
         QTextCharFormat f = c.charFormat();
         f.setFontPointSize(40);
         c.insertText("X", f);
       }, {0, 0}},
      {"a word wider than the column", "%r cell %c", type(2, "Supercalifragilisticexpialidocious"), {0, 1}},
      {"indented, centred, spaced paragraphs", "\\li200\\fi-100\\qc\\sl-400 %r cell of words %c", type(3, "y"),
       {1, 0}},
      {"two paragraphs in a cell", "%r first\\par second %c", type(1, "z"), {1, 1}},
      {"a character, then a line after the table", "%r cell %c",
       [](TableTypingTest& t, const QTextBlock& b) {
         t.Type(b, 2, QStringLiteral("x"));
         QTextCursor c(t.Doc());
         c.movePosition(QTextCursor::End);
         c.insertText(QStringLiteral("after"));
       },
       {-1, -1}, 30, 200},
      {"a paragraph format changed with the text", "%r cell %c",
       [](TableTypingTest& t, const QTextBlock& b) {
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
      {"the next cell's padding changed with the text", "%r cell %c",
       [](TableTypingTest& t, const QTextBlock& b) {
         QTextCursor c(t.Doc());
         c.setPosition(b.position() + 1);
         c.beginEditBlock();
         c.insertText("q");
         QTextTableCell next = t.Table0()->cellAt(b.position() + b.length());
         QTextTableCellFormat f = next.format().toTableCellFormat();
         f.setLeftPadding(9);
         next.setFormat(f);
         c.endEditBlock();
       },
       {0, 0}},
  };
  for (bool wrapped : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (wrapped ? ", lines wrapped" : ", lines not wrapped"));
    edit.SetWordWrap(wrapped);
    Load(Table(c.rows, c.cell));
    const QTextBlock edited = CellBlock(c.row, 1);
    const QTextBlock far = CellBlock(55, 2);
    far.layout()->clearLayout();  // a mark: a layout of the whole table gives it lines again
    c.edit(*this, edited);
    QApplication::processEvents();
    const int alone = c.alone[wrapped ? 0 : 1];
    if (alone >= 0) EXPECT_EQ(far.layout()->lineCount() == 0, alone == 1) << "laid out alone";
    const BlockShape shape = Shape(edited);
    const QTextBlock next = edited.next();
    const BlockShape nextShape = Shape(next);
    const std::vector<QRectF> grid = Grid();
    LayOutWhole();
    EXPECT_EQ(shape, Shape(edited)) << "the edited paragraph";
    EXPECT_EQ(nextShape, Shape(next)) << "the paragraph after it";
    EXPECT_TRUE(grid == Grid()) << "the cells and the text's size";
  }
}

// Lines not wrapped, a change of a column's widest text changes that
// column's width: every line of the text, every cell's box, the text's size
// and its ideal width stand where Qt's layout of the whole text puts them,
// whether the column widens, narrows to another cell's text or to its own
// width; a table the column's records cannot describe is laid out by Qt.
TEST_F(TableTypingTest, AColumnsNewWidthStandsWhereQtsWholeLayoutPutsIt) {
  using Edit = std::function<void(TableTypingTest&)>;
  struct Case {
    const char* name;
    std::string rtf;
    Edit edit;
    bool alone;  // laid out without Qt's layout of the table
    int farColumn = 0;  // a column whose width stays
    Edit prepare = {};
    bool wrapped = false;  // lines wrapped
  };
  const std::vector<int> even = {1500, 3000, 4500, 6000};
  auto plain = [](const char* wide, int wideRow, int wideColumn, const char* wider = nullptr, int widerRow = -1) {
    return [=](int r, int c) -> std::string {
      if (c == wideColumn && r == wideRow) return std::to_string(r) + wide;
      if (wider && c == wideColumn && r == widerRow) return std::to_string(r) + wider;
      return std::to_string(r) + " cell " + std::to_string(c);
    };
  };
  auto typeAt = [](int row, int column, int offset, const char* text) {
    return [=](TableTypingTest& t) {
      const QTextBlock b = t.CellBlock(row, column);
      t.Type(b, offset < 0 ? b.length() - 1 : offset, QString::fromUtf8(text));
    };
  };
  auto eraseAt = [](int row, int column, int offset, int count) {
    return [=](TableTypingTest& t) {
      const QTextBlock b = t.CellBlock(row, column);
      QTextCursor c(t.Doc());
      c.setPosition(b.position() + offset);
      c.setPosition(b.position() + offset + count, QTextCursor::KeepAnchor);
      c.removeSelectedText();
    };
  };
  auto both = [](Edit a, Edit b) {
    return [=](TableTypingTest& t) {
      a(t);
      QApplication::processEvents();
      b(t);
    };
  };
  const Case cases[] = {
      {"its widest text widened", TableOf(60, even, plain(" a wide text in this cell", 20, 1)), typeAt(20, 1, -1, "x"),
       true},
      {"a word typed wider than its fixed width", TableOf(60, even, plain(" cell", 20, 1)),
       typeAt(30, 1, 2, "Supercalifragilistic"), true},
      {"its widest text shortened, another cell's the widest",
       TableOf(60, even, plain(" a wide text in this cell, wider", 20, 1, " a wide text in this cell", 40)),
       eraseAt(20, 1, 4, 9), true},
      {"its only wide text shortened to its fixed width", TableOf(60, even, plain(" a wide text in this cell", 20, 1)),
       eraseAt(20, 1, 3, 18), true},
      {"widened, then narrowed again", TableOf(60, even, plain(" a wide text in this cell", 20, 1)),
       both(typeAt(20, 1, -1, " more"), eraseAt(20, 1, 3, 10)), true},
      {"the column at the table's right edge", TableOf(60, even, plain(" a wide text in this cell", 20, 3)),
       typeAt(20, 3, -1, "x"), true},
      {"the table's first column", TableOf(60, even, plain(" a wide text in this cell", 20, 0)), typeAt(20, 0, -1, "x"),
       true, 3},
      {"column edges at fractions of a pixel", TableOf(60, {1000, 2010, 3020, 4030}, plain(" a wide text here", 20, 1)),
       typeAt(20, 1, -1, "x"), true},
      {"centred and right-aligned paragraphs",
       TableOf(60, even, [](int r, int c) { return std::string(r % 2 ? "\\qc " : "\\qr ") + std::to_string(r) +
                                                    (c == 1 && r == 20 ? " a wide text in this cell" : " cell"); }),
       typeAt(20, 1, -1, "x"), true},
      {"indented paragraphs with a first line's indent",
       TableOf(60, even, [](int r, int c) { return std::string("\\li200\\ri100\\fi150 ") + std::to_string(r) +
                                                    (c == 1 && r == 20 ? " a wide text in this cell" : " cell"); }),
       typeAt(20, 1, -1, "x"), true},
      {"two paragraphs in the widest cell",
       TableOf(60, even, [](int r, int c) { return std::to_string(r) + (c == 1 && r == 20 ? " first\\par a wide second one" : " cell"); }),
       [](TableTypingTest& t) { t.Type(t.CellBlock(20, 1).next(), 3, QStringLiteral("xx")); }, true},
      {"cells with their own padding and borders", TableOf(60, even, plain(" a wide text in this cell", 20, 1)),
       typeAt(20, 1, -1, "x"), true, 0,
       [](TableTypingTest& t) {
         for (int r : {3, 20, 41}) {
           QTextTableCell cell = t.Table0()->cellAt(r, 1);
           QTextTableCellFormat f = cell.format().toTableCellFormat();
           f.setLeftPadding(7.5);
           f.setRightPadding(3);
           f.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
           f.setLeftBorder(2.25);
           cell.setFormat(f);
         }
       }},
      {"text after the table wider than it",
       TableOf(60, even, plain(" a wide text in this cell", 20, 1),
               "\\pard a line after the table that is much wider than the whole table is, and wider still\\par}"),
       typeAt(20, 1, -1, "xxxx"), true},
      {"a wider table after it",
       TableOf(60, even, plain(" a wide text in this cell", 20, 1), "\\pard\\par ") +
           TableOf(3, {3000, 6000, 9000, 12000}, plain(" x", 0, 0)).substr(Head().size()),
       typeAt(20, 1, -1, "xx"), true},
      {"right-to-left paragraphs with a first line's indent", TableOf(60, even, plain(" a wide text in this cell", 20, 1)),
       typeAt(20, 1, -1, "x"), true, 0,
       [](TableTypingTest& t) {
         for (int r : {3, 20, 41}) {
           QTextCursor c(t.CellBlock(r, 1));
           QTextBlockFormat f;
           f.setLayoutDirection(Qt::RightToLeft);
           f.setTextIndent(12);
           f.setRightMargin(5);
           c.mergeBlockFormat(f);
         }
       }},
      {"paragraphs with a negative indent",
       TableOf(60, even, [](int r, int c) { return std::string("\\li-150\\ri-60 ") + std::to_string(r) +
                                                    (c == 1 && r == 20 ? " a wide text in this cell" : " cell"); }),
       typeAt(20, 1, -1, "x"), true},
      {"text before the table",
       Head() + "a line before\\par " +
           TableOf(60, even, plain(" a wide text in this cell", 20, 1)).substr(Head().size()),
       typeAt(20, 1, -1, "x"), true},
      {"a long word shortened, lines wrapped", TableOf(60, even, plain(" Supercalifragilisticexpialidocious", 20, 1)),
       eraseAt(20, 1, 5, 10), false, 0, {}, true},
      {"merged cells", TableOf(60, even, plain(" a wide text in this cell", 20, 1)), typeAt(20, 1, -1, "x"), false, 0,
       [](TableTypingTest& t) { t.Table0()->mergeCells(10, 2, 1, 2); }},
      {"a centred table", TableOf(60, even, plain(" a wide text in this cell", 20, 1)), typeAt(20, 1, -1, "x"), false, 0,
       [](TableTypingTest& t) {
         QTextTableFormat f = t.Table0()->format();
         f.setAlignment(Qt::AlignHCenter);
         t.Table0()->setFormat(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit.SetWordWrap(c.wrapped);
    Load(c.rtf);
    if (c.prepare) {
      c.prepare(*this);
      LayOutAll();
      QApplication::processEvents();
    }
    const QTextBlock far = CellBlock(55, c.farColumn);
    far.layout()->clearLayout();  // a mark: a layout of the whole table gives it lines again
    const qreal tableWidth = Layout()->tableBoundingRect(Table0()).width();
    c.edit(*this);
    QApplication::processEvents();
    EXPECT_EQ(far.layout()->lineCount() == 0, c.alone) << "laid out alone";
    std::map<int, BlockShape> shapes;
    for (QTextBlock b = Doc()->firstBlock(); b.isValid(); b = b.next())
      if (b != far) shapes[b.position()] = Shape(b);
    const std::vector<QRectF> grid = Grid();
    const qreal ideal = Layout()->idealWidth();
    LayOutWhole();
    int differing = 0;
    for (QTextBlock b = Doc()->firstBlock(); b.isValid(); b = b.next()) {
      if (b == far) continue;
      if (!(shapes[b.position()] == Shape(b)) && ++differing <= 3)
        ADD_FAILURE() << "paragraph at " << b.position() << ": " << shapes[b.position()] << " / Qt's " << Shape(b);
    }
    EXPECT_EQ(differing, 0) << "paragraphs standing elsewhere than in Qt's layout";
    EXPECT_TRUE(grid == Grid()) << "the cells and the text's size";
    EXPECT_EQ(ideal, Layout()->idealWidth());
    if (c.alone) EXPECT_NE(tableWidth, Layout()->tableBoundingRect(Table0()).width()) << "the column's width changed";
  }
}

// A change laid out alone repaints its cell.
TEST_F(TableTypingTest, TheEditedCellIsRepainted) {
  Load(Table(60, "%r cell %c"));
  const QTextBlock edited = CellBlock(3, 2);
  std::vector<QRectF> repainted;
  QObject::connect(Layout(), &QAbstractTextDocumentLayout::update, &edit,
                   [&](const QRectF& r) { repainted.push_back(r); });
  const QTextBlock far = CellBlock(55, 2);
  far.layout()->clearLayout();
  Type(edited, 1, QStringLiteral("x"));
  EXPECT_EQ(far.layout()->lineCount(), 0) << "laid out alone";
  const QRectF box = Layout()->blockBoundingRect(edited);
  bool covered = false;
  for (const QRectF& r : repainted) covered |= r.contains(box);
  EXPECT_TRUE(covered) << "the paragraph's box is repainted";
  EXPECT_EQ(edit.GetTextRange(edited.position(), edited.position() + edited.length() - 1), u"3x cell 2");
}

// The window after typing into a cell of a long table (set
// QUILL_SCREENSHOT_TABLE_TYPING to a file name to take the picture).
TEST_F(TableTypingTest, PictureOfTypingIntoACell) {
  const char* picture = std::getenv("QUILL_SCREENSHOT_TABLE_TYPING");
  if (!picture) GTEST_SKIP() << "set QUILL_SCREENSHOT_TABLE_TYPING to take the picture";
  Load(Table(60, "%r cell %c"));
  const QTextBlock edited = CellBlock(3, 2);
  Type(edited, 1, QStringLiteral("typed here"));
  Type(CellBlock(4, 1), 0, QStringLiteral("and here "));
  QApplication::processEvents();
  EXPECT_TRUE(edit.grab().save(QString::fromUtf8(picture)));
}

// A text composed in an input method: its lines are cleared at every step
// of the composition, and after the first step (laid out whole) each is laid
// out alone where Qt would put it.
TEST_F(TableTypingTest, AComposedTextIsLaidOutAloneAfterItsFirstStep) {
  Load(Table(60, "%r\\u20013? cell %c"));
  const QTextBlock edited = CellBlock(30, 1);
  QTextCursor c(Doc());
  c.setPosition(edited.position() + 2);
  edit.setTextCursor(c);
  edit.setFocus();
  auto compose = [&](const QString& preedit, const QString& commit) {
    QInputMethodEvent e(preedit, {});
    if (!commit.isEmpty()) e.setCommitString(commit);
    QCoreApplication::sendEvent(&edit, &e);
    QApplication::processEvents();
  };
  compose(QStringLiteral("n"), {});
  const QTextBlock far = CellBlock(55, 2);
  far.layout()->clearLayout();
  compose(QStringLiteral("ni"), {});
  compose(QStringLiteral("nih"), {});
  compose({}, QString::fromUtf8("\xe4\xbd\xa0"));
  EXPECT_EQ(far.layout()->lineCount(), 0) << "the later steps are laid out alone";
  EXPECT_EQ(edited.text(), QString::fromUtf8("30\xe4\xbd\xa0\xe4\xb8\xad cell 1"));
  const BlockShape shape = Shape(edited);
  const std::vector<QRectF> grid = Grid();
  LayOutWhole();
  EXPECT_EQ(shape, Shape(edited));
  EXPECT_TRUE(grid == Grid());
}

// The edited table is written as it was read, with the typed characters: each
// row with its cell edges, byte for byte, and a second read writes the same.
TEST_F(TableTypingTest, AnEditedTableIsWrittenWithItsCellEdges) {
  auto rows = [](const std::string& rtf) {
    std::vector<std::string> out;
    for (size_t at = rtf.find("\\trowd"); at != std::string::npos; at = rtf.find("\\trowd", at + 1)) {
      std::string row = rtf.substr(at, rtf.find("\\pard", at) - at);
      out.push_back(row);
    }
    return out;
  };
  for (bool wrapped : {true, false}) {
    SCOPED_TRACE(wrapped ? "lines wrapped" : "lines not wrapped");
    edit.SetWordWrap(wrapped);
    Load(Table(60, "%r cell %c"));
    const std::vector<std::string> read = rows(edit.Lines().SaveToBytes());
    ASSERT_EQ(read.size(), 60u);
    const QTextBlock far = CellBlock(55, 2);
    far.layout()->clearLayout();
    Type(CellBlock(30, 1), 2, QStringLiteral("x"));
    // Lines not wrapped, a text wider than its column widens the column.
    if (!wrapped) Type(CellBlock(31, 1), 2, QStringLiteral(" a text wider than its column"));
    EXPECT_EQ(far.layout()->lineCount(), 0) << "laid out alone";
    EXPECT_EQ(Layout()->tableBoundingRect(Table0()).width() > 4 * 100 + 20, !wrapped) << "a column widened";
    const std::string saved = edit.Lines().SaveToBytes();
    EXPECT_EQ(rows(saved), read);
    EXPECT_NE(saved.find("30x cell 1"), std::string::npos);
    Load(saved);
    EXPECT_EQ(edit.Lines().SaveToBytes(), saved);
  }
}

}  // namespace
}  // namespace richedit
