#include "widgets/QtTrayBackend.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace widgets {

TQtTrayBackend::TQtTrayBackend(QObject* parent)
    : QObject(parent), tray_(std::make_unique<QSystemTrayIcon>()) {
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (!OnMouse) return;
            switch (reason) {
              case QSystemTrayIcon::Trigger:
                OnMouse(kTrayLeftDown);
                OnMouse(kTrayLeftUp);
                break;
              case QSystemTrayIcon::DoubleClick:
                OnMouse(kTrayLeftDblClick);
                break;
              case QSystemTrayIcon::Context:
                OnMouse(kTrayRightDown);
                OnMouse(kTrayRightUp);
                break;
              default:
                break;
            }
          });
}

TQtTrayBackend::~TQtTrayBackend() = default;

bool TQtTrayBackend::Available() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TQtTrayBackend::Add(const QIcon& icon, const QString& tip) {
  tray_->setIcon(icon);
  tray_->setToolTip(tip);
  tray_->show();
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
  if (menu) menu->popup(QCursor::pos());
}

}  // namespace widgets
