// The server end to end: a library made through NEWDBCREATE by QuillAPI.so,
// worked on through the client link with every library command, then read
// back whole by a new server on the same program folder, and its tree-index
// file read with the client's tree rules.
#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/RightsLevel.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "quillapi/LibraryIndexFile.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

const std::string kLibrary = "E2E.QLRY";

std::string NodeInfo(const std::map<std::string, std::string>& values) {
  return NodeInfoPayload(values);
}
// SETNODEINFO fields that give node 2, below the top node, a title and a
// password digest.
Fields PasswordOfNodeTwo(const std::string& title, const std::string& digest) {
  return {{"SETNODEINFO", kLibrary},
          {"TID", "2"},
          {"BINARYSTREAM", NodeInfo({{"NodeTID", "2"},
                                     {"NodeParentID", "1"},
                                     {"NodeTitle", title},
                                     {"NodePassWord", digest}})}};
}
Fields NewNode(const std::string& parent, const std::string& title) {
  return {{"ADDNEWTITLE", kLibrary}, {"TITLE", B64(title)}, {"PID", parent}, {"OPENRIGHTS", ""},
          {"PASSWORD", ""},          {"OPTYPE", "0"},       {"OLDTID", ""}};
}

// What a client records of a node.
std::string Describe(const TClientTreeNode& n) {
  std::string s = n.TID + "<" + n.TreeParent + " parent " + n.ParentID + " '" + n.Title +
                  "' style " + std::to_string(n.Style) + " deleted " + std::to_string(n.Deleted) +
                  " adjunct " + std::to_string(n.AdjunctSize) + " tag '" + n.Tag + "' rights '" +
                  n.OpenRights + "' bookmarks '" + n.BookMarks + "' sort " + n.SortID +
                  " password '" + n.PassWord + "' mark '" + n.ModifyUser + "'";
  for (const auto& k : n.KeepField) s += " '" + k + "'";
  return s;
}
std::vector<std::string> Describe(const TClientTree& t) {
  std::vector<std::string> out;
  for (const auto& n : t.Nodes) out.push_back(Describe(n));
  return out;
}

