/*
 * Exercises the options store end to end: LoadOptions fills a key-to-value map with defaults and
 * reports whether a file was found or damaged, and SaveOptions writes that map back and reports
 * any backup it made. NormalizeNumber, ValidTabCount, FindOptionKey and SettingsFilePath are also
 * checked on their own. Every test works on real files in a TempDir, so a round trip goes load,
 * edit the map, save, load again, and then compares the two maps.
 */
#include "client/editcore/Options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"

using namespace editcore;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

TEST(Options, DefaultsWithoutAFile) {
  TempDir dir;
  // No file exists in the fresh folder, so every value comes from the defaults and neither flag is
  // set.
  const TOptionsLoad r = LoadOptions(platform::FromSysPath(dir / "config.cfg"));
  EXPECT_FALSE(r.fileFound);
  EXPECT_FALSE(r.damaged);
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"ConfirmDelete", "1"},    {"ConfirmClear", "1"},        {"ComfirmMultiTitle", "1"},
      {"DragDropNodebyShift", "1"}, {"AutoLocked", "0"},       {"JumpByCtrl", "1"},
      {"ClipboardViewer", "0"},  {"ShowHtmlError", "1"},       {"TabCount", "4"},
      {"ExternalEditor", "notepad.exe"}, {"ShowHideHotKey", "16576"},
      {"EditColor", "16777215"}, {"TreeColor", "16777215"},    {"JumpColor", "16777215"},
      {"FlexColor", "8421376"},  {"EditTxtColor", "0"},        {"TreeTxtColor", "0"},
      {"JumpTxtColor", "16711680"}, {"FlexTxtColor", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, r.values.at(c.key)) << c.key;
  // The map also holds four defaulted keys not listed in the cases, so the count is 19 plus 4.
  EXPECT_EQ(23u, r.values.size());
}

// FindOptionKey knows a key whether or not it is offered, and returns null only for a name it does
// not know at all; the dereferences in both loops rely on every listed key being known.
TEST(Options, OnlyOptionsSomethingReadsAreOffered) {
  for (const char* key : {"ConfirmDelete", "ConfirmClear", "ShowHtmlError", "ClipboardViewer",
                          "ImportWithoutExt", "AutoImport", "ImportNoneFiles", "ImportFileType"})
    EXPECT_FALSE(FindOptionKey(key)->offered) << key;
  for (const char* key : {"ComfirmMultiTitle", "DragDropNodebyShift", "AutoLocked", "JumpByCtrl",
                          "TabCount", "ExternalEditor", "ShowHideHotKey", "FlexTxtColor"})
    EXPECT_TRUE(FindOptionKey(key)->offered) << key;
  EXPECT_EQ(nullptr, FindOptionKey("Nothing"));
}

TEST(Options, NumbersAndTabWidths) {
  struct Case {
    const char *text, *expected;
  } cases[] = {{"255", "255"}, {"255.9", "255"}, {" 12 ", "12"}, {"", "7"},
               {"abc", "7"},   {"1e3", "1000"},  {"-5", "-5"},  {"99999999999", "7"}};
  // Text is trimmed and cut to an integer, and an exponent is expanded. Text that is empty,
  // unparsable or as large as 99999999999 falls back to the given default.
  for (const auto& c : cases) EXPECT_EQ(c.expected, NormalizeNumber(c.text, "7")) << c.text;
  EXPECT_TRUE(ValidTabCount("0"));
  EXPECT_TRUE(ValidTabCount("12"));
  EXPECT_FALSE(ValidTabCount(""));
  EXPECT_FALSE(ValidTabCount("-1"));
  // Unlike NormalizeNumber, ValidTabCount does no trimming: a trailing blank or a sign makes the
  // text invalid, while zero is accepted.
  EXPECT_FALSE(ValidTabCount("4 "));
}

