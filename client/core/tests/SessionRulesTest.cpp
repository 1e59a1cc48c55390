// More rules of the session: the library list, a library the user may not
// see, a failed close, a refused node information save, the working folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/core/ClientTempDir.h"
#include "platform/Paths.h"
#include "client/core/tests/SessionTestSupport.h"

namespace client::testing {
namespace {

// Each row queues one reply on the fake link and checks what ListLibraries returns and which boxes
// it shows. Only a GETDBLIST reply with code 1 succeeds, and its list keeps a quoted name with a
// space ("a b.QLRY") whole. A code of 0 or 2, or a reply to another operation, fails with one
// error box; a reply with no root, or no connection, fails silently.
TEST_F(SessionTest, LibraryListRule) {
  struct Row {
    const char* name;
    // An empty optional puts a default TServerReply on the queue, which the link treats as no
    // connection.
    std::optional<TServerReply> reply;  // nothing: no connection
    bool ok;
    std::string captions;
  };
  const Row rows[] = {
      {"listed", TServerReply::Make("GETDBLIST", 1, {{"GETDBLIST", "\"a b.QLRY\",c.QLRY"}}), true,
       ""},
      {"zero", TServerReply::Make("GETDBLIST", 0), false, "错误"},
      {"not online", TServerReply::Make("LOGIN", -16), false, "错误"},
      {"two", TServerReply::Make("GETDBLIST", 2), false, "错误"},
      {"other op", TServerReply::Make("LOGIN", 1), false, "错误"},
      {"no root", TServerReply::FromText("<A/>"), false, ""},
      {"no connection", std::nullopt, false, ""},
  };
  for (const Row& row : rows) {
    ClearLog();
    // Cleared first, so a reply the previous row did not consume cannot answer this row.
    link_.Queue.clear();
    link_.Queue.push_back(row.reply ? *row.reply : TServerReply());
    std::vector<AnsiString> names;
    EXPECT_EQ(session_->ListLibraries("list.example", names), row.ok) << row.name;
    EXPECT_EQ(prompter_.Captions(), row.captions) << row.name;
    // Checked on the failing rows too: even when the reply is bad, at least one request went to
    // the given host under the login user.
    EXPECT_EQ(link_.Sent.at(0).Host, "list.example") << row.name;
    EXPECT_EQ(link_.Sent.at(0).Field("USERNAME"), "wang") << row.name;
    if (row.ok) EXPECT_EQ(names, (std::vector<std::string>{"a b.QLRY", "c.QLRY"}));
  }
  // No address: nothing is sent.
  ClearLog();
  // An empty address fails before anything reaches the link.
  std::vector<AnsiString> names;
  EXPECT_FALSE(session_->ListLibraries("", names));
  EXPECT_EQ(link_.Ops(), "");
}

TEST_F(SessionTest, ALibraryTheUserCannotSeeIsClosedAgain) {
  // With these open rights the library is not visible to the user, so the tree is fetched and then
  // closed again with one error box.
  server_.Root.OpenRights = "2:8\n";
  ClearLog();
  EXPECT_FALSE(Open());
  EXPECT_EQ(link_.Ops(), "GETDBTREE CLOSEDB");
  EXPECT_EQ(prompter_.Captions(), "错误");
  EXPECT_FALSE(session_->LibraryOpen());
}

TEST_F(SessionTest, AFailedCloseKeepsTheLibraryOpen) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  // The close is refused with -17, so CloseLibrary returns false after two boxes, and the tree
  // with node 2 stays loaded.
  server_.Fail["CLOSEDB"] = -17;
  ClearLog();
  EXPECT_FALSE(session_->CloseLibrary());
  EXPECT_EQ(prompter_.Captions(), "错误|关闭不成功");
  EXPECT_TRUE(session_->LibraryOpen());
  EXPECT_NE(Node("2"), nullptr);
  // Logging out goes on: locally the library is closed, then LOGOUT.
  ClearLog();
  // Unlike CloseLibrary, Logout does not stop at the refused CLOSEDB: it closes the library
  // locally and still sends LOGOUT.
  EXPECT_TRUE(session_->Logout());
  EXPECT_EQ(link_.Ops(), "CLOSEDB LOGOUT");
  EXPECT_FALSE(session_->LibraryOpen());
}

TEST_F(SessionTest, ARefusedNodeInformationStaysPending) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  ASSERT_TRUE(session_->SetNodeTag(Node("2"), G("重要")));
  // The tag change is pending, so SETNODEINFO is sent and refused here.
  server_.Fail["SETNODEINFO"] = -22;
  ClearLog();
  // Returns true even though the information was refused, because only a failed body save keeps
  // the user on the node; InfoChanged stays set.
  EXPECT_TRUE(session_->SaveCurrentNode());  // only the body can keep the user
  EXPECT_EQ(prompter_.Captions(), "错误|更新不成功");
  EXPECT_TRUE(Node("2")->Info()->InfoChanged);
  // Closing offers it again; kept, it lands in the unsent store.
  prompter_.Answers = {platform::IDNO};
  EXPECT_TRUE(session_->CloseLibrary());
  const auto kept = session_->Unsent().List();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find("L.QLRY_2_info"), std::string::npos);
  const TServerReply info = TServerReply::FromText(platform::testing::ReadFile(kept[0]));
  EXPECT_EQ(info.Field("NodeTag"), G("重要"));
}

