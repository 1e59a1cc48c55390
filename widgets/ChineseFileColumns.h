#pragma once
// The columns of Qt's own file dialog in Chinese. Qt takes the size and the
// date of a file from the system's locale (LANG, often C here: "26 bytes",
// "2.86 MiB", "14 Dec 2026") and has no Chinese text for a folder's type
// ("Folder"); the type of a file is the system's MIME description in the
// program's locale (QLocale::setDefault), which the client sets to Chinese.
// TChineseFileColumns sits between the dialog and its file-system model and
// answers, for display only: sizes as "26 字节", "68.36 KB", "2.86 MB" (units of 1024,
// as the Windows dialogs count), folders as "文件夹", dates as
// "2026/12/14 18:51". Sorting and everything else go to the model.
//
// Every file dialog of the client, the server's window and the utility
// library goes through here: dialogs built in place call
// UseChineseFileColumns, the others ask through the Choose* functions below,
// which stand for QFileDialog's static functions.
//
// GUI thread only.

#include <QIdentityProxyModel>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace widgets {

class TChineseFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// The texts of the columns, for one file (or folder when isDir).
QString ChineseFileSize(qint64 bytes);
QString ChineseFolderType();
QString ChineseFileDate(const QDateTime& time);

// Puts the Chinese columns into a dialog that uses Qt's own widgets; the
// dialog owns the proxy. A dialog that may still become the desktop's own
// gets them when it shows Qt's widgets; the desktop's own dialog keeps its
// texts.
void UseChineseFileColumns(QFileDialog& dialog);

// As QFileDialog::getOpenFileName, getOpenFileNames, getSaveFileName and
// getExistingDirectory (same choice of the desktop's or Qt's dialog, same
// answers, empty when cancelled), with the Chinese columns.
QString ChooseOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter);
QStringList ChooseOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter);
QString ChooseSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter);
QString ChooseExistingDirectory(QWidget* parent, const QString& caption,
                                const QString& dir = QString());

}  // namespace widgets
