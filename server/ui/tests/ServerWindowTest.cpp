// The server window's guard (whatever shows the window asks for the
// administrator first, and the console stays hidden until the answer is
// right), its tray, its log lines, and the console's rules around a
// compaction, copied rights and the default library folder; Qt's own texts
// in Chinese; the administrator's name kept apart from the client's login.
#include <filesystem>

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include "client/core/ClientSettings.h"
#include "foundation/AccountLists.h"
#include "ProgramVersion.h"
#include "platform/CodePage.h"
#include "server/ui/ConfigPage.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/LibraryFilesPage.h"
#include "server/ui/OptionListForm.h"
#include "server/ui/PersonPicker.h"
#include "server/ui/RightsEditorPage.h"
#include "server/ui/UserPswForm.h"
#include "server/ui/tests/ConsoleTestSupport.h"
#include "server/ui/tests/LoopbackPort.h"
#include "widgets/NewTrayIcon.h"
#include "widgets/QtTrayBackend.h"

namespace server::testing {
namespace {

int LogCount(TQuillServer& srv, const std::string& utf8) {
  int n = 0;
  for (const auto& l : srv.State().Log.Lines())
    if (platform::AnsiToUtf8(l).find(utf8) != std::string::npos) ++n;
  return n;
}

bool SawBox(const FakeDialogs& d, const QString& text) {
  for (const auto& b : d.boxes)
    if (b.Text.contains(text)) return true;
  return false;
}

class ServerWindowTest : public ConsoleTest {
 protected:
  // The console's content is what the administrator check protects.
  bool ConsoleShown() {
    auto* stack = Find<QStackedWidget>("LockStack");
    return form_->isVisible() && !form_->isMinimized() && stack &&
           stack->currentWidget()->objectName() == "Panel_Console" && form_->Console()->isVisible();
  }
};

// Every way back to the window, with and without a tray host, and every
// answer: the box comes first, while the console is hidden; only the right
// password shows the console; any other answer sends the window back.
TEST_F(ServerWindowTest, EveryWayThatShowsTheWindowPassesTheAdministratorCheckFirst) {
  using widgets::TQtTrayBackend;
  const auto feed = [this](QSystemTrayIcon::ActivationReason reason) {
    for (int m : TQtTrayBackend::MouseMessages(reason)) tray_->OnMouse(m);
  };
  // What arrives while the password box is up (its own event loop runs).
  std::function<void()> duringAsk;
  const struct {
    const char* way;
    std::function<void()> show;
  } ways[] = {
      {"window manager restores", [&] { form_->setWindowState(Qt::WindowNoState); form_->show(); }},
      {"window mapped", [&] { form_->showNormal(); }},
      {"program-wide tray switch", [&] { form_->Tray()->ShowApplication(); }},
      {"tray click (StatusNotifier)", [&] { feed(QSystemTrayIcon::Trigger); }},
      {"tray double click", [&] { feed(QSystemTrayIcon::DoubleClick); }},
      {"tray click, the double click while the box is up (X tray)",
       [&] {
         duringAsk = [&] { feed(QSystemTrayIcon::DoubleClick); };
         feed(QSystemTrayIcon::Trigger);
       }},
      {"tray menu 显示主窗口",
       [&] { Find<QAction>("ShowMainAction")->trigger(); }},
      {"the locked page's button", [&] { Find<QPushButton>("Button_Unlock")->click(); }},
  };
  const std::optional<TAdminAnswer> answers[] = {
      std::nullopt, TAdminAnswer{"admin", "wrong"}, TAdminAnswer{"admin", kAdminPassword}};
  for (const bool trayHost : {false, true}) {
    for (const auto& way : ways) {
      for (const auto& answer : answers) {
        const std::string what = std::string(way.way) + (trayHost ? ", tray" : ", no tray") +
                                 (answer ? ", " + answer->Password.toStdString() : ", cancelled");
        tray_->available = trayHost;
        form_->StartInTray();
        QCoreApplication::processEvents();
        ASSERT_FALSE(ConsoleShown()) << what;
        int asked = 0;
        bool shownWhileAsked = false;
        form_->AskAdminPassword = [&]() -> std::optional<TAdminAnswer> {
          ++asked;
          if (duringAsk) std::exchange(duringAsk, nullptr)();
          shownWhileAsked = shownWhileAsked || ConsoleShown() ||
                            Find<QToolBar>("ToolBar1")->isVisible();
          return answer;
        };
        way.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, 1) << what;
        EXPECT_FALSE(shownWhileAsked) << what;
        const bool right = answer && answer->Password == kAdminPassword;
        EXPECT_EQ(ConsoleShown(), right) << what;
        EXPECT_EQ(form_->Unlocked(), right) << what;
        EXPECT_EQ(Find<QWidget>("Panel_Console")->isEnabled(), right) << what;
        if (!right) {
          if (trayHost)
            EXPECT_FALSE(form_->isVisible()) << what;
          else
            EXPECT_TRUE(form_->isMinimized()) << what;
        }
        form_->AskAdminPassword = [] { return std::optional<TAdminAnswer>(); };
      }
    }
  }
}

// By hand, under a display (QT_QPA_PLATFORM=xcb, e.g. in xvfb-run):
// QUILL_SCREENSHOT_WINDOW=<file.png> takes the screen while the window,
// started without a tray and restored as a window manager restores it,
// shows its password box over the locked console.
TEST_F(ServerWindowTest, PictureOfTheWindowRestoredWithoutATray) {
  const char* shot = std::getenv("QUILL_SCREENSHOT_WINDOW");
  if (!shot) GTEST_SKIP() << "set QUILL_SCREENSHOT_WINDOW to take the picture";
  tray_->available = false;
  form_->StartInTray();
  QTest::qWait(300);
  bool taken = false;
  QTimer::singleShot(1500, [&] {
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(shot)));
    taken = true;
    if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Escape);
  });
  form_->showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }, 10000));
  EXPECT_FALSE(form_->Unlocked());
}

