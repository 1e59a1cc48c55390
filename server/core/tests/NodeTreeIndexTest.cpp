// The tree-index file as the server keeps it after tree changes, against
// QuillAPI's full rebuild of the same library: byte for byte the same after
// adds, moves, deletes, recycle-bin changes, renames, rights changes, saves
// (editing marks), attachments, properties and batch moves, also when
// several users change the tree at once; and without a full rebuild.
#include <atomic>
#include <future>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/MessageEnvelope.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
#include "quillapi/LibraryIndexFile.h"
#include "server/core/NodeTreeIndex.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

const std::string kLibrary = "Kept.QLRY";

Fields NewNode(const std::string& parent, const std::string& title,
               const std::string& rights = "", const std::string& password = "") {
  return {{"ADDNEWTITLE", kLibrary}, {"TITLE", B64(title)}, {"PID", parent},
          {"OPENRIGHTS", rights},    {"PASSWORD", password}, {"OPTYPE", "0"},
          {"OLDTID", ""}};
}
Fields Move(const std::vector<std::string>& ids, const std::string& parent) {
  return {{"MOVETITLE", kLibrary}, {"TITLEOPERT", IdList(ids)}, {"PID", parent}};
}
Fields Delete(const std::vector<std::string>& ids) {
  return {{"DELETETITLE", kLibrary}, {"TITLEOPERT", IdList(ids)}};
}
std::string NodeInfo(const std::map<std::string, std::string>& values) {
  Fields f;
  for (const auto& [name, value] : values) f.emplace_back(name, value);
  return B64(Message(f));
}

