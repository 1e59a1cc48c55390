// What a node leaves in the working folder and what a body the editor could
// not read whole may do:
// - every node of every library has a folder of its own for what is shown
//   or run of it, so a page of one node never sees another node's files;
//   the folders go when the node is left or the library closed, except a
//   file an outside program still has open;
// - a body read in part or not at all is shown read-only with the reason
//   and never replaces the stored one.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/core/HtmlPageFiles.h"
#include "client/core/NodeAdjuncts.h"
#include "client/core/tests/SessionTestSupport.h"
#include "foundation/ProtocolWords.h"
#include "platform/Paths.h"

namespace client {
namespace {

using testing::G;
namespace fs = std::filesystem;

TEST(NodeFolders, EachLibraryAndNodeHasAFolderOfItsOwn) {
  testing::TempDir parent;
  TClientTempDir temp(parent.path());
  // Names that a folder name made of them could confuse.
  const std::pair<const char*, const char*> nodes[] = {
      {"a_b.QLRY", "1"}, {"a/b.QLRY", "1"}, {"a_b.QLRY", "11"}, {"a_b.QLRY1", "1"},
      {"../x", "1"},     {"", "1"},         {"a_b.QLRY", ""},
  };
  std::set<AnsiString> dirs;
  for (const auto& [library, tid] : nodes) {
    const AnsiString dir = temp.NodeDir(library, tid);
    ASSERT_FALSE(dir.empty()) << library << " " << tid;
    EXPECT_EQ(dir.rfind(temp.Path() + "nodes/", 0), 0u) << dir;
    EXPECT_EQ(platform::ExtractFilePath(platform::ExcludeTrailingPathDelimiter(dir)),
              temp.Path() + "nodes/")
        << "one level below, whatever the names hold";
    EXPECT_EQ(temp.NodeDir(library, tid), dir) << "the same folder for the same node";
    EXPECT_EQ(temp.PageDir(library, tid), dir + "HtmlFiles/");
    EXPECT_TRUE(platform::DirectoryExists(dir + "HtmlFiles/"));
    dirs.insert(dir);
  }
  EXPECT_EQ(dirs.size(), std::size(nodes));
  // A page of one node may load its own files and none of another's.
  const AnsiString mine = temp.NodeDir("a_b.QLRY", "1"), theirs = temp.NodeDir("a/b.QLRY", "1");
  ASSERT_TRUE(WriteFileBytes(mine + "page.htm", "<p>"));
  ASSERT_TRUE(WriteFileBytes(mine + "HtmlFiles/pic.png", "P"));
  ASSERT_TRUE(WriteFileBytes(theirs + "salary.txt", "S"));
  EXPECT_TRUE(PageMayLoadLocalFile(mine + "page.htm", mine + "HtmlFiles/pic.png"));
  EXPECT_FALSE(PageMayLoadLocalFile(mine + "page.htm", theirs + "salary.txt"));
  EXPECT_FALSE(PageMayLoadLocalFile(mine + "HtmlFiles/x.htm", theirs + "salary.txt"));
}

TEST(NodeFolders, RemovalsKeepAFileAnOutsideProgramHasOpenUntilItIsLetGo) {
  testing::TempDir parent;
  TClientTempDir temp(parent.path());
  const AnsiString a = temp.NodeDir("L", "1"), b = temp.NodeDir("L", "2");
  const AnsiString held = a + "edited.doc", shown = a + "page.htm", other = b + "x.txt";
  for (const AnsiString& f : {held, shown, other}) ASSERT_TRUE(WriteFileBytes(f, "x"));
  ASSERT_TRUE(WriteFileBytes(temp.PageDir("L", "1") + "HtmlTemp.htm", "p"));
  temp.Hold(held);

  struct Step {
    const char* what;
    std::function<void()> run;
    bool heldStays, shownStays, otherStays;
  };
  const Step steps[] = {
      {"the page folder rebuilt", [&] { temp.RemovePageDir("L", "1"); }, true, true, true},
      {"the node left", [&] { temp.RemoveNodeDirs(); }, true, false, false},
      {"the library closed", [&] { temp.Empty(); }, true, false, false},
      {"let go, the next close", [&] { temp.Release(held); temp.Empty(); }, false, false, false},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(platform::FileExists(held), s.heldStays) << s.what;
    EXPECT_EQ(platform::FileExists(shown), s.shownStays) << s.what;
    EXPECT_EQ(platform::FileExists(other), s.otherStays) << s.what;
  }
  EXPECT_FALSE(platform::FileExists(temp.PageDir("L", "1") + "HtmlTemp.htm"));
  EXPECT_TRUE(temp.Owned());
  EXPECT_TRUE(temp.Remove());
  EXPECT_FALSE(platform::DirectoryExists(a));
}

class NodeFoldersSessionTest : public testing::SessionTest {};

TEST_F(NodeFoldersSessionTest, AnHtmlNodesPageIsBuiltInItsOwnFolderAndGoesWhenTheNodeIsLeft) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("6"));
  const AnsiString page = events_.HtmlPage;
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page, session_->TempDir().PageDir("L.QLRY", "6") + "HtmlTemp.htm");
  // What was run of another node is out of the page's reach.
  TNodeAdjuncts adjuncts(*session_, nullptr);
  EXPECT_NE(adjuncts.OpenedFolder(Node("7")), adjuncts.OpenedFolder(Node("6")));
  ASSERT_TRUE(WriteFileBytes(adjuncts.OpenedFolder(Node("7")) + "salary.txt", "S"));
  EXPECT_FALSE(PageMayLoadLocalFile(page, adjuncts.OpenedFolder(Node("7")) + "salary.txt"));
  ASSERT_TRUE(Select("2"));
  EXPECT_FALSE(platform::FileExists(page)) << "the page left with its node";
  EXPECT_FALSE(platform::DirectoryExists(session_->TempDir().Path() + "nodes/"));
}

