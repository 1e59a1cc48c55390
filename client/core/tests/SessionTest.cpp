// The document session against a fake server and prompter: opening
// libraries and nodes, every save path and every answer of every question,
// node passwords, switching, closing and logging out.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/core/tests/SessionTestSupport.h"
#include "foundation/ConfigFile.h"
#include "platform/Paths.h"

namespace client::testing {
namespace {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDYES;

TEST_F(SessionTest, OpeningALibraryLoadsTheVisibleTreeAndSelectsTheRecycleBin) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(session_->OpenedDBName(), "L.QLRY");
  const TSentRequest* r = link_.Last("GETDBTREE");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Host, "server.example");
  EXPECT_EQ(r->Port, TServerPort::Request);
  EXPECT_TRUE(r->ShowErrors);
  EXPECT_EQ(r->Field("GETDBTREE"), "L.QLRY");
  EXPECT_EQ(r->Field("USERNAME"), "wang");
  EXPECT_EQ(Node("4"), nullptr);  // no rights
  EXPECT_NE(Node("3"), nullptr);
  EXPECT_EQ(session_->SelectedNode(), session_->Tree().RecycleBin());
  EXPECT_EQ(events_.Selected, session_->Tree().RecycleBin());
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "OpenedDBName", ""), "L.QLRY");
  EXPECT_EQ(ReadHistoryList().front(), "L.QLRY");
  // The tree list is kept in the client's folder.
  EXPECT_EQ(platform::testing::ReadFile(session_->TreeFile()), TreeFile(server_.Root));
}

TEST_F(SessionTest, AFailedTreeDownloadKeepsTheOpenLibrary) {
  ASSERT_TRUE(Open());
  server_.Fail["GETDBTREE"] = -18;
  EXPECT_FALSE(session_->OpenLibrary("Other.QLRY"));
  EXPECT_EQ(session_->OpenedDBName(), "L.QLRY");
  EXPECT_NE(Node("2"), nullptr);
  EXPECT_EQ(prompter_.Captions(), "错误");  // the code's error text
}

TEST_F(SessionTest, RightsDecideHowANodeOpens) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(editor_.Bytes, G("{\\rtf1 第一章}"));
  EXPECT_EQ(session_->EditorLevel(), 2);
  EXPECT_TRUE(session_->IsDocEditable());
  EXPECT_FALSE(editor_.ReadOnly);
  ASSERT_TRUE(Select("3"));
  EXPECT_EQ(editor_.Bytes, "read only");
  EXPECT_EQ(session_->EditorLevel(), 1);
  EXPECT_FALSE(session_->IsDocEditable());
  EXPECT_TRUE(editor_.ReadOnly);
  // A read-only node sends nothing back on leaving.
  editor_.IsModified = true;
  ClearLog();
  ASSERT_TRUE(Select("7"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC");
}

TEST_F(SessionTest, RightsComeFromTheLoginIdentityNotFromConfig) {
  // config.cfg names another user; the decisions keep to the identity.
  foundation::WriteConfig("CFGLOGININFO", "UserID", "8");
  ASSERT_TRUE(Open());
  EXPECT_EQ(Node("4"), nullptr);
  ASSERT_TRUE(Select("3"));
  EXPECT_EQ(session_->EditorLevel(), 1);
}

TEST_F(SessionTest, SavingAnUnmodifiedNodeSendsNoBodyButPendingInformation) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  ASSERT_TRUE(session_->RenameNode(Node("2"), G("新名字")));
  ClearLog();
  EXPECT_TRUE(session_->SaveCurrentNode());
  // The server's present record first: only the user's change goes over it.
  EXPECT_EQ(link_.Ops(), "GETDBTREE SETNODEINFO");
  const TServerReply info = TServerReply::FromText(link_.Last("SETNODEINFO")->Message.Binary());
  EXPECT_EQ(info.Field("NodeTitle"), G("新名字"));
  EXPECT_FALSE(Node("2")->Info()->InfoChanged);
}

// Each path of a body save on leaving a node (the server's body is read
// first: it is compared with the one this client read).
struct SavePath {
  const char* name;
  int failCode;                  // 0: the server takes the body; 1: no connection
  std::vector<int> answers;      // of the questions asked
  bool leaves;                   // the selection moves on
  bool stashed;                  // a stash file holds the text
  bool stillModified;
  bool nodeGone;
  std::string ops;               // requests after the edit
  std::string captions;          // boxes shown
};

class SavePaths : public SessionTest, public ::testing::WithParamInterface<SavePath> {};

