/*
 * Builds the non-modal link frame, fetches the library tree into a tree widget and keeps a map
 * from each widget item back to its library node. Choosing a target sends one more request, for
 * the HTML page or for the attachment container, and fills the bookmark and attachment lists from
 * the reply; the insert buttons then hand a finished link record to OnInsertLink. Every request
 * passes through Request, which drops missing replies silently and shows negative return values in
 * a message box. ParseLink runs the other way, refilling fields from an existing link and choosing
 * its node without touching the parsed caption.
 */
#include "client/dialogs/Jumplinkfrm.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "client/core/AdjunctContainer.h"
#include "client/core/ClientSettings.h"
#include "client/core/WebArchive.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/QtText.h"
#include "foundation/ConfigFile.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/UiHooks.h"
#include "widgets/ChineseFileColumns.h"

namespace client {
namespace {

// Copies UTF-16 text between QString and std::u16string code unit by code unit; the AnsiString
// overload goes through QText first.
QString Q16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<size_t>(s.size()));
}
std::u16string U16(const AnsiString& ansi) {
  return U16(QText(ansi));
}

QLabel* AddLabel(QWidget* parent, const char* text, QRect geometry) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setGeometry(geometry);
  return l;
}

}  // namespace

// Walks from the node up through every ancestor, so a node anywhere below the recycle bin is left
// out too.
bool ShownInJumpTree(const TTreeNode& node) {
  for (const TTreeNode* n = &node; n; n = n->Parent())
    if (n->IsRecycleBin()) return false;
  return true;
}

TJumpLinkForm::TJumpLinkForm(QWidget* owner, IServerLink& link, TIdentity identity,
                             AnsiString library, TJumpLinkSession session)
    : QFrame(owner),
      link_(link),
      identity_(std::move(identity)),
      library_(std::move(library)),
      session_(std::move(session)) {
  setObjectName(QStringLiteral("JumpLinkForm"));
  setWindowTitle(QStringLiteral("插入链接"));
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(2);
  setAutoFillBackground(true);
  setFixedHeight(293);
  setMinimumWidth(432);
  setMaximumWidth(434);
  resize(432, 293);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(8);
  shadow->setOffset(3, 3);
  setGraphicsEffect(shadow);

  treeView_ = new QTreeWidget(this);
  treeView_->setObjectName(QStringLiteral("TreeView1"));
  treeView_->setHeaderHidden(true);
  treeView_->setGeometry(6, 6, 160, 246);
  treeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(treeView_, &QTreeWidget::itemDoubleClicked, this, [this] { SelectTargetClick(); });
  auto* choose = new QPushButton(QStringLiteral("选择"), this);
  choose->setObjectName(QStringLiteral("SelTreeBtn"));
  choose->setGeometry(6, 258, 76, 26);
  connect(choose, &QPushButton::clicked, this, [this] { SelectTargetClick(); });

  auto* fileGroup = new QGroupBox(QStringLiteral("插入文件或者URL链接："), this);
  fileGroup->setObjectName(QStringLiteral("FileGroupBox"));
  fileGroup->setGeometry(172, 4, 254, 104);
  AddLabel(fileGroup, "说明文字：", QRect(8, 22, 70, 20));
  fileCaption_ = new QLineEdit(fileGroup);
  fileCaption_->setObjectName(QStringLiteral("FileUrlTxtEdit"));
  fileCaption_->setMaxLength(20);
  fileCaption_->setGeometry(76, 20, 170, 22);
  AddLabel(fileGroup, "链接地址：", QRect(8, 48, 70, 20));
  fileAddress_ = new QLineEdit(fileGroup);
  fileAddress_->setObjectName(QStringLiteral("FileURLLinkEdit"));
  fileAddress_->setGeometry(76, 46, 170, 22);
  auto* open = new QPushButton(QStringLiteral("打开文件"), fileGroup);
  open->setObjectName(QStringLiteral("OpenFileURLBtn"));
  open->setGeometry(90, 74, 76, 24);
  connect(open, &QPushButton::clicked, this, [this] { OpenFileClick(); });
  auto* fileInsert = new QPushButton(QStringLiteral("插入"), fileGroup);
  fileInsert->setObjectName(QStringLiteral("FileUrlBtn"));
  fileInsert->setGeometry(170, 74, 76, 24);
  connect(fileInsert, &QPushButton::clicked, this, [this] { FileUrlInsertClick(); });

  auto* titleGroup = new QGroupBox(QStringLiteral("插入标题链接："), this);
  titleGroup->setObjectName(QStringLiteral("TitleGroupBox"));
  titleGroup->setGeometry(172, 112, 254, 142);
  AddLabel(titleGroup, "说明文字：", QRect(8, 22, 70, 20));
  titleCaption_ = new QLineEdit(titleGroup);
  titleCaption_->setObjectName(QStringLiteral("TitleTxtEdit"));
  titleCaption_->setMaxLength(50);
  titleCaption_->setGeometry(76, 20, 170, 22);
  AddLabel(titleGroup, "标题内的书签（无则留空）：", QRect(8, 46, 200, 18));
  bookmarks_ = new QComboBox(titleGroup);
  bookmarks_->setObjectName(QStringLiteral("BookMarkComboBox"));
  bookmarks_->setGeometry(8, 64, 238, 22);
  AddLabel(titleGroup, "标题内的附件名称（无则留空）：", QRect(8, 88, 200, 18));
  adjuncts_ = new QComboBox(titleGroup);
  adjuncts_->setObjectName(QStringLiteral("FJComboBox"));
  adjuncts_->setGeometry(8, 106, 150, 22);
  auto* titleInsert = new QPushButton(QStringLiteral("插入"), titleGroup);
  titleInsert->setObjectName(QStringLiteral("InsertTitleLinkBtn"));
  titleInsert->setGeometry(170, 105, 76, 24);
  connect(titleInsert, &QPushButton::clicked, this, [this] { TitleInsertClick(); });

  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("CloseBtn"));
  close->setGeometry(350, 258, 76, 26);
  connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });

  // Centres the frame in the owner, clamped at 0: an owner 800 wide gives x = (800 - 432) / 2 =
  // 184, and a narrower one gives 0.
  if (owner)
    move(std::max(0, (owner->width() - width()) / 2),
         std::max(0, (owner->height() - height()) / 2));
  // The tree loads last, once every widget it fills exists; the constructor waits on the server.
  LoadTree();
}

