/*
 * Checks the GB-coded syllable table and the conversion of text to pinyin: the syllable list by
 * index, single characters by their lead and trail bytes, the bounds and empty rows of the table,
 * the flags and byte handling of ConvertToPinyin, its input limit, and a comparison with readings
 * from an outside script.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "platform/CodePage.h"
#include "utility/Pinyin.h"
#include "utility/PinyinTable.h"

using namespace utility;

namespace {

std::string Gbk(const char* utf8) {
  // Lets the tests write Chinese as UTF-8 literals and pass the double-byte bytes the functions
  // expect.
  return platform::Utf8ToAnsi(utf8);
}

int IndexOf(std::string_view syllable) {
  // Linear search over every valid index; 0, the empty entry, means the syllable is not in the
  // list.
  for (int i = 1; i <= kPinyinSyllableCount; ++i)
    if (PinyinSyllable(i) == syllable) return i;
  return 0;
}

}  // namespace

TEST(Pinyin, SyllableListInIndexOrder) {
  struct Case {
    int index;
    const char* syllable;
  } cases[] = {{0, ""},        {1, "a"},      {6, "ba"},    {92, "ji"},      {127, "qiao"},
               {220, "yao"},   {393, "zuo"},  {394, ""},    {395, "ei"},     {396, "m"},
               {397, "n"},     {404, "lv"},   {405, "nv"},  {406, ""},       {-1, ""}};
  // Index 0, 394, 406 and -1 are all empty, so the list has a gap between "zuo" and "ei".
  for (const auto& c : cases) EXPECT_EQ(PinyinSyllable(c.index), c.syllable) << c.index;
  std::set<std::string_view> seen;
  // Every non-empty syllable is checked for duplicates: indices 1 to 393 plus 395 to 405 give 393
  // + 11 = 404 distinct entries.
  for (int i = 1; i <= kPinyinSyllableCount; ++i)
    if (!PinyinSyllable(i).empty()) EXPECT_TRUE(seen.insert(PinyinSyllable(i)).second) << i;
  EXPECT_EQ(seen.size(), 404u);
}

TEST(Pinyin, SampleCharacters) {
  struct Case {
    unsigned char lead, trail;
    const char* syllable;
  } cases[] = {
      {0xD6, 0xD0, "zhong"}, {0xB9, 0xFA, "guo"}, {0xB0, 0xA1, "a"},  {0xD0, 0xD0, "hang"},
      {0xC0, 0xD6, "le"},    {0xD6, 0xD8, "zhong"}, {0xC2, 0xCC, "lv"}, {0xC5, 0xAE, "nv"},
      {0xE0, 0xC5, "en"},    {0x85, 0xDE, "mou"},  {0xB8, 0xF8, ""},   {0xD7, 0xB0, "zhuang"},
      {0xC2, 0xD4, "lue"},   // 略: the list spells lue without the umlaut
  };
  for (const auto& c : cases)
    EXPECT_EQ(PinyinSyllable(PinyinIndexOf(c.lead, c.trail)), c.syllable)
        << std::hex << int(c.lead) << int(c.trail);
}

TEST(Pinyin, TableRows) {
  for (int lead = kPinyinFirstLead; lead <= kPinyinLastLead; ++lead) {
    for (int trail = kPinyinFirstTrail; trail <= kPinyinLastTrail; ++trail) {
      // The table is stored from kPinyinFirstLead and kPinyinFirstTrail, so both bytes are shifted
      // before indexing.
      const int v = kPinyinTable[lead - kPinyinFirstLead][trail - kPinyinFirstTrail];
      ASSERT_GE(v, 0);
      ASSERT_LE(v, kPinyinSyllableCount);
      // Trail 0x7F, the lead rows A1 to A9, and trails from A1 up in rows AA to AF and from F8 on
      // must all stay without a reading.
      const bool mustBeEmpty = trail == 0x7F || (lead >= 0xA1 && lead <= 0xA9) ||
                               (((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8) && trail >= 0xA1);
      if (mustBeEmpty) EXPECT_EQ(v, 0) << std::hex << lead << " " << trail;
    }
  }
  EXPECT_EQ(PinyinIndexOf(0xFE, 0x50), 0);  // no row for 0xFE
  // A pair outside the table gives index 0, the empty syllable.
  EXPECT_EQ(PinyinIndexOf(0x81, 0x3F), 0);
}

TEST(Pinyin, Conversion) {
  struct Case {
    std::string in;
    int flags;
    std::string out;
  } cases[] = {
      {Gbk("中国abc"), kPinyinWholeSyllables, "zhongguoABC"},
      {Gbk("中国abc"), 110, "zgABC"},
      {Gbk("中国abc"), 1, "zhongguoABC"},
      {Gbk("中国abc"), 6, "zgABC"},   // bits 1 and 2 change nothing
      {Gbk("中国abc"), -1, ""},
      {Gbk("装"), 111, "zhuang"},
      {Gbk("你好，世界"), 111, "nihaoshijie"},
      {Gbk("你、好"), 111, "nihao"},
      {Gbk("ａｂ１"), 111, ""},       // full-width row 0xA3 adds nothing
      {Gbk("中\t国"), 111, "zhong guo"},
      {Gbk("中\r\n国"), 111, "zhong  guo"},
      {Gbk("给我"), 111, "wo"},
      {Gbk("行乐"), 111, "hangle"},
      {"x1-y", 111, "X1-Y"},
      {"", 111, ""},
      // A lead byte without its trail byte is dropped, never copied.
      {std::string("a\xB0") + "1", 111, "A1"},
      {std::string("a\xB0"), 111, "A"},
      {std::string("\xB0\x40\xB0\xA1"), 111, "@a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertToPinyin(c.in, c.flags), c.out) << c.in;
}

TEST(Pinyin, InputLengthLimit) {
  std::string ok(kPinyinMaxInput, 'a');
  // Exactly kPinyinMaxInput bytes still convert; one byte more gives the empty string.
  EXPECT_EQ(ConvertToPinyin(ok, 111), std::string(kPinyinMaxInput, 'A'));
  EXPECT_EQ(ConvertToPinyin(ok + "a", 111), "");
}

// Every GB2312 character against a reading computed by a separate script
// from the Unicode Han database: equal, apart from the characters whose
// reading was chosen differently and readings the syllable list lacks.
TEST(Pinyin, AgreesWithAnIndependentReading) {
  // The interpreter, the script's folder and the readings file come from compile-time macros of
  // the build.
  const std::string command = std::string(QUILL_PYTHON) + " " + QUILL_TEST_SOURCE_DIR +
                              "/IndependentPinyin.py " + QUILL_UNIHAN_READINGS;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  const std::set<std::string> chosen = {"D0D0", "E0C5"};  // 行 hang, 嗯 en
  int compared = 0, missing = 0;
  char line[128];
  while (std::fgets(line, sizeof line, pipe)) {
    char hex[8] = {}, reading[64] = {};
    // Each line is a hex code and a reading; lines that do not give both are skipped.
    if (std::sscanf(line, "%7s %63s", hex, reading) != 2) continue;
    const unsigned code = std::stoul(hex, nullptr, 16);
    const std::string_view got = PinyinSyllable(PinyinIndexOf(code >> 8, code & 0xFF));
    if (chosen.count(hex)) {
      // The two chosen characters must differ from the script, so a change to the table's choice
      // shows up here.
      EXPECT_NE(got, reading) << hex;
      continue;
    }
    std::string expected = reading;
    // The list spells ü as "ue" after a consonant (略 is "lue"), so a "ve" reading not in the list
    // is respelled before the lookup.
    if (!IndexOf(expected) && expected.size() > 2 && expected.substr(expected.size() - 2) == "ve")
      expected = expected.substr(0, expected.size() - 2) + "ue";
    if (!IndexOf(expected)) {
      ++missing;
      // A reading the list lacks must leave the character empty rather than mapped to some other
      // syllable.
      EXPECT_EQ(got, "") << hex << " " << reading;
      continue;
    }
    EXPECT_EQ(got, expected) << hex;
    ++compared;
  }
  // pclose returns the script's exit status; a failing script fails the test.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_GT(compared, 6700);
  EXPECT_LT(missing, 10);
}
