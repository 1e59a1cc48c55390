/*
 * Keeps the tray icon's state (picture source, tip, visibility) and pushes it to an ITrayBackend.
 * The backend reports mouse messages and host restarts back through callbacks set in the
 * constructor. Each property setter stores its value and, while the icon is visible, calls
 * ModifyIcon; SetVisible is what adds or removes the icon. The application window and its visible
 * flag are shared by every instance at namespace scope.
 */
#include "widgets/NewTrayIcon.h"

#include <QMenu>
#include <QWidget>

#include "widgets/QtTrayBackend.h"

namespace widgets {

namespace {

bool gApplicationVisible = true;
QPointer<QWidget>& AppWindow() {
  // QPointer becomes null when the window is destroyed, and SetAppVisible then does nothing.
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

QIcon TImageList::Icon(int index) const {
  // An out-of-range index gives an empty icon.
  return index >= 0 && index < Count() ? icons_[static_cast<std::size_t>(index)] : QIcon();
}

TNewTrayIcon::TNewTrayIcon(QObject* owner, std::unique_ptr<ITrayBackend> backend)
    : QObject(owner), backend_(std::move(backend)) {
  if (!backend_) backend_ = std::make_unique<TQtTrayBackend>();
  // The lambdas capture this; the backend is owned here and goes away with this object.
  backend_->OnMouse = [this](int m) { HandleMouse(m); };
  backend_->OnHostRecreated = [this] { HandleHostRecreated(); };
  gApplicationVisible = true;
}

TNewTrayIcon::~TNewTrayIcon() {
  // Runs in the body, while backend_ still exists to remove the icon.
  if (removeOnDelete_) SetVisible(false);
  disconnect(imageListGone_);
}

void TNewTrayIcon::SetApplicationWindow(QWidget* window) {
  AppWindow() = window;
}

QWidget* TNewTrayIcon::ApplicationWindow() {
  return AppWindow();
}

bool TNewTrayIcon::GetAppVisible() {
  return gApplicationVisible;
}

void TNewTrayIcon::SetAppVisible(bool value) {
  gApplicationVisible = value;
  QWidget* w = AppWindow();
  if (!w) return;
  if (value) {
    w->show();
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
  } else if (backend_->Available()) {
    w->hide();
  } else {
    w->showMinimized();
  }
}

QString TNewTrayIcon::TipText() const {
  if (!showHint_) return {};
  // Title "Server" with hint "Ready" gives "Server\n    Ready".
  QString tip = hintTitle_.isEmpty() ? hint_ : hintTitle_ + QStringLiteral("\n    ") + hint_;
  if (tip.size() > kMaxTipLength) {
    int n = kMaxTipLength;
    // Never leave half of a character made of two units.
    if (tip.at(n - 1).isHighSurrogate()) --n;
    tip.truncate(n);
  }
  return tip;
}

bool TNewTrayIcon::LoadInternalIcon() {
  if (iconSource_ == srcImageList) {
    // Under srcImageList with no list or an empty one there is no picture, so nothing reaches the
    // backend.
    if (!imageList_ || imageList_->Count() == 0) return false;
    shown_ = imageList_->Icon(imageListIndex_);
    return !shown_.isNull();
  }
  if (icon_.isNull()) return false;
  shown_ = icon_;
  return true;
}

void TNewTrayIcon::InsertIcon() {
  if (!LoadInternalIcon()) return;
  backend_->Add(shown_, TipText());
}

bool TNewTrayIcon::ModifyIcon() {
  // No picture counts as success; the backend keeps what it already shows.
  if (!LoadInternalIcon()) return true;
  return backend_->Modify(shown_, TipText());
}

void TNewTrayIcon::RemoveIcon() {
  backend_->Remove();
}

void TNewTrayIcon::Refresh() {
  if (visible_) ModifyIcon();
}

void TNewTrayIcon::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (value)
    InsertIcon();
  else
    RemoveIcon();
}

void TNewTrayIcon::SetIcon(const QIcon& icon) {
  // Going from no icon to an icon must add the entry, since InsertIcon did nothing while icon_ was
  // empty.
  const bool wasEmpty = icon_.isNull();
  icon_ = icon;
  if (iconSource_ == srcIcon && visible_) {
    if (wasEmpty)
      InsertIcon();
    else
      ModifyIcon();
  }
}

void TNewTrayIcon::SetHintTitle(const QString& value) {
  hintTitle_ = value;
  if (visible_) ModifyIcon();
}

void TNewTrayIcon::SetHintString(const QString& value) {
  hint_ = value;
  if (visible_) ModifyIcon();
}

void TNewTrayIcon::SetShowHint(bool value) {
  if (value == showHint_) return;
  showHint_ = value;
  if (visible_) ModifyIcon();
}

void TNewTrayIcon::SetIconSource(TIconSource value) {
  if (value == iconSource_) return;
  iconSource_ = value;
  if (visible_) ModifyIcon();
}

void TNewTrayIcon::SetImageList(TImageList* list) {
  TImageList* old = imageList_;
  disconnect(imageListGone_);
  imageList_ = list;
  if (iconSource_ == srcIcon) {
    // Under srcIcon the list is only remembered, with the destroyed hook so that a dead list is
    // forgotten.
    if (list)
      imageListGone_ = connect(list, &QObject::destroyed, this, [this] { SetImageList(nullptr); });
    return;
  }
  if (!list) {
    // Losing the list under srcImageList leaves no picture, so the icon is taken down.
    SetVisible(false);
    imageListIndex_ = 0;
    return;
  }
  imageListGone_ = connect(list, &QObject::destroyed, this, [this] { SetImageList(nullptr); });
  // Index 5 into a 3-icon list becomes 2; an empty list resets it to 0.
  if (imageListIndex_ != 0 && imageListIndex_ >= list->Count())
    imageListIndex_ = list->Count() > 0 ? list->Count() - 1 : 0;
  if (visible_) {
    // With a previous list the icon may already be up and is modified; without one it was never
    // added.
    if (old)
      ModifyIcon();
    else
      InsertIcon();
  }
}

void TNewTrayIcon::SetImageListIndex(int index) {
  if (!imageList_) return;
  // On an empty list Count() - 1 is -1, which the next line raises to 0.
  if (index >= imageList_->Count()) index = imageList_->Count() - 1;
  if (index < 0) index = 0;
  if (index == imageListIndex_) return;
  imageListIndex_ = index;
  if (visible_ && iconSource_ == srcImageList) ModifyIcon();
}

void TNewTrayIcon::SetPopupMenu(QMenu* menu) {
  popupMenu_ = menu;
}

void TNewTrayIcon::HandleMouse(int mouseMessage) {
  const auto fire = [this](const std::function<void(QObject*)>& event) {
    if (event) event(this);
  };
  switch (mouseMessage) {
    case kTrayMouseMove: fire(OnMouseMove); break;
    case kTrayLeftDown: fire(OnLeftBtnDown); break;
    case kTrayLeftUp: fire(OnLeftBtnUp); break;
    case kTrayLeftDblClick: fire(OnLeftBtnDblClick); break;
    case kTrayRightDown: fire(OnRightBtnDown); break;
    case kTrayRightUp:
      fire(OnRightBtnUp);
      // The menu opens after OnRightBtnUp has run, so that handler can prepare it.
      if (popupMenu_) backend_->Popup(popupMenu_);
      break;
    case kTrayRightDblClick: fire(OnRightBtnDblClick); break;
    default: break;
  }
}

void TNewTrayIcon::HandleHostRecreated() {
  // SetVisible ignores an unchanged value, so both steps are needed to put the icon up again on
  // the new host.
  Hide();
  Show();
}

}  // namespace widgets
