/*
 * Tests the model behind the rights editor. Each test loads department and user lines through
 * Loaded(). Users move between each group's listed Persons and its Chosen list, by department or
 * one at a time. Build turns the chosen users into a rights text, which GetRightsLevel then reads
 * back, or it reports a name chosen in both groups.
 */
#include "client/core/RightsEditorModel.h"

#include <gtest/gtest.h>

#include "foundation/RightsLevel.h"

namespace client {
namespace {

using V = std::vector<AnsiString>;
constexpr auto RO = TRightsEditorModel::kReadOnly;
constexpr auto RW = TRightsEditorModel::kReadWrite;

TRightsEditorModel Loaded() {
  TRightsEditorModel m;
  // Blank and whitespace-only lines are skipped, and a field after the name is ignored, so there
  // are two departments and department 2 is "Sales".
  m.LoadDepartments("1:Office\n\n  \n2:Sales:extra\n");
  // The third field is the department: department 1 lists 7 and 12, and department 2 lists 30 and
  // 112.
  m.LoadUsers("7:1:1:Li\n12:2:1:Wang\n30:x:2:Zhao\n112:2:2:Sun\n");
  return m;
}

TEST(RightsEditorModelTest, ListsAndNames) {
  const TRightsEditorModel m = Loaded();
  ASSERT_EQ(m.Departments().size(), 2u);
  EXPECT_EQ(m.DepartmentName("2"), "Sales");
  EXPECT_EQ(m.DisplayName("30"), "Zhao");
  EXPECT_EQ(m.DisplayName("99"), "99") << "a user the list lacks shows as the id";
}

TEST(RightsEditorModelTest, ChoosingPersonsBuildsTheText) {
  TRightsEditorModel m = Loaded();
  EXPECT_TRUE(m.LocksEveryoneOut());
  m.ClickDepartment(RW, "1");
  EXPECT_EQ(m.Persons(RW), V({"7", "12"}));
  // ChooseAll moves everyone listed into the chosen group and leaves the list empty.
  EXPECT_TRUE(m.ChooseAll(RW));
  EXPECT_EQ(m.Persons(RW), V{});
  m.ClickDepartment(RO, "2");
  EXPECT_TRUE(m.ChoosePerson(RO, "30"));
  EXPECT_FALSE(m.ChoosePerson(RO, "30")) << "no longer listed";
  EXPECT_FALSE(m.LocksEveryoneOut());
  const auto built = m.Build();
  // The text begins with two line feeds, then a "2:id" line for each read-write user, a blank
  // line, and a "1:id" line for each read-only user. Users not listed, such as 31 and 112, read
  // level 3.
  EXPECT_EQ(built.Text, "\n\n2:7\n2:12\n\n1:30\n");
  EXPECT_FALSE(built.DuplicateName);
  struct Level {
    const char* id;
    int level;
  } levels[] = {{"7", 2}, {"12", 2}, {"30", 1}, {"31", 3}, {"112", 3}};
  for (const auto& l : levels) EXPECT_EQ(foundation::GetRightsLevel(built.Text, l.id), l.level) << l.id;
  // A department click leaves out who is chosen already.
  m.ClickDepartment(RO, "2");
  EXPECT_EQ(m.Persons(RO), V({"112"}));
}

TEST(RightsEditorModelTest, ShowingATextAndMovingBack) {
  TRightsEditorModel m = Loaded();
  m.ShowRights("\n\n2:12\n2:30\n\n1:7\n1:112\n");
  EXPECT_EQ(m.Chosen(RW), V({"12", "30"}));
  EXPECT_EQ(m.Chosen(RO), V({"7", "112"}));
  // "<<" takes every chosen person of the department, wherever they stand.
  EXPECT_TRUE(m.UnchooseDepartment(RW, "2"));
  EXPECT_EQ(m.Chosen(RW), V({"12"}));
  EXPECT_EQ(m.Persons(RW), V({"30"}));
  // The second call finds no one of department 2 left to move and returns false.
  EXPECT_FALSE(m.UnchooseDepartment(RW, "2"));
  EXPECT_TRUE(m.UnchoosePerson(RO, "7"));
  EXPECT_FALSE(m.UnchoosePerson(RO, "7"));
  EXPECT_EQ(m.Chosen(RO), V({"112"}));
  // 12 read-write and 112 read-only are no duplicate.
  EXPECT_FALSE(m.Build().DuplicateName);
}

TEST(RightsEditorModelTest, APersonInBothGroupsBuildsNothing) {
  TRightsEditorModel m = Loaded();
  m.ShowRights("\n\n2:12\n\n1:12\n");
  // The same user in both groups gives an empty text, with DuplicateName set to the display name:
  // "Wang" here, or the bare id "99" for a user the list lacks.
  const auto built = m.Build();
  EXPECT_EQ(built.Text, "");
  ASSERT_TRUE(built.DuplicateName);
  EXPECT_EQ(*built.DuplicateName, "Wang");
  m.ShowRights("\n\n2:99\n\n1:99\n");
  EXPECT_EQ(*m.Build().DuplicateName, "99");
  // Nobody chosen: three line feeds, every user shut out.
  m.ShowRights("");
  EXPECT_TRUE(m.LocksEveryoneOut());
  EXPECT_EQ(m.Build().Text, "\n\n\n");
}

}  // namespace
}  // namespace client
