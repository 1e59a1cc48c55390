/*
 * A dialog for reordering and re-parenting a library's nodes. On first show it reads the tree from
 * the server into a TBatchMoveModel and mirrors it in a QTreeWidget whose items hold raw TTreeNode
 * pointers. The up and down buttons and drag and drop change the model first, then Rebuild redraws
 * the whole view from it. OK sends the model's whole order list in one BATCHMOVESORTID request,
 * after a confirmation and the CloseLibrary hook. Full success closes with 1. Otherwise the dialog
 * reports the result, reopens the library through its hook and reloads the tree when entries were
 * refused.
 */
#include "client/dialogs/Batchmovefrm.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>

#include "client/core/ClientTexts.h"
#include "client/core/TreeOperations.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/TreeDrop.h"
#include "foundation/AutoCursor.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"

namespace client {
namespace {

QPushButton* AddButton(QWidget* parent, const char* name, const QString& caption, QRect where) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(where);
  return b;
}

}  // namespace

TBatchMoveNodeForm::TBatchMoveNodeForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                                       const TBatchMoveContext& context, TBatchMoveHooks hooks)
    : QDialog(owner), link_(link), prompter_(prompter), context_(context), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("BatchMoveNodeForm"));
  setWindowTitle(QStringLiteral("批量移动标题"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(315, 350);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("TreeView_DB"));
  tree_->setGeometry(8, 8, 299, 250);
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Extended selection is allowed, but KeepSiblingsSelected narrows it to the siblings of the
  // current item on every change.
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setDragEnabled(true);
  tree_->setDragDropMode(QAbstractItemView::DragDrop);
  tree_->viewport()->setAcceptDrops(true);
  // Drags and presses over the tree reach eventFilter through this filter on the viewport.
  tree_->viewport()->installEventFilter(this);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // rebuilding_ ignores the selection changes that Rebuild and KeepSiblingsSelected make
    // themselves, which would otherwise re-enter this handler.
    if (rebuilding_) return;
    KeepSiblingsSelected();
    UpdateButtons();
  });

  auto* hint = new QLabel(
      QStringLiteral("按住Shift键可以拖放标题到不同的目录。同目录的标题可以使用“上移”和“下移”进行移动。"),
      this);
  hint->setObjectName(QStringLiteral("Label1"));
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color: blue;"));
  hint->setGeometry(8, 262, 299, 40);

  up_ = AddButton(this, "MoveUpBtn", QStringLiteral("上移"), {8, 312, 70, 26});
  down_ = AddButton(this, "MoveDownBtn", QStringLiteral("下移"), {84, 312, 70, 26});
  auto* ok = AddButton(this, "OKBtn", QStringLiteral("确认"), {160, 312, 70, 26});
  auto* close = AddButton(this, "CloseBtn", QStringLiteral("关闭"), {237, 312, 70, 26});
  up_->setEnabled(false);
  down_->setEnabled(false);
  connect(up_, &QPushButton::clicked, this, &TBatchMoveNodeForm::MoveUpBtnClick);
  connect(down_, &QPushButton::clicked, this, &TBatchMoveNodeForm::MoveDownBtnClick);
  connect(ok, &QPushButton::clicked, this, &TBatchMoveNodeForm::OKBtnClick);
  connect(close, &QPushButton::clicked, this, [this] { done(2); });
}

void TBatchMoveNodeForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // shown_ makes the tree load only on the first show, not each time the dialog is shown again.
  if (shown_) return;
  shown_ = true;
  Load();
}

int TBatchMoveNodeForm::ReplyBox(int returnValue) {
  return prompter_.MessageBox(ServerErrorText(returnValue), A("错误"),
                              platform::MB_OK | platform::MB_ICONERROR);
}

void TBatchMoveNodeForm::Load() {
  if (loaded_) return;
  loaded_ = true;
  foundation::TAutoCursor hourglass;
  const TServerReply reply = link_.Exchange(
      requests::GetDbTree(context_.UserName, context_.OpenedDBName), context_.SVRAddress,
      TServerPort::Request, true);
  // No reply: the link has shown its box and the tree stays empty.
  if (!reply.Arrived || !reply.HasRoot) return;
  if (reply.ReturnValue != 1) {
    ReplyBox(reply.ReturnValue);
    return;
  }
  // A reply of another operation, or one without a binary, leaves the tree empty without a
  // message.
  if (reply.OpName != foundation::GETDBTREE || !reply.HasBinary()) return;
  model_.Load(reply.Binary(), context_.UserID);
  // The view is rebuilt before the rights check, so the tree is shown even when the no-rights
  // message follows.
  Rebuild();
  if (model_.NoRights()) {
    prompter_.MessageBox(A("您没有权限打开这个文档。"), A("错误"),
                         platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  // When the tree has a recycle bin, it becomes the current item.
  if (TTreeNode* bin = model_.Tree().RecycleBin()) tree_->setCurrentItem(ItemOf(bin));
}

QTreeWidgetItem* TBatchMoveNodeForm::ItemOf(const TTreeNode* node) const {
  if (!node) return nullptr;
  // This searches every item depth first. It is linear in the number of items and runs for each
  // drop.
  std::vector<QTreeWidgetItem*> stack;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) stack.push_back(tree_->topLevelItem(i));
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    if (NodeOf(item) == node) return item;
    for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
  }
  return nullptr;
}

