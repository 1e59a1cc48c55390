// Printing with the window that counts the pages: a print to the end is
// printed; one stopped with the window's button is cancelled, and the file
// it was writing is gone.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <string>

#include "client/main/PrintProgress.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace client {
namespace {

TEST(PrintProgressTest, APrintStoppedFromTheWindowLeavesNoFile) {
  QWidget owner;
  owner.resize(400, 300);
  richedit::TRichEdit20 editor(&owner);
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
  for (int i = 1; i <= 400; ++i)
    rtf += "\\pard{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}\\fi-360\\li720\\fs24 item\\par\r\n";
  editor.Lines().LoadFromBytes(rtf + "}");
  owner.show();
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "to the end");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("printed.pdf"));
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    QString told;
    if (stop) {
      // At the first turn of the event loop, after the first page: the
      // window shown (as it is once printing takes a while) and its button
      // clicked.
      QTimer::singleShot(0, &owner, [&] {
        auto* window = owner.findChild<QProgressDialog*>(QStringLiteral("PrintProgress"));
        ASSERT_NE(window, nullptr);
        window->show();
        EXPECT_TRUE(window->isModal());
        told = window->findChild<QLabel*>()->text();
        QTest::mouseClick(window->findChild<QPushButton*>(), Qt::LeftButton);
      });
    }
    const TPrintOutcome outcome =
        PrintWithProgress(&owner, editor, QStringLiteral("list"), printer);
    EXPECT_EQ(outcome, stop ? TPrintOutcome::Cancelled : TPrintOutcome::Printed);
    EXPECT_EQ(QFile::exists(file), !stop);
    if (stop) EXPECT_EQ(told.toStdString(), "已打印 1 页");
    EXPECT_EQ(owner.findChild<QProgressDialog*>(), nullptr) << "the window is gone";
  }
}

}  // namespace
}  // namespace client
