/*
 * Converts source text to RTF using one language section of an ini file, and reads and writes
 * those sections. TPLConversion::SetPLName loads a section into key, comment-mark and symbol
 * tables and into prefix and suffix control words. ReretRtf then splits the escaped text into runs
 * of symbols and words, and wraps comments, strings, keywords and numbers in those control words.
 * TPLMessage holds the same keys as plain fields for editing and writes them back, together with
 * the "link" section that maps file extensions to a language. SaveDefaultPLMsgs writes the two
 * built-in languages when no ini exists yet.
 */
#include "client/editcore/PLToRtf.h"

#include <algorithm>
#include <cstdio>

#include "client/editcore/IniFile.h"
#include "foundation/AnsiText.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace editcore {
namespace {

// Maps file extensions such as ".cpp" to language section names. It is not a language itself, so
// LoadPLname leaves it out.
const char kLinkSection[] = "link";
const char kNameSection[] = "PLName";

AnsiString DefaultFontName() {
  static const AnsiString name = foundation::Ansi("宋体");
  return name;
}

// Splits at blanks and tabs only and drops empty pieces: "a  b\t" gives {"a", "b"}, and "" or "  "
// gives no words.
std::vector<AnsiString> SplitBlanks(const AnsiString& text) {
  std::vector<AnsiString> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

AnsiString UpperAscii(AnsiString s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Used on words of the source so they compare with keys that the AnsiString overload has
// upper-cased.
std::u16string UpperAscii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

// Puts a backslash before "\", "{" and "}", and "\par " after every LF.
std::u16string EscapeRtf(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  for (char16_t c : text) {
    if (c == u'\\' || c == u'{' || c == u'}') out.push_back(u'\\');
    out.push_back(c);
    // "\par " follows the LF, so the LF stays in the text where ReretRtf's line-comment and string
    // scans look for it; "a\n" becomes "a\n\\par ".
    if (c == u'\n') out += u"\\par ";
  }
  return out;
}

std::string ColourEntry(std::uint32_t colour) {
  // System and special colours (high byte set) have no RGB of their own
  // here; they are written as black.
  if (colour >> 24) colour = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "\\red%u\\green%u\\blue%u;", colour & 0xFF, (colour >> 8) & 0xFF,
                (colour >> 16) & 0xFF);
  return buf;
}

AnsiString ColourText(std::uint32_t colour) {
  // Goes through int32, so a value with bit 31 set is written negative (0xFFFFFFFF as "-1"), which
  // ReadColour reads back through ReadInteger's int.
  return std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(colour)));
}

std::uint32_t ReadColour(const TIniFile& ini, const AnsiString& section, const char* key,
                         std::uint32_t def) {
  // The int read is taken as unsigned again, so "-1" gives back 0xFFFFFFFF.
  return static_cast<std::uint32_t>(ini.ReadInteger(section, key, static_cast<int>(def)));
}

bool Flag(const TIniFile& ini, const AnsiString& section, const char* key, bool def) {
  // Only the exact text "1" is true; "true", "2" or " 1" are false, while a missing key gives def.
  return ini.ReadString(section, key, def ? "1" : "0") == "1";
}

// Removes blanks, CR and LF everywhere, not only at the ends: " c\\c ++ " gives "c\\c++".
AnsiString Squeeze(const AnsiString& name) {
  AnsiString out;
  for (char c : name)
    if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
  return out;
}

}  // namespace

AnsiString GetCPPKeys() {
  return "#define #elseif #endif #if #ifdef #ifndef #include bool case char class const default "
         "delete do double else elseif enum extern false float for friend if goto inline int long "
         "namespace new operator private protected public return static struct switch this true "
         "union unsigned using virtual void while";
}

AnsiString GetCPPSymbols() {
  return "!{}[];:<>,.?/\\%&*()-+=|";
}

