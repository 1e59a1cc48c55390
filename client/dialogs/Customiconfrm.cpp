/*
 * Runs the custom-icon wizard: a stack of four pages, from choosing a source, through picking the
 * normal and the selected icon, to a preview. Icons from local bitmap files or from the server are
 * sliced into images and appended to icons_, and one list widget, shown over the two picking
 * pages, displays them numbered from 1. The picks are kept as the Tag properties of the two page
 * labels, -1 for none. The Finish step paints them side by side into result_, which GetBitmapFile
 * hands out as BMP bytes.
 */
#include "client/dialogs/Customiconfrm.h"

#include <QBuffer>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>

#include "client/core/ClientTexts.h"
#include "client/core/ServerIcons.h"
#include "widgets/ChineseFileColumns.h"
#include "widgets/IconStrip.h"

namespace client {
namespace {

// A function-local static, so the hook outlives every form and is shared by all of them; while it
// is empty the ordinary open-file dialog is used.
TCustomIconForm::TOpenFilesHook& OpenFilesHook() {
  static TCustomIconForm::TOpenFilesHook hook;
  return hook;
}

QStringList ChooseBitmapFiles(QWidget* parent) {
  if (OpenFilesHook()) return OpenFilesHook()(parent);
  return widgets::ChooseOpenFileNames(parent, QString(), QString(),
                                      QStringLiteral("Bitmaps (*.bmp)"));
}

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, QRect where) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(where);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& text, QRect where) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(where);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { border: 1px solid #7a9cc6; border-radius: 2px; background: #f4f8fc; }"
      "QPushButton:hover { background: #dcebfa; }"
      "QPushButton:disabled { color: #a0a0a0; border-color: #c8c8c8; background: #f8f8f8; }"));
  return b;
}

QWidget* AddPage(QStackedWidget* book, const char* name) {
  auto* page = new QWidget(book);
  page->setObjectName(QString::fromLatin1(name));
  book->addWidget(page);
  return page;
}

}  // namespace

void TCustomIconForm::SetOpenFilesHook(TOpenFilesHook hook) {
  OpenFilesHook() = std::move(hook);
}

