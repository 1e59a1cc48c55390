#include "foundation/XmlTrans.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "foundation/LinkSettings.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace foundation {
namespace {

// Line ends are read as they stand: a CDATA section holds a value's CR LF
// raw (plain text never does: the writer puts &#13; there), and folding it
// into LF would change multi-line values on every save and load.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_eol) |
                                   pugi::parse_ws_pcdata_single | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

// Control bytes other than TAB, LF and CR cannot stand in an XML document at
// all, not even as character references; they are written as '?'.
constexpr bool IsForbiddenControl(unsigned char c) {
  return c != 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Characters that text may not hold as they are. A CR is kept as a character
// reference, or a reader that folds line ends would turn CR LF inside a value
// into LF.
struct EscapeTable {
  bool text[256];
  bool attr[256];
  constexpr EscapeTable() : text(), attr() {
    for (int c = 1; c < 0x20; ++c) text[c] = attr[c] = c != '\t' && c != '\n';
    attr[static_cast<int>('\t')] = attr[static_cast<int>('\n')] = true;
    for (char c : {'&', '<', '>', '\'', '"'})
      text[static_cast<unsigned char>(c)] = attr[static_cast<unsigned char>(c)] = true;
  }
};
constexpr EscapeTable kEscape;

// Bit i set: byte i of the 64 from p on may need escaping (a control byte,
// without TAB and LF in text, or one of & < > ' "). Sixteen bytes a step
// where the processor has SSE2; a base64 body of a hundred kilobytes holds a
// line break every 76 bytes and nothing else to escape, so each block is
// looked at once, not again after every byte found.
uint64_t BytesToLookAt(const char* p, bool text) {
  uint64_t mask = 0;
#ifdef __SSE2__
  const __m128i controls = _mm_set1_epi8(0x1F);
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'),
                tab = _mm_set1_epi8('\t');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, controls), v);
    if (text) hit = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, tab)), hit);
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, apos)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quot));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
  }
#else
  (void)p, (void)text;
  mask = ~uint64_t{0};
#endif
  return mask;
}

// What each byte to escape becomes: an entity, a character reference, or
// '?' for a control byte that no XML document may hold.
struct TReplacement {
  char Text[7] = {};
  unsigned char Length = 0;
};
struct ReplacementTable {
  TReplacement of[256];
  constexpr ReplacementTable() : of() {
    const auto set = [this](unsigned char c, const char* text) {
      unsigned char n = 0;
      while (text[n] != '\0') {
        of[c].Text[n] = text[n];
        ++n;
      }
      of[c].Length = n;
    };
    for (int c = 1; c < 0x20; ++c) {
      if (IsForbiddenControl(static_cast<unsigned char>(c))) {
        set(static_cast<unsigned char>(c), "?");
      } else {
        // "&#9;", "&#10;", "&#13;": line breaks in base64 bodies make
        // thousands of these in one reply.
        const char text[] = {'&', '#', static_cast<char>(c >= 10 ? '0' + c / 10 : '0' + c % 10),
                             static_cast<char>(c >= 10 ? '0' + c % 10 : ';'),
                             static_cast<char>(c >= 10 ? ';' : '\0'), '\0'};
        set(static_cast<unsigned char>(c), text);
      }
    }
    set('&', "&amp;");
    set('<', "&lt;");
    set('>', "&gt;");
    set('\'', "&apos;");
    set('"', "&quot;");
  }
};
constexpr ReplacementTable kReplacements;

// Writes straight into the string's buffer, grown ahead of the bytes: a
// reply of a hundred kilobytes holds over a thousand replacements, and
// appending each piece on its own cost more than finding them.
void AppendEscaped(std::string& out, const char* s, const bool (&table)[256]) {
  const bool text = &table == &kEscape.text;
  const char* run = s;
  const char* end = s + std::strlen(s);
  constexpr size_t kLongest = sizeof(TReplacement::Text);
  size_t used = out.size();
  out.resize(used + static_cast<size_t>(end - s) + 16 * kLongest);
  const auto room = [&](size_t bytes) {
    if (out.size() - used < bytes)
      out.resize(std::max(out.size() + out.size() / 2, used + bytes + 16 * kLongest));
  };
  const auto escape = [&](const char* p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!table[c]) return;
    const auto n = static_cast<size_t>(p - run);
    // The rest of the value too, so that the string grows once in most values.
    room(n + kLongest + static_cast<size_t>(end - p));
    std::memcpy(out.data() + used, run, n);
    used += n;
    const TReplacement& r = kReplacements.of[c];
    std::memcpy(out.data() + used, r.Text, kLongest);
    used += r.Length;
    run = p + 1;
  };
  const char* p = s;
  for (; end - p >= 64; p += 64)
    for (uint64_t mask = BytesToLookAt(p, text); mask != 0; mask &= mask - 1)
      escape(p + __builtin_ctzll(mask));
  for (; p < end; ++p) escape(p);
  const auto rest = static_cast<size_t>(end - run);
  room(rest);
  std::memcpy(out.data() + used, run, rest);
  out.resize(used + rest);
}

