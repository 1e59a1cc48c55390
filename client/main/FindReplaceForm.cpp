/*
 * A modeless find-and-replace dialog that only gathers input. It holds two line edits, whole-word
 * and match-case boxes, and a column of buttons whose clicks go out through the OnFind and
 * OnReplace callbacks. When a callback fires, the caller reads FindText, ReplaceText and Options.
 * The setters let it fill the fields beforehand.
 */
#include "client/main/FindReplaceForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace client {

TFindReplaceForm::TFindReplaceForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FindReplaceDialog"));
  setWindowTitle(QStringLiteral("替换"));
  setModal(false);
  auto* grid = new QGridLayout(this);
  find_ = new QLineEdit(this);
  find_->setObjectName(QStringLiteral("FindEdit"));
  replace_ = new QLineEdit(this);
  replace_->setObjectName(QStringLiteral("ReplaceEdit"));
  wholeWord_ = new QCheckBox(QStringLiteral("全字匹配(&W)"), this);
  wholeWord_->setObjectName(QStringLiteral("WholeWordCheck"));
  matchCase_ = new QCheckBox(QStringLiteral("区分大小写(&C)"), this);
  matchCase_->setObjectName(QStringLiteral("MatchCaseCheck"));
  grid->addWidget(new QLabel(QStringLiteral("查找内容(&N)："), this), 0, 0);
  grid->addWidget(find_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("替换为(&P)："), this), 1, 0);
  grid->addWidget(replace_, 1, 1);
  grid->addWidget(wholeWord_, 2, 0, 1, 2);
  grid->addWidget(matchCase_, 3, 0, 1, 2);
  auto* buttons = new QVBoxLayout;
  const auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    // Auto-default is off on every button so that focus does not move the default. Find next is
    // made the default below, so Enter always finds next.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  auto* next = button("FindNextBtn", "查找下一个(&F)");
  next->setDefault(true);
  // If the callback is unset, the button does nothing.
  connect(next, &QPushButton::clicked, this, [this] { if (OnFind) OnFind(); });
  connect(button("ReplaceBtn", "替换(&R)"), &QPushButton::clicked, this,
          [this] { if (OnReplace) OnReplace(false); });
  connect(button("ReplaceAllBtn", "全部替换(&A)"), &QPushButton::clicked, this,
          [this] { if (OnReplace) OnReplace(true); });
  // Cancel only closes the dialog; the line edits keep their texts while the dialog object lives.
  connect(button("CloseBtn", "取消"), &QPushButton::clicked, this, &QDialog::close);
  buttons->addStretch();
  // The button column sits in grid column 2 and spans the four rows of fields.
  grid->addLayout(buttons, 0, 2, 4, 1);
}

QString TFindReplaceForm::FindText() const {
  return find_->text();
}
QString TFindReplaceForm::ReplaceText() const {
  return replace_->text();
}
void TFindReplaceForm::SetFindText(const QString& text) {
  find_->setText(text);
}
void TFindReplaceForm::SetReplaceText(const QString& text) {
  replace_->setText(text);
}

editcore::TFindOptions TFindReplaceForm::Options() const {
  // Only case and whole word come from the dialog; any other option keeps the type's default.
  editcore::TFindOptions o;
  o.matchCase = matchCase_->isChecked();
  o.wholeWord = wholeWord_->isChecked();
  return o;
}

}  // namespace client
