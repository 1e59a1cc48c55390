// Two users' saves of one node against a real server, with the other user's
// real save (and leaving the node) run between the first user's check read
// and its write by a link that stands between the first user's session and
// the server. Whatever the timing and the answers, both users' texts and
// attachments are still there afterwards: in the node, in the recycle bin's
// copy, in a node beside it or in the user's unsent store. An overwrite
// makes its copy first: when none can be made nothing is overwritten, and a
// lost reply to the overwrite loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "client/core/AdjunctContainer.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/LoginFlow.h"
#include "client/core/NodeAdjuncts.h"
#include "client/core/UnsentOffer.h"
#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "platform/Paths.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace client::testing {
namespace {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDYES;

// The real link, with a hook that runs once before the first request it
// matches, and a reply it can lose once after the server did the work.
class TInterposingLink : public IServerLink {
 public:
  explicit TInterposingLink(TServerPorts ports) : real_(ports) {}
  using TMatch = std::function<bool(const TRequestMessage&)>;
  TMatch Before;
  std::function<void()> Between;
  TMatch LoseReplyOf;
  TMatch RefuseWith20;  // answered -20 by this link, never sent
  std::vector<std::string> Sent;

  TServerReply Exchange(const TRequestMessage& request, const AnsiString& host, TServerPort port,
                        bool showErrors) override {
    if (RefuseWith20 && RefuseWith20(request)) return TServerReply::Make(request.OpName(), -20);
    if (Before && Before(request)) {
      Before = nullptr;
      std::exchange(Between, nullptr)();
    }
    Sent.push_back(request.OpName() +
                   (request.Field(foundation::BASESTAMP).empty() ? "" : "+base"));
    TServerReply reply = real_.Exchange(request, host, port, showErrors);
    if (LoseReplyOf && LoseReplyOf(request)) {
      LoseReplyOf = nullptr;
      TServerReply lost;
      lost.Failure = TLinkFailure::NoAnswer;
      return lost;
    }
    return reply;
  }

 private:
  TTcpServerLink real_;
};

// A SETDBDOC (or SETDBADJUCT) of the node, optionally with the given body.
TInterposingLink::TMatch Writes(const char* op, const std::string& tid,
                                const std::string* body = nullptr) {
  return [op, tid, body](const TRequestMessage& m) {
    return m.OpName() == op && m.Field("TID") == tid && (!body || m.Binary() == *body);
  };
}

struct TClient {
  TClient(TServerPorts ports, const std::string& tempParent, const std::string& unsent)
      : link(ports) {
    TSessionServices s;
    s.Link = &link;
    s.Prompter = &prompter;
    s.Progress = &progress;
    s.Editor = &editor;
    s.TempParent = tempParent;
    s.UnsentFolder = unsent;
    session = std::make_unique<TClientSession>(s);
  }
  bool Login(const std::string& user) {
    TLoginFlow flow(link, prompter);
    if (flow.Login(user, "pw", "127.0.0.1") != kLoginDone) return false;
    session->SetIdentity(flow.Identity());
    return true;
  }
  TTreeNode* Node(const std::string& tid) { return session->Tree().FindNodeByTID(tid); }
  bool Select(TTreeNode* node) {
    if (!node || !session->NodeChanging()) return false;
    session->NodeChanged(node);
    return session->SelectedNode() == node;
  }
  // Saves the open node and leaves it for the top node (the server drops
  // the user's editing mark).
  void SaveAndLeave() {
    ASSERT_TRUE(session->SaveCurrentNode()) << prompter.Captions();
    ASSERT_TRUE(Select(session->Tree().FirstNode())) << prompter.Captions();
  }
  std::string Texts() const { return prompter.Captions(); }

