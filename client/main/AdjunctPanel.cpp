/*
 * Builds the attachment panel and the list widget it shows twice. Each TAdjunctList keeps one
 * two-column item model behind a stacked icon view and details view. Both views share the details
 * view's selection model, so choosing entries and reading the chosen numbers work alike in every
 * style. Lookups by number scan the rows. TAdjunctPanel stacks its two lists as notebook pages and
 * gives both one view style.
 */
#include "client/main/AdjunctPanel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "client/dialogs/QtText.h"
#include "platform/AnsiCase.h"
#include "platform/Paths.h"

namespace client {
namespace {

// Role under which both items of a row hold the entry number; Number reads it from column 0.
constexpr int kNumberRole = Qt::UserRole + 1;

// The icon of the file's type: the desktop theme's icon of its MIME type,
// else the style's file icon. An ".ICO" attachment shows itself.
QIcon TypeIcon(const AnsiString& name, const std::string& iconData) {
  // Only data that QPixmap can decode is used; otherwise, as with empty data, the icon comes from
  // the type.
  if (!iconData.empty()) {
    QPixmap own;
    if (own.loadFromData(reinterpret_cast<const uchar*>(iconData.data()),
                         static_cast<uint>(iconData.size())))
      return QIcon(own);
  }
  // Made once and kept for the process; the type is found from the name's extension alone, not
  // from the file's contents.
  static QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(QText(name), QMimeDatabase::MatchExtension);
  const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  QIcon icon = QIcon::fromTheme(type.iconName());
  // The theme icon of the exact type is tried first, then that of its generic type, then the
  // style's file icon.
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName(), fallback);
  return icon;
}

}  // namespace

TAdjunctList::TAdjunctList(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  model_ = new QStandardItemModel(0, 2, this);
  model_->setHorizontalHeaderLabels({QStringLiteral("附件名"), QStringLiteral("文件大小(Byte)")});
  details_ = new QTreeView(this);
  details_->setObjectName(objectName + QStringLiteral("Details"));
  details_->setModel(model_);
  details_->setRootIsDecorated(false);
  details_->setUniformRowHeights(true);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setSelectionBehavior(QAbstractItemView::SelectRows);
  details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  details_->header()->resizeSection(0, 220);
  icons_ = new QListView(this);
  icons_->setObjectName(objectName + QStringLiteral("Icons"));
  icons_->setModel(model_);
  // Both views show one selection.
  icons_->setSelectionModel(details_->selectionModel());
  icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  icons_->setResizeMode(QListView::Adjust);
  // Stack index 0 is the icon view and 1 the details view; details is shown at first, matching the
  // default style_ of 3.
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(icons_);
  stack_->addWidget(details_);
  stack_->setCurrentWidget(details_);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(icons_),
                               static_cast<QAbstractItemView*>(details_)}) {
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& p) { emit contextMenuWanted(v->viewport()->mapToGlobal(p)); });
    connect(v, &QAbstractItemView::doubleClicked, this, [this] { emit activated(); });
  }
  // Only the details view's selection model is watched, but the icon view uses the same one, so
  // choices made there signal too.
  connect(details_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { emit selectionChanged(); });
}

void TAdjunctList::Clear() {
  model_->removeRows(0, model_->rowCount());
}

void TAdjunctList::AddItem(const TAdjunctInfo& entry, const std::string& iconData) {
  auto* name = new QStandardItem(TypeIcon(entry.Name, iconData), QText(entry.Name));
  name->setData(entry.Number, kNumberRole);
  auto* size = new QStandardItem(QText(entry.SizeText));
  size->setData(entry.Number, kNumberRole);
  model_->appendRow({name, size});
}

void TAdjunctList::Sort() {
  // Rows move with their items, so the numbers stay with their names after sorting.
  model_->sort(0);
}

int TAdjunctList::Count() const {
  return model_->rowCount();
}

QString TAdjunctList::Caption(int row) const {
  return model_->item(row, 0) ? model_->item(row, 0)->text() : QString();
}

int TAdjunctList::Number(int row) const {
  // A row out of range gives 0, the value CurrentNumber uses for no entry.
  return model_->item(row, 0) ? model_->item(row, 0)->data(kNumberRole).toInt() : 0;
}

