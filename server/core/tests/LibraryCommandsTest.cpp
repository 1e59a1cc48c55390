// The library commands over loopback against libraries held in memory:
// every command's answers, the editing marks, the safe forms (address,
// library names, node rights and passwords) and concurrent saves.
#include <condition_variable>
#include <thread>
#include <functional>

#include "foundation/RightsLevel.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "quillapi/LibrarySchema.h"
#include "server/core/tests/LibraryTestSupport.h"

namespace server::testing {
namespace {

std::string B64List(const std::vector<std::string>& ids) {
  platform::TStringList l;
  for (const auto& id : ids) l.Add(id);
  return platform::Base64Encode(l.CommaText());
}
std::string ListOf(const std::string& b64) { return platform::Base64Decode(b64); }

std::string NodeInfo(const Fields& fields) { return platform::Base64Encode(Message(fields)); }

// The tree as a client reads it from a GETDBTREE reply: "tid<parent" in
// document order, with each node's fields.
struct TreeNode {
  std::string tid, parent, title, password, deleted, adjunctSize;
};
bool ReadTreeFile(const std::string& base64File, foundation::TXmlTrans& doc) {
  const std::string bytes = platform::Base64Decode(base64File);
  platform::TMemoryStream s;
  s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  foundation::DecompressStream(&s);
  return doc.LoadFromStream(&s);
}
std::vector<TreeNode> ReadTree(const std::string& base64File) {
  foundation::TXmlTrans doc;
  std::vector<TreeNode> out;
  if (!ReadTreeFile(base64File, doc)) return out;
  const auto f = [](foundation::TXmlNode n, const char* name) {
    return foundation::GetNodeValue(foundation::NodeByName(n, name), std::string());
  };
  std::function<void(foundation::TXmlNode, const std::string&)> walk =
      [&](foundation::TXmlNode e, const std::string& parent) {
        out.push_back({f(e, "TID"), parent, platform::Base64Decode(f(e, "Title")), f(e, "PassWord"),
                       f(e, "Deleted"), f(e, "AdjunctSize")});
        for (auto c : e.children())
          if (platform::UpperCase(c.name()).find("TREE") != std::string::npos) walk(c, f(e, "TID"));
      };
  walk(foundation::NodeByName(doc.GetXmlRoot(), "TAVRELTREEROOT").first_child(), "");
  return out;
}
// A text of the library's properties in a GETDBTREE reply.
std::string LibraryProperty(const std::string& base64File, const char* name) {
  foundation::TXmlTrans doc;
  if (!ReadTreeFile(base64File, doc)) return "<unreadable>";
  return foundation::GetNodeValue(
      foundation::NodeByName(foundation::NodeByName(doc.GetXmlRoot(), "ATTRIBTREEROOT"), name),
      std::string("<missing>"));
}
const TreeNode* FindTreeNode(const std::vector<TreeNode>& tree, const std::string& tid) {
  for (const auto& n : tree)
    if (n.tid == tid) return &n;
  return nullptr;
}

// Every library command with its normal answer and each of its error codes,
// in an order in which each case finds what the earlier ones left.
TEST_F(LibraryServerTest, EveryCommandAnswersAsDocumented) {
  const std::string uid = LoginId("wang");
  MakeLibrary("B.QLRY");
  const std::string adjunct(1234, 'x');
  struct Case {
    const char* name;
    std::string op;
    Fields fields;
    int code;
    std::function<void(const Reply&)> check = nullptr;
  };
  const std::vector<Case> cases = {
      {"read a body", "GETDBDOC", {{"GETDBDOC", "A.QLRY"}, {"TID", "2"}}, 1,
       [](const Reply& r) {
         EXPECT_EQ(platform::Base64Decode(r["BINARYSTREAM"]), "body 2");
         EXPECT_EQ(r["ADJUNCTSIZE"], "0");
       }},
      {"read a missing node", "GETDBDOC", {{"GETDBDOC", "A.QLRY"}, {"TID", "99"}}, kNodeNotFound},
      {"read a node id that is no number", "GETDBDOC", {{"GETDBDOC", "A.QLRY"}, {"TID", "2 or 1=1"}},
       kNodeNotFound},
      {"read from a missing library", "GETDBDOC", {{"GETDBDOC", "Gone.QLRY"}, {"TID", "2"}},
       kNoLibraryFile},
      {"read attachments", "GETDBADJUCT", {{"GETDBADJUCT", "A.QLRY"}, {"TID", "2"}}, 1,
       [](const Reply& r) {
         EXPECT_EQ(r["BINARYSTREAM"], "") << "an empty field gives an empty element";
         EXPECT_EQ(r["ADJUNCTSIZE"], "0");
       }},
      {"save a body", "SETDBDOC",
       {{"SETDBDOC", "A.QLRY"}, {"TID", "2"}, {"BINARYSTREAM", platform::Base64Encode("new")}}, 3,
       [&](const Reply& r) {
         EXPECT_EQ(r.Order, (std::vector<std::string>{"OPNAME", "RETURNVALUE"}));
         EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "new");
         EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), uid);
       }},
      {"save an empty body", "SETDBDOC", {{"SETDBDOC", "A.QLRY"}, {"TID", "2"}}, 0},
      {"save attachments", "SETDBADJUCT",
       {{"SETDBADJUCT", "A.QLRY"}, {"TID", "3"}, {"BINARYSTREAM", platform::Base64Encode(adjunct)}},
       1234,
       [&](const Reply&) {
         const Reply tree = Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}});
         EXPECT_EQ(FindTreeNode(ReadTree(tree["BINARYSTREAM"]), "3")->adjunctSize, "1234");
         EXPECT_EQ(GetDoc("wang", 3)["ADJUNCTSIZE"], "1234");
       }},
      {"save to a missing node", "SETDBDOC", {{"SETDBDOC", "A.QLRY"}, {"TID", "99"}}, kNodeNotFound},
      {"save to a missing library", "SETDBADJUCT", {{"SETDBADJUCT", "Gone.QLRY"}, {"TID", "2"}},
       kNoLibraryFile},
      {"tree of a listed library", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}}, 1,
       [](const Reply& r) { EXPECT_EQ(ReadTree(r["BINARYSTREAM"]).size(), 4u); }},
      {"tree of an unlisted library", "GETDBTREE", {{"GETDBTREE", "Gone.QLRY"}}, kNoLibraryFile},
      {"node information", "SETNODEINFO",
       {{"SETNODEINFO", "A.QLRY"},
        {"TID", "2"},
        {"BINARYSTREAM",
         NodeInfo({{"NodeTID", "2"}, {"NodeParentID", "1"}, {"NodeTitle", "renamed"},
                   {"NodeStyle", "x"}, {"NodeTag", "tag"}, {"NodeKeepField2", "k2"}})}},
       1,
       [&](const Reply&) {
         const Record r = a_->Get(2);
         EXPECT_EQ(TextOf(r, "Title"), "renamed");
         EXPECT_EQ(TextOf(r, "Style"), "1") << "a style that is no number reads as 1";
         EXPECT_EQ(TextOf(r, "KeepField2"), "k2");
         const Reply tree = Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}});
         EXPECT_EQ(FindTreeNode(ReadTree(tree["BINARYSTREAM"]), "2")->title, "renamed");
       }},
      {"node information of a missing node", "SETNODEINFO",
       {{"SETNODEINFO", "A.QLRY"}, {"TID", "99"}, {"BINARYSTREAM", NodeInfo({})}}, kNodeNotFound},
      {"add a node", "ADDNEWTITLE",
       {{"ADDNEWTITLE", "A.QLRY"}, {"TITLE", platform::Base64Encode("five")}, {"PID", "1"},
        {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}},
       1,
       [&](const Reply& r) {
         EXPECT_EQ(r.Order, (std::vector<std::string>{"OPNAME", "TID", "ParentID", "Title", "OPTYPE",
                                                      "OLDTID", "PASSWORD", "OPENRIGHTS",
                                                      "RETURNVALUE"}));
         EXPECT_EQ(r["TID"], "5");
         EXPECT_EQ(TextOf(a_->Get(5), "SortId"), "3") << "after the last child's position 2";
       }},
      {"add below a parent id that is no number", "ADDNEWTITLE",
       {{"ADDNEWTITLE", "A.QLRY"}, {"PID", "1;DROP"}}, kNodeNotFound},
      {"move a node", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "2"}, {"TITLEOPERT", B64List({"4"})}},
       1,
       [&](const Reply& r) {
         EXPECT_EQ(ListOf(r["TITLEOPERT"]), "4");
         EXPECT_EQ(r["PID"], "2");
         EXPECT_EQ(TextOf(a_->Get(4), "ParentID"), "2");
       }},
      {"move missing nodes", "MOVETITLE",
       {{"MOVETITLE", "A.QLRY"}, {"PID", "2"}, {"TITLEOPERT", B64List({"98", "99"})}}, kNoneMoved,
       [](const Reply& r) { EXPECT_EQ(ListOf(r["TITLEOPERT"]), ""); }},
      {"move some nodes", "MOVETITLE",
       {{"MOVETITLE", "A.QLRY"}, {"PID", "3"}, {"TITLEOPERT", B64List({"4", "99"})}}, kSomeMoved,
       [](const Reply& r) { EXPECT_EQ(ListOf(r["TITLEOPERT"]), "4"); }},
      {"move nothing", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "3"}, {"TITLEOPERT", ""}}, 1},
      {"recycle a node", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"5"})}}, 1,
       [&](const Reply&) { EXPECT_EQ(TextOf(a_->Get(5), "Deleted"), "1"); }},
      {"delete it for good", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"5"})}},
       1, [&](const Reply&) { EXPECT_FALSE(a_->Has(5)); }},
      {"delete missing nodes", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"5"})}},
       kNoneDeleted},
      {"delete some nodes", "DELETETITLE",
       {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"4", "5"})}}, kSomeDeleted,
       [](const Reply& r) { EXPECT_EQ(ListOf(r["TITLEOPERT"]), "4"); }},
      {"library properties", "SETATTRIBLISE",
       {{"SETATTRIBLISE", "A.QLRY"}, {"TITLE", platform::Base64Encode("Library A")},
        {"AUTOHOR", platform::Base64Encode("Li")}},
       1,
       [&](const Reply&) {
         EXPECT_EQ(TextOf(a_->Get(1), "Title"), "Library A");
         EXPECT_EQ(TextOf(a_->Get(1), "author"), "Li");
         EXPECT_EQ(TextOf(a_->Get(1), "ID"), "1");
       }},
      {"batch move on an open library", "BATCHMOVESORTID", {{"DBNAME", "A.QLRY"}, {"BATCHMOVESORTID", "4=1|1"}},
       kLibraryOpen},
      {"batch move", "BATCHMOVESORTID",
       {{"DBNAME", "B.QLRY"}, {"BATCHMOVESORTID", "4=2|7,3=-1|3,2=x|3,junk"}}, 1,
       [&](const Reply&) {
         auto b = store_.Find(Folder() + "B.QLRY");
         EXPECT_EQ(TextOf(b->Get(4), "ParentID"), "2");
         EXPECT_EQ(TextOf(b->Get(4), "SortId"), "7");
         EXPECT_EQ(TextOf(b->Get(3), "Deleted"), "1");
         EXPECT_EQ(TextOf(b->Get(3), "ParentID"), "1") << "the recycle bin keeps the parent";
         EXPECT_EQ(TextOf(b->Get(2), "SortId"), "1") << "a parent that is no number is skipped";
         std::string list;
         srv_->State().ReadLibraryList(list);
         EXPECT_NE(list.find("B.QLRY"), std::string::npos) << "listed again afterwards";
       }},
      {"batch move on a missing library", "BATCHMOVESORTID", {{"DBNAME", "Gone.QLRY"}}, kNoLibraryFile},
      {"make a library", "NEWDBCREATE", {{"NEWDBCREATE", "C.QLRY"}}, 1,
       [&](const Reply&) {
         std::string list;
         srv_->State().ReadLibraryList(list);
         EXPECT_NE(list.find("C.QLRY"), std::string::npos);
         EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", "C.QLRY"}}).Code(), 1);
       }},
      {"make it again", "NEWDBCREATE", {{"NEWDBCREATE", "C.QLRY"}}, -65},
      {"close the library", "CLOSEDB", {{"CLOSEDB", "C.QLRY"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Op("wang", c.op, c.fields);
    ASSERT_FALSE(r.Empty);
    EXPECT_EQ(r["OPNAME"], c.op);
    EXPECT_EQ(r.Code(), c.code);
    if (c.check) c.check(r);
  }
}

// A list of more node ids than a request may name is refused whole: the
// user's refusal, logged as one of his, never as a fault of the server.
TEST_F(LibraryServerTest, ANodeListTooLongIsTheUsersRefusalNotAFault) {
  LoginId("wang");
  std::vector<std::string> ids;
  for (int i = 1; i <= 10001; ++i) ids.push_back(std::to_string(i));
  const std::pair<const char*, int> cases[] = {{"MOVETITLE", kNoneMoved},
                                               {"DELETETITLE", kNoneDeleted}};
  for (const auto& [op, code] : cases) {
    SCOPED_TRACE(op);
    const std::size_t before = srv_->State().Log.Lines().size();
    const Reply r = Op("wang", op, {{op, "A.QLRY"}, {"PID", "2"}, {"TITLEOPERT", B64List(ids)}});
    EXPECT_EQ(r.Code(), code);
    const auto lines = srv_->State().Log.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(platform::AnsiToUtf8(lines.back())
                  .find("用户“wang”的操作" + std::string(op) +
                        "没有执行：一次列出10001个节点，最多10000个。"),
              std::string::npos)
        << platform::AnsiToUtf8(lines.back());
  }
}

TEST_F(LibraryServerTest, NamesOtherThanPlainLibraryFilesAreRefusedBeforeAnyFileIsTouched) {
  LoginId("wang");
  WriteFile(dir_ / "Outside.QLRY", "");
  store_.Add(dir_ / "Outside.QLRY");
  const char* names[] = {"../Outside.QLRY", "/etc/passwd.QLRY", "sub/A.QLRY", "..\\Outside.QLRY",
                         "A.QLRY.IDX",      "DbFiles.dat",      ".QLRY",      "A.QLRY\n",
                         ""};
  const std::pair<const char*, const char*> commands[] = {
      {"GETDBDOC", "GETDBDOC"},       {"GETDBADJUCT", "GETDBADJUCT"}, {"SETDBDOC", "SETDBDOC"},
      {"SETDBADJUCT", "SETDBADJUCT"}, {"GETDBTREE", "GETDBTREE"},     {"SETNODEINFO", "SETNODEINFO"},
      {"ADDNEWTITLE", "ADDNEWTITLE"}, {"MOVETITLE", "MOVETITLE"},     {"DELETETITLE", "DELETETITLE"},
      {"SETATTRIBLISE", "SETATTRIBLISE"}, {"BATCHMOVESORTID", "DBNAME"}, {"NEWDBCREATE", "NEWDBCREATE"}};
  const int opened = store_.opened;
  for (const char* name : names)
    for (const auto& [op, element] : commands) {
      SCOPED_TRACE(std::string(op) + " " + name);
      const Reply r = Op("wang", op, {{element, name}, {"TID", "2"}, {"PID", "1"}});
      EXPECT_EQ(r.Code(), kBadLibraryName);
    }
  EXPECT_EQ(store_.opened, opened) << "no table was opened";
  EXPECT_FALSE(platform::FileExists(dir_ / "Outside.QLRY.IDX"));
  // A library name with Chinese characters is a plain name.
  EXPECT_TRUE(IsPlainLibraryName(platform::Utf8ToAnsi("资料库.QLRY")));
  EXPECT_TRUE(IsPlainLibraryName("lower.qlry"));
}

TEST_F(LibraryServerTest, ARecordAnswersOnlyTheAddressItLoggedInFrom) {
  LoginId("wang");
  SetDoc("wang", 2, "mine");
  const std::string other = "127.0.0.2";
  for (const char* op : {"GETDBDOC", "SETDBDOC", "GETDBTREE", "SETNODEINFO", "ADDNEWTITLE", "MOVETITLE",
                         "DELETETITLE", "SETATTRIBLISE", "BATCHMOVESORTID", "NEWDBCREATE"}) {
    SCOPED_TRACE(op);
    const Reply r = Op("wang", op, {{op, "A.QLRY"}, {"DBNAME", "B.QLRY"}, {"TID", "2"}}, other);
    EXPECT_EQ(r["OPNAME"], "LOGIN");
    EXPECT_EQ(r.Code(), kNotOnline);
  }
  // CLOSEDB from elsewhere answers 1 but leaves the user's marks and session.
  EXPECT_EQ(Op("wang", "CLOSEDB", {}, other).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "mine");
  EXPECT_NE(TextOf(a_->Get(2), "ModifyUser"), "0");
  EXPECT_TRUE(srv_->State().Users.IsLibraryOpen("A.QLRY"));
}

TEST_F(LibraryServerTest, EditingMarksBetweenTwoUsers) {
  const std::string wang = LoginId("wang");
  const std::string li = LoginId("li");
  ASSERT_EQ(SetDoc("wang", 2, "by wang").Code(), 7);
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), wang);
  // Held by wang: li's save is refused and changes nothing.
  EXPECT_EQ(SetDoc("li", 2, "by li").Code(), kMarkedByOther);
  EXPECT_EQ(Op("li", "SETDBADJUCT", {{"SETDBADJUCT", "A.QLRY"}, {"TID", "2"}}).Code(), kMarkedByOther);
  EXPECT_EQ(Op("li", "SETNODEINFO", {{"SETNODEINFO", "A.QLRY"}, {"TID", "2"}, {"BINARYSTREAM", NodeInfo({{"NodeTitle", "x"}})}})
                .Code(),
            kMarkedByOther);
  EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "by wang");
  EXPECT_EQ(TextOf(a_->Get(2), "Title"), "two");
  // li reading frees nothing of wang's; wang reading another node frees node 2.
  EXPECT_EQ(GetDoc("li", 2).Code(), 1);
  EXPECT_EQ(SetDoc("li", 2, "by li").Code(), kMarkedByOther);
  EXPECT_EQ(GetDoc("wang", 3).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), "0");
  EXPECT_EQ(SetDoc("li", 2, "by li").Code(), 5);
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), li);
  // Closing, logging out and being dropped each free the user's marks.
  EXPECT_EQ(Op("li", "CLOSEDB", {{"CLOSEDB", "A.QLRY"}}).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), "0");
  EXPECT_FALSE(srv_->State().Users.IsLibraryOpen("A.QLRY") &&
               srv_->State().Users.With("li", "127.0.0.1", [](const TUserLoginInfo& i) {
                 EXPECT_EQ(i.OpenedDBName, "");
               }) == false);
  ASSERT_EQ(SetDoc("li", 3, "again").Code(), 5);
  EXPECT_EQ(Op("li", "LOGOUT", {{"USERID", li}}).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(3), "ModifyUser"), "0");
  ASSERT_EQ(SetDoc("wang", 4, "w").Code(), 1);
  Advance(std::chrono::minutes(4));
  srv_->SweepOnlineUsers();
  EXPECT_EQ(srv_->State().Users.Count(), 0u);
  EXPECT_EQ(TextOf(a_->Get(4), "ModifyUser"), "0");
}

