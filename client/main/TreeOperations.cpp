/*
 * Runs the main window's "操作" menu for the document tree: adding, renaming, deleting, cut and
 * paste, drag and drop, rights, tags and the administrator's batch move. Every change is made
 * through TClientSession, and the session and the tree widget reflect the result. Most commands
 * first check Writable, which needs an open library, no read-only switch and rights level 2 on the
 * open node. Structural changes call SaveCurrentNode first. Selection order is kept in
 * selectionOrder_ so that multi-node commands treat nodes in the order they were clicked. Drag and
 * drop and the context menu are handled by an event filter on the tree's viewport. The class also
 * serves as host for the rights dialog through the copied-rights and sub-node-rights members at
 * the end.
 */
#include "client/main/TreeOperations.h"

#include <QAction>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTreeWidget>
#include <set>

#include "client/core/ClientSettings.h"
#include "client/core/ClientTexts.h"
#include "client/core/TreeOperations.h"
#include "client/dialogs/Adminloginfrm.h"
#include "client/dialogs/Batchmovefrm.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/TreeDrop.h"
#include "client/editcore/TextTools.h"
#include "client/main/Editmainfrm.h"
#include "foundation/RightsLevel.h"
#include "platform/CodePage.h"

namespace client {

using platform::IDYES;
using platform::MB_ICONERROR;
using platform::MB_ICONQUESTION;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

// Parented to the window, so it is destroyed together with it.
TTreeOperations::TTreeOperations(TQuillEditMainForm& window, TClientSession& session,
                                 IServerLink& link, IPrompter& prompter)
    : QObject(&window),
      window_(window),
      session_(session),
      link_(link),
      prompter_(prompter),
      tree_(window.Tree()) {
  setObjectName(QStringLiteral("TreeOperations"));
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setDragEnabled(true);
  tree_->setDragDropMode(QAbstractItemView::DragDrop);
  tree_->viewport()->setAcceptDrops(true);
  // The viewport receives the mouse and drag events, so the filter is installed there and not on
  // the tree.
  tree_->viewport()->installEventFilter(this);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TTreeOperations::SelectionChanged);
  // Ends an in-place rename. Only a change to the item currently being edited counts.
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (!editing_ || window_.NodeOf(item) != editing_) return;
    TTreeNode* node = editing_;
    // editing_ is cleared before setFlags, which itself emits itemChanged, and before the rename
    // runs. Those nested signals then fail the check above and do not start a second rename.
    editing_ = nullptr;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    TreeView_DBEdited(node, AText(item->text(0)));
  });

  menu_ = window.menuBar()->addMenu(QStringLiteral("操作(&O)"));
  menu_->setObjectName(QStringLiteral("Menu_Operate"));
  const struct {
    const char* name;
    const char* caption;
    int tag;
  } adds[] = {{"Tree_AddAction", "添加标题", 1},
              {"Tree_AddSubAction", "添加子标题", 2},
              {"Tree_AddSameLevelAction", "添加同级标题", 3}};
  // Tag 1 adds under the tree's first node, tag 2 under the open node, and tag 3 beside it, under
  // its parent.
  for (const auto& a : adds) {
    auto* action = new QAction(QString::fromUtf8(a.caption), &window);
    action->setObjectName(QString::fromLatin1(a.name));
    action->setProperty("Tag", a.tag);
    const int tag = a.tag;
    connect(action, &QAction::triggered, this, [this, tag] { Tree_AddActionExecute(tag); });
    menu_->addAction(action);
  }
  QAction* modify = AddAction("Tree_ModifyAction", "修改标题", &TTreeOperations::Tree_ModifyActionExecute);
  modify->setShortcut(QKeySequence(Qt::Key_F2));
  // F2 renames the selected node anywhere in the window: a click on a node
  // opens it and hands the focus to the editor, where F2 means nothing else.
  modify->setShortcutContext(Qt::WindowShortcut);
  // Adding the action to the window makes its shortcut active outside the menu as well.
  window.addAction(modify);
  AddAction("Tree_DelAction", "删除标题", &TTreeOperations::Tree_DelActionExecute);
  AddAction("Tree_ClearBinAction", "清空回收站", &TTreeOperations::Tree_ClearBinActionExecute);
  menu_->addSeparator();
  AddAction("Tree_CutTitleAction", "剪切所选标题", &TTreeOperations::Tree_CutTitleActionExecute);
  paste_ = AddAction("Tree_PasteTitleAction", "粘贴为子标题",
                     &TTreeOperations::Tree_PasteTitleActionExecute);
  paste_->setEnabled(false);
  menu_->addSeparator();
  AddAction("Tree_PSWAction", "设置标题权限", &TTreeOperations::Tree_PSWActionExecute);
  AddAction("Tree_TagAction", "设置标签Tag", &TTreeOperations::Tree_TagActionExecute);
  AddAction("Tree_MoveSortNodeAction", "移动标题顺序",
            &TTreeOperations::Tree_MoveSortNodeActionExecute);
}