TEST_P(SavePaths, LeavingAnEditedNode) {
  const SavePath& p = GetParam();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type(G("改过的正文"));
  if (p.failCode == 1)
    link_.Handlers.erase("SETDBDOC");  // no connection
  else if (p.failCode)
    server_.Fail["SETDBDOC"] = p.failCode;
  prompter_.Answers.assign(p.answers.begin(), p.answers.end());
  ClearLog();
  const bool left = Select("7");
  EXPECT_EQ(left, p.leaves);
  EXPECT_EQ(link_.Ops(), p.ops);
  EXPECT_EQ(prompter_.Captions(), p.captions);
  const TSentRequest* sent = link_.Last("SETDBDOC");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Message.Binary(), G("改过的正文"));
  EXPECT_EQ(sent->Field("SETDBDOC"), "L.QLRY");
  EXPECT_EQ(sent->Field("TID"), "2");
  TTreeNode* node = Node("2");
  if (!node) node = Node("100");  // re-created under a new id
  EXPECT_EQ(node == nullptr, p.nodeGone);
  if (node) {
    EXPECT_EQ(!node->Info()->DocTempFile.empty(), p.stashed);
    if (p.stashed) {
      EXPECT_EQ(platform::testing::ReadFile(node->Info()->DocTempFile), G("改过的正文"));
    }
  }
  if (!left) {
    EXPECT_EQ(editor_.IsModified, p.stillModified);
  }
  if (p.failCode == 0) {
    EXPECT_EQ(server_.Bodies["2"], G("改过的正文"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SavePaths,
    ::testing::Values(
        SavePath{"Accepted", 0, {}, true, false, false, false, "GETDBDOC SETDBDOC GETDBDOC", ""},
        // A refusal for another user's mark looks the holder up in a fresh tree list.
        SavePath{"RefusedStash", -22, {IDYES}, true, true, false, false,
                 "GETDBDOC SETDBDOC GETDBTREE GETDBDOC", "错误|错误"},
        SavePath{"RefusedStay", -22, {IDNO}, false, false, true, false,
                 "GETDBDOC SETDBDOC GETDBTREE", "错误|错误"},
        SavePath{"RefusedDrop", -22, {IDCANCEL}, true, false, false, false,
                 "GETDBDOC SETDBDOC GETDBTREE GETDBDOC", "错误|错误"},
        SavePath{"NoConnectionStash", 1, {IDYES}, true, true, false, false, "GETDBDOC SETDBDOC GETDBDOC",
                 "错误"},
        SavePath{"GoneRecreate", -19, {IDYES}, false, false, true, false,
                 "GETDBDOC SETDBDOC ADDNEWTITLE GETDBTREE SETNODEINFO", "错误|提示"},
        SavePath{"GoneDrop", -19, {IDNO}, true, false, false, true, "GETDBDOC SETDBDOC GETDBDOC",
                 "错误|提示"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ADroppedSaveDropsTheUnsentAttachmentsToo) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  __TreeNodeInfo& info = *Node("2")->Info();
  info.AdjunctFile = session_->TempDir().UniqueFile("QuillAdjuncttemp.dat");
  info.AdjunctChanged = true;
  editor_.Type("x");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDCANCEL};
  ClearLog();
  EXPECT_TRUE(Select("7"));
  EXPECT_FALSE(info.AdjunctChanged);
  EXPECT_TRUE(info.AdjunctFile.empty());
  EXPECT_EQ(link_.Count("SETDBADJUCT"), 0);
}

TEST_F(SessionTest, AStashIsOfferedAtTheNextVisit) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("stashed text");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDYES};
  ASSERT_TRUE(Select("7"));
  const std::string stash = Node("2")->Info()->DocTempFile;
  ASSERT_FALSE(stash.empty());

  // Yes: the stash comes back unmodified, nothing is fetched.
  prompter_.Answers = {IDYES};
  ClearLog();
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(prompter_.Captions(), "提示");
  EXPECT_EQ(link_.Ops(), "");
  EXPECT_EQ(editor_.Bytes, "stashed text");
  EXPECT_FALSE(editor_.IsModified);

  // Leaving without edits sends nothing; No at the next visit fetches the
  // server's body and forgets the stash.
  ASSERT_TRUE(Select("7"));
  prompter_.Answers = {IDNO};
  ClearLog();
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC");
  EXPECT_EQ(editor_.Bytes, server_.Bodies["2"]);
  EXPECT_TRUE(Node("2")->Info()->DocTempFile.empty());
  EXPECT_FALSE(std::filesystem::exists(stash));
}