TTreeNode* TBatchMoveNodeForm::NodeOf(QTreeWidgetItem* item) const {
  // The node pointer was stored as a void* in UserRole by Rebuild; an item without one gives a
  // null node.
  return item ? static_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

std::vector<TTreeNode*> TBatchMoveNodeForm::Selection() const {
  std::vector<TTreeNode*> out;
  // The current item comes first when it is selected, so selection[0] is the current node.
  // DropOn's parent check and the move buttons rely on that order.
  QTreeWidgetItem* current = tree_->currentItem();
  if (current && current->isSelected()) out.push_back(NodeOf(current));
  for (QTreeWidgetItem* item : tree_->selectedItems())
    if (item != current) out.push_back(NodeOf(item));
  return out;
}

void TBatchMoveNodeForm::Rebuild() {
  rebuilding_ = true;
  // The view follows the model; expansion and selection stay with the nodes.
  QSet<const TTreeNode*> expanded, selected;
  // An empty text with MatchContains and MatchRecursive matches every item, so all expansion and
  // selection states are collected before the clear.
  for (QTreeWidgetItem* item : tree_->findItems(QString(), Qt::MatchContains | Qt::MatchRecursive)) {
    if (item->isExpanded()) expanded.insert(NodeOf(item));
    if (item->isSelected()) selected.insert(NodeOf(item));
  }
  const TTreeNode* current = NodeOf(tree_->currentItem());
  tree_->clear();
  QTreeWidgetItem* currentItem = nullptr;
  struct Pending {
    TTreeNode* node;
    QTreeWidgetItem* parent;
  };
  std::vector<Pending> stack;
  const auto& top = model_.Tree().TopLevel();
  // Nodes are pushed in reverse and popped from the back, so items are created in the model's
  // order, both at the top level and under each parent.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back({it->get(), nullptr});
  std::vector<QTreeWidgetItem*> toExpand;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    auto* item = p.parent ? new QTreeWidgetItem(p.parent) : new QTreeWidgetItem(tree_);
    item->setText(0, QText(p.node->Text));
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(p.node)));
    if (expanded.contains(p.node)) toExpand.push_back(item);
    if (selected.contains(p.node)) item->setSelected(true);
    if (p.node == current) currentItem = item;
    const auto& kids = p.node->Children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({it->get(), item});
  }
  // Expansion is applied after all items exist, when the children to be shown are in place.
  for (QTreeWidgetItem* item : toExpand) item->setExpanded(true);
  // NoUpdate restores the current item without changing the selection restored above.
  if (currentItem) tree_->setCurrentItem(currentItem, 0, QItemSelectionModel::NoUpdate);
  rebuilding_ = false;
  UpdateButtons();
}

void TBatchMoveNodeForm::KeepSiblingsSelected() {
  // Several nodes are selected only among the siblings of the current one.
  QTreeWidgetItem* current = tree_->currentItem();
  if (!current) return;
  rebuilding_ = true;
  for (QTreeWidgetItem* item : tree_->selectedItems())
    if (item->parent() != current->parent()) item->setSelected(false);
  rebuilding_ = false;
}

void TBatchMoveNodeForm::UpdateButtons() {
  const auto selection = Selection();
  up_->setEnabled(model_.CanMoveUp(selection));
  down_->setEnabled(model_.CanMoveDown(selection));
}

void TBatchMoveNodeForm::MoveUpBtnClick() {
  const auto selection = Selection();
  // Only a single selected node moves. The view is rebuilt only when the model reports that it
  // moved.
  if (selection.size() == 1 && model_.MoveUp(selection[0])) Rebuild();
}

void TBatchMoveNodeForm::MoveDownBtnClick() {
  const auto selection = Selection();
  if (selection.size() == 1 && model_.MoveDown(selection[0])) Rebuild();
}

bool TBatchMoveNodeForm::AcceptsDrop(TTreeNode* target) const {
  // Over a node the pointer may still go to its indent or its label: a drop
  // is taken when the user may move the nodes either way.
  const auto selection = Selection();
  // Shift held at the press lets the nodes go to another parent, as the hint label says.
  return TBatchMoveModel::AcceptsDrop(selection, target, shiftAtPress_) &&
         (model_.RightsAllow(selection, target, TBatchMoveModel::kAsLastChildren) ||
          model_.RightsAllow(selection, target, TBatchMoveModel::kBeforeTarget));
}

bool TBatchMoveNodeForm::DropOn(TTreeNode* target, int kind) {
  const auto selection = Selection();
  // A missing target, a kind of 0, or dropping onto the parent the nodes already have does
  // nothing.
  if (!target || kind == 0 || (!selection.empty() && selection[0]->Parent() == target))
    return false;
  // A before-drop maps to kBeforeTarget; every other kind adds the nodes as the target's last
  // children.
  const int modelKind =
      kind == kDropBefore ? TBatchMoveModel::kBeforeTarget : TBatchMoveModel::kAsLastChildren;
  // The server would refuse what the user may not change: nothing moves here.
  if (!model_.RightsAllow(selection, target, modelKind)) return false;
  if (!model_.MoveSelected(selection, target, modelKind)) return false;
  // The target is expanded before Rebuild, which records expanded items, so the moved nodes stay
  // visible after the redraw.
  if (QTreeWidgetItem* item = ItemOf(target)) item->setExpanded(true);
  Rebuild();
  return true;
}

