// The tree-index file read back as the client's tree loader reads it (first
// child of TAVRELTREEROOT, fields by name in any case, every child element
// whose upper-cased name contains "TREE" is a node), and by python3's zlib
// and xml.etree as an independent reader.
#include <gtest/gtest.h>

#include <map>

#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/LibraryIndexFile.h"

namespace quillapi {
namespace {

using foundation::TXmlNode;
using platform::testing::ReadFile;
using platform::testing::RunTool;
using platform::testing::TempDir;

struct ReadNode {
  std::string tid, parentTid, title, style, deleted, password, tag, adjunctSize, sortId, keep3;
  int depth = 0;
};

std::string F(TXmlNode n, const char* name) {
  return foundation::GetNodeValue(foundation::NodeByName(n, name), std::string());
}

void AddNodesFromXml(TXmlNode element, const std::string& parentTid, int depth,
                     const std::string& userId, std::vector<ReadNode>& out) {
  if (foundation::GetRightsLevel(F(element, "OpenRights"), userId) == 3) return;
  ReadNode r;
  r.tid = F(element, "TID");
  r.parentTid = parentTid;
  r.title = platform::Base64Decode(F(element, "Title"));
  r.style = F(element, "Style");
  r.deleted = F(element, "Deleted");
  r.password = F(element, "PassWord");
  r.tag = platform::Base64Decode(F(element, "Tag"));
  r.adjunctSize = F(element, "AdjunctSize");
  r.sortId = F(element, "SortID");
  r.keep3 = F(element, "KeepField3");
  r.depth = depth;
  out.push_back(r);
  for (TXmlNode c = element.first_child(); c; c = c.next_sibling())
    if (platform::UpperCase(c.name()).find("TREE") != std::string::npos)
      AddNodesFromXml(c, r.tid, depth + 1, userId, out);
}

// The tree as the client loads it from the file's bytes.
std::vector<ReadNode> LoadTreeFile(const std::string& bytes, const std::string& userId = "7") {
  platform::TMemoryStream s;
  s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  foundation::DecompressStream(&s);
  foundation::TXmlTrans doc;
  std::vector<ReadNode> out;
  if (!doc.LoadFromStream(&s)) return out;
  TXmlNode first = foundation::NodeByName(doc.GetXmlRoot(), foundation::TAVRELTREEROOT).first_child();
  if (first) AddNodesFromXml(first, "", 0, userId, out);
  return out;
}

TIndexNode N(int tid, int parent, int sort, const std::string& title = "") {
  TIndexNode n;
  n.TID = tid;
  n.ParentID = parent;
  n.SortID = sort;
  n.Title = title.empty() ? "node " + std::to_string(tid) : title;
  return n;
}

// "tid<parent" in document order.
std::string Shape(const std::vector<ReadNode>& nodes) {
  std::string s;
  for (const auto& n : nodes) s += (s.empty() ? "" : " ") + n.tid + "<" + n.parentTid;
  return s;
}

TEST(LibraryIndexFile, NestsByParentAndOrdersSiblingsBySortThenId) {
  TempDir dir;
  const std::string path = dir / "A.QLRY.IDX";
  const std::vector<TIndexNode> nodes = {N(5, 1, 2), N(1, 0, 1), N(3, 1, 1), N(4, 1, 1),
                                         N(6, 3, 9), N(7, 3, 0), N(2, 6, 1)};
  ASSERT_TRUE(WriteLibraryIndexFile(path, nodes, {}));
  EXPECT_EQ(Shape(LoadTreeFile(ReadFile(path))), "1< 3<1 7<3 6<3 2<6 4<1 5<1");
}

TEST(LibraryIndexFile, StraysAndCyclesHangBelowTheTopNodeAfterItsChildren) {
  struct Case {
    const char* name;
    std::vector<TIndexNode> nodes;
    const char* shape;
  };
  const Case cases[] = {
      {"missing parent", {N(1, 0, 1), N(2, 1, 1), N(9, 44, 1)}, "1< 2<1 9<1"},
      {"recycle-bin parent", {N(1, 0, 1), N(2, 1, 5), N(3, -1, 1)}, "1< 2<1 3<1"},
      {"own parent", {N(1, 0, 1), N(4, 4, 1)}, "1< 4<1"},
      {"cycle cut at lowest sort", {N(1, 0, 1), N(5, 6, 2), N(6, 5, 1), N(7, 6, 3)},
       "1< 6<1 5<6 7<6"},
      {"top is the lowest id", {N(3, 0, 1), N(8, 3, 1), N(2, 99, 1)}, "2< 3<2 8<3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::TXmlTrans doc;
    ASSERT_TRUE(BuildLibraryIndex(c.nodes, {}, doc));
    EXPECT_EQ(Shape(LoadTreeFile(LibraryIndexBytes(doc))), c.shape);
  }
}

TEST(LibraryIndexFile, FieldsPasswordMarkerAndProperties) {
  TIndexNode root = N(1, 0, 1, platform::Utf8ToAnsi("根节点"));
  TIndexNode secret = N(2, 1, 1, "secret");
  secret.PassWord = "0cc175b9c0f1b6a831c399e269772661";
  secret.Style = 2;
  secret.Deleted = 1;
  secret.AdjunctSize = 1234;
  secret.Tag = platform::Utf8ToAnsi("标签");
  secret.KeepField[2] = "k3";
  TLibraryProperties p;
  p.OpenRights = "\n2:7\n";
  p.Title = platform::Utf8ToAnsi("标题");
  p.Author = "Li";
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex({root, secret}, p, doc));
  const std::string bytes = LibraryIndexBytes(doc);
  // No digest anywhere in the file.
  EXPECT_EQ(doc.SaveToString().find(secret.PassWord), std::string::npos);
  const auto tree = LoadTreeFile(bytes);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].title, root.Title);
  EXPECT_EQ(tree[0].password, "");
  EXPECT_EQ(tree[1].password, kNodePasswordMarker);
  EXPECT_EQ(tree[1].style, "2");
  EXPECT_EQ(tree[1].deleted, "1");
  EXPECT_EQ(tree[1].adjunctSize, "1234");
  EXPECT_EQ(tree[1].tag, secret.Tag);
  EXPECT_EQ(tree[1].keep3, "k3");
  TXmlNode attrib = foundation::NodeByName(doc.GetXmlRoot(), foundation::ATTRIBTREEROOT);
  EXPECT_EQ(F(attrib, "OpenRights"), p.OpenRights);
  EXPECT_EQ(platform::Base64Decode(F(attrib, "TITLE")), p.Title);
  EXPECT_EQ(platform::Base64Decode(F(attrib, "AUTOHOR")), "Li");
  for (const char* name : {"MAINTITLE", "MANAGER", "UNIT", "TYPE", "KEYWORD", "MEMO"})
    EXPECT_TRUE(foundation::NodeByName(attrib, name)) << name;
}

