/*
 * A label-based picture button: hovering swaps in the hot picture, and a left press followed by a
 * release inside the widget emits clicked.
 */
#include "widgets/SkinImage.h"

#include <QMouseEvent>

namespace widgets {

TSkinImage::TSkinImage(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
}

void TSkinImage::SetPictures(const QPixmap& resting, const QPixmap& hot) {
  resting_ = resting;
  hotPicture_ = hot;
  // When SetPictures is called while the mouse is over the button, the hot picture shows at once.
  setPixmap(hot_ && !hot.isNull() ? hot : resting);
  if (!resting.isNull()) setFixedSize(resting.deviceIndependentSize().toSize());
}

void TSkinImage::enterEvent(QEnterEvent* event) {
  if (!hot_) {
    hot_ = true;
    // Keeps what is shown, which may have been set from outside, so that leaving restores exactly
    // that.
    kept_ = pixmap();
    if (!hotPicture_.isNull()) setPixmap(hotPicture_);
  }
  QLabel::enterEvent(event);
}

void TSkinImage::leaveEvent(QEvent* event) {
  if (hot_) {
    hot_ = false;
    setPixmap(kept_.isNull() ? resting_ : kept_);
  }
  QLabel::leaveEvent(event);
}

void TSkinImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  event->accept();
}

void TSkinImage::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click) emit clicked();
}

}  // namespace widgets
