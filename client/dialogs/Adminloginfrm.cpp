#include "client/dialogs/Adminloginfrm.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "client/dialogs/DialogReplies.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/RequestRunner.h"
#include "client/dialogs/ServerPorts.h"
#include "foundation/AnsiText.h"
#include "foundation/AutoCursor.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"

namespace client {
namespace {

using foundation::Ansi;

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, QRect where) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(where);
  return l;
}

QLineEdit* AddPasswordEdit(QWidget* parent, const char* name, QRect where) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setMaxLength(20);
  e->setEchoMode(QLineEdit::Password);
  e->setGeometry(where);
  return e;
}

// The OK, Cancel and close pictures of both dialogs; OK runs `ok`.
template <typename Form>
void AddButtons(Form* form, int y, void (Form::*ok)()) {
  auto* okImage = new TImageButton(DrawButtonPicture(QStringLiteral("确定"), false),
                                   DrawButtonPicture(QStringLiteral("确定"), true), form);
  okImage->setObjectName(QStringLiteral("Image1"));
  okImage->setProperty("Tag", 1);
  okImage->move(126, y);
  auto* cancel = new TImageButton(DrawButtonPicture(QStringLiteral("取消"), false),
                                  DrawButtonPicture(QStringLiteral("取消"), true), form);
  cancel->setObjectName(QStringLiteral("Image2"));
  cancel->setProperty("Tag", 2);
  cancel->move(198, y);
  auto* close = new TImageButton(DrawClosePicture(false), DrawClosePicture(true), form);
  close->setObjectName(QStringLiteral("CloseImage"));
  close->move(form->width() - 26, 6);
  QObject::connect(okImage, &TImageButton::clicked, form, ok);
  QObject::connect(cancel, &TImageButton::clicked, form, [form] { form->CloseWith(2); });
  QObject::connect(close, &TImageButton::clicked, form, [form] { form->CloseWith(2); });
}

// Runs a request with the dialog disabled and the hourglass up.
int SendFromDialog(QWidget* dialog, foundation::TXmlTrans& request,
                   const TRequestRunner::TReceive& onReceive) {
  foundation::TAutoCursor hourglass;
  dialog->setEnabled(false);
  const auto host = foundation::ReadConfig(foundation::CFGLOGININFO, "SVRAddress", "");
  const int result = TRequestRunner::Send(RequestPort(), host, request, true, onReceive);
  dialog->setEnabled(true);
  return result;
}

}  // namespace

TAdminLoginForm::TAdminLoginForm(QWidget* owner) : TSkinnedDialog(owner) {
  setObjectName(QStringLiteral("AdminLoginForm"));
  SetBackground(DrawDialogBackground(QSize(282, 179)));
  auto* caption = AddLabel(this, "CaptionLabel", QStringLiteral("管理员登录"), {12, 4, 200, 20});
  caption->setFont(QFont(QStringLiteral("Tahoma"), 9));
  SetCaptionLabel(caption);
  auto* explain = AddLabel(
      this, "Label3",
      QStringLiteral("您所选择的操作需要管理员权限才能继续，请输入您的管理员用户名和密码。"),
      {16, 36, 250, 36});
  explain->setWordWrap(true);
  AddLabel(this, "Label1", QStringLiteral("请输入用户名："), {16, 82, 90, 20});
  AddLabel(this, "Label2", QStringLiteral("请输入密码："), {16, 110, 90, 20});
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("Edit_AdminName"));
  name_->setMaxLength(20);
  name_->setGeometry(110, 80, 156, 22);
  password_ = AddPasswordEdit(this, "Edit_PSW", {110, 108, 156, 22});
  AddButtons(this, 144, &TAdminLoginForm::Image1Click);
  connect(password_, &QLineEdit::returnPressed, this, &TAdminLoginForm::Image1Click);
  name_->setFocus();
}

void TAdminLoginForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  TSkinnedDialog::keyPressEvent(event);
}

