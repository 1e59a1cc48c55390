#include "richedit/FlowTail.h"

#include <QtGui/private/qtextdocumentlayout_p.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>

#include "richedit/QtLayoutRecords.h"

#ifdef RICHEDIT_KNOWS_QT_LAYOUT_RECORDS
#include <QElapsedTimer>
#include <QPaintDevice>
#include <cmath>
#include <unordered_map>
#endif

namespace richedit {

#ifdef RICHEDIT_KNOWS_QT_LAYOUT_RECORDS
namespace {

using namespace qtrecords;

// Qt's resume points are this far apart (pixels).
constexpr int kResumePointsApart = 2000;

// What Qt's layout takes from a paragraph format, read once per format.
struct FormatFacts {
  QTextBlockFormat format;
  QFixed topMargin, bottomMargin;  // not scaled
  QFixed left, right;              // margins and indent, left to right text
  QFixed indent;
  int lineHeightType;
  qreal lineHeight;
  bool autoDirection;
  bool breakBefore, breakAfter;
};

// Where the flow stands while its paragraphs are placed: Qt's layout's own
// running figures (QTextLayoutStruct).
struct Flow {
  QFixed y, frameY, pageHeight, pageBottom, pageTopMargin, pageBottomMargin;
  QFixed contentsWidth, minimumWidth, maximumWidth;
  QFixed absoluteY() const { return frameY + y; }
  QFixed contentHeight() const { return pageHeight - pageBottomMargin - pageTopMargin; }
  // The page the flow stands on. Qt's layout divides in its fixed point,
  // which rounds to 1/64: resumed within 1/128 of a page above a page end,
  // it takes the next page for the current one and lets the paragraphs
  // there run over the page end, which its layout of the whole text does
  // not. The page is counted exactly here, and no step of the text left
  // stops where Qt's count would differ (OnPageQtCounts).
  int currentPage() const { return pageHeight <= 0 ? 0 : absoluteY().value() / pageHeight.value(); }
  bool OnPageQtCounts() const {
    return pageHeight <= 0 || pageHeight == QFIXED_MAX ||
           (absoluteY() / pageHeight).truncate() == currentPage();
  }
  void newPage() {
    if (pageHeight == QFIXED_MAX) return;
    pageBottom += pageHeight;
    y = qMax(y, pageBottom - pageHeight + pageBottomMargin + pageTopMargin - frameY);
  }
};

struct LineHeights {
  QFixed adjustment, breakHeight, height, bottom;
};

// QTextBlockFormat::lineHeight, from the format's figures read once.
qreal LineHeight(int type, qreal value, qreal scriptLineHeight, qreal scaling) {
  switch (type) {
    case QTextBlockFormat::SingleHeight:
      return scriptLineHeight;
    case QTextBlockFormat::ProportionalHeight:
      return scriptLineHeight * value / 100.0;
    case QTextBlockFormat::FixedHeight:
      return value * scaling;
    case QTextBlockFormat::MinimumHeight:
      return qMax(scriptLineHeight, value * scaling);
    case QTextBlockFormat::LineDistanceHeight:
      return scriptLineHeight + value * scaling;
  }
  return 0;
}

// Qt's getLineHeightParams.
LineHeights HeightsOf(const FormatFacts& format, const QTextLine& line, qreal scaling) {
  LineHeights h;
  const qreal height = line.height();
  const int type = format.lineHeightType;
  const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
  h.height = Fix(LineHeight(type, format.lineHeight, raw, scaling));
  h.bottom = Fix(LineHeight(type, format.lineHeight, height, scaling));
  if (type == QTextBlockFormat::FixedHeight || type == QTextBlockFormat::MinimumHeight) {
    h.breakHeight = h.bottom;
    if (type == QTextBlockFormat::FixedHeight)
      h.adjustment = Fix(line.ascent() + qMax(line.leading(), qreal(0.0))) - ((h.height * 4) / 5);
    else
      h.adjustment = Fix(height) - h.height;
  } else {
    h.breakHeight = Fix(height);
    h.adjustment = 0;
  }
  return h;
}

// What is left of the text goes on in Qt's own steps, at Qt's own interval;
// with nothing left the timer of the steps stops (run at no interval, it
// would turn for nothing).
void HandToQt(LayoutRecord& lp, QTextDocumentLayout& layout) {
  if (lp.currentLazyLayoutPosition != -1) lp.layoutTimer.start(10, &layout);
  else lp.layoutTimer.stop();
}

// How far the paragraphs are placed, and where the records stand.
struct Reach {
  int relaid = -1;       // the position of a paragraph with new lines
  bool atOnce = false;   // stop kPlacedAtOnce below the change (or `relaid`)
  int milliseconds = -1; // stop after about this long (< 0: no limit)
  int stopAt = -1;       // stop at this paragraph (its position in the text)
  bool goOn = false;     // places what an earlier step left
};

class TailPlacer {
 public:
  explicit TailPlacer(QTextDocumentLayout& layout) : layout_(layout), doc_(*layout.document()) {
    const QPaintDevice* device = layout.paintDevice();
    dpiScale_ = device ? qreal(device->logicalDpiY()) / qreal(qt_defaultDpi()) : 1;
    lineScaling_ = device && device->logicalDpiY() != qt_defaultDpi() ? dpiScale_ : 1;
    hasDevice_ = device != nullptr;
  }

