#pragma once
// TUserPswForm: the skinned box that asks for an administrator's name and
// password before the server window is shown again from the tray or the
// server is ended. Result in Tag(): 1 after OK with both texts filled, 2
// after Cancel, the close picture or Esc. The name typed is remembered in
// config.cfg under the box's own key (CFGFORMSETING/AdminUserName, base64
// of the name's code page 936 bytes) when the box goes, whatever the
// answer, and fills the box the next time; the password never is. The
// client's remembered login name is neither read nor written.
//
// The password box takes every password QuillAPI takes (up to 19 bytes).
//
// GUI thread only.

#include <QString>

#include "widgets/SkinnedDialog.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace widgets {
class TSkinImage;
}

namespace server {

class TUserPswForm : public widgets::TSkinnedDialog {
  Q_OBJECT

 public:
  explicit TUserPswForm(QWidget* owner = nullptr);
  ~TUserPswForm() override;

  int Tag() const { return tag_; }
  void GetNameAndPassword(QString& name, QString& password) const;

  // What the pictures do (also what a click on them does).
  void ClickOk();
  void ClickCancel();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* name_;
  QLineEdit* password_;
  widgets::TSkinImage *ok_, *cancel_, *close_;
  QLabel* caption_;
  QTimer* timer_;
  int tag_ = 2;
};

}  // namespace server
