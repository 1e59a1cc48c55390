/*
 * Builds a widget-free tree of library nodes from the tree-index XML and then applies the server's
 * delete, move and ordering replies to it. Every change keeps the TID map, the node count and the
 * synthetic recycle bin pointer in step. Insert and Detach only relink ownership, while Index adds
 * a whole subtree to, or drops it from, byTid_ and count_. Adding a node therefore pairs Insert
 * with Index(true), removing pairs Index(false) with Detach, and a move needs neither. Loads mute
 * the observer and send one TreeReset at the end; later edits report each change. Walks use
 * explicit stacks, not recursion.
 */
#include "client/core/LibraryTree.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "client/core/ClientTexts.h"
#include "client/core/Protocol.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"

namespace client {

namespace {

// The default passed for the node value is an empty text.
AnsiString FieldOf(foundation::TXmlNode element, const char* name) {
  return foundation::GetNodeValue(foundation::NodeByName(element, name), AnsiString());
}

// The whole text as a number, else the default.
std::int32_t Number(const AnsiString& text, std::int32_t fallback) {
  // For example, "12" gives 12, while "12a", " 3", "" and a value beyond int32 give the fallback.
  // from_chars stops early or reports an error in those cases.
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() ? v : fallback;
}

// Elements nested deeper than this are not followed (a bound against a file
// that nests without end; the XML loader bounds depth as well).
constexpr int kMaxDepth = 200;

}  // namespace

TLibraryTree::TLibraryTree() = default;

// The observer is dropped first, so Clear does not send TreeReset to a view while the tree is
// being destroyed.
TLibraryTree::~TLibraryTree() {
  observer_ = nullptr;
  Clear();
}

// Dropping top_ frees every node, the bin included, so recycleBin_ must be reset with it.
void TLibraryTree::Clear() {
  top_.clear();
  byTid_.clear();
  recycleBin_ = nullptr;
  count_ = 0;
  if (observer_) observer_->TreeReset();
}

std::vector<std::unique_ptr<TTreeNode>>& TLibraryTree::SiblingsOf(TTreeNode* parent) {
  return parent ? parent->children_ : top_;
}

// Walks the whole subtree. emplace keeps an existing entry, so for a duplicate TID the node
// indexed first is the one FindNodeByTID answers. On removal, an entry is erased only when it
// points at this node, so a duplicate's removal leaves the other node findable. Removing a subtree
// that holds the bin also clears recycleBin_.
void TLibraryTree::Index(TTreeNode* node, bool add) {
  std::vector<TTreeNode*> stack{node};
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    if (add) {
      ++count_;
      if (n->info_) byTid_.emplace(n->info_->TID, n);
    } else {
      --count_;
      if (n->info_) {
        auto it = byTid_.find(n->info_->TID);
        if (it != byTid_.end() && it->second == n) byTid_.erase(it);
      }
      if (n == recycleBin_) recycleBin_ = nullptr;
    }
    for (auto& c : n->children_) stack.push_back(c.get());
  }
}

// When before is not among the siblings, find_if gives end and the node is appended. Insert
// neither indexes nor notifies.
TTreeNode* TLibraryTree::Insert(std::unique_ptr<TTreeNode> node, TTreeNode* parent,
                                TTreeNode* before) {
  auto& siblings = SiblingsOf(parent);
  node->parent_ = parent;
  TTreeNode* raw = node.get();
  auto at = siblings.end();
  if (before)
    at = std::find_if(siblings.begin(), siblings.end(),
                      [before](const auto& p) { return p.get() == before; });
  siblings.insert(at, std::move(node));
  return raw;
}

// Answers null when the node is not among its parent's children. Discarding the returned pointer
// frees the whole subtree.
std::unique_ptr<TTreeNode> TLibraryTree::Detach(TTreeNode* node) {
  auto& siblings = SiblingsOf(node->parent_);
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [node](const auto& p) { return p.get() == node; });
  if (it == siblings.end()) return nullptr;
  std::unique_ptr<TTreeNode> owned = std::move(*it);
  siblings.erase(it);
  owned->parent_ = nullptr;
  return owned;
}

