#pragma once
// The marks of numbered paragraphs. A paragraph's numbering (TRichNumbering,
// kept in its format) is drawn, not stored as text: the control paints each
// numbered paragraph's mark at the start of its hanging indent, left of the
// first line, and the text keeps its positions. Consecutive paragraphs with
// the same numbering count on from the first one's start number.
//
// GUI thread only.

#include <QString>

class QPainter;
class QTextEdit;

namespace richedit {

// The mark of the n-th item (n from the start number) for a numbering kind:
// "•" for bullets, "n." for numbers, lower- and upper-case letters ("a.",
// ..., "z.", "aa.") and roman numerals ("iv.", up to 3999, numbers beyond);
// empty for no numbering.
QString NumberingMark(int kind, int n);

// Paints the marks of the numbered paragraphs in the editor's view.
void PaintNumberingMarks(const QTextEdit& editor, QPainter& painter);

}  // namespace richedit
