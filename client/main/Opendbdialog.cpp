/*
 * A tool window for choosing a database by name, either from a list fetched from a server through
 * the `list_` callback or from a stored history of earlier choices. The constructor builds the
 * address row, two tabbed lists (server and history) and the file-name row, then fills the address
 * box and history from settings. Clicking an item copies its text into the name box, and opening
 * closes the dialog only when that box is not empty. `done` is the single exit: it records the
 * chosen name in the history once before closing with 1 for open or 2 for cancel.
 */
#include "client/main/Opendbdialog.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/core/ClientSettings.h"
#include "client/dialogs/QtText.h"
#include "client/main/Processfrm.h"
#include "foundation/AnsiText.h"
#include "foundation/AutoCursor.h"
#include "foundation/ConfigFile.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/ProtocolWords.h"

namespace client {
namespace {

// Lists wrap top to bottom into columns, cannot be edited in place, and sort by text unless the
// caller turns sorting off.
QListWidget* MakeList(const char* name) {
  auto* list = new QListWidget;
  list->setObjectName(QString::fromLatin1(name));
  list->setViewMode(QListView::ListMode);
  list->setFlow(QListView::TopToBottom);
  list->setWrapping(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(true);
  return list;
}

}  // namespace

TOpenDBForm::TOpenDBForm(QWidget* owner, TListLibraries list)
    : QDialog(owner), list_(std::move(list)) {
  setObjectName(QStringLiteral("OpenDBForm"));
  setWindowTitle(QStringLiteral("打开数据库"));
  setWindowFlags(Qt::Tool);
  resize(396, 286);
  // The minimum works out to 396 by 286, the starting size, so the dialog can grow but never
  // shrink below its first layout.
  setMinimumSize(404 - 8, 310 - 24);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);

  auto* top = new QWidget(this);
  top->setObjectName(QStringLiteral("Panel2"));
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(5, 5, 5, 5);
  auto* label1 = new QLabel(QStringLiteral("服务器地址："), top);
  label1->setObjectName(QStringLiteral("Label1"));
  address_ = new QComboBox(top);
  address_->setObjectName(QStringLiteral("ComboBox_SvrIP"));
  address_->setEditable(true);
  auto* listButton = new QPushButton(QStringLiteral("显示列表"), top);
  listButton->setObjectName(QStringLiteral("ListSvrBtn"));
  topRow->addWidget(label1);
  topRow->addWidget(address_, 1);
  topRow->addWidget(listButton);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("PageControl1"));
  server_ = MakeList("ListView_Svr");
  history_ = MakeList("ListView_Files");
  history_->setSortingEnabled(false);  // newest first, as the history keeps it
  const auto page = [this](const char* name, QListWidget* list, const QString& caption) {
    auto* sheet = new QWidget;
    sheet->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(list);
    pages_->addTab(sheet, caption);
  };
  page("TabSheet_SVR", server_, QStringLiteral("服务器数据列表"));
  page("TabSheet_History", history_, QStringLiteral("历史记录"));

