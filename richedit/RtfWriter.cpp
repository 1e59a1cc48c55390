/*
 * Builds an RTF text from calls for runs, paragraphs, pictures, raw groups and table rows. body_
 * collects the body as calls arrive, while fonts, colours and list definitions are gathered into
 * tables that number entries in the order first met; Finish writes the header from those tables,
 * appends the body and clears body_. Each run is its own group opened by OpenRun, which also opens
 * or closes a HYPERLINK field when the run's link changes; paragraph, cell and row calls close an
 * open link first. Tables are kept per depth in tables_: RowBegin plans a row, CellEnd follows it
 * cell by cell and RowEnd closes it, in that order.
 */
#include "richedit/RtfWriter.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/CodePage.h"
#include "richedit/WesternCodePage.h"

namespace richedit {
namespace {

// Writes the number straight after the control word with no delimiter, so the next control word or
// an explicit space must end it; for example "\\fs" with 20 gives "\fs20".
void AppendInt(std::string& out, const char* word, long long value) {
  out += word;
  out += std::to_string(value);
}

// Bytes of `text` in the code page of a font's character set; empty when
// the code page is not one of ours.
std::string Encode(std::u16string_view text, int charset) {
  // Charset 136 is converted through UTF-8 to Big5; every other charset, 134 included, goes
  // through the platform's ANSI conversion.
  if (charset == 136) return platform::Utf8ToBig5(platform::WideToUtf8(std::u16string(text)));
  return platform::WideToAnsi(std::u16string(text));
}

bool IsDoubleByteCharset(int charset) {
  return charset == 134 || charset == 136 || charset == 1 || charset < 0;
}

}  // namespace

// Font 0 is the default font: FontIndex hands it to runs without a font name, and Finish names it
// the document default with \deff0.
RtfWriter::RtfWriter(std::u16string defaultFont, int defaultCharset) {
  fonts_.push_back(Font{std::move(defaultFont), defaultCharset, 0});
  fontIndex_[{fonts_[0].name, defaultCharset}] = 0;
  body_.reserve(1 << 16);
}

// Kept as given and written by Finish after the colour table, except list tables when this text
// has lists of its own.
void RtfWriter::AddHeaderGroup(std::string_view raw) {
  headerGroups_.emplace_back(raw);
}

// Grows `out` once and fills two uppercase hex digits per byte, high nibble first; a byte 0x3C
// becomes "3C".
void RtfWriter::AppendHex(std::string& out, std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    *p++ = digits[b >> 4];
    *p++ = digits[b & 15];
  }
}

// A font is told apart by name and charset only, so the pitch of its first use is the one kept.
// Indices follow first use and equal the \f numbers of Finish's font table.
int RtfWriter::FontIndex(const std::u16string& name, int charset, int pitch) {
  if (name.empty()) return 0;
  auto key = std::make_pair(name, charset);
  auto it = fontIndex_.find(key);
  if (it != fontIndex_.end()) return it->second;
  int index = static_cast<int>(fonts_.size());
  fonts_.push_back(Font{name, charset, pitch});
  fontIndex_[key] = index;
  return index;
}

// colors_ is written after an empty first entry of \colortbl, so the first colour met gets index 1
// and 0 stays free for "automatic".
int RtfWriter::ColorIndex(RtfColor color) {
  auto it = colorIndex_.find(color);
  if (it != colorIndex_.end()) return it->second;
  colors_.push_back(color);
  int index = static_cast<int>(colors_.size());  // entry 0 is the automatic colour
  colorIndex_[color] = index;
  return index;
}

