#include "richedit/RtfDocument.h"

#include "richedit/BoundedLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <array>
#include <atomic>
#include <cctype>
#include <climits>
#include <map>
#include <optional>
#include <stdexcept>

#include "richedit/BoundedLayout.h"
#include "richedit/DibPicture.h"
#include "richedit/KeptGroupObject.h"
#include "richedit/ListDocument.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RtfWriter.h"
#include "richedit/ShownTableBounds.h"
#include "richedit/TextFormats.h"

namespace richedit {
namespace {

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QImage DecodePicture(const RtfPicture& p) {
  QImage image;
  QByteArray bytes = QByteArray::fromRawData(p.data.data(), static_cast<qsizetype>(p.data.size()));
  switch (p.kind) {
    case PictKind::png:
      image.loadFromData(bytes, "PNG");
      break;
    case PictKind::jpeg:
      image.loadFromData(bytes, "JPEG");
      break;
    case PictKind::dib: {
      std::string bmp = DibToBmpFile(p.data);
      image.loadFromData(reinterpret_cast<const uchar*>(bmp.data()), static_cast<int>(bmp.size()),
                         "BMP");
      break;
    }
    default:
      break;
  }
  return image;
}

QString NewImageName() {
  static std::atomic<quint64> counter{0};
  return QStringLiteral("rtfpict:%1").arg(++counter);
}

// Display size of a picture: its goal size scaled, else its pixels. The
// picture is drawn at that size, never made at it, and layout stays within
// what its fixed-point numbers hold.
QSizeF ShownSize(const RtfPicture& p, const QImage& image) {
  constexpr double kMaxSide = 32767;
  double w = p.goalWidth > 0 ? TwipsToPixels(p.goalWidth) : image.width();
  double h = p.goalHeight > 0 ? TwipsToPixels(p.goalHeight) : image.height();
  return QSizeF(std::clamp(w * p.scaleX / 100.0, 0.0, kMaxSide),
                std::clamp(h * p.scaleY / 100.0, 0.0, kMaxSide));
}

class DocumentBuilder : public RtfSink {
 public:
  DocumentBuilder(QTextCursor& cursor, bool whole) : cursor_(cursor), whole_(whole) {}

  void Text(const std::u16string& text, const RtfCharFormat& f) override {
    EnterCell();
    QString shown = ToQString(text);
    // Character 11 is the control's line break (\line), as its text reads it.
    shown.replace(QChar(u'\v'), QChar::LineSeparator);
    cursor_.insertText(shown, QtFormat(f));
  }

  void ParagraphEnd(const RtfParaFormat& pf) override {
    EnterCell();
    SetBlockFormat(pf);
    cursor_.insertBlock();
  }

  void CellEnd(const RtfParaFormat& pf) override {
    if (!table_) return;
    if (!deepPath_.empty() && pf.tableDepth > kShownTableDepth) return DeepCellEnd(pf);
    EnterCell();
    SetBlockFormat(pf);
    ++col_;
  }

  void RowDefinition(const std::vector<RtfCell>& cells) override { rowDef_ = cells; }

  void RowBegin(const std::vector<int>& cellRight) override {
    if (rowsAhead_ > 0) --rowsAhead_;
    while (!outer_.empty()) NestedTableEnd(Depth());
    std::vector<RtfCell> cells = std::move(rowDef_);
    rowDef_.clear();
    if (cells.size() != cellRight.size()) {
      cells.assign(cellRight.size(), RtfCell());
      for (size_t i = 0; i < cells.size(); ++i) cells[i].right = cellRight[i];
    }
    StartRow(cellRight, true, true);
    PlaceRow(cells);
    KeepBorders(cells);
  }

  // A row defined only after it began: its edges become the table's when
  // it has none yet, and its cells keep their borders.
  void RowEnd(const std::vector<int>& cellRight) override {
    if (rowDef_.empty() || !table_ || !outer_.empty()) return;
    const std::vector<RtfCell> cells = std::move(rowDef_);
    rowDef_.clear();
    if (table_->format().property(kTableCellRight).value<QList<int>>().isEmpty()) {
      QTextTableFormat tf = table_->format();
      SetEdges(tf, cellRight);
      table_->setFormat(tf);
    }
    KeepBorders(cells);
  }

  void TableEnd() override {
    if (!table_) return;
    while (!outer_.empty()) NestedTableEnd(Depth());
    DropReservedRows();
    MergeCells();
    cursor_.setPosition(table_->lastPosition() + 1);
    table_ = nullptr;
  }

  // A table in the current cell starts with its first row; rows after the
  // first follow as rows of the text's tables do. A definition given right
  // before (the reader found the row's properties ahead) places its cells.
  void NestedRowBegin(int depth, const std::vector<int>& cellRight) override {
    std::vector<RtfCell> cells = std::move(rowDef_);
    rowDef_.clear();
    if (table_ && depth > kShownTableDepth && (!deepPath_.empty() || Depth() >= kShownTableDepth))
      return DeepRowBegin(depth);
    if (!table_ || depth < 2 || depth >= static_cast<int>(nestedRowDefined_.size())) return;
    while (Depth() > depth) NestedTableEnd(Depth());
    if (Depth() < depth) {
      EnterCell();
      outer_.push_back(Level{table_, row_, col_, rows_, columns_, std::move(grid_)});
      grid_ = Grid();
      table_ = nullptr;
    }
    const bool defined = !cells.empty() && cells.size() == cellRight.size();
    nestedRowDefined_[static_cast<size_t>(depth)] = defined;
    StartRow(cellRight, defined, false);
    if (defined) {
      PlaceRow(cells);
      KeepBorders(cells);
    }
  }

  // Other writers give a nested table's row its edges at its end: the
  // first row's are the table's.
  void NestedRowEnd(int depth, const std::vector<RtfCell>& cells) override {
    if (!deepPath_.empty() && depth > kShownTableDepth) return DeepRowEnd(depth, cells);
    if (!table_ || depth != Depth() || cells.empty()) return;
    if (nestedRowDefined_[static_cast<size_t>(depth)]) return;
    KeepBorders(cells);
    if (table_->format().hasProperty(kTableCellRight)) return;
    std::vector<int> cellRight;
    for (const RtfCell& c : cells) cellRight.push_back(c.right);
    QTextTableFormat tf = table_->format();
    SetEdges(tf, cellRight);
    table_->setFormat(tf);
  }

  void NestedTableEnd(int depth) override {
    if (!deepPath_.empty()) {
      if (depth > kShownTableDepth) return DeepTableEnd(depth);
      DeepTableEnd(kShownTableDepth + 1);
    }
    if (!table_ || outer_.empty() || depth != Depth()) return;
    DropReservedRows();
    MergeCells();
    cursor_.setPosition(table_->lastPosition() + 1);
    Level& outer = outer_.back();
    grid_ = std::move(outer.grid);
    table_ = outer.table;
    row_ = outer.row;
    col_ = outer.col;
    rows_ = outer.rows;
    columns_ = outer.columns;
    outer_.pop_back();
  }

