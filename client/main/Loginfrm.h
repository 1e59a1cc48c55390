#pragma once
// TLoginForm: the skinned login box over the core's login flow
// (client/core/LoginFlow.h). The main window shows it before anything else
// and again for a re-login; Tag tells the outcome (1 logged in, 2 not). It
// stays open after a refusal or a failed connection; a login whose server
// offers a newer client starts the updater and closes with 2. Every close
// writes the typed name and address (TLoginFlow::CloseBox). The same form
// serves as the about box: the version under the picture and the web home
// address (Label7), which a click or Enter/Space opens in the desktop's
// browser.
//
// While a login waits for the server, the fields and 登录 are off, a line
// under the fields says that it waits and for how long, and 取消 (or Esc)
// stops the wait: the box stays open for another try. Enter in the password
// or the address box logs in; in the user name it moves on.
//
// A letter typed into the password box whose case disagrees with the Shift
// key shows that Caps Lock is on: a hint under the box warns until the
// mouse leaves the box or the case agrees again.
//
// GUI thread only.

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "client/core/LoginFlow.h"
#include "client/main/ZHintWindow.h"
#include "widgets/SkinnedDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;

namespace client {


class TLoginForm : public widgets::TSkinnedDialog {
  Q_OBJECT
 public:
  TLoginForm(QWidget* owner, IServerLink& link, IPrompter& prompter, bool aboutMode = false);

  void OkBtnClick();
  void CancelBtnClick();

  int Tag() const { return flow_.Tag(); }
  const TIdentity& Identity() const { return flow_.Identity(); }
  TLoginFlow& Flow() { return flow_; }
  // The caps-lock warning under the password box, while shown.
  TZHintWindow* CapsLockHint() const { return capsHint_; }
  // A login waits for the server.
  bool Waiting() const { return flow_.Running(); }
  // The line that tells the wait and how a login ended ("" when none).
  QString WaitText() const;
  // Counts the seconds of a wait on the line ("LoginWaitClock").
  QTimer* WaitClock() const { return waitClock_; }
  // Opens an address in the desktop's browser (platform::OpenDocument, which
  // starts the desktop's opener without a shell); the about panel's Label7
  // uses it.
  std::function<void(const QString& address)> OpenUrl;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenWebHome();
  void ShowWaiting(bool on);
  void ShowWaitSeconds();
  TLoginFlow flow_;
  QLineEdit* user_;
  QLineEdit* password_;
  QComboBox* address_;
  QLabel* web_;
  QWidget* loginButton_ = nullptr;
  QLabel* waitLabel_ = nullptr;
  QProgressBar* waitBar_ = nullptr;
  QTimer* waitClock_ = nullptr;
  int waitedSeconds_ = 0;
  QPointer<TZHintWindow> capsHint_;
  bool updaterStarted_ = false;
  bool busy_ = false;  // OkBtnClick runs
  bool closedOnce_ = false;
};

}  // namespace client