TEST_F(LibraryServerTest, AReadLooksForTheReadersMarksOnlyWhenItMayHaveSome) {
  const std::string wang = LoginId("wang");
  // A mark left in the library before the server started.
  Record two = a_->Get(2);
  two["MODIFYUSER"] = wang;
  a_->Put(2, two);
  const Fields info{{"SETNODEINFO", "A.QLRY"}, {"TID", "3"}, {"BINARYSTREAM", NodeInfo({{"NodeTitle", "t"}, {"NodeParentID", "1"}})}};
  struct Step {
    const char* name;
    std::function<void()> act;
    int searches;  // searches of the whole table for marks the next read makes
  };
  // Once a read cleared the old marks, the server knows each node the user
  // saves, and the next read clears those without a search.
  const Step steps[] = {
      // The first read opens the library: its first opening clears the old
      // mark (a look for the holder, and one that finds none left).
      {"the first read clears an old mark", [] {}, 2},
      {"reads without a save search nothing", [] {}, 0},
      {"a body saved", [&] { ASSERT_EQ(SetDoc("wang", 2, "b").Code(), 1); }, 0},
      {"an attachment saved",
       [&] { ASSERT_EQ(Op("wang", "SETDBADJUCT", {{"SETDBADJUCT", "A.QLRY"}, {"TID", "2"}}).Code(), 0); },
       0},
      {"node information saved", [&] { ASSERT_EQ(Op("wang", "SETNODEINFO", info).Code(), 1); }, 0},
      {"a save of a missing node marks nothing",
       [&] { ASSERT_EQ(SetDoc("wang", 99, "x").Code(), kNodeNotFound); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    const int before = a_->markSearches;
    ASSERT_EQ(GetDoc("wang", 4).Code(), 1);
    EXPECT_EQ(a_->markSearches - before, step.searches);
    // Whatever the read searched, the reader holds no mark afterwards.
    EXPECT_NE(TextOf(a_->Get(2), "ModifyUser"), wang);
    EXPECT_NE(TextOf(a_->Get(3), "ModifyUser"), wang);
  }
}

// A reader's marks are cleared by looking up the nodes it saved through this
// server since its marks were last cleared; where those are not known (more
// nodes than are kept) the whole table is searched. Marks older than this
// process went when the library was first opened. Either way every mark of
// the reader goes and no other user's.
TEST_F(LibraryServerTest, MarksAreClearedByTheNodesTheUserSaved) {
  const std::string wang = LoginId("wang");
  const std::string li = LoginId("li");
  struct Case {
    const char* name;
    bool primed;  // a read of wang's cleared its marks before the case
    int nodes;    // nodes of the library beside 1 to 4 (5 and up)
    // Marks in the library before its first opening (left by an earlier process).
    std::function<void(MemLibrary& lib)> old;
    std::function<void(const std::string& library, MemLibrary& lib)> act;
    int searches;  // searches of the whole table by wang's next read
  };
  const auto setDoc = [&](const std::string& l, const std::string& user, int tid) {
    ASSERT_EQ(SetDoc(user, tid, "by " + user, l).Code(), static_cast<int>(3 + user.size()));
  };
  const auto setAdjunct = [&](const std::string& l, int tid) {
    ASSERT_EQ(Op("wang", "SETDBADJUCT",
                 {{"SETDBADJUCT", l}, {"TID", std::to_string(tid)}, {"BINARYSTREAM", platform::Base64Encode("att")}})
                  .Code(),
              3);
  };
  const auto setInfo = [&](const std::string& l, int tid) {
    ASSERT_EQ(Op("wang", "SETNODEINFO",
                 {{"SETNODEINFO", l},
                  {"TID", std::to_string(tid)},
                  {"BINARYSTREAM", NodeInfo({{"NodeTitle", "t"}, {"NodeParentID", "1"}})}})
                  .Code(),
              1);
  };
  const auto putMark = [](MemLibrary& lib, int tid, const std::string& user) {
    Record r = lib.Get(tid);
    r["MODIFYUSER"] = user;
    lib.Put(tid, r);
  };
  const auto none = [](MemLibrary&) {};
  const auto nothing = [](const std::string&, MemLibrary&) {};
  const Case cases[] = {
      {"a body saved", true, 0, none, [&](auto& l, auto&) { setDoc(l, "wang", 2); }, 0},
      {"an attachment saved", true, 0, none, [&](auto& l, auto&) { setAdjunct(l, 3); }, 0},
      {"node information saved", true, 0, none, [&](auto& l, auto&) { setInfo(l, 4); }, 0},
      {"several nodes, each save and one node twice", true, 0, none,
       [&](auto& l, auto&) {
         setDoc(l, "wang", 2);
         setAdjunct(l, 3);
         setInfo(l, 4);
         setDoc(l, "wang", 3);
       },
       0},
      {"a node freed, then claimed by another user", true, 0, none,
       [&](auto& l, auto&) {
         setDoc(l, "wang", 2);
         ASSERT_EQ(GetDoc("wang", 4, l).Code(), 1);
         setDoc(l, "li", 2);
         setDoc(l, "wang", 3);
       },
       0},
      {"a failed save, then the node claimed by another user", true, 0, none,
       [&](auto& l, auto& lib) {
         lib.beforePost = [](const Record& r) {
           if (TextOf(r, "Doc") == "boom") throw std::runtime_error("disk full");
         };
         ASSERT_EQ(SetDoc("wang", 2, "boom", l).Code(), kWriteFailed);
         lib.beforePost = nullptr;
         setDoc(l, "li", 2);
       },
       0},
      {"marks left from before this process", false, 0,
       [&](auto& lib) {
         putMark(lib, 2, wang);
         putMark(lib, 3, li);
         putMark(lib, 4, wang);
       },
       nothing, 0},
      {"an old mark beside a new save", false, 0, [&](auto& lib) { putMark(lib, 4, wang); },
       [&](auto& l, auto&) { setDoc(l, "wang", 2); }, 0},
      {"more nodes than are kept", true, static_cast<int>(TLibraryService::kMarkedNodesKept), none,
       [&](auto& l, auto&) {
         for (int tid = 2; tid < 5 + static_cast<int>(TLibraryService::kMarkedNodesKept); ++tid)
           setDoc(l, "wang", tid);
       },
       1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A library of its own: nothing is known of its marks yet.
    const std::string library = "M" + std::to_string(++n) + ".QLRY";
    auto lib = MakeLibrary(library);
    for (int tid = 5; tid < 5 + c.nodes; ++tid)
      lib->Put(tid, {{"PARENTID", "1"}, {"TITLE", "n"}, {"SORTID", std::to_string(tid)}});
    c.old(*lib);
    // Node 1 stays li's all through: li's save opens the library.
    setDoc(library, "li", 1);
    if (c.primed) {
      ASSERT_EQ(GetDoc("wang", 4, library).Code(), 1);
    }
    c.act(library, *lib);
    if (::testing::Test::HasFatalFailure()) return;
    const Record liBefore = lib->Get(2);
    const int before = lib->markSearches;
    ASSERT_EQ(GetDoc("wang", 4, library).Code(), 1);
    EXPECT_EQ(lib->markSearches - before, c.searches);
    std::lock_guard<std::mutex> lock(lib->m);
    for (const auto& [tid, r] : lib->records) {
      EXPECT_NE(TextOf(r, "ModifyUser"), wang) << "node " << tid;
      // li's old mark went with the library's first opening.
      if (tid == 1 || (tid == 2 && TextOf(liBefore, "ModifyUser") == li))
        EXPECT_EQ(TextOf(r, "ModifyUser"), li) << "node " << tid;
      else
        EXPECT_NE(TextOf(r, "ModifyUser"), li) << "node " << tid;
    }
  }
}

TEST_F(LibraryServerTest, AFailedSaveLeavesTheOldBodyAndNoMark) {
  LoginId("wang");
  a_->beforePost = [](const Record& r) {
    if (TextOf(r, "Doc") == "boom") throw std::runtime_error("disk full");
  };
  EXPECT_EQ(SetDoc("wang", 2, "boom").Code(), kWriteFailed);
  EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "body 2");
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), "");
  EXPECT_EQ(SetDoc("wang", 2, "fine").Code(), 4);
}

