/*
 * Exercises TAdjunctContainer, which keeps attachments as XML text: numbered ADJn entries, each
 * holding a base64 name in CDATA, a TYPE flag, a SIZE and a base64 BINARYSTREAM, under an ADJCOUNT
 * that records the highest number given out. Most tests build a container in one of two ways:
 * empty and filled through Add, or from hand-made text in other layouts. They then check Text,
 * List, Find, ReadData, Remove and Rename. Free functions for name cleaning, extension
 * classification and export choice are tested the same way. One test round-trips files through a
 * python3 script to confirm the format matches another reader and writer.
 */
#include "client/core/AdjunctContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/tests/TestSupport.h"

namespace client {
namespace {

using platform::testing::ReadFile;
using platform::testing::RunTool;
using platform::testing::TempDir;
using platform::testing::WriteFile;

// Fills the buffer with repeatable bytes: byte i is (i*131 + seed*7) & 0xFF. With seed 1, bytes 0,
// 1 and 2 are 7, 138 and 13. This lets data be compared after a round trip without storing it.
std::string Bytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xFF);
  return s;
}

// A container as another client writes it: the same layout with other
// indentation, one entry per number given.
std::string Written(int count, const std::vector<std::pair<int, std::string>>& names) {
  // Lines end in CRLF with no indentation, unlike Add's two-space layout, so reading is tested
  // apart from that layout.
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n";
  t += "<ADJCOUNT>" + std::to_string(count) + "</ADJCOUNT>\r\n";
  // The count and the entry numbers are given separately, so tests can place entries above, below
  // or beyond ADJCOUNT.
  for (const auto& [n, name] : names) {
    const std::string k = std::to_string(n);
    t += "<ADJ" + k + ">\r\n<NAME>\r\n<![CDATA[" + platform::Base64Encode(name) + "]]>\r\n</NAME>\r\n";
    t += "<TYPE>\r\n<![CDATA[0]]>\r\n</TYPE>\r\n<SIZE>\r\n<![CDATA[3]]>\r\n</SIZE>\r\n";
    // Each entry's bytes are "n" followed by its number, so entry 10 holds "n10", which the test
    // at the end of ReadsContainersOfOtherLayouts reads back.
    t += "<BINARYSTREAM>" + platform::Base64Encode("n" + k) + "</BINARYSTREAM>\r\n</ADJ" + k + ">\r\n";
  }
  return t + "</XMLROOT>\r\n";
}

// Reduces a container to its entry numbers in List order, so tests can compare which entries are
// visible.
std::vector<int> Numbers(const TAdjunctContainer& c) {
  std::vector<int> out;
  for (const auto& e : c.List()) out.push_back(e.Number);
  return out;
}

