// The console's plain rules: option commands and the language file, layout
// arithmetic, account checks, folder moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/tests/TestSupport.h"
#include "server/ui/AccountChecks.h"
#include "server/ui/LibraryFolderMove.h"
#include "server/ui/LocalAddresses.h"
#include "server/ui/OptionList.h"

namespace server {
namespace {

using platform::testing::TempDir;
using platform::testing::WriteFile;

// Each row pairs a value with the command ParseOptionCommand must return, or nullopt where it
// refuses. The verb matches in any case ("doev"), any one separator character may follow it, and
// an unknown verb still parses as Other. The number must run to the end of the value, so "DOEV:x",
// "DOEV:", "DOEV:3 " and a bare "SHOW" are all refused.
TEST(OptionCommands, Table) {
  using V = TOptionCommand::TVerb;
  const struct {
    const char* value;
    std::optional<TOptionCommand> command;
  } cases[] = {
      {"DOEV:3", TOptionCommand{V::DoEvent, 3}},
      {"doev:3", TOptionCommand{V::DoEvent, 3}},
      {"SHOW_2", TOptionCommand{V::Show, 2}},
      {"SHOW 0", TOptionCommand{V::Show, 0}},
      {"Show?12", TOptionCommand{V::Show, 12}},
      {"WHAT:1", TOptionCommand{V::Other, 1}},
      {"DOEV:x", std::nullopt},
      {"DOEV:", std::nullopt},
      {"DOEV:3 ", std::nullopt},
      {"", std::nullopt},
      {"SHOW", std::nullopt},
  };
  // The value streamed after the check names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(ParseOptionCommand(c.value), c.command) << c.value;
}

// Each test writes its own lang.xml into a fresh temporary folder, wrapped in the XML header and
// the XMLROOT element.
class LanguageFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& body) {
    WriteFile(dir_ / "lang.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLROOT>" + body +
                                     "</XMLROOT>");
  }
  std::string File() { return dir_ / "lang.xml"; }
  TempDir dir_;
};

// Ten groups, numbered 1 to 10 with group 3 hidden. Each has an item a with ImageIndex 4 and Data
// 7, and an item b with no ImageIndex. Both items point at event names longer than 31 characters.
TEST_F(LanguageFileTest, GroupsItemsEventsAndHomeItems) {
  std::string groups;
  for (int n = 1; n <= 10; ++n)
    groups += "<OptionListView" + std::to_string(n) + " Name=\"G" + std::to_string(n) +
              "\" Visible=\"" + (n == 3 ? "0" : "1") + "\"><A Name=\"a\" ImageIndex=\"4\" Data=\"7\" "
              "OnClick=\"AnEventWhoseNameIsLongerThanThirtyOneCharacters_1\"/>"
              "<B Name=\"b\" OnClick=\"AnEventWhoseNameIsLongerThanThirtyOneCharacters_2\"/></OptionListView" +
              std::to_string(n) + ">";
  // The list element is written "optionlist" here and "OptionList" in the next test, and both are
  // read.
  Write("<optionlist>" + groups +
        "<Events><AnEventWhoseNameIsLongerThanThirtyOneCharacters_1 a=\"DOEV:3\" b=\"SHOW_2\"/>"
        "<AnEventWhoseNameIsLongerThanThirtyOneCharacters_2 a=\"DOEV:4\"/></Events></optionlist>"
        "<LANGUAGE><Outer><QuillSvrMainForm><Deep><application.title>T</application.title></Deep>"
        "</QuillSvrMainForm></Outer></LANGUAGE>");
  const auto g = ReadOptionGroups(File());
  ASSERT_EQ(g.size(), 10u);
  // Index 2 is group 3, the one written with Visible="0".
  EXPECT_FALSE(g[2].Visible);
  EXPECT_EQ(g[0].Items[0].ImageIndex, 4);
  EXPECT_EQ(g[0].Items[0].Data, 7);
  EXPECT_EQ(g[0].Items[1].ImageIndex, 0) << "missing ImageIndex is 0";
  // Long event names stay whole, so they cannot collide.
  EXPECT_EQ(ReadOptionEvent(File(), g[0].Items[0].OnClick),
            (std::vector<std::string>{"DOEV:3", "SHOW_2"}));
  EXPECT_EQ(ReadOptionEvent(File(), g[0].Items[1].OnClick), (std::vector<std::string>{"DOEV:4"}));
  // An event name with no entry under Events gives nullopt, not an empty list.
  EXPECT_EQ(ReadOptionEvent(File(), "Missing"), std::nullopt);
  const auto home = ReadHomeItems(File());
  // Of the two children a and b, only b comes back.
  ASSERT_EQ(home.size(), 1u) << "the first child is skipped";
  EXPECT_EQ(home[0].Name, "b");
  // The text is found under QuillSvrMainForm however deep it sits, and the names match in any
  // case. A missing section or a missing file gives an empty string.
  EXPECT_EQ(GetLanguageText(File(), "quillsvrmainform", "Application.Title"), "T");
  EXPECT_EQ(GetLanguageText(File(), "Nothing", "Application.Title"), "");
  EXPECT_EQ(GetLanguageText(dir_ / "none.xml", "QuillSvrMainForm", "Application.Title"), "");
  // A missing language file yields no groups rather than an error.
  EXPECT_TRUE(ReadOptionGroups(dir_ / "none.xml").empty());
}

