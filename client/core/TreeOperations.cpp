/*
 * Rules for the tree commands that work on TLibraryTree nodes alone, with no window. CheckPaste
 * adds its own refusals and then hands over to CheckMove. CheckMove compares against the effective
 * target from MoveTarget, so a drop anywhere inside the recycle bin is judged as a drop on the
 * bin. RightsTargets and ChildOrderInTreeFile walk with an explicit stack rather than recursion.
 */
#include "client/core/TreeOperations.h"

#include <algorithm>

#include "client/core/TreeListFile.h"
#include "foundation/RightsLevel.h"
#include "platform/AnsiCase.h"

namespace client {

std::vector<TTreeNode*> CollectCutNodes(const TLibraryTree& tree) {
  std::vector<TTreeNode*> out;
  for (TTreeNode* n : tree.Nodes()) {
    if (!n->CutMark) continue;
    out.push_back(n);
    // The loop stops at the limit, so marked nodes past the kMaxCutNodes-th in tree order are not
    // taken.
    if (out.size() == kMaxCutNodes) break;
  }
  return out;
}

TTreeNode* MoveTarget(const TLibraryTree& tree, TTreeNode* target) {
  TTreeNode* bin = tree.RecycleBin();
  // Any target inside the bin is redirected to the bin, so a drop on a node deep in the bin lands
  // at the bin's top level.
  if (target && bin && TLibraryTree::IsInSubtree(target, bin)) return bin;
  return target;
}

TMoveCheck CheckMove(const TLibraryTree& tree, const std::vector<TTreeNode*>& nodes,
                     TTreeNode* target) {
  if (nodes.empty() || !target || !target->Info()) return TMoveCheck::Nothing;
  for (const TTreeNode* n : nodes)
    if (!n || !n->Parent() || !n->Info()) return TMoveCheck::NoParent;
  TTreeNode* effective = MoveTarget(tree, target);
  // Only the first node's parent is compared. Checking against both target and effective also
  // catches a node already directly in the bin when the drop was on something inside the bin.
  if (nodes.front()->Parent() == target || nodes.front()->Parent() == effective)
    return TMoveCheck::SameParent;
  for (const TTreeNode* n : nodes)
    if (TLibraryTree::IsInSubtree(effective, n)) return TMoveCheck::IntoOwnSubtree;
  return TMoveCheck::Ok;
}

TMoveCheck CheckPaste(const TLibraryTree& tree, const std::vector<TTreeNode*>& cut,
                      TTreeNode* target) {
  if (cut.empty() || !target) return TMoveCheck::Nothing;
  // This runs before CheckMove, so pasting onto a cut node's parent reports OntoMovedNode rather
  // than SameParent.
  for (const TTreeNode* n : cut)
    if (n == target || n->Parent() == target) return TMoveCheck::OntoMovedNode;
  return CheckMove(tree, cut, target);
}

int DropModeAt(int x, int iconLeft, int labelRight) {
  // Example with iconLeft 40 and labelRight 120: x 30 gives kDropBefore, x 40 and x 120 give
  // kDropAsChild, and x 121 gives 0.
  if (x < iconLeft) return kDropBefore;
  if (x <= labelRight) return kDropAsChild;
  return 0;
}

TRightsTargets RightsTargets(const TTreeNode* node, const AnsiString& userId,
                             const std::function<bool(const TTreeNode*)>& unlocked) {
  TRightsTargets out;
  if (!node) return out;
  // Counts n and every node below it, so a locked subtree can be reported as protected without
  // being entered by the main walk.
  const auto countSubtree = [](const TTreeNode* n) {
    std::size_t count = 0;
    std::vector<const TTreeNode*> stack{n};
    while (!stack.empty()) {
      const TTreeNode* m = stack.back();
      stack.pop_back();
      ++count;
      for (const auto& c : m->Children()) stack.push_back(c.get());
    }
    return count;
  };
  std::vector<TTreeNode*> stack;
  // Children are pushed in reverse so the first child pops first, which gives pre-order; node
  // itself is never a target.
  for (auto it = node->Children().rbegin(); it != node->Children().rend(); ++it)
    stack.push_back(it->get());
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    const __TreeNodeInfo* info = n->Info();
    // A node without info, or the recycle bin, is skipped along with everything below it, because
    // its children are never pushed.
    if (!info || n->IsRecycleBin()) continue;
    // A password node counts as unlocked only when the callback says so; an empty callback treats
    // every password node as locked.
    if (info->HasPassword() && !(unlocked && unlocked(n))) {
      out.Protected += countSubtree(n);
      continue;
    }
    // Only level 2 makes a node a target. Any other level counts as NoRights, but the node's
    // children are still pushed.
    if (foundation::GetRightsLevel(info->OpenRights, userId) == 2)
      out.Nodes.push_back(n);
    else
      ++out.NoRights;
    for (auto it = n->Children().rbegin(); it != n->Children().rend(); ++it)
      stack.push_back(it->get());
  }
  return out;
}

std::vector<AnsiString> ChildOrderInTreeFile(const std::string& fileBytes,
                                             const AnsiString& parentTid) {
  std::vector<AnsiString> out;
  foundation::TXmlTrans doc;
  if (!ReadTreeListFile(fileBytes, doc)) return out;
  std::vector<foundation::TXmlNode> stack;
  // Depth-first search from the top node's element. Each popped element is either parentTid's own
  // element, whose node children give the answer, or an element whose node children are pushed to
  // be searched.
  if (const foundation::TXmlNode top = TopNodeElement(doc)) stack.push_back(top);
  while (!stack.empty()) {
    const foundation::TXmlNode e = stack.back();
    stack.pop_back();
    // Field elements are passed over by IsNodeElement, so only the child nodes' TIDs are
    // collected, in file order.
    const bool found = NodeField(e, "TID") == parentTid;
    for (foundation::TXmlNode c = e.first_child(); c; c = c.next_sibling()) {
      if (!IsNodeElement(c)) continue;
      if (found)
        out.push_back(NodeField(c, "TID"));
      else
        stack.push_back(c);
    }
    // The first element whose TID matches ends the search, so a later element with the same TID is
    // never read.
    if (found) break;
  }
  return out;
}

}  // namespace client