// By hand, under a display: QUILL_SCREENSHOT_TRAY_STOP=<file.png> takes the
// screen while the password box that the tray menu's Stop raises over the
// locked window is up; the box is then cancelled and the service runs on.
TEST_F(ServerWindowTest, PictureOfThePasswordBoxRaisedByTheTraysStop) {
  const char* shot = std::getenv("QUILL_SCREENSHOT_TRAY_STOP");
  if (!shot) GTEST_SKIP() << "set QUILL_SCREENSHOT_TRAY_STOP to take the picture";
  tray_->available = true;
  form_->HideToTray();
  QTest::qWait(300);
  ASSERT_TRUE(srv_->Running());
  bool taken = false;
  QTimer::singleShot(1500, [&] {
    EXPECT_NE(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(shot)));
    taken = true;
    if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Escape);
  });
  form_->findChild<QAction*>("StopAction")->trigger();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(srv_->Running());
  EXPECT_FALSE(form_->Unlocked());
}

TEST_F(ServerWindowTest, TheTitleIsTheLanguagesTitleFollowedByTheVersion) {
  const struct {
    std::string LanguageFile;
    QString Title;
  } cases[] = {
      {kLanguageFile, QStringLiteral("《Quillary》服务器") + QStringLiteral(QUILL_VERSION_TEXT)},
      {dir_.path() + "/none.xml", QStringLiteral(QUILL_VERSION_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LanguageFile);
    form_.reset();
    auto tray = std::make_unique<TestTray>();
    tray_ = tray.get();
    form_ = std::make_unique<TQuillSvrMainForm>(*srv_, c.LanguageFile, dir_.path() + "/",
                                                std::move(tray));
    EXPECT_EQ(form_->windowTitle(), c.Title);
    auto* icon = form_->findChild<widgets::TNewTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Hint(), c.Title + QStringLiteral(" - QuillSvr"));
  }
}

TEST_F(ServerWindowTest, MinimisingLocksTheConsoleAndTheMenuButtonPopsUpTheTrayMenu) {
  tray_->available = false;
  form_->StartInTray();
  QCoreApplication::processEvents();
  int asked = 0;
  form_->AskAdminPassword = [&] {
    ++asked;
    return std::optional<TAdminAnswer>(TAdminAnswer{"admin", kAdminPassword});
  };
  form_->RestoreFromTray();
  ASSERT_TRUE(ConsoleShown());
  // Showing it while it is open asks nothing.
  form_->RestoreFromTray();
  EXPECT_EQ(asked, 1);
  form_->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(form_->Unlocked());
  form_->showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 2);
  // The right button pops the menu up and asks nothing.
  for (int m : widgets::TQtTrayBackend::MouseMessages(QSystemTrayIcon::Context)) tray_->OnMouse(m);
  EXPECT_EQ(tray_->popups, 1);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(widgets::TQtTrayBackend::MouseMessages(QSystemTrayIcon::MiddleClick).empty());
}