TEST_F(LibraryServerTest, RequestsActOnTheLibraryTheyName) {
  LoginId("wang");
  auto b = MakeLibrary("B.QLRY");
  b->Put(2, {{"PARENTID", "1"}, {"DOC", "B body"}});
  EXPECT_EQ(platform::Base64Decode(GetDoc("wang", 2, "A.QLRY")["BINARYSTREAM"]), "body 2");
  EXPECT_EQ(platform::Base64Decode(GetDoc("wang", 2, "B.QLRY")["BINARYSTREAM"]), "B body");
  ASSERT_EQ(SetDoc("wang", 3, "into A", "A.QLRY").Code(), 6);
  EXPECT_EQ(TextOf(a_->Get(3), "Doc"), "into A");
  EXPECT_EQ(TextOf(b->Get(3), "Doc"), "body 3");
  srv_->State().Users.With("wang", "127.0.0.1",
                           [](const TUserLoginInfo& i) { EXPECT_EQ(i.OpenedDBName, "A.QLRY"); });
}

TEST_F(LibraryServerTest, ProtectedNodesNeedTheirPassword) {
  const std::string uid = LoginId("wang");
  const std::string digest = foundation::Md5Hex("secret");
  Record r = a_->Get(3);
  r["PASSWORD"] = digest;
  a_->Put(3, r);
  store_.Rebuild(Folder() + "A.QLRY");
  // Even a file that holds the digest (an older builder) is handed out with
  // only the marker.
  {
    foundation::TXmlTrans doc;
    ASSERT_TRUE(quillapi::ReadLibraryIndex(IndexFile("A.QLRY"), doc));
    auto pw = foundation::NodeByName(quillapi::FindIndexNode(doc, 3), "PassWord");
    foundation::SetNodeValue(pw, digest);
    ASSERT_TRUE(quillapi::WriteLibraryIndex(IndexFile("A.QLRY"), doc));
  }
  // The tree list shows only that the node has a password.
  const auto tree = ReadTree(Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}})["BINARYSTREAM"]);
  EXPECT_EQ(FindTreeNode(tree, "3")->password, quillapi::kNodePasswordMarker);
  EXPECT_EQ(FindTreeNode(tree, "2")->password, "");

  const Fields without{};
  const Fields wrong{{"NODEPASSWORD", foundation::Md5Hex("guess")}};
  const Fields right{{"NODEPASSWORD", digest}};
  const Fields marker{{"NODEPASSWORD", quillapi::kNodePasswordMarker}};
  for (const Fields* f : {&without, &wrong, &marker}) {
    EXPECT_EQ(GetDoc("wang", 3, "A.QLRY", *f).Code(), kNodePasswordRefused);
    EXPECT_EQ(SetDoc("wang", 3, "x", "A.QLRY", *f).Code(), kNodePasswordRefused);
    Fields adj{{"GETDBADJUCT", "A.QLRY"}, {"TID", "3"}};
    adj.insert(adj.end(), f->begin(), f->end());
    EXPECT_EQ(Op("wang", "GETDBADJUCT", adj).Code(), kNodePasswordRefused);
    Fields info{{"SETNODEINFO", "A.QLRY"}, {"TID", "3"}, {"BINARYSTREAM", NodeInfo({{"NodeTitle", "x"}})}};
    info.insert(info.end(), f->begin(), f->end());
    EXPECT_EQ(Op("wang", "SETNODEINFO", info).Code(), kNodePasswordRefused);
  }
  EXPECT_EQ(TextOf(a_->Get(3), "Doc"), "body 3");
  EXPECT_EQ(platform::Base64Decode(GetDoc("wang", 3, "A.QLRY", right)["BINARYSTREAM"]), "body 3");
  EXPECT_EQ(SetDoc("wang", 3, "new", "A.QLRY", right).Code(), 3);

  // Sending the marker back keeps the digest; a new digest replaces it.
  Fields info{{"SETNODEINFO", "A.QLRY"}, {"TID", "3"}, {"NODEPASSWORD", digest},
              {"BINARYSTREAM", NodeInfo({{"NodeParentID", "1"}, {"NodeTitle", "t"},
                                         {"NodePassWord", quillapi::kNodePasswordMarker}})}};
  EXPECT_EQ(Op("wang", "SETNODEINFO", info).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(3), "PassWord"), digest);
  const std::string next = foundation::Md5Hex("next");
  info.back().second = NodeInfo({{"NodeParentID", "1"}, {"NodePassWord", next}});
  EXPECT_EQ(Op("wang", "SETNODEINFO", info).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(3), "PassWord"), next);
  const auto after = ReadTree(Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}})["BINARYSTREAM"]);
  EXPECT_EQ(FindTreeNode(after, "3")->password, quillapi::kNodePasswordMarker);

  // A node made again from the tree list takes the digest of the node it came from.
  const Reply added = Op("wang", "ADDNEWTITLE",
                         {{"ADDNEWTITLE", "A.QLRY"}, {"PID", "1"}, {"PASSWORD", quillapi::kNodePasswordMarker},
                          {"OPTYPE", "1"}, {"OLDTID", "3"}});
  ASSERT_EQ(added.Code(), 1);
  EXPECT_EQ(added["PASSWORD"], quillapi::kNodePasswordMarker);
  EXPECT_EQ(TextOf(a_->Get(std::stoi(added["TID"])), "PassWord"), next);
  EXPECT_EQ(Op("wang", "ADDNEWTITLE",
               {{"ADDNEWTITLE", "A.QLRY"}, {"PID", "1"}, {"PASSWORD", quillapi::kNodePasswordMarker},
                {"OLDTID", "99"}})
                .Code(),
            kNodePasswordRefused);
}

