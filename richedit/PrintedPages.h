#pragma once
// Printing a copy of the editor's text page by page, as QTextDocument::print
// prints it (the same pages, margins and page numbers), with the numbering
// marks painted on each page: the marks are not part of the text, so Qt's
// own printing would leave them out.
//
// GUI thread only.

#include <functional>

class QPagedPaintDevice;
class QTextDocument;

namespace richedit {

// Told after each page printed: the pages printed so far and how many are
// to be printed, 0 while that is not known yet (the text is laid out page
// by page as it is printed). Answers false to stop printing.
using TPagePrinted = std::function<bool(int printed, int total)>;

// Prints `copy` on `printer`'s pages. A copy with a page size is printed on
// pages of that size, scaled to the printer's page; one without is laid out
// anew for the printer (so `copy` is changed), with 2 cm margins and page
// numbers, on the printer's page ranges. Answers false when `pagePrinted`
// stopped it before its last page; a printer's run is then aborted (an
// engine that cannot abort keeps the pages printed so far).
bool PrintPages(QTextDocument& copy, QPagedPaintDevice& printer,
                const TPagePrinted& pagePrinted = {});

}  // namespace richedit
