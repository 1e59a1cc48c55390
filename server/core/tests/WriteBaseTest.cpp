// Saves that name the value they were made from (BASESTAMP) against the real
// server: a write lands only on that value, one without it writes as ever,
// and another user's save between a reader's read and its write is never
// replaced. An attachment save whose tree-list note could not be made is
// still answered as stored.
#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "platform/CodePage.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

const std::string kLibrary = "Base.QLRY";

std::string Stamp(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + foundation::Md5Hex(bytes);
}

class WriteBaseTest : public ServerEndToEndTest {
 protected:
  void SetUp() override {
    ServerEndToEndTest::SetUp();
    wang_ = LoginId("wang");
    li_ = LoginId("li");
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
    ASSERT_EQ(Op("wang", "ADDNEWTITLE",
                 {{"ADDNEWTITLE", kLibrary}, {"TITLE", B64("Node")}, {"PID", "1"},
                  {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}})
                  .Code(),
              kDone);
  }
  static std::string Get(const std::string& op) { return op == "SETDBDOC" ? "GETDBDOC" : "GETDBADJUCT"; }
  // A save of node 2; base "" sends no BASESTAMP.
  int Save(const std::string& user, const std::string& op, const std::string& bytes,
           const std::string& base) {
    Fields f{{op, kLibrary}, {"TID", "2"}};
    if (!base.empty()) f.emplace_back(foundation::BASESTAMP, base);
    f.emplace_back("BINARYSTREAM", B64(bytes));
    return Op(user, op, f).Code();
  }
  // Node 2's stored value; the read also clears the reader's marks.
  std::string Stored(const std::string& user, const std::string& op) {
    const Reply r = Op(user, Get(op), {{Get(op), kLibrary}, {"TID", "2"}});
    EXPECT_EQ(r.Code(), kDone);
    return platform::Base64Decode(r["BINARYSTREAM"]);
  }
  std::string wang_, li_;
};

TEST_F(WriteBaseTest, AWriteLandsOnlyOnTheValueItNamesAndOneWithoutABaseWritesAsEver) {
  const std::string old = platform::Utf8ToAnsi("原来的内容");
  std::string upper = Stamp(old);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string sameSizeOtherBytes = Stamp(std::string(old.size(), 'x'));
  struct Case {
    const char* name;
    std::string base;
    bool written;
  };
  const Case cases[] = {
      {"no base", "", true},
      {"the stored value's stamp", Stamp(old), true},
      {"its hex in capitals", upper, true},
      {"another value", Stamp("something else"), false},
      {"the same size, other bytes", sameSizeOtherBytes, false},
      {"an empty value while one is stored", Stamp(""), false},
      {"no size", ":" + foundation::Md5Hex(old), false},
      {"no digest", std::to_string(old.size()) + ":", false},
      {"not hex", std::to_string(old.size()) + ":" + std::string(32, 'g'), false},
  };
  for (const char* op : {"SETDBDOC", "SETDBADJUCT"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op) + ": " + c.name);
      ASSERT_EQ(Save("wang", op, old, ""), static_cast<int>(old.size()));
      Stored("wang", op);  // wang's mark goes
      const std::string mine = "li's value";
      EXPECT_EQ(Save("li", op, mine, c.base), c.written ? static_cast<int>(mine.size()) : kBaseChanged);
      if (!c.written) {
        // A refused write claims nothing: wang saves at once.
        EXPECT_EQ(Save("wang", op, old, ""), static_cast<int>(old.size()));
        Stored("wang", op);
      }
      EXPECT_EQ(Stored("li", op), c.written ? mine : old);
    }
  }
  // The base of an empty value: the value of a node nobody saved yet.
  ASSERT_EQ(Op("wang", "ADDNEWTITLE",
               {{"ADDNEWTITLE", kLibrary}, {"TITLE", B64("New")}, {"PID", "1"}, {"OPENRIGHTS", ""},
                {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}})["TID"],
            "3");
  EXPECT_EQ(Op("li", "SETDBDOC",
               {{"SETDBDOC", kLibrary}, {"TID", "3"}, {foundation::BASESTAMP, Stamp("")},
                {"BINARYSTREAM", B64("first")}})
                .Code(),
            5);
}