TJumpLinkForm::~TJumpLinkForm() = default;

std::optional<TServerReply> TJumpLinkForm::Request(const TRequestMessage& request) {
  TServerReply reply = link_.Exchange(request, identity_.SVRAddress, TServerPort::Request, true);
  // A reply that did not arrive or has no root gives nothing, without any message.
  if (!reply.Arrived || !reply.HasRoot) return std::nullopt;
  if (reply.ReturnValue < 0) {
    foundation::ShowMessageBox(0,
                               AText(std::string_view("抱歉，您所做的操作发生了以下错误：\n\n")) +
                                   foundation::GetErrorText(reply.ReturnValue),
                               AText(std::string_view("错误")),
                               platform::MB_OK | platform::MB_ICONERROR);
    return std::nullopt;
  }
  return reply;
}

void TJumpLinkForm::LoadTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::optional<TServerReply> reply =
      Request(requests::GetDbTree(identity_.UserName, library_));
  // Updates stay off while the tree rebuilds, and nodes_ is cleared with it because its keys are
  // the items just deleted.
  treeView_->setUpdatesEnabled(false);
  treeView_->clear();
  nodes_.clear();
  if (reply && reply->HasBinary()) {
    const std::string bytes = reply->Binary();
    // An empty or unreadable tree file leaves the tree empty; only top-level nodes are tested with
    // ShownInJumpTree, and children come in with their parent.
    if (!bytes.empty() && tree_.LoadTreeFile(bytes, identity_.UserID))
      for (const auto& top : tree_.TopLevel())
        if (ShownInJumpTree(*top)) AddItems(*top, nullptr);
  }
  // Depth 0 expands the top-level items, showing their direct children.
  treeView_->expandToDepth(0);
  treeView_->setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
}

void TJumpLinkForm::AddItems(const TTreeNode& node, QTreeWidgetItem* parent) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(treeView_);
  item->setText(0, QText(ShownTitle(node)));
  // Every item is mapped to its node; SelectedNode and ParseLink look nodes up through this map.
  nodes_[item] = &node;
  for (const auto& child : node.Children()) AddItems(*child, item);
}

AnsiString TJumpLinkForm::ShownTitle(const TTreeNode& node) const {
  // A title the session knows, such as one renamed but not yet sent, wins over the stored text.
  if (node.Info() && session_.Title)
    if (auto title = session_.Title(node.Info()->TID)) return *title;
  return node.Text;
}

AnsiString TJumpLinkForm::DigestOf(const __TreeNodeInfo& info) const {
  // Only a password-protected node needs a digest, and only when the session can supply one;
  // otherwise the request carries an empty one.
  if (!info.HasPassword() || !session_.NodePassword) return AnsiString();
  return session_.NodePassword(info.TID);
}

