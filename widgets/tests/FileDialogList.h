#pragma once
// Looking into a Qt file dialog from a test: a folder with a small file, a
// large one and a sub-folder, and what the dialog's list shows for them
// (the columns must read in Chinese whatever the system's locale is).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/TestSupport.h"

namespace widgets::testing {

// "a.txt" of 26 bytes, "big.txt" of 3000000 bytes and the folder "sub".
inline void WriteListSamples(const platform::testing::TempDir& dir) {
  platform::testing::WriteFile(dir / "a.txt", std::string(26, 'x'));
  platform::testing::WriteFile(dir / "big.txt", std::string(3000000, 'x'));
  std::filesystem::create_directories(dir / "sub");
}

// The texts of the four columns for `name`; empty while it is not listed.
inline std::vector<QString> ListedRow(QFileDialog& dialog, const char* name) {
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view || !view->model()) return {};
  const QAbstractItemModel* model = view->model();
  const QModelIndex root = view->rootIndex();
  for (int r = 0; r < model->rowCount(root); ++r)
    if (model->index(r, 0, root).data().toString() == QString::fromUtf8(name)) {
      std::vector<QString> cells;
      for (int c = 0; c < 4; ++c) cells.push_back(model->index(r, c, root).data().toString());
      return cells;
    }
  return {};
}

// The dialog, shown on the samples' folder, lists them with Chinese sizes,
// "文件夹" and yyyy/MM/dd dates. A dialog for folders lists only "sub".
inline void ExpectChineseList(QFileDialog& dialog, bool filesListed = true) {
  const std::vector<const char*> names = filesListed
                                             ? std::vector<const char*>{"a.txt", "big.txt", "sub"}
                                             : std::vector<const char*>{"sub"};
  // The file-system model reads the folder in the background.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const char* n : names)
          if (ListedRow(dialog, n).empty()) return false;
        return true;
      },
      5000));
  const std::string today =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd")).toStdString();
  const struct {
    const char* name;
    const char* size;
  } cases[] = {{"a.txt", "26 字节"}, {"big.txt", "2.86 MB"}, {"sub", ""}};
  for (const auto& c : cases) {
    const auto cells = ListedRow(dialog, c.name);
    if (cells.empty()) continue;  // a file in a dialog for folders
    EXPECT_EQ(cells[1].toStdString(), c.size) << c.name;
    EXPECT_EQ(cells[3].left(10).toStdString(), today) << c.name;
  }
  EXPECT_EQ(ListedRow(dialog, "sub")[2].toStdString(), "文件夹");
}

// Runs `answer` on the file dialog that opens modally next; `answer` closes it.
inline void AnswerNextFileDialog(std::function<void(QFileDialog&)> answer) {
  QTimer::singleShot(0, [answer] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      ADD_FAILURE() << "no file dialog open";
      if (auto* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    answer(*dialog);
    // A test that failed half-way must not wait for a person.
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the file dialog stayed open";
      dialog->reject();
    }
  });
}

}  // namespace widgets::testing
