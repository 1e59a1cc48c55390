// The main window's start-up services: the animated-picture object's
// registration, the tray icon and the show/hide hot key, what an earlier
// run kept unsent, the crash logs of earlier runs, and the crash catcher's
// notification.
//
// The hot key: Qt has no portable global hot key on X11 and Wayland (a
// Wayland client may not grab keys for the desktop at all), so the key is an
// application-wide shortcut: it hides the window while one of the client's
// windows has the focus. A hidden window comes back from the tray icon (a
// click or its menu); where no tray host runs, hiding minimises instead, so
// the window can always be reached again.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

#include "client/core/ClientTexts.h"
#include "client/core/UnsentOffer.h"
#include "client/dialogs/WorkerServerLink.h"
#include "client/main/CrashCatcher.h"
#include "client/main/Editmainfrm.h"
#include "client/main/Processfrm.h"
#include "client/main/QtServices.h"
#include "client/main/StartServices.h"
#include "foundation/CrashReport.h"
#include "foundation/ErrorLog.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RichEdit.h"
#include "widgets/NewTrayIcon.h"

namespace client {

std::function<std::unique_ptr<widgets::ITrayBackend>()> TQuillEditMainForm::TrayBackendFactory;
std::string TQuillEditMainForm::ZintraModulePath;

void TQuillEditMainForm::StartServices() {
  // The hooks reach documents made from now on; the editor's is already there.
  if (RegisterZintra(*prompter_, ZintraModulePath))
    if (const auto& hooks = richedit::CurrentObjectHooks(); hooks.attach)
      hooks.attach(*editor_->document());
  AddCrashLogsToErrorLog();

  if (!tray_) {
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("Menu_Tray"));
    QAction* show = trayMenu_->addAction(QStringLiteral("显示主窗口"));
    show->setObjectName(QStringLiteral("Tray_ShowAction"));
    connect(show, &QAction::triggered, this, &TQuillEditMainForm::ShowFromTray);
    trayMenu_->addSeparator();
    if (QAction* exit = Action("File_ExitAction")) trayMenu_->addAction(exit);

    trayImages_ = new widgets::TImageList(this);
    trayImages_->setObjectName(QStringLiteral("ImageList_ToolBar"));
    trayImages_->Add(QuillaryTrayPicture());
    tray_ = new widgets::TNewTrayIcon(
        this, TrayBackendFactory ? TrayBackendFactory() : std::unique_ptr<widgets::ITrayBackend>());
    widgets::TNewTrayIcon::SetApplicationWindow(this);
    tray_->SetPopupMenu(trayMenu_);
    tray_->SetImageList(trayImages_);
    tray_->SetIconSource(widgets::srcImageList);
    tray_->SetAppVisible(true);
    tray_->SetHintString(QApplication::applicationDisplayName() + QStringLiteral(" - Quillary"));
    tray_->SetShowHint(true);
    tray_->OnLeftBtnDblClick = [this](QObject*) { ShowFromTray(); };
    tray_->OnLeftBtnDown = [this](QObject*) { ShowFromTray(); };
    tray_->Show();
  }
  // Asked once the window shows, over it.
  QTimer::singleShot(0, this, [this] { OfferUnsent(); });
}

void TQuillEditMainForm::OfferUnsent() {
  const TIdentity& id = session_->Identity();
  TUnsentOffer offer(*link_, *prompter_, session_->Unsent(), id.UserName, id.SVRAddress);
  offer.UserID = id.UserID;
  offer.Run();
}

void TQuillEditMainForm::RegisterShowHideHotKey(int shortcut) {
  delete hotKey_;
  hotKey_ = nullptr;
  const QKeySequence keys = ShowHideKeySequence(shortcut);
  if (keys.isEmpty()) return;
  hotKey_ = new QShortcut(keys, this);
  hotKey_->setObjectName(QStringLiteral("ShowHideHotKey"));
  hotKey_->setContext(Qt::ApplicationShortcut);
  connect(hotKey_, &QShortcut::activated, this, &TQuillEditMainForm::ToggleShowHide);
}

void TQuillEditMainForm::ToggleShowHide() {
  if (windowShown_) {
    // The minimise command of the window when it has one, else the same hiding.
    QAction* minimise = Action("Fun_MiniSizeAction");
    if (minimise && minimise->isEnabled())
      minimise->trigger();
    else
      HideToTray();
    windowShown_ = false;
  } else {
    ShowFromTray();
  }
}

void TQuillEditMainForm::HideToTray() {
  showMinimized();
  if (tray_) tray_->HideApplication();
  windowShown_ = false;
}

void TQuillEditMainForm::ShowFromTray() {
  if (tray_) tray_->ShowApplication();
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  windowShown_ = true;
}

void TQuillEditMainForm::EurekaLog1ExceptionNotify(const std::string& type,
                                                  const std::string& message) {
  // Messages of the system's exceptions are code page 936 already.
  const std::string report = foundation::ExceptionReportText("Quillary", type, message);
  try {
    foundation::WriteErrorLog(A("程序发生了错误"), report);
  } catch (const std::exception&) {
    // Without a log the user is still told.
  }
  prompter_->MessageBox(A("程序发生了错误，请查看log目录下的错误日志。"), A("错误"),
                        platform::MB_OK | platform::MB_ICONERROR);
  while (progress_ && progress_->Depth() > 0) progress_->HideProgress();
}

}  // namespace client
