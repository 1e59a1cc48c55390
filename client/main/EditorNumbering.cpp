/*
 * Builds the numbering menu and its tool-bar button, toggles a numbering kind on the editor's
 * current paragraph, and keeps the checks in step with the caret. kItems and items_ are parallel
 * arrays indexed 0 to 3. Item maps a kind back to its action, NumberingItemClick changes the
 * paragraph, and SelectionChanged resets the button and item checks from the paragraph's actual
 * numbering. Without a text tool bar the menu still exists, but button_ stays null.
 */
#include "client/main/EditorNumbering.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "client/main/EditCommands.h"
#include "client/main/Editmainfrm.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

using richedit::TRichNumbering;

struct TNumberingItem {
  TRichNumbering kind;
  const char* name;
  const char* caption;
};

// The order here fixes the menu order and the index shared with items_.
constexpr TNumberingItem kItems[] = {
    {richedit::nsBulletA, "Number_BulletItem", "点编号"},
    {richedit::nsArabicNumbers, "Number_ArabicItem", "数字编号"},
    {richedit::nsLoCaseLetter, "Number_LoLetterItem", "小写字母编号"},
    {richedit::nsUpCaseLetter, "Number_UpLetterItem", "大写字母编号"},
};

}  // namespace

TEditorNumbering::TEditorNumbering(TQuillEditMainForm& window, TEditCommands& commands)
    : window_(window), commands_(commands) {
  menu_ = new QMenu(&window_);
  menu_->setObjectName(QStringLiteral("Menu_Number"));
  for (int i = 0; i < 4; ++i) {
    const TNumberingItem& item = kItems[i];
    QAction* a = menu_->addAction(QString::fromUtf8(item.caption));
    a->setObjectName(QString::fromLatin1(item.name));
    a->setCheckable(true);
    // The check shows the paragraph's kind, not the click.
    connect(a, &QAction::triggered, this, [this, kind = item.kind] { NumberingItemClick(kind); });
    items_[i] = a;
  }

  auto* bar = window_.findChild<QToolBar*>(QStringLiteral("TextToolBar"));
  if (bar) {
    button_ = new QToolButton(bar);
    button_->setObjectName(QStringLiteral("NuberingBtn"));
    button_->setText(QStringLiteral("编号"));
    button_->setToolTip(QStringLiteral("编号"));
    button_->setCheckable(true);
    button_->setMenu(menu_);
    button_->setPopupMode(QToolButton::InstantPopup);
    // Beside the date button, before the layout button, as the bar shows them.
    QAction* before = nullptr;
    if (auto* layout = bar->findChild<QWidget*>(QStringLiteral("LayoutBtn")))
      for (QAction* a : bar->actions())
        if (bar->widgetForAction(a) == layout) before = a;
    if (before)
      bar->insertWidget(before, button_);
    else
      bar->addWidget(button_);
    // Dropping the menu down must not leave the button's own state behind.
    connect(menu_, &QMenu::aboutToHide, this, [this] {
      // Queued so the checks are reset from the paragraph only after the menu has finished hiding.
      QMetaObject::invokeMethod(this, [this] { SelectionChanged(); }, Qt::QueuedConnection);
    });
  }

  auto* editor = window_.Editor();
  connect(editor, &QTextEdit::cursorPositionChanged, this, &TEditorNumbering::SelectionChanged);
  connect(editor, &QTextEdit::selectionChanged, this, &TEditorNumbering::SelectionChanged);
  // Sets the first checks from the paragraph the caret is in now.
  SelectionChanged();
}

TEditorNumbering::~TEditorNumbering() = default;

QAction* TEditorNumbering::Item(TRichNumbering kind) const {
  for (int i = 0; i < 4; ++i)
    if (kItems[i].kind == kind) return items_[i];
  return nullptr;
}

void TEditorNumbering::NumberingItemClick(TRichNumbering kind) {
  if (commands_.Writable()) {
    auto* editor = window_.Editor();
    auto& paragraph = editor->Paragraph();
    // Choosing the kind already set clears it. Example: nsArabicNumbers clicked on an
    // arabic-numbered paragraph sets nsNoneA.
    paragraph.SetNumbering(paragraph.GetNumbering() == kind ? richedit::nsNoneA : kind);
    editor->SetModified(true);
  }
  // Runs even when nothing was written, so the check made by the click itself is replaced by the
  // paragraph's real state.
  SelectionChanged();
}

void TEditorNumbering::SelectionChanged() {
  const TRichNumbering numbering = window_.Editor()->Paragraph().GetNumbering();
  if (button_) button_->setChecked(numbering != richedit::nsNoneA);
  // nsNoneA, or any kind not in kItems, leaves all four items unchecked.
  for (int i = 0; i < 4; ++i) items_[i]->setChecked(kItems[i].kind == numbering);
}

}  // namespace client
