/*
 * Builds the rights dialog: for each of the read-only and read-write groups, a department list, a
 * person list and a chosen list with four move buttons, plus copy, paste, sub-article, OK and
 * cancel buttons. Departments, persons and choices are kept in TRightsEditorModel. Each action
 * changes the model first, then FillPersons redraws that group's two person lists from it. The
 * data arrives after the first show: showEvent starts a single-shot 500 ms timer, and its Load
 * fetches departments and users from the server, applies the starting rights text and asks the
 * host about paste and sub-articles. The finished text comes from model_.Build, checked for names
 * present in both groups and for a list that locks everyone out.
 */
#include "client/dialogs/Rightsfrm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/ClientTexts.h"
#include "client/dialogs/QtText.h"
#include "foundation/AutoCursor.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"

namespace client {
namespace {

using TGroup = TRightsEditorModel::TGroup;
// Both groups are handled in this order wherever they are filled.
constexpr TGroup kGroups[2] = {TRightsEditorModel::kReadOnly, TRightsEditorModel::kReadWrite};

// The control names of a group: "LBRO..." / "LBRW...", "BtnRO..." / "BtnRW...".
QString Name(TGroup g, const char* prefix, const char* rest) {
  // For example, kReadWrite with prefix "LB" and rest "AllDep" gives "LBRWAllDep".
  return QString::fromLatin1(prefix) + (g == TRightsEditorModel::kReadOnly ? "RO" : "RW") +
         QString::fromLatin1(rest);
}

QListWidget* AddList(QWidget* parent, const QString& name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setFixedWidth(132);
  list->setUniformItemSizes(true);
  list->setStyleSheet(QStringLiteral("QListWidget::item { height: 16px; padding-left: 2px; }"));
  return list;
}

QPushButton* AddButton(QWidget* parent, const QString& name, const QString& caption,
                       const QString& hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setFixedWidth(36);
  return b;
}

// The id of the list's current item ("" for none).
AnsiString CurrentId(QListWidget* list) {
  QListWidgetItem* item = list->currentItem();
  // Ids are kept under Qt::UserRole as Qt text and are turned back into ANSI here.
  return item ? AText(item->data(Qt::UserRole).toString()) : AnsiString();
}

}  // namespace

TRightsForm::TRightsForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                         IRightsHost* host, const TRightsFormContext& context,
                         const AnsiString& openRights)
    : QDialog(owner),
      link_(link),
      prompter_(prompter),
      host_(host),
      context_(context),
      initial_(openRights) {
  setObjectName(QStringLiteral("RightsForm"));
  setWindowTitle(QStringLiteral("设置标题权限"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QLabel(QStringLiteral("设置当前所选文章的权限："), this);
  top->setObjectName(QStringLiteral("Label1"));
  layout->addWidget(top);
  for (TGroup g : {TRightsEditorModel::kReadOnly, TRightsEditorModel::kReadWrite}) {
    auto* box = new QGroupBox(g == TRightsEditorModel::kReadOnly
                                  ? QStringLiteral("只读权限的用户：")
                                  : QStringLiteral("可读写权限的用户："),
                              this);
    box->setObjectName(Name(g, "GroupBox", ""));
    BuildGroup(g, box);
    layout->addWidget(box);
  }
  auto* buttons = new QHBoxLayout;
  const auto add = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    buttons->addWidget(b);
    return b;
  };
  copyBtn_ = add("CopyOpenRightsBtn", QStringLiteral("复制当前权限"));
  pasteBtn_ = add("PasteOpenRightsBtn", QStringLiteral("粘贴权限"));
  subNodesBtn_ = add("SetSubNodeOpenRightsBtn", QStringLiteral("设置子文章权限"));
  buttons->addStretch(1);
  okBtn_ = add("OKBtn", QStringLiteral("确定"));
  auto* cancel = add("CancelBtn", QStringLiteral("取消"));
  layout->addLayout(buttons);
  // All four start disabled. Load enables paste and sub-article from the host's answers, and a
  // chosen-person change enables OK and copy.
  for (QPushButton* b : {copyBtn_, pasteBtn_, subNodesBtn_, okBtn_}) b->setEnabled(false);
  okBtn_->setDefault(true);
  connect(copyBtn_, &QPushButton::clicked, this, &TRightsForm::CopyOpenRightsBtnClick);
  connect(pasteBtn_, &QPushButton::clicked, this, &TRightsForm::PasteOpenRightsBtnClick);
  connect(subNodesBtn_, &QPushButton::clicked, this, &TRightsForm::SetSubNodeOpenRightsBtnClick);
  connect(okBtn_, &QPushButton::clicked, this, &TRightsForm::OKBtnClick);
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Timer1"));
  timer_->setSingleShot(true);
  timer_->setInterval(500);
  connect(timer_, &QTimer::timeout, this, &TRightsForm::Load);
  // The size is fixed before the lists are filled. The lists have a fixed width and the group
  // boxes a fixed height, so filling them does not change the size.
  setFixedSize(sizeHint());
}

void TRightsForm::BuildGroup(TGroup g, QWidget* box) {
  auto* row = new QHBoxLayout(box);
  Boxes& b = boxes_[g];
  b.departments = AddList(box, Name(g, "LB", "AllDep"));
  b.persons = AddList(box, Name(g, "LB", "AllPersons"));
  b.chosen = AddList(box, Name(g, "LB", "SelectedPersons"));
  auto* column = new QVBoxLayout;
  column->addStretch(1);
  auto* add = AddButton(box, Name(g, "Btn", "AddPerson"), QStringLiteral(">"),
                        QStringLiteral("添加所选的人员"));
  auto* addAll = AddButton(box, Name(g, "Btn", "AddAllPersons"), QStringLiteral(">>"),
                           QStringLiteral("添加所有的人员"));
  auto* delAll = AddButton(box, Name(g, "Btn", "DelAllPerson"), QStringLiteral("<<"),
                           QStringLiteral("删除所有本部门的人员"));
  auto* del = AddButton(box, Name(g, "Btn", "DelSelectedPerson"), QStringLiteral("<"),
                        QStringLiteral("删除所选的人员"));
  for (QPushButton* button : {add, addAll, delAll, del}) column->addWidget(button);
  column->addStretch(1);
  row->addWidget(b.departments);
  row->addWidget(b.persons);
  row->addLayout(column);
  row->addWidget(b.chosen);
  box->setFixedHeight(150);

  // Only a mouse click on a department shows its persons; moving the current row with the keyboard
  // does not.
  connect(b.departments, &QListWidget::itemClicked, this, [this, g](QListWidgetItem* item) {
    ClickDepartment(g, AText(item->data(Qt::UserRole).toString()));
  });
  connect(add, &QPushButton::clicked, this, [this, g] { AddPerson(g); });
  connect(addAll, &QPushButton::clicked, this, [this, g] { AddAllPersons(g); });
  connect(delAll, &QPushButton::clicked, this, [this, g] { DelDepartmentPersons(g); });
  connect(del, &QPushButton::clicked, this, [this, g] { DelSelectedPerson(g); });
  connect(b.persons, &QListWidget::itemDoubleClicked, this, [this, g] { AddPerson(g); });
  connect(b.chosen, &QListWidget::itemDoubleClicked, this, [this, g] { DelSelectedPerson(g); });
}

void TRightsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // shown_ makes only the first show start the timer, so hiding and showing again does not reload.
  if (shown_) return;
  shown_ = true;
  // Painted first; the lists come a moment later.
  timer_->start();
}