void AppendCData(std::string& out, const char* s) {
  // "]]>" cannot stand inside one section; it is split over two.
  out += "<![CDATA[";
  const size_t start = out.size();
  const char* p = s;
  while (const char* end = std::strstr(p, "]]>")) {
    out.append(p, static_cast<size_t>(end - p));
    out += "]]]]><![CDATA[>";
    p = end + 3;
  }
  out += p;
  for (size_t i = start; i < out.size(); ++i)
    if (IsForbiddenControl(static_cast<unsigned char>(out[i]))) out[i] = '?';
  out += "]]>";
}

bool IsTextNode(pugi::xml_node n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

bool IsBlankText(pugi::xml_node n) {
  if (n.type() != pugi::node_pcdata) return false;
  for (const char* p = n.value(); *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

bool HasChildElement(pugi::xml_node n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// Blank text beside child elements is the layout of the file it was read
// from, not a value: it is neither read as one nor written back (the writer
// lays the children out itself).
bool IsLayoutText(pugi::xml_node n) {
  return IsBlankText(n) && HasChildElement(n.parent());
}

// Writes a node that has no children to walk: text, CDATA, comments,
// instructions, and elements without content. False for an element with
// content: its start tag is written and the caller goes down into it.
bool WriteLeafOrStartTag(std::string& out, pugi::xml_node node, bool& hasText) {
  switch (node.type()) {
    case pugi::node_pcdata:
      AppendEscaped(out, node.value(), kEscape.text);
      return true;
    case pugi::node_cdata:
      AppendCData(out, node.value());
      return true;
    case pugi::node_comment:
      out += "<!--";
      out += node.value();
      out += "-->";
      return true;
    case pugi::node_pi:
      out += "<?";
      out += node.name();
      if (*node.value()) {
        out += ' ';
        out += node.value();
      }
      out += "?>";
      return true;
    case pugi::node_doctype:
      out += "<!DOCTYPE ";
      out += node.value();
      out += '>';
      return true;
    case pugi::node_element:
      break;
    default:
      return true;
  }
  out += '<';
  out += node.name();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscaped(out, a.value(), kEscape.attr);
    out += '"';
  }
  hasText = false;
  bool empty = true;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (!IsTextNode(c)) {
      empty = false;
    } else if (IsLayoutText(c)) {
      continue;
    } else if (c.type() == pugi::node_cdata || *c.value()) {
      hasText = true, empty = false;
    }
  }
  if (empty) {
    out += "/>";
    return true;
  }
  out += '>';
  return false;
}

// Writes the children of `top` in the readable layout, one level of an
// explicit stack per open element: a document nested however deep costs no
// call depth. An element holding text keeps its whole content on one line
// (a blank added around the text would become part of the value).
void WriteChildren(std::string& out, pugi::xml_node top) {
  struct Level {
    pugi::xml_node element;
    pugi::xml_node next;  // the next child to write
    int childDepth;       // indentation of the children's lines
    bool lines;           // children on lines of their own
    bool inText;          // children written inline, within a text value
    bool closeOnLine;     // the end tag on a line of its own at depth childDepth - 1
  };
  std::vector<Level> stack;
  // A message is three levels deep: one block for the whole walk.
  stack.reserve(8);
  stack.push_back({top, top.first_child(), 0, true, false, false});
  while (!stack.empty()) {
    Level& level = stack.back();
    const pugi::xml_node c = level.next;
    if (!c) {
      const Level done = level;
      stack.pop_back();
      if (stack.empty()) break;
      if (done.closeOnLine) out.append(static_cast<size_t>(done.childDepth - 1) * 2, ' ');
      out += "</";
      out += done.element.name();
      out += '>';
      if (stack.back().lines) out += "\r\n";
      continue;
    }
    level.next = c.next_sibling();
    if (IsLayoutText(c) || (!level.inText && c.type() == pugi::node_declaration)) continue;
    if (level.lines) out.append(static_cast<size_t>(level.childDepth) * 2, ' ');
    bool hasText = false;
    if (WriteLeafOrStartTag(out, c, hasText)) {
      if (level.lines) out += "\r\n";
      continue;
    }
    const int depth = level.childDepth;
    if (hasText) {
      stack.push_back({c, c.first_child(), depth + 1, false, true, false});
    } else if (level.lines) {
      out += "\r\n";
      stack.push_back({c, c.first_child(), depth + 1, true, false, true});
    } else {
      stack.push_back({c, c.first_child(), depth + 1, false, false, false});
    }
  }
}

// True when no element lies deeper than `limit` levels below the document.
bool WithinDepth(const pugi::xml_document& document, int limit) {
  pugi::xml_node n = document.first_child();
  int depth = 1;
  while (n) {
    if (n.type() == pugi::node_element && depth > limit) return false;
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      ++depth;
      continue;
    }
    while (!n.next_sibling()) {
      n = n.parent();
      if (--depth == 0) return true;
    }
    n = n.next_sibling();
  }
  return true;
}

// Whether a parse gave a document the programs take: documents come from the
// network, and one nested deeper than any the programs write is refused
// before anything walks it. A refused document is left empty.
bool Taken(pugi::xml_document& document, const pugi::xml_parse_result& result) {
  if (result && document.document_element() && WithinDepth(document, XmlMaxDepth())) return true;
  document.reset();
  return false;
}

// The encoding that a document's declaration names, lower-cased; empty when none.
std::string DeclaredEncoding(const char* data, size_t size) {
  const std::string_view head(data, std::min<size_t>(size, 256));
  if (!head.starts_with("<?xml")) return std::string();
  size_t end = head.find("?>");
  size_t p = head.find("encoding");
  if (p == std::string_view::npos || (end != std::string_view::npos && p > end)) return std::string();
  p = head.find_first_of("\"'", p);
  if (p == std::string_view::npos) return std::string();
  size_t q = head.find(head[p], p + 1);
  if (q == std::string_view::npos) return std::string();
  return platform::LowerCase(std::string(head.substr(p + 1, q - p - 1)));
}

// The text of an element's value node (first CDATA child, else first text child).
pugi::xml_node ValueNode(pugi::xml_node node) {
  if (!node) return node;
  if (IsTextNode(node)) return node;
  pugi::xml_node first = node.first_child();
  if (first.type() == pugi::node_cdata) return first;
  for (pugi::xml_node c = first; c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata && !IsLayoutText(c)) return c;
  return pugi::xml_node();
}

}  // namespace

