#include "client/dialogs/TreeDrop.h"

#include <QDropEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include "client/core/TreeOperations.h"

namespace client {
namespace {

// The icon's left edge and the label's right edge of the row, in viewport
// coordinates. The view's rectangle of the first column starts where the
// indent ends.
void RowEdges(const QTreeWidget& tree, QTreeWidgetItem* item, int& iconLeft, int& labelRight) {
  const QRect rect = tree.visualItemRect(item);
  iconLeft = rect.left();
  const int icon = item->icon(0).isNull() ? 0 : tree.iconSize().isValid() ? tree.iconSize().width()
                                                                           : 16;
  const int text = tree.fontMetrics().horizontalAdvance(item->text(0));
  // The style's margins around the icon and the text.
  labelRight = std::min(rect.right(), iconLeft + icon + text + 12);
}

// Scrolls the tree while a drag rests near its top or bottom edge. Taking
// the drag events from the view also takes its own auto-scroll, without
// which a node out of view could never be a target.
class TDragAutoScroll : public QObject {
 public:
  explicit TDragAutoScroll(QTreeWidget& tree) : QObject(&tree), tree_(tree) {
    setObjectName(QStringLiteral("DragAutoScroll"));
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (!Step()) timer_.stop();
    });
  }
  static TDragAutoScroll& Of(QTreeWidget& tree) {
    auto* s = tree.findChild<TDragAutoScroll*>(QStringLiteral("DragAutoScroll"),
                                               Qt::FindDirectChildrenOnly);
    return s ? *s : *new TDragAutoScroll(tree);
  }
  void Moved(QPoint pos) {
    pos_ = pos;
    if (Step())
      timer_.start();
    else
      timer_.stop();
  }
  void Stop() { timer_.stop(); }

 private:
  // One step toward the edge the pointer is near; false when it is near none
  // or the tree cannot scroll further that way.
  bool Step() {
    if (!tree_.hasAutoScroll()) return false;
    QScrollBar* bar = tree_.verticalScrollBar();
    const int margin = tree_.autoScrollMargin();
    const int height = tree_.viewport()->height();
    int delta = 0;
    if (pos_.y() < margin)
      delta = -bar->singleStep();
    else if (pos_.y() >= height - margin)
      delta = bar->singleStep();
    if (delta == 0) return false;
    const int before = bar->value();
    bar->setValue(before + delta);
    return bar->value() != before;
  }

  QTreeWidget& tree_;
  QTimer timer_;
  QPoint pos_;
};

}  // namespace

int DropModeOn(const QTreeWidget& tree, QTreeWidgetItem* item, QPoint pos) {
  if (!item) return 0;
  int iconLeft = 0, labelRight = 0;
  RowEdges(tree, item, iconLeft, labelRight);
  return DropModeAt(pos.x(), iconLeft, labelRight);
}

QPoint LabelPoint(const QTreeWidget& tree, QTreeWidgetItem* item) {
  int iconLeft = 0, labelRight = 0;
  RowEdges(tree, item, iconLeft, labelRight);
  return QPoint((iconLeft + labelRight) / 2, tree.visualItemRect(item).center().y());
}

bool HandleTreeDragEvent(QTreeWidget& tree, QEvent* event,
                         const std::function<bool(QTreeWidgetItem* over, bool entering)>& accepts,
                         const std::function<void(QTreeWidgetItem* item, int mode)>& drop) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      TDragAutoScroll::Of(tree).Moved(e->position().toPoint());
      if (e->source() == &tree &&
          accepts(tree.itemAt(e->position().toPoint()), event->type() == QEvent::DragEnter))
        e->acceptProposedAction();
      else
        e->ignore();
      return true;
    }
    case QEvent::DragLeave:
      TDragAutoScroll::Of(tree).Stop();
      return false;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      TDragAutoScroll::Of(tree).Stop();
      e->setDropAction(Qt::IgnoreAction);
      e->accept();
      if (e->source() != &tree) return true;
      const QPoint at = e->position().toPoint();
      if (QTreeWidgetItem* item = tree.itemAt(at)) drop(item, DropModeOn(tree, item, at));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace client
