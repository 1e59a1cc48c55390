#pragma once
// Small text, file and shell routines shared by both programs. Texts are code
// page 936 byte strings, in which a lead byte starts a two-byte character.
//
// The text routines are pure functions: they keep no state and never pump
// the event loop, so server link threads may call them. The shell routines
// (BrowseForFolder, EditInExternalEditor) belong to the GUI thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Exception.h"
#include "platform/Streams.h"
#include "platform/UiHooks.h"

namespace foundation {

using platform::AnsiString;

int GetFieldCount(const AnsiString& text, char delimiter);
// The index-th field (from 1) into field, answering its length; index 0 or
// an empty text answers 0 and leaves field as it was.
int GetField(const AnsiString& text, AnsiString& field, int index, char delimiter);
int GetCharCount(const AnsiString& text);
// Replaces the characters that a file name cannot hold by '_' and trims
// blanks; two-byte characters are kept whole, and a longer text is cut to 259
// bytes on a character boundary.
AnsiString MakeValidFileName(const AnsiString& text);
// which: 1 created, 2 last written, 3 last accessed; "yyyy-mm-dd hh:nn:ss" in
// local time; "" when the file is missing (or the file system keeps no
// creation time).
AnsiString GetFileTimeText(const AnsiString& fileName, int which);
// The file's size; -1 when there is no such file.
std::int64_t GetFileSizeByName(const AnsiString& fileName);
// from is 1-based (values below 1 count as 1); markers match without regard
// to ASCII case. "" when a marker is missing.
AnsiString GetTextBetween(platform::TMemoryStream& stream, const AnsiString& startMarker,
                          const AnsiString& endMarker, int from);
AnsiString GetCDataText(platform::TMemoryStream& stream, const AnsiString& marker, int from);
AnsiString ReplaceAll(const AnsiString& text, const AnsiString& oldText, const AnsiString& newText);
bool IsAllDigits(const AnsiString& text);
AnsiString TextToHtml(const AnsiString& text);

// The folder picker; installed by the GUI. Without it BrowseForFolder answers false.
using BrowseForFolderHook =
    std::function<bool(platform::HWND owner, AnsiString& path, const AnsiString& title)>;
void SetBrowseForFolderHook(BrowseForFolderHook hook);
bool BrowseForFolder(platform::HWND owner, AnsiString& path, const AnsiString& title);

// The caption animation to and from the notification area has no
// counterpart on the desktops the programs run on: it does nothing.
void AnimateToTray(platform::HWND window, bool toTray);

// A loaded page: its elements in document order as (tag name, outer HTML).
class THtmlPage {
 public:
  virtual ~THtmlPage() = default;
  virtual std::vector<std::pair<AnsiString, AnsiString>> AllElements() const = 0;
};
// The outer HTML of the page's html element; "" without a page or element.
AnsiString GetOuterHtml(const THtmlPage* page);

// Opens the file in the editor configured as CFGFORMSETING/ExternalEditor,
// waits until the editor ends and answers whether the file's last-write time
// changed. The editor is started with an argument vector (no shell).
bool EditInExternalEditor(const AnsiString& fileName);
// The editor used when the configured one cannot be found: $VISUAL, else
// $EDITOR, else "gedit".
AnsiString DefaultExternalEditor();

}  // namespace foundation
