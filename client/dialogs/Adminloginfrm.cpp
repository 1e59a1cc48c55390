/*
 * Two skinned dialogs share a base that asks the server one question. Each OK handler reads its
 * edits into AnsiStrings, then QuestionOk runs the matching LoginFlow call synchronously, with the
 * dialog disabled and an hourglass shown. The dialog closes with tag 1 only when that call returns
 * true; otherwise it stays open with what was typed. Cancel, the close picture and reject (Esc)
 * close with tag 2. The base swallows Return and Enter, so only the administrator dialog's
 * password box reacts to Enter, through its returnPressed signal.
 */
#include "client/dialogs/Adminloginfrm.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "client/core/LoginFlow.h"
#include "client/dialogs/ClientSkin.h"
#include "client/dialogs/QtText.h"
#include "foundation/AutoCursor.h"
#include "widgets/SkinImage.h"

namespace client {
namespace {

QLineEdit* AddPasswordEdit(QWidget* parent, const char* name, QRect where) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  // Passwords are limited to 20 characters and shown masked.
  e->setMaxLength(20);
  e->setEchoMode(QLineEdit::Password);
  e->setGeometry(where);
  return e;
}

// The OK, Cancel and close pictures of both dialogs.
void AddButtons(TServerQuestionForm* form, int y) {
  using widgets::TSkinButton;
  auto* okImage = AddSkinButton(form, TSkinButton::Ok, "Image1", {118, y}, 1);
  auto* cancel = AddSkinButton(form, TSkinButton::Cancel, "Image2", {196, y}, 2);
  auto* close = AddSkinButton(form, TSkinButton::Close, "CloseImage",
                              {form->width() - widgets::kSkinShadow - 22, widgets::kSkinShadow + 6});
  // OK calls the virtual Image1Click, so each dialog's own handler reads its own fields.
  QObject::connect(okImage, &widgets::TSkinImage::clicked, form, [form] { form->Image1Click(); });
  QObject::connect(cancel, &widgets::TSkinImage::clicked, form, [form] { CloseWithTag(*form, 2); });
  QObject::connect(close, &widgets::TSkinImage::clicked, form, [form] { CloseWithTag(*form, 2); });
}

}  // namespace

TServerQuestionForm::TServerQuestionForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                                         const AnsiString& address)
    : widgets::TSkinnedDialog(owner), link_(link), prompter_(prompter), address_(address) {}

void TServerQuestionForm::QuestionOk(const std::function<bool()>& question) {
  // This returns at once when the dialog is disabled, so a second OK that arrives while a question
  // runs starts no second request.
  if (!isEnabled()) return;
  bool agreed = false;
  {
    // The hourglass lives only inside this block, and the dialog is enabled again before any
    // close. After a refusal the dialog is therefore usable again.
    foundation::TAutoCursor hourglass;
    setEnabled(false);
    agreed = question();
    setEnabled(true);
  }
  if (agreed) CloseWithTag(*this, 1);
}

void TServerQuestionForm::keyPressEvent(QKeyEvent* event) {
  // Enter is no key of these dialogs (the administrator check takes it in
  // its password box).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  widgets::TSkinnedDialog::keyPressEvent(event);
}

void TServerQuestionForm::reject() {
  // Esc reaches reject, which closes with 2 like Cancel instead of QDialog's own result.
  CloseWithTag(*this, 2);
}

TAdminLoginForm::TAdminLoginForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                                 const AnsiString& address)
    : TServerQuestionForm(owner, link, prompter, address) {
  setObjectName(QStringLiteral("AdminLoginForm"));
  SetClientDialogLook(*this);
  SetSkinBackground(widgets::SkinBackground(QSize(282, 179)));
  auto* caption = AddCaptionLabel(this, QStringLiteral("管理员登录"), {16, 6, 200, 20});
  caption->setFont(QFont(QStringLiteral("Tahoma"), 9));
  SetSkinCaptionFromLabel(caption);
  auto* explain = AddSkinLabel(
      this, "Label3",
      QStringLiteral("您所选择的操作需要管理员权限才能继续，请输入您的管理员用户名和密码。"),
      {16, 36, 250, 36});
  explain->setWordWrap(true);
  AddSkinLabel(this, "Label1", QStringLiteral("请输入用户名："), {16, 82, 90, 20});
  AddSkinLabel(this, "Label2", QStringLiteral("请输入密码："), {16, 110, 90, 20});
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("Edit_AdminName"));
  name_->setMaxLength(20);
  name_->setGeometry(110, 80, 156, 22);
  password_ = AddPasswordEdit(this, "Edit_PSW", {110, 108, 156, 22});
  AddButtons(this, 144);
  // Enter in the password box runs the same path as the OK picture.
  connect(password_, &QLineEdit::returnPressed, this, &TAdminLoginForm::Image1Click);
  name_->setFocus();
}

void TAdminLoginForm::Image1Click() {
  // The texts are copied before the question; the lambda captures them by reference, which is
  // valid because QuestionOk calls it before returning.
  const auto name = AText(name_->text());
  const auto password = AText(password_->text());
  QuestionOk([&] { return CheckAdminPassword(link_, prompter_, address_, name, password); });
}

TChangePSWForm::TChangePSWForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                               const AnsiString& address, const AnsiString& userName)
    : TServerQuestionForm(owner, link, prompter, address), userName_(userName) {
  setObjectName(QStringLiteral("ChangePSWForm"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  SetClientDialogLook(*this);
  SetSkinBackground(widgets::SkinBackground(QSize(282, 179)));
  SetSkinCaptionFromLabel(AddCaptionLabel(this, QStringLiteral("更改密码"), {16, 6, 200, 20}));
  AddSkinLabel(this, "Label1", QStringLiteral("请输入原密码："), {16, 44, 100, 20});
  AddSkinLabel(this, "Label2", QStringLiteral("请输入新密码："), {16, 74, 100, 20});
  AddSkinLabel(this, "Label3", QStringLiteral("请再输入新密码："), {16, 104, 100, 20});
  old_ = AddPasswordEdit(this, "Edit_OldPSW", {120, 42, 146, 22});
  new1_ = AddPasswordEdit(this, "Edit_NewPSW1", {120, 72, 146, 22});
  new2_ = AddPasswordEdit(this, "Edit_NewPSW2", {120, 102, 146, 22});
  AddButtons(this, 144);
  old_->setFocus();
}

void TChangePSWForm::Image1Click() {
  const auto oldPassword = AText(old_->text());
  const auto new1 = AText(new1_->text());
  const auto new2 = AText(new2_->text());
  QuestionOk([&] {
    // The user name is the one given at construction, never one typed into this dialog.
    return ChangePassword(link_, prompter_, address_, userName_, oldPassword, new1, new2);
  });
}

}  // namespace client
