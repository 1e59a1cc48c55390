#pragma once
// A tree-index reader written from the client's tree rules, for tests that
// check what a client would show of a library: the envelope is inflated and
// parsed; the first child of TAVRELTREEROOT is the top node; a node's fields
// are its child elements found by name in any case (a missing one reads as
// empty); every child element whose upper-cased name contains "TREE" is a
// child node; a node whose open rights give the user level 3 is skipped with
// its whole subtree; a node whose Deleted is 1 hangs below the synthetic
// recycle bin (TID "-1"), made when first needed or at the end.
//
// Used by quillapi's and the server's tests (include it from the repository
// root).

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "foundation/XmlTrans.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"
#include "platform/Streams.h"

namespace quillapi::testing {

// One node as the client records it.
struct TClientTreeNode {
  std::int32_t Style = 1;
  std::int32_t Deleted = 0;
  std::int32_t AdjunctSize = 0;
  std::string TID, ParentID;
  std::string Title;  // decoded
  std::string ModifyUser, PassWord, NodeIcon;
  std::string Tag;  // decoded
  std::string BookMarks, SortID, OpenRights;
  std::string KeepField[4];
  // Where the node hangs in the client's tree: the TID of its tree parent
  // ("-1" for the recycle bin, "" at the top level), and its depth there.
  std::string TreeParent;
  int Depth = 0;
};

class TClientTree {
 public:
  // Nodes in the order the client adds them (a parent before its children).
  std::vector<TClientTreeNode> Nodes;

  const TClientTreeNode* Find(const std::string& tid) const {
    for (const auto& n : Nodes)
      if (n.TID == tid) return &n;
    return nullptr;
  }
  // "tid<treeParent" of every node in order, the recycle bin included.
  std::string Shape() const {
    std::string s;
    for (const auto& n : Nodes) s += (s.empty() ? "" : " ") + n.TID + "<" + n.TreeParent;
    return s;
  }
};

namespace detail {

inline std::string Field(foundation::TXmlNode n, const char* name) {
  return foundation::GetNodeValue(foundation::NodeByName(n, name), std::string());
}

// A number as the client reads it: the whole text, else the default.
inline std::int32_t Number(const std::string& text, std::int32_t fallback) {
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? v : fallback;
}

inline void AddRecycleBin(TClientTree& tree, bool& made) {
  if (made) return;
  made = true;
  TClientTreeNode bin;
  bin.TID = "-1";
  bin.Style = 0;
  tree.Nodes.push_back(bin);
}

inline void AddNodes(foundation::TXmlNode element, const std::string& parent, int depth,
                     const std::string& userId, TClientTree& tree, bool& binMade) {
  using detail::Field;
  const std::string rights = Field(element, "OpenRights");
  if (foundation::GetRightsLevel(rights, userId) == 3) return;
  TClientTreeNode n;
  n.TID = Field(element, "TID");
  n.ParentID = Field(element, "ParentID");
  n.Title = platform::Base64Decode(Field(element, "Title"));
  n.Style = Number(Field(element, "Style"), 1);
  n.OpenRights = rights;
  n.ModifyUser = Field(element, "ModifyUser");
  n.Deleted = Number(Field(element, "Deleted"), 0);
  n.AdjunctSize = Number(Field(element, "AdjunctSize"), 0);
  n.PassWord = Field(element, "PassWord");
  n.NodeIcon = Field(element, "NodeIcon");
  n.Tag = platform::Base64Decode(Field(element, "Tag"));
  n.BookMarks = Field(element, "BookMarks");
  n.SortID = Field(element, "SortID");
  for (int k = 0; k < 4; ++k)
    n.KeepField[k] = Field(element, ("KeepField" + std::to_string(k + 1)).c_str());
  if (n.Deleted == 1) {
    AddRecycleBin(tree, binMade);
    n.TreeParent = "-1";
    n.Depth = 1;
  } else {
    n.TreeParent = parent;
    n.Depth = depth;
  }
  const std::string tid = n.TID;
  const int childDepth = n.Depth + 1;
  tree.Nodes.push_back(std::move(n));
  for (foundation::TXmlNode c = element.first_child(); c; c = c.next_sibling())
    if (platform::UpperCase(c.name()).find("TREE") != std::string::npos)
      AddNodes(c, tid, childDepth, userId, tree, binMade);
}

}  // namespace detail

// The tree of a tree-index file's bytes (its envelope) for the user userId.
// Empty when the bytes are no envelope of a message document.
inline TClientTree LoadClientTree(const std::string& fileBytes, const std::string& userId = "7") {
  TClientTree tree;
  platform::TMemoryStream s;
  s.Write(fileBytes.data(), static_cast<std::int64_t>(fileBytes.size()));
  foundation::DecompressStream(&s);
  foundation::TXmlTrans doc;
  if (s.Size() == 0 || !doc.LoadFromStream(&s)) return tree;
  bool binMade = false;
  const foundation::TXmlNode first =
      foundation::NodeByName(doc.GetXmlRoot(), foundation::TAVRELTREEROOT).first_child();
  if (first) detail::AddNodes(first, "", 0, userId, tree, binMade);
  detail::AddRecycleBin(tree, binMade);
  return tree;
}

}  // namespace quillapi::testing
