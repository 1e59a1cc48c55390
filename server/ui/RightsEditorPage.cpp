/*
 * Edits the open rights of a QLRY library's nodes. Open takes the table, loads the accounts and
 * builds a tree whose children load on expanding. Selecting a node shows its rights in two
 * TPersonPicker groups. Rights are kept on each tree item under kRightsRole until SaveAndClose
 * writes every item marked with kChangedRole back to the table, one record at a time; apply, copy,
 * paste and sub-node only change that item data. switching_ silences the current-item handler
 * while the tree is cleared or a selection is put back, shown_ is the node whose rights the
 * pickers hold, and an enabled apply button means there are unsaved picker edits.
 */
#include "server/ui/RightsEditorPage.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "foundation/RightsText.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "server/core/NodeTreeIndex.h"
#include "server/ui/ConsoleAccounts.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"
#include "server/ui/PersonPicker.h"

namespace server {

namespace {

// Item data roles of a node.
enum : int {
  kTidRole = Qt::UserRole,   // qint64; -1 the recycle bin; absent for a placeholder
  kRightsRole,               // QByteArray: the rights text now (code page 936 bytes = ASCII)
  kChangedRole,              // bool: differs from what was loaded
  kPlaceholderRole,
};

// The text of the dummy child that gives an unloaded node its expand arrow. Expand replaces it
// with the real children.
const QString kNoChild = QStringLiteral("NoChild");

bool IsPlaceholder(const QTreeWidgetItem* item) {
  return item->data(0, kPlaceholderRole).toBool();
}

std::string RightsOf(const QTreeWidgetItem* item) {
  return item->data(0, kRightsRole).toByteArray().toStdString();
}

QPushButton* Button(const char* name, const QString& caption, const QString& hint, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  if (!hint.isEmpty()) b->setToolTip(hint);
  return b;
}

}  // namespace

TRightsEditorPage::TRightsEditorPage(const TConsoleContext& context, TConsoleAccounts& accounts,
                                     QWidget* parent)
    : QWidget(parent), context_(context), accounts_(accounts) {
  setObjectName("RightsTabSheet");
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("TreeView_Rights");
  tree_->setHeaderHidden(true);
  tree_->setMinimumWidth(200);
  left->addWidget(tree_, 1);
  open_ = Button("OpenQLRYBtn", QStringLiteral("打开QLRY数据库"), {}, this);
  saveClose_ = Button("SaveAndCloseDBBtn", QStringLiteral("保存并关闭数据库"), {}, this);
  closeNoSave_ = Button("CloseDBNotSaveBtn", QStringLiteral("不保存并关闭"),
                        QStringLiteral("不保存所做的修改并关闭数据库。"), this);
  left->addWidget(open_);
  left->addWidget(saveClose_);
  left->addWidget(closeNoSave_);
  layout->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("设置当前所选文章的权限："), this));
  readOnly_ = new TPersonPicker(QStringLiteral("只读权限的用户："), "RO", accounts_, this);
  readWrite_ = new TPersonPicker(QStringLiteral("可读写权限的用户："), "RW", accounts_, this);
  right->addWidget(readOnly_, 1);
  right->addWidget(readWrite_, 1);
  auto* buttons = new QHBoxLayout;
  apply_ = Button("ApplySetBtn", QStringLiteral("保存权限"),
                  QStringLiteral("每次修改一个节点都要点一下才能保存。"), this);
  copy_ = Button("CopyOpenRightsBtn", QStringLiteral("复制当前权限"),
                 QStringLiteral("复制当前权限，供后面直接使用相同的权限"), this);
  paste_ = Button("PasteOpenRightsBtn", QStringLiteral("粘贴权限"),
                  QStringLiteral("直接设置当前的权限为上次复制的权限"), this);
  subNodes_ = Button("SetSubNodeOpenRightsBtn", QStringLiteral("设置子文章权限"),
                     QStringLiteral("直接设置所有子文章的权限与当前一样。"), this);
  for (auto* b : {apply_, copy_, paste_, subNodes_}) buttons->addWidget(b);
  buttons->addStretch(1);
  right->addLayout(buttons);
  auto* note = new QLabel(QStringLiteral("注意：设置每个标题的权限后请点击“保存权限”按钮。"), this);
  note->setStyleSheet(QStringLiteral("color: red;"));
  right->addWidget(note);
  layout->addLayout(right, 2);

  // Only opening is possible until a library is open.
  for (auto* b : {saveClose_, closeNoSave_, apply_, copy_, paste_, subNodes_}) b->setEnabled(false);

  connect(open_, &QPushButton::clicked, this, [this] { OpenLibraryDialog(); });
  connect(saveClose_, &QPushButton::clicked, this, [this] { SaveAndClose(); });
  connect(closeNoSave_, &QPushButton::clicked, this, [this] { CloseWithoutSaving(); });
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyRights(); });
  connect(copy_, &QPushButton::clicked, this, [this] { CopyRights(); });
  connect(paste_, &QPushButton::clicked, this, [this] { PasteRights(); });
  connect(subNodes_, &QPushButton::clicked, this, [this] { SetSubNodeRights(); });
  connect(readOnly_, &TPersonPicker::changed, this, [this] { Touched(); });
  connect(readWrite_, &TPersonPicker::changed, this, [this] { Touched(); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Expand(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
            // When the save prompt is cancelled, the previous item is selected again. switching_
            // stops that reselection from asking again or being shown.
            if (switching_) return;
            if (!AskSaveRights()) {
              switching_ = true;
              tree_->setCurrentItem(before);
              switching_ = false;
              return;
            }
            ShowNode(now);
          });
}

