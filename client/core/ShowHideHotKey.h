#pragma once
// The show/hide hot key of the main window as config.cfg stores it
// (CFGFORMSETING/ShowHideHotKey): a shortcut value in the framework's
// encoding, the low byte a virtual key and the bits 0x2000 Shift, 0x4000
// Ctrl and 0x8000 Alt. The default 16576 is Ctrl plus the key 0xC0 (the key
// left of 1, "`" on a US keyboard). Pure functions, safe from any thread.

namespace client {

inline constexpr int kDefaultShowHideHotKey = 16576;

struct TShortcutKeys {
  int VirtualKey = 0;  // 0: no key (the hot key is off)
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
};

TShortcutKeys SplitShortcut(int shortcut);

}  // namespace client
