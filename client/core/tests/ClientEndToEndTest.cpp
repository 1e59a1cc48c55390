// The client's core against a real server on loopback ports (the server core
// in-process, with the engine's tables and QuillAPI.so, in a temporary
// program folder): log in, make a library, add nodes, save bodies with
// Chinese text, restart the server and read them back byte for byte; a
// protected node; two clients and an editing mark; the heartbeat.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/core/AdjunctContainer.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/Heartbeat.h"
#include "client/core/LoginFlow.h"
#include "client/core/NodeAdjuncts.h"
#include "client/core/UnsentOffer.h"
#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ConfigFile.h"
#include "platform/Paths.h"
#include "server/core/LibraryGate.h"
#include "server/core/LibraryService.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace client::testing {
namespace {

// One client program: its link, window fakes and session.
struct TClient {
  TClient(TServerPorts ports, const std::string& tempParent)
      : link(ports) {
    TSessionServices s;
    s.Link = &link;
    s.Prompter = &prompter;
    s.Progress = &progress;
    s.Editor = &editor;
    s.TempParent = tempParent;
    s.UnsentFolder = tempParent + "/unsent";
    session = std::make_unique<TClientSession>(s);
  }
  bool Login(const std::string& user, const std::string& password) {
    TLoginFlow flow(link, prompter);
    if (flow.Login(user, password, "127.0.0.1") != kLoginDone) return false;
    session->SetIdentity(flow.Identity());
    return true;
  }
  TTreeNode* Node(const std::string& tid) { return session->Tree().FindNodeByTID(tid); }
  TTreeNode* ByTitle(const std::string& title) {
    for (TTreeNode* n : session->Tree().Nodes())
      if (n->Text == title) return n;
    return nullptr;
  }
  bool Select(TTreeNode* node) {
    if (!node || !session->NodeChanging()) return false;
    session->NodeChanged(node);
    return session->SelectedNode() == node;
  }

  TTcpServerLink link;
  TFakePrompter prompter;
  TFakeProgress progress;
  TFakeEditor editor;
  std::unique_ptr<TClientSession> session;
};

class ClientEndToEndTest : public server::testing::ServerEndToEndTest {
 protected:
  TServerPorts Ports() { return TServerPorts{srv_->RequestPort(), srv_->HeartbeatPort()}; }
  std::unique_ptr<TClient> Connect(const std::string& user) {
    auto c = std::make_unique<TClient>(Ports(), temp_.path());
    EXPECT_TRUE(c->Login(user, "pw")) << user << " " << c->prompter.Captions();
    return c;
  }
  platform::testing::TempDir temp_;
};

// A body as the editor writes it: rich text with Chinese text, a hidden run
// and a picture's hex, in code page 936.
std::string Body(int i) {
  return G("{\\rtf1\\ansi\\ansicpg936 第") + std::to_string(i) +
         G("章：中文正文{\\v 隐藏的文字}{\\pict\\pngblip 89504e470d0a1a0a}\\par}");
}

TEST_F(ClientEndToEndTest, BodiesWithChineseTextSurviveARestartByteForByte) {
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary(G("端到端")));
  const std::string library = G("端到端") + ".QLRY";
  ASSERT_EQ(wang->session->OpenedDBName(), library);
  TTreeNode* top = wang->session->Tree().FirstNode();
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(wang->Select(top));

  // Three nodes below the top node, one below the first.
  std::vector<std::string> titles = {G("第一章"), G("第二章"), G("附录")};
  std::vector<TTreeNode*> nodes;
  for (const auto& t : titles) {
    TTreeNode* n = wang->session->AddNode(top, t);
    ASSERT_NE(n, nullptr) << wang->prompter.Captions();
    nodes.push_back(n);
  }
  TTreeNode* sub = wang->session->AddNode(nodes[0], G("第一节"));
  ASSERT_NE(sub, nullptr);
  nodes.push_back(sub);
  titles.push_back(G("第一节"));

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_TRUE(wang->Select(nodes[i])) << i;
    EXPECT_TRUE(wang->editor.Bytes.empty());
    wang->editor.Type(Body(static_cast<int>(i)));
  }
  // Leaving the last node saves it; the others were saved on leaving.
  ASSERT_TRUE(wang->Select(top));
  EXPECT_EQ(wang->prompter.Captions(), "");
  ASSERT_TRUE(wang->session->Logout());

  Restart();
  auto again = Connect("wang");
  ASSERT_TRUE(again->session->OpenLibrary(library));
  for (std::size_t i = 0; i < titles.size(); ++i) {
    TTreeNode* n = again->ByTitle(titles[i]);
    ASSERT_NE(n, nullptr) << i;
    ASSERT_TRUE(again->Select(n)) << i;
    EXPECT_EQ(again->editor.Bytes, Body(static_cast<int>(i))) << i;
    EXPECT_EQ(again->session->LastDocBytes(), Body(static_cast<int>(i))) << i;
  }
  EXPECT_EQ(again->ByTitle(G("第一节"))->Parent(), again->ByTitle(G("第一章")));
  EXPECT_EQ(again->prompter.Captions(), "");
  EXPECT_TRUE(again->session->Logout());
}

TEST_F(ClientEndToEndTest, AProtectedNodeOpensOnlyWithTheRightPassword) {
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary("Locked"));
  const std::string library = "Locked.QLRY";
  // A node made with a password digest, through the request itself.
  const TServerReply made = wang->link.Exchange(
      requests::AddNewTitle("wang", library, "1", "", G("机密"), NodePasswordDigest(G("芝麻开门"))),
      "127.0.0.1", TServerPort::Request, false);
  ASSERT_TRUE(IsAccepted(made, TAcceptRule::NonNegative)) << made.ReturnValue;
  const std::string tid = made.Field("TID");
  TServerReply saved = wang->link.Exchange(
      requests::SetDbDoc(library, "wang", tid, G("机密正文"), NodePasswordDigest(G("芝麻开门"))),
      "127.0.0.1", TServerPort::Request, false);
  ASSERT_TRUE(IsAccepted(saved, TAcceptRule::NonNegative)) << saved.ReturnValue;

  ASSERT_TRUE(wang->session->OpenLibrary(library));
  TTreeNode* node = wang->Node(tid);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Info()->PassWord, "*");  // no digest in the tree list
  wang->prompter.Inputs = {G("不对")};
  EXPECT_FALSE(wang->Select(node));
  EXPECT_EQ(wang->prompter.Captions(), "密码错误");
  EXPECT_TRUE(wang->editor.Bytes.empty());
  wang->prompter.Asked.clear();
  wang->prompter.Inputs = {G("芝麻开门")};
  ASSERT_TRUE(wang->Select(node));
  EXPECT_EQ(wang->editor.Bytes, G("机密正文"));
  // Saving needs the password too: the session sends it.
  wang->editor.Type(G("新的机密"));
  ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode()));
  EXPECT_EQ(wang->prompter.Captions(), "");
  const TServerReply check = wang->link.Exchange(
      requests::GetDbDoc("wang", library, tid, NodePasswordDigest(G("芝麻开门"))), "127.0.0.1",
      TServerPort::Request, false);
  EXPECT_EQ(check.Binary(), G("新的机密"));
  const TServerReply refused = wang->link.Exchange(requests::GetDbDoc("wang", library, tid),
                                                   "127.0.0.1", TServerPort::Request, false);
  EXPECT_EQ(refused.ReturnValue, kReplyNodePasswordRefused);
  EXPECT_TRUE(wang->session->Logout());
}

