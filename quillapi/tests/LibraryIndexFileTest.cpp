// The tree-index file read back as the client's tree loader reads it
// (ClientTreeReader.h), and by python3's zlib and xml.etree as an
// independent reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/LibraryIndexFile.h"
#include "quillapi/tests/ClientTreeReader.h"

namespace quillapi {
namespace {

using foundation::TXmlNode;
using platform::testing::ReadFile;
using platform::testing::RunTool;
using platform::testing::TempDir;
using testing::LoadClientTree;
using testing::TClientTree;
using testing::TClientTreeNode;

std::string F(TXmlNode n, const char* name) {
  return foundation::GetNodeValue(foundation::NodeByName(n, name), std::string());
}

TIndexNode N(int tid, int parent, int sort, const std::string& title = "") {
  TIndexNode n;
  n.TID = tid;
  n.ParentID = parent;
  n.SortID = sort;
  n.Title = title.empty() ? "node " + std::to_string(tid) : title;
  return n;
}

// "tid<parent" in the order the client adds the nodes; the recycle bin
// ("-1<") is last when nothing was deleted.
std::string Shape(const std::string& fileBytes) {
  return LoadClientTree(fileBytes).Shape();
}

TEST(LibraryIndexFile, NestsByParentAndOrdersSiblingsBySortThenId) {
  TempDir dir;
  const std::string path = dir / "A.QLRY.IDX";
  const std::vector<TIndexNode> nodes = {N(5, 1, 2), N(1, 0, 1), N(3, 1, 1), N(4, 1, 1),
                                         N(6, 3, 9), N(7, 3, 0), N(2, 6, 1)};
  ASSERT_TRUE(WriteLibraryIndexFile(path, nodes, {}));
  EXPECT_EQ(Shape(ReadFile(path)), "1< 3<1 7<3 6<3 2<6 4<1 5<1 -1<");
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
      {"cycle cut at lowest sort",
       {N(1, 0, 1), N(5, 6, 2), N(6, 5, 1), N(7, 6, 3)},
       "1< 6<1 5<6 7<6"},
      {"top is the lowest id", {N(3, 0, 1), N(8, 3, 1), N(2, 99, 1)}, "2< 3<2 8<3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::TXmlTrans doc;
    ASSERT_TRUE(BuildLibraryIndex(c.nodes, {}, doc));
    EXPECT_EQ(Shape(LibraryIndexBytes(doc)), c.shape + std::string(" -1<"));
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
  // The deleted node hangs below the client's recycle bin.
  const TClientTree tree = LoadClientTree(bytes);
  EXPECT_EQ(tree.Shape(), "1< -1< 2<-1");
  const TClientTreeNode& top = *tree.Find("1");
  const TClientTreeNode& node = *tree.Find("2");
  EXPECT_EQ(top.Title, root.Title);
  EXPECT_EQ(top.PassWord, "");
  EXPECT_EQ(node.PassWord, kNodePasswordMarker);
  EXPECT_EQ(node.Style, 2);
  EXPECT_EQ(node.Deleted, 1);
  EXPECT_EQ(node.AdjunctSize, 1234);
  EXPECT_EQ(node.Tag, secret.Tag);
  EXPECT_EQ(node.KeepField[2], "k3");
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
  const TClientTree tree = LoadClientTree(LibraryIndexBytes(doc));
  EXPECT_EQ(tree.Find("3")->PassWord, kNodePasswordMarker);
  EXPECT_EQ(tree.Find("2")->PassWord, "");
}

TEST(LibraryIndexFile, RightsFilterOfTheReaderHidesSubtrees) {
  TIndexNode hidden = N(2, 1, 1);
  hidden.OpenRights = "\n2:99\n";  // user 7 is not listed
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex({N(1, 0, 1), hidden, N(3, 2, 1), N(4, 1, 2)}, {}, doc));
  EXPECT_EQ(Shape(LibraryIndexBytes(doc)), "1< 4<1 -1<");
}

TEST(LibraryIndexFile, ChainsDeeperThanAMessageMayNestStayWhole) {
  std::vector<TIndexNode> chain = {N(1, 0, 1)};
  for (int i = 2; i <= 600; ++i) chain.push_back(N(i, i - 1, 1));
  foundation::TXmlTrans doc;
  ASSERT_TRUE(BuildLibraryIndex(chain, {}, doc));
  const std::vector<TClientTreeNode> tree = LoadClientTree(LibraryIndexBytes(doc)).Nodes;
  ASSERT_EQ(tree.size(), 601u);  // and the recycle bin
  for (int i = 0; i < 600; ++i) EXPECT_EQ(tree[i].TID, std::to_string(i + 1));
  EXPECT_EQ(tree[100].TreeParent, "100");
  EXPECT_LT(tree[599].Depth, foundation::XmlMaxDepth());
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
  EXPECT_EQ(LoadClientTree(ReadFile(path)).Find("2")->AdjunctSize, 99);
  platform::testing::WriteFile(path, "not an envelope");
  EXPECT_FALSE(ReadLibraryIndex(path, doc));
}

TEST(LibraryIndexFile, PythonZlibAndElementTreeReadTheSameTree) {
  TempDir dir;
  const std::string path = dir / "C.QLRY.IDX";
  TIndexNode t = N(3, 1, 1, platform::Utf8ToAnsi("中文标题"));
  ASSERT_TRUE(
      WriteLibraryIndexFile(path, {N(1, 0, 1), N(2, 1, 2), t, N(4, 3, 1), N(5, 77, 1)}, {}));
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

namespace quillapi {
namespace {

// Trees of every shape the builder handles, with texts that need escaping,
// conversion or cutting: the XML written straight from the nodes is byte for
// byte the document's, its envelope is the document's envelope, and the
// nodes read back from the file give the same bytes again.
TEST(LibraryIndexXml, SameBytesAsTheDocumentForEveryShapeAndText) {
  const std::string texts[] = {
      "",
      "plain",
      "a & b < c > d ' e \" f",
      "line\r\nbreak\ttab",
      std::string("bell\x07" "and\x1F", 9),
      std::string("nul\0inside", 10),
      " ",
      platform::Utf8ToAnsi("中文标题"),
      std::string("\x81", 1),  // a lead byte alone
      "]]> and &amp;",
  };
  std::vector<std::vector<TIndexNode>> trees;
  // Plain tree, siblings out of order.
  trees.push_back({N(1, 0, 0), N(3, 1, 2), N(2, 1, 2), N(4, 3, 1), N(5, 3, 0)});
  // Strays (missing parent, self parent), a cycle, a duplicate id.
  trees.push_back({N(1, 0, 0), N(2, 99, 1), N(3, 3, 4), N(4, 5, 1), N(5, 4, 2), N(6, 1, 1),
                   N(6, 2, 7)});
  // Ids out of order with a duplicate whose first record comes after a
  // child of it, a child of the duplicate's second record, and a parent
  // named only by a later record.
  trees.push_back({N(4, 0, 0), N(9, 7, 2), N(7, 4, 5), N(3, 9, 1), N(7, 3, 0), N(8, 9, 1),
                   N(5, 4, 5)});
  // A chain deeper than a message may nest.
  {
    std::vector<TIndexNode> chain{N(1, 0, 0)};
    for (int i = 2; i < foundation::XmlMaxDepth() + 20; ++i) chain.push_back(N(i, i - 1, 1));
    chain.push_back(N(5000, 3, 1));
    trees.push_back(chain);
  }
  // A larger tree with scattered parents, recycled nodes and texts in every field.
  {
    std::vector<TIndexNode> big{N(1, 0, 0)};
    for (int i = 2; i < 400; ++i) {
      TIndexNode n = N(i, 1 + (i * 7919) % (i - 1), i % 7);
      const std::string& t = texts[static_cast<std::size_t>(i) % std::size(texts)];
      n.Title = t;
      n.Tag = t;
      n.OpenRights = t;
      n.PassWord = i % 3 ? "" : "0123456789abcdef0123456789abcdef";
      n.NodeIcon = i % 5 ? "" : "aWNvbg==";
      n.BookMarks = t;
      for (auto& k : n.KeepField) k = t;
      n.Deleted = i % 11 == 0;
      n.ModifyUser = i % 13;
      n.AdjunctSize = i * 1000LL;
      n.Style = i % 4;
      big.push_back(n);
    }
    trees.push_back(big);
  }
  TLibraryProperties props;
  props.OpenRights = "3:1\r\n";
  props.Title = platform::Utf8ToAnsi("书库");
  props.Memo = texts[2];
  for (const auto& nodes : trees) {
    foundation::TXmlTrans document;
    ASSERT_TRUE(BuildLibraryIndex(nodes, props, document));
    const std::string xml = LibraryIndexXml(nodes, props);
    ASSERT_EQ(xml, document.SaveToString()) << nodes.size() << " nodes";
    const std::string envelope = LibraryIndexEnvelope(xml);
    ASSERT_EQ(envelope, LibraryIndexBytes(document));

    TempDir dir;
    const std::string path = dir.path() + "/a.QLRY.IDX";
    ASSERT_TRUE(WriteLibraryIndexFile(path, nodes, props));
    EXPECT_EQ(ReadFile(path), envelope);
    foundation::TXmlTrans read;
    ASSERT_TRUE(ReadLibraryIndex(path, read));
    std::vector<TIndexNode> back;
    TLibraryProperties backProps;
    ASSERT_TRUE(ReadIndexNodes(read, back, backProps));
    EXPECT_TRUE(LibraryIndexXml(back, backProps) == xml) << nodes.size() << " nodes read back";

    // Element texts kept in the nodes give the same bytes when used again,
    // and again once every other node moved to the top (a new depth).
    std::string kept;
    LibraryIndexXml(nodes, props, kept, true);
    EXPECT_TRUE(kept == xml) << nodes.size() << " nodes, texts kept";
    LibraryIndexXml(nodes, props, kept, true);
    EXPECT_TRUE(kept == xml) << nodes.size() << " nodes, kept texts used";
    std::vector<TIndexNode> moved = nodes;
    for (std::size_t i = 1; i < moved.size(); i += 2) {
      moved[i].ParentID = moved.front().TID;
      moved[i].Forget();
    }
    LibraryIndexXml(moved, props, kept, true);
    EXPECT_TRUE(kept == LibraryIndexXml(moved, props)) << nodes.size() << " nodes, moved";
  }
  EXPECT_EQ(LibraryIndexXml({}, props), "");
}

TEST(LibraryIndexXml, ReadingBackRefusesFilesOfAnotherForm) {
  // A file of the builder, then the same with one field changed in form.
  const std::string good = LibraryIndexXml({N(1, 0, 0), N(2, 1, 1)}, {});
  const std::pair<std::string, std::string> damages[] = {
      {"<KeepField4/>", ""},
      {"<KeepField4/>", "<KeepField4/><keepfield4/>"},
      {"<Title>bm9kZSAy</Title>", "<Title>bm9k\r\nZSAy</Title>"},
      {"<SortID>1</SortID>", "<SortID>one</SortID>"},
  };
  {
    foundation::TXmlTrans document;
    ASSERT_TRUE(document.LoadFromBuffer(good.data(), good.size()));
    std::vector<TIndexNode> nodes;
    TLibraryProperties props;
    EXPECT_TRUE(ReadIndexNodes(document, nodes, props));
  }
  for (const auto& [from, to] : damages) {
    std::string xml = good;
    const std::size_t at = xml.rfind(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
    foundation::TXmlTrans document;
    ASSERT_TRUE(document.LoadFromBuffer(xml.data(), xml.size())) << to;
    std::vector<TIndexNode> nodes;
    TLibraryProperties props;
    EXPECT_FALSE(ReadIndexNodes(document, nodes, props)) << to;
  }

  const char* const documents[] = {
      "<XMLROOT><TAVRELTREEROOT/></XMLROOT>",                                   // no node
      "<XMLROOT><TAVRELTREEROOT><TREE1><Title>eA==</Title></TREE1></TAVRELTREEROOT></XMLROOT>",  // no id
      "<XMLROOT><TAVRELTREEROOT><TREE1><TID>1</TID><SortID>x</SortID></TREE1></TAVRELTREEROOT>"
      "</XMLROOT>",  // not a number
      "<OTHER/>",
      // A node of another builder: fields missing, or one twice, or base64 in lines.
      "<XMLROOT><TAVRELTREEROOT><TREE1><TID>1</TID></TREE1></TAVRELTREEROOT></XMLROOT>",
  };
  for (const char* d : documents) {
    foundation::TXmlTrans document;
    ASSERT_TRUE(document.LoadFromBuffer(d, std::strlen(d))) << d;
    std::vector<TIndexNode> nodes;
    TLibraryProperties props;
    EXPECT_FALSE(ReadIndexNodes(document, nodes, props)) << d;
  }
}

}  // namespace
}  // namespace quillapi

namespace quillapi {
namespace {

// Versions of a large file's XML changed at its start, middle and end, grown
// and shrunk: each envelope is the one compressed from scratch, and a change
// near the end compresses little again.
TEST(IndexEnvelopeWriter, SameBytesAsCompressingFromScratch) {
  std::vector<TIndexNode> nodes{N(1, 0, 0)};
  for (int i = 2; i < 6000; ++i) nodes.push_back(N(i, 1 + (i * 7919) % (i - 1), i % 9));
  TIndexEnvelopeWriter writer;
  const auto check = [&](const std::string& step) {
    const std::string xml = LibraryIndexXml(nodes, {});
    EXPECT_TRUE(writer.Envelope(xml) == LibraryIndexEnvelope(xml)) << step;
  };
  check("first");
  check("unchanged");
  EXPECT_LT(writer.LastCompressed(), LibraryIndexXml(nodes, {}).size() / 4);
  nodes.push_back(N(7000, 1, 100));  // the top node's last child: near the end
  check("added at the end");
  EXPECT_LT(writer.LastCompressed(), LibraryIndexXml(nodes, {}).size() / 4);
  nodes[3].ParentID = 5000;
  check("moved");
  nodes[1].Title = std::string(3000, 'x');
  check("grown at the start");
  nodes.resize(2000);
  check("shrunk");
  nodes.resize(1);
  check("one node");
  EXPECT_EQ(writer.Envelope(""), "");
  nodes.push_back(N(2, 1, 1));
  check("after an empty text");
}

// Texts edited at random places, inserted into, cut: whatever point the
// writer goes on from, the bytes are those of compressing the text whole.
TEST(IndexEnvelopeWriter, RandomEditsGiveTheBytesOfCompressingWhole) {
  std::mt19937 random(11);
  std::string text;
  for (int i = 0; text.size() < 2'000'000; ++i)
    text += "<TREE" + std::to_string(i) + "><Title>" + std::to_string(random()) + "</Title>\r\n";
  TIndexEnvelopeWriter writer;
  for (int round = 0; round < 30; ++round) {
    const std::size_t at = random() % text.size();
    switch (round % 3) {
      case 0:
        text[at] = static_cast<char>('a' + random() % 26);
        break;
      case 1:
        text.insert(at, std::to_string(random()));
        break;
      default:
        text.erase(at, std::min<std::size_t>(random() % 5000, text.size() - at - 1));
        break;
    }
    ASSERT_TRUE(writer.Envelope(text) == LibraryIndexEnvelope(text)) << "round " << round;
  }
}

}  // namespace
}  // namespace quillapi