TEST_F(ServerEndToEndTest, ALibraryMadeByTheServerKeepsEverythingAcrossARestart) {
  const std::string uid = LoginId("wang");
  ASSERT_FALSE(uid.empty());

  // A new library: the container, its tree-index file and the list.
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  EXPECT_TRUE(std::filesystem::is_regular_file(Folder() + kLibrary));
  EXPECT_TRUE(std::filesystem::is_regular_file(Folder() + kLibrary + ".IDX"));
  const Reply list = Op("wang", "GETDBLIST");
  EXPECT_NE(list["GETDBLIST"].find("\"" + kLibrary + "\""), std::string::npos) << list.Raw;
  EXPECT_EQ(Tree("wang", uid, kLibrary).Shape(), "1< -1<");
  EXPECT_EQ(Tree("wang", uid, kLibrary).Find("1")->Title, "E2E");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(),
            quillapi::kLibraryExists);

  // Nodes 2..6: 2, 3, 5 and 6 below the top node, 4 below 2.
  const std::string chinese = platform::Utf8ToAnsi("第一章");
  const std::pair<std::string, std::string> added[] = {
      {"1", chinese}, {"1", "Two"}, {"2", "Below two"}, {"1", "Four"}, {"1", "Bin me"}};
  for (std::size_t i = 0; i < std::size(added); ++i) {
    const Reply r = Op("wang", "ADDNEWTITLE", NewNode(added[i].first, added[i].second));
    ASSERT_EQ(r.Code(), kDone) << i;
    EXPECT_EQ(r["TID"], std::to_string(i + 2));
    EXPECT_EQ(platform::Base64Decode(r["Title"]), added[i].second);
  }
  EXPECT_EQ(Tree("wang", uid, kLibrary).Shape(), "1< 2<1 4<2 3<1 5<1 6<1 -1<");

  // Bodies of 0, 1, 64 KiB and 1 MiB bytes of every value, and attachments.
  const std::map<std::string, std::string> bodies = {{"2", Bytes(0, 1)},
                                                     {"3", Bytes(1, 2)},
                                                     {"4", Bytes(64 * 1024, 3)},
                                                     {"5", Bytes(1024 * 1024, 4)}};
  for (const auto& [tid, body] : bodies) {
    SCOPED_TRACE("body of " + tid);
    EXPECT_EQ(
        Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", tid}, {"BINARYSTREAM", B64(body)}})
            .Code(),
        static_cast<int>(body.size()));
    const Reply r = Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", tid}});
    EXPECT_EQ(r.Code(), kDone);
    EXPECT_TRUE(platform::Base64Decode(r["BINARYSTREAM"]) == body);
  }
  const std::string adjunct = Bytes(70001, 5);
  EXPECT_EQ(Op("wang", "SETDBADJUCT",
               {{"SETDBADJUCT", kLibrary}, {"TID", "3"}, {"BINARYSTREAM", B64(adjunct)}})
                .Code(),
            70001);
  EXPECT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "3"}})["ADJUNCTSIZE"], "70001");
  EXPECT_TRUE(platform::Base64Decode(
                  Op("wang", "GETDBADJUCT",
                     {{"GETDBADJUCT", kLibrary}, {"TID", "3"}})["BINARYSTREAM"]) == adjunct);
  EXPECT_EQ(Tree("wang", uid, kLibrary).Find("3")->AdjunctSize, 70001);

  // Node information, a move, a node to the recycle bin and one removed.
  // A title taken from a selection: long, with markup characters.
  std::string renamed = platform::Utf8ToAnsi("改名 <&> ]]>");
  for (int i = 0; i < 150; ++i) renamed += platform::Utf8ToAnsi("长");
  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", kLibrary},
                {"TID", "3"},
                {"BINARYSTREAM", NodeInfo({{"NodeStyle", "2"},
                                           {"NodeDeleted", "0"},
                                           {"NodeTID", "3"},
                                           {"NodeParentID", "1"},
                                           {"NodeTitle", renamed},
                                           {"NodeTag", "tag"},
                                           {"NodeBookMarks", "2"},
                                           {"NodeKeepField1", "k1"},
                                           {"NodeKeepField3", "k3"},
                                           {"NodeKeepField4", "k4"}})}})
                .Code(),
            kDone);
  // Node 5 only for wang.
  ASSERT_EQ(Op("wang", "SETNODEINFO",
               {{"SETNODEINFO", kLibrary},
                {"TID", "5"},
                {"BINARYSTREAM", NodeInfo({{"NodeTID", "5"},
                                           {"NodeParentID", "1"},
                                           {"NodeTitle", "Four"},
                                           {"NodeStyle", "1"},
                                           {"NodeDeleted", "0"},
                                           {"NodeOpenRights", "\n2:" + uid + "\n"}})}})
                .Code(),
            kDone);
  ASSERT_EQ(Op("wang", "MOVETITLE",
               {{"MOVETITLE", kLibrary}, {"PID", "3"}, {"TITLEOPERT", IdList({"4"})}})
                .Code(),
            kDone);
  ASSERT_EQ(
      Op("wang", "DELETETITLE", {{"DELETETITLE", kLibrary}, {"TITLEOPERT", IdList({"6"})}}).Code(),
      kDone);
  const Reply seven = Op("wang", "ADDNEWTITLE", NewNode("2", "Gone"));
  ASSERT_EQ(seven["TID"], "7");
  for (int round = 0; round < 2; ++round)
    ASSERT_EQ(Op("wang", "DELETETITLE", {{"DELETETITLE", kLibrary}, {"TITLEOPERT", IdList({"7"})}})
                  .Code(),
              kDone);
  ASSERT_EQ(Op("wang", "SETATTRIBLISE",
               {{"SETATTRIBLISE", kLibrary}, {"TITLE", B64("Library E2E")}, {"AUTOHOR", B64("Li")}})
                .Code(),
            kDone);

  std::string fileBytes;
  const TClientTree before = Tree("wang", uid, kLibrary, &fileBytes);
  EXPECT_EQ(before.Shape(), "1< 2<1 3<1 4<3 5<1 -1< 6<-1");
  const TClientTreeNode& three = *before.Find("3");
  EXPECT_EQ(three.Title, renamed);
  EXPECT_EQ(three.Style, 2);
  EXPECT_EQ(three.Tag, "tag");
  EXPECT_EQ(three.BookMarks, "2");
  EXPECT_EQ(three.KeepField[0] + three.KeepField[2] + three.KeepField[3], "k1k3k4");
  EXPECT_EQ(before.Find("1")->Title, "Library E2E");
  EXPECT_EQ(before.Find("6")->Deleted, 1);
  EXPECT_EQ(before.Find("7"), nullptr);
  // The file on disk is what GETDBTREE hands out.
  EXPECT_EQ(platform::testing::ReadFile(Folder() + kLibrary + ".IDX"), fileBytes);

  // Another user: node 5 is hidden, and a node wang holds (his last save)
  // cannot be saved.
  ASSERT_EQ(Op("wang", "SETDBDOC",
               {{"SETDBDOC", kLibrary}, {"TID", "4"}, {"BINARYSTREAM", B64(bodies.at("4"))}})
                .Code(),
            64 * 1024);
  const std::string li = LoginId("li");
  EXPECT_EQ(Tree("li", li, kLibrary).Shape(), "1< 2<1 3<1 4<3 -1< 6<-1");
  EXPECT_EQ(Op("li", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "5"}, {"BINARYSTREAM", B64("x")}})
                .Code(),
            kNoNodeRights);
  EXPECT_EQ(Op("li", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "4"}, {"BINARYSTREAM", B64("x")}})
                .Code(),
            kMarkedByOther);

  EXPECT_EQ(Op("wang", "CLOSEDB", {{"CLOSEDB", kLibrary}}).Code(), kDone);
  EXPECT_EQ(Op("wang", "LOGOUT", {{"USERID", uid}}).Code(), kDone);
  EXPECT_EQ(Op("li", "LOGOUT", {{"USERID", li}}).Code(), kDone);

  // A new server on the same folder reads everything back.
  Restart();
  const std::string again = LoginId("wang");
  EXPECT_EQ(again, uid);
  const TClientTree after = Tree("wang", again, kLibrary, &fileBytes);
  // wang closed the library and logged out: none of his marks is left.
  std::vector<std::string> unmarked = Describe(before);
  for (auto& line : unmarked)
    if (const auto at = line.find(" mark '" + uid + "'"); at != std::string::npos)
      line.replace(at, 8 + uid.size(), " mark '0'");
  EXPECT_EQ(Describe(after), unmarked);
  for (const auto& [tid, body] : bodies) {
    const Reply r = Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", tid}});
    EXPECT_EQ(r.Code(), kDone) << tid;
    EXPECT_TRUE(platform::Base64Decode(r["BINARYSTREAM"]) == body) << tid;
  }
  EXPECT_TRUE(platform::Base64Decode(
                  Op("wang", "GETDBADJUCT",
                     {{"GETDBADJUCT", kLibrary}, {"TID", "3"}})["BINARYSTREAM"]) == adjunct);
  EXPECT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "7"}}).Code(), kNodeNotFound);
  EXPECT_EQ(
      LoadClientTree(platform::testing::ReadFile(Folder() + kLibrary + ".IDX"), again).Shape(),
      after.Shape());
  EXPECT_EQ(Op("wang", "LOGOUT", {{"USERID", again}}).Code(), kDone);

  // The marks were let go at the logout (the tree-index file keeps the
  // marks of its last rebuild): another user's save of a node wang held
  // lands after the restart.
  ASSERT_EQ(before.Find("3")->ModifyUser, uid);
  const std::string li2 = LoginId("li");
  EXPECT_EQ(
      Op("li", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "3"}, {"BINARYSTREAM", B64("after")}})
          .Code(),
      5);
  EXPECT_EQ(platform::Base64Decode(
                Op("li", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "3"}})["BINARYSTREAM"]),
            "after");
  // A rebuild of the tree-index file from the table keeps the long title
  // whole.
  ASSERT_EQ(Op("li", "ADDNEWTITLE", NewNode("1", "New"))["TID"], "8");
  const TClientTree rebuilt = Tree("li", li2, kLibrary);
  EXPECT_EQ(rebuilt.Find("3")->Title, renamed);
  EXPECT_EQ(rebuilt.Find("2")->Title, chinese);
}

}  // namespace
}  // namespace server::testing