// A node password longer than the stored field is refused, never cut and
// answered as success; one that fills the field is kept whole.
TEST_F(LibraryServerTest, NodePasswordsLongerThanTheFieldAreRefused) {
  LoginId("wang");
  const std::string fits(quillapi::kNodePasswordSize, 'p');
  const std::string tooLong = fits + "q";
  const Reply refused = Op("wang", "ADDNEWTITLE",
                           {{"ADDNEWTITLE", "A.QLRY"}, {"PID", "1"}, {"PASSWORD", tooLong}});
  EXPECT_EQ(refused.Code(), kWriteFailed);
  EXPECT_FALSE(a_->Has(5));
  const Reply added =
      Op("wang", "ADDNEWTITLE", {{"ADDNEWTITLE", "A.QLRY"}, {"PID", "1"}, {"PASSWORD", fits}});
  ASSERT_EQ(added.Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(std::stoi(added["TID"])), "PassWord"), fits);

  Fields info{{"SETNODEINFO", "A.QLRY"}, {"TID", "2"},
              {"BINARYSTREAM", NodeInfo({{"NodeParentID", "1"}, {"NodePassWord", tooLong}})}};
  EXPECT_EQ(Op("wang", "SETNODEINFO", info).Code(), kWriteFailed);
  EXPECT_EQ(TextOf(a_->Get(2), "PassWord"), "");
  info.back().second = NodeInfo({{"NodeParentID", "1"}, {"NodePassWord", fits}});
  EXPECT_EQ(Op("wang", "SETNODEINFO", info).Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(2), "PassWord"), fits);
}

