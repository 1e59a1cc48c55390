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

// Over the main window, whose title names the user, the user type and the
// department: the box is as wide as the whole title.
TEST(MsgbaseFormScreenshots, DISABLED_TheMainWindowsWholeTitle) {
  if (ShotDir().isEmpty()) GTEST_SKIP() << "QUILL_SHOT_DIR not set";
  QWidget owner;
  owner.setWindowTitle(QString::fromUtf8(
      "《Quillary》客户端    用户名：wang，用户类型：高级用户，所属部门：研发部"));
  owner.resize(737, 500);
  owner.show();
  TMsgbaseForm box(&owner);
  box.SetUp(QString::fromUtf8("提示"),
            QString::fromUtf8(
                "附件“Report.doc”上次打开后您停止了监视，本机还保留着那时打开的文件：\n"
                "/tmp/run-abc123/nodes/n-XyZ123/Report.doc\n"
                "它和附件现在的内容不同，可能有您还没有取回的修改。\n\n"
                "“是”则把这个文件取回到附件中，它留在原处作为保存的文件，\n"
                "“否”则保留这个文件（不取回），附件的内容不保存到这里，\n"
                "“取消”则两份都保留：附件的内容保存为文件“Report(2).doc”，原来的文件不变。"),
            false, kMbYesNoCancel | kMbIconQuestion | 0x200);
  Save(box, "msgbox-main-window-title");
}

}  // namespace
}  // namespace utility
