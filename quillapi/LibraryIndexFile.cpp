#include "quillapi/LibraryIndexFile.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <charconv>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <map>

#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"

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

namespace {

// Lays the nodes out as the file nests them and hands each node, in document
// order, to open(node, level): level is the number of node elements the new
// element lies inside (0: directly below TAVRELTREEROOT). An element stays
// open until a later node comes at its level or above, or the walk ends.
template <typename Open>
bool WalkIndexNodes(const std::vector<TIndexNode>& nodes, Open&& open) {
  if (nodes.empty()) return false;
  // Nodes by their position in `nodes`, ordered by id (then position), so
  // that the first of a run is the first record of its id. Later duplicates
  // of an id cannot be told apart from the first: only the first record of an
  // id is shown. Flat arrays, not a hash map and a list per node: the server
  // lays out a library of 10 000 nodes after every tree change, and those
  // allocations and lookups were a good part of it. (The server's nodes come
  // by ascending id, so the sort is only checked.)
  const auto count = static_cast<std::uint32_t>(nodes.size());
  std::vector<std::pair<std::int32_t, std::uint32_t>> byId(count);
  for (std::uint32_t i = 0; i < count; ++i) byId[i] = {nodes[i].TID, i};
  if (!std::is_sorted(byId.begin(), byId.end())) std::sort(byId.begin(), byId.end());
  const auto find = [&](std::int32_t id) -> std::int64_t {
    const auto it = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, std::uint32_t{0}));
    return it != byId.end() && it->first == id ? static_cast<std::int64_t>(it->second) : -1;
  };
  // The first record of each id, in the order of `nodes`.
  std::vector<char> shown(count, 0);
  for (std::uint32_t k = 0; k < count; ++k)
    if (k == 0 || byId[k].first != byId[k - 1].first) shown[byId[k].second] = 1;
  std::vector<std::uint32_t> unique;
  unique.reserve(count);
  std::uint32_t top = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!shown[i]) continue;
    if (unique.empty() || nodes[i].TID < nodes[top].TID) top = i;
    unique.push_back(i);
  }
  const auto order = [&](std::uint32_t a, std::uint32_t b) {
    return SiblingOrder(&nodes[a], &nodes[b]);
  };
  // Each node's children lie at first[node] .. first[node + 1] in kids.
  std::vector<std::int64_t> parentOf(count, -1);
  std::vector<std::uint32_t> first(count + 1, 0);
  std::vector<std::uint32_t> strays;
  for (const std::uint32_t i : unique) {
    if (i == top) continue;
    const TIndexNode& n = nodes[i];
    const std::int64_t parent = n.ParentID == n.TID ? -1 : find(n.ParentID);
    if (parent < 0) {
      strays.push_back(i);
    } else {
      parentOf[i] = parent;
      ++first[static_cast<std::size_t>(parent) + 1];
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) first[i + 1] += first[i];
  std::vector<std::uint32_t> kids(first[count]);
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (const std::uint32_t i : unique)
      if (parentOf[i] >= 0) kids[next[static_cast<std::size_t>(parentOf[i])]++] = i;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (first[i + 1] - first[i] > 1) std::sort(kids.begin() + first[i], kids.begin() + first[i + 1], order);
  std::sort(strays.begin(), strays.end(), order);

  const int maxDepth = foundation::XmlMaxDepth();
  std::vector<char> placed(nodes.size(), 0);
  struct Item {
    std::uint32_t node;
    int parentLevel;
    int depth;
  };
  std::vector<Item> stack;
  // Writes the node and its subtree without recursion; a subtree too deep for
  // a message continues below the deepest element that still fits.
  const auto place = [&](std::uint32_t start, int parentLevel, int depth) {
    stack.assign(1, {start, parentLevel, depth});
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      if (placed[item.node]) continue;
      placed[item.node] = 1;
      open(nodes[item.node], item.parentLevel);
      int childLevel = item.parentLevel + 1;
      int childDepth = item.depth + 1;
      if (childDepth + kLevelsBelowNode > maxDepth) {
        childLevel = item.parentLevel;
        childDepth = item.depth;
      }
      // Pushed last first, so they are written in sibling order.
      for (std::uint32_t c = first[item.node + 1]; c > first[item.node]; --c)
        stack.push_back({kids[c - 1], childLevel, childDepth});
    }
  };
  const int topDepth = kLevelsAboveNodes + 1;
  place(top, 0, topDepth);
  for (const std::uint32_t i : strays) place(i, 1, topDepth + 1);
  // What is still not placed lies on parent cycles.
  std::vector<std::uint32_t> rest;
  for (const std::uint32_t i : unique)
    if (!placed[i]) rest.push_back(i);
  std::sort(rest.begin(), rest.end(), order);
  for (const std::uint32_t i : rest) place(i, 1, topDepth + 1);
  return true;
}

