/*
 * Turns a downloaded tree-index file into an XML document and offers small lookups on it. Callers
 * read the bytes first, then take the top node's element, tell node elements from field elements,
 * and read a field's text.
 */
#include "client/core/TreeListFile.h"

#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"

namespace client {

bool ReadTreeListFile(const std::string& fileBytes, foundation::TXmlTrans& doc) {
  if (fileBytes.empty()) return false;
  platform::TMemoryStream s;
  s.Write(fileBytes.data(), static_cast<std::int64_t>(fileBytes.size()));
  foundation::DecompressStream(&s);
  // A stream left empty after inflating counts as no document, the same as one that fails to
  // parse.
  return s.Size() != 0 && doc.LoadFromStream(&s);
}

foundation::TXmlNode TopNodeElement(const foundation::TXmlTrans& doc) {
  const foundation::TXmlNode treeRoot =
      foundation::NodeByName(doc.GetXmlRoot(), foundation::TAVRELTREEROOT);
  // The first element child is taken as the top node, and non-element children before it are
  // passed over.
  for (foundation::TXmlNode c = treeRoot.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return foundation::TXmlNode();
}

bool IsNodeElement(foundation::TXmlNode element) {
  return element.type() == pugi::node_element &&
         platform::UpperCase(element.name()).find(foundation::TREE) != AnsiString::npos;
}

AnsiString NodeField(foundation::TXmlNode element, const char* name) {
  return foundation::GetNodeValue(foundation::NodeByName(element, name), AnsiString());
}

}  // namespace client
