// What an earlier run kept unsent is offered at start: sent, kept or
// discarded as the user answers, never lost without a second question.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/core/UnsentOffer.h"
#include "client/core/tests/ClientTestSupport.h"

namespace client::testing {
namespace {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDYES;

// Each test gets its own temporary directory with the store inside it, a fake link that answers by
// operation name, and a fake prompter that gives back queued answers in order.
class UnsentOfferTest : public ::testing::Test {
 protected:
  // store_ is built from dir_, so dir_ must stay declared before store_: members are initialised
  // in declaration order, not in the order of this list.
  UnsentOfferTest() : store_(dir_ / "store") {
    // The server takes everything unless a test says otherwise.
    for (const char* op : {"SETDBDOC", "SETDBADJUCT", "SETNODEINFO", "CLOSEDB"})
      link_.Handlers[op] = [op](const TRequestMessage& m) {
        // A write is answered with the size of the binary it carried, or 1 when it carried none.
        // For example, "{\\rtf1 kept}" is 12 bytes, so it is answered with 12. A write with an
        // empty binary would get 0.
        return TServerReply::Make(op, m.HasBinary() ? static_cast<int>(m.Binary().size()) : 1);
      };
    // Before sending, the offer reads the library's tree list and the
    // server's present values (here: empty ones).
    InstallReads(link_);
  }

  // This is static so that the table tests, which build a fresh TFakeLink for each row, can
  // install the same reads as the fixture does.
  static void InstallReads(TFakeLink& link) {
    link.Handlers["GETDBTREE"] = [](const TRequestMessage&) {
      // The tree has node 1 ("top", parent 0) with children 5 ("five") and 8 ("eight"). Later
      // checks depend on it: node 5's parent is 1, "top" is the first node that new nodes go
      // under, and "five" is the title used for a replaced body.
      const TNodeSpec root = Spec("1", "0", "top", {Spec("5", "1", "five"), Spec("8", "1", "eight")});
      return TServerReply::Make("GETDBTREE", 1,
                                {{"BINARYSTREAM", platform::Base64Encode(TreeFile(root))}});
    };
    for (const char* op : {"GETDBDOC", "GETDBADJUCT"})
      link.Handlers[op] = [op](const TRequestMessage&) {
        // An empty BINARYSTREAM means the server's present body and adjuncts are empty, so no kept
        // body is seen as conflicting with them.
        return TServerReply::Make(op, 1, {{"BINARYSTREAM", ""}});
      };
  }

  // Keeps a file as a library close would.
  std::string Keep(const std::string& library, const std::string& tid, const std::string& kind,
                   const std::string& bytes, const char* ext = ".dat") {
    // The counter gives each source file its own name, so several Keep calls in one test never
    // overwrite each other's source.
    const std::string src = dir_ / ("src" + std::to_string(n_++) + ext);
    platform::testing::WriteFile(src, bytes);
    // An empty path from the store means the file was not kept. EXPECT rather than ASSERT lets the
    // test go on and report later failures too.
    const std::string kept = store_.Keep(src, library, tid, kind);
    EXPECT_FALSE(kept.empty());
    return kept;
  }

  TUnsentOfferResult Run() {
    // Each run builds a fresh offer over the fixture's members, so a test may change handlers,
    // answers or recorded requests between two runs, as the last test does.
    TUnsentOffer offer(link_, prompter_, store_, "wang", "127.0.0.1");
    return offer.Run();
  }