void TAdminLoginForm::Image1Click() {
  if (!isEnabled()) return;
  if (name_->text().isEmpty() || password_->text().isEmpty()) {
    Ask(Ansi("请输入用户名和密码。"), Ansi("错误"), platform::MB_ICONERROR);
    return;
  }
  foundation::TXmlTrans request;
  SetFields(request, {{"OPNAME", "CHECKADMINPSW"},
                      {"USERNAME", AText(name_->text())},
                      {"Password", AText(password_->text())}});
  SendFromDialog(this, request,
                 [this](foundation::TXmlTrans* reply) { return OnCheckAdminReply(reply); });
}

int TAdminLoginForm::OnCheckAdminReply(foundation::TXmlTrans* reply) {
  const auto head = ReadReplyHead(reply);
  if (!head.HasRoot) return 1;
  if (head.ReturnValue > 0 && head.OpName == "CHECKADMINPSW") {
    CloseWith(1);
    return 1;
  }
  Ask(foundation::GetErrorText(head.ReturnValue), Ansi("错误"), platform::MB_ICONERROR);
  return 1;
}

TChangePSWForm::TChangePSWForm(QWidget* owner, const platform::AnsiString& userName)
    : TSkinnedDialog(owner), userName_(userName) {
  setObjectName(QStringLiteral("ChangePSWForm"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  SetBackground(DrawDialogBackground(QSize(282, 179)));
  SetCaptionLabel(AddLabel(this, "CaptionLabel", QStringLiteral("更改密码"), {12, 4, 200, 20}));
  AddLabel(this, "Label1", QStringLiteral("请输入原密码："), {16, 44, 100, 20});
  AddLabel(this, "Label2", QStringLiteral("请输入新密码："), {16, 74, 100, 20});
  AddLabel(this, "Label3", QStringLiteral("请再输入新密码："), {16, 104, 100, 20});
  old_ = AddPasswordEdit(this, "Edit_OldPSW", {120, 42, 146, 22});
  new1_ = AddPasswordEdit(this, "Edit_NewPSW1", {120, 72, 146, 22});
  new2_ = AddPasswordEdit(this, "Edit_NewPSW2", {120, 102, 146, 22});
  AddButtons(this, 144, &TChangePSWForm::Image1Click);
  old_->setFocus();
}

void TChangePSWForm::keyPressEvent(QKeyEvent* event) {
  // This dialog has no Enter key.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  TSkinnedDialog::keyPressEvent(event);
}

void TChangePSWForm::Image1Click() {
  if (!isEnabled()) return;
  if (old_->text().isEmpty() || new1_->text().isEmpty() || new2_->text().isEmpty()) {
    Ask(Ansi("请输入所有的密码。"), Ansi("错误"), platform::MB_ICONERROR);
    return;
  }
  if (new1_->text() != new2_->text()) {
    Ask(Ansi("新密码不一致,\n请重新输入。"), Ansi("错误"), platform::MB_ICONERROR);
    return;
  }
  foundation::TXmlTrans request;
  SetFields(request, {{"OPNAME", "CHANGEPSW"},
                      {"USERNAME", userName_},
                      {"USEOLDPSW", AText(old_->text())},
                      {"USENEWPSW", AText(new1_->text())}});
  SendFromDialog(this, request,
                 [this](foundation::TXmlTrans* reply) { return OnChangePasswordReply(reply); });
}

int TChangePSWForm::OnChangePasswordReply(foundation::TXmlTrans* reply) {
  const auto head = ReadReplyHead(reply);
  if (!head.HasRoot) return 1;
  if (head.ReturnValue == 1 && head.OpName == "CHANGEPSW") {
    Ask(Ansi("密码修改成功！"), Ansi("成功"), platform::MB_ICONINFORMATION);
    CloseWith(1);
    return 1;
  }
  Ask(foundation::GetErrorText(head.ReturnValue) + Ansi("\n请与管理员联系，或者稍候再试。"),
      Ansi("错误"), platform::MB_ICONERROR);
  return 1;
}

}  // namespace client