// Any open link closes first and tables deeper than this paragraph (depth 0 outside a table, at
// least 1 inside) are ended. After \pard resets everything, only attributes that differ from the
// defaults are written.
void RtfWriter::BeginParagraph(const RtfParaFormat& f) {
  CloseLink();
  EndTablesDeeper(f.inTable ? std::max(f.tableDepth, 1) : 0);
  body_ += "\\pard";
  if (f.numbering > 0 && f.numberingTab) {
    // A list's numbering is written once, in the list tables. Only the gap
    // after the number, which they do not hold, is given as \pn numbering
    // before the list (readers that know both take the list after it).
    static const char* const kinds[] = {"", "\\pnlvlblt", "\\pnlvlbody\\pndec",
                                        "\\pnlvlbody\\pnlcltr", "\\pnlvlbody\\pnucltr",
                                        "\\pnlvlbody\\pnlcrm", "\\pnlvlbody\\pnucrm"};
    body_ += "{\\*\\pn";
    // Kinds from 7 on fall back to the bullet form of kind 1.
    body_ += kinds[f.numbering < 7 ? f.numbering : 1];
    if (f.numberingStart != 1) AppendInt(body_, "\\pnstart", f.numberingStart);
    if (f.numberingTab) AppendInt(body_, "\\pntab", f.numberingTab);
    if (f.numbering == 1) body_ += "{\\pntxtb\\'B7}";
    body_ += "}";
  }
  if (f.inTable) body_ += "\\intbl";
  // Depth 1 needs no \itap: \intbl alone places the paragraph in a table of the text.
  if (f.inTable && f.tableDepth > 1) AppendInt(body_, "\\itap", f.tableDepth);
  if (f.styleNumber) AppendInt(body_, "\\s", f.styleNumber);
  switch (f.align) {
    case ParaAlign::left:
      break;
    case ParaAlign::right:
      body_ += "\\qr";
      break;
    case ParaAlign::center:
      body_ += "\\qc";
      break;
    case ParaAlign::justify:
      body_ += "\\qj";
      break;
  }
  if (f.firstIndent) AppendInt(body_, "\\fi", f.firstIndent);
  if (f.leftIndent) AppendInt(body_, "\\li", f.leftIndent);
  if (f.rightIndent) AppendInt(body_, "\\ri", f.rightIndent);
  if (f.spaceBefore) AppendInt(body_, "\\sb", f.spaceBefore);
  if (f.spaceAfter) AppendInt(body_, "\\sa", f.spaceAfter);
  if (f.lineSpacing) {
    AppendInt(body_, "\\sl", f.lineSpacing);
    // \slmult always follows \sl here, 1 when lineMultiple is set and 0 otherwise.
    AppendInt(body_, "\\slmult", f.lineMultiple ? 1 : 0);
  }
  for (int t : f.tabs) AppendInt(body_, "\\tx", t);
  if (f.numbering > 0) {
    // Levels are clamped to 0..8, the nine levels each list definition holds. ListFor gives the
    // \ls number and the label, which goes into \listtext for readers without list tables; -1
    // sends the label through the double-byte encoding path.
    int level = std::clamp(f.numberingLevel, 0, 8);
    std::u16string label;
    AppendInt(body_, "\\ls", ListFor(f, level, label));
    AppendInt(body_, "\\ilvl", level);
    body_ += "{\\listtext ";
    AppendEscaped(label, -1);
    body_ += "\\tab}";
  }
}

