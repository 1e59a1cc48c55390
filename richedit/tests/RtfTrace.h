/*
 * Turns what the reader reports into text lines, one per event, so that a test can compare a read
 * with a string. Trace runs ReadRtf into a fresh TraceSink and returns the lines it collected.
 * Each Describe overload writes only the fields that differ from their defaults, so most lines
 * stay short. Text joins neighbouring runs of equal format into one line. Every other event goes
 * through Add, which ends that joining.
 */
#pragma once
// A sink that writes what the reader hands over as one line per event, so
// that tests compare reads as text.

#include <string>

#include "platform/CodePage.h"
#include "richedit/RtfReader.h"

namespace richedit::testing {

inline std::string Utf8(const std::u16string& s) {
  return platform::WideToUtf8(s);
}

inline std::string Describe(const RtfCharFormat& f) {
  std::string d;
  if (!f.fontName.empty()) d += " font=" + Utf8(f.fontName);
  // A charset below zero counts as unset and is left out.
  if (f.charset >= 0) d += " cs=" + std::to_string(f.charset);
  // 24 half points (12 pt) is the default size and is left out, so only other sizes appear.
  if (f.halfPoints != 24) d += " fs=" + std::to_string(f.halfPoints);
  if (f.bold) d += " b";
  if (f.italic) d += " i";
  if (f.strike) d += " strike";
  // Underline and script kinds are written as the integer values of their enums.
  if (f.underline != UnderlineKind::none) d += " ul" + std::to_string(int(f.underline));
  if (f.script != ScriptKind::none) d += " script" + std::to_string(int(f.script));
  if (f.offsetHalfPoints) d += " off=" + std::to_string(f.offsetHalfPoints);
  if (f.color) d += " cf=" + std::to_string(*f.color);
  if (f.backColor) d += " cb=" + std::to_string(*f.backColor);
  if (f.hidden) d += " hidden";
  if (f.isProtected) d += " protect";
  if (f.revAuthor) d += " rev=" + std::to_string(f.revAuthor);
  if (!f.link.empty()) d += " link=" + Utf8(f.link);
  return d;
}

inline std::string Describe(const RtfParaFormat& f) {
  std::string d;
  if (f.align != ParaAlign::left) d += " align=" + std::to_string(int(f.align));
  if (f.leftIndent) d += " li=" + std::to_string(f.leftIndent);
  if (f.rightIndent) d += " ri=" + std::to_string(f.rightIndent);
  if (f.firstIndent) d += " fi=" + std::to_string(f.firstIndent);
  if (f.spaceBefore) d += " sb=" + std::to_string(f.spaceBefore);
  if (f.spaceAfter) d += " sa=" + std::to_string(f.spaceAfter);
  if (f.lineSpacing) d += " sl=" + std::to_string(f.lineSpacing) + (f.lineMultiple ? "m" : "");
  for (int t : f.tabs) d += " tx=" + std::to_string(t);
  if (f.numbering) d += " pn=" + std::to_string(f.numbering);
  // Level and start mean something only when numbering is on, so both are written only then.
  if (f.numbering && f.numberingLevel) d += " lvl=" + std::to_string(f.numberingLevel);
  if (f.numbering && f.numberingStart != 1) d += " start=" + std::to_string(f.numberingStart);
  // A depth of 0 or 1 is left out; only nested cells show their depth.
  if (f.tableDepth > 1) d += " depth=" + std::to_string(f.tableDepth);
  return d;
}

class TraceSink : public RtfSink {
 public:
  void Text(const std::u16string& t, const RtfCharFormat& f) override {
    // Adjacent runs in one format are one run, however the reader split them.
    if (lastWasText_ && lastFormat_ == f) {
      // The last line ends in lastSuffix_ and then "\n", so this offset falls just before its "]".
      // Example: out "T[ab] b\n" (size 8) with suffix "] b" (size 3) gives offset 4, and inserting
      // "cd" yields "T[abcd] b\n".
      out.insert(out.size() - lastSuffix_.size() - 1, Utf8(t));
      return;
    }
    // The suffix is kept so that a later matching run can find where to insert.
    lastSuffix_ = "]" + Describe(f);
    out += "T[" + Utf8(t) + lastSuffix_ + "\n";
    lastWasText_ = true;
    lastFormat_ = f;
  }
  void ParagraphEnd(const RtfParaFormat& f) override { Add("P" + Describe(f)); }
  void CellEnd(const RtfParaFormat& f) override { Add("CELL" + Describe(f)); }
  void RowBegin(const std::vector<int>& cells) override {
    std::string d = "ROW";
    for (int c : cells) d += " " + std::to_string(c);
    Add(d);
  }
  void RowEnd(const std::vector<int>&) override { Add("ENDROW"); }
  void TableEnd() override { Add("ENDTABLE"); }
  void NestedRowBegin(int depth, const std::vector<int>&) override {
    Add("ROW" + std::to_string(depth));
  }
  void NestedRowEnd(int depth, const std::vector<RtfCell>& cells) override {
    std::string d = "ENDROW" + std::to_string(depth);
    // Only each cell's right edge is written; the other cell fields are left out.
    for (const RtfCell& c : cells) d += " " + std::to_string(c.right);
    Add(d);
  }
  void NestedTableEnd(int depth) override { Add("ENDTABLE" + std::to_string(depth)); }
  void Picture(const RtfPicture& p, const RtfCharFormat& f) override {
    Add("PICT kind=" + std::to_string(int(p.kind)) + " bytes=" + std::to_string(p.data.size()) +
        " w=" + std::to_string(p.width) + " h=" + std::to_string(p.height) + Describe(f));
  }
  void Object(const std::string& raw, const std::string& cls, const RtfPicture& result,
              const RtfCharFormat& f) override {
    Add("OBJ" + Describe(f) + " class=" + cls + " result=" + std::to_string(int(result.kind)) +
        " raw=" + raw);
  }
  void OpaqueGroup(const std::string& raw, const std::u16string& shown,
                   const RtfCharFormat& f) override {
    Add("KEPT" + Describe(f) + " shown=" + Utf8(shown) + " raw=" + raw);
  }
  void HeaderGroup(const std::string& raw) override { Add("HEADER " + raw); }
  void DocumentEnd(const RtfParaFormat& f) override { Add("END" + Describe(f)); }

  std::string out;

 private:
  // Clearing lastWasText_ here makes text after any other event start a new line, even when its
  // format matches.
  void Add(const std::string& line) {
    out += line + "\n";
    lastWasText_ = false;
  }
  bool lastWasText_ = false;
  RtfCharFormat lastFormat_;
  std::string lastSuffix_;
};

// Only the collected lines are returned; ReadRtf's result is not checked.
inline std::string Trace(std::string_view rtf) {
  TraceSink sink;
  ReadRtf(rtf, sink);
  return sink.out;
}

}  // namespace richedit::testing