QAction* TTreeOperations::AddAction(const char* name, const char* caption,
                                    void (TTreeOperations::*run)()) {
  auto* a = new QAction(QString::fromUtf8(caption), &window_);
  a->setObjectName(QString::fromLatin1(name));
  connect(a, &QAction::triggered, this, run);
  menu_->addAction(a);
  return a;
}

// The caption is given as UTF-8 and converted with A; the text is already an AnsiString.
int TTreeOperations::Box(const AnsiString& text, const char* utf8Caption, unsigned type) {
  return prompter_.MessageBox(text, A(utf8Caption), type);
}

// ---- selection ----

void TTreeOperations::SelectionChanged() {
  // Keeps the click order: nodes that were already selected keep their places, and new ones are
  // added after them. For example, with the order [B, A] and A and C now selected, the result is
  // [A, C].
  std::set<TTreeNode*> now;
  for (QTreeWidgetItem* item : tree_->selectedItems())
    if (TTreeNode* n = window_.NodeOf(item)) now.insert(n);
  std::vector<TTreeNode*> kept;
  for (TTreeNode* n : selectionOrder_)
    if (now.erase(n)) kept.push_back(n);
  // Newly selected nodes follow, in tree order.
  for (QTreeWidgetItem* item : tree_->selectedItems())
    if (TTreeNode* n = window_.NodeOf(item); n && now.count(n)) kept.push_back(n);
  selectionOrder_ = std::move(kept);
}

// Answers the same merge as SelectionChanged, without storing it, so a stale order is corrected on
// read.
std::vector<TTreeNode*> TTreeOperations::Selection() const {
  std::set<TTreeNode*> selected;
  for (QTreeWidgetItem* item : tree_->selectedItems())
    if (TTreeNode* n = window_.NodeOf(item)) selected.insert(n);
  std::vector<TTreeNode*> out;
  for (TTreeNode* n : selectionOrder_)
    if (selected.erase(n)) out.push_back(n);
  for (QTreeWidgetItem* item : tree_->selectedItems())
    if (TTreeNode* n = window_.NodeOf(item); n && selected.count(n)) out.push_back(n);
  // No row highlighted: the open node is the selection.
  if (out.empty() && session_.SelectedNode()) out.push_back(session_.SelectedNode());
  return out;
}

bool TTreeOperations::Writable() const {
  const TTreeNode* node = session_.SelectedNode();
  // Level 2 from GetRightsLevel is the only level that allows changes.
  return session_.LibraryOpen() && node && node->Info() && !session_.ReadOnlySwitch() &&
         foundation::GetRightsLevel(node->Info()->OpenRights, session_.Identity().UserID) == 2;
}

TTreeNode* TTreeOperations::EditableRecordNode() const {
  TTreeNode* node = session_.SelectedNode();
  TTreeNode* bin = session_.Tree().RecycleBin();
  // Nodes inside the recycle bin, and nodes without Info, cannot be edited or renamed.
  if (!node || !node->Info() || (bin && TLibraryTree::IsInSubtree(node, bin))) return nullptr;
  return node;
}

// ---- adding and renaming ----

AnsiString TTreeOperations::NewTitle() const {
  // Every title in the tree is collected, so NumberedTitle picks a name based on "新标题" that no
  // node already has.
  std::set<std::u16string> titles;
  for (TTreeNode* n : session_.Tree().Nodes()) titles.insert(platform::AnsiToWide(n->Text));
  const std::u16string title = editcore::NumberedTitle(
      u"新标题", [&titles](const std::u16string& t) { return titles.count(t) != 0; });
  return platform::WideToAnsi(title);
}

bool TTreeOperations::RightsFor(const AnsiString& openRights, AnsiString& result) {
  const TIdentity& id = session_.Identity();
  // this is the dialog's host, so its copy, paste and apply-to-children requests come back to the
  // members at the end of the class.
  TRightsForm form(&window_, link_, prompter_, this,
                   TRightsFormContext{id.UserName, id.SVRAddress, session_.OpenedDBName()},
                   openRights);
  // Any result other than 1 counts as cancelled, and nothing is added or changed.
  if (ExecDialog(form) != 1) return false;
  result = form.GetOpenRights();
  return true;
}

