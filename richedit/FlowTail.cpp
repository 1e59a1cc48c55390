#include "richedit/FlowTail.h"

#include <QtGui/private/qtextdocumentlayout_p.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>

#include "richedit/QtLayoutRecords.h"

#ifdef RICHEDIT_KNOWS_QT_LAYOUT_RECORDS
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
  int currentPage() const { return pageHeight == 0 ? 0 : (absoluteY() / pageHeight).truncate(); }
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

class TailPlacer {
 public:
  explicit TailPlacer(QTextDocumentLayout& layout) : layout_(layout), doc_(*layout.document()) {
    const QPaintDevice* device = layout.paintDevice();
    dpiScale_ = device ? qreal(device->logicalDpiY()) / qreal(qt_defaultDpi()) : 1;
    lineScaling_ = device && device->logicalDpiY() != qt_defaultDpi() ? dpiScale_ : 1;
    hasDevice_ = device != nullptr;
  }

  // Places the paragraphs from Qt's last resume point on, as Qt's layout
  // of the flow goes on from there, and finishes the layout's records. The
  // paragraph at `relaid` (if any) has new lines, which Qt's layout places
  // as lines it lays out.
  void Place(int relaid = -1) {
    LayoutRecord& lp = RecordOf(layout_);
    QTextFrame* rootFrame = doc_.rootFrame();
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

    QTextBlock block = doc_.findBlock(resume.positionInFrame);
    QTextBlock previous = block.previous();
    const FormatFacts* previousFormat = previous.isValid() ? &FactsOf(previous) : nullptr;
    QFixed lastResumeY = resume.y;
    QFixed widestBlock = 0;
    for (bool first = true; block.isValid(); block = block.next(), first = false) {
      if (!first && qAbs(f.y - lastResumeY) > kResumePointsApart) {
        lp.checkPoints.append(
            {f.y, f.frameY, block.position(), f.minimumWidth, f.maximumWidth, f.contentsWidth});
        lastResumeY = f.y;
      }
      const FormatFacts& facts = FactsOf(block);
      if (facts.breakBefore) f.newPage();
      const QFixed maximumBefore = f.maximumWidth;
      f.maximumWidth = 0;
      if (block.isVisible())
        Move(block, facts, previousFormat, left, block.position() == relaid, f);
      if (facts.breakAfter) f.newPage();
      widestBlock = qMax(widestBlock, f.maximumWidth);
      f.maximumWidth = maximumBefore;
      previousFormat = &facts;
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
    const bool laidOutAgain =
        relaid || (f.pageHeight != QFIXED_MAX &&
                   f.absoluteY() + Fix(tl->boundingRect().height()) > f.pageBottom);
    QFixed bottom;
    const int lines = tl->lineCount();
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

bool TailCanBeMoved(QTextDocumentLayout& layout, int from, int delta) {
  if (!RecordsAreQts()) return false;
  QTextDocument& doc = *layout.document();
  const LayoutRecord& lp = RecordOf(layout);
  QTextFrame* rootFrame = doc.rootFrame();
  const auto* root = static_cast<const FrameRecord*>(rootFrame->layoutData());
  if (!root || root->sizeDirty || root->contentsHeight != -1 || !root->floats.isEmpty() ||
      root->position.y != 0)
    return false;
  if (lp.currentLazyLayoutPosition != -1 || lp.fixedColumnWidth != -1 || lp.checkPoints.isEmpty() ||
      lp.checkPoints.constLast().positionInFrame + delta != doc.characterCount())
    return false;
  if (doc.pageSize().height() <= 0 ||
      (doc.defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators))
    return false;
  // The records are what the layout reports.
  if (root->size.toSizeF() != layout.dynamicDocumentSize() || lp.idealWidth != layout.idealWidth())
    return false;
  const QTextBlock first = doc.findBlock(from);
  if (!first.isValid()) return false;
  for (QTextFrame* child : rootFrame->childFrames())
    if (child->lastPosition() >= first.position() || !child->layoutData()) return false;
  return true;
}

void LayOutWithMovedTail(QTextDocumentLayout& layout, int from, int length,
                         const std::function<void()>& qtLayout) {
  LayoutRecord& lp = RecordOf(layout);
  // Qt's layout stops at its first resume point past this (as in a step of
  // a long text), and tells no size until the rest is placed.
  lp.currentLazyLayoutPosition = from + length;
  lp.showLayoutProgress = 0;
  qtLayout();
  if (lp.currentLazyLayoutPosition == -1) return;
  TailPlacer(layout).Place();
}

bool PlaceFromParagraph(QTextDocumentLayout& layout, const QTextBlock& block) {
  // Qt's layout of the change would resume at the last point before the
  // paragraph; the points after it are placed again.
  QList<CheckPointRecord>& points = RecordOf(layout).checkPoints;
  if (points.isEmpty() || points.constFirst().positionInFrame > block.position()) return false;
  qsizetype keep = 1;
  while (keep < points.size() && points[keep].positionInFrame <= block.position()) ++keep;
  points.resize(keep);
  TailPlacer(layout).Place(block.position());
  return true;
}

#else

bool PlaceFromParagraph(QTextDocumentLayout&, const QTextBlock&) {
  return false;
}

bool TailCanBeMoved(QTextDocumentLayout&, int, int) {
  return false;
}

void LayOutWithMovedTail(QTextDocumentLayout&, int, int, const std::function<void()>& qtLayout) {
  qtLayout();
}

#endif

}  // namespace richedit
