/*
 * Splits a stored shortcut value into its virtual key and its Shift, Ctrl and Alt flags.
 */
#include "client/core/ShowHideHotKey.h"

namespace client {

TShortcutKeys SplitShortcut(int shortcut) {
  TShortcutKeys k;
  k.VirtualKey = shortcut & 0xFF;
  k.Shift = (shortcut & 0x2000) != 0;
  k.Ctrl = (shortcut & 0x4000) != 0;
  k.Alt = (shortcut & 0x8000) != 0;
  return k;
}

}  // namespace client
