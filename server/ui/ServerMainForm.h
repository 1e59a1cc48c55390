#pragma once
// TQuillSvrMainForm: the server's window. The tool bar's Run, Stop, Home,
// Help and Exit; the option list at the left and the console at the right;
// the tray icon. Closing or minimising hides the window to the tray (or
// minimises it where no tray host runs, so it can always be reached again);
// Exit needs an administrator's name and password (TUserPswForm, checked by
// QuillAPI's UserCheckPSW), asks for confirmation and then ends the program
// as SIGTERM does (OnExit).
//
// The console is locked whenever the window was hidden or minimised (and
// from the start): the tool bar and the console give way to a page that only
// asks for the password, and the console, the option list and the tool bar
// are disabled, so that nothing - keys, a click() or trigger() by name, the
// accessibility interface, a console action queued before the lock - makes
// them act (the tray menu's Run, Stop, Help and Exit stay usable; Run and
// Stop, like Exit, ask for the administrator's password first, and the
// console stays locked). Whatever shows the window again - the tray icon
// (a click or a double click, or its menu's "显示主窗口"), the window
// manager or task bar restoring it, anything that maps it - leads to the
// administrator check before the console is unlocked; a refused or
// cancelled check sends the window back (tray, or minimised).
//
// The window follows the server's log list and dispatches the server's
// message hub on a timer of the GUI thread; it reaches the server only
// through its thread-safe calls.
//
// GUI thread only. The server outlives the window.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "server/ui/ConsoleContext.h"
#include "widgets/TrayBackend.h"

class QAction;
class QMenu;
class QStackedWidget;
class QToolBar;
class QTimer;

namespace widgets {
class TNewTrayIcon;
class TImageList;
}  // namespace widgets

namespace server {

class TFunctionForm;
class TOptionListForm;

struct TAdminAnswer {
  QString Name;
  QString Password;
};

class TQuillSvrMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // tray null: the desktop's tray (QSystemTrayIcon).
  TQuillSvrMainForm(TQuillServer& server, const std::string& languageFile,
                    const std::string& programFolder,
                    std::unique_ptr<widgets::ITrayBackend> tray = {});
  ~TQuillSvrMainForm() override;

  // Asks the administrator (TUserPswForm unless replaced) and checks with
  // QuillAPI; a refusal shows its text.
  bool CheckAdminPassword();
  // Replaces the password box (tests); nothing means cancelled.
  std::function<std::optional<TAdminAnswer>()> AskAdminPassword;
  // Runs when Exit was confirmed (main quits the event loop).
  std::function<void()> OnExit;

  void RunActionExecute();
  void StopActionExecute();
  void HomeActionExecute();
  void HelpActionExecute();
  void ExitActionExecute();
  // Asks for the password (unless the console is unlocked and showing) and
  // shows the window unlocked, or sends it back.
  void RestoreFromTray();
  // True while the console's content may be shown.
  bool Unlocked() const { return unlocked_; }
  // An exception escaped an event handler: the console says so and its
  // report goes to the program folder's log/ as a crash log.
  void EurekaLog1ExceptionNotify(const std::string& type, const std::string& message);
  // Hides the window to the tray (minimises where there is no tray host).
  void HideToTray();
  // Starts as the server does: hidden in the tray (minimised without one).
  void StartInTray();

  TFunctionForm* Console() const { return console_; }
  TOptionListForm* OptionList() const { return options_; }
  widgets::TNewTrayIcon* Tray() const { return tray_; }
  const TConsoleContext& Context() const { return context_; }
  // One round of following the server: new log lines, the message hub.
  void Poll();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateRunStop();
  // True when the console is unlocked, or the administrator's password was
  // given now (a password box already up answers false).
  bool AdminAllowsLocked();
  void Lock();
  void Unlock();
  // The window became visible by some other way than RestoreFromTray: ask
  // once the event that showed it has been handled.
  void GuardLater();
  void Guard();

  TQuillServer& server_;
  TConsoleContext context_;
  TFunctionForm* console_;
  TOptionListForm* options_;
  widgets::TNewTrayIcon* tray_;
  widgets::TImageList* trayImages_;
  QMenu* trayMenu_;
  QAction *run_, *stop_, *home_, *help_, *exit_;
  QTimer* poll_;
  QToolBar* toolBar_;
  QStackedWidget* lockStack_;
  QWidget* lockPage_;
  QWidget* content_;
  bool exiting_ = false;
  bool unlocked_ = false;
  // A password box is up: another request to show waits for its answer.
  bool checking_ = false;
  bool guardQueued_ = false;
};

}  // namespace server