TEST_F(SessionTest, PendingAttachmentsOnlyYesFetchesTheBodyAndKeepsTheContainer) {
  ASSERT_TRUE(Open());
  __TreeNodeInfo& info = *Node("2")->Info();
  info.AdjunctFile = session_->TempDir().UniqueFile("QuillAdjuncttemp.dat");
  info.AdjunctChanged = true;
  info.AdjunctSize = 1;
  prompter_.Answers = {IDYES};
  ClearLog();
  const AnsiString container = info.AdjunctFile;
  ASSERT_TRUE(Select("2"));
  // The body, and the server's container only to merge with: the local one
  // with this user's changes stays.
  EXPECT_EQ(link_.Ops(), "GETDBDOC GETDBADJUCT");
  EXPECT_EQ(editor_.Bytes, server_.Bodies["2"]);
  EXPECT_TRUE(info.AdjunctChanged);
  EXPECT_EQ(info.AdjunctFile, container);
  EXPECT_TRUE(platform::FileExists(container));
}

TEST_F(SessionTest, ADifferentAdjunctSizeFetchesTheContainerAgain) {
  server_.Containers["2"] = "container v2";
  ASSERT_TRUE(Open());
  __TreeNodeInfo& info = *Node("2")->Info();
  // An older container from an earlier visit.
  info.AdjunctFile = session_->TempDir().UniqueFile("QuillAdjuncttemp.dat");
  WriteFileBytes(info.AdjunctFile, "container v1");
  info.AdjunctSize = 12;
  server_.AdjunctSizes["2"] = 99;
  ClearLog();
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC GETDBADJUCT");
  EXPECT_EQ(info.AdjunctSize, 99);
  EXPECT_EQ(platform::testing::ReadFile(info.AdjunctFile), "container v2");
  // Same size next time: fetched all the same, since a change of another
  // user's may keep the size (a rename, bytes of the same length).
  server_.AdjunctSizes["2"] = 99;
  server_.Containers["2"] = "container v3";
  ASSERT_TRUE(Select("7"));
  ClearLog();
  ASSERT_TRUE(Select("2"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC GETDBADJUCT");
  EXPECT_EQ(platform::testing::ReadFile(info.AdjunctFile), "container v3");
}

TEST_F(SessionTest, AttachmentUploadAnswers) {
  for (int answer : {IDYES, IDNO}) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Select("2"));
    __TreeNodeInfo& info = *Node("2")->Info();
    info.AdjunctFile = session_->TempDir().UniqueFile("QuillAdjuncttemp.dat");
    WriteFileBytes(info.AdjunctFile, "local container");
    info.AdjunctChanged = true;
    server_.Fail["SETDBADJUCT"] = -20;
    prompter_.Answers = {answer};
    ClearLog();
    EXPECT_TRUE(session_->SaveCurrentNode());
    // The server's container is read first (to merge another user's save).
    EXPECT_EQ(link_.Ops(), "GETDBADJUCT SETDBADJUCT");
    EXPECT_EQ(info.AdjunctChanged, answer == IDYES);
    EXPECT_EQ(info.AdjunctFile.empty(), answer == IDNO);
    // Accepted: the size is the stored byte count.
    server_.Fail.erase("SETDBADJUCT");
    if (answer == IDYES) {
      EXPECT_TRUE(session_->SaveCurrentNode());
      EXPECT_FALSE(info.AdjunctChanged);
      EXPECT_EQ(info.AdjunctSize, 15);
      EXPECT_EQ(server_.Containers["2"], "local container");
    }
  }
}