// The bin always goes in as the last top-level node, is indexed, and is announced only when an
// observer is set. During loads there is none.
TTreeNode* TLibraryTree::EnsureRecycleBin() {
  if (recycleBin_) return recycleBin_;
  auto bin = std::make_unique<TTreeNode>();
  bin->info_ = std::make_unique<__TreeNodeInfo>();
  bin->info_->Style = 0;
  bin->info_->TID = kRecycleBinTID;
  bin->Text = A("回收站");
  bin->ImageIndex = bin->SelectedIndex = kImageRecycleBin;
  recycleBin_ = Insert(std::move(bin), nullptr, nullptr);
  Index(recycleBin_, true);
  if (observer_) observer_->NodeAdded(recycleBin_);
  return recycleBin_;
}

// Empty bytes leave the stream empty, which takes the failure path. There the observer is muted
// while the tree becomes the bin alone, and the view hears a single reset.
bool TLibraryTree::LoadTreeFile(const std::string& fileBytes, const AnsiString& userId) {
  platform::TMemoryStream s;
  if (!fileBytes.empty()) s.Write(fileBytes.data(), static_cast<std::int64_t>(fileBytes.size()));
  foundation::DecompressStream(&s);
  foundation::TXmlTrans doc;
  if (s.Size() == 0 || !doc.LoadFromStream(&s)) {
    ITreeObserver* o = observer_;
    observer_ = nullptr;
    Clear();
    EnsureRecycleBin();
    observer_ = o;
    if (observer_) observer_->TreeReset();
    return false;
  }
  return LoadTreeXml(doc, userId);
}

bool TLibraryTree::LoadTreeXml(foundation::TXmlTrans& doc, const AnsiString& userId) {
  // The view hears one reset at the end instead of every node.
  ITreeObserver* o = observer_;
  observer_ = nullptr;
  Clear();
  const foundation::TXmlNode treeRoot =
      foundation::NodeByName(doc.GetXmlRoot(), foundation::TAVRELTREEROOT);
  // Only the first element child is read; text and comment nodes are skipped. A missing
  // TAVRELTREEROOT gives an empty node whose first_child is empty too, so nothing is read.
  foundation::TXmlNode first = treeRoot.first_child();
  while (first && first.type() != pugi::node_element) first = first.next_sibling();
  // Reset for each load, because AddNodesFromXml only ever sets it.
  tooDeep_ = false;
  if (first) AddNodesFromXml(first, nullptr, userId);
  // A list without the tree, or nested deeper than any library is, was not
  // read: a tree shown without its lower levels would look whole.
  const bool read = first && !tooDeep_;
  // The observer is still null here, so the partial tree is dropped without the view hearing of
  // it.
  if (!read) Clear();
  EnsureRecycleBin();
  observer_ = o;
  if (observer_) observer_->TreeReset();
  return read;
}