  void Picture(const RtfPicture& p, const RtfCharFormat& f) override {
    EnterCell();
    QImage image = DecodePicture(p);
    if (image.isNull()) {
      // Kept as it came; one the text cut short, as its bytes make it (kept
      // with nothing, it was lost at the next read).
      KeptGroup(p.rawGroup.empty() ? RtfWriter::PictureGroup(p) : p.rawGroup, QString(), QString(),
                QImage(), f);
      return;
    }
    QTextDocument* doc = cursor_.document();
    QString name = NewImageName();
    doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat img;
    img.merge(ToQt(f));
    img.setName(name);
    QSizeF size = ShownSize(p, image);
    if (size != QSizeF(image.size())) {
      img.setWidth(size.width());
      img.setHeight(size.height());
    }
    img.setProperty(kPictKind, static_cast<int>(p.kind));
    img.setProperty(kPictData, QByteArray(p.data.data(), static_cast<qsizetype>(p.data.size())));
    if (p.width) img.setProperty(kPictWidth, p.width);
    if (p.height) img.setProperty(kPictHeight, p.height);
    if (p.goalWidth) img.setProperty(kPictGoalWidth, p.goalWidth);
    if (p.goalHeight) img.setProperty(kPictGoalHeight, p.goalHeight);
    if (p.scaleX != 100) img.setProperty(kPictScaleX, p.scaleX);
    if (p.scaleY != 100) img.setProperty(kPictScaleY, p.scaleY);
    if (p.metaMode) img.setProperty(kPictMetaMode, p.metaMode);
    cursor_.insertImage(img);
  }

  void Object(const std::string& raw, const std::string& className, const RtfPicture& result,
              const RtfCharFormat& f) override {
    EnterCell();
    QImage image = result.kind == PictKind::none ? QImage() : DecodePicture(result);
    const ObjectHooks& hooks = CurrentObjectHooks();
    if (hooks.create) {
      ObjectSource source;
      source.kind = ObjectSource::Kind::rtfObject;
      source.rawGroup = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
      source.className = QString::fromLatin1(className.data(), static_cast<qsizetype>(className.size()));
      source.resultPicture = image;
      if (std::optional<QTextCharFormat> made = hooks.create(source, *cursor_.document())) {
        QTextCharFormat fmt = ToQt(f);
        fmt.merge(*made);
        cursor_.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
        return;
      }
    }
    QSizeF size = image.isNull() ? QSizeF() : ShownSize(result, image);
    if (size == QSizeF(image.size())) size = QSizeF();
    KeptGroup(raw, QString(), QString::fromLatin1(className.c_str()), image, f, size);
  }

  void OpaqueGroup(const std::string& raw, const std::u16string& shown,
                   const RtfCharFormat& f) override {
    EnterCell();
    KeptGroup(raw, ToQString(shown), QString(), QImage(), f);
  }

  void DocumentEnd(const RtfParaFormat& pf) override {
    if (whole_ && !table_) {
      // The empty paragraph after the text's last \par is no list item.
      RtfParaFormat last = pf;
      if (cursor_.block().length() == 1 && cursor_.block().previous().isValid()) last.numbering = 0;
      SetBlockFormat(last);
    }
    if (table_) TableEnd();
  }

  // Row ends (\\row) of the text not yet reached: about the rows to come.
  int rowsAhead_ = 0;
  // The last paragraph format set outside lists, and the block format it
  // gave (plainKept_: there is one).
  bool plainKept_ = false;
  RtfParaFormat plainPf_;
  int plainIndex_ = -1;
  // Every table this read made, for the check of their cells' heights.
  std::vector<QPointer<QTextTable>> tables_;

