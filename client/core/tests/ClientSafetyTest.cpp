// The session against a server whose answers it must not take on trust, and
// against another user's save made while the node was open: what a save
// does when the server's body changed, who holds a node, a re-created
// protected node's password, a reply of another command, a tree list that
// cannot be read, one download for a protected node, mail links of server
// messages, and a fuzz-style run over what parses replies and tree lists.
#include <gtest/gtest.h>

#include <random>

#include "client/core/Heartbeat.h"
#include "client/core/tests/SessionTestSupport.h"
#include "foundation/MessageEnvelope.h"
#include "platform/Paths.h"
#include "platform/Base64.h"

namespace client::testing {
namespace {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDYES;

std::string FileText(const AnsiString& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, bytes)) << path;
  return bytes;
}

// The kept files of the store whose names hold the mark, as their contents.
std::vector<std::string> Kept(TClientSession& s, const std::string& mark) {
  std::vector<std::string> out;
  for (const AnsiString& f : s.Unsent().List())
    if (f.find(mark) != AnsiString::npos) out.push_back(FileText(f));
  return out;
}

// ---- another user saved the open node meanwhile ----

TEST_F(SessionTest, ASaveAfterAnotherUsersSaveAsksAndLosesNeitherText) {
  struct Case {
    int answer;
    std::string serverBody;                 // node 2 afterwards
    std::vector<std::string> keptBodies;    // "_body" files of the store
    std::vector<std::string> keptReplaced;  // "_replaced" files
    bool newNode;                           // mine in a new node beside it
    bool recycled;                          // theirs in a node of the recycle bin
  };
  const std::string theirs = "{\\rtf1 theirs}";
  const std::string mine = "{\\rtf1 mine}";
  const Case cases[] = {
      {IDYES, mine, {}, {}, false, true},
      {IDNO, theirs, {}, {}, true, false},
      {IDCANCEL, theirs, {mine}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    SetUp();
    for (const AnsiString& f : session_->Unsent().List()) platform::DeleteFile(f);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Select("2"));
    server_.Bodies["2"] = theirs;  // another user's save
    editor_.Type(mine);
    ClearLog();
    prompter_.Answers = {c.answer};
    ASSERT_TRUE(Select("7"));
    // An overwrite tells where the replaced text went.
    EXPECT_EQ(prompter_.Captions(),
              c.recycled ? "内容已被其他用户修改|提示" : "内容已被其他用户修改");
    EXPECT_EQ(server_.Bodies["2"], c.serverBody);
    EXPECT_EQ(Kept(*session_, "_body"), c.keptBodies);
    EXPECT_EQ(Kept(*session_, "_replaced"), c.keptReplaced);
    TTreeNode* copy = nullptr;
    for (TTreeNode* n : session_->Tree().Nodes())
      if (n->Text == G("文章（wang的修改）")) copy = n;
    EXPECT_EQ(copy != nullptr, c.newNode);
    TTreeNode* recycled = nullptr;
    for (TTreeNode* n : session_->Tree().Nodes())
      if (n->Text == G("文章（被wang覆盖的内容）")) recycled = n;
    EXPECT_EQ(recycled != nullptr, c.recycled);
    if (recycled) {
      EXPECT_EQ(recycled->Parent(), session_->Tree().RecycleBin());
      EXPECT_EQ(server_.Bodies[recycled->Info()->TID], theirs);
      EXPECT_NE(prompter_.Asked.back().Text.find(G("回收站")), std::string::npos);
    }
    if (copy) {
      EXPECT_EQ(copy->Parent(), Node("1"));
      EXPECT_EQ(server_.Bodies[copy->Info()->TID], mine);
    }
    EXPECT_FALSE(editor_.Modified());
    EXPECT_TRUE(Node("2")->Info()->DocTempFile.empty());
  }
}

