#pragma once
// Changes of the editor's text made by the editor tools: which characters
// are locked (hidden mark-up and protected text), the character format at a
// position, and a whole list of planned edits applied as one edit block, so
// that a command over a long body costs one layout and one undo step.
//
// Positions are the control's (every character and paragraph end counts
// one, hidden ones included). GUI thread only.

#include <QTextCharFormat>
#include <string>
#include <vector>

#include "client/editcore/TextEdits.h"

class QTextDocument;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

class TProcessForm;

// Shows the progress window ("正在处理...") for the length of a scope.
class TEditBusy {
 public:
  explicit TEditBusy(TProcessForm* form);
  ~TEditBusy();
  TEditBusy(const TEditBusy&) = delete;
  TEditBusy& operator=(const TEditBusy&) = delete;

 private:
  TProcessForm* form_;
};

// One flag per character of the text: hidden or protected.
std::vector<bool> LockedCharacters(const richedit::TCustomRichEdit20& editor);
// The flags as the planners ask for them (positions outside count as free).
editcore::TLockedFn LockedFn(std::vector<bool> locked);

// The format of the character at pos (the one before it at the very end).
QTextCharFormat FormatAt(const QTextDocument& document, int pos);

// Applies sorted, non-overlapping edits, the last first, inside one edit
// block. A replacement takes the format of the first character it replaces
// (so a hidden length tail stays hidden); an insertion the format of the
// character after it, or before it when that one is hidden or missing. CR,
// LF and CR LF in the new texts are paragraph ends. Answers the number of
// edits applied; marks the editor modified when any was.
int ApplyEditsInOneBlock(richedit::TCustomRichEdit20& editor,
                         const std::vector<editcore::TTextEdit>& edits);

// QString of a UTF-16 text with CR LF and CR turned into paragraph ends.
QString ParagraphText(const std::u16string& text);

}  // namespace client
