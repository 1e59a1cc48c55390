// The editor's numbering, its margin marker, special paste and object
// properties, the edit menu's refresh, the right-click menu and Tab /
// Shift+Tab, in the main window against a real server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QListWidget>
#include <QMimeData>
#include <QSignalSpy>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <map>
#include <optional>

#include "client/main/EditCommands.h"
#include "client/main/EditMenuCommands.h"
#include "client/main/EditorMarginMarker.h"
#include "client/main/EditorNumbering.h"
#include "client/main/EditorTools.h"
#include "client/main/LinkActions.h"
#include "client/main/tests/EditorTestSupport.h"
#include "picture_object/tests/PictureFixtures.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "richedit/EmbeddedObject.h"
#include "richedit/ObjectHooks.h"
#include "richedit/ObjectDialogs.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

using foundation::Ansi;
using richedit::TRichNumbering;

// The helpers act through the window's actions and the editor's viewport, as a user would.
class EditorMenusEndToEndTest : public testing::EditorEndToEndTest {
 protected:
  void TearDown() override {
    // The object dialog runner, the file chooser and the embedded-object module are process-wide,
    // so they are reset before the base tear-down to keep later tests unaffected.
    richedit::SetObjectDialogRunner({});
    richedit::SetObjectFileChooser({});
    richedit::UninstallEmbeddedObjects();
    EditorEndToEndTest::TearDown();
  }
  // Both open helpers use the library name "Menus"; OpenBody yields the window with a body node to
  // edit.
  TQuillEditMainForm& OpenBody() { return EditorEndToEndTest::OpenBody("Menus"); }
  TQuillEditMainForm& OpenLibrary() {
    EditorEndToEndTest::OpenLibrary("Menus");
    return *window_;
  }
  // All editor tools are reached through the window, so they act on the same editor that Editor()
  // returns.
  TEditorTools& Tools() { return window_->EditorTools(); }
  // Builds a node link to target_'s TID, converted to UTF-16, and inserts it at the end of the
  // text by moving the caret there first.
  void AddLink(const std::u16string& caption) {
    editcore::TJumpLinkInfo link;
    link.Caption = caption;
    link.Target = platform::AnsiToWide(target_->Info()->TID);
    link.Kind = editcore::jlNode;
    Editor().SetSelection(Editor().TextLength(), Editor().TextLength(), false);
    Tools().Links().InsertJumpLink(link);
  }
  // The read-only action is checkable and each trigger toggles it, so it is triggered only when
  // its state differs from the one wanted; repeating a call is harmless.
  void SetReadOnly(bool on) {
    QAction* a = window_->Action("Edit_ReadOnlyAction");
    if (a->isChecked() != on) a->trigger();
  }
  // The click goes to the viewport, the widget that receives the editor's mouse events.
  void RightClick(const QPoint& p) {
    QTest::mouseClick(Editor().viewport(), Qt::RightButton, Qt::NoModifier, p);
  }
  // The popup may already be gone; processEvents lets the close and any queued updates finish
  // before the next step.
  void CloseMenu() {
    if (QMenu* menu = Tools().EditMenu().PopupMenu()) menu->close();
    QCoreApplication::processEvents();
  }
  static QColor PixelAt(const QImage& image, QPoint p) { return image.pixelColor(p); }
};

// ---- numbering -----------------------------------------------------------------

TEST_F(EditorMenusEndToEndTest, EachNumberingItemNumbersTheParagraphAndChecksItself) {
  OpenBody();
  Type(u"一\r二\r三");
  TEditorNumbering& numbering = Tools().Numbering();
  ASSERT_NE(numbering.Button(), nullptr);
  EXPECT_EQ(numbering.Button()->menu(), numbering.Menu());
  EXPECT_EQ(numbering.Menu()->objectName(), "Menu_Number");
  const struct {
    TRichNumbering kind;
    const char* caption;
  } kinds[] = {{richedit::nsBulletA, "点编号"},
               {richedit::nsArabicNumbers, "数字编号"},
               {richedit::nsLoCaseLetter, "小写字母编号"},
               {richedit::nsUpCaseLetter, "大写字母编号"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.caption);
    // In "一\r二\r三", position 1 is the end of the first paragraph.
    Editor().SetSelection(1, 1, false);  // the caret in the first paragraph
    QAction* item = numbering.Item(k.kind);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QString::fromUtf8(k.caption));
    // Choosing a kind numbers the caret's paragraph and should check the tool button and that item
    // alone.
    item->trigger();
    EXPECT_EQ(Editor().Paragraph().GetNumbering(), k.kind);
    EXPECT_GE(Editor().Paragraph().GetLeftIndent(), 10) << "a numbered paragraph hangs";
    EXPECT_TRUE(numbering.Button()->isChecked());
    // Exactly one item is checked: the one just chosen.
    for (const auto& other : kinds)
      EXPECT_EQ(numbering.Item(other.kind)->isChecked(), other.kind == k.kind);
    EXPECT_TRUE(Editor().GetModified());
  }
  // The kind it has, chosen again, takes the numbering off.
  numbering.Item(richedit::nsUpCaseLetter)->trigger();
  // The caret paragraph still had nsUpCaseLetter from the last loop step, so choosing it again
  // removed the numbering and returned the indent to 0.
  EXPECT_EQ(Editor().Paragraph().GetNumbering(), richedit::nsNoneA);
  EXPECT_EQ(Editor().Paragraph().GetLeftIndent(), 0);
  EXPECT_FALSE(numbering.Button()->isChecked());
  for (const auto& k : kinds) EXPECT_FALSE(numbering.Item(k.kind)->isChecked());
}