 private:
  void KeptGroup(const std::string& raw, const QString& shown, const QString& cls,
                 const QImage& image, const RtfCharFormat& f, QSizeF imageSize = QSizeF()) {
    QTextCharFormat fmt = ToQt(f);
    fmt.setObjectType(kKeptGroupObject);
    fmt.setProperty(kRawGroup, QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    if (!shown.isEmpty()) fmt.setProperty(kShownText, shown);
    if (!cls.isEmpty()) fmt.setProperty(kObjectClass, cls);
    if (!image.isNull()) fmt.setProperty(kShownImage, image);
    if (!image.isNull() && imageSize.isValid()) fmt.setProperty(kShownSize, imageSize);
    cursor_.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
  }

  // Runs mostly switch between a few formats (plain and bold, text and a
  // hidden mark-up): their Qt formats are made once.
  const QTextCharFormat& QtFormat(const RtfCharFormat& f) {
    for (const auto& [rtf, qt] : formatCache_)
      if (rtf == f) return qt;
    if (formatCache_.size() >= 16) formatCache_.erase(formatCache_.begin());
    formatCache_.emplace_back(f, ToQt(f));
    return formatCache_.back().second;
  }

  // A cell given more cells than the row defined gets a column more, up to
  // the most a row has in other writers; cells beyond go into the last.
  void EnterCell() {
    if (!table_) return;
    if (col_ >= kMaxColumns) col_ = kMaxColumns - 1;
    const int column = std::min(GridColumn(col_), kMaxColumns - 1);
    if (column < columns_) {
      QTextTableCell cell = table_->cellAt(cursor_);
      if (!cell.isValid() || cell.column() != column || cell.row() != row_)
        cursor_ = table_->cellAt(row_, column).firstCursorPosition();
      return;
    }
    AddColumns(columns_, column + 1 - columns_);
    cursor_ = table_->cellAt(row_, column).firstCursorPosition();
  }

  // Qt gives each column it adds a copy of its left neighbour's width
  // constraint, and reads and writes past the list of constraints when the
  // table has more columns than the list (a row whose cells outnumber its
  // edges): the heap was corrupted. The list is first made as long as the
  // table is wide, the columns beyond it as wide as the last one.
  void AddColumns(int at, int count) {
    QTextTableFormat tf = table_->format();
    QList<QTextLength> widths = tf.columnWidthConstraints();
    if (!widths.isEmpty() && widths.size() < table_->columns()) {
      const QTextLength last = widths.back();  // not a reference into what resize moves
      widths.resize(table_->columns(), last);
      tf.setColumnWidthConstraints(widths);
      table_->setFormat(tf);
    }
    table_->insertColumns(at, count);
    columns_ += count;
  }

  // The depth of the table being read: 1 a table of the text, 2 one in its cell, ...
  int Depth() const { return static_cast<int>(outer_.size()) + (table_ ? 1 : 0); }

  static void SetEdges(QTextTableFormat& tf, const std::vector<int>& cellRight) {
    QList<QTextLength> widths;
    QList<int> edges;
    int left = 0;
    for (int x : cellRight) {
      widths.append(QTextLength(QTextLength::FixedLength, TwipsToPixels(std::max(1, x - left))));
      edges.append(x);
      left = x;
    }
    if (!widths.isEmpty()) tf.setColumnWidthConstraints(widths);
    tf.setProperty(kTableCellRight, QVariant::fromValue(edges));
  }

  // A row of the current table begins, or a table at the cursor with its
  // first row; `defined`: the row's edges are known at its start; `top`: a
  // table of the text, whose row ends were counted.
  void StartRow(const std::vector<int>& cellRight, bool defined, bool top) {
    int n = std::clamp<int>(static_cast<int>(cellRight.size()), 1, kMaxColumns);
    if (!table_) {
      QTextTableFormat tf;
      tf.setBorder(1);
      tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      tf.setCellSpacing(0);
      tf.setCellPadding(2);
      // Said outright: Qt takes a table without an alignment for one that
      // needs the window's width, and a text edit whose lines do not wrap
      // then lays the whole text out again at that width, and at every
      // change of it (a scroll bar coming).
      tf.setAlignment(Qt::AlignLeft);
      // A nested table's edges may come at its first row's end.
      if (defined) SetEdges(tf, cellRight);
      grid_ = Grid();
      grid_.known = defined && Rising(cellRight);
      if (grid_.known) {
        grid_.edges = cellRight;
        grid_.inner.assign(cellRight.size(), true);
        grid_.inner.back() = false;
      }
      // The paragraph end before the row already separates it from the text
      // before; the table itself keeps them apart in the document.
      if (top && cursor_.atBlockStart() && cursor_.atBlockEnd() &&
          cursor_.block().previous().isValid() && !cursor_.currentTable() &&
          !cursor_.block().previous().text().isEmpty())
        cursor_.deletePreviousChar();
      table_ = cursor_.insertTable(1, defined ? n : 1, tf);
      tables_.emplace_back(table_);
      row_ = 0;
      rows_ = 1;
      columns_ = defined ? n : 1;
    } else {
      ++row_;
      if (row_ >= rows_) {
        // Every change of a table's rows makes Qt rebuild its grid of cells
        // on the next look-up, so rows added one at a time cost the square of
        // the table's size: they are added in growing batches, and the ones
        // not used are taken out when the table ends.
        // No more than the text's row ends still to come, which would be
        // taken out again at a cost like adding them.
        const int more = std::clamp(top ? std::min(rows_, rowsAhead_ + 1) : rows_, 1, kMaxRowBatch);
        table_->appendRows(more);
        rows_ += more;
      }
      if (defined && grid_.known && Rising(cellRight)) {
        PlaceEdges(cellRight);
      } else if (defined && n > columns_) {
        AddColumns(columns_, n - columns_);
      }
    }
    col_ = 0;
    grid_.rowStart.clear();
    cursor_ = table_->cellAt(row_, 0).firstCursorPosition();
  }

  // Edges of other writers' rows differ by a twip or two where they mean
  // the same.
  static constexpr int kEdgeSlack = 4;
  static constexpr int kNoEdge = INT_MIN;

  static bool Rising(const std::vector<int>& edges) {
    for (size_t i = 1; i < edges.size(); ++i)
      if (edges[i] <= edges[i - 1] + kEdgeSlack) return false;
    return !edges.empty();
  }

  // The grid column whose right edge `x` is; -1 when none.
  int GridIndex(int x) const {
    for (size_t i = 0; i < grid_.edges.size(); ++i)
      if (std::abs(grid_.edges[i] - x) <= kEdgeSlack) return static_cast<int>(i);
    return -1;
  }

  // A row's edges on the table's grid. The edges between its cells are
  // edges of the grid; its last cell reaches the table's right side, as
  // the office suite reads rows of other lengths: a row ending short of it
  // has its last cell widened, one ending beyond it moves it (and the last
  // cells of the rows before with it).
  void PlaceEdges(const std::vector<int>& cellRight) {
    const int oldRight = grid_.edges.back();
    for (size_t i = 0; i + 1 < cellRight.size(); ++i) AddGridEdge(cellRight[i], true);
    const int right = cellRight.back();
    if (right <= grid_.edges.back() + kEdgeSlack) return;
    if (grid_.inner.back()) {
      AddGridEdge(right, false);
    } else {
      grid_.edges.back() = right;
      UpdateWidths();
    }
    for (Span& span : grid_.spans)
      if (span.right == oldRight) span.right = grid_.edges.back();
  }

  // A row defines an edge the table's grid lacks: the column it falls in
  // is split there, its cells keeping the part on the left (the part on
  // the right is merged into them at the end).
  void AddGridEdge(int x, bool inner) {
    if (const int at = GridIndex(x); at >= 0) {
      if (inner) grid_.inner[static_cast<size_t>(at)] = true;
      return;
    }
    if (grid_.edges.size() >= kMaxColumns) return;
    const size_t k = static_cast<size_t>(
        std::lower_bound(grid_.edges.begin(), grid_.edges.end(), x) - grid_.edges.begin());
    AddColumns(static_cast<int>(k < grid_.edges.size() ? k + 1 : k), 1);
    grid_.edges.insert(grid_.edges.begin() + static_cast<std::ptrdiff_t>(k), x);
    grid_.inner.insert(grid_.inner.begin() + static_cast<std::ptrdiff_t>(k), inner);
    UpdateWidths();
  }

  void UpdateWidths() {
    QTextTableFormat tf = table_->format();
    SetEdges(tf, grid_.edges);
    table_->setFormat(tf);
  }

  // Where the row's cells stand on the grid, and the cells it merges: one
  // defined across (\clmrg after the cell it continues) or down (\clvmrg
  // under a cell of the same edges), or spanning edges of other rows.
  void PlaceRow(const std::vector<RtfCell>& cells) {
    std::vector<int> rights;
    for (const RtfCell& c : cells) rights.push_back(c.right);
    if (!grid_.known || !Rising(rights)) return;
    std::vector<RtfCell> placed = cells;
    placed.back().right = grid_.edges.back();  // the last cell reaches the right side
    rights.back() = placed.back().right;
    if (!Rising(rights)) return;
    for (int x : rights)
      if (GridIndex(x) < 0) return;  // beyond the columns a table may have
    size_t last = SIZE_MAX;          // the span of this row's cell before
    for (size_t i = 0; i < placed.size(); ++i) {
      const int left =
          i == 0 ? kNoEdge : grid_.edges[static_cast<size_t>(GridIndex(placed[i - 1].right))];
      grid_.rowStart.push_back(left == kNoEdge ? 0 : GridIndex(left) + 1);
      const int right = grid_.edges[static_cast<size_t>(GridIndex(placed[i].right))];
      if (placed[i].merged && last != SIZE_MAX) {
        grid_.spans[last].right = right;
        continue;
      }
      auto above = grid_.down.find(left);
      if (placed[i].mergedDown && above != grid_.down.end() &&
          grid_.spans[above->second].row + grid_.spans[above->second].rows == row_) {
        // Continued down; cells after it that continue across belong to it.
        Span& span = grid_.spans[above->second];
        ++span.rows;
        last = SIZE_MAX;
        size_t j = i + 1;
        while (j < placed.size() && placed[j].merged) ++j;
        const int downRight = grid_.edges[static_cast<size_t>(GridIndex(placed[j - 1].right))];
        if (downRight != span.right) {
          --span.rows;  // not the same cells: a cell of its own
        } else {
          for (size_t k = i + 1; k < j; ++k)
            grid_.rowStart.push_back(GridIndex(placed[k - 1].right) + 1);
          i = j - 1;
          continue;
        }
      }
      grid_.spans.push_back(Span{row_, 1, left, right});
      last = grid_.spans.size() - 1;
      grid_.down[left] = last;
    }
  }

  // The row's cells keep the borders they were given, to be written back.
  void KeepBorders(const std::vector<RtfCell>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      bool any = false;
      for (const RtfBorder& b : cells[i].borders) any = any || !b.style.empty();
      const int column = GridColumn(static_cast<int>(i));
      if (!any || column >= columns_) continue;
      QTextTableCell cell = table_->cellAt(row_, column);
      QTextTableCellFormat f = cell.format().toTableCellFormat();
      SetCellBorders(f, cells[i].borders);
      cell.setFormat(f);
    }
  }

  // The cells of the text's table that span more than one of its columns
  // or rows become merged cells, each with its content and then the
  // content of the cells it covers.
  void MergeCells() {
    if (!grid_.known) return;
    for (const Span& span : grid_.spans) {
      const int first = span.left == kNoEdge ? 0 : GridIndex(span.left) + 1;
      const int last = GridIndex(span.right);
      if (first < 0 || last < first || span.row + span.rows > table_->rows()) continue;
      if (span.rows > 1 || last > first) MergeSpan(span.row, first, span.rows, last - first + 1);
    }
    grid_ = Grid();
  }