// The fields of ATTRIBTREEROOT, in the file's order.
template <typename Field>
void PropertyFields(const TLibraryProperties& p, Field&& field) {
  field("OpenRights", p.OpenRights);
  field("TITLE", B64(p.Title));
  field("MAINTITLE", B64(p.MainTitle));
  field("AUTOHOR", B64(p.Author));
  field("MANAGER", B64(p.Manager));
  field("UNIT", B64(p.Unit));
  field("TYPE", B64(p.Type));
  field("KEYWORD", B64(p.KeyWord));
  field("MEMO", B64(p.Memo));
}

// Bytes the message writer replaces in an element's text (EscapeText).
bool NeedsEscape(const std::string& utf8, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == '&' || c == '<' || c == '>' || c == '\'' ||
        c == '"')
      return true;
  }
  return false;
}

void AppendOpenTag(std::string& out, int indent, std::string_view name) {
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
  out += '<';
  out += name;
}

void AppendCloseTag(std::string& out, std::string_view name) {
  out += "</";
  out += name;
  out += ">\r\n";
}

// An element's value as the message writer puts it in the file: code page
// 936 turned into UTF-8 (unless isUtf8), ending at a NUL, escaped; what does
// not convert leaves the element empty, as SetNodeValue does.
void AppendTextField(std::string& out, int indent, const char* name, const std::string& ansi,
                     bool isUtf8 = false) {
  AppendOpenTag(out, indent, name);
  std::string utf8;
  const std::string* value = &ansi;
  if (!isUtf8 && !platform::IsAsciiText(ansi)) {
    try {
      utf8 = platform::AnsiToUtf8(ansi);
    } catch (...) {
      utf8.clear();
    }
    value = &utf8;
  }
  const std::size_t length = std::strlen(value->c_str());
  if (length == 0) {
    out += "/>\r\n";
    return;
  }
  out += '>';
  if (NeedsEscape(*value, length))
    out += foundation::EscapeText(length == value->size() ? *value : value->substr(0, length));
  else
    out.append(*value, 0, length);
  AppendCloseTag(out, name);
}

// The base64 of bytes (never escaped, never empty unless the bytes are).
void AppendBase64Field(std::string& out, int indent, const char* name, const std::string& bytes) {
  AppendOpenTag(out, indent, name);
  if (bytes.empty()) {
    out += "/>\r\n";
    return;
  }
  out += '>';
  platform::Base64EncodeTo(bytes.data(), bytes.size(), out, false);
  AppendCloseTag(out, name);
}

void AppendNumberField(std::string& out, int indent, const char* name, std::int64_t value) {
  AppendOpenTag(out, indent, name);
  out += '>';
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
  AppendCloseTag(out, name);
}

// The element name of a node, without a string of its own.
std::string_view NodeName(char (&buffer)[32], std::int32_t id) {
  const std::size_t n = std::strlen(foundation::TREE);
  std::memcpy(buffer, foundation::TREE, n);
  const auto r = std::to_chars(buffer + n, buffer + sizeof buffer, id);
  return std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

}  // namespace

