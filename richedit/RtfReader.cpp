#include "richedit/RtfReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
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
  bool nestedRowProps = false;  // in {\*\nesttableprops}: a nested table's row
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

// A control word as the reader sees it. Every pass over the text (reading,
// finding a group's end, looking for a child group) parses words through
// here, so that they agree on where \bin data starts and ends.
struct ScannedWord {
  std::string_view word;
  size_t paramStart = 0, paramEnd = 0;  // the digits (and sign) of its number
  bool hasParam = false;
  long long param = 0;  // kept within +-10^12, far beyond any count or measure
  size_t end = 0;       // after the word, its number and one delimiting space
  bool tooLong = false;  // more letters than a control word may have
};

// A control word has at most 32 letters. A longer run of letters after a
// backslash is still one word (other readers end a word only at a letter's
// end too) that no one defined: it is passed over whole, number and all, as
// an unknown word is. Shown as text instead, a run of megabytes would be one
// unbroken word in the body that nobody wrote as text.
constexpr size_t kMaxWordLetters = 32;
constexpr long long kParamCap = 1000000000000LL;

// `p` is the first letter after the backslash.
ScannedWord ScanWord(std::string_view s, size_t p) {
  ScannedWord r;
  size_t w = p;
  while (p < s.size() && IsLetter(s[p])) ++p;
  r.word = s.substr(w, p - w);
  r.tooLong = r.word.size() > kMaxWordLetters;
  bool neg = false;
  r.paramStart = p;
  if (p + 1 < s.size() && s[p] == '-' && s[p + 1] >= '0' && s[p + 1] <= '9') {
    neg = true;
    ++p;
  }
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
    if (r.param < kParamCap) r.param = r.param * 10 + (s[p] - '0');
    r.hasParam = true;
    ++p;
  }
  if (neg) r.param = -r.param;
  r.paramEnd = p;
  if (p < s.size() && s[p] == ' ') ++p;
  r.end = p;
  return r;
}

// The group whose '{' is at `open` in `s` starts with `\word`, optionally
// after "\*" (blanks allowed around it).
bool GroupStartsWith(std::string_view s, size_t open, std::string_view word) {
  size_t p = open + 1;
  auto blanks = [&] {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\r' || s[p] == '\n')) ++p;
  };
  blanks();
  if (s.compare(p, 2, "\\*") == 0) {
    p += 2;
    blanks();
  }
  return p < s.size() && s[p] == '\\' && s.compare(p + 1, word.size(), word) == 0 &&
         (p + 1 + word.size() >= s.size() || !IsLetter(s[p + 1 + word.size()]));
}

// The bytes a \bin word at `word` claims, never more than the text still holds.
size_t BinCount(std::string_view s, const ScannedWord& word) {
  if (word.word != "bin" || !word.hasParam || word.param <= 0) return 0;
  return static_cast<size_t>(std::min<long long>(word.param, static_cast<long long>(s.size() - word.end)));
}

// Where every group of a text ends, found in one pass before reading, so
// that taking a group whole or looking into it never scans the text again:
// reading stays linear however deep groups nest.
class GroupTable {
 public:
  explicit GroupTable(std::string_view text) : text_(text) {
    std::vector<size_t> open;  // indexes into ends_ of the groups open
    for (size_t p = 0; p < text.size();) {
      char c = text[p];
      if (c == '\\') {
        ++p;
        if (p >= text.size()) break;
        if (!IsLetter(text[p])) {
          ++p;
          continue;
        }
        ScannedWord w = ScanWord(text, p);
        size_t n = BinCount(text, w);
        if (n > 0 && static_cast<long long>(n) < w.param) {
          // Data the text does not hold: this claim runs to the text's end.
          cutBinStart_ = w.paramStart;
          cutBinEnd_ = w.paramEnd;
          cutBinHeld_ = n;
        }
        p = w.end + n;
        continue;
      }
      if (c == '{') {
        open.push_back(starts_.size());
        starts_.push_back(static_cast<uint32_t>(p));
        ends_.push_back(static_cast<uint32_t>(text.size()));
      } else if (c == '}' && !open.empty()) {
        ends_[open.back()] = static_cast<uint32_t>(p + 1);
        open.pop_back();
      }
      ++p;
    }
    // An unclosed group contains every unclosed group after it.
    for (size_t i : open) unclosed_.push_back(starts_[i]);
  }

  // Position after the group whose '{' is at `open` (an absolute position
  // in the text), or the text's end when the group is never closed.
  size_t End(size_t open) const {
    auto it = std::lower_bound(starts_.begin(), starts_.end(), open);
    if (it == starts_.end() || *it != open) return text_.size();
    return ends_[static_cast<size_t>(it - starts_.begin())];
  }

  // Closing braces the text lacks for the group at `open` and the groups
  // inside it; 0 for a group that is closed.
  int Missing(size_t open) const {
    auto it = std::lower_bound(unclosed_.begin(), unclosed_.end(), open);
    if (it == unclosed_.end() || *it != open) return 0;
    return static_cast<int>(unclosed_.end() - it);
  }

