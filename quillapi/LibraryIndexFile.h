#pragma once
// The tree-index file <library>.IDX: the whole node tree of a library with the
// fields a client needs to draw it, and the library's properties, as one
// message-form XML document (TXmlTrans, UTF-8) inside the compressed envelope.
//
// Document:
//   XMLROOT
//     TAVRELTREEROOT
//       TREE<id of the top node>      the library's top node, holding
//         TID ParentID Title ...      its own field elements first,
//         TREE<id of a child> ...     then the elements of its children
//     ATTRIBTREEROOT                  OpenRights, TITLE, MAINTITLE, AUTOHOR,
//                                     MANAGER, UNIT, TYPE, KEYWORD, MEMO
//
// Building: the top node is the node with the lowest id (the root record made
// with the library). Every other node sits below its parent; siblings are in
// the order of their sort id, then their id. A node whose parent is missing
// (a parent id naming no node, -1, or the node itself) hangs below the top
// node after the top node's own children, so it stays reachable; nodes caught
// in a parent cycle are placed there too, each cycle cut at its lowest sort
// position. A node that would lie deeper than a message may nest
// (foundation's XmlMaxDepth) hangs below its deepest ancestor that still fits.
//
// Node passwords never leave the library: the file carries, in place of a
// node's password digest, only kNodePasswordMarker (the node has a password)
// or nothing.
//
// Texts are code page 936; Title, Tag and the properties other than
// OpenRights are stored as base64 of their bytes.
//
// Files are written whole through a new file that is renamed over the old
// one, so a reader sees the old or the new file, never a part.
//
// Thread-safety: the functions keep no state; callers serialise the changes
// of one file (the server's tree-index lock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/XmlTrans.h"

namespace quillapi {

// What the file shows in place of a node's password digest.
inline constexpr char kNodePasswordMarker[] = "*";

// The password element's text for a stored digest: the marker or "".
inline std::string IndexPasswordText(const std::string& digest) {
  return digest.empty() ? std::string() : std::string(kNodePasswordMarker);
}

struct TIndexNode {
  std::int32_t TID = 0;
  std::int32_t ParentID = 0;
  std::int32_t Style = 1;
  std::int32_t Deleted = 0;
  std::int32_t SortID = 0;
  std::int32_t ModifyUser = 0;
  std::int64_t AdjunctSize = 0;
  std::string Title;       // plain
  std::string OpenRights;  // plain
  std::string PassWord;    // the stored digest; written as the marker
  std::string NodeIcon;    // base64 as stored
  std::string Tag;         // plain
  std::string BookMarks;
  std::string KeepField[4];
  // OpenRights, NodeIcon, BookMarks and the KeepFields hold the UTF-8 text of
  // a file's elements (ReadIndexNodes), not code page 936: written back as
  // they are, so that a text no code page holds keeps its bytes. Only
  // LibraryIndexXml reads this.
  bool Utf8Texts = false;
  // The node's element text (its open tag and field lines) as LibraryIndexXml
  // last wrote it when asked to keep it, and the depth it was written at (-1:
  // none). Whoever changes a field above calls Forget.
  mutable std::string Rendered;
  mutable int RenderedDepth = -1;
  void Forget() const {
    Rendered.clear();
    RenderedDepth = -1;
  }
};

struct TLibraryProperties {
  std::string OpenRights;  // plain
  std::string Title, MainTitle, Author, Manager, Unit, Type, KeyWord, Memo;  // plain
  bool Utf8Texts = false;  // OpenRights as in TIndexNode
};

// The document of the nodes and properties. False (document emptied) when
// there is no node.
bool BuildLibraryIndex(const std::vector<TIndexNode>& nodes, const TLibraryProperties& properties,
                       foundation::TXmlTrans& document);

// The plain XML bytes of a document and their envelope.
std::string LibraryIndexBytes(const foundation::TXmlTrans& document);

// The XML bytes of the document BuildLibraryIndex makes of the nodes, written
// straight from them: byte for byte what that document's SaveToString gives,
// without building it. Empty when there is no node.
std::string LibraryIndexXml(const std::vector<TIndexNode>& nodes,
                            const TLibraryProperties& properties);
// The same into out, whose buffer is used again (no allocation once it is as
// large as the text).
// keepRendered: each node's element text is kept in the node (Rendered) and
// used again while the node is written at the same depth.
void LibraryIndexXml(const std::vector<TIndexNode>& nodes, const TLibraryProperties& properties,
                     std::string& out, bool keepRendered = false);
// The envelope of XML bytes, as the file holds them (the same bytes as
// LibraryIndexBytes of the parsed XML). Empty for empty XML.
std::string LibraryIndexEnvelope(const std::string& xml);

// Envelopes of successive versions of one file's XML, each the same bytes as
// LibraryIndexEnvelope of it: the compression of the start a version shares
// with the one before is taken over from that one (the compressor's state is
// kept at points along the text), not done again. A change near the end of
// a large tree costs little more than writing the XML.
// Keeps the last text, its compressed bytes and up to kEnvelopePoints states
// of the compressor (a quarter of a megabyte each). Not thread-safe.
class TIndexEnvelopeWriter {
 public:
  static constexpr std::size_t kEnvelopePoints = 16;
  TIndexEnvelopeWriter();
  ~TIndexEnvelopeWriter();
  TIndexEnvelopeWriter(const TIndexEnvelopeWriter&) = delete;
  TIndexEnvelopeWriter& operator=(const TIndexEnvelopeWriter&) = delete;

