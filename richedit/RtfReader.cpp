#include "richedit/RtfReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/CodePage.h"
#include "richedit/WesternCodePage.h"

namespace richedit {
namespace {

enum class Dest {
  body,        // text of the document
  fontTable,   // \fonttbl
  colorTable,  // \colortbl
  pict,        // \pict data
  fieldInst,   // \fldinst of a link field
  numbering,   // \pn: numbering of the paragraph; its text is not body text
  skip,        // read and dropped (\pntext, \listtext, \nonshppict, ...)
};

struct FontEntry {
  std::u16string name;
  int charset = -1;
  int pitch = 0;
};

struct State {
  Dest dest = Dest::body;
  RtfCharFormat cf;
  RtfParaFormat pf;
  int uc = 1;
  std::u16string fieldLink;  // target of the enclosing link field, for its \fldrslt
  bool inFieldResult = false;
};

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Control words that change nothing we keep (page layout, languages, view
// settings, document defaults) and are therefore not reported as unsupported.
const std::unordered_set<std::string_view>& QuietWords() {
  static const std::unordered_set<std::string_view> words = {
      "rtf", "ansi", "mac", "pc", "pca", "deff", "deflang", "deflangfe", "adeflang", "lang",
      "langfe", "langnp", "langfenp", "alang", "viewkind", "viewscale", "viewzk", "paperw",
      "paperh", "margl", "margr", "margt", "margb", "gutter", "sectd", "ltrpar", "rtlpar",
      "ltrch", "rtlch", "ltrsect", "nowidctlpar", "widctlpar", "fbidis", "fnil", "froman",
      "fswiss", "fmodern", "fscript", "fdecor", "ftech", "fbidi", "loch", "hich", "dbch",
      "cgrid", "noproof", "kerning", "expnd", "expndtw", "charscalex", "snext", "sbasedon",
      "additive", "aspalpha", "aspnum", "faauto", "adjustright", "nocwrap", "nooverflow",
      "insrsid", "charrsid", "pararsid", "rsid", "sectrsid", "tblrsid", "rsidroot", "htmautsp",
      "itap", "wrapdefault", "hyphpar", "lin", "rin", "trgaph", "trleft", "trql", "trqr",
      "trqc", "trrh", "trpaddl", "trpaddr", "trpaddt", "trpaddb", "trpaddfl", "trpaddfr",
      "trpaddft", "trpaddfb", "trautofit", "trftsWidth", "trwWidth", "trftsWidthB",
      "trftsWidthA", "tblind", "tblindtype", "clvertalt", "clvertalc", "clvertalb",
      "clbrdrt", "clbrdrl", "clbrdrb", "clbrdrr", "brdrs", "brdrw", "brdrcf", "brdrnone",
      "trbrdrt", "trbrdrl", "trbrdrb", "trbrdrr", "trbrdrh", "trbrdrv", "brdrtbl",
      "clftsWidth", "clwWidth", "cltxlrtb", "clpadl", "clpadt", "clpadb", "clpadr",
      "clpadfl", "clpadft", "clpadfb", "clpadfr", "lastrow", "irow", "irowband",
      "jclisttab", "tqr", "tqc", "tqdec", "tldot", "outlinelevel", "pnrnot",
      "pnindent", "pnsp", "pnhang", "pnf", "pnfs", "pnb", "pni", "pnqc", "pnql", "pnqr",
      "pnlvl", "picbmp", "picbpp", "bliptag", "blipupi", "wbmbitspixel", "wbmplanes",
      "wbmwidthbytes", "objw", "objh", "objscalex", "objscaley", "objemb", "objlink",
      "objautlink", "objupdate", "objicemb", "objsetsize", "rsltpict", "rsltrtf", "rslttxt",
      "rslthtml", "rsltbmp", "rsltmerge", "fldlock", "flddirty", "fldedit", "fldpriv",
      "nofpages", "nofwords", "nofchars", "vern", "version", "edmins", "doctype", "fet",
      "ftnbj", "aenddoc", "formshade", "dntblnsbdb", "noxlattoyen", "expshrtn",
      "nolnhtadjtbl", "splytwnine", "ftnlytwnine", "useltbaln", "alntblind", "lytcalctblwd",
      "lyttblrtgr", "lnbrkrule", "nobrkwrptbl", "snaptogridincell", "allowfieldendsel",
      "wrppunct", "asianbrkrule", "nojkernpunct", "stshfdbch", "stshfloch", "stshfhich",
      "stshfbi", "deftab", "widowctrl", "ftnnar", "aftnnrlc", "pgnstarts", "linex",
      "headery", "footery", "colsx", "endnhere", "sftnbj", "pgbrdropt", "sectlinegrid",
      "sectdefaultcl", "nospaceforul", "dgmargin", "dghspace", "dgvspace", "dghorigin",
      "dgvorigin", "dghshow", "dgvshow", "jexpand", "viewbksp", "horzdoc", "dghmargin",
      "fromtext", "fromhtml", "htmlrtf", "mhtmltag", "htmltag", "fprq", "cpg", "fcharset",
      "uc", "ud", "upr", "cs", "ds", "ts", "tsrowd", "trhdr", "trkeep", "keep", "keepn",
      "hyphauto", "lisa", "lisb", "rawf", "pnrstart",
  };
  return words;
}

// Destinations whose whole group we keep as it is when we meet them.
bool IsKeptDestination(std::string_view w) {
  static const std::unordered_set<std::string_view> dests = {
      "stylesheet", "info", "listtable", "listoverridetable", "revtbl", "rsidtbl",
      "generator", "xmlnstbl", "mmathPr", "themedata", "colorschememapping", "latentstyles",
      "datastore", "pgdsctbl", "filetbl", "userprops", "defchp", "defpap", "header", "footer",
      "headerl", "headerr", "headerf", "footerl", "footerr", "footerf", "footnote", "annotation",
      "atnid", "atnauthor", "shp", "shpinst", "do", "bkmkstart", "bkmkend", "template",
      "docvar", "fchars", "lchars", "pgptbl", "protusertbl", "wgrffmtfilter", "background",
      "tc", "xe", "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "passwordhash",
  };
  return dests.count(w) != 0;
}

class Reader {
 public:
  Reader(std::string_view text, RtfSink& sink) : s_(text), sink_(sink) {}

  // Used for nested reads (a field's result text, an object's picture):
  // the fonts and code page of the outer text apply.
  void InheritFrom(const Reader& outer) {
    fonts_ = outer.fonts_;
    colors_ = outer.colors_;
    listDefs_ = outer.listDefs_;
    listOverrides_ = outer.listOverrides_;
    ansiCpg_ = outer.ansiCpg_;
    bodyStarted_ = true;
  }

  RtfReadResult Run(size_t start) {
    RtfReadResult result;
    pos_ = start;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '{') {
        ++pos_;
        OpenGroup(pos_ - 1);
      } else if (c == '}') {
        ++pos_;
        if (stack_.empty()) {
          ++result_.unbalancedBraces;  // a surplus closing brace
          continue;
        }
        if (stack_.size() == 1) {
          // The document's own group ends. Text after it (a surplus brace
          // closed it early) goes on in the document's format.
          FlushText();
          stack_.pop_back();
          groupStart_.pop_back();
          continue;
        }
        CloseGroup();
      } else if (c == '\\') {
        ControlWord();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        TextRun();
      }
    }
    atEnd_ = true;
    while (!stack_.empty()) {  // braces left open at the end
      ++result_.unbalancedBraces;
      CloseGroup();
    }
    FlushText();
    sink_.DocumentEnd(lastPf_);
    result_.ok = true;
    return result_;
  }

