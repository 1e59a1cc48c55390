#include "client/dialogs/Adminloginfrm.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "client/core/LoginFlow.h"
#include "client/dialogs/QtText.h"
#include "foundation/AutoCursor.h"

namespace client {
namespace {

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

// Runs the dialog's question with the dialog disabled and the hourglass up.
bool AskServer(QWidget* dialog, const std::function<bool()>& question) {
  foundation::TAutoCursor hourglass;
  dialog->setEnabled(false);
  const bool agreed = question();
  dialog->setEnabled(true);
  return agreed;
}

}  // namespace

TAdminLoginForm::TAdminLoginForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                                 const AnsiString& address)
    : TSkinnedDialog(owner), link_(link), prompter_(prompter), address_(address) {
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
  const auto name = AText(name_->text());
  const auto password = AText(password_->text());
  if (AskServer(this, [&] {
        return CheckAdminPassword(link_, prompter_, address_, name, password);
      }))
    CloseWith(1);
}

TChangePSWForm::TChangePSWForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                               const AnsiString& address, const AnsiString& userName)
    : TSkinnedDialog(owner),
      link_(link),
      prompter_(prompter),
      address_(address),
      userName_(userName) {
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
  const auto oldPassword = AText(old_->text());
  const auto new1 = AText(new1_->text());
  const auto new2 = AText(new2_->text());
  if (AskServer(this, [&] {
        return ChangePassword(link_, prompter_, address_, userName_, oldPassword, new1, new2);
      }))
    CloseWith(1);
}

}  // namespace client