void TTreeOperations::Tree_AddActionExecute(int tag) {
  if (!Writable()) return;
  // The open node's text is saved before the tree changes underneath it.
  session_.SaveCurrentNode();
  TTreeNode* selected = EditableRecordNode();
  if (!selected) return;
  AnsiString rights;
  if (!RightsFor(AnsiString(), rights)) return;
  TTreeNode* parent = tag == 1 ? session_.Tree().FirstNode()
                      : tag == 2 ? selected
                                 : selected->Parent();
  // For tag 3 on a top-level node the parent is null, and nothing is added. Adding into the
  // recycle bin is also refused.
  if (!parent || !parent->Info() || parent->IsRecycleBin()) return;
  if (QTreeWidgetItem* item = window_.ItemOf(parent)) item->setExpanded(true);
  session_.AddNode(parent, NewTitle(), rights);
}

void TTreeOperations::Tree_ModifyActionExecute() {
  if (!Writable()) return;
  TTreeNode* node = EditableRecordNode();
  QTreeWidgetItem* item = window_.ItemOf(node);
  if (!node || !item) return;
  // The flags change is an item change of its own: the edit starts after it.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  editing_ = node;
  tree_->editItem(item, 0);
}

void TTreeOperations::TreeView_DBEdited(TTreeNode* node, const AnsiString& text) {
  if (!node || text == node->Text) return;
  std::set<std::u16string> titles;
  for (TTreeNode* n : session_.Tree().Nodes())
    if (n != node) titles.insert(platform::AnsiToWide(n->Text));
  std::u16string title = platform::AnsiToWide(text);
  const int answer = editcore::CheckDuplicateTitle(
      title, session_.Tree().Count() == 0, true, LoadFormSettings().ComfirmMultiTitle,
      [&titles](const std::u16string& t) { return titles.count(t) != 0; },
      [this] {
        return Box(A("相同的标题已经存在了。是否继续？\n是（包括相同的），\n否（不包括相同的），\n取消（退出）。"),
                   "提示", MB_YESNOCANCEL | MB_ICONQUESTION);
      });
  // Only a "yes" renames, and only for a record node outside the recycle bin. Every other answer,
  // and a rename the session refuses, ends in NodeChanged.
  if (answer == IDYES && node->Info() && !node->IsRecycleBin() &&
      session_.RenameNode(node, platform::WideToAnsi(title)))
    return;
  // The old text comes back.
  session_.Tree().NodeChanged(node);
}

// ---- deleting ----

void TTreeOperations::Tree_DelActionExecute() {
  const std::vector<TTreeNode*> selection = Selection();
  bool writable = Writable();
  // One node without Info or without level 2 refuses the whole deletion, and nothing is deleted.
  for (TTreeNode* n : selection)
    writable = writable && n->Info() &&
               foundation::GetRightsLevel(n->Info()->OpenRights, session_.Identity().UserID) == 2;
  if (!writable) {
    Box(A("您没有足够的权限删除该标题！"), "警告", MB_OK | MB_ICONWARNING);
    return;
  }
  if (Box(A("确认要删除所选的标题吗？"), "提示", MB_YESNO | MB_ICONWARNING) != IDYES) return;
  session_.SaveCurrentNode();
  if (selection.empty() || !selection.front()->Parent()) return;
  // A top-level node anywhere in the selection aborts the delete, even after the user confirmed
  // it.
  for (TTreeNode* n : selection)
    if (!n->Parent()) return;
  // The parent's TID is copied now because the parent node may no longer exist after DeleteNodes.
  const AnsiString parentTid = selection.front()->Parent()->Info()
                                   ? selection.front()->Parent()->Info()->TID
                                   : AnsiString();
  if (!session_.DeleteNodes(selection)) return;
  // The parent may have gone with the nodes (deleted for good together).
  if (TTreeNode* parent = session_.Tree().FindNodeByTID(parentTid))
    window_.SelectNode(window_.ItemOf(parent));
}

void TTreeOperations::Tree_ClearBinActionExecute() {
  if (!Writable()) return;
  if (Box(A("确认要清空回收站吗？"), "提示", MB_YESNO | MB_ICONWARNING) != IDYES) return;
  session_.SaveCurrentNode();
  TTreeNode* bin = session_.Tree().RecycleBin();
  if (!bin) return;
  std::vector<TTreeNode*> children;
  // Only children the user has level 2 on are deleted; the rest stay in the bin without a message.
  for (const auto& c : bin->Children())
    if (c->Info() &&
        foundation::GetRightsLevel(c->Info()->OpenRights, session_.Identity().UserID) == 2)
      children.push_back(c.get());
  if (!children.empty()) session_.DeleteNodes(children);
  // The bin is looked up again rather than reusing the old pointer, since the tree may have been
  // rebuilt by the deletion.
  if (TTreeNode* again = session_.Tree().RecycleBin()) window_.SelectNode(window_.ItemOf(again));
}