// Only groups 1 and 3 exist; the gap is skipped and the second group keeps its number 3 instead of
// being renumbered 2.
TEST_F(LanguageFileTest, MissingGroupNumbersAreSkipped) {
  Write("<OptionList><OptionListView1 Name=\"a\" Visible=\"1\"/><OptionListView3 Name=\"c\"/>"
        "<Events/></OptionList>");
  const auto g = ReadOptionGroups(File());
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1].Number, 3);
}

// The component names compare as text, not as numbers: "OptionPanel10" sorts before "OptionPanel2"
// because '1' comes before '2'.
TEST(OptionLayout, ComponentOrderHomeEventsAndPlaces) {
  EXPECT_TRUE(OptionComponentLess("OptionPanel10", "OptionPanel2"));
  EXPECT_FALSE(OptionComponentLess("OptionPanel2", "OptionPanel10"));
  // Index i maps to "Event_0" followed by i+1, so 0 to 6 give Event_01 to Event_07; any other
  // index gives nullopt.
  EXPECT_EQ(HomeItemEvent(0), "Event_01");
  EXPECT_EQ(HomeItemEvent(6), "Event_07");
  EXPECT_EQ(HomeItemEvent(7), std::nullopt);
  EXPECT_EQ(HomeItemEvent(-1), std::nullopt);
  // Five home items: three rows, the fifth alone at the left.
  EXPECT_EQ(HomeItemPosition(0, 48, 401), (TPoint{20, 0}));
  // With the same two arguments, item 1 sits 200 to the right of item 0. Item 4 sits two rows down
  // at y 136, so rows here are 68 apart.
  EXPECT_EQ(HomeItemPosition(1, 48, 401), (TPoint{220, 0}));
  EXPECT_EQ(HomeItemPosition(4, 48, 401), (TPoint{20, 136}));
  EXPECT_EQ(OptionListHeight(16, 3), 113);
  EXPECT_EQ(OptionItemTop(16, 2), 87);
}