TEST_F(ServerWindowTest, RunAndStopLogOnceAndARunThatCannotListenSaysWhichPort) {
  // A server on fixed ports, as installed (the fixture's picks new ones each Run).
  TServerOptions o;
  o.ProgramFolder = dir_.path() + "/fixed/";
  std::filesystem::create_directories(o.ProgramFolder);
  o.BindAddress = "127.0.0.1";
  o.RequestPort = FixedPort();
  o.HeartbeatPort = FixedPort();
  o.QuillAPIPath = kModule;
  TQuillServer fixed(o);
  std::string error;
  ASSERT_TRUE(fixed.Start(error)) << error;
  TQuillSvrMainForm form(fixed, kLanguageFile, dir_.path() + "/", std::make_unique<TestTray>());
  // The new window is locked: Run and Stop ask for the administrator.
  form.AskAdminPassword = [] {
    return std::optional<TAdminAnswer>(TAdminAnswer{"admin", kAdminPassword});
  };
  auto* run = form.findChild<QAction*>("RunAction");
  auto* stop = form.findChild<QAction*>("StopAction");
  stop->trigger();
  EXPECT_EQ(LogCount(fixed, "服务停止。"), 1);
  run->trigger();
  EXPECT_EQ(LogCount(fixed, "服务启动。"), 2) << "once at start, once now";
  stop->trigger();
  for (const int port : {o.RequestPort, o.HeartbeatPort}) {
    // Another program takes the port meanwhile.
    THeldPort other(port);
    ASSERT_TRUE(other.Held()) << port;
    dialogs_.boxes.clear();
    run->trigger();
    EXPECT_FALSE(fixed.Running());
    EXPECT_EQ(LogCount(fixed, "服务启动。"), 2);
    const std::string why = "无法在端口" + std::to_string(port) + "上监听";
    EXPECT_EQ(LogCount(fixed, why), 1);
    EXPECT_TRUE(SawBox(dialogs_, QString::fromStdString(why)));
    EXPECT_TRUE(run->isEnabled());
  }
  run->trigger();
  EXPECT_TRUE(fixed.Running());
  EXPECT_EQ(LogCount(fixed, "服务启动。"), 3);
}

TEST_F(ServerWindowTest, TheDefaultFolderWarningComesOnceARun) {
  foundation::WriteConfig(foundation::CFGFORMSETING, "QLRY_PATH", "");
  for (int visit = 0; visit < 3; ++visit) Console().RunConsoleAction(2);
  int warnings = 0;
  for (const auto& b : dialogs_.boxes) warnings += b.Caption == QStringLiteral("警告");
  EXPECT_EQ(warnings, 1);
}

TEST_F(ServerWindowTest, QtsOwnButtonsReadInChinese) {
  ASSERT_TRUE(InstallQtTranslation()) << "qt6-translations-l10n is missing";
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(box.button(QMessageBox::Ok)->text().startsWith(QStringLiteral("确定")));
  EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
  for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
}

// The server's administrator box and the client's login box live in one
// program folder's config.cfg: the box offers only the name last typed into
// it, never the client's login name, and leaves the client's name alone.
TEST_F(ServerWindowTest, TheAdministratorBoxKeepsItsOwnNameApartFromTheClientsLogin) {
  const struct {
    const char* client;
    const char* admin;
  } cases[] = {{"wang", "admin"}, {"客户", "管理员"}, {"li", ""}};
  std::string typedBefore;
  for (const auto& c : cases) {
    ASSERT_TRUE(client::WriteLoginUserName(platform::Utf8ToAnsi(c.client)));
    {
      TUserPswForm box;
      auto* name = box.findChild<QLineEdit*>("Edit_Name");
      EXPECT_EQ(name->text().toStdString(), typedBefore) << c.client;
      name->setText(QString::fromUtf8(c.admin));
    }
    typedBefore = c.admin;
    EXPECT_EQ(platform::AnsiToUtf8(client::ReadLoginUserName()), c.client);
  }
}

std::string DeptId(TQuillAPI& api, const std::string& name) {
  for (const auto& d : foundation::ParseDepartmentList(api.GetDepartmentList()))
    if (d.Name == name) return d.DeptID;
  return {};
}