  // The envelope of xml (empty for empty xml or a failure, which also
  // forgets everything kept).
  std::string Envelope(std::string xml);
  // The same into out (false and out empty on a failure); xml's buffer gets
  // the last text in exchange, so a caller that writes every version into the
  // same two strings allocates nothing once they are large enough.
  bool Envelope(std::string& xml, std::string& out);
  // How many bytes of the last text were compressed again.
  std::size_t LastCompressed() const { return FLastCompressed; }

 private:
  struct TPoint;
  struct TBlocks;
  void Forget();

  std::string FXml;
  std::string FDeflated;  // the zlib stream of FXml, without the envelope's header
  // Declared before the points: the compressor states give their memory back
  // to it when they end.
  std::unique_ptr<TBlocks> FBlocks;
  std::vector<TPoint> FPoints;
  std::size_t FLastCompressed = 0;
};

// The nodes and properties that a tree-index file of this builder holds, read
// back from its parsed document, so that LibraryIndexXml of them gives the
// file's XML again (PassWord holds the marker or nothing; the plain texts
// are the elements' UTF-8, Utf8Texts set). False when the
// document is not of that form: a node element without its id, a field that
// is not a number where one belongs, or no node at all.
bool ReadIndexNodes(const foundation::TXmlTrans& document, std::vector<TIndexNode>& nodes,
                    TLibraryProperties& properties);

// Builds and writes <path> (a file-system path, normally "<library>.IDX").
// False with errno set when the file could not be written; the old file is
// then unchanged.
bool WriteLibraryIndexFile(const std::string& path, const std::vector<TIndexNode>& nodes,
                           const TLibraryProperties& properties);

// Reads, inflates and parses the file into document. False when the file is
// missing, unreadable, not an envelope or not a message document.
bool ReadLibraryIndex(const std::string& path, foundation::TXmlTrans& document);
// Writes the document back as the envelope of its XML, through a new file.
bool WriteLibraryIndex(const std::string& path, const foundation::TXmlTrans& document);

// The element of node id below TAVRELTREEROOT: depth first, each child
// tested before its own subtree, names compared without regard to case
// ("TREE7", "tree7"). Empty when missing.
foundation::TXmlNode FindIndexNode(const foundation::TXmlTrans& document,
                                  std::int32_t id);

// Replaces every node password element that holds more than the marker
// (a digest written by an older builder) by the marker; true when it changed
// anything.
bool MaskIndexPasswords(foundation::TXmlTrans& document);

// The element name of a node.
std::string IndexNodeName(std::int32_t id);

}  // namespace quillapi