std::string Inflated(const std::string& envelope) {
  platform::TMemoryStream s;
  s.Write(envelope.data(), static_cast<std::int64_t>(envelope.size()));
  foundation::DecompressStream(&s);
  return std::string(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
}

class NodeTreeIndexTest : public ServerEndToEndTest {
 protected:
  void Configure(TServerOptions& o) override {
    ServerEndToEndTest::Configure(o);
    // QuillAPI's rebuild, counted: the server must not need it for a change.
    o.RebuildLibraryIndex = [this](const std::string& path) {
      ++fullRebuilds_;
      return srv_->Api().RebuildLibraryIndex(platform::FromSysPath(path));
    };
  }
  void SetUp() override {
    ForgetKeptLibraryIndexes();
    ServerEndToEndTest::SetUp();
  }
  void TearDown() override {
    ServerEndToEndTest::TearDown();
    ForgetKeptLibraryIndexes();
  }

  std::string IndexBytes() { return platform::testing::ReadFile(Folder() + kLibrary + ".IDX"); }

  // What a full rebuild of the server's table makes now: the server's
  // buffered changes flushed, the library file copied aside and rebuilt
  // there by QuillAPI's own reader (which shares no code with the server's
  // model of the file).
  std::string FullRebuildOfTheTable() {
    {
      auto t = srv_->Library()->OpenPrivateTable(kLibrary, "Oracle");
      std::lock_guard change(srv_->Library()->ChangeLock(kLibrary));
      t->FlushBuffers();
    }
    // QuillAPI works in the library folder only.
    const std::string copy = Folder() + "OracleCopy.QLRY";
    std::filesystem::copy_file(Folder() + kLibrary, copy,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_GT(srv_->Api().RebuildLibraryIndex(platform::FromSysPath(copy)), 0);
    std::string bytes = platform::testing::ReadFile(copy + ".IDX");
    std::filesystem::remove(copy);
    std::filesystem::remove(copy + ".IDX");
    return bytes;
  }

  // The file as the server left it equals a full rebuild of the library's
  // table now; the changes since the last check needed no QuillAPI rebuild.
  void ExpectSameAsFullRebuild(const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(fullRebuilds_.load(), 0) << "a change fell back to QuillAPI's rebuild";
    const std::string kept = IndexBytes();
    const std::string full = FullRebuildOfTheTable();
    if (kept == full) return;
    const std::string a = Inflated(kept), b = Inflated(full);
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const std::size_t from = i > 300 ? i - 300 : 0;
    ADD_FAILURE() << "kept file differs from the rebuild at byte " << i << ":\n"
                  << a.substr(from, 500) << "\n---- rebuild:\n"
                  << b.substr(from, 500);
  }

  std::atomic<int> fullRebuilds_{0};
};

// A tree list read while another user's tree change is half made - the
// change lock, the model and the tree-index lock all held by the change, the
// file not yet replaced - is answered at once, with the whole version before
// the change; the next list shows the change whole.
TEST_F(NodeTreeIndexTest, ATreeListDuringAnotherUsersChangeIsTheWholeVersionBefore) {
  LoginId("wang");
  const std::string li = LoginId("li");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "node " + std::to_string(i))).Code(), kDone);
  std::string before;
  ASSERT_NE(Tree("li", li, kLibrary, &before).Find("4"), nullptr);

  struct Case {
    const char* name;
    Fields change;
  };
  const Case cases[] = {
      {"a move", Move({"4"}, "2")},
      {"an add", NewNode("3", "added")},
      {"a rename", {{"SETNODEINFO", kLibrary}, {"TID", "2"},
                    {"BINARYSTREAM", NodeInfo({{"NodeTitle", "renamed"}})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<Reply> during;
    std::future<Reply> answer = during.get_future();
    std::atomic<bool> ran{false};
    std::string op = c.change.front().first;
    SetLibraryIndexSaveHook([&] {
      if (ran.exchange(true)) return;
      std::thread reader([&] { during.set_value(Op("li", "GETDBTREE", {{"GETDBTREE", kLibrary}})); });
      // A reader that waited for this change would never be answered while
      // it is held: the guard ends the wait so that the test fails instead.
      if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the tree list waited for the change";
        reader.detach();
        return;
      }
      reader.join();
    });
    const Reply changed = Op("wang", op, c.change);
    SetLibraryIndexSaveHook(nullptr);
    ASSERT_TRUE(ran.load());
    ASSERT_EQ(changed.Code(), kDone);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Reply read = answer.get();
    ASSERT_EQ(read.Code(), kDone);
    EXPECT_EQ(platform::Base64Decode(read["BINARYSTREAM"]), before) << "not the version before";
    std::string after;
    Tree("li", li, kLibrary, &after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, IndexBytes());
    before = after;
  }
  ExpectSameAsFullRebuild("after the changes");
}

// Stress: tree lists read while two users add nodes are each a whole
// version: every list parses, and no reader sees the tree shrink.
TEST_F(NodeTreeIndexTest, TreeListsReadDuringChangesAreWholeVersions) {
  ASSERT_EQ(AddUser("zhao", "pw"), 1);
  LoginId("wang");
  LoginId("li");
  const std::string zhao = LoginId("zhao");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", kLibrary}}).Code(), kDone);
  std::atomic<int> writing{2};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (const char* user : {"wang", "li"})
    threads.emplace_back([&, user] {
      for (int i = 0; i < 12; ++i)
        if (Op(user, "ADDNEWTITLE", NewNode("1", std::string(user) + std::to_string(i))).Code() != kDone)
          ++bad;
      --writing;
    });
  std::size_t last = 0;
  int reads = 0;
  threads.emplace_back([&] {
    do {
      const Reply r = Op("zhao", "GETDBTREE", {{"GETDBTREE", kLibrary}});
      const TClientTree tree = LoadClientTree(platform::Base64Decode(r["BINARYSTREAM"]), zhao);
      if (r.Code() != kDone || tree.Nodes.empty() || tree.Nodes.size() < last) ++bad;
      last = std::max(last, tree.Nodes.size());
      ++reads;
    } while (writing > 0);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads, 0);
  // The top node, the recycle bin and the 24 added.
  EXPECT_EQ(Tree("zhao", zhao, kLibrary).Nodes.size(), 26u);
  ExpectSameAsFullRebuild("after the changes");
}

TEST_F(NodeTreeIndexTest, EveryTreeChangeLeavesTheBytesOfAFullRebuild) {
  const std::string uid = LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);

  // Adds: below the top node and below each other, texts that need
  // conversion and escaping, rights texts.
  const std::string chinese = platform::Utf8ToAnsi("第一章 <&>");
  for (int i = 2; i <= 31; ++i) {
    const std::string parent = i < 6 ? "1" : std::to_string(1 + (i * 7) % (i - 1));
    const std::string rights = i >= 20 && i % 4 == 0 ? uid + ":2\r\n" : "";
    const std::string password = i % 5 == 3 ? "0123456789abcdef0123456789abcdef" : "";
    ASSERT_EQ(Op("wang", "ADDNEWTITLE",
                 NewNode(parent, chinese + std::to_string(i), rights, password))
                  .Code(),
              kDone)
        << i;
  }
  ExpectSameAsFullRebuild("adds");

  ASSERT_EQ(Op("wang", "MOVETITLE", Move({"5", "6", "7"}, "2")).Code(), kDone);
  ExpectSameAsFullRebuild("move");
  ASSERT_EQ(Op("wang", "DELETETITLE", Delete({"6", "12"})).Code(), kDone);
  ExpectSameAsFullRebuild("into the recycle bin");
  ASSERT_EQ(Op("wang", "DELETETITLE", Delete({"6"})).Code(), kDone);
  ExpectSameAsFullRebuild("removed with its subtree");
  ASSERT_EQ(Op("wang", "MOVETITLE", Move({"9"}, "-1")).Code(), kDone);
  ASSERT_EQ(Op("wang", "MOVETITLE", Move({"12"}, "3")).Code(), kDone);
  ExpectSameAsFullRebuild("moved into and out of the recycle bin");

  // A rename and a rights change patch the file; the next change keeps them.
  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", kLibrary},
                {"TID", "4"},
                {"BINARYSTREAM",
                 NodeInfo({{"NodeTID", "4"},
                           {"NodeTitle", platform::Utf8ToAnsi("改名 ]]> &amp;")},
                           {"NodeStyle", "3"},
                           {"NodeTag", "tag"},
                           {"NodeBookMarks", "b1"},
                           {"NodeOpenRights", "2:" + uid + "\n999:1\r\n"},
                           {"NodeIcon", "aWNvbg=="},
                           {"NodeKeepField2", "k2"}})}})
                .Code(),
            kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("4", "after the rename")).Code(), kDone);
  ExpectSameAsFullRebuild("rename and rights, then an add");

  // A save marks its node, an attachment changes a size: a move after them.
  ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "10"}, {"BINARYSTREAM", B64("body")}})
                .Code(),
            4);
  ASSERT_EQ(Op("wang", "SETDBADJUCT",
               {{"SETDBADJUCT", kLibrary}, {"TID", "11"}, {"BINARYSTREAM", B64(Bytes(5000, 1))}})
                .Code(),
            5000);
  ASSERT_EQ(Op("wang", "MOVETITLE", Move({"10", "11"}, "3")).Code(), kDone);
  ExpectSameAsFullRebuild("save and attachment, then a move");

  // Changes one after another on what the server kept, with no rebuild between.
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("2", "one")).Code(), kDone);
  ASSERT_EQ(Op("wang", "MOVETITLE", Move({"2"}, "3")).Code(), kDone);
  ASSERT_EQ(Op("wang", "DELETETITLE", Delete({"13"})).Code(), kDone);
  ExpectSameAsFullRebuild("three changes in a row");

  ASSERT_EQ(Op("wang", "SETATTRIBLISE",
               {{"SETATTRIBLISE", kLibrary},
                {"TITLE", B64(platform::Utf8ToAnsi("书库"))},
                {"MAINTITLE", B64("main")},
                {"AUTOHOR", B64("author")},
                {"MEMO", B64("memo <&>")}})
                .Code(),
            kDone);
  ExpectSameAsFullRebuild("properties");

  // A batch move runs on a library nobody has open: wang moves to another.
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Other.QLRY"}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "BATCHMOVESORTID",
               {{"DBNAME", kLibrary}, {"BATCHMOVESORTID", "14=2|7,15=-1|3,16=x|1"}})
                .Code(),
            kDone);
  ExpectSameAsFullRebuild("batch move");
}

