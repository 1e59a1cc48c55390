#pragma once
// A table's column widths brought up to date after a change within one
// paragraph of a cell, lines not wrapped, without Qt's layout of the whole
// table.
//
// Qt gives a column with a fixed width the widest of that width and its
// cells' unbroken text. With lines not wrapped, typing into the widest text
// of a column (or taking from it) changes the column's width and nothing
// else: every line keeps its height, every row its place; the column's lines
// get the new width and the columns to its right move by the difference. Qt
// lays the whole table out for it, each cell twice, which in a long table
// stops the window for a good part of a second. This replays what Qt's
// layout would give on the layout's own records of the table, for the one
// Qt version whose records it knows, and only where each step is Qt's: the
// column's widths are measured as Qt measures them, the lines' widths of
// every cell it changes are first checked against what Qt gave them before,
// and the records themselves against what the layout reports. Anything else
// (another Qt, merged cells, frames in cells, an aligned table, collapsed
// borders, a text more or less than the records hold) is left to Qt.

#include <QTextBlock>
#include <QTextTable>
#include <vector>

class QTextDocumentLayout;

namespace richedit {

// A line of the changed paragraph as it stood before the change.
struct OldLineWidth {
  qreal width, natural;
};

// After `edited` (a paragraph of `cell` of `table`, a table of the root
// frame) was laid out again with its new text at its old lines' places and
// widths, its lines as many and as high as before: brings the table's
// column widths, the lines of the columns whose width changes, the text
// after the table and the document's size to what Qt's layout of the whole
// text would give, and asks for the repaint. False (nothing changed) when
// that cannot be shown to equal Qt's layout; Qt then lays the text out.
bool BringColumnWidthsUpToDate(QTextDocumentLayout& layout, QTextTable& table, const QTextTableCell& cell,
                               const QTextBlock& edited, const std::vector<OldLineWidth>& old);

// After a change laid out without Qt's layout (`delta` characters more from
// `from` on): the places in the text where the layout's later steps resume
// are moved with the text behind them, as Qt's layout of the change would.
// Left where they stood, a later change after a long table resumes at a
// place now inside the table and lays it out a second time below itself.
// False when the layout's records are not known: Qt then lays the change out.
bool MoveLayoutResumePoints(QTextDocumentLayout& layout, int from, int delta);

}  // namespace richedit