  // A cell merged down further than the editor shows one is shown as cells
  // of so many rows, each holding the text of its rows; those after the
  // first say they continue it, to be written as the one cell.
  void MergeSpan(int row, int column, int rows, int columns) {
    for (int top = row; top < row + rows; top += kMaxShownMergeRows) {
      const int n = std::min(kMaxShownMergeRows, row + rows - top);
      if (n > 1 || columns > 1) table_->mergeCells(top, column, n, columns);
      if (top == row) continue;
      QTextTableCell cell = table_->cellAt(top, column);
      QTextTableCellFormat f = cell.format().toTableCellFormat();
      f.setProperty(kMergeContinues, true);
      cell.setFormat(f);
    }
  }

  // ---- tables nested past the shown depth: their paragraphs go into the
  // cell of the deepest shown table, each marked with where it stood.

  // A row of such a table begins (the first one of a table deeper than the
  // one before starts it).
  void DeepRowBegin(int depth) {
    const size_t level = static_cast<size_t>(depth - kShownTableDepth);
    if (deepPath_.empty()) {
      EnterCell();
      // In a paragraph of its own, as a table would stand.
      if (cursor_.block().length() > 1) cursor_.insertBlock();
    }
    while (deepPath_.size() > level) deepPath_.pop_back();
    if (deepPath_.size() == level) {
      deepPath_.back().first = ++serial_;
      deepPath_.back().second = ++serial_;
    }
    while (deepPath_.size() < level) {
      const int rowSerial = ++serial_;
      deepPath_.emplace_back(rowSerial, ++serial_);
    }
    plainKept_ = false;
  }

  void DeepCellEnd(const RtfParaFormat& pf) {
    EnterCell();
    SetBlockFormat(pf);
    const size_t level = static_cast<size_t>(DeepDepth(pf) - kShownTableDepth);
    deepCellEnd_ = cursor_.block();
    deepCellEndRow_ = deepPath_[level - 1].first;
    cursor_.insertBlock();
    deepPath_[level - 1].second = ++serial_;
    plainKept_ = false;
  }

  // The row's definition goes with its last paragraph.
  void DeepRowEnd(int depth, const std::vector<RtfCell>& cells) {
    const size_t level = static_cast<size_t>(depth - kShownTableDepth);
    if (level > deepPath_.size() || !deepCellEnd_.isValid() ||
        deepCellEndRow_ != deepPath_[level - 1].first)
      return;
    QTextBlockFormat f = deepCellEnd_.blockFormat();
    f.setProperty(kDeepRowEnd, RowDefinitionText(cells));
    QTextCursor(deepCellEnd_).setBlockFormat(f);
    deepCellEnd_ = QTextBlock();
  }

  void DeepTableEnd(int depth) {
    const size_t level = static_cast<size_t>(std::max(1, depth - kShownTableDepth));
    while (deepPath_.size() >= level) deepPath_.pop_back();
    plainKept_ = false;
    if (!deepPath_.empty()) return;
    deepCellEnd_ = QTextBlock();
    // The paragraph that follows is the shown cell's own.
    QTextBlockFormat f = cursor_.blockFormat();
    if (!f.hasProperty(kDeepDepth)) return;
    f.clearProperty(kDeepDepth);
    f.clearProperty(kDeepCells);
    f.clearProperty(kDeepRowEnd);
    cursor_.setBlockFormat(f);
  }

  // The depth of the kept table a paragraph of format `pf` belongs to.
  int DeepDepth(const RtfParaFormat& pf) const {
    return std::clamp(pf.tableDepth, kShownTableDepth + 1,
                      kShownTableDepth + static_cast<int>(deepPath_.size()));
  }

  // A paragraph's block format says where it stood when it is one of a kept
  // table; else it carries nothing of one (a new block takes its
  // predecessor's format).
  void MarkDeep(QTextBlockFormat& b, const RtfParaFormat& pf) const {
    b.clearProperty(kDeepRowEnd);
    if (deepPath_.empty() || pf.tableDepth <= kShownTableDepth) {
      b.clearProperty(kDeepDepth);
      b.clearProperty(kDeepCells);
      return;
    }
    const int depth = DeepDepth(pf);
    QStringList serials;
    for (size_t i = 0; i < static_cast<size_t>(depth - kShownTableDepth); ++i)
      serials << QString::number(deepPath_[i].first) << QString::number(deepPath_[i].second);
    b.setProperty(kDeepDepth, depth);
    b.setProperty(kDeepCells, serials.join(u','));
  }

  // The table column a cell of the row starts at.
  int GridColumn(int cell) const {
    const std::vector<int>& start = grid_.rowStart;
    if (cell < static_cast<int>(start.size())) return start[static_cast<size_t>(cell)];
    if (start.empty()) return cell;
    return static_cast<int>(grid_.edges.size()) + cell - static_cast<int>(start.size());
  }

  // Takes out the rows added ahead that the text did not fill.
  void DropReservedRows() {
    if (rows_ > row_ + 1) table_->removeRows(row_ + 1, rows_ - row_ - 1);
    rows_ = row_ + 1;
  }

  void SetBlockFormat(const RtfParaFormat& pf) {
    // A new paragraph starts in its predecessor's format: one with the same
    // attributes as that one, outside lists, already has its format. Set
    // again, it cost a search of the document's blocks per paragraph, most of
    // the read of a text of many short paragraphs.
    if (pf.numbering <= 0 && plainKept_ && pf == plainPf_ && cursor_.block().blockFormatIndex() == plainIndex_)
      return;
    plainKept_ = false;
    QTextBlockFormat b = cursor_.blockFormat();
    ApplyPara(b, pf);
    MarkDeep(b, pf);
    cursor_.setBlockFormat(b);
    QTextBlock block = cursor_.block();
    QTextList* current = cursor_.currentList();  // a new block is in its predecessor's list
    if (pf.numbering <= 0) {
      if (current) {
        current->remove(block);
        QTextBlockFormat plain = cursor_.blockFormat();
        plain.setIndent(0);
        cursor_.setBlockFormat(plain);
      }
      plainKept_ = true;
      plainPf_ = pf;
      plainIndex_ = cursor_.block().blockFormatIndex();
      return;
    }
    // A list holds paragraphs of one kind. It groups and counts them; their
    // marks are the control's own, so Qt is given no style to draw a marker of.
    const int kind = ListKind(pf.numbering);
    QTextList* target = nullptr;
    auto key = std::make_pair(pf.listId, pf.numberingLevel);
    if (pf.listId > 0) {
      // A list of the list tables counts on across other paragraphs; an item
      // of a level restarts the deeper levels, as other readers count.
      for (auto it = lists_.upper_bound(key); it != lists_.end() && it->first.first == pf.listId;)
        it = lists_.erase(it);
      auto found = lists_.find(key);
      if (found != lists_.end() && found->second->format().intProperty(kListNumbering) == kind)
        target = found->second;
    } else {
      // \pn numbering: consecutive paragraphs of one kind count together.
      QTextBlock prev = block.previous();
      QTextList* list = prev.isValid() ? prev.textList() : nullptr;
      if (list && list->format().intProperty(kListNumbering) == kind) target = list;
    }
    if (current && current != target) current->remove(block);
    if (target) {
      if (current != target) target->add(block);
    } else {
      QTextListFormat lf;
      lf.setStyle(QTextListFormat::ListStyleUndefined);
      lf.setProperty(kListNumbering, kind);
      lf.setIndent(0);
      target = cursor_.createList(lf);
    }
    if (pf.listId > 0) lists_[key] = target;
  }

  static constexpr int kMaxColumns = 63;
  static constexpr int kMaxRowBatch = 1024;

