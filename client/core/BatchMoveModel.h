#pragma once
// The batch-move dialog without widgets: a tree of the open library of its
// own (loaded by the main tree's rules), moves of one node among its
// siblings, moves of a group of siblings below another node, and the order
// list that BATCHMOVESORTID sends.
//
// Order list: one "TID=ParentID|position" item per node below the library's
// root, depth first in tree order, joined as comma text. The parent is the
// node's parent in this tree (what the user sees is what is sent), and the
// position counts among the siblings shown here while the places of
// siblings the user may not see (rights level 3) are kept: their slots in
// the parent's original order are skipped, so they keep their positions
// among the others. The root, the recycle bin and all below it are not
// listed.
//
// Not thread-safe: the dialog's thread only. Node pointers are those of
// Tree() and stay valid until the next Load.

#include <string>
#include <unordered_map>
#include <vector>

#include "client/core/LibraryTree.h"

namespace client {

class TBatchMoveModel {
 public:
  // Drop kinds: the moved nodes become the target's last children, or go in
  // front of it.
  static constexpr int kAsLastChildren = 2;
  static constexpr int kBeforeTarget = 4;

  // Builds the tree from the tree-index file's bytes for the user. False
  // when the file does not inflate or parse (the tree is then only the
  // recycle bin).
  bool Load(const std::string& treeFileBytes, const AnsiString& userId);

  TLibraryTree& Tree() { return tree_; }
  // At most one node (the recycle bin) shown: the user may not open the library.
  bool NoRights() const { return tree_.Count() <= 1; }

  // The move buttons for the selection: both need exactly one selected node
  // that has a parent; up needs a previous sibling, down a next one.
  bool CanMoveUp(const std::vector<TTreeNode*>& selection) const;
  bool CanMoveDown(const std::vector<TTreeNode*>& selection) const;
  // The node goes in front of its previous sibling / its next sibling goes
  // in front of it. False (nothing changed) when the button would be disabled.
  bool MoveUp(TTreeNode* node);
  bool MoveDown(TTreeNode* node);

  // Whether a drop on target may be accepted: the drag began with Shift,
  // and target is not the current parent of the first selected node.
  static bool AcceptsDrop(const std::vector<TTreeNode*>& selection, const TTreeNode* target,
                          bool shiftAtPress);
  // Whether the user's rights known from the tree list let the server take
  // such a move: the moved nodes (the first selected node's siblings among
  // the selection) and their new parent (target, or its parent for
  // kBeforeTarget) must be the user's to change (rights level 2). The
  // recycle bin is nobody's: it takes any node the user may change.
  bool RightsAllow(const std::vector<TTreeNode*>& selection, const TTreeNode* target,
                   int kind) const;
  // Moves the selected nodes that are children of the first selected node's
  // parent, in their order, to target (kAsLastChildren or kBeforeTarget).
  // False, nothing changed, when a selected node has no parent, the target is
  // their parent, the target is a selected node or lies below one, or a
  // kBeforeTarget drop names a top-level node (nothing can stand beside the
  // root).
  bool MoveSelected(const std::vector<TTreeNode*>& selection, TTreeNode* target, int kind);

  // The comma text BATCHMOVESORTID carries; "" when there is no root.
  AnsiString OrderList() const;
  // The titles of the nodes of an order list's entries (the refused ones a
  // reply lists), in its order; a node not in the tree by its number.
  std::vector<AnsiString> EntryTitles(const AnsiString& entries) const;

 private:
  TLibraryTree tree_;
  AnsiString userId_;
  // Per parent TID: the 1-based places, in the parent's original order, of
  // children the user cannot see.
  std::unordered_map<AnsiString, std::vector<int>> hiddenPlaces_;
};

}  // namespace client
