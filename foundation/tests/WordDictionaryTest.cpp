#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/ConfigFile.h"
#include "foundation/WordDictionary.h"

using namespace foundation;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Dictionary : ::testing::Test {
  TempDir dir;
  std::string path;
  void SetUp() override {
    SetConfigFileName(dir / "config.cfg");
    // Two archive entries; "hello" is in both, the first one wins.
    WriteFile(dir / "src/a.txt",
              "header\n"
              "hello [he'lou] int. first greeting***\n"
              "hell [hel] n. a bad place***\n"
              "ice cream [ais kri:m] n. a dessert***\n"
              "\xB0\x61 [yin] addiction***\n"  // 癮: its trail byte is 'a'
              "\xB0\x41 [lao] consumption***\n"  // 癆: its trail byte is 'A'
              "open [oupen] adj. not shut");
    WriteFile(dir / "src/b.txt", "\nhello [x] second***\nworld [we:ld] n. the earth***\n");
    path = MakeDictionary(DefaultDictionaryPassword());
  }
  void TearDown() override { SetConfigFileName(""); }
  std::string MakeDictionary(const std::string& password) {
    std::string out = dir / ("dict-" + std::to_string(++made) + ".dic");
    EXPECT_EQ(RunTool({"zip", "-q", "-X", "-P", password, out, "a.txt", "b.txt"}, dir / "src"), 0);
    return out;
  }
  int made = 0;
};

}  // namespace

TEST_F(Dictionary, Lookups) {
  struct Case {
    const char* word;
    const char* answer;
  } cases[] = {
      {"hello", "hello\n[ he'lou ]\n    int. first greeting"},
      {"HELLO", "hello\n[ he'lou ]\n    int. first greeting"},
      {"  Hello\r\n", "hello\n[ he'lou ]\n    int. first greeting"},
      {"hell", "hell\n[ hel ]\n    n. a bad place"},
      {"world", "world\n[ we:ld ]\n    n. the earth"},
      {"ice cream", "ice cream [ais kri:m] n. a dessert"},  // inner blank: the raw entry
      {"hel", " "},
      {"header", " "},                                 // no line feed before it
      {"open", "open\n[ oupen ]\n    adj. not shut"},  // no closing "***": to the end
      // Only ASCII letters fold; a trail byte that looks like one stays.
      {"\xB0\x41", "\xB0\x41\n[ lao ]\n    consumption"},
      {"\xB0\x61", "\xB0\x61\n[ yin ]\n    addiction"},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupWord(path, c.word), c.answer) << c.word;
}

TEST_F(Dictionary, MissingFileAndWrongPassword) {
  EXPECT_EQ(LookupWord(dir / "none.dic", "hello"), "");
  const std::string other = MakeDictionary("another-password");
  EXPECT_EQ(LookupWord(other, "hello"), " ");
  // The password is a setting; its default is the one shipped with the dictionary.
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "DictionaryPassword", "another-password"));
  EXPECT_EQ(LookupWord(other, "hello"), "hello\n[ he'lou ]\n    int. first greeting");
  EXPECT_EQ(LookupWord(path, "hello"), " ");
}

TEST(DictionaryEntry, Split) {
  struct Case {
    const char* entry;
    const char* head;
    const char* pron;
    const char* meaning;
  } cases[] = {
      {"\nword [w] meaning", "word", "w", "meaning"},
      {"\nrun\r\n[r^n]\nv. to go fast", "run", "r^n", "v. to go fast"},
      {"plain", "plain", "", ""},
  };
  for (const auto& c : cases) {
    std::string h, p, m;
    SplitDictionaryEntry(c.entry, h, p, m);
    EXPECT_EQ(h, c.head);
    EXPECT_EQ(p, c.pron);
    EXPECT_EQ(m, c.meaning);
  }
}
