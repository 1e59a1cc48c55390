/*
 * Keeps its own library tree, loaded from the tree-index bytes, and rereads the same bytes to
 * record, per parent TID, the places of children this user cannot see. The move calls change only
 * this tree through MoveNode. OrderList walks the tree depth first and numbers each parent's
 * children, skipping the recorded hidden places, so the sent positions leave those places free.
 * Load must come first: it sets the user id that RightsAllow checks and the hidden places that
 * OrderList uses.
 */
#include "client/core/BatchMoveModel.h"

#include <algorithm>

#include "client/core/TreeListFile.h"
#include "foundation/RightsLevel.h"
#include "platform/AnsiCase.h"
#include "platform/StringList.h"

namespace client {
namespace {

// Finds the node among its parent's children by pointer. It answers null past either end or when
// the node is missing. The caller must pass a node that has a parent.
TTreeNode* Sibling(TTreeNode* node, int step) {
  const auto& siblings = node->Parent()->Children();
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() != node) continue;
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + step;
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(siblings.size())) return nullptr;
    return siblings[static_cast<std::size_t>(j)].get();
  }
  return nullptr;
}

bool SingleWithParent(const std::vector<TTreeNode*>& selection) {
  return selection.size() == 1 && selection[0] && selection[0]->Parent();
}

}  // namespace

bool TBatchMoveModel::Load(const std::string& treeFileBytes, const AnsiString& userId) {
  // Cleared before parsing, so a failed load leaves no places from an earlier library.
  hiddenPlaces_.clear();
  userId_ = userId;
  const bool loaded = tree_.LoadTreeFile(treeFileBytes, userId);
  if (!loaded) return false;
  // The places of the children the user cannot see, from the file again.
  foundation::TXmlTrans doc;
  // If the file cannot be read a second time, the loaded tree still counts; it just has no hidden
  // places.
  if (!ReadTreeListFile(treeFileBytes, doc)) return true;
  std::vector<foundation::TXmlNode> stack;
  if (const foundation::TXmlNode top = TopNodeElement(doc)) stack.push_back(top);
  while (!stack.empty()) {
    const foundation::TXmlNode e = stack.back();
    stack.pop_back();
    const AnsiString tid = NodeField(e, "TID");
    int place = 0;
    // Places count every non-deleted child in file order, visible or not. For children visible,
    // hidden, visible, the places are 1, 2 and 3, and the parent's list holds 2. Each list grows
    // in ascending order, which the binary_search in OrderList needs.
    for (foundation::TXmlNode c = e.first_child(); c; c = c.next_sibling()) {
      if (!IsNodeElement(c)) continue;
      // Deleted children hang in the recycle bin and keep no place here.
      if (NodeField(c, "Deleted") == "1") continue;
      ++place;
      // A hidden child is not pushed, so nothing below it is visited.
      if (foundation::GetRightsLevel(NodeField(c, "OpenRights"), userId) == 3)
        hiddenPlaces_[tid].push_back(place);
      else
        stack.push_back(c);
    }
  }
  return true;
}

bool TBatchMoveModel::CanMoveUp(const std::vector<TTreeNode*>& selection) const {
  return SingleWithParent(selection) && Sibling(selection[0], -1);
}

bool TBatchMoveModel::CanMoveDown(const std::vector<TTreeNode*>& selection) const {
  return SingleWithParent(selection) && Sibling(selection[0], 1);
}

bool TBatchMoveModel::MoveUp(TTreeNode* node) {
  if (!CanMoveUp({node})) return false;
  tree_.MoveNode(node, node->Parent(), Sibling(node, -1));
  return true;
}

bool TBatchMoveModel::MoveDown(TTreeNode* node) {
  if (!CanMoveDown({node})) return false;
  // The next sibling is moved in front of this node, since MoveNode places a node in front of
  // another.
  tree_.MoveNode(Sibling(node, 1), node->Parent(), node);
  return true;
}

bool TBatchMoveModel::AcceptsDrop(const std::vector<TTreeNode*>& selection,
                                  const TTreeNode* target, bool shiftAtPress) {
  return shiftAtPress && target && !selection.empty() && selection[0] &&
         selection[0]->Parent() != target;
}

