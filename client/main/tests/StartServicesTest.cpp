// The client's start-up services: the hot key, the phonetic font, the
// picture object's registration, the tray icon, the unsent store offered
// again, and the crash catcher's reports.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QShortcut>
#include <filesystem>

#include "client/core/ClientTempDir.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/main/CrashCatcher.h"
#include "client/main/Processfrm.h"
#include "client/main/QtServices.h"
#include "client/main/StartServices.h"
#include "client/main/ZHintWindow.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "foundation/CrashReport.h"
#include "platform/Paths.h"
#include "richedit/EmbeddedObject.h"
#include "richedit/ObjectHooks.h"
#include "widgets/NewTrayIcon.h"

namespace client {
namespace {

using foundation::Ansi;
using testing::MainWindowEndToEndTest;

// Each row pairs a stored integer with the sequence ShowHideKeySequence must return. Across the
// rows, 0x4000 goes with Ctrl, 0x2000 with Shift and 0x8000 with Alt, and the low byte names the
// key. For example, 16576 is 0x4000 | 0xC0 and gives Ctrl plus the backquote key. A zero value,
// and a low byte the mapping does not know, both give an empty sequence.
TEST(ShowHideKeyTest, TheStoredShortcutBecomesAKeySequence) {
  struct Row {
    int stored;
    QKeySequence keys;
  } rows[] = {
      {16576, QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft)},  // the default
      {0x4000 | 0x41, QKeySequence(Qt::CTRL | Qt::Key_A)},
      {0x2000 | 0x8000 | 0x70, QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_F1)},
      {0x4000 | 0x8000 | 0x39, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_9)},
      {0x4000 | 0xDC, QKeySequence(Qt::CTRL | Qt::Key_Backslash)},
      {0, QKeySequence()},            // no key: no hot key
      {0x4000 | 0xFF, QKeySequence()}, // a key this mapping does not know
  };
  // Streaming r.stored makes a failing expectation name the row it came from.
  for (const auto& r : rows)
    EXPECT_EQ(ShowHideKeySequence(r.stored), r.keys) << r.stored;
}

TEST(PhoneticFontTest, TheFontShowsThePhoneticSymbols) {
  const QString family = PhoneticFontFamily();
  ASSERT_FALSE(family.isEmpty());
  // The glyphs are checked only for DejaVu Sans, so on a machine without that package the test
  // skips instead of failing.
  if (family != QStringLiteral("DejaVu Sans")) GTEST_SKIP() << "fonts-dejavu-core is missing";
  const QFontMetrics metrics{QFont(family)};
  // inFontUcs4 takes a whole code point, so each char32_t is tested as one character, including
  // the ones outside Latin-1.
  for (char32_t c : {U'ə', U'ʃ', U'ŋ', U'θ', U'æ', U'ʌ', U'ː'})
    EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<unsigned>(c);
}

