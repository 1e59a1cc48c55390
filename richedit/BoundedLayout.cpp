#include "richedit/BoundedLayout.h"

#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextdocumentlayout_p.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "richedit/FlowTail.h"
#include "richedit/TableColumnWidths.h"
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

// What of a paragraph's formats its layout depends on beyond its characters:
// its paragraph format, the format of the character before it (a table
// cell's format stands there) and of its own end (the next cell's). A change
// of any of them is reported from a position the quick layout below may take
// for the paragraph's own, so the formats seen at the last full layout are
// kept with the paragraph and compared.
int FormatKey(const QTextBlock& b) {
  const QTextBlock next = b.next();
  uint64_t h = static_cast<uint32_t>(b.blockFormatIndex());
  h = h * 1000003u + static_cast<uint32_t>(b.charFormatIndex());
  h = h * 1000003u + static_cast<uint32_t>(next.isValid() ? next.charFormatIndex() : -1);
  return static_cast<int>((h ^ (h >> 31)) & 0x7fffffff);
}

// Where Qt put the lines of a paragraph: the quick layout puts new lines at
// the same places, which holds as long as they are as many and as high.
struct LineGeometry {
  qreal x, y, width, ascent, descent, leading, height, natural;
};

constexpr qreal kSameWidth = 1.0 / 64;  // Qt's fixed-point step

std::vector<LineGeometry> LinesOf(const QTextLayout& layout) {
  std::vector<LineGeometry> lines;
  lines.reserve(layout.lineCount());
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine l = layout.lineAt(i);
    lines.push_back({l.x(), l.y(), l.width(), l.ascent(), l.descent(), l.leading(), l.height(), l.naturalTextWidth()});
  }
  return lines;
}

bool SameHeight(const LineGeometry& a, const LineGeometry& b) {
  constexpr qreal kSame = 1.0 / 256;  // below Qt's fixed-point step
  return std::abs(a.ascent - b.ascent) < kSame && std::abs(a.descent - b.descent) < kSame &&
         std::abs(a.leading - b.leading) < kSame && std::abs(a.height - b.height) < kSame;
}