std::string EscapeAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text.c_str(), kEscape.attr);
  return out;
}

std::string EscapeText(const std::string& utf8) {
  std::string out;
  AppendEscaped(out, utf8.c_str(), kEscape.text);
  return out;
}

std::string EscapedBase64Text(const void* data, std::size_t size) {
  const TReplacement& cr = kReplacements.of[static_cast<unsigned char>('\r')];
  std::string lineBreak(cr.Text, cr.Length);
  lineBreak += '\n';
  std::string out;
  platform::Base64EncodeLinesTo(data, size, out, lineBreak);
  return out;
}

TXmlTrans::TXmlTrans() {
  CreateDocument(XMLROOT);
}

TXmlTrans::TXmlTrans(TEmptyDocument) : document_(std::make_unique<TNativeXml>()) {}

TXmlTrans::TXmlTrans(int) : TXmlTrans() {}

TXmlTrans::TXmlTrans(const AnsiString& rootName, int) {
  CreateDocument(rootName);
}

TXmlTrans::~TXmlTrans() = default;

void TXmlTrans::CreateDocument(const AnsiString& rootName) {
  document_ = std::make_unique<TNativeXml>();
  pugi::xml_node decl = document_->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  document_->append_child(platform::AnsiToUtf8(rootName).c_str());
}

bool TXmlTrans::LoadFromBuffer(const char* data, size_t size) {
  try {
    document_->reset();
    std::string enc = DeclaredEncoding(data, size);
    pugi::xml_parse_result result;
    if (enc == "gb2312" || enc == "gbk" || enc == "cp936" || enc == "gb18030" || enc == "big5" ||
        enc == "cp950") {
      // pugixml reads only Unicode; older settings and language files may be
      // saved in a Chinese code page.
      std::string utf8 = platform::ConvertCodePage(
          std::string(data, size),
          enc == "big5" || enc == "cp950" ? platform::TCodePage::cp950 : platform::TCodePage::cp936,
          platform::TCodePage::utf8);
      result = document_->load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
    } else {
      result = document_->load_buffer(data, size, kParseOptions, pugi::encoding_auto);
    }
    return Taken(*document_, result);
  } catch (...) {
    document_->reset();
    return false;
  }
}