TEST(ZintraRegistrationTest, AMissingModuleIsReportedAndStartGoesOn) {
  platform::testing::TempDir dir;
  // The old value is copied into a std::string before setenv, because the pointer getenv returns
  // may not stay valid once the environment changes. It is put back, or the variable is removed,
  // at the end.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string kept = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  testing::TFakePrompter prompter;
  // The hooks are cleared first, so the checks that follow see only what this RegisterZintra call
  // installed.
  richedit::UninstallEmbeddedObjects();
  EXPECT_TRUE(RegisterZintra(prompter, std::string(QUILL_BIN_DIR) + "/Zintra.so"));
  EXPECT_TRUE(prompter.Asked.empty());
  EXPECT_TRUE(richedit::CurrentObjectHooks().create) << "the editor's object hooks are installed";
  EXPECT_TRUE(richedit::CurrentObjectHooks().attach);
  richedit::UninstallEmbeddedObjects();
  // The empty temp folder holds no Zintra.so. The call must return false, ask exactly once with an
  // OK and information box, and leave the create hook unset.
  EXPECT_FALSE(RegisterZintra(prompter, dir / "Zintra.so"));
  ASSERT_EQ(prompter.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter.Asked[0].Text), "无法注册Zintra.so！\n\n插入GIF将会出错！！");
  EXPECT_EQ(platform::AnsiToUtf8(prompter.Asked[0].Caption), "注册失败");
  EXPECT_EQ(prompter.Asked[0].Type, platform::MB_OK | platform::MB_ICONINFORMATION);
  EXPECT_FALSE(richedit::CurrentObjectHooks().create) << "no module, no hooks";
  if (old)
    setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(MainWindowEndToEndTest, TheTrayIconAndTheHotKeyHideAndShowTheWindow) {
  // The stored value 0x4000 | 0x8000 | 0x48 must come back from StartWindow as Ctrl+Alt+H, with an
  // application-wide context.
  foundation::WriteConfig(foundation::CFGFORMSETING, "ShowHideHotKey",
                          std::to_string(0x4000 | 0x8000 | 0x48));
  auto& w = StartWindow();
  // Starting must show no message box. Any that did appear are printed to help find the cause.
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  ASSERT_NE(w.TrayIcon(), nullptr);
  EXPECT_TRUE(tray_.Shown);
  EXPECT_TRUE(tray_.Tip.endsWith(QStringLiteral(" - Quillary"))) << tray_.Tip.toStdString();
  EXPECT_FALSE(tray_.Icon.isNull()) << "our own picture from the image list";
  ASSERT_NE(w.TrayIcon()->PopupMenu(), nullptr);
  EXPECT_EQ(w.TrayIcon()->PopupMenu()->objectName(), "Menu_Tray");
  ASSERT_NE(w.ShowHideHotKey(), nullptr);
  EXPECT_EQ(w.ShowHideHotKey()->key(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
  EXPECT_EQ(w.ShowHideHotKey()->context(), Qt::ApplicationShortcut);

  EXPECT_TRUE(w.WindowShown());
  // Emitting activated() runs the same slot a key press would, with no window system needed to
  // deliver the key. Each emission toggles the window between shown and hidden to the tray.
  emit w.ShowHideHotKey()->activated();
  EXPECT_FALSE(w.WindowShown());
  EXPECT_FALSE(w.isVisible()) << "hidden to the tray";
  emit w.ShowHideHotKey()->activated();
  EXPECT_TRUE(w.WindowShown());
  EXPECT_TRUE(w.isVisible());

  // A click on the tray icon brings a hidden window back.
  w.HideToTray();
  ASSERT_FALSE(w.isVisible());
  ASSERT_NE(tray_.Mouse, nullptr);
  (*tray_.Mouse)(widgets::kTrayLeftDown);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.WindowShown());
}

TEST_F(MainWindowEndToEndTest, ABodyKeptByAnEarlierRunIsOfferedAndSentAtStart) {
  // tid outlives the first window, so the store can name the node after that window is closed.
  AnsiString tid;
  {
    auto& w = StartWindow();
    Input("Kept");
    w.Action("DB_NewAction")->trigger();
    ASSERT_EQ(w.Session().OpenedDBName(), "Kept.QLRY");
    TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Kept")), Ansi("章"));
    ASSERT_NE(node, nullptr);
    tid = node->Info()->TID;
    // Closing here makes the next StartWindow a fresh start, like a later run of the program.
    CloseWindow();
  }
  // An earlier run kept the body of node "章" (as a failed upload at exit does).
  const std::string body = "{\\rtf1\\ansi\\ansicpg936 kept body\\par}";
  ASSERT_FALSE(tid.empty());
  TUnsentStore store;
  platform::testing::WriteFile(dir_ / "stash.dat", body);
  // Keep returns the path of the stored copy, or an empty string on failure. The rfind(prefix, 0)
  // == 0 check below means the path begins with the test folder.
  const std::string kept = store.Keep(dir_ / "stash.dat", "Kept.QLRY", tid, "body");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.rfind(dir_.path(), 0), 0u) << "the store lives in the test's folder";

  boxes_.Boxes.clear();
  // The queued IDYES answers the single question, which asks whether to send the kept body.
  boxes_.Answers = {platform::IDYES};
  auto& again = StartWindow();
  // No box exists right after StartWindow; the question is raised later from the event loop. QTRY
  // therefore spins events for up to 5000 ms until it appears.
  EXPECT_TRUE(boxes_.Boxes.empty()) << "asked once the window shows";
  QTRY_VERIFY_WITH_TIMEOUT(!boxes_.Boxes.empty(), 5000);
  ASSERT_EQ(boxes_.Boxes.size(), 1u) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(boxes_.Boxes[0].Caption, "未更新的修改");
  EXPECT_NE(boxes_.Boxes[0].Text.find("Kept.QLRY"), std::string::npos);
  EXPECT_TRUE(store.List().empty()) << "sent and gone";

  OpenFromDialog("Kept.QLRY");
  again.Action("DB_OpenAction")->trigger();
  again.SelectNode(ItemByTitle("章"));
  // Reopening the library and selecting the node shows that the server now returns exactly the RTF
  // that was kept.
  EXPECT_EQ(again.Session().LastDocBytes(), body);
}

