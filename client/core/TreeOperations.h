#pragma once
// The rules of the main window's tree commands that need no window: which
// nodes a paste takes, whether a move, paste or drop may go to a target,
// where a drop on a tree row puts the nodes, which descendants take rights
// given to the nodes below one, and the order the server gave the children
// of a node in a fresh tree list.
//
// A move never makes a node its own ancestor: a target that is one of the
// moved nodes or lies below one is refused before anything is sent (the
// server refuses such a node as well, but the tree would then show a move
// that did not happen).
//
// Pure functions over the tree (LibraryTree.h); GUI thread, as the tree.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "client/core/LibraryTree.h"

namespace client {

// A paste takes at most this many cut nodes.
inline constexpr std::size_t kMaxCutNodes = 100;

// Drop modes: the moved nodes as the target's last children, or in front of
// it (the server makes the target their parent either way).
inline constexpr int kDropAsChild = 2;
inline constexpr int kDropBefore = 4;

// The nodes carrying a cut mark, in tree order, at most kMaxCutNodes.
std::vector<TTreeNode*> CollectCutNodes(const TLibraryTree& tree);

enum class TMoveCheck {
  Ok,
  Nothing,         // no node, or no target
  NoParent,        // a node is the root or the recycle bin
  SameParent,      // the target already is the parent of the first node
  OntoMovedNode,   // (paste) the target is a cut node or a cut node's parent
  IntoOwnSubtree,  // the target is a moved node or lies below one
};

// Where nodes dropped or pasted on target go: the recycle bin for the bin
// itself and everything inside it, else the target.
TTreeNode* MoveTarget(const TLibraryTree& tree, TTreeNode* target);

// The checks of a move of nodes (first = the first selected) to target:
// every node has a parent, the target is not the first node's parent, and
// no node would come below itself (checked against MoveTarget).
TMoveCheck CheckMove(const TLibraryTree& tree, const std::vector<TTreeNode*>& nodes,
                     TTreeNode* target);
// A paste: additionally refused when a cut node is the target or a child of it.
TMoveCheck CheckPaste(const TLibraryTree& tree, const std::vector<TTreeNode*>& cut,
                      TTreeNode* target);

// Where a drop lands on a tree row, by the pointer's x against the row: on
// the indent (left of the icon) in front of the node, on the icon or the
// label as its child, elsewhere (right of the label) nowhere (0).
int DropModeAt(int x, int iconLeft, int labelRight);

// The descendants of node that take rights given to the nodes below it, in
// tree order. A protected node whose password was not given in this session
// is left out with everything below it (its subtree is not opened behind its
// password); a node the user may not change (level other than 2) is left out
// but its children are looked at.
struct TRightsTargets {
  std::vector<TTreeNode*> Nodes;
  std::size_t Protected = 0;  // nodes left out behind passwords (subtrees counted)
  std::size_t NoRights = 0;   // nodes left out for the user's level
};
TRightsTargets RightsTargets(const TTreeNode* node, const AnsiString& userId,
                             const std::function<bool(const TTreeNode*)>& unlocked);

// The TIDs of the children of the node parentTid in a tree-index file's
// bytes (its envelope), in the file's order; empty when the file does not
// read or lacks the node.
std::vector<AnsiString> ChildOrderInTreeFile(const std::string& fileBytes,
                                             const AnsiString& parentTid);

}  // namespace client