TEST(Options, RoundTripKeepsOtherSectionsAndKeys) {
  TempDir dir;
  const AnsiString path = platform::FromSysPath(dir / "config.cfg");
  WriteFile(dir / "config.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGLOGININFO>\r\n"
            "    <UserName>li</UserName>\r\n  </CFGLOGININFO>\r\n  <CFGFORMSETING>\r\n"
            "    <WordWrap>1</WordWrap>\r\n    <JumpTxtColor>123.7</JumpTxtColor>\r\n"
            "    <ImportFileType>*.txt</ImportFileType>\r\n  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
  TOptionsLoad first = LoadOptions(path);
  EXPECT_TRUE(first.fileFound);
  // Loading already normalizes values: 123.7 is cut to 123, and ImportFileType is upper-cased.
  EXPECT_EQ("123", first.values["JumpTxtColor"]);
  EXPECT_EQ("*.TXT", first.values["ImportFileType"]);
  first.values["TabCount"] = "0";
  first.values["EditTxtColor"] = "255";
  first.values["AutoLocked"] = "1";
  // With false, every key of the map is written; the file was sound, so no backup is made and the
  // backup name is empty.
  const TOptionsSave saved = SaveOptions(path, first.values, false);
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ("", saved.backup);
  const TOptionsLoad again = LoadOptions(path);
  // Equal maps show that saving and reloading neither loses nor alters a value, including the
  // edits to TabCount, EditTxtColor and AutoLocked.
  EXPECT_EQ(first.values, again.values);
  const std::string text = ReadFile(dir / "config.cfg");
  EXPECT_NE(std::string::npos, text.find("li"));        // the login section stays
  EXPECT_NE(std::string::npos, text.find("WordWrap"));  // and the keys nobody here knows

  // "默认" stores the default colours only; "取消" afterwards keeps them.
  TOptionValues colours = DefaultColours();
  colours["TabCount"] = "9";  // not a colour: not written
  // With true, only colour keys are written. EditTxtColor and JumpTxtColor return to their
  // defaults, while TabCount keeps the 0 saved before and AutoLocked keeps its 1.
  ASSERT_TRUE(SaveOptions(path, colours, true).ok);
  const TOptionsLoad third = LoadOptions(path);
  EXPECT_EQ("0", third.values.at("EditTxtColor"));
  EXPECT_EQ("16711680", third.values.at("JumpTxtColor"));
  EXPECT_EQ("0", third.values.at("TabCount"));
  EXPECT_EQ("1", third.values.at("AutoLocked"));
}

TEST(Options, DamagedFileIsKeptAsABackup) {
  TempDir dir;
  const AnsiString path = platform::FromSysPath(dir / "config.cfg");
  const std::string damaged = "<CFGROOT><CFGLOGININFO><UserName>li</User";
  WriteFile(dir / "config.cfg", damaged);
  // An older backup already holds the .damaged name, so the next save has to pick another one.
  WriteFile(dir / "config.cfg.damaged", "an older backup");
  const TOptionsLoad r = LoadOptions(path);
  EXPECT_TRUE(r.damaged);
  EXPECT_EQ("4", r.values.at("TabCount"));
  const TOptionsSave saved = SaveOptions(path, r.values, false);
  ASSERT_TRUE(saved.ok);
  // Saving over a damaged file first copies it byte for byte to the next free numbered name, here
  // .damaged2, and leaves the older backup as it was. The rewritten file then loads as sound.
  EXPECT_EQ(path + ".damaged2", saved.backup);
  EXPECT_EQ(damaged, ReadFile(dir / "config.cfg.damaged2"));
  EXPECT_EQ("an older backup", ReadFile(dir / "config.cfg.damaged"));
  EXPECT_FALSE(LoadOptions(path).damaged);
}

TEST(Options, SettingsGoToTheUserFolderWhenTheProgramFolderIsReadOnly) {
  TempDir dir;
  WriteFile(dir / "prog/PLconfig.ini", "[x]\r\n");
  const AnsiString prog = platform::FromSysPath(dir / "prog/");
  // With the default arguments, the path stays next to the program when the file is there.
  EXPECT_EQ(prog + "PLconfig.ini", SettingsFilePath(prog, "PLconfig.ini"));
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  // XDG_CONFIG_HOME is read at call time, so both lookups must run between setenv and unsetenv;
  // false sends the path into quillary under that folder.
  const AnsiString user = SettingsFilePath(prog, "PLconfig.ini", false);
  const AnsiString fresh = SettingsFilePath(prog, "config.cfg", false);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::FromSysPath(dir / "cfg/quillary/PLconfig.ini"), user);
  EXPECT_EQ("[x]\r\n", ReadFile(dir / "cfg/quillary/PLconfig.ini"));  // seeded from the program's
  EXPECT_EQ(platform::FromSysPath(dir / "cfg/quillary/config.cfg"), fresh);
  EXPECT_FALSE(platform::FileExists(fresh));  // nothing to seed from
  struct stat st {};
  ASSERT_EQ(0, ::stat((dir / "cfg/quillary").c_str(), &st));
  // The folder it creates must be owner-only, with mode 0700.
  EXPECT_EQ(0700u, st.st_mode & 0777);
}