// Node 3 is read-only, so every edit is refused; the root cannot be deleted and the recycle bin
// takes no new child. None of them sends a request.
TEST_F(SessionTest, ReadOnlyNodesTakeNoTreeEdits) {
  ASSERT_TRUE(Open());
  ClearLog();
  EXPECT_FALSE(session_->RenameNode(Node("3"), "x"));
  EXPECT_FALSE(session_->SetNodeTag(Node("3"), "x"));
  EXPECT_EQ(session_->AddNode(Node("3"), "x"), nullptr);
  EXPECT_FALSE(session_->DeleteNodes({Node("3")}));
  EXPECT_FALSE(session_->DeleteNodes({Node("1")}));  // the root has no parent
  EXPECT_EQ(session_->AddNode(session_->Tree().RecycleBin(), "x"), nullptr);
  EXPECT_EQ(link_.Ops(), "");
}

TEST(ClientTempDir, OwnFolderOnly) {
  TempDir parent;
  platform::testing::WriteFile(parent / "other.txt", "keep");
  std::string path;
  {
    // The temp dir makes its own "run-" folder under the parent, so Empty and Remove only touch
    // what it created; other.txt beside it survives.
    TClientTempDir dir(parent.path());
    ASSERT_TRUE(dir.Owned());
    path = dir.Path();
    EXPECT_EQ(path.rfind(parent.path() + "/run-", 0), 0u);
    const std::string a = dir.UniqueFile("QuillDoctemp.dat");
    const std::string b = dir.UniqueFile("QuillDoctemp.dat");
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_EQ(platform::ExtractFileExt(a), ".dat");
    EXPECT_EQ(platform::ExtractFileName(a).substr(0, 12), "QuillDoctemp");
    ASSERT_TRUE(dir.Empty());
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(dir.Owned());
    EXPECT_TRUE(dir.Remove());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(dir.Remove());  // nothing of its own is left
  }
  EXPECT_TRUE(std::filesystem::exists(parent / "other.txt"));
  // A parent that cannot hold a folder: nothing is owned, nothing deleted.
  TClientTempDir none("/proc/no-such-place");
  EXPECT_FALSE(none.Owned());
  EXPECT_EQ(none.UniqueFile("x.dat"), "");
  EXPECT_FALSE(none.Empty());
  EXPECT_FALSE(none.Remove());
}

TEST(UnsentStore, KeepsFilesUnderSafeNames) {
  TempDir dir;
  TUnsentStore store(dir / "store");
  platform::testing::WriteFile(dir / "stash.dat", "body");
  // The library and node names carry path parts; the kept name must still land directly in the
  // store folder.
  const std::string kept = store.Keep(dir / "stash.dat", "../evil/L.QLRY", "5/../6", "body");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.rfind(dir / "store/", 0), 0u);
  EXPECT_EQ(kept.find("/evil"), std::string::npos);
  EXPECT_EQ(platform::testing::ReadFile(kept), "body");
  // Keep moves the source file rather than copying it; a missing source gives an empty path.
  EXPECT_FALSE(std::filesystem::exists(dir / "stash.dat"));
  EXPECT_EQ(store.List(), std::vector<std::string>{kept});
  EXPECT_EQ(store.Keep(dir / "missing.dat", "L", "1", "body"), "");
}

}  // namespace
}  // namespace client::testing

namespace client::testing {
namespace {

// Reopening the same library keeps node 2's stash attached. Node 7's refused information is moved
// to the unsent store because node 7 is missing from the new tree.
TEST_F(SessionTest, ReloadingTheSameLibraryKeepsWhatWasNotSent) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("stash of 2");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {platform::IDYES};
  ASSERT_TRUE(Select("7"));
  ASSERT_TRUE(session_->RenameNode(Node("7"), "renamed 7"));
  // Leaving 7 for 6 still succeeds while its renamed title is refused, leaving InfoChanged set.
  server_.Fail["SETNODEINFO"] = -20;
  ASSERT_TRUE(Select("6"));
  ASSERT_TRUE(Node("7")->Info()->InfoChanged);
  const std::string stash = Node("2")->Info()->DocTempFile;
  // Node 7 is gone from the server's list meanwhile.
  server_.Root.Children.pop_back();
  ASSERT_TRUE(Open());
  EXPECT_EQ(Node("2")->Info()->DocTempFile, stash);
  EXPECT_EQ(Node("7"), nullptr);
  const auto kept = session_->Unsent().List();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find("L.QLRY_7_info"), std::string::npos);
}

}  // namespace
}  // namespace client::testing
