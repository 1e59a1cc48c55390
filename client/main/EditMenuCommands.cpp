/*
 * Adds paste special, delete and object properties to the main window's edit menu, and refreshes
 * the edit menu's states each time it opens. A right-click popup reuses the same QAction objects,
 * so each item runs the same slot as in the menu. An event filter on the editor and its viewport
 * sends Tab and Shift+Tab to the indent actions, places the caret on a right press, and opens the
 * popup on the right release or the menu key. When the popup opens over a link, it shares the
 * link's caption start with TLinkActions and shows "Edit_EditLinkAction". Both are reset by a
 * queued call once the popup has hidden.
 */
#include "client/main/EditMenuCommands.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTextCursor>

#include "client/core/ClientSession.h"
#include "client/main/EditCommands.h"
#include "client/main/Editmainfrm.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/LinkActions.h"
#include "richedit/ObjectDialogs.h"
#include "richedit/RichEdit.h"

namespace client {

TEditMenuCommands::TEditMenuCommands(TQuillEditMainForm& window, TEditCommands& commands,
                                     TLinkActions& links)
    : window_(window), commands_(commands), links_(links) {
  auto* paste = new QAction(QStringLiteral("选择性粘贴"), &window_);
  paste->setObjectName(QStringLiteral("Edit_SpPeastAction"));
  // Paste special's shortcut is Ctrl+Alt+V.
  paste->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
  connect(paste, &QAction::triggered, this, &TEditMenuCommands::Edit_SpPeastActionExecute);
  auto* del = new QAction(QStringLiteral("删除"), &window_);
  del->setObjectName(QStringLiteral("Edit_DelAction"));
  del->setShortcut(QKeySequence(Qt::Key_Delete));
  // Del is the editor's only: the tree and the other controls keep their own
  // key (a writable editor takes the key itself, as it always did).
  del->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The action is added to the editor so that the widget-with-children context is tied to the
  // editor.
  window_.Editor()->addAction(del);
  connect(del, &QAction::triggered, this, &TEditMenuCommands::Edit_DelActionExecute);
  auto* properties = new QAction(QStringLiteral("对象属性"), &window_);
  properties->setObjectName(QStringLiteral("Edit_ObjectProAction"));
  // The action stays disabled until UpdateEditMenuState finds an object with properties in the
  // selection.
  properties->setEnabled(false);
  connect(properties, &QAction::triggered, this, &TEditMenuCommands::Edit_ObjectProActionExecute);
  // Shown only in the right-click menu, over a link.
  QAction* editLink = window_.Action("Edit_EditLinkAction");
  if (editLink) editLink->setVisible(false);

  if (QMenu* edit = EditMenu()) {
    const QList<QAction*> items = edit->actions();
    const qsizetype at = items.indexOf(window_.Action("Edit_PasteAction"));
    // Paste special and Delete go straight after Paste. When Paste is missing or last, before is
    // null and insertAction appends them at the end.
    QAction* before = at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr;
    edit->insertAction(before, paste);
    edit->insertAction(before, del);
    edit->addSeparator();
    if (editLink) edit->addAction(editLink);
    edit->addAction(properties);
    connect(edit, &QMenu::aboutToShow, this, &TEditMenuCommands::UpdateEditMenuState);
  }

  auto* editor = window_.Editor();
  // The editor itself gets the key and context-menu events; its viewport gets the mouse events.
  editor->installEventFilter(this);
  editor->viewport()->installEventFilter(this);
}

TEditMenuCommands::~TEditMenuCommands() {
  if (auto* editor = window_.Editor()) {
    editor->removeEventFilter(this);
    editor->viewport()->removeEventFilter(this);
  }
  delete popup_;
}

QMenu* TEditMenuCommands::EditMenu() const {
  // The menu is found by its exact title, mnemonic included. When nothing matches, nullptr makes
  // the constructor and PopupEditMenu skip the menu work.
  for (QAction* a : window_.menuBar()->actions())
    if (a->menu() && a->text() == QStringLiteral("编辑(&E)")) return a->menu();
  return nullptr;
}

void TEditMenuCommands::Edit_SpPeastActionExecute() {
  auto* editor = window_.Editor();
  if (!commands_.Writable()) return;
  const richedit::TCharRange kept = editor->GetSelection();
  // A cancelled or failed paste leaves the selection untouched. After a paste the old selection
  // range is put back.
  if (!richedit::PasteSpecialDialog(*editor)) return;
  editor->SetSelection(kept.cpMin, kept.cpMax, false);
  editor->SetModified(true);
}

void TEditMenuCommands::Edit_DelActionExecute() {
  if (!commands_.Writable()) return;
  // Delete removes only the selection and does nothing when the editor is read-only.
  window_.Editor()->ClearSelection();
}

void TEditMenuCommands::Edit_ObjectProActionExecute() {
  richedit::ObjectPropertiesDialog(*window_.Editor());
}

// Returns early in the same cases as UpdateEditingStates. Bookmarks 1 to 9 are first all
// unchecked, then 1..count are checked from the selected node's BookMarks text.
void TEditMenuCommands::UpdateEditMenuState() {
  TClientSession& session = window_.Session();
  if (session.OpenedDBName().empty()) return;
  if (THtmlViewHost* host = window_.HtmlView())
    if (host->View() && host->View()->isVisible()) return;
  auto* editor = window_.Editor();
  commands_.UpdateEditingStates();
  // One object whose properties the dialog can show (a plain picture has none).
  if (QAction* a = window_.Action("Edit_ObjectProAction"))
    a->setEnabled(editor->GetSelectionType().count(richedit::stObject) > 0 &&
                  richedit::SelectedObject(*editor).has_value());
  for (int n = 1; n <= 9; ++n) links_.SetBookmarkChecked(false, n);
  TTreeNode* node = session.SelectedNode();
  if (!node || !node->Info() || node->IsRecycleBin()) return;
  int count = 0;
  try {
    // stoi reads a leading number: "3" checks 1 to 3, "12" checks 1 to 9, and a negative count
    // checks none. Text that does not start with a number throws, which leaves all nine unchecked.
    count = std::stoi(node->Info()->BookMarks);
  } catch (...) {
    return;  // no count: none checked
  }
  for (int n = 1; n <= std::min(count, 9); ++n) links_.SetBookmarkChecked(true, n);
}

void TEditMenuCommands::PopupEditMenu(const QPoint& global, std::optional<int> link) {
  QMenu* edit = EditMenu();
  if (!edit) return;
  delete popup_;
  // A new popup is built each time from the edit menu's current action list.
  popup_ = new QMenu(&window_);
  popup_->setObjectName(QStringLiteral("EditPopupMenu"));
  popup_->addActions(edit->actions());
  UpdateEditMenuState();
  QAction* editLink = window_.Action("Edit_EditLinkAction");
  // The link editor is offered only when a link caption start was passed in.
  if (editLink && link) {
    links_.SetContextLink(link);
    editLink->setVisible(true);
  }
  QPointer<QMenu> menu = popup_;
  connect(popup_, &QMenu::aboutToHide, this, [this, menu] {
    // After the chosen item has run.
    QMetaObject::invokeMethod(this, [this, menu] {
      if (QAction* a = window_.Action("Edit_EditLinkAction")) a->setVisible(false);
      links_.SetContextLink(std::nullopt);
      if (menu) menu->deleteLater();
    }, Qt::QueuedConnection);
  });
  popup_->popup(global);
}

void TEditMenuCommands::RightButtonPress(const QPoint& at) {
  auto* editor = window_.Editor();
  // With text already selected, the popup acts on that selection and the caret stays put.
  if (editor->GetSelLength() > 0) return;
  const int pos = editor->cursorForPosition(at).position();
  // A click that maps to position 0 leaves the caret where it was.
  if (pos > 0) editor->SetSelection(pos, pos, false);
}

void TEditMenuCommands::RightButtonRelease(const QPoint& at, const QPoint& global) {
  TClientSession& session = window_.Session();
  // No popup opens without an open library and a selected node.
  if (session.OpenedDBName().empty() || !session.SelectedNode()) return;
  std::optional<int> link;
  if (links_.Writable())
    if (const auto span = links_.LinkAtPoint(at); span && !span->flexStart)
      link = span->captionStart;
  PopupEditMenu(global, link);
}

bool TEditMenuCommands::IndentKey(int key, Qt::KeyboardModifiers modifiers) {
  // Key combinations with Ctrl, Alt or Meta pass through to the editor.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const char* action = nullptr;
  // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held; both mean left indent.
  if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier)))
    action = "Edit_LeftIndentAction";
  else if (key == Qt::Key_Tab)
    action = "Edit_RightIndentAction";
  // Read-only, the keys move the focus on.
  if (!action || !commands_.Writable()) return false;
  QAction* a = window_.Action(action);
  if (a && a->isEnabled()) a->trigger();
  // Once writable, the key is consumed even when the action is missing or disabled, so the editor
  // never inserts the tab itself.
  return true;
}

