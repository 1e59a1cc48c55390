/*
 * Builds the users and departments page as two groups side by side, each with a list, edit boxes
 * and Add, Modify and Delete buttons wired to the page's methods. LoadUserPage pulls both lists
 * from QuillAPI through context_.Api() into the shared TConsoleAccounts and fills the widgets from
 * it. Each list item carries its ID in Qt::UserRole, which the click handlers and the operations
 * read back. Each operation reads the boxes through Input, checks them with CheckAccountInput, may
 * ask for confirmation, then hands a tagUSERRECORD to Call, which logs the result and either
 * reloads the page or keeps what was typed. Modify and Delete are enabled only by a click on a
 * list item, and each operation turns off its own group's pair again before its call.
 */
#include "server/ui/UserPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "foundation/AccountLists.h"
#include "quillapi/UserRecord.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"

namespace server {

namespace {

// Every text from the accounts and from QuillAPI passes through here as UTF-8.
QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// Gives each button an object name, as every other widget on the page has.
QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

TUserPage::TUserPage(const TConsoleContext& context, TConsoleAccounts& accounts, QWidget* parent)
    : QWidget(parent), context_(context), accounts_(accounts) {
  setObjectName("Page_User");
  auto* layout = new QHBoxLayout(this);

  auto* deptBox = new QGroupBox(QStringLiteral("部门管理"), this);
  auto* dl = new QGridLayout(deptBox);
  deptList_ = new QListWidget(deptBox);
  deptList_->setObjectName("ListBox_DepID");
  // The list spans the three columns above the name row and the three buttons.
  dl->addWidget(deptList_, 0, 0, 1, 3);
  dl->addWidget(new QLabel(QStringLiteral("部门名称："), deptBox), 1, 0);
  deptName_ = new QLineEdit(deptBox);
  deptName_->setObjectName("Edit_Dept");
  dl->addWidget(deptName_, 1, 1, 1, 2);
  deptAdd_ = Button("Dept_Add_Btn", QStringLiteral("添加"), deptBox);
  deptMod_ = Button("Dept_Mod_Btn", QStringLiteral("修改"), deptBox);
  deptDel_ = Button("Dept_Del_Btn", QStringLiteral("删除"), deptBox);
  dl->addWidget(deptAdd_, 2, 0);
  dl->addWidget(deptMod_, 2, 1);
  dl->addWidget(deptDel_, 2, 2);
  layout->addWidget(deptBox, 1);

  auto* userBox = new QGroupBox(QStringLiteral("用户管理"), this);
  auto* ul = new QGridLayout(userBox);
  userList_ = new QListWidget(userBox);
  userList_->setObjectName("ListBox_User");
  ul->addWidget(userList_, 0, 0, 1, 3);
  ul->addWidget(new QLabel(QStringLiteral("用户名："), userBox), 1, 0);
  userName_ = new QLineEdit(userBox);
  userName_->setObjectName("Edit_UserName");
  ul->addWidget(userName_, 1, 1, 1, 2);
  ul->addWidget(new QLabel(QStringLiteral("密码："), userBox), 2, 0);
  password_ = new QLineEdit(userBox);
  password_->setObjectName("Edit_Password");
  // Input passes the password text on as typed, including when it is left empty.
  password_->setEchoMode(QLineEdit::Password);
  password_->setToolTip(QStringLiteral("不需要修改则留空。"));
  ul->addWidget(password_, 2, 1, 1, 2);
  ul->addWidget(new QLabel(QStringLiteral("用户类型："), userBox), 3, 0);
  userType_ = new QComboBox(userBox);
  userType_->setObjectName("ComboBox_UserType");
  // The combo index is used directly as the UserType number (0, 1, 2), both in Input and in
  // UserClicked. The order of these items therefore ties each caption to its number.
  userType_->addItems({QStringLiteral("管理员"), QStringLiteral("高级用户"), QStringLiteral("普通用户")});
  // With no type chosen, Input reports UserType -1 until one is picked.
  userType_->setCurrentIndex(-1);
  ul->addWidget(userType_, 3, 1, 1, 2);
  ul->addWidget(new QLabel(QStringLiteral("所属部门："), userBox), 4, 0);
  userDept_ = new QComboBox(userBox);
  userDept_->setObjectName("ComboBox_DepID");
  ul->addWidget(userDept_, 4, 1, 1, 2);
  userAdd_ = Button("User_Add_Btn", QStringLiteral("添加"), userBox);
  userMod_ = Button("User_Mod_Btn", QStringLiteral("修改"), userBox);
  userDel_ = Button("User_Del_Btn", QStringLiteral("删除"), userBox);
  ul->addWidget(userAdd_, 5, 0);
  ul->addWidget(userMod_, 5, 1);
  ul->addWidget(userDel_, 5, 2);
  layout->addWidget(userBox, 1);

  // Modify and Delete stay off until a list item is clicked, which gives them an ID to act on.
  deptMod_->setEnabled(false);
  deptDel_->setEnabled(false);
  userMod_->setEnabled(false);
  userDel_->setEnabled(false);

  // itemClicked fires on mouse clicks only, so moving the current item with the keyboard does not
  // refill the boxes or enable the buttons.
  connect(userList_, &QListWidget::itemClicked, this, [this] { UserClicked(); });
  connect(deptList_, &QListWidget::itemClicked, this, [this] { DepartmentClicked(); });
  connect(userAdd_, &QPushButton::clicked, this, [this] { AddUser(); });
  connect(userMod_, &QPushButton::clicked, this, [this] { ModifyUser(); });
  connect(userDel_, &QPushButton::clicked, this, [this] { DeleteUser(); });
  connect(deptAdd_, &QPushButton::clicked, this, [this] { AddDepartment(); });
  connect(deptMod_, &QPushButton::clicked, this, [this] { ModifyDepartment(); });
  connect(deptDel_, &QPushButton::clicked, this, [this] { DeleteDepartment(); });
}

// Without a QuillAPI module the accounts are loaded from an empty string rather than left as they
// were.
void TUserPage::LoadConsoleUsers() {
  TQuillAPI* api = context_.Api();
  accounts_.LoadUsers(api ? api->GetUserList() : std::string());
}

void TUserPage::LoadConsoleDepartments() {
  TQuillAPI* api = context_.Api();
  accounts_.LoadDepartments(api ? api->GetDepartmentList() : std::string());
}

// The department list and the user's department combo get the same entries in the same order, each
// carrying DeptID, so findData in UserClicked can map a user's DeptID back to a combo row.
void TUserPage::FillDepartmentBoxes() {
  deptList_->clear();
  userDept_->clear();
  for (const auto& d : accounts_.Departments()) {
    auto* item = new QListWidgetItem(Q(d.Name), deptList_);
    item->setData(Qt::UserRole, Q(d.DeptID));
    userDept_->addItem(Q(d.Name), Q(d.DeptID));
  }
  // No department is chosen afterwards, so Input reports HasDepartment false until one is picked.
  userDept_->setCurrentIndex(-1);
}

// Each row shows accounts_.UserLabel(id) but keeps the ID itself in UserRole, which SelectedUserId
// reads back.
void TUserPage::FillUserBox(const std::vector<std::string>& ids) {
  userList_->clear();
  for (const auto& id : ids) {
    auto* item = new QListWidgetItem(Q(accounts_.UserLabel(id)), userList_);
    item->setData(Qt::UserRole, Q(id));
  }
}

// The page is disabled for the length of the load. Unlike DepartmentClicked, which lists one
// department's staff, this fills the user list with every user ID.
void TUserPage::LoadUserPage() {
  setEnabled(false);
  LoadConsoleUsers();
  LoadConsoleDepartments();
  FillDepartmentBoxes();
  std::vector<std::string> ids;
  for (const auto& u : accounts_.Users()) ids.push_back(u.UserID);
  FillUserBox(ids);
  setEnabled(true);
}

// Returns an empty QString when no item is current.
QString TUserPage::SelectedUserId() const {
  auto* item = userList_->currentItem();
  return item ? item->data(Qt::UserRole).toString() : QString();
}

QString TUserPage::SelectedDepartmentId() const {
  auto* item = deptList_->currentItem();
  return item ? item->data(Qt::UserRole).toString() : QString();
}

// The buttons go off first, so a click on an ID that accounts_ does not find leaves them off and
// the boxes unchanged.
void TUserPage::UserClicked() {
  userMod_->setEnabled(false);
  userDel_->setEnabled(false);
  const auto* u = accounts_.FindUser(SelectedUserId().toStdString());
  if (!u) return;
  userName_->setText(Q(u->UserName));
  // A UserType outside 0..2 clears the combo. A DeptID not in the combo makes findData return -1,
  // which clears it too; the password box is left untouched.
  userType_->setCurrentIndex(u->UserType >= 0 && u->UserType <= 2 ? u->UserType : -1);
  userDept_->setCurrentIndex(userDept_->findData(Q(u->DeptID)));
  userMod_->setEnabled(true);
  userDel_->setEnabled(true);
}

// Shows only the clicked department's users and empties the user boxes, so a following AddUser
// starts blank.
void TUserPage::DepartmentClicked() {
  const std::string id = SelectedDepartmentId().toStdString();
  if (id.empty()) return;
  deptName_->setText(Q(accounts_.DepartmentLabel(id)));
  FillUserBox(accounts_.DepartmentUsers(id));
  userName_->clear();
  password_->clear();
  userType_->setCurrentIndex(-1);
  userDept_->setCurrentIndex(-1);
  deptMod_->setEnabled(true);
  deptDel_->setEnabled(true);
}

// For a user, all four user fields are read; for a department, only the name is read and the other
// fields keep their defaults.
TAccountInput TUserPage::Input(bool user) const {
  TAccountInput in;
  if (user) {
    in.Name = userName_->text().toStdString();
    in.Password = password_->text().toStdString();
    in.UserType = userType_->currentIndex();
    in.HasDepartment = userDept_->currentIndex() >= 0;
  } else {
    in.Name = deptName_->text().toStdString();
  }
  return in;
}

// True means the refusal was shown and the caller must stop before its call.
bool TUserPage::Refused(const std::optional<TAccountRefusal>& refusal) {
  if (!refusal) return false;
  ConsoleBox(this, Q(refusal->Message), Q(refusal->Caption), platform::MB_ICONERROR);
  return true;
}

// Without a module this returns nothing. An empty answer from api->Call counts as 0, which is a
// refusal. For example, a result of -3 with no error text shows the fallback message containing -3
// and returns -3. A positive result clears every edit box and reloads only the list of the changed
// kind, both in the server state and on the page.
std::optional<int> TUserPage::Call(TAccountOp op, TAccountExport which,
                                   const tagUSERRECORD& record, const QString& name) {
  TQuillAPI* api = context_.Api();
  if (!api) return std::nullopt;
  const int result = api->Call(which, record).value_or(0);
  const QString text = context_.ErrorText(result);
  context_.Log(Q(AccountLogLine(op, name.toStdString(), text.toStdString())));
  // The kind of operation decides which lists are reloaded; a department change leaves the page's
  // user list as it was.
  const bool user =
      op == TAccountOp::AddUser || op == TAccountOp::ModifyUser || op == TAccountOp::DeleteUser;
  if (result <= 0) {
    // Refused: said to the administrator; what was typed stays.
    ConsoleBox(this, text.isEmpty() ? QStringLiteral("操作没有完成（%1）。").arg(result) : text,
               QStringLiteral("错误"), platform::MB_ICONERROR);
    return result;
  }
  if (user)
    context_.Server->State().ReloadUsers();
  else
    context_.Server->State().ReloadDepartments();
  userName_->clear();
  password_->clear();
  deptName_->clear();
  userType_->setCurrentIndex(-1);
  userDept_->setCurrentIndex(-1);
  if (user) {
    LoadConsoleUsers();
    std::vector<std::string> ids;
    for (const auto& u : accounts_.Users()) ids.push_back(u.UserID);
    FillUserBox(ids);
  } else {
    LoadConsoleDepartments();
    FillDepartmentBoxes();
  }
  return result;
}

namespace {

// The record starts zeroed. DeptID comes from the combo's data through toInt, which gives 0 when
// no department is chosen. A name or password that ToRecordText cannot convert is stored as empty
// text.
tagUSERRECORD UserRecord(const TAccountInput& in, const QString& deptId) {
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  r.UserType = in.UserType;
  r.DeptID = deptId.toInt();
  quillapi::SetRecordText(r.Name, ToRecordText(in.Name).value_or(std::string()));
  quillapi::SetRecordText(r.Password, ToRecordText(in.Password).value_or(std::string()));
  return r;
}

}  // namespace

// No selection is needed to add. Modify and Delete go off before the call whatever its outcome, so
// a new click is needed before either can act again.
std::optional<int> TUserPage::AddUser() {
  const TAccountInput in = Input(true);
  TAccountNames names{accounts_.UserNames(), accounts_.DepartmentNames()};
  if (Refused(CheckAccountInput(TAccountOp::AddUser, in, names))) return std::nullopt;
  userMod_->setEnabled(false);
  userDel_->setEnabled(false);
  return Call(TAccountOp::AddUser, TAccountExport::UserAdd,
              UserRecord(in, userDept_->currentData().toString()), userName_->text());
}

// The isEnabled test stops a call made directly rather than through the button from acting while
// no user has been clicked.
std::optional<int> TUserPage::ModifyUser() {
  if (!userMod_->isEnabled()) return std::nullopt;
  const TAccountInput in = Input(true);
  TAccountNames names{accounts_.UserNames(), accounts_.DepartmentNames()};
  if (Refused(CheckAccountInput(TAccountOp::ModifyUser, in, names))) return std::nullopt;
  if (ConsoleBox(this, QStringLiteral("确认修改该用户信息吗？"), QStringLiteral("确认"),
                 platform::MB_ICONWARNING | platform::MB_YESNO) != platform::IDYES)
    return std::nullopt;
  userMod_->setEnabled(false);
  userDel_->setEnabled(false);
  return Call(TAccountOp::ModifyUser, TAccountExport::UserModfy,
              UserRecord(in, userDept_->currentData().toString()), userName_->text());
}

// Only the name is put in the record, and an empty name box stops before the question. The type
// combo is cleared even when the call is later refused.
std::optional<int> TUserPage::DeleteUser() {
  if (!userDel_->isEnabled()) return std::nullopt;
  const TAccountInput in = Input(true);
  if (in.Name.empty()) return std::nullopt;
  if (ConsoleBox(this, QStringLiteral("确认删除该用户吗？"), QStringLiteral("确认"),
                 platform::MB_ICONWARNING | platform::MB_YESNO) != platform::IDYES)
    return std::nullopt;
  userMod_->setEnabled(false);
  userDel_->setEnabled(false);
  userType_->setCurrentIndex(-1);
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(r.Name, ToRecordText(in.Name).value_or(std::string()));
  return Call(TAccountOp::DeleteUser, TAccountExport::UserDelete, r, userName_->text());
}

// The page is disabled only around the call and enabled again whatever the result, while Modify
// and Delete stay off.
std::optional<int> TUserPage::AddDepartment() {
  const TAccountInput in = Input(false);
  TAccountNames names{accounts_.UserNames(), accounts_.DepartmentNames()};
  if (Refused(CheckAccountInput(TAccountOp::AddDepartment, in, names))) return std::nullopt;
  setEnabled(false);
  deptMod_->setEnabled(false);
  deptDel_->setEnabled(false);
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(r.Name, *ToRecordText(in.Name));
  auto result = Call(TAccountOp::AddDepartment, TAccountExport::DeptAdd, r, deptName_->text());
  setEnabled(true);
  return result;
}

// The DeptID comes from the selected list item and the new name from the edit box.
std::optional<int> TUserPage::ModifyDepartment() {
  if (!deptMod_->isEnabled()) return std::nullopt;
  const TAccountInput in = Input(false);
  TAccountNames names{accounts_.UserNames(), accounts_.DepartmentNames()};
  if (Refused(CheckAccountInput(TAccountOp::ModifyDepartment, in, names))) return std::nullopt;
  if (ConsoleBox(this, QStringLiteral("确认修改该部门信息吗？"), QStringLiteral("确认"),
                 platform::MB_ICONWARNING | platform::MB_YESNO) != platform::IDYES)
    return std::nullopt;
  setEnabled(false);
  deptMod_->setEnabled(false);
  deptDel_->setEnabled(false);
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  r.DeptID = SelectedDepartmentId().toInt();
  quillapi::SetRecordText(r.Name, *ToRecordText(in.Name));
  auto result = Call(TAccountOp::ModifyDepartment, TAccountExport::DeptModfy, r, deptName_->text());
  setEnabled(true);
  return result;
}

// The input check here is given empty name lists. Without a module, the staff lookup is skipped,
// and Call then returns nothing after the question.
std::optional<int> TUserPage::DeleteDepartment() {
  if (!deptDel_->isEnabled()) return std::nullopt;
  const TAccountInput in = Input(false);
  TAccountNames names;
  if (Refused(CheckAccountInput(TAccountOp::DeleteDepartment, in, names))) return std::nullopt;
  const QString deptId = SelectedDepartmentId();
  // The staff as QuillAPI knows it now, not as the page last loaded it.
  if (TQuillAPI* api = context_.Api()) {
    // IDs are compared as strings, so a user's DeptID must match the list item's text exactly.
    for (const auto& u : foundation::ParseUserList(api->GetUserList()))
      if (u.Info.DeptID == deptId.toStdString()) {
        ConsoleBox(this,
                   QStringLiteral("该部门还有员工，请先把所有该部门的员工移至其它部门后再试。"),
                   QStringLiteral("错误"), platform::MB_ICONERROR);
        return std::nullopt;
      }
  }
  if (ConsoleBox(this,
                 QStringLiteral("确认删除该部门信息吗？\n如果只是修改名称，建议使用“修改”功能，\n"
                                "删除部门后，请手工修改相应部门的文档权限。"),
                 QStringLiteral("确认"), platform::MB_ICONWARNING | platform::MB_YESNO) !=
      platform::IDYES)
    return std::nullopt;
  setEnabled(false);
  deptMod_->setEnabled(false);
  deptDel_->setEnabled(false);
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  // Only the DeptID is sent for a delete; the name given to Call is used for the log line alone.
  r.DeptID = deptId.toInt();
  auto result = Call(TAccountOp::DeleteDepartment, TAccountExport::DeptDelete, r, deptName_->text());
  setEnabled(true);
  return result;
}

}  // namespace server