namespace server::testing {
namespace {

// A library named in Chinese: the client sends the name in code page 936,
// the file system holds it in UTF-8, the top node carries the name.
TEST_F(ServerEndToEndTest, ALibraryNamedInChineseIsMadeListedAndOpened) {
  const std::string uid = LoginId("wang");
  const std::string name = platform::Utf8ToAnsi("资料库.QLRY");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", name}}).Code(), kDone);
  EXPECT_TRUE(std::filesystem::is_regular_file(Folder() + "资料库.QLRY"));
  EXPECT_NE(Op("wang", "GETDBLIST")["GETDBLIST"].find(name), std::string::npos);
  const TClientTree tree = Tree("wang", uid, name);
  EXPECT_EQ(tree.Shape(), "1< -1<");
  EXPECT_EQ(tree.Find("1")->Title, platform::Utf8ToAnsi("资料库"));
  EXPECT_EQ(
      Op("wang", "SETDBDOC", {{"SETDBDOC", name}, {"TID", "1"}, {"BINARYSTREAM", B64("x")}}).Code(),
      1);
}

// Bodies already sent are answered again without reading them anew only
// while they are what the library holds: every save is seen by the next read
// of any user (also one of the same size, and one of the same bytes as an
// earlier version), and a read that a check refuses stays refused after
// other reads of the node.
TEST_F(ServerEndToEndTest, AReadAnswersWithTheBodyAsSavedAndAfterEveryCheck) {
  LoginId("wang");
  LoginId("li");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "Shared"))["TID"], "2");
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "Other"))["TID"], "3");
  const Fields get{{"GETDBDOC", kLibrary}, {"TID", "2"}};
  const auto read = [&](const std::string& user, const Fields& fields) {
    const Reply r = Op(user, "GETDBDOC", fields);
    EXPECT_EQ(r.Code(), kDone);
    return platform::Base64Decode(r["BINARYSTREAM"]);
  };
  const std::string versions[] = {Bytes(5000, 1), Bytes(5000, 2), "", Bytes(5000, 1), Bytes(3, 3)};
  for (const std::string& body : versions) {
    SCOPED_TRACE(body.size());
    ASSERT_EQ(
        Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64(body)}})
            .Code(),
        static_cast<int>(body.size()));
    for (const char* user : {"li", "wang", "li"}) EXPECT_TRUE(read(user, get) == body) << user;
    // Another node's save leaves this one as it is.
    ASSERT_GT(Op("wang", "SETDBDOC",
                 {{"SETDBDOC", kLibrary}, {"TID", "3"}, {"BINARYSTREAM", B64(body + "x")}})
                  .Code(),
              0);
    EXPECT_TRUE(read("li", get) == body);
    EXPECT_TRUE(read("li", {{"GETDBDOC", kLibrary}, {"TID", "3"}}) == body + "x");
  }
  const std::string digest = foundation::Md5Hex("secret");
  ASSERT_EQ(Op("wang", "SETNODEINFO", PasswordOfNodeTwo("Shared", digest)).Code(), kDone);
  EXPECT_EQ(Op("li", "GETDBDOC", get).Code(), kNodePasswordRefused);
  Fields withDigest = get;
  withDigest.emplace_back("NODEPASSWORD", digest);
  EXPECT_TRUE(read("li", withDigest) == Bytes(3, 3));
  EXPECT_EQ(Op("li", "GETDBDOC", get).Code(), kNodePasswordRefused);
  Restart();
  LoginId("li");
  EXPECT_TRUE(read("li", withDigest) == Bytes(3, 3));
}