bool BuildLibraryIndex(const std::vector<TIndexNode>& nodes, const TLibraryProperties& properties,
                       foundation::TXmlTrans& document) {
  document.GetNativeXml()->reset();
  if (nodes.empty()) return false;
  TXmlNode xmlRoot = document.GetNativeXml()->append_child(foundation::XMLROOT);
  TXmlNode treeRoot = xmlRoot.append_child(foundation::TAVRELTREEROOT);
  std::vector<TXmlNode> path{treeRoot};
  WalkIndexNodes(nodes, [&](const TIndexNode& n, int parentLevel) {
    path.resize(static_cast<std::size_t>(parentLevel) + 1);
    TXmlNode element = path.back().append_child(IndexNodeName(n.TID).c_str());
    WriteNodeFields(element, n);
    path.push_back(element);
  });
  TXmlNode attrib = xmlRoot.append_child(foundation::ATTRIBTREEROOT);
  PropertyFields(properties, [&](const char* name, const std::string& value) {
    Field(attrib, name, value);
  });
  return true;
}

std::string LibraryIndexXml(const std::vector<TIndexNode>& nodes,
                            const TLibraryProperties& properties) {
  std::string out;
  LibraryIndexXml(nodes, properties, out);
  return out;
}

void LibraryIndexXml(const std::vector<TIndexNode>& nodes, const TLibraryProperties& properties,
                     std::string& out, bool keepRendered) {
  out.clear();
  out.reserve(nodes.size() * 640 + 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<";
  out += foundation::XMLROOT;
  out += ">\r\n  <";
  out += foundation::TAVRELTREEROOT;
  out += ">\r\n";
  // The ids of the open node elements; element k (from 0) lies at depth k + 2.
  std::vector<std::int32_t> open;
  char name[32];
  const auto close = [&](std::size_t level) {
    while (open.size() > level) {
      out.append((open.size() + 1) * 2, ' ');
      AppendCloseTag(out, NodeName(name, open.back()));
      open.pop_back();
    }
  };
  const bool any = WalkIndexNodes(nodes, [&](const TIndexNode& n, int parentLevel) {
    close(static_cast<std::size_t>(parentLevel));
    const int depth = parentLevel + 2;
    open.push_back(n.TID);
    if (keepRendered && n.RenderedDepth == depth) {
      out += n.Rendered;
      return;
    }
    const std::size_t start = out.size();
    AppendOpenTag(out, depth, NodeName(name, n.TID));
    out += ">\r\n";
    const int f = depth + 1;
    AppendNumberField(out, f, "TID", n.TID);
    AppendNumberField(out, f, "ParentID", n.ParentID);
    AppendBase64Field(out, f, "Title", n.Title);
    AppendNumberField(out, f, "Style", n.Style);
    const bool u = n.Utf8Texts;
    AppendTextField(out, f, "OpenRights", n.OpenRights, u);
    AppendNumberField(out, f, "ModifyUser", n.ModifyUser);
    AppendNumberField(out, f, "Deleted", n.Deleted);
    AppendNumberField(out, f, "AdjunctSize", n.AdjunctSize);
    AppendTextField(out, f, "PassWord", IndexPasswordText(n.PassWord));
    AppendTextField(out, f, "NodeIcon", n.NodeIcon, u);
    AppendBase64Field(out, f, "Tag", n.Tag);
    AppendTextField(out, f, "BookMarks", n.BookMarks, u);
    AppendNumberField(out, f, "SortID", n.SortID);
    static const char* const kKeep[4] = {"KeepField1", "KeepField2", "KeepField3", "KeepField4"};
    for (int i = 0; i < 4; ++i) AppendTextField(out, f, kKeep[i], n.KeepField[i], u);
    if (keepRendered) {
      n.Rendered.assign(out, start, std::string::npos);
      n.RenderedDepth = depth;
    }
  });
  if (!any) {
    out.clear();
    return;
  }
  close(0);
  out += "  </";
  out += foundation::TAVRELTREEROOT;
  out += ">\r\n  <";
  out += foundation::ATTRIBTREEROOT;
  out += ">\r\n";
  PropertyFields(properties, [&](const char* name, const std::string& value) {
    // Only OpenRights is plain text; the others are base64.
    AppendTextField(out, 2, name, value, properties.Utf8Texts);
  });
  out += "  </";
  out += foundation::ATTRIBTREEROOT;
  out += ">\r\n</";
  out += foundation::XMLROOT;
  out += ">\r\n";
}

std::string LibraryIndexEnvelope(const std::string& xml) {
  if (xml.empty()) return std::string();
  std::string out;
  const std::string_view parts[] = {xml};
  if (!foundation::EnvelopeOfParts(parts, out)) return std::string();
  return out;
}

std::string LibraryIndexBytes(const foundation::TXmlTrans& document) {
  const std::string xml = document.SaveToString();
  if (xml.empty()) return std::string();
  platform::TMemoryStream s;
  s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
}

// ---- TIndexEnvelopeWriter ----

// The compressor's state after the text up to In, when Out bytes of the
// stream were out.
struct TIndexEnvelopeWriter::TPoint {
  std::size_t In = 0;
  std::size_t Out = 0;
  std::unique_ptr<z_stream, void (*)(z_stream*)> Z{nullptr, [](z_stream* z) {
                                                     deflateEnd(z);
                                                     delete z;
                                                   }};
};

// The compressors' memory: what a state gives back when it ends is taken
// again by the next copy of a state. A version copies the state at up to
// kEnvelopePoints points, five blocks each (the state's record and four of
// 64 KiB), and blocks fresh from the allocator had their pages faulted in
// anew every time. Holds at most the blocks of the points and two states
// more.
struct TIndexEnvelopeWriter::TBlocks {
  // Each block has its size in front of what zlib gets.
  static constexpr std::size_t kFront = 16;
  static constexpr std::size_t kMostFree = 5 * (kEnvelopePoints + 2);
  std::vector<char*> Free;  // the starts of the blocks (their size in front)

  // Room for every block kept, so that giving one back never allocates.
  TBlocks() { Free.reserve(kMostFree); }
  ~TBlocks() {
    for (char* b : Free) std::free(b);
  }
  static voidpf Take(voidpf opaque, uInt items, uInt size) {
    auto& self = *static_cast<TBlocks*>(opaque);
    const std::size_t bytes = static_cast<std::size_t>(items) * size;
    for (std::size_t i = self.Free.size(); i-- > 0;) {
      char* b = self.Free[i];
      std::size_t held = 0;
      std::memcpy(&held, b, sizeof held);
      if (held != bytes) continue;
      self.Free.erase(self.Free.begin() + static_cast<std::ptrdiff_t>(i));
      return b + kFront;
    }
    auto* b = static_cast<char*>(std::malloc(bytes + kFront));
    if (!b) return Z_NULL;
    std::memcpy(b, &bytes, sizeof bytes);
    return b + kFront;
  }
  static void Give(voidpf opaque, voidpf p) {
    if (!p) return;
    auto& self = *static_cast<TBlocks*>(opaque);
    char* b = static_cast<char*>(p) - kFront;
    if (self.Free.size() >= kMostFree) {
      std::free(b);
      return;
    }
    self.Free.push_back(b);
  }
};

TIndexEnvelopeWriter::TIndexEnvelopeWriter() : FBlocks(std::make_unique<TBlocks>()) {}
TIndexEnvelopeWriter::~TIndexEnvelopeWriter() = default;

void TIndexEnvelopeWriter::Forget() {
  FXml.clear();
  FDeflated.clear();
  FPoints.clear();
}

std::string TIndexEnvelopeWriter::Envelope(std::string xml) {
  std::string out;
  Envelope(xml, out);
  return out;
}

bool TIndexEnvelopeWriter::Envelope(std::string& xml, std::string& out) {
  out.clear();
  if (xml.empty() || xml.size() > static_cast<std::size_t>(INT32_MAX)) {
    Forget();
    return false;
  }
  // The shared start, and the last kept point inside it.
  // Compared a block at a time (memcmp), then within the block that differs.
  const std::size_t shorter = std::min(xml.size(), FXml.size());
  std::size_t common = 0;
  constexpr std::size_t kBlock = 4096;
  while (common + kBlock <= shorter && std::memcmp(xml.data() + common, FXml.data() + common, kBlock) == 0)
    common += kBlock;
  while (common < shorter && xml[common] == FXml[common]) ++common;
  while (!FPoints.empty() && FPoints.back().In > common) FPoints.pop_back();
  z_stream z{};
  std::size_t in = 0;
  if (FPoints.empty()) {
    FDeflated.clear();
    z.zalloc = TBlocks::Take;
    z.zfree = TBlocks::Give;
    z.opaque = FBlocks.get();
    if (deflateInit(&z, 1) != Z_OK) {
      Forget();
      return false;
    }
  } else {
    if (deflateCopy(&z, FPoints.back().Z.get()) != Z_OK) {
      Forget();
      return false;
    }
    in = FPoints.back().In;
    FDeflated.resize(FPoints.back().Out);
  }
  FLastCompressed = xml.size() - in;
  // Points every step along the text, at most kEnvelopePoints of them.
  constexpr std::size_t kLeastStep = 256 * 1024;
  const std::size_t step = std::max(kLeastStep, xml.size() / kEnvelopePoints + 1);
  bool ok = true;
  char buffer[64 * 1024];
  const auto pump = [&](int flush) {
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      FDeflated.append(buffer, sizeof buffer - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    return rc;
  };
  while (ok && in < xml.size()) {
    const std::size_t end = std::min(xml.size(), (in / step + 1) * step);
    z.next_in = reinterpret_cast<Bytef*>(xml.data() + in);
    z.avail_in = static_cast<uInt>(end - in);
    ok = pump(Z_NO_FLUSH) == Z_OK;
    in = end;
    if (ok && in < xml.size() && in % step == 0 && FPoints.size() < kEnvelopePoints &&
        (FPoints.empty() || FPoints.back().In < in)) {
      TPoint point;
      point.In = in;
      point.Out = FDeflated.size();
      point.Z.reset(new z_stream{});
      if (deflateCopy(point.Z.get(), &z) == Z_OK)
        FPoints.push_back(std::move(point));
      else
        delete point.Z.release();
    }
  }
  if (ok) {
    z.next_in = nullptr;
    z.avail_in = 0;
    ok = pump(Z_FINISH) == Z_STREAM_END;
  }
  deflateEnd(&z);
  if (!ok) {
    Forget();
    return false;
  }
  out.reserve(VORLIB::kEnvelopeHeaderSize + FDeflated.size());
  out.assign(VORLIB::kEnvelopeHeaderSize, '\0');
  VORLIB::WriteEnvelopeHeader(out.data(), static_cast<std::uint32_t>(xml.size()));
  out += FDeflated;
  // The caller's buffer takes the last text back, so neither is allocated anew.
  FXml.swap(xml);
  return true;
}

bool WriteLibraryIndex(const std::string& path, const foundation::TXmlTrans& document) {
  const std::string bytes = LibraryIndexBytes(document);
  if (bytes.empty()) return false;
  return platform::SaveFileAtomically(path, bytes);
}

bool WriteLibraryIndexFile(const std::string& path, const std::vector<TIndexNode>& nodes,
                           const TLibraryProperties& properties) {
  const std::string bytes = LibraryIndexEnvelope(LibraryIndexXml(nodes, properties));
  if (bytes.empty()) return false;
  return platform::SaveFileAtomically(path, bytes);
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

namespace {

bool ParseNumber(const char* text, std::int64_t& value) {
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, value);
  return r.ec == std::errc() && r.ptr == end;
}

template <typename T>
bool ReadNumber(TXmlNode field, T& value) {
  std::int64_t v = 0;
  if (!ParseNumber(foundation::GetNodeValue(field, std::string()).c_str(), v)) return false;
  value = static_cast<T>(v);
  return true;
}

bool IsNodeElement(TXmlNode n) {
  if (n.type() != pugi::node_element) return false;
  const char* name = n.name();
  return std::strlen(name) > 4 && platform::SameText(std::string_view(name, 4), "TREE");
}

// The element's value as the file holds it (UTF-8), by GetNodeValue's rule.
std::string RawText(TXmlNode n) {
  TXmlNode v = n.first_child();
  if (v.type() == pugi::node_cdata || v.type() == pugi::node_pcdata) return v.value();
  return std::string();
}

// Base64 as the builder writes it (one line, padded); other text is no file of
// the builder's.
bool ReadBase64(TXmlNode field, std::string& bytes) {
  const std::string text = foundation::GetNodeValue(field, std::string());
  bytes = platform::Base64Decode(text);
  return B64(bytes) == text;
}

// A node's fields, each exactly once: a file that lacks one or holds one
// twice did not come from this builder, and what it shows of that field may
// not be what the table holds.
bool ReadNode(TXmlNode element, TIndexNode& n) {
  n.Utf8Texts = true;
  static const char* const kNames[] = {"TID",        "PARENTID",   "STYLE",      "MODIFYUSER",
                                       "DELETED",    "ADJUNCTSIZE", "SORTID",    "TITLE",
                                       "TAG",        "OPENRIGHTS", "PASSWORD",   "NODEICON",
                                       "BOOKMARKS",  "KEEPFIELD1", "KEEPFIELD2", "KEEPFIELD3",
                                       "KEEPFIELD4"};
  constexpr std::uint32_t kAll = (1u << std::size(kNames)) - 1;
  std::uint32_t seen = 0;
  for (TXmlNode c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || IsNodeElement(c)) continue;
    std::size_t k = 0;
    while (k < std::size(kNames) && !platform::SameText(c.name(), kNames[k])) ++k;
    if (k == std::size(kNames)) continue;
    if (seen & (1u << k)) return false;
    seen |= 1u << k;
    bool ok = true;
    switch (k) {
      case 0: ok = ReadNumber(c, n.TID); break;
      case 1: ok = ReadNumber(c, n.ParentID); break;
      case 2: ok = ReadNumber(c, n.Style); break;
      case 3: ok = ReadNumber(c, n.ModifyUser); break;
      case 4: ok = ReadNumber(c, n.Deleted); break;
      case 5: ok = ReadNumber(c, n.AdjunctSize); break;
      case 6: ok = ReadNumber(c, n.SortID); break;
      case 7: ok = ReadBase64(c, n.Title); break;
      case 8: ok = ReadBase64(c, n.Tag); break;
      case 9: n.OpenRights = RawText(c); break;
      case 10: n.PassWord = foundation::GetNodeValue(c, std::string()); break;
      case 11: n.NodeIcon = RawText(c); break;
      case 12: n.BookMarks = RawText(c); break;
      default: n.KeepField[k - 13] = RawText(c); break;
    }
    if (!ok) return false;
  }
  return seen == kAll;
}

}  // namespace

bool ReadIndexNodes(const foundation::TXmlTrans& document, std::vector<TIndexNode>& nodes,
                    TLibraryProperties& properties) {
  nodes.clear();
  properties = {};
  TXmlNode treeRoot = foundation::NodeByName(document.GetXmlRoot(), foundation::TAVRELTREEROOT);
  if (!treeRoot) return false;
  std::vector<TXmlNode> stack;
  for (TXmlNode c = treeRoot.last_child(); c; c = c.previous_sibling())
    if (IsNodeElement(c)) stack.push_back(c);
  while (!stack.empty()) {
    TXmlNode element = stack.back();
    stack.pop_back();
    TIndexNode n;
    if (!ReadNode(element, n)) return false;
    nodes.push_back(std::move(n));
    for (TXmlNode c = element.last_child(); c; c = c.previous_sibling())
      if (IsNodeElement(c)) stack.push_back(c);
  }
  TXmlNode attrib = foundation::NodeByName(document.GetXmlRoot(), foundation::ATTRIBTREEROOT);
  const auto get = [&](const char* name) {
    return foundation::GetNodeValue(foundation::NodeByName(attrib, name), std::string());
  };
  properties.OpenRights = RawText(foundation::NodeByName(attrib, "OpenRights"));
  properties.Utf8Texts = true;
  properties.Title = platform::Base64Decode(get("TITLE"));
  properties.MainTitle = platform::Base64Decode(get("MAINTITLE"));
  properties.Author = platform::Base64Decode(get("AUTOHOR"));
  properties.Manager = platform::Base64Decode(get("MANAGER"));
  properties.Unit = platform::Base64Decode(get("UNIT"));
  properties.Type = platform::Base64Decode(get("TYPE"));
  properties.KeyWord = platform::Base64Decode(get("KEYWORD"));
  properties.Memo = platform::Base64Decode(get("MEMO"));
  return !nodes.empty();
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
