// Against a real server on free ports, through the main window: a node
// whose body the client could not read whole protects only that body. A
// user with read-write rights still tags, renames and deletes it, saves and
// adds its attachments and closes the library; the status bar keeps saying
// why the body cannot be edited; the stored body stays.
#include <gtest/gtest.h>

#include <QAction>
#include <functional>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "client/dialogs/QtText.h"
#include "client/main/AdjunctActions.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "foundation/AnsiText.h"
#include "platform/Base64.h"
#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

using foundation::Ansi;
using platform::testing::WriteFile;
using testing::WaitFor;

// A body the editor reads only in part: its groups never close.
std::string CutShortBody() {
  return "{\\rtf1\\ansi kept words {\\b bold " + std::string(2000, 'x');
}

class UnreadNodeEndToEndTest : public testing::MainWindowEndToEndTest {
 protected:
  // Another user, "li" (logged in, the library's tree read), stores the
  // node's body.
  void StoreBodyAsLi(const std::string& library, const std::string& tid,
                     const std::string& body) {
    ASSERT_GE(Op("li", "SETDBDOC",
                 {{"SETDBDOC", library}, {"TID", tid},
                  {"BINARYSTREAM", platform::Base64Encode(body)}})
                  .Code(),
              0);
  }
};

TEST_F(UnreadNodeEndToEndTest, OnlyTheBodyOfANodeNotReadWholeIsProtected) {
  platform::testing::TempDir in;
  WriteFile(in / "plan.txt", "the attached plan");
  auto& w = StartWindow();
  const TBodyAndTarget nodes = NewLibraryWithBody("Unread");
  const std::string tid = nodes.target->Info()->TID;
  // The node has an attachment.
  w.SelectNode(ItemByTitle("目标"));
  w.Adjuncts()->Desktop.ChooseFilesToAdd = [&in](QWidget*) {
    return QStringList{QString::fromStdString(in / "plan.txt")};
  };
  w.Action("Adj_AddAction")->trigger();
  w.Action("Edit_SaveDocAction")->trigger();
  w.SelectNode(ItemByTitle("正文"));
  // Another user stores a body cut short.
  const std::string stored = CutShortBody();
  const std::string liId = LoginId("li");
  ASSERT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", "Unread.QLRY"}}).Code(), 1);
  ASSERT_NO_FATAL_FAILURE(StoreBodyAsLi("Unread.QLRY", tid, stored));

  boxes_.Boxes.clear();
  w.SelectNode(ItemByTitle("目标"));
  ASSERT_EQ(w.Session().SelectedNode(), nodes.target);
  ASSERT_EQ(boxes_.Boxes.size(), 1u) << ::testing::PrintToString(boxes_.Texts());
  ASSERT_EQ(w.Session().ShownBodyRead(), TBodyRead::Partial);
  QCoreApplication::processEvents();

  // The body is protected ...
  for (const char* name : {"Edit_SaveDocAction", "Edit_BoldAction", "Edit_InsertPicAction",
                           "Edit_Html2TxtAction"})
    EXPECT_FALSE(w.Action(name)->isEnabled()) << name;
  auto* numbering = w.findChild<QWidget*>("NuberingBtn");
  ASSERT_NE(numbering, nullptr);
  EXPECT_FALSE(numbering->isEnabled());
  EXPECT_TRUE(w.Editor()->GetReadOnly());
  // ... and nothing else.
  for (const char* name : {"Tree_AddAction", "Tree_AddSubAction", "Tree_AddSameLevelAction",
                           "Tree_ModifyAction", "Tree_DelAction", "Tree_PSWAction",
                           "Tree_TagAction", "Tree_CutTitleAction", "Tree_ChangeIconAction",
                           "File_DBProAction", "DB_CloseAction", "Adj_AddAction"})
    EXPECT_TRUE(w.Action(name)->isEnabled()) << name;
  EXPECT_EQ(w.StatusPanelText(0), QStringLiteral("正文只读出了一部分，只能查看。"))
      << "the note stays after the attachments were listed";

  // The attachment is saved from the menu.
  TAdjunctList* list = w.Adjuncts()->Panel()->FJListView();
  ASSERT_EQ(list->Count(), 1);
  list->SelectNumbers({list->Number(0)});
  for (const char* name :
       {"Adj_SaveAsAction", "Adj_RunAction", "Adj_DelAction", "Adj_RenameAction"})
    EXPECT_TRUE(w.Action(name)->isEnabled()) << name;
  platform::testing::TempDir out;
  const std::string saved = out / "plan-copy.txt";
  w.Adjuncts()->Desktop.ChooseSavePath = [&saved](QWidget*, const QString&) {
    return QString::fromStdString(saved);
  };
  boxes_.Answers = {platform::IDNO};  // not opened now
  w.Action("Adj_SaveAsAction")->trigger();
  EXPECT_EQ(platform::testing::ReadFile(saved), "the attached plan");

  // Pictures for a person: the window with the node and its 操作(O) menu.
  if (const char* dir = std::getenv("QUILL_UNREAD_SCREENSHOT_DIR")) {
    QMenu* operate = w.findChild<QMenu*>("Menu_Operate");
    w.activateWindow();
    QTimer::singleShot(800, [&w, operate, dir] {
      if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromUtf8(dir) + "/unread-menu.png");
      w.grab().save(QString::fromUtf8(dir) + "/unread-window.png");
      operate->close();
    });
    operate->exec(w.mapToGlobal(QPoint(120, 20)));
  }

  // Another attachment is added; leaving the node sends it (not the body).
  const std::string sizeBefore =
      Op("li", "GETDBDOC", {{"GETDBDOC", "Unread.QLRY"}, {"TID", tid}})["ADJUNCTSIZE"];
  WriteFile(in / "second.txt", "a second file");
  w.Adjuncts()->Desktop.ChooseFilesToAdd = [&in](QWidget*) {
    return QStringList{QString::fromStdString(in / "second.txt")};
  };
  w.Action("Adj_AddAction")->trigger();
  EXPECT_EQ(list->Count(), 2);
  w.SelectNode(ItemByTitle("正文"));
  EXPECT_NE(Op("li", "GETDBDOC", {{"GETDBDOC", "Unread.QLRY"}, {"TID", tid}})["ADJUNCTSIZE"],
            sizeBefore);
  boxes_.Boxes.clear();
  w.SelectNode(ItemByTitle("目标"));
  ASSERT_EQ(w.Session().ShownBodyRead(), TBodyRead::Partial);

  // Tag, rename and rights, as for any node.
  Input(QStringLiteral("tagged"));
  w.Action("Tree_TagAction")->trigger();
  EXPECT_EQ(nodes.target->Info()->Tag, "tagged");
  w.Action("Tree_ModifyAction")->trigger();
  ItemByTitle("目标")->setText(0, QStringLiteral("改过的标题"));
  ASSERT_NE(ItemByTitle("改过的标题"), nullptr) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(nodes.target->Text, Ansi("改过的标题"));
  EXPECT_EQ(w.StatusPanelText(0), QStringLiteral("正文只读出了一部分，只能查看。"));

  // Deleted to the recycle bin, then the library closes.
  boxes_.Answers = {platform::IDYES};
  w.SelectNode(ItemByTitle("改过的标题"));
  w.Action("Tree_DelAction")->trigger();
  EXPECT_TRUE(TLibraryTree::IsInSubtree(nodes.target, w.Session().Tree().RecycleBin()))
      << ::testing::PrintToString(boxes_.Texts());
  ASSERT_TRUE(w.Action("DB_CloseAction")->isEnabled());
  w.Action("DB_CloseAction")->trigger();
  EXPECT_TRUE(w.Session().OpenedDBName().empty());

  // The server holds the other user's body untouched, under the new title.
  const auto back = Op("li", "GETDBDOC", {{"GETDBDOC", "Unread.QLRY"}, {"TID", tid}});
  EXPECT_TRUE(platform::Base64Decode(back["BINARYSTREAM"]) == stored) << "the stored body stays";
  const auto tree = Tree("li", liId, "Unread.QLRY");
  const auto* record = tree.Find(tid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Title, Ansi("改过的标题"));
  EXPECT_EQ(record->Tag, "tagged");
}