// A picture of the question over the window, for a person to look at: run
// under a display with QUILL_SCREENSHOT_UNSENT=<png> (QT_QPA_PLATFORM=xcb).
TEST_F(MainWindowEndToEndTest, PictureOfTheUnsentQuestion) {
  const char* shot = std::getenv("QUILL_SCREENSHOT_UNSENT");
  if (!shot) GTEST_SKIP() << "set QUILL_SCREENSHOT_UNSENT to take the picture";
  TUnsentStore store;
  platform::testing::WriteFile(dir_ / "stash.dat", "{\\rtf1 kept}");
  ASSERT_FALSE(store.Keep(dir_ / "stash.dat", "Reports.QLRY", "12", "body").empty());
  platform::testing::WriteFile(dir_ / "info.xml", "<XMLROOT/>");
  ASSERT_FALSE(store.Keep(dir_ / "info.xml", "Reports.QLRY", "12", "info").empty());
  // Real boxes instead of the recorder.
  InstallQtHooks();
  bool taken = false;
  // The timer fires while QTRY further down spins the event loop and the question box is open.
  // Clicking Cancel ends that box without sending, so both stored entries remain.
  QTimer::singleShot(2500, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    EXPECT_NE(box, nullptr);
    QTest::qWait(500);
    // The whole screen as the X server shows it.
    const char* display = std::getenv("DISPLAY");
    // import is ImageMagick's capture tool. "-window root" grabs the whole screen, not just this
    // process's windows.
    platform::testing::RunTool(
        {"import", "-display", display ? display : ":0", "-window", "root", shot});
    taken = true;
    if (box) box->button(QMessageBox::Cancel)->click();
  });
  StartWindow();
  QTRY_VERIFY_WITH_TIMEOUT(taken, 10000);
  EXPECT_EQ(store.List().size(), 2u) << "kept";
  // The tray picture and two skinned dialogs beside it.
  const QString base = QString::fromLocal8Bit(shot);
  // The tray picture is saved at 48 pixels next to the screenshot, under the same base name.
  QuillaryTrayPicture().pixmap(48).save(base + ".tray.png");
  tagINPUTINFO info;
  info.Mode = imNewLibrary;
  TZInputForm input(window_.get(), info);
  // The dialogs are shown and grabbed rather than exec'd, so the test never blocks waiting for
  // them.
  input.show();
  input.grab().save(base + ".input.png");
  TLoginForm login(window_.get(), window_->Link(), window_->Prompter());
  login.show();
  login.grab().save(base + ".login.png");
}

TEST_F(MainWindowEndToEndTest, CrashReportsOfEarlierRunsGoToTheErrorLogAndAnExceptionIsReported) {
  // A crash log is written before start-up. Starting must move it into the day's error log and
  // leave the crash folder empty.
  ASSERT_FALSE(foundation::WriteCrashLog(ClientCrashFolder(), "Signal: 11 SIGSEGV").empty());
  auto& w = StartWindow();
  EXPECT_TRUE(std::filesystem::is_empty(platform::ToSysPath(ClientCrashFolder())));
  const std::string log = platform::testing::ReadFile(foundation::ErrorLogFileName(std::time(nullptr)));
  EXPECT_NE(log.find("Signal: 11 SIGSEGV"), std::string::npos);

  // Two ShowProgress calls nest the progress display. The exception notice must bring Depth back
  // to 0 and leave the window enabled, so an error raised during busy work does not leave it
  // locked.
  w.Progress()->ShowProgress(1, QStringLiteral("busy"), false);
  w.Progress()->ShowProgress(1, QStringLiteral("busier"), false);
  boxes_.Boxes.clear();
  w.EurekaLog1ExceptionNotify("std::runtime_error", "the disk is full");
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text, "程序发生了错误，请查看log目录下的错误日志。");
  EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
  EXPECT_EQ(w.Progress()->Depth(), 0);
  EXPECT_TRUE(w.isEnabled());
  const std::string after =
      platform::testing::ReadFile(foundation::ErrorLogFileName(std::time(nullptr)));
  // The logged entry puts the exception's type and message on lines joined by CR LF.
  EXPECT_NE(after.find("Exception: std::runtime_error\r\nMessage: the disk is full"),
            std::string::npos);
}

}  // namespace
}  // namespace client
