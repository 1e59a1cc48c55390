// Pictures of the message box for a person to look at, run by hand on a
// display (one command line):
//   QUILL_SHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb DISPLAY=:N utility_dialogs_tests
//     --gtest_also_run_disabled_tests --gtest_filter='MsgbaseFormScreenshots.*'
// Each box is saved as drawn (<name>.png) and with the screen around it
// (<name>-screen.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "utility/dialogs/MsgbaseForm.h"

namespace utility {
namespace {

QString ShotDir() {
  return QString::fromLocal8Bit(qgetenv("QUILL_SHOT_DIR"));
}

void Save(TMsgbaseForm& box, const char* name) {
  for (int i = 0; i < 25; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  const QString base = ShotDir() + "/" + QString::fromLatin1(name);
  box.grab().save(base + ".png");
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(base + "-screen.png");
}

TEST(MsgbaseFormScreenshots, DISABLED_OneFourAndThreeHundredLines) {
  if (ShotDir().isEmpty()) GTEST_SKIP() << "QUILL_SHOT_DIR not set";
  QWidget owner;
  owner.setWindowTitle(QString::fromUtf8("《Quillary》客户端"));
  owner.resize(737, 500);
  owner.show();
  {
    TMsgbaseForm box(&owner);
    box.SetUp(QString::fromUtf8("删除节点"), QString::fromUtf8("确定删除所选的节点吗？"), false,
              kMbYesNoCancel | kMbIconQuestion);
    Save(box, "msgbox-1-line");
  }
  {
    TMsgbaseForm box(&owner);
    box.SetUp(
        QString::fromUtf8("保存"),
        QString::fromUtf8("更新数据不成功，是否继续？\n"
                          "选择“确定”将把当前文档保存到本地暂存区，下次登录时可以重新提交。\n"
                          "文件：/home/user/文档/QuillaryLibraries/very-long-library-name.QLRY\n"
                          "选择“取消”放弃本次修改。"),
        false, kMbOkCancel | kMbIconWarning);
    Save(box, "msgbox-4-lines");
  }
  {
    QStringList lines;
    for (int i = 1; i <= 300; ++i) lines << QString::fromUtf8("第%1行").arg(i);
    TMsgbaseForm box(&owner);
    box.SetUp(QString::fromUtf8("很长的消息"), lines.join(QLatin1Char('\n')), false,
              kMbOk | kMbIconInformation);
    Save(box, "msgbox-300-lines");
  }
}

}  // namespace
}  // namespace utility
