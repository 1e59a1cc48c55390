/*
 * Formats the size, type and date columns of Qt's file dialog in Chinese through a proxy model
 * placed between the dialog's views and its QFileSystemModel. PutColumns installs the proxy once
 * the dialog has built its tree view, and TColumnsOnShow retries on Show when it has not. The
 * Choose* functions build a dialog, install the columns and return the user's choice.
 */
#include "widgets/ChineseFileColumns.h"

#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

namespace widgets {

namespace {

QLocale Chinese() {
  // A fixed locale, so the texts do not follow LANG or the default locale.
  return QLocale(QLocale::Chinese, QLocale::China);
}

// The columns of QFileSystemModel.
enum { kSizeColumn = 1, kTypeColumn = 2, kDateColumn = 3 };

}  // namespace

QString ChineseFileSize(qint64 bytes) {
  // Two decimals in units of 1024: 70000 bytes gives "68.36 kB", which becomes "68.36 KB".
  QString text = Chinese().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
  // Qt writes the SI "kB"; the Windows dialogs, counting the same 1024, write "KB".
  if (text.endsWith(QLatin1String(" kB"))) text[text.size() - 2] = QLatin1Char('K');
  return text;
}

QString ChineseFolderType() {
  return QStringLiteral("文件夹");
}

QString ChineseFileDate(const QDateTime& time) {
  return Chinese().toString(time, QStringLiteral("yyyy/MM/dd HH:mm"));
}

QVariant TChineseFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  // Only display texts of columns 1 to 3 are changed; other roles, the name column, and a source
  // that is no QFileSystemModel go to the base model.
  if (role != Qt::DisplayRole || !files || !index.isValid() || index.column() < kSizeColumn ||
      index.column() > kDateColumn)
    return QIdentityProxyModel::data(index, role);
  // fileInfo, isDir and lastModified take indices of the source model.
  const QModelIndex source = mapToSource(index);
  const QFileInfo info = files->fileInfo(source);
  switch (index.column()) {
    case kSizeColumn:
      // Folders and drives have no size.
      return info.isFile() ? ChineseFileSize(info.size()) : QString();
    case kTypeColumn:
      // A file's type falls through to the model's own description.
      if (files->isDir(source)) return ChineseFolderType();
      break;
    case kDateColumn: {
      const QDateTime when = files->lastModified(source);
      // An invalid time falls back to the model's text instead of an empty date.
      if (when.isValid()) return ChineseFileDate(when);
      break;
    }
    default:
      break;
  }
  return QIdentityProxyModel::data(index, role);
}

namespace {

// Qt builds the dialog's own widgets only once it knows that the desktop
// has no dialog of its own: at once for DontUseNativeDialog, otherwise when
// the dialog is shown. Until then the dialog takes no proxy.
bool PutColumns(QFileDialog& dialog) {
  // The tree view is looked up by its object name; it exists only once Qt has built its widgets.
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view) return false;
  // Already installed: returning true without a second proxy keeps repeated calls, as on every
  // Show, harmless.
  if (dynamic_cast<TChineseFileColumns*>(dialog.proxyModel())) return true;
  // The dialog is the proxy's parent and so deletes it.
  dialog.setProxyModel(new TChineseFileColumns(&dialog));
  // Wide enough for "纯文本文档" and a whole date.
  const QFontMetrics m(view->font());
  // 24 pixels of margin over the text's width.
  view->header()->resizeSection(kTypeColumn,
                                m.horizontalAdvance(QStringLiteral("纯文本文档")) + 24);
  view->header()->resizeSection(kDateColumn,
                                m.horizontalAdvance(QStringLiteral("2026/12/14 18:53")) + 24);
  return true;
}

// Parented to the dialog, so it lives as long as the dialog and puts the columns in on each Show.
class TColumnsOnShow : public QObject {
 public:
  explicit TColumnsOnShow(QFileDialog& dialog) : QObject(&dialog) {
    dialog.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) PutColumns(*static_cast<QFileDialog*>(watched));
    // Returning false lets the Show event go on to the dialog.
    return false;
  }
};

QStringList Run(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
  // The dialog lives on the stack and is destroyed, with its proxy, when Run returns.
  QFileDialog dialog(parent, caption, dir, filter);
  dialog.setFileMode(mode);
  dialog.setAcceptMode(accept);
  if (mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
  UseChineseFileColumns(dialog);
  // A cancelled dialog gives an empty list.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

}  // namespace

void UseChineseFileColumns(QFileDialog& dialog) {
  // Installs at once when the widgets exist, else defers to the first Show.
  if (!PutColumns(dialog)) new TColumnsOnShow(dialog);
}

QString ChooseOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
  // value(0) gives an empty string when nothing was chosen.
  return Run(parent, caption, dir, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen)
      .value(0);
}

QStringList ChooseOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) {
  return Run(parent, caption, dir, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
}

QString ChooseSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
  return Run(parent, caption, dir, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave).value(0);
}

QString ChooseExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  return Run(parent, caption, dir, QString(), QFileDialog::Directory, QFileDialog::AcceptOpen)
      .value(0);
}

}  // namespace widgets