TEST_F(EditorMenusEndToEndTest, TheNumberingStateFollowsTheCaretAndOtherKindsCheckNoItem) {
  OpenBody();
  Type(u"一\r二\r三");
  TEditorNumbering& numbering = Tools().Numbering();
  // Position 3 ends the second paragraph and position 5 the third.
  Editor().SetSelection(3, 3, false);  // the second paragraph
  numbering.Item(richedit::nsArabicNumbers)->trigger();
  Editor().SetSelection(5, 5, false);  // the third: roman numerals
  // Set directly on the paragraph, because the menu has no item for roman numerals.
  Editor().Paragraph().SetNumbering(richedit::nsLoCaseRoman);

  Editor().SetSelection(0, 0, false);
  // The button and items are refreshed from the caret's paragraph whenever the selection moves,
  // not from the last command.
  EXPECT_FALSE(numbering.Button()->isChecked());
  EXPECT_FALSE(numbering.Item(richedit::nsArabicNumbers)->isChecked());
  Editor().SetSelection(3, 3, false);
  EXPECT_TRUE(numbering.Button()->isChecked());
  EXPECT_TRUE(numbering.Item(richedit::nsArabicNumbers)->isChecked());
  Editor().SetSelection(5, 5, false);
  EXPECT_TRUE(numbering.Button()->isChecked()) << "numbered, with a kind the menu lacks";
  // None of the four menu items may be checked.
  for (TRichNumbering k : {richedit::nsBulletA, richedit::nsArabicNumbers,
                           richedit::nsLoCaseLetter, richedit::nsUpCaseLetter})
    EXPECT_FALSE(numbering.Item(k)->isChecked());

  // A selection over two paragraphs numbers both.
  Editor().SetSelection(0, 3, false);
  // The selection from 0 to 3 spans the first two paragraphs, and the bullet goes onto both.
  numbering.Item(richedit::nsBulletA)->trigger();
  Editor().SetSelection(0, 0, false);
  EXPECT_EQ(Editor().Paragraph().GetNumbering(), richedit::nsBulletA);
  Editor().SetSelection(3, 3, false);
  EXPECT_EQ(Editor().Paragraph().GetNumbering(), richedit::nsBulletA);
}

TEST_F(EditorMenusEndToEndTest, NumberingChangesNothingInAReadOnlyEditor) {
  OpenBody();
  Type(u"一");
  SetReadOnly(true);
  // The flag is cleared first, so the last check shows that the command did not mark the text as
  // changed.
  Editor().SetModified(false);
  Tools().Numbering().Item(richedit::nsBulletA)->trigger();
  EXPECT_EQ(Editor().Paragraph().GetNumbering(), richedit::nsNoneA);
  EXPECT_FALSE(Tools().Numbering().Item(richedit::nsBulletA)->isChecked());
  EXPECT_FALSE(Editor().GetModified());
}

// The button is one of the text tool bar's library controls: off with no
// library, on while one is open, off again once it is closed.
TEST_F(EditorMenusEndToEndTest, TheNumberingButtonIsOfferedOnlyWhileALibraryIsOpen) {
  auto& w = StartWindow();
  // The button exists before any library is open; only its enabled state changes.
  QToolButton* button = Tools().Numbering().Button();
  ASSERT_NE(button, nullptr);
  auto* dateButton = w.findChild<QWidget*>(QStringLiteral("DataTimeBtn"));
  ASSERT_NE(dateButton, nullptr);
  EXPECT_FALSE(button->isEnabled()) << "no library yet";
  EXPECT_FALSE(dateButton->isEnabled());
  OpenLibrary();
  EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(dateButton->isEnabled());
  w.Action("DB_CloseAction")->trigger();
  EXPECT_FALSE(button->isEnabled()) << "closed with the library";
  EXPECT_FALSE(dateButton->isEnabled());
}

