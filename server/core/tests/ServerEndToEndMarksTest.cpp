// Editing marks end to end: every road by which a user leaves a library
// frees the nodes the user held there, marks left by a server that died with
// users online are gone when it starts again, the tree list a client reads
// names the holder a node has now, the rights on the parent of a new or
// moved node, and accounts deleted behind the server's console.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "foundation/RightsLevel.h"
#include "platform/AtomicFile.h"
#include "quillapi/SettingsFile.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

const std::string kA = "Marks.QLRY";
const std::string kB = "Other.QLRY";

class MarksTest : public ServerEndToEndTest {
 protected:
  void SetUp() override {
    ServerEndToEndTest::SetUp();
    ASSERT_EQ(AddUser("zhao", "pw"), 1);
    wang_ = LoginId("wang");
    li_ = LoginId("li");
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kA}}).Code(), kDone);
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kB}}).Code(), kDone);
  }

  // A new node below the top node of the library; its id.
  std::string AddNode(const std::string& user, const std::string& library,
                      const std::string& title) {
    const Reply r = Op(user, "ADDNEWTITLE",
                       {{"ADDNEWTITLE", library}, {"TITLE", B64(title)}, {"PID", "1"},
                        {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}});
    EXPECT_EQ(r.Code(), kDone) << title;
    return r["TID"];
  }
  Reply Save(const std::string& user, const std::string& library, const std::string& tid,
             const std::string& body) {
    return Op(user, "SETDBDOC", {{"SETDBDOC", library}, {"TID", tid}, {"BINARYSTREAM", B64(body)}});
  }
  std::string Read(const std::string& user, const std::string& library, const std::string& tid) {
    const Reply r = Op(user, "GETDBDOC", {{"GETDBDOC", library}, {"TID", tid}});
    EXPECT_EQ(r.Code(), kDone);
    return platform::Base64Decode(r["BINARYSTREAM"]);
  }
  // The mark the user's tree list shows on the node.
  std::string ListedMark(const std::string& user, const std::string& userId,
                         const std::string& library, const std::string& tid) {
    const TClientTree tree = Tree(user, userId, library);
    const TClientTreeNode* n = tree.Find(tid);
    return n ? n->ModifyUser : "<no node>";
  }
  bool Online(const std::string& user) { return srv_->State().Users.IsOnline(user, "127.0.0.1"); }
  // li's rights on nodes of wang's, by name: none ("hidden"), read ("read"),
  // read and write ("write").
  std::map<std::string, std::string> RightsForLi() const {
    return {{"hidden", "2:" + wang_ + "\n"},
            {"read", "2:" + wang_ + "\n1:" + li_ + "\n"},
            {"write", "2:" + wang_ + "\n2:" + li_ + "\n"}};
  }
  // wang's SETNODEINFO of a node of kA: its title and its rights.
  Reply SetTitleAndRights(const std::string& tid, const std::string& title,
                          const std::string& rights) {
    foundation::TXmlTrans info;
    info.SetField("NodeTitle", title);
    info.SetField("NodeOpenRights", rights);
    return Op("wang", "SETNODEINFO",
              {{"SETNODEINFO", kA}, {"TID", tid}, {"BINARYSTREAM", B64(info.SaveToString())}});
  }

  std::string wang_, li_;
};

