// Qt's own texts in the program's language: the standard buttons of the
// message boxes the prompter falls back to read 是, 否 and 取消.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cstdlib>

#include "client/main/QtServices.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/UiHooks.h"
#include "platform/tests/TestSupport.h"

namespace client {
namespace {

TEST(QtTranslationTest, StandardButtonsReadInChinese) {
  ASSERT_TRUE(InstallQtTranslation()) << "qt6-translations-l10n is missing";
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel |
                         QMessageBox::Ok);
  const struct {
    QMessageBox::StandardButton button;
    const char* caption;
  } cases[] = {{QMessageBox::Yes, "是"},
               {QMessageBox::No, "否"},
               {QMessageBox::Cancel, "取消"},
               {QMessageBox::Ok, "确定"}};
  for (const auto& c : cases)
    EXPECT_TRUE(box.button(c.button)->text().startsWith(QString::fromUtf8(c.caption)))
        << box.button(c.button)->text().toStdString();
  // The other tests of this program see Qt's texts as they were.
  for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
}

// The system's descriptions of file types, which the file dialogs show,
// follow the program's locale: Chinese whatever the system's is.
TEST(QtTranslationTest, FileTypesAreDescribedInChinese) {
  const QLocale before;
  InstallChineseLocale();
  const QMimeDatabase types;
  const struct {
    const char* type;
    const char* description;
  } cases[] = {{"application/xml", "XML 文档"}, {"text/plain", "纯文本文档"}};
  for (const auto& c : cases)
    EXPECT_EQ(types.mimeTypeForName(QString::fromUtf8(c.type)).comment().toStdString(),
              c.description);
  QLocale::setDefault(before);
}

// By hand, under a display: QUILL_SCREENSHOT_QUESTION=<file stem> takes the
// screen with a Yes/No/Cancel question of the prompter, as the system box
// shows it (<stem>.png) and, with QUILL_DRAVIK_MODULE naming the utility
// library, as its skinned box shows it (<stem>.skinned.png).
TEST(QtTranslationTest, PictureOfAYesNoCancelQuestion) {
  const char* shot = std::getenv("QUILL_SCREENSHOT_QUESTION");
  if (!shot) GTEST_SKIP() << "set QUILL_SCREENSHOT_QUESTION to take the picture";
  InstallQtHooks();
  ASSERT_TRUE(InstallQtTranslation());
  const auto ask = [](const std::string& file) {
    bool taken = false;
    QTimer::singleShot(1500, [&] {
      QWidget* box = QApplication::activeModalWidget();
      EXPECT_NE(box, nullptr);
      const char* display = std::getenv("DISPLAY");
      platform::testing::RunTool(
          {"import", "-display", display ? display : ":0", "-window", "root", file});
      taken = true;
      if (box) QTest::keyClick(box, Qt::Key_Escape);
    });
    TQtPrompter prompter(nullptr);
    const int answer = prompter.MessageBox(
        foundation::Ansi("更新数据不成功，是否继续？\n“是”则暂存所做的修改，稍候可再尝试更新，\n"
                         "“否”则留在当前标题，可继续修改\n“取消”则不保存刚才所做的修改。"),
        foundation::Ansi("错误"),
        platform::MB_YESNOCANCEL | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
    EXPECT_TRUE(taken);
    EXPECT_EQ(answer, platform::IDCANCEL);
  };
  foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so");
  ask(std::string(shot) + ".png");
  if (const char* dravik = std::getenv("QUILL_DRAVIK_MODULE")) {
    foundation::SetUtilityLibraryPath(dravik);
    ask(std::string(shot) + ".skinned.png");
  }
  foundation::SetUtilityLibraryPath("");
  for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
}

}  // namespace
}  // namespace client
