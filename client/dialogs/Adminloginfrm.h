#pragma once
// TAdminLoginForm ("管理员登录") and TChangePSWForm ("更改密码"): two small
// skinned dialogs that each ask the server one question and close only when
// it agrees.
//
// The administrator check sends CHECKADMINPSW with the name and password as
// typed and closes with 1 (mrOk) on any positive RETURNVALUE of a reply
// named CHECKADMINPSW. The password change sends CHANGEPSW for the logged-in
// user (the name the main window got from its login) and closes with 1 only
// on RETURNVALUE exactly 1. Passwords travel as the protocol fixes them:
// plain inside the compressed message. Every refusal shows the code's error
// text and keeps the typed inputs; Cancel, the close picture and Esc close
// with 2.
//
// The server's address comes from config.cfg (CFGLOGININFO/SVRAddress), the
// port from ServerPorts.h. GUI thread only.

#include "client/dialogs/SkinnedDialog.h"
#include "foundation/XmlTrans.h"

class QLineEdit;

namespace client {

class TAdminLoginForm : public TSkinnedDialog {
  Q_OBJECT
 public:
  explicit TAdminLoginForm(QWidget* owner);
  void Image1Click();  // OK
  int OnCheckAdminReply(foundation::TXmlTrans* reply);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLineEdit* name_;
  QLineEdit* password_;
};

class TChangePSWForm : public TSkinnedDialog {
  Q_OBJECT
 public:
  // userName: the logged-in user whose password changes.
  TChangePSWForm(QWidget* owner, const platform::AnsiString& userName);
  void Image1Click();  // OK
  int OnChangePasswordReply(foundation::TXmlTrans* reply);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  platform::AnsiString userName_;
  QLineEdit* old_;
  QLineEdit* new1_;
  QLineEdit* new2_;
};

}  // namespace client