TEST(LibraryIndexFile, MaskingLeavesOnlyTheMarker) {
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex({N(1, 0, 1), N(2, 1, 1), N(3, 2, 1)}, {}, doc));
  EXPECT_FALSE(MaskIndexPasswords(doc)) << "nothing to mask";
  foundation::SetNodeValue(foundation::NodeByName(FindIndexNode(doc, 3), "password"), "abc123");
  EXPECT_TRUE(MaskIndexPasswords(doc));
  const auto tree = LoadTreeFile(LibraryIndexBytes(doc));
  EXPECT_EQ(tree[2].password, kNodePasswordMarker);
  EXPECT_EQ(tree[1].password, "");
}

TEST(LibraryIndexFile, RightsFilterOfTheReaderHidesSubtrees) {
  TIndexNode hidden = N(2, 1, 1);
  hidden.OpenRights = "\n2:99\n";  // user 7 is not listed
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex({N(1, 0, 1), hidden, N(3, 2, 1), N(4, 1, 2)}, {}, doc));
  EXPECT_EQ(Shape(LoadTreeFile(LibraryIndexBytes(doc))), "1< 4<1");
}

TEST(LibraryIndexFile, ChainsDeeperThanAMessageMayNestStayWhole) {
  std::vector<TIndexNode> chain = {N(1, 0, 1)};
  for (int i = 2; i <= 600; ++i) chain.push_back(N(i, i - 1, 1));
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex(chain, {}, doc));
  const auto tree = LoadTreeFile(LibraryIndexBytes(doc));
  ASSERT_EQ(tree.size(), 600u);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(tree[i].tid, std::to_string(i + 1));
  EXPECT_EQ(tree[100].parentTid, "100");
  EXPECT_LT(tree.back().depth, foundation::XmlMaxDepth());
}

