#include "foundation/Gb2big5.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/tests/TestSupport.h"
#include "platform/CodePage.h"

using namespace foundation;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::u16string W(const char* utf8) {
  return platform::Utf8ToWide(utf8);
}
AnsiString Gb(const char* utf8) {
  return platform::Utf8ToAnsi(utf8);
}
AnsiString Big5(const char* utf8) {
  return platform::Utf8ToBig5(utf8);
}

// Every two-byte cell of a code page: lead 0x81..0xFE, trail 0x40..0x7E and
// 0xA1..0xFE (plus 0x80..0xA0 for GBK).
std::vector<std::string> Cells(bool gbk) {
  std::vector<std::string> cells;
  for (int a = 0x81; a <= 0xFE; ++a)
    for (int b = 0x40; b <= 0xFE; ++b) {
      if (b == 0x7F || (!gbk && b >= 0x7F && b < 0xA1)) continue;
      cells.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  return cells;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Runs python3's codecs over the cells (one hex cell per line) and answers,
// per cell, the hex bytes of cell.decode(from).encode(to, "replace"), or
// "ERR" when the cell does not decode.
std::vector<std::string> PythonOracle(const std::vector<std::string>& cells, const char* from,
                                      const char* to) {
  TempDir dir;
  std::string in;
  for (const auto& c : cells) in += Hex(c) + "\n";
  WriteFile(dir / "in.txt", in);
  const std::string script =
      "import sys\n"
      "out=[]\n"
      "for line in open(sys.argv[1]):\n"
      "  b=bytes.fromhex(line.strip())\n"
      "  try: u=b.decode(sys.argv[3])\n"
      "  except UnicodeDecodeError: out.append('ERR'); continue\n"
      "  out.append(u.encode(sys.argv[4],'replace').hex())\n"
      "open(sys.argv[2],'w').write('\\n'.join(out)+'\\n')\n";
  WriteFile(dir / "oracle.py", script);
  EXPECT_EQ(0, RunTool({"python3", dir / "oracle.py", dir / "in.txt", dir / "out.txt", from, to}));
  std::vector<std::string> answers;
  std::istringstream lines(ReadFile(dir / "out.txt"));
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  return answers;
}

}  // namespace

TEST(Gb2big5, EmptyAndAsciiPassUnchanged) {
  for (const AnsiString& text : {AnsiString(), AnsiString("plain ASCII <:TOTI12<00002>/> ?!")}) {
    EXPECT_EQ(text, ConvertGBToBig5(text));
    EXPECT_EQ(text, ConvertBig5ToGB(text));
    AnsiString t = text;
    Big5ToGB(t);
    GBToBig5(t);
    SimplifiedToTraditional(t);
    TraditionalToSimplified(t);
    EXPECT_EQ(text, t);
    const std::u16string w = platform::AnsiToWide(text);
    EXPECT_EQ(w, SimplifiedToTraditionalW(w));
    EXPECT_EQ(w, TraditionalToSimplifiedW(w));
  }
}

TEST(Gb2big5, CharacterPairs) {
  struct Case {
    const char* simplified;
    const char* traditional;
  } cases[] = {
      {"国", "國"}, {"简", "簡"}, {"发", "發"},  // 发 alone: the first of 發 and 髮
      {"台湾", "台灣"}, {"后面", "後面"}, {"中文abc", "中文abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.simplified);
    EXPECT_EQ(W(c.traditional), SimplifiedToTraditionalW(W(c.simplified)));
    EXPECT_EQ(W(c.simplified), TraditionalToSimplifiedW(W(c.traditional)));
    AnsiString gb = Gb(c.simplified);
    SimplifiedToTraditional(gb);
    EXPECT_EQ(Gb(c.traditional), gb);  // still code page 936
    TraditionalToSimplified(gb);
    EXPECT_EQ(Gb(c.simplified), gb);
    EXPECT_EQ(Big5(c.traditional), ConvertGBToBig5(Gb(c.simplified)));
    EXPECT_EQ(Gb(c.simplified), ConvertBig5ToGB(Big5(c.traditional)));
  }
}

TEST(Gb2big5, CharacterMissingInTargetBecomesQuestionMark) {
  // 国 has no BIG5 code: the text ends right after the '?'.
  AnsiString text = Gb("a国");
  GBToBig5(text);
  EXPECT_EQ("a?", text);
  // Lengths change freely: no stale bytes, no overrun.
  text = Gb("中文") + "xyz";
  GBToBig5(text);
  EXPECT_EQ(Big5("中文") + "xyz", text);
}

TEST(Gb2big5, BytesThatDoNotDecodeBecomeQuestionMarks) {
  AnsiString text = std::string("ok\x81\x40", 4) + "end";  // 0x8140 is no BIG5 character
  Big5ToGB(text);
  EXPECT_EQ("ok?end", text);
}

// Oracle: python3's cp950 and gbk codecs, cell by cell. Windows (and glibc)
// map the BIG5 cells C6A1..C8FE onto the private-use area while python's
// cp950 reads them as the ETEN kana and symbols, so those are left out.
TEST(Gb2big5, Big5ToGBAgreesWithPythonCodecs) {
  std::vector<std::string> cells;
  for (const auto& c : Cells(false))
    if (!(c >= "\xC6\xA1" && c <= "\xC8\xFE")) cells.push_back(c);
  const auto expected = PythonOracle(cells, "cp950", "gbk");
  ASSERT_EQ(cells.size(), expected.size());
  int mismatches = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    AnsiString ours = cells[i];
    Big5ToGB(ours);
    std::string want = expected[i] == "ERR" ? Hex("?") : expected[i];
    // The euro sign: BIG5 A3E1, which code page 936 writes as the single
    // byte 0x80 and python's gbk lacks.
    if (cells[i] == "\xA3\xE1") want = "80";
    if (Hex(ours) != want && ++mismatches <= 10)
      ADD_FAILURE() << "cell " << Hex(cells[i]) << ": ours " << Hex(ours) << ", python " << want;
  }
  EXPECT_EQ(0, mismatches);
}

// The other way: GBK cells that python's gbk decodes (the user-defined areas
// do not, and the platform maps them onto the private-use area), re-encoded
// as BIG5.
TEST(Gb2big5, GBToBig5AgreesWithPythonCodecs) {
  const auto cells = Cells(true);
  const auto expected = PythonOracle(cells, "gbk", "cp950");
  ASSERT_EQ(cells.size(), expected.size());
  int mismatches = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    // Python writes some symbols into the ETEN cells (see above) and ☉ onto
    // BIG5's ⊙ (A1F3); Windows' code page 950 has neither.
    if (expected[i] == "ERR" || (expected[i] >= "c6a1" && expected[i] <= "c8fe") ||
        cells[i] == "\xA8\x91")
      continue;
    AnsiString ours = cells[i];
    GBToBig5(ours);
    if (Hex(ours) != expected[i] && ++mismatches <= 10)
      ADD_FAILURE() << "cell " << Hex(cells[i]) << ": ours " << Hex(ours) << ", python "
                    << expected[i];
  }
  EXPECT_EQ(0, mismatches);
}
