#pragma once
// The layout every document of the control uses: Qt's own, with the flow
// always given a page height it can break on.
//
// Qt's layout takes "no page height" (a text edit's pages are -1 high) as a
// page 8 388 607 pixels high, and once a flow passes that height it tries to
// start a new page for ever: its new page does nothing for that height. A body
// that tall - a long text in a narrow window, or a few hundred characters at
// the largest font size or line spacing - then hangs the client in layout.
// This layout answers such a page size with kFlowPageHeight instead, so a flow
// that passes it goes on on the next page and the layout ends. Below it
// nothing changes; a document taller than some 33 million pixels is past what
// Qt's fixed-point measures hold and is laid out wrongly, but the layout ends.
//
// A change over the whole text (a body read, the text frame's format set) is
// laid out as Qt lays out a new text: the first part at once, the rest in
// steps from a timer, so that opening a long body does not stop the window.
// Anything that asks for a place further on lays out up to there first.
// Qt lays a table out whole, so a text that is mostly tables is laid out at
// once (stepped, the step after a table would lay it out again), and a page
// set again unchanged (a text edit does at every scroll bar change) is not
// laid out again.
//
// A table cell's widest and narrowest widths are measured with unbroken lines
// on an unpaged flow, which Qt lays out without this page height: bodies whose
// cells would be that tall are refused before layout (TallCellsReason).

#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTextTable>
#include <vector>

class QTextDocument;

namespace richedit {

inline constexpr double kFlowPageHeight = 4194304.0;  // pixels

// Gives `document` the bounded layout (before anything registers object
// handlers on its layout: a new layout drops them). Keeps the paint device.
void InstallBoundedLayout(QTextDocument& document);

// Tells the layout of `document` (when it is the bounded layout) that the
// caret stands at `position`: a character typed there into a paragraph of
// the text's flow can then be laid out alone (a key into a long text need
// not wait for Qt to place every paragraph after it again).
void NoteCaretParagraph(QTextDocument& document, int position);

// Where the paragraphs whose places are not yet final start: the text a
// change left to move after it (asking the layout for a place there moves
// it all first); INT_MAX when there is none.
int PlacedUpTo(const QTextDocument& document);

// Keys typed into a paragraph of a megabyte come faster than Qt lays the
// paragraph out (a good part of a second each): laid out one by one, a
// burst of them stops the window for tens of seconds. While HoldTyping is
// on, a change within one paragraph of the text's flow at least
// kHeldParagraph characters long lands in the text at once but its layout
// waits for LayOutHeldTyping, which lays out every change held since in one
// go. Until then the paragraph keeps its old lines (the text only grew
// inside them: held changes only insert); any other change lays the held
// ones out with it.
inline constexpr int kHeldParagraph = 20000;  // characters
void HoldTyping(QTextDocument& document, bool on);
// True when a change was held and is now laid out.
bool LayOutHeldTyping(QTextDocument& document);
// Inserts `text` (no paragraph breaks) at `cursor`, which has no selection,
// in the cursor's character format and as one undo item that later typing
// joins, as QTextCursor::insertText does; but without asking the paragraph's
// lines where the caret now stands, which for a held paragraph has Qt read
// the whole paragraph again on every key.
void InsertHeldText(QTextCursor& cursor, const QString& text);

// Empty when every cell of `tables` stays well below the height Qt can
// measure unpaged; else why the text cannot be shown. Reads the cells by
// their positions, so it holds inside an edit block too, before the
// document's frames are brought up to date (and before it is laid out).
QString TallCellsReason(const std::vector<QPointer<QTextTable>>& tables);

}  // namespace richedit