// Depth-first walk with a stack of (element, tree parent, depth). The root element has depth 0.
TTreeNode* TLibraryTree::AddNodesFromXml(foundation::TXmlNode element, TTreeNode* parent,
                                         const AnsiString& userId) {
  struct Item {
    foundation::TXmlNode element;
    TTreeNode* parent;
    int depth;
  };
  TTreeNode* first = nullptr;
  std::vector<Item> stack{{element, parent, 0}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const foundation::TXmlNode e = item.element;
    const AnsiString rights = FieldOf(e, "OpenRights");
    // Children are pushed only after a node is added, so skipping here also drops the whole
    // subtree.
    if (foundation::GetRightsLevel(rights, userId) == 3) continue;
    auto info = std::make_unique<__TreeNodeInfo>();
    info->TID = FieldOf(e, "TID");
    info->ParentID = FieldOf(e, "ParentID");
    info->Title = platform::Base64Decode(FieldOf(e, "Title"));
    // A missing or non-numeric Style counts as 1, which gets the rich-text document images.
    info->Style = Number(FieldOf(e, "Style"), 1);
    info->OpenRights = rights;
    info->ModifyUser = FieldOf(e, "ModifyUser");
    info->Deleted = Number(FieldOf(e, "Deleted"), 0);
    info->AdjunctSize = Number(FieldOf(e, "AdjunctSize"), 0);
    info->PassWord = FieldOf(e, "PassWord");
    info->NodeIcon = FieldOf(e, "NodeIcon");
    info->Tag = platform::Base64Decode(FieldOf(e, "Tag"));
    info->BookMarks = FieldOf(e, "BookMarks");
    info->SortID = FieldOf(e, "SortID");
    info->KeepField1 = FieldOf(e, "KeepField1");
    info->KeepField2 = FieldOf(e, "KeepField2");
    info->KeepField3 = FieldOf(e, "KeepField3");
    info->KeepField4 = FieldOf(e, "KeepField4");
    // The synthetic bin's id is the client's own.
    if (info->TID == kRecycleBinTID) continue;

    auto node = std::make_unique<TTreeNode>();
    node->Text = info->Title;
    const bool deleted = info->Deleted == 1;
    node->info_ = std::move(info);
    const __TreeNodeInfo& rec = *node->info_;
    if (rec.IsRoot()) {
      node->ImageIndex = node->SelectedIndex = kImageRoot;
    } else if (rec.Style == 2 || rec.Style == 3) {
      node->ImageIndex = node->SelectedIndex = kImageHtml;
    } else {
      node->ImageIndex = kImageDocument;
      node->SelectedIndex = kImageDocumentSelected;
    }
    node->OwnIcon = DecodeNodeIcon(rec.NodeIcon);
    // A deleted node goes below the bin whatever its file parent is. Its children are pushed with
    // it as parent, so they follow it into the bin.
    TTreeNode* treeParent = deleted ? EnsureRecycleBin() : item.parent;
    TTreeNode* added = Insert(std::move(node), treeParent, nullptr);
    Index(added, true);
    if (!first) first = added;
    if (observer_) observer_->NodeAdded(added);
    // Nodes down to depth 200 are read. tooDeep_ is set only when a node at that depth has a TREE
    // child, so a leaf at depth 200 still loads.
    if (item.depth >= kMaxDepth) {
      for (foundation::TXmlNode c = e.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element &&
            platform::UpperCase(c.name()).find(foundation::TREE) != std::string::npos)
          tooDeep_ = true;
    } else {
      // Children in document order: pushed in reverse.
      std::vector<foundation::TXmlNode> kids;
      // A child counts when its upper-cased name contains foundation::TREE.
      for (foundation::TXmlNode c = e.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element &&
            platform::UpperCase(c.name()).find(foundation::TREE) != std::string::npos)
          kids.push_back(c);
      // Pushing in reverse makes the pops, and so the appends to each parent, follow document
      // order.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        stack.push_back({*it, added, item.depth + 1});
    }
    // Images by children are set once the subtree is in: after the loop.
  }
  // Parents first, so every node is final when the view hears of it.
  if (first) {
    // Collects first's subtree parents first. Nodes that were placed in the bin are not under
    // first, so the bin's direct children are handled separately below.
    std::vector<TTreeNode*> all;
    std::vector<TTreeNode*> todo{first};
    while (!todo.empty()) {
      TTreeNode* n = todo.back();
      todo.pop_back();
      all.push_back(n);
      for (auto& c : n->children_) todo.push_back(c.get());
    }
    for (TTreeNode* n : all) SetNodeImage(n);
    if (recycleBin_)
      for (auto& c : recycleBin_->children_) SetNodeImage(c.get());
  }
  return first;
}

bool TLibraryTree::HasVisibleNodes() const {
  for (const auto& n : top_)
    if (n.get() != recycleBin_) return true;
  // With only the bin at top level, the tree counts as visible only when the bin holds something.
  return recycleBin_ && recycleBin_->HasChildren();
}