  auto* clear = new QAction(QStringLiteral("清除历史记录"), this);
  clear->setObjectName(QStringLiteral("ClearHistoryMenu"));
  clear->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
  history_->setContextMenuPolicy(Qt::ActionsContextMenu);
  history_->addAction(clear);
  connect(clear, &QAction::triggered, this, &TOpenDBForm::ClearHistoryMenuClick);

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("Panel1"));
  bottom->setFixedHeight(64);
  auto* grid = new QVBoxLayout(bottom);
  auto* nameRow = new QHBoxLayout;
  auto* label2 = new QLabel(QStringLiteral("文件名："), bottom);
  label2->setObjectName(QStringLiteral("Label2"));
  name_ = new QLineEdit(bottom);
  name_->setObjectName(QStringLiteral("Edit_SelFileName"));
  nameRow->addWidget(label2);
  nameRow->addWidget(name_, 1);
  auto* buttonRow = new QHBoxLayout;
  auto* open = new QPushButton(QStringLiteral("打开"), bottom);
  open->setObjectName(QStringLiteral("OpenBtn"));
  auto* cancel = new QPushButton(QStringLiteral("取消"), bottom);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  buttonRow->addStretch(1);
  buttonRow->addWidget(open);
  buttonRow->addWidget(cancel);
  grid->addLayout(nameRow);
  grid->addLayout(buttonRow);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(top);
  layout->addWidget(pages_, 1);
  layout->addWidget(bottom);

  progress_ = new TProcessForm(this);

  connect(listButton, &QPushButton::clicked, this, &TOpenDBForm::ListSvrBtnClick);
  connect(open, &QPushButton::clicked, this, &TOpenDBForm::OpenBtnClick);
  // Cancel also passes through the overridden `done`, so a non-empty name is written to the
  // history on cancel as well.
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
  for (QListWidget* l : {server_, history_}) {
    connect(l, &QListWidget::itemClicked, this, &TOpenDBForm::ItemClicked);
    // A double click fills the name box first, so `OpenBtnClick` finds it non-empty and closes
    // with 1.
    connect(l, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
      ItemClicked(item);
      OpenBtnClick();
    });
  }

  for (const auto& a : ReadAddressList()) address_->addItem(QText(a));
  // The saved `SVRAddress` replaces the edit text after the drop-down is filled, so the last used
  // server shows even if it is not in the list.
  address_->setEditText(QText(foundation::ReadConfig(foundation::CFGLOGININFO, "SVRAddress", "")));
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
  for (const auto& name : ReadHistoryList()) new QListWidgetItem(icon, QText(name), history_);
  // Opens on the history tab; `showEvent` may switch to the server tab later.
  pages_->setCurrentIndex(1);
}

TOpenDBForm::~TOpenDBForm() = default;

void TOpenDBForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // With no history the server's list is what the user needs first.
  if (history_->count() == 0)
    QMetaObject::invokeMethod(this, &TOpenDBForm::ListSvrBtnClick, Qt::QueuedConnection);
}

void TOpenDBForm::ListSvrBtnClick() {
  const auto address = AText(address_->currentText());
  if (address.empty()) {
    foundation::ShowMessageBox(0, foundation::Ansi("请先输入服务器地址"), foundation::Ansi("错误"),
                               platform::MB_ICONERROR);
    return;
  }
  foundation::TAutoCursor hourglass;
  // The whole dialog is disabled while the fetch blocks, so no second click or close can start
  // during it.
  setEnabled(false);
  std::vector<platform::AnsiString> names;
  bool listed = false;
  progress_->ShowProgress(0, QStringLiteral("正在从服务器下载列表..."), false);
  // With no callback set, `listed` is false and the server tab is left as it was.
  listed = list_ && list_(address, names);
  progress_->HideProgress();
  setEnabled(true);
  if (!listed) return;
  // Cleared only after a successful fetch, so a failed one keeps the previous names.
  server_->clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
  for (const auto& n : names) new QListWidgetItem(icon, QText(n), server_);
  pages_->setCurrentIndex(0);
}

void TOpenDBForm::ItemClicked(QListWidgetItem* item) {
  if (item) name_->setText(item->text());
}

void TOpenDBForm::OpenBtnClick() {
  if (!name_->text().isEmpty()) done(1);
}

void TOpenDBForm::ClearHistoryMenuClick() {
  // Empties the stored history as well as the visible list.
  WriteHistoryList({});
  history_->clear();
}

platform::AnsiString TOpenDBForm::SelectedName() const {
  return AText(name_->text());
}

void TOpenDBForm::done(int result) {
  // `closed_` makes the history write happen at most once, even if `done` is reached again.
  if (!closed_) {
    closed_ = true;
    const auto name = SelectedName();
    // `AddToHistory` takes the stored list and the name, and its result replaces the stored
    // history.
    if (!name.empty()) WriteHistoryList(AddToHistory(ReadHistoryList(), name));
  }
  QDialog::done(result);
}

}  // namespace client
