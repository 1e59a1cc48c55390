/*
 * Builds, lists and removes highlight marks in page HTML as string transforms. AnchorName and
 * UniqueAnchorName produce the escaped name that BuildMark writes into a mark. MarkAttributeValue
 * and MarkCaption undo that escaping, so names are compared and shown as the DOM sees them.
 * StripMarks and ListMarkNames leave the parsing to the utility library's RemoveMarkTags and
 * GetMarkList, and call it only when a mark tag is present. ReplaceText matches in any letter case
 * to cover both serialisations; ReplaceExact is used on names this code escaped itself.
 */
#include "client/core/HtmlMarks.h"

#include <cstdio>

#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/AnsiCase.h"

namespace client {

namespace {

// Every occurrence of what, in any letter case, replaced by with.
std::string ReplaceText(const std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  // Searching resumes after the matched text, so an inserted replacement is never searched again.
  for (std::size_t at; (at = platform::FindText(text, what, from)) != std::string::npos;
       from = at + what.size()) {
    out.append(text, from, at - from);
    out.append(with);
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string ReplaceExact(const std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out.append(with);
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Escapes the four characters that could end a double-quoted attribute or open a tag; single
// quotes pass, since BuildMark quotes with '"'.
std::string EscapeAttributeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

const std::array<TMarkColour, 15>& MarkColours() {
  static const std::array<TMarkColour, 15> kColours = {{
      {"Yellow", 65535},    {"Red", 255},          {"Blue", 16711680},  {"Fuchsia", 16711935},
      {"Green", 32768},     {"Olive", 32896},      {"Navy", 8388608},   {"Teal", 8421376},
      {"Purple", 8388736},  {"Silver", 12632256},  {"Gray", 8421504},   {"Lime", 65280},
      {"Aqua", 16776960},   {"black", 0},          {"Maroon", 128},
  }};
  return kColours;
}

// Bytes are written low byte first, so 255 gives "#FF0000" and 16711680 gives "#0000FF".
AnsiString MarkColourText(int colour) {
  // Eight bytes hold '#', six hex digits and the terminator; masking each field to 0xFF keeps it
  // at two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF,
                (colour >> 16) & 0xFF);
  return text;
}

AnsiString AnchorName(const AnsiString& postil) {
  // Ten bytes as the mark's name always had, but never half a character: a
  // cut character would leave the page with a byte that starts nothing.
  AnsiString name = foundation::CutAnsiBytes(postil, 10);
  // Whether "..." follows is decided by the postil's byte count, not the name's.
  if (postil.size() > 10) name += "...";
  // '&' first, so the references written after it stay as they are.
  name = ReplaceExact(name, "&", "&amp;");
  // Blanks become "%20" rather than a reference; MarkCaption turns them back.
  name = ReplaceExact(name, " ", "%20");
  name = ReplaceExact(name, ">", "&gt;");
  name = ReplaceExact(name, "<", "&lt;");
  return ReplaceExact(name, "\"", "&quot;");
}

std::string MarkAttributeValue(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  // Only the five listed references are decoded, in one pass; any other '&' is copied. "a&amp;lt;"
  // gives "a&lt;".
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] == '&') {
      static const std::pair<std::string_view, char> kRefs[] = {
          {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#39;", '\''}};
      bool done = false;
      for (const auto& [ref, c] : kRefs) {
        if (name.compare(i, ref.size(), ref) == 0) {
          out += c;
          i += ref.size();
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += name[i++];
  }
  return out;
}

std::string MarkCaption(const std::string& name) {
  // Example: "a%20&amp;%20b" shows as "a & b".
  return MarkAttributeValue(ReplaceExact(name, "%20", " "));
}

std::string UniqueAnchorName(const std::string& anchor, const std::vector<std::string>& names) {
  // Candidates are compared by decoded value, because two spellings of the same value name the
  // same anchor in the DOM.
  auto taken = [&names](const std::string& candidate) {
    const std::string value = MarkAttributeValue(candidate);
    for (const std::string& n : names)
      if (MarkAttributeValue(n) == value) return true;
    return false;
  };
  if (!taken(anchor)) return anchor;
  // Example: with "note" and "note%20(2)" taken, "note%20(3)" is returned; the suffix uses "%20"
  // to match AnchorName's blanks.
  for (std::size_t n = 2;; ++n) {
    const std::string candidate = anchor + "%20(" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
}

bool IsDuplicatePostil(const std::string& postil, const std::vector<std::string>& names) {
  // Compared with the caption, so a postil typed as "a b" matches a stored "a%20b".
  for (const std::string& n : names)
    if (MarkCaption(n) == postil) return true;
  return false;
}

std::string BuildMark(const std::string& anchor, const AnsiString& colourText,
                      const std::string& postil, const std::string& selectionHtml) {
  // The anchor and colour text go in as they are; only the postil is escaped here.
  return "<TAVREL:TAVRELMARK><A NAME=\"" + anchor +
         "\" ></A><FONT style=\"BACKGROUND-COLOR: " + colourText + "\" title =\"" +
         EscapeAttributeText(postil) + "\">" + selectionHtml + "</FONT></TAVREL:TAVRELMARK>";
}

std::optional<std::string> StripMarks(const std::string& html) {
  std::string text = ReplaceText(html, "<?XML:NAMESPACE PREFIX = TAVREL />", "");
  // The HTML parser reads the declaration as a comment and writes it so.
  text = ReplaceText(text, "<!--?XML:NAMESPACE PREFIX = TAVREL /-->", "");
  if (platform::FindText(text, "<TAVREL:TAVRELMARK") != std::string::npos) {
    std::string stripped = foundation::RemoveMarkTags(text);
    // The library answers "" when it is missing or failed: that is never a
    // page without marks, since a mark was found above.
    if (stripped.empty()) return std::nullopt;
    text = std::move(stripped);
  }
  // Closing sequences are removed after the openers, so the selected text between them stays in
  // place.
  return ReplaceText(text, "</FONT></TAVREL:TAVRELMARK>", "");
}

std::vector<std::string> ListMarkNames(const std::string& html) {
  std::vector<std::string> names;
  if (platform::FindText(html, "<TAVREL:TAVRELMARK") == std::string::npos) return names;
  // The list is split on CR or LF; a CRLF pair yields an empty line, which the blank check below
  // skips.
  const std::string list = foundation::GetMarkList(html);
  std::size_t from = 0;
  while (from < list.size()) {
    std::size_t end = list.find_first_of("\r\n", from);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(from, end - from);
    from = end + 1;
    // A quoted line loses one pair of surrounding quotes and then its outer blanks; a line of
    // blanks only is skipped.
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
      line = line.substr(1, line.size() - 2);
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    names.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
  }
  return names;
}

std::string RemoveInjectedErrorScript(const std::string& html) {
  // Letter case is ignored, but the CRLF and spacing must match exactly.
  return ReplaceText(html,
                     "&nbsp;\r\n<SCRIPT event=onerror for=window>var noOp = null;</SCRIPT>", "");
}

AnsiString TitleFromSelection(const AnsiString& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  AnsiString title = text.substr(begin, end - begin);
  // Example: one two-byte character gives 2 bytes and ""; two characters give 4 bytes and are
  // kept.
  return title.size() > 2 ? title : AnsiString();
}

}  // namespace client
