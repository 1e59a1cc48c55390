#pragma once
// The text after a change of the text's flow placed as Qt's layout places
// it, without Qt's layout of it.
//
// Qt lays out a change of the flow from the changed paragraphs to the end
// of the text, placing every paragraph after it again one by one: a Return
// or a BackSpace that joins two paragraphs half way into a million
// paragraphs stopped the window for seconds. Here Qt lays out the change and
// the text a little past it (its layout stops where it would resume a step
// of a long text), and the paragraphs after that keep their lines and are
// only moved, down or up and over page ends, as Qt's layout moves a
// paragraph it does not lay out again; the layout's records (its resume
// points, the text's size and width) are brought to what Qt's own layout
// of the change gives. Only where the records are known (QtLayoutRecords.h)
// and the rest of the text is paragraphs of the flow alone: no frame or
// table from the change on, nothing floating.
//
// Even moved, a million paragraphs take longer than a key may. The text is
// moved at once only some screens past the change (kPlacedAtOnce); the
// layout's records then say what they say in a step of Qt's own layout of a
// long text (laid out up to a resume point), and the rest is moved in steps
// from the layout's timer (PlaceTailLeft), or at once when anything asks
// for a place, a size or a paint past what is placed (the layout's
// owner sees to that). A change above the text left keeps it left
// (FollowChange).

#include <functional>

class QTextBlock;
class QTextDocumentLayout;

namespace richedit {

// How far below the change the text is moved at once: more than the
// tallest window shows below its caret.
inline constexpr int kPlacedAtOnce = 8192;  // pixels

// The text left to move after a change, kept by the layout's owner (and
// only touched on the layout's thread). While `left`, the layout's own
// lazy position and last resume point stand at its first paragraph.
struct TailLeft {
  bool left = false;
  int widestParagraph = 0;  // QFixed's value: the widest paragraph moved so far
};

// Where the text left starts: the position of its first paragraph
// (INT_MAX when none is left), and its top in pixels (everything above
// stands where it belongs).
int TailLeftFrom(QTextDocumentLayout& layout, const TailLeft& tail);
double TailLeftTop(QTextDocumentLayout& layout, const TailLeft& tail);

// Whether the text from `from` on can be moved so: `delta` is the
// characters the change added (negative: took away), the layout's records
// being those of the text before it, laid out whole or up to what `tail`
// leaves after the change.
bool TailCanBeMoved(QTextDocumentLayout& layout, int from, int delta, const TailLeft& tail);

// Runs `qtLayout` (Qt's layout of the change from `from`, `length`
// characters of the text after it) so that it stops past the change, then
// moves the text kPlacedAtOnce below it and leaves the rest in `tail`.
// TailCanBeMoved must hold just before.
void LayOutWithMovedTail(QTextDocumentLayout& layout, int from, int length,
                         const std::function<void()>& qtLayout, TailLeft& tail);

// Places the text from the paragraph `block` on, whose lines were just laid
// out again at the widths Qt's layout gives them (their places are left to
// this), as Qt's layout of a change in that paragraph places it: the
// paragraph gained or lost lines. The text kPlacedAtOnce below it is moved,
// the rest left in `tail`. TailCanBeMoved must have held for the change,
// the resume points after it moved with its text, and nothing be left.
// False (and nothing placed) when no resume point stands before the
// paragraph.
bool PlaceFromParagraph(QTextDocumentLayout& layout, const QTextBlock& block, TailLeft& tail);

// Moves what `tail` leaves: for about `milliseconds`, or all of it when
// negative. Reports the text's size when all is placed.
void PlaceTailLeft(QTextDocumentLayout& layout, TailLeft& tail, int milliseconds);

// Whether `timerId` is the layout's own timer of its steps.
bool IsLayoutStep(QTextDocumentLayout& layout, int timerId);

// The document changed (`removed` characters at `from` gave way to `added`)
// and the layout has not laid the change out yet. A change above the text
// left moves its records with the text; one inside it has the text up to
// the changed paragraph moved and the rest left to Qt's own steps of a
// long text, as is all of it after a change reaching over its first
// paragraph (or from no position).
void FollowChange(QTextDocumentLayout& layout, TailLeft& tail, int from, int removed, int added);

// After Qt's own layout of a change above the text left: Qt's layout
// stopped at a resume point (as in its steps) or reached the end.
void FollowQtsLayout(QTextDocumentLayout& layout, TailLeft& tail);

}  // namespace richedit