// Replies of a kept body are sent again as they were made while nothing in
// them changed; one whose other fields changed (the attachment size after an
// attachment save, a refusal) is made anew.
TEST_F(ServerEndToEndTest, AReadAgainAnswersTheRepliesCurrentFields) {
  LoginId("wang");
  LoginId("li");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "Node"))["TID"], "2");
  const std::string body = Bytes(20000, 4);
  ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64(body)}}).Code(),
            20000);
  const Fields get{{"GETDBDOC", kLibrary}, {"TID", "2"}};
  const Fields adjunct{{"SETDBADJUCT", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64(Bytes(1234, 5))}};
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* adjunctSize;
  };
  const Step steps[] = {
      {"first read", [] {}, "0"},
      {"read again", [] {}, "0"},
      {"after an attachment save", [&] { ASSERT_EQ(Op("wang", "SETDBADJUCT", adjunct).Code(), 1234); }, "1234"},
      {"read again after it", [] {}, "1234"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    for (const char* user : {"li", "wang"}) {
      const Reply r = Op(user, "GETDBDOC", get);
      EXPECT_EQ(r.Code(), kDone);
      EXPECT_EQ(r["ADJUNCTSIZE"], step.adjunctSize);
      EXPECT_TRUE(platform::Base64Decode(r["BINARYSTREAM"]) == body);
    }
  }
}