  // Places the paragraphs from Qt's last resume point on, as Qt's layout
  // of the flow goes on from there, as far as `reach` says. The paragraph
  // at `reach.relaid` (if any) has new lines, which Qt's layout places as
  // lines it lays out. At the end of the text the layout's records are
  // finished; stopped before it, the layout's lazy position and a last
  // resume point stand at the first paragraph not placed (as after a step
  // of Qt's own layout), and `tail` says what is left.
  void Place(const Reach& reach, TailLeft& tail) {
    LayoutRecord& lp = RecordOf(layout_);
    QTextFrame* rootFrame = doc_.rootFrame();
    // A text left by a change of a document since cleared (its frames
    // made anew) is Qt's to lay out.
    QTextBlock block = lp.checkPoints.isEmpty() || !rootFrame->layoutData()
                           ? QTextBlock()
                           : doc_.findBlock(lp.checkPoints.constLast().positionInFrame);
    if (!block.isValid() || block.position() != lp.checkPoints.constLast().positionInFrame) {
      tail = {};
      HandToQt(lp, layout_);
      return;
    }
    auto& root = *static_cast<FrameRecord*>(rootFrame->layoutData());
    const CheckPointRecord resume = lp.checkPoints.constLast();
    Flow f;
    f.y = resume.y;
    f.frameY = resume.frameY;
    f.minimumWidth = resume.minimumWidth;
    f.maximumWidth = resume.maximumWidth;
    f.contentsWidth = resume.contentsWidth;
    f.pageHeight = Fix(doc_.pageSize().height());
    if (f.pageHeight < 0) f.pageHeight = QFIXED_MAX;
    f.pageTopMargin = root.effectiveTopMargin;
    f.pageBottomMargin = root.effectiveBottomMargin;
    if (f.pageHeight > 0) f.pageBottom = (f.currentPage() + 1) * f.pageHeight - f.pageBottomMargin;
    const QFixed left = root.leftMargin + root.border + root.padding;

    QTextBlock previous = block.previous();
    const FormatFacts* previousFormat = previous.isValid() ? &FactsOf(previous) : nullptr;
    QFixed lastResumeY = resume.y;
    // The widest paragraph of the steps before this one (Qt's layout of a
    // change takes the widest of those it placed from its resume point on).
    QFixed widestBlock = reach.goOn ? QFixed::fromFixed(tail.widestParagraph) : QFixed(0);
    // Asking a paragraph its position walks the document's tree: only the
    // paragraphs that get a resume point are asked.
    const QTextBlock relaidBlock = reach.relaid >= 0 ? doc_.findBlock(reach.relaid) : QTextBlock();
    const QTextBlock stopBlock = reach.stopAt >= 0 ? doc_.findBlock(reach.stopAt) : QTextBlock();
    // (A text may stand below QFIXED_MAX pixels: kFlowPageHeight pages.)
    bool stopsBelow = reach.atOnce && !relaidBlock.isValid();
    QFixed stopBelow = resume.y + kPlacedAtOnce;
    QElapsedTimer clock;
    if (reach.milliseconds >= 0) clock.start();
    int placed = 0;
    for (bool first = true; block.isValid(); block = block.next(), first = false) {
      if (!first) {
        constexpr int kClockEvery = 256;  // paragraphs
        const bool timeUp = reach.milliseconds >= 0 && ++placed % kClockEvery == 0 &&
                            clock.elapsed() >= reach.milliseconds;
        const bool due = timeUp || (stopsBelow && f.y > stopBelow);
        if (block == stopBlock || (due && f.OnPageQtCounts())) {
          Leave(block, f, widestBlock, reach, resume.y, tail);
          return;
        }
        if (qAbs(f.y - lastResumeY) > kResumePointsApart) {
          lp.checkPoints.append(
              {f.y, f.frameY, block.position(), f.minimumWidth, f.maximumWidth, f.contentsWidth});
          lastResumeY = f.y;
        }
      }
      const FormatFacts& facts = FactsOf(block);
      if (facts.breakBefore) f.newPage();
      const QFixed maximumBefore = f.maximumWidth;
      f.maximumWidth = 0;
      if (block.isVisible())
        Move(block, facts, previousFormat, left, block == relaidBlock, f);
      if (facts.breakAfter) f.newPage();
      widestBlock = qMax(widestBlock, f.maximumWidth);
      f.maximumWidth = maximumBefore;
      previousFormat = &facts;
      if (reach.atOnce && block == relaidBlock) {
        stopsBelow = true;
        stopBelow = f.y + kPlacedAtOnce;
      }
    }
    // Qt's ending of the flow and of the root frame's layout.
    if (f.maximumWidth == QFIXED_MAX && widestBlock > 0)
      f.maximumWidth = widestBlock;
    else
      f.maximumWidth = qMax(f.maximumWidth, widestBlock);
    lp.currentLazyLayoutPosition = -1;
    CheckPointRecord end{};
    end.y = f.y;
    end.positionInFrame = doc_.characterCount();
    end.minimumWidth = f.minimumWidth;
    end.maximumWidth = f.maximumWidth;
    end.contentsWidth = f.contentsWidth;
    lp.checkPoints.append(end);

    QFixed widestFrame = 0;
    for (QTextFrame* child : rootFrame->childFrames())
      widestFrame = qMax(widestFrame, static_cast<FrameRecord*>(child->layoutData())->size.width);
    const QFixed marginWidth =
        2 * (root.border + root.padding) + root.leftMargin + root.rightMargin;
    lp.idealWidth = (qMax(widestFrame, f.contentsWidth) + marginWidth).toReal();
    const QFixed contentsWidth = root.oldContentsWidth;
    const QFixed actualWidth = qMax(contentsWidth, qMax(widestFrame, f.contentsWidth));
    root.contentsWidth = contentsWidth <= 0 ? contentsWidth : actualWidth;
    root.minimumWidth = f.minimumWidth;
    root.maximumWidth = f.maximumWidth;
    root.size.height = f.y + root.border + root.padding + root.bottomMargin;
    root.size.width = actualWidth + marginWidth;

    tail = {};
    lp.layoutTimer.stop();
    lp.sizeChangedTimer.stop();
    lp.showLayoutProgress = 1;
    const QSizeF size = layout_.dynamicDocumentSize();
    if (size != lp.lastReportedSize) {
      lp.lastReportedSize = size;
      emit layout_.documentSizeChanged(size);
    }
    emit layout_.update(QRectF(0, resume.y.toReal(), qreal(INT_MAX), qreal(INT_MAX)));
  }