TEST(AdjunctContainerTest, AddsToAnEmptyContainerInTheLineLayout) {
  TAdjunctContainer c;
  EXPECT_EQ(c.Count(), 0);
  // Add returns the new entry's number, and the first is 1. The false flag yields TYPE 0: passing
  // true makes IsPageFile true and TYPE 1, as the later tests show.
  ASSERT_EQ(c.Add("a.txt", "abc", false), 1);
  // Base64 of "a.txt" is YS50eHQ= and of "abc" is YWJj. SIZE is the 3 data bytes, and each nesting
  // level adds two spaces.
  EXPECT_EQ(c.Text(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n"
            "  <ADJCOUNT>1</ADJCOUNT>\r\n"
            "  <ADJ1>\r\n"
            "    <NAME>\r\n      <![CDATA[YS50eHQ=]]>\r\n    </NAME>\r\n"
            "    <TYPE>\r\n      <![CDATA[0]]>\r\n    </TYPE>\r\n"
            "    <SIZE>\r\n      <![CDATA[3]]>\r\n    </SIZE>\r\n"
            "    <BINARYSTREAM>YWJj</BINARYSTREAM>\r\n"
            "  </ADJ1>\r\n"
            "</XMLROOT>\r\n");
}

// Numbers grow and gaps stay: ADJCOUNT is the highest number given out.
TEST(AdjunctContainerTest, NumbersAreNeverGivenOutTwice) {
  TAdjunctContainer c;
  ASSERT_EQ(c.Add("a", "1", false), 1);
  ASSERT_EQ(c.Add("b", "2", false), 2);
  // Removing entry 1 leaves ADJCOUNT at 2, so Count still reports 2 while List shows only entry 2.
  // The next Add gets 3 rather than reusing 1.
  ASSERT_TRUE(c.Remove(1));
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(Numbers(c), std::vector<int>({2}));
  ASSERT_EQ(c.Add("c", "3", true), 3);
  EXPECT_EQ(Numbers(c), std::vector<int>({2, 3}));
  EXPECT_TRUE(c.Find(3)->IsPageFile());
  std::string data;
  ASSERT_TRUE(c.ReadData(2, data));
  EXPECT_EQ(data, "2");
  // ReadData fails for a number that was removed.
  EXPECT_FALSE(c.ReadData(1, data));
}

TEST(AdjunctContainerTest, ReadsContainersOfOtherLayouts) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> numbers;
    std::string name1;
  } cases[] = {
      {"entry 10 is not found as entry 1", Written(10, {{10, "ten.txt"}}), {10}, ""},
      {"entries beyond ADJCOUNT are not listed", Written(1, {{1, "x"}, {2, "y"}}), {1}, "x"},
      {"lower-case tags",
       "<?xml version=\"1.0\"?><xmlroot><adjcount>1</adjcount><adj1><name><![CDATA[" +
           platform::Base64Encode("low.txt") + "]]></name><type><![CDATA[1]]></type><size>"
           "<![CDATA[0]]></size><binarystream/></adj1></xmlroot>",
       {1}, "low.txt"},
      {"no ADJCOUNT counts as empty", "<?xml version=\"1.0\"?>\r\n<XMLROOT>\r\n</XMLROOT>\r\n", {}, ""},
      {"ADJCOUNT not a number", "<XMLROOT><ADJCOUNT>x1</ADJCOUNT><ADJ1><NAME>YQ==</NAME></ADJ1></XMLROOT>",
       {}, ""},
      {"a plain-text name", "<XMLROOT><ADJCOUNT>1</ADJCOUNT><ADJ1><NAME>YQ==</NAME></ADJ1></XMLROOT>", {1},
       "a"},
      {"not XML at all", "\x01\x02garbage<ADJ", {}, ""},
  };
  // Each case is traced by its description, so a failure names the layout that broke.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TAdjunctContainer c(k.text);
    EXPECT_EQ(Numbers(c), k.numbers);
    // Find(1) is used only when entry 1 is expected to exist, since otherwise it would be
    // dereferenced when absent.
    if (!k.numbers.empty() && k.numbers[0] == 1) {
      EXPECT_EQ(c.Find(1)->Name, k.name1);
    }
  }
  // Reading entry 10's bytes shows data lookup also goes by the full number.
  TAdjunctContainer ten(Written(10, {{10, "ten.txt"}}));
  std::string data;
  ASSERT_TRUE(ten.ReadData(10, data));
  EXPECT_EQ(data, "n10");
}

// An entry whose fields are missing reads them as empty, never from the
// entry after it.
TEST(AdjunctContainerTest, AnEntryNeverReadsTheNextEntrysFields) {
  const std::string text =
      "<XMLROOT><ADJCOUNT>2</ADJCOUNT><ADJ1></ADJ1><ADJ2><NAME>" + platform::Base64Encode("two") +
      "</NAME><BINARYSTREAM>" + platform::Base64Encode("2") + "</BINARYSTREAM></ADJ2></XMLROOT>";
  // ADJ1 is empty, so its name and data come back empty, and ReadData still succeeds for it.
  TAdjunctContainer c(text);
  EXPECT_EQ(c.Find(1)->Name, "");
  std::string data;
  ASSERT_TRUE(c.ReadData(1, data));
  EXPECT_EQ(data, "");
  // Without its end tag an entry still ends where the next one starts.
  TAdjunctContainer open("<XMLROOT><ADJCOUNT>2</ADJCOUNT><ADJ1><ADJ2><NAME>" +
                         platform::Base64Encode("two") + "</NAME></ADJ2></XMLROOT>");
  EXPECT_EQ(open.Find(1)->Name, "");
  EXPECT_EQ(open.Find(2)->Name, "two");
}

