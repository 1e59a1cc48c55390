#pragma once
// TEditMenuCommands: the main window's edit menu "编辑(&E)" as the editor
// uses it.
//
//   Edit_SpPeastAction  "选择性粘贴" (Ctrl+Alt+V): the control's paste-special
//                       dialog; when it pasted, the selection is put back
//                       where it was and the text counts as changed;
//   Edit_DelAction      "删除" (Del): deletes the selection of a writable
//                       editor (the control's protection question first);
//                       the key is the editor's only, and a writable editor
//                       handles Del itself (also the character after the
//                       caret), so the tree and other controls keep theirs;
//   Edit_ObjectProAction "对象属性": the control's object properties dialog,
//                       enabled (when the menu opens) while the selection is
//                       one object;
//   the menu's refresh  (UpdateEditMenuState, each time the menu opens):
//                       "所选为标题" follows the selection, "对象属性" the
//                       object, and the bookmark actions are checked up to
//                       the node's bookmark count;
//   right-click menu    a right-button press without a selection puts the
//                       caret on the clicked character; the release pops the
//                       edit menu's items up (a library open, a node
//                       selected), with "编辑链接" shown when a link lies
//                       under the mouse in a writable editor; that item
//                       edits that link. The menu key pops it up at the
//                       caret;
//   Tab, Shift+Tab      inside the editor, while it is writable, "右移" and
//                       "左移" (indent); elsewhere, and in a read-only
//                       editor, the keys move the focus as usual.
//
// GUI thread only; owned by the editor tools of the main window, which it
// must not outlive.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <optional>

class QPoint;

namespace client {

class TEditCommands;
class TLinkActions;
class TQuillEditMainForm;

class TEditMenuCommands : public QObject {
  Q_OBJECT
 public:
  TEditMenuCommands(TQuillEditMainForm& window, TEditCommands& commands, TLinkActions& links);
  ~TEditMenuCommands() override;

  void Edit_SpPeastActionExecute();
  void Edit_DelActionExecute();
  void Edit_ObjectProActionExecute();
  // The edit menu's states (a library open and the HTML view not showing).
  void UpdateEditMenuState();
  // Pops the edit menu's items up at a screen point; the link at `link` (a
  // position of the editor) is the one "编辑链接" edits.
  void PopupEditMenu(const QPoint& global, std::optional<int> link);
  // The right-click menu while it shows (null otherwise).
  QMenu* PopupMenu() const { return popup_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMenu* EditMenu() const;
  void RightButtonPress(const QPoint& at);
  void RightButtonRelease(const QPoint& at, const QPoint& global);
  bool IndentKey(int key, Qt::KeyboardModifiers modifiers);

  TQuillEditMainForm& window_;
  TEditCommands& commands_;
  TLinkActions& links_;
  QPointer<QMenu> popup_;
};

}  // namespace client