// A node password set through the server lives in the library: the
// tree-index file QuillAPI rebuilds shows only the marker, and the body
// opens with the digest alone, also for a new server.
TEST_F(ServerEndToEndTest, ANodePasswordGuardsTheNodeAcrossARestart) {
  const std::string uid = LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", NewNode("1", "Secret"))["TID"], "2");
  ASSERT_EQ(
      Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64("body")}})
          .Code(),
      4);
  const std::string digest = foundation::Md5Hex("secret");
  ASSERT_EQ(Op("wang", "SETNODEINFO", PasswordOfNodeTwo("Secret", digest)).Code(), kDone);
  const auto check = [&](const std::string& userId) {
    std::string file;
    EXPECT_EQ(Tree("wang", userId, kLibrary, &file).Find("2")->PassWord,
              quillapi::kNodePasswordMarker);
    EXPECT_EQ(platform::testing::ReadFile(Folder() + kLibrary + ".IDX"), file);
    EXPECT_EQ(file.find(digest), std::string::npos);
    const Fields get{{"GETDBDOC", kLibrary}, {"TID", "2"}};
    EXPECT_EQ(Op("wang", "GETDBDOC", get).Code(), kNodePasswordRefused);
    Fields withDigest = get;
    withDigest.emplace_back("NODEPASSWORD", digest);
    const Reply r = Op("wang", "GETDBDOC", withDigest);
    EXPECT_EQ(r.Code(), kDone);
    EXPECT_EQ(platform::Base64Decode(r["BINARYSTREAM"]), "body");
  };
  check(uid);
  Restart();
  check(LoginId("wang"));
}

// li's node information is made over the record li read from the tree list;
// wang changes the node and leaves it before li's SETNODEINFO arrives. With
// the record li started from (BASEINFO), only the fields li changed go over
// the table's present values: wang's change of any other field stays. A
// request without it (an older client) stores li's record whole, as ever.
TEST_F(ServerEndToEndTest, NodeInformationMadeOverAnOlderRecordKeepsTheFieldsAnotherUserChanged) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> wang, li;  // fields each changes
    bool withBase;
    std::map<std::string, std::string> after;  // the node's fields then
  };
  const std::map<std::string, std::string> start{
      {"NodeTitle", "Start"}, {"NodeTag", ""}, {"NodeBookMarks", ""}, {"NodeKeepField1", ""}};
  const Case cases[] = {
      {"another field", {{"NodeTag", "wang's tag"}}, {{"NodeTitle", "li's title"}}, true,
       {{"NodeTitle", "li's title"}, {"NodeTag", "wang's tag"}}},
      {"bookmarks beside a keep field", {{"NodeKeepField1", "w1"}}, {{"NodeBookMarks", "2\r\n7"}},
       true, {{"NodeBookMarks", "2\r\n7"}, {"NodeKeepField1", "w1"}}},
      {"the same field: li's change goes over", {{"NodeTitle", "wang's title"}},
       {{"NodeTitle", "li's title"}}, true, {{"NodeTitle", "li's title"}}},
      {"no base: the record whole", {{"NodeTag", "wang's tag"}}, {{"NodeTitle", "li's title"}},
       false, {{"NodeTitle", "li's title"}, {"NodeTag", ""}}},
  };
  LoginId("wang");
  const std::string liId = LoginId("li");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  const auto record = [](std::map<std::string, std::string> fields, const std::string& tid) {
    fields["NodeTID"] = tid;
    fields["NodeParentID"] = "1";
    fields["NodeStyle"] = "1";
    fields["NodeDeleted"] = "0";
    return NodeInfo(fields);
  };
  const auto setInfo = [&](const std::string& user, const std::string& tid,
                           const std::map<std::string, std::string>& fields,
                           const std::string* base) {
    Fields f{{"SETNODEINFO", kLibrary}, {"TID", tid}, {"BINARYSTREAM", record(fields, tid)}};
    if (base) f.emplace_back("BASEINFO", *base);
    return Op(user, "SETNODEINFO", f).Code();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tid = Op("wang", "ADDNEWTITLE", NewNode("1", "Start"))["TID"];
    ASSERT_FALSE(tid.empty());
    // What li's tree list shows of the node, and li's edit of it.
    const std::string base = record(start, tid);
    std::map<std::string, std::string> lis = start;
    for (const auto& [k, v] : c.li) lis[k] = v;
    // wang's change, and wang leaves the node (a read elsewhere drops his mark).
    std::map<std::string, std::string> wangs = start;
    for (const auto& [k, v] : c.wang) wangs[k] = v;
    ASSERT_EQ(setInfo("wang", tid, wangs, nullptr), kDone);
    ASSERT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "1"}}).Code(), kDone);
    ASSERT_EQ(setInfo("li", tid, lis, c.withBase ? &base : nullptr), kDone);
    ASSERT_EQ(Op("li", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "1"}}).Code(), kDone);

    const TClientTree tree = Tree("li", liId, kLibrary);
    const TClientTreeNode* n = tree.Find(tid);
    ASSERT_NE(n, nullptr);
    std::map<std::string, std::string> want = start;
    for (const auto& [k, v] : c.after) want[k] = v;
    EXPECT_EQ(n->Title, want["NodeTitle"]);
    EXPECT_EQ(n->Tag, want["NodeTag"]);
    EXPECT_EQ(n->BookMarks, want["NodeBookMarks"]);
    EXPECT_EQ(n->KeepField[0], want["NodeKeepField1"]);
  }
}

