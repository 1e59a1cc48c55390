#pragma once
// Binding to the utility library (Dravik.so in the program folder).
//
// The library is never linked: every use loads it by absolute path, looks the
// export up by name and releases it again, and every use has a fall-back
// when the library or the export is missing (the plain message box of
// platform/UiHooks, an empty text, or nothing done). The exports are plain C
// functions (the types below); texts are in code page 936. Every export that
// fills a buffer takes the buffer's size and writes a result whole or not at
// all: it answers the result's length, and when that length plus its
// terminating zero does not fit, the buffer holds the empty text, so the
// caller can call again with length + 1 bytes. The library's resources are
// reached through platform/Resources.
//
// Thread-safety: the routines may run on any thread; the hooks are set once
// at start-up, before other threads use them. The message box and the file
// dialog answer 0 (and the message box falls back) off the GUI thread.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/Exception.h"
#include "platform/Module.h"
#include "platform/UiHooks.h"

namespace foundation {

using platform::AnsiString;
using platform::HWND;

using THtmlDialogProc = std::function<void(const AnsiString& fileName)>;

// Shows a page in a modal dialog covering the screen (installed by the UI).
void SetFullScreenHtmlDialog(THtmlDialogProc proc);
// The application's main window, owner of the foundation's boxes.
void SetMainWindow(HWND window);
HWND MainWindow();

// Where the utility library is looked for; "" restores the default
// (program folder + "Dravik.so").
void SetUtilityLibraryPath(const std::string& absolutePath);
std::string UtilityLibraryPath();
// The server never loads the utility library: it turns the binding off at
// start, and every use then takes its fall-back.
void SetUtilityLibraryEnabled(bool enabled);

// Scoped loading of the utility library: loaded on construction, released
// on destruction. The handle is null when the library did not load.
class TGetDravikHinstace {
 public:
  TGetDravikHinstace() { LoadModule(); }
  ~TGetDravikHinstace();
  TGetDravikHinstace(const TGetDravikHinstace&) = delete;
  TGetDravikHinstace& operator=(const TGetDravikHinstace&) = delete;
  platform::ModuleHandle GetHinstace() const { return handle_; }

 private:
  void LoadModule();
  platform::ModuleHandle handle_ = nullptr;
};

// The exports of the utility library.
extern "C" {
// Answers the button pressed (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore,
// 6 Yes, 7 No, 10 Try again, 11 Continue); a close of the window answers the
// box's escape button. 0: the box could not be shown (no GUI thread).
using ZMessageBoxProc = int (*)(HWND owner, const char* text, const char* caption,
                                unsigned type);
// Every match replaced; answers the result's length, -1 when the pattern is
// bad or the engine failed (the buffer then holds "").
using ReplaceByRegexprProc = long (*)(const char* input, char* output, std::size_t outputSize,
                                      const char* replacement, const char* pattern);
// The quoted names of the matches, one per line (CR LF); answers the
// length, 0 when nothing matched (the buffer is then left as it was).
using GetSubStrListByRegexprProc = long (*)(const char* input, char* output,
                                            std::size_t outputSize, const char* pattern);
// The pinyin of a text of at most 1020 bytes; answers the length.
using GetPyProc = long (*)(const char* input, char* output, std::size_t outputSize);
// Runs the text-file dialog owned by the host's window; answers 1 and the
// chosen file's full path when a file was chosen and its path fits (2 when
// the user chose the file's BIG5 view in the preview), else 0.
using OpenTXTFileDlgProc = int (*)(HWND host, char* output, std::size_t outputSize);
}

int ShowMessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, unsigned type);
AnsiString RemoveMarkTags(const AnsiString& html);
AnsiString GetMarkList(const AnsiString& html);
// The script with its document.write and document.writeln calls commented
// out; "" without the library, the script unchanged when the library lacks
// the export.
AnsiString CommentOutDocumentWrite(const AnsiString& script);
// The pinyin of a text (whole syllables); "" when the library or the export
// is missing or nothing converts.
AnsiString GetPinyin(const AnsiString& text);
// Runs the library's text-file dialog for the host window; true and the
// chosen path when a file was chosen, false otherwise (also when the library
// or the export is missing). big5 (optional) tells whether the user chose
// the BIG5 view of the file in the preview.
bool OpenTextFileDialog(HWND host, AnsiString& path, bool* big5 = nullptr);
// Raises platform::Exception when the library loaded but lacks the resource.
void SaveHtmlResource(const AnsiString& fileName, const AnsiString& resourceName);
void ShowFullScreenHtmlDialog(const AnsiString& fileName);
AnsiString GetPictureLinks(const AnsiString& folder);
AnsiString BuildPicturePage(const AnsiString& folder);

// The patterns handed to the library.
extern const char* const kRemoveMarkPattern;
extern const char* const kMarkListPattern;
extern const char* const kDocumentWritePattern;
extern const char* const kDocumentWriteReplacement;
extern const char* const kDocumentWritelnPattern;
extern const char* const kDocumentWritelnReplacement;

}  // namespace foundation
