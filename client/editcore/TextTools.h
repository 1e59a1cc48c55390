#pragma once
// Rules of the editor's text tools and of renaming that need no window:
// numbered titles for duplicates, the temporary file of external editing,
// and the decoding of a text file to insert.
//
// Thread-safety: pure functions, except CreateExternalEditFile, which
// creates a file (safe from any thread).

#include <functional>
#include <string>

#include "platform/Exception.h"

namespace editcore {

using platform::AnsiString;

// The title a duplicate gets: the title followed by the smallest number from
// 1 up that no node bears. A title no node bears comes back unchanged.
std::u16string NumberedTitle(const std::u16string& title,
                             const std::function<bool(const std::u16string&)>& exists);

// CheckDuplicateTitle: 2 when the tree is empty; the user's answer (6 yes,
// 7 no, 2 cancel) when asking is wanted, switched on and the title is a
// duplicate; otherwise 6, and a duplicate title becomes NumberedTitle.
int CheckDuplicateTitle(std::u16string& title, bool treeEmpty, bool ask, bool confirmMultiTitle,
                        const std::function<bool(const std::u16string&)>& exists,
                        const std::function<int()>& askUser);

// A selection serves as a node title (and as the find text) only when it
// holds 1 to 99 characters; as a title it must not be blank either.
inline constexpr int kSelectionTextMax = 99;
bool SelectionFitsTitle(const std::u16string& selection);
// The find box's text: the selection when it fits, else the last find text.
std::u16string FindTextFromSelection(const std::u16string& selection,
                                     const std::u16string& lastFindText);
// Indenting several lines moves the first indent by 2 x TabCount, never
// below 0 (increase: "右移", else "左移").
int ShiftedFirstIndent(int current, int tabCount, bool increase);

// A new, empty file for editing a node in an external program, with a name
// of its own ("quill-edit-XXXXXX.rtf", never built from the node's title)
// in the user's private temporary folder, mode 0600. Raises
// platform::Exception when it cannot be created.
AnsiString CreateExternalEditFile(const AnsiString& extension = ".rtf");

// How waiting for an external program ended.
enum class TWaitEnd { ProcessEnded, WindowClosed, StartFailed };
// The file may be deleted only when the program no longer has it: after it
// ended or failed to start, never when the user merely closed the wait box.
inline bool MayDeleteEditFile(TWaitEnd end) {
  return end != TWaitEnd::WindowClosed;
}
// The reload question is asked only when the program ended after changing
// the file and the editor is not read-only.
inline bool AskToReload(TWaitEnd end, bool fileChanged, bool readOnly) {
  return end == TWaitEnd::ProcessEnded && fileChanged && !readOnly;
}

// A text file to insert: RTF goes in as rich text; other files are decoded
// as UTF-8 (with or without a byte-order mark; UTF-16 with its mark) when
// they are valid UTF-8, else as BIG5 when the dialog's BIG5 option is on,
// else as code page 936; their lines are joined with CR LF.
struct TInsertFileText {
  bool isRtf = false;
  std::string rtf;      // isRtf: the file's bytes
  std::u16string text;  // otherwise: the decoded text
};
TInsertFileText DecodeInsertFile(const std::string& bytes, bool big5);

}  // namespace editcore