// Every control the library switches is off with no library, on with a
// writable node of an open library, and off again once it is closed.
TEST_F(EditorMenusEndToEndTest, TheLibrarysControlsFollowTheOpenLibrary) {
  auto& w = StartWindow();
  const char* const names[] = {
      "ColorBtn", "BackColorBtn", "NuberingBtn", "DataTimeBtn", "StyleColorBtn",
      "Edit_DelNullLineAction", "Edit_Html2TxtAction", "Edit_DelSpaceAction",
      "Edit_half2FullAction", "Edit_Full2HalfAction", "Edit_GB2Big5Action",
      "Edit_Big52GBAction", "Adj_AddAction", "BigIconBtn", "SmallIconBtn", "ListIconBtn",
      "ReportIconBtn", "Tree_AddAction", "Tree_AddSubAction", "Tree_AddSameLevelAction",
      "Tree_ModifyAction", "Tree_DelAction", "Tree_ClearBinAction", "Tree_PSWAction",
      "Tree_TagAction", "Tree_CutTitleAction",
      "Tree_MoveSortNodeAction", "Tree_ChangeIconAction", "DB_CloseAction",
      "File_DBProAction", "BookMark1Action", "BookMark9Action", "FontNameComBox",
      "FontSizeEdit", "UpDown1", "Fun_ReaderAction", "Edit_SpPeastAction", "Edit_SelAllAction",
      "Edit_DelAction", "Edit_SaveDocAction", "Edit_BoldAction", "Edit_SuperAction",
      "Edit_LeftJustifyAction", "Edit_StyleBrushAction", "Edit_LineSpaceAction",
      "Edit_WordWrapAction", "Edit_ReadOnlyAction", "Edit_TranslationAction", "Edit_SearchAction",
      "Edit_FontAction", "BM_AddAction", "BM_ClearAction", "Edit_ViewInBrosAction",
      "Edit_InsertPicAction", "Edit_InsertTableAction", "Edit_InsertLinkAction",
      "Edit_InsertObjectAction", "Edit_InsertCharAction"};
  // Looks up an action first, then a widget with that object name; nullopt means neither exists,
  // which is reported as a failure rather than skipped.
  const auto enabled = [&w](const char* name) -> std::optional<bool> {
    const QString n = QString::fromLatin1(name);
    if (QAction* a = w.findChild<QAction*>(n)) return a->isEnabled();
    if (QWidget* widget = w.findChild<QWidget*>(n)) return widget->isEnabled();
    return std::nullopt;
  };
  const auto expectAll = [&](bool on, const char* when) {
    for (const char* name : names) {
      const auto state = enabled(name);
      if (!state) { ADD_FAILURE() << name << " does not exist"; continue; }
      EXPECT_EQ(*state, on) << name << " " << when;
    }
  };
  expectAll(false, "with no library");
  OpenLibrary();
  expectAll(true, "with a writable node selected");
  Type(u"caret");
  EXPECT_EQ(w.StatusPanelText(1), QString::fromUtf8("行:1,列:6"));
  w.Action("DB_CloseAction")->trigger();
  expectAll(false, "after the library closed");
  EXPECT_EQ(w.StatusPanelText(1), QString::fromUtf8("行:1,列:1")) << "the emptied editor's caret";
  // The colour faces grey out with their buttons: the letter of the disabled
  // face is light, that of the enabled one dark.
  const auto darkest = [](const QIcon& icon, QIcon::Mode mode) {
    const QImage face = icon.pixmap(16, 16, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    int least = 255;
    for (int y = 2; y < 11; ++y)
      for (int x = 4; x < 12; ++x)
        if (qAlpha(face.pixel(x, y)) > 128) least = std::min(least, qGray(face.pixel(x, y)));
    return least;
  };
  for (const char* name : {"ColorBtn", "BackColorBtn"}) {
    const QIcon icon = w.findChild<QToolButton*>(name)->icon();
    // Normal faces must reach below 80 and disabled faces must stay above 130.
    EXPECT_LT(darkest(icon, QIcon::Normal), 80) << name;
    EXPECT_GT(darkest(icon, QIcon::Disabled), 130) << name;
  }
}

// Each menu of the bar has an access key of its own, "操作(&O)" keeping O.
TEST_F(EditorMenusEndToEndTest, TheMenuBarsMenusHaveAccessKeysOfTheirOwn) {
  auto& w = StartWindow();
  std::map<QChar, QString> keys;
  bool operations = false;
  for (QAction* a : w.menuBar()->actions()) {
    // Only bar entries that carry a menu are checked.
    if (!a->menu()) continue;
    const QString title = a->text();
    operations = operations || title == QString::fromUtf8("操作(&O)");
    // The first '&' marks the access key; a title without one, or ending in it, fails the test.
    const qsizetype amp = title.indexOf(QLatin1Char('&'));
    ASSERT_GE(amp, 0) << title.toStdString();
    ASSERT_LT(amp + 1, title.size()) << title.toStdString();
    // Keys are compared upper-cased, so "&o" and "&O" would clash.
    const QChar key = title.at(amp + 1).toUpper();
    // emplace leaves the map unchanged for a repeated key; the message names both titles that
    // share it.
    const auto [it, added] = keys.emplace(key, title);
    EXPECT_TRUE(added) << title.toStdString() << " and " << it->second.toStdString();
  }
  EXPECT_TRUE(operations);
  // At least six menus must carry distinct keys.
  EXPECT_GE(keys.size(), 6u);
}

// ---- margin marker ---------------------------------------------------------------

TEST_F(EditorMenusEndToEndTest, TheMarginMarkerShowsAtTheCaretLineWhileALibraryIsOpen) {
  StartWindow();
  TEditorMarginMarker& marker = Tools().MarginMarker();
  const QColor strip = TEditorMarginMarker::kStripColour;
  EXPECT_EQ(strip, QColor(236, 233, 216));
  EXPECT_FALSE(marker.Shown());
  // Pixel (10, 40) lies where the strip would be; with no library it must show another colour.
  EXPECT_NE(PixelAt(Editor().viewport()->grab().toImage(), QPoint(10, 40)), strip)
      << "no strip without a library";

  auto& w = OpenLibrary();
  Type(u"第一行\r第二行\r第三行");
  Editor().SetSelection(0, 0, false);
  // With a library open and the caret set, the marker is shown.
  EXPECT_TRUE(marker.Shown());
  const QRect first = marker.MarkerRect();
  EXPECT_EQ(first.left(), 2);
  // The marker's top is the caret rectangle's top plus 3; its left edge is 2 pixels from the
  // viewport edge.
  EXPECT_EQ(first.top(), Editor().cursorRect().top() + 3);
  Editor().SetSelection(Find(u"第三行"), Find(u"第三行"), false);
  const QRect third = marker.MarkerRect();
  // A later line puts the marker lower.
  EXPECT_GT(third.top(), first.top());
  EXPECT_EQ(third.top(), Editor().cursorRect().top() + 3);

  const QImage shot = Editor().viewport()->grab().toImage();
  const QImage picture = TEditorMarginMarker::MarkerImage();
  // The picture's solid middle shows at the third line, the strip's colour
  // where the picture was and under the text's left margin.
  const QPoint inside(10, 6);
  // (10, 6) is fully opaque in the picture, so the grabbed pixel must match it exactly with no
  // blending.
  ASSERT_EQ(picture.pixelColor(inside).alpha(), 255);
  EXPECT_EQ(PixelAt(shot, third.topLeft() + inside), picture.pixelColor(inside));
  // Once the caret has moved, the first line's old marker spot shows the strip colour again.
  EXPECT_EQ(PixelAt(shot, first.topLeft() + inside), strip);
  // The strip runs the full height: x 0 near the bottom and x 19 at the top are strip, x 21 is
  // not.
  EXPECT_EQ(PixelAt(shot, QPoint(0, shot.height() - 2)), strip);
  EXPECT_EQ(PixelAt(shot, QPoint(19, 1)), strip);
  EXPECT_NE(PixelAt(shot, QPoint(21, shot.height() - 2)), strip) << "20 pixels wide";

  // Closing the library must hide the marker and remove the strip.
  w.Action("DB_CloseAction")->trigger();
  EXPECT_FALSE(marker.Shown());
  EXPECT_NE(PixelAt(Editor().viewport()->grab().toImage(), QPoint(10, 40)), strip)
      << "the strip goes with the library";
}

// ---- special paste and object properties ----------------------------------------

TEST_F(EditorMenusEndToEndTest, SpecialPastePutsTheSelectionBackAndMarksTheTextChanged) {
  OpenBody();
  Type(u"前后");
  QApplication::clipboard()->setText(QStringLiteral("粘贴的"));
  int runs = 0;
  // The runner takes the place of the dialog's exec: it counts runs and picks the last format row,
  // expected to be plain text.
  richedit::SetObjectDialogRunner([&](QDialog& d) {
    ++runs;
    auto* list = d.findChild<QListWidget*>(QStringLiteral("formats"));
    EXPECT_NE(list, nullptr);
    // Null-checked, so a missing list fails the expectation above without crashing.
    if (list) list->setCurrentRow(list->count() - 1);  // the plain text
    return int(QDialog::Accepted);
  });
  Editor().SetSelection(1, 1, false);
  // Cleared first, so GetModified below reflects only the paste.
  Editor().SetModified(false);
  window_->Action("Edit_SpPeastAction")->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Editor().GetAllText(), u"前粘贴的后");
  // The paste goes in at position 1 and the caret returns to 1, before the pasted text.
  EXPECT_EQ(Editor().GetSelection().cpMin, 1);
  EXPECT_EQ(Editor().GetSelection().cpMax, 1);
  EXPECT_TRUE(Editor().GetModified());
  // The command's shortcut is Ctrl+Alt+V.
  EXPECT_EQ(window_->Action("Edit_SpPeastAction")->shortcut(),
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));

  // Cancelled: nothing changes.
  richedit::SetObjectDialogRunner([&](QDialog&) { return ++runs, int(QDialog::Rejected); });
  // The runner uses the comma operator to count the run and then answer Rejected; the selection is
  // made so that a wrong paste would replace it and show in the text.
  Editor().SetSelection(0, 1, false);
  Editor().SetModified(false);
  window_->Action("Edit_SpPeastAction")->trigger();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Editor().GetAllText(), u"前粘贴的后");
  EXPECT_FALSE(Editor().GetModified());

  // Read-only: no dialog at all.
  SetReadOnly(true);
  // The counter stays at 2: a read-only editor never runs the dialog.
  window_->Action("Edit_SpPeastAction")->trigger();
  EXPECT_EQ(runs, 2);
}