 private:
  // Stops before `block`, as a step of Qt's layout of a long text stops:
  // a resume point there, the layout's lazy position at it; the size is
  // told when all is placed. The steps after are this placer's, from the
  // layout's timer, unless `reach` stopped at a change (then they are Qt's).
  void Leave(const QTextBlock& block, const Flow& f, QFixed widestBlock, const Reach& reach, QFixed from,
             TailLeft& tail) {
    LayoutRecord& lp = RecordOf(layout_);
    const int at = block.position();
    lp.checkPoints.append({f.y, f.frameY, at, f.minimumWidth, f.maximumWidth, f.contentsWidth});
    lp.currentLazyLayoutPosition = at;
    lp.sizeChangedTimer.stop();
    if (reach.stopAt >= 0) {
      tail = {};
      HandToQt(lp, layout_);
      return;
    }
    lp.showLayoutProgress = 0;
    // The next step as soon as the events waiting are taken.
    lp.layoutTimer.start(0, &layout_);
    tail.left = true;
    tail.widestParagraph = widestBlock.value();
    emit layout_.update(QRectF(0, from.toReal(), qreal(INT_MAX), (f.y - from).toReal()));
  }

  const FormatFacts& FactsOf(const QTextBlock& block) {
    const int index = block.blockFormatIndex();
    if (index == lastIndex_) return *lastFacts_;
    lastIndex_ = index;
    auto it = facts_.find(index);
    if (it != facts_.end()) return *(lastFacts_ = &it->second);
    FormatFacts facts;
    facts.format = block.blockFormat();
    const QTextBlockFormat& b = facts.format;
    facts.topMargin = Fix(b.topMargin());
    facts.bottomMargin = Fix(b.bottomMargin());
    qreal indent = b.indent();
    if (QTextObject* object = doc_.objectForFormat(b))
      indent += object->format().toListFormat().indent();
    facts.indent = qIsNull(indent) ? QFixed(0) : Fix(indent * dpiScale_ * doc_.indentWidth());
    facts.left = Fix(b.leftMargin());
    facts.right = Fix(b.rightMargin());
    facts.lineHeightType = b.lineHeightType();
    facts.lineHeight = b.lineHeight();
    facts.autoDirection = b.layoutDirection() == Qt::LayoutDirectionAuto;
    facts.breakBefore = b.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    facts.breakAfter = b.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter;
    return *(lastFacts_ = &facts_.emplace(index, std::move(facts)).first->second);
  }

