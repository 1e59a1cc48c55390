#pragma once
// Printing a copy of the editor's text page by page, as QTextDocument::print
// prints it (the same pages, margins and page numbers), with the numbering
// marks painted on each page: the marks are not part of the text, so Qt's
// own printing would leave them out.
//
// GUI thread only.

class QPagedPaintDevice;
class QTextDocument;

namespace richedit {

// Prints `copy` on `printer`'s pages. A copy with a page size is printed on
// pages of that size, scaled to the printer's page; one without is laid out
// anew for the printer (so `copy` is changed), with 2 cm margins and page
// numbers, on the printer's page ranges.
void PrintPages(QTextDocument& copy, QPagedPaintDevice& printer);

}  // namespace richedit