AnsiString GetPascalKeys() {
  return "ABSOLUTE ABSTRACT AND ARRAY AS ASM ASSEMBLER AUTOMATED BEGIN CASE CDECL CLASS CONST "
         "CONSTRUCTOR DEFAULT DESTRUCTOR DISPID DISPINTERFACE DIV DO DOWNTO DYNAMIC  ELSE END END. "
         "EXCEPT EXPORT EXPORTS EXTERNAL FAR FILE FINALIZATION FINALLY FOR FORWARD FUNCTION GOTO IF "
         "IMPLEMENTATION IN INDEX INHERITED INITIALIZATION INLINE INTERFACE IS LABEL LIBRARY "
         "MESSAGE MOD NAME NEAR NIL NODEFAULT NOT OBJECT OF OR OUT OVERRIDE PACKED PASCAL PRIVATE "
         "PROCEDURE PROGRAM PROPERTY PROTECTED PUBLIC PUBLISHED RAISE READ READONLY RECORD "
         "REGISTER REPEAT RESIDENT RESOURCESTRING SAFECALL SET SHL SHR STDCALL STORED STRING "
         "STRING RESOURCE THEN THREADVAR TO TRY TYPE UNIT UNTIL USES VAR VIRTUAL WHILE WITH WRITE "
         "WRITEONLY XOR";
}

AnsiString GetPascalSymbols() {
  return "=+-*/\\(){}[]:<>,;";
}

