/*
 * Derives the insert-symbol box's contents from code page 936. Each grid cell's bytes follow from
 * its position, and converting them shows whether they form one usable character. The separator
 * length and the table number share TrimmedDigits, which accepts only blank-trimmed decimal
 * digits. Results come back as texts with caret offsets, or as RTF for a table.
 */
#include "client/editcore/InsertSymbols.h"

#include <cstdio>

#include "platform/CodePage.h"

namespace editcore {
namespace {

// ok is false for an empty or all-blank text and for any sign or other non-digit, so "-5" and
// "1.5" are refused.
std::u16string TrimmedDigits(const std::u16string& text, bool& ok) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t')) ++a;
  while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t')) --b;
  std::u16string t = text.substr(a, b - a);
  ok = !t.empty();
  for (char16_t c : t)
    if (c < u'0' || c > u'9') ok = false;
  return t;
}

}  // namespace

TSymbolCell SymbolCell(int col, int row) {
  TSymbolCell cell;
  if (col < 0 || col >= kSymbolGridCols || row < 0) return cell;
  // Example: column 3 of row 6 is index 99, which is lead 0xA2 with k 3, giving bytes A2 A4. The
  // first block ends at index 672, and 672 + 2 * 193 reaches kSymbolCellCount.
  const int index = row * kSymbolGridCols + col;
  if (index >= kSymbolCellCount) return cell;
  unsigned lead, k;
  bool lone;
  if (index < 7 * 96) {
    lead = 0xA1 + index / 96, k = index % 96;
    lone = k == 95;
    if (!lone) cell.bytes = {static_cast<char>(lead), static_cast<char>(0xA1 + k)};
  } else {
    const int j = index - 7 * 96;
    lead = 0xA8 + j / 193, k = j % 193;
    lone = k == 192;
    if (!lone) cell.bytes = {static_cast<char>(lead), static_cast<char>(0x40 + k)};
  }
  if (lone) {
    cell.bytes = std::string(1, static_cast<char>(lead));
    return cell;
  }
  // A cell is valid only when conversion gives exactly one UTF-16 unit that is neither the
  // replacement character nor in the private-use range E000–F8FF.
  const std::u16string text = platform::AnsiToWide(cell.bytes);
  const bool userDefined = text.size() == 1 && text[0] >= 0xE000 && text[0] <= 0xF8FF;
  if (text.size() == 1 && text[0] != 0xFFFD && !userDefined) {
    cell.text = text;
    cell.valid = true;
  }
  return cell;
}

TInsertText InsertSymbol(const TSymbolCell& cell) {
  if (!cell.valid) return {};
  return {cell.text, static_cast<int>(cell.text.size())};
}

const std::vector<TSpecialChar>& SpecialChars() {
  // Built once on first call. Each text is the item up to its first blank, the same rule
  // InsertSpecialChar applies.
  static const std::vector<TSpecialChar> chars = [] {
    std::vector<TSpecialChar> v;
    for (const char16_t* item : {u"—              长划线          ", u"-               短划线",
                                 u"=               双行线", u"~               波浪线"}) {
      std::u16string s = item;
      v.push_back({s, s.substr(0, s.find(u' '))});
    }
    return v;
  }();
  return chars;
}

TInsertText InsertSpecialChar(const std::u16string& item) {
  const std::u16string text = item.substr(0, item.find(u' '));
  return {text, static_cast<int>(text.size())};
}

TSeparatorResult BuildSeparator(const std::u16string& pattern, const std::u16string& lengthText) {
  TSeparatorResult r;
  bool ok = false;
  const std::u16string digits = TrimmedDigits(lengthText, ok);
  // The four-digit limit is checked before stoi, so it cannot overflow; "0600" is refused as 600.
  if (!ok || digits.size() > 4 || std::stoi(std::string(digits.begin(), digits.end())) >
                                      kSeparatorLengthMax) {
    r.error = u"横隔线的长度必须是0到500之间的整数。";
    return r;
  }
  const int length = std::stoi(std::string(digits.begin(), digits.end()));
  const std::u16string p = pattern.substr(0, kSeparatorPatternMax);
  // The repeat count divides by the pattern's byte length, not its character count. Pattern "-="
  // is 2 bytes, so length 7 gives "-=-=-=" with caret offset 6.
  const int bytes = static_cast<int>(platform::WideToAnsi(p).size());
  if (p.empty() || bytes == 0) return r;
  for (int i = 0; i < length / bytes; ++i) r.insert.text += p;
  r.insert.caretOffset = static_cast<int>(r.insert.text.size());
  return r;
}

int TableNumber(const std::u16string& boxText) {
  bool ok = false;
  const std::u16string digits = TrimmedDigits(boxText, ok);
  // At most six digits keep stoi in range; "0" returns 0, not 1.
  if (!ok || digits.size() > 6) return 1;
  return std::stoi(std::string(digits.begin(), digits.end()));
}

std::string GetTableRtf(int rows, int cols, int width) {
  std::string cellDefs, cells;
  char buf[256];
  for (int i = 1; i <= cols; ++i) {
    // Each right cell edge is cumulative, i * width * 15 twips: width 40 with three columns gives
    // 600, 1200 and 1800.
    std::snprintf(buf, sizeof buf,
                  "\\clbrdrt\\brdrw15\\brdrsh\\clbrdrl\\brdrw15\\brdrsh\\clbrdrb\\brdrw15\\brdrsh"
                  "\\clbrdrr\\brdrw15\\brdrsh \\cellx%d",
                  i * width * 15);
    cellDefs += buf;
    cells += "  \\cell";
  }
  const std::string row =
      "\\trowd\\trgaph108\\trleft-108\\trbrdrt\\brdrsh\\brdrw10\\trbrdrl\\brdrsh\\brdrw10"
      "\\trbrdrb\\brdrsh\\brdrw10\\trbrdrr\\brdrsh\\brdrw10" +
      cellDefs + "\\pard\\intbl\\ltrpar" + cells + "\\row";
  std::string rtf =
      "{\\rtf1\\fbidis\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 "
      "\\'cb\\'ce\\'cc\\'e5;}}{\\colortbl ;\\red0\\green0\\blue0;}\\viewkind4\\uc1\\pard\\ltrpar"
      "\\cf1\\lang2052\\f0\\fs18\\par\\par";
  // Every row repeats the same cell definitions; rows of 0 or fewer leave only the opening and
  // closing paragraphs.
  for (int r = 0; r < rows; ++r) rtf += row;
  rtf += "\\pard\\ltrpar\\nowidctlpar\\qj\\par\\par}";
  return rtf;
}

}  // namespace editcore
