// Tables whose shape Qt's layout cannot take at any size: a cell merged
// down a long table and tables nested to the reader's depth. The editor
// shows them within bounds (ShownTableBounds.h); their text all stays, and a
// save writes the table as it was read.

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <sstream>
#include <string>

#include "richedit/RtfDocument.h"
#include "richedit/ShownTableBounds.h"
#include "richedit/tests/RtfTrace.h"
#include "richedit/tests/ShapeBodies.h"
#include "richedit/tests/StableSave.h"

namespace richedit {
namespace {

using testing::MergedDownBody;
using testing::MergedText;
using testing::NestedBody;

// The tables and cells a text reads as, and its text: what a save must keep
// (formats aside, which the writer gives every run).
std::string Shape(const std::string& rtf) {
  std::istringstream lines(testing::Trace(rtf));
  std::string shape, line;
  while (std::getline(lines, line)) {
    if (line.rfind("HEADER", 0) == 0 || line.rfind("END ", 0) == 0 || line == "END") continue;
    if (line.rfind("T[", 0) == 0) line = line.substr(0, line.find(']') + 1);
    if (line.rfind("P", 0) == 0 || line.rfind("CELL", 0) == 0) {
      const size_t depth = line.find(" depth=");
      line =
          line.substr(0, line.find(' ')) + (depth == std::string::npos ? "" : line.substr(depth));
    }
    shape += line + "\n";
  }
  return shape;
}

struct Opened {
  QTextDocument doc;
  Opened(const std::string& rtf) {
    QTextCursor at(&doc);
    EXPECT_TRUE(ReadRtfInto(at, rtf, true).ok);
  }
  QTextTable* FirstTable() {
    return qobject_cast<QTextTable*>(doc.rootFrame()->childFrames().value(0));
  }
};

int TableDepth(const QTextFrame* frame) {
  int deepest = 0;
  for (const QTextFrame* child : frame->childFrames())
    deepest = std::max(deepest, TableDepth(child));
  return deepest + (qobject_cast<const QTextTable*>(frame) ? 1 : 0);
}

TEST(ShownTableBoundsTest, ALongMergeDownIsShownInBoundedCellsAndSavedAsOneMerge) {
  struct Case {
    const char* name;
    int rows;
    MergedText text;
    bool firstMarked;
  };
  const Case cases[] = {
      {"words in the covered cells", 40, MergedText::coveredWords, true},
      {"merged cells below no first one", 40, MergedText::coveredWords, false},
      {"the text in the first cell", 40, MergedText::firstLines, true},
      {"a merge as long as one shown cell", kMaxShownMergeRows, MergedText::coveredWords, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rtf = MergedDownBody(c.rows, c.text, c.firstMarked);
    const bool covered = c.text == MergedText::coveredWords;
    Opened opened(rtf);
    QTextTable* table = opened.FirstTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows(), c.rows);
    // The first column: cells of at most the bounded span, one under
    // another, each holding the words of its own rows.
    int row = 0;
    while (row < c.rows) {
      const QTextTableCell cell = table->cellAt(row, 0);
      ASSERT_EQ(cell.row(), row);
      EXPECT_LE(cell.rowSpan(), kMaxShownMergeRows);
      if (covered) {
        QString words;
        for (int r = row; r < row + cell.rowSpan(); ++r) words += QStringLiteral("w%1\n").arg(r);
        QTextCursor text(&opened.doc);
        text.setPosition(cell.firstPosition());
        text.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
        EXPECT_EQ(text.selection().toPlainText() + u'\n', words);
      }
      row += cell.rowSpan();
    }
    EXPECT_EQ(table->cellAt(c.rows - 1, 1).firstCursorPosition().block().text(),
              QStringLiteral("c%1").arg(c.rows - 1));
    // Saved as the one merge it was read as, the text with it.
    const std::string saved = WriteRtf(opened.doc);
    const QString text = opened.doc.toPlainText();
    for (int r = 0; r < c.rows; ++r)
      EXPECT_TRUE(text.contains(QString::fromLatin1(covered ? "w%1" : "line%1").arg(r))) << r;
    size_t firsts = 0, continued = 0;
    for (size_t at = saved.find("\\clvm"); at != std::string::npos;
         at = saved.find("\\clvm", at + 1))
      (saved.compare(at, 7, "\\clvmgf") == 0 ? firsts : continued) += 1;
    EXPECT_EQ(firsts, 1u);
    EXPECT_EQ(continued, static_cast<size_t>(c.rows - 1));
    testing::ExpectStableSave(rtf);
  }
}

// A cell that says it continues the one above but no longer can (a column
// changed under it) is written as a cell of its own.
TEST(ShownTableBoundsTest, AContinuationWithoutItsCellAboveIsACellOfItsOwn) {
  Opened opened(MergedDownBody(2 * kMaxShownMergeRows, MergedText::coveredWords));
  QTextTable* table = opened.FirstTable();
  ASSERT_NE(table, nullptr);
  table->splitCell(0, 0, 1, 1);
  table->mergeCells(kMaxShownMergeRows - 1, 0, 1, 2);
  const std::string saved = WriteRtf(opened.doc);
  size_t continued = 0;
  for (size_t at = saved.find("\\clvmrg"); at != std::string::npos;
       at = saved.find("\\clvmrg", at + 1))
    ++continued;
  EXPECT_EQ(continued, static_cast<size_t>(kMaxShownMergeRows - 1))
      << "only the rows under the lower cell";
}

TEST(ShownTableBoundsTest, TablesNestedPastTheShownDepthKeepTheirTextAndShape) {
  struct Case {
    const char* name;
    int depth, paragraphs;
  };
  const Case cases[] = {
      {"as deep as shown", kShownTableDepth, 3},
      {"one deeper", kShownTableDepth + 1, 3},
      {"to the reader's depth", 8, 3},
      {"to the reader's depth, a long innermost cell", 8, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rtf = NestedBody(c.depth, c.paragraphs);
    Opened opened(rtf);
    EXPECT_EQ(TableDepth(opened.doc.rootFrame()), std::min(c.depth, kShownTableDepth));
    // Every word, in the order of the text.
    const QString text = opened.doc.toPlainText();
    qsizetype at = 0;
    for (int level = 1; level <= c.depth; ++level) {
      at = text.indexOf(QStringLiteral("before%1").arg(level), at);
      EXPECT_GE(at, 0) << level;
    }
    for (int i = 0; i < c.paragraphs; ++i)
      EXPECT_TRUE(text.contains(QStringLiteral("p%1").arg(i))) << i;
    for (const char* word : {"r2a", "r2b"}) EXPECT_TRUE(text.contains(QLatin1String(word)));
    for (int level = c.depth; level >= 1; --level) {
      at = text.indexOf(QStringLiteral("after%1").arg(level), at);
      EXPECT_GE(at, 0) << level;
    }
    // Written back as the tables and cells it was read as.
    const std::string saved = WriteRtf(opened.doc);
    EXPECT_EQ(Shape(saved), Shape(rtf));
    EXPECT_NE(saved.find("\\itap" + std::to_string(c.depth)), std::string::npos);
    EXPECT_NE(saved.find("\\clbrdrb\\brdrs\\brdrw" + std::to_string(c.depth) + "0"),
              std::string::npos);
    testing::ExpectStableSave(rtf);
  }
}

// Typed into, split and joined in the editor, a kept paragraph stays in its
// cell.
TEST(ShownTableBoundsTest, AKeptParagraphEditedStaysInItsCell) {
  const std::string rtf = NestedBody(kShownTableDepth + 2, 2);
  Opened opened(rtf);
  const QTextBlock p0 = opened.doc.find(QStringLiteral("p0")).block();
  ASSERT_TRUE(p0.isValid());
  QTextCursor edit(p0);
  edit.movePosition(QTextCursor::EndOfBlock);
  edit.insertText(QStringLiteral("x"));
  edit.insertBlock();
  edit.insertText(QStringLiteral("new"));
  QTextCursor after = opened.doc.find(QStringLiteral("after5"));
  after.movePosition(QTextCursor::StartOfBlock);
  after.insertText(QStringLiteral("one "));
  after.insertBlock();
  std::string expected = Shape(rtf);
  const std::string p0Line = "T[p0]\nP depth=5\n";
  ASSERT_NE(expected.find(p0Line), std::string::npos);
  expected.replace(expected.find(p0Line), p0Line.size(), "T[p0x]\nP depth=5\nT[new]\nP depth=5\n");
  const std::string afterLine = "T[after5]\n";
  expected.replace(expected.find(afterLine), afterLine.size(), "T[one ]\nP depth=5\nT[after5]\n");
  EXPECT_EQ(Shape(WriteRtf(opened.doc)), expected);
}

TEST(ShownTableBoundsTest, ARowDefinitionReadsBackAsItWasKept) {
  std::vector<RtfCell> row(2);
  row[0].right = 1200;
  row[0].mergeFirst = true;
  row[0].borders[2] = RtfBorder{"brdrdb", 15, MakeRtfColor(1, 2, 3)};
  row[1].right = 2400;
  row[1].mergedDown = true;
  EXPECT_EQ(RowDefinitionFrom(RowDefinitionText(row)), row);
  EXPECT_TRUE(RowDefinitionFrom(QStringLiteral("12\x1f")).empty());
}

}  // namespace
}  // namespace richedit