namespace {

// Greedy subtraction over the value table; 14 takes "x" then "iv" for "xiv". Upper case subtracts
// 32 from each ASCII letter. Zero or a negative n gives an empty string, which ListLabel avoids by
// calling it only for 1..3999.
std::u16string Roman(int n, bool upper) {
  static const std::pair<int, const char*> parts[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
      {50, "l"},   {40, "xl"},  {10, "x"},  {9, "ix"},   {5, "v"},   {4, "iv"}, {1, "i"}};
  std::u16string out;
  for (const auto& [value, text] : parts)
    for (; n >= value; n -= value)
      for (const char* c = text; *c; ++c) out.push_back(static_cast<char16_t>(upper ? *c - 32 : *c));
  return out;
}

// The label other readers show for number `n` of paragraph numbering `kind`.
std::u16string ListLabel(int kind, int n) {
  if (kind == 1) return u"\u2022";
  std::u16string number;
  if (kind == 3 || kind == 4) {
    // Letter count grows every 26: n = 28 gives (27)/26+1 = 2 copies of 'a'+27%26, so "bb".
    if (n < 1) n = 1;
    // a..z, then aa..zz, as word processors count letters.
    number.assign(static_cast<size_t>((n - 1) / 26 + 1),
                  static_cast<char16_t>((kind == 3 ? u'a' : u'A') + (n - 1) % 26));
  } else if ((kind == 5 || kind == 6) && n > 0 && n < 4000) {
    number = Roman(n, kind == 6);
  } else {
    std::string digits = std::to_string(n);
    number.assign(digits.begin(), digits.end());
  }
  return number + u".";
}

// A list level's \leveltext and \levelnumbers groups for its own text:
// the length first, the level number marks as bytes 0-8, whose places
// \levelnumbers lists.
std::string LevelText(const std::u16string& text) {
  // The length byte is capped at 255 and so is the loop. Characters 0..8 are level placeholders;
  // their 1-based places go to \levelnumbers. ';' ends \leveltext, so it and the other RTF
  // specials go as \'hh bytes. Text {0, '.'} gives "{\leveltext\'02\'00.;}{\levelnumbers\'01;}".
  static const char hex[] = "0123456789abcdef";
  auto byte = [&](std::string& out, unsigned v) {
    out += "\\'";
    out += hex[(v >> 4) & 0xF];
    out += hex[v & 0xF];
  };
  std::string out = "{\\leveltext";
  std::string numbers = "{\\levelnumbers";
  byte(out, static_cast<unsigned>(std::min<size_t>(text.size(), 255)));
  for (size_t i = 0; i < text.size() && i < 255; ++i) {
    char16_t u = text[i];
    if (u <= 8) {
      byte(out, u);
      byte(numbers, static_cast<unsigned>(i + 1));
    } else if (u < 0x20 || u == ';' || u == '\\' || u == '{' || u == '}') {
      byte(out, u);
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      out += "\\u" + std::to_string(static_cast<int16_t>(u)) + " ?";
    }
  }
  return out + ";}" + numbers + ";}";
}

// \levelnfc of a paragraph numbering kind.
int LevelFormat(int kind) {
  // Maps kinds 0..6 to \levelnfc values; anything out of range gets 0, like kind 0.
  static const int nfc[] = {0, 23, 0, 4, 3, 2, 1};
  return kind >= 0 && kind < 7 ? nfc[kind] : 0;
}

}  // namespace

// A listId keeps its list while this level is unused there or matches in kind, start and text;
// otherwise a new ListDef is made and the listId is pointed at it, so later paragraphs of that id
// continue the new list.
int RtfWriter::ListFor(const RtfParaFormat& f, int level, std::u16string& label) {
  auto it = listOf_.find(f.listId);
  bool fits = it != listOf_.end() &&
              (lists_[it->second].kind[level] == 0 ||
               (lists_[it->second].kind[level] == f.numbering &&
                lists_[it->second].start[level] == f.numberingStart &&
                lists_[it->second].text[level] == f.numberingText));
  if (!fits) {
    // A list not met yet, or a level given another kind: a list of its own.
    lists_.emplace_back();
    it = listOf_.insert_or_assign(f.listId, static_cast<int>(lists_.size()) - 1).first;
  }
  ListDef& d = lists_[it->second];
  if (d.kind[level] == 0) {
    d.kind[level] = f.numbering;
    d.start[level] = f.numberingStart;
    d.text[level] = f.numberingText;
  }
  // A level that was not counting starts at its start value; one already counting adds one and
  // stops at INT_MAX. Levels below are reset, so levels 0,1,1,0,1 with start 1 count 1; 1,2; 2; 1.
  d.count[level] = d.counting[level] && d.count[level] < INT_MAX ? d.count[level] + 1
                   : d.counting[level]                       ? d.count[level]
                                                             : d.start[level];
  d.counting[level] = true;
  for (int deeper = level + 1; deeper < 9; ++deeper) d.counting[deeper] = false;
  label = ListLabel(f.numbering, d.count[level]);
  // Placeholders 0..level whose level is numbered (kind above 1) become that level's label without
  // its '.'; others are dropped. Text {0,'.',1} at level 1 with decimal counts 3 and 2 gives
  // "3.2".
  if (!d.text[level].empty()) {
    // The level's own text, its number marks filled in as they stand now.
    label.clear();
    for (char16_t u : d.text[level]) {
      if (u > 8) {
        label.push_back(u);
      } else if (u <= level && d.kind[u] > 1) {
        std::u16string number = ListLabel(d.kind[u], d.count[u]);
        label += number.substr(0, number.size() - 1);
      }
    }
  }
  // The \ls number is the list's index plus one, the same number ListTables gives its
  // \listoverride.
  return it->second + 1;
}