int TRightsForm::Box(const char* utf8Text, const char* utf8Caption, unsigned type) {
  return prompter_.MessageBox(A(utf8Text), A(utf8Caption), type);
}

// Returns 1 with the decoded text, 0 when the server refused, and -1 when no usable reply came.
// The request names the opened database under the op's own key, and the reply's field of the same
// key is Base64-decoded.
int TRightsForm::RequestList(const char* op, AnsiString& text) {
  TRequestMessage request(op);
  request.Add(foundation::USERNAME, context_.UserName).Add(op, context_.OpenedDBName);
  const TServerReply reply =
      link_.Exchange(request, context_.SVRAddress, TServerPort::Request, true);
  // No reply: the link has shown its box; the dialog goes on without the list.
  if (!reply.Arrived || !reply.HasRoot) return -1;
  if (reply.ReturnValue != 1) return 0;
  text = platform::Base64Decode(reply.Field(op));
  return 1;
}

void TRightsForm::Load() {
  // Stopping the timer and checking loaded_ keep Load to a single run even if it is called before
  // the timer fires.
  timer_->stop();
  if (loaded_) return;
  loaded_ = true;
  foundation::TAutoCursor hourglass;
  // The dialog stays disabled and titled as busy through both requests. No path returns early, so
  // the title and the enabled state are always restored at the end.
  setEnabled(false);
  setWindowTitle(QStringLiteral("正在获取相关信息..."));
  AnsiString text;
  int got = RequestList(foundation::GETDEPARTLIST, text);
  // For -1 no box is shown, because the link has already shown its own.
  if (got == 1)
    model_.LoadDepartments(text);
  else if (got == 0)
    Box("无法取得部门列表！\n请与管理员联系，或者稍候再试。", "错误",
        platform::MB_OK | platform::MB_ICONERROR);
  text.clear();
  got = RequestList(foundation::GETUSERLIST, text);
  if (got == 1)
    model_.LoadUsers(text);
  else if (got == 0)
    Box("无法取得人员列表！\n请与管理员联系，或者稍候再试。", "错误",
        platform::MB_OK | platform::MB_ICONERROR);
  // The starting rights are applied whatever the two requests returned.
  model_.ShowRights(initial_);
  FillDepartments();
  for (TGroup g : kGroups) FillPersons(g);
  // Without a host, paste and sub-article stay disabled.
  if (host_) {
    copied_ = host_->GetCopiedOpenRights();
    pasteBtn_->setEnabled(!copied_.empty());
    subNodesBtn_->setEnabled(host_->SelectedNodeHasChildren());
  }
  setWindowTitle(QStringLiteral("设置标题权限"));
  setEnabled(true);
}