// ---- cut, paste, drag and drop ----

void TTreeOperations::SetCutMark(TTreeNode* node, bool on) {
  node->CutMark = on;
  if (QTreeWidgetItem* item = window_.ItemOf(node)) {
    QFont f = item->font(0);
    f.setItalic(on);
    item->setFont(0, f);
    // A default brush restores the style's normal text colour.
    item->setForeground(0, on ? QBrush(Qt::gray) : QBrush());
  }
}

void TTreeOperations::ClearCutMarks() {
  for (TTreeNode* n : session_.Tree().Nodes())
    if (n->CutMark) SetCutMark(n, false);
}

void TTreeOperations::Tree_CutTitleActionExecute() {
  if (!Writable()) return;
  // With a single node in the tree no marks are cleared, and new marks are added to any existing
  // ones.
  if (session_.Tree().Count() > 1) ClearCutMarks();
  for (TTreeNode* n : Selection())
    if (n->Parent()) SetCutMark(n, true);
  // Paste is enabled only when at least one marked node remains.
  paste_->setEnabled(!CollectCutNodes(session_.Tree()).empty());
}

void TTreeOperations::Tree_PasteTitleActionExecute() {
  if (!Writable()) return;
  TTreeNode* target = session_.SelectedNode();
  const std::vector<TTreeNode*> cut = CollectCutNodes(session_.Tree());
  const TMoveCheck check = CheckPaste(session_.Tree(), cut, target);
  if (check == TMoveCheck::IntoOwnSubtree)
    Box(A("不能把标题移动到它自己或它的子标题下面。"), "提示", MB_OK | MB_ICONWARNING);
  // Refused: the marks stay for another target.
  if (check != TMoveCheck::Ok) return;
  session_.SaveCurrentNode();
  // Marked nodes always become children of the open node.
  session_.MoveNodes(cut, target, kDropAsChild);
  ClearCutMarks();
  paste_->setEnabled(false);
}

bool TTreeOperations::MoveSelectedNodes(TTreeNode* target, int mode) {
  const std::vector<TTreeNode*> selection = Selection();
  const TMoveCheck check = CheckMove(session_.Tree(), selection, target);
  if (check == TMoveCheck::IntoOwnSubtree)
    Box(A("不能把标题移动到它自己或它的子标题下面。"), "提示", MB_OK | MB_ICONWARNING);
  if (check != TMoveCheck::Ok) return false;
  const bool moved = session_.MoveNodes(selection, target, mode);
  // The item to expand is found through MoveTarget after the move, so the node that received the
  // nodes is shown open.
  if (QTreeWidgetItem* item = window_.ItemOf(MoveTarget(session_.Tree(), target)))
    item->setExpanded(true);
  return moved;
}

void TTreeOperations::TreeView_DBDragDrop(TTreeNode* target, int mode) {
  if (!Writable() || !target || !target->Info()) return;
  if (foundation::GetRightsLevel(target->Info()->OpenRights, session_.Identity().UserID) != 2) {
    Box(A("对不起，您的权限不足以进行这项操作！"), "权限不足", MB_OK | MB_ICONERROR);
    return;
  }
  // Mode 0 is returned without moving, after the rights check, so a drop without a mode can still
  // show the rights error.
  if (mode == 0) return;
  const std::vector<TTreeNode*> selection = Selection();
  // Dropping onto the first selected node's current parent moves nothing.
  if (!selection.empty() && selection.front()->Parent() == target) return;
  MoveSelectedNodes(target, mode);
}