TEST(LibraryIndexFile, FindsNodeElementsInAnyCase) {
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex({N(1, 0, 1), N(7, 1, 1), N(17, 7, 1)}, {}, doc));
  EXPECT_EQ(F(FindIndexNode(doc, 17), "TID"), "17");
  FindIndexNode(doc, 7).set_name("tree7");
  EXPECT_EQ(F(FindIndexNode(doc, 7), "TID"), "7");
  EXPECT_FALSE(FindIndexNode(doc, 70));
  EXPECT_FALSE(FindIndexNode(foundation::TXmlTrans(), 1));
}

TEST(LibraryIndexFile, ReadsBackWhatItWroteAndRefusesOtherBytes) {
  TempDir dir;
  const std::string path = dir / "B.QLRY.IDX";
  foundation::TXmlTrans doc;
  EXPECT_FALSE(WriteLibraryIndexFile(path, {}, {}));
  EXPECT_FALSE(ReadLibraryIndex(path, doc));
  ASSERT_TRUE(WriteLibraryIndexFile(path, {N(1, 0, 1), N(2, 1, 1)}, {}));
  ASSERT_TRUE(ReadLibraryIndex(path, doc));
  foundation::SetNodeValue(foundation::NodeByName(FindIndexNode(doc, 2), "AdjunctSize"), "99");
  ASSERT_TRUE(WriteLibraryIndex(path, doc));
  EXPECT_EQ(LoadTreeFile(ReadFile(path))[1].adjunctSize, "99");
  platform::testing::WriteFile(path, "not an envelope");
  EXPECT_FALSE(ReadLibraryIndex(path, doc));
}

TEST(LibraryIndexFile, PythonZlibAndElementTreeReadTheSameTree) {
  TempDir dir;
  const std::string path = dir / "C.QLRY.IDX";
  TIndexNode t = N(3, 1, 1, platform::Utf8ToAnsi("中文标题"));
  ASSERT_TRUE(WriteLibraryIndexFile(path, {N(1, 0, 1), N(2, 1, 2), t, N(4, 3, 1), N(5, 77, 1)}, {}));
  const char* script =
      "import sys, zlib, base64, xml.etree.ElementTree as ET\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "plain = zlib.decompress(d[10:])\n"
      "assert int(d[:10]) == len(plain)\n"
      "root = ET.fromstring(plain)\n"
      "out = []\n"
      "def walk(e, parent):\n"
      "    f = {c.tag.upper(): (c.text or '').strip() for c in e if 'TREE' not in c.tag.upper()}\n"
      "    title = base64.b64decode(f['TITLE']).decode('gbk')\n"
      "    out.append(f['TID'] + '<' + parent + ':' + title)\n"
      "    for c in e:\n"
      "        if 'TREE' in c.tag.upper(): walk(c, f['TID'])\n"
      "walk(root.find('TAVRELTREEROOT')[0], '')\n"
      "sys.stdout.buffer.write(' '.join(out).encode('utf-8'))\n";
  std::string out;
  ASSERT_EQ(RunTool({"python3", "-c", script, path}, "", &out), 0);
  EXPECT_EQ(out, "1<:node 1 3<1:中文标题 4<3:node 4 2<1:node 2 5<1:node 5");
}

}  // namespace
}  // namespace quillapi