TEST(AdjunctContainerTest, RemovalNeedsTheEndTagAndKeepsTheRest) {
  TAdjunctContainer c;
  c.Add("a", "1", false);
  c.Add("b", "2", false);
  const std::string before = c.Text();
  // Removing a number that is not present fails and leaves the text byte for byte as it was.
  EXPECT_FALSE(c.Remove(7));
  EXPECT_EQ(c.Text(), before);

  std::string cut = Written(2, {{1, "a"}, {2, "b"}});
  // Erasing the 7 characters of "</ADJ1>" leaves entry 1 without an end tag. Removing it is then
  // refused, while entry 2, whose end tag is intact, can still be removed.
  cut.erase(cut.find("</ADJ1>"), 7);
  TAdjunctContainer damaged(cut);
  EXPECT_FALSE(damaged.Remove(1));
  EXPECT_EQ(damaged.Text(), cut);
  EXPECT_TRUE(damaged.Remove(2));
  EXPECT_EQ(damaged.Text().find("ADJ2"), std::string::npos);
  // Entry 1's start tag survives the removal of entry 2, so only the span of ADJ2 was cut.
  EXPECT_NE(damaged.Text().find("<ADJ1>"), std::string::npos);
}

TEST(AdjunctContainerTest, NamesAreMadeValidAndDuplicatesNumbered) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"a\nb\"c#d$e*f,g/h:i<j>k?l\\m|n.txt", "a_b_c_d_e_f_g_h_i_j_k_l_m_n.txt"},
      {"  padded.txt  ", "padded.txt"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"tab\there", "tab_here"},
  };
  for (const auto& k : cases) {
    TAdjunctContainer c;
    AnsiString stored;
    ASSERT_EQ(c.Add(k.given, "x", false, &stored), 1) << k.given;
    EXPECT_EQ(stored, k.stored);
    EXPECT_EQ(c.Find(1)->Name, k.stored);
  }
  // Empty, blank, "." and ".." names are refused. Add returns 0, fills the error text, and writes
  // nothing, so even the XML skeleton is absent.
  for (const char* bad : {"", "   ", ".", ".."}) {
    TAdjunctContainer c;
    AnsiString error;
    EXPECT_EQ(c.Add(bad, "x", false, nullptr, &error), 0) << bad;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(c.Text().empty());
  }
  // Names that differ only in letter case count as the same name, so no two
  // entries can be mistaken for each other by their captions.
  TAdjunctContainer c;
  c.Add("Report.TXT", "1", false);
  AnsiString stored;
  // "report.txt" clashes with "Report.TXT" regardless of case. It is stored with the new entry's
  // number and '_' in front: 2_report.txt.
  ASSERT_EQ(c.Add("report.txt", "2", false, &stored), 2);
  EXPECT_EQ(stored, "2_report.txt");
  // "2_REPORT.txt" now clashes with "2_report.txt", so it becomes 3_2_REPORT.txt. The prefix is
  // always the new number, not a count of clashes.
  ASSERT_EQ(c.Add("2_REPORT.txt", "3", false, &stored), 3);
  EXPECT_EQ(stored, "3_2_REPORT.txt");
  // A two-byte character whose trail byte is a letter is not folded.
  const std::string gbkA = "\xB0\x61.txt", gbkB = "\xB0\x41.txt";
  c.Add(gbkA, "4", false);
  ASSERT_EQ(c.Add(gbkB, "5", false, &stored), 5);
  EXPECT_EQ(stored, gbkB);
}

