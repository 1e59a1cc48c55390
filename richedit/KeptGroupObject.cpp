#include "richedit/KeptGroupObject.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextCharFormat>

#include "richedit/TextFormats.h"

namespace richedit {

QSizeF KeptGroupObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  QImage image = format.property(kShownImage).value<QImage>();
  if (!image.isNull()) {
    // An object's picture is drawn at its display size, never scaled into a
    // copy of that size (a tiny picture may ask for a huge one).
    QSizeF shown = format.property(kShownSize).toSizeF();
    return shown.isValid() ? shown : QSizeF(image.size());
  }
  QString shown = format.stringProperty(kShownText);
  if (shown.isEmpty()) {
    // An object without a picture still needs something to click on.
    if (!format.stringProperty(kObjectClass).isEmpty()) return QSizeF(32, 32);
    return QSizeF(0, 0);
  }
  QFontMetricsF metrics(format.toCharFormat().font());
  return QSizeF(metrics.horizontalAdvance(shown), metrics.height());
}

void KeptGroupObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                 const QTextFormat& format) {
  QImage image = format.property(kShownImage).value<QImage>();
  if (!image.isNull()) {
    painter->drawImage(rect, image);
    return;
  }
  QString shown = format.stringProperty(kShownText);
  if (!shown.isEmpty()) {
    painter->setFont(format.toCharFormat().font());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    return;
  }
  if (!format.stringProperty(kObjectClass).isEmpty()) {
    painter->setPen(Qt::gray);
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->drawLine(rect.topLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomLeft());
  }
}

}  // namespace richedit
