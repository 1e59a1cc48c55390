#pragma once
// The marks of numbered paragraphs. A paragraph's numbering (TRichNumbering,
// kept in its format) is drawn, not stored as text: the control paints each
// numbered paragraph's mark at the start of its hanging indent, left of the
// first line, and the text keeps its positions. Consecutive paragraphs with
// the same numbering count on from the first one's start number; those of a
// list read from a file count as their list does (on across a deeper level
// or other paragraphs between its items, from the list's first start). Qt
// draws no marker for those lists (kListNumbering).
//
// GUI thread only.

#include <QString>

class QPainter;
class QTextDocument;
class QTextEdit;

namespace richedit {

// The mark of the n-th item (n from the start number) for a numbering kind:
// "•" for bullets, "n." for numbers, lower- and upper-case letters ("a.",
// ..., "z.", "aa.") and roman numerals ("iv.", up to 3999, numbers beyond);
// empty for no numbering.
QString NumberingMark(int kind, int n);

// Paints the marks of the numbered paragraphs in the editor's view.
void PaintNumberingMarks(const QTextEdit& editor, QPainter& painter);

// Gives the lists the reader made in a copy of the text to be printed Qt's
// markers of their kinds, as they had before the view drew their marks: the
// marks above are the view's alone, and Qt lays a printed copy out on its
// own pages. Qt's lists count from 1 (a list's start is not printed).
void MarkListsForPrinting(QTextDocument& copy);

}  // namespace richedit