// The note says why the body shown cannot be edited: it goes with that
// node, whether a normal node is opened next or the library is closed.
TEST_F(UnreadNodeEndToEndTest, TheReadOnlyNoteShowsOnlyWhileThatNodeIsOpen) {
  auto& w = StartWindow();
  const TBodyAndTarget nodes = NewLibraryWithBody("Noted");
  LoginId("li");
  ASSERT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", "Noted.QLRY"}}).Code(), 1);
  ASSERT_NO_FATAL_FAILURE(StoreBodyAsLi("Noted.QLRY", nodes.target->Info()->TID, CutShortBody()));
  const QString note = QStringLiteral("正文只读出了一部分，只能查看。");
  const struct {
    const char* what;
    std::function<void()> next;
  } nexts[] = {
      {"a normal node opened", [&] { w.SelectNode(ItemByTitle("正文")); }},
      {"the library closed",
       [&] {
         ASSERT_TRUE(w.Action("DB_CloseAction")->isEnabled());
         w.Action("DB_CloseAction")->trigger();
         ASSERT_TRUE(w.Session().OpenedDBName().empty());
       }},
  };
  for (const auto& n : nexts) {
    SCOPED_TRACE(::testing::Message() << "cut short, then " << n.what);
    if (w.Session().OpenedDBName().empty()) {
      OpenFromDialog(QStringLiteral("Noted.QLRY"));
      w.Action("DB_OpenAction")->trigger();
      ASSERT_EQ(w.Session().OpenedDBName(), "Noted.QLRY");
    }
    boxes_.Boxes.clear();
    w.SelectNode(ItemByTitle("目标"));
    ASSERT_EQ(w.Session().ShownBodyRead(), TBodyRead::Partial);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.StatusPanelText(0), note);
    n.next();
    QCoreApplication::processEvents();
    EXPECT_NE(w.StatusPanelText(0), note);
    EXPECT_FALSE(w.StatusPanelText(0).startsWith(QStringLiteral("正文")))
        << w.StatusPanelText(0).toStdString();
  }
}