  QTextCursor& cursor_;
  bool whole_;
  QTextTable* table_ = nullptr;
  int row_ = 0, col_ = 0;
  int rows_ = 0, columns_ = 0;  // of table_, rows added ahead included
  // The tables table_ stands in, the outermost first, where each was.
  // A table of the text laid on the grid of every edge its rows define:
  // a cell whose edges span more than one of its columns, or that the rows
  // below continue (\clvmrg), is merged when the table ends. Till then each
  // cell of a row holds its own content, as the text gives it.
  struct Span {
    int row, rows;
    int left, right;  // edges; left kNoEdge: the table's left side
  };
  struct Grid {
    bool known = false;          // the rows' edges rise: cells go by their edges
    std::vector<int> edges;      // every edge of the rows so far, rising
    std::vector<bool> inner;     // each an edge between two cells of a row
    std::vector<int> rowStart;   // the column where each cell of the row starts
    std::vector<Span> spans;     // cells spanning more than a column or row
    std::map<int, size_t> down;  // left edge: the span a cell below continues
  };
  Grid grid_;
  std::vector<RtfCell> rowDef_;  // the next row's definition
  // Per depth: the nested row being read there was defined at its start.
  std::array<bool, 16> nestedRowDefined_{};
  struct Level {
    QTextTable* table;
    int row, col, rows, columns;
    Grid grid;
  };
  std::vector<Level> outer_;
  // Per depth past the shown one: the serials of the row and the cell being
  // read there; the last paragraph that ended a cell there and its row.
  std::vector<std::pair<int, int>> deepPath_;
  int serial_ = 0;
  QTextBlock deepCellEnd_;
  int deepCellEndRow_ = 0;
  std::vector<std::pair<RtfCharFormat, QTextCharFormat>> formatCache_;
  std::map<std::pair<int, int>, QTextList*> lists_;  // (\ls, level): its Qt list
};

// ---- writing --------------------------------------------------------------

class DocumentWriter {
 public:
  DocumentWriter(const QTextDocument& doc, const QTextDocument& resources)
      : doc_(doc), resources_(resources) {
    QFont font = resources.defaultFont();
    base_.setFontFamilies(QStringList{font.family()});
    if (font.pointSizeF() > 0) base_.setFontPointSize(font.pointSizeF());
    else if (font.pixelSize() > 0) base_.setFontPointSize(font.pixelSize() * 72.0 / 96.0);
  }

  std::string Run() {
    for (const QByteArray& g : doc_.property(kHeaderGroupsProperty).value<QByteArrayList>())
      w_.AddHeaderGroup(std::string_view(g.constData(), g.size()));
    WriteFrame(doc_.rootFrame());
    return w_.Finish();
  }

 private:
  void WriteFrame(QTextFrame* frame) {
    // Asked of the document once: each asking searches its blocks.
    const QTextBlock lastBlock = doc_.lastBlock();
    for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
      if (QTextFrame* child = it.currentFrame()) {
        if (auto* table = qobject_cast<QTextTable*>(child))
          WriteTable(table, 1);
        else WriteFrame(child);
        continue;
      }
      QTextBlock block = it.currentBlock();
      if (BlockBeforeTable(it)) continue;
      WriteBlock(block, 0);
      if (block != lastBlock) w_.EndParagraph();
    }
  }

  // An empty paragraph right before a table is Qt's: Qt keeps one in front
  // of a table that starts a text, and puts the one it takes out of a
  // paragraph that a table is inserted into there; it shows it with no
  // height. The text read holds none there: written, each save and read
  // would add one.
  static bool BlockBeforeTable(QTextFrame::iterator it) {
    const QTextBlock block = it.currentBlock();
    ++it;
    return block.length() == 1 && !it.atEnd() && qobject_cast<QTextTable*>(it.currentFrame());
  }