// The same for the library's properties: li edits them from the texts the
// tree list showed; wang changes the author before li's SETATTRIBLISE
// arrives. With those texts along (BASEINFO) wang's author stays beside
// li's title; without them li's texts are stored whole.
TEST_F(ServerEndToEndTest, PropertiesEditedFromOlderTextsKeepThePropertiesAnotherUserChanged) {
  LoginId("wang");
  LoginId("li");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  const auto base = [] {
    Fields f{{"TITLE", B64("Start")}, {"AUTOHOR", B64("")}, {"MEMO", B64("")}};
    return B64(Message(f));
  }();
  struct Case {
    const char* name;
    bool withBase;
    const char* author;
  };
  for (const Case& c : {Case{"with the texts edited from", true, "Wang"},
                        Case{"without them", false, ""}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Op("wang", "SETATTRIBLISE",
                 {{"SETATTRIBLISE", kLibrary}, {"TITLE", B64("Start")}, {"AUTOHOR", B64("")}})
                  .Code(),
              kDone);
    ASSERT_EQ(Op("wang", "SETATTRIBLISE",
                 {{"SETATTRIBLISE", kLibrary}, {"TITLE", B64("Start")}, {"AUTOHOR", B64("Wang")}})
                  .Code(),
              kDone);
    Fields lis{{"SETATTRIBLISE", kLibrary}, {"TITLE", B64("li's title")}, {"AUTOHOR", B64("")}};
    if (c.withBase) lis.emplace_back("BASEINFO", base);
    ASSERT_EQ(Op("li", "SETATTRIBLISE", lis).Code(), kDone);

    auto t = srv_->Library()->OpenPrivateTable(kLibrary, "Check");
    ASSERT_TRUE(t->FindKey(1));
    EXPECT_EQ(t->GetText(server::field::Title), "li's title");
    EXPECT_EQ(t->GetText(server::field::Author), c.author);
  }
}

// li deletes a node as li saw it (DELETEDSEEN); before the request arrives
// wang put it into the recycle bin, or took it out. What li saw decides: a
// node li meant for the bin is never removed for good, one li meant to
// remove for good and wang took out stays out. Without the field a node in
// the bin is removed for good, as ever.
TEST_F(ServerEndToEndTest, ADeleteIsJudgedByWhereTheUserSawTheNode) {
  struct Case {
    const char* name;
    bool inBinBefore;  // where li saw it
    bool wangMoves;    // wang deletes it (into the bin) or moves it out of the bin
    const char* seen;  // DELETEDSEEN, or none
    int code;
    int after;  // -1 removed for good, else the node's Deleted
  };
  const Case cases[] = {
      {"meant for the bin, already there", false, true, "0", kDone, 1},
      {"meant for the bin, nothing in between", false, false, "0", kDone, 1},
      {"meant for good, taken out meanwhile", true, true, "1", kNoneDeleted, 0},
      {"meant for good, nothing in between", true, false, "1", kDone, -1},
      {"no field, already in the bin", false, true, nullptr, kDone, -1},
  };
  const std::string liId = LoginId("li");
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  const auto remove = [&](const std::string& user, const std::string& tid, const char* seen) {
    Fields f{{"DELETETITLE", kLibrary}, {"TITLEOPERT", IdList({tid})}};
    if (seen) f.emplace_back("DELETEDSEEN", seen);
    return Op(user, "DELETETITLE", f).Code();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tid = Op("wang", "ADDNEWTITLE", NewNode("1", "Node"))["TID"];
    ASSERT_FALSE(tid.empty());
    if (c.inBinBefore) ASSERT_EQ(remove("wang", tid, "0"), kDone);
    if (c.wangMoves) {
      if (c.inBinBefore)
        ASSERT_EQ(Op("wang", "MOVETITLE",
                     {{"MOVETITLE", kLibrary}, {"PID", "1"}, {"TITLEOPERT", IdList({tid})}})
                      .Code(),
                  kDone);
      else
        ASSERT_EQ(remove("wang", tid, "0"), kDone);
    }
    EXPECT_EQ(remove("li", tid, c.seen), c.code);
    const TClientTree tree = Tree("li", liId, kLibrary);
    const TClientTreeNode* n = tree.Find(tid);
    if (c.after < 0) {
      EXPECT_EQ(n, nullptr);
    } else {
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->Deleted, c.after);
    }
  }
}

