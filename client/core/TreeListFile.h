#pragma once
// The tree list as GETDBTREE downloads it (the library's tree-index file:
// the compressed envelope of an XML document whose TAVRELTREEROOT holds the
// top node's element, each node's field elements first, then its children's
// elements), read as XML for the rules that walk it.
//
// Pure functions; thread-safe.

#include <string>

#include "foundation/XmlTrans.h"

namespace client {

using platform::AnsiString;

// Inflates and parses the file's bytes; false when they hold no document.
bool ReadTreeListFile(const std::string& fileBytes, foundation::TXmlTrans& doc);

// The element of the library's top node; empty when the list has none.
foundation::TXmlNode TopNodeElement(const foundation::TXmlTrans& doc);

// True for the elements that stand for nodes (names containing "TREE" in
// any case); the others are a node's fields.
bool IsNodeElement(foundation::TXmlNode element);

// The text of a node's field element ("" when it is missing).
AnsiString NodeField(foundation::TXmlNode element, const char* name);

}  // namespace client