TEST_F(SessionTest, AnOverwrittenBodyThatCannotBeKeptOnTheServerIsKeptInTheStore) {
  const std::string theirs = "{\\rtf1 theirs}";
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  server_.Bodies["2"] = theirs;
  server_.Fail["ADDNEWTITLE"] = -20;  // no node can be made for it
  editor_.Type("{\\rtf1 mine}");
  prompter_.Answers = {IDYES};
  ASSERT_TRUE(Select("7"));
  EXPECT_EQ(server_.Bodies["2"], "{\\rtf1 mine}");
  const std::vector<std::string> kept = Kept(*session_, "_replaced");
  EXPECT_EQ(kept, std::vector<std::string>{theirs});
  ASSERT_EQ(prompter_.Captions(), "内容已被其他用户修改|提示");
  EXPECT_NE(prompter_.Asked[1].Text.find(session_->Unsent().Folder()), std::string::npos);
}

TEST_F(SessionTest, ASaveChecksTheServersBodyAndAsksNothingWhenItIsUnchanged) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("first");
  ClearLog();
  ASSERT_TRUE(session_->SaveCurrentNode());
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC");
  // The body this client wrote is the one the next save compares with.
  editor_.Type("second");
  ASSERT_TRUE(session_->SaveCurrentNode());
  EXPECT_EQ(prompter_.Captions(), "");
  EXPECT_EQ(server_.Bodies["2"], "second");
}

// Another save lands between every read of this save and its write: each
// write is refused, the save reads again, and after three rounds it gives up
// and says so; nothing the others saved is replaced.
TEST_F(SessionTest, ASaveThatKeepsMeetingOtherSavesGivesUpWithoutReplacingAny) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  int saves = 0;
  const TFakeLink::THandler write = link_.Handlers["SETDBDOC"];
  link_.Handlers["SETDBDOC"] = [&, write](const TRequestMessage& m) {
    server_.Bodies["2"] = "other " + std::to_string(++saves);
    return write(m);
  };
  editor_.Type("mine");
  ClearLog();
  prompter_.Answers = {IDNO};  // stay on the node
  EXPECT_FALSE(Select("7"));
  EXPECT_EQ(link_.Ops(), "GETDBDOC SETDBDOC GETDBDOC SETDBDOC GETDBDOC SETDBDOC GETDBDOC SETDBDOC");
  for (const auto& sent : link_.Sent)
    if (sent.Op() == "SETDBDOC") EXPECT_FALSE(sent.Field(foundation::BASESTAMP).empty());
  EXPECT_EQ(server_.Bodies["2"], "other 4");
  ASSERT_EQ(prompter_.Captions(), "错误|错误");
  EXPECT_EQ(prompter_.Asked[0].Text, ServerErrorText(kReplyBaseChanged));
  EXPECT_TRUE(editor_.Modified());
}

TEST_F(SessionTest, AStashRetriedAtCloseIsCheckedLikeADirectSave) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Select("2"));
  editor_.Type("mine");
  server_.Fail["SETDBDOC"] = -20;
  prompter_.Answers = {IDYES};  // stash it
  ASSERT_TRUE(Select("7"));
  ASSERT_FALSE(Node("2")->Info()->DocTempFile.empty());
  server_.Fail.clear();
  server_.Bodies["2"] = "theirs";
  ClearLog();
  // Retry at close; the server's body changed: take theirs, mine kept.
  prompter_.Answers = {IDYES, IDCANCEL};
  ASSERT_TRUE(session_->CloseLibrary());
  EXPECT_EQ(prompter_.Captions(), "提示|内容已被其他用户修改");
  EXPECT_EQ(server_.Bodies["2"], "theirs");
  EXPECT_EQ(Kept(*session_, "_body"), std::vector<std::string>{"mine"});
}

