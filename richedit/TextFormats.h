#pragma once
// How the rich-edit attributes live in a QTextDocument: the properties that
// Qt's formats lack (hidden, protected, underline kinds, character sets,
// RTF indents in twips, pictures' original bytes, kept RTF groups) as user
// properties, and the conversion between them and the RTF attributes.
//
// Hidden text stays in the document, so that character positions count it
// as the Windows control does; it is drawn 1 pixel high with 1 % letter
// spacing in a transparent colour, which leaves about 1/64 pixel per
// character. The format's real size and colour are kept beside it and come
// back when the text is shown again.
//
// Needs QtGui only (no widgets); call from the thread that owns the document.

#include <QByteArray>
#include <QTextCharFormat>
#include <QTextFormat>

#include "richedit/RtfFormat.h"

class QTextBlock;

namespace richedit {

enum TextProperty : int {
  kHidden = QTextFormat::UserProperty + 0x5200,
  kProtected,
  kDisabled,
  kRevAuthor,
  kUnderlineKind,
  kCharset,
  kPitch,
  kOffsetHalfPoints,
  kHiddenSavedSize,      // the real point size of a hidden run
  kHiddenSavedColor,     // the real foreground of a hidden run (a QBrush), when it had one
  kHalfPoints,           // the exact \fs value, so 10.5 points stay 10.5
  // Paragraphs (twips, as RTF and the attribute objects count them).
  kParaLeft,
  kParaRight,
  kParaFirst,
  kParaBefore,
  kParaAfter,
  kParaLineSpacing,
  kParaLineMultiple,
  kParaTabs,             // QList<int>
  kParaNumbering,
  kParaNumberingStart,
  kParaNumberingTab,
  kParaStyle,
  kParaTableStyle,
  // Pictures and kept groups.
  kPictKind,
  kPictData,             // QByteArray: the picture's original bytes
  kPictWidth,
  kPictHeight,
  kPictGoalWidth,
  kPictGoalHeight,
  kPictScaleX,
  kPictScaleY,
  kPictMetaMode,
  kRawGroup,             // QByteArray: an RTF group written back unchanged
  kShownText,            // QString: the text a kept group shows
  kObjectClass,          // QString: \objclass of a kept object
  kTableCellRight,       // QList<int>: the \cellx edges of a table's rows
  kShownImage,           // QImage: what a kept group shows (an object's result picture)
  kAutoLink,             // a link the control found itself; not written as a link field
  kParaNumberingLevel,   // \ilvl of a list paragraph
  kParaListId,           // \ls of a list paragraph as read
  kShownSize,            // QSizeF: the size kShownImage is drawn at, when not its own
  kParaNumberingText,    // QString: RtfParaFormat::numberingText, when not empty
  kCellBorders,          // QVariantList, of a table cell: its RtfCell::borders, per side
                         // (top, left, bottom, right) a QVariantList {style, width, colour or -1}
  kListNumbering,        // of a list the reader made: the numbering kind (kParaNumbering) of its
                         // paragraphs. Its Qt style stays undefined: Qt draws no marker of its
                         // own, the control draws the marks (NumberingMarks.h).
};

// A table cell's borders onto its format's kCellBorders and back (none
// given: the property is not set).
void SetCellBorders(QTextTableCellFormat& cell, const std::array<RtfBorder, 4>& borders);
std::array<RtfBorder, 4> CellBordersOf(const QTextTableCellFormat& cell);

// Object type of characters that stand for a kept RTF group (an object, a
// field other than a link, an unknown group, a picture Qt cannot show).
constexpr int kKeptGroupObject = QTextFormat::UserObject + 0x52;

QTextCharFormat ToQt(const RtfCharFormat& f);
RtfCharFormat FromQt(const QTextCharFormat& f);

// Paragraph attributes onto a block format (both the twips and Qt's layout
// values) and back.
void ApplyPara(QTextBlockFormat& block, const RtfParaFormat& f);
RtfParaFormat ParaOf(const QTextBlock& block);

// The kListNumbering of a list holding paragraphs of a numbering kind:
// bullets for a kind past the known ones, 0 for none.
inline int ListKind(int numbering) { return numbering < 7 ? numbering : 1; }

bool IsHidden(const QTextCharFormat& f);
bool IsProtected(const QTextCharFormat& f);
// Switches the hidden look on or off, keeping the run's real size and colour.
void SetHidden(QTextCharFormat& f, bool hidden);

// Twips and Qt's layout units (pixels at 96 per inch).
inline double TwipsToPixels(int twips) {
  return twips / 15.0;
}
inline int PixelsToTwips(double pixels) {
  // Beyond an int's range (or not a number) a conversion is undefined.
  double twips = pixels * 15.0 + (pixels >= 0 ? 0.5 : -0.5);
  if (!(twips > -2e9)) return twips != twips ? 0 : -2000000000;
  if (twips > 2e9) return 2000000000;
  return static_cast<int>(twips);
}

}  // namespace richedit
