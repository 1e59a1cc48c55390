#pragma once
// Binding to the utility library (Dravik.so in the program folder).
//
// The library is never linked: every use loads it by absolute path, looks the
// export up by name and releases it again, and every use has a fall-back
// when the library or the export is missing (the plain message box of
// platform/UiHooks, an
// empty text, or nothing done). The exports are plain C functions:
//   int  ZMessageBox(void* owner, const char* text, const char* caption, unsigned type);
//   void ReplaceByRegexpr(const char* in, char* out, const char* replacement,
//                         const char* pattern, int flag);
//   void GetSubStrListByRegexpr(const char* in, char* out, const char* pattern);
// and its resources are reached through platform/Resources.
//
// Thread-safety: the routines may run on any thread; the hooks are set once
// at start-up, before other threads use them.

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

int ShowMessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, unsigned type);
AnsiString RemoveMarkTags(const AnsiString& html);
AnsiString GetMarkList(const AnsiString& html);
AnsiString CommentOutDocumentWrite(const AnsiString& script);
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
