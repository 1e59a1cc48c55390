#pragma once
// TNewTrayIcon: one icon in the notification area with its tool tip, mouse
// events, a pop-up menu on a right-button release, and the program-wide
// switch that shows or hides the application's main window. The server's
// main window sits in the tray with it; the client hides itself to it.
//
// Properties and their start values: ApplicationVisible true (one value for
// the whole program; every constructor sets it to true), Hint and HintTitle
// empty, Icon empty, IconSource srcIcon, ImageList none, ImageListIndex 0,
// PopupMenu none, RemoveOnDelete true, ShowHint true, Visible false.
//
// The tip is HintTitle + "\n    " + Hint when HintTitle is not empty, else
// Hint; empty when ShowHint is false; at most kMaxTipLength UTF-16 units.
// An icon is put up only when there is a picture: Icon for srcIcon, entry
// ImageListIndex of ImageList for srcImageList.
//
// Hiding the application (SetAppVisible(false)) hides the main window when a
// tray host exists and minimises it otherwise, so it can always be reached
// again.
//
// Ownership: the backend is owned by the component; the image list and the
// menu are borrowed and may be destroyed first (the component forgets them).
// GUI thread only.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/TrayBackend.h"

class QWidget;

namespace widgets {

// A list of icons that the tray icon can take its picture from.
class TImageList : public QObject {
  Q_OBJECT

 public:
  explicit TImageList(QObject* parent = nullptr) : QObject(parent) {}
  int Count() const { return static_cast<int>(icons_.size()); }
  QIcon Icon(int index) const;
  void Add(const QIcon& icon) { icons_.push_back(icon); }
  void Clear() { icons_.clear(); }

 private:
  std::vector<QIcon> icons_;
};

enum TIconSource { srcIcon = 0, srcImageList = 1 };

inline constexpr int kMaxTipLength = 127;

class TNewTrayIcon : public QObject {
  Q_OBJECT

 public:
  // backend null: a TQtTrayBackend.
  explicit TNewTrayIcon(QObject* owner = nullptr, std::unique_ptr<ITrayBackend> backend = {});
  ~TNewTrayIcon() override;

  // The window that ApplicationVisible shows and hides (program-wide; the
  // programs set their main window once).
  static void SetApplicationWindow(QWidget* window);
  static QWidget* ApplicationWindow();
  static bool GetAppVisible();
  void SetAppVisible(bool value);
  void ShowApplication() { SetAppVisible(true); }
  void HideApplication() { SetAppVisible(false); }

  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void Refresh();

  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  const QIcon& Icon() const { return icon_; }
  void SetIcon(const QIcon& icon);
  QString HintTitle() const { return hintTitle_; }
  void SetHintTitle(const QString& value);
  QString Hint() const { return hint_; }
  void SetHintString(const QString& value);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value);
  TImageList* ImageList() const { return imageList_; }
  void SetImageList(TImageList* list);
  int ImageListIndex() const { return imageListIndex_; }
  void SetImageListIndex(int index);
  TIconSource IconSource() const { return iconSource_; }
  void SetIconSource(TIconSource value);
  QMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(QMenu* menu);
  bool RemoveOnDelete() const { return removeOnDelete_; }
  void SetRemoveOnDelete(bool value) { removeOnDelete_ = value; }

  // The tip as it goes to the desktop.
  QString TipText() const;
  ITrayBackend& Backend() { return *backend_; }

  // Events, each given this component as sender; unset ones are skipped.
  std::function<void(QObject* sender)> OnMouseMove, OnLeftBtnDown, OnLeftBtnUp, OnLeftBtnDblClick,
      OnRightBtnDown, OnRightBtnUp, OnRightBtnDblClick;

  // What the backend reports (also callable by tests).
  void HandleMouse(int mouseMessage);
  void HandleHostRecreated();

 private:
  bool LoadInternalIcon();
  void InsertIcon();
  bool ModifyIcon();
  void RemoveIcon();

  std::unique_ptr<ITrayBackend> backend_;
  QIcon icon_, shown_;
  QString hint_, hintTitle_;
  TIconSource iconSource_ = srcIcon;
  QPointer<TImageList> imageList_;
  QMetaObject::Connection imageListGone_;
  int imageListIndex_ = 0;
  QPointer<QMenu> popupMenu_;
  bool removeOnDelete_ = true;
  bool showHint_ = true;
  bool visible_ = false;
};

}  // namespace widgets
