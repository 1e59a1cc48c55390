#include "client/dialogs/Inputfrm.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace client {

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
    : TSkinnedDialog(owner), mode_(info.Mode), caption_(info.Caption) {
  setObjectName(QStringLiteral("ZInputForm"));
  SetBackground(DrawDialogBackground(QSize(282, 137)));

  auto* captionLabel = new QLabel(ModeCaption(mode_), this);
  captionLabel->setObjectName(QStringLiteral("CaptionLabel"));
  captionLabel->setGeometry(12, 4, 200, 20);
  SetCaptionLabel(captionLabel);

  auto* prompt = new QLabel(ModePrompt(mode_), this);
  prompt->setObjectName(QStringLiteral("Label1"));
  prompt->setGeometry(20, 42, 240, 18);

  edit_ = new QLineEdit(info.Text, this);
  edit_->setObjectName(QStringLiteral("Edit1"));
  edit_->setMaxLength(30);
  edit_->setGeometry(20, 64, 242, 22);
  if (mode_ == imPassword) edit_->setEchoMode(QLineEdit::Password);

  ok_ = new TImageButton(DrawButtonPicture(QStringLiteral("确定"), false),
                         DrawButtonPicture(QStringLiteral("确定"), true), this);
  ok_->setObjectName(QStringLiteral("Image1"));
  ok_->setProperty("Tag", 1);
  ok_->move(126, 102);
  auto* cancel = new TImageButton(DrawButtonPicture(QStringLiteral("取消"), false),
                                  DrawButtonPicture(QStringLiteral("取消"), true), this);
  cancel->setObjectName(QStringLiteral("Image2"));
  cancel->setProperty("Tag", 2);
  cancel->move(198, 102);
  auto* close = new TImageButton(DrawClosePicture(false), DrawClosePicture(true), this);
  close->setObjectName(QStringLiteral("CloseImage"));
  close->move(256, 6);

  // Until the user types, only the tag box offers OK: a prefilled text (an
  // attachment's old name) must be edited first.
  ok_->setVisible(mode_ == imTag);
  connect(ok_, &TImageButton::clicked, this, &TZInputForm::Ok);
  connect(cancel, &TImageButton::clicked, this, [this] { CloseWith(2); });
  connect(close, &TImageButton::clicked, this, [this] { CloseWith(2); });
  // Only the user's own edits count, never the initial text.
  connect(edit_, &QLineEdit::textEdited, this, &TZInputForm::TextEdited);
  connect(edit_, &QLineEdit::returnPressed, this, &TZInputForm::Ok);
  edit_->setFocus();
}

void TZInputForm::TextEdited(const QString& text) {
  if (mode_ == imTag) return;
  ok_->setVisible(!text.trimmed().isEmpty());
}

void TZInputForm::Ok() {
  if (ok_->isHidden()) return;
  if (mode_ != imTag) edit_->setText(edit_->text().trimmed());
  CloseWith(1);
}

void TZInputForm::keyPressEvent(QKeyEvent* event) {
  // Enter is OK only through the edit box; elsewhere it does nothing.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  TSkinnedDialog::keyPressEvent(event);
}

QString GetInputText(const TZInputForm& box) {
  return box.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text();
}

}  // namespace client