TEST(AdjunctContainerTest, RenameReplacesOnlyThatEntrysName) {
  TAdjunctContainer c;
  const std::string longName(100, 'n');  // base64 over several lines
  c.Add("a.txt", "1", false);
  c.Add(longName, Bytes(200), true);
  c.Add("c.txt", "3", false);
  // Rename keeps the entry's number, TYPE flag and data, and leaves other entries untouched, even
  // when the name's base64 spans several lines.
  ASSERT_TRUE(c.Rename(2, "renamed " + longName + ".doc"));
  EXPECT_EQ(c.Find(2)->Name, "renamed " + longName + ".doc");
  EXPECT_TRUE(c.Find(2)->IsPageFile());
  EXPECT_EQ(c.Find(1)->Name, "a.txt");
  EXPECT_EQ(c.Find(3)->Name, "c.txt");
  std::string data;
  ASSERT_TRUE(c.ReadData(2, data));
  EXPECT_EQ(data, Bytes(200));
  // The new name is written in the indented layout Add uses.
  EXPECT_NE(c.Text().find("  <ADJ2>\r\n    <NAME>\r\n      <![CDATA["), std::string::npos);

  const std::string before = c.Text();
  AnsiString error;
  // The clash check ignores case, so "A.TXT" collides with entry 1's "a.txt". This rename, ".."
  // and the absent number 9 all fail without touching the text.
  EXPECT_FALSE(c.Rename(2, "A.TXT", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(c.Rename(2, "..", &error));
  EXPECT_FALSE(c.Rename(9, "z", &error));
  EXPECT_EQ(c.Text(), before);
  // Rename cleans names the same way Add does.
  EXPECT_TRUE(c.Rename(2, "a/b"));
  EXPECT_EQ(c.Find(2)->Name, "a_b");
  // Renaming to its own name in another case is allowed.
  EXPECT_TRUE(c.Rename(1, "A.txt"));

  std::string noName = Written(1, {{1, "x"}});
  // Breaking the NAME end tag leaves no name span to replace, so Rename fails and the text stays
  // as it was.
  noName.replace(noName.find("</NAME>"), 7, "</NAMX>");
  TAdjunctContainer damaged(noName);
  EXPECT_FALSE(damaged.Rename(1, "y"));
  EXPECT_EQ(damaged.Text(), noName);
}

TEST(AdjunctContainerTest, AddsAfterEntriesItCannotSeeAndRefusesADamagedText) {
  // ADJCOUNT behind the entries: the new number is above every entry.
  TAdjunctContainer c(Written(1, {{1, "a"}, {5, "e"}}));
  // ADJCOUNT says 1 but entry 5 exists, so the new number is one above the highest entry seen (6).
  // ADJCOUNT is raised to match, and Count reports 6.
  EXPECT_EQ(c.Add("f", "x", false), 6);
  EXPECT_EQ(c.Count(), 6);
  EXPECT_EQ(Numbers(c), std::vector<int>({1, 5, 6}));

  TAdjunctContainer noCount("<?xml version=\"1.0\"?>\r\n<XMLROOT>\r\n</XMLROOT>\r\n");
  ASSERT_EQ(noCount.Add("a", "x", false), 1);
  // With no ADJCOUNT, Add inserts one directly after the root tag, in the indented layout.
  EXPECT_NE(noCount.Text().find("<XMLROOT>\r\n  <ADJCOUNT>1</ADJCOUNT>\r\n"), std::string::npos);

  // A self-closing root still accepts new entries.
  TAdjunctContainer emptyRoot("<?xml version=\"1.0\"?>\r\n<XMLROOT/>\r\n");
  EXPECT_EQ(emptyRoot.Add("a", "x", false), 1);
  EXPECT_EQ(Numbers(emptyRoot), std::vector<int>({1}));

  const std::string cut = "<XMLROOT>\r\n<ADJCOUNT>1</ADJCOUNT>\r\n<ADJ1>\r\n<NAME>";
  // The text stops inside a NAME element. Add refuses it with an error and keeps the text
  // unchanged.
  TAdjunctContainer damaged(cut);
  AnsiString error;
  EXPECT_EQ(damaged.Add("a", "x", false, nullptr, &error), 0);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(damaged.Text(), cut);
}

TEST(AdjunctContainerTest, ClassifiesWholeExtensions) {
  struct Case {
    const char* name;
    TAdjunctKind kind;
  } cases[] = {
      {"a.JPG", TAdjunctKind::kPicture}, {"a.jpeg", TAdjunctKind::kPicture},
      {"b.Png", TAdjunctKind::kPicture}, {"x.ico", TAdjunctKind::kPicture},
      {"p.HTM", TAdjunctKind::kPage},    {"p.mht", TAdjunctKind::kPage},
      {"p.shtml", TAdjunctKind::kPage},  {"t.TXT", TAdjunctKind::kOther},
      {"noext", TAdjunctKind::kOther},   {"a.G", TAdjunctKind::kOther},
      {"a.JP", TAdjunctKind::kOther},    {"a.HT", TAdjunctKind::kOther},
      {"a.", TAdjunctKind::kOther},      {"a.jpg.txt", TAdjunctKind::kOther},
  };
  for (const auto& k : cases) EXPECT_EQ(ClassifyAdjunct(k.name), k.kind) << k.name;

  struct Mode {
    int mode;
    const char* name;
    const char* type;
    bool written;
  } modes[] = {
      {1, "a.png", "0", true},  {1, "a.png", "1", false}, {1, "a.txt", "0", false},
      {2, "a.png", "1", true},  {2, "a.htm", "0", false}, {3, "a.txt", "1", true},
  };
  for (const auto& m : modes) {
    TAdjunctInfo e;
    e.Name = m.name;
    e.TypeText = m.type;
    EXPECT_EQ(ExportsToPageFolder(m.mode, e), m.written) << m.mode << " " << m.name;
  }
}

// python3 reads what we write (XML and base64 of its own), and we read what
// it writes: names in code page 936, empty files, files of many lines.
TEST(AdjunctContainerTest, Python3AgreesOnTheFormat) {
  TempDir dir;
  const std::string chinese = "\xB8\xBD\xBC\xFE.txt";  // 附件.txt
  TAdjunctContainer c;
  c.Add(chinese, Bytes(70000), false);
  c.Add("empty.bin", "", true);
  c.Add(std::string(80, 'L') + ".txt", "tail", false);
  ASSERT_TRUE(c.SaveToFile(dir / "ours.xml"));
  // The script prints ADJCOUNT, then for each entry its name decoded as gbk, TYPE, SIZE, data
  // length and MD5. Its base64 reader drops whitespace so line breaks are accepted. It then writes
  // its own container with one-space indentation and base64 broken into CRLF lines.
  WriteFile(dir / "read.py",
            "import sys, base64, xml.dom.minidom as m\n"
            "d = m.parse(sys.argv[1]).documentElement\n"
            "def val(e, tag):\n"
            "  n = e.getElementsByTagName(tag)[0]\n"
            "  return ''.join(c.data for c in n.childNodes if c.nodeType in (3, 4)).strip()\n"
            "out = [val(d, 'ADJCOUNT')]\n"
            "for i in range(1, int(out[0]) + 1):\n"
            "  e = d.getElementsByTagName('ADJ%d' % i)[0]\n"
            "  name = base64.b64decode(val(e, 'NAME')).decode('gbk')\n"
            "  data = base64.b64decode(''.join(val(e, 'BINARYSTREAM').split()))\n"
            "  out.append('%s|%s|%s|%d|%s' % (name, val(e, 'TYPE'), val(e, 'SIZE'), len(data),\n"
            "             __import__('hashlib').md5(data).hexdigest()))\n"
            "print('\\n'.join(out))\n"
            "doc = '<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\r\\n<XMLROOT>\\r\\n <ADJCOUNT>2</ADJCOUNT>\\r\\n'\n"
            "for i, (n, b) in enumerate([('\\u56fe.png', bytes(range(256)) * 3), ('z', b'')], 1):\n"
            "  doc += ' <ADJ%d>\\r\\n  <NAME>\\r\\n   <![CDATA[%s]]>\\r\\n  </NAME>\\r\\n' % (i, "
            "base64.encodebytes(n.encode('gbk')).decode().replace('\\n', '\\r\\n').strip())\n"
            "  doc += '  <TYPE>\\r\\n   <![CDATA[0]]>\\r\\n  </TYPE>\\r\\n  <SIZE>\\r\\n   <![CDATA[%d]]>\\r\\n  "
            "</SIZE>\\r\\n' % len(b)\n"
            "  doc += '  <BINARYSTREAM>%s</BINARYSTREAM>\\r\\n </ADJ%d>\\r\\n' % "
            "(base64.encodebytes(b).decode().replace('\\n', '\\r\\n'), i)\n"
            "open(sys.argv[2], 'wb').write((doc + '</XMLROOT>\\r\\n').encode())\n");
  std::string out;
  ASSERT_EQ(RunTool({"python3", dir / "read.py", dir / "ours.xml", dir / "theirs.xml"}, "", &out), 0);
  // Gets the expected MD5 of the 70000 bytes from md5sum: the first 32 characters of its output
  // are the hex digest.
  const std::string md5of70000 = [] {
    TempDir d;
    WriteFile(d / "b", Bytes(70000));
    std::string o;
    RunTool({"md5sum", d / "b"}, "", &o);
    return o.substr(0, 32);
  }();
  // The first output line is ADJCOUNT, 3 for three entries.
  EXPECT_EQ(out.substr(0, 2), "3\n");
  // Python prints the decoded name, so the name is expected in UTF-8 here even though it was added
  // in code page 936.
  EXPECT_NE(out.find("\xE9\x99\x84\xE4\xBB\xB6.txt|0|70000|70000|" + md5of70000), std::string::npos);
  // The page-file flag appears as TYPE 1, and the digest is the one for zero bytes.
  EXPECT_NE(out.find("empty.bin|1|0|0|d41d8cd98f00b204e9800998ecf8427e"), std::string::npos);
  EXPECT_NE(out.find(std::string(80, 'L') + ".txt|0|4|4|7aea2552dfe7eb84b9443b6fc9ba6e01"), std::string::npos);

  TAdjunctContainer theirs;
  ASSERT_TRUE(theirs.LoadFromFile(dir / "theirs.xml"));
  ASSERT_EQ(Numbers(theirs), std::vector<int>({1, 2}));
  // The name read back is in code page 936 again, though python wrote it from Unicode text.
  EXPECT_EQ(theirs.Find(1)->Name, "\xCD\xBC.png");  // 图.png
  std::string data;
  ASSERT_TRUE(theirs.ReadData(1, data));
  std::string expected;
  // Builds the 768 bytes python wrote as bytes(range(256)) * 3.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
  EXPECT_EQ(data, expected);
  ASSERT_TRUE(theirs.ReadData(2, data));
  EXPECT_EQ(data, "");
  // Adding to their container keeps their lines as they were.
  const std::string before = theirs.Text();
  ASSERT_EQ(theirs.Add("new.txt", "n", false), 3);
  const std::string after = theirs.Text();
  // The prefix of the new text up to the old "</XMLROOT>" position is taken, and the character 10
  // past "<ADJCOUNT>" is set back to "2". If this equals the old prefix, the new entry went just
  // before the root end tag and only the count digit changed.
  EXPECT_EQ(after.substr(0, before.find("</XMLROOT>")).replace(after.find("<ADJCOUNT>") + 10, 1, "2"),
            before.substr(0, before.find("</XMLROOT>")));
}

TEST(AdjunctContainerTest, UnreadableFileLeavesAnEmptyContainer) {
  TempDir dir;
  TAdjunctContainer c(Written(1, {{1, "a"}}));
  // A failed load discards the content loaded before, leaving zero entries and an ADJCOUNT of 0.
  EXPECT_FALSE(c.LoadFromFile(dir / "missing.dat"));
  EXPECT_EQ(c.Count(), 0);
  EXPECT_TRUE(c.List().empty());
}

TEST(AdjunctContainerTest, SafeFileNames) {
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {{"a.txt", "a.txt"}, {"..", ""},        {".", ""},          {"../x", ".._x"},
               {"/etc/passwd", "_etc_passwd"}, {"c:\\w", "c__w"}, {" ", ""}, {"a\rb", "a_b"}};
  for (const auto& k : cases) EXPECT_EQ(SafeAdjunctFileName(k.name), k.safe) << k.name;
}

}  // namespace
}  // namespace client