const TTreeNode* TJumpLinkForm::SelectedNode() const {
  // No current item, or one not in the map, gives nullptr.
  auto it = nodes_.find(treeView_->currentItem());
  return it == nodes_.end() ? nullptr : it->second;
}

void TJumpLinkForm::SelectTargetClick() {
  ChooseTarget(true);
}

void TJumpLinkForm::ChooseTarget(bool byUser) {
  const TTreeNode* node = SelectedNode();
  if (!node || !node->Info()) return;
  const __TreeNodeInfo info = *node->Info();
  // A caption the user typed stays; one that only echoes a choice follows.
  if (byUser && (titleCaption_->text().isEmpty() || titleCaption_->text() == filledCaption_)) {
    filledCaption_ = QText(ShownTitle(*node));
    titleCaption_->setText(filledCaption_);
  }
  targetTid_ = info.TID;
  target_ = node;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The frame is disabled so clicks cannot reach it while the requests run.
  setEnabled(false);
  std::string page;
  // Style 2 or 3 marks an HTML page; ListBookmarks treats 3 as a web archive.
  const bool htmlPage = info.Style == 2 || info.Style == 3;
  // An HTML page's bookmarks are the page marks of its text; a rich-text
  // node's attachments come from its container. Each list needs only its
  // own download.
  if (htmlPage) {
    if (auto reply =
            Request(requests::GetDbDoc(identity_.UserName, library_, info.TID, DigestOf(info))))
      page = reply->Binary();
    // An HTML page lists no attachments, so the previous target's list is cleared.
    adjuncts_->clear();
  } else {
    ListAdjuncts(info);
  }
  // A failed page download leaves page empty, so the bookmark list then holds just the blank
  // entry.
  ListBookmarks(info, page);
  setEnabled(true);
  QApplication::restoreOverrideCursor();
}

void TJumpLinkForm::ListAdjuncts(const __TreeNodeInfo& info) {
  adjuncts_->clear();
  // The recycle bin gets an empty list and no request is sent.
  if (info.IsRecycleBin()) return;
  const std::optional<TServerReply> reply =
      Request(requests::GetDbAdjunct(identity_.UserName, library_, info.TID, DigestOf(info)));
  if (!reply || !reply->HasBinary()) return;
  const TAdjunctContainer container(reply->Binary());
  QStringList names;
  int longest = 0;
  for (const TAdjunctInfo& a : container.List()) {
    names << QText(a.Name);
    longest = std::max(longest, static_cast<int>(a.Name.size()));
  }
  names.sort();
  // The blank first entry means no attachment, and because the names are sorted before they are
  // added it stays on top.
  adjuncts_->addItem(QString());
  adjuncts_->addItems(names);
  // The drop-down is widened to the longest name in bytes: 12 bytes at 7 pixels per digit give 12
  // * 7 + 25 = 109 pixels.
  adjuncts_->view()->setMinimumWidth(longest * adjuncts_->fontMetrics().horizontalAdvance('0') +
                                     25);
}

void TJumpLinkForm::ListBookmarks(const __TreeNodeInfo& info, const std::string& page) {
  // Reset first, so a recycle bin or a failed fetch never leaves page marks flagged from the last
  // target.
  pageMarks_ = false;
  bookmarks_->clear();
  if (info.IsRecycleBin()) return;
  if (info.Style == 2 || info.Style == 3) {
    bookmarks_->addItem(QString());
    pageMarks_ = true;
    if (!page.empty())
      // A web archive's marks are in its page part, often encoded.
      for (const AnsiString& mark :
           SplitCommaText(foundation::GetMarkList(info.Style == 3 ? WebArchivePageText(page) : page)))
        bookmarks_->addItem(QText(mark));
    return;
  }
  // Other nodes take their bookmarks from the node info's own list, with no blank entry added
  // here.
  for (const std::u16string& item : editcore::BookmarkItems(U16(info.BookMarks)))
    bookmarks_->addItem(Q16(item));
}

void TJumpLinkForm::FileUrlInsertClick() {
  // Both caption and address are needed; with either one empty nothing is sent.
  if (fileCaption_->text().isEmpty() || fileAddress_->text().isEmpty()) return;
  if (OnInsertLink)
    OnInsertLink(editcore::FileLinkRecord(U16(fileCaption_->text()), U16(fileAddress_->text())));
}

