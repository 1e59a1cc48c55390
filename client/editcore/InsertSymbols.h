#pragma once
// The insert-symbol box's contents and rules: the grid of code page 936
// symbols, the special characters, the separator line, and what the main
// window inserts.
//
// Pure functions, safe from any thread.

#include <string>
#include <vector>

namespace editcore {

inline constexpr int kSymbolGridCols = 16;
inline constexpr int kSymbolGridRows = 67;
inline constexpr int kSymbolCellCount = 1058;

// A grid cell. Cells are filled row by row: for lead bytes A1..A7 the trail
// bytes A1..FF and then the lead byte alone (96 cells, six rows each), for
// A8 and A9 the trail bytes 40..FF and the lead byte alone (193 cells).
// Cells whose bytes are no character of code page 936 (trail 7F or FF, a lone
// lead byte, the user-defined cells) keep their place but are not valid:
// they show nothing and insert nothing.
struct TSymbolCell {
  std::string bytes;    // code page 936 bytes of the cell
  std::u16string text;  // the character, empty when not valid
  bool valid = false;
};
// Column and row as the grid counts them; outside the 1,058 cells: empty.
TSymbolCell SymbolCell(int col, int row);

// What the main window inserts: the text, and where the caret goes after it,
// counted in characters from the caret before the insertion.
struct TInsertText {
  std::u16string text;
  int caretOffset = 0;
};
// Inserting a grid cell or a special character: the caret goes after it;
// an invalid cell inserts nothing.
TInsertText InsertSymbol(const TSymbolCell& cell);

// The special characters: the list items, and the text inserted for each
// (the item up to its first blank).
struct TSpecialChar {
  std::u16string item;
  std::u16string text;
};
const std::vector<TSpecialChar>& SpecialChars();
TInsertText InsertSpecialChar(const std::u16string& item);

inline constexpr int kSeparatorPatternMax = 10;  // characters
inline constexpr int kSeparatorLengthMax = 500;  // bytes, as the up-down allows

// The separator line: the pattern repeated (length div the pattern's byte
// length in code page 936) times. A length that is no whole number from 0 to
// kSeparatorLengthMax is refused with `error` set to the message for the
// user; an empty pattern or a length shorter than it gives an empty line.
struct TSeparatorResult {
  TInsertText insert;
  std::u16string error;  // not empty: refused, nothing to insert
};
TSeparatorResult BuildSeparator(const std::u16string& pattern, const std::u16string& lengthText);

// The insert-table box: a box's number (1 when empty or not a number), and
// the RTF of a table of `rows` rows of `cols` cells, each `width` pixels wide
// (15 twips per pixel), in the font 宋体.
int TableNumber(const std::u16string& boxText);
std::string GetTableRtf(int rows, int cols, int width);

}  // namespace editcore