// Each road by which wang leaves the library that holds his mark: li's save
// of the node, refused while wang holds it, goes through afterwards, and the
// tree list shows li as the holder, never wang.
TEST_F(MarksTest, EveryRoadOutOfALibraryFreesTheUsersMarksThere) {
  struct Road {
    const char* name;
    std::function<void()> leave;
  };
  const Road roads[] = {
      {"a tree list of another library, nothing else",
       [&] { EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", kB}}).Code(), kDone); }},
      {"a body of another library read",
       [&] { Read("wang", kB, "1"); }},
      {"a body of another library saved",
       [&] { EXPECT_EQ(Save("wang", kB, "1", "in b").Code(), 4); }},
      {"CLOSEDB", [&] { EXPECT_EQ(Op("wang", "CLOSEDB", {{"CLOSEDB", kA}}).Code(), kDone); }},
      {"LOGOUT", [&] { EXPECT_EQ(Op("wang", "LOGOUT", {{"USERID", wang_}}).Code(), kDone); }},
      {"another library, then LOGOUT",
       [&] {
         EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", kB}}).Code(), kDone);
         EXPECT_EQ(Op("wang", "LOGOUT", {{"USERID", wang_}}).Code(), kDone);
       }},
      {"dropped by the idle sweep",
       [&] {
         Advance(std::chrono::minutes(4));
         // li stays: only wang was idle.
         Beat("li");
         srv_->SweepOnlineUsers();
         EXPECT_FALSE(Online("wang"));
         EXPECT_TRUE(Online("li"));
       }},
      {"the account deleted in the console",
       [&] {
         tagUSERRECORD r = quillapi::ZeroUserRecord();
         quillapi::SetRecordText(r.Name, "wang");
         ASSERT_EQ(srv_->Api().Call(TAccountExport::UserDelete, r).value_or(0), 1);
         srv_->State().ReloadUsers();
         EXPECT_FALSE(Online("wang"));
       }},
  };
  int n = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    if (!Online("wang")) {
      if (AddUser("wang", "pw") == 1) wang_.clear();  // made again after the deletion
      const std::string id = LoginId("wang");
      if (wang_.empty()) wang_ = id;
    }
    const std::string tid = AddNode("li", kA, "road " + std::to_string(++n));
    ASSERT_EQ(Save("wang", kA, tid, "wang's").Code(), 6);
    ASSERT_EQ(Save("li", kA, tid, "li's").Code(), kMarkedByOther);
    EXPECT_EQ(ListedMark("li", li_, kA, tid), wang_);
    road.leave();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(Save("li", kA, tid, "li's").Code(), 4);
    EXPECT_EQ(ListedMark("li", li_, kA, tid), li_);
    EXPECT_EQ(Read("li", kA, tid), "li's");
    // li's read let go of the node again.
    EXPECT_EQ(ListedMark("li", li_, kA, tid), "0");
  }
}

// A server that died with users online left their marks in the libraries
// (a crash: no shut-down cleared them). The next server frees them in
// every library, whether it is opened first by a tree list or by a save,
// and no tree list names the former holders.
TEST_F(MarksTest, MarksLeftByAServerThatDiedAreGoneAfterItsRestart) {
  // wang and zhao work in A, li in B; each holds a node there.
  const std::string zhaoBefore = LoginId("zhao");
  const std::string a2 = AddNode("wang", kA, "a2");
  const std::string a3 = AddNode("wang", kA, "a3");
  const std::string b2 = AddNode("li", kB, "b2");
  ASSERT_EQ(Save("wang", kA, a2, "wang's a2").Code(), 9);
  ASSERT_EQ(Save("zhao", kA, a3, "zhao's a3").Code(), 9);
  ASSERT_EQ(Save("li", kB, b2, "li's b2").Code(), 7);
  // A tree change after the saves: the tree-index file records the marks.
  AddNode("wang", kA, "a4");
  AddNode("li", kB, "b3");
  ASSERT_EQ(ListedMark("wang", wang_, kA, a2), wang_);
  ASSERT_EQ(ListedMark("wang", wang_, kA, a3), zhaoBefore);
  ASSERT_EQ(ListedMark("li", li_, kB, b2), li_);
  // The records go as a crash takes them: the sessions end (their tables
  // are written out) without a leave.
  { auto gone = srv_->State().Users.TakeAll(); }
  Restart();

  const std::string zhao = LoginId("zhao");
  const std::string li = LoginId("li");
  // Library A opened by its tree list, B first by a save.
  EXPECT_EQ(ListedMark("zhao", zhao, kA, a2), "0");
  EXPECT_EQ(ListedMark("zhao", zhao, kA, a3), "0");
  EXPECT_EQ(Save("li", kB, b2, "li's new b2").Code(), 11);
  EXPECT_EQ(ListedMark("li", li, kB, b2), li);
  EXPECT_EQ(Save("zhao", kA, a2, "zhao's a2").Code(), 9);
  // Nobody holds a3 now, zhao included: a save of li's goes through.
  EXPECT_EQ(Save("li", kA, a3, "li's a3").Code(), 7);
  EXPECT_EQ(Read("zhao", kA, a2), "zhao's a2");
  EXPECT_EQ(Read("li", kA, a3), "li's a3");
  EXPECT_EQ(Read("li", kB, b2), "li's new b2");
}

// A save that claims a node is seen by the next tree list, without any tree
// change; a holder who let go is not named any more, the new holder is.
TEST_F(MarksTest, TheTreeListNamesTheNodesPresentHolder) {
  const std::string zhao = LoginId("zhao");
  const std::string tid = AddNode("wang", kA, "shared");
  const std::string other = AddNode("wang", kA, "other");
  ASSERT_EQ(Save("wang", kA, tid, "wang's").Code(), 6);
  EXPECT_EQ(ListedMark("li", li_, kA, tid), wang_);
  // wang reads another node: the mark goes; zhao saves: zhao holds it.
  Read("wang", kA, other);
  EXPECT_EQ(ListedMark("li", li_, kA, tid), "0");
  ASSERT_EQ(Save("zhao", kA, tid, "zhao's").Code(), 6);
  EXPECT_EQ(Save("li", kA, tid, "li's").Code(), kMarkedByOther);
  EXPECT_EQ(ListedMark("li", li_, kA, tid), zhao);
}

// Reads and saves hold the library's change lock shared for their turn; a
// tree list asked for while one does (here the test holds it as a read would)
// still names the holder that a save before it left, once the read is done.
TEST_F(MarksTest, ATreeListDuringAReadNamesTheNodesPresentHolder) {
  const std::string tid = AddNode("wang", kA, "shared");
  ASSERT_EQ(ListedMark("wang", wang_, kA, tid), "0");
  ASSERT_EQ(Save("li", kA, tid, "li's").Code(), 4);  // the bytes saved
  ASSERT_EQ(Save("wang", kA, tid, "wang's").Code(), kMarkedByOther);
  TChangeLock& change = srv_->Library()->ChangeLock(kA);
  change.lock_shared();
  std::future<Reply> answer =
      std::async(std::launch::async, [&] { return Op("wang", "GETDBTREE", {{"GETDBTREE", kA}}); });
  // Let go once the list waits for the read, or has been answered without.
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         change.WaitingForSharedHolders() == 0)
    std::this_thread::yield();
  change.unlock_shared();
  const Reply r = answer.get();
  ASSERT_EQ(r.Code(), kDone);
  const TClientTree tree = LoadClientTree(platform::Base64Decode(r["BINARYSTREAM"]), wang_);
  ASSERT_NE(tree.Find(tid), nullptr);
  EXPECT_EQ(tree.Find(tid)->ModifyUser, li_);
}

