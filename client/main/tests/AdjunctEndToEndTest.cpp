// Attachments end to end: the main window adds files of 0 bytes, 70 000 bytes
// and 5 MiB to a node of a real server on free ports, saves the node, the
// server restarts, a new window reads the node back and saves the
// attachments to a folder: every byte survives.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QTest>
#include <QPushButton>
#include <filesystem>

#include "client/dialogs/QtText.h"
#include "client/main/AdjunctActions.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/ZHintWindow.h"  // the fixture's login box holds its hint
#include "client/main/tests/MainWindowTestSupport.h"
#include "richedit/RichEdit.h"
#include "foundation/AnsiText.h"
#include "platform/Base64.h"
#include "platform/tests/TestSupport.h"

namespace client {
namespace {

using foundation::Ansi;
using platform::testing::ReadFile;
using platform::testing::WriteFile;

class AdjunctEndToEndTest : public testing::MainWindowEndToEndTest {
 protected:
  // A linear congruential generator fills n bytes deterministically, and the seed makes each file
  // different. Only the top byte of the state is taken because the low bits of such a generator
  // repeat with short periods. For seed 7 the first state is 7·1664525+1013904223 = 1025555898,
  // and 1025555898 >> 24 gives the byte 61.
  static std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return s;
  }
};

TEST_F(AdjunctEndToEndTest, AttachmentsOfZeroSeventyThousandAndFiveMebibytesSurviveARestart) {
  // The files cover an empty attachment, a name whose characters need the local code page, and a
  // large one; the names are kept in that encoding and turned into UTF-8 only for the file system.
  const std::map<std::string, std::string> files = {
      {"empty.dat", ""},
      {Ansi("七万.bin"), Bytes(70000, 7)},
      {"big.bin", Bytes(5 * 1024 * 1024, 5)},
  };
  platform::testing::TempDir in, out;
  QStringList paths;
  for (const auto& [name, bytes] : files) {
    const std::string path = in / platform::AnsiToUtf8(name);
    WriteFile(path, bytes);
    paths << QString::fromStdString(path);
  }

  auto& w = StartWindow();
  Input("Files");
  w.Action("DB_NewAction")->trigger();
  // Input supplies the name for the new library, which must open as Files.QLRY before the node is
  // added under its root.
  ASSERT_EQ(w.Session().OpenedDBName(), "Files.QLRY");
  ASSERT_NE(w.Session().AddNode(w.NodeOf(ItemByTitle("Files")), Ansi("附件")), nullptr);
  w.SelectNode(ItemByTitle("附件"));
  ASSERT_TRUE(w.Session().IsDocEditable());
  TAdjunctActions* actions = w.Adjuncts();
  ASSERT_NE(actions, nullptr);
  ASSERT_TRUE(w.Action("Adj_AddAction")->isEnabled());
  // Replacing the file chooser makes the add take these three paths without a dialog.
  actions->Desktop.ChooseFilesToAdd = [&](QWidget*) { return paths; };
  // Cleared so that any message box counted below comes from the add or the save alone.
  boxes_.Boxes.clear();
  w.Action("Adj_AddAction")->trigger();
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(actions->Panel()->FJListView()->Count(), 3);
  w.Action("Edit_SaveDocAction")->trigger();
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  // AdjunctChanged going back to false after the save means the attachments were sent to the
  // server.
  EXPECT_FALSE(w.Session().SelectedNode()->Info()->AdjunctChanged) << "sent";
  CloseWindow();

  // Restarting the server makes the second window read what the server stored rather than anything
  // it kept in memory.
  Restart();
  ConfigureClient();
  auto& again = StartWindow();
  OpenFromDialog("Files.QLRY");
  again.Action("DB_OpenAction")->trigger();
  ASSERT_EQ(again.Session().OpenedDBName(), "Files.QLRY");
  again.SelectNode(ItemByTitle("附件"));
  TAdjunctActions* back = again.Adjuncts();
  TAdjunctList* list = back->Panel()->FJListView();
  ASSERT_EQ(list->Count(), 3);
  std::vector<int> all;
  for (int r = 0; r < list->Count(); ++r) all.push_back(list->Number(r));
  // Every attachment's number is selected, so Save As writes all three into the chosen folder.
  list->SelectNumbers(all);
  back->Desktop.ChooseFolder = [&](QWidget*) { return QString::fromStdString(out.path()); };
  boxes_.Boxes.clear();
  again.Action("Adj_SaveAsAction")->trigger();
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  for (const auto& [name, bytes] : files) {
    const std::string saved = out / platform::AnsiToUtf8(name);
    ASSERT_TRUE(std::filesystem::exists(saved)) << saved;
    // Compared with == rather than EXPECT_EQ so that a failure does not print 5 MiB of bytes.
    EXPECT_TRUE(ReadFile(saved) == bytes) << name << " comes back byte for byte";
  }
  // A picture of the window with the attachment panel, for a person to look at.
  if (const char* shot = std::getenv("QUILL_ADJUNCT_SCREENSHOT")) again.grab().save(shot);
}

TEST_F(AdjunctEndToEndTest, CopyAndSelectAllGoToTheControlWithTheFocus) {
  platform::testing::TempDir in;
  QStringList paths;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(in / name, name);
    paths << QString::fromStdString(in / name);
  }
  auto& w = StartWindow();
  Input("Focus");
  w.Action("DB_NewAction")->trigger();
  ASSERT_NE(w.Session().AddNode(w.NodeOf(ItemByTitle("Focus")), Ansi("正文")), nullptr);
  w.SelectNode(ItemByTitle("正文"));
  ASSERT_TRUE(w.Session().IsDocEditable());
  w.Adjuncts()->Desktop.ChooseFilesToAdd = [&](QWidget*) { return paths; };
  w.Action("Adj_AddAction")->trigger();
  TAdjunctList* list = w.Adjuncts()->Panel()->FJListView();
  ASSERT_EQ(list->Count(), 3);
  // The editor holds "editor text" with its first 6 characters, "editor", selected; the later
  // checks use this selection to see whether a command reached the editor.
  w.Editor()->SetSelText(u"editor text");
  w.Editor()->SetSelection(0, 6, false);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Focus arrives through the event loop, so the lambda waits up to two seconds for it and reports
  // whether it came.
  const auto focus = [](QWidget* widget) {
    widget->setFocus();
    return QTest::qWaitFor([widget] { return widget->hasFocus(); }, 2000);
  };

