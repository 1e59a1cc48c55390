#include "client/dialogs/TreeDrop.h"

#include <QDropEvent>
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
      if (e->source() == &tree &&
          accepts(tree.itemAt(e->position().toPoint()), event->type() == QEvent::DragEnter))
        e->acceptProposedAction();
      else
        e->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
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
