// The editor's tool boxes in the main window against a real server: symbols,
// tables, line spacing and source-code colouring go into the open node, the
// options reach the window, and the jump-link box lists the library.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "client/dialogs/Jumplinkfrm.h"
#include "client/dialogs/Optionsfrm.h"
#include "client/dialogs/PLfrm.h"
#include "client/dialogs/Symbolfrm.h"
#include "client/main/EditorDialogs.h"
#include "client/main/MainCommands.h"
#include "client/main/ZHintWindow.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "platform/Paths.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"

namespace client::testing {
namespace {

// OpenNote builds a library with two nodes, so the tests have one node to edit and another to link
// to.
class EditorDialogsEndToEndTest : public MainWindowEndToEndTest {
 protected:
  // A new library "Tools" with the nodes 笔记 (selected) and 目标.
  TQuillEditMainForm& OpenNote() {
    auto& w = StartWindow();
    Input("Tools");
    // The name passed to Input becomes the new library's title, which ItemByTitle finds next.
    w.Action("DB_NewAction")->trigger();
    TTreeNode* root = w.NodeOf(ItemByTitle("Tools"));
    EXPECT_TRUE(w.Session().AddNode(root, Ansi("笔记")));
    EXPECT_TRUE(w.Session().AddNode(root, Ansi("目标")));
    w.SelectNode(ItemByTitle("笔记"));
    // The selected node must be editable, or the insert commands below stay disabled.
    EXPECT_TRUE(w.Session().IsDocEditable());
    return w;
  }
};

// Each insert command is off without a library and on once a writable node is selected; a
// read-only editor opens no insert box.
TEST_F(EditorDialogsEndToEndTest, InsertCommandsNeedAWritableNode) {
  auto& w = StartWindow();
  for (const char* name :
       {"Edit_InsertCharAction", "Edit_InsertTableAction", "Edit_LineSpaceAction"})
    EXPECT_FALSE(w.Action(name)->isEnabled()) << name;
  Input("Empty");
  w.Action("DB_NewAction")->trigger();
  w.Session().AddNode(w.NodeOf(ItemByTitle("Empty")), Ansi("页"));
  w.SelectNode(ItemByTitle("页"));
  for (const char* name :
       {"Edit_InsertCharAction", "Edit_InsertTableAction", "Edit_LineSpaceAction"})
    EXPECT_TRUE(w.Action(name)->isEnabled()) << name;
  w.Action("Edit_ReadOnlyAction")->trigger();
  // Asserted, because with the toggle failed the final check could pass for the wrong reason.
  ASSERT_TRUE(w.Editor()->GetReadOnly());
  w.Action("Edit_InsertCharAction")->trigger();
  EXPECT_FALSE(w.EditorDialogs()->InsertCharsBox()) << "a read-only editor opens no box";
}

TEST_F(EditorDialogsEndToEndTest, ASymbolGoesInAtTheCaretAndTheBoxGoesWithTheLibrary) {
  auto& w = OpenNote();
  w.Editor()->SetAllText(u"ab");
  w.Editor()->SetSelection(1, 1, false);
  w.Action("Edit_InsertCharAction")->trigger();
  TInsertCharsForm* box = w.EditorDialogs()->InsertCharsBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->parentWidget(), &w);
  // Cell (0, 1) of the character grid; the expected text below shows the character it holds.
  box->findChild<QTableWidget*>("CharStringGrid")->setCurrentCell(0, 1);
  box->findChild<QPushButton*>("insertBtn")->click();
  box->findChild<QPushButton*>("insertBtn")->click();
  // Two clicks insert at the caret twice: "a", two characters, "b", leaving the caret at 3, after
  // them.
  EXPECT_EQ(w.Editor()->GetAllText(), u"a、、b");
  EXPECT_EQ(w.Editor()->GetSelStart(), 3);
  EXPECT_TRUE(w.Editor()->GetModified());

