#pragma once
// Binding to the utility library (Dravik.so in the program folder).
//
// The library is never linked: every use loads it by absolute path, looks the
// export up by name and releases it again, and every use has a fall-back
// when the library or the export is missing (the system message box, an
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

namespace foundation {

using platform::AnsiString;
using HWND = void*;

// Message box types and answers, numbered as the system's message box numbers them.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using TMessageBoxProc =
    std::function<int(HWND owner, const AnsiString& text, const AnsiString& caption, unsigned type)>;
using THtmlDialogProc = std::function<void(const AnsiString& fileName)>;

// The program's plain message box (installed by the program's UI layer).
// Without one, the box text goes to stderr and the first button is answered.
void SetSystemMessageBox(TMessageBoxProc proc);
// Shows a page in a modal dialog covering the screen (installed by the UI).
void SetFullScreenHtmlDialog(THtmlDialogProc proc);
// The application's main window, owner of the foundation's boxes.
void SetMainWindow(HWND window);
HWND MainWindow();

// Where the utility library is looked for; "" restores the default
// (program folder + "Dravik.so").
void SetUtilityLibraryPath(const std::string& absolutePath);
std::string UtilityLibraryPath();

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
