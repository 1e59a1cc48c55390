/*
 * Draws every picture the server window uses with QPainter, so no image files are loaded.
 * HomePicture and OptionPicture both go through Tile, which fills a rounded square with a vertical
 * gradient of a palette colour and has Glyph draw one white outline figure on top. One index
 * chooses both the colour and the figure, so the 48- and 16-pixel pictures of an entry match.
 * ServerIcon paints a book and quill at five sizes into one QIcon, and ToolPicture paints one flat
 * 24-pixel shape per tool bar action.
 */
#include "server/ui/ServerArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace server {

namespace {

const QColor kPalette[] = {QColor(59, 110, 196), QColor(46, 150, 90),  QColor(214, 120, 40),
                           QColor(150, 70, 170), QColor(200, 60, 60),  QColor(40, 140, 160),
                           QColor(120, 120, 130), QColor(170, 140, 30)};

// Maps any int, negative ones included, onto the eight palette entries. The double modulo turns
// C++'s negative remainder positive: index -3 gives ((-3 % 8) + 8) % 8 = 5, and index 10 gives 2.
QColor Colour(int index) {
  // The count comes from the array itself, so colours can be added to kPalette without changing
  // this function.
  const int n = static_cast<int>(sizeof kPalette / sizeof kPalette[0]);
  return kPalette[((index % n) + n) % n];
}

// One of a few plain glyphs, drawn in white into the square r.
void Glyph(QPainter& p, int kind, const QRectF& r) {
  // The pen and brush set here are undone by restore, so the caller's painter comes back as it was
  // passed in.
  p.save();
  // The stroke scales with the square: a 48-pixel tile gets 4-pixel lines, a 16-pixel tile about
  // 1.33.
  p.setPen(QPen(Qt::white, r.width() / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = r.center();
  const double w = r.width();
  // Seven figures, wrapped like Colour: kind 9 draws figure 2 and kind -1 draws the tick. With 8
  // colours and 7 figures, a given colour and figure pair recurs only every 56 indexes.
  switch (((kind % 7) + 7) % 7) {
    case 0:  // a page with lines (log)
      p.drawRect(QRectF(c.x() - w * 0.25, c.y() - w * 0.32, w * 0.5, w * 0.64));
      for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(c.x() - w * 0.15, c.y() - w * 0.15 + i * w * 0.15),
                   QPointF(c.x() + w * 0.15, c.y() - w * 0.15 + i * w * 0.15));
      break;
    case 1:  // a gear-like ring (settings)
      p.drawEllipse(c, w * 0.25, w * 0.25);
      p.drawEllipse(c, w * 0.08, w * 0.08);
      break;
    case 2:  // two heads (users)
      p.drawEllipse(QPointF(c.x() - w * 0.12, c.y() - w * 0.12), w * 0.1, w * 0.1);
      p.drawEllipse(QPointF(c.x() + w * 0.14, c.y() - w * 0.08), w * 0.08, w * 0.08);
      // drawArc takes angles in sixteenths of a degree; 0 to 180 * 16 is the upper half of the
      // ellipse, the shoulders.
      p.drawArc(QRectF(c.x() - w * 0.32, c.y() + w * 0.02, w * 0.4, w * 0.3), 0, 180 * 16);
      p.drawArc(QRectF(c.x() + w * 0.02, c.y() + w * 0.04, w * 0.26, w * 0.22), 0, 180 * 16);
      break;
    case 3:  // a cylinder (library)
      p.drawEllipse(QRectF(c.x() - w * 0.25, c.y() - w * 0.3, w * 0.5, w * 0.16));
      p.drawLine(QPointF(c.x() - w * 0.25, c.y() - w * 0.22), QPointF(c.x() - w * 0.25, c.y() + w * 0.22));
      p.drawLine(QPointF(c.x() + w * 0.25, c.y() - w * 0.22), QPointF(c.x() + w * 0.25, c.y() + w * 0.22));
      // Starts at 180 degrees and sweeps 180, the lower half, so the cylinder's base shows only
      // its front edge.
      p.drawArc(QRectF(c.x() - w * 0.25, c.y() + w * 0.14, w * 0.5, w * 0.16), 180 * 16, 180 * 16);
      break;
    case 4:  // a speech bubble (messages)
      p.drawRoundedRect(QRectF(c.x() - w * 0.3, c.y() - w * 0.25, w * 0.6, w * 0.38), w * 0.08, w * 0.08);
      p.drawLine(QPointF(c.x() - w * 0.1, c.y() + w * 0.13), QPointF(c.x() - w * 0.2, c.y() + w * 0.3));
      break;
    case 5:  // a globe (address)
      p.drawEllipse(c, w * 0.28, w * 0.28);
      p.drawEllipse(c, w * 0.12, w * 0.28);
      p.drawLine(QPointF(c.x() - w * 0.28, c.y()), QPointF(c.x() + w * 0.28, c.y()));
      break;
    default:  // a tick
      p.drawPolyline(QPolygonF({QPointF(c.x() - w * 0.22, c.y()), QPointF(c.x() - w * 0.05, c.y() + w * 0.18),
                                QPointF(c.x() + w * 0.25, c.y() - w * 0.2)}));
      break;
  }
  p.restore();
}

QPixmap Tile(int size, const QColor& colour, int glyph) {
  QPixmap pm(size, size);
  // Transparent first, so the corners outside the rounded square stay see-through.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size);
  g.setColorAt(0, colour.lighter(135));
  g.setColorAt(1, colour);
  p.setBrush(g);
  p.setPen(QPen(colour.darker(140), 1));
  // The 0.5 offset and size - 1 put the 1-pixel outline on pixel centres so it stays inside the
  // pixmap; the corner radius is one fifth of the side.
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
  Glyph(p, glyph, QRectF(0, 0, size, size));
  return pm;
}

}  // namespace

QIcon ServerIcon() {
  QIcon icon;
  // Several sizes let QIcon pick the nearest one for the title bar, tray and task bar instead of
  // scaling a single pixmap.
  for (int size : {16, 24, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // An open book with a quill: the library server.
    p.setBrush(QColor(59, 110, 196));
    // Every coordinate is a fraction of s, so the drawing is the same at each size.
    p.setPen(QPen(QColor(30, 60, 120), s / 24.0));
    QPainterPath book;
    book.moveTo(s * 0.08, s * 0.3);
    book.quadTo(s * 0.3, s * 0.22, s * 0.5, s * 0.32);
    book.quadTo(s * 0.7, s * 0.22, s * 0.92, s * 0.3);
    book.lineTo(s * 0.92, s * 0.85);
    book.quadTo(s * 0.7, s * 0.77, s * 0.5, s * 0.87);
    book.quadTo(s * 0.3, s * 0.77, s * 0.08, s * 0.85);
    book.closeSubpath();
    p.drawPath(book);
    p.setPen(QPen(Qt::white, s / 20.0));
    p.drawLine(QPointF(s * 0.5, s * 0.34), QPointF(s * 0.5, s * 0.84));
    p.setPen(QPen(QColor(240, 180, 40), s / 14.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.9, s * 0.08));
    // Ends painting before the pixmap is added; otherwise p would still be active on pm until the
    // end of the loop body.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QIcon ToolPicture(TToolPicture which) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  switch (which) {
    case TToolPicture::Run:
      p.setBrush(QColor(46, 160, 80));
      p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(21, 12), QPointF(6, 21)}));
      break;
    case TToolPicture::Stop:
      p.setBrush(QColor(200, 60, 50));
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      break;
    case TToolPicture::Home:
      p.setBrush(QColor(59, 110, 196));
      p.drawPolygon(QPolygonF({QPointF(12, 2), QPointF(22, 11), QPointF(2, 11)}));
      p.drawRect(QRectF(5, 11, 14, 10));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(10, 14, 4, 7));
      break;
    case TToolPicture::Help: {
      p.setBrush(QColor(59, 110, 196));
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.setPen(Qt::white);
      QFont f = p.font();
      f.setPixelSize(15);
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case TToolPicture::Exit:
      p.setPen(QPen(QColor(200, 60, 50), 2.6, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Starts at 120 degrees and sweeps 300, leaving a 60-degree gap at the top through which the
      // vertical stroke is drawn.
      p.drawArc(QRectF(4, 4, 16, 16), 120 * 16, 300 * 16);
      p.drawLine(QPointF(12, 2.5), QPointF(12, 11));
      break;
  }
  return QIcon(pm);
}

QPixmap HomePicture(int index) {
  return Tile(48, Colour(index), index);
}

QPixmap OptionPicture(int index) {
  return Tile(16, Colour(index), index);
}

}  // namespace server
