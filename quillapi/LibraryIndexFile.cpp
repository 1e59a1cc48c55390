#include "quillapi/LibraryIndexFile.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"

namespace quillapi {

using foundation::TXmlNode;

namespace {

// Element levels above the top node (XMLROOT, TAVRELTREEROOT), and below a
// node (its field elements).
constexpr int kLevelsAboveNodes = 2;
constexpr int kLevelsBelowNode = 1;

std::string B64(const std::string& text) {
  return platform::Base64Encode(text, false);
}

void Field(TXmlNode parent, const char* name, const std::string& ansiValue) {
  TXmlNode n = parent.append_child(name);
  if (!ansiValue.empty()) foundation::SetNodeValue(n, ansiValue);
}

void WriteNodeFields(TXmlNode element, const TIndexNode& n) {
  Field(element, "TID", std::to_string(n.TID));
  Field(element, "ParentID", std::to_string(n.ParentID));
  Field(element, "Title", B64(n.Title));
  Field(element, "Style", std::to_string(n.Style));
  Field(element, "OpenRights", n.OpenRights);
  Field(element, "ModifyUser", std::to_string(n.ModifyUser));
  Field(element, "Deleted", std::to_string(n.Deleted));
  Field(element, "AdjunctSize", std::to_string(n.AdjunctSize));
  Field(element, "PassWord", IndexPasswordText(n.PassWord));
  Field(element, "NodeIcon", n.NodeIcon);
  Field(element, "Tag", B64(n.Tag));
  Field(element, "BookMarks", n.BookMarks);
  Field(element, "SortID", std::to_string(n.SortID));
  for (int i = 0; i < 4; ++i)
    Field(element, ("KeepField" + std::to_string(i + 1)).c_str(), n.KeepField[i]);
}

bool SiblingOrder(const TIndexNode* a, const TIndexNode* b) {
  if (a->SortID != b->SortID) return a->SortID < b->SortID;
  return a->TID < b->TID;
}

}  // namespace

std::string IndexNodeName(std::int32_t id) {
  return std::string(foundation::TREE) + std::to_string(id);
}

bool BuildLibraryIndex(const std::vector<TIndexNode>& nodes, const TLibraryProperties& properties,
                       foundation::TXmlTrans& document) {
  document.GetNativeXml()->reset();
  if (nodes.empty()) return false;
  TXmlNode xmlRoot = document.GetNativeXml()->append_child(foundation::XMLROOT);
  TXmlNode treeRoot = xmlRoot.append_child(foundation::TAVRELTREEROOT);

  // Later duplicates of an id cannot be told apart from the first: only the
  // first record of an id is shown.
  std::unordered_map<std::int32_t, const TIndexNode*> byId;
  byId.reserve(nodes.size());
  const TIndexNode* top = nullptr;
  for (const auto& n : nodes) {
    if (!byId.emplace(n.TID, &n).second) continue;
    if (!top || n.TID < top->TID) top = &n;
  }
  std::unordered_map<std::int32_t, std::vector<const TIndexNode*>> children;
  std::vector<const TIndexNode*> strays;
  for (const auto& [id, n] : byId) {
    if (n == top) continue;
    if (n->ParentID == n->TID || !byId.count(n->ParentID))
      strays.push_back(n);
    else
      children[n->ParentID].push_back(n);
  }
  for (auto& [id, list] : children) std::sort(list.begin(), list.end(), SiblingOrder);
  std::sort(strays.begin(), strays.end(), SiblingOrder);

  const int maxDepth = foundation::XmlMaxDepth();
  std::unordered_map<std::int32_t, bool> placed;
  placed.reserve(byId.size());
  // Writes the node and its subtree without recursion; a subtree too deep for
  // a message continues below the deepest element that still fits.
  const auto place = [&](const TIndexNode* start, TXmlNode parent, int depth) {
    struct Item {
      const TIndexNode* node;
      TXmlNode parent;
      int depth;
    };
    std::vector<Item> stack{{start, parent, depth}};
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      if (placed[item.node->TID]) continue;
      placed[item.node->TID] = true;
      TXmlNode element = item.parent.append_child(IndexNodeName(item.node->TID).c_str());
      WriteNodeFields(element, *item.node);
      TXmlNode childParent = element;
      int childDepth = item.depth + 1;
      if (childDepth + kLevelsBelowNode > maxDepth) {
        childParent = item.parent;
        childDepth = item.depth;
      }
      const auto it = children.find(item.node->TID);
      if (it == children.end()) continue;
      // Pushed last first, so they are written in sibling order.
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c)
        stack.push_back({*c, childParent, childDepth});
    }
  };
  const int topDepth = kLevelsAboveNodes + 1;
  place(top, treeRoot, topDepth);
  TXmlNode topElement = treeRoot.first_child();
  for (const TIndexNode* s : strays) place(s, topElement, topDepth + 1);
  // What is still not placed lies on parent cycles.
  std::vector<const TIndexNode*> rest;
  for (const auto& [id, n] : byId)
    if (!placed[id]) rest.push_back(n);
  std::sort(rest.begin(), rest.end(), SiblingOrder);
  for (const TIndexNode* n : rest) place(n, topElement, topDepth + 1);

  TXmlNode attrib = xmlRoot.append_child(foundation::ATTRIBTREEROOT);
  Field(attrib, "OpenRights", properties.OpenRights);
  Field(attrib, "TITLE", B64(properties.Title));
  Field(attrib, "MAINTITLE", B64(properties.MainTitle));
  Field(attrib, "AUTOHOR", B64(properties.Author));
  Field(attrib, "MANAGER", B64(properties.Manager));
  Field(attrib, "UNIT", B64(properties.Unit));
  Field(attrib, "TYPE", B64(properties.Type));
  Field(attrib, "KEYWORD", B64(properties.KeyWord));
  Field(attrib, "MEMO", B64(properties.Memo));
  return true;
}