  // `depth`: 1 a table of the text, 2 one in its cell, ...
  void WriteTable(QTextTable* table, int depth) {
    QTextTableFormat tf = table->format();
    std::vector<int> edges;
    if (tf.hasProperty(kTableCellRight)) {
      for (int x : tf.property(kTableCellRight).value<QList<int>>()) edges.push_back(x);
    }
    while (static_cast<int>(edges.size()) < table->columns()) {
      int left = edges.empty() ? 0 : edges.back();
      QList<QTextLength> widths = tf.columnWidthConstraints();
      int i = static_cast<int>(edges.size());
      double px = i < widths.size() && widths[i].type() == QTextLength::FixedLength
                      ? widths[i].rawValue()
                      : 100.0;
      edges.push_back(left + PixelsToTwips(px));
    }
    edges.resize(table->columns());
    std::vector<RtfCell> cells(edges.size());
    for (int r = 0; r < table->rows(); ++r) {
      for (int c = 0; c < table->columns(); ++c) {
        // Merged cells as word processors write them: the row keeps every
        // column; the cells a merged one covers say so.
        const QTextTableCell cell = table->cellAt(r, c);
        RtfCell& def = cells[static_cast<size_t>(c)];
        def = RtfCell();
        def.right = edges[static_cast<size_t>(c)];
        def.merged = cell.column() < c;
        def.mergeFirst = !def.merged && cell.columnSpan() > 1;
        def.mergedDown = cell.row() < r || ContinuesMergeAbove(*table, cell);
        def.downFirst = !def.mergedDown && cell.rowSpan() > 1;
        def.borders = CellBordersOf(cell.format().toTableCellFormat());
      }
      w_.RowBegin(cells, depth);
      for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(r, c);
        if (cell.row() != r || cell.column() != c) {
          // Covered by a merged cell: an empty cell keeps the row's shape.
          EmptyCellEnd(depth);
          continue;
        }
        QTextBlock last;
        for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it)
          if (!it.currentFrame()) last = it.currentBlock();
        for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
          if (QTextFrame* frame = it.currentFrame()) {
            if (auto* nested = qobject_cast<QTextTable*>(frame)) WriteTable(nested, depth + 1);
            continue;
          }
          if (BlockBeforeTable(it)) continue;
          QTextBlock block = it.currentBlock();
          if (WriteDeepParagraph(it, depth)) {
            if (block == last) EmptyCellEnd(depth);
            continue;
          }
          WriteBlock(block, depth);
          if (block == last)
            w_.CellEnd(depth);
          else w_.EndParagraph();
        }
      }
      w_.RowEnd(cells, depth);
    }
  }

  void EmptyCellEnd(int depth) {
    RtfParaFormat pf;
    pf.inTable = true;
    pf.tableDepth = depth;
    w_.BeginParagraph(pf);
    w_.CellEnd(depth);
  }

  // A cell the read showed apart from the merged cell above it, which it is
  // part of: still the same columns.
  static bool ContinuesMergeAbove(QTextTable& table, const QTextTableCell& cell) {
    if (!cell.format().boolProperty(kMergeContinues) || cell.row() == 0) return false;
    const QTextTableCell above = table.cellAt(cell.row() - 1, cell.column());
    return above.column() == cell.column() && above.columnSpan() == cell.columnSpan();
  }

  // A paragraph of a table nested past the shown depth, in a cell of a
  // table of `depth`: written at its own depth, ending its cell and row
  // where the paragraph after it stands in another.
  bool WriteDeepParagraph(QTextFrame::iterator it, int depth) {
    const QTextBlock block = it.currentBlock();
    const int deep = DeepDepthOf(block, depth);
    if (deep == 0) return false;
    ++it;
    const QTextBlock next = !it.atEnd() && !it.currentFrame() ? it.currentBlock() : QTextBlock();
    WriteBlock(block, deep);
    const DeepEnding e = DeepEndingOf(block, next, depth);
    if (!e.cellEnds) {
      w_.EndParagraph();
      return true;
    }
    w_.CellEnd(deep);
    if (e.rowEnds) w_.RowEnd(e.row, deep);
    return true;
  }

  // A fragment's format completed by the document's default font, so that text
  // typed in the default font keeps its size and face when written.
  QTextCharFormat Complete(const QTextCharFormat& cf) const {
    QTextCharFormat full = base_;
    full.merge(cf);
    return full;
  }

  // `depth`: of the table whose cell holds the block; 0 outside tables.
  void WriteBlock(const QTextBlock& block, int depth) {
    // Paragraphs in a row mostly share their format (its list included),
    // which is read once for them.
    if (block.blockFormatIndex() != paraIndex_) {
      paraIndex_ = block.blockFormatIndex();
      para_ = ParaOf(block);
    }
    RtfParaFormat pf = para_;
    pf.inTable = depth > 0;
    pf.tableDepth = depth;
    if (pf.numbering > 0) {
      // One list per list read (its levels are Qt lists of their own), and
      // one per Qt list made here.
      std::pair<int, quintptr> key =
          pf.listId > 0 ? std::make_pair(1, static_cast<quintptr>(pf.listId))
                        : std::make_pair(2, reinterpret_cast<quintptr>(block.textList()));
      pf.listId = listIds_.try_emplace(key, static_cast<int>(listIds_.size()) + 1).first->second;
    }
    w_.BeginParagraph(pf);
    if (block.length() == 1) return;  // empty: no text to look for
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      QTextFragment frag = it.fragment();
      QTextCharFormat cf = frag.charFormat();
      if (!cf.isImageFormat()) cf = Complete(cf);
      if (cf.isImageFormat()) {
        RtfPicture p = PictureOf(cf.toImageFormat());
        RtfCharFormat f = FromQt(cf);
        for (int i = 0; i < frag.length(); ++i) w_.Picture(p, f);
        continue;
      }
      if (cf.hasProperty(kRawGroup)) {
        QByteArray raw = cf.property(kRawGroup).toByteArray();
        RtfCharFormat f = FromQt(cf);
        for (int i = 0; i < frag.length(); ++i)
          w_.Raw(std::string_view(raw.constData(), raw.size()), f);
        continue;
      }
      QString text = frag.text();
      if (cf.objectType() != QTextFormat::NoObject) {
        text.remove(QChar::ObjectReplacementCharacter);  // objects that have no RTF
        if (text.isEmpty()) continue;
      }
      w_.Text(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()),
              FromQt(cf));
    }
  }

  RtfPicture PictureOf(const QTextImageFormat& img) {
    RtfPicture p;
    if (img.hasProperty(kPictData)) {
      QByteArray data = img.property(kPictData).toByteArray();
      p.kind = static_cast<PictKind>(img.intProperty(kPictKind));
      p.data.assign(data.constData(), data.size());
      p.width = img.intProperty(kPictWidth);
      p.height = img.intProperty(kPictHeight);
      p.goalWidth = img.intProperty(kPictGoalWidth);
      p.goalHeight = img.intProperty(kPictGoalHeight);
      p.scaleX = img.hasProperty(kPictScaleX) ? img.intProperty(kPictScaleX) : 100;
      p.scaleY = img.hasProperty(kPictScaleY) ? img.intProperty(kPictScaleY) : 100;
      p.metaMode = img.intProperty(kPictMetaMode);
      return p;
    }
    // A picture that came from elsewhere (pasted, dropped): written as PNG.
    QVariant res = resources_.resource(QTextDocument::ImageResource, QUrl(img.name()));
    QImage image = res.value<QImage>();
    if (image.isNull()) image.loadFromData(res.toByteArray());
    if (image.isNull()) image = QImage(img.name());
    if (image.isNull()) return p;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    p.kind = PictKind::png;
    p.data.assign(png.constData(), png.size());
    p.width = image.width();
    p.height = image.height();
    if (img.width() > 0) p.goalWidth = PixelsToTwips(img.width());
    if (img.height() > 0) p.goalHeight = PixelsToTwips(img.height());
    return p;
  }

  const QTextDocument& doc_;
  const QTextDocument& resources_;
  QTextCharFormat base_;
  RtfWriter w_;
  std::map<std::pair<int, quintptr>, int> listIds_;
  int paraIndex_ = -1;  // the block format para_ was read from
  RtfParaFormat para_;
};

// How often the control word `word` ("\\row") stands in the text, counted up
// to `enough`.
int CountControlWord(std::string_view rtf, std::string_view word, int enough = INT_MAX) {
  int n = 0;
  for (size_t at = rtf.find(word); at != std::string_view::npos && n < enough; at = rtf.find(word, at + 1)) {
    const size_t next = at + word.size();
    if (next < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[next]))) continue;
    size_t slashes = 0;
    while (slashes < at && rtf[at - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) ++n;
  }
  return n;
}

}  // namespace

// Every event the reader gave, in its order, for the builder to replay: a
// whole read replays them at once, a sliced one a part per step, so the two
// make the same document. Formats are kept once each among the last few, as
// runs mostly switch between a handful.
struct TSlicedRtfRead::Recorded {
  enum class Kind : uint8_t {
    text,
    paragraphEnd,
    documentEnd,
    cellEnd,
    rowDefinition,
    rowBegin,
    rowEnd,
    tableEnd,
    nestedRowBegin,
    nestedRowEnd,
    nestedTableEnd,
    picture,
    object,
    opaque
  };
  struct Event {
    Kind kind;
    // Into charFormats (text, picture, object, opaque) or paraFormats; the
    // depth of a nested table's event.
    int32_t format;
    // Into texts, cellRights (row beginnings and ends), cells (definitions
    // and nested row ends), pictures, objects or opaques.
    int32_t item;
  };
  struct KeptObject {
    std::string raw;
    std::string className;
    RtfPicture result;
  };
  struct KeptOpaque {
    std::string raw;
    std::u16string shown;
  };
  std::vector<Event> events;
  std::vector<RtfCharFormat> charFormats;
  std::vector<RtfParaFormat> paraFormats;
  std::vector<std::u16string> texts;
  std::vector<std::vector<int>> cellRights;
  std::vector<std::vector<RtfCell>> cells;
  std::vector<RtfPicture> pictures;
  std::vector<KeptObject> objects;
  std::vector<KeptOpaque> opaques;
  // The events of each table of the text: from its first row (its
  // definition) up to its end (the events' end for a table the text ends in).
  std::vector<std::pair<size_t, size_t>> tables;
  int rows = 0;  // the rows of the text's tables
  QByteArrayList headerGroups;
  RtfReadResult result;
};

struct TSlicedRtfRead::State {
  QPointer<QTextDocument> doc;
  QTextCursor cursor;
  std::unique_ptr<DocumentBuilder> builder;
  size_t next = 0;
  bool undoWas = false;
  bool done = false;
};

namespace {

void Replay(const TSlicedRtfRead::Recorded& r, DocumentBuilder& b,
            const TSlicedRtfRead::Recorded::Event& e);

class RecordingSink final : public RtfSink {
 public:
  using Recorded = TSlicedRtfRead::Recorded;
  using Kind = Recorded::Kind;
  // With `replayTo`, each event goes to the builder as soon as it is
  // recorded and is then let go: a whole read keeps no more of the text than
  // the event in hand, and builds what a replay of the whole recording builds.
  explicit RecordingSink(Recorded& r, DocumentBuilder* replayTo = nullptr)
      : r_(r), replayTo_(replayTo) {}

