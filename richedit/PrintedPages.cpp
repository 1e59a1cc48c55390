#include "richedit/PrintedPages.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPageRanges>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QTextFrame>
#include <QtGui/private/qfont_p.h>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <algorithm>
#include <climits>

#include "richedit/NumberingMarks.h"

namespace richedit {
namespace {

// Page `index` (from 1) of `doc`, pages `body` high, and its number at
// `numberAt` (in the page's device coordinates) unless that is null.
void PrintPage(int index, QPainter& painter, const QTextDocument& doc, const QRectF& body,
               const QPointF& numberAt) {
  painter.save();
  painter.translate(body.left(), body.top() - (index - 1) * body.height());
  const QRectF view(0, (index - 1) * body.height(), body.width(), body.height());
  QAbstractTextDocumentLayout::PaintContext context;
  painter.setClipRect(view);
  context.clip = view;
  // Paper is white whatever the screen's text colour.
  context.palette.setColor(QPalette::Text, Qt::black);
  doc.documentLayout()->draw(&painter, context);
  PaintNumberingMarks(doc, painter, view, Qt::black);
  if (!numberAt.isNull()) {
    painter.setClipping(false);
    painter.setFont(QFont(doc.defaultFont()));
    const QString number = QString::number(index);
    painter.drawText(qRound(numberAt.x() - painter.fontMetrics().horizontalAdvance(number)),
                     qRound(numberAt.y() + view.top()), number);
  }
  painter.restore();
}

}  // namespace

bool PrintPages(QTextDocument& copy, QPagedPaintDevice& printer, const TPagePrinted& pagePrinted) {
  const QSizeF pageSize = copy.pageSize();
  const bool paged = pageSize.isValid() && !pageSize.isNull() && pageSize.height() != INT_MAX;
  QMarginsF margins = printer.pageLayout().margins(QPageLayout::Millimeter);
  if (!paged && margins.isNull()) {
    margins = QMarginsF(2, 2, 2, 2);
    printer.setPageMargins(margins, QPageLayout::Millimeter);
  }
  QPainter painter(&printer);
  if (!painter.isActive()) return true;
  QAbstractTextDocumentLayout* layout = copy.documentLayout();
  QRectF body(QPointF(0, 0), pageSize);
  QPointF numberAt;
  const qreal dpiScaleX = printer.logicalDpiX() / qreal(qt_defaultDpiX());
  const qreal dpiScaleY = printer.logicalDpiY() / qreal(qt_defaultDpiY());
  if (paged) {
    // The page's measures are the screen's: scaled to the printer's page.
    const QSizeF scaled(pageSize.width() * dpiScaleX, pageSize.height() * dpiScaleY);
    painter.scale(dpiScaleX, dpiScaleY);
    painter.scale(printer.width() / scaled.width(), printer.height() / scaled.height());
  } else {
    // Laid out for the printer, with 2 cm around the text (scaled to the
    // device by the layout) and the page's number below it at the right.
    layout->setPaintDevice(&printer);
    const int horizontal = int((2 / 2.54) * qt_defaultDpiX());
    const int vertical = int((2 / 2.54) * qt_defaultDpiY());
    QTextFrameFormat frame = copy.rootFrame()->frameFormat();
    frame.setLeftMargin(horizontal);
    frame.setRightMargin(horizontal);
    frame.setTopMargin(vertical);
    frame.setBottomMargin(vertical);
    copy.rootFrame()->setFrameFormat(frame);
    body = QRectF(0, 0, printer.width(), printer.height());
    numberAt = QPointF(body.width() - horizontal * dpiScaleX,
                       body.height() - vertical * dpiScaleY +
                           QFontMetrics(copy.defaultFont(), &printer).ascent() +
                           5 * printer.logicalDpiY() / 72.0);
    copy.setPageSize(body.size());
  }
  // Laid out no further than the page printed: a long text starts
  // printing at once, and the number of its pages is known at its end.
  auto* lazy = qobject_cast<QTextDocumentLayout*>(layout);
  auto layOutTo = [&](int page) {
    if (lazy) lazy->ensureLayouted(page * body.height());
  };
  auto pages = [&] { return lazy ? lazy->dynamicPageCount() : copy.pageCount(); };
  const QPageRanges ranges = printer.pageRanges();
  int from = std::max(1, ranges.firstPage());
  const int last = ranges.lastPage() > 0 ? ranges.lastPage() : INT_MAX;
  // The pages to print are known once the text is laid out to its end or
  // past the last page asked for.
  auto known = [&] { return !lazy || lazy->layoutStatus() == 100 || pages() >= last; };
  layOutTo(from);
  // Laid out to the page's bottom and still short of it: the text ends before.
  if (from > pages()) return true;
  int printed = 0, total = 0;
  for (int page = from;; ++page) {
    if (ranges.isEmpty() || ranges.contains(page)) {
      if (printed > 0 && !printer.newPage()) break;
      PrintPage(page, painter, copy, body, numberAt);
      ++printed;
    }
    layOutTo(page + 1);
    const bool more = page < last && page < pages();
    if (total == 0 && known())
      for (int p = from; p <= std::min(last, pages()); ++p)
        total += ranges.isEmpty() || ranges.contains(p) ? 1 : 0;
    if (pagePrinted && !pagePrinted(printed, total) && more) {
      // While the run is open: a printer that can drop the job drops it.
      if (auto* run = dynamic_cast<QPrinter*>(&printer)) run->abort();
      return false;
    }
    if (!more) break;
  }
  return true;
}

}  // namespace richedit
