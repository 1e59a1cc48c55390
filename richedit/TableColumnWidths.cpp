/*
 * Updates Qt's private table layout records in place after an edit in one table cell, redoing only
 * what Qt's layout would redo for that column. BringColumnWidthsUpToDate reads the layout, table
 * and root-frame records through the qtrecords types. It gives up with false as soon as the table
 * is not one it can model (spans, floats, child frames, collapsed borders, wrapping text, a
 * non-fixed column constraint) or as soon as its own recomputation of the current figures differs
 * from the recorded ones. Only after every check passes does it write new line widths, column
 * widths and positions, and the table's and root frame's widths, then emit the layout's signals.
 * MoveLayoutResumePoints shifts the layout's checkpoints by an edit's length. Without
 * RICHEDIT_KNOWS_QT_LAYOUT_RECORDS both functions answer false and touch nothing.
 */
#include "richedit/TableColumnWidths.h"

#include <QtGui/private/qtextdocumentlayout_p.h>

#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QtGlobal>

#include "richedit/QtLayoutRecords.h"

namespace richedit {

#ifdef RICHEDIT_KNOWS_QT_LAYOUT_RECORDS
namespace {

using namespace qtrecords;

// A cell's padding on one side as Qt's layout takes it: the cell's own or
// the table's, and the cell's border on that side (borders not collapsed).
QFixed Padding(const TableRecord& td, const QTextFormat& f, QTextFormat::Property padding,
               QTextFormat::Property style, QTextFormat::Property border) {
  // An unset padding property falls back to the table's cellPadding; a cell's own padding is
  // scaled by the record's deviceScale.
  const QVariant v = f.property(padding);
  QFixed p = v.isNull() ? td.cellPadding : Fix(v.toReal() * td.deviceScale);
  // A border style set on that side adds its border width, or 3.0 when no width is given, scaled
  // like the padding.
  if (f.hasProperty(style)) p += Fix((f.hasProperty(border) ? f.property(border).toDouble() : 3.0) * td.deviceScale);
  return p;
}

// Left plus right padding; subtracting it from a column's width gives the width of the cell's text
// (see the `was` and `now` widths below).
QFixed WidthPadding(const TableRecord& td, const QTextTableCell& cell) {
  const QTextCharFormat f = cell.format();
  return Padding(td, f, QTextFormat::TableCellLeftPadding, QTextFormat::TableCellLeftBorderStyle,
                 QTextFormat::TableCellLeftBorder) +
         Padding(td, f, QTextFormat::TableCellRightPadding, QTextFormat::TableCellRightBorderStyle,
                 QTextFormat::TableCellRightBorder);
}

// A paragraph's margins as Qt's layout takes them.
struct Margins {
  QFixed left, right, textIndent;
  bool rtl;
};

// The indent counts the block's own indent plus its list's indent, in units of the document's
// indentWidth scaled by logical DPI over Qt's default DPI. It widens the left margin, or the right
// one in right-to-left text.
Margins MarginsOf(const QTextBlock& b, QTextDocument& doc, const QPaintDevice* device) {
  const QTextBlockFormat f = b.blockFormat();
  qreal indent = f.indent();
  if (QTextObject* list = doc.objectForFormat(f)) indent += list->format().toListFormat().indent();
  QFixed indentWidth = 0;
  if (!qIsNull(indent)) {
    const qreal scale = device ? qreal(device->logicalDpiY()) / qreal(qt_defaultDpi()) : 1;
    indentWidth = Fix(indent * scale * doc.indentWidth());
  }
  const bool rtl = b.textDirection() == Qt::RightToLeft;
  return {Fix(f.leftMargin()) + (rtl ? QFixed(0) : indentWidth), Fix(f.rightMargin()) + (rtl ? indentWidth : QFixed(0)),
          Fix(f.textIndent()), rtl};
}

// The width Qt gives line `index` of a paragraph with `m` in a cell whose
// text is `contents` wide (no floats in the table).
QFixed LineWidth(const Margins& m, QFixed contents, int index, QFixed natural) {
  // A negative left margin is clamped to 0 and a negative right margin cannot push past
  // `contents`, so a line never starts before or ends after the cell's text.
  QFixed left = qMax(QFixed(0), m.left);
  QFixed right = qMin(contents, contents - m.right);
  // Only the first line is shifted by the text indent, on its leading side.
  if (index == 0) {
    if (m.rtl)
      right -= m.textIndent;
    else
      left += m.textIndent;
  }
  QFixed width = right - left;
  // A line whose natural width exceeds the room keeps its natural width instead.
  if (natural > width) width = Fix(qMax(natural.toReal(), width.toReal()));
  return width;
}

// Qt's rounding of the columns' widths, each carrying the error of the one
// before it.
QList<QFixed> Rounded(const QList<QFixed>& widths) {
  // Example: widths 10.4, 10.4, 10.4 give round(10.4)=10 (error -0.4), round(10.8)=11 (error 0.6),
  // round(9.8)=10, so the total stays near the unrounded 31.2.
  QList<QFixed> out(widths.size());
  QFixed error = 0;
  for (qsizetype i = 0; i < widths.size(); ++i) {
    out[i] = (widths[i] - error).round();
    error = out[i] - widths[i];
  }
  return out;
}

// Each column starts after the previous one's width, the cell border on both its sides and the
// spacing; the first column keeps its recorded position.
QList<QFixed> Positions(const TableRecord& td, const QList<QFixed>& widths) {
  QList<QFixed> out(widths.size());
  out[0] = td.columnPositions[0];
  for (qsizetype i = 1; i < widths.size(); ++i) out[i] = out[i - 1] + widths[i - 1] + 2 * td.borderCell + td.cellSpacing;
  return out;
}

// The table's figures that follow from its columns, as Qt's layout sets them.
struct TableFigures {
  QFixed contentsWidth, width, minimumWidth, maximumWidth;
  bool operator==(const TableFigures&) const = default;
};

// The minimum width and maximum width sum each column's minimum or maximum width plus its borders
// and spacing. A column with no maximum (QFIXED_MAX) adds nothing to the maximum.
TableFigures FiguresOf(const TableRecord& td, const QList<QFixed>& widths, const QList<QFixed>& positions,
                       const QList<QFixed>& minWidths, const QList<QFixed>& maxWidths) {
  const QFixed leftMargin = td.leftMargin + td.padding + td.effectiveLeftBorder;
  const QFixed rightMargin = td.rightMargin + td.padding + td.effectiveRightBorder;
  TableFigures f;
  f.contentsWidth = positions.constLast() + widths.constLast() + td.padding + td.border + td.cellSpacing - leftMargin;
  f.width = td.leftMargin + td.effectiveLeftBorder + td.padding + f.contentsWidth + td.rightMargin +
            td.effectiveRightBorder + td.padding;
  f.minimumWidth = positions[0];
  f.maximumWidth = positions[0];
  for (qsizetype i = 0; i < widths.size(); ++i) {
    f.minimumWidth += minWidths[i] + 2 * td.borderCell + td.cellSpacing;
    if (maxWidths[i] != QFIXED_MAX) f.maximumWidth += maxWidths[i] + 2 * td.borderCell + td.cellSpacing;
  }
  f.minimumWidth += rightMargin - td.border;
  f.maximumWidth += rightMargin - td.border;
  return f;
}

// The paragraphs of a cell, in order.
template <typename F>
bool ForEachBlock(QTextDocument& doc, const QTextTableCell& cell, F&& f) {
  // A block belongs to the cell while its start is at or before the cell's last position.
  const int last = cell.lastPosition();
  for (QTextBlock b = doc.findBlock(cell.firstPosition()); b.isValid() && b.position() <= last; b = b.next())
    if (!f(b)) return false;
  return true;
}

// The measuring and rewidthing below need paragraphs that do not wrap at the cell's width; any
// wrapping layout makes the caller give up.
bool Unwrapped(const QTextLayout& l) {
  const QTextOption::WrapMode mode = l.textOption().wrapMode();
  return mode == QTextOption::NoWrap || mode == QTextOption::ManualWrap;
}

}  // namespace

bool BringColumnWidthsUpToDate(QTextDocumentLayout& layout, QTextTable& table, const QTextTableCell& cell,
                               const QTextBlock& edited, const std::vector<OldLineWidth>& old) {
  // When RecordsAreQts answers false, no record is read.
  if (!RecordsAreQts()) return false;
  QTextDocument& doc = *layout.document();
  // Only a document that does not wrap by default, and adds no space for separators, is handled.
  if (doc.defaultTextOption().wrapMode() != QTextOption::NoWrap ||
      (doc.defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators))
    return false;
  QTextFrame* rootFrame = doc.rootFrame();
  auto* lp = reinterpret_cast<LayoutRecord*>(QObjectPrivate::get(&layout));
  auto* td = static_cast<TableRecord*>(table.layoutData());
  auto* root = static_cast<FrameRecord*>(rootFrame->layoutData());
  const int rows = table.rows(), columns = table.columns(), col = cell.column();
  // Only a table placed directly in the root frame, with at least one row and one column, is
  // handled.
  if (!td || !root || table.parentFrame() != rootFrame || rows < 1 || columns < 1) return false;

  // The records as the layout reports them, and a table whose layout they
  // describe whole: no frames in it or floating beside it, borders not
  // collapsed, no alignment that places it by its width, one page.
  if (td->widths.size() != columns || td->minWidths.size() != columns || td->maxWidths.size() != columns ||
      td->columnPositions.size() != columns || td->rowPositions.size() != rows || td->heights.size() != rows ||
      td->cellVerticalOffsets.size() != qsizetype(rows) * columns)
    return false;
  if (td->borderCollapse || !td->floats.isEmpty() || !root->floats.isEmpty() || !table.childFrames().isEmpty() ||
      lp->fixedColumnWidth != -1 || lp->checkPoints.isEmpty() ||
      lp->checkPoints.constLast().positionInFrame != doc.characterCount())
    return false;
  if (table.format().position() != QTextFrameFormat::InFlow ||
      (table.format().alignment() & (Qt::AlignRight | Qt::AlignHCenter)))
    return false;
  // The cell rectangle rebuilt from the records must equal the one the layout reports, and the
  // document's size and ideal width must match too; otherwise the records are stale.
  const QPointF tableAt = td->position.toPointF() + root->position.toPointF();
  const QRectF recorded(tableAt.x() + td->columnPositions[col].toReal(), tableAt.y() + td->rowPositions[cell.row()].toReal(),
                        td->widths[col].toReal(), td->heights[cell.row()].toReal());
  if (layout.tableCellBoundingRect(&table, cell) != recorded || root->size.toSizeF() != layout.dynamicDocumentSize() ||
      lp->idealWidth != layout.idealWidth())
    return false;
  // Any span gives up, so every cell is exactly one column wide and its width is that column's.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const QTextTableCell at = table.cellAt(r, c);
      if (at.rowSpan() != 1 || at.columnSpan() != 1) return false;
    }
  }

  // The column measured as Qt measures it: each cell's widest unbroken line
  // with its margins and the cell's padding, and the widest paragraph whole.
  const QPaintDevice* device = layout.paintDevice();
  // minWidth starts at 1; maxWidth stays QFIXED_MAX, meaning unbounded, until a cell with content
  // is found.
  QFixed minWidth = 1, maxWidth = QFIXED_MAX;
  for (int r = 0; r < rows; ++r) {
    const QTextTableCell at = table.cellAt(r, col);
    const QFixed padding = WidthPadding(*td, at);
    QFixed cellMin = 0, cellMax = 0;
    const bool measured = ForEachBlock(doc, at, [&](const QTextBlock& b) {
      if (!b.isVisible()) return true;
      const QTextLayout* l = b.layout();
      if (!l || l->lineCount() == 0 || !Unwrapped(*l)) return false;
      const Margins m = MarginsOf(b, doc, device);
      cellMin = qMax(cellMin, Fix(l->minimumWidth()) + m.left + m.right);
      const QFixed widest = Fix(l->maximumWidth()) + m.left + m.right;
      if (widest > 0) cellMax = qMax(cellMax, widest);
      return true;
    });
    if (!measured) return false;
    // The minimum grows cell by cell and is rounded up after each one.
    minWidth = qMax(minWidth, cellMin + padding).ceil();
    QFixed w = maxWidth;
    // Example: a first cell with cellMax 50 and padding 4 gives w=54, then
    // maxWidth=max(minWidth,54). A later empty cell keeps the previous maxWidth; if it is still
    // unbounded, the cell is skipped.
    if (cellMax > 0) w = w == QFIXED_MAX ? cellMax + padding : qMax(w, cellMax + padding);
    if (w == QFIXED_MAX) continue;
    w = w.ceil();
    if (maxWidth != QFIXED_MAX) w = qMax(maxWidth, w);
    maxWidth = qMax(minWidth, w);
  }
  const QTextLength constraint = table.format().columnWidthConstraints().value(col);
  // Only a fixed-length column constraint is handled; it is scaled by logical DPI like the
  // indents.
  if (constraint.type() != QTextLength::FixedLength) return false;
  QFixed fixed = Fix(constraint.rawValue());
  if (device) fixed = fixed * QFixed(device->logicalDpiY()) / QFixed(qt_defaultDpi());

  // The columns before and after, checked against the records first.
  QList<QFixed> minWidths = td->minWidths, maxWidths = td->maxWidths;
  // The recorded widths and positions must follow from the recorded minimum widths by the same
  // rounding. Then replaying them with only this column changed gives what Qt's layout would give.
  if (Rounded(minWidths) != td->widths || Positions(*td, td->widths) != td->columnPositions) return false;
  const TableFigures before = FiguresOf(*td, td->widths, td->columnPositions, td->minWidths, td->maxWidths);
  if (before.contentsWidth != td->contentsWidth || before.width != td->size.width ||
      before.minimumWidth != td->minimumWidth || before.maximumWidth != td->maximumWidth || fixed > minWidths[col])
    return false;
  // The new minimum width is the larger of the fixed constraint and the measured minimum.
  minWidths[col] = qMax(fixed, minWidth);
  maxWidths[col] = maxWidth;
  const QList<QFixed> widths = Rounded(minWidths);
  const QList<QFixed> positions = Positions(*td, widths);
  const TableFigures after = FiguresOf(*td, widths, positions, minWidths, maxWidths);

  // The new widths of the lines of every column whose width changes and of
  // the edited paragraph, each line's old width first checked against the
  // width Qt gave it.
  struct NewWidth {
    QScriptLine* line;
    QFixed width;
  };
  std::vector<NewWidth> lines;
  for (int c = 0; c < columns; ++c) {
    // A column whose rounded width changes has every line rewidthed; an unchanged column has only
    // the edited paragraph of the edited cell rewidthed.
    const bool changed = widths[c] != td->widths[c];
    if (!changed && c != col) continue;
    for (int r = 0; r < rows; ++r) {
      const QTextTableCell at = table.cellAt(r, c);
      if (!changed && at != cell) continue;
      const QFixed padding = WidthPadding(*td, at);
      const QFixed was = td->widths[c] - padding, now = widths[c] - padding;
      const bool fits = ForEachBlock(doc, at, [&](const QTextBlock& b) {
        if (!b.isVisible()) return true;
        if (!changed && b != edited) return true;
        QTextEngine* engine = b.layout() ? b.layout()->engine() : nullptr;
        if (!engine || engine->lines.isEmpty()) return false;
        const Margins m = MarginsOf(b, doc, device);
        const qsizetype n = engine->lines.size();
        // The edited paragraph was laid out again by the edit, so its widths before the edit come
        // from `old`, whose line count must match.
        if (b == edited) {
          if (static_cast<size_t>(n) != old.size()) return false;
          for (qsizetype i = 0; i < n; ++i)
            if (LineWidth(m, was, int(i), Fix(old[i].natural)) != Fix(old[i].width)) return false;
        } else {
          // Every other paragraph's current line widths must equal what LineWidth gives for the
          // old column width.
          for (qsizetype i = 0; i < n; ++i)
            if (LineWidth(m, was, int(i), engine->lines[i].textWidth) != engine->lines[i].width) return false;
        }
        for (qsizetype i = 0; i < n; ++i) {
          QScriptLine& line = engine->lines[i];
          // Only pointers and widths are collected here; no line is written until every check
          // below has passed.
          lines.push_back({&line, LineWidth(m, now, int(i), line.textWidth)});
        }
        return true;
      });
      if (!fits) return false;
    }
  }

  // The empty paragraph Qt tucks in after the table stands at its right
  // edge; one starting with a line separator has its line placed there too.
  QTextBlock afterTable = doc.findBlock(table.lastPosition() + 1);
  // The block right after the table must start at table.lastPosition() + 1 and have a layout.
  if (!afterTable.isValid() || afterTable.position() != table.lastPosition() + 1 || !afterTable.layout()) return false;
  // A block of length 1 holds nothing but its end, and is taken as the empty paragraph tucked
  // after the table.
  const bool tucked = afterTable.length() == 1;
  if (!tucked && afterTable.text().startsWith(QChar::LineSeparator)) return false;
  // A visible tucked paragraph must stand at the table's recorded right edge.
  if (tucked && afterTable.isVisible() &&
      afterTable.layout()->position().x() != (td->position.x + td->size.width).toReal())
    return false;

  // The text's width: the widest of the page's width, its frames and its
  // lines (the lines' kept by the layout's last step).
  QFixed widestFrame = 0, widestFrameAfter = 0;
  // The widest child frame, both with the table's recorded width and with its new one.
  for (QTextFrame* f : rootFrame->childFrames()) {
    const auto* fd = static_cast<const FrameRecord*>(f->layoutData());
    if (!fd) return false;
    widestFrame = qMax(widestFrame, fd->size.width);
    widestFrameAfter = qMax(widestFrameAfter, f == &table ? after.width : fd->size.width);
  }
  const QFixed margins = 2 * (root->border + root->padding) + root->leftMargin + root->rightMargin;
  const QFixed page = root->oldContentsWidth, lineWidths = lp->checkPoints.constLast().contentsWidth;
  auto textWidth = [&](QFixed frames) { return qMax(page, qMax(frames, lineWidths)); };
  auto idealWidth = [&](QFixed frames) { return qMax(frames, lineWidths).toReal() + margins.toReal(); };
  // The root's width, ideal width and contents width recomputed from the page, frames and line
  // widths must match the records; a page width of 0 or less is kept as it is.
  if (textWidth(widestFrame) + margins != root->size.width || idealWidth(widestFrame) != lp->idealWidth ||
      root->contentsWidth != (page <= 0 ? page : textWidth(widestFrame)))
    return false;

  // All holds: the records and lines take what Qt's layout would give them.
  for (const NewWidth& n : lines) {
    n.line->width = n.width;
    n.line->justified = 0;
  }
  // When no table figure changes, only the lines are updated and no signal is sent.
  if (widths == td->widths && after == before && minWidths == td->minWidths && maxWidths == td->maxWidths) return true;
  td->minWidths = minWidths;
  td->maxWidths = maxWidths;
  td->widths = widths;
  td->columnPositions = positions;
  td->contentsWidth = after.contentsWidth;
  td->size.width = after.width;
  td->minimumWidth = after.minimumWidth;
  td->maximumWidth = after.maximumWidth;
  // The tucked paragraph follows the table's new right edge.
  if (tucked && afterTable.isVisible())
    afterTable.layout()->setPosition(QPointF((td->position.x + td->size.width).toReal(), afterTable.layout()->position().y()));
  root->size.width = textWidth(widestFrameAfter) + margins;
  root->contentsWidth = page <= 0 ? page : textWidth(widestFrameAfter);
  lp->idealWidth = idealWidth(widestFrameAfter);
  const QSizeF size = root->size.toSizeF();
  // documentSizeChanged is sent only when the size differs from the last one reported.
  if (size != lp->lastReportedSize) {
    lp->lastReportedSize = size;
    emit layout.documentSizeChanged(size);
  }
  // The whole document area is marked for repainting.
  emit layout.update(QRectF(0, 0, qreal(INT_MAX), qreal(INT_MAX)));
  return true;
}