  const RtfReadResult& result() const { return result_; }

 private:
  // ---- groups ----------------------------------------------------------
  void OpenGroup(size_t bracePos) {
    FlushText();
    skipCount_ = 0;
    stack_.push_back(cur_);
    groupStart_.push_back(bracePos);
    // A group opening starts a new destination only when its first word says so.
  }

  void CloseGroup() {
    FlushText();
    skipCount_ = 0;
    Dest closing = cur_.dest;
    if (closing == Dest::pict && stack_.size() == pictDepth_) FinishPicture();
    if (closing == Dest::fontTable) FinishFontEntry();
    std::u16string inst;
    if (closing == Dest::fieldInst) inst = std::move(fieldInst_);
    cur_ = stack_.back();
    stack_.pop_back();
    groupStart_.pop_back();
    if (closing == Dest::fieldInst) {
      if (cur_.dest == Dest::fieldInst) fieldInst_ = std::move(inst);  // a group inside it
      else cur_.fieldLink = LinkTarget(inst);
    }
    // Text that names no font is in the document's default font.
    if (closing == Dest::fontTable && cur_.dest == Dest::body && cur_.cf.fontName.empty())
      ApplyFont(deffont_);
  }

  // Position after the group that starts at the '{' at `open`; counts a
  // missing closing brace when the text ends first.
  size_t GroupEnd(size_t open) {
    size_t p = open + 1;
    int depth = 1;
    while (p < s_.size()) {
      char c = s_[p];
      if (c == '\\') {
        ++p;
        if (p >= s_.size()) break;
        if (IsLetter(s_[p])) {
          size_t w = p;
          while (p < s_.size() && IsLetter(s_[p])) ++p;
          std::string_view word = s_.substr(w, p - w);
          bool neg = p < s_.size() && s_[p] == '-';
          if (neg) ++p;
          long long n = 0;
          bool hasNum = false;
          while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
            n = n * 10 + (s_[p] - '0');
            if (n > (1LL << 40)) n = 1LL << 40;
            hasNum = true;
            ++p;
          }
          if (p < s_.size() && s_[p] == ' ') ++p;
          if (word == "bin" && hasNum && !neg) {
            size_t left = s_.size() - p;
            if (static_cast<size_t>(n) > left) missingBinBytes_ = static_cast<size_t>(n) - left;
            p += static_cast<size_t>(std::min<long long>(n, left));
          }
        } else {
          ++p;  // escaped brace, backslash or other symbol
        }
        continue;
      }
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) return p + 1;
      ++p;
    }
    result_.unbalancedBraces += depth;
    missingBraces_ = depth;
    return s_.size();
  }

  // The current group (whose '{' was the last one opened) taken whole and
  // left: the reader continues after its closing brace.
  std::string TakeCurrentGroup() {
    FlushText();
    size_t open = groupStart_.back();
    missingBraces_ = 0;
    missingBinBytes_ = 0;
    size_t end = GroupEnd(open);
    std::string raw(s_.substr(open, end - open));
    // A group the text cut short is completed (binary data padded, a
    // dangling backslash ended, braces closed), so that writing it back
    // cannot swallow what follows it.
    if (missingBraces_ > 0) {
      raw.append(missingBinBytes_, '\0');
      if (missingBinBytes_ == 0 && !raw.empty() && raw.back() == '\\') raw += ' ';
      raw.append(static_cast<size_t>(missingBraces_), '}');
    }
    cur_ = stack_.back();
    stack_.pop_back();
    groupStart_.pop_back();
    pos_ = end;
    return raw;
  }

  // ---- text ---------------------------------------------------------------
  int CurrentCharset() const { return cur_.cf.charset; }

  void AddByte(char b) {
    if (skipCount_ > 0) {
      --skipCount_;
      return;
    }
    switch (cur_.dest) {
      case Dest::body:
      case Dest::fieldInst:
        break;
      case Dest::fontTable:
        if (b == ';') {
          FinishFontEntry();
        } else {
          fontNameBytes_.push_back(b);
        }
        return;
      case Dest::colorTable:
        if (b == ';') {
          colors_.push_back(colorSet_ ? std::optional<RtfColor>(MakeRtfColor(red_, green_, blue_))
                                      : std::nullopt);
          red_ = green_ = blue_ = 0;
          colorSet_ = false;
        }
        return;
      case Dest::pict:
        PictHexDigit(static_cast<unsigned char>(b));
        return;
      default:
        return;
    }
    if (cur_.dest == Dest::fieldInst) {
      fieldInstBytes_.push_back(b);
      return;
    }
    BeginChunk();
    if (pendingCharset_ != CurrentCharset()) DecodePending();
    pendingCharset_ = CurrentCharset();
    pendingBytes_.push_back(b);
  }

  void AddUnit(char16_t u) {
    if (cur_.dest == Dest::fieldInst) {
      DecodeFieldInst();
      fieldInst_.push_back(u);
      return;
    }
    if (cur_.dest != Dest::body) return;
    BeginChunk();
    DecodePending();
    pendingText_.push_back(u);
  }

  // A run of plain text bytes up to the next special character.
  void TextRun() {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') break;
      ++pos_;
    }
    std::string_view run = s_.substr(start, pos_ - start);
    if (cur_.dest == Dest::pict && skipCount_ == 0) {
      for (char c : run) PictHexDigit(static_cast<unsigned char>(c));
      return;
    }
    if (cur_.dest == Dest::body && skipCount_ == 0) {
      BeginChunk();
      if (pendingCharset_ != CurrentCharset()) DecodePending();
      pendingCharset_ = CurrentCharset();
      pendingBytes_.append(run);
      return;
    }
    for (char c : run) AddByte(c);
  }

  // Starts collecting text in the current format, handing on what was
  // collected in another one.
  void BeginChunk() {
    if (hasPending_ && !(pendingFormat_ == cur_.cf)) FlushText();
    BodyContent();
    if (!hasPending_) {
      pendingFormat_ = cur_.cf;
      hasPending_ = true;
    }
    bodyStarted_ = true;
  }

  void DecodePending() {
    if (pendingBytes_.empty()) return;
    pendingText_ += DecodeRtfBytes(pendingBytes_, pendingCharset_, ansiCpg_);
    pendingBytes_.clear();
  }

  void DecodeFieldInst() {
    if (fieldInstBytes_.empty()) return;
    fieldInst_ += DecodeRtfBytes(fieldInstBytes_, CurrentCharset(), ansiCpg_);
    fieldInstBytes_.clear();
  }

  void FlushText() {
    if (cur_.dest == Dest::fieldInst) DecodeFieldInst();
    if (!hasPending_) return;
    DecodePending();
    if (!pendingText_.empty()) sink_.Text(pendingText_, pendingFormat_);
    pendingText_.clear();
    hasPending_ = false;
  }

  // ---- control words ------------------------------------------------------
  void ControlWord() {
    ++pos_;  // the backslash
    if (pos_ >= s_.size()) return;
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (!IsLetter(c)) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    size_t w = pos_;
    while (pos_ < s_.size() && IsLetter(s_[pos_]) && pos_ - w < 32) ++pos_;
    std::string_view word = s_.substr(w, pos_ - w);
    bool hasParam = false;
    long long param = 0;
    bool neg = false;
    if (pos_ < s_.size() && s_[pos_] == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' &&
        s_[pos_ + 1] <= '9') {
      neg = true;
      ++pos_;
    }
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (param < 100000000000LL) param = param * 10 + (s_[pos_] - '0');
      hasParam = true;
      ++pos_;
    }
    if (neg) param = -param;
    if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    int p = static_cast<int>(std::clamp<long long>(param, INT32_MIN, INT32_MAX));
    if (word == "bin") {
      Binary(hasParam && param > 0 ? static_cast<size_t>(param) : 0);
      return;
    }
    if (skipCount_ > 0 && word != "u") {
      // A control word stands for one character of a \u fallback.
      --skipCount_;
      return;
    }
    Word(word, hasParam, p);
  }

  void ControlSymbol(unsigned char c) {
    switch (c) {
      case '\'': {
        int hi = pos_ < s_.size() ? HexValue(s_[pos_]) : -1;
        int lo = pos_ + 1 < s_.size() ? HexValue(s_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return;
        pos_ += 2;
        AddByte(static_cast<char>(hi * 16 + lo));
        return;
      }
      case '*': {
        // An optional destination: kept whole when we do not know it.
        size_t save = pos_;
        while (save < s_.size() && (s_[save] == ' ' || s_[save] == '\r' || s_[save] == '\n'))
          ++save;
        size_t w = save + 1;
        size_t e = w;
        while (e < s_.size() && IsLetter(s_[e])) ++e;
        std::string_view word = save < s_.size() && s_[save] == '\\' ? s_.substr(w, e - w)
                                                                     : std::string_view();
        static const std::unordered_set<std::string_view> known = {
            "fldinst", "shppict", "pn", "panose", "falt", "blipuid", "objclass", "objdata",
            "fontemb", "fontfile", "pnseclvl", "listtable", "listoverridetable"};
        if (known.count(word) || stack_.empty()) return;
        if (word == "panose" || word == "falt") return;
        KeepGroup();
        return;
      }
      case '{':
      case '}':
      case '\\':
        if (skipCount_ > 0) {
          --skipCount_;
          return;
        }
        AddByte(static_cast<char>(c));
        return;
      case '~':
        AddUnit(0x00A0);
        return;
      case '-':
        AddUnit(0x00AD);
        return;
      case '_':
        AddUnit(0x2011);
        return;
      case '\r':
      case '\n':
        Paragraph();
        return;
      case '\t':
        AddUnit(u'\t');
        return;
      default:
        return;  // \| \: and others carry nothing we keep
    }
  }

  void KeepGroup() {
    if (stack_.empty()) return;
    std::string raw = TakeCurrentGroup();
    if (!bodyStarted_) {
      sink_.HeaderGroup(raw);
    } else if (cur_.dest == Dest::body) {
      BodyContent();
      sink_.OpaqueGroup(raw, std::u16string(), cur_.cf);
    }
  }

  void Binary(size_t n) {
    n = std::min(n, s_.size() - pos_);
    std::string_view data = s_.substr(pos_, n);
    pos_ += n;
    // Binary data belongs to the picture or object that holds it; it is
    // never text, whatever group it stands in.
    if (cur_.dest == Dest::pict) pict_.data.append(data);
  }

  // Something of the body follows: a table row in the making starts here.
  void BodyContent() {
    lastPf_ = cur_.pf;
    if (cur_.pf.inTable && !rowBegun_) {
      rowBegun_ = true;
      tableOpen_ = true;
      FlushText();
      sink_.RowBegin(rowCells_);
    } else if (!cur_.pf.inTable && tableOpen_) {
      tableOpen_ = false;
      FlushText();
      sink_.TableEnd();
    }
  }

  void Paragraph() {
    if (cur_.dest != Dest::body) return;
    FlushText();
    BodyContent();
    bodyStarted_ = true;
    sink_.ParagraphEnd(cur_.pf);
  }

  void Report(std::string_view word) {
    if (reported_.insert(std::string(word)).second)
      result_.unsupportedKeywords.emplace_back(word);
  }

  // Flushes collected text before a word that changes the format of what follows.
  void FormatChange() {
    if (hasPending_) FlushText();
  }

  void Word(std::string_view w, bool hasParam, int p) {
    RtfCharFormat& cf = cur_.cf;
    RtfParaFormat& pf = cur_.pf;
    bool on = !hasParam || p != 0;
    // Everything inside a skipped group is skipped with it: the picture of
    // a \nonshppict alternative, fields and objects in a \listtext label.
    if (cur_.dest == Dest::skip) return;
    // Destinations first.
    if (w == "fonttbl") {
      cur_.dest = Dest::fontTable;
      return;
    }
    if (w == "colortbl") {
      cur_.dest = Dest::colorTable;
      colors_.clear();
      return;
    }
    if (w == "pict") {
      FlushText();
      cur_.dest = Dest::pict;
      pict_ = RtfPicture();
      pictStart_ = groupStart_.empty() ? 0 : groupStart_.back();
      pictDepth_ = stack_.size();
      pictHigh_ = -1;
      return;
    }
    if (w == "shppict") return;  // the container of the preferred picture
    if (w == "nonshppict" || w == "pntext" || w == "listtext" || w == "fontemb" ||
        w == "fontfile" || w == "panose" || w == "falt" || w == "blipuid" || w == "objdata" ||
        w == "objclass") {
      cur_.dest = Dest::skip;
      return;
    }
    if (w == "pn" || w == "pnseclvl") {
      cur_.dest = Dest::numbering;
      return;
    }
    if (w == "object") {
      ObjectGroup();
      return;
    }
    if (w == "field") {
      FieldGroup();
      return;
    }
    if (w == "fldinst") {
      if (instAsBody_) return;
      cur_.dest = Dest::fieldInst;
      fieldInst_.clear();
      fieldInstBytes_.clear();
      return;
    }
    if (w == "fldrslt") {
      cur_.dest = Dest::body;
      if (!cur_.fieldLink.empty()) {
        FormatChange();
        cf.link = cur_.fieldLink;
      }
      return;
    }
    if (w == "listtable" || w == "listoverridetable") {
      // Read here and written afresh from the paragraphs' numbering.
      if (!stack_.empty()) ReadListGroups(TakeCurrentGroup());
      return;
    }
    if (IsKeptDestination(w)) {
      KeepGroup();
      return;
    }
    // Inside the font and colour tables.
    if (cur_.dest == Dest::fontTable) {
      if (w == "f") {
        FinishFontEntry();
        fontIndex_ = p;
      } else if (w == "fcharset") {
        fontCharset_ = p;
      } else if (w == "fprq") {
        fontPitch_ = p;
      } else if (w == "u") {
        DecodeFontBytes();
        fontNameText_.push_back(static_cast<char16_t>(p < 0 ? p + 65536 : p));
        skipCount_ = cur_.uc;
      }
      return;
    }
    if (cur_.dest == Dest::colorTable) {
      if (w == "red") red_ = p, colorSet_ = true;
      if (w == "green") green_ = p, colorSet_ = true;
      if (w == "blue") blue_ = p, colorSet_ = true;
      return;
    }
    if (cur_.dest == Dest::pict) {
      PictWord(w, hasParam, p);
      return;
    }
    if (cur_.dest == Dest::numbering) {
      NumberingWord(w, p);
      return;
    }
    if (cur_.dest == Dest::skip) return;

    // Text, characters and breaks.
    if (w == "u") {
      AddUnit(static_cast<char16_t>(p < 0 ? p + 65536 : p));
      skipCount_ = cur_.uc;
      return;
    }
    if (w == "uc") {
      cur_.uc = std::max(0, p);
      return;
    }
    if (w == "par") return Paragraph();
    if (w == "line") return AddUnit(0x2028);
    if (w == "tab") return AddUnit(u'\t');
    if (w == "emdash") return AddUnit(0x2014);
    if (w == "endash") return AddUnit(0x2013);
    if (w == "emspace") return AddUnit(0x2003);
    if (w == "enspace") return AddUnit(0x2002);
    if (w == "qmspace") return AddUnit(0x2005);
    if (w == "bullet") return AddUnit(0x2022);
    if (w == "lquote") return AddUnit(0x2018);
    if (w == "rquote") return AddUnit(0x2019);
    if (w == "ldblquote") return AddUnit(0x201C);
    if (w == "rdblquote") return AddUnit(0x201D);
    if (w == "zwj") return AddUnit(0x200D);
    if (w == "zwnj") return AddUnit(0x200C);
    if (w == "page" || w == "sect") return Paragraph();
    if (w == "ansicpg") {
      ansiCpg_ = p;
      return;
    }
    // Tables.
    if (w == "trowd") {
      rowCells_.clear();
      return;
    }
    if (w == "cellx") {
      rowCells_.push_back(p);
      return;
    }
    if (w == "intbl") {
      pf.inTable = true;
      return;
    }
    if (w == "cell" || w == "nestcell") {
      FlushText();
      bodyStarted_ = true;
      pf.inTable = true;
      BodyContent();
      RtfParaFormat cellPf = pf;
      cellPf.inTable = true;
      sink_.CellEnd(cellPf);
      return;
    }
    if (w == "row" || w == "nestrow") {
      FlushText();
      if (!rowBegun_) {
        tableOpen_ = true;
        sink_.RowBegin(rowCells_);
      }
      rowBegun_ = false;
      sink_.RowEnd(rowCells_);
      return;
    }
    // Character attributes.
    if (w == "plain") {
      FormatChange();
      std::u16string link = cf.link;
      cf = RtfCharFormat();
      cf.link = link;
      ApplyFont(deffont_);
      return;
    }
    if (w == "f") return FormatChange(), ApplyFont(p);
    if (w == "deff") {
      deffont_ = p;
      return;
    }
    if (w == "fs") return FormatChange(), void(cf.halfPoints = p > 0 ? p : 24);
    if (w == "b") return FormatChange(), void(cf.bold = on);
    if (w == "i") return FormatChange(), void(cf.italic = on);
    if (w == "strike" || w == "striked") return FormatChange(), void(cf.strike = on);
    if (w == "ul") return FormatChange(), void(cf.underline = on ? UnderlineKind::solid : UnderlineKind::none);
    if (w == "ulnone") return FormatChange(), void(cf.underline = UnderlineKind::none);
    if (w == "ulw") return FormatChange(), void(cf.underline = on ? UnderlineKind::word : UnderlineKind::none);
    if (w == "uldb") return FormatChange(), void(cf.underline = on ? UnderlineKind::dbl : UnderlineKind::none);
    if (w == "uld" || w == "uldash" || w == "uldashd" || w == "uldashdd")
      return FormatChange(), void(cf.underline = on ? UnderlineKind::dotted : UnderlineKind::none);
    if (w == "ulwave") return FormatChange(), void(cf.underline = on ? UnderlineKind::wave : UnderlineKind::none);
    if (w == "ulth") return FormatChange(), void(cf.underline = on ? UnderlineKind::solid : UnderlineKind::none);
    if (w == "sub") return FormatChange(), void(cf.script = on ? ScriptKind::sub : ScriptKind::none);
    if (w == "super") return FormatChange(), void(cf.script = on ? ScriptKind::super : ScriptKind::none);
    if (w == "nosupersub") return FormatChange(), void(cf.script = ScriptKind::none);
    if (w == "up") return FormatChange(), void(cf.offsetHalfPoints = hasParam ? p : 6);
    if (w == "dn") return FormatChange(), void(cf.offsetHalfPoints = -(hasParam ? p : 6));
    if (w == "cf") return FormatChange(), void(cf.color = ColorAt(p));
    if (w == "cb" || w == "highlight" || w == "chcbpat")
      return FormatChange(), void(cf.backColor = ColorAt(p));
    if (w == "v") return FormatChange(), void(cf.hidden = on);
    if (w == "protect") return FormatChange(), void(cf.isProtected = on);
    if (w == "revauth") return FormatChange(), void(cf.revAuthor = p);
    if (w == "revised" || w == "deleted" || w == "revauthdel" || w == "revdttm" ||
        w == "revdttmdel" || w == "caps" || w == "scaps" || w == "outl" || w == "shad" ||
        w == "embo" || w == "impr") {
      Report(w);
      return;
    }
    // Paragraph attributes.
    if (w == "pard") {
      pf = RtfParaFormat();
      return;
    }
    if (w == "ql") return void(pf.align = ParaAlign::left);
    if (w == "qr") return void(pf.align = ParaAlign::right);
    if (w == "qc") return void(pf.align = ParaAlign::center);
    if (w == "qj" || w == "qd") return void(pf.align = ParaAlign::justify);
    if (w == "li") return void(pf.leftIndent = p);
    if (w == "ri") return void(pf.rightIndent = p);
    if (w == "fi") return void(pf.firstIndent = p);
    if (w == "sb") return void(pf.spaceBefore = p);
    if (w == "sa") return void(pf.spaceAfter = p);
    if (w == "sl") return void(pf.lineSpacing = p);
    if (w == "slmult") return void(pf.lineMultiple = on);
    if (w == "tx" || w == "tb") return void(pf.tabs.push_back(p));
    if (w == "s") return void(pf.styleNumber = p);
    if (w == "pnstart") return void(pf.numberingStart = p);
    if (w == "ls") {
      pf.listId = std::max(0, p);
      return ResolveList(pf);
    }
    if (w == "ilvl") {
      pf.numberingLevel = std::clamp(p, 0, 8);
      return ResolveList(pf);
    }
    if (QuietWords().count(w)) return;
    Report(w);
  }

  void NumberingWord(std::string_view w, int p) {
    RtfParaFormat& pf = cur_.pf;
    if (w == "pnlvlblt") pf.numbering = 1;
    else if (w == "pndec") pf.numbering = 2;
    else if (w == "pnlcltr") pf.numbering = 3;
    else if (w == "pnucltr") pf.numbering = 4;
    else if (w == "pnlcrm") pf.numbering = 5;
    else if (w == "pnucrm") pf.numbering = 6;
    else if (w == "pnstart") pf.numberingStart = p;
    else if (w == "pntxtb" || w == "pntxta") cur_.dest = Dest::skip;
    else if (w == "pntab") pf.numberingTab = p;
    // The numbering belongs to the paragraph that encloses the \pn group.
    if (!stack_.empty()) stack_.back().pf = pf;
  }

  std::optional<RtfColor> ColorAt(int index) const;

  // ---- lists ----------------------------------------------------------------
  // The numbering of a paragraph in list \ls at level \ilvl, from the list
  // tables; a list the tables do not define leaves the paragraph as it is.
  void ResolveList(RtfParaFormat& pf) const {
    auto ov = listOverrides_.find(pf.listId);
    if (ov == listOverrides_.end()) return;
    auto def = listDefs_.find(ov->second);
    if (def == listDefs_.end() || def->second.empty()) return;
    const ListLevel& level =
        def->second[std::min<size_t>(static_cast<size_t>(pf.numberingLevel), def->second.size() - 1)];
    pf.numbering = level.numbering;
    pf.numberingStart = level.start;
  }

  // Reads the list definitions of \listtable and the list numbers of
  // \listoverridetable out of their whole group.
  void ReadListGroups(std::string_view g) {
    std::vector<std::string_view> kinds;  // first word of each open group
    bool first = false;
    std::vector<ListLevel> levels;
    ListLevel level;
    int listId = 0, overrideListId = 0, overrideLs = 0;
    for (size_t i = 0; i < g.size();) {
      char c = g[i];
      if (c == '{') {
        kinds.emplace_back();
        first = true;
        ++i;
        continue;
      }
      if (c == '}') {
        std::string_view kind = kinds.empty() ? std::string_view() : kinds.back();
        if (!kinds.empty()) kinds.pop_back();
        if (kind == "listlevel") levels.push_back(level);
        if (kind == "list" && listId != 0) listDefs_[listId] = levels;
        if (kind == "listoverride" && overrideLs > 0) listOverrides_[overrideLs] = overrideListId;
        first = false;
        ++i;
        continue;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      ++i;
      if (i >= g.size()) break;
      if (!IsLetter(g[i])) {
        if (g[i] == '\'') i += 2;
        else if (g[i] != '*') first = false;
        ++i;
        continue;
      }
      size_t w = i;
      while (i < g.size() && IsLetter(g[i])) ++i;
      std::string_view word = g.substr(w, i - w);
      bool neg = i < g.size() && g[i] == '-';
      if (neg) ++i;
      long long n = 0;
      while (i < g.size() && g[i] >= '0' && g[i] <= '9') {
        if (n < 1000000000) n = n * 10 + (g[i] - '0');
        ++i;
      }
      if (i < g.size() && g[i] == ' ') ++i;
      int p = static_cast<int>(neg ? -n : n);
      if (word == "bin") {
        i += std::min<size_t>(static_cast<size_t>(std::max(0, p)), g.size() - i);
        continue;
      }
      if (first && !kinds.empty()) kinds.back() = word;
      first = false;
      std::string_view kind = kinds.empty() ? std::string_view() : kinds.back();
      if (word == "list" && kind == "list") {
        levels.clear();
        listId = 0;
      } else if (word == "listlevel" && kind == "listlevel") {
        level = ListLevel();
      } else if (word == "listoverride" && kind == "listoverride") {
        overrideListId = overrideLs = 0;
      } else if ((word == "levelnfc" || word == "levelnfcn") && kind == "listlevel") {
        level.numbering = NumberingOfLevelFormat(p);
      } else if (word == "levelstartat" && kind == "listlevel") {
        level.start = p;
      } else if (word == "listid" && kind == "list") {
        listId = p;
      } else if (word == "listid" && kind == "listoverride") {
        overrideListId = p;
      } else if (word == "ls" && kind == "listoverride") {
        overrideLs = p;
      }
    }
  }

  // \levelnfc onto the paragraph numbering: the kinds it has, else arabic.
  static int NumberingOfLevelFormat(int nfc) {
    switch (nfc) {
      case 0: return 2;    // arabic
      case 1: return 6;    // upper roman
      case 2: return 5;    // lower roman
      case 3: return 4;    // upper letter
      case 4: return 3;    // lower letter
      case 23: return 1;   // bullet
      case 255: return 0;  // no number
      default: return 2;
    }
  }

  void ApplyFont(int index) {
    auto it = fonts_.find(index);
    if (it == fonts_.end()) {
      cur_.cf.fontName.clear();
      cur_.cf.charset = -1;
      cur_.cf.fontFamilyPitch = 0;
      return;
    }
    cur_.cf.fontName = it->second.name;
    cur_.cf.charset = it->second.charset;
    cur_.cf.fontFamilyPitch = it->second.pitch;
  }

  // ---- font table ---------------------------------------------------------
  void DecodeFontBytes() {
    if (fontNameBytes_.empty()) return;
    fontNameText_ += DecodeRtfBytes(fontNameBytes_, fontCharset_, ansiCpg_);
    fontNameBytes_.clear();
  }

  void FinishFontEntry() {
    DecodeFontBytes();
    if (fontIndex_ >= 0) {
      std::u16string name = fontNameText_;
      while (!name.empty() && name.front() == u' ') name.erase(0, 1);
      while (!name.empty() && name.back() == u' ') name.pop_back();
      if (!name.empty() || !fonts_.count(fontIndex_))
        fonts_[fontIndex_] = FontEntry{name, fontCharset_, fontPitch_};
    }
    fontIndex_ = -1;
    fontCharset_ = -1;
    fontPitch_ = 0;
    fontNameText_.clear();
  }

  // ---- pictures -----------------------------------------------------------
  void PictWord(std::string_view w, bool hasParam, int p) {
    if (w == "dibitmap") pict_.kind = PictKind::dib, pict_.metaMode = p;
    else if (w == "wbitmap") pict_.kind = PictKind::wbitmap, pict_.metaMode = p;
    else if (w == "pngblip") pict_.kind = PictKind::png;
    else if (w == "jpegblip") pict_.kind = PictKind::jpeg;
    else if (w == "wmetafile") pict_.kind = PictKind::wmf, pict_.metaMode = p;
    else if (w == "emfblip") pict_.kind = PictKind::emf;
    else if (w == "macpict") pict_.kind = PictKind::mac;
    else if (w == "picw") pict_.width = p;
    else if (w == "pich") pict_.height = p;
    else if (w == "picwgoal") pict_.goalWidth = p;
    else if (w == "pichgoal") pict_.goalHeight = p;
    else if (w == "picscalex") pict_.scaleX = p;
    else if (w == "picscaley") pict_.scaleY = p;
  }

  void PictHexDigit(unsigned char c) {
    int v = HexValue(c);
    if (v < 0) return;
    if (pictHigh_ < 0) {
      pictHigh_ = v;
    } else {
      pict_.data.push_back(static_cast<char>(pictHigh_ * 16 + v));
      pictHigh_ = -1;
    }
  }

  void FinishPicture() {
    // The group is still open here: its end is the closing brace just read.
    size_t end = pos_;
    pict_.rawGroup.assign(s_.substr(pictStart_, end - pictStart_));
    // A picture the text cut short is written afresh from its bytes.
    if (atEnd_) pict_.rawGroup.clear();
    if (pictures_) {
      pictures_->push_back(pict_);
      return;
    }
    RtfCharFormat cf = stack_.empty() ? cur_.cf : stack_.back().cf;
    bodyStarted_ = true;
    if (!stack_.empty()) {
      std::swap(cur_, stack_.back());
      BodyContent();
      std::swap(cur_, stack_.back());
    }
    sink_.Picture(pict_, cf);
  }

  // ---- objects and fields -------------------------------------------------
  void ObjectGroup();
  void FieldGroup();
  static std::u16string LinkTarget(const std::u16string& instruction);

 public:
  std::vector<RtfPicture>* pictures_ = nullptr;  // nested read: collect pictures here

 private:
  std::string_view s_;
  RtfSink& sink_;
  size_t pos_ = 0;
  State cur_;
  std::vector<State> stack_;
  std::vector<size_t> groupStart_;
  RtfReadResult result_;
  std::unordered_set<std::string> reported_;

  std::map<int, FontEntry> fonts_;
  int deffont_ = 0;
  int fontIndex_ = -1, fontCharset_ = -1, fontPitch_ = 0;
  std::string fontNameBytes_;
  std::u16string fontNameText_;

  std::vector<std::optional<RtfColor>> colors_;

  struct ListLevel {
    int numbering = 2;
    int start = 1;
  };
  std::map<int, std::vector<ListLevel>> listDefs_;  // \listid: its levels
  std::map<int, int> listOverrides_;               // \ls: its \listid
  int red_ = 0, green_ = 0, blue_ = 0;
  bool colorSet_ = false;

  int ansiCpg_ = 936;
  bool bodyStarted_ = false;
  int skipCount_ = 0;

  bool hasPending_ = false;
  RtfCharFormat pendingFormat_;
  std::string pendingBytes_;
  int pendingCharset_ = -1;
  std::u16string pendingText_;

  std::u16string fieldInst_;
  std::string fieldInstBytes_;

  std::vector<int> rowCells_;
  bool rowBegun_ = false;
  bool tableOpen_ = false;
  RtfParaFormat lastPf_;

  RtfPicture pict_;
  size_t pictStart_ = 0;
  size_t pictDepth_ = 0;
  int missingBraces_ = 0;  // closing braces the last GroupEnd did not find
  size_t missingBinBytes_ = 0;  // \bin bytes it did not find
  bool atEnd_ = false;     // the text ended with groups open
  bool instAsBody_ = false;  // nested read of a field instruction as plain text
  int pictHigh_ = -1;
};

std::optional<RtfColor> Reader::ColorAt(int index) const {
  if (index <= 0 || static_cast<size_t>(index) >= colors_.size()) return std::nullopt;
  return colors_[index];
}

// Collects text only; used for the text a kept field shows.
class TextCollector : public RtfSink {
 public:
  void Text(const std::u16string& t, const RtfCharFormat&) override { text += t; }
  void ParagraphEnd(const RtfParaFormat&) override { text += u'\n'; }
  void CellEnd(const RtfParaFormat&) override { text += u'\t'; }
  void RowEnd(const std::vector<int>&) override { text += u'\n'; }
  void Picture(const RtfPicture&, const RtfCharFormat&) override {}
  void Object(const std::string&, const std::string&, const RtfPicture&,
              const RtfCharFormat&) override {}
  void OpaqueGroup(const std::string&, const std::u16string& shown,
                   const RtfCharFormat&) override {
    text += shown;
  }
  std::u16string text;
};

// Finds the first group at depth 1 of `group` that starts with `\word`
// (optionally after "\*") and answers it whole, or an empty view.
std::string_view ChildGroup(std::string_view group, std::string_view word) {
  int depth = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    char c = group[i];
    if (c == '\\') {
      if (i + 4 <= group.size() && group.compare(i + 1, 3, "bin") == 0) {
        size_t p = i + 4;
        long long n = 0;
        while (p < group.size() && group[p] >= '0' && group[p] <= '9') n = n * 10 + (group[p++] - '0');
        if (p < group.size() && group[p] == ' ') ++p;
        i = std::min(group.size(), p + static_cast<size_t>(n)) - 1;
        continue;
      }
      ++i;
      continue;
    }
    if (c == '{') {
      ++depth;
      if (depth == 2) {
        size_t p = i + 1;
        auto skipBlank = [&] {
          while (p < group.size() && (group[p] == ' ' || group[p] == '\r' || group[p] == '\n')) ++p;
        };
        skipBlank();
        if (group.compare(p, 2, "\\*") == 0) {
          p += 2;
          skipBlank();
        }
        if (p < group.size() && group[p] == '\\' && group.compare(p + 1, word.size(), word) == 0 &&
            (p + 1 + word.size() >= group.size() || !IsLetter(group[p + 1 + word.size()]))) {
          // find the end of this child
          int d = 0;
          for (size_t k = i; k < group.size(); ++k) {
            char ck = group[k];
            if (ck == '\\') {
              ++k;
              continue;
            }
            if (ck == '{') ++d;
            if (ck == '}' && --d == 0) return group.substr(i, k + 1 - i);
          }
          return group.substr(i);
        }
      }
    } else if (c == '}') {
      --depth;
    }
  }
  return {};
}