TEST_F(EditorMenusEndToEndTest, InsertObjectPutsTheChosenPictureInAndTheCaretBack) {
  OpenBody();
  Type(u"图像");
  // The embedded objects come from the module in QUILL_BIN_DIR; the object type check below
  // depends on it.
  ASSERT_TRUE(richedit::InstallEmbeddedObjects(std::string(QUILL_BIN_DIR) + "/Zintra.so"));
  const std::string gif = dir_ / "a.gif";
  platform::testing::WriteFile(gif, picture_object::testing::MakeGif(7, 3, {{10, 0}, {10, 1}}));
  int chosen = 0;
  // The chooser takes the place of the file dialog; it counts calls and returns the GIF's path.
  richedit::SetObjectFileChooser([&](QWidget*) {
    ++chosen;
    return QString::fromStdString(gif);
  });
  QAction* insert = window_->Action("Edit_InsertObjectAction");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->text(), "插入对象");
  auto* menu = window_->menuBar()->findChild<QMenu*>(QStringLiteral("Menu_Insert"));
  ASSERT_NE(menu, nullptr);
  // The command sits in the Insert menu.
  EXPECT_TRUE(menu->actions().contains(insert));
  Editor().SetSelection(1, 1, false);
  insert->trigger();
  EXPECT_EQ(chosen, 1);
  // "图像" plus one object character makes three.
  EXPECT_EQ(Editor().TextLength(), 3);
  EXPECT_EQ(Editor().GetSelStart(), 1);
  EXPECT_EQ(Editor().GetSelLength(), 0);
  QTextCursor c(Editor().document());
  // QTextCursor::charFormat gives the format of the character before the position, so position 2
  // reads the object at index 1.
  c.setPosition(2);
  EXPECT_EQ(c.charFormat().objectType(), richedit::kGifAnimatorObject);
  // Read-only: no dialog at all.
  SetReadOnly(true);
  // Read-only: the chooser is not called, and the text stays at three characters.
  insert->trigger();
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(Editor().TextLength(), 3);
}

// Half-width and full-width conversion over the selection, else the whole text.
TEST_F(EditorMenusEndToEndTest, WidthConversionWorksOnTheSelectionOrTheWholeText) {
  OpenBody();
  Type(u"ab 12");
  // Positions 0 to 2 select "ab", which becomes full-width letters while " 12" keeps its width.
  Editor().SetSelection(0, 2, false);
  window_->Action("Edit_half2FullAction")->trigger();
  EXPECT_EQ(Editor().GetAllText(), u"\uFF41\uFF42 12");
  // With only a caret and no selection, the whole text is converted.
  Editor().SetSelection(3, 3, false);
  window_->Action("Edit_Full2HalfAction")->trigger();
  EXPECT_EQ(Editor().GetAllText(), u"ab 12");
  window_->Action("Edit_half2FullAction")->trigger();
  // The space becomes U+3000 and the digits become their full-width forms.
  EXPECT_EQ(Editor().GetAllText(), u"\uFF41\uFF42\u3000\uFF11\uFF12");
  EXPECT_TRUE(Editor().GetModified());
  SetReadOnly(true);
  // Read-only leaves the text as it was.
  window_->Action("Edit_Full2HalfAction")->trigger();
  EXPECT_EQ(Editor().GetAllText(), u"\uFF41\uFF42\u3000\uFF11\uFF12");
}

