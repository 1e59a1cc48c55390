#pragma once
// Printing the editor's text with a window that counts the pages printed
// and lets the user stop: a long text takes minutes to print, and without
// it the main window stood frozen with nothing on screen. The window
// ("PrintProgress") is modal to its owner and shows once printing has
// taken longer than a moment; until then no input reaches the program (it
// waits in the queue), only painting.
//
// GUI thread only.

class QPrinter;
class QString;
class QWidget;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

enum class TPrintOutcome { Printed, Cancelled, Failed };

// Prints `editor`'s text under `title` on `printer`. Cancelled: the user
// stopped it; the run is aborted and a file it was writing is removed, so
// no half of the text is left looking printed. Failed: the printer
// reported an error.
TPrintOutcome PrintWithProgress(QWidget* owner, richedit::TCustomRichEdit20& editor,
                                const QString& title, QPrinter& printer);

}  // namespace client
