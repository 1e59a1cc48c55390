#pragma once
// TProcessForm: the window that tells the user the client is busy: an
// animation picked by the kind of work, a line of text and, for network
// transfers, a progress bar that the request runner moves. It covers the
// middle of its owner and disables the owner while it shows.
//
// Shows nest: every ShowProgress is paired with one HideProgress (use
// TProgressScope), and only the last HideProgress hides the window and
// enables the owner again; an inner pair changes the kind, text and bar and
// leaves the owner disabled. ShowProgress disables the owner before it lets
// pending events run, so no click reaches the owner meanwhile.
//
// GUI thread only. Owned by its owner (Qt parent).

#include <QPointer>
#include <QWidget>

#include "platform/UiHooks.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace client {

// Animation kinds: 0 download, 1 upload and node commands, 2 reading the
// attachment list, 3 adding attachments, 4 deleting and exporting them,
// 5 editing pages; any other kind shows no animation.
inline constexpr int kProcessKindCount = 6;

class TProcessForm : public QWidget {
  Q_OBJECT
 public:
  explicit TProcessForm(QWidget* owner);
  ~TProcessForm() override;

  void ShowProgress(int kind, const QString& text, bool showBar);
  void HideProgress();

  // How many ShowProgress calls wait for their HideProgress.
  int Depth() const { return depth_; }
  // The animation shown, -1 for none (a kind outside 0 to 5).
  int AnimationKind() const { return animation_; }
  // The bar as the request runner moves it.
  platform::TProgressBar* Bar();
  QProgressBar* ProgressBar1() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class TBar;
  void CentreOnOwner();
  QPointer<QWidget> owner_;
  QLabel* label_;
  QWidget* animate_;
  QProgressBar* progress_;
  QTimer* frames_;
  std::unique_ptr<TBar> bar_;
  int depth_ = 0;
  int animation_ = -1;
  int frame_ = 0;
  friend class TAnimateArea;
};

// TWaitEditFrm ("监视......"): shows while a file opened in an outside
// program is watched, and lets the user stop watching. It has no close box;
// Cancel closes it. Closing enables the main window and sets Tag to 1, which
// the watcher polls.
class TWaitEditFrm : public QWidget {
  Q_OBJECT
 public:
  // mainWindow: enabled again when the window closes.
  TWaitEditFrm(QWidget* owner, QWidget* mainWindow);
  int Tag() const { return tag_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<QWidget> mainWindow_;
  int tag_ = 0;
};

}  // namespace client