class BoundedLayout final : public QTextDocumentLayout {
 public:
  explicit BoundedLayout(QTextDocument* document) : QTextDocumentLayout(document) {
    // Told before the layout hears of the same change: until then the lines
    // are of the text before it.
    connect(document, &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
      changePending_ = true;
      // The text an earlier change left to move follows this one before
      // anything asks the layout of it (FlowTail.h).
      FollowChange(*this, tail_, from, removed, added);
    });
  }

  // Anything that asks for what lies past the text moved so far gets it
  // moved first (Qt's layout would lay all of it out again).
  void draw(QPainter* painter, const PaintContext& context) override {
    if (tail_.left && (!context.clip.isValid() || context.clip.bottom() > TailTop())) PlaceAllLeft();
    QTextDocumentLayout::draw(painter, context);
  }
  int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override {
    if (tail_.left && point.y() > TailTop()) PlaceAllLeft();
    return QTextDocumentLayout::hitTest(point, accuracy);
  }
  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (tail_.left && block.isValid() && block.position() + block.length() > PlacedUpTo()) PlaceAllLeft();
    return QTextDocumentLayout::blockBoundingRect(block);
  }
  QRectF frameBoundingRect(QTextFrame* frame) const override {
    PlaceAllLeft();
    return QTextDocumentLayout::frameBoundingRect(frame);
  }
  QSizeF documentSize() const override {
    PlaceAllLeft();
    return QTextDocumentLayout::documentSize();
  }
  int pageCount() const override {
    PlaceAllLeft();
    return QTextDocumentLayout::pageCount();
  }

  // The caret's paragraph keeps the formats its lines were laid out with,
  // for LayOutFlowParagraph (outside a change, when its lines are current).
  void NoteCaretParagraph(int position) {
    if (changePending_ || layoutStatus() != 100) return;
    QTextDocument* doc = document();
    QTextBlock b = doc->findBlock(position);
    if (b.isValid() && b.layout() && b.layout()->lineCount() > 0 && doc->frameAt(b.position()) == doc->rootFrame())
      b.setUserState(FlowKey(b));
  }

  void HoldTyping(bool on) { holdTyping_ = on; }
  int PlacedUpTo() const { return TailLeftFrom(Self(), tail_); }

  bool LayOutHeldTyping() {
    if (held_.from < 0) return false;
    const Held h = std::move(held_);
    held_ = {};
    changePending_ = true;
    heldLines_ = h.lines;
    heldBlock_ = h.fragment;
    documentChanged(h.from, h.end - h.from - h.delta, h.end - h.from);
    heldLines_.clear();
    heldBlock_ = -1;
    return true;
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    // A step of the text left to move, short enough that the window
    // answers between steps.
    constexpr int kStepMilliseconds = 8;
    if (tail_.left && IsLayoutStep(*this, event->timerId())) {
      PlaceTailLeft(*this, tail_, kStepMilliseconds);
      return;
    }
    QTextDocumentLayout::timerEvent(event);
  }

  void documentChanged(int from, int oldLength, int length) override {
    QTextDocument* doc = document();
    const QSizeF page = doc->pageSize();
    const bool told = changePending_;
    changePending_ = false;
    if (page.height() < 0) {
      held_ = {};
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
    // A change told again with nothing changed since: a handler of the
    // document's change (the links found in it) ended an edit of its own
    // inside it, which tells the layout of the change before the document
    // does. Laid out again, a key into a paragraph of a megabyte took twice
    // Qt's layout of the paragraph.
    if (!told && from >= 0 && page == laidOutPage_ && from == lastChange_[0] && oldLength == lastChange_[1] &&
        length == lastChange_[2])
      return;
    // A step of an input method's composition is told twice, the second
    // time from no position (-1): Qt would lay the text out from its start,
    // a table standing there whole. It is the same change.
    if (from < 0 && oldLength == lastChange_[1] && length == lastChange_[2]) {
      // A change held, or whose text after it was moved, is where it
      // belongs (held again it would count twice; moved again, the text
      // would be laid out whole).
      if (!told && lastSettled_) return;
      from = lastChange_[0];
    }
    // Text still left to move of an earlier change that the document did
    // not tell of (a page or a format set again): Qt's layout takes it up.
    if (!told) FollowChange(*this, tail_, -1, 0, 0);
    lastChange_ = {from, oldLength, length};
    lastSettled_ = page == laidOutPage_ && Hold(from, oldLength, length);
    if (lastSettled_) return;
    if (held_.from >= 0) {
      // Laid out with the change that comes after the held ones: the held
      // range moved with the new change's text (a change from no position
      // lays out the whole text).
      if (from >= 0) {
        const int heldEnd = held_.end >= from + oldLength ? held_.end + length - oldLength
                                                          : std::min(held_.end, from + length);
        const int delta = held_.delta + length - oldLength;
        const int start = std::min(from, held_.from), end = std::max(heldEnd, from + length);
        from = start;
        length = end - start;
        oldLength = length - delta;
      }
      held_ = {};
    }
    if (page == laidOutPage_ &&
        (LayOutCellParagraph(from, oldLength, length) || LayOutFlowParagraph(from, oldLength, length)))
      return;
    const int documentLength = doc->characterCount();
    const bool whole = from <= 0 && oldLength > 0 && length >= documentLength - 1;
    // A change Qt tells its size for at once (a small one) whose text after
    // it is paragraphs of the flow alone: the rest of the text is moved, not
    // laid out again (FlowTail.h).
    const bool small = std::max(length, oldLength) * 100 / documentLength < 5;
    if (page == laidOutPage_ && from >= 0 && !whole && small && (layoutStatus() == 100 || tail_.left) &&
        TailCanBeMoved(*this, from, length - oldLength, tail_)) {
      LayOutWithMovedTail(*this, from, length,
                          [&] { QTextDocumentLayout::documentChanged(from, oldLength, length); }, tail_);
      LaidOut(from, length);
      lastSettled_ = true;
      return;
    }
    laidOutPage_ = page;
    // Qt lays out a new text in steps (the first part at once, the rest from
    // a timer) only when nothing stood there before; a change over the whole
    // text - a body read over the old one, the text frame's margins set - it
    // lays out whole before it returns, which for a body of some megabytes
    // stops the window for seconds. Such a change is laid out as a new text.
    // (A frame's format change names the frame's contents from the position
    // before them, and the root frame's leave out the final paragraph end.)
    if (whole) {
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
    FollowQtsLayout(*this, tail_);
    LaidOut(from, length);
  }

 private:
  // The records of the text left are the layout's own, which Qt's const
  // questions lay out further as well.
  BoundedLayout& Self() const { return const_cast<BoundedLayout&>(*this); }
  void PlaceAllLeft() const { PlaceTailLeft(Self(), tail_, -1); }
  double TailTop() const { return TailLeftTop(Self(), tail_); }

  // After Qt's own layout of a change: the paragraphs it touched keep the
  // formats they were laid out with, and a change within one paragraph of a
  // cell keeps where its lines went (a text being composed in an input
  // method has its lines cleared at every step, before the change is told).
  void LaidOut(int from, int length) {
    QTextDocument* doc = document();
    ++generation_;
    blockCount_ = doc->blockCount();
    const int to = from + length;
    // Only the paragraphs of the text's own tables are ever laid out alone:
    // theirs are kept, and a text of a million short paragraphs is not
    // walked through at every whole read.
    for (QTextFrame* child : doc->rootFrame()->childFrames()) {
      if (!qobject_cast<QTextTable*>(child) || child->lastPosition() < from || child->firstPosition() > to) continue;
      const int end = std::min(to, child->lastPosition());
      for (QTextBlock b = doc->findBlock(std::max(from, child->firstPosition())); b.isValid() && b.position() <= end;
           b = b.next())
        b.setUserState(FormatKey(b));
    }
    // The flow's paragraphs of a change of a few of them keep the formats
    // they were laid out with; after a wider change none is known.
    int stamped = 0;
    for (QTextBlock b = doc->findBlock(std::max(0, from)); b.isValid() && b.position() <= to; b = b.next()) {
      if (++stamped > kFewParagraphs) {
        ++flowGeneration_;
        break;
      }
      if (doc->frameAt(b.position()) == doc->rootFrame()) b.setUserState(FlowKey(b));
    }
    const QTextBlock first = doc->findBlock(std::max(0, from));
    kept_ = {};
    if (first.isValid() && first.layout() && to <= first.position() + first.length()) {
      kept_.fragment = first.fragmentIndex();
      kept_.generation = generation_;
      kept_.position = first.layout()->position();
      kept_.lines = LinesOf(*first.layout());
    }
  }

  // A change held while typing into a long paragraph (HoldTyping): only
  // insertions within one paragraph of the flow whose lines are known, so
  // that the lines kept meanwhile stay within its text. Its lines are
  // cleared, so that nothing asks them for places in the new text (each
  // such question shapes the paragraph again); their places are kept for
  // its layout.
  bool Hold(int from, int oldLength, int length) {
    if (!holdTyping_ || from < 0 || oldLength != 0 || length <= 0) return false;
    QTextDocument* doc = document();
    if (layoutStatus() != 100 || doc->blockCount() != blockCount_) return false;
    const QTextBlock block = doc->findBlock(from);
    if (!block.isValid() || block.length() < kHeldParagraph ||
        from + length >= block.position() + block.length() ||
        doc->frameAt(block.position()) != doc->rootFrame() || !block.layout())
      return false;
    if (held_.from >= 0) {
      if (held_.fragment != block.fragmentIndex()) return false;
      const int end = held_.end > from ? held_.end + length : held_.end;
      held_.from = std::min(held_.from, from);
      held_.end = std::max(end, from + length);
      held_.delta += length;
      return true;
    }
    if (block.layout()->lineCount() == 0) return false;
    held_.from = from;
    held_.end = from + length;
    held_.delta = length;
    held_.fragment = block.fragmentIndex();
    held_.lines = LinesOf(*block.layout());
    block.layout()->clearLayout();
    return true;
  }

  // Qt lays a table out whole at any change in it, each cell twice (measured
  // unbroken for the column widths, then at its width): typing into a cell of
  // a long table would wait for all of it. A change within one paragraph of
  // a cell whose column has its fixed width is laid out here alone, at the
  // width and places Qt gave its lines, when the new lines are as many and as
  // high and none is wider than its column: the table then stays as Qt laid
  // it out. With lines not wrapped, a change of the column's widest text
  // (the column widens or narrows, nothing else moves but the columns to its
  // right) is brought into the table's columns where that can be shown to
  // give Qt's layout (TableColumnWidths.h). Anything else goes to Qt's layout.
  bool LayOutCellParagraph(int from, int oldLength, int length) {
    QTextDocument* doc = document();
    if (layoutStatus() != 100 || doc->blockCount() != blockCount_) return false;
    QTextBlock block = doc->findBlock(from);
    if (!block.isValid() || !block.isVisible() || from < block.position() ||
        from + length > block.position() + block.length() || block.userState() != FormatKey(block) ||
        block.textList() || block.text().contains(QChar::ObjectReplacementCharacter))
      return false;
    auto* table = qobject_cast<QTextTable*>(doc->frameAt(block.position()));
    if (!table || table->parentFrame() != doc->rootFrame()) return false;
    const QTextTableCell cell = table->cellAt(block.position());
    if (!cell.isValid() || cell.columnSpan() != 1) return false;
    const QList<QTextLength> widths = table->format().columnWidthConstraints();
    if (widths.size() != table->columns()) return false;
    for (const QTextLength& w : widths)
      if (w.type() != QTextLength::FixedLength) return false;
    const QRectF cellRect = tableCellBoundingRect(table, cell);
    const bool fixedWidth = cellRect.width() <= widths[cell.column()].rawValue() + kSameWidth;

    QTextLayout* layout = block.layout();
    if (!layout) return false;
    std::vector<LineGeometry> old;
    if (layout->lineCount() > 0) {
      old = LinesOf(*layout);
    } else if (kept_.fragment == block.fragmentIndex() && kept_.generation == generation_ &&
               layout->position() == kept_.position) {
      old = kept_.lines;
    }
    if (old.empty()) return false;

    // The width the paragraph's text has in its column (a first line's own
    // indent aside); none of its text may be wider, or the column widens.
    // A column already wider than its fixed width was widened by the
    // widest text in it, which this paragraph's must not have been: Qt
    // rounds that width up to the next pixel, so a paragraph whose text
    // comes within a pixel of its lines' width may be the one.
    const bool hanging = block.blockFormat().textIndent() < 0;
    if (hanging && old.size() == 1) return false;
    qreal room = 1e300, widest = 0;
    for (size_t i = hanging ? 1 : 0; i < old.size(); ++i) room = std::min(room, old[i].width);
    for (const LineGeometry& g : old) widest = std::max(widest, g.natural);
    // A column widened by this paragraph's text may narrow with it.
    const bool unwrapped = doc->defaultTextOption().wrapMode() == QTextOption::NoWrap;
    const bool mayResize = !fixedWidth && widest >= room - 1 - kSameWidth;
    if (mayResize && !unwrapped) return false;
    // Where Qt's later layouts resume moves with the text after the change.
    if (!MoveLayoutResumePoints(*this, from, length - oldLength)) return false;
    layout->beginLayout();
    size_t n = 0;
    bool same = true;
    for (;; ++n) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      if (n >= old.size()) {
        same = false;
        break;
      }
      line.setLeadingIncluded(true);
      line.setLineWidth(old[n].width);
      line.setPosition(QPointF(old[n].x, old[n].y));
      const LineGeometry now{0, 0, 0, line.ascent(), line.descent(), line.leading(), line.height(), 0};
      if (!SameHeight(now, old[n])) same = false;
    }
    layout->endLayout();
    if (!same || n != old.size()) return false;
    if (mayResize || layout->minimumWidth() > room) {
      std::vector<OldLineWidth> was;
      was.reserve(old.size());
      for (const LineGeometry& g : old) was.push_back({g.width, g.natural});
      if (!unwrapped || !BringColumnWidthsUpToDate(*this, *table, cell, block, was)) return false;
    }
    kept_.fragment = block.fragmentIndex();
    kept_.generation = generation_;
    kept_.position = layout->position();
    kept_.lines = LinesOf(*layout);
    emit update(cellRect.adjusted(-2, -2, 2, 2));
    return true;
  }

  // Qt lays out a change of the text's own flow from the changed paragraph
  // on and then places every paragraph after it again, even where nothing of
  // theirs moves: a key typed half way into a million paragraphs waited half
  // a second for it. Characters typed into or taken from one paragraph of
  // the text's flow (not of a table or another frame, and without objects;
  // a list's item keeps its number) are laid out here alone, at the places and widths Qt gave its
  // lines, when the new lines are as many and as high: the paragraphs after
  // it then stand where they stood. With lines wrapped, a paragraph that
  // gains or loses lines is laid out here too and the text after it moved
  // (FlowTail.h). With lines not wrapped the paragraph must also keep its
  // lines and stay narrower than the text's widest line (it did not and
  // does not set the text's width). Anything else goes to Qt's layout.
  bool LayOutFlowParagraph(int from, int oldLength, int length) {
    QTextDocument* doc = document();
    if (oldLength == length || layoutStatus() != 100 || doc->blockCount() != blockCount_) return false;
    const QTextBlock block = doc->findBlock(from);
    if (!block.isValid() || !block.isVisible() || from < block.position() ||
        from + length >= block.position() + block.length() || block.userState() != FlowKey(block) ||
        doc->frameAt(block.position()) != doc->rootFrame() ||
        block.text().contains(QChar::ObjectReplacementCharacter))
      return false;
    QTextLayout* layout = block.layout();
    if (!layout) return false;
    const bool held =
        layout->lineCount() == 0 && heldBlock_ == block.fragmentIndex() && !heldLines_.empty();
    if (layout->lineCount() == 0 && !held) return false;
    const std::vector<LineGeometry> old = held ? heldLines_ : LinesOf(*layout);
    const bool unwrapped = doc->defaultTextOption().wrapMode() == QTextOption::NoWrap;
    // The narrowest line's width (a hanging first line is wider than the
    // others): no text of the paragraph may be wider.
    const bool hanging = block.blockFormat().textIndent() < 0 && old.size() > 1;
    qreal room = 1e300, oldRight = 0;
    for (size_t i = hanging ? 1 : 0; i < old.size(); ++i) room = std::min(room, old[i].width);
    for (const LineGeometry& g : old) oldRight = std::max(oldRight, g.x + g.natural);
    // The text's width beside the paragraph's widest line: the widest line
    // is another paragraph's, by more than Qt's rounding.
    const QRectF box = blockBoundingRect(block);
    const QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    const qreal rightSpace = frame.rightMargin() + frame.border() + frame.padding() + block.blockFormat().rightMargin();
    const qreal width = documentSize().width();
    const auto narrower = [&](qreal right) { return box.left() + right + rightSpace + 2 < width; };
    if (unwrapped && !narrower(oldRight)) return false;
    // Wrapped, new lines more or fewer, or of other heights, are finished
    // here and the text after the paragraph moved (FlowTail.h): Qt's layout
    // would shape the whole paragraph once more. Lines past the old ones
    // stand where the old ones after the first do.
    const qreal indent = block.blockFormat().textIndent();
    const bool finish = !unwrapped && (old.size() > 1 || qFuzzyIsNull(indent)) &&
                        TailCanBeMoved(*this, from, length - oldLength, tail_);
    const LineGeometry further =
        old.size() > 1 ? old.back()
                       : LineGeometry{old[0].x - indent, 0, old[0].width + indent, 0, 0, 0, 0, 0};
    if (!MoveLayoutResumePoints(*this, from, length - oldLength)) return false;
    layout->beginLayout();
    size_t n = 0;
    bool same = true;
    qreal newRight = 0, y = old[0].y;
    for (;; ++n) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      const bool more = n >= old.size();
      if (more && !finish) {
        same = false;
        break;
      }
      const LineGeometry& at = more ? further : old[n];
      line.setLeadingIncluded(true);
      line.setLineWidth(at.width);
      // Unwrapped, Qt gives each line the width of its text.
      if (unwrapped) line.setLineWidth(line.naturalTextWidth());
      line.setPosition(QPointF(at.x, more ? y : at.y));
      y = line.y() + line.height();
      if (more) {
        same = false;
        continue;
      }
      const LineGeometry now{0, 0, 0, line.ascent(), line.descent(), line.leading(), line.height(), 0};
      if (!SameHeight(now, old[n])) same = false;
      newRight = std::max(newRight, old[n].x + line.naturalTextWidth());
    }
    layout->endLayout();
    const bool fits = unwrapped ? narrower(newRight) : layout->minimumWidth() <= room;
    if (same && n == old.size() && fits) {
      emit update(QRectF(0, box.top(), width, box.height()).adjusted(0, -2, 0, 2));
      return true;
    }
    if (finish && fits && PlaceFromParagraph(*this, block, tail_)) {
      lastSettled_ = true;
      return true;
    }
    // Qt lays the change out (from the resume points moved with the text,
    // as after a cell's change it could not lay out alone).
    return false;
  }

  // FormatKey of a paragraph of the flow, of the layouts since the last
  // change of many paragraphs: a paragraph whose formats changed since its
  // lines were laid out (or that was never noted) has another.
  int FlowKey(const QTextBlock& b) const {
    const uint64_t h = static_cast<uint64_t>(FormatKey(b)) * 1000003u + flowGeneration_;
    return static_cast<int>((h ^ (h >> 31)) & 0x7fffffff);
  }
  static constexpr int kFewParagraphs = 64;
  unsigned flowGeneration_ = 0;
  bool changePending_ = false;  // a change told to the document, not yet to the layout

  // The changes held (HoldTyping): where they stand in the text now, the
  // characters they added, the paragraph's fragment and its old lines.
  struct Held {
    int from = -1, end = -1, delta = 0, fragment = -1;
    std::vector<LineGeometry> lines;
  };
  bool holdTyping_ = false;
  Held held_;
  // The held paragraph's old lines while LayOutHeldTyping lays it out.
  std::vector<LineGeometry> heldLines_;
  int heldBlock_ = -1;

  struct KeptLines {
    int fragment = -1;
    unsigned generation = 0;
    QPointF position;
    std::vector<LineGeometry> lines;
  };
  KeptLines kept_;  // the lines of the paragraph changed last
  std::array<int, 3> lastChange_{-1, -1, -1};  // from, old length, length
  bool lastSettled_ = false;  // the last change was held, or its text after it moved (FlowTail.h)
  mutable TailLeft tail_;  // the text after a change still to move (FlowTail.h)
  unsigned generation_ = 0;  // Qt's layouts of a change so far
  int blockCount_ = -1;  // paragraphs at the last layout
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