TEST_F(EditorMenusEndToEndTest, ObjectPropertiesFollowTheSelectedObjectWhenTheEditMenuOpens) {
  OpenBody();
  Type(u"图像");
  // An animated picture (an object) and a plain picture (none).
  ASSERT_TRUE(richedit::InstallEmbeddedObjects(std::string(QUILL_BIN_DIR) + "/Zintra.so"));
  const std::string gif = dir_ / "a.gif";
  platform::testing::WriteFile(gif, picture_object::testing::MakeGif(7, 3, {{10, 0}, {10, 1}}));
  Editor().SetSelection(1, 1, false);
  // The GIF goes in at 1, making 图, object, 像; the red picture then goes in at 3, the end.
  ASSERT_TRUE(Editor().InsertGif(QString::fromStdString(gif)));
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  Editor().SetSelection(3, 3, false);
  ASSERT_TRUE(Editor().InsertBitmapByBitMap(picture));
  QAction* properties = window_->Action("Edit_ObjectProAction");
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->text(), "对象属性");
  // Disabled until the edit menu refreshes it for a selected object.
  EXPECT_FALSE(properties->isEnabled());

  QMenu* edit = nullptr;
  for (QAction* a : window_->menuBar()->actions())
    if (a->text() == "编辑(&E)") edit = a->menu();
  ASSERT_NE(edit, nullptr);
  // Properties and special paste both live in the Edit menu.
  EXPECT_TRUE(edit->actions().contains(properties));
  EXPECT_TRUE(edit->actions().contains(window_->Action("Edit_SpPeastAction")));

  Editor().SetSelection(1, 2, false);  // the picture
  // The Edit menu updates its actions on aboutToShow; emitting the signal runs that refresh
  // without opening the menu.
  emit edit->aboutToShow();
  EXPECT_TRUE(properties->isEnabled());
  // SelAsTitle is enabled as well while there is a selection.
  EXPECT_TRUE(window_->Action("Edit_SelAsTitleAction")->isEnabled());
  int runs = 0;
  // The runner takes the place of exec and checks that the properties dialog is the one run.
  richedit::SetObjectDialogRunner([&](QDialog& d) {
    ++runs;
    EXPECT_EQ(d.objectName(), "objectProperties");
    return int(QDialog::Accepted);
  });
  properties->trigger();
  EXPECT_EQ(runs, 1);

  // A plain picture has no properties to show.
  Editor().SetSelection(3, 4, false);
  emit edit->aboutToShow();
  EXPECT_FALSE(properties->isEnabled());
  // With no selection, properties and SelAsTitle are both off.
  Editor().SetSelection(0, 0, false);
  emit edit->aboutToShow();
  EXPECT_FALSE(properties->isEnabled());
  EXPECT_FALSE(window_->Action("Edit_SelAsTitleAction")->isEnabled());
}

TEST_F(EditorMenusEndToEndTest, TheEditMenuChecksTheBookmarksTheNodeHas) {
  OpenBody();
  // The node's BookMarks text gives how many of the nine bookmarks are checked: "12" is capped at
  // 9, and "x" checks none.
  const struct {
    const char* count;
    int checked;
  } cases[] = {{"3", 3}, {"0", 0}, {"12", 9}, {"x", 0}};
  QAction* editMenu = nullptr;
  for (QAction* a : window_->menuBar()->actions())
    if (a->text() == "编辑(&E)") editMenu = a;
  ASSERT_NE(editMenu, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Called before each case, so the checks come from the refresh and not from the previous case.
    Tools().Links().SetBookmarkChecked(true, 9);
    body_->Info()->BookMarks = c.count;
    emit editMenu->menu()->aboutToShow();
    // Bookmarks 1 to the count are checked and the rest are cleared.
    for (int n = 1; n <= 9; ++n)
      EXPECT_EQ(window_->Action(("BookMark" + std::to_string(n) + "Action").c_str())->isChecked(),
                n <= c.checked)
          << n;
  }
}

// ---- right-click menu ---------------------------------------------------------------

