/*
 * Supplies four start-up helpers that do not depend on one another and keep no state between
 * calls, apart from the font family, which is resolved once. A key code and its modifier flags
 * become a Qt key sequence. A font family is looked up, or registered from a fixed file, the first
 * time it is asked for. A tray icon is painted at several sizes. The Zintra module is loaded,
 * registered and used for the editor's object hooks, and the user is warned if any of that fails.
 */
#include "client/main/StartServices.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "client/core/ClientTexts.h"
#include "client/core/ShowHideHotKey.h"
#include "picture_object/ZintraLoader.h"
#include "richedit/EmbeddedObject.h"

namespace client {

namespace {

// The keypad flag as a plain number: key codes here are ints, not key combinations.
constexpr int kKeypad = static_cast<int>(Qt::KeypadModifier);

// Maps a key code to a Qt key, using contiguous ranges first and then single codes. For example
// 0x35 gives Qt::Key_0 + 5 = Qt::Key_5, and 0x72 gives Qt::Key_F1 + 2 = Qt::Key_F3. Codes outside
// the table give 0.
int QtKeyOf(int vk) {
  if (vk >= 0x30 && vk <= 0x39) return Qt::Key_0 + (vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return Qt::Key_A + (vk - 0x41);
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  // Keypad digits give the same key as the main-row digit with the keypad flag added, so 0x63
  // gives Key_3 plus the keypad flag.
  if (vk >= 0x60 && vk <= 0x69) return (Qt::Key_0 + (vk - 0x60)) | Qt::KeypadModifier;
  switch (vk) {
    case 0x08: return Qt::Key_Backspace;
    case 0x09: return Qt::Key_Tab;
    case 0x0D: return Qt::Key_Return;
    case 0x13: return Qt::Key_Pause;
    case 0x1B: return Qt::Key_Escape;
    case 0x20: return Qt::Key_Space;
    case 0x21: return Qt::Key_PageUp;
    case 0x22: return Qt::Key_PageDown;
    case 0x23: return Qt::Key_End;
    case 0x24: return Qt::Key_Home;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    case 0x2D: return Qt::Key_Insert;
    case 0x2E: return Qt::Key_Delete;
    case 0x6A: return Qt::Key_Asterisk | kKeypad;
    case 0x6B: return Qt::Key_Plus | kKeypad;
    case 0x6D: return Qt::Key_Minus | kKeypad;
    case 0x6E: return Qt::Key_Period | kKeypad;
    case 0x6F: return Qt::Key_Slash | kKeypad;
    case 0xBA: return Qt::Key_Semicolon;
    case 0xBB: return Qt::Key_Equal;
    case 0xBC: return Qt::Key_Comma;
    case 0xBD: return Qt::Key_Minus;
    case 0xBE: return Qt::Key_Period;
    case 0xBF: return Qt::Key_Slash;
    case 0xC0: return Qt::Key_QuoteLeft;
    case 0xDB: return Qt::Key_BracketLeft;
    case 0xDC: return Qt::Key_Backslash;
    case 0xDD: return Qt::Key_BracketRight;
    case 0xDE: return Qt::Key_Apostrophe;
    // 0 means no known key; ShowHideKeySequence then answers an empty sequence.
    default: return 0;
  }
}

constexpr char kPhoneticFamily[] = "DejaVu Sans";
constexpr char kPhoneticFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

QKeySequence ShowHideKeySequence(int shortcut) {
  const TShortcutKeys k = SplitShortcut(shortcut);
  const int key = QtKeyOf(k.VirtualKey);
  // An unknown key gives no hot key at all, even when modifier flags are set, so no bare
  // Ctrl/Shift/Alt sequence is ever built.
  if (key == 0) return QKeySequence();
  int combined = key;
  if (k.Ctrl) combined |= Qt::ControlModifier;
  if (k.Shift) combined |= Qt::ShiftModifier;
  if (k.Alt) combined |= Qt::AltModifier;
  return QKeySequence(combined);
}

QString PhoneticFontFamily() {
  // The static lambda runs once per process, so the font file is added to the application at most
  // once. Every later call returns the cached family, including the fallback family when loading
  // failed.
  static const QString family = [] {
    const QString wanted = QString::fromLatin1(kPhoneticFamily);
    if (QFontDatabase::hasFamily(wanted)) return wanted;
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kPhoneticFile));
    // addApplicationFont answers -1 when the file cannot be loaded. That case, and a file with no
    // families, both end in the application's default family.
    const QStringList added = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    return added.isEmpty() ? QGuiApplication::font().family() : added.front();
  }();
  return family;
}

QIcon QuillaryTrayPicture() {
  QIcon icon;
  for (const int size : {16, 22, 32, 48}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing below uses a 32×32 coordinate space. At size 16 the scale is 0.5, so the book's
    // rectangle (4,12,24,17) lands at (2,6,12,8.5).
    p.scale(size / 32.0, size / 32.0);
    // The book.
    p.setPen(QPen(QColor(40, 70, 130), 1.5));
    p.setBrush(QColor(59, 110, 196));
    p.drawRoundedRect(QRectF(4, 12, 24, 17), 2, 2);
    p.setBrush(QColor(250, 252, 255));
    p.drawRect(QRectF(7, 14, 18, 11));
    p.setPen(QPen(QColor(150, 170, 200), 1));
    // Three ruled lines on the page, at y = 17, 20 and 23.
    for (int y = 17; y <= 23; y += 3) p.drawLine(QPointF(9, y), QPointF(23, y));
    // The quill.
    QPainterPath quill;
    quill.moveTo(27, 2);
    quill.cubicTo(20, 4, 14, 10, 12, 20);
    quill.cubicTo(17, 14, 22, 10, 27, 2);
    p.setPen(QPen(QColor(120, 80, 20), 1));
    p.setBrush(QColor(245, 205, 90));
    p.drawPath(quill);
    // The quill's nib stroke, drawn with the quill's pen after the filled path.
    p.drawLine(QPointF(12, 20), QPointF(10, 25));
    p.end();
    // Each size is added as its own pixmap, so the icon can pick the closest of 16, 22, 32 and 48
    // without rescaling one picture.
    icon.addPixmap(pm);
  }
  return icon;
}

bool RegisterZintra(IPrompter& prompter, const std::string& modulePath) {
  // An empty modulePath falls back to the module's default location.
  const std::string path =
      modulePath.empty() ? picture_object::ZintraModule::DefaultPath() : modulePath;
  const auto module = picture_object::ZintraModule::Load(path);
  // RegisterServer's outcome is not looked at. Only a successful InstallEmbeddedObjects returns
  // true; a failure there falls through to the same warning as a failed load.
  if (module && module->Loaded()) {
    module->RegisterServer();
    // The editor plays animated pictures through the same module.
    if (richedit::InstallEmbeddedObjects(path)) return true;
  }
  // Reached when the module failed to load or the hooks were not installed. The box only informs
  // the user, and the caller learns of the failure from the false result.
  prompter.MessageBox(A("无法注册Zintra.so！\n\n插入GIF将会出错！！"), A("注册失败"),
                      platform::MB_OK | platform::MB_ICONINFORMATION);
  return false;
}

}  // namespace client