void TRightsForm::FillDepartments() {
  for (TGroup g : kGroups) {
    QListWidget* list = boxes_[g].departments;
    list->clear();
    for (const auto& d : model_.Departments()) {
      auto* item = new QListWidgetItem(QText(d.Name), list);
      item->setData(Qt::UserRole, QText(d.DeptID));
    }
  }
}

void TRightsForm::FillPersons(TGroup g) {
  const auto fill = [this](QListWidget* list, const std::vector<AnsiString>& ids) {
    // The current item's id is remembered and selected again if it is still in the refilled list.
    const AnsiString current = CurrentId(list);
    list->clear();
    for (const AnsiString& id : ids) {
      auto* item = new QListWidgetItem(QText(model_.DisplayName(id)), list);
      item->setData(Qt::UserRole, QText(id));
      if (id == current) list->setCurrentItem(item);
    }
  };
  fill(boxes_[g].persons, model_.Persons(g));
  fill(boxes_[g].chosen, model_.Chosen(g));
}

// Only adding or removing single or all persons calls this. Clicking a department or removing a
// department's persons leaves OK and copy as they were.
void TRightsForm::Moved() {
  okBtn_->setEnabled(true);
  copyBtn_->setEnabled(true);
}

void TRightsForm::ClickDepartment(TGroup g, const AnsiString& deptId) {
  model_.ClickDepartment(g, deptId);
  FillPersons(g);
}

void TRightsForm::AddPerson(TGroup g) {
  // When the model declines, for example with no current person (an empty id), nothing is redrawn.
  if (!model_.ChoosePerson(g, CurrentId(boxes_[g].persons))) return;
  FillPersons(g);
  Moved();
}

void TRightsForm::AddAllPersons(TGroup g) {
  model_.ChooseAll(g);
  FillPersons(g);
  Moved();
}

void TRightsForm::DelDepartmentPersons(TGroup g) {
  const AnsiString dept = CurrentId(boxes_[g].departments);
  if (dept.empty()) return;
  model_.UnchooseDepartment(g, dept);
  FillPersons(g);
}

void TRightsForm::DelSelectedPerson(TGroup g) {
  if (!model_.UnchoosePerson(g, CurrentId(boxes_[g].chosen))) return;
  FillPersons(g);
  Moved();
}

AnsiString TRightsForm::BuildRightsText() {
  const TRightsEditorModel::TBuilt built = model_.Build();
  // The box names the duplicated user, and the empty return stops OK and sub-article.
  if (built.DuplicateName) {
    prompter_.MessageBox(
        A("用户“") + *built.DuplicateName +
            A("”同时存在只读权限列表和可读写权限列表中，\n请确认后再重试。"),
        A("权限重复"), platform::MB_OK | platform::MB_ICONERROR);
    return AnsiString();
  }
  return built.Text;
}

bool TRightsForm::ConfirmLockOut() {
  // No is the default button, so pressing Enter keeps the dialog open.
  if (!model_.LocksEveryoneOut()) return true;
  return Box("权限列表中没有任何用户：确定后所有用户（包括您自己）都将无法打开这个标题。\n"
             "您确认要这样设置吗？",
             "提示", platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2) ==
         platform::IDYES;
}

void TRightsForm::OKBtnClick() {
  const AnsiString text = BuildRightsText();
  if (text.empty() || !ConfirmLockOut()) return;
  result_ = text;
  done(1);
}

void TRightsForm::CopyOpenRightsBtnClick() {
  // Copy passes the built text to the host without the lock-out question.
  result_ = BuildRightsText();
  if (host_) host_->SetCopiedOpenRights(result_);
}

void TRightsForm::PasteOpenRightsBtnClick() {
  // Paste shows the copied rights but does not call Moved, so OK keeps its state. OK builds
  // result_ afresh from the model anyway.
  result_ = copied_;
  model_.ShowRights(copied_);
  for (TGroup g : kGroups) FillPersons(g);
}

void TRightsForm::SetSubNodeOpenRightsBtnClick() {
  result_ = BuildRightsText();
  // Sub-article needs a host and, when everyone would be locked out, a Yes. The dialog stays open
  // afterwards, with result_ holding the text.
  if (result_.empty() || !host_ || !ConfirmLockOut()) return;
  host_->SetSubNodeOpenRights(result_);
}

}  // namespace client
