#pragma once
// Where a drop lands on a row of a tree view: on the row's indent in front
// of the node, on its icon or label as its child, right of the label nowhere
// (client/core/TreeOperations.h: DropModeAt). Shared by the main window's
// tree and the batch-move dialog's.
//
// GUI thread only.

#include <QPoint>

class QTreeWidget;
class QTreeWidgetItem;

namespace client {

// The drop mode at pos (viewport coordinates) over item; 0 when there is no item.
int DropModeOn(const QTreeWidget& tree, QTreeWidgetItem* item, QPoint pos);
// The viewport point in the middle of the item's label (tests and the
// keyboard use it to name a drop on the label).
QPoint LabelPoint(const QTreeWidget& tree, QTreeWidgetItem* item);

}  // namespace client
