/*
 * Builds the skinned one-line input box from a mode number that picks its caption, prompt and
 * echo, then lets the user's own edits decide whether OK may close it. OK, Cancel, the close
 * picture and Esc all end through CloseWithTag with 1 or 2, and the caller reads the text
 * afterwards through GetInputText.
 */
#include "client/dialogs/Inputfrm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "client/dialogs/ClientSkin.h"
#include "widgets/SkinImage.h"

namespace client {

// Any mode outside 1 to 6 gets an empty caption, and ModePrompt below gives it an empty prompt.
QString TZInputForm::ModeCaption(int mode) {
  switch (mode) {
    case imFlexTitle: return QStringLiteral("扩展隐藏域标题");
    case imTag: return QStringLiteral("标签Tag");
    case imPostil: return QStringLiteral("提示");
    case imRename: return QStringLiteral("重命名");
    case imNewLibrary: return QStringLiteral("新数据库");
    case imPassword: return QStringLiteral("密码");
    default: return QString();
  }
}

QString TZInputForm::ModePrompt(int mode) {
  switch (mode) {
    case imFlexTitle: return QStringLiteral("请输入扩展隐藏域的标题：");
    case imTag: return QStringLiteral("请输入标签Tag的内容：");
    case imPostil: return QStringLiteral("请输入网页标注的提示：");
    case imRename: return QStringLiteral("请输入附件的新名字：");
    case imNewLibrary: return QStringLiteral("请输入新数据库的名字：");
    case imPassword: return QStringLiteral("请输入操作的密码：");
    default: return QString();
  }
}

TZInputForm::TZInputForm(QWidget* owner, const tagINPUTINFO& info)
    : widgets::TSkinnedDialog(owner, widgets::TSkinVariant::InputBox),
      mode_(info.Mode),
      caption_(info.Caption) {
  setObjectName(QStringLiteral("ZInputForm"));
  SetClientDialogLook(*this);
  SetSkinBackground(widgets::SkinBackground(QSize(282, 137)));
  SetSkinCaptionFromLabel(AddCaptionLabel(this, ModeCaption(mode_), {16, 6, 200, 20}));

  QLabel* prompt = AddSkinLabel(this, "Label1", ModePrompt(mode_), {20, 42, 240, 18});

  edit_ = new QLineEdit(info.Text, this);
  edit_->setObjectName(QStringLiteral("Edit1"));
  // At most 30 characters can be typed.
  edit_->setMaxLength(30);
  edit_->setGeometry(20, 64, 242, 22);
  if (mode_ == imPassword) edit_->setEchoMode(QLineEdit::Password);
  prompt->setBuddy(edit_);  // the prompt names the box for a screen reader

  using widgets::TSkinButton;
  ok_ = AddSkinButton(this, TSkinButton::Ok, "Image1", {114, 98}, 1);
  auto* cancel = AddSkinButton(this, TSkinButton::Cancel, "Image2", {192, 98}, 2);
  auto* close = AddSkinButton(this, TSkinButton::Close, "CloseImage",
                              {width() - widgets::kSkinShadow - 22, widgets::kSkinShadow + 6});

  // Until the user types, only the tag box offers OK: a prefilled text (an
  // attachment's old name) must be edited first.
  ok_->setVisible(mode_ == imTag);
  connect(ok_, &widgets::TSkinImage::clicked, this, &TZInputForm::Ok);
  connect(cancel, &widgets::TSkinImage::clicked, this, [this] { CloseWithTag(*this, 2); });
  connect(close, &widgets::TSkinImage::clicked, this, [this] { CloseWithTag(*this, 2); });
  // Only the user's own edits count, never the initial text.
  connect(edit_, &QLineEdit::textEdited, this, &TZInputForm::TextEdited);
  connect(edit_, &QLineEdit::returnPressed, this, &TZInputForm::Ok);
  edit_->setFocus();
}

void TZInputForm::TextEdited(const QString& text) {
  // The tag box keeps OK shown even for an empty text; other modes show it only for a text that is
  // not blank, so typing "  " hides it.
  if (mode_ == imTag) return;
  ok_->setVisible(!text.trimmed().isEmpty());
}

void TZInputForm::Ok() {
  // Enter reaches here through returnPressed too, so a hidden OK also blocks Enter.
  if (ok_->isHidden()) return;
  // Trimming happens once here rather than while typing, so the caret never jumps.
  if (mode_ != imTag) edit_->setText(edit_->text().trimmed());
  CloseWithTag(*this, 1);
}

// Esc and any other rejection close with 2, the same as Cancel.
void TZInputForm::reject() {
  CloseWithTag(*this, 2);
}

void TZInputForm::keyPressEvent(QKeyEvent* event) {
  // Enter is OK only through the edit box; elsewhere it does nothing.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  widgets::TSkinnedDialog::keyPressEvent(event);
}

QString GetInputText(const TZInputForm& box) {
  // Finds the edit by the object name "Edit1" that the constructor gives it.
  return box.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text();
}

}  // namespace client