TEST_F(ClientEndToEndTest, TwoClientsAndAnEditingMark) {
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary("Shared"));
  TTreeNode* top = wang->session->Tree().FirstNode();
  ASSERT_TRUE(wang->Select(top));
  TTreeNode* n = wang->session->AddNode(top, "Shared node");
  ASSERT_NE(n, nullptr);
  const std::string tid = n->Info()->TID;
  ASSERT_TRUE(wang->Select(n));
  wang->editor.Type("wang's text");
  ASSERT_TRUE(wang->session->SaveCurrentNode());  // the node now carries wang's mark

  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary("Shared.QLRY"));
  ASSERT_TRUE(li->Select(li->Node(tid)));
  EXPECT_EQ(li->editor.Bytes, "wang's text");
  li->editor.Type("li's text");
  li->prompter.Answers = {platform::IDYES};  // keep it in a stash
  ASSERT_TRUE(li->Select(li->session->Tree().FirstNode()));
  EXPECT_EQ(li->prompter.Captions(), "错误|错误");
  EXPECT_EQ(li->prompter.Asked.at(0).Text.rfind(ServerErrorText(kReplyMarkedByOther), 0), 0u);
  // The offer to keep the changes says why the update failed: the server's
  // text for its code (when the language file has one) and the code.
  EXPECT_NE(li->prompter.Asked.at(1).Text.find(A("原因：") +
                                               foundation::GetErrorText(kReplyMarkedByOther)),
            std::string::npos);
  EXPECT_NE(li->prompter.Asked.at(1).Text.find(A("错误代码 -22")), std::string::npos);
  EXPECT_FALSE(li->Node(tid)->Info()->DocTempFile.empty());

  // wang leaves the library: the mark goes; li's stash can go now.
  ASSERT_TRUE(wang->session->CloseLibrary());
  li->prompter.Asked.clear();
  li->prompter.Answers = {platform::IDYES};  // retry the unsent stash at close
  ASSERT_TRUE(li->session->CloseLibrary());
  EXPECT_EQ(li->prompter.Captions(), "提示");
  EXPECT_TRUE(li->session->Unsent().List().empty());
  ASSERT_TRUE(wang->session->OpenLibrary("Shared.QLRY"));
  ASSERT_TRUE(wang->Select(wang->Node(tid)));
  EXPECT_EQ(wang->editor.Bytes, "li's text");
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(li->session->Logout());
}

// Three clients: the tree list li opened with records wang's mark (a tree
// change came after wang's save); wang lets go and zhao claims the node by a
// save alone. li's refused save names zhao, who holds the node now, never
// wang.
TEST_F(ClientEndToEndTest, ARefusedSaveNamesTheUserWhoHoldsTheNodeNow) {
  ASSERT_EQ(AddUser("zhao", "pw"), 1);
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary("Held"));
  TTreeNode* top = wang->session->Tree().FirstNode();
  ASSERT_TRUE(wang->Select(top));
  TTreeNode* n = wang->session->AddNode(top, "Shared node");
  ASSERT_NE(n, nullptr);
  const std::string tid = n->Info()->TID;
  TTreeNode* other = wang->session->AddNode(top, "Other node");
  ASSERT_NE(other, nullptr);
  const std::string otherTid = other->Info()->TID;
  ASSERT_TRUE(wang->Select(wang->Node(tid)));
  wang->editor.Type("wang's text");
  ASSERT_TRUE(wang->session->SaveCurrentNode());
  ASSERT_NE(wang->session->AddNode(wang->session->Tree().FirstNode(), "Later node"), nullptr);

  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary("Held.QLRY"));
  ASSERT_EQ(li->Node(tid)->Info()->ModifyUser, wang->session->Identity().UserID);

  ASSERT_TRUE(wang->Select(wang->Node(otherTid)));  // wang lets go
  auto zhao = Connect("zhao");
  ASSERT_TRUE(zhao->session->OpenLibrary("Held.QLRY"));
  ASSERT_TRUE(zhao->Select(zhao->Node(tid)));
  zhao->editor.Type("zhao's text");
  ASSERT_TRUE(zhao->session->SaveCurrentNode());

  ASSERT_TRUE(li->Select(li->Node(tid)));
  EXPECT_EQ(li->editor.Bytes, "zhao's text");
  li->editor.Type("li's text");
  li->prompter.Answers = {platform::IDNO};  // stay on the node
  EXPECT_FALSE(li->session->SaveCurrentNode());
  ASSERT_FALSE(li->prompter.Asked.empty());
  const std::string text = li->prompter.Asked.at(0).Text;
  EXPECT_EQ(text.rfind(ServerErrorText(kReplyMarkedByOther), 0), 0u);
  EXPECT_NE(text.find(G("现在编辑它的是“zhao”")), std::string::npos) << text;
  EXPECT_EQ(text.find("wang"), std::string::npos) << text;
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(zhao->session->Logout());
}

TEST_F(ClientEndToEndTest, SavingNodeInformationNeverUndoesAnotherUsersDelete) {
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary("Moves"));
  TTreeNode* top = wang->session->Tree().FirstNode();
  ASSERT_TRUE(wang->Select(top));
  TTreeNode* n = wang->session->AddNode(top, "Old title");
  ASSERT_NE(n, nullptr);
  const std::string tid = n->Info()->TID;
  ASSERT_TRUE(wang->Select(n));
  ASSERT_TRUE(wang->session->RenameNode(n, "New title"));  // sent on the next save

  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary("Moves.QLRY"));
  ASSERT_TRUE(li->session->DeleteNodes({li->Node(tid)}));
  EXPECT_EQ(li->Node(tid)->Parent(), li->session->Tree().RecycleBin());

  // wang's record still says "not deleted, below the top node".
  ASSERT_TRUE(wang->session->SaveCurrentNode());
  EXPECT_FALSE(wang->Node(tid)->Info()->InfoChanged);
  ASSERT_TRUE(li->session->OpenLibrary("Moves.QLRY"));
  TTreeNode* seen = li->Node(tid);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->Text, "New title");
  EXPECT_EQ(seen->Info()->Deleted, 1);
  EXPECT_EQ(seen->Parent(), li->session->Tree().RecycleBin());
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(li->session->Logout());
}