  // The number of the \bin word whose claim exceeds the text (cutBinEnd == 0:
  // none), and the bytes the text holds for it.
  size_t cutBinStart_ = 0, cutBinEnd_ = 0, cutBinHeld_ = 0;

  const char* Base() const { return text_.data(); }

 private:
  std::string_view text_;
  // Positions fit 32 bits (longer texts are not read): the table costs at
  // most 8 bytes per brace.
  std::vector<uint32_t> starts_;    // each '{', in text order
  std::vector<uint32_t> ends_;      // its group's end
  std::vector<uint32_t> unclosed_;  // the '{' of groups never closed, in text order
};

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
      "wrapdefault", "hyphpar", "lin", "rin", "trgaph", "trleft", "trql", "trqr",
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

// Control words' numbers are clamped to what their use can hold, so that no
// sum or difference of them overflows here, in the document or when
// written. Measures in twips stay within 22 inches (what a page can show;
// laying out paragraphs spaced by far more took minutes), font sizes within
// 1638 points, numbers of lists within 32767, picture scales within 100
// times; rows and tab lists are kept as long as other writers make them.
constexpr int kTwipsLimit = 31680;
constexpr int kMaxHalfPoints = 3276;
constexpr int kMaxNumberingStart = 32767;
constexpr int kMaxScale = 10000;
constexpr size_t kMaxColumns = 63;
constexpr size_t kMaxTabs = 64;
constexpr size_t kMaxLevelText = 64;  // units of a list level's text
// Tables within tables' cells, each laid out in the one around it: deeper
// ones are read into the deepest.
constexpr int kMaxTableDepth = 8;
// Fields and objects inside each other are read by readers nested as deep,
// each on the stack: deeper ones are kept whole without being looked into.
constexpr int kMaxNesting = 32;