// The same with real reads: another user reads without pause the whole time,
// and every tree list names the holder the last save or read left.
TEST_F(MarksTest, TreeListsNameThePresentHolderWhileAnotherUserReadsWithoutPause) {
  LoginId("zhao");
  const std::string tid = AddNode("wang", kA, "shared");
  const std::string other = AddNode("wang", kA, "other");
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      EXPECT_EQ(Op("zhao", "GETDBDOC", {{"GETDBDOC", kA}, {"TID", other}}).Code(), kDone);
      reads.fetch_add(1);
    }
  });
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // At least one read runs beside each round's list.
    const int before = reads.load();
    const std::string body = "li's " + std::to_string(round);
    EXPECT_EQ(Save("li", kA, tid, body).Code(), static_cast<int>(body.size()));
    EXPECT_EQ(ListedMark("wang", wang_, kA, tid), li_);
    Read("li", kA, other);
    EXPECT_EQ(ListedMark("wang", wang_, kA, tid), "0");
    while (reads.load() == before) std::this_thread::yield();
  }
  stop.store(true);
  reader.join();
}

// Adding under and moving into a node: the user needs some right on the
// parent of a new node (a node hidden from the user takes no children from
// that user; one the user may only read may, as adding beside a writable
// node does), and the right to change the node that takes moved nodes.
TEST_F(MarksTest, ANewOrMovedNodesParentNeedsTheUsersRights) {
  // Nodes of wang's with rights for li: none (hidden), read, read and write.
  std::map<std::string, std::string> parent;
  for (const auto& [name, text] : RightsForLi()) {
    parent[name] = AddNode("wang", kA, name);
    const Reply r = Op("wang", "ADDNEWTITLE",
                       {{"ADDNEWTITLE", kA}, {"TITLE", B64("child")}, {"PID", parent[name]},
                        {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}});
    ASSERT_EQ(r.Code(), kDone);
    // The rights go last: wang could not add below once they are set.
    ASSERT_EQ(SetTitleAndRights(parent[name], name, text).Code(), kDone) << name;
  }
  // wang lets go of the nodes whose information he saved.
  Read("wang", kA, "1");
  parent["missing"] = "9999";
  parent["recycle bin"] = "-1";

  struct Case {
    const char* op;
    const char* parent;
    int code;
  };
  const Case cases[] = {
      {"ADDNEWTITLE", "hidden", kNoNodeRights},
      {"ADDNEWTITLE", "read", kDone},
      {"ADDNEWTITLE", "write", kDone},
      {"ADDNEWTITLE", "missing", kNodeNotFound},
      {"MOVETITLE", "hidden", kNoNodeRights},
      {"MOVETITLE", "read", kNoNodeRights},
      {"MOVETITLE", "write", kDone},
      {"MOVETITLE", "missing", kNodeNotFound},
      {"MOVETITLE", "recycle bin", kDone},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.parent);
    const std::string pid = parent.at(c.parent);
    const std::string before = platform::Base64Decode(
        Op("wang", "GETDBTREE", {{"GETDBTREE", kA}})["BINARYSTREAM"]);
    Reply r;
    std::string moved;
    if (std::string(c.op) == "ADDNEWTITLE") {
      r = Op("li", "ADDNEWTITLE",
             {{"ADDNEWTITLE", kA}, {"TITLE", B64("li's " + std::to_string(++n))}, {"PID", pid},
              {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}});
    } else {
      moved = AddNode("li", kA, "li's " + std::to_string(++n));
      r = Op("li", "MOVETITLE", {{"MOVETITLE", kA}, {"TITLEOPERT", IdList({moved})}, {"PID", pid}});
    }
    EXPECT_EQ(r.Code(), c.code) << r.Raw;
    const TClientTree tree = LoadClientTree(
        platform::Base64Decode(Op("wang", "GETDBTREE", {{"GETDBTREE", kA}})["BINARYSTREAM"]), wang_);
    if (c.code != kDone) {
      if (moved.empty()) {
        // Nothing was added: the tree list is as it was.
        EXPECT_EQ(LoadClientTree(before, wang_).Shape(), tree.Shape());
      } else {
        ASSERT_NE(tree.Find(moved), nullptr);
        EXPECT_EQ(tree.Find(moved)->ParentID, "1");
        EXPECT_EQ(platform::Base64Decode(r["TITLEOPERT"]), "");
      }
    } else if (moved.empty()) {
      ASSERT_NE(tree.Find(r["TID"]), nullptr);
      EXPECT_EQ(tree.Find(r["TID"])->ParentID, pid);
    } else {
      ASSERT_NE(tree.Find(moved), nullptr);
      EXPECT_EQ(tree.Find(moved)->ParentID, pid);
    }
  }
}