TRightsEditorPage::~TRightsEditorPage() {
  // The console ends: the library is let go without writing.
  if (table_) CloseLibrary();
}

void TRightsEditorPage::Touched() {
  // Apply needs a shown node, while copy works from the pickers alone.
  apply_->setEnabled(shown_ != nullptr);
  copy_->setEnabled(true);
}

void TRightsEditorPage::SetOpenButtons(bool open) {
  saveClose_->setEnabled(open);
  closeNoSave_->setEnabled(open);
  // Opening or closing drops any pending edit. Copy and sub-node keep their state while a library
  // is open, and paste is not touched here.
  apply_->setEnabled(false);
  if (!open) {
    copy_->setEnabled(false);
    subNodes_->setEnabled(false);
  }
}

void TRightsEditorPage::OpenLibraryDialog() {
  const QStringList files =
      ConsoleDialogs().OpenFiles(this, QStringLiteral("打开数据库"), QStringLiteral("*.QLRY"),
                                 QString::fromStdString(context_.LibraryFolder()), false);
  if (files.isEmpty()) return;
  Open(files.front().toStdString());
}

bool TRightsEditorPage::Open(const std::string& path) {
  // A library that is already open is closed without saving before another one is opened.
  if (table_) CloseWithoutSaving();
  TLibraryService* lib = context_.Library();
  try {
    // A missing library layer is handled like a failed open: a message, and false.
    if (!lib) throw std::runtime_error("no library layer");
    table_ = lib->OpenTableAt(path, "MakeRightsTree");
  } catch (const std::exception&) {
    table_.reset();
    ConsoleBox(this, QStringLiteral("打开指定的数据库出错了，\n请确认所选择的数据库文件是正确的。"),
               QStringLiteral("错误"), platform::MB_ICONERROR);
    return false;
  }
  path_ = path;
  context_.Server->State().RebuildLibraryList(
      platform::FromSysPath(QFileInfo(QString::fromStdString(path)).fileName().toStdString()));
  // The person lists first: the tree's first node shows its rights with them.
  TQuillAPI* api = context_.Api();
  accounts_.LoadUsers(api ? api->GetUserList() : std::string());
  accounts_.LoadDepartments(api ? api->GetDepartmentList() : std::string());
  LoadRightsTree();
  SetOpenButtons(true);
  return true;
}

void TRightsEditorPage::LoadRightsTree() {
  // switching_ stops clear() from running the current-item handler, which could otherwise ask to
  // save the rights of a node that is being thrown away.
  switching_ = true;
  shown_ = nullptr;
  tree_->clear();
  switching_ = false;
  readOnly_->Clear();
  readWrite_->Clear();
  try {
    table_->SetFilter(std::nullopt);
    table_->First();
    // Only the first record of the unfiltered table becomes a top-level node, and the rest are
    // reached by expanding it.
    if (!table_->Eof()) AddPlaceholderIfParent(AddNode(nullptr));
  } catch (const std::exception& e) {
    ConsoleBox(this, QStringLiteral("读取数据库出错：%1").arg(QString::fromStdString(e.what())),
               QStringLiteral("错误"), platform::MB_ICONERROR);
  }
  // The recycle bin is added even when reading failed, always with a placeholder, because whether
  // it holds deleted nodes is only checked on expanding.
  auto* bin = new QTreeWidgetItem(tree_, {QStringLiteral("回收站")});
  bin->setData(0, kTidRole, qint64(-1));
  auto* holder = new QTreeWidgetItem(bin, {kNoChild});
  holder->setData(0, kPlaceholderRole, true);
}

