/*
 * Builds and runs the server's main window: a tool bar of actions, a stack that shows either a
 * lock page or the console (option list beside the function form), and a tray icon whose menu
 * reuses the same actions. The console starts locked; Guard asks for an administrator's name and
 * password, checks them through the account API, then unlocks or hides the window to the tray.
 * Minimising, hiding and restoring lock it again, and checking_ keeps a second password question
 * from opening over a pending one. A 200 ms timer dispatches messages, polls the log, keeps Run
 * and Stop in step and calls OnExit once the server ends.
 */
#include "server/ui/ServerMainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/ConfigFile.h"
#include "foundation/CrashReport.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/MessageBus.h"
#include "quillapi/UserRecord.h"
#include "server/ui/AccountChecks.h"
#include "server/ui/ConsoleDialogs.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/LibraryFilesPage.h"
#include "server/ui/LogPage.h"
#include "server/ui/OptionList.h"
#include "server/ui/OptionListForm.h"
#include "server/ui/ServerArtwork.h"
#include "server/ui/UserPswForm.h"
#include "widgets/NewTrayIcon.h"

namespace server {

TQuillSvrMainForm::TQuillSvrMainForm(TQuillServer& server, const std::string& languageFile,
                                     const std::string& programFolder,
                                     std::unique_ptr<widgets::ITrayBackend> tray)
    : server_(server) {
  setObjectName("QuillSvrMainForm");
  context_.Server = &server_;
  context_.LanguageFile = languageFile;
  context_.ProgramFolder = programFolder;
  // The lambda reaches options_ only when it is called; options_ is created further down, so
  // nothing may fire an option event before then.
  context_.FireOptionEvent = [this](const std::string& event) { options_->FireOptionEvent(event); };

  // The language's title followed directly by the program's version; without
  // a language text the version stands alone.
  std::string versionText;
  int versionNumber = 0;
  foundation::GetFileVersion(platform::ProgramFile(), versionText, versionNumber);
  const QString title =
      QString::fromStdString(GetLanguageText(languageFile, "QuillSvrMainForm", "Application.Title")) +
      QString::fromStdString(versionText);
  setWindowTitle(title);
  setWindowIcon(ServerIcon());
  resize(934, 692);
  setMinimumSize(716, 498);

  auto* bar = toolBar_ = new QToolBar(this);
  bar->setObjectName("ToolBar1");
  bar->setMovable(false);
  bar->setIconSize(QSize(24, 24));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  bar->setStyleSheet(QStringLiteral(
      "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfeff, stop:1 #c9d8f2);"
      " border-bottom: 1px solid #8aa4d6; }"
      "QToolButton { min-width: 43px; min-height: 43px; }"));
  // Creates one tool bar action with its picture and name and binds a member-function pointer,
  // called on this when triggered. Returns the action so it can be kept and reused in the tray
  // menu.
  const auto make = [this, bar](const char* name, const QString& caption, TToolPicture picture,
                                void (TQuillSvrMainForm::*handler)()) {
    auto* a = new QAction(ToolPicture(picture), caption, this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    bar->addAction(a);
    return a;
  };
  // These QAction objects also go into the tray menu, so the enabling done by UpdateRunStop shows
  // in both places.
  run_ = make("RunAction", QStringLiteral("运行"), TToolPicture::Run, &TQuillSvrMainForm::RunActionExecute);
  stop_ = make("StopAction", QStringLiteral("停止"), TToolPicture::Stop, &TQuillSvrMainForm::StopActionExecute);
  home_ = make("HomeAction", QStringLiteral("默认页"), TToolPicture::Home, &TQuillSvrMainForm::HomeActionExecute);
  help_ = make("HelpAction", QStringLiteral("帮助"), TToolPicture::Help, &TQuillSvrMainForm::HelpActionExecute);
  bar->addSeparator();
  exit_ = make("ExitAction", QStringLiteral("退出"), TToolPicture::Exit, &TQuillSvrMainForm::ExitActionExecute);
  addToolBar(Qt::TopToolBarArea, bar);

  // The console and the page that stands in for it while it is locked.
  lockStack_ = new QStackedWidget(this);
  lockStack_->setObjectName("LockStack");
  lockPage_ = new QWidget(lockStack_);
  lockPage_->setObjectName("Page_Locked");
  auto* lockLayout = new QVBoxLayout(lockPage_);
  lockLayout->addStretch(1);
  auto* lockText = new QLabel(QStringLiteral("控制台已锁定，请输入管理员的用户名和密码。"), lockPage_);
  lockText->setObjectName("Label_Locked");
  lockText->setAlignment(Qt::AlignCenter);
  lockLayout->addWidget(lockText);
  auto* unlock = new QPushButton(QStringLiteral("输入密码..."), lockPage_);
  unlock->setObjectName("Button_Unlock");
  // Guard either unlocks the console or hides the window to the tray.
  connect(unlock, &QPushButton::clicked, this, [this] { Guard(); });
  lockLayout->addWidget(unlock, 0, Qt::AlignHCenter);
  lockLayout->addStretch(1);
  lockStack_->addWidget(lockPage_);

  auto* central = content_ = new QWidget(lockStack_);
  central->setObjectName("Panel_Console");
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* optionPanel = new QWidget(central);
  optionPanel->setObjectName("Panel_OptionList");
  // The option list keeps a fixed width; the function panel gets stretch 1 and takes all extra
  // width.
  optionPanel->setFixedWidth(211);
  auto* ol = new QHBoxLayout(optionPanel);
  ol->setContentsMargins(0, 0, 0, 0);
  options_ = new TOptionListForm(languageFile, optionPanel);
  ol->addWidget(options_);
  layout->addWidget(optionPanel);
  auto* functionPanel = new QWidget(central);
  functionPanel->setObjectName("Panel_Function");
  auto* fl = new QHBoxLayout(functionPanel);
  fl->setContentsMargins(0, 0, 0, 0);
  console_ = new TFunctionForm(context_, functionPanel);
  fl->addWidget(console_);
  layout->addWidget(functionPanel, 1);
  lockStack_->addWidget(central);
  setCentralWidget(lockStack_);
  // Locked before the window is ever shown, so the first thing displayed is the lock page with the
  // console disabled.
  Lock();
  // The console drops what arrives while it is locked.
  options_->PostConsoleAction = [this](int action) { console_->RunConsoleAction(action); };
  // A conversion or compaction owns its list until it ends: nothing that
  // leads to other console actions stays usable meanwhile.
  auto* files = console_->LibraryFilesPage();
  // Captures the page's existing callback by value and calls it first, then sets the option list
  // and Home to the same state; capturing before assigning keeps the wrapper from calling itself.
  files->SetConsoleEnabled = [this, inner = files->SetConsoleEnabled](bool enabled) {
    if (inner) inner(enabled);
    options_->setEnabled(enabled);
    home_->setEnabled(enabled);
  };
  options_->BuildOptionGroups();

  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("TrayIconPopupMenu");
  // Tray hosts that report only one kind of activation still offer a way back.
  auto* showMain = new QAction(QStringLiteral("显示主窗口"), this);
  showMain->setObjectName("ShowMainAction");
  connect(showMain, &QAction::triggered, this, [this] { RestoreFromTray(); });
  trayMenu_->addAction(showMain);
  trayMenu_->addSeparator();
  // Disabling the tool bar does not disable these actions, so Run and Stop stay usable from the
  // tray while locked; AdminAllowsLocked covers that.
  trayMenu_->addAction(run_);
  trayMenu_->addAction(stop_);
  trayMenu_->addSeparator();
  trayMenu_->addAction(help_);
  trayMenu_->addSeparator();
  trayMenu_->addAction(exit_);
  trayImages_ = new widgets::TImageList(this);
  trayImages_->setObjectName("TrayIconImageList");
  trayImages_->Add(ServerIcon());
  tray_ = new widgets::TNewTrayIcon(this, std::move(tray));
  // Registers this window as the one the tray hides and shows; the destructor clears it again.
  widgets::TNewTrayIcon::SetApplicationWindow(this);
  tray_->SetPopupMenu(trayMenu_);
  tray_->SetIconSource(widgets::srcImageList);
  tray_->SetImageList(trayImages_);
  tray_->SetHintString(title + QStringLiteral(" - QuillSvr"));
  tray_->SetShowHint(true);
  // StatusNotifier hosts report a single activation, the X tray a click
  // before the double click; RestoreFromTray asks only once for both.
  tray_->OnLeftBtnUp = [this](QObject*) { RestoreFromTray(); };
  tray_->OnLeftBtnDblClick = [this](QObject*) { RestoreFromTray(); };
  tray_->Show();

  AskAdminPassword = [this]() -> std::optional<TAdminAnswer> {
    TUserPswForm box(this);
    box.exec();
    // Any Tag other than 1 counts as a cancelled question.
    if (box.Tag() != 1) return std::nullopt;
    TAdminAnswer a;
    box.GetNameAndPassword(a.Name, a.Password);
    return a;
  };

  poll_ = new QTimer(this);
  poll_->setInterval(200);
  connect(poll_, &QTimer::timeout, this, &TQuillSvrMainForm::Poll);
  poll_->start();
  UpdateRunStop();
  // Runs once at once, so the log and the Run/Stop state are current before the first timer tick.
  Poll();
}

TQuillSvrMainForm::~TQuillSvrMainForm() {
  widgets::TNewTrayIcon::SetApplicationWindow(nullptr);
}

void TQuillSvrMainForm::Poll() {
  platform::DispatchPending();
  console_->LogPage()->Poll();
  UpdateRunStop();
  // exiting_ makes OnExit run only once, whether the server ended by itself or ExitActionExecute
  // already called it.
  if (server_.Terminated() && OnExit && !exiting_) {
    exiting_ = true;
    OnExit();
  }
}

void TQuillSvrMainForm::UpdateRunStop() {
  const bool running = server_.Running();
  run_->setEnabled(!running);
  stop_->setEnabled(running);
}

// The server logs both itself ("服务启动。" only when the links listen).
void TQuillSvrMainForm::RunActionExecute() {
  if (!AdminAllowsLocked()) return;
  const bool ok = server_.Run();
  UpdateRunStop();
  // RunError's text goes both to the console log and to an error box.
  if (!ok) {
    const QString why = QString::fromStdString(server_.RunError());
    context_.Log(why);
    ConsoleBox(this, why, QStringLiteral("错误"), platform::MB_ICONERROR);
  }
}

void TQuillSvrMainForm::StopActionExecute() {
  if (!AdminAllowsLocked()) return;
  server_.StopLinks();
  UpdateRunStop();
}

void TQuillSvrMainForm::HomeActionExecute() {
  if (!unlocked_) return;
  options_->FireOptionEvent("Event_00");
}

void TQuillSvrMainForm::HelpActionExecute() {
  // %1 and %2 are filled in order by the two arg calls.
  ConsoleBox(this, windowTitle() + QStringLiteral("\n\n文档库服务器：请求端口 %1，心跳端口 %2。")
                                        .arg(server_.RequestPort())
                                        .arg(server_.HeartbeatPort()),
             QStringLiteral("关于"), platform::MB_ICONINFORMATION);
}

bool TQuillSvrMainForm::CheckAdminPassword() {
  // No callback is treated the same as a cancelled question.
  const auto answer = AskAdminPassword ? AskAdminPassword() : std::nullopt;
  if (!answer) return false;
  TQuillAPI* api = context_.Api();
  // Without an API the check fails with no message.
  if (!api) return false;
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  r.UserType = 0;
  const auto name = ToRecordText(answer->Name.toStdString());
  const auto password = ToRecordText(answer->Password.toStdString());
  // result stays -6 when either text cannot be converted or the call returns no value, so those
  // cases reach the same error box as a negative answer from the API.
  int result = -6;
  if (name && password) {
    quillapi::SetRecordText(r.Name, *name);
    quillapi::SetRecordText(r.Password, *password);
    result = api->Call(TAccountExport::UserCheckPSW, r).value_or(-6);
  }
  // Only a negative result refuses; zero or above accepts.
  if (result < 0) {
    ConsoleBox(this, context_.ErrorText(result), QStringLiteral("错误"), platform::MB_ICONERROR);
    return false;
  }
  return true;
}

// The tray menu's Run and Stop are reachable while the console is locked,
// and they let every client in or cut every client off: whoever uses them
// then proves to be the administrator, as for Exit. The console stays locked.
bool TQuillSvrMainForm::AdminAllowsLocked() {
  if (unlocked_) return true;
  // A question is already open: this request is refused instead of stacking a second dialog.
  if (checking_) return false;
  checking_ = true;
  const bool ok = CheckAdminPassword();
  checking_ = false;
  return ok;
}

// Hidden is not enough: the accessibility interface reaches hidden widgets,
// and a click() or trigger() by name does not look at visibility. Disabled
// buttons, lists and actions do nothing whoever presses them.
void TQuillSvrMainForm::Lock() {
  unlocked_ = false;
  lockStack_->setCurrentWidget(lockPage_);
  content_->setEnabled(false);
  console_->SetLocked(true);
  toolBar_->setEnabled(false);
  // Hidden as well as disabled; Unlock reverses each step.
  toolBar_->hide();
}

void TQuillSvrMainForm::Unlock() {
  unlocked_ = true;
  console_->SetLocked(false);
  content_->setEnabled(true);
  toolBar_->setEnabled(true);
  lockStack_->setCurrentWidget(content_);
  toolBar_->show();
}

void TQuillSvrMainForm::HideToTray() {
  Lock();
  // HideToTray locks first, so a window in the tray is never left unlocked.
  tray_->HideApplication();
}

void TQuillSvrMainForm::StartInTray() {
  Lock();
  // With no tray to come back from, the window is only minimised.
  if (tray_->Backend().Available())
    HideToTray();
  else
    showMinimized();
}

void TQuillSvrMainForm::GuardLater() {
  // Queues at most one Guard for the next turn of the event loop, so several show and state events
  // lead to a single question.
  if (unlocked_ || guardQueued_ || exiting_) return;
  guardQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    guardQueued_ = false;
    // Checked again at run time, since the window may have been hidden or minimised before the
    // queued call ran.
    if (isVisible() && !isMinimized()) Guard();
  });
}