TEST_F(LibraryServerTest, NodeRightsAreCheckedOnTheServer) {
  const std::string uid = LoginId("wang");
  Record readOnly = a_->Get(2);
  readOnly["OPENRIGHTS"] = "\n1:" + uid + "\n";
  a_->Put(2, readOnly);
  Record hidden = a_->Get(3);
  hidden["OPENRIGHTS"] = "\n2:999\n";
  a_->Put(3, hidden);
  EXPECT_EQ(GetDoc("wang", 2).Code(), 1);
  EXPECT_EQ(SetDoc("wang", 2, "x").Code(), kNoNodeRights);
  EXPECT_EQ(Op("wang", "SETNODEINFO", {{"SETNODEINFO", "A.QLRY"}, {"TID", "2"}, {"BINARYSTREAM", NodeInfo({})}})
                .Code(),
            kNoNodeRights);
  EXPECT_EQ(GetDoc("wang", 3).Code(), kNoNodeRights);
  EXPECT_EQ(Op("wang", "GETDBADJUCT", {{"GETDBADJUCT", "A.QLRY"}, {"TID", "3"}}).Code(), kNoNodeRights);
  const Reply moved =
      Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "4"}, {"TITLEOPERT", B64List({"2", "3"})}});
  EXPECT_EQ(moved.Code(), kNoneMoved);
  const Reply deleted =
      Op("wang", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"2", "3", "4"})}});
  EXPECT_EQ(deleted.Code(), kSomeDeleted);
  EXPECT_EQ(ListOf(deleted["TITLEOPERT"]), "4");
  EXPECT_EQ(TextOf(a_->Get(2), "Deleted"), "");
  EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "body 2");
}

// The library's properties live in the root node's record; a final delete
// takes a whole subtree. Both need write rights on every record they change.
TEST_F(LibraryServerTest, PropertiesAndFinalDeletesNeedWriteRightsOnWhatTheyChange) {
  const std::string uid = LoginId("wang");
  const Fields props{{"SETATTRIBLISE", "A.QLRY"}, {"TITLE", platform::Base64Encode("New title")}};
  struct Case {
    const char* rights;  // of the root record
    int code;
  } cases[] = {{"", 1}, {"\n1:%s\n", kNoNodeRights}, {"\n2:999\n", kNoNodeRights}, {"\n2:%s\n", 1}};
  for (const auto& k : cases) {
    Record root = a_->Get(1);
    std::string rights = k.rights;
    if (const auto at = rights.find("%s"); at != std::string::npos) rights.replace(at, 2, uid);
    root["OPENRIGHTS"] = rights;
    root["TITLE"] = "old";
    a_->Put(1, root);
    EXPECT_EQ(Op("wang", "SETATTRIBLISE", props).Code(), k.code) << k.rights;
    EXPECT_EQ(TextOf(a_->Get(1), "Title"), k.code == 1 ? "New title" : "old") << k.rights;
  }

  // Node 3 in the recycle bin with a child 4 that only another user may change.
  Record three = a_->Get(3);
  three["DELETED"] = "1";
  a_->Put(3, three);
  Record four = a_->Get(4);
  four["OPENRIGHTS"] = "\n2:999\n\n1:" + uid + "\n";
  a_->Put(4, four);
  const Fields del{{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"3"})}};
  EXPECT_EQ(Op("wang", "DELETETITLE", del).Code(), kNoneDeleted);
  EXPECT_TRUE(a_->Has(3));
  EXPECT_TRUE(a_->Has(4));
  four["OPENRIGHTS"] = "";
  a_->Put(4, four);
  EXPECT_EQ(Op("wang", "DELETETITLE", del).Code(), 1);
  EXPECT_FALSE(a_->Has(3));
  EXPECT_FALSE(a_->Has(4));
}

TEST_F(LibraryServerTest, NodeInformationKeepsTheIdAndPatchesOnlyTheNamedElement) {
  LoginId("wang");
  const Reply r = Op("wang", "SETNODEINFO",
                     {{"SETNODEINFO", "A.QLRY"},
                      {"TID", "2"},
                      {"BINARYSTREAM", NodeInfo({{"NodeTID", "3"}, {"NodeParentID", "1"},
                                                 {"NodeTitle", platform::Utf8ToAnsi("新标题")},
                                                 {"NodeDeleted", "1"}})}});
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(2), "Title"), platform::Utf8ToAnsi("新标题"));
  EXPECT_EQ(TextOf(a_->Get(3), "Title"), "three") << "NodeTID names no other node";
  const auto tree = ReadTree(Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}})["BINARYSTREAM"]);
  EXPECT_EQ(FindTreeNode(tree, "2")->title, platform::Utf8ToAnsi("新标题"));
  // Moves and deletes have their own commands: NodeDeleted changes nothing.
  EXPECT_EQ(FindTreeNode(tree, "2")->deleted, "0");
  EXPECT_EQ(FindTreeNode(tree, "3")->title, "three");

  // A node added behind the file's back: the file is written from the
  // table, so the node is in it with what the table holds.
  a_->Put(9, {{"PARENTID", "1"}, {"TITLE", "nine"}});
  EXPECT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", "A.QLRY"}, {"TID", "9"}, {"BINARYSTREAM", NodeInfo({{"NodeTitle", "9!"}})}})
                .Code(),
            kDone);
  EXPECT_EQ(TextOf(a_->Get(9), "Title"), "9!");
  const auto after = ReadTree(Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}})["BINARYSTREAM"]);
  ASSERT_NE(FindTreeNode(after, "9"), nullptr);
  EXPECT_EQ(FindTreeNode(after, "9")->title, "9!");

  // Nor does NodeParentID: a record older than another user's move cannot
  // move the node back (nor below its own subtree).
  EXPECT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", "A.QLRY"}, {"TID", "3"}, {"BINARYSTREAM", NodeInfo({{"NodeParentID", "4"}})}})
                .Code(),
            kDone);
  EXPECT_EQ(TextOf(a_->Get(3), "ParentID"), "1");
}