// Writes one \list per ListDef with all nine levels, then an override table that ties \ls i+1 to
// \listid i+1. Returns nothing when no paragraph was numbered.
std::string RtfWriter::ListTables() const {
  if (lists_.empty()) return {};
  std::string out = "{\\*\\listtable";
  for (size_t i = 0; i < lists_.size(); ++i) {
    const ListDef& d = lists_[i];
    AppendInt(out, "{\\list\\listtemplateid", static_cast<long long>(i) + 1);
    for (int level = 0; level < 9; ++level) {
      // Levels no paragraph used are written as kind 2 starting at 1, so each list defines every
      // level.
      int kind = d.kind[level] ? d.kind[level] : 2;
      int nfc = LevelFormat(kind);
      AppendInt(out, "{\\listlevel\\levelnfc", nfc);
      AppendInt(out, "\\levelnfcn", nfc);
      AppendInt(out, "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat",
                d.kind[level] ? d.start[level] : 1);
      if (!d.text[level].empty()) {
        out += LevelText(d.text[level]);
      } else if (kind == 1) {
        // One character of text, the same bullet ListLabel gives kind 1, and no placeholders.
        out += "{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}";
      } else {
        // Two characters: this level's placeholder byte, then '.'; as level is 0..8, '0'+level
        // makes one valid hex digit, and \levelnumbers places the placeholder at position 1.
        out += "{\\leveltext\\'02\\'0";
        out += static_cast<char>('0' + level);
        out += ".;}{\\levelnumbers\\'01;}";
      }
      out += "}";
    }
    AppendInt(out, "{\\listname ;}\\listid", static_cast<long long>(i) + 1);
    out += "}";
  }
  out += "}{\\*\\listoverridetable";
  for (size_t i = 0; i < lists_.size(); ++i) {
    AppendInt(out, "{\\listoverride\\listid", static_cast<long long>(i) + 1);
    AppendInt(out, "\\listoverridecount0\\ls", static_cast<long long>(i) + 1);
    out += "}";
  }
  out += "}";
  return out;
}

// OpenRun leaves "{\field" and "{\fldrslt" open for a link, so both are closed here; runs inside
// close their own groups.
void RtfWriter::CloseLink() {
  if (openLink_.empty()) return;
  body_ += "}}";  // the result group and the field group
  openLink_.clear();
}