  void Text(const std::u16string& text, const RtfCharFormat& f) override {
    r_.texts.push_back(text);
    Add(Kind::text, IndexOf(r_.charFormats, f), Last(r_.texts));
  }
  void ParagraphEnd(const RtfParaFormat& pf) override {
    Add(Kind::paragraphEnd, IndexOf(r_.paraFormats, pf), -1);
  }
  void DocumentEnd(const RtfParaFormat& pf) override {
    Add(Kind::documentEnd, IndexOf(r_.paraFormats, pf), -1);
    EndTable();
  }
  void HeaderGroup(const std::string& raw) override {
    r_.headerGroups.append(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
  }
  void CellEnd(const RtfParaFormat& pf) override {
    Add(Kind::cellEnd, IndexOf(r_.paraFormats, pf), -1);
  }
  void RowDefinition(const std::vector<RtfCell>& cells) override {
    r_.cells.push_back(cells);
    Add(Kind::rowDefinition, -1, Last(r_.cells));
  }
  void RowBegin(const std::vector<int>& cellRight) override {
    // The definition right before a table's first row is the table's.
    if (!tableFrom_)
      tableFrom_ = !r_.events.empty() && r_.events.back().kind == Kind::rowDefinition
                       ? r_.events.size() - 1
                       : r_.events.size();
    ++r_.rows;
    r_.cellRights.push_back(cellRight);
    Add(Kind::rowBegin, -1, Last(r_.cellRights));
  }
  void RowEnd(const std::vector<int>& cellRight) override {
    r_.cellRights.push_back(cellRight);
    Add(Kind::rowEnd, -1, Last(r_.cellRights));
  }
  void TableEnd() override {
    Add(Kind::tableEnd, -1, -1);
    EndTable();
  }
  void NestedRowBegin(int depth, const std::vector<int>& cellRight) override {
    r_.cellRights.push_back(cellRight);
    Add(Kind::nestedRowBegin, depth, Last(r_.cellRights));
  }
  void NestedRowEnd(int depth, const std::vector<RtfCell>& cells) override {
    r_.cells.push_back(cells);
    Add(Kind::nestedRowEnd, depth, Last(r_.cells));
  }
  void NestedTableEnd(int depth) override { Add(Kind::nestedTableEnd, depth, -1); }
  void Picture(const RtfPicture& p, const RtfCharFormat& f) override {
    r_.pictures.push_back(p);
    Add(Kind::picture, IndexOf(r_.charFormats, f), Last(r_.pictures));
  }
  void Object(const std::string& raw, const std::string& className, const RtfPicture& result,
              const RtfCharFormat& f) override {
    r_.objects.push_back({raw, className, result});
    Add(Kind::object, IndexOf(r_.charFormats, f), Last(r_.objects));
  }
  void OpaqueGroup(const std::string& raw, const std::u16string& shown,
                   const RtfCharFormat& f) override {
    r_.opaques.push_back({raw, shown});
    Add(Kind::opaque, IndexOf(r_.charFormats, f), Last(r_.opaques));
  }
  // A table the text ended in without saying so ends with the events.
  void EndTable() {
    if (tableFrom_) r_.tables.emplace_back(*tableFrom_, r_.events.size());
    tableFrom_.reset();
  }

 private:
  void Add(Kind kind, int32_t format, int32_t index) {
    r_.events.push_back({kind, format, index});
    if (!replayTo_) return;
    Replay(r_, *replayTo_, r_.events.back());
    r_.events.clear();
    r_.texts.clear();
    r_.cellRights.clear();
    r_.cells.clear();
    r_.pictures.clear();
    r_.objects.clear();
    r_.opaques.clear();
  }
  template <typename T>
  static int32_t Last(const std::vector<T>& v) {
    return static_cast<int32_t>(v.size() - 1);
  }
  template <typename F>
  static int32_t IndexOf(std::vector<F>& kept, const F& f) {
    const size_t recent = kept.size() > 16 ? kept.size() - 16 : 0;
    for (size_t i = kept.size(); i > recent; --i)
      if (kept[i - 1] == f) return static_cast<int32_t>(i - 1);
    kept.push_back(f);
    return static_cast<int32_t>(kept.size() - 1);
  }

  std::optional<size_t> tableFrom_;
  Recorded& r_;
  DocumentBuilder* replayTo_;
};

std::unique_ptr<TSlicedRtfRead::Recorded> Record(std::string_view rtf) {
  auto recorded = std::make_unique<TSlicedRtfRead::Recorded>();
  RecordingSink sink(*recorded);
  recorded->result = ReadRtf(rtf, sink);
  sink.EndTable();
  return recorded;
}

void Replay(const TSlicedRtfRead::Recorded& r, DocumentBuilder& b,
            const TSlicedRtfRead::Recorded::Event& e) {
  using Kind = TSlicedRtfRead::Recorded::Kind;
  const auto at = [](const auto& v, int32_t i) -> const auto& {
    return v[static_cast<size_t>(i)];
  };
  switch (e.kind) {
    case Kind::text:
      b.Text(at(r.texts, e.item), at(r.charFormats, e.format));
      break;
    case Kind::paragraphEnd:
      b.ParagraphEnd(at(r.paraFormats, e.format));
      break;
    case Kind::documentEnd:
      b.DocumentEnd(at(r.paraFormats, e.format));
      break;
    case Kind::cellEnd:
      b.CellEnd(at(r.paraFormats, e.format));
      break;
    case Kind::rowDefinition:
      b.RowDefinition(at(r.cells, e.item));
      break;
    case Kind::rowBegin:
      b.RowBegin(at(r.cellRights, e.item));
      break;
    case Kind::rowEnd:
      b.RowEnd(at(r.cellRights, e.item));
      break;
    case Kind::tableEnd:
      b.TableEnd();
      break;
    case Kind::nestedRowBegin:
      b.NestedRowBegin(e.format, at(r.cellRights, e.item));
      break;
    case Kind::nestedRowEnd:
      b.NestedRowEnd(e.format, at(r.cells, e.item));
      break;
    case Kind::nestedTableEnd:
      b.NestedTableEnd(e.format);
      break;
    case Kind::picture:
      b.Picture(at(r.pictures, e.item), at(r.charFormats, e.format));
      break;
    case Kind::object: {
      const auto& o = at(r.objects, e.item);
      b.Object(o.raw, o.className, o.result, at(r.charFormats, e.format));
      break;
    }
    case Kind::opaque: {
      const auto& o = at(r.opaques, e.item);
      b.OpaqueGroup(o.raw, o.shown, at(r.charFormats, e.format));
      break;
    }
  }
}

}  // namespace

RtfReadResult ReadRtfInto(QTextCursor& cursor, std::string_view rtf, bool wholeDocument,
                          const std::function<void(int from, int to)>& beforeEnd) {
  if (!LooksLikeRtf(rtf)) return RtfReadResult();
  QTextDocument* doc = cursor.document();
  const int undoSteps = doc->availableUndoSteps();
  // The text frame's format (the view's margins) belongs to the view, not to
  // the text: it stays, and the layout need not start over for it.
  const QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  auto clear = [&] {
    doc->clear();
    if (doc->rootFrame()->frameFormat() != frame) doc->rootFrame()->setFrameFormat(frame);
    cursor = QTextCursor(doc);
  };
  cursor.beginEditBlock();
  // A whole text replaces the document, whose history clear() drops; the
  // read's own steps are not kept either: for a long table they are many
  // thousands, each kept at a cost.
  const bool undoWas = doc->isUndoRedoEnabled();
  struct UndoBack {
    QTextDocument* doc;
    bool on = false;
    ~UndoBack() {
      if (on) doc->setUndoRedoEnabled(true);
    }
  } undoBack{doc};
  if (wholeDocument) {
    clear();
    if (undoWas) {
      doc->setUndoRedoEnabled(false);
      undoBack.on = true;
    }
  } else if (cursor.hasSelection()) {
    cursor.removeSelectedText();
  }
  const int start = cursor.position();
  RtfReadResult result;
  try {
    DocumentBuilder builder(cursor, wholeDocument);
    builder.rowsAhead_ = CountControlWord(rtf, "\\row");
    // Through the recording a sliced read replays, event by event.
    TSlicedRtfRead::Recorded recorded;
    RecordingSink sink(recorded, &builder);
    result = ReadRtf(rtf, sink);
    // Checked before the edit block ends, which lays the text out.
    if (result.ok) {
      const QString tall = TallCellsReason(builder.tables_);
      if (!tall.isEmpty()) throw std::runtime_error(tall.toStdString());
    }
    const QByteArrayList& headerGroups = recorded.headerGroups;
    if (wholeDocument) {
      doc->setProperty(kHeaderGroupsProperty, QVariant::fromValue(headerGroups));
    } else if (!headerGroups.isEmpty()) {
      QByteArrayList kept = doc->property(kHeaderGroupsProperty).value<QByteArrayList>();
      if (kept.isEmpty())
        doc->setProperty(kHeaderGroupsProperty, QVariant::fromValue(headerGroups));
    }
    if (result.ok && beforeEnd) beforeEnd(start, cursor.position());
  } catch (...) {
    // Nothing of a text that could not be read stays: a whole document is
    // left empty, an insertion is taken back with the selection it replaced.
    if (wholeDocument) {
      // Emptied before the edit block ends, which would lay out the whole
      // refused text first (seconds for a long table).
      doc->clear();
    }
    cursor.endEditBlock();
    if (wholeDocument) {
      clear();
    } else if (doc->isUndoRedoEnabled()) {
      // Only the step this read made (none when it changed nothing).
      if (doc->availableUndoSteps() > undoSteps) doc->undo(&cursor);
    } else {
      const int end = cursor.position();
      cursor.setPosition(std::clamp(start, 0, doc->characterCount() - 1));
      cursor.setPosition(std::clamp(end, 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
    throw;
  }
  cursor.endEditBlock();
  return result;
}

std::string WriteRtf(const QTextDocument& document) {
  return DocumentWriter(document, document).Run();
}

std::string WriteRtfRange(const QTextDocument& document, int from, int to) {
  QTextCursor c(const_cast<QTextDocument*>(&document));
  c.setPosition(std::clamp(from, 0, document.characterCount() - 1));
  c.setPosition(std::clamp(to, 0, document.characterCount() - 1), QTextCursor::KeepAnchor);
  TListDocument part;  // a long list copied in stays linear
  part.setDefaultFont(document.defaultFont());
  QTextCursor(&part).insertFragment(c.selection());
  part.setProperty(kHeaderGroupsProperty, document.property(kHeaderGroupsProperty));
  return DocumentWriter(part, document).Run();
}

TSlicedRtfRead::TSlicedRtfRead(std::unique_ptr<Recorded> recorded) : recorded_(std::move(recorded)) {}

TSlicedRtfRead::~TSlicedRtfRead() {
  if (state_ && state_->doc && !state_->done && state_->undoWas) state_->doc->setUndoRedoEnabled(true);
}

std::unique_ptr<TSlicedRtfRead> TSlicedRtfRead::Prepare(std::string_view rtf, int minParagraphs) {
  // Counted first: a text of ordinary length is not read twice.
  if (!LooksLikeRtf(rtf) || CountControlWord(rtf, "\\par", minParagraphs) < minParagraphs) return nullptr;
  std::unique_ptr<Recorded> recorded = Record(rtf);
  if (!recorded->result.ok) return nullptr;
  return std::unique_ptr<TSlicedRtfRead>(new TSlicedRtfRead(std::move(recorded)));
}

const RtfReadResult& TSlicedRtfRead::Result() const {
  return recorded_->result;
}

bool TSlicedRtfRead::Done() const {
  return state_ && state_->done;
}

int TSlicedRtfRead::Permille() const {
  if (!state_ || state_->done || recorded_->events.empty()) return 1000;
  return static_cast<int>(state_->next * 1000 / recorded_->events.size());
}

QString TSlicedRtfRead::TablesRefused(const QFont& font) const {
  // Each table alone, built as the read builds it into a document of the
  // same font: a cell too tall to lay out refuses the text before any of it
  // goes in, as a whole read refuses it. The document holds one table at a
  // time: holding the tables before, it made each cost more than the last,
  // and a body of thousands of small tables froze for many seconds.
  QTextDocument scratch;
  for (const auto& [from, to] : recorded_->tables) {
    scratch.clear();
    if (scratch.defaultFont() != font) scratch.setDefaultFont(font);
    QTextCursor cursor(&scratch);
    // One edit, as a step of the read makes it: each change outside one
    // tells the document's listeners on its own.
    cursor.beginEditBlock();
    DocumentBuilder builder(cursor, true);
    for (size_t i = from; i < to; ++i)
      if (recorded_->events[i].kind == Recorded::Kind::rowBegin) ++builder.rowsAhead_;
    for (size_t i = from; i < to; ++i) {
      const Recorded::Event& e = recorded_->events[i];
      if (e.kind != Recorded::Kind::documentEnd) Replay(*recorded_, builder, e);
    }
    builder.TableEnd();
    cursor.endEditBlock();
    if (QString tall = TallCellsReason(builder.tables_); !tall.isEmpty()) return tall;
  }
  return {};
}

bool TSlicedRtfRead::Begin(QTextDocument& document) {
  if (!TablesRefused(document.defaultFont()).isEmpty()) return false;
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.doc = &document;
  // As a whole read: the view's frame format stays, the history goes, and
  // the read's own steps are not kept.
  const QTextFrameFormat frame = document.rootFrame()->frameFormat();
  document.clear();
  if (document.rootFrame()->frameFormat() != frame) document.rootFrame()->setFrameFormat(frame);
  s.undoWas = document.isUndoRedoEnabled();
  if (s.undoWas) document.setUndoRedoEnabled(false);
  document.setProperty(kHeaderGroupsProperty, QVariant::fromValue(recorded_->headerGroups));
  s.cursor = QTextCursor(&document);
  s.builder = std::make_unique<DocumentBuilder>(s.cursor, true);
  s.builder->rowsAhead_ = recorded_->rows;
  return true;
}

bool TSlicedRtfRead::Step(int budgetMs, const std::function<void(int from, int to)>& beforeEnd) {
  if (!state_ || state_->done || !state_->doc) return true;
  State& s = *state_;
  QElapsedTimer clock;
  clock.start();
  const std::vector<Recorded::Event>& events = recorded_->events;
  s.cursor.beginEditBlock();
  const int from = s.cursor.position();
  size_t i = s.next;
  do {
    for (const size_t end = std::min(events.size(), i + 256); i < end; ++i)
      Replay(*recorded_, *s.builder, events[i]);
  } while (i < events.size() && clock.elapsed() < budgetMs);
  s.next = i;
  if (beforeEnd) beforeEnd(from, s.cursor.position());
  s.cursor.endEditBlock();
  s.done = i == events.size();
  if (s.done && s.undoWas) s.doc->setUndoRedoEnabled(true);
  return s.done;
}

void RegisterKeptGroupHandler(QTextDocument& document) {
  auto* handler = new KeptGroupObject(&document);
  document.documentLayout()->registerHandler(kKeptGroupObject, handler);
}

}  // namespace richedit
