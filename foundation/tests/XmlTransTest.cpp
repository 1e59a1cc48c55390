#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <memory>

#include "foundation/LinkSettings.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "foundation/tests/TestSupport.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"

namespace foundation {
namespace {

const AnsiString kGbk = "\xD6\xD0\xCE\xC4";  // two Chinese characters in code page 936

std::string Bytes(TXmlTrans& x) {
  TMemoryStream m;
  EXPECT_TRUE(x.SaveToStream(&m));
  return std::string(m.Memory(), static_cast<size_t>(m.Size()));
}

TEST(XmlTrans, WritesTheReadableUtf8Layout) {
  TXmlTrans x;
  EXPECT_EQ(x.SetField(OPNAME, LOGIN), 1);
  EXPECT_EQ(x.SetField(USERNAME, kGbk), 1);
  x.SetField("EMPTY", "");
  EXPECT_EQ(Bytes(x),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<XMLROOT>\r\n"
            "  <OPNAME>LOGIN</OPNAME>\r\n"
            "  <USERNAME>\xE4\xB8\xAD\xE6\x96\x87</USERNAME>\r\n"
            "  <EMPTY/>\r\n"
            "</XMLROOT>\r\n");
  TXmlTrans cfg(CFGROOT, 0);
  TXmlNode node = NodeFindOrCreate(NodeFindOrCreate(cfg.GetRoot(), CFGLOGININFO), "HOST");
  SetNodeValue(node, "h");
  EXPECT_EQ(Bytes(cfg),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGLOGININFO>\r\n"
            "    <HOST>h</HOST>\r\n  </CFGLOGININFO>\r\n</CFGROOT>\r\n");
}

TEST(XmlTrans, ValuesSurviveSaveAndLoad) {
  struct Case {
    AnsiString value;
    AnsiString readBack;  // control bytes XML cannot hold come back as '?'
  };
  const Case cases[] = {{"a & b < c > d", "a & b < c > d"},
                        {"'single' \"double\"", "'single' \"double\""},
                        {"line1\r\nline2\nline3\r", "line1\r\nline2\nline3\r"},
                        {"  blanks  ", "  blanks  "},
                        {"\t", "\t"},
                        {kGbk + " and " + kGbk, kGbk + " and " + kGbk},
                        {"]]> outside CDATA", "]]> outside CDATA"},
                        {"\x80 euro", "\x80 euro"},
                        {"x\x01y\x1F\x0Bz", "x?y??z"}};
  // Plain text elements, and elements whose value is a CDATA section (as the
  // settings file writes new keys).
  for (bool cdata : {false, true}) {
    TXmlTrans x;
    for (size_t i = 0; i < std::size(cases); ++i) {
      TXmlNode n = NodeFindOrCreate(x.GetRoot(), "F" + std::to_string(i));
      if (cdata) n.append_child(pugi::node_cdata);
      SetNodeValue(n, cases[i].value);
    }
    TMemoryStream m;
    ASSERT_TRUE(x.SaveToStream(&m));
    TXmlTrans back;
    ASSERT_TRUE(back.LoadFromStream(&m));
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(GetNodeValue(back.FindField("F" + std::to_string(i)), "?"), cases[i].readBack)
          << i << (cdata ? " CDATA" : " text");
  }
}

// A section written by hand with its closing tag on a line of its own gets
// keys the same way as an empty one, and the file keeps its layout.
TEST(XmlTrans, BlankTextBesideElementsIsLayout) {
  const char loaded[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n"
      "  <CFGFORMSETING>\r\n  </CFGFORMSETING>\r\n  <OTHER>\n\t </OTHER>\r\n</CFGROOT>\r\n";
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n"
      "  <CFGFORMSETING>\r\n    <language>x.xml</language>\r\n  </CFGFORMSETING>\r\n"
      "  <OTHER>\r\n    <KEY><![CDATA[v]]></KEY>\r\n  </OTHER>\r\n</CFGROOT>\r\n";
  TXmlTrans x(CFGROOT, 0);
  ASSERT_TRUE(x.LoadFromBuffer(loaded, sizeof loaded - 1));
  // Through the lookup that creates the key ...
  SetNodeValue(NodeFindOrCreate(x.FindField("CFGFORMSETING"), "language"), "x.xml");
  // ... and through a key appended beside the blank text.
  TXmlNode key = x.FindField("OTHER").append_child("KEY");
  key.append_child(pugi::node_cdata);
  SetNodeValue(key, "v");
  EXPECT_EQ(GetNodeValue(x.FindField("CFGFORMSETING"), "default"), "default");
  EXPECT_EQ(GetNodeValue(x.FindField("OTHER"), "default"), "default");
  EXPECT_EQ(Bytes(x), expected);
  TXmlTrans back(CFGROOT, 0);
  ASSERT_TRUE(back.LoadFromBuffer(expected.data(), expected.size()));
  EXPECT_EQ(Bytes(back), expected);
}

// Elements nested `depth` levels deep (the root counts as the first), the
// innermost holding text, as a document from the network would bring them.
std::string Nested(int depth) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  for (int i = 0; i < depth; ++i) doc += "<N>";
  doc += "v";
  for (int i = 0; i < depth; ++i) doc += "</N>";
  return doc;
}

// The layout SaveToString gives that document: two blanks per level, the
// text element on one line.
std::string NestedLayout(int depth) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  out.reserve(out.size() + static_cast<size_t>(depth) * (2 * depth + 12));
  for (int i = 0; i < depth - 1; ++i) out.append(2 * static_cast<size_t>(i), ' ').append("<N>\r\n");
  out.append(2 * static_cast<size_t>(depth - 1), ' ').append("<N>v</N>\r\n");
  for (int i = depth - 2; i >= 0; --i) out.append(2 * static_cast<size_t>(i), ' ').append("</N>\r\n");
  return out;
}

TEST(XmlTrans, NestingIsLoadedUpToTheLimitAndNoDeeper) {
  for (int limit : {16, 256}) {
    SCOPED_TRACE(limit);
    SetXmlMaxDepth(limit);
    TXmlTrans at;
    const std::string deepest = Nested(limit);
    ASSERT_TRUE(at.LoadFromBuffer(deepest.data(), deepest.size()));
    EXPECT_EQ(at.SaveToString(), NestedLayout(limit));
    TXmlTrans past;
    const std::string deeper = Nested(limit + 1);
    EXPECT_FALSE(past.LoadFromBuffer(deeper.data(), deeper.size()));
    EXPECT_FALSE(past.GetRoot());  // nothing half-read is kept
  }
  ResetLinkSettings();
  EXPECT_EQ(XmlMaxDepth(), 256);
}

// 30 000 levels are a 210 KB document that parses fine; it is refused on
// load. A tree that deep built in the program is not written (it could not
// be read back, and its indentation alone would take 900 MB); one at the
// limit is written without recursion even when the limit is raised high.
TEST(XmlTrans, DeepDocumentsNeitherOverflowNorPass) {
  TXmlTrans x;
  const std::string deep = Nested(30000);
  EXPECT_FALSE(x.LoadFromBuffer(deep.data(), deep.size()));
  TXmlTrans built;
  TXmlNode n = built.GetRoot();
  for (int i = 1; i < 30000; ++i) n = n.append_child("N");
  SetNodeValue(n, "v");
  EXPECT_EQ(built.SaveToString(), "");
  TMemoryStream m;
  EXPECT_FALSE(built.SaveToStream(&m));
  // 1500 levels on a 96 KiB stack: a writer recursing per level would run
  // out of it, and the output (4.5 MB of indentation) stays quick to make.
  SetXmlMaxDepth(1500);
  TXmlTrans mid;
  const std::string text = Nested(1500);
  ASSERT_TRUE(mid.LoadFromBuffer(text.data(), text.size()));
  struct Job {
    TXmlTrans* doc;
    std::string saved;
  } job{&mid, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 96 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->saved = j->doc->SaveToString();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ResetLinkSettings();
  EXPECT_TRUE(job.saved == NestedLayout(1500));
}

TEST(XmlTrans, AnIndependentParserReadsWhatWeWrite) {
  testsupport::TempDir dir;
  TXmlTrans x;
  x.SetField(OPNAME, "a&b<c>'\"\x01\x1F");
  x.SetField(USERNAME, kGbk);
  TXmlNode cdata = NodeFindOrCreate(x.GetRoot(), "NOTE");
  cdata.append_child(pugi::node_cdata);
  SetNodeValue(cdata, "c\x02\r\nd");
  ASSERT_TRUE(x.SaveToFile(dir / "m.xml"));
  std::ofstream(dir / "read.py")
      << "import sys, xml.etree.ElementTree as E\n"
         "r = E.parse(sys.argv[1]).getroot()\n"
         "open(sys.argv[2], 'wb').write((r.tag + '|' + r.find('OPNAME').text + '|' + "
         "r.find('USERNAME').text + '|' + r.find('NOTE').text).encode('utf-8'))\n";
  ASSERT_EQ(testsupport::RunTool({"python3", dir / "read.py", dir / "m.xml", dir / "out"}), 0);
  std::ifstream in(dir / "out", std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A conforming reader folds the CDATA's CR LF into LF.
  EXPECT_EQ(out, "XMLROOT|a&b<c>'\"??|\xE4\xB8\xAD\xE6\x96\x87|c?\nd");
}

TEST(XmlTrans, CDataIsTheValueOfItsElement) {
  struct Case {
    const char* xml;
    const char* value;
  };
  const Case cases[] = {
      {"<XMLROOT><KEY><![CDATA[abc]]></KEY></XMLROOT>", "abc"},
      {"<XMLROOT><KEY>abc</KEY></XMLROOT>", "abc"},
      {"<XMLROOT><KEY></KEY></XMLROOT>", "default"},
      {"<XMLROOT><KEY/></XMLROOT>", "default"},
      {"<XMLROOT><KEY>\r\n  <![CDATA[a<b]]>\r\n</KEY></XMLROOT>", "a<b"},
      {"<XMLROOT><KEY><![CDATA[x]]]]><![CDATA[>y]]></KEY></XMLROOT>", "x]]>y"},
      {"<XMLROOT><KEY>   </KEY></XMLROOT>", "   "},
  };
  for (const auto& c : cases) {
    TXmlTrans x;
    ASSERT_TRUE(x.LoadFromBuffer(c.xml, strlen(c.xml))) << c.xml;
    EXPECT_EQ(GetNodeValue(x.FindField("KEY"), "default"), c.value) << c.xml;
  }
  EXPECT_EQ(GetNodeValue(TXmlNode(), "d"), "d");
  EXPECT_EQ(SetNodeValue(TXmlNode(), "v"), 0);
}

TEST(XmlTrans, SetFieldKeepsTheCDataForm) {
  const char xml[] = "<CFGROOT><MSG><![CDATA[old]]></MSG></CFGROOT>";
  TXmlTrans x(CFGROOT, 0);
  ASSERT_TRUE(x.LoadFromBuffer(xml, sizeof xml - 1));
  EXPECT_EQ(x.SetField("msg", "new ]]> & <text>"), 1);
  std::string bytes = Bytes(x);
  EXPECT_NE(bytes.find("<MSG><![CDATA[new ]]]]><![CDATA[> & <text>]]></MSG>"), std::string::npos)
      << bytes;
  TXmlTrans back(CFGROOT, 0);
  ASSERT_TRUE(back.LoadFromBuffer(bytes.data(), bytes.size()));
  EXPECT_EQ(GetNodeValue(back.FindField("MSG"), ""), "new ]]> & <text>");
  // Written once more, the split section does not grow.
  back.SetField("MSG", "plain");
  EXPECT_NE(Bytes(back).find("<MSG><![CDATA[plain]]></MSG>"), std::string::npos);
}

TEST(XmlTrans, NamesMatchWithoutCaseAndTheFirstWins) {
  const char xml[] =
      "<?xml version=\"1.0\"?><XMLROOT><OpName>1</OpName><OPNAME>2</OPNAME>"
      "<TAVRELTREEROOT><TREE/></TAVRELTREEROOT><attribtreeroot/></XMLROOT>";
  TXmlTrans x;
  ASSERT_TRUE(x.LoadFromBuffer(xml, sizeof xml - 1));
  EXPECT_EQ(GetNodeValue(x.FindField("opname"), ""), "1");
  EXPECT_TRUE(x.GetXmlRoot());
  EXPECT_EQ(x.GetXmlRoot(), x.GetRoot());
  EXPECT_TRUE(x.GetTreeRoot().child(TREE));
  EXPECT_TRUE(x.GetAttribRoot());
  EXPECT_FALSE(x.FindField("MISSING"));
  x.SetField("OPNAME", "3");  // updates the first match, appends nothing
  EXPECT_EQ(GetNodeValue(x.FindField("OPNAME"), ""), "3");
  EXPECT_EQ(std::distance(x.GetRoot().begin(), x.GetRoot().end()), 4);

  TXmlTrans cfg(CFGROOT, 0);
  EXPECT_FALSE(cfg.GetXmlRoot());
  EXPECT_TRUE(cfg.GetRoot());
}

TEST(XmlTrans, BinaryStreamsTravelAsBase64) {
  TXmlTrans x;
  TMemoryStream s57, s58, empty;
  std::string bytes57(57, '\0'), bytes58(58, '\xFF');
  for (int i = 0; i < 57; ++i) bytes57[i] = static_cast<char>(i * 7);
  s57.WriteBuffer(bytes57.data(), 57);
  s58.WriteBuffer(bytes58.data(), 58);
  EXPECT_TRUE(x.AddBinaryStream(&s57));
  EXPECT_EQ(s57.Position(), 0);
  EXPECT_TRUE(x.AddBinaryStream(&s58));
  EXPECT_FALSE(x.AddBinaryStream(&empty));
  EXPECT_FALSE(x.AddBinaryStream(nullptr));

  std::vector<TXmlNode> nodes;
  for (TXmlNode n : x.GetRoot().children(BINARYSTREAM)) nodes.push_back(n);
  ASSERT_EQ(nodes.size(), 3u);  // the empty stream still appended its element
  std::string text57 = nodes[0].first_child().value();
  EXPECT_EQ(text57.size(), 78u);
  EXPECT_EQ(text57.substr(76), "\r\n");
  std::string text58 = nodes[1].first_child().value();
  EXPECT_EQ(text58.size(), 82u);
  EXPECT_EQ(text58.substr(76, 2), "\r\n");
  EXPECT_FALSE(nodes[2].first_child());

  // Through the document's bytes and back.
  TMemoryStream m;
  ASSERT_TRUE(x.SaveToStream(&m));
  TXmlTrans back;
  ASSERT_TRUE(back.LoadFromStream(&m));
  TMemoryStream out;
  out.WriteBuffer("stale", 5);
  EXPECT_EQ(NodeToStream(&out, back.FindField(BINARYSTREAM)), 1);
  EXPECT_EQ(std::string(out.Memory(), static_cast<size_t>(out.Size())), bytes57);
  EXPECT_EQ(out.Position(), 0);
  TXmlNode second = back.FindField(BINARYSTREAM).next_sibling();
  EXPECT_EQ(NodeToStream(&out, second), 1);
  EXPECT_EQ(std::string(out.Memory(), static_cast<size_t>(out.Size())), bytes58);
  EXPECT_EQ(NodeToStream(&out, TXmlNode()), 0);
  EXPECT_FALSE(StreamToNode(&s57, TXmlNode()));
}

TEST(XmlTrans, FailuresAnswerFalseAndLeaveNoHalfDocument) {
  testsupport::TempDir dir;
  TXmlTrans x;
  const char bad[] = "<XMLROOT><OPNAME>LOGIN</OPNAME><BROKEN></XMLROOT>";
  EXPECT_FALSE(x.LoadFromBuffer(bad, sizeof bad - 1));
  EXPECT_FALSE(x.GetRoot());
  EXPECT_FALSE(x.FindField(OPNAME));
  EXPECT_EQ(x.SetField(OPNAME, "x"), 0);
  EXPECT_FALSE(x.LoadFromStream(nullptr));
  EXPECT_FALSE(x.SaveToStream(nullptr));
  EXPECT_FALSE(x.SaveToFile(""));

  // A file that cannot be read is not parsed at all: the fresh root stays.
  TXmlTrans cfg(CFGROOT, 0);
  EXPECT_FALSE(cfg.LoadFromFile(dir / "missing.xml"));
  EXPECT_EQ(cfg.SetField("K", "v"), 1);
  std::ofstream(dir / "bad.xml") << "<CFGROOT><K>";
  EXPECT_FALSE(cfg.LoadFromFile(dir / "bad.xml"));
  EXPECT_FALSE(cfg.GetRoot());
  TMemoryStream empty;
  EXPECT_FALSE(x.LoadFromStream(&empty));
}

// A document made empty for a load reads every message as one made with a
// root does (the encoding a declaration names included), and refuses what
// that one refuses; before any load it has no root to write into.
TEST(XmlTrans, AnEmptyDocumentLoadsAsOneWithARoot) {
  const std::string gbk = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<XMLROOT><NAME>" + kGbk +
                          "</NAME></XMLROOT>";
  const std::string plain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n  <OPNAME>"
                            "GETDBDOC</OPNAME>\r\n  <TID>17</TID>\r\n</XMLROOT>\r\n";
  const std::string messages[] = {plain, gbk, "<XMLROOT><A>1</A></XMLROOT>",
                                  "<XMLROOT><BROKEN></XMLROOT>", "", "<?xml version='1.0' encoding='gbk'"};
  for (const std::string& m : messages) {
    SCOPED_TRACE(m);
    TXmlTrans empty(kEmptyDocument), rooted;
    const bool loaded = rooted.LoadFromBuffer(m.data(), m.size());
    EXPECT_EQ(empty.LoadFromBuffer(m.data(), m.size()), loaded);
    EXPECT_EQ(empty.SaveToString(), rooted.SaveToString());
    std::string inPlace = m, inPlaceRooted = m;
    TXmlTrans emptyInPlace(kEmptyDocument), rootedInPlace;
    EXPECT_EQ(emptyInPlace.LoadInPlace(inPlace.data(), inPlace.size()),
              rootedInPlace.LoadInPlace(inPlaceRooted.data(), inPlaceRooted.size()));
    EXPECT_EQ(emptyInPlace.SaveToString(), rootedInPlace.SaveToString());
    EXPECT_EQ(GetNodeValue(emptyInPlace.FindField("NAME"), ""), loaded ? GetNodeValue(rooted.FindField("NAME"), "") : "");
  }
  TXmlTrans fresh(kEmptyDocument);
  EXPECT_FALSE(fresh.GetRoot());
  EXPECT_EQ(fresh.SetField(OPNAME, "x"), 0);
  std::string head, tail;
  EXPECT_FALSE(fresh.SaveAroundField("BINARYSTREAM", head, tail));
}

TEST(XmlTrans, FilesAndStreamsAreWrittenWhole) {
  testsupport::TempDir dir;
  TXmlTrans x(CFGROOT, 0);
  x.SetField("K", kGbk);
  ASSERT_TRUE(x.SaveToFile(dir / "config.cfg"));
  TXmlTrans back(CFGROOT, 0);
  ASSERT_TRUE(back.LoadFromFile(dir / "config.cfg"));
  EXPECT_EQ(GetNodeValue(back.FindField("k"), ""), kGbk);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.cfg.saving"));
  EXPECT_FALSE(x.SaveToFile(dir / "no/such/folder/config.cfg"));

  // A stream that held a longer text before holds exactly the document afterwards.
  TMemoryStream m;
  std::string junk(5000, 'j');
  m.WriteBuffer(junk.data(), junk.size());
  ASSERT_TRUE(x.SaveToStream(&m));
  EXPECT_EQ(m.Position(), 0);
  EXPECT_TRUE(back.LoadFromStream(&m));
}

TEST(XmlTrans, SaveReplacesTheFileAndKeepsItsPermissions) {
  testsupport::TempDir dir;
  const std::string file = dir / "config.cfg";
  testsupport::WriteFile(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  TXmlTrans x(CFGROOT, 0);
  x.SetField("K", "v");
  ASSERT_TRUE(x.SaveToFile(file));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(file), Bytes(x));
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(XmlTrans, ReadsFilesSavedInTheChineseCodePage) {
  std::string gbk =
      "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<CFGROOT><ERROR_TEXT>"
      "<ERROR_1>" +
      kGbk + "</ERROR_1></ERROR_TEXT></CFGROOT>";
  TXmlTrans x(CFGROOT, 0);
  ASSERT_TRUE(x.LoadFromBuffer(gbk.data(), gbk.size()));
  EXPECT_EQ(GetNodeValue(NodeByName(x.FindField(ERROR_TEXT), "ERROR_1"), ""), kGbk);
}

// Escaping steps over runs of plain bytes many at a time: every special byte
// is found at every place in and across those steps, in attributes (checked
// against a byte-by-byte escaper) and in element text (read back).
TEST(XmlTrans, EveryByteToEscapeIsFoundWhereverItStands) {
  const auto escapeByByte = [](const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c < 0x20 ? '?' : static_cast<char>(c);
      }
    }
    return out;
  };
  const std::string specials = "&<>'\"\t\n\r\x01\x1F";
  const std::string filler = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY+/=0123456789 .,;";
  for (size_t length : {1, 15, 16, 17, 33, 48, 63, 64, 65, 130}) {
    std::string plain;
    while (plain.size() < length) plain += filler;
    plain.resize(length);
    for (size_t at = 0; at < length; ++at)
      for (const char c : specials) {
        std::string text = plain;
        text[at] = c;
        text += filler.substr(0, at % 5);  // a tail of 0-4 bytes
        ASSERT_EQ(EscapeAttribute(text), escapeByByte(text)) << length << " at " << at << " " << int(c);
        const std::string readBack = c == '\x01' || c == '\x1F' ? [&] {
          std::string q = text;
          q[at] = '?';
          return q;
        }() : text;
        TXmlTrans x;
        x.SetField("V", text);
        TMemoryStream m;
        ASSERT_TRUE(x.SaveToStream(&m));
        TXmlTrans back;
        ASSERT_TRUE(back.LoadFromStream(&m));
        ASSERT_EQ(GetNodeValue(back.FindField("V"), "-"), readBack) << length << " at " << at << " " << int(c);
      }
  }
  // Texts where replacements outgrow the room set aside for them: every byte
  // one to escape, and a base64 body's line breaks every 76 bytes.
  std::string dense, body;
  for (int i = 0; i < 4000; ++i) dense += specials[static_cast<size_t>(i) % specials.size()];
  for (int line = 0; line < 1500; ++line) body += filler + filler.substr(0, 27) + "\r\n";
  for (const std::string* text : {&dense, &body}) {
    ASSERT_EQ(EscapeAttribute(*text), escapeByByte(*text)) << text->size();
    TXmlTrans x;
    x.SetField("V", *text);
    TMemoryStream m;
    ASSERT_TRUE(x.SaveToStream(&m));
    TXmlTrans back;
    ASSERT_TRUE(back.LoadFromStream(&m));
    std::string readBack = *text;
    for (char& c : readBack)
      if (c == '\x01' || c == '\x1F') c = '?';
    ASSERT_TRUE(GetNodeValue(back.FindField("V"), "-") == readBack) << text->size();
  }
}

// A field whose text comes escaped already makes the same bytes as the field
// set in the document.
TEST(XmlTrans, AFieldEscapedAheadMakesTheSameDocument) {
  std::string body;
  for (int line = 0; line < 50; ++line) body += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY+/=0123456789\r\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;  // set before
    std::string root;
    AnsiString text;  // the last field's, code page 936
  };
  const std::vector<Case> cases = {
      {"a reply with a base64 body", {{"OPNAME", "GETDBDOC"}, {"RETURNVALUE", "1"}}, "", body},
      {"every byte to escape", {{"OPNAME", "X"}}, "", "a&b<c>d'e\"f\tg\nh\ri\x01j"},
      {"a Chinese text", {{"OPNAME", "X"}, {"NAME", kGbk}}, "", kGbk + "&" + kGbk},
      {"a root without fields", {}, "", "abc"},
      {"another root", {{"A", "1"}}, "CFGROOT", "xyz"},
  };
  for (const Case& c : cases) {
    const auto make = [&] {
      auto x = c.root.empty() ? std::make_unique<TXmlTrans>()
                              : std::make_unique<TXmlTrans>(c.root, 0);
      for (const auto& [name, value] : c.fields) x->SetField(name, value);
      return x;
    };
    auto expected = make();
    expected->SetField("BINARYSTREAM", c.text);
    std::string head, tail;
    ASSERT_TRUE(make()->SaveAroundField("BINARYSTREAM", head, tail)) << c.what;
    const std::string escaped = EscapeText(platform::AnsiToUtf8(c.text));
    EXPECT_EQ(head + escaped + tail, expected->SaveToString()) << c.what;
  }
  // Documents it cannot write that way.
  TXmlTrans holding;
  holding.SetField("OPNAME", "X");
  holding.SetField("BinaryStream", "already there");
  std::string head = "h", tail = "t";
  EXPECT_FALSE(holding.SaveAroundField("BINARYSTREAM", head, tail)) << "a field of that name";
  TXmlTrans withText;
  const std::string mixed = "<XMLROOT>text<A>1</A></XMLROOT>";
  ASSERT_TRUE(withText.LoadFromBuffer(mixed.data(), mixed.size()));
  EXPECT_FALSE(withText.SaveAroundField("BINARYSTREAM", head, tail)) << "text in the root";
  TXmlTrans rootless;
  ASSERT_FALSE(rootless.LoadFromBuffer("<XMLROOT><A>", 12));
  ASSERT_FALSE(rootless.GetRoot());
  EXPECT_FALSE(rootless.SaveAroundField("BINARYSTREAM", head, tail)) << "no root";
  EXPECT_EQ(head + tail, "ht") << "a refusal leaves head and tail alone";
}

}  // namespace
}  // namespace foundation

