/*
 * Implements the borderless skinned dialog frame, its picture button and the pictures drawn for
 * them. TSkinnedDialog paints its background image and then the hidden caption label's text, and
 * cuts the window to a rounded shape on every resize. A left press inside the caption label's
 * bounds moves the window: the window system's move is tried first, and otherwise the dialog
 * follows the mouse itself. Closing goes through CloseWith so that the Tag property matches the
 * result. TImageButton swaps pictures while hovered and emits clicked on a left release inside its
 * bounds.
 */
#include "client/dialogs/SkinnedDialog.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace client {

TImageButton::TImageButton(const QPixmap& atRest, const QPixmap& underMouse, QWidget* parent)
    : QLabel(parent) {
  // The label is resized to the rest picture, so the button's size follows that picture.
  SetPictures(atRest, underMouse);
  setCursor(Qt::PointingHandCursor);
}

void TImageButton::SetPictures(const QPixmap& atRest, const QPixmap& underMouse) {
  underMouse_ = underMouse;
  setPixmap(atRest);
  resize(atRest.size());
}

void TImageButton::enterEvent(QEnterEvent* event) {
  // The picture shown on entry is kept for leaveEvent to put back; a null kept picture leaves the
  // hover picture in place.
  kept_ = pixmap();
  setPixmap(underMouse_);
  QLabel::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent* event) {
  if (!kept_.isNull()) setPixmap(kept_);
  QLabel::leaveEvent(event);
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
  // A release after the pointer has moved off the label emits nothing, so the press can still be
  // abandoned.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  QLabel::mouseReleaseEvent(event);
}

TSkinnedDialog::TSkinnedDialog(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Tag reads 0 until CloseWith sets it.
  setProperty("Tag", 0);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);
}

void TSkinnedDialog::SetBackground(const QImage& picture) {
  background_ = picture;
  // A null picture leaves the current size alone.
  if (!picture.isNull()) setFixedSize(picture.size());
  update();
}

void TSkinnedDialog::SetCaptionLabel(QLabel* label) {
  caption_ = label;
  // The label only supplies text, font and position; paintEvent draws the caption itself.
  if (label) label->hide();
}

QRect TSkinnedDialog::DragRect() const {
  return caption_ ? caption_->geometry() : QRect();
}

void TSkinnedDialog::CloseWith(int result) {
  setProperty("Tag", result);
  done(result);
}

void TSkinnedDialog::reject() {
  // Esc reaches reject through QDialog, so it closes with 2 and leaves Tag at 2.
  CloseWith(2);
}

void TSkinnedDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!background_.isNull()) p.drawImage(0, 0, background_);
  if (caption_) {
    // The caption shows in the key colour, black, whatever the label's own colour.
    p.setFont(caption_->font());
    p.setPen(Qt::black);
    const QFontMetrics fm(caption_->font());
    // The baseline sits 5 pixels below the label's top plus the ascent: a label at y 8 with ascent
    // 12 draws at baseline 25.
    p.drawText(caption_->x(), caption_->y() + 5 + fm.ascent(), caption_->text());
  }
}

void TSkinnedDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Rounded corners without a compositor: the window is cut to its panel.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 6, 6);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TSkinnedDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && DragRect().contains(event->position().toPoint())) {
    // When the window system refuses the move, the offset from the frame's top-left corner is
    // kept, and mouseMoveEvent moves the window by hand.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void TSkinnedDialog::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    move(event->globalPosition().toPoint() - dragOffset_);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void TSkinnedDialog::mouseReleaseEvent(QMouseEvent* event) {
  // Clearing the flag on every release ends a manual drag.
  dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

QImage DrawDialogBackground(QSize size) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, QColor(255, 255, 255));
  g.setColorAt(1, QColor(214, 232, 250));
  QPainterPath panel;
  // The half-pixel inset puts the 1-pixel border drawn at the end on whole pixels.
  panel.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 6, 6);
  p.fillPath(panel, g);
  // The caption band.
  QLinearGradient band(0, 0, 0, 30);
  band.setColorAt(0, QColor(166, 202, 240));
  band.setColorAt(1, QColor(120, 170, 225));
  QPainterPath top;
  top.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, 30), 6, 6);
  // The rectangle from y 20 to 31 squares off the band's lower corners, so only its top corners
  // are rounded; simplified merges the two shapes into one outline.
  top.addRect(QRectF(0.5, 20, size.width() - 1, 11));
  p.fillPath(top.simplified(), band);
  p.setPen(QPen(QColor(90, 130, 190), 1));
  p.drawPath(panel);
  return img;
}

QPixmap DrawButtonPicture(const QString& text, bool underMouse) {
  QPixmap pm(64, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 24);
  g.setColorAt(0, underMouse ? QColor(255, 236, 180) : QColor(250, 252, 255));
  g.setColorAt(1, underMouse ? QColor(245, 190, 90) : QColor(190, 215, 242));
  QPainterPath path;
  path.addRoundedRect(QRectF(0.5, 0.5, 63, 23), 4, 4);
  p.fillPath(path, g);
  p.setPen(QColor(90, 130, 190));
  p.drawPath(path);
  p.setPen(Qt::black);
  p.drawText(QRect(0, 0, 64, 24), Qt::AlignCenter, text);
  return pm;
}

QPixmap DrawClosePicture(bool underMouse) {
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse) {
    p.setBrush(QColor(220, 70, 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0.5, 0.5, 17, 17));
  }
  p.setPen(QPen(underMouse ? Qt::white : QColor(40, 60, 100), 2));
  p.drawLine(5, 5, 13, 13);
  p.drawLine(13, 5, 5, 13);
  return pm;
}

}  // namespace client