// A client's information record as it sends it: every field from its tree
// list, the one the user edited changed.
Fields InfoFromTree(const TClientTreeNode& n, const std::string& tag) {
  return {{"SETNODEINFO", kLibrary},
          {"TID", n.TID},
          {"BINARYSTREAM", NodeInfo({{"NodeTID", n.TID},
                                     {"NodeParentID", n.ParentID},
                                     {"NodeTitle", n.Title},
                                     {"NodeStyle", std::to_string(n.Style)},
                                     {"NodePassWord", n.PassWord},
                                     {"NodeIcon", n.NodeIcon},
                                     {"NodeTag", tag},
                                     {"NodeBookMarks", n.BookMarks},
                                     {"NodeOpenRights", n.OpenRights}})}};
}

// wang renames a node and stays in the library (the change only in the
// server's memory until the next flush); the console's rights editor closes,
// or the library's file is rebuilt the way a compaction ends; li then tags
// the node from the tree list he has just read. The rename must survive: the
// tree list never shows the old title, and li's record does not bring it
// back into the table.
TEST_F(NodeTreeIndexTest, AConsoleRebuildDoesNotBringBackATitleAColleagueChanged) {
  const std::string wang = LoginId("wang"), li = LoginId("li");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "old")).Code(), kDone);
  for (const bool throughTheService : {false, true}) {
    SCOPED_TRACE(throughTheService ? "the service's rebuild" : "the console's rebuild");
    const std::string renamed = throughTheService ? "renamed twice" : "renamed";
    Tree("li", li, kLibrary);
    ASSERT_EQ(Op("wang", "SETNODEINFO",
                 {{"SETNODEINFO", kLibrary},
                  {"TID", "3"},
                  {"BINARYSTREAM", NodeInfo({{"NodeTitle", renamed}})}})
                  .Code(),
              kDone);
    // wang goes on to another node: his mark goes, the rename stays in memory.
    ASSERT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}}).Code(), kDone);
    if (throughTheService)
      ASSERT_GT(srv_->Library()->RebuildLibraryIndex(kLibrary), 0);
    else
      ASSERT_TRUE(RebuildLibraryIndexAt(*srv_->Library(), Folder() + kLibrary));
    const TClientTree seen = Tree("li", li, kLibrary);
    ASSERT_NE(seen.Find("3"), nullptr);
    EXPECT_EQ(seen.Find("3")->Title, renamed);
    ASSERT_EQ(Op("li", "SETNODEINFO", InfoFromTree(*seen.Find("3"), "li's tag")).Code(), kDone);
    const TClientTree after = Tree("wang", wang, kLibrary);
    EXPECT_EQ(after.Find("3")->Title, renamed);
    EXPECT_EQ(after.Find("3")->Tag, "li's tag");
    ExpectSameAsFullRebuild("after li's tag");
    ASSERT_EQ(Op("li", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}}).Code(), kDone);
  }
}

