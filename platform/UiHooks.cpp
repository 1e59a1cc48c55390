/*
 * Keeps one process-wide table of user-interface callbacks behind a mutex and routes MessageBox,
 * ProcessMessages and SetScreenCursor to them. Each setter replaces its callback under the lock.
 * Each caller copies the callback under the lock and calls the copy after releasing it, so a
 * callback may itself call these functions without locking the non-recursive mutex twice. With no
 * callback installed, MessageBox answers DefaultButton, pumping does nothing and the cursor is
 * only stored in an atomic.
 */
#include "platform/UiHooks.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct Hooks {
  std::mutex mutex;
  MessageBoxHook messageBox;
  ProcessMessagesHook processMessages;
  CursorHook cursor;
  // A default id belongs to no thread, so before SetMainThread no thread matches.
  std::thread::id mainThread;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

std::atomic<int> g_cursor{crDefault};

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(TheHooks().mutex);
  TheHooks().messageBox = std::move(hook);
}

void SetProcessMessagesHook(ProcessMessagesHook hook) {
  std::lock_guard<std::mutex> lock(TheHooks().mutex);
  TheHooks().processMessages = std::move(hook);
}

void SetCursorHook(CursorHook hook) {
  std::lock_guard<std::mutex> lock(TheHooks().mutex);
  TheHooks().cursor = std::move(hook);
}

void SetMainThread() {
  std::lock_guard<std::mutex> lock(TheHooks().mutex);
  TheHooks().mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
  std::lock_guard<std::mutex> lock(TheHooks().mutex);
  return TheHooks().mainThread == std::this_thread::get_id();
}

// Builds the box's button row from the type bits, then picks the default index, falling back to
// the first button when the row is too short. For example, MB_YESNOCANCEL | MB_DEFBUTTON2 (0x103)
// gives Yes, No, Cancel; index 1 gives IDNO. MB_OK | MB_DEFBUTTON3 has one button, so it gives
// IDOK.
int DefaultButton(unsigned type) {
  int buttons[3] = {IDOK, 0, 0};
  int count = 1;
  if (type & MB_YESNO) {
    buttons[0] = IDYES, buttons[1] = IDNO, count = 2;
  } else if ((type & 0x3) == MB_YESNOCANCEL) {
    buttons[0] = IDYES, buttons[1] = IDNO, buttons[2] = IDCANCEL, count = 3;
  } else if (type & MB_OKCANCEL) {
    buttons[1] = IDCANCEL, count = 2;
  }
  int index = (type & MB_DEFBUTTON3) && count == 3   ? 2
              : (type & MB_DEFBUTTON2) && count >= 2 ? 1
                                                     : 0;
  return buttons[index];
}

int MessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, unsigned type) {
  MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    hook = TheHooks().messageBox;
  }
  return hook ? hook(owner, text, caption, type) : DefaultButton(type);
}

void ProcessMessages() {
  ProcessMessagesHook hook;
  {
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    if (TheHooks().mainThread != std::this_thread::get_id()) return;
    hook = TheHooks().processMessages;
  }
  if (hook) hook();
}

int ScreenCursor() {
  return g_cursor.load();
}

// The value is stored before the hook runs, so ScreenCursor already returns the new cursor inside
// the hook.
void SetScreenCursor(int cursor) {
  g_cursor.store(cursor);
  CursorHook hook;
  {
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    hook = TheHooks().cursor;
  }
  if (hook) hook(cursor);
}

}  // namespace platform
