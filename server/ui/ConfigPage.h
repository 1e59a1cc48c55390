#pragma once
// The console's settings page (Page_Config): the library folder and its
// move, and the node icon strip.
//
// Moving the library folder (SelectLibraryFolder): after the question the
// service stops, every online user's library session ends (so no table is
// open on a file being moved), every file moves (all or nothing, see
// server/ui/LibraryFolderMove.h); only when all moved does config.cfg get
// the new folder, which the server rereads at once (its one copy, which the
// console, conversions and the compaction dialog all read); on failure the
// old folder stays in use and the administrator is told which file failed.
// The service runs again in either case.
//
// The icon strip: the page starts from the strip on disk (icons/icons.bmp),
// so adding icons keeps the ones clients already have; a picture that cannot
// be read is reported; saving makes icons/ when it is missing and reports a
// failed write.
//
// GUI thread only.

#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace server {

struct TConsoleContext;

class TConfigPage : public QWidget {
  Q_OBJECT

 public:
  explicit TConfigPage(const TConsoleContext& context, QWidget* parent = nullptr);

  // Action 2: the folder box shows the library folder now. While the
  // default folder is used (QLRY_PATH empty) the first visit warns; later
  // visits of the same run do not repeat it.
  void ShowLibraryFolder();
  // True when the folder moved.
  bool SelectLibraryFolder();

  void AddIcons();
  void DeleteIcon();
  // True when written.
  bool SaveIcons();
  const std::vector<QImage>& Icons() const { return icons_; }
  void ReloadIcons();

  // Asked before a move: a reason the libraries cannot move now (the rights
  // editor or a compaction holds one), or empty.
  std::function<QString()> LibraryWorkBusy;

 private:
  void RefillIconView();
  QString StripPath() const;

  const TConsoleContext& context_;
  QLineEdit* folderEdit_;
  QListWidget* iconView_;
  QPushButton* delIcon_;
  std::vector<QImage> icons_;
  bool warnedDefaultFolder_ = false;
};

}  // namespace server
