/*
 * Keeps an attachment container as one text and reads and edits it by string search rather than by
 * XML parsing. Reindex makes one pass over the text, recording for each entry number where its
 * first start tag begins, where its body starts and where its end tag is, and reading the first
 * ADJCOUNT into count_. Every edit changes text_ and then calls Reindex, so index_ and count_
 * always describe the current text. Readers go from the index through FieldText to an element's
 * raw text, then through ElementValue to its value. Add and Replace both build the new entry
 * through Append; Replace restores the saved text when Append fails.
 */
#include "client/core/AdjunctContainer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/TextRoutines.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace client {
namespace {

// Written in full only when the text is blank, with the CR LF line ends the layout keeps.
constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n";
constexpr std::string_view kRootEnd = "</XMLROOT>";
constexpr std::size_t npos = std::string::npos;

// Probing near the end of the text is allowed: false when pos is past the end or fewer than
// word.size() characters remain.
bool StartsWithText(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos > text.size() || text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (platform::AsciiUpper(text[pos + i]) != platform::AsciiUpper(word[i])) return false;
  return true;
}

// "ADJ<digits>>" at pos: the number and the offset just after '>'; 0 when
// the text there is anything else (ADJCOUNT included) or the number is absurd.
int EntryTagNumber(std::string_view text, std::size_t pos, std::size_t& after) {
  if (!StartsWithText(text, pos, "ADJ")) return 0;
  std::size_t p = pos + 3;
  const std::size_t digits = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
  // At most 9 digits, so the value fits an int. For "ADJ12>" the digits are "12", p stops at '>',
  // the answer is 12 and after is pos + 6. For "ADJCOUNT>" no digit follows "ADJ", so the answer
  // is 0.
  if (p == digits || p - digits > 9 || p >= text.size() || text[p] != '>') return 0;
  int n = 0;
  // The digits were checked above, so this cannot fail; leading zeros read as the number, so
  // "ADJ007>" gives 7.
  std::from_chars(text.data() + digits, text.data() + p, n);
  after = p + 1;
  return n;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// An element's raw content as its value: the CDATA sections' text, else the
// text with the five named references resolved.
std::string ElementValue(std::string_view raw) {
  std::string_view s = Trim(raw);
  std::string out;
  // Consecutive CDATA sections are joined, with the blanks and line breaks between them dropped.
  // An unclosed section contributes the rest of the text.
  if (StartsWithText(s, 0, "<![CDATA[")) {
    while (StartsWithText(s, 0, "<![CDATA[")) {
      s.remove_prefix(9);
      const std::size_t close = s.find("]]>");
      if (close == npos) {
        out.append(s);
        break;
      }
      out.append(s.substr(0, close));
      s = Trim(s.substr(close + 3));
    }
    return out;
  }
  // Only these five references are resolved. Any other '&' is copied as it stands, and i skips the
  // reference's remaining characters: "a&amp;b" gives "a&b".
  static constexpr std::pair<std::string_view, char> kRefs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      bool done = false;
      for (const auto& [ref, c] : kRefs)
        if (s.compare(i, ref.size(), ref) == 0) {
          out += c;
          i += ref.size() - 1;
          done = true;
          break;
        }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

// Equal without regard to the case of ASCII letters, comparing two-byte
// characters whole (their trail byte may look like a letter).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    // A lead byte with a following byte makes the pair compare byte for byte. A lead byte in the
    // last position falls through to the letter-case comparison.
    if (platform::IsLeadByte(c) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (platform::AsciiUpper(a[i]) != platform::AsciiUpper(b[i])) return false;
  }
  return true;
}

// The value is not escaped; the values written here are base64 text and digits.
std::string CDataLines(const std::string& value, const char* indent) {
  std::string out = indent;
  out += "<![CDATA[";
  out += value;
  out += "]]>\r\n";
  return out;
}

std::string NameElement(const AnsiString& name) {
  std::string out = "    <NAME>\r\n";
  out += CDataLines(platform::Base64Encode(name), "      ");
  out += "    </NAME>\r\n";
  return out;
}

// Produces the lines in the layout of the header. The SIZE cast keeps the low 32 bits, which
// Append makes exact by refusing data above kMaxFileSize. Empty data gets a self-closing
// BINARYSTREAM, which FieldText reads as an empty value.
std::string EntryText(int number, const AnsiString& name, std::string_view data, bool pageFile) {
  const std::string n = std::to_string(number);
  std::string out;
  out.reserve(platform::Base64EncodedLength(data.size()) + name.size() * 2 + 256);
  out += "  <ADJ" + n + ">\r\n";
  out += NameElement(name);
  out += "    <TYPE>\r\n";
  out += CDataLines(pageFile ? "1" : "0", "      ");
  out += "    </TYPE>\r\n";
  out += "    <SIZE>\r\n";
  out += CDataLines(std::to_string(static_cast<std::uint32_t>(data.size())), "      ");
  out += "    </SIZE>\r\n";
  if (data.empty()) {
    out += "    <BINARYSTREAM/>\r\n";
  } else {
    out += "    <BINARYSTREAM>";
    platform::Base64EncodeTo(data.data(), data.size(), out);
    out += "</BINARYSTREAM>\r\n";
  }
  out += "  </ADJ" + n + ">\r\n";
  return out;
}

// Offset of the start of the line holding pos.
std::size_t LineStart(const std::string& text, std::size_t pos) {
  // The search starts at pos - 1, so a '\n' at pos itself belongs to the line before. In
  // "ab\r\ncd", pos 4 finds the '\n' at 3 and gives 4.
  const std::size_t nl = pos == 0 ? npos : text.rfind('\n', pos - 1);
  return nl == npos ? 0 : nl + 1;
}

// Offset just after the line break that ends the line holding pos.
std::size_t LineEnd(const std::string& text, std::size_t pos) {
  // The result includes the '\n'; on the last line without a break it is the end of the text.
  const std::size_t nl = text.find('\n', pos);
  return nl == npos ? text.size() : nl + 1;
}

}  // namespace

TAdjunctContainer::TAdjunctContainer() = default;

// Indexed at once, so every query works on the text as given.
TAdjunctContainer::TAdjunctContainer(std::string text) : text_(std::move(text)) { Reindex(); }

bool TAdjunctContainer::LoadFromFile(const AnsiString& path) {
  std::string bytes;
  if (!platform::ReadWholeFile(platform::ToSysPath(path), bytes)) {
    // A failed load leaves an empty container rather than the previous one.
    text_.clear();
    Reindex();
    return false;
  }
  text_ = std::move(bytes);
  Reindex();
  return true;
}

bool TAdjunctContainer::SaveToFile(const AnsiString& path) const {
  return platform::SaveFileAtomically(platform::ToSysPath(path), text_);
}

// Rebuilds index_ and count_ from scratch, so every edit must call it before the next query.
void TAdjunctContainer::Reindex() {
  index_.clear();
  count_ = 0;
  bool countSeen = false;
  const std::string_view text = text_;
  for (std::size_t p = text.find('<'); p != npos; p = text.find('<', p + 1)) {
    // An end tag fills in only an entry already seen whose end is still unset. An end tag before
    // its start tag is therefore ignored, and the first one after the start tag wins.
    if (p + 1 < text.size() && text[p + 1] == '/') {
      std::size_t after = 0;
      const int n = EntryTagNumber(text, p + 2, after);
      if (n > 0) {
        auto it = index_.find(n);
        if (it != index_.end() && it->second.end == npos) it->second.end = p;
      }
      continue;
    }
    std::size_t after = 0;
    if (const int n = EntryTagNumber(text, p + 1, after); n > 0) {
      // try_emplace keeps the first "<ADJn>"; a later duplicate of the same number is ignored.
      index_.try_emplace(n, Span{p, after, npos});
    } else if (!countSeen && StartsWithText(text, p + 1, "ADJCOUNT>")) {
      countSeen = true;
      // 10 is the length of "<ADJCOUNT>".
      const std::size_t from = p + 10;
      const std::size_t close = platform::FindText(text, "</ADJCOUNT>", from);
      if (close != npos) {
        const std::string value = ElementValue(text.substr(from, close - from));
        int n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be a positive number: " 12 " trims to "12" and gives 12, while
        // "12a" or "0" leaves count_ at 0.
        if (ec == std::errc() && end == value.data() + value.size() && n > 0) count_ = n;
      }
    }
  }
}

bool TAdjunctContainer::FieldText(const Span& span, std::string_view tag,
                                  std::string_view& value) const {
  const std::string_view text = text_;
  // An entry without its end tag reaches to the next entry's start tag at most.
  std::size_t limit = span.end;
  if (limit == npos) {
    limit = text.size();
    for (const auto& [n, other] : index_)
      if (other.start > span.start && other.start < limit) limit = other.start;
  }
  const std::string open = "<" + std::string(tag);
  for (std::size_t p = platform::FindText(text, open, span.bodyStart); p != npos && p < limit;
       p = platform::FindText(text, open, p + 1)) {
    const std::size_t q = p + open.size();
    // The tag name reaches the limit, so no field can be found from here on.
    if (q >= limit) return false;
    if (text[q] == '/' && q + 1 < limit && text[q + 1] == '>') {
      value = {};
      return true;
    }
    // Also skips a tag carrying anything between its name and '>'.
    if (text[q] != '>') continue;  // a longer tag name
    const std::size_t close = platform::FindText(text, "</" + std::string(tag) + ">", q + 1);
    // A close beyond the limit would take text from a later entry.
    if (close == npos || close > limit) return false;
    value = text.substr(q + 1, close - q - 1);
    return true;
  }
  return false;
}

// Always answers an entry; fields whose element is missing stay empty.
std::optional<TAdjunctInfo> TAdjunctContainer::InfoAt(int number, const Span& span) const {
  TAdjunctInfo info;
  info.Number = number;
  std::string_view raw;
  if (FieldText(span, "NAME", raw)) info.Name = platform::Base64Decode(ElementValue(raw));
  if (FieldText(span, "TYPE", raw)) info.TypeText = ElementValue(raw);
  if (FieldText(span, "SIZE", raw)) info.SizeText = ElementValue(raw);
  return info;
}

std::vector<TAdjunctInfo> TAdjunctContainer::List() const {
  std::vector<TAdjunctInfo> out;
  for (const auto& [n, span] : index_) {
    // index_ is ordered, so entries numbered above ADJCOUNT are left out here, while Find and
    // FindByName still see them.
    if (n > count_) break;
    if (auto info = InfoAt(n, span)) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<TAdjunctInfo> TAdjunctContainer::Find(int number) const {
  const auto it = index_.find(number);
  if (it == index_.end()) return std::nullopt;
  return InfoAt(number, it->second);
}

std::optional<TAdjunctInfo> TAdjunctContainer::FindByName(const AnsiString& name) const {
  for (const auto& [n, span] : index_) {
    auto info = InfoAt(n, span);
    if (info && SameName(info->Name, name)) return info;
  }
  return std::nullopt;
}

bool TAdjunctContainer::ReadData(int number, std::string& data) const {
  const auto it = index_.find(number);
  if (it == index_.end()) return false;
  data.clear();
  std::string_view raw;
  // An entry without BINARYSTREAM counts as present with no bytes.
  if (!FieldText(it->second, "BINARYSTREAM", raw)) return true;
  const std::string_view s = Trim(raw);
  if (StartsWithText(s, 0, "<![CDATA[")) {
    const std::string value = ElementValue(s);
    platform::Base64DecodeTo(value.data(), value.size(), data);
  } else {
    // Base64 holds no markup: the raw text decodes as it stands.
    platform::Base64DecodeTo(s.data(), s.size(), data);
  }
  return true;
}

bool TAdjunctContainer::NameTaken(const AnsiString& name, int except) const {
  for (const auto& [n, span] : index_) {
    // Entry numbers are positive, so except 0 skips nothing.
    if (n == except) continue;
    auto info = InfoAt(n, span);
    if (info && SameName(info->Name, name)) return true;
  }
  return false;
}

int TAdjunctContainer::Add(const AnsiString& fileName, std::string_view data, bool pageFile,
                           AnsiString* storedName, AnsiString* error) {
  return Append(fileName, data, pageFile, true, storedName, error);
}

int TAdjunctContainer::Replace(int number, std::string_view data, AnsiString* error) {
  // Name and type are read before Remove, because they are needed again for the new entry.
  const auto entry = Find(number);
  if (!entry) {
    if (error) *error = "找不到指定的附件！";
    return 0;
  }
  const std::string before = text_;
  if (!Remove(number)) {
    if (error) *error = "附件容器已损坏。";
    return 0;
  }
  // uniqueName is false: the name was the entry's own, so it is kept as stored.
  const int added = Append(entry->Name, data, entry->IsPageFile(), false, nullptr, error);
  if (added == 0) {
    text_ = before;
    Reindex();
  }
  return added;
}

int TAdjunctContainer::Append(const AnsiString& fileName, std::string_view data, bool pageFile,
                              bool uniqueName, AnsiString* storedName, AnsiString* error) {
  // Every failure happens before text_ is assigned, so a refused add leaves the container as it
  // was.
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return 0;
  };
  AnsiString name = SafeAdjunctFileName(fileName);
  if (name.empty()) return fail("附件名无效。");
  if (data.size() > kMaxFileSize) return fail("附件太大，不能添加。");
  // 999999999 is the largest number EntryTagNumber reads back; a higher number would not be
  // indexed.
  if (count_ >= 999999999 || (!index_.empty() && index_.rbegin()->first >= 999999999))
    return fail("附件编号已用完。");

  std::string text = text_;
  if (Trim(text).empty()) {
    text.assign(kHeader);
    text += kRootEnd;
    text += "\r\n";
  }
  // A root written as an empty element gets its end tag.
  if (platform::FindText(text, kRootEnd) == npos) {
    const std::size_t empty = platform::FindText(text, "<XMLROOT/>");
    if (empty == npos) return fail("附件容器已损坏，不能添加。");
    // 10 is the length of "<XMLROOT/>".
    text.replace(empty, 10, "<XMLROOT>\r\n</XMLROOT>");
  }

  // Numbers are never given out twice, even where a damaged ADJCOUNT lags
  // behind the entries the text holds.
  const int highest = index_.empty() ? 0 : index_.rbegin()->first;
  // With ADJCOUNT 3 and entries up to ADJ5, the new number is 6.
  const int number = std::max(count_, highest) + 1;
  // "a.txt" taken with number 6 becomes "6_a.txt", then "6_6_a.txt" if that is taken too.
  if (uniqueName && NameTaken(name, 0)) {
    // Prefixed with its number; repeated should that name be taken too.
    do name = std::to_string(number) + "_" + name;
    while (NameTaken(name, 0));
  }

  // The root's last end tag, on a line of its own.
  std::size_t rootEnd = npos;
  // Keeps the last occurrence, so an end tag quoted earlier in the text is not chosen.
  for (std::size_t p = platform::FindText(text, kRootEnd); p != npos;
       p = platform::FindText(text, kRootEnd, p + 1))
    rootEnd = p;
  std::string entry = EntryText(number, name, data, pageFile);
  std::size_t at = LineStart(text, rootEnd);
  // With only blanks before the end tag, the entry goes at that line's start and the indented end
  // tag follows it. Otherwise the entry goes right before the tag, after a line break.
  if (Trim(std::string_view(text).substr(at, rootEnd - at)).empty()) {
    rootEnd = at;  // the end tag's indentation moves below the new entry
  } else {
    at = rootEnd;
    entry.insert(0, "\r\n");
  }
  text.insert(at, entry);

  // ADJCOUNT follows the root's start tag when it is missing.
  const std::string countText = std::to_string(number);
  const std::size_t countAt = platform::FindText(text, "<ADJCOUNT>");
  // rootEnd now marks the insertion point, so only an ADJCOUNT ahead of the new entry is
  // rewritten.
  if (countAt != npos && countAt < rootEnd) {
    const std::size_t from = countAt + 10;
    const std::size_t close = platform::FindText(text, "</ADJCOUNT>", from);
    if (close == npos) return fail("附件容器已损坏，不能添加。");
    // The whole content is replaced, CDATA and blanks included, by the bare number.
    text.replace(from, close - from, countText);
  } else {
    const std::size_t root = platform::FindText(text, "<XMLROOT>");
    if (root == npos) return fail("附件容器已损坏，不能添加。");
    // Goes on the line after the root's start tag.
    text.insert(LineEnd(text, root), "  <ADJCOUNT>" + countText + "</ADJCOUNT>\r\n");
  }

  text_ = std::move(text);
  Reindex();
  if (storedName) *storedName = name;
  return number;
}

bool TAdjunctContainer::Remove(int number) {
  const auto it = index_.find(number);
  // Without its end tag the entry's extent is unknown, so nothing is erased.
  if (it == index_.end() || it->second.end == npos) return false;
  const std::size_t from = LineStart(text_, it->second.start);
  // Whole lines go, so the one-element-per-line layout holds; ADJCOUNT is left alone, so the
  // number is not given out again.
  const std::size_t to = LineEnd(text_, it->second.end);
  text_.erase(from, to - from);
  Reindex();
  return true;
}

bool TAdjunctContainer::Rename(int number, const AnsiString& newName, AnsiString* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  const auto it = index_.find(number);
  if (it == index_.end()) return fail("找不到指定的附件！请重试。");
  const AnsiString name = SafeAdjunctFileName(newName);
  if (name.empty()) return fail("附件名无效。");
  if (NameTaken(name, number)) return fail("已有同名的附件。");
  const Span span = it->second;
  // Without an end tag the search may run to the end of the text.
  const std::size_t limit = span.end == npos ? text_.size() : span.end;
  const std::size_t close = platform::FindText(text_, "</NAME>", span.bodyStart);
  if (close == npos || close > limit) return fail("附件容器已损坏，不能重命名。");
  // From the end of the start tag's line to the end of the "</NAME>" line.
  std::size_t from = span.bodyStart;
  std::size_t to = close + 7;
  while (to < text_.size() && (text_[to] == ' ' || text_[to] == '\t')) ++to;
  if (to < text_.size() && text_[to] == '\r') ++to;
  if (to < text_.size() && text_[to] == '\n') ++to;
  std::string lines = "\r\n" + NameElement(name);
  // Skips the start tag's own line break. In "<ADJ2>\r\n    <NAME>", from moves to the NAME line
  // and the new lines drop their leading break. When no break follows the start tag, the new lines
  // keep their "\r\n" so NAME starts a line of its own.
  if (from < text_.size() && text_[from] == '\r') ++from;
  if (from < text_.size() && text_[from] == '\n') ++from;
  if (from != span.bodyStart) lines.erase(0, 2);  // the start tag's line break stays
  text_.replace(from, to - from, lines);
  Reindex();
  return true;
}

TAdjunctKind ClassifyAdjunct(const AnsiString& fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == npos) return TAdjunctKind::kOther;
  // Only the text from the last dot counts: "photo.Jpeg" gives ".JPEG", a picture, and "a.tar.gz"
  // gives ".GZ", other.
  const AnsiString ext = platform::UpperCase(std::string_view(fileName).substr(dot));
  for (const char* e : {".JPG", ".JPEG", ".ICO", ".GIF", ".PNG"})
    if (ext == e) return TAdjunctKind::kPicture;
  for (const char* e : {".HTML", ".HTM", ".MHT", ".SHTML"})
    if (ext == e) return TAdjunctKind::kPage;
  return TAdjunctKind::kOther;
}

bool ExportsToPageFolder(int mode, const TAdjunctInfo& entry) {
  const bool picture = ClassifyAdjunct(entry.Name) == TAdjunctKind::kPicture;
  // A page file is a picture belonging to the page itself, so mode 1 leaves it out.
  if (mode == 1) return !entry.IsPageFile() && picture;
  if (mode == 2) return picture;
  return true;
}

AnsiString SafeAdjunctFileName(const AnsiString& name) {
  AnsiString valid = foundation::MakeValidFileName(name);
  // Control characters other than line feed are no part of a name either.
  for (char& c : valid)
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  // These would name a folder rather than a file.
  if (valid == "." || valid == "..") return {};
  return valid;
}

bool SameAdjunctName(std::string_view a, std::string_view b) { return SameName(a, b); }

}  // namespace client