void TQuillSvrMainForm::Guard() {
  // Also does nothing once exiting, so no question appears while the program closes.
  if (unlocked_ || checking_ || exiting_) return;
  checking_ = true;
  const bool ok = CheckAdminPassword();
  checking_ = false;
  if (ok) {
    Unlock();
    // Brings the window back from the tray after a successful check.
    tray_->ShowApplication();
  } else {
    HideToTray();
  }
}

void TQuillSvrMainForm::EurekaLog1ExceptionNotify(const std::string& type,
                                                  const std::string& message) {
  context_.Log(QStringLiteral("程序发生了错误，请查看log目录下的错误日志。"));
  // Messages of the system's exceptions are code page 936 already.
  foundation::WriteCrashLog(platform::FromSysPath(context_.ProgramFolder) + "log/",
                            foundation::ExceptionReportText("QuillSvr", type, message));
}

void TQuillSvrMainForm::RestoreFromTray() {
  if (checking_) return;
  // Already unlocked and on screen: only brought to the front, without asking again.
  if (unlocked_ && isVisible() && !isMinimized()) {
    raise();
    activateWindow();
    return;
  }
  // Locks before asking, so a window restored from the tray shows nothing until the check passes.
  Lock();
  Guard();
}

void TQuillSvrMainForm::ExitActionExecute() {
  if (checking_) return;
  checking_ = true;
  const bool ok = CheckAdminPassword();
  checking_ = false;
  // A failed or cancelled check hides the window; a "no" to the confirmation below leaves it as it
  // is.
  if (!ok) {
    HideToTray();
    return;
  }
  if (ConsoleBox(this, QStringLiteral("您确认要退出服务器吗？"), QStringLiteral("确认"),
                 platform::MB_ICONQUESTION | platform::MB_YESNO) != platform::IDYES)
    return;
  HideToTray();
  // From here closeEvent accepts and changeEvent, GuardLater and Guard stop reacting; the links
  // are stopped before OnExit.
  exiting_ = true;
  server_.StopLinks();
  if (OnExit) OnExit();
}

void TQuillSvrMainForm::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    event->accept();
    return;
  }
  // Closing the window only locks it and hides it to the tray; the server keeps running.
  event->ignore();
  HideToTray();
}

void TQuillSvrMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only window state changes matter here, and none once exiting.
  if (event->type() != QEvent::WindowStateChange || exiting_) return;
  if (isMinimized()) {
    // Whoever restores it must pass the check again.
    Lock();
    // Minimised: into the tray, when there is one to come back from.
    if (tray_->Backend().Available())
      QTimer::singleShot(0, this, [this] {
        // Deferred so the minimise finishes first; a window restored in the meantime is left
        // shown, and GuardLater asks for it.
        if (isMinimized()) HideToTray();
      });
  } else if (isVisible()) {
    // Restored or maximised while visible: asks for the password on the next turn.
    GuardLater();
  }
}

void TQuillSvrMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Each show, the first one at start included, leads to a deferred password question.
  GuardLater();
}

}  // namespace server
