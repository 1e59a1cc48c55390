// Qt's own texts in the program's language: the standard buttons of the
// message boxes the prompter falls back to read 是, 否 and 取消.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "client/main/QtServices.h"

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

}  // namespace
}  // namespace client
