/*
 * Checks how rights text is built from two id lists, read back one id at a time and parsed back
 * into the lists, and how user and department lines are split into records. BuildRightsText gives
 * a text and, when an id stands in both lists, the duplicate id instead of a text. GetRightsLevel
 * and ParseRightsText are run on the built text, so the build and read sides are held to one
 * format in both forms. Each test drives its checks from a table of cases or a fixed sample.
 */
#include <gtest/gtest.h>

#include "foundation/AccountLists.h"
#include "foundation/RightsLevel.h"
#include "foundation/RightsText.h"

using namespace foundation;

namespace {

// One table row: the lists to build from, the form, the expected text, and the id expected as
// duplicate. A row with a duplicate expects an empty text.
struct BuildCase {
  const char* name;
  TRightsLists lists;
  TRightsTextForm form;
  std::string text;
  std::optional<std::string> duplicate;
};

TEST(RightsText, BuildTable) {
  const auto C = TRightsTextForm::Client;
  const auto S = TRightsTextForm::Console;
  // Each listed id becomes a line "level:id": ids of the first list get 2, those of the second get
  // 1. Both forms start with two empty lines; the client form puts one more empty line before the
  // first list. Ids compare whole, so "12" and "112" do not clash.
  const BuildCase cases[] = {
      {"client rw 7 12 ro 30", {{"7", "12"}, {"30"}}, C, "\n\n2:7\n2:12\n\n1:30\n", {}},
      {"client nobody", {{}, {}}, C, "\n\n\n", {}},
      {"console ro 30", {{}, {"30"}}, S, "\n\n1:30\n", {}},
      {"console rw 7 ro 30", {{"7"}, {"30"}}, S, "\n\n2:7\n\n1:30\n", {}},
      {"console nobody", {{}, {}}, S, "\n\n", {}},
      {"12 rw and 112 ro is no duplicate", {{"12"}, {"112"}}, C, "\n\n2:12\n\n1:112\n", {}},
      {"duplicate refused", {{"7", "12"}, {"30", "12"}}, C, "", "12"},
      {"duplicate refused in console form", {{"7"}, {"7"}}, S, "", "7"},
  };
  for (const auto& c : cases) {
    // Both the text and the duplicate are checked for every row, so a refused build must also give
    // an empty text.
    const auto b = BuildRightsText(c.lists, c.form);
    EXPECT_EQ(b.Text, c.text) << c.name;
    EXPECT_EQ(b.DuplicateId, c.duplicate) << c.name;
  }
}

TEST(RightsText, BothFormsReadAlikeAndRoundTrip) {
  const TRightsLists lists{{"7", "12"}, {"30"}};
  for (auto form : {TRightsTextForm::Client, TRightsTextForm::Console}) {
    const AnsiString text = BuildRightsText(lists, form).Text;
    EXPECT_EQ(GetRightsLevel(text, "7"), 2);
    EXPECT_EQ(GetRightsLevel(text, "12"), 2);
    EXPECT_EQ(GetRightsLevel(text, "30"), 1);
    // When the lists name some ids, an id in neither list gets level 3.
    EXPECT_EQ(GetRightsLevel(text, "31"), 3);
    EXPECT_EQ(ParseRightsText(text), lists);
  }
  // Nobody listed shuts everybody out; the empty text lets everybody in.
  EXPECT_EQ(GetRightsLevel(BuildRightsText({}, TRightsTextForm::Console).Text, "7"), 3);
  // The empty text gives level 2 to any id, while a built text with empty lists gives 3.
  EXPECT_EQ(GetRightsLevel("", "7"), 2);
}

TEST(RightsText, ParseIgnoresOtherLines) {
  // A "2:" line feeds the first list and a "1:" line the second. Lines with any other level or no
  // colon are dropped. A third field is ignored ("2:5:x" gives "5"), and "1:" keeps an empty id.
  EXPECT_EQ(ParseRightsText("junk\n3:9\n1:4\n\n2:5:x\n1:"), (TRightsLists{{"5"}, {"4", ""}}));
  EXPECT_EQ(ParseRightsText(""), TRightsLists{});
}

TEST(AccountLists, UserLines) {
  // Seven lines give five users: the blank line and the empty line are skipped. Each record takes
  // the second field as the type, the fourth as the name and the third as the last member.
  const auto users = ParseUserList("1:0:1:admin\n5:x:3:Wang\n  \n\n7:1:2\n8: 1:2:Li Lei\n9:2:4:a:b\n");
  ASSERT_EQ(users.size(), 5u);
  struct {
    const char* id;
    tagUSERINFO info;
  } const expected[] = {
      {"1", {0, "admin", "1"}},
      {"5", {2, "Wang", "3"}},      // a type that is no number counts as 2
      {"7", {1, "", "2"}},          // missing name
      {"8", {2, "Li Lei", "2"}},    // fields untrimmed: " 1" is no number
      {"9", {2, "a", "4"}},         // only four fields read
  };
  for (std::size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ(users[i].UserID, expected[i].id);
    EXPECT_EQ(users[i].Info, expected[i].info) << expected[i].id;
  }
}

TEST(AccountLists, DepartmentLines) {
  // Five lines give four departments because the line holding a single blank is skipped. A third
  // field is ignored, "2:" gives an empty name, and the name's bytes are kept as they are.
  const auto depts = ParseDepartmentList("1:Sales\n4:Sales:extra\n \n2:\n3:\xC8\xCB\xCA\xC2");
  ASSERT_EQ(depts.size(), 4u);
  EXPECT_EQ(depts[1].DeptID, "4");
  EXPECT_EQ(depts[1].Name, "Sales");
  EXPECT_EQ(depts[2].Name, "");
  EXPECT_EQ(depts[3].Name, "\xC8\xCB\xCA\xC2");
}

}  // namespace