// While that node is open, whatever else goes to the first panel (the
// attachment list's texts, a hovered link and its end) comes after the note
// and never replaces it.
TEST_F(UnreadNodeEndToEndTest, TheReadOnlyNoteStaysWhateverElseThePanelSays) {
  platform::testing::TempDir in;
  WriteFile(in / "plan.txt", "the attached plan");
  auto& w = StartWindow();
  const TBodyAndTarget nodes = NewLibraryWithBody("Kept");
  const std::string tid = nodes.target->Info()->TID;
  LoginId("li");
  ASSERT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", "Kept.QLRY"}}).Code(), 1);
  ASSERT_NO_FATAL_FAILURE(StoreBodyAsLi("Kept.QLRY", tid, CutShortBody()));
  boxes_.Boxes.clear();
  w.SelectNode(ItemByTitle("目标"));
  ASSERT_EQ(w.Session().SelectedNode(), nodes.target);
  ASSERT_EQ(w.Session().ShownBodyRead(), TBodyRead::Partial);
  QCoreApplication::processEvents();
  const QString note = QStringLiteral("正文只读出了一部分，只能查看。");
  ASSERT_EQ(w.StatusPanelText(0), note);
  w.Adjuncts()->Desktop.ChooseFilesToAdd = [&in](QWidget*) {
    return QStringList{QString::fromStdString(in / "plan.txt")};
  };
  const struct {
    const char* what;
    std::function<void()> act;
    const char* after;  // what follows the note
  } roads[] = {
      {"an attachment added", [&] { w.Action("Adj_AddAction")->trigger(); }, "添加附件完成。"},
      {"the attachments listed", [&] { w.Adjuncts()->List(nodes.target); }, "读取完成。"},
      {"a link hovered", [&] { w.StatusText(0, Ansi("http://example.invalid/a")); },
       "http://example.invalid/a"},
      {"the hover ended", [&] { w.StatusText(0, AnsiString()); }, ""},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.what);
    r.act();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.StatusPanelText(0), note + QString::fromUtf8(r.after));
  }
  w.SelectNode(ItemByTitle("正文"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.StatusPanelText(0).startsWith(note)) << w.StatusPanelText(0).toStdString();
  w.StatusText(0, Ansi("http://example.invalid/b"));
  EXPECT_EQ(w.StatusPanelText(0), QStringLiteral("http://example.invalid/b"));
}

}  // namespace
}  // namespace client
