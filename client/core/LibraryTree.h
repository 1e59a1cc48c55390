#pragma once
// The library tree without widgets: the nodes of the open library, each
// owning its node record (__TreeNodeInfo), built from the tree-index file
// that GETDBTREE sends (an envelope around XML whose TAVRELTREEROOT holds
// the root node's element; child nodes are the child elements whose
// upper-cased name contains "TREE").
//
// Rules of the load:
// - rights: a node whose open rights give the user level 3 (not listed) is
//   left out with its whole subtree (foundation::GetRightsLevel);
// - deleted nodes (Deleted 1) hang below the synthetic recycle bin
//   ("回收站", TID "-1"), with their descendants;
// - titles and tags are base64 in the file and plain in the records;
// - images: root 0/0, HTML or web-archive node 3/3, rich-text leaf 1/2,
//   node with children 4/5, recycle bin 6/6; a node with a usable own icon
//   carries its bitmap (OwnIcon) for the view's image list; a damaged icon
//   keeps the default images.
//
// The view (Qt tree) mirrors the model through ITreeObserver; it never
// changes the model itself. FindNodeByTID uses a map kept in step with every
// change.
//
// Ownership: the tree owns its nodes, each node its record and children.
// Node pointers stay valid until the node is removed or the tree cleared
// (observers hear of it first). Not thread-safe: the GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/core/NodeIcon.h"
#include "client/core/NodeRecord.h"
#include "foundation/XmlTrans.h"

namespace client {

// Images of the tree's image list.
enum TTreeImage : int {
  kImageRoot = 0,
  kImageDocument = 1,
  kImageDocumentSelected = 2,
  kImageHtml = 3,
  kImageFolder = 4,
  kImageFolderOpen = 5,
  kImageRecycleBin = 6,
  kImageOverlay = 7,
};

class TTreeNode {
 public:
  __TreeNodeInfo* Info() { return info_.get(); }
  const __TreeNodeInfo* Info() const { return info_.get(); }
  TTreeNode* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<TTreeNode>>& Children() const { return children_; }
  bool HasChildren() const { return !children_.empty(); }
  bool IsRecycleBin() const { return info_ && info_->IsRecycleBin(); }

  // The shown text (the title).
  AnsiString Text;
  int ImageIndex = kImageDocument;
  int SelectedIndex = kImageDocumentSelected;
  // The node's own icon when it decoded to a usable bitmap.
  TNodeIconBitmap OwnIcon;
  // View state the rules depend on (kept by the view's events).
  bool Expanded = false;
  bool CutMark = false;

 private:
  friend class TLibraryTree;
  std::unique_ptr<__TreeNodeInfo> info_;
  TTreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> children_;
};

// What the view hears of the model. Every call comes after the change,
// except NodeRemoving (before the node and its subtree go away).
class ITreeObserver {
 public:
  virtual ~ITreeObserver() = default;
  virtual void TreeReset() {}
  virtual void NodeAdded(TTreeNode* node) {}
  virtual void NodeRemoving(TTreeNode* node) {}
  virtual void NodeMoved(TTreeNode* node, TTreeNode* oldParent) {}
  virtual void NodeChanged(TTreeNode* node) {}
};

class TLibraryTree {
 public:
  TLibraryTree();
  ~TLibraryTree();
  TLibraryTree(const TLibraryTree&) = delete;
  TLibraryTree& operator=(const TLibraryTree&) = delete;

  // Not owned; null for none.
  void SetObserver(ITreeObserver* observer) { observer_ = observer; }

  // Rebuilds the tree from the tree-index file's bytes (its envelope) for the
  // user. Always ends with the recycle bin. Answers false when the file does
  // not inflate or parse, holds no tree (TAVRELTREEROOT without a node), or
  // nests nodes deeper than 200 levels; the tree is then only the recycle bin.
  bool LoadTreeFile(const std::string& fileBytes, const AnsiString& userId);
  // The same from the plain XML document.
  bool LoadTreeXml(foundation::TXmlTrans& doc, const AnsiString& userId);
  // Adds the element's node (and its visible subtree) below parent (top
  // level for null), or below the recycle bin when it is deleted. Answers
  // the new node; null when the rights leave it out.
  TTreeNode* AddNodesFromXml(foundation::TXmlNode element, TTreeNode* parent,
                             const AnsiString& userId);
  void Clear();

  // True when more than the recycle bin is visible.
  bool HasVisibleNodes() const;
  const std::vector<std::unique_ptr<TTreeNode>>& TopLevel() const { return top_; }
  TTreeNode* RecycleBin() const { return recycleBin_; }
  // The first top-level node that is not the recycle bin (the library's top
  // node for a user who sees it).
  TTreeNode* FirstNode() const;
  TTreeNode* FindNodeByTID(const AnsiString& tid) const;
  std::size_t Count() const { return count_; }

  // Every node in tree order (a parent before its children, top level first).
  void ForEach(const std::function<void(TTreeNode*)>& fn) const;
  std::vector<TTreeNode*> Nodes() const;

  // Removes the node with its subtree (records freed).
  void RemoveNode(TTreeNode* node);
  // Moves the node with its subtree: as the last child of newParent (null:
  // top level), or before `before` (a child of newParent) when given.
  void MoveNode(TTreeNode* node, TTreeNode* newParent, TTreeNode* before = nullptr);
  // Gives the node another TID (a re-created node), keeping the map in step.
  void SetNodeTID(TTreeNode* node, const AnsiString& tid);
  // Title changed, flags changed, ...: tells the observer.
  void NodeChanged(TTreeNode* node);
  // Default images by the node's kind and children (nothing for the root,
  // the recycle bin, a node without record or with its own icon).
  void SetNodeImage(TTreeNode* node);
  // Makes the recycle bin when there is none; answers it.
  TTreeNode* EnsureRecycleBin();

  // The tree changes a DELETETITLE reply asks for (TITLEOPERT, base64 comma
  // text): listed nodes in the recycle bin are removed, others move there
  // with Deleted 1. The root is never taken.
  void ApplyDeletedTitles(const AnsiString& titleOpert);
  // The tree changes a MOVETITLE reply asks for (TITLEOPERT: the nodes the
  // server moved): every listed node goes below the target as its last
  // child, whatever its former parent, as the server made the target their
  // parent; a listed node that is the target or above it stays. The moved
  // records take the target's TID as ParentID, and a node moved into the
  // recycle bin is marked deleted, one moved out of it not.
  void ApplyMovedTitles(const AnsiString& pid, const AnsiString& titleOpert);
  // Puts the parent's children in the order of tids (the order of a fresh
  // tree list); children not listed follow in their present order.
  void OrderChildren(TTreeNode* parent, const std::vector<AnsiString>& tids);

  // True when `node` is `ancestor` or lies below it.
  static bool IsInSubtree(const TTreeNode* node, const TTreeNode* ancestor);

 private:
  TTreeNode* Insert(std::unique_ptr<TTreeNode> node, TTreeNode* parent, TTreeNode* before);
  std::unique_ptr<TTreeNode> Detach(TTreeNode* node);
  void Index(TTreeNode* node, bool add);
  std::vector<std::unique_ptr<TTreeNode>>& SiblingsOf(TTreeNode* parent);

  std::vector<std::unique_ptr<TTreeNode>> top_;
  TTreeNode* recycleBin_ = nullptr;
  std::unordered_map<AnsiString, TTreeNode*> byTid_;
  std::size_t count_ = 0;
  ITreeObserver* observer_ = nullptr;
  // Set by AddNodesFromXml when a node lies deeper than the load follows.
  bool tooDeep_ = false;
};

}  // namespace client