// Non-ASCII characters are gathered into stretches up to the next ASCII, line separator or
// no-break space, so each stretch is converted in one call.
void RtfWriter::AppendEscaped(std::u16string_view text, int charset) {
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c < 0x80) {
      switch (c) {
        case u'\\':
          body_ += "\\\\";
          break;
        case u'{':
          body_ += "\\{";
          break;
        case u'}':
          body_ += "\\}";
          break;
        case u'\t':
          body_ += "\\tab ";
          break;
        case u'\r':
        case u'\n':
          body_ += "\\line ";
          break;
        default:
          // The control character is written as a \'hh byte; U+0001, for example, becomes "\'01".
          if (c < 0x20) {
            // Other control characters (NUL among them) as bytes, so they survive.
            body_ += "\\'";
            AppendHex(body_, std::string(1, static_cast<char>(c)));
          } else {
            body_ += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    if (c == 0x2028 || c == 0x2029) {
      body_ += "\\line ";
      ++i;
      continue;
    }
    if (c == 0x00A0) {
      body_ += "\\~";
      ++i;
      continue;
    }
    // A stretch of non-ASCII characters, converted at once.
    size_t j = i;
    while (j < text.size() && text[j] >= 0x80 && text[j] != 0x2028 && text[j] != 0x2029 &&
           text[j] != 0x00A0)
      ++j;
    std::u16string_view part = text.substr(i, j - i);
    if (!IsDoubleByteCharset(charset)) {
      // Western fonts in code page 1252, symbol fonts byte for byte; other
      // code pages (and what these cannot hold) as UTF-16 units.
      for (char16_t u : part) {
        int byte = charset == 0 ? UnicodeToCp1252(u) : charset == 2 && u < 0x100 ? u : -1;
        if (byte >= 0) {
          body_ += "\\'";
          AppendHex(body_, std::string(1, static_cast<char>(byte)));
        } else {
          AppendInt(body_, "\\u", static_cast<int16_t>(u));
          body_ += '?';
        }
      }
      i = j;
      continue;
    }
    // The converted bytes are walked in step with the UTF-16 units: a lead byte with a byte after
    // it is one double-byte character, a single byte from 0x80 up is a one-byte character, and a
    // '?' or the end of the bytes where a character should start means the code page cannot hold
    // it.
    std::string bytes = Encode(part, charset);
    size_t b = 0;
    for (size_t k = 0; k < part.size(); ++k) {
      char16_t u = part[k];
      bool pair = u >= 0xD800 && u <= 0xDBFF && k + 1 < part.size();
      unsigned char lead = b < bytes.size() ? static_cast<unsigned char>(bytes[b]) : '?';
      if (!pair && platform::IsLeadByte(lead) && b + 1 < bytes.size()) {
        body_ += "\\'";
        AppendHex(body_, std::string_view(bytes).substr(b, 1));
        body_ += "\\'";
        AppendHex(body_, std::string_view(bytes).substr(b + 1, 1));
        b += 2;
      } else if (!pair && lead != '?' && lead >= 0x80) {
        body_ += "\\'";  // a single-byte character of the code page (the euro sign)
        AppendHex(body_, std::string_view(bytes).substr(b, 1));
        b += 1;
      } else {
        // The code page cannot hold it: UTF-16 units with a '?' for older readers.
        AppendInt(body_, "\\u", static_cast<int16_t>(u));
        body_ += '?';
        if (pair) {
          AppendInt(body_, "\\u", static_cast<int16_t>(part[k + 1]));
          body_ += '?';
          ++k;
        }
        // b moves on one byte here, so bytes and units stay in step only when the conversion gave
        // one byte for the unit or pair.
        b += 1;
      }
    }
    i = j;
  }
}

namespace {

void AppendCharFormat(std::string& out, const RtfCharFormat& f, int font, int color,
                      int back) {
  AppendInt(out, "\\f", font);
  if (f.halfPoints != 24) AppendInt(out, "\\fs", f.halfPoints);
  if (f.bold) out += "\\b";
  if (f.italic) out += "\\i";
  if (f.strike) out += "\\strike";
  switch (f.underline) {
    case UnderlineKind::none:
      break;
    case UnderlineKind::solid:
      out += "\\ul";
      break;
    case UnderlineKind::word:
      out += "\\ulw";
      break;
    case UnderlineKind::dbl:
      out += "\\uldb";
      break;
    case UnderlineKind::dotted:
      out += "\\uld";
      break;
    case UnderlineKind::wave:
      out += "\\ulwave";
      break;
  }
  if (f.script == ScriptKind::sub) out += "\\sub";
  if (f.script == ScriptKind::super) out += "\\super";
  if (f.offsetHalfPoints > 0) AppendInt(out, "\\up", f.offsetHalfPoints);
  if (f.offsetHalfPoints < 0) AppendInt(out, "\\dn", -f.offsetHalfPoints);
  if (color) AppendInt(out, "\\cf", color);
  if (back) AppendInt(out, "\\highlight", back);
  if (f.hidden) out += "\\v";
  if (f.isProtected) out += "\\protect";
  if (f.revAuthor) AppendInt(out, "\\revauth", f.revAuthor);
}

}  // namespace

void RtfWriter::OpenRun(const RtfCharFormat& f) {
  // Runs of the same link share one open field. A target starting with '#' is written with the \l
  // switch and without the '#', so "#top" gives HYPERLINK \l "top".
  if (f.link != openLink_) {
    CloseLink();
    if (!f.link.empty()) {
      body_ += "{\\field{\\*\\fldinst{HYPERLINK ";
      std::u16string target = f.link;
      if (!target.empty() && target[0] == u'#') {
        body_ += "\\\\l ";
        target.erase(0, 1);
      }
      body_ += '"';
      AppendEscaped(target, -1);
      body_ += "\" }}{\\fldrslt";
      openLink_ = f.link;
    }
  }
  int font = FontIndex(f.fontName, f.charset, f.fontFamilyPitch);
  int color = f.color ? ColorIndex(*f.color) : 0;
  int back = f.backColor ? ColorIndex(*f.backColor) : 0;
  // The run group is left open after a space that ends the last control word; the caller writes
  // its content and the closing brace.
  body_ += '{';
  AppendCharFormat(body_, f, font, color, back);
  body_ += ' ';
}

void RtfWriter::Text(std::u16string_view text, const RtfCharFormat& f) {
  // An empty text writes nothing and does not even change the open link.
  if (text.empty()) return;
  OpenRun(f);
  // A run without a font name was given font 0, so its text is encoded in font 0's charset.
  AppendEscaped(text, f.fontName.empty() ? fonts_[0].charset : f.charset);
  body_ += '}';
}

void RtfWriter::Picture(const RtfPicture& p, const RtfCharFormat& f) {
  OpenRun(f);
  body_ += PictureGroup(p);
  body_ += '}';
}

std::string RtfWriter::PictureGroup(const RtfPicture& p) {
  std::string out;
  bool shown = p.kind == PictKind::dib || p.kind == PictKind::png || p.kind == PictKind::jpeg;
  // Kinds other than dib, png and jpeg with a kept raw group are written back unchanged; the rest
  // are rebuilt from their fields with hex data.
  if (!shown && !p.rawGroup.empty()) return p.rawGroup;
  out += "{\\pict";
  switch (p.kind) {
    case PictKind::dib:
      AppendInt(out, "\\dibitmap", p.metaMode);
      break;
    case PictKind::wbitmap:
      AppendInt(out, "\\wbitmap", p.metaMode);
      break;
    case PictKind::png:
      out += "\\pngblip";
      break;
    case PictKind::jpeg:
      out += "\\jpegblip";
      break;
    case PictKind::wmf:
      // A metafile without a mapping mode is given mode 8.
      AppendInt(out, "\\wmetafile", p.metaMode ? p.metaMode : 8);
      break;
    case PictKind::emf:
      out += "\\emfblip";
      break;
    case PictKind::mac:
      out += "\\macpict";
      break;
    case PictKind::none:
      break;
  }
  if (p.width) AppendInt(out, "\\picw", p.width);
  if (p.height) AppendInt(out, "\\pich", p.height);
  if (p.goalWidth) AppendInt(out, "\\picwgoal", p.goalWidth);
  if (p.goalHeight) AppendInt(out, "\\pichgoal", p.goalHeight);
  if (p.scaleX != 100) AppendInt(out, "\\picscalex", p.scaleX);
  if (p.scaleY != 100) AppendInt(out, "\\picscaley", p.scaleY);
  out += ' ';
  out.reserve(out.size() + p.data.size() * 2 + 2);
  AppendHex(out, p.data);
  out += '}';
  return out;
}

void RtfWriter::Raw(std::string_view raw, const RtfCharFormat& f) {
  // Raw bytes sit inside a run group so they carry the run's format and link.
  OpenRun(f);
  body_ += raw;
  body_ += '}';
}

void RtfWriter::EndParagraph() {
  // A link never spans \par: it closes here, and a later run with the same link opens a new field.
  CloseLink();
  body_ += "\\par\r\n";
}

// Each cell's merge flags, then its borders, then its \cellx edge. Border sides 0..3 become t, l,
// b, r; border colours go through ColorIndex so they reach the colour table.
void RtfWriter::AppendRowDefinition(const std::vector<RtfCell>& cells) {
  body_ += "\\trowd";
  for (const RtfCell& c : cells) {
    if (c.mergeFirst) body_ += "\\clmgf";
    if (c.merged) body_ += "\\clmrg";
    if (c.downFirst) body_ += "\\clvmgf";
    if (c.mergedDown) body_ += "\\clvmrg";
    for (size_t side = 0; side < c.borders.size(); ++side) {
      const RtfBorder& b = c.borders[side];
      if (b.style.empty()) continue;
      body_ += "\\clbrdr";
      body_ += "tlbr"[side];
      body_ += '\\';
      body_ += b.style;
      if (b.width) AppendInt(body_, "\\brdrw", b.width);
      if (b.color) AppendInt(body_, "\\brdrcf", ColorIndex(*b.color));
    }
    AppendInt(body_, "\\cellx", c.right);
  }
}

RtfWriter::TableState& RtfWriter::TableAt(int depth) {
  // Depths below 1 count as 1. Deeper tables are ended and their state dropped, and tables_ grows
  // so this depth has an entry; with three entries, TableAt(2) keeps two and returns tables_[1].
  const size_t at = static_cast<size_t>(std::max(depth, 1));
  EndTablesDeeper(static_cast<int>(at));
  if (tables_.size() < at) tables_.resize(at);
  return tables_[at - 1];
}

void RtfWriter::EndTablesDeeper(int depth) {
  // Only shrinks; a paragraph outside tables (depth 0) clears every table state, so the next row
  // starts a new table with begun false.
  if (tables_.size() > static_cast<size_t>(std::max(depth, 0)))
    tables_.resize(static_cast<size_t>(std::max(depth, 0)));
}

// Edges closer than this are one edge to readers (other writers' rows
// differ by a twip or two where they mean the same).
constexpr int kEdgeSlack = 4;

void RtfWriter::PlanRow(const std::vector<RtfCell>& cells, TableState& t) {
  t.row.clear();
  t.leftOut.assign(cells.size(), false);
  // A row rises when each edge is more than kEdgeSlack beyond the one before it.
  bool rising = !cells.empty();
  for (size_t i = 1; i < cells.size(); ++i)
    rising = rising && cells[i].right > cells[i - 1].right + kEdgeSlack;
  if (!t.begun) {
    // Readers lay the table on the edges of its first row only when they rise.
    t.begun = true;
    t.rising = rising;
  }
  for (size_t i = 0; i < cells.size();) {
    size_t j = i + 1;
    // A merge run is a mergeFirst cell followed by merged cells; j ends after its last one.
    if (cells[i].mergeFirst)
      while (j < cells.size() && cells[j].merged) ++j;
    bool wide = t.rising && rising && j > i + 1;
    // The run becomes one wide cell only when the table and this row rise and every inner edge it
    // drops already stands in an earlier row, so the table keeps that edge.
    for (size_t k = i; wide && k + 1 < j; ++k) wide = t.edges.count(cells[k].right) != 0;
    if (!wide) {
      t.row.insert(t.row.end(), cells.begin() + static_cast<std::ptrdiff_t>(i),
                   cells.begin() + static_cast<std::ptrdiff_t>(j));
    } else {
      // The wide cell takes the last merged cell's edge; the cells it covers are marked leftOut.
      // With earlier edges {1000,2000}, cells 1000 (first), 2000 (merged), 3000 plan as 2000 and
      // 3000, leftOut[1] set.
      RtfCell cell = cells[i];
      cell.mergeFirst = false;
      cell.right = cells[j - 1].right;
      t.row.push_back(cell);
      std::fill(t.leftOut.begin() + static_cast<std::ptrdiff_t>(i + 1),
                t.leftOut.begin() + static_cast<std::ptrdiff_t>(j), true);
    }
    i = j;
  }
  // A row's right side is no edge readers keep: one ending further moves it.
  for (size_t k = 0; k + 1 < t.row.size(); ++k) t.edges.insert(t.row[k].right);
}

// Rows of depth 1 get their definition before their content; nested rows get theirs at RowEnd.
// cellStart marks where the first cell's content begins.
void RtfWriter::RowBegin(const std::vector<RtfCell>& cells, int depth) {
  CloseLink();
  TableState& t = TableAt(depth);
  PlanRow(cells, t);
  t.cell = 0;
  if (depth <= 1) {
    AppendRowDefinition(t.row);
    body_ += "\r\n";
  }
  t.cellStart = body_.size();
}

void RtfWriter::CellEnd(int depth) {
  CloseLink();
  TableState& t = TableAt(depth);
  // A covered cell loses everything written since the previous cell ended, its paragraphs
  // included, and writes no cell mark.
  if (t.cell < t.leftOut.size() && t.leftOut[t.cell]) {
    body_.resize(t.cellStart);  // a cell the wide one before covers: nothing of it
  } else {
    body_ += depth > 1 ? "\\nestcell " : "\\cell ";
  }
  ++t.cell;
  t.cellStart = body_.size();
}

void RtfWriter::RowEnd(const std::vector<RtfCell>& cells, int depth) {
  CloseLink();
  TableState& t = TableAt(depth);
  // The planned row is used when the row still has the cell count it had at RowBegin; otherwise
  // the cells given here are written as they are.
  const std::vector<RtfCell> row = t.leftOut.size() == cells.size() ? std::move(t.row) : cells;
  t.row.clear();
  t.leftOut.clear();
  if (depth <= 1) {
    body_ += "\\row\r\n";
    return;
  }
  // A nested row's definition goes in \nesttableprops before \nestrow, with a \par in
  // \nonesttables for readers without nested tables.
  body_ += "{\\*\\nesttableprops";
  AppendRowDefinition(row);
  body_ += "\\nestrow}{\\nonesttables\\par}\r\n";
}

// The header declares code page 936 and font 0 as default. Each font gets \fcharset only for a
// charset of 0 or more and \fprq only for a nonzero pitch. An open link is closed before anything
// is written.
std::string RtfWriter::Finish() {
  CloseLink();
  std::string out;
  out.reserve(body_.size() + 512);
  out += "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl";
  for (size_t i = 0; i < fonts_.size(); ++i) {
    const Font& f = fonts_[i];
    AppendInt(out, "{\\f", static_cast<long long>(i));
    out += "\\fnil";
    if (f.charset >= 0) AppendInt(out, "\\fcharset", f.charset);
    if (f.pitch) AppendInt(out, "\\fprq", f.pitch);
    out += ' ';
    // Font names in their own code page, escaped like text.
    std::string saved;
    // AppendEscaped only writes to body_, so the body is swapped out, the name escaped into the
    // empty body_, copied and the body swapped back.
    saved.swap(body_);
    AppendEscaped(f.name, f.charset);
    out += body_;
    body_.swap(saved);
    out += ";}";
  }
  out += "}";
  if (!colors_.empty()) {
    out += "{\\colortbl ;";
    for (RtfColor c : colors_) {
      // Red is the lowest byte of RtfColor, then green, then blue: 0x0000FF gives
      // \red255\green0\blue0.
      AppendInt(out, "\\red", c & 0xFF);
      AppendInt(out, "\\green", (c >> 8) & 0xFF);
      AppendInt(out, "\\blue", (c >> 16) & 0xFF);
      out += ';';
    }
    out += '}';
  }
  for (const std::string& g : headerGroups_) {
    // List tables kept from elsewhere give way to the ones of this text.
    if (!lists_.empty() && (g.rfind("{\\*\\listtable", 0) == 0 ||
                            g.rfind("{\\*\\listoverridetable", 0) == 0))
      continue;
    out += g;
  }
  out += ListTables();
  out += "\\viewkind4\\uc1\r\n";
  out += body_;
  out += "}";
  // Only the body is cleared; fonts, colours and lists stay in the writer.
  body_.clear();
  return out;
}

}  // namespace richedit