bool TBatchMoveModel::RightsAllow(const std::vector<TTreeNode*>& selection, const TTreeNode* target,
                                  int kind) const {
  if (selection.empty() || !selection[0] || !selection[0]->Parent() || !target) return false;
  const auto mayChange = [this](const TTreeNode* n) {
    return n && n->Info() && foundation::GetRightsLevel(n->Info()->OpenRights, userId_) == 2;
  };
  // Any kind other than kBeforeTarget takes the target itself as the new parent.
  const TTreeNode* parent = kind == kBeforeTarget ? target->Parent() : target;
  if (!parent) return false;
  if (!parent->IsRecycleBin() && !mayChange(parent)) return false;
  // Only selected nodes that are siblings of the first one are checked, the same set that
  // MoveSelected moves.
  for (const auto& child : selection[0]->Parent()->Children())
    if (std::find(selection.begin(), selection.end(), child.get()) != selection.end() &&
        !mayChange(child.get()))
      return false;
  return true;
}

bool TBatchMoveModel::MoveSelected(const std::vector<TTreeNode*>& selection, TTreeNode* target,
                                   int kind) {
  if (selection.empty() || !target) return false;
  if (kind != kAsLastChildren && kind != kBeforeTarget) return false;
  for (const TTreeNode* n : selection) {
    if (!n || !n->Parent()) return false;
    if (TLibraryTree::IsInSubtree(target, n)) return false;
  }
  TTreeNode* oldParent = selection[0]->Parent();
  if (oldParent == target) return false;
  if (kind == kBeforeTarget && !target->Parent()) return false;
  // The first selected node's siblings that are selected, in their order.
  std::vector<TTreeNode*> moving;
  // The order comes from the parent's children, not from the selection. A selection of C then A
  // moves A first, so both kinds keep A before C.
  for (const auto& child : oldParent->Children())
    if (std::find(selection.begin(), selection.end(), child.get()) != selection.end())
      moving.push_back(child.get());
  for (TTreeNode* n : moving) {
    if (kind == kAsLastChildren)
      tree_.MoveNode(n, target);
    else
      tree_.MoveNode(n, target->Parent(), target);
  }
  return true;
}

AnsiString TBatchMoveModel::OrderList() const {
  TTreeNode* root = tree_.FirstNode();
  if (!root) return AnsiString();
  platform::TStringList lines;
  struct Level {
    TTreeNode* parent;
    std::size_t next;
    int slot;
  };
  // Slots start at 1 under the root; the root itself gets no line.
  std::vector<Level> stack{{root, 0, 1}};
  while (!stack.empty()) {
    Level& level = stack.back();
    const auto& children = level.parent->Children();
    if (level.next >= children.size()) {
      stack.pop_back();
      continue;
    }
    TTreeNode* child = children[level.next++].get();
    const AnsiString& parentTid = level.parent->Info()->TID;
    const auto hidden = hiddenPlaces_.find(parentTid);
    // Consecutive hidden places are all skipped. With hidden {2, 3} and visible X and Y, X gets 1
    // and Y gets 4.
    if (hidden != hiddenPlaces_.end())
      while (std::binary_search(hidden->second.begin(), hidden->second.end(), level.slot))
        ++level.slot;
    lines.Add(child->Info()->TID + "=" + parentTid + "|" + std::to_string(level.slot++));
    // The child's subtree is listed before its later siblings. The level reference is not used
    // after this push, which may move the stack's storage.
    if (child->HasChildren()) stack.push_back({child, 0, 1});
  }
  return lines.CommaText();
}

std::vector<AnsiString> TBatchMoveModel::EntryTitles(const AnsiString& entries) const {
  platform::TStringList list;
  list.SetCommaText(entries);
  std::vector<AnsiString> titles;
  for (int i = 0; i < list.Count(); ++i) {
    const AnsiString& entry = list[i];
    // The TID is the text before '='. An entry without '=' is taken whole, because find gives
    // npos.
    const AnsiString tid = entry.substr(0, entry.find('='));
    const TTreeNode* node = tree_.FindNodeByTID(tid);
    titles.push_back(node ? node->Text : "TID " + tid);
  }
  return titles;
}

}  // namespace client