// A batch move is a move for each entry: the user's own node goes only under
// a parent that is there and that the user may change, never below itself;
// a refused entry stores nothing, and the answer names the refusal (its
// code, which the client shows, and the entries refused) while the
// entries beside it are stored.
TEST_F(MarksTest, ABatchMovedNodesParentNeedsTheUsersRights) {
  std::map<std::string, std::string> parent;
  for (const auto& [name, text] : RightsForLi()) {
    parent[name] = AddNode("wang", kA, name);
    ASSERT_EQ(SetTitleAndRights(parent[name], name, text).Code(), kDone) << name;
  }
  parent["missing"] = "99999";
  parent["recycle bin"] = "-1";
  const std::string mine = AddNode("li", kA, "li's");
  const std::string child = AddNode("li", kA, "li's child");
  ASSERT_EQ(Op("li", "MOVETITLE", {{"MOVETITLE", kA}, {"TITLEOPERT", IdList({child})}, {"PID", mine}})
                .Code(),
            kDone);
  parent["itself"] = mine;
  parent["its child"] = child;
  // The batch runs only on a library nobody has open.
  const auto closeAll = [&] {
    for (const char* user : {"wang", "li"})
      ASSERT_EQ(Op(user, "CLOSEDB", {{"CLOSEDB", kA}}).Code(), kDone);
  };
  const auto parentOf = [&](const std::string& tid) {
    const TClientTree tree = Tree("wang", wang_, kA);
    const TClientTreeNode* n = tree.Find(tid);
    return n ? n->ParentID + (n->Deleted ? " deleted" : "") : "<no node>";
  };

  struct Case {
    const char* parent;
    int code;
  };
  const Case cases[] = {
      {"hidden", kNoNodeRights},   {"read", kNoNodeRights},    {"missing", kNodeNotFound},
      {"itself", kParentCycle},    {"its child", kParentCycle}, {"write", kDone},
      {"recycle bin", kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    const std::string pid = parent.at(c.parent);
    const std::string before = parentOf(mine);
    closeAll();
    // A second entry beside it, always allowed: the child's new position.
    const std::string entry = mine + "=" + pid + "|9";
    const Reply r = Op("li", "BATCHMOVESORTID",
                       {{"DBNAME", kA}, {"BATCHMOVESORTID", entry + "," + child + "=" + mine + "|5"}});
    EXPECT_EQ(r.Code(), c.code) << r.Raw;
    const TClientTree tree = Tree("wang", wang_, kA);
    ASSERT_NE(tree.Find(child), nullptr);
    EXPECT_EQ(tree.Find(child)->SortID, "5") << "the allowed entry is stored";
    if (c.code != kDone) {
      EXPECT_EQ(r["BATCHMOVESORTID"], entry);
      EXPECT_EQ(parentOf(mine), before) << "nothing stored for the refused entry";
    } else {
      EXPECT_EQ(r["BATCHMOVESORTID"], "<none>") << "the reply it always was";
      EXPECT_EQ(parentOf(mine), pid == "-1" ? before + " deleted" : pid);
    }
  }

  // A node li may only read: a new position alone is passed over (the client
  // numbers every node it lists), a move of it is refused.
  const std::string readOnly = parent.at("read");
  const auto sortOf = [&](const std::string& tid) {
    const TClientTree tree = Tree("wang", wang_, kA);
    return tree.Find(tid) ? tree.Find(tid)->SortID : "<no node>";
  };
  const std::string sortBefore = sortOf(readOnly);
  closeAll();
  EXPECT_EQ(Op("li", "BATCHMOVESORTID", {{"DBNAME", kA}, {"BATCHMOVESORTID", readOnly + "=1|77"}}).Code(),
            kDone);
  EXPECT_EQ(sortOf(readOnly), sortBefore);
  closeAll();
  const std::string move = readOnly + "=" + parent.at("write") + "|1";
  const Reply r = Op("li", "BATCHMOVESORTID", {{"DBNAME", kA}, {"BATCHMOVESORTID", move}});
  EXPECT_EQ(r.Code(), kNoNodeRights);
  EXPECT_EQ(r["BATCHMOVESORTID"], move);
  EXPECT_EQ(parentOf(readOnly), "1");

  // Nodes li still lists that wang has since deleted for good (through the
  // recycle bin, with a child): the numbering of the bin and of the child
  // below its removed parent is passed over; taking one to a node that is
  // there is a move of a node that is gone, refused.
  const std::string gone = AddNode("wang", kA, "gone");
  ASSERT_EQ(Op("wang", "ADDNEWTITLE",
               {{"ADDNEWTITLE", kA}, {"TITLE", B64("gone's child")}, {"PID", gone},
                {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}})
                .Code(),
            kDone);
  const std::string goneChild = std::to_string(std::stoll(gone) + 1);
  for (int i = 0; i < 2; ++i)  // into the bin, then out of the library
    ASSERT_EQ(Op("wang", "DELETETITLE", {{"DELETETITLE", kA}, {"TITLEOPERT", IdList({gone})}}).Code(),
              kDone);
  ASSERT_EQ(parentOf(gone), "<no node>");
  ASSERT_EQ(parentOf(goneChild), "<no node>");
  struct GoneCase {
    std::string entry;
    int code;
  };
  const GoneCase goneCases[] = {
      {gone + "=-1|3", kDone},
      {goneChild + "=" + gone + "|1", kDone},
      {gone + "=" + parent.at("write") + "|2", kNodeNotFound},
  };
  int sort = 20;
  for (const GoneCase& c : goneCases) {
    SCOPED_TRACE(c.entry);
    closeAll();
    // Beside an entry that is stored.
    const std::string childSort = std::to_string(++sort);
    const Reply moved =
        Op("li", "BATCHMOVESORTID",
           {{"DBNAME", kA}, {"BATCHMOVESORTID", c.entry + "," + child + "=" + mine + "|" + childSort}});
    EXPECT_EQ(moved.Code(), c.code) << moved.Raw;
    EXPECT_EQ(moved["BATCHMOVESORTID"], c.code == kDone ? "<none>" : c.entry);
    EXPECT_EQ(sortOf(child), childSort);
    EXPECT_EQ(parentOf(gone), "<no node>");
  }
}

// An account deleted behind the console - through QuillAPI in this process,
// or by another program that puts a new accounts file in place by renaming,
// so that it has the old file's size and time (and, replaced twice, often
// its inode too) - ends its user's session at the next sweep, as a deletion
// in the console does: the next request is refused as from a user not
// logged in, and the nodes the user held are free.
TEST_F(MarksTest, AnAccountDeletedOutsideTheConsoleEndsItsSessionAtTheNextSweep) {
  const std::string settings = dir_.path() + "/dbsetting.cfg";
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const auto replaceTwice = [&](const std::string& newText) {
    struct stat before {};
    ASSERT_EQ(::stat(settings.c_str(), &before), 0);
    std::string old;
    ASSERT_TRUE(platform::ReadWholeFile(settings, old));
    ASSERT_EQ(newText.size(), old.size());
    for (const std::string& text : {old, newText}) {
      const std::string temp = settings + ".new";
      WriteFile(temp, text);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
      ASSERT_EQ(std::rename(temp.c_str(), settings.c_str()), 0);
    }
    struct stat after {};
    ASSERT_EQ(::stat(settings.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  };
  const Case cases[] = {
      {"deleted through QuillAPI, not the console",
       [&] {
         tagUSERRECORD r = quillapi::ZeroUserRecord();
         quillapi::SetRecordText(r.Name, "li");
         ASSERT_EQ(srv_->Api().Call(TAccountExport::UserDelete, r).value_or(0), 1);
       }},
      {"a file of the same size and time put in place by another program",
       [&] {
         std::string text;
         ASSERT_TRUE(platform::ReadWholeFile(settings, text));
         quillapi::TSettings s;
         ASSERT_TRUE(quillapi::ParseSettings(text, s));
         // li's account now names "lj": li's id is someone else's.
         bool renamed = false;
         for (auto& u : s.users)
           if (u.name == "li") {
             u.name = "lj";
             renamed = true;
           }
         ASSERT_TRUE(renamed);
         replaceTwice(quillapi::FormatSettings(s));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Online("li")) {
      ASSERT_EQ(AddUser("li", "pw"), 1);
      li_ = LoginId("li");
    }
    const std::string tid = AddNode("wang", kA, "node " + std::to_string(++n));
    ASSERT_EQ(Save("li", kA, tid, "li's").Code(), 4);
    // A sweep with nothing changed keeps li.
    srv_->SweepOnlineUsers();
    ASSERT_TRUE(Online("li"));
    c.change();
    if (::testing::Test::HasFatalFailure()) return;
    // Until the sweep the server has not looked.
    srv_->SweepOnlineUsers();
    EXPECT_FALSE(Online("li"));
    const Reply refused = Op("li", "GETDBDOC", {{"GETDBDOC", kA}, {"TID", tid}});
    EXPECT_EQ(refused["OPNAME"], "LOGIN");
    EXPECT_EQ(refused.Code(), kNotOnline);
    EXPECT_EQ(Save("wang", kA, tid, "wang's").Code(), 6);
    EXPECT_EQ(Read("wang", kA, tid), "wang's");
  }
}

}  // namespace
}  // namespace server::testing

namespace server::testing {
namespace {

// Users moving between two libraries while they save and read two shared
// nodes in each, some closing a library now and then, while the idle sweep
// runs: every request is answered, every save either stored or refused for
// another user's mark, and once everyone has closed the libraries no mark
// is left and every node takes a save.
TEST_F(MarksTest, UsersSwitchingLibrariesAtOnceLeaveNoMarkBehind) {
  constexpr int kUsers = 4, kRounds = 25;
  std::vector<std::string> users;
  for (int u = 0; u < kUsers; ++u) {
    users.push_back("mover" + std::to_string(u));
    ASSERT_EQ(AddUser(users.back(), "pw"), 1);
    LoginId(users.back());
  }
  const std::string libraries[] = {kA, kB};
  std::map<std::string, std::vector<std::string>> nodes;
  for (const auto& l : libraries)
    for (int n = 0; n < 2; ++n) nodes[l].push_back(AddNode("wang", l, "shared " + std::to_string(n)));

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) {
      srv_->SweepOnlineUsers();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> threads;
  for (int u = 0; u < kUsers; ++u)
    threads.emplace_back([&, u] {
      const std::string& user = users[static_cast<std::size_t>(u)];
      for (int round = 0; round < kRounds; ++round) {
        const std::string& l = libraries[(u + round) % 2];
        const std::string& other = libraries[(u + round + 1) % 2];
        const std::string& tid = nodes[l][static_cast<std::size_t>((u + round / 2) % 2)];
        const std::string body = user + " " + std::to_string(round);
        const Reply saved = Save(user, l, tid, body);
        if (saved.Code() != static_cast<int>(body.size()) && saved.Code() != kMarkedByOther) {
          ++failures;
          ADD_FAILURE() << user << " save: " << saved.Raw;
        }
        const Reply tree = Op(user, "GETDBTREE", {{"GETDBTREE", round % 3 ? other : l}});
        const Reply read = Op(user, "GETDBDOC", {{"GETDBDOC", l}, {"TID", tid}});
        for (const Reply* r : {&tree, &read})
          if (r->Code() != kDone) {
            ++failures;
            ADD_FAILURE() << user << ": " << r->Raw;
          }
        if (round % 5 == 4) Op(user, "CLOSEDB", {{"CLOSEDB", l}});
      }
      Op(user, "CLOSEDB", {{"CLOSEDB", libraries[0]}});
    });
  for (auto& t : threads) t.join();
  done = true;
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& l : libraries)
    for (const auto& tid : nodes[l]) {
      SCOPED_TRACE(l + " " + tid);
      EXPECT_EQ(ListedMark("li", li_, l, tid), "0");
      EXPECT_EQ(Save("li", l, tid, "li's").Code(), 4);
      EXPECT_EQ(Read("li", l, tid), "li's");
    }
}

}  // namespace
}  // namespace server::testing
