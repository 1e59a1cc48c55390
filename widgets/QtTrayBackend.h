#pragma once
// The notification-area icon over QSystemTrayIcon. A click reports left
// down and up, a double click left double click, the context request right
// down and up (the desktop's trays report no separate presses), the middle
// button nothing. Available() is QSystemTrayIcon::isSystemTrayAvailable().
// A tray host that appears after start-up is picked up by Qt itself.
//
// GUI thread only.

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <vector>

#include "widgets/TrayBackend.h"

namespace widgets {

class TQtTrayBackend : public QObject, public ITrayBackend {
  Q_OBJECT

 public:
  explicit TQtTrayBackend(QObject* parent = nullptr);
  ~TQtTrayBackend() override;

  bool Available() const override;
  bool Add(const QIcon& icon, const QString& tip) override;
  bool Modify(const QIcon& icon, const QString& tip) override;
  void Remove() override;
  void Popup(QMenu* menu) override;

  // The mouse messages one activation of the desktop's icon reports.
  static std::vector<int> MouseMessages(QSystemTrayIcon::ActivationReason reason);

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace widgets