// Every body of the library (the recycle bin's too) and every file the user
// keeps unsent; the node tid's body must be `body`.
std::vector<std::string> EveryText(TClient& c, const std::string& library, const std::string& tid,
                                   const std::string& body) {
  std::vector<std::string> texts;
  EXPECT_TRUE(c.session->OpenLibrary(library));
  const std::string user = c.session->Identity().UserName;
  for (TTreeNode* node : c.session->Tree().Nodes()) {
    if (!node->Info() || node->IsRecycleBin()) continue;
    const TServerReply r =
        c.link.Exchange(requests::GetDbDoc(user, library, node->Info()->TID), "127.0.0.1",
                        TServerPort::Request, false);
    EXPECT_TRUE(IsAccepted(r, TAcceptRule::NonNegative)) << r.ReturnValue;
    if (node->Info()->TID == tid) EXPECT_EQ(r.Binary(), body);
    texts.push_back(r.Binary());
  }
  AppendUnsentTexts(*c.session, texts);
  return texts;
}

// Two users open one node; wang saves; li saves after him. Whatever li
// answers, both texts are still somewhere: on the server or in li's unsent
// store. In the "overwrite" case the first save meets wang's mark (and li is
// asked nothing); once wang moved on, li's next save goes through as li
// chose.
TEST_F(ClientEndToEndTest, ASaveAfterAnotherUsersSaveLosesNothingWhateverTheAnswer) {
  using platform::IDCANCEL;
  using platform::IDNO;
  using platform::IDYES;
  struct Case {
    int answer;
    std::string server;  // the shared node's body at the end
  };
  const Case cases[] = {{IDYES, "li's text"}, {IDNO, "wang's text"}, {IDCANCEL, "wang's text"}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string name = "Race" + std::to_string(round++);
    const std::string library = name + ".QLRY";
    auto wang = Connect("wang");
    ASSERT_TRUE(wang->session->NewLibrary(name));
    TTreeNode* top = wang->session->Tree().FirstNode();
    ASSERT_TRUE(wang->Select(top));
    TTreeNode* n = wang->session->AddNode(top, "Shared");
    ASSERT_NE(n, nullptr);
    const std::string tid = n->Info()->TID;
    ASSERT_TRUE(wang->Select(n));

    auto li = Connect("li");
    ASSERT_TRUE(li->session->OpenLibrary(library));
    ASSERT_TRUE(li->Select(li->Node(tid)));

    wang->editor.Type("wang's text");
    ASSERT_TRUE(wang->session->SaveCurrentNode());  // wang keeps the node open
    li->editor.Type("li's text");
    // wang still holds the node: li is told so and asked nothing about
    // overwriting; nothing is replaced or kept, and li stays on the node.
    li->prompter.Answers = {IDNO};
    EXPECT_FALSE(li->session->SaveCurrentNode());
    EXPECT_EQ(li->prompter.Captions(), "错误|错误");
    EXPECT_NE(li->prompter.Asked[0].Text.find(G("服务器上的内容也没有被改动")), std::string::npos);
    EXPECT_TRUE(li->session->Unsent().List().empty());
    ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode()));  // the mark goes
    // Now the save can happen, and li is asked.
    li->prompter.Asked.clear();
    li->prompter.Answers = {c.answer};
    EXPECT_TRUE(li->session->SaveCurrentNode());
    if (c.answer == IDYES) {
      // Overwritten: wang's text goes into the recycle bin.
      EXPECT_EQ(li->prompter.Captions(), "内容已被其他用户修改|提示");
      EXPECT_NE(li->ByTitle("Shared" + G("（被li覆盖的内容）")), nullptr);
    } else {
      EXPECT_EQ(li->prompter.Captions(), "内容已被其他用户修改");
      // li's editor shows what the server has.
      EXPECT_EQ(li->editor.Bytes, "wang's text");
      EXPECT_FALSE(li->editor.Modified());
    }
    // Every text there is now: the server's bodies of the library and li's
    // kept files.
    const std::vector<std::string> texts = EveryText(*li, library, tid, c.server);
    for (const AnsiString& f : li->session->Unsent().List()) platform::DeleteFile(f);
    for (const char* text : {"wang's text", "li's text"})
      EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    if (c.answer == IDNO)
      EXPECT_NE(li->ByTitle("Shared" + G("（li的修改）")), nullptr);
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

TEST_F(ClientEndToEndTest, HeartbeatKeepsTheUserOnlineAndHandsOverMessages) {
  auto wang = Connect("wang");
  THeartbeat beat(wang->link);
  beat.SetTarget("wang", "127.0.0.1");
  EXPECT_TRUE(beat.Beat());
  THeartbeat stranger(wang->link);
  stranger.SetTarget("nobody", "127.0.0.1");
  std::string status;
  stranger.OnStatus = [&](const AnsiString& s) { status = s; };
  EXPECT_FALSE(stranger.Beat());
  EXPECT_EQ(status, G("无法与服务器通信！网络可能有问题或者服务器关闭。"));
  EXPECT_TRUE(wang->session->Logout());
}


// ---- several users on one node: nothing a colleague saved is lost ----