// Random sequences of every change the tree list shows, from two users, with
// rebuilds by the console, compactions, saves, attachments and files written
// behind the server's back between them: after each step the file is what a
// full rebuild of the table makes.
TEST_F(NodeTreeIndexTest, RandomChangesRebuildsAndCompactionsKeepTheBytesOfAFullRebuild) {
  const std::string users[] = {"wang", "li"};
  for (const auto& u : users) LoginId(u);
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Other.QLRY"}}).Code(), kDone);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode(i < 4 ? "1" : std::to_string(2 + i % 4), "n" + std::to_string(i)))
                  .Code(),
              kDone);
  for (const unsigned seed : {59u, 461u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 14; ++step) {
      const std::string& user = users[pick(2)];
      const std::string node = std::to_string(2 + pick(12));
      const std::string other = std::to_string(1 + pick(13));
      std::string what;
      switch (pick(10)) {
        case 0:
          what = "add below " + other;
          Op(user, "ADDNEWTITLE", NewNode(other, "new " + std::to_string(step)));
          break;
        case 1:
          what = "move " + node + " below " + other;
          Op(user, "MOVETITLE", Move({node}, other));
          break;
        case 2:
          what = "recycle " + node;
          Op(user, "DELETETITLE", Delete({node}));
          Op(user, "MOVETITLE", Move({node}, "1"));
          break;
        case 3:
          what = "rename " + node;
          Op(user, "SETNODEINFO",
             {{"SETNODEINFO", kLibrary},
              {"TID", node},
              {"BINARYSTREAM", NodeInfo({{"NodeTitle", user + " " + std::to_string(step)},
                                         {"NodeTag", "t" + std::to_string(step)},
                                         {"NodeOpenRights", step % 2 ? "" : "1:2\r\n"}})}});
          break;
        case 4:
          what = "properties";
          Op(user, "SETATTRIBLISE",
             {{"SETATTRIBLISE", kLibrary},
              {"TITLE", B64("lib " + std::to_string(step))},
              {"MEMO", B64("memo")}});
          break;
        case 5:
          what = "save and attachment of " + node;
          Op(user, "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", node}, {"BINARYSTREAM", B64("body")}});
          Op(user, "SETDBADJUCT",
             {{"SETDBADJUCT", kLibrary},
              {"TID", node},
              {"BINARYSTREAM", B64(Bytes(100 + static_cast<std::size_t>(step), seed))}});
          // Editing marks reach the file with the next tree change.
          Op(user, "MOVETITLE", Move({other}, "1"));
          break;
        case 6:
          what = "rename, then the console's rebuild";
          Op(user, "SETNODEINFO",
             {{"SETNODEINFO", kLibrary}, {"TID", node}, {"BINARYSTREAM", NodeInfo({{"NodeTitle", "c" + std::to_string(step)}})}});
          ASSERT_TRUE(RebuildLibraryIndexAt(*srv_->Library(), Folder() + kLibrary));
          break;
        case 7: {
          what = "compaction";
          // Nobody may have the library open: both users look at another.
          for (const auto& u : users) Op(u, "GETDBTREE", {{"GETDBTREE", "Other.QLRY"}});
          {
            TLibraryGateClosure closure(srv_->Library()->Gate(), Folder() + kLibrary);
            ASSERT_TRUE(closure.Closed());
            ASSERT_GT(srv_->Api().CompressLibraryFile(platform::FromSysPath(Folder() + kLibrary), {}), 0);
          }
          ASSERT_TRUE(RebuildLibraryIndexAt(*srv_->Library(), Folder() + kLibrary));
          for (const auto& u : users) Op(u, "GETDBTREE", {{"GETDBTREE", kLibrary}});
          break;
        }
        case 8:
          what = "a foreign rebuild of the file, then a move";
          ASSERT_GT(srv_->Api().RebuildLibraryIndex(platform::FromSysPath(Folder() + kLibrary)), 0);
          Op(user, "MOVETITLE", Move({node}, other));
          break;
        default:
          what = "delete " + node + " for good";
          Op(user, "DELETETITLE", Delete({node}));
          Op(user, "DELETETITLE", Delete({node}));
          break;
      }
      ExpectSameAsFullRebuild(std::to_string(step) + ": " + what);
      if (HasFatalFailure()) return;
    }
  }
}

