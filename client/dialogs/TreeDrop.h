#pragma once
// Where a drop lands on a row of a tree view: on the row's indent in front
// of the node, on its icon or label as its child, right of the label nowhere
// (client/core/TreeOperations.h: DropModeAt). Shared by the main window's
// tree and the batch-move dialog's.
//
// GUI thread only.

#include <QPoint>
#include <functional>

class QEvent;

class QTreeWidget;
class QTreeWidgetItem;

namespace client {

// The drop mode at pos (viewport coordinates) over item; 0 when there is no item.
int DropModeOn(const QTreeWidget& tree, QTreeWidgetItem* item, QPoint pos);
// The viewport point in the middle of the item's label (tests and the
// keyboard use it to name a drop on the label).
QPoint LabelPoint(const QTreeWidget& tree, QTreeWidgetItem* item);

// The drag and drop events of the tree's viewport, for a tree whose items
// move only through its model: only drags that started in this tree are
// taken, over an item `accepts` allows (entering: the drag just came in,
// over: the item under the pointer, maybe null); a drop is taken from the
// view (which moves nothing itself) and handed to `drop` with the item and
// the drop mode there. False for every other event, which the caller handles.
bool HandleTreeDragEvent(QTreeWidget& tree, QEvent* event,
                         const std::function<bool(QTreeWidgetItem* over, bool entering)>& accepts,
                         const std::function<void(QTreeWidgetItem* item, int mode)>& drop);

}  // namespace client
