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

#include <functional>

#include "client/core/ClientInterfaces.h"
#include "client/core/ServerLink.h"
#include "widgets/SkinnedDialog.h"

class QLineEdit;

namespace client {

// What both dialogs share: the server they ask and the prompter of its
// answers; OK asks (QuestionOk), Enter is no key of the dialog's own, and
// Cancel, the close picture and Esc close with 2.
class TServerQuestionForm : public widgets::TSkinnedDialog {
 public:
  virtual void Image1Click() = 0;  // OK

 protected:
  TServerQuestionForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                      const AnsiString& address);
  // Asks with the dialog disabled and the hourglass up; closes with 1 when
  // the server agreed. Nothing while a question runs.
  void QuestionOk(const std::function<bool()>& question);
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

  IServerLink& link_;
  IPrompter& prompter_;
  AnsiString address_;
};

class TAdminLoginForm : public TServerQuestionForm {
  Q_OBJECT
 public:
  // address: the session's server.
  TAdminLoginForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                  const AnsiString& address);
  void Image1Click() override;

 private:
  QLineEdit* name_;
  QLineEdit* password_;
};

class TChangePSWForm : public TServerQuestionForm {
  Q_OBJECT
 public:
  TChangePSWForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                 const AnsiString& address, const AnsiString& userName);
  void Image1Click() override;

 private:
  AnsiString userName_;
  QLineEdit* old_;
  QLineEdit* new1_;
  QLineEdit* new2_;
};

}  // namespace client