void NoteCaretParagraph(QTextDocument& document, int position) {
  if (auto* layout = dynamic_cast<BoundedLayout*>(document.documentLayout())) layout->NoteCaretParagraph(position);
}

int PlacedUpTo(const QTextDocument& document) {
  const auto* layout = dynamic_cast<const BoundedLayout*>(document.documentLayout());
  return layout ? layout->PlacedUpTo() : INT_MAX;
}

void HoldTyping(QTextDocument& document, bool on) {
  if (auto* layout = dynamic_cast<BoundedLayout*>(document.documentLayout()))
    layout->HoldTyping(on);
}

bool LayOutHeldTyping(QTextDocument& document) {
  auto* layout = dynamic_cast<BoundedLayout*>(document.documentLayout());
  return layout && layout->LayOutHeldTyping();
}

void InsertHeldText(QTextCursor& cursor, const QString& text) {
  if (text.isEmpty() || cursor.isNull()) return;
  QTextCharFormat format = cursor.charFormat();
  format.clearProperty(QTextFormat::ObjectIndex);
  QTextDocumentPrivate* d = QTextDocumentPrivate::get(cursor.document());
  // The document moves every cursor standing at the position past the text.
  d->insert(cursor.position(), text, d->formatCollection()->indexForFormat(format));
}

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
