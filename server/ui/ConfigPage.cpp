/*
 * Builds the settings page and carries out its two jobs. The first moves the library folder: after
 * the admin confirms, the server is stopped, user libraries are closed, files are moved, the
 * config is written and the path is reloaded, and the server runs again whatever happened. The
 * second edits the icon strip: icons_ is the working list, the list view is rebuilt from it after
 * every change, and the strip on disk is read at construction and written only by SaveIcons.
 */
#include "server/ui/ConfigPage.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"
#include "server/ui/LibraryFolderMove.h"
#include "widgets/IconStrip.h"

namespace server {
using widgets::ComposeIconStrip;
using widgets::ReadIconStrip;
using widgets::SliceIconBitmap;

namespace {

// A word-wrapped label in the given stylesheet colour name, owned by parent.
QLabel* Note(const QString& text, const char* colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  return l;
}

}  // namespace

TConfigPage::TConfigPage(const TConsoleContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("Page_Config");
  auto* layout = new QVBoxLayout(this);

  auto* folderBox = new QGroupBox(QStringLiteral("数据库存放路径："), this);
  auto* fl = new QVBoxLayout(folderBox);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("存放路径："), folderBox));
  folderEdit_ = new QLineEdit(folderBox);
  folderEdit_->setObjectName("DBSavePathEdit");
  folderEdit_->setReadOnly(true);
  row->addWidget(folderEdit_, 1);
  auto* choose = new QPushButton(QStringLiteral("选择目录"), folderBox);
  choose->setObjectName("SelDBSavePathBtn");
  row->addWidget(choose);
  fl->addLayout(row);
  fl->addWidget(Note(QStringLiteral("注：这个路径建议保存到非系统盘上的一个专门目录，以免重装系统而导致数据库丢失。"
                                    "同时建议用户定期进行该目录的备份。"),
                     "red", folderBox));
  layout->addWidget(folderBox);

  auto* iconBox = new QGroupBox(QStringLiteral("标题图标："), this);
  auto* il = new QVBoxLayout(iconBox);
  iconView_ = new QListWidget(iconBox);
  iconView_->setObjectName("IconListView");
  iconView_->setViewMode(QListView::IconMode);
  iconView_->setGridSize(QSize(40, 40));
  iconView_->setIconSize(QSize(16, 16));
  iconView_->setMovement(QListView::Static);
  iconView_->setResizeMode(QListView::Adjust);
  il->addWidget(iconView_, 1);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("添加图标"), iconBox);
  add->setObjectName("AddIconsBtn");
  delIcon_ = new QPushButton(QStringLiteral("删除图标"), iconBox);
  delIcon_->setObjectName("DelIconBtn");
  // Starts disabled and stays in step with the view's selection through the itemSelectionChanged
  // connection below.
  delIcon_->setEnabled(false);
  auto* save = new QPushButton(QStringLiteral("保存图标"), iconBox);
  save->setObjectName("SaveIconsBtn");
  buttons->addWidget(add);
  buttons->addWidget(delIcon_);
  buttons->addWidget(save);
  buttons->addStretch(1);
  il->addLayout(buttons);
  il->addWidget(Note(QStringLiteral("图标是提供给客户端选择的，要求每个图标必须是16X16大小。"), "blue", iconBox));
  layout->addWidget(iconBox, 1);

  connect(choose, &QPushButton::clicked, this, [this] { SelectLibraryFolder(); });
  connect(add, &QPushButton::clicked, this, [this] { AddIcons(); });
  connect(delIcon_, &QPushButton::clicked, this, [this] { DeleteIcon(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveIcons(); });
  connect(iconView_, &QListWidget::itemSelectionChanged, this,
          [this] { delIcon_->setEnabled(!iconView_->selectedItems().isEmpty()); });
  auto* del = new QAction(iconView_);
  del->setShortcut(QKeySequence::Delete);
  // WidgetShortcut makes Delete work only while the icon view has focus. The handler also honours
  // the button's enabled state, so Delete with nothing selected does nothing.
  del->setShortcutContext(Qt::WidgetShortcut);
  iconView_->addAction(del);
  connect(del, &QAction::triggered, this, [this] {
    if (delIcon_->isEnabled()) DeleteIcon();
  });
  // Loads the strip already on disk, so icons added later extend it instead of replacing it.
  ReloadIcons();
}

void TConfigPage::ShowLibraryFolder() {
  // warnedDefaultFolder_ is per page object, so the warning appears at most once for each page,
  // and only while QLRY_PATH is empty.
  if (!warnedDefaultFolder_ &&
      foundation::ReadConfig(foundation::CFGFORMSETING, "QLRY_PATH", "").empty()) {
    warnedDefaultFolder_ = true;
    ConsoleBox(this, context_.ErrorText(37), QStringLiteral("警告"), platform::MB_ICONWARNING);
  }
  folderEdit_->setText(QString::fromStdString(context_.LibraryFolder()));
}