  // The tree has the focus: Copy takes its node's title, Select all leaves
  // both the editor and the tree as they were.
  ASSERT_TRUE(focus(w.Tree()));
  QApplication::clipboard()->clear();
  // The action is enabled by hand so the trigger runs whatever the action's enabled state was.
  w.Action("Edit_CopyAction")->setEnabled(true);
  w.Action("Edit_CopyAction")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("正文"));
  w.Action("Edit_SelAllAction")->trigger();
  // A selection still 6 characters long shows that Select all with the tree focused left the
  // editor alone.
  EXPECT_EQ(w.Editor()->GetSelection().cpMax - w.Editor()->GetSelection().cpMin, 6);
  EXPECT_EQ(w.Tree()->selectedItems().size(), 1);

  // An attachment list has it: Select all chooses every attachment.
  QWidget* view = list->ShownView();
  ASSERT_TRUE(focus(view));
  w.Action("Edit_SelAllAction")->trigger();
  EXPECT_EQ(list->SelectedNumbers().size(), 3u);
  EXPECT_EQ(w.Editor()->GetSelection().cpMax - w.Editor()->GetSelection().cpMin, 6);

  // The editor has it: both act on the text.
  ASSERT_TRUE(focus(w.Editor()));
  w.Action("Edit_CopyAction")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("editor"));
  w.Action("Edit_SelAllAction")->trigger();
  // The selection now ends at the text's length, so Select all reached the editor.
  EXPECT_EQ(w.Editor()->GetSelection().cpMax, w.Editor()->TextLength());
}