bool TTreeOperations::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tree_->viewport()) return QObject::eventFilter(watched, event);
  // The server's answer moves the nodes, the view follows.
  if (HandleTreeDragEvent(
          *tree_, event,
          [this](QTreeWidgetItem* over, bool entering) {
            // When the drag enters, only the press-time permission counts. While hovering, a row
            // is also refused when it is the first selected node's parent, matching the no-op case
            // in TreeView_DBDragDrop.
            if (!dragAllowed_ || entering) return dragAllowed_;
            TTreeNode* node = window_.NodeOf(over);
            const std::vector<TTreeNode*> selection = Selection();
            return node && !(selection.size() && selection.front()->Parent() == node);
          },
          [this](QTreeWidgetItem* item, int mode) { TreeView_DBDragDrop(window_.NodeOf(item), mode); }))
    return true;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // A right press selects the row under the pointer and is swallowed, so the view does not
      // change its own multi-selection.
      if (e->button() == Qt::RightButton) {
        if (QTreeWidgetItem* item = tree_->itemAt(e->position().toPoint()))
          window_.SelectNode(item);
        return true;
      }
      if (e->button() == Qt::LeftButton)
        dragAllowed_ = tree_->selectedItems().size() >= 2 ||
                       !LoadFormSettings().DragDropNodebyShift ||
                       (e->modifiers() & Qt::ShiftModifier);
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::RightButton) return false;
      TTreeNode* node = session_.SelectedNode();
      // The menu opens only over a record node outside the recycle bin, but the release is
      // swallowed either way.
      if (node && node->Info() && !node->IsRecycleBin())
        menu_->popup(e->globalPosition().toPoint());
      return true;
    }
    default:
      return false;
  }
}

// ---- rights, tag, batch move ----

void TTreeOperations::Tree_PSWActionExecute() {
  if (!Writable()) {
    Box(A("您没有足够的权限进行修改！"), "警告", MB_OK | MB_ICONWARNING);
    return;
  }
  TTreeNode* node = EditableRecordNode();
  if (!node) return;
  AnsiString rights;
  // The dialog starts from the node's current rights, and cancelling leaves them unchanged.
  if (!RightsFor(node->Info()->OpenRights, rights)) return;
  session_.SetNodeRights(node, rights);
}

void TTreeOperations::Tree_TagActionExecute() {
  if (!Writable()) return;
  TTreeNode* node = EditableRecordNode();
  if (!node) return;
  AnsiString tag = node->Info()->Tag;
  // The tag is sent only when the input box returns true.
  if (!prompter_.InputBox(kInputTag, tag)) return;
  session_.SetNodeTag(node, tag);
}

void TTreeOperations::Tree_MoveSortNodeActionExecute() {
  if (!session_.LibraryOpen()) return;
  const TIdentity id = session_.Identity();
  TAdminLoginForm admin(&window_, link_, prompter_, id.SVRAddress);
  // The batch move first needs a successful administrator login against the same server.
  if (ExecDialog(admin) != 1) return;
  const AnsiString library = session_.OpenedDBName();
  TBatchMoveHooks hooks;
  hooks.CloseLibrary = [this] { return session_.CloseLibrary(); };
  // The form closes and reopens the library through these hooks. The name is captured by value
  // because the session's open library changes in between.
  hooks.ReopenLibrary = [this, library] { session_.OpenLibrary(library, true); };
  TBatchMoveNodeForm form(&window_, link_, prompter_,
                          TBatchMoveContext{id.UserID, id.UserName, id.SVRAddress, library},
                          std::move(hooks));
  // An accepted form reopens the library once more, so the tree shows the new order.
  if (ExecDialog(form) == 1) session_.OpenLibrary(library, true);
}

// ---- the rights dialog's host ----

AnsiString TTreeOperations::GetCopiedOpenRights() { return session_.CopiedOpenRights; }

void TTreeOperations::SetCopiedOpenRights(const AnsiString& text) {
  session_.CopiedOpenRights = text;
}

bool TTreeOperations::SelectedNodeHasChildren() {
  const TTreeNode* node = session_.SelectedNode();
  return node && node->HasChildren();
}

void TTreeOperations::SetSubNodeOpenRights(const AnsiString& text) {
  TTreeNode* node = session_.SelectedNode();
  if (!node || text.empty()) return;
  const TClientSession::TRightsSent sent = session_.ApplyRightsToDescendants(node, text);
  // A report is shown only when some descendant was skipped or failed. For example, Sent 5 and
  // Protected 2 give the "已设置 5" line followed by one line for the 2 protected titles.
  if (sent.Protected + sent.NoRights + sent.Failed == 0) return;
  AnsiString report = A("已设置 ") + std::to_string(sent.Sent) + A(" 个子标题的权限。");
  if (sent.Protected)
    report += A("\n受密码保护而没有设置的标题：") + std::to_string(sent.Protected) + A(" 个。");
  if (sent.NoRights)
    report += A("\n您没有修改权限的标题：") + std::to_string(sent.NoRights) + A(" 个。");
  if (sent.Failed)
    report += A("\n更新不成功的标题：") + std::to_string(sent.Failed) +
              A(" 个（保存时会再次更新）。");
  Box(report, "提示", MB_OK | MB_ICONWARNING);
}

}  // namespace client
