// The console's user page changing and removing what exists: a department
// renamed and deleted, a user's type, department and password changed and
// the user deleted; each only after the administrator said Yes, each seen
// by QuillAPI and by a client logging in over loopback.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "foundation/AccountLists.h"
#include "foundation/ProtocolWords.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/tests/ConsoleTestSupport.h"

namespace server::testing {
namespace {

class ConsoleAccountEditsTest : public UserPageTest {
 protected:
  void SetUp() override {
    UserPageTest::SetUp();
    Find<QLineEdit>("Edit_UserName")->setText("qian");
    Find<QLineEdit>("Edit_Password")->setText("old-pw");
    Find<QComboBox>("ComboBox_UserType")->setCurrentIndex(2);
    Department()->setCurrentIndex(Department()->findText("Ops"));
    Find<QPushButton>("User_Add_Btn")->click();
    ASSERT_NE(User("qian"), nullptr);
    dialogs_.boxes.clear();
  }
  QComboBox* Department() { return Find<QComboBox>("ComboBox_DepID"); }
  // QuillAPI's own record of the user (not the page's copy).
  std::optional<foundation::tagUSERINFO> users_;
  const foundation::tagUSERINFO* User(const std::string& name) {
    users_.reset();
    for (const auto& u : foundation::ParseUserList(srv_->Api().GetUserList()))
      if (u.Info.UserName == name) users_ = u.Info;
    return users_ ? &*users_ : nullptr;
  }
  // Logs in and out again (the server takes one session per user).
  bool LogsIn(const std::string& user, const std::string& password) {
    const Reply r = Op(user, "LOGIN", {{"Password", password}});
    if (r.Code() <= 0) return false;
    Op(user, "LOGOUT", {{foundation::USERID, r["UID"]}});
    return true;
  }
};

TEST_F(ConsoleAccountEditsTest, ADepartmentIsRenamedOnlyAfterYesAndDeletedOnceEmpty) {
  const std::string ops = DeptId("Ops");
  Click("ListBox_DepID", "Ops");
  Find<QLineEdit>("Edit_Dept")->setText("Ops2");
  dialogs_.answers = {platform::IDNO};
  Find<QPushButton>("Dept_Mod_Btn")->click();
  EXPECT_EQ(DeptId("Ops"), ops) << "No keeps the name";
  EXPECT_TRUE(DeptId("Ops2").empty());

  Find<QPushButton>("Dept_Mod_Btn")->click();
  EXPECT_EQ(DeptId("Ops2"), ops) << "renamed in place, the id kept";
  EXPECT_TRUE(DeptId("Ops").empty());
  EXPECT_EQ(User("qian")->DeptID, ops) << "its staff stays in it";
  EXPECT_NE(Department()->findText("Ops2"), -1) << "the user box's list follows";

  // With staff it stays; once the user moved away it goes.
  Click("ListBox_DepID", "Ops2");
  dialogs_.boxes.clear();
  Find<QPushButton>("Dept_Del_Btn")->click();
  EXPECT_EQ(DeptId("Ops2"), ops);
  ASSERT_FALSE(dialogs_.boxes.empty());

  Click("ListBox_User", "qian");
  Department()->setCurrentIndex(Department()->findText("Sales"));
  Find<QPushButton>("User_Mod_Btn")->click();
  ASSERT_EQ(User("qian")->DeptID, DeptId("Sales"));
  Click("ListBox_DepID", "Ops2");
  dialogs_.answers = {platform::IDNO};
  Find<QPushButton>("Dept_Del_Btn")->click();
  EXPECT_EQ(DeptId("Ops2"), ops) << "No keeps it";
  Click("ListBox_DepID", "Ops2");
  Find<QPushButton>("Dept_Del_Btn")->click();
  EXPECT_TRUE(DeptId("Ops2").empty());
  EXPECT_FALSE(DeptId("Sales").empty()) << "only the chosen one goes";
  EXPECT_EQ(Department()->findText("Ops2"), -1);
}

TEST_F(ConsoleAccountEditsTest, AUserIsChangedAndDeletedOnlyAfterYes) {
  ASSERT_TRUE(LogsIn("qian", "old-pw"));
  // No: nothing changes.
  Click("ListBox_User", "qian");
  Find<QComboBox>("ComboBox_UserType")->setCurrentIndex(1);
  Find<QLineEdit>("Edit_Password")->setText("new-pw");
  dialogs_.answers = {platform::IDNO};
  Find<QPushButton>("User_Mod_Btn")->click();
  EXPECT_EQ(User("qian")->UserType, 2);
  EXPECT_TRUE(LogsIn("qian", "old-pw"));

  // Yes: the type and the password change together.
  Find<QPushButton>("User_Mod_Btn")->click();
  EXPECT_EQ(User("qian")->UserType, 1);
  EXPECT_TRUE(LogsIn("qian", "new-pw"));
  EXPECT_FALSE(LogsIn("qian", "old-pw"));
  EXPECT_EQ(Find<QLineEdit>("Edit_UserName")->text(), "") << "emptied after success";

  // Changing only the type with the password box left empty keeps the
  // password.
  Click("ListBox_User", "qian");
  ASSERT_TRUE(Find<QLineEdit>("Edit_Password")->text().isEmpty());
  Find<QComboBox>("ComboBox_UserType")->setCurrentIndex(2);
  Find<QPushButton>("User_Mod_Btn")->click();
  EXPECT_EQ(User("qian")->UserType, 2);
  EXPECT_TRUE(LogsIn("qian", "new-pw"));

  // Delete: No keeps the user, Yes removes it and its login; other users stay.
  Click("ListBox_User", "qian");
  dialogs_.answers = {platform::IDNO};
  Find<QPushButton>("User_Del_Btn")->click();
  EXPECT_NE(User("qian"), nullptr);
  Click("ListBox_User", "qian");
  Find<QPushButton>("User_Del_Btn")->click();
  EXPECT_EQ(User("qian"), nullptr);
  EXPECT_FALSE(LogsIn("qian", "new-pw"));
  EXPECT_NE(User("wang"), nullptr);
  EXPECT_TRUE(LogsIn("wang", "pw"));
  EXPECT_TRUE(Find<QListWidget>("ListBox_User")->findItems("qian", Qt::MatchStartsWith).isEmpty());
}

}  // namespace
}  // namespace server::testing
