#pragma once
// The user-interface calls that code below the programs makes (message box,
// event pumping, mouse cursor, progress bar). The programs install their own
// implementations (Qt) at start; until then the defaults work without a
// display: no box is shown and its default button is answered, pumping does
// nothing, the cursor is only remembered.
//
// Install the hooks once, before other threads use them. ProcessMessages
// runs the pump hook only on the thread that called SetMainThread (the GUI
// thread), so a worker thread never pumps the GUI's event loop.

#include <cstdint>
#include <functional>

#include "platform/Exception.h"

namespace platform {

using HWND = std::uintptr_t;

// Message box types and answers, numbered as the system numbers them.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Texts are ANSI (code page 936).
using MessageBoxHook = std::function<int(HWND owner, const AnsiString& text,
                                         const AnsiString& caption, unsigned type)>;
using ProcessMessagesHook = std::function<void()>;
using CursorHook = std::function<void(int cursor)>;

// The framework's cursor numbers used by the programs.
enum TCursor : int { crDefault = 0, crArrow = -2, crHourGlass = -11, crSQLWait = -17 };

void SetMessageBoxHook(MessageBoxHook hook);
void SetProcessMessagesHook(ProcessMessagesHook hook);
void SetCursorHook(CursorHook hook);
// Marks the calling thread as the one whose events ProcessMessages pumps.
void SetMainThread();
bool IsMainThread();

// Shows a modal box; the default answers the box's default button.
int MessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, unsigned type);
// The button that a box of this type answers when Enter is pressed.
int DefaultButton(unsigned type);
// Processes pending events of the GUI thread; does nothing on other threads.
void ProcessMessages();
// The screen cursor (the framework's Screen->Cursor).
int ScreenCursor();
void SetScreenCursor(int cursor);

// A progress bar that code below the programs moves (e.g. while a network
// transfer runs). The owner keeps it alive while it is attached anywhere.
class TProgressBar {
 public:
  virtual ~TProgressBar() = default;
  virtual void SetMin(std::int64_t value) = 0;
  virtual void SetMax(std::int64_t value) = 0;
  virtual void SetPosition(std::int64_t value) = 0;
};

}  // namespace platform