bool TConfigPage::SelectLibraryFolder() {
  QString chosen = ConsoleDialogs().BrowseFolder(this, QStringLiteral("选择保存数据库目录"));
  if (chosen.isEmpty()) return false;
  // Keeps the folder ending with '/', as LibraryFolder is expected to, for example turning
  // "D:/data" into "D:/data/".
  if (!chosen.endsWith('/')) chosen += '/';
  if (ConsoleBox(this,
                 QStringLiteral("确认把这个目录做为数据库的存放目录吗？\n确认后，服务器会停止，"
                                "并把所有数据库文件移动到该目录下。所以需要您保证当前没有客户端连到服务器，"
                                "以免客户端正在编辑的数据丢失。"),
                 QStringLiteral("确认要继续吗？"),
                 platform::MB_ICONQUESTION | platform::MB_YESNO) != platform::IDYES)
    return false;
  // Asked only after the admin confirms. A non-empty reason aborts before the server is touched.
  if (LibraryWorkBusy) {
    const QString busy = LibraryWorkBusy();
    if (!busy.isEmpty()) {
      ConsoleBox(this, busy, QStringLiteral("错误"), platform::MB_ICONERROR);
      return false;
    }
  }
  TQuillServer& srv = *context_.Server;
  // From here on the server is stopped, so every path below must reach srv.Run().
  srv.StopLinks();
  // No table may stay open on a file that moves.
  auto& state = srv.State();
  // Closes the library of each known user at its address while the files are still in the old
  // folder.
  if (state.CloseUserLibrary)
    for (const auto& [name, address] : state.Users.NamesAndAddresses())
      state.CloseUserLibrary(name, address);
  const std::string oldFolder = context_.LibraryFolder();
  const TFolderMoveResult moved = MoveFolderFiles(oldFolder, chosen.toStdString());
  bool ok = moved.Ok;
  if (ok) {
    ok = foundation::WriteConfig(foundation::CFGFORMSETING, "QLRY_PATH",
                                 platform::FromSysPath(chosen.toStdString()));
    // The config write failed after a full move, so the files are moved back so that they stay
    // with the folder the config still names.
    if (!ok) MoveFolderFiles(chosen.toStdString(), oldFolder);  // config.cfg kept the old one
  }
  if (ok) {
    srv.ReloadLibraryPath();
    state.RebuildLibraryList();
    folderEdit_->setText(QString::fromStdString(context_.LibraryFolder()));
    context_.Log(QStringLiteral("数据库目录已移到“%1”。").arg(chosen));
  } else {
    // moved.Ok being true while ok is false means only the config write failed. Otherwise the move
    // reports which file failed and why.
    const QString why = moved.Ok ? QStringLiteral("无法写入config.cfg")
                                 : QStringLiteral("“%1”：%2")
                                       .arg(QString::fromStdString(moved.FailedFile),
                                            QString::fromStdString(moved.Error));
    context_.Log(QStringLiteral("移动数据库目录失败（%1），仍使用原来的目录。").arg(why));
    ConsoleBox(this,
               QStringLiteral("移动数据库文件失败（%1）。\n所有文件仍在原来的目录中，服务器继续使用原来的目录。")
                   .arg(why),
               QStringLiteral("错误"), platform::MB_ICONERROR);
  }
  srv.Run();
  return ok;
}

QString TConfigPage::StripPath() const {
  return QString::fromStdString(context_.Server->State().IconsFolder()) +
         QStringLiteral("icons.bmp");
}

void TConfigPage::ReloadIcons() {
  QImage strip;
  // A strip that cannot be loaded leaves icons_ as it was instead of clearing it.
  if (strip.load(StripPath(), "BMP")) icons_ = ReadIconStrip(strip);
  RefillIconView();
}

void TConfigPage::RefillIconView() {
  iconView_->clear();
  // Item labels are 1-based positions, so after a deletion the icons that follow are renumbered.
  for (std::size_t i = 0; i < icons_.size(); ++i)
    new QListWidgetItem(QIcon(QPixmap::fromImage(icons_[i])), QString::number(i + 1), iconView_);
  // Clearing the view leaves no selection, so the delete button is turned off to match.
  delIcon_->setEnabled(false);
}

void TConfigPage::AddIcons() {
  const QStringList files = ConsoleDialogs().OpenFiles(
      this, QStringLiteral("选择图标"), QStringLiteral("Windows bitmaps (*.bmp)"), QString(), true);
  for (const QString& f : files) {
    QImage picture;
    // Pictures already read from earlier files have been added to icons_ and stay there. The view
    // is refilled before the box so that it shows them.
    if (!picture.load(f)) {
      RefillIconView();
      ConsoleBox(this, QStringLiteral("无法读取图片“%1”，其后的图片没有添加。").arg(f),
                 QStringLiteral("错误"), platform::MB_ICONERROR);
      return;
    }
    // One picture may give several icons, all appended in order.
    for (QImage& icon : SliceIconBitmap(picture)) icons_.push_back(std::move(icon));
  }
  RefillIconView();
}

void TConfigPage::DeleteIcon() {
  const int row = iconView_->currentRow();
  // currentRow can stay set without a selection, so both are required before anything is removed.
  if (row < 0 || iconView_->selectedItems().isEmpty()) {
    delIcon_->setEnabled(false);
    return;
  }
  icons_.erase(icons_.begin() + row);
  RefillIconView();
}

bool TConfigPage::SaveIcons() {
  const QString path = StripPath();
  // Creates the icons folder when it is missing, so the save does not fail just for that reason.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QImage strip = ComposeIconStrip(icons_);
  // A null strip is reported as nothing to save. Otherwise a failed save reports the path.
  const bool ok = !strip.isNull() && strip.save(path, "BMP");
  if (!ok)
    ConsoleBox(this,
               strip.isNull() ? QStringLiteral("没有图标可以保存。")
                              : QStringLiteral("无法写入“%1”。").arg(path),
               QStringLiteral("错误"), platform::MB_ICONERROR);
  return ok;
}

}  // namespace server