bool TXmlTrans::LoadInPlace(char* data, size_t size) {
  const std::string enc = DeclaredEncoding(data, size);
  if (enc == "gb2312" || enc == "gbk" || enc == "cp936" || enc == "gb18030" || enc == "big5" ||
      enc == "cp950")
    return LoadFromBuffer(data, size);
  try {
    document_->reset();
    return Taken(*document_,
                 document_->load_buffer_inplace(data, size, kParseOptions, pugi::encoding_auto));
  } catch (...) {
    document_->reset();
    return false;
  }
}

bool TXmlTrans::LoadFromStream(TMemoryStream* s) {
  if (!s) return false;
  try {
    s->SetPosition(0);
    bool ok = LoadFromBuffer(s->Memory() ? s->Memory() : "", static_cast<size_t>(s->Size()));
    s->SetPosition(0);
    return ok;
  } catch (...) {
    return false;
  }
}

bool TXmlTrans::LoadFromFile(const AnsiString& path) {
  TMemoryStream m;
  try {
    m.LoadFromFile(path);
  } catch (...) {
    return false;  // nothing was parsed: the document stays as it was
  }
  return LoadFromStream(&m);
}

std::string TXmlTrans::SaveToString() const {
  // A tree built deeper than a load accepts could not be read back, and its
  // indentation alone grows with the square of its depth.
  if (!WithinDepth(*document_, XmlMaxDepth())) return std::string();
  std::string out;
  // Room for a reply of a few fields and the escaping's headroom (a
  // hundred bytes past each value): one block for most messages.
  out.reserve(512);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  WriteChildren(out, *document_);
  return out;
}

bool TXmlTrans::SaveAroundField(const AnsiString& name, std::string& head,
                                std::string& tail) const {
  try {
    const pugi::xml_node root = GetRoot();
    if (!root || NodeByName(root, name)) return false;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
      if (IsTextNode(c) && !IsLayoutText(c)) return false;
    // The root's end tag closes the document on a line of its own whenever
    // the root holds elements, as it will with the new field.
    std::string whole = SaveToString();
    const std::string_view rootName = root.name();
    const std::string element = platform::AnsiToUtf8(name);
    const auto endsWithTag = [&](std::string_view open, std::string_view close) {
      const std::size_t n = open.size() + rootName.size() + close.size();
      const std::string_view last = std::string_view(whole).substr(whole.size() - std::min(n, whole.size()));
      return last.size() == n && last.starts_with(open) && last.ends_with(close) &&
             last.substr(open.size(), rootName.size()) == rootName;
    };
    // Pieces appended one by one: no temporary strings.
    if (endsWithTag("<", "/>\r\n")) {
      whole.resize(whole.size() - 4);  // "<root/>" becomes "<root>"
      whole += ">\r\n";
    } else if (endsWithTag("</", ">\r\n")) {
      whole.resize(whole.size() - rootName.size() - 5);
    } else {
      return false;
    }
    head = std::move(whole);
    head += "  <";
    head += element;
    head += '>';
    tail.clear();
    tail += "</";
    tail += element;
    tail += ">\r\n</";
    tail += rootName;
    tail += ">\r\n";
    return true;
  } catch (...) {
    return false;
  }
}

bool TXmlTrans::SaveToStream(TStream* s) {
  if (!s) return false;
  try {
    std::string bytes = SaveToString();
    if (bytes.empty()) return false;
    s->SetPosition(0);
    s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Old bytes beyond the document would make it unreadable.
    s->SetSize(static_cast<std::int64_t>(bytes.size()));
    s->SetPosition(0);
    return true;
  } catch (...) {
    return false;
  }
}

bool TXmlTrans::SaveToFile(const AnsiString& path) {
  if (path.empty()) return false;
  try {
    // A failed or interrupted save leaves the old file in place; a file
    // that exists keeps its permissions.
    const std::string bytes = SaveToString();
    if (bytes.empty()) return false;
    return platform::SaveFileAtomically(platform::ToSysPath(path), bytes,
                                        {.mode = 0644, .keepMode = true});
  } catch (...) {
    return false;
  }
}

TXmlNode TXmlTrans::GetRoot() const {
  return document_->document_element();
}

TXmlNode TXmlTrans::FindField(const AnsiString& name) const {
  return NodeByName(GetRoot(), name);
}

TXmlNode TXmlTrans::GetXmlRoot() const {
  for (pugi::xml_node n = document_->first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && platform::SameText(n.name(), XMLROOT)) return n;
  return TXmlNode();
}