// Several users adding and moving nodes of one library at once, and a reader
// listing the tree meanwhile: every node is in the file, and the file is
// what a full rebuild makes of the library at the end.
// Users change the tree at once, alone or while the console rebuilds the
// file whole again and again (its rights editor closing, the end of a
// compaction): the fast updates and the full rebuilds take turns, and the
// file left is a full rebuild's.
class UsersAtOnceTest : public NodeTreeIndexTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UsersAtOnceTest, LeaveTheBytesOfAFullRebuild) {
  const bool consoleRebuilds = GetParam();
  const std::string users[] = {"wang", "li", "zhao", "qian"};
  ASSERT_EQ(AddUser("zhao", "pw"), 1);
  ASSERT_EQ(AddUser("qian", "pw"), 1);
  std::map<std::string, std::string> ids;
  for (const auto& u : users) ids[u] = LoginId(u);
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);

  constexpr int kRounds = 12;
  std::atomic<int> failures{0}, added{0};
  std::vector<std::thread> clients;
  for (const auto& user : users)
    clients.emplace_back([&, user] {
      std::vector<std::string> mine;
      for (int round = 0; round < kRounds; ++round) {
        const std::string parent = mine.empty() ? "1" : mine[static_cast<std::size_t>(round) % mine.size()];
        const Reply r = Op(user, "ADDNEWTITLE", NewNode(parent, user + std::to_string(round)));
        if (r.Code() != kDone) {
          ++failures;
          continue;
        }
        ++added;
        mine.push_back(r["TID"]);
        if (round % 3 == 2 && Op(user, "MOVETITLE", Move({mine[1]}, round % 2 ? "1" : mine[0]))
                                      .Code() != kDone)
          ++failures;
      }
    });
  std::atomic<bool> done{false};
  std::thread lister([&] {
    while (!done) {
      const Reply r = Op("wang", "GETDBTREE", {{"GETDBTREE", kLibrary}});
      if (r.Code() != kDone) ++failures;
    }
  });
  std::atomic<int> rebuilds{0};
  std::thread console([&] {
    while (consoleRebuilds && !done) {
      if (!RebuildLibraryIndexAt(*srv_->Library(), Folder() + kLibrary)) ++failures;
      ++rebuilds;
    }
  });
  for (auto& c : clients) c.join();
  done = true;
  lister.join();
  console.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(added.load(), 4 * kRounds);
  if (consoleRebuilds) {
    EXPECT_GT(rebuilds.load(), 0);
  }
  const TClientTree tree = Tree("wang", ids["wang"], kLibrary);
  for (int tid = 1; tid <= 1 + 4 * kRounds; ++tid)
    EXPECT_NE(tree.Find(std::to_string(tid)), nullptr) << tid;
  ExpectSameAsFullRebuild("after the users");
}
INSTANTIATE_TEST_SUITE_P(NodeTreeIndexTest, UsersAtOnceTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "WithTheConsoleRebuilding" : "Alone";
                         });

