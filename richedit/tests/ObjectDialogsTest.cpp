/*
 * Tests the rich edit control's object dialogs and the helpers behind them. It covers which Paste
 * Special formats clipboard data offers, how embedded objects are stripped from RTF, and how a
 * dialog's location line is built. It also covers the Properties dialog, the popup menu item,
 * Paste Special and Insert Object. The fixture loads the embedded-object library before each test;
 * afterwards it resets the dialog runner and file chooser and unloads the library. Tests install a
 * runner lambda that reads or sets the dialog's named children and returns Accepted or Rejected,
 * so no modal dialog appears, and a chooser lambda supplies the picked file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>

#include "picture_object/tests/PictureFixtures.h"
#include "platform/tests/TestSupport.h"
#include "richedit/EmbeddedObject.h"
#include "richedit/ObjectDialogs.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace richedit {
namespace {

using Kind = PasteSpecialEntry::Kind;

TEST(ObjectDialogs, PasteSpecialEntriesFollowTheClipboard) {
  // Reduces the entries to their kinds so a whole list is checked in one expectation.
  auto kinds = [](const QMimeData& d) {
    std::vector<Kind> out;
    for (const PasteSpecialEntry& e : PasteSpecialEntries(d)) out.push_back(e.kind);
    return out;
  };
  QMimeData text;
  text.setText("x");
  EXPECT_EQ(kinds(text), std::vector<Kind>{Kind::text});
  QMimeData rich;
  rich.setData("text/rtf", "{\\rtf1 x}");
  rich.setText("x");
  rich.setImageData(QImage(2, 2, QImage::Format_RGB32));
  // RTF yields two entries, with objects and without, ahead of plain text and then the bitmap;
  // this is the order the dialog lists them in.
  EXPECT_EQ(kinds(rich), (std::vector<Kind>{Kind::richText, Kind::richTextWithoutObjects,
                                            Kind::text, Kind::bitmap}));
  QMimeData other;
  // application/rtf counts as rich text too, under the same two format names.
  other.setData("application/rtf", "{\\rtf1 y}");
  std::vector<PasteSpecialEntry> entries = PasteSpecialEntries(other);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].formatName, "Rich Text Format");
  EXPECT_EQ(entries[1].formatName, "Rich Text Format Without Objects");
  // Data with no known format offers no entry at all.
  EXPECT_TRUE(PasteSpecialEntries(QMimeData()).empty());
}

// Each object group is replaced by the content of its result, or dropped when it has none. Escaped
// braces in the text don't open or close groups, and \bin data is skipped whole even when it holds
// braces. A control word that merely begins with "object" is kept, and input whose groups never
// close comes back unchanged.
TEST(ObjectDialogs, RtfWithoutObjectsKeepsWhatTheyShow) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"no object", "{\\rtf1 abc}", "{\\rtf1 abc}"},
      {"object with a result", "{\\rtf1 a{\\object{\\*\\objdata 01}{\\result{\\pict 00}}}b}",
       "{\\rtf1 a{\\pict 00}b}"},
      {"object without a result", "{\\rtf1 a{\\object\\objemb{\\*\\objdata 0102}}b}",
       "{\\rtf1 ab}"},
      {"two objects and braces in text",
       "{\\rtf1 \\{{\\object{\\result x}}\\}{\\object{\\result{y}}}}", "{\\rtf1 \\{ x\\}{y}}"},
      {"binary data with braces", "{\\rtf1 {\\object{\\*\\objdata\\bin2 }{}}z}", "{\\rtf1 z}"},
      {"a longer word is no object", "{\\rtf1 {\\objectx 1}}", "{\\rtf1 {\\objectx 1}}"},
      {"cut short", "{\\rtf1 {\\object{\\result x}", "{\\rtf1 {\\object{\\result x}"},
  };
  // The case's name goes into the failure message.
  for (const Case& c : cases) EXPECT_EQ(RtfWithoutObjects(c.in), c.out) << c.name;
}

TEST(ObjectDialogs, LocationWithAndWithoutTitle) {
  // A title that is empty or only spaces leaves just the application name; otherwise the trimmed
  // title comes first, joined by " - ".
  EXPECT_EQ(ObjectLocation("  ", "Quillary"), "Quillary");
  EXPECT_EQ(ObjectLocation("", "Quillary"), "Quillary");
  EXPECT_EQ(ObjectLocation(" Notes ", "Quillary"), "Notes - Quillary");
}

class ObjectDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QUILL_BIN_DIR is where the build puts the library; if it can't be installed the test stops
    // here.
    ASSERT_TRUE(InstallEmbeddedObjects(std::string(QUILL_BIN_DIR) + "/Zintra.so"));
  }
  void TearDown() override {
    // Empty functions bring back the default runner and chooser, so later tests never call lambdas
    // holding this test's locals.
    SetObjectDialogRunner({});
    SetObjectFileChooser({});
    UninstallEmbeddedObjects();
  }
  QString Gif() {
    std::string path = dir / "a.gif";
    // The picture is 7 by 3, the size the properties test expects back.
    platform::testing::WriteFile(path, picture_object::testing::MakeGif(7, 3, {{10, 0}, {10, 1}}));
    return QString::fromStdString(path);
  }
  // An editor holding "ab", the object, "cd"; the object selected when asked.
  void Fill(TCustomRichEdit20& edit, bool selectObject) {
    edit.SetSelText(u"ab");
    ASSERT_TRUE(edit.InsertGif(Gif()));
    edit.SetSelText(u"cd");
    QTextCursor c = edit.textCursor();
    // The object is the single character at position 2, after "ab": 2..3 selects only it, while
    // 0..3 also takes "ab", which is not exactly one object.
    c.setPosition(selectObject ? 2 : 0);
    c.setPosition(3, QTextCursor::KeepAnchor);
    edit.setTextCursor(c);
  }

  // Belongs to the fixture, so the GIF file lasts as long as the test.
  platform::testing::TempDir dir;
};

TEST_F(ObjectDialogsTest, PropertiesOfTheSelectedObject) {
  TCustomRichEdit20 edit;
  Fill(edit, true);
  std::optional<SelectedObjectInfo> info = SelectedObject(edit);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fullTypeName, "GifAnimator Class");
  EXPECT_EQ(info->pictureSize, QSize(7, 3));

  // A blank title leaves the location as the application name alone.
  edit.SetTitle("  ");
  QApplication::setApplicationDisplayName("Quillary");
  QString title, location;
  SetObjectDialogRunner([&](QDialog& d) {
    title = d.windowTitle();
    // The label is found by its object name "location".
    if (auto* l = d.findChild<QLabel*>("location")) location = l->text();
    return int(QDialog::Accepted);
  });
  EXPECT_TRUE(ObjectPropertiesDialog(edit));
  EXPECT_EQ(title, "GifAnimator Class Properties");
  EXPECT_EQ(location, "Quillary");
  SetObjectDialogRunner([](QDialog&) { return int(QDialog::Rejected); });
  EXPECT_FALSE(ObjectPropertiesDialog(edit));

  // Not exactly one object selected: no dialog at all.
  int runs = 0;
  // The comma expression counts the run, then accepts.
  SetObjectDialogRunner([&](QDialog&) { return ++runs, int(QDialog::Accepted); });
  Fill(edit, false);
  EXPECT_FALSE(SelectedObject(edit));
  EXPECT_FALSE(ObjectPropertiesDialog(edit));
  EXPECT_EQ(runs, 0);
}

TEST_F(ObjectDialogsTest, PopupMenuGainsThePropertiesItem) {
  TCustomRichEdit20 edit;
  Fill(edit, true);
  QMenu empty;
  ASSERT_TRUE(AddObjectMenuItems(empty, edit));
  // An empty menu gets the Properties item alone, with no separator.
  ASSERT_EQ(empty.actions().size(), 1);
  EXPECT_EQ(empty.actions()[0]->text(), "GifAnimator Class Properties");

  QMenu own;
  own.addAction("Copy");
  ASSERT_TRUE(AddObjectMenuItems(own, edit));
  // A menu with items gets a separator first, putting Properties at index 2.
  ASSERT_EQ(own.actions().size(), 3);
  EXPECT_TRUE(own.actions()[1]->isSeparator());
  int runs = 0;
  SetObjectDialogRunner([&](QDialog&) { return ++runs, int(QDialog::Accepted); });
  // Triggering the item opens the dialog through the runner.
  own.actions()[2]->trigger();
  EXPECT_EQ(runs, 1);

  Fill(edit, false);
  QMenu none;
  // Without a single selected object the menu is left untouched and false is returned.
  EXPECT_FALSE(AddObjectMenuItems(none, edit));
  EXPECT_TRUE(none.actions().isEmpty());
}

// The control's own right-click menu: its popup menu (or standard editing
// menu) with the selected object's Properties item after it, while
// AutoVerbMenu is on; a given menu is copied, never changed.
TEST_F(ObjectDialogsTest, TheControlsMenuOffersTheSelectedObjectsProperties) {
  TCustomRichEdit20 edit;
  Fill(edit, true);
  EXPECT_TRUE(edit.GetAutoVerbMenu());
  const QString properties = QStringLiteral("GifAnimator Class Properties");

  // With no popup menu set, the standard editing menu comes back with Properties after a
  // separator.
  std::unique_ptr<QMenu> standard = edit.GetPopupMenu(QPoint(1, 1));
  const QList<QAction*> items = standard->actions();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items.back()->text(), properties);
  EXPECT_TRUE(items[items.size() - 2]->isSeparator());
  int runs = 0;
  SetObjectDialogRunner([&](QDialog&) { return ++runs, int(QDialog::Accepted); });
  items.back()->trigger();
  EXPECT_EQ(runs, 1);

  QMenu empty, own;
  own.addAction("Copy");
  const struct {
    const char* name;
    QMenu* popup;
    bool autoVerbMenu, objectSelected;
    QStringList expected;
  } cases[] = {
      {"empty menu", &empty, true, true, {properties}},
      {"own menu", &own, true, true, {"Copy", "", properties}},
      {"auto verb menu off", &own, false, true, {"Copy"}},
      {"no object selected", &own, true, false, {"Copy"}},
      {"empty menu, nothing selected", &empty, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first keeps Fill's positions 2 and 3 valid for every case.
    edit.Clear();
    Fill(edit, c.objectSelected);
    edit.SetPopupMenu(c.popup);
    edit.SetAutoVerbMenu(c.autoVerbMenu);
    QStringList texts;
    const std::unique_ptr<QMenu> menu = edit.GetPopupMenu(QPoint(1, 1));
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, c.expected);
  }
  // The menus given were copied, so they keep only their own items.
  EXPECT_EQ(own.actions().size(), 1);
  EXPECT_TRUE(empty.actions().isEmpty());
  edit.SetAutoVerbMenu(true);
  edit.SetPopupMenu(nullptr);
  edit.Clear();
  Fill(edit, false);
  const std::unique_ptr<QMenu> plain = edit.GetPopupMenu(QPoint(1, 1));
  // With nothing selected, even the standard menu gains no Properties item.
  for (QAction* a : plain->actions()) EXPECT_NE(a->text(), properties);
}

TEST_F(ObjectDialogsTest, PasteSpecialAsPlainTextInsertsTextNotAnObject) {
  TCustomRichEdit20 edit;
  // The clipboard takes ownership of the data.
  auto* data = new QMimeData;
  data->setText("plain words");
  data->setData("text/rtf", "{\\rtf1 rich {\\b words}}");
  QApplication::clipboard()->setMimeData(data);
  SetObjectDialogRunner([](QDialog& d) {
    auto* list = d.findChild<QListWidget*>("formats");
    // The "formats" list is set to the plain-text row before accepting.
    for (int i = 0; list && i < list->count(); ++i)
      if (list->item(i)->text() == "Unformatted text") list->setCurrentRow(i);
    return int(QDialog::Accepted);
  });
  EXPECT_TRUE(PasteSpecialDialog(edit));
  // Only the plain text arrives; the RTF would have brought "rich words" in bold.
  EXPECT_EQ(edit.GetAllText(), u"plain words");
  SetObjectDialogRunner([](QDialog&) { return int(QDialog::Rejected); });
  EXPECT_FALSE(PasteSpecialDialog(edit));
  // A rejected dialog leaves the text unchanged.
  EXPECT_EQ(edit.GetAllText(), u"plain words");
}

TEST_F(ObjectDialogsTest, InsertObjectInsertsTheChosenPicture) {
  TCustomRichEdit20 edit;
  // An empty path means the choice was cancelled, so nothing is inserted.
  SetObjectFileChooser([](QWidget*) { return QString(); });
  EXPECT_FALSE(InsertObjectDialog(edit));
  QString gif = Gif();
  SetObjectFileChooser([gif](QWidget*) { return gif; });
  EXPECT_TRUE(InsertObjectDialog(edit));
  QTextCursor c(edit.document());
  // The format before position 1 is that of the first character, where the object was inserted.
  c.setPosition(1);
  EXPECT_EQ(c.charFormat().objectType(), kGifAnimatorObject);
  // With objects disallowed, the dialog fails even though a file is chosen.
  edit.SetAllowObjects(false);
  EXPECT_FALSE(InsertObjectDialog(edit));
}

}  // namespace
}  // namespace richedit
