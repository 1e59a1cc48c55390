#pragma once
// Bodies of tables whose shape is hard on Qt's layout, for the tests and the
// open benchmark: a cell merged down a whole table, tables nested deep.

#include <string>

namespace richedit::testing {

inline const std::string kShapeHead =
    "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 Arial;}}\\f0 ";

// What the cells of a merge down hold.
enum class MergedText {
  coveredWords,  // a word each, the covered cells too (as other programs write them)
  firstLines,    // the first cell a paragraph per row, the covered cells nothing
};

// A table of `rows` rows of two cells, the first cells one cell merged down
// all of them (`firstMarked`: the first says it starts the merge; not
// `merged`: the same cells, none merged).
inline std::string MergedDownBody(int rows, MergedText text, bool firstMarked = true,
                                  bool merged = true) {
  std::string rtf = kShapeHead;
  for (int r = 0; r < rows; ++r) {
    rtf += "\\trowd";
    if (merged) rtf += r == 0 ? (firstMarked ? "\\clvmgf" : "") : "\\clvmrg";
    rtf += "\\cellx2000\\cellx4000\\pard\\intbl ";
    if (r == 0 && text == MergedText::firstLines)
      for (int i = 0; i < rows; ++i)
        rtf += "line" + std::to_string(i) + (i + 1 < rows ? "\\par " : "");
    if (text == MergedText::coveredWords) rtf += "w" + std::to_string(r);
    rtf += "\\cell c" + std::to_string(r) + "\\cell\\row\r\n";
  }
  return rtf + "\\pard after\\par}";
}

// Tables `depth` deep, each a row of two cells in the first cell of the one
// around it; each level has a paragraph before and after its inner table and
// borders of its own, the innermost two rows and `paragraphs` paragraphs.
inline std::string NestedLevel(int level, int depth, int paragraphs) {
  const std::string d = std::to_string(level);
  const std::string para = level == 1 ? "\\pard\\intbl " : "\\pard\\intbl\\itap" + d + " ";
  const std::string cellEnd = level == 1 ? "\\cell " : "\\nestcell ";
  const std::string def = "\\trowd\\clbrdrb\\brdrs\\brdrw" + d + "0\\cellx" +
                          std::to_string(6000 - 400 * level) + "\\cellx" +
                          std::to_string(9000 - 300 * level);
  std::string rtf = level == 1 ? def + "\r\n" : "";
  rtf += para + "before" + d + "\\par ";
  if (level < depth) {
    rtf += NestedLevel(level + 1, depth, paragraphs);
  } else {
    for (int i = 0; i < paragraphs; ++i) rtf += para + "p" + std::to_string(i) + "\\par ";
  }
  rtf += para + "after" + d + cellEnd + para + "second" + d + cellEnd;
  const std::string rowEnd =
      level == 1 ? "\\row\r\n"
                 : "{\\*\\nesttableprops" + def + "\\nestrow}{\\nonesttables\\par}\r\n";
  rtf += rowEnd;
  if (level == depth) rtf += para + "r2a" + cellEnd + para + "r2b" + cellEnd + rowEnd;
  return rtf;
}

inline std::string NestedBody(int depth, int paragraphs) {
  return kShapeHead + NestedLevel(1, depth, paragraphs) + "\\pard end\\par}";
}

}  // namespace richedit::testing
