#pragma once
// The marks of numbered paragraphs. A paragraph's numbering (TRichNumbering,
// kept in its format) is drawn, not stored as text: the control paints each
// numbered paragraph's mark at the start of its hanging indent, left of the
// first line, and the text keeps its positions. Consecutive paragraphs with
// the same numbering count on from the first one's start number; those of a
// list read from a file count as their list does (on across a deeper level
// or other paragraphs between its items, from the list's first start). Qt
// draws no marker for those lists (kListNumbering). Printed, the text has
// the same marks, painted on each page (PrintedPages.h).
//
// GUI thread only.

#include <QString>

class QColor;
class QPainter;
class QRectF;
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

// Paints the marks of the numbered paragraphs of `doc` whose first lines
// lie in `view`, a part of the text in its coordinates (the painter paints
// in them), clipped to it: the view of the editor, a printed page or the
// rectangle a copy of the text is drawn into. Paragraphs whose characters
// set no colour have their marks in `textColor`.
void PaintNumberingMarks(const QTextDocument& doc, QPainter& painter, const QRectF& view,
                         const QColor& textColor);

}  // namespace richedit