  // A second command replaces the box; closing the library frees it.
  w.Action("Edit_InsertCharAction")->trigger();
  // The box exists after the second trigger too; DB_CloseAction must then leave none.
  EXPECT_NE(w.EditorDialogs()->InsertCharsBox(), nullptr);
  w.Action("DB_CloseAction")->trigger();
  EXPECT_FALSE(w.EditorDialogs()->InsertCharsBox());
}

TEST_F(EditorDialogsEndToEndTest, TablesAndLineSpacingGoIntoTheNode) {
  auto& w = OpenNote();
  w.Editor()->SetAllText(u"x");
  // Each entry in dialogs_ handles the next modal dialog: it fills the fields, presses the button
  // and returns the result exec would give.
  dialogs_.push_back([](QDialog& d) {
    d.findChild<QLineEdit*>("RowsEdit")->setText("2");
    d.findChild<QLineEdit*>("ColEdit")->setText("2");
    d.findChild<QPushButton*>("OkBnt")->click();
    return d.result();
  });
  w.Action("Edit_InsertTableAction")->trigger();
  // A 2 by 2 table added to a single character leaves more than five characters of text.
  EXPECT_GT(w.Editor()->TextLength(), 5);

  w.Editor()->SetSelection(0, 0, false);
  dialogs_.push_back([](QDialog& d) {
    auto* rules = d.findChild<QComboBox*>("ComboBox1");
    rules->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to reach the
    // handler a user's choice would reach.
    emit rules->activated(1);
    d.findChild<QPushButton*>("OKBtn")->click();
    return d.result();
  });
  w.Action("Edit_LineSpaceAction")->trigger();
  // Entry 1 of the rule list is expected to set one-and-a-half spacing.
  EXPECT_EQ(w.Editor()->Paragraph().GetLineSpacingRule(), richedit::lsOneAndHalf);
  // Both queued handlers must have been used, showing that each command really ran its dialog.
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(EditorDialogsEndToEndTest, SourceColouringUsesTheStylesBesideTheSettings) {
  auto& w = OpenNote();
  // The style file is expected in the test's settings directory dir_.
  EXPECT_EQ(PLConfigFilePath(), dir_ / "PLconfig.ini") << "beside config.cfg";
  QMenu* menu = w.Commands()->StyleColorMenu();
  // The menu fills itself on aboutToShow, so the signal is emitted before its actions are read.
  emit menu->aboutToShow();
  QStringList names;
  for (QAction* a : menu->actions()) names << a->text();
  EXPECT_EQ(names, QStringList({"c\\c++", "pascal"}));
  // Opening the menu must also have written the style file.
  EXPECT_TRUE(platform::FileExists(dir_ / "PLconfig.ini"));
  // StyleLanguages reads that file back and must give the same names in the same order.
  EXPECT_EQ(StyleLanguages(PLConfigFilePath()), names) << "the options dialog edits the same file";
}

TEST_F(EditorDialogsEndToEndTest, SavedOptionsReachTheWindow) {
  auto& w = OpenNote();
  ASSERT_TRUE(w.Action("Fun_OptionsAction")->isEnabled());
  dialogs_.push_back([](QDialog& d) {
    // dynamic_cast to a reference throws std::bad_cast if the dialog is not the options form, so a
    // wrong dialog fails the test at once.
    auto& options = dynamic_cast<TOptionForm&>(d);
    options.DefaultColoursClick();
    options.findChild<QLineEdit*>("TabCountEdit")->setText("8");
    options.OkClick();
    return d.result();
  });
  w.Action("Fun_OptionsAction")->trigger();
  // The tab count typed into the dialog must be saved under the form settings section.
  EXPECT_EQ(foundation::ReadConfig(foundation::CFGFORMSETING, "TabCount", ""), "8");
  EXPECT_EQ(w.Editor()->palette().color(QPalette::Base), QColor(Qt::white))
      << "the default editor colour, white, replaced the info colour";
}

TEST_F(EditorDialogsEndToEndTest, TheInsertLinkCommandWritesTheLinkTheBoxHandsOut) {
  auto& w = OpenNote();
  w.Editor()->SetAllText(u"see ");
  w.Editor()->SetSelection(4, 4, false);
  ASSERT_TRUE(w.Action("Edit_InsertLinkAction")->isEnabled());
  w.Action("Edit_InsertLinkAction")->trigger();
  TJumpLinkForm* box = w.EditorDialogs()->JumpLinkBox();
  ASSERT_TRUE(box);
  const auto found =
      box->Tree()->findItems(QStringLiteral("目标"), Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  box->Tree()->setCurrentItem(found.first());
  box->SelectTargetClick();
  box->TitleInsertClick();
  const std::u16string text = w.Editor()->GetAllText();
  // "see " is 4 code units, the caption 2 and the blank 1, so the first 7 units hold the visible
  // part.
  EXPECT_EQ(text.substr(0, 7), u"see 目标 ") << "caption and blank";
  // The link's mark-up follows the visible caption in hidden form.
  EXPECT_NE(text.find(u"<:TOTI"), std::u16string::npos) << "the hidden mark-up";
  w.Action("DB_CloseAction")->trigger();
  EXPECT_FALSE(w.EditorDialogs()->JumpLinkBox()) << "freed with the library";
  // With no library the insert-link command is disabled again.
  EXPECT_FALSE(w.Action("Edit_InsertLinkAction")->isEnabled());
}

TEST_F(EditorDialogsEndToEndTest, TheJumpLinkBoxListsTheLibraryAndHandsOutNodeLinks) {
  auto& w = OpenNote();
  std::vector<editcore::TJumpLinkInfo> links;
  // Both leading arguments are empty; the callback collects each link the box hands out.
  TJumpLinkForm* box = w.EditorDialogs()->OpenJumpLink(
      {}, {}, [&](const editcore::TJumpLinkInfo& l) { links.push_back(l); });
  ASSERT_TRUE(box);
  const auto found =
      box->Tree()->findItems(QStringLiteral("目标"), Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  // The node 回收站 must not appear anywhere in the box's tree.
  EXPECT_TRUE(box->Tree()->findItems(QStringLiteral("回收站"), Qt::MatchRecursive).isEmpty());
  box->Tree()->setCurrentItem(found.first());
  box->SelectTargetClick();
  // Choosing the target must raise no message box; on failure the boxes' texts are printed.
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  box->TitleInsertClick();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Kind, 1);
  EXPECT_EQ(links[0].Caption, u"目标");
  const TTreeNode* target = w.NodeOf(ItemByTitle("目标"));
  // Target is UTF-16, so it is turned into a QString to compare with the node's TID.
  EXPECT_EQ(QString::fromUtf16(links[0].Target.data(), qsizetype(links[0].Target.size())),
            QString::fromStdString(target->Info()->TID));
  box->CloseClick();
  // CloseClick only schedules the deletion; flushing DeferredDelete events destroys the box, after
  // which EditorDialogs reports none.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w.EditorDialogs()->JumpLinkBox());
}

// PalettePopup answers Colour, DefaultEntry or NoChoice, and in these cases only the Colour answer
// writes chosen.
TEST(PalettePopupTest, ThePickersAnswersAsTheColourButtonsTakeThem) {
  struct Case {
    const char* what;
    std::optional<TColourValue> current;
    std::function<void(QDialog&)> act;
    TPaletteAnswer answer;
    TColourValue chosen;
  } cases[] = {
      {"teal swatch", 0x0000FF,
       [](QDialog& d) {
         // A press at (90, 71) in dialog coordinates, where the test expects the swatch that
         // yields 0x808000.
         const QPoint at(5 + 79 + 6, 40 + 25 + 6);
         QMouseEvent press(QEvent::MouseButtonPress, at, d.mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(&d, &press);
       },
       TPaletteAnswer::Colour, 0x808000},
      {"default entry", 0x0000FF,
       [](QDialog& d) {
         QWidget* label = d.findChild<QWidget*>("DefaultColorLabel");
         QMouseEvent press(QEvent::MouseButtonPress, QPoint(3, 3), label->mapToGlobal(QPoint(3, 3)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         // The press goes straight to the label, so the label's own handler takes it.
         QApplication::sendEvent(label, &press);
       },
       TPaletteAnswer::DefaultEntry, 77},
      {"closed", std::nullopt, [](QDialog& d) { d.reject(); }, TPaletteAnswer::NoChoice, 77},
  };
  for (const auto& c : cases) {
    // The hook runs in place of exec: it shows the dialog, applies the case's action and rejects
    // if it is still open, so the call always returns.
    SetDialogExecHook([&](QDialog& d) {
      d.show();
      c.act(d);
      if (d.isVisible()) d.reject();
      return d.result();
    });
    // 77 is preset so the test can see which answers leave chosen untouched: DefaultEntry and
    // NoChoice keep it.
    TColourValue chosen = 77;
    EXPECT_EQ(PalettePopup(nullptr, QPoint(10, 10), kTextColour, c.current, chosen), c.answer)
        << c.what;
    EXPECT_EQ(chosen, c.chosen) << c.what;
  }
  // The hook is reset so later tests get the ordinary exec.
  SetDialogExecHook(nullptr);
}

}  // namespace
}  // namespace client::testing