// The names in the server's attachment container of the node.
std::vector<std::string> ServerAdjuncts(TClient& c, const std::string& library,
                                        const std::string& tid) {
  const TServerReply r = c.link.Exchange(requests::GetDbAdjunct(c.session->Identity().UserName,
                                                                library, tid),
                                         "127.0.0.1", TServerPort::Request, false);
  EXPECT_TRUE(IsAccepted(r, TAcceptRule::NonNegative)) << r.ReturnValue;
  std::vector<std::string> names;
  for (const TAdjunctInfo& e : TAdjunctContainer(r.Binary()).List()) names.push_back(e.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// The user reads another node: the server clears the user's editing marks,
// as when the user moves on in the tree, while the session keeps what it
// holds (its local container stays as stale as it is).
void ClearMarks(TClient& c, const std::string& library) {
  c.link.Exchange(requests::GetDbDoc(c.session->Identity().UserName, library, "1"), "127.0.0.1",
                  TServerPort::Request, false);
}

class ConcurrentEditTest : public ClientEndToEndTest {
 protected:
  void SetUp() override {
    ClientEndToEndTest::SetUp();
    ASSERT_EQ(AddUser("zhao", "pw"), 1);
  }
  // A library with one node below the top node; answers its TID.
  std::string MakeLibrary(TClient& owner, const std::string& name) {
    EXPECT_TRUE(owner.session->NewLibrary(name));
    TTreeNode* top = owner.session->Tree().FirstNode();
    EXPECT_TRUE(owner.Select(top));
    TTreeNode* n = owner.session->AddNode(top, "Shared");
    EXPECT_NE(n, nullptr);
    return n ? n->Info()->TID : std::string();
  }
  // A library whose one node holds one attachment of the owner's, the
  // owner's mark cleared; answers the node's TID.
  std::string MakeLibraryWithFile(TClient& owner, const std::string& name, const std::string& file,
                                  const std::string& bytes) {
    const std::string tid = MakeLibrary(owner, name);
    TNodeAdjuncts adj(*owner.session, nullptr);
    EXPECT_TRUE(owner.Select(owner.Node(tid)));
    EXPECT_EQ(adj.AddFiles(owner.Node(tid), {File(file, bytes)}, false).Numbers.size(), 1u);
    EXPECT_TRUE(owner.session->SaveCurrentNode());
    ClearMarks(owner, name + ".QLRY");
    return tid;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string dir = temp_.path() + "/files" + std::to_string(files_++);
    platform::ForceDirectories(dir);
    const std::string path = dir + "/" + name;
    platform::testing::WriteFile(path, bytes);
    return path;
  }
  int Number(TClient& c, TTreeNode* node, const std::string& name) {
    TNodeAdjuncts adj(*c.session, nullptr);
    for (const TAdjunctInfo& e : adj.List(node))
      if (e.Name == name) return e.Number;
    return 0;
  }
  int files_ = 0;
};

TEST_F(ConcurrentEditTest, ThreeUsersAddingAttachmentsToOneNodeKeepEveryFile) {
  auto wang = Connect("wang");
  const std::string tid = MakeLibrary(*wang, "Three");
  std::vector<std::unique_ptr<TClient>> users;
  users.push_back(std::move(wang));
  users.push_back(Connect("li"));
  users.push_back(Connect("zhao"));
  // All three open the node before anyone saved an attachment.
  for (auto& u : users) {
    ASSERT_TRUE(u->session->OpenLibrary("Three.QLRY"));
    ASSERT_TRUE(u->Select(u->Node(tid)));
  }
  const char* names[] = {"wang.txt", "li.txt", "zhao.txt"};
  for (std::size_t i = 0; i < users.size(); ++i) {
    TClient& u = *users[i];
    TNodeAdjuncts adj(*u.session, nullptr);
    const auto added = adj.AddFiles(u.Node(tid), {File(names[i], names[i])}, false);
    ASSERT_EQ(added.Numbers.size(), 1u) << names[i];
    ASSERT_TRUE(u.session->SaveCurrentNode()) << u.prompter.Captions();
    // The first finds nothing to merge; the later ones are told.
    EXPECT_EQ(u.prompter.Captions(), i == 0 ? "" : "附件已合并") << names[i];
    ClearMarks(u, "Three.QLRY");
  }
  EXPECT_EQ(ServerAdjuncts(*users[0], "Three.QLRY", tid),
            (std::vector<std::string>{"li.txt", "wang.txt", "zhao.txt"}));
  // Every file's bytes are what its user attached.
  const TServerReply r = users[0]->link.Exchange(requests::GetDbAdjunct("wang", "Three.QLRY", tid),
                                                 "127.0.0.1", TServerPort::Request, false);
  const TAdjunctContainer c(r.Binary());
  for (const char* name : names) {
    const auto e = c.FindByName(name);
    ASSERT_TRUE(e) << name;
    std::string data;
    ASSERT_TRUE(c.ReadData(e->Number, data));
    EXPECT_EQ(data, name);
  }
  for (auto& u : users) EXPECT_TRUE(u->session->Logout());
}

TEST_F(ConcurrentEditTest, AttachmentChangesOfTwoUsersAreMergedEntryByEntry) {
  auto wang = Connect("wang");
  const std::string tid = MakeLibrary(*wang, "Merge");
  TNodeAdjuncts wangAdj(*wang->session, nullptr);
  ASSERT_TRUE(wang->Select(wang->Node(tid)));
  ASSERT_EQ(wangAdj.AddFiles(wang->Node(tid),
                             {File("base1.txt", "1"), File("base2.txt", "2"),
                              File("base3.txt", "3"), File("both.txt", "b")},
                             false)
                .Numbers.size(),
            4u);
  ASSERT_TRUE(wang->session->SaveCurrentNode());
  ClearMarks(*wang, "Merge.QLRY");

  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary("Merge.QLRY"));
  ASSERT_TRUE(li->Select(li->Node(tid)));
  ASSERT_EQ(li->session->Tree().FindNodeByTID(tid)->Info()->AdjunctFile.empty(), false);

  // wang: adds a.txt, renames base2 and both.txt.
  TTreeNode* wn = wang->Node(tid);
  ASSERT_EQ(wangAdj.AddFiles(wn, {File("a.txt", "a")}, false).Numbers.size(), 1u);
  ASSERT_TRUE(wangAdj.Rename(wn, Number(*wang, wn, "base2.txt"), "wang2.txt"));
  ASSERT_TRUE(wangAdj.Rename(wn, Number(*wang, wn, "both.txt"), "both-wang.txt"));
  ASSERT_TRUE(wang->session->SaveCurrentNode());
  ClearMarks(*wang, "Merge.QLRY");

  // li, from the container read before wang's save: adds b.txt, deletes
  // base1 (left alone by wang) and base2 (renamed by wang), renames base3
  // and both.txt.
  TNodeAdjuncts liAdj(*li->session, nullptr);
  TTreeNode* ln = li->Node(tid);
  ASSERT_EQ(liAdj.AddFiles(ln, {File("b.txt", "b2")}, false).Numbers.size(), 1u);
  ASSERT_EQ(liAdj.Remove(ln, {Number(*li, ln, "base1.txt"), Number(*li, ln, "base2.txt")}), 2);
  ASSERT_TRUE(liAdj.Rename(ln, Number(*li, ln, "base3.txt"), "li3.txt"));
  ASSERT_TRUE(liAdj.Rename(ln, Number(*li, ln, "both.txt"), "both-li.txt"));
  ASSERT_TRUE(li->session->SaveCurrentNode());
  ASSERT_EQ(li->prompter.Captions(), "附件已合并");
  const std::string told = platform::AnsiToUtf8(li->prompter.Asked[0].Text);
  for (const char* name : {"a.txt", "wang2.txt", "b.txt", "li3.txt", "base1.txt", "both-li.txt"})
    EXPECT_NE(told.find(name), std::string::npos) << name << "\n" << told;

  EXPECT_EQ(ServerAdjuncts(*li, "Merge.QLRY", tid),
            (std::vector<std::string>{"a.txt", "b.txt", "both-li.txt", "both-wang.txt",
                                      "li3.txt", "wang2.txt"}));
  // li's lists show the merged container.
  std::vector<std::string> local;
  for (const TAdjunctInfo& e : liAdj.List(ln)) local.push_back(e.Name);
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, ServerAdjuncts(*li, "Merge.QLRY", tid));
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(li->session->Logout());
}

