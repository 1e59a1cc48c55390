/*
 * Paints the default skin pictures with QPainter: a dialog background with soft edge, title band
 * and outline, and the button pictures. Backgrounds are painted premultiplied and converted to
 * straight ARGB32 on return, the form the skinned dialog's pixel rule reads. Each call builds a
 * fresh image from its arguments alone.
 */
#include "widgets/SkinArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace widgets {

QImage SkinBackground(QSize size, int titleHeight, QColor accent) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // A size too small for an edge on both sides (12 pixels or less with a shadow of 6) gives a
  // fully transparent picture.
  if (size.width() <= 2 * kSkinShadow || size.height() <= 2 * kSkinShadow)
    return img.convertToFormat(QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The soft edge: rings of falling alpha around the body.
  for (int i = 0; i < kSkinShadow; ++i) {
    // Each ring is inset one pixel more than the last, with alpha 10, 22, … up to 70; the rings
    // overlap, so the edge darkens towards the body.
    const int alpha = 10 + i * 12;
    QPainterPath ring;
    const QRectF r = QRectF(img.rect()).adjusted(i, i, -i, -i);
    ring.addRoundedRect(r, 10, 10);
    p.fillPath(ring, QColor(20, 30, 60, alpha));
  }
  const QRectF body = QRectF(img.rect()).adjusted(kSkinShadow, kSkinShadow, -kSkinShadow, -kSkinShadow);
  QPainterPath shape;
  shape.addRoundedRect(body, 7, 7);
  // Source mode replaces the shadow under the body instead of blending over it, so the body comes
  // out opaque.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  QLinearGradient fill(body.topLeft(), body.bottomLeft());
  fill.setColorAt(0, QColor(250, 252, 255));
  fill.setColorAt(1, QColor(222, 232, 248));
  p.fillPath(shape, fill);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (titleHeight > 0) {
    p.save();
    // Clipping to the rounded shape keeps the band's top corners rounded.
    p.setClipPath(shape);
    QLinearGradient band(body.topLeft(), body.topLeft() + QPointF(0, titleHeight));
    band.setColorAt(0, accent.lighter(135));
    band.setColorAt(1, accent);
    p.fillRect(QRectF(body.left(), body.top(), body.width(), titleHeight), band);
    p.restore();
  }
  p.setPen(QPen(accent.darker(130), 1));
  p.drawPath(shape);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

QPixmap SkinButtonPicture(TSkinButton kind, bool hot, const QString& caption) {
  if (kind == TSkinButton::Close) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The hot close button is filled red, the resting one a faint translucent white.
    p.setBrush(hot ? QColor(214, 60, 48) : QColor(255, 255, 255, 60));
    p.setPen(QPen(QColor(255, 255, 255), 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
    return pm;
  }
  QPixmap pm(72, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor base = kind == TSkinButton::Ok ? QColor(59, 110, 196) : QColor(120, 132, 150);
  QLinearGradient g(0, 0, 0, 24);
  g.setColorAt(0, (hot ? base.lighter(150) : base.lighter(125)));
  g.setColorAt(1, hot ? base.lighter(110) : base);
  p.setBrush(g);
  p.setPen(QPen(base.darker(140), 1));
  p.drawRoundedRect(QRectF(0.5, 0.5, 71, 23), 4, 4);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(12);
  f.setBold(true);
  p.setFont(f);
  // An empty caption falls back to the kind's default text, the first for Ok and the second for
  // Cancel.
  const QString text = !caption.isEmpty()                 ? caption
                       : kind == TSkinButton::Ok ? QStringLiteral("确定")
                                                          : QStringLiteral("取消");
  p.drawText(pm.rect(), Qt::AlignCenter, text);
  return pm;
}

}  // namespace widgets
