/*
 * Draws a label's plain text with QTextLayout, wrapping at word boundaries or, where a word is too
 * wide, anywhere. One layout routine serves height-for-width sizing, the text's bounding rectangle
 * and painting, each laying the text out afresh at its width.
 */
#include "utility/dialogs/MessageLabel.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace utility {

namespace {

// The text with its line breaks as the layout's forced breaks.
QString LaidOutText(QString text) {
  // CR LF is replaced first, so the pair becomes one break, not two.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Each break becomes QChar::LineSeparator, which the layout takes as a forced line break.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

}  // namespace

TMessageLabel::TMessageLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QRectF TMessageLabel::LayOut(QTextLayout& layout, int width) const {
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setText(LaidOutText(text()));
  layout.setFont(font());
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  QRectF bounds;
  qreal y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A width of zero or less is laid out at one pixel, so every line still gets a width.
    line.setLineWidth(std::max(width, 1));
    line.setPosition(QPointF(0, y));
    y += line.height();
    bounds |= line.naturalTextRect();
    // Each line's full height at x 0 is added, so empty lines still count toward the bounds'
    // bottom.
    bounds |= QRectF(0, line.y(), 0, line.height());
  }
  layout.endLayout();
  return bounds;
}

int TMessageLabel::heightForWidth(int width) const {
  QTextLayout layout;
  const QMarginsF m = contentsMargins().toMarginsF();
  const QRectF r = LayOut(layout, width - static_cast<int>(m.left() + m.right()));
  // Rounds the bottom up; three lines of 15.5 pixels end at 46.5, giving 47.
  const int lines = static_cast<int>(std::ceil(r.bottom()));
  // At least one line high, so an empty text keeps one line's height.
  return std::max(lines, fontMetrics().height()) + static_cast<int>(m.top() + m.bottom());
}

QRect TMessageLabel::TextRect() const {
  QTextLayout layout;
  const QRect area = contentsRect();
  const QRectF r = LayOut(layout, area.width()).translated(area.topLeft());
  return r.toAlignedRect();
}

void TMessageLabel::paintEvent(QPaintEvent*) {
  QTextLayout layout;
  const QRect area = contentsRect();
  LayOut(layout, area.width());
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setClipRect(area);
  layout.draw(&p, area.topLeft());
}

}  // namespace utility
