/*
 * Formats a file dialog's size, type and date columns in Chinese. A proxy over the dialog's
 * QFileSystemModel rewrites only the display text of columns 1 to 3 and passes everything else
 * through. UseChineseFileColumns installs that proxy and widens the type and date columns to fit
 * its text.
 */
#include "utility/dialogs/ChineseFileColumns.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

namespace utility {

namespace {

QLocale Chinese() {
  return QLocale(QLocale::Chinese, QLocale::China);
}

// The columns of QFileSystemModel.
enum { kSizeColumn = 1, kTypeColumn = 2, kDateColumn = 3 };

}  // namespace

QString ChineseFileSize(qint64 bytes) {
  // Two decimals with base-1024 units, so 1536 bytes show as 1.50 in the kilobyte unit.
  return Chinese().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
}

QString ChineseFolderType() {
  return QStringLiteral("文件夹");
}

QString ChineseFileDate(const QDateTime& time) {
  return Chinese().toString(time, QStringLiteral("yyyy/MM/dd HH:mm"));
}

QVariant TChineseFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  // Other roles, models other than QFileSystemModel and the name column keep the source's data.
  if (role != Qt::DisplayRole || !files || !index.isValid() || index.column() < kSizeColumn ||
      index.column() > kDateColumn)
    return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  const QFileInfo info = files->fileInfo(source);
  switch (index.column()) {
    case kSizeColumn:
      // Folders and drives have no size.
      return info.isFile() ? ChineseFileSize(info.size()) : QString();
    case kTypeColumn:
      // Files fall through to the model's own type text.
      if (files->isDir(source)) return ChineseFolderType();
      break;
    case kDateColumn: {
      const QDateTime when = files->lastModified(source);
      // An invalid time falls back to the model's own text.
      if (when.isValid()) return ChineseFileDate(when);
      break;
    }
    default:
      break;
  }
  return QIdentityProxyModel::data(index, role);
}

void UseChineseFileColumns(QFileDialog& dialog) {
  // The dialog is the proxy's parent, so the proxy is deleted with the dialog.
  dialog.setProxyModel(new TChineseFileColumns(&dialog));
  // Wide enough for "纯文本文档" and a whole date.
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    const QFontMetrics m(view->font());
    // The 24 pixels leave room beyond the text's advance; without a view of that object name the
    // widths stay as they are.
    view->header()->resizeSection(kTypeColumn,
                                  m.horizontalAdvance(QStringLiteral("纯文本文档")) + 24);
    view->header()->resizeSection(kDateColumn,
                                  m.horizontalAdvance(QStringLiteral("2026/12/14 18:53")) + 24);
  }
}

}  // namespace utility
