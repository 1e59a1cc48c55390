#pragma once
// The show/hide hot key as config.cfg stores it, a shortcut value: the
// key's virtual-key code in the low byte plus 0x2000 for Shift, 0x4000 for
// Ctrl and 0x8000 for Alt; 16576 (0x40C0) is Ctrl with the key left of 1
// (code 0xC0). Qt's key sequences
// are converted at this boundary only.
//
// Pure functions, any thread.

#include <QKeySequence>

namespace client {

// Empty sequence for a code whose key has no counterpart here.
QKeySequence HotKeySequence(int code);
// 0 for an empty sequence or a key that has no virtual-key code.
int HotKeyCode(const QKeySequence& sequence);

}  // namespace client
