#pragma once
// TAdminLoginForm ("管理员登录") and TChangePSWForm ("更改密码"): two small
// skinned dialogs that each ask the server one question and close only when
// it agrees; the questions and their reply rules are the core's
// (client/core/LoginFlow.h: CheckAdminPassword, ChangePassword).
//
// The administrator check closes with 1 (mrOk) once the server accepted the
// name and password; Enter in the password box is OK. The password change
// is for the logged-in user (the name of the main window's login, never
// read back from config.cfg) and has no Enter key. Every refusal keeps the
// typed inputs; Cancel, the close picture and Esc close with 2. The dialog
// is disabled while its request runs. Passwords travel as the protocol fixes
// them: plain inside the compressed message.
//
// GUI thread only.

#include "client/core/ClientInterfaces.h"
#include "client/core/ServerLink.h"
#include "widgets/SkinnedDialog.h"

class QLineEdit;

namespace client {

class TAdminLoginForm : public widgets::TSkinnedDialog {
  Q_OBJECT
 public:
  // address: the session's server.
  TAdminLoginForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                  const AnsiString& address);
  void Image1Click();  // OK

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  IServerLink& link_;
  IPrompter& prompter_;
  AnsiString address_;
  QLineEdit* name_;
  QLineEdit* password_;
};

class TChangePSWForm : public widgets::TSkinnedDialog {
  Q_OBJECT
 public:
  TChangePSWForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                 const AnsiString& address, const AnsiString& userName);
  void Image1Click();  // OK

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  IServerLink& link_;
  IPrompter& prompter_;
  AnsiString address_;
  AnsiString userName_;
  QLineEdit* old_;
  QLineEdit* new1_;
  QLineEdit* new2_;
};

}  // namespace client