bool TEditMenuCommands::eventFilter(QObject* watched, QEvent* event) {
  auto* editor = window_.Editor();
  if (watched == editor || watched == editor->viewport()) {
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* e = static_cast<QKeyEvent*>(event);
        // Only an indent key is swallowed; the mouse events handled below still go on to the
        // editor.
        if (IndentKey(e->key(), e->modifiers())) return true;
        break;
      }
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (watched == editor->viewport() && e->button() == Qt::RightButton)
          RightButtonPress(e->position().toPoint());
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (watched == editor->viewport() && e->button() == Qt::RightButton)
          RightButtonRelease(e->position().toPoint(), e->globalPosition().toPoint());
        break;
      }
      case QEvent::ContextMenu: {
        // The mouse's menu comes with the button's release; the menu key's
        // opens at the caret.
        auto* e = static_cast<QContextMenuEvent*>(event);
        if (e->reason() == QContextMenuEvent::Keyboard) {
          TClientSession& session = window_.Session();
          if (!session.OpenedDBName().empty() && session.SelectedNode()) {
            const int caret = editor->GetSelStart();
            std::optional<int> link;
            if (links_.Writable()) {
              auto span = links_.LinkAt(caret);
              // A caret just after a link's last character finds the link through the position
              // before it.
              if (!span && caret > 0) span = links_.LinkAt(caret - 1);
              if (span && !span->flexStart) link = span->captionStart;
            }
            PopupEditMenu(editor->viewport()->mapToGlobal(editor->cursorRect().bottomLeft()),
                          link);
          }
        }
        // Every context-menu event is consumed, so the editor's own context menu never appears.
        return true;
      }
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace client