// The holder is named only from a tree list read after the refusal: the one
// the client loaded at the start names whoever held the node then (a user
// who may have let go long ago, or nobody where a save alone claimed it).
TEST_F(SessionTest, ASaveRefusedForAnotherUsersMarkNamesOnlyTheHolderAFreshTreeListShows) {
  struct Case {
    const char* name;
    std::string loaded;   // the mark in the tree list the client opened with
    std::string present;  // the mark in the tree list read after the refusal; "" : not read
    bool userList;
    std::string named;  // "" : no name in the text
  };
  const Case cases[] = {
      {"held, with the user list", "9", "9", true, "zhang"},
      {"held, no user list", "9", "9", false, "9"},
      {"free by now", "0", "0", true, ""},
      {"the reader's own mark", "7", "7", true, ""},
      {"the loaded list's holder let go", "9", "0", true, ""},
      {"claimed by a save alone", "0", "9", true, "zhang"},
      {"another holder since", "7", "9", true, "zhang"},
      {"the list could not be read again", "9", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    server_.Root.Children[0].ModifyUser = c.loaded;
    link_.Handlers.erase("GETUSERLIST");
    prompter_.Asked.clear();
    link_.Handlers["SETDBDOC"] = [this, &c](const TRequestMessage&) {
      if (c.present.empty())
        server_.Fail["GETDBTREE"] = -18;
      else
        server_.Root.Children[0].ModifyUser = c.present;
      return TServerReply::Make("SETDBDOC", kReplyMarkedByOther);
    };
    if (c.userList)
      link_.Handlers["GETUSERLIST"] = [](const TRequestMessage&) {
        return TServerReply::Make("GETUSERLIST", 1,
                                  {{"GETUSERLIST", platform::Base64Encode("9:2:1:zhang\n7:2:1:wang\n")}});
      };
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Select("2"));
    editor_.Type("mine");
    prompter_.Answers = {platform::IDNO};  // stay on the node
    EXPECT_FALSE(session_->SaveCurrentNode());
    ASSERT_FALSE(prompter_.Asked.empty());
    const std::string text = prompter_.Asked[0].Text;
    EXPECT_EQ(text.rfind(ServerErrorText(kReplyMarkedByOther), 0), 0u);
    // Nothing was written: the text says so.
    EXPECT_NE(text.find(G("服务器上的内容也没有被改动")), std::string::npos);
    if (c.named.empty())
      EXPECT_EQ(text.find(G("编辑它的是")), std::string::npos) << text;
    else
      EXPECT_NE(text.find(G("现在编辑它的是“") + c.named + G("”")), std::string::npos) << text;
    server_.Fail.erase("GETDBTREE");
  }
}

// ---- replies taken on trust ----

TEST_F(SessionTest, ReCreatingAProtectedNodeSendsTheHeldDigest) {
  ASSERT_TRUE(Open());
  prompter_.Inputs = {G("口令")};
  ASSERT_TRUE(Select("5"));
  editor_.Type("changed secret");
  link_.Handlers["SETDBDOC"] = [](const TRequestMessage&) {
    return TServerReply::Make("SETDBDOC", kReplyNodeNotFound);
  };
  prompter_.Answers = {IDYES};  // make it again
  EXPECT_FALSE(session_->SaveCurrentNode());
  const TSentRequest* add = link_.Last("ADDNEWTITLE");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->Message.Field("OPTYPE"), "1");
  EXPECT_EQ(add->Message.Field("PASSWORD"), NodePasswordDigest(G("口令")));
  // The re-created node keeps the password the user gave: its save carries it.
  link_.Handlers.erase("SETDBDOC");
  server_.Install(link_);
  server_.Digests[std::to_string(server_.NextTid - 1)] = NodePasswordDigest(G("口令"));
  ASSERT_TRUE(session_->SaveCurrentNode());
  EXPECT_EQ(link_.Last("SETDBDOC")->Message.Field("NODEPASSWORD"), NodePasswordDigest(G("口令")));
  EXPECT_EQ(server_.Bodies[std::to_string(server_.NextTid - 1)], "changed secret");
}

