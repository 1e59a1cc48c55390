// Pictures of the editor's dialogs for a person to look at, run by hand on a
// display (one command line):
//   QUILL_SHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb DISPLAY=:N client_dialogs_tests
//     --gtest_also_run_disabled_tests --gtest_filter='EditorDialogsScreenshots.*'
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "client/core/AdjunctContainer.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/dialogs/Colorfrm.h"
#include "client/dialogs/Jumplinkfrm.h"
#include "client/dialogs/Linespacefrm.h"
#include "client/dialogs/Optionsfrm.h"
#include "client/dialogs/Symbolfrm.h"
#include "client/dialogs/Tablefrm.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "platform/Base64.h"

namespace client {
namespace {

// Empty when QUILL_SHOT_DIR is unset, which makes the test skip.
QString ShotDir() {
  return QString::fromLocal8Bit(qgetenv("QUILL_SHOT_DIR"));
}

// Shows and raises the widget, then runs the event loop 20 times with 20 ms waits so layout and
// painting finish before the grab; the picture is saved as name.png in the shot directory.
void Save(QWidget& w, const char* name) {
  w.show();
  w.raise();
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  w.grab().save(ShotDir() + "/" + QString::fromLatin1(name) + ".png");
}

TEST(EditorDialogsScreenshots, DISABLED_All) {
  if (ShotDir().isEmpty()) GTEST_SKIP() << "QUILL_SHOT_DIR not set";
  // Boxes the dialogs raise are recorded and answered with their default button, instead of
  // waiting for a person.
  testing::TBoxRecorder boxes;
  QWidget owner;
  owner.resize(760, 520);
  owner.setWindowTitle("owner");
  owner.show();

  // The symbol dialog returned here is pictured through the owner window's grab and deleted by the
  // test afterwards.
  TInsertCharsForm* symbols = ShowInsertSymbol(&owner, nullptr, nullptr);
  symbols->findChild<QTableWidget*>("CharStringGrid")->setCurrentCell(1, 3);
  Save(owner, "symbols");
  symbols->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
  Save(owner, "symbols-special");
  delete symbols;

  TInsertTableForm table(&owner);
  Save(table, "table");

  TLineSpaceRuleForm spacing(&owner);
  spacing.Preset(4, 12);
  Save(spacing, "linespacing");

  TPickColorForm picker(&owner);
  // Mode 1 with teal as the current colour, so the frame around the current swatch shows.
  picker.Prepare(1, 0x808000);
  picker.move(100, 100);
  Save(picker, "colours");
  picker.hide();

  platform::testing::TempDir dir;
  // Given two settings paths inside a temporary directory, away from the user's own files.
  TOptionForm options(&owner, dir / "config.cfg", dir / "PLconfig.ini");
  Save(options, "options");
  options.findChild<QListWidget*>("OptionListBox")->setCurrentRow(1);
  Save(options, "options-colours");
  options.findChild<QTabWidget*>("ColorPageControl")->setCurrentIndex(1);
  options.findChild<QListWidget*>("PLnameListBox")->setCurrentRow(0);
  Save(options, "options-styles");
  options.findChild<QListWidget*>("OptionListBox")->setCurrentRow(2);
  Save(options, "options-shortcuts");
  options.findChild<QListWidget*>("OptionListBox")->setCurrentRow(0);
  options.findChild<QTabWidget*>("SetupPageControl")->setCurrentIndex(1);
  Save(options, "options-inputs");
  options.hide();

  testing::TFakeLink link;
  // The fake link answers GETDBTREE with a base64 tree file: root 1 holding node 2 (bookmark 3)
  // and node 3, which has child 4.
  link.Handlers["GETDBTREE"] = [](const TRequestMessage&) {
    testing::TNodeSpec two = testing::Spec("2", "1", testing::G("读书笔记"));
    two.BookMarks = "3";
    return TServerReply::Make(
        "GETDBTREE", 1,
        {{"BINARYSTREAM",
          platform::Base64Encode(testing::TreeFile(testing::Spec(
              "1", "0", testing::G("资料库"),
              {two, testing::Spec("3", "1", testing::G("工作日志"),
                                  {testing::Spec("4", "3", testing::G("周报"))})})))}});
  };
  // GETDBADJUCT answers with a container holding one entry.
  link.Handlers["GETDBADJUCT"] = [](const TRequestMessage&) {
    TAdjunctContainer c;
    c.Add(testing::G("报告.doc"), "x", false);
    return TServerReply::Make("GETDBADJUCT", 1,
                              {{"BINARYSTREAM", platform::Base64Encode(c.Text())}});
  };
  TIdentity id;
  id.UserID = "7";
  TJumpLinkForm* jump = ShowJumpLinkEditor(&owner, link, id, "lib.QLRY", nullptr, nullptr);
  jump->Tree()->expandAll();
  const auto items = jump->Tree()->findItems(QStringLiteral("读书笔记"), Qt::MatchRecursive);
  ASSERT_FALSE(items.isEmpty());
  // Node 读书笔记 is made current and chosen as the target before the bookmark and FJ combo boxes are
  // set.
  jump->Tree()->setCurrentItem(items.first());
  jump->SelectTargetClick();
  jump->findChild<QComboBox*>("BookMarkComboBox")->setCurrentIndex(2);
  jump->findChild<QComboBox*>("FJComboBox")->setCurrentIndex(1);
  Save(owner, "jumplink");
}

}  // namespace
}  // namespace client