// A file that someone else wrote since (the console's rebuild, a patch) is
// read again; one that is not of the builder's form is rebuilt whole.
TEST_F(NodeTreeIndexTest, AFileChangedOrDamagedBehindTheServerIsReadAgainOrRebuilt) {
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "a")).Code(), kDone);
  ASSERT_GT(srv_->Api().RebuildLibraryIndex(platform::FromSysPath(Folder() + kLibrary)), 0);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "b")).Code(), kDone);
  ExpectSameAsFullRebuild("after a rebuild behind the server");

  // Damaged: written again from the table, with no QuillAPI rebuild.
  platform::testing::WriteFile(Folder() + kLibrary + ".IDX", "not an envelope");
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("2", "c")).Code(), kDone);
  ExpectSameAsFullRebuild("after damage");

  // Another file of the same size in the same place (ext4 may even give it
  // the inode back): recognised by its bytes, not by what stat says.
  const std::string path = Folder() + kLibrary + ".IDX";
  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", NodeInfo({{"NodeTitle", "A"}})}})
                .Code(),
            kDone);
  const std::string renamed = IndexBytes();
  // The title changed behind the model (a table of the server's own, as the
  // console's editor holds one), the file written over in place with as
  // many bytes and its times put back: only its bytes tell.
  {
    auto t = srv_->Library()->OpenPrivateTable(kLibrary, "Behind");
    std::lock_guard change(srv_->Library()->ChangeLock(kLibrary));
    ASSERT_TRUE(t->FindKey(2));
    t->Edit();
    t->SetText("Title", "B");
    t->Post();
    t->FlushBuffers();
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string foreign = renamed;
  foreign.back() = static_cast<char>(foreign.back() ^ 1);
  platform::testing::WriteFile(path, foreign);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(Op("wang", "MOVETITLE", Move({"3"}, "2")).Code(), kDone);
  ExpectSameAsFullRebuild("after a foreign file of the same size and time");
}