int Twips(int p) { return std::clamp(p, -kTwipsLimit, kTwipsLimit); }
int HalfPoints(int p) { return std::clamp(p, -kMaxHalfPoints, kMaxHalfPoints); }
int NumberingStart(int p) { return std::clamp(p, 0, kMaxNumberingStart); }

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
  // `text` lies within the text `table` was made of.
  Reader(std::string_view text, RtfSink& sink, const GroupTable& table)
      : s_(text), sink_(sink), table_(table), offset_(static_cast<size_t>(text.data() - table.Base())) {}

  // Used for nested reads (a field's result text, an object's picture):
  // the fonts and code page of the outer text apply.
  void InheritFrom(const Reader& outer) {
    // Shared, not copied: a text may hold many fields, each read by a
    // reader of its own, and large tables.
    tables_ = outer.tables_;
    ansiCpg_ = outer.ansiCpg_;
    bodyStarted_ = true;
    nesting_ = outer.nesting_ + 1;
  }

  RtfReadResult Run(size_t start) {
    RtfReadResult result;
    pos_ = start;
    // The text ends with the document's own group: what follows its closing
    // brace is not read, as other readers do.
    while (pos_ < s_.size() && !(opened_ && stack_.empty())) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '{') {
        if (skipGroups_.erase(pos_)) {
          pos_ = GroupEndPos(pos_);  // already read (a field's instruction)
          continue;
        }
        ++pos_;
        OpenGroup(pos_ - 1);
      } else if (c == '}') {
        ++pos_;
        if (stack_.empty()) {
          ++result_.unbalancedBraces;  // a surplus closing brace
          continue;
        }
        if (stack_.size() == 1) {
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
    result_.end = pos_;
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
    opened_ = true;
    // A group opening starts a new destination only when its first word says so.
  }

  void CloseGroup() {
    FlushText();
    skipCount_ = 0;
    Dest closing = cur_.dest;
    if (closing == Dest::pict && stack_.size() == pictDepth_) {
      FinishPicture();
      // Only the group that began the picture ends it. A picture begun inside
      // another leaves the outer one's depth behind: without this each later
      // group of the outer picture ended the inner one again, with all the
      // text read since in its bytes (a body of some kilobytes gave
      // megabytes of pictures).
      pictDepth_ = kNoPicture;
    }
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

  // Position after the group that starts at the '{' at `open`.
  size_t GroupEndPos(size_t open) const {
    size_t end = table_.End(offset_ + open) - offset_;
    return std::min(end, s_.size());
  }

  // The current group (whose '{' was the last one opened) taken whole and
  // left: the reader continues after its closing brace. Answers the group as
  // it stands in the text; `raw`, when given, receives it completed for
  // writing back (readers that keep text only skip the copy).
  std::string_view TakeCurrentGroup(std::string* raw = nullptr) {
    FlushText();
    size_t open = groupStart_.back();
    size_t end = GroupEndPos(open);
    std::string_view group = s_.substr(open, end - open);
    int missing = table_.Missing(offset_ + open);
    result_.unbalancedBraces += missing;
    if (raw && !textOnly_) {
      size_t cutStart = table_.cutBinStart_, cutEnd = table_.cutBinEnd_;
      bool cutBin = missing > 0 && cutEnd != 0 && cutStart >= offset_ + open &&
                    cutEnd <= offset_ + end;
      if (cutBin) {
        // A \bin claim beyond the text's end: written back as the count of
        // the bytes that are there, so that it cannot swallow what follows.
        size_t a = cutStart - offset_ - open, b = cutEnd - offset_ - open;
        raw->assign(group.substr(0, a));
        *raw += std::to_string(table_.cutBinHeld_);
        raw->append(group.substr(b));
      } else {
        raw->assign(group);
      }
      // A group the text cut short is completed (a dangling backslash ended,
      // braces closed), so that writing it back cannot swallow what follows it.
      if (missing > 0) {
        if (!cutBin && !raw->empty() && raw->back() == '\\') *raw += ' ';
        raw->append(static_cast<size_t>(missing), '}');
      }
    }
    cur_ = stack_.back();
    stack_.pop_back();
    groupStart_.pop_back();
    pos_ = end;
    return group;
  }

  // The first group directly inside `group` (a view of s_ from its '{') that
  // starts with `\word` (optionally after "\*"), whole, or an empty view.
  // Looks at the group's own text only, never into its children.
  std::string_view ChildGroup(std::string_view group, std::string_view word) const {
    size_t base = static_cast<size_t>(group.data() - s_.data());
    for (size_t i = 1; i < group.size();) {
      char c = group[i];
      if (c == '\\') {
        ++i;
        if (i >= group.size()) break;
        if (!IsLetter(group[i])) {
          ++i;
          continue;
        }
        ScannedWord w = ScanWord(group, i);
        i = w.end + BinCount(group, w);
        continue;
      }
      if (c == '}') break;
      if (c != '{') {
        ++i;
        continue;
      }
      size_t end = std::min(GroupEndPos(base + i) - base, group.size());
      if (GroupStartsWith(group, i, word)) return group.substr(i, end - i);
      i = std::max(end, i + 1);
    }
    return {};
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
          Tables().colors.push_back(colorSet_ ? std::optional<RtfColor>(MakeRtfColor(red_, green_, blue_))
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
    ScannedWord scanned = ScanWord(s_, pos_);
    std::string_view word = scanned.word;
    bool hasParam = scanned.hasParam;
    pos_ = scanned.end;
    // Within what an int holds; each use clamps further to what it can take.
    int p = static_cast<int>(std::clamp<long long>(scanned.param, INT32_MIN + 1, INT32_MAX));
    if (word == "bin") {
      Binary(BinCount(s_, scanned));
      return;
    }
    if (skipCount_ > 0 && word != "u") {
      // A control word stands for one character of a \u fallback.
      --skipCount_;
      return;
    }
    if (scanned.tooLong) {
      if (cur_.dest != Dest::skip) Report(word.substr(0, kMaxWordLetters));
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
        while (e < s_.size() && IsLetter(s_[e]) && e - w <= kMaxWordLetters) ++e;
        std::string_view word = save < s_.size() && s_[save] == '\\' ? s_.substr(w, e - w)
                                                                     : std::string_view();
        static const std::unordered_set<std::string_view> known = {
            "fldinst", "shppict", "pn", "panose", "falt", "blipuid", "objclass", "objdata",
            "fontemb", "fontfile", "pnseclvl", "listtable", "listoverridetable", "nesttableprops"};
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
    std::string raw;
    TakeCurrentGroup(&raw);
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
    TablesTo(cur_.pf.inTable ? std::max(1, cur_.pf.tableDepth) : 0);
  }

  // Content at table depth `depth` follows: the tables deeper end, and a
  // row of each table it stands in is begun.
  void TablesTo(int depth) {
    for (; openDepth_ > depth; --openDepth_) {
      FlushText();
      rowBegun_[openDepth_] = false;
      if (openDepth_ == 1) {
        sink_.TableEnd();
      } else {
        sink_.NestedTableEnd(openDepth_);
        rowCells_[openDepth_].clear();  // the next one there defines its own
      }
    }
    for (int d = 1; d <= depth; ++d) {
      if (rowBegun_[d]) continue;
      rowBegun_[d] = true;
      openDepth_ = d;
      FlushText();
      if (d == 1) {
        begunUndefined_ = rowDefs_[1].empty();
        sink_.RowDefinition(rowDefs_[1]);
        sink_.RowBegin(rowCells_[1]);
      } else {
        const std::vector<RtfCell> ahead = NestedRowAhead(d);
        if (ahead.empty()) {
          sink_.NestedRowBegin(d, rowCells_[d]);
          continue;
        }
        std::vector<int> edges;
        for (const RtfCell& c : ahead) edges.push_back(c.right);
        sink_.RowDefinition(ahead);
        sink_.NestedRowBegin(d, edges);
      }
    }
  }

  // The definition of the nested row at `depth` that begins here. Other
  // writers give it after the row's cells, in {\*\nesttableprops ...
  // \nestrow}: that group is found ahead (passing over those of tables
  // deeper in) and read for it. None when the cell holding the table ends
  // first; the stretch looked through is then not looked through again.
  std::vector<RtfCell> NestedRowAhead(int depth) {
    if (pos_ < noNestedRowAheadBefore_ || nesting_ >= kMaxNesting) return {};
    // The properties groups the row begins in (text in one), innermost
    // last: looking ahead goes through the rest of each, then on outside it.
    std::vector<const AheadIndex*> within{&AheadIn(kTextLevel)};
    for (;;) {
      const std::vector<PropsGroup>& groups = within.back()->groups;
      const auto after =
          std::upper_bound(groups.begin(), groups.end(), pos_,
                           [](size_t at, const PropsGroup& g) { return at <= g.open; });
      if (after == groups.begin() || std::prev(after)->end <= pos_) break;
      within.push_back(&AheadIn(std::prev(after)->open));
    }
    int itap = cur_.pf.tableDepth;
    size_t p = pos_;
    for (auto level = within.rbegin(); level != within.rend(); ++level) {
      const AheadIndex& index = **level;
      const auto stop =
          std::lower_bound(index.stops.begin(), index.stops.end(), std::make_pair(p, size_t{0}));
      const size_t stopAt = stop == index.stops.end() ? index.end : stop->first;
      const auto set =
          std::lower_bound(index.settings.begin(), index.settings.end(), std::make_pair(p, 0));
      const size_t setAt = set == index.settings.end() ? index.end : set->first;
      // Up to the first \itap or \pard the row's own depth holds; after it,
      // the depth each group was found at.
      const auto first =
          std::lower_bound(index.groups.begin(), index.groups.end(), p,
                           [](const PropsGroup& g, size_t at) { return g.open < at; });
      if (first != index.groups.end() && first->open < std::min(setAt, stopAt) &&
          std::clamp(itap, 2, kMaxTableDepth) == depth)
        return NestedRowProperties(first->open, depth);
      const std::vector<size_t>& atDepth = index.atDepth[static_cast<size_t>(depth)];
      const auto found = std::lower_bound(atDepth.begin(), atDepth.end(), setAt);
      if (found != atDepth.end() && *found < stopAt) return NestedRowProperties(*found, depth);
      if (stop != index.stops.end()) {
        noNestedRowAheadBefore_ = stop->second;
        return {};
      }
      // On after the group, at the depth set last in it.
      if (!index.settings.empty() && index.settings.back().first >= p)
        itap = index.settings.back().second;
      p = index.end;
    }
    noNestedRowAheadBefore_ = s_.size();
    return {};
  }

  // A {\*\nesttableprops} group opens at the '{' at `p`.
  bool PropsGroupAt(size_t p) const { return GroupStartsWith(s_, p, "nesttableprops"); }

  // Walks the text from `p` up to `limit` as looking ahead does: hands each
  // {\*\nesttableprops} group to `group`, which answers where to go on, and
  // each control word with where it starts to `word`.
  template <typename Group, typename Word>
  void WalkAhead(size_t p, size_t limit, Group&& group, Word&& word) const {
    while (p < s_.size() && p < limit) {
      const char c = s_[p];
      if (c == '{' && PropsGroupAt(p)) {
        p = group(p);
        continue;
      }
      if (c != '\\') {
        ++p;
        continue;
      }
      const size_t start = p;
      if (++p >= s_.size()) break;
      if (!IsLetter(s_[p])) {
        ++p;
        continue;
      }
      const ScannedWord w = ScanWord(s_, p);
      p = w.end + BinCount(s_, w);
      word(w, start);
    }
  }

  // What looking ahead meets in the text or in a properties group, each
  // properties group within taken whole as looking ahead takes it: the words
  // inside one never count from outside it. Which depth a group stands at is
  // settled by the last \itap or \pard before it alone (\intbl lifts only
  // depths 0 to 1, both taken for 2 by a nested row).
  struct PropsGroup {
    size_t open, end;
  };
  struct AheadIndex {
    size_t end = 0;                                // of the text or the group
    std::vector<PropsGroup> groups;                // rising
    std::vector<std::pair<size_t, int>> settings;  // \itap and \pard: where, and the depth set
    std::vector<std::pair<size_t, size_t>> stops;  // \cell and \row: start and end of the word
    // By depth, the groups with a setting before them.
    std::array<std::vector<size_t>, kMaxTableDepth + 1> atDepth;
  };
  static constexpr size_t kTextLevel = static_cast<size_t>(-1);
  // Of the text (kTextLevel) or of the properties group at `open`; made the
  // first time it is asked for.
  const AheadIndex& AheadIn(size_t open) {
    auto [it, made] = ahead_.try_emplace(open);
    if (!made) return it->second;
    AheadIndex& index = it->second;
    index.end = open == kTextLevel ? s_.size() : GroupEndPos(open);
    int itap = -1;  // none set yet
    WalkAhead(
        open == kTextLevel ? 0 : open + 1, index.end,
        [&](size_t group) {
          index.groups.push_back({group, GroupEndPos(group)});
          if (itap >= 0)
            index.atDepth[static_cast<size_t>(std::clamp(itap, 2, kMaxTableDepth))].push_back(
                group);
          return index.groups.back().end;
        },
        [&](const ScannedWord& w, size_t start) {
          if (w.word == "itap" || w.word == "pard") {
            itap = w.word == "pard"
                       ? 0
                       : static_cast<int>(std::clamp<long long>(w.param, 0, kMaxTableDepth));
            index.settings.emplace_back(start, itap);
          } else if (w.word == "cell" || w.word == "row") {
            index.stops.emplace_back(start, w.end);
          }
        });
    return index;
  }

  // Reads the row properties group at `open` for a row at `depth`.
  std::vector<RtfCell> NestedRowProperties(size_t open, int depth);

  // The border words of a cell's definition: \clbrdrt (l, b, r) names the
  // side the style (\brdrs, \brdrdb, ...), width and colour after it are
  // of. Borders of rows and paragraphs name none. True when `w` was read
  // as one.
  bool BorderWord(std::string_view w, bool hasParam, int p) {
    if (w.substr(0, 6) == "clbrdr" && w.size() == 7) {
      const size_t side = std::string_view("tlbr").find(w[6]);
      borderSide_ = side == std::string_view::npos ? -1 : static_cast<int>(side);
      if (borderSide_ >= 0) cellDef_.borders[static_cast<size_t>(borderSide_)] = RtfBorder{"brdrnone", 0, {}};
      return true;
    }
    if (w.substr(0, 6) == "trbrdr" || w == "brdrt" || w == "brdrb" || w == "brdrl" || w == "brdrr" ||
        w == "brdrbtw" || w == "brdrbar" || w == "box") {
      borderSide_ = -1;
      return false;
    }
    if (w.substr(0, 4) != "brdr" || borderSide_ < 0) return false;
    RtfBorder& border = cellDef_.borders[static_cast<size_t>(borderSide_)];
    if (w == "brdrw") border.width = std::clamp(hasParam ? p : 0, 0, 255);
    else if (w == "brdrcf") border.color = ColorAt(p);
    else if (w != "brdrsp" && w.size() <= 16) border.style = std::string(w);
    return true;
  }

  // The depth of the table that a nested table's words stand for.
  int NestedDepth() const { return std::clamp(cur_.pf.tableDepth, 2, kMaxTableDepth); }
  // The depth of the table whose row \trowd and \cellx define.
  int RowPropsDepth() const { return cur_.nestedRowProps ? NestedDepth() : 1; }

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
      Tables().colors.clear();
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
    if (w == "nesttableprops") {
      cur_.nestedRowProps = true;
      return;
    }
    if (w == "nonshppict" || w == "nonesttables" || w == "pntext" || w == "listtext" || w == "fontemb" ||
        w == "fontfile" || w == "panose" || w == "falt" || w == "blipuid" || w == "objdata" ||
        w == "objclass") {
      cur_.dest = Dest::skip;
      return;
    }
    if (w == "pn" || w == "pnseclvl") {
      cur_.dest = Dest::numbering;
      return;
    }
    // Both take the group they stand in; after the document's own group
    // there is none.
    if (w == "object") {
      if (!stack_.empty()) ObjectGroup();
      return;
    }
    if (w == "field") {
      if (!stack_.empty()) FieldGroup();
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
      const int d = RowPropsDepth();
      rowCells_[d].clear();
      rowDefs_[d].clear();
      cellDef_ = RtfCell();
      borderSide_ = -1;
      return;
    }
    if (w == "cellx") {
      const int d = RowPropsDepth();
      if (rowCells_[d].size() < kMaxColumns) {
        rowCells_[d].push_back(Twips(p));
        cellDef_.right = Twips(p);
        rowDefs_[d].push_back(cellDef_);
      }
      cellDef_ = RtfCell();
      borderSide_ = -1;
      return;
    }
    if (w == "clmgf") return void(cellDef_.mergeFirst = true);
    if (w == "clmrg") return void(cellDef_.merged = true);
    if (w == "clvmgf") return void(cellDef_.downFirst = true);
    if (w == "clvmrg") return void(cellDef_.mergedDown = true);
    if (BorderWord(w, hasParam, p)) return;
    if (w == "intbl") {
      pf.inTable = true;
      pf.tableDepth = std::max(pf.tableDepth, 1);
      return;
    }
    if (w == "itap") {
      pf.tableDepth = std::clamp(p, 0, kMaxTableDepth);
      pf.inTable = pf.tableDepth > 0;
      return;
    }
    if (w == "cell" || w == "nestcell") {
      FlushText();
      bodyStarted_ = true;
      pf.tableDepth = w == "cell" ? 1 : NestedDepth();
      pf.inTable = true;
      BodyContent();
      sink_.CellEnd(pf);
      return;
    }
    if (w == "row" || w == "nestrow") {
      FlushText();
      const int depth = w == "row" ? 1 : NestedDepth();
      if (nestedRowOut_) {  // reading a nested row's properties ahead
        if (depth > 1) *nestedRowOut_ = rowDefs_[depth];
        return;
      }
      // A nested row of no cells is none (saves that flattened nested
      // tables kept such row properties as a group of their own).
      if (depth > 1 && !rowBegun_[depth]) return;
      TablesTo(depth);
      rowBegun_[depth] = false;
      if (depth == 1) {
        // A row whose cells are defined only after it began (the office
        // suite writes so a row that starts with a table in its first cell).
        if (begunUndefined_ && !rowDefs_[1].empty()) sink_.RowDefinition(rowDefs_[1]);
        begunUndefined_ = false;
        sink_.RowEnd(rowCells_[1]);
      } else {
        sink_.NestedRowEnd(depth, rowDefs_[depth]);
      }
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
    if (w == "fs") return FormatChange(), void(cf.halfPoints = p > 0 ? std::min(p, kMaxHalfPoints) : 24);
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
    if (w == "up") return FormatChange(), void(cf.offsetHalfPoints = hasParam ? HalfPoints(p) : 6);
    if (w == "dn") return FormatChange(), void(cf.offsetHalfPoints = -(hasParam ? HalfPoints(p) : 6));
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
    if (w == "li") return void(pf.leftIndent = Twips(p));
    if (w == "ri") return void(pf.rightIndent = Twips(p));
    if (w == "fi") return void(pf.firstIndent = Twips(p));
    if (w == "sb") return void(pf.spaceBefore = Twips(p));
    if (w == "sa") return void(pf.spaceAfter = Twips(p));
    if (w == "sl") return void(pf.lineSpacing = Twips(p));
    if (w == "slmult") return void(pf.lineMultiple = on);
    if (w == "tx" || w == "tb") {
      // Every group copies the paragraph format: its tab list stays short.
      if (pf.tabs.size() < kMaxTabs) pf.tabs.push_back(Twips(p));
      return;
    }
    if (w == "s") return void(pf.styleNumber = p);
    if (w == "pnstart") return void(pf.numberingStart = NumberingStart(p));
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
    else if (w == "pnstart") pf.numberingStart = NumberingStart(p);
    else if (w == "pntxtb" || w == "pntxta") cur_.dest = Dest::skip;
    else if (w == "pntab") pf.numberingTab = Twips(p);
    // The numbering belongs to the paragraph that encloses the \pn group.
    if (!stack_.empty()) stack_.back().pf = pf;
  }

  std::optional<RtfColor> ColorAt(int index) const;

  // ---- lists ----------------------------------------------------------------
  // The numbering of a paragraph in list \ls at level \ilvl, from the list
  // tables; a list the tables do not define leaves the paragraph as it is.
  void ResolveList(RtfParaFormat& pf) const {
    auto ov = tables_->listOverrides.find(pf.listId);
    if (ov == tables_->listOverrides.end()) return;
    auto def = tables_->listDefs.find(ov->second);
    if (def == tables_->listDefs.end() || def->second.empty()) return;
    const ListLevel& level =
        def->second[std::min<size_t>(static_cast<size_t>(pf.numberingLevel), def->second.size() - 1)];
    pf.numbering = level.numbering;
    pf.numberingStart = level.start;
    pf.numberingText = level.text;
  }

  // The level's text as RtfParaFormat keeps it: the units \leveltext counts
  // after its length unit, empty when they are what the writer makes anyway
  // ("1." with the level's own number, or the bullet).
  static std::u16string LevelTemplate(const std::u16string& units, int numbering, size_t index) {
    if (units.empty()) return {};
    std::u16string text = units.substr(1, std::min<size_t>(units[0], kMaxLevelText));
    const std::u16string standard =
        numbering == 1 ? std::u16string(1, u'\u2022')
                       : std::u16string{static_cast<char16_t>(index), u'.'};
    // A bullet drawn from a symbol font (its byte, or the private-use code
    // Word gives it) means nothing without that font: the plain bullet.
    bool symbol = numbering == 1 && text.size() == 1 &&
                  (text[0] == 0xB7 || (text[0] >= 0xF000 && text[0] <= 0xF0FF));
    return text == standard || symbol ? std::u16string() : text;
  }

  // Reads the list definitions of \listtable and the list numbers of
  // \listoverridetable out of their whole group.
  void ReadListGroups(std::string_view g) {
    std::vector<std::string_view> kinds;  // first word of each open group
    bool first = false;
    std::vector<ListLevel> levels;
    ListLevel level;
    std::u16string levelUnits;  // of the current \leveltext, its length first
    bool levelTextEnded = false;  // its ';' met
    int fallback = 0;           // characters of a \u fallback still to skip
    int listId = 0, overrideListId = 0, overrideLs = 0;
    auto inLevelText = [&] { return !kinds.empty() && kinds.back() == "leveltext" && !levelTextEnded; };
    auto levelUnit = [&](char16_t u) {
      if (fallback > 0) {
        --fallback;
        return;
      }
      if (levelUnits.size() <= kMaxLevelText) levelUnits.push_back(u);
    };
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
        if (kind == "listlevel" && levels.size() < 9) {
          level.text = LevelTemplate(levelUnits, level.numbering, levels.size());
          levels.push_back(level);
        }
        if (kind == "list" && listId != 0) Tables().listDefs[listId] = levels;
        if (kind == "listoverride" && overrideLs > 0) Tables().listOverrides[overrideLs] = overrideListId;
        first = false;
        ++i;
        continue;
      }
      if (c != '\\') {
        if (inLevelText() && c != '\r' && c != '\n') {
          if (c == ';') levelTextEnded = true;
          else levelUnit(DecodeCp1252(std::string_view(&g[i], 1)).front());
        }
        ++i;
        continue;
      }
      ++i;
      if (i >= g.size()) break;
      if (!IsLetter(g[i])) {
        if (g[i] == '\'') {
          int hi = i + 1 < g.size() ? HexValue(g[i + 1]) : -1;
          int lo = i + 2 < g.size() ? HexValue(g[i + 2]) : -1;
          if (hi >= 0 && lo >= 0) {
            // The length and the level number marks are bytes below 0x20.
            char b = static_cast<char>(hi * 16 + lo);
            if (inLevelText()) levelUnit(hi < 2 ? static_cast<char16_t>(b) : DecodeCp1252(std::string_view(&b, 1)).front());
            i += 2;
          }
        } else if (g[i] != '*') {
          first = false;
          if (inLevelText() && (g[i] == '\\' || g[i] == '{' || g[i] == '}')) levelUnit(static_cast<char16_t>(g[i]));
        }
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
        levelUnits.clear();
      } else if (word == "leveltext" && kind == "leveltext") {
        levelUnits.clear();
        levelTextEnded = false;
        fallback = 0;
      } else if (word == "u" && inLevelText()) {
        levelUnit(static_cast<char16_t>(p < 0 ? p + 65536 : p));
        fallback = 1;
      } else if (word == "listoverride" && kind == "listoverride") {
        overrideListId = overrideLs = 0;
      } else if ((word == "levelnfc" || word == "levelnfcn") && kind == "listlevel") {
        level.numbering = NumberingOfLevelFormat(p);
      } else if (word == "levelstartat" && kind == "listlevel") {
        level.start = NumberingStart(p);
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
    auto it = tables_->fonts.find(index);
    if (it == tables_->fonts.end()) {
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
      if (!name.empty() || !tables_->fonts.count(fontIndex_))
        Tables().fonts[fontIndex_] = FontEntry{name, fontCharset_, fontPitch_};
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
    else if (w == "picw") pict_.width = Twips(p);
    else if (w == "pich") pict_.height = Twips(p);
    else if (w == "picwgoal") pict_.goalWidth = std::max(0, Twips(p));
    else if (w == "pichgoal") pict_.goalHeight = std::max(0, Twips(p));
    else if (w == "picscalex") pict_.scaleX = std::clamp(p, 1, kMaxScale);
    else if (w == "picscaley") pict_.scaleY = std::clamp(p, 1, kMaxScale);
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
  const GroupTable& table_;
  size_t offset_;  // of s_ in the table's text
  size_t pos_ = 0;
  bool opened_ = false;    // the first group has been opened
  bool textOnly_ = false;  // the sink keeps text only: kept groups need no copy
  int nesting_ = 0;        // readers this one is nested in
  std::unordered_set<size_t> skipGroups_;  // '{' of groups read already
  State cur_;
  std::vector<State> stack_;
  std::vector<size_t> groupStart_;
  RtfReadResult result_;
  std::unordered_set<std::string> reported_;

  struct ListLevel {
    int numbering = 2;
    int start = 1;
    std::u16string text;  // \leveltext without its length; empty: the default
  };
  struct DocumentTables {
    std::map<int, FontEntry> fonts;
    std::vector<std::optional<RtfColor>> colors;
    std::map<int, std::vector<ListLevel>> listDefs;  // \listid: its levels
    std::map<int, int> listOverrides;               // \ls: its \listid
  };
  // Shared with nested readers; copied before a change while shared.
  std::shared_ptr<DocumentTables> tables_ = std::make_shared<DocumentTables>();
  DocumentTables& Tables() {
    lastRowProperties_.valid = false;  // read with the tables as they were
    if (tables_.use_count() > 1) tables_ = std::make_shared<DocumentTables>(*tables_);
    return *tables_;
  }
  int deffont_ = 0;
  int fontIndex_ = -1, fontCharset_ = -1, fontPitch_ = 0;
  std::string fontNameBytes_;
  std::u16string fontNameText_;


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

  // Per table depth (1 the text's tables, 2 tables in their cells, ...):
  // the row's \cellx edges and whether a row is begun.
  std::array<std::vector<int>, kMaxTableDepth + 1> rowCells_;
  std::array<std::vector<RtfCell>, kMaxTableDepth + 1> rowDefs_;  // the same cells, defined
  RtfCell cellDef_;      // the cell being defined, up to its \cellx
  int borderSide_ = -1;  // of cellDef_ that border words describe; -1 none
  bool begunUndefined_ = false;  // the row of the text's table began before its cells' definition
  std::array<bool, kMaxTableDepth + 1> rowBegun_{};
  int openDepth_ = 0;  // the deepest table open
  RtfParaFormat lastPf_;

  RtfPicture pict_;
  size_t pictStart_ = 0;
  static constexpr size_t kNoPicture = static_cast<size_t>(-1);
  size_t pictDepth_ = kNoPicture;
  bool atEnd_ = false;     // the text ended with groups open
  bool instAsBody_ = false;  // nested read of a field instruction as plain text
  std::vector<RtfCell>* nestedRowOut_ = nullptr;  // nested read of a row's properties: they go here
  size_t noNestedRowAheadBefore_ = 0;  // up to where no nested row's properties stand ahead
  std::map<size_t, AheadIndex> ahead_;  // made as nested rows look ahead
  struct RowPropertiesRead {
    bool valid = false;
    size_t open = 0;
    int depth = 0;
    int ansiCpg = 0;
    std::vector<RtfCell> cells;
  };
  RowPropertiesRead lastRowProperties_;  // the last properties group read ahead
  int pictHigh_ = -1;
};

std::optional<RtfColor> Reader::ColorAt(int index) const {
  const auto& colors = tables_->colors;
  if (index <= 0 || static_cast<size_t>(index) >= colors.size()) return std::nullopt;
  return colors[index];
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

std::vector<RtfCell> Reader::NestedRowProperties(size_t open, int depth) {
  // Rows without properties of their own take those of a row after them,
  // many rows the same group: it is read once for them.
  RowPropertiesRead& last = lastRowProperties_;
  if (last.valid && last.open == open && last.depth == depth && last.ansiCpg == ansiCpg_)
    return last.cells;
  std::vector<RtfCell> cells;
  TextCollector ignore;
  Reader sub(s_.substr(open, GroupEndPos(open) - open), ignore, table_);
  sub.InheritFrom(*this);
  sub.textOnly_ = true;
  sub.cur_.pf.inTable = true;
  sub.cur_.pf.tableDepth = depth;
  sub.nestedRowOut_ = &cells;
  sub.Run(0);
  last = RowPropertiesRead{true, open, depth, ansiCpg_, cells};
  return cells;
}

void Reader::ObjectGroup() {
  FlushText();
  std::string raw;
  std::string_view group = TakeCurrentGroup(&raw);
  bodyStarted_ = true;
  BodyContent();
  // A reader that keeps text only has no use for the object.
  if (textOnly_ || nesting_ >= kMaxNesting) return;
  // The class name: the text of {\*\objclass ...}.
  std::string className;
  std::string_view cls = ChildGroup(group, "objclass");
  if (!cls.empty()) {
    size_t k = cls.find("objclass");
    size_t stop = cls.back() == '}' ? cls.size() - 1 : cls.size();
    std::string_view rest = cls.substr(k + 8, stop - std::min(stop, k + 8));
    for (char c : rest)
      if (c != '\r' && c != '\n') className.push_back(c);
    while (!className.empty() && className.front() == ' ') className.erase(0, 1);
    while (!className.empty() && className.back() == ' ') className.pop_back();
  }
  RtfPicture picture;
  std::string_view res = ChildGroup(group, "result");
  if (!res.empty()) {
    std::vector<RtfPicture> found;
    TextCollector ignore;
    Reader sub(res, ignore, table_);
    sub.InheritFrom(*this);
    sub.pictures_ = &found;
    sub.textOnly_ = true;
    sub.Run(0);
    if (!found.empty()) picture = found.front();
  }
  sink_.Object(raw, className, picture, cur_.cf);
}

void Reader::FieldGroup() {
  FlushText();
  size_t open = groupStart_.back();
  std::string_view group = s_.substr(open, GroupEndPos(open) - open);
  std::string_view inst = nesting_ < kMaxNesting ? ChildGroup(group, "fldinst") : std::string_view();
  TextCollector instText;
  if (!inst.empty()) {
    Reader sub(inst, instText, table_);
    sub.InheritFrom(*this);
    sub.instAsBody_ = true;
    sub.textOnly_ = true;
    sub.Run(0);
  }
  // Read the instruction as text: "HYPERLINK" fields are read in place, the
  // others are kept whole and show their result.
  const std::u16string& instruction = instText.text;
  size_t k = instruction.find_first_not_of(u" \t\r\n");
  bool isLink = k != std::u16string::npos && instruction.compare(k, 9, u"HYPERLINK") == 0;
  if (isLink) {
    // The reader goes on inside the field group; the instruction, read
    // just now, is not read again (nested fields would double the work at
    // each level).
    cur_.fieldLink = LinkTarget(instruction);
    if (!inst.empty()) skipGroups_.insert(static_cast<size_t>(inst.data() - s_.data()));
    return;
  }
  std::string raw;
  group = TakeCurrentGroup(&raw);
  std::u16string shown;
  std::string_view rslt = nesting_ < kMaxNesting ? ChildGroup(group, "fldrslt") : std::string_view();
  if (!rslt.empty()) {
    TextCollector text;
    Reader sub(rslt, text, table_);
    sub.InheritFrom(*this);
    sub.textOnly_ = true;
    sub.Run(0);
    shown = std::move(text.text);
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
  size_t b = rest.find_first_not_of(u" \t\r\n");
  if (b == std::u16string::npos) return {};
  size_t e = rest.find_first_of(u" \t\r\n", b);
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
  // Positions are kept in 32 bits; no body comes near 4 GiB.
  if (rtf.size() >= UINT32_MAX) return RtfReadResult();
  GroupTable table(rtf);
  Reader reader(rtf, sink, table);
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