QTreeWidgetItem* TRightsEditorPage::AddNode(QTreeWidgetItem* parent) {
  const std::string title = table_->GetText(field::Title);
  // The title is converted from the code page to UTF-8 for display, while the rights text is kept
  // as raw bytes.
  const QString caption = QString::fromStdString(platform::AnsiToUtf8(title));
  auto* item = parent ? new QTreeWidgetItem(parent, {caption}) : new QTreeWidgetItem(tree_, {caption});
  item->setData(0, kTidRole, qint64(table_->GetInt(field::TID)));
  item->setData(0, kRightsRole, QByteArray::fromStdString(table_->GetText(field::OpenRights)));
  item->setData(0, kChangedRole, false);
  return item;
}

void TRightsEditorPage::AddPlaceholderIfParent(QTreeWidgetItem* item) {
  const qint64 tid = item->data(0, kTidRole).toLongLong();
  table_->SetFilter(TTableFilter{TTableFilter::TField::ParentID, tid, true});
  const bool hasChildren = table_->RecordCount() > 0;
  // The filter is cleared right after counting, so callers find the table unfiltered.
  table_->SetFilter(std::nullopt);
  if (hasChildren) {
    auto* holder = new QTreeWidgetItem(item, {kNoChild});
    holder->setData(0, kPlaceholderRole, true);
  }
}

void TRightsEditorPage::LoadChildren(QTreeWidgetItem* item) {
  const qint64 tid = item->data(0, kTidRole).toLongLong();
  std::vector<QTreeWidgetItem*> added;
  if (tid == -1) {
    // Every deleted node, wherever it was, as the client's tree shows them.
    table_->SetFilter(std::nullopt);
    // Deleted nodes are added flat and get no placeholder, so they do not expand under the bin.
    for (table_->First(); !table_->Eof(); table_->Next())
      if (table_->GetInt(field::Deleted) == 1) AddNode(item);
    return;
  }
  table_->SetFilter(TTableFilter{TTableFilter::TField::ParentID, tid, true});
  for (table_->First(); !table_->Eof(); table_->Next()) added.push_back(AddNode(item));
  table_->SetFilter(std::nullopt);
  // Placeholders are added after the walk because AddPlaceholderIfParent filters the table again,
  // which would break the loop over the parent's children.
  for (auto* child : added) AddPlaceholderIfParent(child);
}

void TRightsEditorPage::Expand(QTreeWidgetItem* item) {
  // Only a node whose first child is still the placeholder loads, so each node's children load
  // once.
  if (!table_ || !item || item->childCount() == 0 || !IsPlaceholder(item->child(0))) return;
  delete item->takeChild(0);
  try {
    LoadChildren(item);
  } catch (const std::exception& e) {
    // Read errors are logged, not shown. The placeholder is already gone, so the node keeps
    // whatever children were added before the error.
    context_.Log(QStringLiteral("权限管理读取数据库出错：%1").arg(QString::fromStdString(e.what())));
  }
}

QTreeWidgetItem* TRightsEditorPage::FindNode(std::int64_t tid) {
  // Only loaded items are searched, so a node under a parent that was never expanded is not found
  // and NodeRights gives nothing.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if (!IsPlaceholder(*it) && (*it)->data(0, kTidRole).toLongLong() == tid) return *it;
  return nullptr;
}

std::optional<std::string> TRightsEditorPage::NodeRights(std::int64_t tid) {
  auto* item = FindNode(tid);
  if (!item) return std::nullopt;
  return RightsOf(item);
}

bool TRightsEditorPage::Select(QTreeWidgetItem* item) {
  tree_->setCurrentItem(item);
  // False when the change handler put the old item back because the save prompt was cancelled.
  return tree_->currentItem() == item;
}