std::string LibraryIndexBytes(const foundation::TXmlTrans& document) {
  const std::string xml = document.SaveToString();
  if (xml.empty()) return std::string();
  platform::TMemoryStream s;
  s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
}

bool WriteLibraryIndex(const std::string& path, const foundation::TXmlTrans& document) {
  const std::string bytes = LibraryIndexBytes(document);
  if (bytes.empty()) return false;
  return platform::SaveFileAtomically(path, bytes);
}

bool WriteLibraryIndexFile(const std::string& path, const std::vector<TIndexNode>& nodes,
                           const TLibraryProperties& properties) {
  foundation::TXmlTrans document;
  if (!BuildLibraryIndex(nodes, properties, document)) return false;
  return WriteLibraryIndex(path, document);
}

bool ReadLibraryIndex(const std::string& path, foundation::TXmlTrans& document) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes) || bytes.empty()) return false;
  platform::TMemoryStream s;
  s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  foundation::DecompressStream(&s);
  if (s.Size() == 0) return false;
  return document.LoadFromStream(&s) && document.GetXmlRoot();
}

TXmlNode FindIndexNode(const foundation::TXmlTrans& document, std::int32_t id) {
  TXmlNode treeRoot = foundation::NodeByName(document.GetXmlRoot(), foundation::TAVRELTREEROOT);
  if (!treeRoot) return TXmlNode();
  const std::string name = IndexNodeName(id);
  // Depth first in document order, each element tested before its subtree.
  std::vector<TXmlNode> stack;
  for (TXmlNode c = treeRoot.last_child(); c; c = c.previous_sibling())
    if (c.type() == pugi::node_element) stack.push_back(c);
  while (!stack.empty()) {
    TXmlNode n = stack.back();
    stack.pop_back();
    if (platform::SameText(n.name(), name)) return n;
    for (TXmlNode c = n.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
  }
  return TXmlNode();
}

bool MaskIndexPasswords(foundation::TXmlTrans& document) {
  TXmlNode treeRoot = foundation::NodeByName(document.GetXmlRoot(), foundation::TAVRELTREEROOT);
  bool changed = false;
  std::vector<TXmlNode> stack;
  if (treeRoot) stack.push_back(treeRoot);
  while (!stack.empty()) {
    TXmlNode n = stack.back();
    stack.pop_back();
    for (TXmlNode c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (platform::SameText(c.name(), "PassWord")) {
        const std::string value = foundation::GetNodeValue(c, std::string());
        if (!value.empty() && value != kNodePasswordMarker) {
          while (c.first_child()) c.remove_child(c.first_child());
          foundation::SetNodeValue(c, kNodePasswordMarker);
          changed = true;
        }
      } else {
        stack.push_back(c);
      }
    }
  }
  return changed;
}

}  // namespace quillapi