TEST_F(EditorMenusEndToEndTest, TheRightClickMenuEditsTheLinkUnderTheMouse) {
  OpenBody();
  std::vector<std::pair<std::u16string, std::u16string>> opened;
  // The dialog opener is replaced by a recorder of mark-up and caption.
  Tools().Links().OpenJumpLinkDialog = [&](const std::u16string& markup,
                                           const std::u16string& caption) {
    opened.emplace_back(markup, caption);
  };
  // Enables the jump-link dialog for the right-click item.
  Tools().JumpLinkDialogAvailable(true);
  AddLink(u"甲甲");
  Type(u"和");
  // Two links separated by text, so a click can tell which one it hits.
  AddLink(u"乙乙");
  Type(u"。");
  QAction* editLink = window_->Action("Edit_EditLinkAction");
  EXPECT_FALSE(editLink->isVisible()) << "hidden outside the right-click menu";

  // A selection elsewhere stays; the menu still knows the link under the mouse.
  Editor().SetSelection(0, 1, false);
  // One position into the caption 乙乙 lies inside the second link; the selection from 0 to 1 is set
  // beforehand.
  RightClick(PointOf(Find(u"乙乙") + 1));
  QMenu* menu = Tools().EditMenu().PopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  // The popup holds the window's own actions, so contains finds the same objects.
  for (const char* name : {"Edit_CopyAction", "Edit_PasteAction", "Edit_SpPeastAction",
                           "Edit_ObjectProAction", "Edit_EditLinkAction"})
    EXPECT_TRUE(menu->actions().contains(window_->Action(name))) << name;
  EXPECT_TRUE(editLink->isVisible());
  // The earlier selection from 0 to 1 survives the click on the link.
  EXPECT_EQ(Editor().GetSelection().cpMin, 0);
  EXPECT_EQ(Editor().GetSelection().cpMax, 1);
  // Editing hands the link under the mouse to the opener and selects its caption; afterwards the
  // item hides again.
  editLink->trigger();
  CloseMenu();
  // Asserted, because opened[0] is read below.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].second, u"乙乙");
  EXPECT_FALSE(editLink->isVisible());
  EXPECT_EQ(Editor().GetSelTextW().substr(0, 2), u"乙乙");

  // Over plain text the menu has no link item; the caret goes to the click.
  Editor().SetSelection(0, 0, false);
  // Over plain text the right click moves the caret to the clicked position.
  RightClick(PointOf(Find(u"和")));
  ASSERT_NE(Tools().EditMenu().PopupMenu(), nullptr);
  EXPECT_FALSE(editLink->isVisible());
  EXPECT_EQ(Editor().GetSelStart(), Find(u"和"));
  CloseMenu();

  // Read-only: the menu, without the link item.
  SetReadOnly(true);
  // Read-only: the popup still opens, but without the link item.
  RightClick(PointOf(Find(u"甲甲") + 1));
  ASSERT_NE(Tools().EditMenu().PopupMenu(), nullptr);
  EXPECT_FALSE(editLink->isVisible());
  CloseMenu();
  // No further link was opened in read-only mode.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(EditorMenusEndToEndTest, CutFromTheMenuAsksBeforeCuttingAFlexTag) {
  OpenBody();
  // SelectNewFlexTag returns the tag's position, negative on failure.
  const int tag = SelectNewFlexTag();
  ASSERT_GE(tag, 0);
  window_->Action("Edit_CutAction")->trigger();
  // Cutting a flex tag first raises a confirmation box; the test expects the first answer to keep
  // the tag and the second to cut it.
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
  EXPECT_EQ(Find(u"<域"), tag) << "No keeps the tag";
  window_->Action("Edit_CutAction")->trigger();
  EXPECT_EQ(boxes_.Boxes.size(), 2u);
  EXPECT_EQ(Find(u"<域"), -1) << "Yes cuts it";
  // The cut tag's text reaches the clipboard.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("<域"));
}

TEST_F(EditorMenusEndToEndTest, NoRightClickMenuWithoutASelectedNode) {
  StartWindow();
  RightClick(QPoint(40, 10));
  // With no library no popup is built.
  EXPECT_EQ(Tools().EditMenu().PopupMenu(), nullptr) << "no library";
  OpenLibrary();
  // Clearing the tree selection leaves no node, so again no popup.
  window_->SelectNode(static_cast<QTreeWidgetItem*>(nullptr));
  ASSERT_EQ(window_->Session().SelectedNode(), nullptr);
  RightClick(QPoint(40, 10));
  EXPECT_EQ(Tools().EditMenu().PopupMenu(), nullptr) << "no node";
}