void TRightsEditorPage::ShowNode(QTreeWidgetItem* item) {
  shown_ = item;
  readOnly_->Clear();
  readWrite_->Clear();
  // Nothing is left to apply: the pickers are filled from the stored text, and Show emits no
  // change.
  apply_->setEnabled(false);
  subNodes_->setEnabled(false);
  // The bin and placeholders show empty pickers.
  if (!item || IsPlaceholder(item) || item->data(0, kTidRole).toLongLong() == -1) return;
  const auto lists = foundation::ParseRightsText(RightsOf(item));
  readOnly_->Show(lists.ReadOnly);
  readWrite_->Show(lists.ReadWrite);
  // A node whose children are not yet loaded still has its placeholder, so it counts as having
  // children.
  subNodes_->setEnabled(item->childCount() > 0);
}

bool TRightsEditorPage::AskSaveRights() {
  // An enabled apply button is the only sign of unsaved picker edits.
  if (!apply_->isEnabled()) return true;
  switch (ConsoleBox(this, QStringLiteral("标题权限已经修改，是否需要保存？"),
                     QStringLiteral("权限已修改"),
                     platform::MB_ICONQUESTION | platform::MB_YESNOCANCEL)) {
    case platform::IDYES:
      // Yes returns whatever applying returns, so a cancelled or refused text keeps the current
      // node selected.
      return ApplyRights();
    case platform::IDNO:
      apply_->setEnabled(false);
      readOnly_->Clear();
      readWrite_->Clear();
      return true;
    default:
      return false;
  }
}

std::optional<std::string> TRightsEditorPage::BuildText() {
  foundation::TRightsLists lists{readWrite_->Selected(), readOnly_->Selected()};
  // Selecting nobody is ambiguous. Yes stores an empty text, no builds the text from the two empty
  // lists, and any other answer gives nothing.
  if (lists.ReadOnly.empty() && lists.ReadWrite.empty()) {
    const int answer = ConsoleBox(
        this,
        QStringLiteral("没有选择任何用户。\n选“是”：所有用户都可以打开该标题；\n选“否”：任何用户都不能打开该标题。"),
        QStringLiteral("权限"), platform::MB_ICONQUESTION | platform::MB_YESNOCANCEL);
    if (answer == platform::IDYES) return std::string();
    if (answer != platform::IDNO) return std::nullopt;
  }
  const auto built = foundation::BuildRightsText(lists, foundation::TRightsTextForm::Console);
  // A user in both lists stops the build with an error that names the user.
  if (built.DuplicateId) {
    ConsoleBox(this,
               QStringLiteral("用户“%1”同时存在只读权限列表和可读写权限列表中，\n请确认后再重试。")
                   .arg(QString::fromStdString(accounts_.UserLabel(*built.DuplicateId))),
               QStringLiteral("权限重复"), platform::MB_ICONERROR);
    return std::nullopt;
  }
  return built.Text;
}

bool TRightsEditorPage::ApplyRights() {
  QTreeWidgetItem* item = shown_;
  if (!item || IsPlaceholder(item) || item->data(0, kTidRole).toLongLong() == -1) return false;
  const auto text = BuildText();
  if (!text) return false;
  // Only a real difference marks the node as changed, so an unchanged apply writes nothing when
  // saving. Either way the apply button turns off.
  if (*text != RightsOf(item)) {
    item->setData(0, kRightsRole, QByteArray::fromStdString(*text));
    item->setData(0, kChangedRole, true);
  }
  apply_->setEnabled(false);
  return true;
}

// An empty selection is read as saving reads it: the administrator says
// whether it means everybody or nobody before anything is copied.
void TRightsEditorPage::CopyRights() {
  const auto text = BuildText();
  if (!text) return;
  // copied_ stays set after the library closes, so it can be pasted into a node of the next
  // library.
  copied_ = *text;
  paste_->setEnabled(true);
}

void TRightsEditorPage::PasteRights() {
  // Paste works on the current item, not on shown_, and ShowNode then refreshes the pickers from
  // the pasted text.
  QTreeWidgetItem* item = tree_->currentItem();
  if (!copied_ || !item || IsPlaceholder(item) || item->data(0, kTidRole).toLongLong() == -1)
    return;
  if (*copied_ != RightsOf(item)) {
    item->setData(0, kRightsRole, QByteArray::fromStdString(*copied_));
    item->setData(0, kChangedRole, true);
  }
  apply_->setEnabled(false);
  ShowNode(item);
}

