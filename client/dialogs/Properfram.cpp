/*
 * Builds a dialog with one labelled control per entry of LibraryPropertyFields, fills the controls
 * from the downloaded tree list, and sends changed texts back. Fields with a MaxLength of 0 get a
 * multi-line memo and all others get a line edit capped at that length; SetValue and Values pick
 * the matching kind with qobject_cast. LoadLibraryProperties decides once, from the rights text,
 * whether OK is hidden, and keeps the texts as read in base_. OkBtnClick passes the control texts
 * and base_ to SendLibraryProperties and closes only when that call reports them taken.
 */
#include "client/dialogs/Properfram.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/ClientTempDir.h"
#include "client/dialogs/QtText.h"
#include "foundation/AutoCursor.h"
#include "foundation/PathRoutines.h"

namespace client {

TProPerForm::TProPerForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                         const AnsiString& treeListFile, const TPropertiesTarget& target)
    : QDialog(owner), link_(link), prompter_(prompter), target_(target) {
  setObjectName(QStringLiteral("ProPerForm"));
  setWindowTitle(QStringLiteral("属性"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  auto* group = new QGroupBox(QStringLiteral("摘要信息："), this);
  group->setObjectName(QStringLiteral("GroupBox1"));
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  const auto& fields = LibraryPropertyFields();
  for (int i = 0; i < kPropertyCount; ++i) {
    const auto& f = fields[static_cast<std::size_t>(i)];
    auto* label = new QLabel(QString::fromUtf8(f.Label), group);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(label, i, 0);
    if (f.MaxLength == 0) {
      auto* memo = new QPlainTextEdit(group);
      memo->setObjectName(QString::fromLatin1(f.Control));
      memo->setFixedHeight(72);
      // ok_ is still unset at this point, but the lambda reads it only when a text changes. The
      // first change comes from LoadLibraryProperties, which runs after the buttons exist, so the
      // load must stay after the button setup.
      connect(memo, &QPlainTextEdit::textChanged, this,
              [this] { ok_->setEnabled(!ok_->isHidden()); });
      edits_[static_cast<std::size_t>(i)] = memo;
      grid->addWidget(memo, i, 1);
    } else {
      auto* edit = new QLineEdit(group);
      edit->setObjectName(QString::fromLatin1(f.Control));
      edit->setMaxLength(f.MaxLength);
      connect(edit, &QLineEdit::textChanged, this,
              [this] { ok_->setEnabled(!ok_->isHidden()); });
      // Each control's textChanged enables OK only while OK is not hidden, so a user without the
      // right never gets an enabled OK.
      edits_[static_cast<std::size_t>(i)] = edit;
      grid->addWidget(edit, i, 1);
    }
    label->setBuddy(edits_[static_cast<std::size_t>(i)]);
  }

  ok_ = new QPushButton(QStringLiteral("确定"), this);
  ok_->setObjectName(QStringLiteral("OkBtn"));
  ok_->setEnabled(false);
  ok_->setAutoDefault(false);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("CancleBtn"));
  close->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &TProPerForm::OkBtnClick);
  connect(close, &QPushButton::clicked, this, [this] { done(2); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // A height of 0 lets the layout choose it. The controls are filled before the size is fixed from
  // sizeHint, which is kept at least 400 wide.
  resize(400, 0);

  LoadLibraryProperties(treeListFile);
  setFixedSize(sizeHint().expandedTo(QSize(400, 0)));
  if (owner) move(owner->geometry().center() - rect().center());
}

void TProPerForm::SetValue(int field, const AnsiString& text) {
  // edits_ holds exactly one widget per field, either a memo or a line edit, so only one of the
  // two casts succeeds.
  QWidget* w = edits_[static_cast<std::size_t>(field)];
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
    // The memo keeps its lines with CR LF; the control counts LF alone.
    memo->setPlainText(QText(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    edit->setText(QText(text));
}

void TProPerForm::LoadLibraryProperties(const AnsiString& treeListFile) {
  std::string bytes;
  // An empty path reads nothing, but the empty bytes still go through ReadLibraryProperties, so
  // OK's visibility is decided in every case.
  if (!treeListFile.empty()) ReadFileBytes(treeListFile, bytes);
  TLibraryPropertyTexts texts = ReadLibraryProperties(bytes);
  // Decided once: without level 2 in the library's own text there is no OK.
  ok_->setHidden(!MayChangeLibraryProperties(texts.OpenRights, target_.UserID));
  // When nothing was loaded, base_ stays empty and the controls stay blank, so a later send gets a
  // null base.
  if (!texts.Loaded) return;
  // base_ is copied before FillRegisteredNames, so it holds the texts exactly as the tree list
  // carried them, not the registered names shown in their place.
  base_ = texts.Values;
  FillRegisteredNames(texts.Values, RegisteredOwner(), RegisteredCompany());
  for (int i = 0; i < kPropertyCount; ++i) SetValue(i, texts.Values[static_cast<std::size_t>(i)]);
}

std::array<AnsiString, kPropertyCount> TProPerForm::Values() const {
  std::array<AnsiString, kPropertyCount> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // This reverses SetValue: a memo showing "a\nb" is returned as "a\r\nb", so an untouched memo
    // matches its base text.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(edits_[i]))
      values[i] = AText(memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
    else if (auto* edit = qobject_cast<QLineEdit*>(edits_[i]))
      values[i] = AText(edit->text());
  }
  return values;
}

void TProPerForm::OkBtnClick() {
  // This guard ignores clicks while OK is hidden or disabled, and clicks while a send has disabled
  // the whole dialog.
  if (ok_->isHidden() || !ok_->isEnabled() || !isEnabled()) return;
  bool taken = false;
  {
    foundation::TAutoCursor hourglass;
    setEnabled(false);
    taken = SendLibraryProperties(link_, prompter_, target_.SVRAddress, target_.UserName,
                                  target_.Library, Values(), base_ ? &*base_ : nullptr);
    setEnabled(true);
  }
  // On a refusal or a failed connection the dialog stays open with OK still enabled, so the user
  // can try again.
  if (taken) {
    ok_->setEnabled(false);
    done(1);
  }
}

}  // namespace client