AnsiString StringToHex(const AnsiString& text) {
  AnsiString out;
  char buf[8];
  for (unsigned char c : text) {
    // Control bytes and bytes from 0x80 up are escaped: byte 0xCB gives "\'cb". The lower-casing
    // after this loop also turns "Arial" into "arial".
    if (c < 0x20 || c >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Unlike StringToHex, this keeps control bytes below 0x20 as they are and does not change letter
// case.
AnsiString getRtfWord(const AnsiString& text) {
  AnsiString out;
  char buf[8];
  for (unsigned char c : text) {
    if (c >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool SaveDefaultPLMsgs(const AnsiString& iniPath) {
  TIniFile ini(iniPath);
  struct Lang {
    const char* name;
    const char *isUpLow, *comments, *stringSymbol, *keyColour, *commentColour, *stringColour,
        *numberColour;
    AnsiString keys, symbols;
  } langs[] = {
      {"pascal", "0", "{ } // NULL (* *)", "'", "536870912", "8388608", "8388608", "8388608",
       GetPascalKeys(), GetPascalSymbols()},
      {"c\\c++", "1", "/* */ // NULL", "\"", "32768", "8388608", "16711935", "16711935",
       GetCPPKeys(), GetCPPSymbols()},
  };
  for (const Lang& l : langs) {
    ini.WriteString(l.name, "isUpLow", l.isUpLow);
    ini.WriteString(l.name, "keys", l.keys);
    ini.WriteString(l.name, "comments", l.comments);
    ini.WriteString(l.name, "symbols", l.symbols);
    ini.WriteString(l.name, "stringsymbol", l.stringSymbol);
    ini.WriteString(l.name, "keycolor", l.keyColour);
    ini.WriteString(l.name, "commentcolor", l.commentColour);
    ini.WriteString(l.name, "stringcolor", l.stringColour);
    ini.WriteString(l.name, "numbercolor", l.numberColour);
  }
  // The link values must equal the section names exactly, because TPLMessage compares them with
  // its name to build LinkTypes and to replace its own entries.
  ini.WriteString(kLinkSection, ".h", "c\\c++");
  ini.WriteString(kLinkSection, ".c", "c\\c++");
  ini.WriteString(kLinkSection, ".cpp", "c\\c++");
  ini.WriteString(kLinkSection, ".pas", "pascal");
  return ini.Save();
}

// ---- TPLConversion ----

TPLConversion::TPLConversion() : fontName_(DefaultFontName()) {
  BuildPrefixes();
}

// Must run again whenever keyBold_ or commentItalic_ change, as SetPLName does after reading them.
// Suffixes turn bold or italic off even when the prefix did not turn them on, and return to colour
// 0 and font 0. \cf1 to \cf4 index the colour table in the order ReretRtf writes it.
void TPLConversion::BuildPrefixes() {
  prefix_[tsComment] = commentItalic_ ? "\\cf1\\i\\f1 " : "\\cf1\\f1 ";
  suffix_[tsComment] = "\\cf0\\i0\\f0 ";
  prefix_[tsKeyword] = keyBold_ ? "\\cf2\\b\\f1 " : "\\cf2\\f1 ";
  suffix_[tsKeyword] = "\\cf0\\b0\\f0 ";
  prefix_[tsNumber] = "\\cf3 ";
  suffix_[tsNumber] = "\\cf0 ";
  prefix_[tsString] = "\\cf4 ";
  suffix_[tsString] = "\\cf0 ";
}

// Colours, font, case sensitivity and the prefixes stay. With name_ empty, ReretRtf refuses to
// convert until SetPLName succeeds again.
void TPLConversion::Reset() {
  name_.clear();
  keys_.clear();
  comments_.clear();
  std::fill(std::begin(symbols_), std::end(symbols_), false);
  stringSymbol_ = u'"';
}

void TPLConversion::SetTokenStateColor(TTokenState state, std::uint32_t colour) {
  // tsUnknown has no slot: colours_ holds one entry for each of the other four states.
  if (state != tsUnknown) colours_[state] = colour;
}

void TPLConversion::SetKeyList(const AnsiString& keys) {
  keys_.clear();
  // When not case-sensitive, keys are stored upper-cased, the same way ReretRtf upper-cases each
  // word. caseSensitive_ must therefore be set before this is called.
  for (const AnsiString& k : SplitBlanks(caseSensitive_ ? keys : UpperAscii(keys)))
    keys_.insert(platform::AnsiToWide(k));
}

void TPLConversion::SetCommentList(const AnsiString& text) {
  comments_.clear();
  const std::vector<AnsiString> marks = SplitBlanks(text);
  for (size_t i = 0; i < marks.size(); i += 2) {
    Comment c;
    // Escaped like the source in ReretRtf, so a mark such as "{" is searched for as "\{" in the
    // escaped text.
    c.start = EscapeRtf(platform::AnsiToWide(marks[i]));
    // A start mark without its end mark runs to the end of the line.
    if (i + 1 < marks.size() && marks[i + 1] != "NULL")
      c.end = EscapeRtf(platform::AnsiToWide(marks[i + 1]));
    comments_.push_back(std::move(c));
  }
}

void TPLConversion::SetSymbolList(const AnsiString& symbols) {
  // Flags are only set here, never cleared; Reset is what clears them. Bytes from 0x80 up are
  // skipped because IsSymbol already counts every character from 0x80 up as a symbol.
  for (unsigned char c : symbols)
    if (c < 0x80) symbols_[c] = true;
  // Blanks and line ends always separate words, so no word spans a line.
  for (char c : {' ', '\t', '\r', '\n'}) symbols_[static_cast<unsigned char>(c)] = true;
}

bool TPLConversion::SetPLName(const AnsiString& name) {
  // A missing ini is written with the defaults first; false is returned only when that fails.
  if (!platform::FileExists(iniPath_) && !SaveDefaultPLMsgs(iniPath_)) return false;
  TIniFile ini(iniPath_);
  if (!ini.FileFound()) return false;
  // Read before SetKeyList below, which depends on caseSensitive_.
  caseSensitive_ = Flag(ini, name, "isUpLow", false);
  keyBold_ = Flag(ini, name, "KeyIsBold", true);
  commentItalic_ = Flag(ini, name, "commentIsItalisc", true);
  BuildPrefixes();
  fontSize_ = ini.ReadInteger(name, "FontSize", 20);
  // Sizes out of range fall back to 20, which ReretRtf writes as \fs40, since RTF counts half
  // points.
  if (fontSize_ <= 0 || fontSize_ > 1638) fontSize_ = 20;
  fontName_ = ini.ReadString(name, "FontName", DefaultFontName());
  SetKeyList(ini.ReadString(name, "Keys", ""));
  SetCommentList(ini.ReadString(name, "comments", ""));
  const std::u16string symbol = platform::AnsiToWide(ini.ReadString(name, "stringSymbol", "\""));
  // Only the first character is used; an empty value falls back to the double quote.
  stringSymbol_ = symbol.empty() ? u'"' : symbol[0];
  SetSymbolList(ini.ReadString(name, "Symbols", ""));
  colours_[tsComment] = ReadColour(ini, name, "commentcolor", 0);
  colours_[tsKeyword] = ReadColour(ini, name, "keycolor", 0);
  colours_[tsNumber] = ReadColour(ini, name, "numbercolor", 0);
  colours_[tsString] = ReadColour(ini, name, "stringcolor", 0);
  // Set last, so IsPLNameOk holds only once the whole section has been read.
  name_ = name;
  return true;
}

void TPLConversion::Write(std::string& out, TTokenState state, const std::u16string& text,
                          size_t from, size_t to) const {
  // An empty range writes nothing, not even the prefix and suffix.
  if (from >= to) return;
  if (state != tsUnknown) out += prefix_[state];
  char buf[16];
  for (size_t i = from; i < to; ++i) {
    const char16_t c = text[i];
    // ASCII goes out unchanged, because EscapeRtf has already escaped backslashes and braces.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const AnsiString bytes = platform::WideToAnsi(std::u16string(1, c));
    // Here "?" can only mean the character has no code page 936 form, since a real '?' is below
    // 0x80 and was handled above.
    if (bytes != "?") {
      out += getRtfWord(bytes);
    } else {  // not in code page 936: the character itself, '?' for older readers
      std::snprintf(buf, sizeof buf, "\\u%d?", static_cast<int>(static_cast<std::int16_t>(c)));
      out += buf;
    }
  }
  if (state != tsUnknown) out += suffix_[state];
}

bool TPLConversion::ReretRtf(const std::u16string& source, std::string& rtf) const {
  if (!IsPLNameOk()) return false;
  // Lines, each ended by CR LF, escaped for RTF.
  std::u16string joined;
  joined.reserve(source.size() + 2);
  // CR LF, a lone CR and a lone LF each become one CR LF: "a\rb\n" gives "a\r\nb\r\n".
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == u'\r' || source[i] == u'\n') {
      if (source[i] == u'\r' && i + 1 < source.size() && source[i + 1] == u'\n') ++i;
      joined += u"\r\n";
    } else {
      joined.push_back(source[i]);
    }
  }
  // An empty source becomes a single CR LF, so the body always holds at least one line.
  if (joined.size() < 2 || joined.compare(joined.size() - 2, 2, u"\r\n") != 0) joined += u"\r\n";
  const std::u16string w = EscapeRtf(joined);

  std::string out;
  out.reserve(w.size() * 2 + 512);
  const AnsiString font = StringToHex(fontName_);
  // Both fonts have the same name: f0 is for plain text, and f1 is what the comment and keyword
  // prefixes switch to.
  out += "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil"
         "\\fcharset134 " + font + ";}{\\f1\\fmodern\\fprq1\\fcharset134 " + font + ";}}\r\n";
  // The empty first entry is colour 0, the reader's default. The loop then makes \cf1 comment,
  // \cf2 keyword, \cf3 number and \cf4 string, matching BuildPrefixes.
  out += "{\\colortbl ;";
  for (int s : {tsComment, tsKeyword, tsNumber, tsString}) out += ColourEntry(colours_[s]);
  out += "}\r\n";
  out += "\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs" + std::to_string(fontSize_ * 2) + " ";

  const size_t n = w.size();
  size_t pos = 0;
  while (pos < n) {
    const size_t runStart = pos;
    while (pos < n && IsSymbol(w[pos])) ++pos;
    // Comment rule: the start mark found first in the run (at equal places
    // the one listed later).
    size_t best = std::u16string::npos;
    const Comment* comment = nullptr;
    const std::u16string run = w.substr(runStart, pos - runStart);
    for (const Comment& c : comments_) {
      // Marks are looked for only inside the run of symbols, so a mark is found only when all its
      // characters are symbols.
      const size_t at = run.find(c.start);
      if (at != std::u16string::npos && (best == std::u16string::npos || at <= best))
        best = at, comment = &c;
    }
    if (comment) {
      const size_t start = runStart + best;
      Write(out, tsUnknown, w, runStart, start);
      size_t end;
      if (comment->end.empty()) {
        // A line comment takes its LF too; the "\par " after it is written plain in the next
        // round.
        end = w.find(u'\n', start);
        end = end == std::u16string::npos ? n : end + 1;
      } else {
        // The end mark is looked for after the start mark, never inside it.
        end = w.find(comment->end, start + comment->start.size());
        // An unclosed comment runs to the end of the text.
        end = end == std::u16string::npos ? n : end + comment->end.size();
      }
      Write(out, tsComment, w, start, end);
      pos = end;
      continue;
    }
    // The string symbol is seen here only when it is not in the symbol list; otherwise the run
    // above would have taken it in.
    if (pos < n && w[pos] == stringSymbol_) {
      Write(out, tsUnknown, w, runStart, pos);
      size_t end = pos + 1;
      while (end < n && w[end] != stringSymbol_ && w[end] != u'\n') ++end;
      end = end < n ? end + 1 : n;
      Write(out, tsString, w, pos, end);
      pos = end;
      continue;
    }
    Write(out, tsUnknown, w, runStart, pos);
    const size_t wordStart = pos;
    while (pos < n && !IsSymbol(w[pos])) ++pos;
    // This happens only at the end of the text, since any non-symbol at pos starts a word.
    if (pos == wordStart) continue;
    const std::u16string word = w.substr(wordStart, pos - wordStart);
    TTokenState state = tsUnknown;
    // Only the first character decides a number, so "0x1F" and "9abc" are both numbers.
    if (keys_.count(caseSensitive_ ? word : UpperAscii(word)))
      state = tsKeyword;
    else if (word[0] >= u'0' && word[0] <= u'9')
      state = tsNumber;
    Write(out, state, w, wordStart, pos);
  }
  out += "}\r\n";
  rtf = std::move(out);
  return true;
}

// ---- TPLMessage ----

TPLMessage::TPLMessage(AnsiString iniPath, const AnsiString& name) : iniPath_(std::move(iniPath)) {
  // Clear runs before the name is set, so a new object holds the defaults until LoadFromPLIniFile
  // is called.
  Clear();
  SetPLname(name);
}

void TPLMessage::SetPLname(const AnsiString& name) {
  name_ = Squeeze(name);
}

// A CR LF pair gives one blank, and a lone CR or LF gives one blank each: "if\r\nelse\n" gives "if
// else ".
void TPLMessage::setKeys(const AnsiString& keys) {
  Keys.clear();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '\r' && i + 1 < keys.size() && keys[i + 1] == '\n') continue;
    Keys.push_back(keys[i] == '\r' || keys[i] == '\n' ? ' ' : keys[i]);
  }
}

std::uint32_t TPLMessage::getTokenColor(TTokenState state) const {
  return state == tsUnknown ? 0 : colours_[state];
}

void TPLMessage::SetTokenColor(TTokenState state, std::uint32_t colour) {
  if (state != tsUnknown) colours_[state] = colour;
}

void TPLMessage::Clear() {
  isUpLow = false;
  Keys.clear();
  KeyIsBold = true;
  commentIsItalic = true;
  comments.clear();
  stringSymbol = "\"";
  Symbols.clear();
  FontName = DefaultFontName();
  FontSize = 20;
  LinkTypes.clear();
  // These defaults match the ones LoadFromPLIniFile uses for missing colour keys.
  colours_[tsKeyword] = 536870912;
  colours_[tsComment] = 8388608;
  colours_[tsNumber] = 16711935;
  colours_[tsString] = 16711935;
}

bool TPLMessage::IsOk() const {
  return !Keys.empty() && !comments.empty() && !stringSymbol.empty() && !Symbols.empty();
}

bool TPLMessage::LoadFromPLIniFile() {
  if (name_.empty()) return false;
  TIniFile ini(iniPath_);
  if (!ini.FileFound()) return false;
  isUpLow = Flag(ini, name_, "isUpLow", false);
  setKeys(ini.ReadString(name_, "Keys", ""));
  KeyIsBold = Flag(ini, name_, "KeyIsBold", true);
  commentIsItalic = Flag(ini, name_, "commentIsItalisc", true);
  // comments and Symbols stay as raw text here; TPLConversion is what splits and parses them.
  comments = ini.ReadString(name_, "comments", "");
  stringSymbol = ini.ReadString(name_, "stringSymbol", "\"");
  Symbols = ini.ReadString(name_, "Symbols", "");
  FontName = ini.ReadString(name_, "FontName", DefaultFontName());
  FontSize = ini.ReadInteger(name_, "FontSize", 20);
  colours_[tsKeyword] = ReadColour(ini, name_, "keycolor", 536870912);
  colours_[tsComment] = ReadColour(ini, name_, "commentcolor", 8388608);
  colours_[tsNumber] = ReadColour(ini, name_, "numbercolor", 16711935);
  colours_[tsString] = ReadColour(ini, name_, "stringcolor", 16711935);
  LinkTypes.clear();
  // Collects every extension whose link entry names this language exactly, each followed by a
  // blank, in the order SectionValues gives. With the default file, "c\c++" gets its three
  // extensions .h, .c and .cpp.
  for (const auto& [ext, language] : ini.SectionValues(kLinkSection))
    if (language == name_) LinkTypes += ext + " ";
  return true;
}

bool TPLMessage::SaveToPLIniFile() const {
  if (iniPath_.empty() || name_.empty()) return false;
  TIniFile ini(iniPath_);
  ini.WriteString(name_, "isUpLow", isUpLow ? "1" : "0");
  ini.WriteString(name_, "FontSize", std::to_string(FontSize));
  ini.WriteString(name_, "FontName", FontName);
  ini.WriteString(name_, "KeyIsBold", KeyIsBold ? "1" : "0");
  ini.WriteString(name_, "commentIsItalisc", commentIsItalic ? "1" : "0");
  ini.WriteString(name_, "Keys", Keys);
  ini.WriteString(name_, "comments", comments);
  ini.WriteString(name_, "stringSymbol", stringSymbol);
  ini.WriteString(name_, "Symbols", Symbols);
  ini.WriteString(name_, "keycolor", ColourText(colours_[tsKeyword]));
  ini.WriteString(name_, "commentcolor", ColourText(colours_[tsComment]));
  ini.WriteString(name_, "numbercolor", ColourText(colours_[tsNumber]));
  ini.WriteString(name_, "stringcolor", ColourText(colours_[tsString]));
  // Every extension that points to this language is removed first, so an extension dropped from
  // LinkTypes stops pointing here. An extension in LinkTypes that is mapped to another language is
  // taken over.
  for (const auto& [ext, language] : ini.SectionValues(kLinkSection))
    if (language == name_) ini.DeleteKey(kLinkSection, ext);
  for (const AnsiString& ext : SplitBlanks(LinkTypes)) ini.WriteString(kLinkSection, ext, name_);
  return ini.Save();
}

bool TPLMessage::LoadPLname(std::vector<AnsiString>& names) const {
  TIniFile ini(iniPath_);
  if (!ini.FileFound()) return false;
  names.clear();
  for (const AnsiString& s : ini.Sections()) {
    const AnsiString plain = Squeeze(s);
    // Section names are compared with blanks and line breaks removed, but the names returned are
    // the ini's own.
    if (!SameName(plain, kNameSection) && !SameName(plain, kLinkSection)) names.push_back(s);
  }
  return true;
}

}  // namespace editcore