TTreeNode* TLibraryTree::FirstNode() const {
  for (const auto& n : top_)
    if (n.get() != recycleBin_) return n.get();
  return nullptr;
}

TTreeNode* TLibraryTree::FindNodeByTID(const AnsiString& tid) const {
  const auto it = byTid_.find(tid);
  return it == byTid_.end() ? nullptr : it->second;
}

void TLibraryTree::ForEach(const std::function<void(TTreeNode*)>& fn) const {
  for (TTreeNode* n : Nodes()) fn(n);
}

// Preorder walk. Pushing siblings in reverse keeps their order in the result, and the top-level
// bin is included where it stands. ForEach calls fn over this list, which is taken before the
// first call.
std::vector<TTreeNode*> TLibraryTree::Nodes() const {
  std::vector<TTreeNode*> out;
  std::vector<TTreeNode*> stack;
  for (auto it = top_.rbegin(); it != top_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it)
      stack.push_back(it->get());
  }
  return out;
}

void TLibraryTree::RemoveNode(TTreeNode* node) {
  if (!node) return;
  // The observer is told before anything changes. Index(false) then runs while the subtree is
  // still linked.
  if (observer_) observer_->NodeRemoving(node);
  TTreeNode* parent = node->parent_;
  Index(node, false);
  Detach(node);  // freed here with its records
  // Refreshes the parent's images. For example, a folder that lost its last child goes back from
  // 4/5 to 1/2, or to 3/3 for Style 2 or 3.
  if (parent) SetNodeImage(parent);
}

void TLibraryTree::MoveNode(TTreeNode* node, TTreeNode* newParent, TTreeNode* before) {
  // Refused when newParent is the node or lies below it, since the move would cut the subtree off
  // from the tree. A null newParent means top level.
  if (!node || IsInSubtree(newParent, node)) return;
  TTreeNode* oldParent = node->parent_;
  std::unique_ptr<TTreeNode> owned = Detach(node);
  if (!owned) return;
  Insert(std::move(owned), newParent, before);
  if (oldParent) SetNodeImage(oldParent);
  if (newParent) SetNodeImage(newParent);
  // No reindexing is needed: the subtree stays in the tree and keeps its TIDs.
  if (observer_) observer_->NodeMoved(node, oldParent);
}

void TLibraryTree::SetNodeTID(TTreeNode* node, const AnsiString& tid) {
  if (!node || !node->info_) return;
  // The old entry is erased only when it points at this node. emplace then leaves an entry another
  // node already holds for tid in place.
  auto it = byTid_.find(node->info_->TID);
  if (it != byTid_.end() && it->second == node) byTid_.erase(it);
  node->info_->TID = tid;
  byTid_.emplace(tid, node);
  NodeChanged(node);
}

void TLibraryTree::NodeChanged(TTreeNode* node) {
  if (node && observer_) observer_->NodeChanged(node);
}

void TLibraryTree::SetNodeImage(TTreeNode* node) {
  if (!node || !node->info_ || node == recycleBin_ || node->info_->IsRoot()) return;
  // A node with its own icon keeps its images whatever its children.
  if (!node->info_->NodeIcon.empty()) return;
  int image, selected;
  if (node->HasChildren()) {
    image = kImageFolder;
    selected = kImageFolderOpen;
  } else if (node->info_->Style == 2 || node->info_->Style == 3) {
    image = selected = kImageHtml;
  } else {
    image = kImageDocument;
    selected = kImageDocumentSelected;
  }
  // The observer hears only of an actual change of images.
  if (image != node->ImageIndex || selected != node->SelectedIndex) {
    node->ImageIndex = image;
    node->SelectedIndex = selected;
    NodeChanged(node);
  }
}

bool TLibraryTree::IsInSubtree(const TTreeNode* node, const TTreeNode* ancestor) {
  // Walks up through parent_. A null node answers false.
  for (const TTreeNode* n = node; n; n = n->parent_)
    if (n == ancestor) return true;
  return false;
}

