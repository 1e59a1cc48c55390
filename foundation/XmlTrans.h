#pragma once
// TXmlTrans: the one XML document type of the programs: every network
// message (root XMLROOT, one child element per field), the settings file
// (root CFGROOT) and the language file.
//
// Documents are written as UTF-8 in the readable layout: the declaration
// <?xml version="1.0" encoding="UTF-8"?>, one node per line, lines ended by
// CR LF, two blanks of indentation per level; an element holding only text
// keeps it on its own line. Values are ANSI (code page 936) texts inside the
// programs and pass through Unicode on their way into and out of the
// document; base64 payloads (BINARYSTREAM) are written as they are. Element
// names are looked up without regard to case.
//
// Nodes are pugixml handles: an empty handle stands for "no node" and tests
// false. A node belongs to the document it came from and is valid until that
// document is loaded again or destroyed.
//
// No routine raises to its caller: loads and saves answer false, lookups an
// empty node, SetField 0, GetNodeValue the default.
// Not thread-safe: one thread uses a document at a time.

#include <cstddef>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "platform/Exception.h"
#include "platform/Streams.h"

namespace foundation {

using platform::AnsiString;
using platform::TMemoryStream;
using platform::TStream;
using TNativeXml = pugi::xml_document;
using TXmlNode = pugi::xml_node;

// Asks TXmlTrans for a document without declaration and root, for one that
// a load fills at once (the root it would make is dropped by the load).
struct TEmptyDocument {};
inline constexpr TEmptyDocument kEmptyDocument{};

class TXmlTrans {
 public:
  TXmlTrans();
  explicit TXmlTrans(TEmptyDocument);
  explicit TXmlTrans(int);
  TXmlTrans(const AnsiString& rootName, int);
  ~TXmlTrans();
  TXmlTrans(const TXmlTrans&) = delete;
  TXmlTrans& operator=(const TXmlTrans&) = delete;

  // The document itself, for callers that walk it directly.
  TNativeXml* GetNativeXml() { return document_.get(); }

  // A file that cannot be read leaves the document as it was; a failed parse
  // leaves it empty (no root), never half-read.
  bool LoadFromFile(const AnsiString& path);
  // Writes the whole file anew through a temporary file beside it that is
  // renamed over it, so the file is never seen half-written; it keeps its
  // permission bits (a new file gets 0644). False without writing when the
  // path is empty, and false with the old file untouched when the save fails.
  bool SaveToFile(const AnsiString& path);
  // Parses the whole stream from position 0; the position is 0 afterwards.
  bool LoadFromStream(TMemoryStream* s);
  // Writes from position 0, ends the stream there, and leaves the position at 0.
  bool SaveToStream(TStream* s);
  // Parses UTF-8 (or another encoding the text declares) from memory.
  bool LoadFromBuffer(const char* data, size_t size);
  // The same, parsing the bytes where they are (a request of hundreds of MiB
  // is not copied): the document's texts point into them, so they must stay
  // as they are for as long as the document is loaded.
  bool LoadInPlace(char* data, size_t size);
  // The document's bytes as SaveToStream writes them. A document nested
  // deeper than a load accepts (XmlMaxDepth, LinkSettings.h) is not written:
  // the saves answer false, SaveToString an empty string.
  std::string SaveToString() const;
  // The document's bytes as SaveToString would write them after the root got
  // one more child element, `name`, holding a text that the caller keeps
  // already escaped (EscapeText) and that is not copied here: the bytes are
  // head, then that escaped text, then tail. False for a document without
  // root, with text of its own in the root, nested too deep, or whose root
  // holds `name` already. An empty text would be written <name/>: the caller
  // sets such a field with SetField instead.
  bool SaveAroundField(const AnsiString& name, std::string& head, std::string& tail) const;

  TXmlNode GetRoot() const;
  TXmlNode FindField(const AnsiString& name) const;
  // The top-level element XMLROOT; empty for a document with another root.
  TXmlNode GetXmlRoot() const;
  TXmlNode GetTreeRoot() const;
  TXmlNode GetAttribRoot() const;

  // Finds or appends the root's child name and sets its value; 1, or 0 when
  // there is no root.
  int SetField(const AnsiString& name, const AnsiString& value);
  // Appends a new BINARYSTREAM child holding the stream's base64 text; false
  // for a null or empty stream (the empty element is still appended).
  bool AddBinaryStream(TMemoryStream* s);

 private:
  void CreateDocument(const AnsiString& rootName);

  std::unique_ptr<TNativeXml> document_;
};

// The first child element of parent whose name equals name, ignoring case.
TXmlNode NodeByName(TXmlNode parent, const AnsiString& name);
// That child, or a new one appended at the end.
TXmlNode NodeFindOrCreate(TXmlNode parent, const AnsiString& name);

// The element's value: the text of its first child when that is a CDATA
// section, else its own text; the default for an empty node or value.
AnsiString GetNodeValue(TXmlNode node, const AnsiString& defaultValue);
// Sets the value by the same rule; 1, or 0 for an empty node.
int SetNodeValue(TXmlNode node, const AnsiString& value);
// Sets the node's value to the base64 text of the whole stream; false (node
// unchanged) for an empty node or stream. The stream's position is 0 afterwards.
bool StreamToNode(TMemoryStream* s, TXmlNode node);
// Replaces the stream's bytes by those decoded from the node's base64 value;
// 1, or 0 for an empty node. The stream's position is 0 afterwards.
int NodeToStream(TMemoryStream* s, TXmlNode node);

// The text written as it may stand inside a quoted attribute value of an XML
// or HTML document: markup characters, quotes, TAB, LF and CR become
// references, so the text cannot end the value or the tag; other control
// bytes, which no XML document may hold, become '?'.
std::string EscapeAttribute(const std::string& text);
// A UTF-8 text as the writer escapes it in an element's text (SaveToString,
// SaveAroundField): markup characters and CR become references, TAB and LF
// stay, other control bytes become '?'. The text ends at its first NUL, as a
// node's value does.
std::string EscapeText(const std::string& utf8);
// EscapeText(platform::Base64Encode(bytes)) made in one pass: the only
// character of a base64 text that XML text escapes is the CR of each line
// break.
std::string EscapedBase64Text(const void* data, std::size_t size);

}  // namespace foundation