TEST_F(ConcurrentEditTest, AStaleNodeRecordNeverUndoesAnotherUsersRenameOrRights) {
  auto wang = Connect("wang");
  const std::string tid = MakeLibrary(*wang, "Info");
  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary("Info.QLRY"));
  ASSERT_TRUE(li->Select(li->Node(tid)));

  ASSERT_TRUE(wang->Select(wang->Node(tid)));
  ASSERT_TRUE(wang->session->RenameNode(wang->Node(tid), "Renamed by wang"));
  // Read-write for both of them (and nobody else).
  const std::string rights = "2:" + wang->session->Identity().UserID + "\n2:" +
                             li->session->Identity().UserID + "\n";
  ASSERT_TRUE(wang->session->SetNodeRights(wang->Node(tid), rights));
  ASSERT_TRUE(wang->session->SaveCurrentNode());
  ClearMarks(*wang, "Info.QLRY");

  // li's record still has the old title and rights.
  ASSERT_TRUE(li->session->SetNodeTag(li->Node(tid), "li's tag"));
  ASSERT_TRUE(li->session->SaveCurrentNode()) << li->prompter.Captions();
  EXPECT_EQ(li->Node(tid)->Text, "Renamed by wang");

  TLibraryTree fresh;
  const TServerReply tree = li->link.Exchange(requests::GetDbTree("li", "Info.QLRY"), "127.0.0.1",
                                              TServerPort::Request, false);
  ASSERT_TRUE(fresh.LoadTreeFile(tree.Binary(), li->session->Identity().UserID));
  const __TreeNodeInfo& now = *fresh.FindNodeByTID(tid)->Info();
  EXPECT_EQ(now.Title, "Renamed by wang");
  EXPECT_EQ(now.Tag, "li's tag");
  EXPECT_EQ(now.OpenRights, rights);
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(li->session->Logout());
}