// Two users on one node: wang reads, li saves and moves on, then wang writes
// what he made of his read. The write is refused, li's value stays, and
// wang, reading again, writes over li's value only by naming it.
TEST_F(WriteBaseTest, AnotherUsersSaveBetweenAReadAndAWriteIsNeverReplaced) {
  for (const char* op : {"SETDBDOC", "SETDBADJUCT"}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(Save("wang", op, "first", ""), 5);
    const std::string read = Stored("wang", op);
    ASSERT_EQ(read, "first");
    ASSERT_EQ(Save("li", op, "li's value", Stamp(Stored("li", op))), 10);
    Stored("li", op);  // li leaves the node
    EXPECT_EQ(Save("wang", op, "wang's value", Stamp(read)), kBaseChanged);
    EXPECT_EQ(Stored("li", op), "li's value");
    const std::string again = Stored("wang", op);
    EXPECT_EQ(Save("wang", op, "wang's value", Stamp(again)), 12);
    EXPECT_EQ(Stored("li", op), "wang's value");
  }
}

// The tree list's note of the attachments' size cannot be made (its file is
// damaged): the attachments are stored, so the save is answered with their
// size, and the tree list is made again from the table.
TEST_F(WriteBaseTest, AnAttachmentSaveWhoseSizeNoteFailedIsAnsweredAsStored) {
  const std::string index = Folder() + kLibrary + ".IDX";
  ASSERT_TRUE(std::filesystem::is_regular_file(index));
  platform::testing::WriteFile(index, "not a tree list");
  const std::string container = Bytes(1234, 7);
  EXPECT_EQ(Save("wang", "SETDBADJUCT", container, ""), 1234);
  EXPECT_TRUE(Stored("wang", "SETDBADJUCT") == container);
  EXPECT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}})["ADJUNCTSIZE"], "1234");
  const TClientTree tree = Tree("wang", wang_, kLibrary);
  ASSERT_NE(tree.Find("2"), nullptr);
  EXPECT_EQ(tree.Find("2")->AdjunctSize, 1234);
}

// Users adding one to a number in the node's body at once, each writing
// only over the value it read: no write lands on a value it did not read, so
// the number counts every write the server took, and every attachment
// container too.
TEST_F(WriteBaseTest, WritersNamingTheirBaseNeverLoseAnUpdate) {
  const std::vector<std::string> users = {"wang", "li", "zhao", "sun"};
  for (std::size_t i = 2; i < users.size(); ++i) {
    ASSERT_EQ(AddUser(users[i], "pw"), 1);
    LoginId(users[i]);
  }
  for (const char* op : {"SETDBDOC", "SETDBADJUCT"}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(Save("wang", op, "0", ""), 1);
    Stored("wang", op);
    constexpr int kWritesEach = 12;
    std::atomic<int> taken{0}, refused{0};
    std::vector<std::thread> threads;
    for (const std::string& user : users)
      threads.emplace_back([&, user] {
        for (int done = 0, tries = 0; done < kWritesEach && tries < 400; ++tries) {
          // The read also clears this user's mark of its last write.
          const std::string read = Stored(user, op);
          const int code = Save(user, op, std::to_string(std::stoi(read) + 1), Stamp(read));
          if (code > 0) {
            ++done;
            ++taken;
          } else {
            EXPECT_TRUE(code == kBaseChanged || code == kMarkedByOther) << code;
            ++refused;
          }
        }
        Stored(user, op);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), static_cast<int>(users.size()) * kWritesEach);
    EXPECT_EQ(Stored("wang", op), std::to_string(taken.load()));
  }
}

}  // namespace
}  // namespace server::testing
