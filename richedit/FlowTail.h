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

#include <functional>

class QTextBlock;
class QTextDocumentLayout;

namespace richedit {

// Whether the text from `from` on can be moved so: `delta` is the
// characters the change added (negative: took away), the layout's records
// being those of the text before it, laid out whole.
bool TailCanBeMoved(QTextDocumentLayout& layout, int from, int delta);

// Runs `qtLayout` (Qt's layout of the change from `from`, `length`
// characters of the text after it) so that it stops past the change, then
// moves the rest. TailCanBeMoved must hold just before.
void LayOutWithMovedTail(QTextDocumentLayout& layout, int from, int length,
                         const std::function<void()>& qtLayout);

// Places the text from the paragraph `block` on, whose lines were just laid
// out again at the widths Qt's layout gives them (their places are left to
// this), as Qt's layout of a change in that paragraph places it: the
// paragraph gained or lost lines. TailCanBeMoved must have held for the
// change, and the resume points after it moved with its text. False (and
// nothing placed) when no resume point stands before the paragraph.
bool PlaceFromParagraph(QTextDocumentLayout& layout, const QTextBlock& block);

}  // namespace richedit
