#include <gtest/gtest.h>

#include <QDialog>
#include <functional>

#include "server/ui/ConsoleDialogs.h"
#include "widgets/tests/FileDialogList.h"

namespace {

using widgets::testing::AnswerNextFileDialog;
using widgets::testing::ExpectChineseList;

// The console's own file dialogs (the defaults, as the window asks them)
// list sizes, dates and folders in Chinese, whatever the system's locale.
TEST(ConsoleFileDialogs, ListSizesDatesAndFoldersInChinese) {
  platform::testing::TempDir dir;
  widgets::testing::WriteListSamples(dir);
  const QString folder = QString::fromStdString(dir.path());
  const server::TConsoleDialogs dialogs = server::DefaultConsoleDialogs();
  const struct {
    const char* what;
    std::function<void()> ask;
    bool filesListed;
  } cases[] = {
      {"open one", [&] { dialogs.OpenFiles(nullptr, "打开数据库", "*.txt", folder, false); }, true},
      {"open many", [&] { dialogs.OpenFiles(nullptr, "打开单机版数据库", "*.txt", folder, true); },
       true},
      {"save",
       [&] {
         dialogs.SaveFile(nullptr, "保存日志", QString::fromStdString(dir / "log.txt"), "*.txt");
       },
       true},
      {"folder", [&] { dialogs.BrowseFolder(nullptr, "选择保存数据库目录"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerNextFileDialog([&](QFileDialog& d) {
      d.setDirectory(folder);
      ExpectChineseList(d, c.filesListed);
      static_cast<QDialog&>(d).reject();
    });
    c.ask();
  }
}

// A picture for a person to look at, run by hand on a display:
//   QUILL_SHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb DISPLAY=:N server_ui_tests
//     --gtest_also_run_disabled_tests --gtest_filter='ConsoleFileDialogs.DISABLED_Picture*'
// The console's "打开数据库" dialog with Qt's Chinese texts, as the window
// shows it (console-file-dialog.png).
TEST(ConsoleFileDialogs, DISABLED_PictureOfTheOpenDialog) {
  const QString shots = QString::fromLocal8Bit(qgetenv("QUILL_SHOT_DIR"));
  if (shots.isEmpty()) GTEST_SKIP() << "QUILL_SHOT_DIR not set";
  server::InstallQtTranslation();
  platform::testing::TempDir dir;
  widgets::testing::WriteListSamples(dir);
  platform::testing::WriteFile(dir / "藏书.QLRY", std::string(70000, 'x'));
  AnswerNextFileDialog([&](QFileDialog& d) {
    d.resize(760, 420);
    QTest::qWait(800);
    d.grab().save(shots + "/console-file-dialog.png");
    static_cast<QDialog&>(d).reject();
  });
  server::DefaultConsoleDialogs().OpenFiles(nullptr, "打开数据库", "*.QLRY",
                                            QString::fromStdString(dir.path()), false);
}

}  // namespace