TXmlNode TXmlTrans::GetTreeRoot() const {
  return FindField(TAVRELTREEROOT);
}

TXmlNode TXmlTrans::GetAttribRoot() const {
  return FindField(ATTRIBTREEROOT);
}

int TXmlTrans::SetField(const AnsiString& name, const AnsiString& value) {
  try {
    TXmlNode node = NodeFindOrCreate(GetRoot(), name);
    return node ? SetNodeValue(node, value) : 0;
  } catch (...) {
    return 0;
  }
}

bool TXmlTrans::AddBinaryStream(TMemoryStream* s) {
  if (!s) return false;
  try {
    TXmlNode root = GetRoot();
    if (!root) return false;
    s->SetPosition(0);
    TXmlNode node = root.append_child(BINARYSTREAM);
    bool ok = StreamToNode(s, node);
    s->SetPosition(0);
    return ok;
  } catch (...) {
    return false;
  }
}

TXmlNode NodeByName(TXmlNode parent, const AnsiString& name) {
  if (!parent) return TXmlNode();
  std::string utf8 = platform::AnsiToUtf8(name);
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && platform::SameText(c.name(), utf8)) return c;
  return TXmlNode();
}

TXmlNode NodeFindOrCreate(TXmlNode parent, const AnsiString& name) {
  if (!parent) return TXmlNode();
  TXmlNode node = NodeByName(parent, name);
  if (node) return node;
  // The parent's blank text becomes layout once it holds an element.
  for (pugi::xml_node c = parent.first_child(), next; c; c = next) {
    next = c.next_sibling();
    if (IsBlankText(c)) parent.remove_child(c);
  }
  return parent.append_child(platform::AnsiToUtf8(name).c_str());
}

AnsiString GetNodeValue(TXmlNode node, const AnsiString& defaultValue) {
  try {
    pugi::xml_node v = ValueNode(node);
    if (!v) return defaultValue;
    std::string utf8 = v.value();
    // A value split over adjacent CDATA sections (it held "]]>") reads as one.
    if (v.type() == pugi::node_cdata)
      for (pugi::xml_node c = v.next_sibling(); c.type() == pugi::node_cdata; c = c.next_sibling())
        utf8 += c.value();
    return utf8.empty() ? defaultValue : platform::Utf8ToAnsi(utf8);
  } catch (...) {
    return defaultValue;
  }
}

namespace {

int SetNodeUtf8(TXmlNode node, const char* utf8, size_t size) {
  if (!node) return 0;
  pugi::xml_node v = ValueNode(node);
  if (!v) {
    if (size == 0) return 1;
    v = node.prepend_child(pugi::node_pcdata);
  } else if (v.type() == pugi::node_cdata) {
    while (v.next_sibling().type() == pugi::node_cdata) node.remove_child(v.next_sibling());
  }
  return v.set_value(utf8, size) ? 1 : 0;
}

}  // namespace

int SetNodeValue(TXmlNode node, const AnsiString& value) {
  try {
    // ASCII reads the same in both code pages: no copy (replies carry bodies
    // of a hundred kilobytes of base64).
    if (platform::IsAsciiText(value)) return SetNodeUtf8(node, value.data(), value.size());
    std::string utf8 = platform::AnsiToUtf8(value);
    return SetNodeUtf8(node, utf8.data(), utf8.size());
  } catch (...) {
    return 0;
  }
}

bool StreamToNode(TMemoryStream* s, TXmlNode node) {
  if (!s || !node) return false;
  try {
    s->SetPosition(0);
    if (s->Size() == 0) return false;
    // Base64 is ASCII: it goes into the node as it is, with no code-page step.
    std::string text;
    platform::Base64EncodeTo(s->Memory(), static_cast<size_t>(s->Size()), text);
    bool ok = SetNodeUtf8(node, text.data(), text.size()) == 1;
    s->SetPosition(0);
    return ok;
  } catch (...) {
    return false;
  }
}

int NodeToStream(TMemoryStream* s, TXmlNode node) {
  if (!s || !node) return 0;
  try {
    s->Clear();
    pugi::xml_node v = ValueNode(node);
    const char* text = v ? v.value() : "";
    size_t length = std::strlen(text);
    s->SetSize(static_cast<std::int64_t>(platform::Base64DecodedBound(length)));
    size_t n =
        platform::Base64DecodeInto(text, length, reinterpret_cast<unsigned char*>(s->Memory()));
    s->SetSize(static_cast<std::int64_t>(n));
    s->SetPosition(0);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace foundation