TCustomIconForm::TCustomIconForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                                 const AnsiString& address, const AnsiString& user)
    : QDialog(owner), link_(link), prompter_(prompter), address_(address), user_(user) {
  setObjectName(QStringLiteral("CustomIconForm"));
  setWindowTitle(QStringLiteral("定制标题图标"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(380, 235);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  notebook_ = new QStackedWidget(this);
  notebook_->setObjectName(QStringLiteral("Notebook1"));
  notebook_->setGeometry(0, 0, 380, 195);

  QWidget* selType = AddPage(notebook_, "SelType");
  auto* welcome = AddLabel(selType, "Label1", QStringLiteral("欢迎使用定制图标向导。"),
                           {16, 12, 348, 20});
  QFont bold = welcome->font();
  bold.setBold(true);
  welcome->setFont(bold);
  AddLabel(selType, "Label2",
           QStringLiteral("\r\n您打算从哪里取得图标？\r\n\r\n  注：单个图标文件的大小应该是16X16的。"),
           {16, 32, 348, 80});
  auto* open = AddButton(selType, "OpenIconBtn", QStringLiteral("从本地打开图标文件"),
                         {40, 120, 140, 26});
  auto* fromServer = AddButton(selType, "GetFromSvrBtn", QStringLiteral("从服务器取得图标列表"),
                               {200, 120, 150, 26});
  connect(open, &QPushButton::clicked, this, &TCustomIconForm::OpenIconBtnClick);
  connect(fromServer, &QPushButton::clicked, this, &TCustomIconForm::GetFromSvrBtnClick);

  QWidget* selNormal = AddPage(notebook_, "SelNormalType");
  normalLabel_ = AddLabel(selNormal, "NormalLabel", QStringLiteral("请选择“正常状态”下的图标："),
                          {16, 8, 348, 20});
  // -1 marks that no icon has been picked for this state yet; OKBtnClick refuses to finish while
  // either label still holds it.
  normalLabel_->setProperty("Tag", -1);
  QWidget* selSel = AddPage(notebook_, "SelSelType");
  selectLabel_ = AddLabel(selSel, "SelectLabel", QStringLiteral("请选择“选中状态”下的图标："),
                          {16, 8, 348, 20});
  selectLabel_->setProperty("Tag", -1);
  QWidget* finish = AddPage(notebook_, "Finish");
  auto* confirm = AddLabel(finish, "Label3", QStringLiteral("确认您的选择并完成定制图标"),
                           {16, 12, 348, 20});
  confirm->setFont(bold);
  AddLabel(finish, "Label4",
           QStringLiteral("下面是您所选择的图标，如果确认无误，\r\n请点击“确定”以完成定制图标。"),
           {16, 40, 348, 40});
  preview_ = new QLabel(finish);
  preview_->setObjectName(QStringLiteral("Image1"));
  preview_->setGeometry(40, 96, 64, 32);
  preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // The list belongs to the dialog, not to a page, so both picking pages share one list; GoTo
  // raises it above the stack on those pages and lowers it behind elsewhere.
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("IconListView"));
  list_->setGeometry(12, 32, 356, 156);
  list_->setViewMode(QListView::IconMode);
  list_->setMovement(QListView::Static);
  list_->setResizeMode(QListView::Adjust);
  list_->setIconSize(QSize(16, 16));
  list_->setGridSize(QSize(40, 40));
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid #c0c0c0; }"));
  list_->lower();
  connect(list_, &QListWidget::itemSelectionChanged, this, &TCustomIconForm::IconListViewClick);

  prev_ = AddButton(this, "PrevBtn", QStringLiteral("上一步"), {60, 202, 70, 24});
  next_ = AddButton(this, "NextBtn", QStringLiteral("下一步"), {136, 202, 70, 24});
  ok_ = AddButton(this, "OKBtn", QStringLiteral("确定"), {218, 202, 70, 24});
  auto* cancel = AddButton(this, "CancelBtn", QStringLiteral("取消"), {296, 202, 70, 24});
  prev_->setEnabled(false);
  next_->setEnabled(false);
  ok_->setEnabled(false);
  connect(prev_, &QPushButton::clicked, this, &TCustomIconForm::PrevBtnClick);
  connect(next_, &QPushButton::clicked, this, &TCustomIconForm::NextBtnClick);
  connect(ok_, &QPushButton::clicked, this, &TCustomIconForm::OKBtnClick);
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });

  if (owner) move(owner->geometry().center() - rect().center());
}

// The stack index, so page numbers follow the order in which the constructor adds the pages.
int TCustomIconForm::Page() const {
  return notebook_->currentIndex();
}
int TCustomIconForm::NormalIndex() const {
  return normalLabel_->property("Tag").toInt();
}
int TCustomIconForm::SelectedIndex() const {
  return selectLabel_->property("Tag").toInt();
}

void TCustomIconForm::LoadIconStrip(const QImage& bitmap) {
  // An image that failed to load is null and adds nothing.
  if (bitmap.isNull() || bitmap.width() < 1) return;
  // Icons accumulate across loads, so a second file or a server fetch extends the list rather than
  // replacing it.
  for (QImage& icon : widgets::SliceIconBitmap(bitmap)) icons_.push_back(std::move(icon));
  RebuildList();
  // With entries in the list the wizard moves on one page, which from the source page is the
  // normal-icon pick.
  if (list_->count() > 0) NextBtnClick();
}

void TCustomIconForm::LoadIconStrip(const std::string& bitmapFile) {
  QImage image;
  if (!bitmapFile.empty())
    image.loadFromData(reinterpret_cast<const uchar*>(bitmapFile.data()),
                       static_cast<int>(bitmapFile.size()), "BMP");
  LoadIconStrip(image);
}

void TCustomIconForm::RebuildList() {
  // Signals are blocked so that the rebuild cannot reach IconListViewClick through selection
  // changes and overwrite the stored picks.
  const QSignalBlocker quiet(list_);
  list_->clear();
  for (std::size_t i = 0; i < icons_.size(); ++i) {
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(icons_[i])),
                                     QString::number(i + 1), list_);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  }
}

