/*
 * Wraps a QSystemTrayIcon it owns and turns each activation into the mouse messages TNewTrayIcon
 * expects. It passes them one by one to OnMouse.
 */
#include "widgets/QtTrayBackend.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace widgets {

TQtTrayBackend::TQtTrayBackend(QObject* parent)
    : QObject(parent), tray_(std::make_unique<QSystemTrayIcon>()) {
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Messages go out in list order, so a click reports down before up; with no OnMouse
            // set they are dropped.
            for (int m : MouseMessages(reason))
              if (OnMouse) OnMouse(m);
          });
}

std::vector<int> TQtTrayBackend::MouseMessages(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: return {kTrayLeftDown, kTrayLeftUp};
    case QSystemTrayIcon::DoubleClick: return {kTrayLeftDblClick};
    case QSystemTrayIcon::Context: return {kTrayRightDown, kTrayRightUp};
    // Any other reason, a middle click among them, reports nothing.
    default: return {};
  }
}

TQtTrayBackend::~TQtTrayBackend() = default;

bool TQtTrayBackend::Available() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TQtTrayBackend::Add(const QIcon& icon, const QString& tip) {
  tray_->setIcon(icon);
  tray_->setToolTip(tip);
  tray_->show();
  // The result tells whether a tray host exists, not whether this icon was shown.
  return Available();
}

bool TQtTrayBackend::Modify(const QIcon& icon, const QString& tip) {
  tray_->setIcon(icon);
  tray_->setToolTip(tip);
  return Available();
}

void TQtTrayBackend::Remove() {
  tray_->hide();
}

void TQtTrayBackend::Popup(QMenu* menu) {
  // A null menu is ignored; otherwise it opens at the cursor's current position.
  if (menu) menu->popup(QCursor::pos());
}

}  // namespace widgets
