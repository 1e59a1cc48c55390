#include "richedit/BoundedLayout.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <algorithm>
#include <cmath>

#include "richedit/TextFormats.h"

namespace richedit {
namespace {

// Text outside the tables that is still laid out at once with them: a few
// hundred lines, some milliseconds.
constexpr int kTextBesideTables = 20000;  // characters

bool MostlyTables(const QTextDocument& doc) {
  int inTables = 0;
  for (const QTextFrame* child : doc.rootFrame()->childFrames())
    if (qobject_cast<const QTextTable*>(child)) inTables += child->lastPosition() - child->firstPosition() + 2;
  return inTables > 0 && doc.characterCount() - inTables <= kTextBesideTables;
}

class BoundedLayout final : public QTextDocumentLayout {
 public:
  explicit BoundedLayout(QTextDocument* document) : QTextDocumentLayout(document) {}

 protected:
  void documentChanged(int from, int oldLength, int length) override {
    QTextDocument* doc = document();
    const QSizeF page = doc->pageSize();
    if (page.height() < 0) {
      // Setting the page size lays the whole document out again, here. A
      // text edit sets its page again whenever a scroll bar comes or goes,
      // the same page when its lines do not wrap; laid out again, a long
      // table would stop the window for each.
      const QSizeF bounded(page.width(), kFlowPageHeight);
      samePage_ = bounded == laidOutPage_;
      doc->setPageSize(bounded);
      samePage_ = false;
      return;
    }
    if (samePage_) return;
    laidOutPage_ = page;
    // Qt lays out a new text in steps (the first part at once, the rest from
    // a timer) only when nothing stood there before; a change over the whole
    // text - a body read over the old one, the text frame's margins set - it
    // lays out whole before it returns, which for a body of some megabytes
    // stops the window for seconds. Such a change is laid out as a new text.
    // (A frame's format change names the frame's contents from the position
    // before them, and the root frame's leave out the final paragraph end.)
    const int documentLength = doc->characterCount();
    if (from <= 0 && oldLength > 0 && length >= documentLength - 1) {
      from = 0;
      oldLength = 0;
      length = documentLength;
    }
    // A table is laid out whole in the step that reaches it, and Qt's next
    // step, when no earlier point of the flow is kept to go on from (nothing
    // a screen high stood before the table), starts over and lays the table
    // out again. A text that is mostly tables is therefore laid out at once:
    // one layout of its tables instead of two.
    if (from == 0 && oldLength == 0 && length == documentLength && MostlyTables(*doc)) oldLength = length;
    QTextDocumentLayout::documentChanged(from, oldLength, length);
  }

 private:
  QSizeF laidOutPage_;  // the page of the last layout
  bool samePage_ = false;  // the page is being set back to laidOutPage_
};

// Well below the 8 388 607 pixels at which Qt's unpaged measure never ends;
// the estimate below may be twice the real height.
constexpr double kCellHeightLimit = 2'000'000.0;

// An upper bound of a character's line height in pixels: a font's line is
// well within twice its size.
double LineHeightOf(const QTextCharFormat& f, double defaultPixels) {
  double pixels = defaultPixels;
  if (f.hasProperty(QTextFormat::FontPointSize)) pixels = f.fontPointSize() * 96.0 / 72.0;
  if (f.hasProperty(QTextFormat::FontPixelSize)) pixels = f.intProperty(QTextFormat::FontPixelSize);
  double line = std::abs(pixels) * 2.0;
  if (f.isImageFormat()) line = std::max(line, std::abs(f.toImageFormat().height()));
  if (f.hasProperty(kShownSize)) line = std::max(line, std::abs(f.property(kShownSize).toSizeF().height()));
  return line;
}

// Height of a block laid out with unbroken lines (only its own line
// separators start new lines), from above.
double UnbrokenBlockHeight(const QTextBlock& block, double defaultPixels) {
  double line = LineHeightOf(block.charFormat(), defaultPixels);
  for (auto it = block.begin(); !it.atEnd(); ++it)
    line = std::max(line, LineHeightOf(it.fragment().charFormat(), defaultPixels));
  const QTextBlockFormat b = block.blockFormat();
  const double value = std::abs(b.lineHeight());
  switch (b.lineHeightType()) {
    case QTextBlockFormat::FixedHeight: line = value; break;
    case QTextBlockFormat::MinimumHeight: line = std::max(line, value); break;
    case QTextBlockFormat::LineDistanceHeight: line += value; break;
    case QTextBlockFormat::ProportionalHeight: line *= std::max(1.0, value / 100.0); break;
    default: break;
  }
  const double lines = 1.0 + block.text().count(QChar::LineSeparator);
  return std::abs(b.topMargin()) + std::abs(b.bottomMargin()) + lines * line;
}

}  // namespace

void InstallBoundedLayout(QTextDocument& document) {
  QPaintDevice* device = document.documentLayout()->paintDevice();
  auto* layout = new BoundedLayout(&document);
  layout->setPaintDevice(device);
  document.setDocumentLayout(layout);
}

QString TallCellsReason(const std::vector<QPointer<QTextTable>>& tables) {
  for (const QPointer<QTextTable>& table : tables) {
    if (!table || table->rows() == 0 || table->columns() == 0) continue;
    QTextDocument* doc = table->document();
    const QFont font = doc->defaultFont();
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    // Where each cell starts, in the order of the text: a cell covering
    // several places of the grid once. (Asking each cell its row, column and
    // end costs a search of the table each, a good part of a long table's
    // read.)
    std::vector<int> starts;
    for (int r = 0; r < table->rows(); ++r) {
      for (int c = 0; c < table->columns(); ++c) {
        const int at = table->cellAt(r, c).firstPosition();
        if (starts.empty() || at > starts.back()) starts.push_back(at);
      }
    }
    // The height of a cell from above: its blocks one under another, a table
    // inside it counted as all its cells one under another.
    const int end = table->lastPosition();
    size_t next = 1;
    double height = 0;
    for (QTextBlock b = doc->findBlock(starts.front()); b.isValid() && b.position() <= end; b = b.next()) {
      for (; next < starts.size() && b.position() >= starts[next]; ++next) height = 0;
      height += UnbrokenBlockHeight(b, pixels);
      if (height > kCellHeightLimit) return QStringLiteral("a table cell of the text is too tall to be shown");
    }
  }
  return {};
}

}  // namespace richedit
