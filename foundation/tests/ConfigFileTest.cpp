/*
 * Tests the config reader and writer, the error-text lookup and the version helpers against files
 * in a temporary folder. ConfigFixture points the config module at a fresh file before each test,
 * and afterwards resets the name and clears the cache so cached content never crosses tests. Reads
 * match section and key without regard to case and fall back to the given default; writes create
 * or update the file, keep the rest of its content and leave an unparsable file untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "TestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "ProgramVersion.h"
#include "platform/Paths.h"

using namespace foundation;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct ConfigFixture : ::testing::Test {
  TempDir dir;
  std::string cfg;
  void SetUp() override {
    cfg = dir / "config.cfg";
    SetConfigFileName(cfg);
  }
  void TearDown() override {
    SetConfigFileName("");
    ClearConfigCache();
  }
  // Files written by hand need a new modification stamp to be seen at once.
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::remove(path);
    WriteFile(path, text);
  }
};

// CRLF line ends, a lower-case section tag found by its upper-case name, an empty value, a CDATA
// value, and a nested CFGROOT element that serves as section CFGROOT.
const char* const kConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<CFGROOT>\r\n"
    "  <cfgformseting>\r\n"
    "    <QLRY_PATH>/srv/qlry/</QLRY_PATH>\r\n"
    "    <Empty></Empty>\r\n"
    "    <Cdata><![CDATA[a<b>&c]]></Cdata>\r\n"
    "  </cfgformseting>\r\n"
    "  <CFGROOT>\r\n"
    "    <TimeFormat>yyyy</TimeFormat>\r\n"
    "  </CFGROOT>\r\n"
    "</CFGROOT>\r\n";

}  // namespace

TEST_F(ConfigFixture, ReadConfigTable) {
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "QLRY_PATH", "def"), "def");  // no file yet
  Write(cfg, kConfig);
  struct Case {
    const char* section;
    const char* key;
    const char* expect;
  } cases[] = {
      {"CFGFORMSETING", "QLRY_PATH", "/srv/qlry/"},
      {"CfgFormSeting", "qlry_path", "/srv/qlry/"},
      {"CFGFORMSETING", "Empty", "def"},  // present but empty: the default
      {"CFGFORMSETING", "Cdata", "a<b>&c"},
      {"CFGFORMSETING", "Missing", "def"},
      {"CFGLOGININFO", "UserName", "def"},
      {"CFGROOT", "TimeFormat", "yyyy"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadConfig(c.section, c.key, "def"), c.expect) << c.key;
  // Once the file no longer parses, the default comes back rather than the earlier cached value.
  Write(cfg, "<CFGROOT><broken>");
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "QLRY_PATH", "def"), "def");
}

TEST_F(ConfigFixture, WriteNewAndExistingKeys) {
  Write(cfg, kConfig);
  ASSERT_TRUE(WriteConfig("CFGLOGININFO", "UserName", "alice"));
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "QLRY_PATH", "/new/"));
  // A value containing ]] still round-trips through the file.
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "Cdata", "x]]y"));
  EXPECT_EQ(ReadConfig("CFGLOGININFO", "UserName", ""), "alice");
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "QLRY_PATH", ""), "/new/");
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "Cdata", ""), "x]]y");
  const std::string text = ReadFile(cfg);
  // A new key is written inside CDATA, while an existing plain value is replaced in plain form.
  EXPECT_NE(text.find("<UserName><![CDATA[alice]]></UserName>"), std::string::npos) << text;
  EXPECT_NE(text.find("<QLRY_PATH>/new/</QLRY_PATH>"), std::string::npos) << text;  // stays plain
  // The file keeps the other sections and keys.
  EXPECT_NE(text.find("<TimeFormat>yyyy</TimeFormat>"), std::string::npos) << text;
}

TEST_F(ConfigFixture, WriteCreatesTheFileAndChineseValuesRoundTrip) {
  const std::string value = Ansi("中文设置");
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "language", value));
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "language", ""), value);
  // The first write creates the file, and a directory count of 1 shows no temporary file beside
  // it.
  struct stat st;
  ASSERT_EQ(stat(cfg.c_str(), &st), 0);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ConfigFixture, UnparsableFileIsNeverRewritten) {
  const std::string broken = "<CFGROOT><CFGFORMSETING><a>1</a>";
  Write(cfg, broken);
  // WriteConfig reports false, and the bytes on disk stay exactly as they were.
  EXPECT_FALSE(WriteConfig("CFGFORMSETING", "b", "2"));
  EXPECT_EQ(ReadFile(cfg), broken);
}

TEST_F(ConfigFixture, ChangesOnDiskAreSeen) {
  Write(cfg, "<CFGROOT><S><K>one</K></S></CFGROOT>");
  EXPECT_EQ(ReadConfig("S", "K", ""), "one");
  // Write recreated the file, so the next read must replace the cached "one".
  Write(cfg, "<CFGROOT><S><K>two, longer</K></S></CFGROOT>");
  EXPECT_EQ(ReadConfig("S", "K", ""), "two, longer");
}

// Each code maps to ERROR_ plus its absolute value, found at any depth under ERROR_TEXT, so -16
// and 16 agree and -18 is found inside group; an empty entry, one outside ERROR_TEXT and an
// unknown code all fall to ERROR_DEFAULT.
TEST_F(ConfigFixture, ErrorTexts) {
  const std::string lang = dir / "lang.xml";
  Write(lang,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LANGUAGE>\n<ERROR_TEXT>\n"
        "<ERROR_16>未登录</ERROR_16>\n<group><ERROR_18><![CDATA[文件不存在]]></ERROR_18></group>\n"
        "<ERROR_19></ERROR_19>\n<ERROR_DEFAULT>未知错误</ERROR_DEFAULT>\n</ERROR_TEXT>\n"
        "<ERROR_21>not under ERROR_TEXT</ERROR_21>\n</LANGUAGE>\n");
  EXPECT_EQ(GetErrorText(-16), "");  // default language file in the program folder: missing
  // The language file's path comes from the config key language, so writing it switches the lookup
  // to lang.xml.
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "language", lang));
  struct Case {
    int code;
    const char* text;
  } cases[] = {{-16, "未登录"},   {16, "未登录"},    {-18, "文件不存在"},
               {-19, "未知错误"}, {-21, "未知错误"}, {-99, "未知错误"}};
  for (const auto& c : cases) EXPECT_EQ(GetErrorText(c.code), Ansi(c.text)) << c.code;
  // With no ERROR_TEXT, there is no default either, and the result is empty.
  Write(lang, "<LANGUAGE><OTHER/></LANGUAGE>");
  EXPECT_EQ(GetErrorText(-16), "");
}

// Six threads read 300 times each at once, and every wrong value is counted.
TEST_F(ConfigFixture, ManyThreadsReadAtOnce) {
  Write(cfg, kConfig);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i)
        if (ReadConfig("CFGFORMSETING", "QLRY_PATH", "") != "/srv/qlry/") ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ConfigVersion, ProgramVersionAndPackageTexts) {
  std::string text = "unchanged";
  int number = -5;
  // A file without a version still reports 1 and leaves both outputs unchanged.
  EXPECT_EQ(GetFileVersion("/bin/sh", text, number), 1);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(number, -5);
  // Without a version of its own, the program has the build's.
  EXPECT_EQ(GetFileVersion(platform::ProgramFile(), text, number), 1);
  EXPECT_EQ(text, QUILL_VERSION_TEXT);
  EXPECT_EQ(number, std::stoi(std::to_string(QUILL_VERSION_MAJOR) + std::to_string(QUILL_VERSION_MINOR) +
                              std::to_string(QUILL_VERSION_RELEASE) +
                              std::to_string(QUILL_VERSION_BUILD)));
  // The number joins the parts' decimal digits, so 2, 0, 10, 5 give "20105", that is 20105, while
  // 99999, 99999, 1, 1 give twelve digits that don't fit 32 bits and yield 0.
  SetProgramVersion(2, 0, 10, 5);
  EXPECT_EQ(GetFileVersion(platform::ProgramFile(), text, number), 1);
  EXPECT_EQ(text, "2.0.10.5");
  EXPECT_EQ(number, 20105);
  SetProgramVersion(99999, 99999, 1, 1);
  GetFileVersion(platform::ProgramFile(), text, number);
  EXPECT_EQ(number, 0);  // not a 32-bit number
  EXPECT_EQ(GetPackageResultText(1), Ansi("无错误"));
  EXPECT_EQ(GetPackageResultText(-3), Ansi("密码不正确"));
  EXPECT_EQ(GetPackageResultText(-21), Ansi("修改了包内容未保存"));
  // Codes with no text, such as -22 and 0, share one fallback text.
  EXPECT_EQ(GetPackageResultText(-22), Ansi("未定义错误。"));
  EXPECT_EQ(GetPackageResultText(0), Ansi("未定义错误。"));
}

TEST_F(ConfigFixture, ConfigInAFolderWithAChineseName) {
  // The folder is created through std::filesystem while the path given to the config module goes
  // through Ansi; the exists check at the end shows the write landed in that folder.
  const std::string folder = dir.path() + Ansi("/程序");
  std::filesystem::create_directory(dir / "程序");
  SetConfigFileName(folder + "/config.cfg");
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "QLRY_PATH", Ansi("库")));
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "QLRY_PATH", ""), Ansi("库"));
  EXPECT_TRUE(std::filesystem::exists(dir / "程序/config.cfg"));
}

// The server's login and online messages span lines; a hand-formatted empty
// section takes new keys in the file's readable layout.
TEST_F(ConfigFixture, MultiLineValuesAndFormattedEmptySections) {
  Write(cfg,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n"
        "  <CFGFORMSETING>\r\n  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
  const AnsiString message = "Welcome\r\nServer closes at 22:00\r\n";
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "LoginMsg", message));
  // Clearing the cache forces a read from disk, so the CRs must survive the file and not just
  // memory.
  ClearConfigCache();
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "LoginMsg", ""), message);
  // The new key goes one level deeper than its section, on a line of its own with a CRLF end.
  EXPECT_EQ(ReadFile(cfg),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n"
            "  <CFGFORMSETING>\r\n"
            "    <LoginMsg><![CDATA[Welcome\r\nServer closes at 22:00\r\n]]></LoginMsg>\r\n"
            "  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
  // Saved again (another key), the value keeps its CRs.
  ASSERT_TRUE(WriteConfig("CFGFORMSETING", "Other", "1"));
  ClearConfigCache();
  EXPECT_EQ(ReadConfig("CFGFORMSETING", "LoginMsg", ""), message);
}
