#pragma once
// What the notification-area icon needs of the desktop: add, change and
// remove one icon with its tool tip, pop a menu up, and report the mouse on
// the icon and the re-creation of the tray host. TQtTrayBackend is the real
// one (QSystemTrayIcon); tests give a fake.
//
// Mouse reports use the message numbers of the pointer (512 move, 513/514
// left down/up, 515 left double click, 516/517 right down/up, 518 right
// double click).
//
// GUI thread only.

#include <QIcon>
#include <QString>
#include <functional>

class QMenu;

namespace widgets {

enum : int {
  kTrayMouseMove = 512,
  kTrayLeftDown = 513,
  kTrayLeftUp = 514,
  kTrayLeftDblClick = 515,
  kTrayRightDown = 516,
  kTrayRightUp = 517,
  kTrayRightDblClick = 518,
};

class ITrayBackend {
 public:
  virtual ~ITrayBackend() = default;
  // False when no tray host runs: a window hidden "to the tray" could not be
  // reached again, so callers minimise instead.
  virtual bool Available() const = 0;
  // Each answers whether the desktop took the change.
  virtual bool Add(const QIcon& icon, const QString& tip) = 0;
  virtual bool Modify(const QIcon& icon, const QString& tip) = 0;
  virtual void Remove() = 0;
  // Pops the menu up at the mouse (the menu stays owned by the caller).
  virtual void Popup(QMenu* menu) = 0;

  // Set by the icon component; the backend calls them on the GUI thread.
  std::function<void(int mouseMessage)> OnMouse;
  std::function<void()> OnHostRecreated;
};

}  // namespace widgets
