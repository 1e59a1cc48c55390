#pragma once
// How much of a table's shape the editor gives Qt's layout, and what it
// keeps of the rest so that a save writes the table as it was read.
//
// Qt lays out a cell that spans rows again for every row it spans, and each
// table inside a cell twice for every layout of that cell (once unbroken to
// measure its columns, once at its width). A merged cell spanning thousands
// of rows, or text nested eight tables deep, then costs the square of the
// table or twice as much per level, and freezes the window on opening.
//
// - A cell merged down more than kMaxShownMergeRows rows is shown as cells
//   of at most that many rows; each one after the first carries
//   kMergeContinues, and the writer writes it as part of the one merged
//   cell (\clvmrg), which it was read as.
// - Tables nested deeper than kShownTableDepth are not made into Qt tables:
//   their paragraphs are shown one under another in the cell of the deepest
//   shown table, in reading order, and each carries its table depth, the
//   rows and cells it stands in (kDeepCells) and, the last one of a row, the
//   row's definition (kDeepRowEnd). The writer writes those paragraphs back
//   as the nested rows and cells they came from. A paragraph split or joined
//   in the editor keeps its cell: cells are runs of paragraphs of one cell.
//
// Needs QtGui only; call from the thread that owns the document.

#include <QString>
#include <QTextFormat>
#include <vector>

#include "richedit/RtfFormat.h"

class QTextBlock;

namespace richedit {

inline constexpr int kShownTableDepth = 3;  // 1: a table of the text
inline constexpr int kMaxShownMergeRows = 4;

enum ShownTableProperty : int {
  // Of a table cell's format: the cell continues the merged cell above it.
  kMergeContinues = QTextFormat::UserProperty + 0x5320,
  // Of a paragraph of a table nested past kShownTableDepth: its depth.
  kDeepDepth,
  // QString, with kDeepDepth: the row and cell serials it stands in, from
  // the table below the shown ones down to its own ("r,c,r,c").
  kDeepCells,
  // QString, on the last paragraph of such a row: the row's definition.
  kDeepRowEnd,
};

// A row's definition as a property value and back (an empty or unreadable
// text gives no cells).
QString RowDefinitionText(const std::vector<RtfCell>& cells);
std::vector<RtfCell> RowDefinitionFrom(const QString& text);

// The depth of the nested table whose paragraph `block` is, when it is one
// kept past the shown depth inside a cell of a table of depth `cellDepth`;
// else 0.
int DeepDepthOf(const QTextBlock& block, int cellDepth);

// How a kept nested paragraph ends, given the paragraph after it in the same
// cell (an invalid block when none): with its cell (\nestcell), and then
// with its row, whose definition it carries.
struct DeepEnding {
  bool cellEnds = false;
  bool rowEnds = false;
  std::vector<RtfCell> row;
};
DeepEnding DeepEndingOf(const QTextBlock& block, const QTextBlock& next, int cellDepth);

}  // namespace richedit