  TInterposingLink link;
  TFakePrompter prompter;
  TFakeProgress progress;
  TFakeEditor editor;
  std::unique_ptr<TClientSession> session;
};

class SaveWindowTest : public server::testing::ServerEndToEndTest {
 protected:
  std::unique_ptr<TClient> Connect(const std::string& user, const std::string& unsent = {}) {
    const std::string dir = temp_.path() + "/" + user + std::to_string(++clients_);
    platform::ForceDirectories(dir);
    auto c = std::make_unique<TClient>(
        TServerPorts{srv_->RequestPort(), srv_->HeartbeatPort()}, dir,
        unsent.empty() ? dir + "/unsent" : unsent);
    EXPECT_TRUE(c->Login(user)) << user << " " << c->prompter.Captions();
    return c;
  }
  // A library of wang's with one node holding `body`, open in both sessions
  // with the node selected; answers the node's TID.
  std::string Start(TClient& wang, TClient& li, const std::string& name, const std::string& body) {
    library_ = name + ".QLRY";
    EXPECT_TRUE(wang.session->NewLibrary(name));
    TTreeNode* top = wang.session->Tree().FirstNode();
    EXPECT_TRUE(wang.Select(top));
    TTreeNode* n = wang.session->AddNode(top, "Shared");
    EXPECT_NE(n, nullptr);
    if (!n) return {};
    const std::string tid = n->Info()->TID;
    EXPECT_TRUE(wang.Select(n));
    if (!body.empty()) {
      wang.editor.Type(body);
      wang.SaveAndLeave();
      EXPECT_TRUE(wang.Select(wang.Node(tid)));
    }
    EXPECT_TRUE(li.session->OpenLibrary(library_));
    EXPECT_TRUE(li.Select(li.Node(tid)));
    return tid;
  }
  // The library's tree list as the server gives it to c now.
  bool ServerTree(TClient& c, TLibraryTree& tree) {
    const TServerReply list =
        c.link.Exchange(requests::GetDbTree(c.session->Identity().UserName, library_),
                        "127.0.0.1", TServerPort::Request, false);
    return tree.LoadTreeFile(list.Binary(), c.session->Identity().UserID);
  }
  // Every body the server holds in the library (the recycle bin's nodes
  // too) and every file of the unsent store; the node's own body first.
  std::vector<std::string> EveryText(TClient& c, const std::string& tid) {
    std::vector<std::string> texts;
    const std::string user = c.session->Identity().UserName;
    TLibraryTree tree;
    EXPECT_TRUE(ServerTree(c, tree));
    std::vector<std::string> tids{tid};
    for (TTreeNode* n : tree.Nodes())
      if (n->Info() && !n->IsRecycleBin() && n->Info()->TID != tid) tids.push_back(n->Info()->TID);
    for (const std::string& t : tids) {
      const TServerReply r = c.link.Exchange(requests::GetDbDoc(user, library_, t), "127.0.0.1",
                                             TServerPort::Request, false);
      EXPECT_TRUE(IsAccepted(r, TAcceptRule::NonNegative)) << t << " " << r.ReturnValue;
      texts.push_back(r.Binary());
    }
    AppendUnsentTexts(*c.session, texts);
    return texts;
  }
  static bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string dir = temp_.path() + "/files" + std::to_string(++clients_);
    platform::ForceDirectories(dir);
    platform::testing::WriteFile(dir + "/" + name, bytes);
    return dir + "/" + name;
  }
  std::vector<std::string> ServerAdjuncts(TClient& c, const std::string& tid) {
    const TServerReply r =
        c.link.Exchange(requests::GetDbAdjunct(c.session->Identity().UserName, library_, tid),
                        "127.0.0.1", TServerPort::Request, false);
    EXPECT_TRUE(IsAccepted(r, TAcceptRule::NonNegative)) << r.ReturnValue;
    std::vector<std::string> names;
    for (const TAdjunctInfo& e : TAdjunctContainer(r.Binary()).List()) names.push_back(e.Name);
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::testing::TempDir temp_;
  std::string library_;
  int clients_ = 0;
};

// li's save reads the server's body; before li's write goes out, wang saves
// his text and leaves the node. Where li's write was the plain save (the
// body li read was unchanged) or the claim before the question (wang had
// saved once before), it is refused, li's save reads again and asks about
// wang's newest text; whatever li answers, both texts are still there.
TEST_F(SaveWindowTest, AnotherUsersSaveBetweenTheCheckAndTheWriteIsAskedAboutNeverReplaced) {
  struct Case {
    const char* name;
    bool wangSavedBefore;  // li's first write is the claim, not the plain save
    int answer;
    const char* node;      // the node's body afterwards
    const char* captions;  // li's boxes
  };
  const Case cases[] = {
      {"plain save, overwrite", false, IDYES, "li's text", "内容已被其他用户修改|提示"},
      {"plain save, a new node", false, IDNO, "wang's text", "内容已被其他用户修改"},
      {"plain save, keep mine", false, IDCANCEL, "wang's text", "内容已被其他用户修改"},
      {"claim, overwrite", true, IDYES, "li's text", "内容已被其他用户修改|提示"},
      {"claim, keep mine", true, IDCANCEL, "wang's text", "内容已被其他用户修改"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wang = Connect("wang");
    auto li = Connect("li");
    const std::string tid = Start(*wang, *li, "Window" + std::to_string(round++), "base");
    if (c.wangSavedBefore) {
      wang->editor.Type("wang's first");
      wang->SaveAndLeave();
      ASSERT_TRUE(wang->Select(wang->Node(tid)));
    }
    li->editor.Type("li's text");
    // wang's real save and leave, between li's check read and li's write.
    li->link.Before = Writes(foundation::SETDBDOC, tid);
    li->link.Between = [&] {
      wang->editor.Type("wang's text");
      wang->SaveAndLeave();
    };
    li->prompter.Answers = {c.answer};
    EXPECT_TRUE(li->session->SaveCurrentNode());
    EXPECT_EQ(li->link.Between, nullptr);  // it ran
    EXPECT_EQ(li->Texts(), c.captions);
    // The question was about wang's newest text.
    ASSERT_FALSE(li->prompter.Asked.empty());
    const std::vector<std::string> texts = EveryText(*li, tid);
    EXPECT_EQ(texts.at(0), c.node);
    EXPECT_TRUE(Has(texts, "wang's text"));
    EXPECT_TRUE(Has(texts, "li's text"));
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// The same window for attachments: li's merge is made from the container
// read before wang saved his; li's write is refused, li reads and merges
// again, and every file of both users is on the server.
TEST_F(SaveWindowTest, AnotherUsersAttachmentSaveBetweenTheReadAndTheWriteIsMergedIn) {
  auto wang = Connect("wang");
  auto li = Connect("li");
  const std::string tid = Start(*wang, *li, "Attach", "");
  TNodeAdjuncts wangAdj(*wang->session, nullptr);
  ASSERT_EQ(wangAdj.AddFiles(wang->Node(tid), {File("base.txt", "b")}, false).Numbers.size(), 1u);
  wang->SaveAndLeave();
  ASSERT_TRUE(li->Select(li->session->Tree().FirstNode()));
  ASSERT_TRUE(li->Select(li->Node(tid)));
  ASSERT_TRUE(wang->Select(wang->Node(tid)));

  TNodeAdjuncts liAdj(*li->session, nullptr);
  ASSERT_EQ(liAdj.AddFiles(li->Node(tid), {File("li.txt", "L")}, false).Numbers.size(), 1u);
  li->link.Before = Writes(foundation::SETDBADJUCT, tid);
  li->link.Between = [&] {
    ASSERT_EQ(wangAdj.AddFiles(wang->Node(tid), {File("wang.txt", "W")}, false).Numbers.size(), 1u);
    wang->SaveAndLeave();
  };
  ASSERT_TRUE(li->session->SaveCurrentNode()) << li->Texts();
  EXPECT_EQ(li->link.Between, nullptr);
  EXPECT_EQ(li->Texts(), "附件已合并");
  // Refused once, read and merged again.
  EXPECT_EQ(std::count(li->link.Sent.begin(), li->link.Sent.end(), "SETDBADJUCT+base"), 2);
  EXPECT_EQ(ServerAdjuncts(*li, tid), (std::vector<std::string>{"base.txt", "li.txt", "wang.txt"}));
  EXPECT_TRUE(wang->session->Logout());
  EXPECT_TRUE(li->session->Logout());
}

// "是" makes the copy of wang's text before li's text replaces it. When no
// copy can be made (the recycle bin's node is refused, the unsent folder
// cannot be made) nothing is overwritten and li is told; when the reply to
// the overwrite is lost, wang's text is in the recycle bin all the same.
TEST_F(SaveWindowTest, AnOverwriteHappensOnlyOnceACopyOfTheOtherTextExists) {
  struct Case {
    const char* name;
    bool noCopy;
    bool loseReply;
    const char* node;  // the node's body afterwards
  };
  const Case cases[] = {
      {"no copy can be made", true, false, "wang's text"},
      {"the overwrite's reply is lost", false, true, "li's text"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file where the unsent folder would be made: nothing can be kept there.
    const std::string blocked = temp_.path() + "/blocked" + std::to_string(round);
    platform::testing::WriteFile(blocked, "x");
    auto wang = Connect("wang");
    auto li = Connect("li", c.noCopy ? blocked + "/unsent" : std::string());
    const std::string tid = Start(*wang, *li, "Copy" + std::to_string(round++), "base");
    wang->editor.Type("wang's text");
    wang->SaveAndLeave();
    li->editor.Type("li's text");
    if (c.noCopy)
      li->link.RefuseWith20 = [](const TRequestMessage& m) {
        return m.OpName() == foundation::ADDNEWTITLE;
      };
    static const std::string liText = "li's text";
    if (c.loseReply) li->link.LoseReplyOf = Writes(foundation::SETDBDOC, tid, &liText);
    // Overwrite; then, the save having failed, stay on the node (否) or keep
    // the text for a later try (是).
    li->prompter.Answers = {IDYES, c.noCopy ? IDNO : IDYES};
    li->session->SaveCurrentNode();
    li->link.RefuseWith20 = nullptr;
    const std::vector<TAsked>& asked = li->prompter.Asked;
    ASSERT_GE(asked.size(), 2u) << li->Texts();
    EXPECT_EQ(asked[0].Caption, G("内容已被其他用户修改"));
    if (c.noCopy) {
      EXPECT_EQ(asked[1].Text,
                G("无法先保存服务器上原来的内容（既不能保存为数据库回收站中的标题，也不能保存到本机文件夹\n") +
                    li->session->Unsent().Folder() +
                    G("\n中），为免丢失其他用户的内容，您的内容没有覆盖服务器上的内容。"));
      // li's text stays in the editor, unsaved.
      EXPECT_EQ(li->editor.Bytes, "li's text");
      EXPECT_TRUE(li->editor.Modified());
      // Only the claim (wang's text written back) went out.
      EXPECT_EQ(std::count(li->link.Sent.begin(), li->link.Sent.end(), "SETDBDOC+base"), 1);
    } else {
      // The copy's message comes after the lost reply.
      bool told = false;
      for (const TAsked& a : asked)
        told = told || a.Text.rfind(G("没有收到服务器的回答，不能确定您的内容是否已覆盖服务器上的内容。\n"
                                      "服务器上原来的内容已保存为数据库回收站中的标题“Shared（被li覆盖的内容）”。"),
                                    0) == 0;
      EXPECT_TRUE(told) << li->Texts();
      // li's text is kept for a later try too.
      EXPECT_FALSE(li->Node(tid)->Info()->DocTempFile.empty());
    }
    const std::vector<std::string> texts = EveryText(*li, tid);
    EXPECT_EQ(texts.at(0), c.node);
    EXPECT_TRUE(Has(texts, "wang's text"));
    if (!c.noCopy) {
      EXPECT_TRUE(Has(texts, "li's text"));
    }
    EXPECT_TRUE(wang->session->Logout());
    li->prompter.Answers = {IDNO, IDNO};
    li->session->Logout();
  }
}

// A body li kept for later, offered at li's next start after wang saved his
// text: "是" copies wang's text before it is replaced, and when no copy can
// be made nothing is sent; a save of wang's between li's read and li's
// claim makes the server refuse the claim, and li's text stays kept.
TEST_F(SaveWindowTest, AKeptBodyOfferedLaterOverwritesOnlyTheTextItReadAndOnlyOnceCopied) {
  struct Case {
    const char* name;
    bool noCopy;
    bool saveBetween;
    const char* node;  // the node's body afterwards
  };
  const Case cases[] = {
      {"no copy can be made", true, false, "wang's text"},
      {"another save before the claim", false, true, "wang's second"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wang = Connect("wang");
    auto li = Connect("li");
    const std::string tid = Start(*wang, *li, "Offer" + std::to_string(round++), "base");
    // li's text, kept from the body "base".
    const std::string file = File("kept.rtf", "li's text");
    const AnsiString kept = li->session->Unsent().Keep(file, library_, tid, "body");
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(KeepUnsentBase(kept, BodyStamp("base")));
    wang->editor.Type("wang's text");
    wang->SaveAndLeave();
    if (c.noCopy) {
      li->link.RefuseWith20 = [](const TRequestMessage& m) {
        return m.OpName() == foundation::ADDNEWTITLE;
      };
      platform::ForceDirectories(platform::ExtractFilePath(kept) + "Based/replaced.tmp");
    }
    if (c.saveBetween) {
      ASSERT_TRUE(wang->Select(wang->Node(tid)));
      li->link.Before = Writes(foundation::SETDBDOC, tid);
      li->link.Between = [&] {
        wang->editor.Type("wang's second");
        wang->SaveAndLeave();
      };
    }
    TUnsentOffer offer(li->link, li->prompter, li->session->Unsent(), "li", "127.0.0.1");
    offer.UserID = li->session->Identity().UserID;
    li->prompter.Answers = {IDYES, IDYES};  // send now; overwrite
    offer.Run();
    li->link.RefuseWith20 = nullptr;
    const std::vector<TAsked>& asked = li->prompter.Asked;
    ASSERT_FALSE(asked.empty());
    if (c.noCopy) {
      ASSERT_GE(asked.size(), 3u) << li->Texts();
      EXPECT_EQ(asked[2].Text,
                G("无法先保存服务器上原来的正文，为免丢失其他用户的内容，本机的正文没有覆盖它；本机的正文继续保存，下次启动时再问。"));
    } else {
      EXPECT_EQ(li->link.Between, nullptr);
      EXPECT_EQ(asked.back().Text,
                ServerErrorText(kReplyBaseChanged) + G("\n\n这些修改继续保存在本机，下次启动时再问。"));
    }
    EXPECT_EQ(std::count(li->link.Sent.begin(), li->link.Sent.end(), "SETDBDOC"), 0);
    const std::vector<std::string> texts = EveryText(*li, tid);
    EXPECT_EQ(texts.at(0), c.node);
    EXPECT_TRUE(Has(texts, "li's text"));
    EXPECT_TRUE(Has(texts, "wang's text") || c.saveBetween);
    for (const AnsiString& f : li->session->Unsent().List()) platform::DeleteFile(f);
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// li's changes of a node could not go (wang held it) and were kept at li's
// logout; wang then deleted the node for good, at li's next start between
// li's requests: before the offer's tree list, or between the tree list and
// the read of the node's body. The new node the kept changes become has the
// node's style, icon, tag, bookmarks and spare field, from the record kept
// beside the files, the tree list's record or li's own kept information;
// rights li set that would shut li out of the new node keep li a writer.
// Information the server refuses is said, and li's kept information stays
// kept while the body goes into the new node.
TEST_F(SaveWindowTest, KeptChangesOfANodeDeletedForGoodComeBackWithTheNodesInformation) {
  struct Case {
    const char* name;
    const char* deleteBefore;  // li's request before which wang deletes
    bool liSetsRights;         // li's own kept information: rights for wang alone
    bool infoRefused;          // the new node's SETNODEINFO is answered -20
    bool keptAtTheQuestion;    // wang saved and left; li kept her text at the save's question
  };
  const Case cases[] = {
      {"record kept beside the body", foundation::GETDBTREE, false, false, false},
      {"record of the tree list", foundation::GETDBDOC, false, false, false},
      {"li's kept information", foundation::GETDBTREE, true, false, false},
      {"the information refused", foundation::GETDBTREE, true, true, false},
      {"kept at the save's question", foundation::GETDBTREE, false, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unsent = temp_.path() + "/liUnsent" + std::to_string(round);
    auto wang = Connect("wang");
    library_ = "Gone" + std::to_string(round++) + ".QLRY";
    ASSERT_TRUE(wang->session->NewLibrary(library_.substr(0, library_.size() - 5)));
    TTreeNode* top = wang->session->Tree().FirstNode();
    ASSERT_TRUE(wang->Select(top));
    TTreeNode* n = wang->session->AddNode(top, "Shared");
    ASSERT_NE(n, nullptr);
    const std::string tid = n->Info()->TID;
    const std::string topTid = top->Info()->TID;
    // The node's information as wang set it.
    __TreeNodeInfo info = *n->Info();
    info.Style = 2;
    info.NodeIcon = "aWNvbg==";
    info.Tag = G("标签");
    info.BookMarks = G("书签一");
    info.KeepField1 = "k1";
    ASSERT_EQ(wang->link.Exchange(requests::SetNodeInfo(library_, "wang", info, ""), "127.0.0.1",
                                  TServerPort::Request, false)
                  .ReturnValue,
              1);
    // wang reads another node: his mark goes.
    wang->link.Exchange(requests::GetDbDoc("wang", library_, topTid), "127.0.0.1",
                        TServerPort::Request, false);
    const AnsiString wangId = wang->session->Identity().UserID;
    {
      auto li = Connect("li", unsent);
      ASSERT_TRUE(li->session->OpenLibrary(library_));
      ASSERT_TRUE(li->Select(li->Node(tid)));
      ASSERT_EQ(li->Node(tid)->Info()->Tag, G("标签"));
      // wang saves the node and stays on it: he holds it.
      ASSERT_TRUE(wang->session->CloseLibrary());
      ASSERT_TRUE(wang->session->OpenLibrary(library_));
      ASSERT_TRUE(wang->Select(wang->Node(tid)));
      wang->editor.Type("wang's text");
      ASSERT_TRUE(wang->session->SaveCurrentNode());
      if (c.keptAtTheQuestion) {
        // He leaves it: li's save asks about his text, and li keeps hers.
        ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode()));
        li->editor.Type("li's text");
        li->prompter.Answers = {IDCANCEL};
        li->session->SaveCurrentNode();
        ASSERT_EQ(li->Texts(), "内容已被其他用户修改");
      } else {
        if (c.liSetsRights)
          ASSERT_TRUE(li->session->SetNodeRights(li->Node(tid), "\n\n2:" + wangId + "\n\n"));
        li->editor.Type("li's text");
        // Refused (wang holds it): li keeps the changes at logout.
        li->prompter.Answers = {IDYES};
        li->session->SaveCurrentNode();
        li->prompter.Answers = {IDNO, IDNO, IDNO};
      }
      ASSERT_TRUE(li->session->Logout()) << li->Texts();
      ASSERT_EQ(li->session->Unsent().List().size(), c.liSetsRights ? 2u : 1u) << li->Texts();
    }
    ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode()));

    auto li = Connect("li", unsent);
    li->link.Before = [&c](const TRequestMessage& m) { return m.OpName() == c.deleteBefore; };
    li->link.Between = [&] {
      // Into the recycle bin, then out of the library for good.
      for (const bool inBin : {false, true})
        ASSERT_TRUE(IsAccepted(
            wang->link.Exchange(requests::DeleteTitles("wang", library_, {tid}, {inBin}),
                                "127.0.0.1", TServerPort::Request, false),
            TAcceptRule::NonNegative));
    };
    if (c.infoRefused)
      li->link.RefuseWith20 = [](const TRequestMessage& m) {
        return m.OpName() == foundation::SETNODEINFO;
      };
    TUnsentOffer offer(li->link, li->prompter, li->session->Unsent(), "li", "127.0.0.1");
    offer.UserID = li->session->Identity().UserID;
    li->prompter.Answers = {IDYES, IDYES};  // send now; as a new node
    const TUnsentOfferResult r = offer.Run();
    li->link.RefuseWith20 = nullptr;
    EXPECT_EQ(li->link.Between, nullptr);
    if (c.infoRefused) {
      ASSERT_EQ(li->Texts(), "未更新的修改|标题已被删除|错误|提示");
      EXPECT_EQ(li->prompter.Asked[2].Text,
                G("新标题“Shared（li的修改）”没能带上原来标题的图标、标签、书签等信息：") +
                    ServerErrorText(-20) +
                    G("\n\n本机的正文和附件仍保存到这个新标题中。本机保存的标题属性继续保存，下次启动时再问。"));
      EXPECT_EQ(r.Sent, 1);
      EXPECT_EQ(r.Kept, 1);
      ASSERT_EQ(li->session->Unsent().List().size(), 1u);
      TUnsentItem item;
      ASSERT_TRUE(ParseUnsentName(li->session->Unsent().List()[0], item));
      EXPECT_EQ(item.Kind, "info");
      for (const AnsiString& f : li->session->Unsent().List()) platform::DeleteFile(f);
    } else {
      EXPECT_EQ(li->Texts(), "未更新的修改|标题已被删除|提示");
      EXPECT_EQ(r.Sent, c.liSetsRights ? 2 : 1);
      EXPECT_TRUE(li->session->Unsent().List().empty());
      // Nothing kept beside the files outlives them.
      EXPECT_TRUE(TUnsentStore(unsent + "/Based").List().empty());
    }

    TLibraryTree tree;
    ASSERT_TRUE(ServerTree(*li, tree));
    const __TreeNodeInfo* made = nullptr;
    for (TTreeNode* t : tree.Nodes())
      if (t->Info() && t->Text == G("Shared（li的修改）")) made = t->Info();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ParentID, topTid);
    const bool whole = !c.infoRefused;
    EXPECT_EQ(made->Style, whole ? 2 : 1);
    EXPECT_EQ(made->NodeIcon, whole ? "aWNvbg==" : "");
    EXPECT_EQ(made->Tag, whole ? G("标签") : "");
    EXPECT_EQ(made->BookMarks, whole ? G("书签一") : "");
    EXPECT_EQ(made->KeepField1, whole ? "k1" : "");
    EXPECT_EQ(foundation::GetRightsLevel(made->OpenRights, li->session->Identity().UserID), 2)
        << made->OpenRights;
    EXPECT_EQ(foundation::GetRightsLevel(made->OpenRights, wangId), 2) << made->OpenRights;
    const TServerReply body = li->link.Exchange(requests::GetDbDoc("li", library_, made->TID),
                                                "127.0.0.1", TServerPort::Request, false);
    EXPECT_EQ(body.Binary(), "li's text");
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// li renames the node and leaves it: li's session reads the server's
// record (GETDBTREE) and sends its information over it. Before li's write
// goes out, wang changes the node's tag and leaves the node, or renames it
// too. wang's tag stays beside li's title; a title both changed is li's,
// the change li made last.
TEST_F(SaveWindowTest, AnotherUsersNodeInformationBetweenTheReadAndTheWriteStays) {
  struct Case {
    const char* name;
    bool wangRenames;  // else wang sets a tag
    const char* title;
    const char* tag;
  };
  const Case cases[] = {
      {"another field", false, "li's title", "wang's tag"},
      {"the same field", true, "li's title", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wang = Connect("wang");
    auto li = Connect("li");
    const std::string tid = Start(*wang, *li, "Info" + std::to_string(round++), "");
    ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode()));
    ASSERT_TRUE(li->session->RenameNode(li->Node(tid), "li's title"));
    li->link.Before = [&](const TRequestMessage& m) {
      return m.OpName() == foundation::SETNODEINFO && m.Field("TID") == tid;
    };
    li->link.Between = [&] {
      ASSERT_TRUE(wang->Select(wang->Node(tid)));
      if (c.wangRenames)
        ASSERT_TRUE(wang->session->RenameNode(wang->Node(tid), "wang's title"));
      else
        ASSERT_TRUE(wang->session->SetNodeTag(wang->Node(tid), "wang's tag"));
      ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode())) << wang->Texts();
    };
    ASSERT_TRUE(li->Select(li->session->Tree().FirstNode())) << li->Texts();
    EXPECT_EQ(li->link.Between, nullptr);  // it ran
    EXPECT_EQ(li->Texts(), "");

    TLibraryTree tree;
    ASSERT_TRUE(ServerTree(*li, tree));
    const TTreeNode* n = tree.FindNodeByTID(tid);
    ASSERT_TRUE(n && n->Info());
    EXPECT_EQ(n->Info()->Title, c.title);
    EXPECT_EQ(n->Info()->Tag, c.tag);
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

// li deletes the node; before li's request goes out, wang's real delete puts
// it into the recycle bin (li meant the bin), or wang takes it out of the
// bin (li meant to remove it for good). Neither removes the node, its body
// stays on the server.
TEST_F(SaveWindowTest, AnotherUsersDeleteOrRestoreBeforeTheDeleteRemovesNothing) {
  struct Case {
    const char* name;
    bool liSawItInTheBin;
    int deletedAfter;
  };
  const Case cases[] = {
      {"meant for the bin, wang put it there", false, 1},
      {"meant for good, wang took it out", true, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wang = Connect("wang");
    auto li = Connect("li");
    const std::string tid = Start(*wang, *li, "Gone" + std::to_string(round++), "kept text");
    ASSERT_TRUE(wang->Select(wang->session->Tree().FirstNode()));
    ASSERT_TRUE(li->Select(li->session->Tree().FirstNode()));
    if (c.liSawItInTheBin) {
      ASSERT_TRUE(wang->session->DeleteNodes({wang->Node(tid)})) << wang->Texts();
      ASSERT_TRUE(li->session->OpenLibrary(library_));
      ASSERT_TRUE(wang->session->OpenLibrary(library_));
    }
    ASSERT_EQ(li->Node(tid)->Info()->Deleted, c.liSawItInTheBin ? 1 : 0);
    li->link.Before = [](const TRequestMessage& m) { return m.OpName() == foundation::DELETETITLE; };
    li->link.Between = [&] {
      if (c.liSawItInTheBin)
        ASSERT_TRUE(wang->session->MoveNodes({wang->Node(tid)}, wang->session->Tree().FirstNode()))
            << wang->Texts();
      else
        ASSERT_TRUE(wang->session->DeleteNodes({wang->Node(tid)})) << wang->Texts();
    };
    li->session->DeleteNodes({li->Node(tid)});
    EXPECT_EQ(li->link.Between, nullptr);  // it ran

    const TServerReply body = li->link.Exchange(requests::GetDbDoc("li", library_, tid), "127.0.0.1",
                                                TServerPort::Request, false);
    ASSERT_TRUE(IsAccepted(body, TAcceptRule::NonNegative)) << body.ReturnValue;
    EXPECT_EQ(body.Binary(), "kept text");
    TLibraryTree tree;
    ASSERT_TRUE(ServerTree(*li, tree));
    const TTreeNode* n = tree.FindNodeByTID(tid);
    ASSERT_TRUE(n && n->Info());
    EXPECT_EQ(n->Info()->Deleted, c.deletedAfter);
    EXPECT_TRUE(wang->session->Logout());
    EXPECT_TRUE(li->session->Logout());
  }
}

}  // namespace
}  // namespace client::testing