// A body's base64 text as a reply's XML holds it, made in one pass, is the
// escaped base64 text byte for byte: around every line break's place (57
// bytes a line), short and long bodies, every byte value.
TEST(XmlTrans, EscapedBase64TextIsTheEscapedBase64Encoding) {
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
  for (const std::size_t size :
       {0, 1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 171, 1000, 19 * 57, 19 * 57 + 1, 40000}) {
    const std::string expected =
        foundation::EscapeText(platform::Base64Encode(bytes.data(), size));
    EXPECT_EQ(foundation::EscapedBase64Text(bytes.data(), size), expected) << size;
  }
  EXPECT_NE(foundation::EscapedBase64Text(bytes.data(), 100).find("&#13;\n"), std::string::npos);
}

TEST(XmlTrans, EscapeAttributeKeepsTheValueInsideItsQuotes) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain.png", "plain.png"},
      {"b\"<x>.png", "b&quot;&lt;x&gt;.png"},
      {"a&b'c", "a&amp;b&apos;c"},
      {"tab\there\nline\rend", "tab&#9;here&#10;line&#13;end"},
      {"bell\x07" "esc\x1B", "bell?esc?"},
      {"\xD6\xD0\xCE\xC4.jpg", "\xD6\xD0\xCE\xC4.jpg"},  // code page 936 bytes pass as they are
  };
  for (const auto& c : cases) EXPECT_EQ(foundation::EscapeAttribute(c.text), c.escaped) << c.text;
}