void TLibraryTree::ApplyDeletedTitles(const AnsiString& titleOpert) {
  if (titleOpert.empty()) return;
  const auto list = DecodeTitleList(titleOpert);
  const std::set<AnsiString> ids(list.begin(), list.end());
  // Targets are collected first, because removing or moving nodes during the walk would change the
  // list being walked.
  std::vector<TTreeNode*> taken;
  for (TTreeNode* n : Nodes())
    if (n->info_ && !n->info_->IsRoot() && n != recycleBin_ && ids.count(n->info_->TID))
      taken.push_back(n);
  for (TTreeNode* n : taken) {
    // A node removed with an ancestor taken earlier is gone already.
    if (FindNodeByTID(n->info_ ? n->info_->TID : AnsiString()) != n) continue;
    // A node already marked deleted is removed for good; any other is marked deleted and moved
    // into the bin.
    if (n->info_->Deleted == 1) {
      RemoveNode(n);
    } else {
      TTreeNode* bin = EnsureRecycleBin();
      // Skips the node when the bin is that node or lies below it.
      if (IsInSubtree(bin, n)) continue;
      n->info_->Deleted = 1;
      MoveNode(n, bin);
    }
  }
}

void TLibraryTree::ApplyMovedTitles(const AnsiString& pid, const AnsiString& titleOpert) {
  if (titleOpert.empty()) return;
  const auto list = DecodeTitleList(titleOpert);
  TTreeNode* target = FindNodeByTID(pid);
  // An empty list or an unknown target changes nothing.
  if (list.empty() || !target) return;
  const bool intoBin = target == recycleBin_;
  std::set<TTreeNode*> oldParents;
  for (const AnsiString& tid : list) {
    TTreeNode* n = FindNodeByTID(tid);
    // Skips unknown TIDs, the bin itself, and the target or any node above it, because moving one
    // of these under the target would cut the subtree off.
    if (!n || !n->info_ || n == recycleBin_ || IsInSubtree(target, n)) continue;
    if (n->parent_) oldParents.insert(n->parent_);
    MoveNode(n, target);
    n->info_->ParentID = pid;
    // A node moved directly into the bin gets 1. A node moved below a node inside the bin keeps
    // its flag. A node moved anywhere else gets 0, which restores a node taken out of the bin.
    n->info_->Deleted = intoBin ? 1 : (IsInSubtree(target, recycleBin_) ? n->info_->Deleted : 0);
    NodeChanged(n);
  }
  // Old parents are refreshed once each, after every move, because the set drops repeats.
  for (TTreeNode* p : oldParents) SetNodeImage(p);
  SetNodeImage(target);
}

void TLibraryTree::OrderChildren(TTreeNode* parent, const std::vector<AnsiString>& tids) {
  if (!parent || tids.empty()) return;
  auto& children = parent->children_;
  std::unordered_map<AnsiString, std::size_t> rank;
  // For a TID listed twice, emplace keeps the first position.
  for (std::size_t i = 0; i < tids.size(); ++i) rank.emplace(tids[i], i);
  const auto rankOf = [&](const std::unique_ptr<TTreeNode>& n) {
    // Children without a record or not listed rank tids.size(), so they sort after the listed
    // ones. stable_sort keeps their present order: children A, B, C with tids {C, A} become C, A,
    // B.
    if (!n->info_) return tids.size();
    const auto it = rank.find(n->info_->TID);
    return it == rank.end() ? tids.size() : it->second;
  };
  std::vector<TTreeNode*> before;
  for (const auto& c : children) before.push_back(c.get());
  std::stable_sort(children.begin(), children.end(),
                   [&](const auto& a, const auto& b) { return rankOf(a) < rankOf(b); });
  bool changed = false;
  // Compares with the order before the sort to decide whether anything moved.
  for (std::size_t i = 0; i < children.size(); ++i) changed = changed || children[i].get() != before[i];
  if (!changed || !observer_) return;
  // Each child is reported, with its parent as oldParent, and only when the order changed. The
  // sort still happens when no observer is set.
  for (const auto& c : children) observer_->NodeMoved(c.get(), parent);
}

}  // namespace client
