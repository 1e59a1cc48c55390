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

}  // namespace