// Traced: the first group starts at 12 and takes its 100 plus a 12 gap, so the second starts at
// 124. The second shows only a 25 header and the third adds nothing, so the fourth starts at
// 124+25+12 = 161. The total is 223.
TEST(OptionLayout, GroupsStackAndCollapsedGroupsShowTheirHeaderOnly) {
  std::vector<TOptionGroupBox> g = {{1, 1, 100}, {10, 2, 80}, {2, 0, 60}, {3, 1, 50}};
  const int total = LayoutOptionGroups(g, 186, 0);
  EXPECT_EQ(g[0].Top, 12);
  // The width is 186 minus 24; with a 17-wide bar it is 186-24-17 = 145.
  EXPECT_EQ(g[0].Width, 162);
  EXPECT_EQ(g[1].Top, 124);
  EXPECT_FALSE(g[1].ListVisible);
  EXPECT_EQ(g[3].Top, 124 + 25 + 12);
  EXPECT_EQ(total, (100 + 12) + (25 + 12) + (50 + 12) + 12);
  std::vector<TOptionGroupBox> withBar = {{1, 1, 100}};
  LayoutOptionGroups(withBar, 186, 17);
  EXPECT_EQ(withBar[0].Width, 145);
}

// Duplicate checks are case-sensitive: "Wang" and "sales" pass beside "wang" and "Sales". Lengths
// are counted in code page 936 bytes, so 20 ASCII letters or ten Han characters (20 bytes) fail,
// while nine Han characters (18 bytes) pass the 19-byte limit.
TEST(AccountChecks, Table) {
  const TAccountNames names{{"wang", "li"}, {"Sales"}};
  const std::string longName(20, 'a');
  const std::string tenHan = "一二三四五六七八九十";  // 20 bytes in code page 936
  const std::string nineHan = "一二三四五六七八九";   // 18 bytes
  const struct {
    TAccountOp op;
    TAccountInput in;
    const char* message;  // nullptr: accepted
    const char* caption;
  } cases[] = {
      {TAccountOp::AddUser, {"zhao", "pw", 2, true}, nullptr, nullptr},
      {TAccountOp::AddUser, {"", "pw", 2, true}, "请输入所有的选项。", "错误"},
      {TAccountOp::AddUser, {"zhao", "", 2, true}, "请输入所有的选项。", "错误"},
      {TAccountOp::AddUser, {"zhao", "pw", -1, true}, "请输入所有的选项。", "错误"},
      {TAccountOp::AddUser, {"zhao", "pw", 2, false}, "请输入所有的选项。", "错误"},
      {TAccountOp::AddUser, {"zhao qian", "pw", 2, true}, "该用户名中存在空格，请确认后再试。", "错误"},
      {TAccountOp::AddUser, {"wang", "pw", 2, true}, "该用户名已经存在，请使用其他用户名", "已存在"},
      {TAccountOp::AddUser, {"Wang", "pw", 2, true}, nullptr, nullptr},
      {TAccountOp::AddUser, {longName, "pw", 2, true}, "用户名太长，最多19个字节（一个汉字占两个字节）。", "错误"},
      {TAccountOp::AddUser, {tenHan, "pw", 2, true}, "用户名太长，最多19个字节（一个汉字占两个字节）。", "错误"},
      {TAccountOp::AddUser, {nineHan, "pw", 2, true}, nullptr, nullptr},
      {TAccountOp::AddUser, {"zhao", longName, 2, true}, "密码太长，最多19个字节（一个汉字占两个字节）。", "错误"},
      {TAccountOp::AddUser, {"\xF0\x9F\x98\x80", "pw", 2, true}, "用户名中有无法保存的字符，请换用其他字符。", "错误"},
      {TAccountOp::ModifyUser, {"wang", "", 1, true}, nullptr, nullptr},
      {TAccountOp::ModifyUser, {"wang", "", -1, true}, "请输入用户名、用户所属类型和部门。", "错误"},
      {TAccountOp::DeleteUser, {"", "", -1, false}, nullptr, nullptr},
      {TAccountOp::AddDepartment, {"", "", -1, false}, "请输入部门名称。", "错误"},
      {TAccountOp::AddDepartment, {"R D", "", -1, false}, "该部门名称中存在空格，请确认后再试。", "错误"},
      {TAccountOp::AddDepartment, {"Sales", "", -1, false}, "该部门名称已经存在，请使用其他部门名称", "已存在"},
      {TAccountOp::AddDepartment, {"sales", "", -1, false}, nullptr, nullptr},
      {TAccountOp::ModifyDepartment, {"Sales", "", -1, false}, "该部门名称已经存在，请使用其他部门名称", "已存在"},
      {TAccountOp::DeleteDepartment, {"Sales", "", -1, false}, nullptr, nullptr},
  };
  // A row without a message must be accepted; otherwise both the message and the caption must
  // match.
  for (const auto& c : cases) {
    const auto r = CheckAccountInput(c.op, c.in, names);
    if (!c.message) {
      EXPECT_FALSE(r) << c.in.Name << ": " << (r ? r->Message : "");
      continue;
    }
    ASSERT_TRUE(r) << c.in.Name;
    EXPECT_EQ(r->Message, c.message) << c.in.Name;
    EXPECT_EQ(r->Caption, c.caption) << c.in.Name;
  }
  // The log line joins the operation, the quoted name and the result text.
  EXPECT_EQ(AccountLogLine(TAccountOp::AddUser, "wang", "操作成功。"), "添加用户“wang”操作，操作成功。");
}

