#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>

#include "widgets/ChineseFileColumns.h"
#include "widgets/tests/FileDialogList.h"

namespace {

using namespace widgets;
using widgets::testing::AnswerNextFileDialog;
using widgets::testing::ExpectChineseList;

QString Q(const std::string& path) {
  return QString::fromStdString(path);
}

// Sizes count in 1024 and read as the Windows dialogs write them.
TEST(ChineseFileDialogs, SizesReadAsInWindows) {
  const struct {
    qint64 bytes;
    const char* shown;
  } cases[] = {{0, "0 字节"},          {26, "26 字节"},       {1023, "1,023 字节"},
               {1024, "1.00 KB"},      {70000, "68.36 KB"},   {3000000, "2.86 MB"},
               {5LL << 30, "5.00 GB"}, {3LL << 40, "3.00 TB"}};
  for (const auto& c : cases) EXPECT_EQ(ChineseFileSize(c.bytes).toStdString(), c.shown) << c.bytes;
}

// Each way of asking shows Qt's dialog (no desktop dialog offscreen) with the
// Chinese columns, answers what the person chose, and nothing when cancelled.
TEST(ChineseFileDialogs, EveryKindListsInChineseAndAnswersTheChoice) {
  platform::testing::TempDir dir;
  widgets::testing::WriteListSamples(dir);
  const QString folder = Q(dir.path());
  const struct {
    const char* what;
    std::function<QStringList()> ask;
    std::string pick;  // empty: the dialog's own proposal
    bool filesListed;
    QStringList chosen;
  } cases[] = {
      {"open one",
       [&] { return QStringList{ChooseOpenFileName(nullptr, "o", folder, "*.txt")}; },
       dir / "a.txt",
       true,
       {Q(dir / "a.txt")}},
      {"open many",
       [&] { return ChooseOpenFileNames(nullptr, "m", folder, "*.txt"); },
       dir / "big.txt",
       true,
       {Q(dir / "big.txt")}},
      // A proposed name comes in as the folder argument, as with Qt's own.
      {"save",
       [&] { return QStringList{ChooseSaveFileName(nullptr, "s", Q(dir / "new.txt"), "*.txt")}; },
       "",
       true,
       {Q(dir / "new.txt")}},
      {"folder",
       [&] { return QStringList{ChooseExistingDirectory(nullptr, "f", folder)}; },
       dir / "sub",
       false,
       {Q(dir / "sub")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerNextFileDialog([&](QFileDialog& d) {
      ExpectChineseList(d, c.filesListed);
      // Typed, as a person would; the name field has the focus.
      if (!c.pick.empty()) d.findChild<QLineEdit*>("fileNameEdit")->setText(Q(c.pick));
      static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(c.ask(), c.chosen);
    AnswerNextFileDialog([](QFileDialog& d) { static_cast<QDialog&>(d).reject(); });
    const QStringList cancelled = c.ask();
    EXPECT_TRUE(cancelled.isEmpty() || cancelled == QStringList{QString()});
  }
}

// A dialog built in place with Qt's widgets takes the columns at once; one
// that could still be the desktop's takes them when Qt's widgets show.
TEST(ChineseFileDialogs, ADialogBuiltInPlaceListsInChinese) {
  platform::testing::TempDir dir;
  widgets::testing::WriteListSamples(dir);
  for (const bool qtWidgets : {true, false}) {
    SCOPED_TRACE(qtWidgets);
    QFileDialog d(nullptr, "x", Q(dir.path()));
    d.setOption(QFileDialog::DontUseNativeDialog, qtWidgets);
    UseChineseFileColumns(d);
    UseChineseFileColumns(d);  // twice does no harm
    d.show();
    ExpectChineseList(d);
    d.hide();
  }
}

}  // namespace