void TRightsEditorPage::SetSubNodeRights() {
  QTreeWidgetItem* item = tree_->currentItem();
  // Only the current node's descendants get the text, and the node itself keeps its stored rights.
  if (!item || IsPlaceholder(item)) return;
  const auto text = BuildText();
  if (!text) return;
  std::function<void(QTreeWidgetItem*)> down = [&](QTreeWidgetItem* node) {
    // Each node is expanded first so its children are loaded from the table. By the end, the whole
    // subtree under the current node is loaded.
    Expand(node);
    for (int i = 0; i < node->childCount(); ++i) {
      QTreeWidgetItem* child = node->child(i);
      if (IsPlaceholder(child)) continue;
      if (RightsOf(child) != *text) {
        child->setData(0, kRightsRole, QByteArray::fromStdString(*text));
        child->setData(0, kChangedRole, true);
      }
      down(child);
    }
  };
  down(item);
  apply_->setEnabled(false);
}

bool TRightsEditorPage::SaveAndClose() {
  // Once a library is open, the tree always holds at least the recycle bin, so an empty tree means
  // nothing was loaded.
  if (!table_ || tree_->topLevelItemCount() == 0) return false;
  // A cancelled prompt stops the save and keeps the library open.
  if (!AskSaveRights()) return false;
  TLibraryService* lib = context_.Library();
  const std::string library =
      platform::FromSysPath(QFileInfo(QString::fromStdString(path_)).fileName().toStdString());
  QStringList missing;
  int written = 0;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (IsPlaceholder(item) || !item->data(0, kChangedRole).toBool()) continue;
    const qint64 tid = item->data(0, kTidRole).toLongLong();
    // The bin itself has no record.
    if (tid == -1) continue;
    try {
      // The library's change lock is held for each record's find, edit and post, so the lock is
      // taken once per record.
      std::lock_guard change(lib->ChangeLock(library));
      table_->SetFilter(std::nullopt);
      // A record no longer found under its key is added to the message list and not written.
      if (!table_->FindKey(tid)) {
        missing << QStringLiteral("%1（%2）").arg(item->text(0)).arg(tid);
        continue;
      }
      table_->Edit();
      table_->SetText(field::OpenRights, RightsOf(item));
      table_->Post();
      ++written;
    } catch (const std::exception& e) {
      try {
        // Cancel may itself throw. The record is listed either way, and saving goes on with the
        // next item.
        table_->Cancel();
      } catch (...) {
      }
      missing << QStringLiteral("%1（%2）：%3").arg(item->text(0)).arg(tid).arg(QString::fromStdString(e.what()));
    }
  }
  try {
    // Flush errors are dropped, and the log still counts the posted records.
    table_->FlushBuffers();
  } catch (...) {
  }
  context_.Log(QStringLiteral("权限管理保存了数据库“%1”中%2个标题的权限。")
                   .arg(QString::fromStdString(path_))
                   .arg(written));
  // The library is closed and the tree cleared before the message is shown, so the listed nodes'
  // rights are not kept for another try.
  CloseLibrary();
  if (!missing.isEmpty())
    ConsoleBox(this,
               QStringLiteral("以下标题在数据库中已经找不到，它们的权限没有保存：\n%1").arg(missing.join('\n')),
               QStringLiteral("错误"), platform::MB_ICONERROR);
  // Returns true even when some nodes were listed as missing.
  return true;
}

void TRightsEditorPage::CloseWithoutSaving() {
  if (!table_) return;
  CloseLibrary();
}

void TRightsEditorPage::CloseLibrary() {
  // The table is released before the index is rebuilt from the library service at path_, and path_
  // is cleared only afterwards.
  table_.reset();
  // Rebuilt from what the server holds: its sessions' changes not yet on
  // the medium included.
  if (TLibraryService* lib = context_.Library()) RebuildLibraryIndexAt(*lib, path_);
  context_.Server->State().RebuildLibraryList();
  switching_ = true;
  shown_ = nullptr;
  tree_->clear();
  switching_ = false;
  readOnly_->Clear();
  readWrite_->Clear();
  path_.clear();
  SetOpenButtons(false);
}

}  // namespace server