// The list as an operation that left a library out of it and then died
// wrote it, and nothing else to settle: the start lists the library again.
TEST_F(ServerEndToEndTest, AListWithoutALibraryIsWrittenAnewByTheStart) {
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "1"}, {"BINARYSTREAM", B64("saved")}})
                .Code(),
            5);
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_->State().RebuildLibraryList(kLibrary);
  Restart();
  LoginId("wang");
  EXPECT_NE(Op("wang", "GETDBLIST")["GETDBLIST"].find("\"" + kLibrary + "\""), std::string::npos);
  EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", kLibrary}}).Code(), kDone);
  EXPECT_EQ(platform::Base64Decode(
                Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "1"}})["BINARYSTREAM"]),
            "saved");
}

// The folder as crashes during compactions leave it, then a new start:
// every library on disk is listed and opens under its name with its last
// confirmed save; a swap's backup goes once its library proves whole; only
// a backup that a swap's journal names is ever removed or put back (the
// other numbered copies stay and are said), and a library removed on
// purpose stays removed whatever backups of it are left.
TEST_F(ServerEndToEndTest, TheStartSettlesWhatCrashesDuringCompactionsLeft) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  const auto save = [&](const std::string& library, const std::string& text) {
    ASSERT_EQ(Op("wang", "SETDBDOC",
                 {{"SETDBDOC", library}, {"TID", "1"}, {"BINARYSTREAM", B64(text)}})
                  .Code(),
              static_cast<int>(text.size()))
        << library;
  };
  const auto journal = [&](const std::string& library, const std::string& backup,
                           const std::string& phase) {
    WriteFile(folder + library + ".SWAP", "VSFS swap journal 1\r\ncontainer=" + library +
                                              "\r\nbackup=" + backup + "\r\nphase=" + phase +
                                              "\r\nend\r\n");
  };
  const char* libraries[] = {"Unlisted.QLRY", "Beside.QLRY", "Retired.QLRY", "Lost.QLRY",
                             "Settled.QLRY"};
  for (const char* name : libraries) {
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", name}}).Code(), kDone);
    save(name, std::string(name) + " first");
  }
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  // Copies of the first saves, as the backups of older swaps hold them (each
  // save is on disk once answered; nobody has the libraries open).
  for (const char* name : libraries) fs::copy_file(folder + name, folder + name + "5");
  fs::rename(folder + "Settled.QLRY5", folder + "Settled.QLRY0");
  for (const char* name : libraries) save(name, std::string(name) + " last");
  for (const char* name : {"Broken.QLRY", "Redone.QLRY"}) {
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", name}}).Code(), kDone);
    save(name, std::string(name) + " last");
  }
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_->State().RebuildLibraryList("Unlisted.QLRY");  // the list an interrupted operation wrote
  srv_.reset();

  // Lost.QLRY: a chain's swap interrupted between its renames; the journal
  // names the backup holding the last save, not the higher-numbered older one.
  fs::rename(folder + "Lost.QLRY", folder + "Lost.QLRY1");
  journal("Lost.QLRY", "Lost.QLRY1", "making-backup");
  // Settled.QLRY: interrupted after the new file took the name.
  journal("Settled.QLRY", "Settled.QLRY0", "new-in-place");
  // Retired.QLRY: removed by the administrator, an old backup left beside.
  fs::remove(folder + "Retired.QLRY");
  WriteFile(folder + "Other.QLRY2", "not a container");
  const auto damage = [&](const std::string& file) {
    std::string bytes = platform::testing::ReadFile(folder + file);
    for (std::size_t at = 4096 + 2000; at < bytes.size(); at += 4096) bytes[at] ^= 0x5A;
    WriteFile(folder + file, bytes);
  };
  // Broken.QLRY: does not read whole; its older copy beside it stays.
  fs::copy_file(folder + "Broken.QLRY", folder + "Broken.QLRY5");
  damage("Broken.QLRY");
  // Redone.QLRY: the new file that took the name does not read whole, the
  // swap's backup (the original) does.
  fs::copy_file(folder + "Redone.QLRY", folder + "Redone.QLRY0");
  damage("Redone.QLRY");
  journal("Redone.QLRY", "Redone.QLRY0", "new-in-place");
  Restart();

  const struct {
    const char* file;
    bool there;
  } files[] = {
      {"Unlisted.QLRY", true},  {"Unlisted.QLRY5", true},  {"Beside.QLRY", true},
      {"Beside.QLRY5", true},   {"Retired.QLRY", false},   {"Retired.QLRY5", true},
      {"Lost.QLRY", true},      {"Lost.QLRY1", false},     {"Lost.QLRY5", true},
      {"Lost.QLRY.SWAP", false}, {"Settled.QLRY", true},   {"Settled.QLRY0", false},
      {"Settled.QLRY.SWAP", false}, {"Other.QLRY2", true}, {"Other.QLRY", false},
      {"Broken.QLRY", true},    {"Broken.QLRY5", true},    {"Redone.QLRY", true},
      {"Redone.QLRY0", false},  {"Redone.QLRY.SWAP", false},
  };
  for (const auto& f : files) EXPECT_EQ(fs::exists(folder + f.file), f.there) << f.file;

  LoginId("wang");
  const std::string list = Op("wang", "GETDBLIST")["GETDBLIST"];
  for (const char* name : libraries) {
    const bool retired = std::string(name) == "Retired.QLRY";
    EXPECT_EQ(list.find("\"" + std::string(name) + "\"") != std::string::npos, !retired)
        << name << " in " << list;
    if (retired) continue;
    const Reply body = Op("wang", "GETDBDOC", {{"GETDBDOC", name}, {"TID", "1"}});
    EXPECT_EQ(platform::Base64Decode(body["BINARYSTREAM"]), std::string(name) + " last") << name;
    EXPECT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", name}}).Code(), kDone) << name;
  }
  EXPECT_EQ(Op("wang", "GETDBDOC", {{"GETDBDOC", "Retired.QLRY"}, {"TID", "1"}}).Code(), kNoLibraryFile);
  EXPECT_EQ(platform::Base64Decode(
                Op("wang", "GETDBDOC", {{"GETDBDOC", "Redone.QLRY"}, {"TID", "1"}})["BINARYSTREAM"]),
            "Redone.QLRY last");
  EXPECT_NE(list.find("\"Broken.QLRY\""), std::string::npos) << "listed, damaged or not";

  std::vector<std::string> said, left;
  for (const auto& l : srv_->State().Log.Lines()) {
    const std::string u = platform::AnsiToUtf8(l);
    if (u.find("备份") != std::string::npos || u.find("原文件") != std::string::npos)
      said.push_back(u.substr(u.find("    ") + 4));  // without the time
    if (u.find("不在任何交换日志中，保留未动。") != std::string::npos)
      left.push_back(u.substr(u.find("“") + 3, u.find("”") - u.find("“") - 3));
  }
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{
                      "数据库“Lost.QLRY”在换入压缩后的文件时中断，已用这次留下的备份文件“Lost.QLRY1”恢复。",
                      "数据库“Redone.QLRY”未通过检查，已用换入时中断留下的原文件“Redone.QLRY0”恢复。",
                      "数据库“Settled.QLRY”完好，已删除换入压缩后的文件时中断留下的备份文件“Settled.QLRY0”。",
                  }));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Beside.QLRY5", "Broken.QLRY5", "Lost.QLRY5", "Other.QLRY2",
                                            "Retired.QLRY5", "Unlisted.QLRY5"}));
}

}  // namespace
}  // namespace server::testing
