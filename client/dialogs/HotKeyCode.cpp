/*
 * Converts between Qt key sequences and the stored shortcut code by mapping the key to a
 * virtual-key number in the low byte and each of Shift, Ctrl and Alt to its own high bit. Both
 * directions share one key table, so a code survives a round trip when its key has a range or an
 * entry there. Keys outside both give 0 or an empty sequence.
 */
#include "client/dialogs/HotKeyCode.h"

#include <utility>

namespace client {
namespace {

constexpr int kShift = 0x2000, kControl = 0x4000, kAlt = 0x8000;

// Keys whose code is not a plain range; the first entry of a code is the
// key it turns back into.
constexpr std::pair<int, int> kKeys[] = {
    {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Colon, 0xBA},        {Qt::Key_Equal, 0xBB},      {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},        {Qt::Key_Less, 0xBC},       {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD},   {Qt::Key_Period, 0xBE},     {Qt::Key_Greater, 0xBE},
    {Qt::Key_Slash, 0xBF},        {Qt::Key_Question, 0xBF},   {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},    {Qt::Key_Backslash, 0xDC},  {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},     {Qt::Key_Space, 0x20},      {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},     {Qt::Key_End, 0x23},        {Qt::Key_Home, 0x24},
    {Qt::Key_Left, 0x25},         {Qt::Key_Up, 0x26},         {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},         {Qt::Key_Insert, 0x2D},     {Qt::Key_Delete, 0x2E},
    {Qt::Key_Pause, 0x13},        {Qt::Key_Tab, 0x09},        {Qt::Key_Return, 0x0D},
    {Qt::Key_Backspace, 0x08},
};

// Letters, digits and F1 to F24 map by offset, e.g. Qt::Key_C gives 0x41 + 2 = 0x43; any other key
// is looked up in the table, and 0 means it has no code.
int VirtualKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x30 + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  for (const auto& [k, vk] : kKeys)
    if (k == key) return vk;
  return 0;
}

int QtKey(int vk) {
  if (vk >= 0x41 && vk <= 0x5A) return Qt::Key_A + (vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return Qt::Key_0 + (vk - 0x30);
  // 0x70 to 0x87 spans 24 codes, F1 to F24.
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  for (const auto& [k, v] : kKeys)
    if (v == vk) return k;
  return 0;
}

}  // namespace

QKeySequence HotKeySequence(int code) {
  // Only the low byte selects the key; of the high byte just the three modifier bits are read, and
  // any other bit is dropped.
  const int key = QtKey(code & 0xFF);
  if (!key) return {};
  const int mods = code & 0xFF00;
  Qt::KeyboardModifiers m;
  if (mods & kShift) m |= Qt::ShiftModifier;
  if (mods & kControl) m |= Qt::ControlModifier;
  if (mods & kAlt) m |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(key)));
}

int HotKeyCode(const QKeySequence& sequence) {
  if (sequence.isEmpty()) return 0;
  // Only the first key of a multi-key sequence is stored; Ctrl+C gives 0x4000 | 0x43 = 0x4043.
  const QKeyCombination c = sequence[0];
  const int vk = VirtualKey(c.key());
  if (!vk) return 0;
  int mods = 0;
  if (c.keyboardModifiers() & Qt::ShiftModifier) mods |= kShift;
  if (c.keyboardModifiers() & Qt::ControlModifier) mods |= kControl;
  if (c.keyboardModifiers() & Qt::AltModifier) mods |= kAlt;
  return mods | vk;
}

}  // namespace client