TEST_F(EditorMenusEndToEndTest, TheMenuKeyOpensTheMenuAtTheCaretAndTheMouseOnlyOnRelease) {
  OpenBody();
  Type(u"正文");
  // The press's own menu event (as some desktops send it) opens nothing.
  QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(40, 10),
                          Editor().viewport()->mapToGlobal(QPoint(40, 10)));
  // A mouse-reason menu event must neither open the editor's popup nor let the standard context
  // menu through.
  QCoreApplication::sendEvent(Editor().viewport(), &mouse);
  EXPECT_EQ(Tools().EditMenu().PopupMenu(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no standard menu either";

  Editor().SetSelection(1, 1, false);
  // A keyboard-reason event opens the popup at the caret, not at the event's point.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), QPoint(0, 0));
  QCoreApplication::sendEvent(&Editor(), &key);
  QMenu* menu = Tools().EditMenu().PopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  const QRect caret = Editor().cursorRect();
  // The popup's top-left is the bottom-left of the caret rectangle, mapped to global coordinates.
  EXPECT_EQ(menu->pos(), Editor().viewport()->mapToGlobal(caret.bottomLeft()));
  CloseMenu();
}

// ---- Tab and Shift+Tab -----------------------------------------------------------------

TEST_F(EditorMenusEndToEndTest, TabAndShiftTabIndentInsideTheEditorOnly) {
  auto& w = OpenBody();
  Type(u"abc");
  Editor().setFocus();
  Editor().SetSelection(1, 2, false);
  // Tab inserts a tab before the selection instead of replacing it, and the selection still covers
  // "b".
  QTest::keyClick(&Editor(), Qt::Key_Tab);
  EXPECT_EQ(Editor().GetAllText(), u"a\tbc");
  EXPECT_EQ(Editor().GetSelTextW(), u"b") << "the selection moves with the text";
  // Shift+Tab after the tab takes it out; after another character it only
  // selects that character.
  Editor().SetSelection(2, 2, false);
  // Shift+Tab with a tab just before the caret removes that tab.
  QTest::keyClick(&Editor(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Editor().GetAllText(), u"abc");
  Editor().SetSelection(2, 2, false);
  // With 'b' before the caret nothing is removed; the character is selected instead.
  QTest::keyClick(&Editor(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Editor().GetAllText(), u"abc");
  EXPECT_EQ(Editor().GetSelTextW(), u"b");

  // Over two lines the first indent moves by twice the tab count.
  Type(u"\rdef");
  Editor().SetSelection(0, Editor().TextLength(), false);
  // Over several lines Tab changes the first-line indent by twice TabCount and leaves the text
  // alone, as the next checks show.
  const int step = 2 * w.Settings().TabCount;
  QTest::keyClick(&Editor(), Qt::Key_Tab);
  EXPECT_EQ(Editor().Paragraph().GetFirstIndent(), step);
  EXPECT_EQ(Editor().GetAllText(), u"abc\rdef");
  QTest::keyClick(&Editor(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Editor().Paragraph().GetFirstIndent(), 0);

  // Other widgets keep their Tab, and so does a read-only editor.
  w.Tree()->setFocus();
  // With the tree focused, Tab stays with the tree and the text is untouched.
  QTest::keyClick(w.Tree(), Qt::Key_Tab);
  EXPECT_EQ(Editor().GetAllText(), u"abc\rdef");
  SetReadOnly(true);
  Editor().setFocus();
  Editor().SetSelection(1, 1, false);
  // A read-only editor inserts no tab.
  QTest::keyClick(&Editor(), Qt::Key_Tab);
  EXPECT_EQ(Editor().GetAllText(), u"abc\rdef");
}


// ---- animated pictures from the program's start -------------------------------------

TEST_F(EditorMenusEndToEndTest, TheStartedProgramPutsGifsIntoTheEditorAsAnimatedObjects) {
  // Uninstalled first, so any objects present afterwards come from the window's start-up.
  richedit::UninstallEmbeddedObjects();
  OpenBody();
  // A successful start shows no message box; on failure the box texts are printed.
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  const std::string gif = dir_ / "a.gif";
  platform::testing::WriteFile(gif, picture_object::testing::MakeGif(7, 3, {{10, 0}, {10, 1}}));
  Type(u"图");
  ASSERT_TRUE(Editor().InsertGif(QString::fromStdString(gif)));
  QTextCursor c(Editor().document());
  c.setPosition(2);
  EXPECT_EQ(c.charFormat().objectType(), richedit::kGifAnimatorObject);
  // The start-up also attaches an embedded-object layer to the editor's document.
  EXPECT_NE(richedit::EmbeddedObjectLayer::Find(*Editor().document()), nullptr);
}

TEST_F(EditorMenusEndToEndTest, WithoutTheModuleTheStartSaysSoAndGifsGoInStill) {
  richedit::UninstallEmbeddedObjects();
  // The module path points into dir_; the test then expects start-up to report a failed
  // registration and to install no create hook.
  TQuillEditMainForm::ZintraModulePath = dir_ / "Zintra.so";
  OpenBody();
  ASSERT_FALSE(boxes_.Boxes.empty());
  EXPECT_EQ(boxes_.Boxes[0].Caption, "注册失败");
  EXPECT_FALSE(richedit::CurrentObjectHooks().create);
  const std::string gif = dir_ / "a.gif";
  platform::testing::WriteFile(gif, picture_object::testing::MakeGif(7, 3, {{10, 0}, {10, 1}}));
  ASSERT_TRUE(Editor().InsertGif(QString::fromStdString(gif)));
  QTextCursor c(Editor().document());
  // The picture is the only content here, so position 1 reads it: an image format, not the
  // animated object type.
  c.setPosition(1);
  EXPECT_NE(c.charFormat().objectType(), richedit::kGifAnimatorObject);
  EXPECT_TRUE(c.charFormat().isImageFormat()) << "a still picture";
}

// ---- the editing actions follow the editor ----------------------------------------

TEST_F(EditorMenusEndToEndTest, CopyCutPasteUndoAndRedoFollowTheSelectionClipboardAndUndo) {
  auto& w = OpenBody();
  const auto enabled = [&](const char* name) { return w.Action(name)->isEnabled(); };
  QApplication::clipboard()->clear();
  Type(u"一二三");
  Editor().SetSelection(1, 1, false);
  // With only a caret and no selection, the selection commands are off.
  EXPECT_FALSE(enabled("Edit_CopyAction"));
  EXPECT_FALSE(enabled("Edit_CutAction"));
  EXPECT_FALSE(enabled("Edit_SelAsTitleAction"));
  EXPECT_FALSE(enabled("Edit_PasteAction")) << "an empty clipboard";
  EXPECT_TRUE(enabled("Edit_UndoAction")) << "the typing can be undone";
  // Nothing has been undone yet, so redo is off.
  EXPECT_FALSE(enabled("Edit_RedoAction"));
  // The typing also set the document-changed flag.
  EXPECT_TRUE(Tools().Commands().DocumentChanged());

  Editor().SetSelection(0, 2, false);
  // Selecting "一二" turns the three selection commands on.
  for (const char* name : {"Edit_CopyAction", "Edit_CutAction", "Edit_SelAsTitleAction"})
    EXPECT_TRUE(enabled(name)) << name;

  // The clipboard: text or a picture, not other data.
  const struct {
    const char* what;
    std::function<QMimeData*()> make;
    bool paste;
  } clips[] = {
      {"text", [] { auto* m = new QMimeData; m->setText("x"); return m; }, true},
      {"picture", [] {
         auto* m = new QMimeData;
         QImage image(4, 4, QImage::Format_RGB32);
         image.fill(Qt::blue);
         m->setImageData(image);
         return m;
       }, true},
      {"other data", [] { auto* m = new QMimeData; m->setData("application/x-other", "1"); return m; }, false},
  };
  // QClipboard::setMimeData takes ownership, so each lambda builds a fresh heap object; paste
  // follows text or image data only.
  for (const auto& clip : clips) {
    QApplication::clipboard()->setMimeData(clip.make());
    EXPECT_EQ(enabled("Edit_PasteAction"), clip.paste) << clip.what;
  }

  // Undo and redo.
  QApplication::clipboard()->setText("x");
  w.Action("Edit_UndoAction")->trigger();
  // processEvents lets the undo and redo availability changes reach the actions.
  QCoreApplication::processEvents();
  EXPECT_TRUE(enabled("Edit_RedoAction"));
  w.Action("Edit_RedoAction")->trigger();
  QCoreApplication::processEvents();
  // Redo restores the text the undo removed.
  EXPECT_EQ(Editor().GetAllText(), u"一二三");

  // Read-only: copying only.
  SetReadOnly(true);
  // In read-only mode every command that changes text is off; copying stays.
  Editor().SetSelection(0, 1, false);
  EXPECT_TRUE(enabled("Edit_CopyAction"));
  for (const char* name : {"Edit_CutAction", "Edit_SelAsTitleAction", "Edit_PasteAction",
                           "Edit_UndoAction", "Edit_RedoAction"})
    EXPECT_FALSE(enabled(name)) << name;
  SetReadOnly(false);
  EXPECT_TRUE(enabled("Edit_CutAction")) << "back as soon as the switch goes off";

  // No library: all off, and selections change nothing.
  w.Action("DB_CloseAction")->trigger();
  // Asserted, because the checks below rely on no library being open.
  ASSERT_TRUE(w.Session().OpenedDBName().empty());
  Editor().SetSelection(0, 0, false);
  for (const char* name : {"Edit_CopyAction", "Edit_PasteAction", "Edit_UndoAction",
                           "Edit_RedoAction"})
    EXPECT_FALSE(enabled(name)) << name;
}

TEST_F(EditorMenusEndToEndTest, AnUnchangedTextLeavesTheDocumentChangedFlagAlone) {
  OpenBody();
  Editor().SetSelection(0, 0, false);
  // Moving the caret in an unchanged body changes neither flag.
  EXPECT_FALSE(Editor().GetModified());
  EXPECT_FALSE(Tools().Commands().DocumentChanged());
}

// ---- Delete -------------------------------------------------------------------------

TEST_F(EditorMenusEndToEndTest, DeleteClearsTheSelectionOfAWritableEditor) {
  auto& w = StartWindow();
  QAction* del = w.Action("Edit_DelAction");
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->text(), "删除");
  // The Delete key is the command's shortcut.
  EXPECT_EQ(del->shortcut(), QKeySequence(Qt::Key_Delete));
  EXPECT_FALSE(del->isEnabled()) << "no library";
  QMenu* edit = nullptr;
  for (QAction* a : w.menuBar()->actions())
    if (a->text() == "编辑(&E)") edit = a->menu();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->actions().contains(del));

  OpenLibrary();
  EXPECT_TRUE(del->isEnabled());
  Type(u"甲乙丙");
  Editor().SetSelection(1, 2, false);
  Editor().SetModified(false);
  // The selected middle character goes, and the text is marked as changed.
  del->trigger();
  EXPECT_EQ(Editor().GetAllText(), u"甲丙");
  EXPECT_TRUE(Editor().GetModified());
  Editor().SetSelection(1, 1, false);
  del->trigger();
  EXPECT_EQ(Editor().GetAllText(), u"甲丙") << "no selection, nothing deleted";

  SetReadOnly(true);
  Editor().SetSelection(0, 1, false);
  // Read-only: the command leaves the text alone.
  del->trigger();
  EXPECT_EQ(Editor().GetAllText(), u"甲丙");
  SetReadOnly(false);

  w.Action("DB_CloseAction")->trigger();
  EXPECT_FALSE(del->isEnabled());
}

TEST_F(EditorMenusEndToEndTest, DeleteAsksBeforeDeletingAFlexTag) {
  OpenBody();
  const int tag = SelectNewFlexTag();
  ASSERT_GE(tag, 0);
  // The first Delete raises a box and keeps the tag; the second deletes it after another box.
  window_->Action("Edit_DelAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(Find(u"<域"), tag) << "No keeps the tag";
  window_->Action("Edit_DelAction")->trigger();
  EXPECT_EQ(boxes_.Boxes.size(), 2u);
  EXPECT_EQ(Find(u"<域"), -1) << "Yes deletes it";
}

TEST_F(EditorMenusEndToEndTest, TheDelKeyStaysWithTheEditorAndLeavesTheTreeAlone) {
  auto& w = OpenBody();
  // Shortcuts of a widget need the window active and the widget focused.
  const auto focus = [&w](QWidget* widget) {
    // The lambda makes the window active, focuses the widget and reports whether focus really
    // landed there.
    QApplication::setActiveWindow(&w);
    widget->setFocus();
    return QApplication::focusWidget() == widget;
  };
  QAction* del = w.Action("Edit_DelAction");
  // The spy counts how often the Delete command fires.
  QSignalSpy runs(del, &QAction::triggered);
  Type(u"abcd");
  ASSERT_TRUE(focus(&Editor()));
  // The writable editor's own key: the character after the caret, or the selection.
  Editor().SetSelection(0, 0, false);
  // The writable editor handles Delete itself, so the command never fires: first the character
  // after the caret goes, then the selection.
  QTest::keyClick(&Editor(), Qt::Key_Delete);
  EXPECT_EQ(Editor().GetAllText(), u"bcd");
  Editor().SetSelection(0, 2, false);
  QTest::keyClick(&Editor(), Qt::Key_Delete);
  EXPECT_EQ(Editor().GetAllText(), u"d");
  EXPECT_EQ(runs.count(), 0);

  // In the tree the key is not the editor's.
  Type(u"ef");
  Editor().SetSelection(0, 2, false);
  ASSERT_TRUE(focus(w.Tree()));
  // With the tree focused, the key neither fires the command nor touches the text or the 正文 node.
  QTest::keyClick(w.Tree(), Qt::Key_Delete);
  EXPECT_EQ(runs.count(), 0);
  EXPECT_EQ(Editor().GetAllText(), u"def");
  EXPECT_NE(ItemByTitle("正文"), nullptr);

  // A read-only editor leaves the key to the command, which changes nothing.
  SetReadOnly(true);
  // A read-only editor passes the key on, so the command fires once, yet the text stays.
  ASSERT_TRUE(focus(&Editor()));
  Editor().SetSelection(0, 1, false);
  QTest::keyClick(&Editor(), Qt::Key_Delete);
  EXPECT_EQ(runs.count(), 1);
  EXPECT_EQ(Editor().GetAllText(), u"def");
}

}  // namespace
}  // namespace client