TEST_F(SessionTest, ProtectedNodeAsksOnceAndSendsTheDigest) {
  ASSERT_TRUE(Open());
  // Cancel: wrong-password box, the recycle bin is selected.
  prompter_.Inputs = {std::nullopt};
  ClearLog();
  ASSERT_TRUE(Select("5"));
  EXPECT_EQ(link_.Ops(), "");
  EXPECT_EQ(prompter_.Captions(), "密码错误");
  EXPECT_EQ(session_->SelectedNode(), session_->Tree().RecycleBin());
  // Wrong: the server says -42; no generic error box.
  prompter_.Inputs = {G("错了")};
  ClearLog();
  ASSERT_TRUE(Select("5"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC");
  EXPECT_EQ(prompter_.Captions(), "密码错误");
  EXPECT_EQ(session_->NodePassword("5"), "");
  // Right: opened, and the digest goes with every request on the node.
  prompter_.Inputs = {G("口令")};
  ClearLog();
  ASSERT_TRUE(Select("5"));
  EXPECT_EQ(prompter_.Captions(), "");
  EXPECT_EQ(editor_.Bytes, "secret");
  EXPECT_EQ(session_->NodePassword("5"), NodePasswordDigest(G("口令")));
  EXPECT_EQ(link_.Last("GETDBDOC")->Field("NODEPASSWORD"), NodePasswordDigest(G("口令")));
  editor_.Type("new secret");
  ASSERT_TRUE(Select("7"));
  EXPECT_EQ(link_.Last("SETDBDOC")->Field("NODEPASSWORD"), NodePasswordDigest(G("口令")));
  EXPECT_EQ(server_.Bodies["5"], "new secret");
  // Not asked again while the library stays open; other nodes carry none.
  EXPECT_EQ(link_.Last("GETDBDOC")->Field("NODEPASSWORD"), "");
  prompter_.InputModes.clear();
  ASSERT_TRUE(Select("5"));
  EXPECT_TRUE(prompter_.InputModes.empty());
  // Closing the library forgets it.
  ASSERT_TRUE(session_->CloseLibrary());
  EXPECT_EQ(session_->NodePassword("5"), "");
}

TEST_F(SessionTest, ExpandingAProtectedNodeAsksForThePassword) {
  ASSERT_TRUE(Open());
  prompter_.Inputs = {G("错了")};
  EXPECT_FALSE(session_->NodeExpanding(Node("5")));
  EXPECT_EQ(prompter_.Captions(), "密码错误");
  prompter_.Inputs = {G("口令")};
  EXPECT_TRUE(session_->NodeExpanding(Node("5")));
  prompter_.InputModes.clear();
  EXPECT_TRUE(session_->NodeExpanding(Node("5")));
  EXPECT_TRUE(session_->NodeExpanding(Node("2")));  // no password
  EXPECT_TRUE(prompter_.InputModes.empty());
}

TEST_F(SessionTest, HtmlBodiesAreWrittenAsTheServerSentThem) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("6"));
  ASSERT_FALSE(events_.HtmlPage.empty());
  EXPECT_EQ(platform::ExtractFileName(events_.HtmlPage), "HtmlTemp.htm");
  EXPECT_EQ(platform::testing::ReadFile(events_.HtmlPage), std::string(kPage, sizeof kPage - 1));
}

TEST_F(SessionTest, SwitchingLibrariesSavesTheOpenNodeUnderItsOwnLibraryFirst) {
  ASSERT_TRUE(Open("A.QLRY"));
  ASSERT_TRUE(Select("2"));
  editor_.Type("text of A");
  ClearLog();
  ASSERT_TRUE(session_->OpenLibrary("B.QLRY"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC GETDBTREE");
  EXPECT_EQ(link_.Last("SETDBDOC")->Field("SETDBDOC"), "A.QLRY");
  EXPECT_EQ(session_->OpenedDBName(), "B.QLRY");
  // A failing save where the user stays: no switch at all.
  ASSERT_TRUE(Select("2"));
  editor_.Type("text of B");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDNO};
  ClearLog();
  EXPECT_FALSE(session_->OpenLibrary("C.QLRY"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC");
  EXPECT_EQ(session_->OpenedDBName(), "B.QLRY");
  EXPECT_TRUE(editor_.IsModified);
}

TEST_F(SessionTest, CloseWithoutALibrarySendsNothing) {
  EXPECT_TRUE(session_->CloseLibrary());
  EXPECT_EQ(link_.Ops(), "");
}

TEST_F(SessionTest, LogoutWithAFailingSaveAsksOnce) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("unsent");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDNO};  // stay
  ClearLog();
  EXPECT_FALSE(session_->Logout());
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC");
  EXPECT_EQ(prompter_.Captions(), "错误|错误");  // the code's box, then the one question
  EXPECT_TRUE(session_->LibraryOpen());
}

TEST_F(SessionTest, ClosingNeverThrowsAwayAnUnsentStash) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type(G("没有发出去的正文"));
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDYES};  // stash
  ASSERT_TRUE(Select("7"));
  const std::string stash = Node("2")->Info()->DocTempFile;

  // Cancel: the library stays open, no CLOSEDB.
  prompter_.Answers = {IDCANCEL};
  ClearLog();
  EXPECT_FALSE(session_->CloseLibrary());
  EXPECT_EQ(link_.Ops(), "");
  EXPECT_TRUE(std::filesystem::exists(stash));

  // Yes: tried again; still refused, asked again; No keeps it in the store.
  prompter_.Answers = {IDYES, IDNO};
  ClearLog();
  EXPECT_TRUE(session_->CloseLibrary());
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC CLOSEDB");
  const auto kept = session_->Unsent().List();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(platform::testing::ReadFile(kept[0]), G("没有发出去的正文"));
  EXPECT_NE(kept[0].find("L.QLRY_2_body"), std::string::npos);
  EXPECT_FALSE(session_->LibraryOpen());
}