void TCustomIconForm::OpenIconBtnClick() {
  for (const QString& file : ChooseBitmapFiles(this)) {
    QImage image;
    // A file that does not load ends the loading; the rest are left out.
    if (!image.load(file)) break;
    LoadIconStrip(image);
  }
}

void TCustomIconForm::GetFromSvrBtnClick() {
  const auto strip = FetchServerIconStrip(link_, prompter_, address_, user_);
  if (strip) LoadIconStrip(*strip);
}

void TCustomIconForm::IconListViewClick() {
  const auto selected = list_->selectedItems();
  // An emptied selection disables Next but keeps the pick already stored.
  if (selected.isEmpty()) {
    next_->setEnabled(false);
    return;
  }
  bool number = false;
  int index = selected.front()->text().toInt(&number);
  // Text that is not a number falls back to the first icon: 1, then 0 after the decrement below;
  // item "3" gives index 2.
  if (!number) index = 1;
  --index;
  switch (Page()) {
    case SelNormalType:
      normalLabel_->setProperty("Tag", index);
      break;
    case SelSelType:
      selectLabel_->setProperty("Tag", index);
      break;
    default:
      normalLabel_->setProperty("Tag", -1);
      selectLabel_->setProperty("Tag", -1);
      break;
  }
  next_->setEnabled(true);
}

void TCustomIconForm::GoTo(int page) {
  notebook_->setCurrentIndex(page);
  if (page == SelNormalType || page == SelSelType)
    list_->raise();
  else
    list_->lower();
}

void TCustomIconForm::NextBtnClick() {
  {
    // Silenced so that the emptied selection does not run IconListViewClick.
    const QSignalBlocker quiet(list_);
    list_->clearSelection();
  }
  list_->lower();
  // Clamped so that a further Next on the last page stays on Finish.
  GoTo(std::min(Page() + 1, static_cast<int>(Finish)));
  if (Page() == Finish) {
    // Two 16 x 16 halves side by side: normal at x 0, selected at x 16.
    result_ = QImage(32, 16, QImage::Format_RGB32);
    // The classic key colour where an icon is transparent; the tree takes
    // each half's bottom-left pixel as its transparent colour.
    result_.fill(QColor(255, 0, 255));
    QPainter p(&result_);
    const auto icon = [this](int index) {
      return index >= 0 && index < IconCount() ? icons_[static_cast<std::size_t>(index)] : QImage();
    };
    const QImage normal = icon(NormalIndex());
    const QImage selected = icon(SelectedIndex());
    // A pick without an icon (index -1 or past the end) leaves its half in the key colour.
    if (!normal.isNull()) p.drawImage(0, 0, normal);
    if (!selected.isNull()) p.drawImage(16, 0, selected);
    p.end();
    preview_->setPixmap(QPixmap::fromImage(result_.scaled(64, 32)));
    ok_->setEnabled(true);
  }
  // Next stays off until a new selection on the next page enables it.
  next_->setEnabled(false);
  prev_->setEnabled(true);
}

void TCustomIconForm::PrevBtnClick() {
  // This clear is not silenced, so IconListViewClick can run with an empty selection and disable
  // Next; the explicit call after it does the same when no signal came.
  list_->clearSelection();
  IconListViewClick();
  GoTo(std::max(Page() - 1, 0));
  prev_->setEnabled(Page() > 0);
}

void TCustomIconForm::OKBtnClick() {
  // Both states need a pick; -1 is the value the constructor sets and the default branch of
  // IconListViewClick restores.
  if (NormalIndex() == -1 || SelectedIndex() == -1) {
    prompter_.MessageBox(A("请先选择您需要的图标！"), A("提示"),
                         platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  done(1);
}

std::string TCustomIconForm::GetBitmapFile() const {
  // Empty until the Finish page has built result_.
  if (result_.isNull()) return std::string();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Written as a 24-bit BMP; a failed save yields an empty string, as a missing image does.
  if (!result_.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP")) return std::string();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace client