void Reader::ObjectGroup() {
  FlushText();
  std::string raw = TakeCurrentGroup();
  // The class name: the text of {\*\objclass ...}.
  std::string className;
  std::string_view cls = ChildGroup(raw, "objclass");
  if (!cls.empty()) {
    size_t k = cls.find("objclass");
    std::string_view rest = cls.substr(k + 8, cls.size() - k - 9);
    for (char c : rest)
      if (c != '\r' && c != '\n') className.push_back(c);
    while (!className.empty() && className.front() == ' ') className.erase(0, 1);
    while (!className.empty() && className.back() == ' ') className.pop_back();
  }
  RtfPicture picture;
  std::string_view res = ChildGroup(raw, "result");
  if (!res.empty()) {
    std::vector<RtfPicture> found;
    TextCollector ignore;
    Reader sub(res, ignore);
    sub.InheritFrom(*this);
    sub.pictures_ = &found;
    sub.Run(0);
    if (!found.empty()) picture = found.front();
  }
  bodyStarted_ = true;
  BodyContent();
  sink_.Object(raw, className, picture, cur_.cf);
}

void Reader::FieldGroup() {
  FlushText();
  size_t open = groupStart_.back();
  size_t end = GroupEnd(open);
  std::string_view group = s_.substr(open, end - open);
  std::string_view inst = ChildGroup(group, "fldinst");
  TextCollector instText;
  if (!inst.empty()) {
    Reader sub(inst, instText);
    sub.InheritFrom(*this);
    sub.instAsBody_ = true;
    sub.Run(0);
  }
  // Read the instruction as text: "HYPERLINK" fields are read in place, the
  // others are kept whole and show their result.
  std::u16string instruction = instText.text;
  size_t k = instruction.find_first_not_of(u" \t\n");
  bool isLink = k != std::u16string::npos && instruction.compare(k, 9, u"HYPERLINK") == 0;
  if (isLink) return;  // the reader goes on inside the field group
  std::string raw = TakeCurrentGroup();
  std::u16string shown;
  std::string_view rslt = ChildGroup(raw, "fldrslt");
  if (!rslt.empty()) {
    TextCollector text;
    Reader sub(rslt, text);
    sub.InheritFrom(*this);
    sub.Run(0);
    shown = text.text;
  }
  bodyStarted_ = true;
  BodyContent();
  sink_.OpaqueGroup(raw, shown, cur_.cf);
}