struct UnreadCase {
  const char* what;
  std::string body;
  TBodyRead read;
  std::string box;   // the box's first line
  std::string note;  // status panel 0 while the node shows
};

class UnreadBodyTest : public testing::SessionTest,
                       public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadBodyTest, IsShownReadOnlyWithTheReasonAndNeverReplacesTheStoredBody) {
  const UnreadCase& c = GetParam();
  server_.Bodies["2"] = c.body;
  ASSERT_TRUE(Open());
  ClearLog();
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(session_->ShownBodyRead(), c.read);
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(prompter_.Asked[0].Caption, G("错误"));
  EXPECT_EQ(prompter_.Asked[0].Text.rfind(G(c.box.c_str()), 0), 0u) << platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(prompter_.Asked[0].Text.find(G("只能查看")), std::string::npos);
  EXPECT_TRUE(editor_.ReadOnly);
  EXPECT_FALSE(session_->IsDocEditable());
  EXPECT_EQ(platform::AnsiToUtf8(events_.Status0), c.note);
  // Only the body is protected: the editing actions go, the tree's stay.
  ASSERT_GE(events_.Log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(events_.Log.end() - 2, events_.Log.end()),
            (std::vector<std::string>{"lib+", "edit-"}))
      << ::testing::PrintToString(events_.Log);

  // Whatever gets into the editor, saving and leaving send no body.
  editor_.Bytes = "{\\rtf1 typed}";
  editor_.IsModified = true;
  EXPECT_TRUE(session_->SaveCurrentNode());
  // The node's record still changes and is sent on leaving, without the body.
  EXPECT_TRUE(session_->RenameNode(Node("2"), G("改名")));
  ASSERT_TRUE(Select("7"));
  EXPECT_EQ(link_.Count("SETNODEINFO"), 1) << link_.Ops();
  EXPECT_EQ(link_.Count("SETDBDOC"), 0) << link_.Ops();
  EXPECT_EQ(server_.Bodies["2"], c.body);

  // No flow gets a SETDBDOC for that node out while its body shows.
  ASSERT_TRUE(Select("2"));
  ClearLog();
  const TServerReply refused = session_->ExchangeRequest(
      requests::SetDbDoc("L.QLRY", "wang", "2", "{\\rtf1 typed}", ""), false);
  EXPECT_FALSE(refused.Arrived);
  EXPECT_EQ(link_.Count("SETDBDOC"), 0);
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(server_.Bodies["2"], c.body);

  // A node whose body reads whole is editable again, and the note went
  // with the body it was about.
  ASSERT_TRUE(Select("7"));
  EXPECT_EQ(session_->ShownBodyRead(), TBodyRead::Whole);
  EXPECT_TRUE(session_->IsDocEditable());
  EXPECT_FALSE(editor_.ReadOnly);
  EXPECT_EQ(platform::AnsiToUtf8(events_.Status0), "");

  // So it goes when the library closes with the node shown.
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(platform::AnsiToUtf8(events_.Status0), c.note);
  ASSERT_TRUE(session_->CloseLibrary());
  EXPECT_EQ(platform::AnsiToUtf8(events_.Status0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, UnreadBodyTest,
    ::testing::Values(UnreadCase{"unreadable", "{\\rtf1 <unreadable>}", TBodyRead::Unreadable,
                                 "正文无法读取，可能已损坏。", "正文无法读取，只能查看。"},
                      UnreadCase{"partial", "{\\rtf1 <partial>", TBodyRead::Partial,
                                 "正文只能读出一部分，可能已损坏。",
                                 "正文只读出了一部分，只能查看。"},
                      // A sound body is not called damaged.
                      UnreadCase{"tall_cell", "{\\rtf1 <tall>}", TBodyRead::TooTall,
                                 "正文中有一个表格单元格太高（高过一页），编辑器无法显示这个正文；"
                                 "正文本身没有损坏。",
                                 "表格单元格太高，正文只能查看。"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace client