  TempDir dir_;
  TUnsentStore store_;
  TFakeLink link_;
  TFakePrompter prompter_;
  int n_ = 0;
};

// Kept names must parse back into library, TID and kind. The last row's library name contains
// underscores and a kind word, so the parser cannot split at the first underscore.
TEST_F(UnsentOfferTest, TheStoresNamesReadBackAndForeignFilesAreLeftAlone) {
  struct Row {
    std::string library, tid, kind, ext;
  } rows[] = {
      {"plain.QLRY", "12", "body", ".dat"},
      {"with_under_scores.QLRY", "7", "adjuncts", ".dat"},
      {G("中文库.QLRY"), "300", "info", ".xml"},
      {"a_1_body.QLRY", "9", "info", ".xml"},  // a library name that looks like a kept file
  };
  for (const auto& r : rows) {
    // The extension is passed through, so the info rows keep ".xml" as a library close would.
    const std::string kept = Keep(r.library, r.tid, r.kind, "x", r.ext.c_str());
    TUnsentItem item;
    // ASSERT stops the loop at the first name that fails to parse and prints that name.
    ASSERT_TRUE(ParseUnsentName(kept, item)) << kept;
    EXPECT_EQ(item.Library, r.library);
    EXPECT_EQ(item.TID, r.tid);
    EXPECT_EQ(item.Kind, r.kind);
    EXPECT_EQ(item.Path, kept);
  }
  TUnsentItem item;
  // Each foreign name differs from an accepted one in one part: no suffix after the kind, an empty
  // TID, a suffix of other characters, another extension, or an empty library.
  for (const char* foreign : {"notes.txt", "lib_12_body.dat", "lib__body1A2B.dat",
                              "lib_12_bodyZZZZ.dat", "lib_12_body1A2B.d_t", "_12_body1A2B.dat"})
    EXPECT_FALSE(ParseUnsentName(dir_ / foreign, item)) << foreign;
}

// The files are kept in the order info, adjuncts, body. The expected request order is body,
// adjuncts, info, so the sending order comes from the offer and not from the store. Each write is
// preceded by a read of the server's present value.
TEST_F(UnsentOfferTest, YesSendsANodesFilesInTheOrderOfASaveAndClosesTheLibraryAgain) {
  const std::string info = Keep("L.QLRY", "5", "info", "<XMLROOT/>", ".xml");
  const std::string adj = Keep("L.QLRY", "5", "adjuncts", "PK-container");
  const std::string body = Keep("L.QLRY", "5", "body", "{\\rtf1 kept}");
  // One yes answers the single question asked for node 5.
  prompter_.Answers = {IDYES};
  const TUnsentOfferResult r = Run();
  EXPECT_EQ(r.Sent, 3);
  EXPECT_EQ(r.Kept, 0);
  EXPECT_EQ(link_.Ops(),
            "GETDBTREE GETDBDOC SETDBDOC GETDBADJUCT SETDBADJUCT SETNODEINFO CLOSEDB");
  const TSentRequest* doc = link_.Last("SETDBDOC");
  EXPECT_EQ(doc->Field("SETDBDOC"), "L.QLRY");
  EXPECT_EQ(doc->Field("USERNAME"), "wang");
  EXPECT_EQ(doc->Field("TID"), "5");
  EXPECT_EQ(doc->Message.Binary(), "{\\rtf1 kept}");
  EXPECT_EQ(doc->Host, "127.0.0.1");
  EXPECT_EQ(link_.Last("SETDBADJUCT")->Message.Binary(), "PK-container");
  // Kept information goes over the server's record: its place in the tree
  // is the server's.
  const TServerReply sentInfo = TServerReply::FromText(link_.Last("SETNODEINFO")->Message.Binary());
  // The kept information "<XMLROOT/>" carries no parent, so the parent 1 must come from the tree
  // read, where node 5 sits under node 1.
  EXPECT_EQ(sentInfo.Field("NodeTID"), "5");
  EXPECT_EQ(sentInfo.Field("NodeParentID"), "1");
  EXPECT_EQ(link_.Last("CLOSEDB")->Field("CLOSEDB"), "L.QLRY");
  // Every file that was sent is removed from the store.
  EXPECT_TRUE(store_.List().empty());
  ASSERT_EQ(prompter_.Asked.size(), 1u) << "one question for the node";
  const std::string asked = platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(asked.find("L.QLRY"), std::string::npos);
  // The question names the library and lists the kinds offered for the node.
  EXPECT_NE(asked.find("正文、附件、标题属性"), std::string::npos);
}

// Each row builds its own directory, store, link and prompter, so no kept file or answer carries
// over from one row to the next.
TEST_F(UnsentOfferTest, CancelOrEscapeKeepsAndNoDiscardsOnlyAfterASecondYes) {
  struct Row {
    const char* name;
    std::deque<int> answers;
    int kept, discarded;
  } rows[] = {
      {"cancel", {IDCANCEL}, 1, 0},
      {"escape (the default button)", {}, 1, 0},
      {"no, then no", {IDNO, IDNO}, 1, 0},
      {"no, then yes", {IDNO, IDYES}, 0, 1},
  };
  for (auto& row : rows) {
    TempDir dir;
    TUnsentStore store(dir / "store");
    platform::testing::WriteFile(dir / "s.dat", "b");
    const std::string kept = store.Keep(dir / "s.dat", "L.QLRY", "5", "body");
    TFakeLink link;
    InstallReads(link);
    TFakePrompter prompter;
    prompter.Answers = row.answers;
    // In every row the link's Sent list stays empty, so not even the tree read goes out before the
    // user says yes. Only "no, then yes" removes the file.
    const TUnsentOfferResult r = TUnsentOffer(link, prompter, store, "wang", "h").Run();
    EXPECT_EQ(r.Kept, row.kept) << row.name;
    EXPECT_EQ(r.Discarded, row.discarded) << row.name;
    // The kept file exists exactly in the rows that count it as kept.
    EXPECT_EQ(std::filesystem::exists(kept), row.kept == 1) << row.name;
    EXPECT_TRUE(link.Sent.empty()) << row.name;
  }
}

TEST_F(UnsentOfferTest, AProtectedNodeAsksItsPasswordOnce) {
  Keep("L.QLRY", "5", "body", "b");
  Keep("L.QLRY", "5", "info", "<XMLROOT/>", ".xml");
  const std::string digest = NodePasswordDigest("secret");
  // Both writes succeed only with the digest of "secret". Without a password the first SETDBDOC is
  // refused, which is why SETDBDOC appears twice in the expected operations.
  for (const char* op : {"SETDBDOC", "SETNODEINFO"})
    link_.Handlers[op] = [op, digest](const TRequestMessage& m) {
      return TServerReply::Make(op, m.Field("NODEPASSWORD") == digest ? 1 : -42);
    };
  prompter_.Answers = {IDYES};
  prompter_.Inputs = {std::string("secret")};
  const TUnsentOfferResult r = Run();
  EXPECT_EQ(r.Sent, 2);
  // Exactly one input is requested, in password mode. SETNODEINFO then carries the same digest
  // without a second request.
  EXPECT_EQ(prompter_.InputModes, std::vector<int>{kInputPassword});
  EXPECT_EQ(link_.Ops(), "GETDBTREE GETDBDOC SETDBDOC SETDBDOC SETNODEINFO CLOSEDB");
  EXPECT_EQ(link_.Last("SETNODEINFO")->Field("NODEPASSWORD"), digest);
}

TEST_F(UnsentOfferTest, ARefusalKeepsTheRestOfTheNodeAndTheNextNodeIsStillAsked) {
  const std::string body = Keep("L.QLRY", "5", "body", "b");
  const std::string info = Keep("L.QLRY", "5", "info", "<XMLROOT/>", ".xml");
  const std::string other = Keep("M.QLRY", "8", "body", "c");
  // Only node 5's body is refused; node 8's body in M.QLRY is accepted.
  link_.Handlers["SETDBDOC"] = [](const TRequestMessage& m) {
    return TServerReply::Make("SETDBDOC", m.Field("TID") == "5" ? -22 : 1);
  };
  prompter_.Answers = {IDYES, IDYES};
  const TUnsentOfferResult r = Run();
  EXPECT_EQ(r.Sent, 1);
  // The two kept files are node 5's body and its information file, which is never sent once the
  // body before it has been refused.
  EXPECT_EQ(r.Kept, 2);
  EXPECT_TRUE(std::filesystem::exists(body));
  EXPECT_TRUE(std::filesystem::exists(info)) << "nothing after a refused body";
  EXPECT_FALSE(std::filesystem::exists(other));
  // Each node reads the tree and its present body before writing, and each node's library is
  // closed, so two CLOSEDB requests go out. The error box sits between the two questions.
  EXPECT_EQ(link_.Ops(), "GETDBTREE GETDBDOC SETDBDOC GETDBTREE GETDBDOC SETDBDOC CLOSEDB CLOSEDB");
  EXPECT_EQ(prompter_.Captions(), "未更新的修改|错误|未更新的修改");
}

TEST_F(UnsentOfferTest, AnUnreachableServerKeepsEverythingAndAsksNoMore) {
  const std::string a = Keep("L.QLRY", "5", "body", "b");
  const std::string b = Keep("M.QLRY", "8", "body", "c");
  // With no handlers, nothing answers. The first request is the tree read, and it carries
  // ShowErrors, so the link reports the failure itself.
  link_.Handlers.clear();
  prompter_.Answers = {IDYES, IDYES};
  const TUnsentOfferResult r = Run();
  EXPECT_EQ(r.Sent, 0);
  EXPECT_EQ(r.Kept, 2);
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  // After the unanswered request the offer asks nothing about M.QLRY and sends nothing more,
  // keeping both files.
  EXPECT_EQ(prompter_.Asked.size(), 1u);
  ASSERT_EQ(link_.Sent.size(), 1u);
  EXPECT_TRUE(link_.Sent[0].ShowErrors) << "the link tells why";
}

// Node 12 was deleted for good: its kept body and information can become a
// new node below the library's first node, with the kept title, rights and
// (the user giving one) a password; or stay kept.
TEST_F(UnsentOfferTest, KeptChangesOfANodeDeletedForGoodBecomeANewNodeOrStayKept) {
  // This digest of "pw" is what both the new node's password and the body write must carry.
  const std::string digest = NodePasswordDigest("pw");
  struct Row {
    const char* name;
    std::vector<int> answers;
    std::deque<std::optional<std::string>> inputs;
    std::string ops;
    int sent, kept;
    std::string captions;
  } rows[] = {
      {"new node", {IDYES, IDYES}, {std::string("pw")},
       "GETDBTREE GETDBDOC ADDNEWTITLE SETDBDOC CLOSEDB", 2, 0,
       "未更新的修改|标题已被删除|提示"},
      {"kept", {IDYES, IDNO}, {}, "GETDBTREE GETDBDOC CLOSEDB", 0, 2, "未更新的修改|标题已被删除"},
      {"no password given", {IDYES, IDYES}, {std::nullopt}, "GETDBTREE GETDBDOC CLOSEDB", 0, 2,
       "未更新的修改|标题已被删除|提示"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // store_ is shared by all rows, so the previous row's leftovers are removed before this row
    // keeps its own files.
    for (const AnsiString& f : store_.List()) std::filesystem::remove(f);
    TFakeLink link;
    InstallReads(link);
    // Node 12's reads and its information write are answered with kReplyNodeNotFound, while every
    // other TID gets an empty success.
    for (const char* op : {"GETDBDOC", "GETDBADJUCT", "SETNODEINFO"})
      link.Handlers[op] = [op](const TRequestMessage& m) {
        return m.Field("TID") == "12" ? TServerReply::Make(op, kReplyNodeNotFound)
                                      : TServerReply::Make(op, 1, {{"BINARYSTREAM", ""}});
      };
    link.Handlers["ADDNEWTITLE"] = [](const TRequestMessage& m) {
      // The new node is given TID 77, and its ParentID echoes the PID it was asked for.
      return TServerReply::Make("ADDNEWTITLE", 1, {{"TID", "77"}, {"ParentID", m.Field("PID")}});
    };
    for (const char* op : {"SETDBDOC", "CLOSEDB"})
      link.Handlers[op] = [op](const TRequestMessage&) { return TServerReply::Make(op, 1); };
    __TreeNodeInfo info;
    info.TID = "12";
    info.Title = G("旧标题");
    info.OpenRights = "2:9\n";
    info.PassWord = "*";
    const std::string body = Keep("L.QLRY", "12", "body", "{\\rtf1 kept}");
    // The kept information file holds the record's payload, from which the new node's title,
    // rights and password question are taken.
    const std::string kept = Keep("L.QLRY", "12", "info", requests::NodeInfoPayload(info), ".xml");
    TFakePrompter prompter;
    // The answers are copied from the row's vector into the prompter's queue.
    prompter.Answers = {row.answers.begin(), row.answers.end()};
    prompter.Inputs = row.inputs;
    TUnsentOffer offer(link, prompter, store_, "wang", "127.0.0.1");
    const TUnsentOfferResult r = offer.Run();
    EXPECT_EQ(link.Ops(), row.ops);
    EXPECT_EQ(r.Sent, row.sent);
    EXPECT_EQ(r.Kept, row.kept);
    EXPECT_EQ(prompter.Captions(), row.captions);
    // The second question is the one about the deleted node. It names the library, the TID, the
    // kinds, the parent "top" and the new title.
    ASSERT_GE(prompter.Asked.size(), 2u);
    EXPECT_EQ(platform::AnsiToUtf8(prompter.Asked[1].Text),
              "本机保存的标题“旧标题”（数据库：L.QLRY，标题编号：12）的修改（正文、标题属性）"
              "无法发送：这个标题在服务器上已被彻底删除。\n\n“是”则把它们保存为标题“top”下的"
              "一个新标题“旧标题（wang的修改）”，\n“否”则不发送，继续保存在本机，下次启动时再问。");
    // Both files survive only in the rows that keep them; "no password given" keeps them, so no
    // node is made without a password.
    EXPECT_EQ(std::filesystem::exists(body), row.kept > 0);
    EXPECT_EQ(std::filesystem::exists(kept), row.kept > 0);
    if (row.sent == 0) continue;
    const TSentRequest* made = link.Last("ADDNEWTITLE");
    // PID 1 is the tree's first node, "top", taken from the tree read.
    EXPECT_EQ(made->Field("PID"), "1");
    EXPECT_EQ(platform::Base64Decode(made->Field("TITLE")), G("旧标题（wang的修改）"));
    EXPECT_EQ(made->Field("OPENRIGHTS"), "2:9\n");
    EXPECT_EQ(made->Field("PASSWORD"), digest);
    const TSentRequest* doc = link.Last("SETDBDOC");
    // The body goes to the new node's TID 77 and carries the digest of the password the user gave.
    EXPECT_EQ(doc->Field("TID"), "77");
    EXPECT_EQ(doc->Field("NODEPASSWORD"), digest);
    EXPECT_EQ(doc->Message.Binary(), "{\\rtf1 kept}");
    EXPECT_EQ(platform::AnsiToUtf8(prompter.Asked.back().Text),
              "本机保存的修改已保存为标题“top”下的新标题“旧标题（wang的修改）”。");
  }
}

TEST_F(UnsentOfferTest, AReplacedBodyIsOfferedSayingWhoseItIsAndGoesIntoTheRecycleBin) {
  // A kept "replaced" body belongs to another user. Unlike a body kind, it is sent without a read
  // of the server's present body first.
  const std::string kept = Keep("L.QLRY", "5", "replaced", "{\\rtf1 theirs}");
  link_.Handlers["ADDNEWTITLE"] = [](const TRequestMessage& m) {
    return TServerReply::Make("ADDNEWTITLE", 1, {{"TID", "77"}, {"ParentID", m.Field("PID")}});
  };
  link_.Handlers["DELETETITLE"] = [](const TRequestMessage& m) {
    return TServerReply::Make("DELETETITLE", 1, {{"TITLEOPERT", m.Field("TITLEOPERT")}});
  };
  prompter_.Answers = {IDYES};
  const TUnsentOfferResult r = Run();
  EXPECT_EQ(r.Sent, 1);
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(link_.Ops(), "GETDBTREE ADDNEWTITLE SETDBDOC DELETETITLE CLOSEDB");
  const TSentRequest* added = link_.Last("ADDNEWTITLE");
  // The new node's title is node 5's title followed by the note naming whose content it is.
  EXPECT_EQ(added->Field("PID"), "1");  // beside node 5
  EXPECT_EQ(platform::Base64Decode(added->Field("TITLE")), G("five（被wang覆盖的内容）"));
  EXPECT_EQ(link_.Last("SETDBDOC")->Field("TID"), "77");
  EXPECT_EQ(link_.Last("SETDBDOC")->Message.Binary(), "{\\rtf1 theirs}");
  // The node that was just made is deleted again, which the final message says puts it in the
  // recycle bin.
  EXPECT_EQ(DecodeTitleList(link_.Last("DELETETITLE")->Field("TITLEOPERT")),
            std::vector<AnsiString>{"77"});
  ASSERT_EQ(prompter_.Captions(), "未更新的修改|提示");
  const std::string asked = platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(asked.find("被您覆盖的其他用户的正文"), std::string::npos) << asked;
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[1].Text).find("回收站"), std::string::npos);
}

TEST_F(UnsentOfferTest, AKeptBodyMadeFromAnOlderVersionAsksBeforeItOverwrites) {
  const std::string kept = Keep("L.QLRY", "5", "body", "{\\rtf1 mine}");
  // This records a stamp of the body the kept change was made from, so the offer can tell whether
  // the server changed it since.
  ASSERT_TRUE(KeepUnsentBase(kept, BodyStamp("{\\rtf1 original}")));
  // The server's body differs from the recorded stamp, so the offer asks before overwriting it.
  link_.Handlers["GETDBDOC"] = [](const TRequestMessage&) {
    return TServerReply::Make("GETDBDOC", 1,
                              {{"BINARYSTREAM", platform::Base64Encode("{\\rtf1 theirs}")}});
  };
  // Cancel at the conflict: nothing of li's goes, the file stays.
  prompter_.Answers = {IDYES, IDCANCEL};
  // The answers are yes to the offer and Cancel at the conflict question.
  TUnsentOfferResult r = Run();
  EXPECT_EQ(r.Sent, 0);
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(prompter_.Captions(), "未更新的修改|内容已被其他用户修改");
  // The node is claimed with the body just read, never written with li's.
  for (const auto& sent : link_.Sent)
    if (sent.Op() == "SETDBDOC") EXPECT_EQ(sent.Message.Binary(), "{\\rtf1 theirs}");
  // Unchanged since: sent without a question.
  link_.Handlers["GETDBDOC"] = [](const TRequestMessage&) {
    return TServerReply::Make("GETDBDOC", 1,
                              {{"BINARYSTREAM", platform::Base64Encode("{\\rtf1 original}")}});
  };
  // Requests and questions from the first run are cleared, so the checks that follow see only the
  // second run.
  link_.Sent.clear();
  prompter_.Asked.clear();
  prompter_.Answers = {IDYES};
  // The server's body now matches the stamp, so "mine" is written after a single question.
  r = Run();
  EXPECT_EQ(r.Sent, 1);
  EXPECT_EQ(prompter_.Captions(), "未更新的修改");
  EXPECT_EQ(link_.Last("SETDBDOC")->Message.Binary(), "{\\rtf1 mine}");
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace client::testing