TEST_F(SessionTest, AReplyOfAnotherCommandIsRefusedAndNeverApplied) {
  ASSERT_TRUE(Open());
  ClearLog();
  // The node's body is asked for; a delete of two nodes comes back.
  link_.Queue.push_back(TServerReply::Make(
      "DELETETITLE", 1, {{"TITLEOPERT", EncodeTitleList({"2", "7"})}}));
  EXPECT_FALSE(Select("2") && session_->EditorLevel() == 2);
  EXPECT_EQ(Node("2")->Parent(), Node("1"));
  EXPECT_EQ(Node("7")->Parent(), Node("1"));
  EXPECT_EQ(Node("2")->Info()->Deleted, 0);
  EXPECT_TRUE(editor_.ReadOnly);
  EXPECT_FALSE(session_->IsDocEditable());
  ASSERT_FALSE(prompter_.Asked.empty());
  EXPECT_NE(prompter_.Asked[0].Text.find("DELETETITLE"), std::string::npos);
  // Nothing of it is saved over the real body on leaving.
  ASSERT_TRUE(Select("7"));
  EXPECT_EQ(link_.Count("SETDBDOC"), 0);
  EXPECT_EQ(server_.Bodies["2"], G("{\\rtf1 第一章}"));
}

TEST_F(SessionTest, AProtectedNodeIsDownloadedOnceOnOpening) {
  ASSERT_TRUE(Open());
  ClearLog();
  prompter_.Inputs = {G("口令")};
  ASSERT_TRUE(Select("5"));
  EXPECT_EQ(link_.Count("GETDBDOC"), 1);
  EXPECT_EQ(editor_.Bytes, "secret");
  EXPECT_EQ(session_->LastDocBytes(), "secret");
  EXPECT_EQ(session_->EditorLevel(), 2);
}

// A tree-index file from XML text.
std::string Envelope(const std::string& xml) {
  platform::TMemoryStream s;
  s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

std::string Nested(int levels) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XMLROOT><TAVRELTREEROOT>";
  for (int i = 1; i <= levels; ++i)
    xml += "<TREE" + std::to_string(i) + "><TID>" + std::to_string(i) + "</TID><ParentID>" +
           std::to_string(i - 1) + "</ParentID><Title>eA==</Title>";
  for (int i = levels; i >= 1; --i) xml += "</TREE" + std::to_string(i) + ">";
  return xml + "</TAVRELTREEROOT></XMLROOT>";
}

TEST_F(SessionTest, ATreeListThatCannotBeReadSaysSoAndNotThatRightsAreMissing) {
  const std::pair<const char*, std::string> cases[] = {
      {"5 000 levels", Envelope(Nested(5000))},
      {"230 levels", Envelope(Nested(230))},
      {"not an envelope", "not a tree list at all"},
      {"no tree", Envelope("<?xml version=\"1.0\"?><XMLROOT><ATTRIBTREEROOT/></XMLROOT>")},
      {"empty tree", Envelope("<?xml version=\"1.0\"?><XMLROOT><TAVRELTREEROOT/></XMLROOT>")},
      {"broken XML", Envelope("<?xml version=\"1.0\"?><XMLROOT><TAVRELTREEROOT><TREE1>")},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    prompter_.Asked.clear();
    link_.Handlers["GETDBTREE"] = [bytes = bytes](const TRequestMessage&) {
      return TServerReply::Make("GETDBTREE", 1, {{"BINARYSTREAM", platform::Base64Encode(bytes)}});
    };
    EXPECT_FALSE(Open());
    ASSERT_FALSE(prompter_.Asked.empty());
    EXPECT_NE(prompter_.Asked[0].Text.find(G("无法读取数据库")), std::string::npos);
    EXPECT_EQ(prompter_.Asked[0].Text.find(G("您没有权限打开这个文档")), std::string::npos);
    EXPECT_FALSE(session_->LibraryOpen());
  }
  // A list that reads, with nothing the user may see, is a matter of rights.
  prompter_.Asked.clear();
  link_.Handlers["GETDBTREE"] = [](const TRequestMessage&) {
    TNodeSpec root = Spec("1", "0", "Root");
    root.OpenRights = "2:8\n";
    return TServerReply::Make("GETDBTREE", 1,
                              {{"BINARYSTREAM", platform::Base64Encode(TreeFile(root))}});
  };
  EXPECT_FALSE(Open());
  ASSERT_FALSE(prompter_.Asked.empty());
  EXPECT_EQ(prompter_.Asked[0].Text, G("您没有权限打开这个文档。"));
}

// ---- server messages ----