// The file this server last wrote goes out as it is; one written behind its
// back (an older builder's, holding a node's password digest) is parsed and
// masked as before.
TEST_F(NodeTreeIndexTest, OnlyTheMarkerOfANodePasswordLeavesTheServer) {
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  const std::string digest = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "locked", "", digest)).Code(), kDone);
  const std::string path = Folder() + kLibrary + ".IDX";
  const auto sent = [&] {
    return Inflated(platform::Base64Decode(
        Op("wang", "GETDBTREE", {{"GETDBTREE", kLibrary}})["BINARYSTREAM"]));
  };
  struct Case {
    const char* Name;
    bool WrittenBehind;
  };
  for (const Case c : {Case{"as the server wrote it", false}, Case{"written behind it", true}}) {
    SCOPED_TRACE(c.Name);
    if (c.WrittenBehind) {
      foundation::TXmlTrans doc;
      ASSERT_TRUE(quillapi::ReadLibraryIndex(path, doc));
      auto pw = foundation::NodeByName(quillapi::FindIndexNode(doc, 2), "PassWord");
      foundation::SetNodeValue(pw, digest);
      ASSERT_TRUE(quillapi::WriteLibraryIndex(path, doc));
      ASSERT_NE(Inflated(IndexBytes()).find(digest), std::string::npos);
    } else {
      ASSERT_TRUE(IsLibraryIndexAsWritten(path, IndexBytes()));
    }
    const std::string xml = sent();
    EXPECT_EQ(xml.find(digest), std::string::npos);
    EXPECT_NE(xml.find(std::string("<PassWord>") + quillapi::kNodePasswordMarker + "</PassWord>"),
              std::string::npos);
  }
}