// The library's rights and title are the top node's: new information for
// that node shows in the tree list at once, not only after a rebuild.
TEST_F(LibraryServerTest, TheTopNodesInformationIsTheLibrarysRightsAndTitleInTheTreeList) {
  const std::string uid = LoginId("wang");
  const auto tree = [&] { return Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}})["BINARYSTREAM"]; };
  const std::string before = LibraryProperty(tree(), "OpenRights");
  const std::string titleBefore = LibraryProperty(tree(), "TITLE");
  const std::string rights = "\n2:" + uid + "\n\n1:77\n";

  // Another node's rights are its own.
  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", "A.QLRY"}, {"TID", "2"},
                {"BINARYSTREAM", NodeInfo({{"NodeTitle", "two"}, {"NodeOpenRights", "\n2:5\n"}})}})
                .Code(),
            kDone);
  EXPECT_EQ(LibraryProperty(tree(), "OpenRights"), before);
  EXPECT_EQ(LibraryProperty(tree(), "TITLE"), titleBefore);

  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", "A.QLRY"}, {"TID", "1"},
                {"BINARYSTREAM", NodeInfo({{"NodeTitle", platform::Utf8ToAnsi("图书馆")},
                                           {"NodeOpenRights", rights}})}})
                .Code(),
            kDone);
  EXPECT_EQ(LibraryProperty(tree(), "OpenRights"), rights);
  EXPECT_EQ(platform::Base64Decode(LibraryProperty(tree(), "TITLE")), platform::Utf8ToAnsi("图书馆"));
  EXPECT_EQ(FindTreeNode(ReadTree(tree()), "1")->title, platform::Utf8ToAnsi("图书馆"));
}

TEST_F(LibraryServerTest, MovesKeepTheTreeWholeAndTakeSortPositionsInReverse) {
  LoginId("wang");
  // 3 under its own child 4, and the root under 4: both refused.
  EXPECT_EQ(Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "4"}, {"TITLEOPERT", B64List({"3", "1"})}})
                .Code(),
            kNoneMoved);
  EXPECT_EQ(Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "3"}, {"TITLEOPERT", B64List({"3"})}})
                .Code(),
            kNoneMoved);
  // Parent 10 whose last child (in id order) has position 4.
  a_->Put(10, {{"PARENTID", "1"}});
  a_->Put(11, {{"PARENTID", "10"}, {"SORTID", "9"}});
  a_->Put(12, {{"PARENTID", "10"}, {"SORTID", "4"}});
  for (int id : {5, 6, 7}) a_->Put(id, {{"PARENTID", "1"}, {"DELETED", "1"}});
  const Reply r =
      Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "10"}, {"TITLEOPERT", B64List({"5", "6", "7"})}});
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(TextOf(a_->Get(7), "SortId"), "4");
  EXPECT_EQ(TextOf(a_->Get(6), "SortId"), "5");
  EXPECT_EQ(TextOf(a_->Get(5), "SortId"), "6");
  EXPECT_EQ(TextOf(a_->Get(5), "Deleted"), "0") << "moved out of the recycle bin";
  // To -1: parent -1, Deleted kept.
  EXPECT_EQ(Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "-1"}, {"TITLEOPERT", B64List({"5"})}})
                .Code(),
            1);
  EXPECT_EQ(TextOf(a_->Get(5), "ParentID"), "-1");
  EXPECT_EQ(TextOf(a_->Get(5), "Deleted"), "0");
}

TEST_F(LibraryServerTest, TheFinalDeleteRemovesTheWholeSubtree) {
  LoginId("wang");
  a_->Put(5, {{"PARENTID", "4"}});
  const Fields three{{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"3"})}};
  ASSERT_EQ(Op("wang", "DELETETITLE", three).Code(), 1);
  EXPECT_TRUE(a_->Has(4)) << "recycling keeps the children";
  ASSERT_EQ(Op("wang", "DELETETITLE", three).Code(), 1);
  EXPECT_FALSE(a_->Has(3));
  EXPECT_FALSE(a_->Has(4));
  EXPECT_FALSE(a_->Has(5));
  EXPECT_TRUE(a_->Has(2));
  // A listed node removed with an earlier listed subtree counts as deleted.
  a_->Put(6, {{"PARENTID", "2"}, {"DELETED", "1"}});
  Record two = a_->Get(2);
  two["DELETED"] = "1";
  a_->Put(2, two);
  const Reply r = Op("wang", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"6", "2"})}});
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(ListOf(r["TITLEOPERT"]), "6,2");
}

// A node list is bounded per request: a longer one is refused whole before
// the library is touched; one at the bound is worked through in one pass.
TEST_F(LibraryServerTest, NodeListsAreBoundedPerRequest) {
  LoginId("wang");
  std::vector<std::string> ids;
  for (int i = 0; i < 10000; ++i) ids.push_back(std::to_string(100000 + i));
  ids[5000] = "4";
  std::vector<std::string> tooMany = ids;
  tooMany.push_back("3");
  const Reply refused =
      Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "2"}, {"TITLEOPERT", B64List(tooMany)}});
  EXPECT_EQ(refused.Code(), kNoneMoved);
  EXPECT_EQ(ListOf(refused["TITLEOPERT"]), "");
  EXPECT_EQ(TextOf(a_->Get(4), "PARENTID"), "3");
  const Reply deleteRefused =
      Op("wang", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List(tooMany)}});
  EXPECT_EQ(deleteRefused.Code(), kNoneDeleted);
  EXPECT_TRUE(a_->Has(3));
  EXPECT_EQ(TextOf(a_->Get(3), "Deleted"), "");

  const Reply moved =
      Op("wang", "MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "2"}, {"TITLEOPERT", B64List(ids)}});
  EXPECT_EQ(moved.Code(), kSomeMoved);
  EXPECT_EQ(ListOf(moved["TITLEOPERT"]), "4");
  EXPECT_EQ(TextOf(a_->Get(4), "PARENTID"), "2");
  const Reply deleted =
      Op("wang", "DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List(ids)}});
  EXPECT_EQ(deleted.Code(), kSomeDeleted);
  EXPECT_EQ(ListOf(deleted["TITLEOPERT"]), "4");
}

TEST_F(LibraryServerTest, NewNodesTakeTheNextIdAndSortPosition) {
  LoginId("wang");
  const Fields add{{"ADDNEWTITLE", "A.QLRY"}, {"PID", "4"}, {"TITLE", platform::Base64Encode("x")}};
  const Reply first = Op("wang", "ADDNEWTITLE", add);
  EXPECT_EQ(first["TID"], "5");
  EXPECT_EQ(TextOf(a_->Get(5), "SortId"), "1") << "first child of a parent without children";
  EXPECT_EQ(Op("wang", "ADDNEWTITLE", add)["TID"], "6");
  EXPECT_EQ(TextOf(a_->Get(6), "SortId"), "2");
  const auto tree = ReadTree(Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}})["BINARYSTREAM"]);
  ASSERT_NE(FindTreeNode(tree, "6"), nullptr);
  EXPECT_EQ(FindTreeNode(tree, "6")->parent, "4");
}

