// The tree-index file as the server keeps it after tree changes, against
// QuillAPI's full rebuild of the same library: byte for byte the same after
// adds, moves, deletes, recycle-bin changes, renames, rights changes, saves
// (editing marks), attachments, properties and batch moves, also when
// several users change the tree at once; and without a full rebuild.
#include <atomic>
#include <thread>

#include "foundation/MessageEnvelope.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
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

  // The file as the server left it equals QuillAPI's full rebuild of the
  // library now; the changes since the last check rebuilt nothing whole.
  void ExpectSameAsFullRebuild(const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(fullRebuilds_.load(), 0) << "a change fell back to the full rebuild";
    const std::string kept = IndexBytes();
    ASSERT_GT(srv_->Library()->RebuildLibraryIndex(kLibrary), 0);
    fullRebuilds_ = 0;
    const std::string full = IndexBytes();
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

// Several users adding and moving nodes of one library at once, and a reader
// listing the tree meanwhile: every node is in the file, and the file is
// what a full rebuild makes of the library at the end.
TEST_F(NodeTreeIndexTest, UsersChangingTheTreeAtOnceLeaveTheBytesOfAFullRebuild) {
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
  for (auto& c : clients) c.join();
  done = true;
  lister.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(added.load(), 4 * kRounds);
  const TClientTree tree = Tree("wang", ids["wang"], kLibrary);
  for (int tid = 1; tid <= 1 + 4 * kRounds; ++tid)
    EXPECT_NE(tree.Find(std::to_string(tid)), nullptr) << tid;
  ExpectSameAsFullRebuild("after the users");
}

// A file that someone else wrote since (the console's rebuild, a patch) is
// read again; one that is not of the builder's form is rebuilt whole.
TEST_F(NodeTreeIndexTest, AFileChangedOrDamagedBehindTheServerIsReadAgainOrRebuilt) {
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "a")).Code(), kDone);
  ASSERT_GT(srv_->Library()->RebuildLibraryIndex(kLibrary), 0);
  fullRebuilds_ = 0;
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "b")).Code(), kDone);
  ExpectSameAsFullRebuild("after a rebuild behind the server");

  platform::testing::WriteFile(Folder() + kLibrary + ".IDX", "not an envelope");
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("2", "c")).Code(), kDone);
  EXPECT_EQ(fullRebuilds_.load(), 1);
  fullRebuilds_ = 0;
  ExpectSameAsFullRebuild("after damage");
}

}  // namespace
}  // namespace server::testing