// The layout's checkpoints after `from` are shifted by `delta`, so that layout resumes at the
// right positions after an edit of that length.
bool MoveLayoutResumePoints(QTextDocumentLayout& layout, int from, int delta) {
  if (!RecordsAreQts()) return false;
  auto* lp = reinterpret_cast<LayoutRecord*>(QObjectPrivate::get(&layout));
  const int length = layout.document()->characterCount();
  if (lp->checkPoints.isEmpty()) return false;
  const int last = lp->checkPoints.constLast().positionInFrame;
  // A change told twice (an input method's step) is moved once.
  if (last == length) return true;
  // Otherwise the last checkpoint plus `delta` must equal the new length; if it does not, false is
  // returned and nothing changes.
  if (last + delta != length) return false;
  for (CheckPointRecord& p : lp->checkPoints)
    if (p.positionInFrame > from) p.positionInFrame += delta;
  return true;
}

#else

// Without the record layout, neither function can act, so both answer false.
bool MoveLayoutResumePoints(QTextDocumentLayout&, int, int) { return false; }

bool BringColumnWidthsUpToDate(QTextDocumentLayout&, QTextTable&, const QTextTableCell&, const QTextBlock&,
                               const std::vector<OldLineWidth>&) {
  return false;
}

#endif

}  // namespace richedit