// What the server keeps only for the next requests of a library goes at the
// idle sweep once nobody has the library open: its kept bodies and the
// buffers of its tree-index file's model, while a library someone has open
// keeps both. What stays of the model (the fields, the bytes last written)
// still serves: a change made while nobody has the library open, a later
// opening and the change after it read the library as it is now, and the
// file keeps the bytes of a full rebuild without QuillAPI's rebuild.
TEST_F(NodeTreeIndexTest, WhatIsKeptForALibraryNobodyHasOpenGoesAtTheSweep) {
  const std::string wang = LoginId("wang"), li = LoginId("li");
  const std::string other = "Other.QLRY";
  const std::string indexA = Folder() + kLibrary + ".IDX", indexB = Folder() + other + ".IDX";
  const std::string body = "the body as it is now";
  for (const std::string& library : {kLibrary, other}) {
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", library}}).Code(), kDone);
    for (int i = 2; i <= 21; ++i)
      ASSERT_EQ(Op("wang", "ADDNEWTITLE",
                   {{"ADDNEWTITLE", library}, {"TITLE", B64("node " + std::to_string(i))}, {"PID", "1"},
                    {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}})
                    .Code(),
                kDone)
          << library << " " << i;
    ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", library}, {"TID", "2"}, {"BINARYSTREAM", B64(body)}})
                  .Code(),
              static_cast<int>(body.size()));
  }
  // wang stays in the first library, li in the other; each has read a body.
  ASSERT_EQ(Op("li", "GETDBDOC", {{"GETDBDOC", other}, {"TID", "2"}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}}).Code(), kDone);
  Tree("wang", wang, kLibrary);
  Tree("li", li, other);
  ASSERT_TRUE(IsLibraryIndexKept(indexA));
  ASSERT_TRUE(IsLibraryIndexKept(indexB));

  struct Step {
    const char* Name;
    const char* User;       // logs out before the sweep
    std::string Released;   // whose model lets go of its buffers
    std::string Kept;       // whose model keeps them (empty: none)
  };
  for (const Step& step : {Step{"wang logs out", "wang", indexA, indexB},
                           Step{"li logs out too", "li", indexB, ""}}) {
    SCOPED_TRACE(step.Name);
    const std::size_t released = KeptLibraryIndexBytes(step.Released);
    const std::size_t kept = step.Kept.empty() ? 0 : KeptLibraryIndexBytes(step.Kept);
    const std::size_t bodies = srv_->Library()->Bodies().Count();
    ASSERT_GT(bodies, 0u);
    ASSERT_EQ(Op(step.User, "LOGOUT", {{"USERID", step.User == std::string("wang") ? wang : li}}).Code(),
              kDone);
    srv_->SweepOnlineUsers();
    // The model's texts and buffers went; its fields and last bytes stayed.
    EXPECT_LT(KeptLibraryIndexBytes(step.Released), released / 2);
    EXPECT_TRUE(IsLibraryIndexKept(step.Released));
    EXPECT_TRUE(IsLibraryIndexAsWritten(step.Released,
                                        platform::testing::ReadFile(step.Released)));
    if (!step.Kept.empty()) {
      EXPECT_EQ(KeptLibraryIndexBytes(step.Kept), kept);
      EXPECT_LT(srv_->Library()->Bodies().Count(), bodies);
      EXPECT_GT(srv_->Library()->Bodies().Count(), 0u);
    } else {
      EXPECT_EQ(srv_->Library()->Bodies().Count(), 0u);
      EXPECT_EQ(srv_->Library()->Bodies().Bytes(), 0u);
    }
  }

  // A batch move while nobody has the library open, then the library opened
  // again: the tree shows the move, the body reads as saved, and a change
  // after it leaves the bytes of a full rebuild.
  LoginId("li");
  ASSERT_EQ(Op("li", "BATCHMOVESORTID", {{"DBNAME", kLibrary}, {"BATCHMOVESORTID", "5=3|7"}}).Code(),
            kDone);
  ExpectSameAsFullRebuild("a batch move on released buffers");
  const std::string again = LoginId("wang");
  const TClientTree tree = Tree("wang", again, kLibrary);
  ASSERT_NE(tree.Find("5"), nullptr);
  EXPECT_EQ(tree.Find("5")->ParentID, "3");
  const Reply read = Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}});
  ASSERT_EQ(read.Code(), kDone);
  EXPECT_EQ(platform::Base64Decode(read["BINARYSTREAM"]), body);
  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", kLibrary},
                {"TID", "4"},
                {"BINARYSTREAM", NodeInfo({{"NodeTitle", "renamed after the sweep"}})}})
                .Code(),
            kDone);
  EXPECT_EQ(Tree("wang", again, kLibrary).Find("4")->Title, "renamed after the sweep");
  ExpectSameAsFullRebuild("a rename after the library was opened again");
}

}  // namespace
}  // namespace server::testing