  // Qt's layout of a paragraph it does not lay out again: placed at the
  // flow's height, its lines moved over page ends, the flow's widths taken
  // in. A paragraph whose lines would cross a page end Qt lays out again;
  // its lines are the same (nothing floats), so only their places follow
  // Qt's rule for new lines, as do those of a paragraph `relaid`.
  void Move(const QTextBlock& block, const FormatFacts& facts, const FormatFacts* previous,
            QFixed left, bool relaid, Flow& f) {
    QTextLayout* tl = block.layout();
    if (previous) {
      qreal margin = qMax(facts.topMargin, previous->bottomMargin).toReal();
      if (margin > 0 && hasDevice_) margin *= dpiScale_;
      f.y += Fix(margin);
    }
    QFixed leftMargin = facts.left, rightMargin = facts.right;
    if (facts.indent != 0) {
      const Qt::LayoutDirection dir =
          facts.autoDirection ? block.textDirection() : facts.format.layoutDirection();
      (dir == Qt::RightToLeft ? rightMargin : leftMargin) += facts.indent;
    }
    tl->setPosition(QPointF(left.toReal(), f.y.toReal()));
    const QFixed top = f.y;
    const int lines = tl->lineCount();
    // The paragraph's height as QTextLayout::boundingRect gives it (one
    // line's: its height, which Qt rounds up as the box does).
    const auto height = [&] { return lines == 1 ? tl->lineAt(0).height() : tl->boundingRect().height(); };
    const bool laidOutAgain =
        relaid || (f.pageHeight != QFIXED_MAX && f.absoluteY() + Fix(height()) > f.pageBottom);
    QFixed bottom;
    for (int i = 0; i < lines; ++i) {
      QTextLine line = tl->lineAt(i);
      f.contentsWidth =
          qMax(f.contentsWidth, Fix(line.x() + line.naturalTextWidth()) + rightMargin);
      const LineHeights h = HeightsOf(facts, line, lineScaling_);
      if (laidOutAgain) {
        while (f.pageHeight > 0 && f.absoluteY() + h.breakHeight > f.pageBottom &&
               f.contentHeight() >= h.breakHeight)
          f.newPage();
        line.setPosition(QPointF(line.x(), (f.y - top - h.adjustment).toReal()));
      } else if (f.pageHeight != QFIXED_MAX) {
        if (f.absoluteY() + h.breakHeight > f.pageBottom) f.newPage();
        line.setPosition(QPointF(line.x(), (f.y - h.adjustment).toReal() - tl->position().y()));
      }
      bottom = f.y + h.bottom;
      f.y += h.height;
    }
    f.y = qMax(f.y, bottom);
    const QFixed margins = leftMargin + rightMargin;
    f.minimumWidth = qMax(f.minimumWidth, Fix(tl->minimumWidth()) + margins);
    const QFixed widest = Fix(tl->maximumWidth()) + margins;
    if (widest > 0)
      f.maximumWidth = f.maximumWidth == QFIXED_MAX ? widest : qMax(f.maximumWidth, widest);
  }