TEST_F(SessionTest, RetryingAtCloseSendsTheStash) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("late text");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDYES};
  ASSERT_TRUE(Select("7"));
  server_.Fail.clear();
  prompter_.Answers = {IDYES};
  ClearLog();
  EXPECT_TRUE(session_->CloseLibrary());
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC CLOSEDB");
  EXPECT_EQ(server_.Bodies["2"], "late text");
  EXPECT_TRUE(session_->Unsent().List().empty());
}

TEST_F(SessionTest, ClosingEmptiesOnlyTheClientsOwnFolder) {
  ASSERT_TRUE(Open());
  const std::string own = session_->TempDir().Path();
  ASSERT_EQ(own.rfind(temp_.path(), 0), 0u);
  platform::testing::WriteFile(temp_ / "someone-elses.txt", "keep");
  platform::testing::WriteFile(own + "leftover.dat", "x");
  ASSERT_TRUE(session_->CloseLibrary());
  EXPECT_TRUE(std::filesystem::exists(temp_ / "someone-elses.txt"));
  EXPECT_FALSE(std::filesystem::exists(own + "leftover.dat"));
  session_.reset();
  EXPECT_TRUE(std::filesystem::exists(temp_ / "someone-elses.txt"));
}

TEST_F(SessionTest, ReadOnlySwitchSavesEditsFirst) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("edited");
  ClearLog();
  EXPECT_TRUE(session_->SetReadOnlySwitch(true));
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC");
  EXPECT_EQ(server_.Bodies["2"], "edited");
  EXPECT_TRUE(editor_.ReadOnly);
  EXPECT_FALSE(session_->IsDocEditable());
  EXPECT_FALSE(session_->SetReadOnlySwitch(false));
  // A failing save where the user stays keeps the switch off.
  editor_.Type("edited again");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDNO};
  EXPECT_FALSE(session_->SetReadOnlySwitch(true));
  EXPECT_TRUE(editor_.IsModified);
  EXPECT_FALSE(editor_.ReadOnly);
}

TEST_F(SessionTest, NewLibraryNamesAreCheckedBeforeAnythingIsSent) {
  ASSERT_TRUE(Open());
  for (const char* bad : {"../x", "a/b", "a\\b", "..", "", "c:d"}) {
    ClearLog();
    EXPECT_FALSE(session_->NewLibrary(bad)) << bad;
    EXPECT_EQ(link_.Ops(), "") << bad;
  }
  ClearLog();
  ASSERT_TRUE(session_->NewLibrary(G("新库")));
  EXPECT_EQ(link_.Ops(), "NEWDBCREATE CLOSEDB GETDBTREE");
  EXPECT_EQ(link_.Last("NEWDBCREATE")->Field("NEWDBCREATE"), G("新库") + ".QLRY");
  EXPECT_EQ(session_->OpenedDBName(), G("新库") + ".QLRY");
}

TEST_F(SessionTest, TreeEditsGoThroughTheServerAndTheReplies) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  TTreeNode* added = session_->AddNode(Node("2"), G("子标题"));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Parent(), Node("2"));
  EXPECT_EQ(added->Text, G("子标题"));
  EXPECT_EQ(Node("2")->ImageIndex, kImageFolder);
  ClearLog();
  ASSERT_TRUE(session_->DeleteNodes({Node("7")}));
  EXPECT_EQ(link_.Ops(), "DELETETITLE GETDBTREE");
  EXPECT_EQ(Node("7")->Parent(), session_->Tree().RecycleBin());
  ASSERT_TRUE(session_->MoveNodes({Node("7")}, Node("2")));
  EXPECT_EQ(Node("7")->Parent(), Node("2"));
  EXPECT_EQ(Node("7")->Info()->ParentID, "2");
  EXPECT_EQ(Node("7")->Info()->Deleted, 0);
  // A move into its own subtree is refused before anything is sent.
  ClearLog();
  EXPECT_FALSE(session_->MoveNodes({Node("2")}, Node("7")));
  EXPECT_EQ(link_.Ops(), "");
}

TEST_F(SessionTest, LogoutClosesThenLogsOut) {
  ASSERT_TRUE(Open());
  ClearLog();
  EXPECT_TRUE(session_->Logout());
  EXPECT_EQ(link_.Ops(), "CLOSEDB LOGOUT");
  EXPECT_EQ(link_.Last("LOGOUT")->Field("USERID"), "7");
}

}  // namespace
}  // namespace client::testing