class WindowRightsTest : public ServerWindowTest {
 protected:
  void SetUp() override {
    ServerWindowTest::SetUp();
    tagUSERRECORD d = quillapi::ZeroUserRecord();
    quillapi::SetRecordText(d.Name, "Staff");
    ASSERT_EQ(srv_->Api().Call(TAccountExport::DeptAdd, d).value_or(0), 1);
    ASSERT_EQ(AddUser("zhang", "pw", 2, std::stoi(DeptId(srv_->Api(), "Staff"))), 1);
    LoginId("zhang");
    MakeLibrary("zhang", "R.QLRY", {"one", "two", "three"});
    ASSERT_EQ(Op("zhang", "CLOSEDB").Code(), kDone);
  }
  TRightsEditorPage& Page() { return *Console().RightsPage(); }
};

// Copying an empty selection asks what saving it asks; the paste carries
// the answer (everybody: "", nobody: "\n\n"); a cancelled question copies
// nothing.
TEST_F(WindowRightsTest, CopyingAnEmptySelectionAsksEverybodyOrNobody) {
  ASSERT_TRUE(Page().Open(Folder() + "R.QLRY"));
  Page().Expand(Page().Tree()->topLevelItem(0));
  const struct {
    int answer;
    const char* rights;
  } cases[] = {{platform::IDYES, ""}, {platform::IDNO, "\n\n"}, {platform::IDCANCEL, "\n\n"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Page().Select(Page().FindNode(2)));
    dialogs_.boxes.clear();
    dialogs_.answers = {c.answer};
    Page().CopyRights();
    ASSERT_EQ(dialogs_.boxes.size(), 1u) << c.answer;
    EXPECT_TRUE(dialogs_.boxes[0].Text.startsWith(QStringLiteral("没有选择任何用户。")));
    ASSERT_TRUE(Page().Select(Page().FindNode(3)));
    Page().Tree()->setCurrentItem(Page().FindNode(3));
    Page().PasteRights();
    EXPECT_EQ(Page().NodeRights(3), std::optional<std::string>(c.rights)) << c.answer;
  }
  Page().CloseWithoutSaving();
}

// While a compaction runs, the option list, Home and the list-changing
// actions are out of reach: the worker's list stays the one it works on.
TEST_F(WindowRightsTest, NothingReplacesTheListACompactionWorksOn) {
  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  const QString path = QString::fromStdString(Folder() + "R.QLRY");
  dialogs_.files = {{path}};
  files.ChooseLibrariesToCompact();
  files.Compact();
  ASSERT_TRUE(files.Running());
  EXPECT_FALSE(form_->OptionList()->isEnabled());
  EXPECT_FALSE(Find<QAction>("HomeAction")->isEnabled());
  const QString other = QString::fromStdString(dir_.path() + "/other.QLRY");
  dialogs_.files = {{other}};
  Console().RunConsoleAction(41);
  EXPECT_EQ(files.CompactList(), QStringList{path});
  Console().RunConsoleAction(23);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_TRUE(files.CompactList().isEmpty());
  EXPECT_TRUE(form_->OptionList()->isEnabled());
  EXPECT_TRUE(Find<QAction>("HomeAction")->isEnabled());
  EXPECT_FALSE(SawBox(dialogs_, QStringLiteral("已经被用户打开了")));
}

// A compaction that ends while the window is locked gives the console back
// to no one: its end enables the pages only for an unlocked window.
TEST_F(WindowRightsTest, ACompactionEndingWhileLockedLeavesTheConsoleLocked) {
  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  dialogs_.files = {{QString::fromStdString(Folder() + "R.QLRY")}};
  files.ChooseLibrariesToCompact();
  files.Compact();
  ASSERT_TRUE(files.Running());
  tray_->available = true;
  form_->HideToTray();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_FALSE(Find<QWidget>("Panel_Console")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("OpenQLRYCompBtn")->isEnabled());
  EXPECT_FALSE(form_->OptionList()->isEnabled());
  dialogs_.files = {{QString::fromStdString(Folder() + "R.QLRY")}};
  Find<QPushButton>("OpenQLRYCompBtn")->click();
  Console().RunConsoleAction(41);
  EXPECT_TRUE(files.CompactList().isEmpty());
  form_->AskAdminPassword = [] {
    return std::optional<TAdminAnswer>(TAdminAnswer{"admin", kAdminPassword});
  };
  form_->RestoreFromTray();
  EXPECT_TRUE(Find<QPushButton>("OpenQLRYCompBtn")->isEnabled());
  Find<QPushButton>("OpenQLRYCompBtn")->click();
  EXPECT_EQ(files.CompactList().size(), 1);
}

}  // namespace
}  // namespace server::testing