bool TBatchMoveNodeForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tree_->viewport()) return QDialog::eventFilter(watched, event);
  // Only over a node that may take the drag; the model moves the nodes, the
  // view follows.
  if (HandleTreeDragEvent(
          *tree_, event,
          [this](QTreeWidgetItem* over, bool entering) {
            // Entering always accepts, so the later move events can decide for each item under the
            // pointer.
            return entering || AcceptsDrop(NodeOf(over));
          },
          [this](QTreeWidgetItem* item, int mode) {
            if (AcceptsDrop(NodeOf(item))) DropOn(NodeOf(item), mode);
          }))
    return true;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // The Shift state is kept from the press, because the drag decisions made later read it.
      shiftAtPress_ = static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier;
      return false;
    case QEvent::MouseButtonRelease:
      // A click may have changed the selection, so the buttons are updated after the release.
      UpdateButtons();
      return false;
    default:
      return false;
  }
}

void TBatchMoveNodeForm::OKBtnClick() {
  if (prompter_.MessageBox(A("您确认要修改吗？\n如果其他人正在修改这个数据库，则可能会导致数据丢失！\n"
                             "请先确认没有人在修改这个数据库。"),
                           A("继续吗"),
                           platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
    return;
  // Nothing is sent without a tree to send.
  if (!model_.Tree().FirstNode()) return;
  // The batch is sent only after the CloseLibrary hook agrees; a refusal sends nothing.
  if (hooks_.CloseLibrary && !hooks_.CloseLibrary()) return;
  TRequestMessage request(foundation::BATCHMOVESORTID);
  // The request carries the user name, the library name and the model's complete order list.
  request.Add(foundation::USERNAME, context_.UserName)
      .Add("DBNAME", context_.OpenedDBName)
      .Add(foundation::BATCHMOVESORTID, model_.OrderList());
  TServerReply reply;
  {
    foundation::TAutoCursor hourglass;
    reply = link_.Exchange(request, context_.SVRAddress, TServerPort::Request, true);
  }
  // Success requires a reply that arrived, has a root, returns 1 and names the same operation.
  if (reply.Arrived && reply.HasRoot && reply.ReturnValue == 1 &&
      reply.OpName == foundation::BATCHMOVESORTID) {
    done(1);
    return;
  }
  // Entries the server refused one by one are listed in the reply: the
  // others were stored.
  const AnsiString refused = reply.Arrived && reply.HasRoot && reply.ReturnValue < 0 &&
                                     reply.OpName == foundation::BATCHMOVESORTID
                                 ? reply.Field(foundation::BATCHMOVESORTID)
                                 : AnsiString();
  // Refused entries are read only from a negative reply of this operation. Any other reply that
  // arrived gets the generic error box; when no reply arrived, the link has already shown its own
  // message.
  if (!refused.empty()) {
    prompter_.MessageBox(RefusedEntriesText(refused, reply.ReturnValue), A("提示"),
                         platform::MB_OK | platform::MB_ICONWARNING);
  } else if (reply.Arrived && reply.HasRoot) {
    ReplyBox(reply.ReturnValue);
  }
  // The user finds the library open again, as the server has it now.
  if (hooks_.ReopenLibrary) hooks_.ReopenLibrary();
  // Clearing loaded_ lets Load read the server's tree again, so the view shows the moves that were
  // stored and not the refused ones.
  if (!refused.empty()) {
    // The dialog's tree too: the stored moves in it, the refused ones not.
    loaded_ = false;
    Load();
  }
}

AnsiString TBatchMoveNodeForm::RefusedEntriesText(const AnsiString& refused,
                                                  int returnValue) const {
  // At most 20 titles are named. For example, 25 refused entries give 20 quoted lines, then
  // "……共25个标题".
  constexpr std::size_t kNamed = 20;
  const std::vector<AnsiString> titles = model_.EntryTitles(refused);
  AnsiString text = A("服务器没有移动以下标题：\n");
  for (std::size_t i = 0; i < titles.size() && i < kNamed; ++i)
    text += A("    “") + titles[i] + A("”\n");
  if (titles.size() > kNamed) text += A("    ……共") + std::to_string(titles.size()) + A("个标题\n");
  const AnsiString why = foundation::GetErrorText(returnValue);
  // An empty error text is replaced by a generic reason. The numeric code is always appended.
  text += A("原因：") + (why.empty() ? A("服务器拒绝了这些移动") : why) + A("（错误代码 ") +
          std::to_string(returnValue) + A("）\n");
  text += A("\n其他标题的移动已经保存到服务器上。现在显示的是服务器上的标题树。");
  return text;
}

}  // namespace client