std::u16string Reader::LinkTarget(const std::u16string& instruction) {
  size_t k = instruction.find(u"HYPERLINK");
  if (k == std::u16string::npos) return {};
  std::u16string rest = instruction.substr(k + 9);
  std::u16string prefix;
  size_t l = rest.find(u"\\l");
  if (l != std::u16string::npos && rest.find(u'"') > l) prefix = u"#";
  size_t q = rest.find(u'"');
  if (q != std::u16string::npos) {
    size_t e = rest.find(u'"', q + 1);
    return prefix + rest.substr(q + 1, e == std::u16string::npos ? e : e - q - 1);
  }
  size_t b = rest.find_first_not_of(u" \t");
  if (b == std::u16string::npos) return {};
  size_t e = rest.find_first_of(u" \t", b);
  return prefix + rest.substr(b, e == std::u16string::npos ? e : e - b);
}

}  // namespace

bool LooksLikeRtf(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\r' || bytes[i] == '\n' ||
                              bytes[i] == '\t'))
    ++i;
  return bytes.substr(i, 5) == "{\\rtf";
}

RtfReadResult ReadRtf(std::string_view rtf, RtfSink& sink) {
  if (!LooksLikeRtf(rtf)) return RtfReadResult();
  size_t i = rtf.find('{');
  Reader reader(rtf, sink);
  return reader.Run(i);
}

std::u16string DecodeRtfBytes(std::string_view bytes, int charset, int ansiCodePage) {
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::u16string(bytes.begin(), bytes.end());
  int cp = ansiCodePage;
  if (charset == 134) cp = 936;
  else if (charset == 136) cp = 950;
  else if (charset == 0) cp = 1252;
  else if (charset == 2) cp = 0;  // a symbol font: the byte is the glyph
  if (cp == 936) return platform::AnsiToWide(std::string(bytes));
  if (cp == 950) return platform::Utf8ToWide(platform::Big5ToUtf8(std::string(bytes)));
  if (cp == 1252) return DecodeCp1252(bytes);
  // Symbol fonts and code pages we do not hold: bytes stand for the first
  // 256 code points.
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace richedit