void TJumpLinkForm::OpenFileClick() {
  QFileDialog dialog(this, QStringLiteral("打开文件"));
  dialog.setObjectName(QStringLiteral("OpenDialog1"));
  // A non-native dialog run through ExecDialog, so an installed hook can drive it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  widgets::UseChineseFileColumns(dialog);
  if (ExecDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  // The caption becomes the bare file name, the address the full path.
  fileCaption_->setText(QFileInfo(path).fileName());
  fileAddress_->setText(path);
}

void TJumpLinkForm::TitleInsertClick() {
  // The node highlighted in the tree is the one meant, chosen or not.
  const QTreeWidgetItem* current = treeView_->currentItem();
  // A current item that is not also selected does not count, so the last choice stands.
  const TTreeNode* highlighted = current && current->isSelected() ? SelectedNode() : nullptr;
  // Choosing again here may replace the caption while it still echoes the last title.
  if (highlighted && highlighted != target_ && highlighted->Info()) ChooseTarget(true);
  // Without a caption or any target nothing is sent.
  if (titleCaption_->text().isEmpty() || targetTid_.empty()) return;
  if (OnInsertLink)
    OnInsertLink(editcore::NodeLinkRecord(U16(titleCaption_->text()), U16(targetTid_),
                                          U16(bookmarks_->currentText()),
                                          U16(adjuncts_->currentText()), pageMarks_));
}

void TJumpLinkForm::ParseLink(const std::u16string& linkText, const std::u16string& caption) {
  const editcore::TParsedLink parsed = editcore::ParseLink(linkText, caption);
  if (parsed.fileLink) {
    fileCaption_->setText(Q16(parsed.fileCaption));
    fileAddress_->setText(Q16(parsed.fileAddress));
    return;
  }
  titleCaption_->setText(Q16(parsed.titleCaption));
  if (!parsed.nodeLink) return;
  QTreeWidgetItem* found = nullptr;
  // Stops at the first item whose node TID matches by SameTid.
  for (QTreeWidgetItemIterator it(treeView_); *it && !found; ++it) {
    const TTreeNode* node = nodes_[*it];
    if (node && node->Info() && editcore::SameTid(U16(node->Info()->TID), parsed.node.tid))
      found = *it;
  }
  // An unknown node leaves only the caption filled.
  if (!found) return;
  treeView_->setCurrentItem(found);
  ChooseTarget(false);
  // An empty part leaves the list as it is; a name not in the list gives index -1, which clears
  // the shown choice.
  const auto show = [](QComboBox* box, const std::u16string& text) {
    if (!text.empty()) box->setCurrentIndex(box->findText(Q16(text)));
  };
  show(bookmarks_, parsed.node.bookmark);
  show(adjuncts_, parsed.node.adjunct);
  // The page mark is applied after the bookmark, so when both are present the page mark wins in
  // the shared list.
  show(bookmarks_, parsed.node.pageMark);
}

void TJumpLinkForm::CloseClick() {
  // The frame is only hidden here; deleting it is left to the owner through OnClosed.
  hide();
  if (OnClosed) OnClosed();
}

void TJumpLinkForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    CloseClick();
    return;
  }
  QFrame::keyPressEvent(event);
}

void TJumpLinkForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  // The offset from the frame's corner is kept so the frame follows the pointer instead of jumping
  // its corner to it.
  dragOffset_ = event->globalPosition().toPoint() - pos();
  event->accept();
}

void TJumpLinkForm::mouseMoveEvent(QMouseEvent* event) {
  // The frame moves only while the left button is held after a press recorded by mousePressEvent.
  if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) return QFrame::mouseMoveEvent(event);
  move(event->globalPosition().toPoint() - *dragOffset_);
  event->accept();
}

void TJumpLinkForm::mouseReleaseEvent(QMouseEvent* event) {
  // Any release ends the drag.
  dragOffset_.reset();
  QFrame::mouseReleaseEvent(event);
}

TJumpLinkForm* ShowJumpLinkEditor(QWidget* owner, IServerLink& link, const TIdentity& identity,
                                  const AnsiString& library,
                                  std::function<void(const editcore::TJumpLinkInfo&)> onInsert,
                                  std::function<void()> onClosed, const std::u16string& linkText,
                                  const std::u16string& caption, TJumpLinkSession session) {
  auto* box = new TJumpLinkForm(owner, link, identity, library, std::move(session));
  box->OnInsertLink = std::move(onInsert);
  box->OnClosed = std::move(onClosed);
  // Either a link text or a caption turns the box into the edit variant and fills it.
  if (!linkText.empty() || !caption.empty()) {
    box->setWindowTitle(QStringLiteral("编辑链接"));
    box->ParseLink(linkText, caption);
  }
  // Shown and raised above its siblings in the owner; the caller keeps the pointer to delete it
  // later.
  box->show();
  box->raise();
  return box;
}

}  // namespace client
