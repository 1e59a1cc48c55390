// The main window's smaller commands, the node icon picker and the library
// properties against a real server on free ports: an icon pair taken from
// the server's strip is stored with the node and comes back after a
// restart; library properties saved by the user at level 2 of the library
// come back in the tree list; the date menu, the font size box, save as, the
// status bar's tag panel and the colour buttons on a writable node.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTextBlock>
#include <QToolButton>

#include "client/core/LibraryProperties.h"
#include "client/core/MainWindowRules.h"
#include "client/core/NodeIcon.h"
#include "client/dialogs/Customiconfrm.h"
#include "client/dialogs/Properfram.h"
#include "client/dialogs/QtText.h"
#include "client/main/MainCommands.h"
#include "client/main/ZHintWindow.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/RightsText.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

using foundation::Ansi;

// A strip of n icons in rows of six on a magenta ground, icon i with a dot
// of its own colour.
QImage IconStrip(int n) {
  QImage img(96, (n + 5) / 6 * 16, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  for (int i = 0; i < n; ++i)
    p.fillRect(i % 6 * 16 + 2, i / 6 * 16 + 2, 11, 11, QColor(i * 20, 90, 30));
  return img;
}

class MainCommandsEndToEndTest : public testing::MainWindowEndToEndTest {
 protected:
  void TearDown() override {
    SetMainCommandHooks({});
    MainWindowEndToEndTest::TearDown();
  }
  // A new library with one node below the root, selected.
  TTreeNode* LibraryWithNode(TQuillEditMainForm& w, const char* library, const char* node) {
    Input(library);
    w.Action("DB_NewAction")->trigger();
    EXPECT_EQ(w.Session().OpenedDBName(), std::string(library) + ".QLRY");
    TTreeNode* added = w.Session().AddNode(w.NodeOf(ItemByTitle(library)), Ansi(node));
    if (!added) return nullptr;
    w.SelectNode(ItemByTitle(node));
    EXPECT_TRUE(w.Session().IsDocEditable());
    return added;
  }
  void Reopen(const char* library) {
    CloseWindow();
    auto& again = StartWindow();
    OpenFromDialog(QString::fromUtf8(library));
    again.Action("DB_OpenAction")->trigger();
    ASSERT_EQ(again.Session().OpenedDBName(), library);
  }
};

TEST_F(MainCommandsEndToEndTest, ANodeIconFromTheServerStripIsStoredAndReadBack) {
  const std::string icons = srv_->State().IconsFolder();
  ASSERT_FALSE(icons.empty());
  QDir().mkpath(QString::fromStdString(icons));
  ASSERT_TRUE(IconStrip(8).save(QString::fromStdString(icons + "icons.bmp"), "BMP"));

  auto& w = StartWindow();
  TTreeNode* node = LibraryWithNode(w, "Icons", "带图标的标题");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(w.Action("Tree_ChangeIconAction")->isEnabled());
  dialogs_.push_back([](QDialog& d) {
    auto& picker = dynamic_cast<TCustomIconForm&>(d);
    EXPECT_EQ(picker.Page(), TCustomIconForm::SelType) << "the node has no icon yet";
    picker.GetFromSvrBtnClick();
    EXPECT_EQ(picker.IconCount(), 12) << "two rows of six cells";
    auto* list = picker.findChild<QListWidget*>("IconListView");
    list->item(6)->setSelected(true);  // "7": normal
    picker.NextBtnClick();
    list->item(1)->setSelected(true);  // "2": selected
    picker.NextBtnClick();
    picker.OKBtnClick();
    return picker.result();
  });
  w.Action("Tree_ChangeIconAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
  ASSERT_TRUE(node->OwnIcon.Valid);
  EXPECT_TRUE(node->Info()->InfoChanged);
  w.Action("Edit_SaveDocAction")->trigger();
  EXPECT_FALSE(node->Info()->InfoChanged) << ::testing::PrintToString(boxes_.Texts());
  const std::string stored = node->Info()->NodeIcon;

  Restart();
  ConfigureClient();
  Reopen("Icons.QLRY");
  QTreeWidgetItem* item = ItemByTitle("带图标的标题");
  ASSERT_NE(item, nullptr);
  TTreeNode* back = window_->NodeOf(item);
  EXPECT_EQ(back->Info()->NodeIcon, stored);
  ASSERT_TRUE(back->OwnIcon.Valid);
  QImage pair;
  ASSERT_TRUE(pair.loadFromData(reinterpret_cast<const uchar*>(back->OwnIcon.Bitmap.data()),
                                static_cast<int>(back->OwnIcon.Bitmap.size()), "BMP"));
  EXPECT_EQ(pair.size(), QSize(32, 16));
  EXPECT_EQ(pair.pixelColor(5, 5), QColor(6 * 20, 90, 30)) << "icon 7 is the normal one";
  EXPECT_EQ(pair.pixelColor(16 + 5, 5), QColor(1 * 20, 90, 30)) << "icon 2 the selected one";

  // Opened again, the picker starts on the normal page with the two icons.
  window_->SelectNode(item);
  dialogs_.push_back([](QDialog& d) {
    auto& picker = dynamic_cast<TCustomIconForm&>(d);
    EXPECT_EQ(picker.Page(), TCustomIconForm::SelNormalType);
    EXPECT_EQ(picker.IconCount(), 2);
    return 2;
  });
  window_->Action("Tree_ChangeIconAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
  if (const char* shot = std::getenv("QUILL_SCREENSHOT_ICONS")) {
    TCustomIconForm picker(window_.get(), window_->Link(), window_->Prompter(), "127.0.0.1",
                           "wang");
    picker.show();
    picker.GetFromSvrBtnClick();
    picker.findChild<QListWidget*>("IconListView")->item(6)->setSelected(true);
    QCoreApplication::processEvents();
    picker.grab().save(shot);
  }
}

TEST_F(MainCommandsEndToEndTest, LibraryPropertiesAreSavedAndReadBack) {
  auto& w = StartWindow();
  Input("Props");
  w.Action("DB_NewAction")->trigger();
  ASSERT_EQ(w.Session().OpenedDBName(), "Props.QLRY");
  QTreeWidgetItem* rootItem = ItemByTitle("Props");
  ASSERT_NE(rootItem, nullptr);
  TTreeNode* root = w.NodeOf(rootItem);
  const std::string wangId = w.Session().Identity().UserID;
  const std::string liId = LoginId("li");

  // A new library's text is empty: nobody may change its properties here.
  dialogs_.push_back([](QDialog& d) {
    auto& form = dynamic_cast<TProPerForm&>(d);
    form.show();
    EXPECT_FALSE(form.OkButton()->isVisible());
    return 2;
  });
  w.Action("File_DBProAction")->trigger();

  // wang reads and writes the library, li only reads it.
  w.SelectNode(rootItem);
  ASSERT_EQ(w.Session().SelectedNode(), root);
  ASSERT_TRUE(w.Session().IsDocEditable());
  root->Info()->OpenRights =
      foundation::BuildRightsText({{wangId}, {liId}}, foundation::TRightsTextForm::Client).Text;
  root->Info()->InfoChanged = true;
  ASSERT_TRUE(w.Session().SaveCurrentNode());
  ASSERT_FALSE(root->Info()->InfoChanged) << ::testing::PrintToString(boxes_.Texts());
  // The library's text in the tree list follows the root's with the next
  // rebuild of the index, which adding a node makes.
  ASSERT_NE(w.Session().AddNode(root, Ansi("第一章")), nullptr);
  ASSERT_TRUE(w.Session().OpenLibrary("Props.QLRY", false));
  ASSERT_EQ(ReadLibraryProperties(w.Session().TreeFileBytes()).OpenRights, root->Info()->OpenRights)
      << ::testing::PrintToString(boxes_.Texts());

  dialogs_.push_back([](QDialog& d) {
    auto& form = dynamic_cast<TProPerForm&>(d);
    form.show();
    EXPECT_TRUE(form.OkButton()->isVisible());
    form.findChild<QLineEdit*>("TitleEdit")->setText(QStringLiteral("文档库"));
    form.findChild<QLineEdit*>("KeyWordEdit")->setText(QStringLiteral("关键词"));
    form.findChild<QLineEdit*>("AuthorEdit")->setText(QStringLiteral("王"));
    form.findChild<QPlainTextEdit*>("DababaseMemo")->setPlainText(QStringLiteral("第一行\n第二行"));
    form.OkBtnClick();
    return form.result();
  });
  w.Action("File_DBProAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  // The window fetched the tree list anew.
  const auto fresh = ReadLibraryProperties(w.Session().TreeFileBytes());
  EXPECT_EQ(fresh.Values[kPropTitle], Ansi("文档库"));
  EXPECT_EQ(fresh.Values[kPropKeyWord], Ansi("关键词"));
  EXPECT_EQ(fresh.Values[kPropMemo], Ansi("第一行\r\n第二行"));

  // After a restart the dialog shows them; li sees them without OK.
  Restart();
  ConfigureClient();
  Reopen("Props.QLRY");
  dialogs_.push_back([](QDialog& d) {
    auto& form = dynamic_cast<TProPerForm&>(d);
    form.show();
    EXPECT_EQ(form.findChild<QLineEdit*>("TitleEdit")->text(), QStringLiteral("文档库"));
    EXPECT_EQ(form.findChild<QLineEdit*>("AuthorEdit")->text(), QStringLiteral("王"));
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("DababaseMemo")->toPlainText(),
              QStringLiteral("第一行\n第二行"));
    if (const char* shot = std::getenv("QUILL_SCREENSHOT_PROPERTIES")) form.grab().save(shot);
    return 2;
  });
  window_->Action("File_DBProAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());

  CloseWindow();
  foundation::WriteConfig(foundation::CFGLOGININFO, "UserName", "li");
  window_ = std::make_unique<TQuillEditMainForm>();
  dialogs_.push_back([](QDialog& d) {
    auto& login = dynamic_cast<TLoginForm&>(d);
    login.findChild<QLineEdit*>("PwdEdit")->setText("pw");
    login.OkBtnClick();
    return login.result();
  });
  ASSERT_TRUE(window_->Start());
  EXPECT_EQ(window_->Session().Identity().UserName, "li");
  OpenFromDialog("Props.QLRY");
  window_->Action("DB_OpenAction")->trigger();
  ASSERT_EQ(window_->Session().OpenedDBName(), "Props.QLRY");
  dialogs_.push_back([](QDialog& d) {
    auto& form = dynamic_cast<TProPerForm&>(d);
    form.show();
    EXPECT_FALSE(form.OkButton()->isVisible()) << "li reads the library only";
    EXPECT_EQ(form.findChild<QLineEdit*>("KeyWordEdit")->text(), QStringLiteral("关键词"));
    return 2;
  });
  window_->Action("File_DBProAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(MainCommandsEndToEndTest, SaveAsIsOfferedOnlyWithALibraryAndTheEditorShown) {
  auto& w = StartWindow();
  QAction* saveAs = w.Action("Edit_SaveDocAsAction");
  EXPECT_FALSE(saveAs->isEnabled()) << "no library yet";
  ASSERT_NE(LibraryWithNode(w, "SaveAs", "页"), nullptr);
  EXPECT_TRUE(saveAs->isEnabled());
  w.SetEditActionsEnabled(false);  // as while the HTML view covers the editor
  EXPECT_FALSE(saveAs->isEnabled());
  w.SetEditActionsEnabled(true);
  w.Action("DB_CloseAction")->trigger();
  EXPECT_FALSE(saveAs->isEnabled()) << "closed with the library";
}

TEST_F(MainCommandsEndToEndTest, SmallCommandsOnAWritableNode) {
  auto& w = StartWindow();
  TMainCommands& c = *w.Commands();
  EXPECT_FALSE(w.Action("Edit_FindAllAction")->isEnabled()) << "a command without effect";
  EXPECT_FALSE(w.findChild<QLineEdit*>("FontSizeEdit")->isEnabled()) << "no library yet";
  EXPECT_FALSE(w.Action("Fun_ReaderAction")->isEnabled());
  TTreeNode* node = LibraryWithNode(w, "Cmds", "命令");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(w.findChild<QLineEdit*>("FontSizeEdit")->isEnabled());
  auto* editor = w.Editor();

  // The date menu: the configured patterns, a separator, the lunar date last.
  foundation::WriteConfig("CFGROOT", "TimeFormat", "yyyy-mm-dd|-|hh:nn");
  c.Menu_DataTimePopup();
  const auto actions = c.DataTimeMenu()->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[0]->text().size(), 10);
  EXPECT_EQ(actions[2]->text().size(), 5);
  editor->SetSelText(u"前后");
  editor->SetSelection(1, 1, false);
  const QString date = actions[0]->data().toString();
  c.DataTimePopupMenuClick(actions[0]);
  EXPECT_EQ(QString::fromStdU16String(editor->GetAllText()).left(12), "前" + date + "后");
  EXPECT_EQ(editor->GetSelection().cpMin, 1 + date.size()) << "the caret after the text";
  EXPECT_EQ(editor->GetSelLength(), 0);

  // The size box: letters and 0 change nothing, 2000 becomes 1638.
  auto* size = w.findChild<QLineEdit*>("FontSizeEdit");
  editor->SetSelection(0, 1, false);
  size->setText("12");
  EXPECT_EQ(editor->SelAttributes().GetSize(), 12);
  size->setText("abc");
  size->setText("0");
  EXPECT_EQ(editor->SelAttributes().GetSize(), 12);
  size->setText("2000");
  EXPECT_EQ(size->text(), "1638");
  EXPECT_EQ(editor->SelAttributes().GetSize(), 1638);
  // Moving the caret shows its font in the boxes and changes nothing.
  editor->SetSelection(4, 5, false);
  EXPECT_NE(size->text(), "1638");
  EXPECT_EQ(size->text(), QString::number(editor->SelAttributes().GetSize()));
  editor->SetSelection(0, 1, false);
  EXPECT_EQ(size->text(), "1638");
  editor->SetSelection(4, 5, false);
  EXPECT_NE(editor->SelAttributes().GetSize(), 1638) << "showing applies nothing";

  // Colour buttons: the palette's default entry on the background button
  // gives the editor's own background; its number becomes the caption.
  TMainCommandHooks hooks;
  hooks.Palette = [](QWidget*, QPoint, int, std::optional<TColourValue>, TColourValue&) {
    return TPaletteAnswer::DefaultEntry;
  };
  SetMainCommandHooks(hooks);
  c.BackColorBtnClick();
  const QColor base = editor->palette().color(QPalette::Base);
  const auto background = static_cast<TColourValue>(base.red() | base.green() << 8 | base.blue() << 16);
  EXPECT_EQ(w.findChild<QToolButton*>("BackColorBtn")->property("Caption").toString(),
            QString::number(background));
  EXPECT_EQ(static_cast<TColourValue>(editor->SelAttributes().GetBackColor()), background);
  c.ColorBtnClick();
  EXPECT_EQ(w.findChild<QToolButton*>("ColorBtn")->property("Caption").toString(), "0");
  // With a caption the face applies it without the palette.
  hooks.Palette = [](QWidget*, QPoint, int, std::optional<TColourValue>, TColourValue&) {
    ADD_FAILURE() << "no palette for a click on the face";
    return TPaletteAnswer::NoChoice;
  };
  SetMainCommandHooks(hooks);
  w.findChild<QToolButton*>("ColorBtn")->setProperty("Caption", "255");
  c.ColorBtnClick();
  EXPECT_EQ(editor->SelAttributes().GetColor(), 255);

  // Save as: RTF before any kind was chosen, then TXT from its menu item.
  platform::testing::TempDir out;
  std::vector<QString> titles;
  hooks.SaveFileName = [&](QWidget*, const QString& title, const QString&, const QString& name) {
    titles.push_back(title);
    EXPECT_EQ(name, QStringLiteral("命令"));
    return QString::fromStdString(out / (title.endsWith("TXT") ? "a" : "b"));
  };
  SetMainCommandHooks(hooks);
  w.Action("Edit_SaveDocAsAction")->trigger();
  w.findChild<QAction*>("XT1")->trigger();
  ASSERT_EQ(titles, (std::vector<QString>{"另存为 - RTF", "另存为 - TXT"}));
  EXPECT_TRUE(platform::testing::ReadFile(out / "b.rtf").starts_with("{\\rtf"));
  EXPECT_EQ(platform::testing::ReadFile(out / "a.txt"),
            platform::Utf8ToAnsi("前" + date.toStdString() + "后\r\n"));
  EXPECT_EQ(c.SaveAsKind(), kSaveAsTxt);

  // The tag panel: a hint over panel 2, none elsewhere.
  auto* status = w.statusBar();
  auto* tagPanel = status->findChild<QLabel*>("StatusPanel2");
  const QPoint over = tagPanel->geometry().center();
  c.StatusBar1MouseMove(over);
  ASSERT_NE(c.StatusHint(), nullptr);
  EXPECT_EQ(c.StatusHint()->ShownText(), QStringLiteral("标签（双击设置）..."));
  c.StatusBar1MouseMove(status->findChild<QLabel*>("StatusPanel0")->geometry().center());
  EXPECT_EQ(c.StatusHint(), nullptr);
  // A double click on panel 2 runs the tag command when the window has one.
  int tagRuns = 0;
  QAction* tag = w.Action("Tree_TagAction");
  if (!tag) {
    tag = new QAction(&w);
    tag->setObjectName("Tree_TagAction");
  }
  QObject::connect(tag, &QAction::triggered, [&tagRuns] { ++tagRuns; });
  tag->setEnabled(true);
  const int before = tagRuns;
  dialogs_.push_back([](QDialog&) { return 2; });  // a real tag command asks first
  c.StatusBar1MouseDown(over.x());
  c.StatusBar1DblClick();
  EXPECT_EQ(tagRuns, before + 1);
  c.StatusBar1MouseDown(status->findChild<QLabel*>("StatusPanel1")->geometry().center().x());
  c.StatusBar1DblClick();
  EXPECT_EQ(tagRuns, before + 1);
  dialogs_.clear();

  // Always on top, twice; the window keeps its place.
  const QRect where = w.geometry();
  w.Action("Fun_OnTopAction")->trigger();
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(w.Action("Fun_OnTopAction")->isChecked());
  w.Action("Fun_OnTopAction")->trigger();
  EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w.geometry(), where);

  // Areas: hiding the tree and the tool bar.
  w.Action("Fun_ShowTreeViewAction")->trigger();
  EXPECT_FALSE(w.Tree()->isVisible());
  w.Action("Fun_ShowTreeViewAction")->trigger();
  EXPECT_TRUE(w.Tree()->isVisible());
  w.Action("Fun_ShowToolBarAction")->trigger();
  EXPECT_FALSE(w.findChild<QToolBar*>("ToolBar1")->isVisible());

  // Reading mode: the text as a page.
  QString page;
  hooks.ShowReader = [&page](QWidget*, const QString& file) {
    page = QString::fromStdString(platform::AnsiToUtf8(platform::testing::ReadFile(file.toStdString())));
  };
  QString opened;
  hooks.OpenUrl = [&opened](const QString& address) { opened = address; };
  SetMainCommandHooks(hooks);
  w.Action("Fun_ReaderAction")->trigger();
  EXPECT_TRUE(page.contains("前" + date + "后<br>")) << page.toStdString();
  EXPECT_TRUE(page.endsWith("</body>\n</html>\r\n"));
  w.Action("About_WebHomeAction")->trigger();
  EXPECT_EQ(opened, QString::fromLatin1(kWebHomeAddress));

  // Colouring: the languages of PLconfig.ini (the defaults when it is
  // missing); nine selected characters are not coloured, ten are, and text
  // outside code page 936 survives.
  c.SetPLConfigFile(out / "PLconfig.ini");
  c.BuildStyleColorMenu();
  QAction* cpp = nullptr;
  for (QAction* a : c.StyleColorMenu()->actions())
    if (a->text() == QStringLiteral("c\\c++")) cpp = a;
  ASSERT_NE(cpp, nullptr);
  const std::u16string source = u"int a; // \uD55C\uAE00 \U0001F600\rreturn a;";
  editor->SetAllText(source);
  boxes_.Boxes.clear();
  editor->SetSelection(0, 9, false);
  c.StyleColorItemClick(cpp);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"请先选择需要高亮的内容。"});
  EXPECT_EQ(editor->GetAllText(), source);
  editor->SetSelection(0, 10, false);
  c.StyleColorItemClick(cpp);
  EXPECT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(editor->GetAllText(), source) << "colouring changes no character";
  editor->SetSelection(0, static_cast<int>(editor->GetAllText().size()), false);
  c.StyleColorItemClick(cpp);
  EXPECT_EQ(editor->GetAllText(), source) << "text outside code page 936 survives";
  editor->SetSelection(0, 3, false);
  EXPECT_TRUE(editor->SelAttributes().GetStyle().count(richedit::fsBold)) << "a keyword";
  // A line break inside the selection stays a line break.
  editor->SetAllText(u"int a;\vreturn a;");
  editor->SetSelection(0, 16, false);
  c.StyleColorItemClick(cpp);
  EXPECT_EQ(editor->GetAllText(), u"int a;\vreturn a;");
  EXPECT_EQ(editor->document()->firstBlock().text(), QStringLiteral("int a;\u2028return a;"));
}

}  // namespace
}  // namespace client