TEST(ServerMessageLinks, MailLinksKeepOnlySubjectBodyCcAndBcc) {
  const std::pair<std::string, std::string> cases[] = {
      {"mailto:admin@example.org", "mailto:admin@example.org"},
      {"mailto:a@b.c?subject=Hi&attach=/etc/passwd&body=x",
       "mailto:a@b.c?subject=Hi&body=x"},
      {"MAILTO:a@b.c?ATTACHMENT=~/.ssh/id_rsa&CC=c@d.e&Bcc=f@g.h",
       "mailto:a@b.c?cc=c@d.e&bcc=f@g.h"},
      {"mailto:a@b.c?%61ttach=x&%73ubject=y", "mailto:a@b.c?subject=y"},
      {"mailto:a@b.c?to=x@y.z&in-reply-to=1&body", "mailto:a@b.c"},
      {"mailto:a@b.c%3Fattach=/etc/passwd", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=%E4%BD%A0#attach=x", "mailto:a@b.c?subject=%E4%BD%A0"},
      {"  mailto:a@b.c?body=\xC4\xE3&attach=x", "mailto:a@b.c?body=\xC4\xE3"},
      {"https://example.org/?attach=x", "https://example.org/?attach=x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeMailtoLink(in), out) << in;
}

// ---- fuzz-style: what parses replies and tree lists never trusts them ----

TEST(ReplyParsing, MangledRepliesAndTreeListsNeverCrashOrPassAsAnotherCommand) {
  const std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XMLROOT><OPNAME>GETDBDOC</OPNAME>"
      "<RETURNVALUE>1</RETURNVALUE><ADJUNCTSIZE>12</ADJUNCTSIZE>"
      "<BINARYSTREAM><![CDATA[Ym9keQ==]]></BINARYSTREAM></XMLROOT>";
  // The tree list's XML is mangled before it is packed: the parser is what
  // is tried here, not the inflater.
  const std::string tree = Nested(4);
  std::mt19937 random(39);
  for (int round = 0; round < 3000; ++round) {
    std::string r = reply, t = tree;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      std::string& target = round % 2 ? r : t;
      const std::size_t at = random() % target.size();
      switch (random() % 3) {
        case 0:
          target[at] = static_cast<char>(random());
          break;
        case 1:
          target.erase(at, 1 + random() % 8);
          break;
        default:
          target.insert(at, std::string(1 + random() % 4, static_cast<char>(random())));
      }
      if (target.empty()) target = "<";
    }
    const TServerReply parsed = TServerReply::FromText(r);
    if (parsed.Arrived && parsed.HasRoot && ReplyAnswers("GETDBDOC", parsed)) {
      EXPECT_TRUE(parsed.OpName == "GETDBDOC" || (parsed.OpName == "LOGIN" && parsed.ReturnValue < 0))
          << parsed.OpName;
    }
    (void)parsed.Binary();
    TLibraryTree lt;
    if (lt.LoadTreeFile(Envelope(t), "7")) {
      EXPECT_NE(lt.RecycleBin(), nullptr);
    } else {
      EXPECT_EQ(lt.Count(), 1u);
    }
  }
}

TEST(ReplyParsing, ARepliesOpNameMustAnswerTheRequests) {
  struct Case {
    const char* request;
    TServerReply reply;
    bool answers;
  };
  const Case cases[] = {
      {"GETDBDOC", TServerReply::Make("GETDBDOC", 1), true},
      {"getdbdoc", TServerReply::Make("getdbdoc", -21), true},
      {"GETDBDOC", TServerReply::Make("DELETETITLE", 1), false},
      {"GETDBDOC", TServerReply::Make("LOGIN", kReplyNotOnline), true},
      {"GETDBDOC", TServerReply::Make("LOGIN", 1), false},
      {"MY HEART", TServerReply::Make("WILL GO ON", 1), true},
      {"SETDBDOC", TServerReply::Make("WILL GO ON", 1), false},
      {"SETDBDOC", TServerReply::Make("", 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyAnswers(c.request, c.reply), c.answers) << c.request;
}

}  // namespace
}  // namespace client::testing