// li takes wang's text at a conflict ("取消"): li's text goes to the unsent
// store. At li's next start it is offered; wang has edited again meanwhile.
// Whatever li answers, every text still exists afterwards.
TEST_F(ConcurrentEditTest, AKeptBodyOfferedAtTheNextStartIsCheckedLikeASave) {
  using platform::IDCANCEL;
  using platform::IDNO;
  using platform::IDYES;
  struct Case {
    int answer;
    std::string server;  // the node's body afterwards
    const char* copyTitle;  // a node holding the other text ("" none)
    bool stillKept;
  };
  const Case cases[] = {{IDYES, "li's text", "Shared（被li覆盖的内容）", false},
                        {IDNO, "wang 3", "Shared（li的修改）", false},
                        {IDCANCEL, "wang 3", "", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string name = "Kept" + std::to_string(round++);
    const std::string library = name + ".QLRY";
    const std::string liTemp = temp_.path() + "/li" + std::to_string(round);
    platform::ForceDirectories(liTemp);
    auto wang = Connect("wang");
    const std::string tid = MakeLibrary(*wang, name);
    ASSERT_TRUE(wang->Select(wang->Node(tid)));
    wang->editor.Type("wang 1");
    ASSERT_TRUE(wang->session->SaveCurrentNode());
    ClearMarks(*wang, library);
    {
      auto li = std::make_unique<TClient>(Ports(), liTemp);
      ASSERT_TRUE(li->Login("li", "pw"));
      ASSERT_TRUE(li->session->OpenLibrary(library));
      ASSERT_TRUE(li->Select(li->Node(tid)));
      wang->editor.Type("wang 2");
      ASSERT_TRUE(wang->session->SaveCurrentNode());
      ClearMarks(*wang, library);
      li->editor.Type("li's text");
      li->prompter.Answers = {IDCANCEL};  // take wang's; li's is kept
      ASSERT_TRUE(li->session->SaveCurrentNode());
      ASSERT_EQ(li->session->Unsent().List().size(), 1u);
      EXPECT_TRUE(li->session->Logout());
    }
    wang->editor.Type("wang 3");
    ASSERT_TRUE(wang->session->SaveCurrentNode());
    ClearMarks(*wang, library);

    // li's next start.
    auto li = std::make_unique<TClient>(Ports(), liTemp);
    ASSERT_TRUE(li->Login("li", "pw"));
    TUnsentOffer offer(li->link, li->prompter, li->session->Unsent(), "li", "127.0.0.1");
    offer.UserID = li->session->Identity().UserID;
    li->prompter.Answers = {IDYES, c.answer};
    offer.Run();
    ASSERT_GE(li->prompter.Asked.size(), 2u) << li->prompter.Captions();
    EXPECT_EQ(li->prompter.Asked[1].Caption, G("内容已被其他用户修改"));
    EXPECT_EQ(li->session->Unsent().List().empty(), !c.stillKept);

    // Every text there is: the library's bodies (the recycle bin's too) and
    // li's kept files.
    const std::vector<std::string> texts = EveryText(*li, library, tid, c.server);
    for (const char* text : {"wang 3", "li's text"})
      EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    if (*c.copyTitle) {
      TTreeNode* copy = li->ByTitle(G(c.copyTitle));
      ASSERT_NE(copy, nullptr) << c.copyTitle;
      if (c.answer == IDYES) EXPECT_EQ(copy->Parent(), li->session->Tree().RecycleBin());
    }
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// li's tree was loaded before wang saved: the refusal for wang's mark still
// names him, from a fresh tree list (the server records marks in it when it
// rebuilds it, here after wang added a node), and no copy is kept since
// nothing was replaced.
TEST_F(ConcurrentEditTest, ARefusalForAnotherUsersMarkNamesTheHolderAndKeepsNoCopy) {
  auto wang = Connect("wang");
  const std::string tid = MakeLibrary(*wang, "Held");
  ClearMarks(*wang, "Held.QLRY");
  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary("Held.QLRY"));
  ASSERT_TRUE(li->Select(li->Node(tid)));
  ASSERT_TRUE(wang->Select(wang->Node(tid)));
  wang->editor.Type("wang's text");
  ASSERT_TRUE(wang->session->SaveCurrentNode());  // wang stays: he holds the node
  ASSERT_NE(wang->session->AddNode(wang->session->Tree().FirstNode(), "Other"), nullptr);
  li->editor.Type("li's text");
  li->prompter.Answers = {platform::IDNO};  // stay on the node
  EXPECT_FALSE(li->session->SaveCurrentNode());
  // Nothing is asked about overwriting a node that cannot be written.
  ASSERT_EQ(li->prompter.Captions(), "错误|错误");
  const std::string text = platform::AnsiToUtf8(li->prompter.Asked[0].Text);
  EXPECT_NE(text.find("服务器上的内容也没有被改动"), std::string::npos) << text;
  EXPECT_NE(text.find("“wang”"), std::string::npos) << text;
  EXPECT_TRUE(li->session->Unsent().List().empty());
  EXPECT_EQ(li->editor.Bytes, "li's text");
  EXPECT_TRUE(li->editor.Modified());
  const TServerReply r = li->link.Exchange(requests::GetDbDoc("li", "Held.QLRY", tid), "127.0.0.1",
                                           TServerPort::Request, false);
  EXPECT_EQ(r.Binary(), "wang's text");
  EXPECT_TRUE(wang->session->Logout());
  li->prompter.Answers = {platform::IDYES};
  EXPECT_TRUE(li->session->Logout());
}

// name=bytes of every attachment the server holds for the node, sorted.
std::vector<std::string> ServerFiles(TClient& c, const std::string& library,
                                     const std::string& tid) {
  const TServerReply r = c.link.Exchange(requests::GetDbAdjunct(c.session->Identity().UserName,
                                                                library, tid),
                                         "127.0.0.1", TServerPort::Request, false);
  EXPECT_TRUE(IsAccepted(r, TAcceptRule::NonNegative)) << r.ReturnValue;
  const TAdjunctContainer container(r.Binary());
  std::vector<std::string> out;
  for (const TAdjunctInfo& e : container.List()) {
    std::string data;
    container.ReadData(e.Number, data);
    out.push_back(e.Name + "=" + data);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// li read a.doc; wang saved a change meanwhile; li's save merges. Taking a
// file back unchanged, or deleting it and adding the same file again, is no
// delete; a delete of a file wang changed is refused and said.
TEST_F(ConcurrentEditTest, AnAttachmentEitherUserStillHasSurvivesTheMerge) {
  enum class TLi { kTakeBack, kReadd, kDelete };
  struct Case {
    const char* name;
    TLi li;
    bool wangChangesA;  // else wang adds b.doc
    std::vector<std::string> server;
    const char* said;     // in the message
    const char* notSaid;  // not in the message ("" none)
  };
  const Case cases[] = {
      {"TakeBack", TLi::kTakeBack, false, {"a.doc=A", "b.doc=B"}, "“b.doc”", "您删除的附件"},
      {"Readd", TLi::kReadd, false, {"a.doc=A", "b.doc=B"}, "“b.doc”", "您删除的附件"},
      {"Delete", TLi::kDelete, false, {"b.doc=B"}, "您删除的附件已删除：“a.doc”", ""},
      {"Refused", TLi::kDelete, true, {"a.doc=A2"},
       "您删除的、但其他用户修改过的附件仍然保留：“a.doc”", "您删除的附件已删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = std::string(c.name) + ".QLRY";
    auto wang = Connect("wang");
    const std::string tid = MakeLibraryWithFile(*wang, c.name, "a.doc", "A");
    ASSERT_FALSE(::testing::Test::HasFailure());
    TNodeAdjuncts wangAdj(*wang->session, nullptr);

    auto li = Connect("li");
    ASSERT_TRUE(li->session->OpenLibrary(library));
    ASSERT_TRUE(li->Select(li->Node(tid)));

    TTreeNode* wn = wang->Node(tid);
    if (c.wangChangesA)
      ASSERT_GT(wangAdj.TakeBack(wn, Number(*wang, wn, "a.doc"), File("a.doc", "A2")), 0);
    else
      ASSERT_EQ(wangAdj.AddFiles(wn, {File("b.doc", "B")}, false).Numbers.size(), 1u);
    ASSERT_TRUE(wang->session->SaveCurrentNode());
    ClearMarks(*wang, library);

    TNodeAdjuncts liAdj(*li->session, nullptr);
    TTreeNode* ln = li->Node(tid);
    const int a = Number(*li, ln, "a.doc");
    ASSERT_GT(a, 0);
    if (c.li == TLi::kTakeBack) {
      ASSERT_GT(liAdj.TakeBack(ln, a, File("a.doc", "A")), 0);
    } else {
      ASSERT_EQ(liAdj.Remove(ln, {a}), 1);
      if (c.li == TLi::kReadd)
        ASSERT_EQ(liAdj.AddFiles(ln, {File("a.doc", "A")}, false).Numbers.size(), 1u);
    }
    ASSERT_TRUE(li->session->SaveCurrentNode());
    ASSERT_EQ(li->prompter.Captions(), "附件已合并");
    const std::string told = platform::AnsiToUtf8(li->prompter.Asked[0].Text);
    EXPECT_NE(told.find(c.said), std::string::npos) << told;
    if (*c.notSaid) EXPECT_EQ(told.find(c.notSaid), std::string::npos) << told;

    EXPECT_EQ(ServerFiles(*li, library, tid), c.server);
    // li's local container is the server's.
    std::vector<std::string> local;
    TAdjunctContainer mine;
    ASSERT_TRUE(liAdj.Read(ln, mine));
    for (const TAdjunctInfo& e : mine.List()) {
      std::string data;
      mine.ReadData(e.Number, data);
      local.push_back(e.Name + "=" + data);
    }
    std::sort(local.begin(), local.end());
    EXPECT_EQ(local, c.server);
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// li read the node's attachments and added one, which could not go (wang
// held the node) and was kept for later; wang then saved one of his and let
// go. Entering the node again in the same open library, li sees both users'
// files, li's still to be sent; li's next save stores all of them.
TEST_F(ConcurrentEditTest, EnteringANodeAgainShowsTheOtherUsersSaveBesideTheUnsentChanges) {
  auto wang = Connect("wang");
  const std::string tid = MakeLibraryWithFile(*wang, "Again", "a.doc", "A");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string library = "Again.QLRY";
  TNodeAdjuncts wangAdj(*wang->session, nullptr);
  auto li = Connect("li");
  ASSERT_TRUE(li->session->OpenLibrary(library));
  ASSERT_TRUE(li->Select(li->Node(tid)));
  TNodeAdjuncts liAdj(*li->session, nullptr);
  TTreeNode* ln = li->Node(tid);
  const auto liNames = [&] {
    std::vector<std::string> out;
    for (const TAdjunctInfo& e : liAdj.List(ln)) out.push_back(e.Name);
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(liNames(), std::vector<std::string>{"a.doc"});

  ASSERT_TRUE(wang->Select(wang->Node(tid)));
  wang->editor.Type("wang's text");
  ASSERT_TRUE(wang->session->SaveCurrentNode());  // wang stays: he holds the node
  ASSERT_EQ(liAdj.AddFiles(ln, {File("li.txt", "L")}, false).Numbers.size(), 1u);
  li->prompter.Answers = {platform::IDYES};  // refused: keep it for later
  ASSERT_TRUE(li->Select(li->session->Tree().FirstNode()));
  ASSERT_TRUE(ln->Info()->AdjunctChanged) << li->prompter.Captions();

  ASSERT_EQ(wangAdj.AddFiles(wang->Node(tid), {File("wang.txt", "W")}, false).Numbers.size(), 1u);
  ASSERT_TRUE(wang->session->SaveCurrentNode());
  ClearMarks(*wang, library);

  li->prompter.Asked.clear();
  li->prompter.Answers = {platform::IDYES};  // the kept changes, not the server's
  ASSERT_TRUE(li->Select(ln));
  EXPECT_EQ(li->prompter.Captions(), "提示|附件已合并");
  EXPECT_EQ(liNames(), (std::vector<std::string>{"a.doc", "li.txt", "wang.txt"}));
  EXPECT_TRUE(ln->Info()->AdjunctChanged) << "li's file is still to be sent";
  EXPECT_EQ(ServerFiles(*li, library, tid), (std::vector<std::string>{"a.doc=A", "wang.txt=W"}));

  ASSERT_TRUE(li->session->SaveCurrentNode());
  EXPECT_FALSE(ln->Info()->AdjunctChanged);
  EXPECT_EQ(ServerFiles(*li, library, tid),
            (std::vector<std::string>{"a.doc=A", "li.txt=L", "wang.txt=W"}));
  EXPECT_EQ(li->prompter.Captions(), "提示|附件已合并") << "merged once, told once";
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(li->session->Logout());
}

// li's attachment change could not go (wang held the node) and was kept at
// close; wang attached another file meanwhile. At li's next start the kept
// container is merged with the server's: both users' files are there, and
// a file li took back unchanged is no delete.
TEST_F(ConcurrentEditTest, AKeptContainerOfferedAtTheNextStartIsMergedWithTheServers) {
  enum class TLi { kAdd, kTakeBack };
  struct Case {
    const char* name;
    const char* first;  // the file wang attached before li read the node
    TLi li;             // li adds li.txt, or takes `first` back unchanged
    std::vector<std::string> server;
  };
  const Case cases[] = {
      {"KeptAdj", "first.txt", TLi::kAdd, {"first.txt=1", "li.txt=L", "wang.txt=W"}},
      {"KeptBack", "a.doc", TLi::kTakeBack, {"a.doc=1", "wang.txt=W"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = std::string(c.name) + ".QLRY";
    auto wang = Connect("wang");
    const std::string tid = MakeLibraryWithFile(*wang, c.name, c.first, "1");
    ASSERT_FALSE(::testing::Test::HasFailure());
    TNodeAdjuncts wangAdj(*wang->session, nullptr);

    const std::string liTemp = temp_.path() + "/li" + c.name;
    platform::ForceDirectories(liTemp);
    {
      auto li = std::make_unique<TClient>(Ports(), liTemp);
      ASSERT_TRUE(li->Login("li", "pw"));
      ASSERT_TRUE(li->session->OpenLibrary(library));
      ASSERT_TRUE(li->Select(li->Node(tid)));
      // wang attaches a file and stays on the node: he holds it.
      ASSERT_EQ(wangAdj.AddFiles(wang->Node(tid), {File("wang.txt", "W")}, false).Numbers.size(),
                1u);
      ASSERT_TRUE(wang->session->SaveCurrentNode());
      TNodeAdjuncts liAdj(*li->session, nullptr);
      TTreeNode* ln = li->Node(tid);
      if (c.li == TLi::kAdd)
        ASSERT_EQ(liAdj.AddFiles(ln, {File("li.txt", "L")}, false).Numbers.size(), 1u);
      else
        ASSERT_GT(liAdj.TakeBack(ln, Number(*li, ln, c.first), File(c.first, "1")), 0);
      li->prompter.Answers = {platform::IDYES};  // refused: keep it for later
      li->session->SaveCurrentNode();
      ASSERT_TRUE(li->Node(tid)->Info()->AdjunctChanged) << li->prompter.Captions();
      // At logout the node is saved once more (refused again: keep), then the
      // unsent changes go into the unsent store.
      li->prompter.Answers = {platform::IDYES, platform::IDNO};
      ASSERT_TRUE(li->session->Logout());
      ASSERT_EQ(li->session->Unsent().List().size(), 1u);
    }
    ASSERT_TRUE(wang->session->Logout());

    auto li = std::make_unique<TClient>(Ports(), liTemp);
    ASSERT_TRUE(li->Login("li", "pw"));
    TUnsentOffer offer(li->link, li->prompter, li->session->Unsent(), "li", "127.0.0.1");
    offer.UserID = li->session->Identity().UserID;
    li->prompter.Answers = {platform::IDYES};
    EXPECT_EQ(offer.Run().Sent, 1);
    ASSERT_EQ(li->prompter.Captions(), "未更新的修改|附件已合并");
    const std::string told = platform::AnsiToUtf8(li->prompter.Asked[1].Text);
    EXPECT_EQ(told.find("您删除的附件"), std::string::npos) << told;
    EXPECT_EQ(ServerFiles(*li, library, tid), c.server);
    EXPECT_TRUE(li->session->Unsent().List().empty());
    EXPECT_TRUE(li->session->Logout());
  }
}

// li kept a body and attachments of a node that wang then deleted for good.
// At li's next start they become a new node below the library's first node;
// "否" keeps them for the next start.
TEST_F(ConcurrentEditTest, KeptChangesOfANodeDeletedForGoodCanBecomeANewNode) {
  for (const int answer : {platform::IDNO, platform::IDYES}) {
    SCOPED_TRACE(answer);
    const std::string name = answer == platform::IDYES ? "GoneYes" : "GoneNo";
    const std::string library = name + ".QLRY";
    auto wang = Connect("wang");
    const std::string tid = MakeLibrary(*wang, name);
    ClearMarks(*wang, library);

    const std::string liTemp = temp_.path() + "/" + name;
    platform::ForceDirectories(liTemp);
    auto li = std::make_unique<TClient>(Ports(), liTemp);
    ASSERT_TRUE(li->Login("li", "pw"));
    TAdjunctContainer kept;
    kept.Add("li.txt", "L", false);
    ASSERT_FALSE(li->session->Unsent().Keep(File("body.dat", "li's text"), library, tid, "body")
                     .empty());
    ASSERT_FALSE(li->session->Unsent().Keep(File("adj.dat", kept.Text()), library, tid, "adjuncts")
                     .empty());

    // Into the recycle bin, then out of the library for good.
    for (const bool inBin : {false, true})
      ASSERT_TRUE(IsAccepted(
          wang->link.Exchange(requests::DeleteTitles("wang", library, {tid}, {inBin}), "127.0.0.1",
                              TServerPort::Request, false),
          TAcceptRule::NonNegative));
    ASSERT_EQ(wang->link.Exchange(requests::GetDbDoc("wang", library, tid), "127.0.0.1",
                                  TServerPort::Request, false)
                  .ReturnValue,
              kReplyNodeNotFound);

    TUnsentOffer offer(li->link, li->prompter, li->session->Unsent(), "li", "127.0.0.1");
    offer.UserID = li->session->Identity().UserID;
    li->prompter.Answers = {platform::IDYES, answer};
    const TUnsentOfferResult r = offer.Run();
    ASSERT_GE(li->prompter.Asked.size(), 2u) << li->prompter.Captions();
    EXPECT_EQ(li->prompter.Asked[1].Caption, G("标题已被删除"));
    const std::string asked = platform::AnsiToUtf8(li->prompter.Asked[1].Text);
    EXPECT_NE(asked.find("在服务器上已被彻底删除"), std::string::npos) << asked;
    EXPECT_NE(asked.find("正文、附件"), std::string::npos) << asked;
    const std::string title = "编号 " + tid + "（li的修改）";
    ASSERT_TRUE(li->session->OpenLibrary(library));
    TTreeNode* made = li->ByTitle(G(title.c_str()));
    if (answer == platform::IDNO) {
      EXPECT_EQ(r.Kept, 2);
      EXPECT_EQ(li->session->Unsent().List().size(), 2u);
      EXPECT_EQ(made, nullptr);
    } else {
      EXPECT_EQ(r.Sent, 2);
      EXPECT_EQ(li->prompter.Captions(), "未更新的修改|标题已被删除|提示");
      EXPECT_TRUE(li->session->Unsent().List().empty());
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->Parent(), li->session->Tree().FirstNode());
      const std::string newTid = made->Info()->TID;
      const TServerReply body = li->link.Exchange(requests::GetDbDoc("li", library, newTid),
                                                  "127.0.0.1", TServerPort::Request, false);
      EXPECT_EQ(body.Binary(), "li's text");
      EXPECT_EQ(ServerFiles(*li, library, newTid), std::vector<std::string>{"li.txt=L"});
    }
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// A user whose account the administrator deletes while the user edits: the
// save is refused as from a user not logged in, and the client offers to keep
// the text as when the server is gone; the heartbeat fails too.
TEST_F(ClientEndToEndTest, AUserDeletedWhileEditingKeepsWhatCouldNotBeSent) {
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary("Kept"));
  TTreeNode* top = wang->session->Tree().FirstNode();
  ASSERT_TRUE(wang->Select(top));
  TTreeNode* node = wang->session->AddNode(top, "draft");
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(wang->Select(node));
  wang->editor.Type(Body(1));

  tagUSERRECORD r = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(r.Name, "wang");
  ASSERT_EQ(srv_->Api().Call(server::TAccountExport::UserDelete, r).value_or(0), 1);
  srv_->State().ReloadUsers();  // as the console does after each change

  wang->prompter.Asked.clear();
  wang->prompter.Answers = {platform::IDYES};  // keep the changes for later
  ASSERT_TRUE(wang->Select(top));
  // The refused save, the offer to keep it, then the refused read of the node opened next.
  ASSERT_EQ(wang->prompter.Asked.size(), 3u) << wang->prompter.Captions();
  EXPECT_EQ(wang->prompter.Asked[0].Text, ServerErrorText(kReplyNotOnline));
  EXPECT_NE(platform::AnsiToUtf8(wang->prompter.Asked[1].Text).find("暂存"), std::string::npos);
  EXPECT_NE(
      wang->prompter.Asked[1].Text.find(A("原因：") + foundation::GetErrorText(kReplyNotOnline)),
      std::string::npos);
  EXPECT_NE(wang->prompter.Asked[1].Text.find(A("错误代码 -16")), std::string::npos);
  EXPECT_EQ(wang->prompter.Asked[2].Text, ServerErrorText(kReplyNotOnline));
  ASSERT_NE(node->Info(), nullptr);
  ASSERT_FALSE(node->Info()->DocTempFile.empty());
  EXPECT_EQ(platform::testing::ReadFile(platform::ToSysPath(node->Info()->DocTempFile)), Body(1));

  THeartbeat beat(wang->link);
  beat.SetTarget("wang", "127.0.0.1");
  EXPECT_FALSE(beat.Beat());
}

// A library the administrator is compacting cannot be opened now: the client
// says it may be under maintenance; once it is done the library opens.
TEST_F(ClientEndToEndTest, ALibraryBeingCompactedIsReportedAsUnderMaintenance) {
  auto wang = Connect("wang");
  ASSERT_TRUE(wang->session->NewLibrary("Busy"));
  ASSERT_TRUE(wang->session->Logout());
  auto li = Connect("li");
  const std::string hint = platform::Utf8ToAnsi(kLibraryMaintainedHint);
  {
    // Closed as the console's compaction closes it.
    server::TLibraryGateClosure closure(srv_->Library()->Gate(), Folder() + "Busy.QLRY");
    ASSERT_TRUE(closure.Closed());
    srv_->State().RebuildLibraryList("Busy.QLRY");
    EXPECT_FALSE(li->session->OpenLibrary("Busy.QLRY"));
    ASSERT_FALSE(li->prompter.Asked.empty());
    EXPECT_NE(li->prompter.Asked.back().Text.find(hint), std::string::npos)
        << platform::AnsiToUtf8(li->prompter.Asked.back().Text);
    srv_->State().RebuildLibraryList();
  }
  EXPECT_TRUE(li->session->OpenLibrary("Busy.QLRY"));
  EXPECT_TRUE(li->session->Logout());
}

}  // namespace
}  // namespace client::testing