TEST_F(AdjunctEndToEndTest, AnAttachmentEditedInItsProgramComesBackToTheServerWithItsNameAndType) {
  platform::testing::TempDir in;
  const std::string source = in / "note.txt";
  WriteFile(source, "first words");
  auto& w = StartWindow();
  Input("Edits");
  w.Action("DB_NewAction")->trigger();
  TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Edits")), Ansi("笔记"));
  ASSERT_NE(node, nullptr);
  w.SelectNode(ItemByTitle("笔记"));
  TAdjunctActions* actions = w.Adjuncts();
  actions->Desktop.ChooseFilesToAdd = [&](QWidget*) {
    return QStringList{QString::fromStdString(source)};
  };
  w.Action("Adj_AddAction")->trigger();
  w.Action("Edit_SaveDocAction")->trigger();
  ASSERT_EQ(actions->Panel()->FJListView()->Count(), 1);

  std::vector<std::string> opened;
  // The program start is replaced: the path is recorded and success reported without launching
  // anything.
  actions->Desktop.OpenWithProgram = [&](const QString& path) {
    opened.push_back(AText(path));
    return true;
  };
  // While the wait dialog is open, the handler stands in for the outside program by writing longer
  // content to the opened file, then presses Done.
  dialogs_.push_back([&](QDialog& d) {
    EXPECT_EQ(d.objectName(), "AdjunctWaitForm");
    WriteFile(opened.back(), "second thoughts, longer");
    d.findChild<QPushButton*>("DoneBtn")->click();
    return d.result();
  });
  // The one expected message box, the question whether to save the changed attachment, is answered
  // Yes.
  boxes_.Answers = {platform::IDYES};
  actions->Panel()->FJListView()->SelectNumbers({1});
  w.Action("Adj_RunAction")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(boxes_.Boxes.size(), 1u) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(boxes_.Boxes[0].Text, "您已经修改了所打开的附件，请您需要保存吗？");
  w.Action("Edit_SaveDocAction")->trigger();
  EXPECT_FALSE(node->Info()->AdjunctChanged);
  const std::string tid = node->Info()->TID;
  CloseWindow();

  Restart();
  LoginId("wang");
  // The tree is fetched first on the second user's session before the node's attachments are read
  // by its TID.
  ASSERT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", "Edits.QLRY"}}).Code(), 1);
  const auto stored = Op("wang", "GETDBADJUCT", {{"GETDBADJUCT", "Edits.QLRY"}, {"TID", tid}});
  TAdjunctContainer container(platform::Base64Decode(stored["BINARYSTREAM"]));
  const auto entries = container.List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "note.txt");
  // TypeText "0" shows the edited attachment was stored as a plain one again.
  EXPECT_EQ(entries[0].TypeText, "0") << "a plain attachment stays plain";
  std::string data;
  ASSERT_TRUE(container.ReadData(entries[0].Number, data));
  EXPECT_EQ(data, "second thoughts, longer");
}

// Within one open library, entering a node again shows the attachments as
// the server has them now: another user's save between this client's two
// visits shows at the second (a rename that keeps the container's size, and
// an addition), without reopening the library.
TEST_F(AdjunctEndToEndTest, EnteringANodeAgainShowsAnotherUsersAttachmentSave) {
  platform::testing::TempDir in;
  WriteFile(in / "a.txt", "first");
  auto& w = StartWindow();
  const TBodyAndTarget nodes = NewLibraryWithBody("Fresh");
  TAdjunctActions* actions = w.Adjuncts();
  actions->Desktop.ChooseFilesToAdd = [&](QWidget*) {
    return QStringList{QString::fromStdString(in / "a.txt")};
  };
  w.Action("Adj_AddAction")->trigger();
  w.Action("Edit_SaveDocAction")->trigger();
  ASSERT_FALSE(nodes.body->Info()->AdjunctChanged) << "sent";
  const std::string tid = nodes.body->Info()->TID;
  TAdjunctList* list = actions->Panel()->FJListView();
  // The captions are sorted so that the comparison does not depend on the list's order; each
  // expected list below is already in sorted order.
  const auto captions = [list] {
    std::vector<std::string> out;
    for (int r = 0; r < list->Count(); ++r) out.push_back(list->Caption(r).toStdString());
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(captions(), std::vector<std::string>{"a.txt"});

  // The other user saves the node's attachments while this client is elsewhere.
  LoginId("li");
  ASSERT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", "Fresh.QLRY"}}).Code(), 1);
  // The other user empties the node's container on the server and refills it with the given files,
  // then stores it back with SETDBADJUCT.
  const auto otherSaves = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    const auto now = Op("li", "GETDBADJUCT", {{"GETDBADJUCT", "Fresh.QLRY"}, {"TID", tid}});
    TAdjunctContainer theirs(platform::Base64Decode(now["BINARYSTREAM"]));
    for (const auto& e : theirs.List()) theirs.Remove(e.Number);
    for (const auto& [name, data] : files) theirs.Add(name, data, false);
    EXPECT_GE(Op("li", "SETDBADJUCT",
                 {{"SETDBADJUCT", "Fresh.QLRY"},
                  {"TID", tid},
                  {"BINARYSTREAM", platform::Base64Encode(theirs.Text())}})
                  .Code(),
              0);
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  } saves[] = {
      {"renamed", {{"b.txt", "first"}}},
      {"added", {{"b.txt", "first"}, {"c.txt", "theirs"}}},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.what);
    // Selecting the other node first means that selecting the body again is a fresh entry into it.
    w.SelectNode(ItemByTitle("目标"));
    otherSaves(save.files);
    boxes_.Boxes.clear();
    w.SelectNode(ItemByTitle("正文"));
    ASSERT_EQ(w.Session().SelectedNode(), nodes.body);
    // No message box may appear when the attachments change underneath this client.
    EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
    std::vector<std::string> expected;
    for (const auto& [name, data] : save.files) expected.push_back(name);
    EXPECT_EQ(captions(), expected);
  }
}

}  // namespace
}  // namespace client