std::vector<int> TAdjunctList::SelectedNumbers() const {
  std::vector<int> out;
  const QItemSelectionModel* s = details_->selectionModel();
  for (int row = 0; row < model_->rowCount(); ++row)
    if (s->isRowSelected(row, QModelIndex())) out.push_back(Number(row));
  return out;
}

int TAdjunctList::CurrentNumber() const {
  const QItemSelectionModel* s = details_->selectionModel();
  const QModelIndex current = s->currentIndex();
  // The current index can sit on a row that is not selected; in that case the first selected row
  // in list order is used instead.
  if (current.isValid() && s->isRowSelected(current.row(), QModelIndex()))
    return Number(current.row());
  const auto all = SelectedNumbers();
  return all.empty() ? 0 : all.front();
}

// Numbers missing from the list are skipped, and an empty vector leaves nothing selected. Example:
// for numbers {5, 2}, with 5 at row 3 and 2 at row 0, row 3 becomes the current row and is
// selected, and row 0 is added.
void TAdjunctList::SelectNumbers(const std::vector<int>& numbers) {
  QItemSelectionModel* s = details_->selectionModel();
  s->clearSelection();
  bool first = true;
  for (int n : numbers)
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (Number(row) != n) continue;
      const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows |
                         (first ? QItemSelectionModel::Current : QItemSelectionModel::NoUpdate);
      if (first)
        s->setCurrentIndex(model_->index(row, 0), flags);
      else
        s->select(model_->index(row, 0), flags);
      first = false;
    }
}

void TAdjunctList::SetViewStyle(int style) {
  // Styles outside 0 to 3 are ignored, and ViewStyle keeps returning the old value.
  if (style < 0 || style > 3) return;
  style_ = style;
  if (style == 3) {
    stack_->setCurrentWidget(details_);
    return;
  }
  // Style 2 lays small icons top to bottom, wrapping into columns; styles 0 and 1 lay them left to
  // right in rows.
  icons_->setViewMode(style == 2 ? QListView::ListMode : QListView::IconMode);
  icons_->setFlow(style == 2 ? QListView::TopToBottom : QListView::LeftToRight);
  icons_->setWrapping(true);
  icons_->setIconSize(style == 0 ? QSize(32, 32) : QSize(16, 16));
  // Only large icons get a fixed 96 by 56 grid; an empty size lets the small styles size each item
  // themselves.
  icons_->setGridSize(style == 0 ? QSize(96, 56) : QSize());
  icons_->setSpacing(style == 0 ? 0 : 2);
  stack_->setCurrentWidget(icons_);
}

QWidget* TAdjunctList::ShownView() const {
  return stack_->currentWidget();
}

TAdjunctPanel::TAdjunctPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FJPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("ToolBar2"));
  toolBar_->setIconSize(QSize(16, 16));
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  layout->addWidget(toolBar_);
  notebook_ = new QStackedWidget(this);
  notebook_->setObjectName(QStringLiteral("Notebook1"));
  // Pages are added in call order, so every attachment is index 0 and the page files index 1,
  // which ShowHtmlPage and HtmlPageShown rely on.
  auto page = [this](const char* name, TAdjunctList*& list, const char* listName) {
    auto* w = new QWidget(notebook_);
    w->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    list = new TAdjunctList(QString::fromLatin1(listName), w);
    l->addWidget(list);
    notebook_->addWidget(w);
  };
  page("NomalFJList", all_, "FJListView");
  page("HtmlFJList", pages_, "FJHtmlListView");
  layout->addWidget(notebook_, 1);
}

void TAdjunctPanel::ShowHtmlPage(bool html) {
  notebook_->setCurrentIndex(html ? 1 : 0);
}

bool TAdjunctPanel::HtmlPageShown() const {
  return notebook_->currentIndex() == 1;
}

TAdjunctList* TAdjunctPanel::ShownList() const {
  return HtmlPageShown() ? pages_ : all_;
}

void TAdjunctPanel::SetViewStyle(int style) {
  all_->SetViewStyle(style);
  pages_->SetViewStyle(style);
}

}  // namespace client
