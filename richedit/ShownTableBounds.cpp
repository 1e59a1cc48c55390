#include "richedit/ShownTableBounds.h"

#include <QStringList>
#include <QTextBlock>
#include <algorithm>

namespace richedit {
namespace {

// Fields of a cell and cells of a row: characters no border style (a control
// word) holds.
constexpr QChar kField = QChar(0x1f);
constexpr QChar kCell = QChar(0x1e);
constexpr int kFieldsPerCell = 2 + 3 * 4;

std::vector<int> SerialsOf(const QTextBlock& block) {
  std::vector<int> serials;
  for (const QString& s :
       block.blockFormat().stringProperty(kDeepCells).split(u',', Qt::SkipEmptyParts))
    serials.push_back(s.toInt());
  return serials;
}

}  // namespace

QString RowDefinitionText(const std::vector<RtfCell>& cells) {
  QStringList row;
  for (const RtfCell& c : cells) {
    const int flags = (c.mergeFirst ? 1 : 0) | (c.merged ? 2 : 0) | (c.downFirst ? 4 : 0) |
                      (c.mergedDown ? 8 : 0);
    QStringList fields{QString::number(c.right), QString::number(flags)};
    for (const RtfBorder& b : c.borders) {
      fields << QString::fromStdString(b.style) << QString::number(b.width)
             << QString::number(b.color ? static_cast<qint64>(*b.color) : qint64(-1));
    }
    row << fields.join(kField);
  }
  return row.join(kCell);
}

std::vector<RtfCell> RowDefinitionFrom(const QString& text) {
  std::vector<RtfCell> cells;
  for (const QString& cellText : text.split(kCell, Qt::SkipEmptyParts)) {
    const QStringList f = cellText.split(kField);
    if (f.size() != kFieldsPerCell) return {};
    RtfCell c;
    c.right = f[0].toInt();
    const int flags = f[1].toInt();
    c.mergeFirst = flags & 1;
    c.merged = flags & 2;
    c.downFirst = flags & 4;
    c.mergedDown = flags & 8;
    for (size_t i = 0; i < c.borders.size(); ++i) {
      RtfBorder& b = c.borders[i];
      const qsizetype at = 2 + 3 * static_cast<qsizetype>(i);
      b.style = f[at].toStdString();
      b.width = f[at + 1].toInt();
      if (const qint64 color = f[at + 2].toLongLong(); color >= 0)
        b.color = static_cast<RtfColor>(color);
    }
    cells.push_back(std::move(c));
  }
  return cells;
}

int DeepDepthOf(const QTextBlock& block, int cellDepth) {
  if (cellDepth != kShownTableDepth || !block.isValid()) return 0;
  const int depth = block.blockFormat().intProperty(kDeepDepth);
  // Its serials name a row and a cell at each depth below the shown ones.
  if (depth <= cellDepth || SerialsOf(block).size() != static_cast<size_t>(2 * (depth - cellDepth)))
    return 0;
  return depth;
}

DeepEnding DeepEndingOf(const QTextBlock& block, const QTextBlock& next, int cellDepth) {
  DeepEnding e;
  const int depth = DeepDepthOf(block, cellDepth);
  if (depth == 0) return e;
  const std::vector<int> here = SerialsOf(block);
  const std::vector<int> after =
      DeepDepthOf(next, cellDepth) >= depth ? SerialsOf(next) : std::vector<int>();
  // The next paragraph in the same cell (or in a table inside it) goes on
  // in it; one in another cell of the same row ends the cell alone.
  const auto samePrefix = [&](size_t n) {
    return after.size() >= n &&
           std::equal(here.begin(), here.begin() + static_cast<std::ptrdiff_t>(n), after.begin());
  };
  e.cellEnds = !samePrefix(here.size());
  e.rowEnds = e.cellEnds && !samePrefix(here.size() - 1);
  if (e.rowEnds) e.row = RowDefinitionFrom(block.blockFormat().stringProperty(kDeepRowEnd));
  return e;
}

}  // namespace richedit
