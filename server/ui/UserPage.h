#pragma once
// The console's users and departments page (Page_User): the two lists with
// their edit boxes and the six operations (console actions 14 to 19), each
// with its checks and questions (server/ui/AccountChecks.h), a call to
// QuillAPI, a log line with the result's text, and then:
// - accepted: the server's cached lists are reloaded (GETUSERLIST and
//   GETDEPARTLIST answer the new lists at once), the boxes are emptied and
//   the page's lists reloaded;
// - refused: the refusal's text is shown to the administrator in a box and
//   the page keeps what was typed.
// Before a department is deleted its staff is looked up in QuillAPI's
// current user list, not in the page's copy.
//
// GUI thread only.

#include <QWidget>

#include "server/core/QuillAPIBinding.h"
#include "server/ui/AccountChecks.h"
#include "server/ui/ConsoleAccounts.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace server {

struct TConsoleContext;

class TUserPage : public QWidget {
  Q_OBJECT

 public:
  explicit TUserPage(const TConsoleContext& context, TConsoleAccounts& accounts,
                     QWidget* parent = nullptr);

  // Action 3: both lists from QuillAPI into the boxes.
  void LoadUserPage();
  void LoadConsoleUsers();
  void LoadConsoleDepartments();

  // Actions 14 to 19; each answers the QuillAPI result, or nothing when it
  // ended before the call (a check, a question, no module).
  std::optional<int> AddUser();
  std::optional<int> ModifyUser();
  std::optional<int> DeleteUser();
  std::optional<int> AddDepartment();
  std::optional<int> ModifyDepartment();
  std::optional<int> DeleteDepartment();

 private:
  void FillDepartmentBoxes();
  void FillUserBox(const std::vector<std::string>& ids);
  void UserClicked();
  void DepartmentClicked();
  bool Refused(const std::optional<TAccountRefusal>& refusal);
  std::optional<int> Call(TAccountOp op, TAccountExport which, const tagUSERRECORD& record,
                          const QString& name);
  QString SelectedUserId() const;
  QString SelectedDepartmentId() const;
  TAccountInput Input(bool user) const;

  const TConsoleContext& context_;
  TConsoleAccounts& accounts_;
  QListWidget* deptList_;
  QLineEdit* deptName_;
  QPushButton *deptAdd_, *deptMod_, *deptDel_;
  QListWidget* userList_;
  QLineEdit *userName_, *password_;
  QComboBox *userType_, *userDept_;
  QPushButton *userAdd_, *userMod_, *userDel_;
};

}  // namespace server