// The addresses follow a blank line, one per line, and the sentence ends with a full-width stop.
// GetLocalAddresses must find at least one address on the test machine.
TEST(LocalAddresses, Sentence) {
  EXPECT_EQ(LocalAddressesSentence({"10.0.0.1", "192.168.1.2"}),
            "您的当前IP地址是：\n\n10.0.0.1\n192.168.1.2。");
  EXPECT_FALSE(GetLocalAddresses().empty());
}

// The destination "new" does not exist beforehand and is made by the move. The source is given
// with a trailing slash.
TEST(FolderMove, MovesEverythingOrNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir / "old");
  WriteFile(dir / "old/A.QLRY", "a");
  WriteFile(dir / "old/B.QLRY", "b");
  WriteFile(dir / "old/DbFiles.dat", "list");
  auto r = MoveFolderFiles(dir / "old/", dir / "new");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Moved.size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(dir / "new/A.QLRY"));
  EXPECT_FALSE(std::filesystem::exists(dir / "old/A.QLRY"));

  // A name taken in the destination: nothing moves, nothing is replaced.
  std::filesystem::create_directories(dir / "third");
  WriteFile(dir / "third/B.QLRY", "other");
  // "third" already holds a B.QLRY, so the check fails before anything moves. FailedFile names the
  // clash, and the existing file keeps its text "other".
  r = MoveFolderFiles(dir / "new", dir / "third");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.FailedFile, "B.QLRY");
  EXPECT_TRUE(std::filesystem::exists(dir / "new/A.QLRY"));
  EXPECT_TRUE(std::filesystem::exists(dir / "new/B.QLRY"));
  std::ifstream kept(dir / "third/B.QLRY");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "other");
  // The same folder, with or without a trailing slash, counts as no move and succeeds.
  EXPECT_TRUE(MoveFolderFiles(dir / "new", dir / "new/").Ok) << "the same folder is no move";
}

TEST(FolderMove, AFailedMovePutsBackWhatMoved) {
  TempDir dir;
  std::filesystem::create_directories(dir / "old");
  WriteFile(dir / "old/A.QLRY", "a");
  WriteFile(dir / "old/Z.QLRY", "z");
  // A destination folder that cannot take files (when not run as a user who
  // may write anywhere).
  std::filesystem::create_directories(dir / "locked");
  // The folder is made read-and-enter only for its owner, so no file can be created in it.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
  const auto r = MoveFolderFiles(dir / "old", dir / "locked");
  // Write access is given back before any assertion or skip, so the temporary folder can still be
  // removed afterwards.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  if (r.Ok) GTEST_SKIP() << "this user may write into read-only folders";
  EXPECT_TRUE(std::filesystem::exists(dir / "old/A.QLRY"));
  EXPECT_TRUE(std::filesystem::exists(dir / "old/Z.QLRY"));
  // After the failure, every file is back in "old" and Moved reports nothing moved.
  EXPECT_TRUE(r.Moved.empty());
}

}  // namespace
}  // namespace server
