/*
 * Finds the HTML page inside a MIME web archive and returns its text. ArchivePage reads the top
 * entity's headers, then PageOf walks multipart bodies recursively: SplitParts cuts a body at
 * boundary lines, ReadEntity parses each part, and the part named by "start" or the first one that
 * yields HTML wins. DecodeBody undoes the transfer encoding. WebArchivePageText then settles the
 * character set, falling back to the page's own meta charset, and re-encodes the page as GBK.
 */
#include "client/core/WebArchive.h"

#include <cctype>
#include <map>
#include <vector>

#include "client/core/HtmlPageFiles.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"

namespace client {
namespace {

// Multiparts inside multiparts deeper than this are not looked into.
constexpr int kMaxDepth = 8;

// Header names, content types and the page head are compared in lower case, so matching ignores
// case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const std::size_t from = s.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return std::string();
  return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

// Only letters, digits, '-' and '_' are allowed, so a line such as "<html>" or "a b: c" is not a
// header and makes ReadEntity fail.
bool IsHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// The line starting at pos, without its CR LF or LF; pos moves past it.
std::string NextLine(const std::string& text, std::size_t& pos) {
  // Without a further LF the rest of the text is the line and pos ends at the text's size.
  const std::size_t end = text.find('\n', pos);
  std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  pos = end == std::string::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct TEntity {
  std::map<std::string, std::string> Headers;  // names in lower case, folded lines joined
  std::string Body;
};

// Headers up to the first empty line, then the body. False when a line
// before the empty one is not a header.
bool ReadEntity(const std::string& text, TEntity& entity) {
  std::size_t pos = 0;
  std::string last;
  // The first empty line ends the headers, and everything after it becomes the body untouched.
  while (pos < text.size()) {
    const std::string line = NextLine(text, pos);
    if (line.empty()) {
      entity.Body = text.substr(pos);
      return true;
    }
    // A folded line is joined to the previous header with one space. A blank-led line before any
    // header falls through to the colon test.
    if ((line[0] == ' ' || line[0] == '\t') && !last.empty()) {
      entity.Headers[last] += " " + Trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !IsHeaderName(line.substr(0, colon))) return false;
    // A repeated header name replaces the earlier value.
    last = Lower(line.substr(0, colon));
    entity.Headers[last] = Trim(line.substr(colon + 1));
  }
  // Text with no empty line is rejected, so PageOf drops such a part.
  return false;  // headers only
}

struct TContentType {
  std::string Type;                            // lower case
  std::map<std::string, std::string> Params;  // names in lower case, values unquoted
};

// Splitting on ';' stops inside quotes, so `multipart/related; boundary="a;b"` gives the boundary
// a;b. An item without '=' is ignored.
TContentType ParseContentType(const std::string& value) {
  TContentType ct;
  std::vector<std::string> items(1);
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      items.emplace_back();
      continue;
    }
    items.back() += c;
  }
  ct.Type = Lower(Trim(items[0]));
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::size_t eq = items[i].find('=');
    if (eq == std::string::npos) continue;
    std::string v = Trim(items[i].substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    ct.Params[Lower(Trim(items[i].substr(0, eq)))] = v;
  }
  return ct;
}

// The parts between the delimiter lines "--boundary", up to "--boundary--".
std::vector<std::string> SplitParts(const std::string& body, const std::string& boundary) {
  std::vector<std::string> parts;
  const std::string delimiter = "--" + boundary;
  std::size_t pos = 0;
  bool inPart = false;
  std::size_t partStart = 0;
  while (pos < body.size()) {
    const std::size_t lineStart = pos;
    const std::string line = Trim(NextLine(body, pos));
    const bool last = line == delimiter + "--";
    // Lines are compared trimmed, so trailing blanks after a delimiter still match. Text before
    // the first delimiter is skipped as preamble.
    if (line != delimiter && !last) continue;
    if (inPart) {
      // The line break before the delimiter belongs to the delimiter.
      std::size_t end = lineStart;
      if (end > partStart && body[end - 1] == '\n') --end;
      if (end > partStart && body[end - 1] == '\r') --end;
      parts.push_back(body.substr(partStart, end - partStart));
    }
    if (last) return parts;
    inPart = true;
    partStart = pos;
  }
  // Without a closing delimiter, the rest of the body becomes the last part.
  if (inPart) parts.push_back(body.substr(partStart));  // no closing delimiter
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// For example, "=41" becomes 'A' and "=\r\n" or "=\n" is dropped. An '=' not followed by two hex
// digits, as in "=G1", stays as written.
std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\n') {  // soft line break
      i += 1;
      continue;
    }
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      out += '=';  // not an escape: kept as it stands
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string DecodeBody(const TEntity& entity) {
  const auto it = entity.Headers.find("content-transfer-encoding");
  const std::string encoding = it == entity.Headers.end() ? std::string() : Lower(it->second);
  if (encoding == "quoted-printable") return DecodeQuotedPrintable(entity.Body);
  if (encoding == "base64") return platform::Base64Decode(entity.Body);
  // 7bit, 8bit, binary and a missing header all leave the body as it is.
  return entity.Body;
}

std::string ContentId(const TEntity& entity) {
  const auto it = entity.Headers.find("content-id");
  if (it == entity.Headers.end()) return std::string();
  std::string id = Trim(it->second);
  // Angle brackets are stripped here and from the start parameter, so "<p1>" matches p1 either
  // way.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

std::optional<TArchivePage> PageOf(const TEntity& entity, int depth) {
  const auto it = entity.Headers.find("content-type");
  // A part without a Content-Type counts as text/plain and yields no page.
  const TContentType type =
      ParseContentType(it == entity.Headers.end() ? std::string("text/plain") : it->second);
  if (type.Type == "text/html") {
    const auto charset = type.Params.find("charset");
    return TArchivePage{DecodeBody(entity),
                        charset == type.Params.end() ? std::string() : charset->second};
  }
  if (type.Type.rfind("multipart/", 0) != 0 || depth >= kMaxDepth) return std::nullopt;
  const auto boundary = type.Params.find("boundary");
  if (boundary == type.Params.end() || boundary->second.empty()) return std::nullopt;
  std::vector<TEntity> parts;
  for (const std::string& text : SplitParts(entity.Body, boundary->second)) {
    TEntity part;
    if (ReadEntity(text, part)) parts.push_back(std::move(part));
  }
  const auto start = type.Params.find("start");
  // When "start" names a part, that part alone decides the result, and the search below is not
  // reached.
  if (start != type.Params.end()) {
    std::string id = start->second;
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    for (const TEntity& part : parts)
      if (ContentId(part) == id) return PageOf(part, depth + 1);
  }
  // The search is depth-first in part order, so HTML inside an earlier nested multipart wins over
  // a later text/html part.
  for (const TEntity& part : parts)
    if (auto page = PageOf(part, depth + 1)) return page;
  return std::nullopt;
}

// The charset a page names in its own head.
std::string MetaCharset(const std::string& html) {
  // Only the first 4096 bytes are searched, and the first "charset=" found is taken, whether from
  // `<meta charset="utf-8">` or from a content attribute. Quotes and spaces after '=' are skipped.
  const std::string head = Lower(html.substr(0, 4096));
  const std::size_t at = head.find("charset=");
  if (at == std::string::npos) return std::string();
  std::size_t from = at + 8;
  while (from < head.size() && (head[from] == '"' || head[from] == '\'' || head[from] == ' '))
    ++from;
  std::size_t to = from;
  while (to < head.size() && (std::isalnum(static_cast<unsigned char>(head[to])) ||
                              head[to] == '-' || head[to] == '_' || head[to] == ':' ||
                              head[to] == '.'))
    ++to;
  return head.substr(from, to - from);
}

}  // namespace

std::optional<TArchivePage> ArchivePage(const std::string& archive) {
  TEntity top;
  // Plain HTML without MIME headers fails here and is returned unchanged by WebArchivePageText.
  if (!ReadEntity(archive, top) || !top.Headers.count("content-type")) return std::nullopt;
  return PageOf(top, 0);
}

AnsiString WebArchivePageText(const std::string& body) {
  const std::optional<TArchivePage> page = ArchivePage(body);
  if (!page) return body;
  // The part's charset parameter comes first. The page's meta charset is used only when the
  // archive gives none.
  const std::string charset = page->Charset.empty() ? MetaCharset(page->Html) : page->Charset;
  return EncodePageText(DecodePageText(page->Html, charset), "GBK");
}

}  // namespace client
