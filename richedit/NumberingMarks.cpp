#include "richedit/NumberingMarks.h"

#include "richedit/BoundedLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QtGui/private/qfont_p.h>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "richedit/TextFormats.h"

namespace richedit {
namespace {

QString Letters(int n, char first) {
  QString out;
  for (; n > 0; n = (n - 1) / 26) out.prepend(QChar(first + (n - 1) % 26));
  return out;
}

QString Roman(int n, bool upper) {
  if (n <= 0 || n > 3999) return QString::number(n);
  static const struct {
    int value;
    const char* digits;
  } kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                 {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                 {5, "v"},    {4, "iv"},   {1, "i"}};
  QString out;
  for (const auto& d : kDigits)
    for (; n >= d.value; n -= d.value) out += QString::fromLatin1(d.digits);
  return upper ? out.toUpper() : out;
}

// Number `n` after `start`; a start set through the attributes may be any int.
int CountFrom(int start, int n) {
  return static_cast<int>(std::min<long long>(static_cast<long long>(start) + n, INT_MAX));
}

// Where a laid out paragraph ends in the text. Qt's rectangle of a paragraph
// starts where the paragraph is placed but is only as high as its lines: a
// paragraph whose first line the paged layout moved to the next page ends
// further down than it says.
qreal Bottom(const QAbstractTextDocumentLayout& layout, const QTextBlock& b) {
  return layout.blockBoundingRect(b).top() + b.layout()->boundingRect().bottom();
}

// The first paragraph at the top of `view` (in the text's coordinates).
// Beside a table the place the view starts at hits no paragraph of it (Qt
// answers the text's start): there the first row in view is looked for, and
// the paragraph the row's first cell starts with (or the first cell of an
// earlier row reaching into it).
QTextBlock FirstInView(const QTextDocument& doc, const QPointF& view) {
  const qreal top = view.y();
  const auto* layout = qobject_cast<const QTextDocumentLayout*>(doc.documentLayout());
  if (layout) {
    for (QTextFrame* child : doc.rootFrame()->childFrames()) {
      auto* table = qobject_cast<QTextTable*>(child);
      if (!table || table->rows() == 0 || table->columns() == 0) continue;
      const QRectF box = layout->frameBoundingRect(table);
      if (box.top() > top || box.bottom() <= top) continue;
      int low = 0, high = table->rows() - 1;  // the first row whose bottom is below `top`
      while (low < high) {
        const int mid = (low + high) / 2;
        if (layout->tableCellBoundingRect(table, table->cellAt(mid, 0)).bottom() <= top) low = mid + 1;
        else high = mid;
      }
      int row = low;
      for (int c = 0; c < table->columns(); ++c) row = std::min(row, table->cellAt(low, c).row());
      return doc.findBlock(table->cellAt(row, 0).firstPosition());
    }
    // A text of paragraphs alone: the first whose bottom is below `top`,
    // found by halves. Qt's hit test walks the paragraphs from the text's
    // start, at every paint (tens of milliseconds half way into 100 000),
    // and while a long text is still being laid out it answers a paragraph
    // not laid out yet (its lines have no place, so the text's top holds
    // it): no marks were drawn on the first screen. Qt lays the text out
    // from its start, so a paragraph not laid out lies below all that is;
    // a hidden one has no place, the next shown one is asked instead. So
    // does the text a change left to move (asked, it would be moved first).
    if (doc.rootFrame()->childFrames().isEmpty()) {
      const int placed = PlacedUpTo(doc);
      int low = 0, high = doc.blockCount() - 1;
      while (low < high) {
        const int mid = low + (high - low) / 2;
        QTextBlock b = doc.findBlockByNumber(mid);
        while (!b.isVisible() && b.blockNumber() < high) b = b.next();
        const bool laidOut =
            b.isVisible() && b.layout() && b.layout()->lineCount() > 0 && b.position() < placed;
        if (laidOut && Bottom(*layout, b) <= top)
          low = b.blockNumber() + 1;
        else high = mid;
      }
      return doc.findBlockByNumber(low);
    }
  }
  const int at = doc.documentLayout()->hitTest(view, Qt::FuzzyHit);
  return doc.findBlock(std::max(at, 0));
}

// Draws `mark` on the baseline at `baseline`'s height, from its left end
// there, shaped as the text is for the device the text is laid out for
// (none: the screen's), whatever device the painter paints on and however
// it is scaled. A mark wider than the hanging indent ("19853." in a quarter
// inch) would run into the text starting at `textLeft`: it ends a space
// before the text instead, reaching left as far as `leftmost`, and is
// narrowed where even that is too little room.
void DrawMark(QPainter& painter, const QString& mark, const QFont& font, const QPaintDevice* device,
              const QPointF& baseline, qreal textLeft, const std::function<qreal()>& leftmost) {
  QTextLayout layout(mark, font, device);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  const qreal width = line.naturalTextWidth();
  qreal left = baseline.x();
  qreal narrowed = 1;
  // Its ink, not its advance: a mark as wide as the indent ("1." in 10
  // points) ends in the space its last glyph keeps and touches nothing.
  if (left + width > textLeft) {
    const QFontMetricsF metrics(font, const_cast<QPaintDevice*>(device));
    if (left + metrics.boundingRect(mark).right() > textLeft) {
      const qreal end = textLeft - metrics.horizontalAdvance(u' ');
      left = std::max(end - width, leftmost());
      const qreal room = end - left;
      if (room <= 0) return;
      narrowed = std::min<qreal>(1, room / width);
    }
  }
  painter.save();
  painter.translate(left, baseline.y() - line.ascent());
  painter.scale(narrowed, 1);
  layout.draw(&painter, QPointF(0, 0));
  painter.restore();
}

// Whether any paragraph format of the document numbers (the collection
// keeps formats no paragraph uses any more: then it answers true in vain).
bool MayNumber(const QTextDocument& doc) {
  for (const QTextFormat& f : doc.allFormats())
    if (f.isBlockFormat() && f.intProperty(kParaNumbering) != 0) return true;
  return false;
}

// The list of the reader's that counts a paragraph of `kind`: its own, while
// the paragraph still numbers as the list does. Such a list counts on across
// the paragraphs between its items (a deeper level, a paragraph outside
// it), as the file it was read from has it.
QTextList* CountingList(const QTextBlock& b, int kind) {
  QTextList* list = b.textList();
  return list && list->format().intProperty(kListNumbering) == kind ? list : nullptr;
}

}  // namespace

QString NumberingMark(int kind, int n) {
  switch (kind) {
    case 1: return QString(QChar(0x2022));
    case 2: return QString::number(n) + u'.';
    case 3: return (n > 0 ? Letters(n, 'a') : QString::number(n)) + u'.';
    case 4: return (n > 0 ? Letters(n, 'A') : QString::number(n)) + u'.';
    case 5: return Roman(n, false) + u'.';
    case 6: return Roman(n, true) + u'.';
    default: return {};
  }
}

void PaintNumberingMarks(const QTextEdit& editor, QPainter& painter) {
  const QPointF scroll(editor.horizontalScrollBar()->value(), editor.verticalScrollBar()->value());
  painter.save();
  painter.translate(-scroll);
  PaintNumberingMarks(*editor.document(), painter, QRectF(scroll, editor.viewport()->size()),
                      editor.palette().color(QPalette::Text));
  painter.restore();
}

void PaintNumberingMarks(const QTextDocument& doc, QPainter& painter, const QRectF& view,
                         const QColor& textColor) {
  const qreal bottom = view.bottom();
  // Finding the paragraph on top of the view beside tables costs Qt a walk
  // through the text's paragraphs, at every paint: a text that numbers none
  // is spared it.
  if (!MayNumber(doc)) return;
  const QAbstractTextDocumentLayout* documentLayout = doc.documentLayout();
  // Laid out for a printer, the text's measures are the printer's: so is
  // the hanging indent (Qt scales a format's lengths so for its device).
  const QPaintDevice* device = documentLayout->paintDevice();
  const qreal scale = device ? device->logicalDpiY() / qreal(qt_defaultDpi()) : 1.0;
  // From the first paragraph in view; its run of numbered paragraphs is
  // counted back to its first.
  const QTextBlock first = FirstInView(doc, view.topLeft());
  if (!first.isValid()) return;
  RtfParaFormat f = ParaOf(first);
  // The paragraphs of the first one's run before it, and the run's start:
  // counted back only once a mark needs them (an item of a list counts by
  // its list), for a walk back through a long run at every printed page
  // made printing a long list slow. The paragraphs of a run mostly share
  // one format, read once for them: a paint half way down a run of 100 000
  // items took 50 ms reading each.
  int before = -1;
  auto countBack = [&] {
    before = 0;
    int index = -1;
    RtfParaFormat pf;
    for (QTextBlock p = first.previous(); p.isValid(); p = p.previous()) {
      if (p.blockFormatIndex() != index) {
        index = p.blockFormatIndex();
        pf = ParaOf(p);
      }
      if (pf.numbering != f.numbering) break;
      ++before;
      f.numberingStart = pf.numberingStart;
    }
  };
  int n = 0;
  bool firstRun = true;
  int kind = f.numbering;
  int start = f.numberingStart;
  // The lists met in view, each with its start and the place of its item
  // met last: its next item is mostly the next paragraph of it in view (Qt
  // finds an item's place by a walk through the list).
  struct Counted {
    QTextList* list;
    int start, item;
  };
  std::vector<Counted> lists;
  painter.save();
  painter.setClipRect(view, Qt::IntersectClip);
  QTextBlock b = first;
  for (; b.isValid(); b = b.next()) {
    const RtfParaFormat bf = b == first ? f : ParaOf(b);
    if (bf.numbering != kind) {
      kind = bf.numbering;
      start = bf.numberingStart;
      n = 0;
      firstRun = false;
    }
    const QTextLayout* layout = b.layout();
    if (!b.isVisible()) {
      if (kind) ++n;
      continue;
    }
    // Not laid out yet: neither is anything after it.
    if (!layout || layout->lineCount() == 0) break;
    // Where the paragraph stands in the text (a paragraph of a table cell
    // has its lines placed within its cell). The paragraphs of a table come
    // row by row, so the first one below the view ends the walk there too.
    const QPointF at = documentLayout->blockBoundingRect(b).topLeft();
    if (at.y() > bottom) break;
    if (kind) {
      const QTextLine line = layout->lineAt(0);
      const qreal hanging = TwipsToPixels(-bf.firstIndent) * scale;
      const QPointF text(at.x() + line.x(), at.y() + line.y() + line.ascent());
      // A mark is drawn where its first line is in view: a page of a
      // printed text does not hold those of the lines on the page before.
      const bool inView =
          at.y() + line.y() < bottom && at.y() + line.y() + line.height() > view.top();
      QTextCharFormat cf = b.charFormat();
      if (b.begin() != b.end()) cf = b.begin().fragment().charFormat();
      painter.setPen(cf.hasProperty(QTextFormat::ForegroundBrush) &&
                             cf.foreground().style() != Qt::NoBrush
                         ? cf.foreground().color()
                         : textColor);
      int number = 0;
      if (QTextList* list = CountingList(b, kind); !list && firstRun) {
        if (before < 0) {
          countBack();
          start = f.numberingStart;
        }
        number = CountFrom(start, before + n);
      } else if (!list) {
        number = CountFrom(start, n);
      } else {
        auto c = std::find_if(lists.begin(), lists.end(),
                              [&](const Counted& l) { return l.list == list; });
        if (c == lists.end())
          c = lists.insert(lists.end(), {list, ParaOf(list->item(0)).numberingStart, -1});
        const int next = c->item + 1;
        c->item = c->item >= 0 && next < list->count() && list->item(next) == b
                      ? next
                      : list->itemNumber(b);
        number = CountFrom(c->start, c->item);
      }
      // Left of the text a mark may take the page's margin, not the cell
      // beside its own.
      if (inView)
        DrawMark(painter, NumberingMark(kind, number), cf.font(), device,
                 text - QPointF(hanging, 0), text.x(),
                 [&] { return QTextCursor(b).currentTable() ? at.x() : 0.0; });
      ++n;
    }
  }
  painter.restore();
}

}  // namespace richedit