  QTextDocumentLayout& layout_;
  QTextDocument& doc_;
  qreal dpiScale_ = 1, lineScaling_ = 1;
  bool hasDevice_ = false;
  std::unordered_map<int, FormatFacts> facts_;
  int lastIndex_ = -1;  // most paragraphs have the format of the one before
  const FormatFacts* lastFacts_ = nullptr;
};

}  // namespace

bool TailCanBeMoved(QTextDocumentLayout& layout, int from, int delta, const TailLeft& tail) {
  if (!RecordsAreQts()) return false;
  QTextDocument& doc = *layout.document();
  const LayoutRecord& lp = RecordOf(layout);
  QTextFrame* rootFrame = doc.rootFrame();
  const auto* root = static_cast<const FrameRecord*>(rootFrame->layoutData());
  if (!root || root->sizeDirty || root->contentsHeight != -1 || !root->floats.isEmpty() ||
      root->position.y != 0)
    return false;
  if (lp.fixedColumnWidth != -1 || lp.checkPoints.isEmpty()) return false;
  // Laid out whole, or up to the text an earlier change left to move, which
  // stands after this change (FollowChange moved its records with it).
  const int last = lp.checkPoints.constLast().positionInFrame;
  if (tail.left ? lp.currentLazyLayoutPosition != last || from >= last
                : lp.currentLazyLayoutPosition != -1 || last + delta != doc.characterCount())
    return false;
  if (doc.pageSize().height() <= 0 ||
      (doc.defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators))
    return false;
  // The records are what the layout reports (its ideal width it would
  // first lay out the text left for).
  if (root->size.toSizeF() != layout.dynamicDocumentSize() ||
      (!tail.left && lp.idealWidth != layout.idealWidth()))
    return false;
  const QTextBlock first = doc.findBlock(from);
  if (!first.isValid()) return false;
  for (QTextFrame* child : rootFrame->childFrames())
    if (child->lastPosition() >= first.position() || !child->layoutData()) return false;
  return true;
}

void LayOutWithMovedTail(QTextDocumentLayout& layout, int from, int length,
                         const std::function<void()>& qtLayout, TailLeft& tail) {
  LayoutRecord& lp = RecordOf(layout);
  // Qt's layout stops at its first resume point past this (as in a step of
  // a long text), and tells no size until the rest is placed.
  lp.currentLazyLayoutPosition = from + length;
  lp.showLayoutProgress = 0;
  qtLayout();
  if (lp.currentLazyLayoutPosition == -1) {
    tail = {};
    return;
  }
  Reach reach;
  reach.atOnce = true;
  TailPlacer(layout).Place(reach, tail);
}

bool PlaceFromParagraph(QTextDocumentLayout& layout, const QTextBlock& block, TailLeft& tail) {
  // Qt's layout of the change would resume at the last point before the
  // paragraph; the points after it are placed again.
  QList<CheckPointRecord>& points = RecordOf(layout).checkPoints;
  if (points.isEmpty() || points.constFirst().positionInFrame > block.position()) return false;
  qsizetype keep = 1;
  while (keep < points.size() && points[keep].positionInFrame <= block.position()) ++keep;
  points.resize(keep);
  Reach reach;
  reach.relaid = block.position();
  reach.atOnce = true;
  TailPlacer(layout).Place(reach, tail);
  return true;
}

void PlaceTailLeft(QTextDocumentLayout& layout, TailLeft& tail, int milliseconds) {
  if (!tail.left) return;
  Reach reach;
  reach.milliseconds = milliseconds;
  reach.goOn = true;
  TailPlacer(layout).Place(reach, tail);
}

bool IsLayoutStep(QTextDocumentLayout& layout, int timerId) {
  return RecordsAreQts() && timerId == RecordOf(layout).layoutTimer.timerId();
}

void FollowChange(QTextDocumentLayout& layout, TailLeft& tail, int from, int removed, int added) {
  if (!tail.left) return;
  LayoutRecord& lp = RecordOf(layout);
  const int left = lp.currentLazyLayoutPosition;
  if (from >= 0 && from + removed < left && !lp.checkPoints.isEmpty() &&
      lp.checkPoints.constLast().positionInFrame == left) {
    // Above the text left: its records move with the change (resume points
    // inside the change are dropped by the change's layout).
    const int delta = added - removed;
    for (CheckPointRecord& p : lp.checkPoints)
      if (p.positionInFrame > from) p.positionInFrame += delta;
    lp.currentLazyLayoutPosition += delta;
    return;
  }
  Reach reach;
  reach.goOn = true;
  if (from >= left) {
    // Within the text left: moved up to the changed paragraph, which Qt's
    // layout of the change goes on from.
    reach.stopAt = layout.document()->findBlock(from).position();
  }
  if (reach.stopAt > left) {
    TailPlacer(layout).Place(reach, tail);
  } else {
    // Over the first paragraph left, or from no position: Qt's layout of
    // the change starts before it and goes on in Qt's steps.
    HandToQt(lp, layout);
  }
  tail = {};
}

void FollowQtsLayout(QTextDocumentLayout& layout, TailLeft& tail) {
  if (!tail.left) return;
  const LayoutRecord& lp = RecordOf(layout);
  if (lp.currentLazyLayoutPosition == -1 || lp.checkPoints.isEmpty() ||
      lp.checkPoints.constLast().positionInFrame != lp.currentLazyLayoutPosition)
    tail = {};
}

int TailLeftFrom(QTextDocumentLayout& layout, const TailLeft& tail) {
  return tail.left ? RecordOf(layout).currentLazyLayoutPosition : INT_MAX;
}

double TailLeftTop(QTextDocumentLayout& layout, const TailLeft& tail) {
  return tail.left ? RecordOf(layout).checkPoints.constLast().y.toReal() : 1e300;
}

#else

bool PlaceFromParagraph(QTextDocumentLayout&, const QTextBlock&, TailLeft&) {
  return false;
}

bool TailCanBeMoved(QTextDocumentLayout&, int, int, const TailLeft&) {
  return false;
}

void LayOutWithMovedTail(QTextDocumentLayout&, int, int, const std::function<void()>& qtLayout, TailLeft&) {
  qtLayout();
}

void PlaceTailLeft(QTextDocumentLayout&, TailLeft&, int) {}

bool IsLayoutStep(QTextDocumentLayout&, int) {
  return false;
}

void FollowChange(QTextDocumentLayout&, TailLeft&, int, int, int) {}

void FollowQtsLayout(QTextDocumentLayout&, TailLeft&) {}

int TailLeftFrom(QTextDocumentLayout&, const TailLeft&) {
  return INT_MAX;
}

double TailLeftTop(QTextDocumentLayout&, const TailLeft&) {
  return 1e300;
}

#endif

}  // namespace richedit