TEST_F(LibraryServerTest, ConcurrentSavesToOneNodeNeverMixBodies) {
  LoginId("wang");
  LoginId("li");
  constexpr int kRounds = 12;
  const std::string wangBody(20000, 'w'), liBody(30000, 'l');
  std::atomic<int> stored{0}, refused{0}, other{0};
  const auto saver = [&](const std::string& user, const std::string& body) {
    for (int i = 0; i < kRounds; ++i) {
      const int code = SetDoc(user, 2, body).Code();
      if (code == static_cast<int>(body.size()))
        ++stored;
      else if (code == kMarkedByOther)
        ++refused;
      else
        ++other;
      // Reading another node frees the mark for the other user now and then.
      if (i % 3 == 2) GetDoc(user, 3);
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back(saver, "wang", wangBody);
    threads.emplace_back(saver, "li", liBody);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(stored + refused, 4 * kRounds);
  EXPECT_GT(stored, 0);
  const std::string body = TextOf(a_->Get(2), "Doc");
  EXPECT_TRUE(body == wangBody || body == liBody);
}

// A read looks up the reply kept for the node before the engine's turn and
// answers with it only when the value's stamp, taken in the turn after the
// checks, is the kept one's. Another user's real save between the lookup
// and the turn makes the read take the saved body from the table; without
// one, the kept reply answers and the stored value is not read.
TEST_F(LibraryServerTest, AReadAfterASaveBetweenItsLookupAndItsTurnGetsTheSavedBody) {
  a_->stampBlobs = true;
  LoginId("wang");
  LoginId("li");
  struct {
    const char* what;
    bool saveBetween;
    const char* body;
    int valueReads;
  } const cases[] = {
      {"no save between", false, "kept body", 0},
      {"li saves between", true, "saved between", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(SetDoc("li", 2, "kept body").Code(), 0);
    // Read once from the table, which keeps the reply for the value.
    ASSERT_EQ(platform::Base64Decode(GetDoc("wang", 2)["BINARYSTREAM"]), "kept body");
    std::atomic<int> valueReads{0};
    std::atomic<bool> armed{c.saveBetween};
    int saveCode = 0;
    a_->beforeBlobRead = [&] { ++valueReads; };
    a_->beforeTurn = [&] {
      if (armed.exchange(false)) saveCode = SetDoc("li", 2, "saved between").Code();
    };
    const Reply r = GetDoc("wang", 2);
    a_->beforeTurn = nullptr;
    a_->beforeBlobRead = nullptr;
    EXPECT_EQ(r.Code(), 1);
    EXPECT_EQ(platform::Base64Decode(r["BINARYSTREAM"]), c.body);
    EXPECT_EQ(valueReads.load(), c.valueReads);
    if (c.saveBetween) EXPECT_GT(saveCode, 0);
  }
}

// Readers of one library are let in side by side: each read waits inside the
// table until the other reader is inside too (or gives up after a while). A
// writer still has the library to itself: a save waits for the readers.
TEST_F(LibraryServerTest, ReadersOfOneLibraryRunSideBySide) {
  LoginId("wang");
  LoginId("li");
  // The first reads clear what marks the users may have (under the exclusive
  // hold); from then on their reads share the library.
  ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
  ASSERT_EQ(GetDoc("li", 3).Code(), 1);
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool together = false;
  a_->beforeBlobRead = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (++inside == 2) together = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(2), [&] { return together; });
  };
  std::string wangBody, liBody;
  std::thread wang([&] { wangBody = platform::Base64Decode(GetDoc("wang", 2)["BINARYSTREAM"]); });
  std::thread li([&] { liBody = platform::Base64Decode(GetDoc("li", 3)["BINARYSTREAM"]); });
  wang.join();
  li.join();
  a_->beforeBlobRead = nullptr;
  EXPECT_TRUE(together) << "the second reader waited for the first";
  EXPECT_EQ(wangBody, "body 2");
  EXPECT_EQ(liBody, "body 3");
}

// Many users read and save at once; every answer is checked: a user's own
// node always gives back what that user saved last, the shared node one of
// the bodies its writer stored, whole.
TEST_F(LibraryServerTest, ManyReadersAndWritersGetEveryAnswerRight) {
  constexpr int kUsers = 6, kRounds = 15;
  std::vector<std::string> users;
  for (int u = 0; u < kUsers; ++u) {
    users.push_back("user" + std::to_string(u));
    ASSERT_EQ(AddUser(users.back(), "pw"), 1);
    LoginId(users.back());
    // Node 10 + u is the user's own.
    a_->Put(10 + u, {{"PARENTID", "1"}, {"TITLE", users.back()}, {"SORTID", std::to_string(3 + u)}});
  }
  const auto shared = [](int round) { return std::string(1000 + round, static_cast<char>('a' + round % 26)); };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int u = 0; u < kUsers; ++u)
    threads.emplace_back([&, u] {
      const std::string& user = users[static_cast<std::size_t>(u)];
      for (int round = 0; round < kRounds; ++round) {
        const std::string mine = user + " round " + std::to_string(round);
        if (SetDoc(user, 10 + u, mine).Code() != static_cast<int>(mine.size())) ++failures;
        // User 0 also writes node 2, which everybody reads.
        if (u == 0 && SetDoc(user, 2, shared(round)).Code() != static_cast<int>(shared(round).size()))
          ++failures;
        const Reply own = GetDoc(user, 10 + u);
        if (own.Code() != 1 || platform::Base64Decode(own["BINARYSTREAM"]) != mine) ++failures;
        const Reply other = GetDoc(user, 2);
        const std::string body = platform::Base64Decode(other["BINARYSTREAM"]);
        bool known = body == "body 2";
        for (int r = 0; r < kRounds && !known; ++r) known = body == shared(r);
        if (other.Code() != 1 || !known) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(LibraryServerTest, ShutDownClearsMarksAndFlushesEveryLibrary) {
  LoginId("wang");
  ASSERT_EQ(SetDoc("wang", 2, "kept").Code(), 4);
  const int flushes = a_->flushes;
  srv_->Shutdown();
  EXPECT_GT(a_->flushes, flushes);
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), "0");
  EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "kept");
}

TEST_F(LibraryServerTest, TablePasswordIsASettingWithTheSameDefault) {
  LoginId("wang");
  ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
  EXPECT_EQ(store_.lastPassword, kDefaultTablePassword);
  foundation::WriteConfig(foundation::CFGFORMSETING, kTablePasswordKey, "other secret");
  Op("wang", "CLOSEDB");
  ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
  EXPECT_EQ(store_.lastPassword, "other secret");
}

TEST_F(LibraryServerTest, OneUsersRequestsNeverDriveTheSessionAtOnce) {
  LoginId("wang");
  auto b = MakeLibrary("B.QLRY");
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 10; ++i) {
        const std::string lib = (i + k) % 2 ? "A.QLRY" : "B.QLRY";
        const std::string body = lib + " " + std::to_string(k);
        if (SetDoc("wang", 3, body, lib).Code() != static_cast<int>(body.size())) ++bad;
        const Reply r = GetDoc("wang", 3, lib);
        const std::string got = platform::Base64Decode(r["BINARYSTREAM"]);
        if (r.Code() != 1 || got.compare(0, lib.size(), lib) != 0) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace server::testing

namespace server::testing {
namespace {

TEST_F(LibraryServerTest, TreeListTestAndSwitchOnARefusedTree) {
  LoginId("wang");
  // Not in the library list, but the file exists: -18, and the session still moves.
  WriteFile(Folder() + "Hidden.QLRY", "");
  auto hidden = store_.Add(Folder() + "Hidden.QLRY");
  hidden->Put(1, {{"DOC", "hidden root"}});
  EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", "Hidden.QLRY"}}).Code(), kNoLibraryFile);
  srv_->State().Users.With("wang", "127.0.0.1",
                           [](const TUserLoginInfo& i) { EXPECT_EQ(i.OpenedDBName, "Hidden.QLRY"); });
  // A name found inside a listed name passes the list test (it is a text search).
  WriteFile(Folder() + "XA.QLRY", "");
  srv_->State().RebuildLibraryList("A.QLRY");
  std::string list;
  srv_->State().ReadLibraryList(list);
  ASSERT_EQ(list.find("\"A.QLRY\""), std::string::npos);
  EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", "A.QLRY"}}).Code(), 1);
}

// While a batch move holds its library the list keeps naming it: a list
// without it would outlive a crash in the middle of the batch.
TEST_F(LibraryServerTest, ABatchMoveLeavesItsLibraryListed) {
  LoginId("wang");
  auto b = MakeLibrary("B.QLRY");
  std::string during;
  b->beforePost = [&](const Record&) {
    if (during.empty()) srv_->State().ReadLibraryList(during);
  };
  ASSERT_EQ(Op("wang", "BATCHMOVESORTID", {{"DBNAME", "B.QLRY"}, {"BATCHMOVESORTID", "4=2|7"}}).Code(), 1);
  ASSERT_FALSE(during.empty()) << "the batch changed no record";
  EXPECT_NE(during.find("\"B.QLRY\""), std::string::npos) << during;
}

// Holds the first post of one node inside the table until opened, so that a
// test can sweep while a request is certainly in the middle of its work.
class PostGate {
 public:
  PostGate(MemLibrary& lib, std::int64_t tid) {
    lib.beforePost = [this, tid](const Record& r) {
      if (IntOf(r, "TID") != tid || used_.exchange(true)) return;
      std::unique_lock<std::mutex> lock(m_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    };
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::atomic<bool> used_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

// Waits (bounded) until the condition holds.
template <typename Fn>
bool Eventually(Fn&& holds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What a request may answer once its user is gone: the gate's refusal, or no
// session when the user left between the gate and the session.
bool GoneAnswer(int code) { return code == kNotOnline || code == kNoSession; }

TEST_F(LibraryServerTest, ASweepDuringARequestWaitsForItAndFreesItsMark) {
  LoginId("wang");
  PostGate gate(*a_, 2);
  int saved = 0;
  std::vector<int> after;
  std::thread worker([&] {
    saved = SetDoc("wang", 2, "x").Code();
    for (int i = 0; i < 3; ++i) {
      after.push_back(SetDoc("wang", 3, "y").Code());
      after.push_back(GetDoc("wang", 2).Code());
    }
  });
  // The save is inside its post, holding the session; the user's last
  // request is now five minutes old.
  ASSERT_TRUE(gate.WaitEntered());
  Advance(std::chrono::minutes(5));
  std::thread sweeper([&] { srv_->SweepOnlineUsers(); });
  EXPECT_TRUE(Eventually([&] { return srv_->State().Users.Count() == 0; }));
  gate.Open();
  sweeper.join();
  worker.join();
  EXPECT_EQ(saved, 1) << "the save that was running completes";
  for (const int code : after) EXPECT_EQ(code, kNotOnline);
  EXPECT_EQ(TextOf(a_->Get(2), "Doc"), "x");
  EXPECT_EQ(TextOf(a_->Get(2), "ModifyUser"), "0") << "the sweep freed the mark after the save";
  EXPECT_EQ(TextOf(a_->Get(3), "Doc"), "body 3");
}

TEST_F(LibraryServerTest, ARequestThatFoundTheSessionBeforeTheSweepLeavesTheTableAlone) {
  LoginId("wang");
  ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
  std::shared_ptr<TLibrarySession> session;
  srv_->State().Users.With("wang", "127.0.0.1", [&](const TUserLoginInfo& i) {
    session = std::static_pointer_cast<TLibrarySession>(i.Session);
  });
  ASSERT_TRUE(session);
  // Another request of the user holds the session; a save finds the session
  // (its activity time shows it) and waits for it.
  std::unique_lock<std::mutex> busy(session->Busy);
  Advance(std::chrono::minutes(1));
  const auto entered = base_ + std::chrono::minutes(1);
  int saved = 0;
  std::thread saver([&] { saved = SetDoc("wang", 3, "b").Code(); });
  EXPECT_TRUE(Eventually([&] {
    bool seen = false;
    srv_->State().Users.With("wang", "127.0.0.1",
                             [&](const TUserLoginInfo& i) { seen = i.LastActiveTime.Get() == entered; });
    return seen;
  }));
  // The sweep ends the session and waits for it too; the session is let go
  // only once it is ended, so the save must not use it any more.
  Advance(std::chrono::minutes(5));
  std::thread sweeper([&] { srv_->SweepOnlineUsers(); });
  EXPECT_TRUE(Eventually([&] { return session->Ended.load(); }));
  busy.unlock();
  sweeper.join();
  saver.join();
  EXPECT_TRUE(GoneAnswer(saved)) << saved;
  EXPECT_EQ(TextOf(a_->Get(3), "Doc"), "body 3");
  for (const int tid : {2, 3}) {
    const std::string mark = TextOf(a_->Get(tid), "ModifyUser");
    EXPECT_TRUE(mark.empty() || mark == "0") << "node " << tid << " still marked by " << mark;
  }
}

// A save handed the user's session just before another request of the same
// user moves the session on (a read in another library, CLOSEDB) came first:
// it lands, and its mark goes with the user's others. It was sent round for
// a new session instead, and while the user's requests kept switching
// libraries it was refused after three rounds ("--ReadWriteBlodField,
// VizuSession == NULL"). The hook moves the user on after each handing out.
TEST_F(LibraryServerTest, ASaveHandedTheSessionBeforeItsUserMovesOnLands) {
  LoginId("wang");
  MakeLibrary("B.QLRY");
  struct Case {
    const char* name;
    std::function<Reply()> moveOn;
  };
  const Case cases[] = {
      {"a read in another library", [&] { return GetDoc("wang", 2, "B.QLRY"); }},
      {"CLOSEDB", [&] { return Op("wang", "CLOSEDB"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
    std::vector<std::thread> movers;
    std::vector<int> moved(3, 0);
    std::atomic<int> rounds{0};
    SetEnterLibraryHook([&](TLibrarySession& s) {
      if (s.Library != "A.QLRY" || rounds >= 3) return;
      const int i = rounds++;
      movers.emplace_back([&, i] { moved[i] = c.moveOn().Code(); });
      // The other request has moved the user on once it ended this session.
      EXPECT_TRUE(Eventually([&] { return s.Ended.load(); }));
    });
    const std::string body = std::string("saved while moving on: ") + c.name;
    const int saved = SetDoc("wang", 3, body).Code();
    SetEnterLibraryHook(nullptr);
    for (auto& t : movers) t.join();
    EXPECT_EQ(saved, static_cast<int>(body.size()));
    EXPECT_EQ(rounds.load(), 1) << "the session handed out was the one written through";
    EXPECT_EQ(moved[0], 1);
    EXPECT_EQ(TextOf(a_->Get(3), "Doc"), body);
    EXPECT_EQ(TextOf(a_->Get(3), "ModifyUser"), "0") << "the mark went when the user moved on";
  }
}

// A tree change whose user is dropped by the sweep after the session was
// handed to it is answered as from a user who is gone, and changes nothing:
// an empty reply, which the client passes over in silence, lost it unseen.
TEST_F(LibraryServerTest, ATreeChangeWhoseUserIsDroppedMeanwhileIsAnswered) {
  struct Case {
    const char* op;
    Fields fields;
  };
  const Case cases[] = {
      {"ADDNEWTITLE", {{"ADDNEWTITLE", "A.QLRY"}, {"TITLE", platform::Base64Encode("new")}, {"PID", "1"}}},
      {"MOVETITLE", {{"MOVETITLE", "A.QLRY"}, {"PID", "2"}, {"TITLEOPERT", B64List({"4"})}}},
      {"DELETETITLE", {{"DELETETITLE", "A.QLRY"}, {"TITLEOPERT", B64List({"4"})}}},
      {"SETATTRIBLISE", {{"SETATTRIBLISE", "A.QLRY"}, {"TITLE", platform::Base64Encode("props")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    LoginId("wang");
    ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
    const std::string parent = TextOf(a_->Get(4), "ParentID");
    const std::string deleted = TextOf(a_->Get(4), "Deleted");
    const std::string title = TextOf(a_->Get(1), "Title");
    std::atomic<bool> swept{false};
    SetEnterLibraryHook([&](TLibrarySession&) {
      if (swept.exchange(true)) return;
      Advance(std::chrono::minutes(5));
      srv_->SweepOnlineUsers();
    });
    const Reply r = Op("wang", c.op, c.fields);
    SetEnterLibraryHook(nullptr);
    EXPECT_TRUE(swept.load());
    EXPECT_EQ(r.Code(), kNotOnline) << r.Raw;
    EXPECT_FALSE(a_->Has(5)) << "nothing added";
    EXPECT_EQ(TextOf(a_->Get(4), "ParentID"), parent);
    EXPECT_EQ(TextOf(a_->Get(4), "Deleted"), deleted);
    EXPECT_EQ(TextOf(a_->Get(1), "Title"), title);
  }
}

// Stress: one user's saves in one library while the same user's other
// requests keep moving the session on (reads in another library, CLOSEDB):
// every save lands, none is refused for a session ended under it.
TEST_F(LibraryServerTest, SavesWhileTheirUserKeepsMovingOnAllLand) {
  LoginId("wang");
  MakeLibrary("B.QLRY");
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 6; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 15; ++i) {
        if (k % 2 == 0) {
          const std::string body = "save " + std::to_string(k) + "." + std::to_string(i);
          if (SetDoc("wang", 3, body).Code() != static_cast<int>(body.size())) ++refused;
        } else if (k == 1) {
          GetDoc("wang", 2, "B.QLRY");
        } else {
          Op("wang", "CLOSEDB");
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(TextOf(a_->Get(3), "Doc").compare(0, 5, "save "), 0);
}

}  // namespace
}  // namespace server::testing
