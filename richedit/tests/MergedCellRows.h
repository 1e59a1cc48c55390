#pragma once
// Rows of a table of three columns (edges at 1000, 2000 and 3000 twips) as
// word processors write them, every row with every column: for the tests of
// how cells merged across are saved and read by others.

#include <string>

namespace richedit::testing {

// No cell merged: the row gives every edge.
inline std::string FullRow() {
  return "\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl a\\cell b\\cell c\\cell\\row\r\n";
}

// Two rows whose first two columns are one cell, merged across and down.
inline std::string BlockRows() {
  return "\\trowd\\clmgf\\clvmgf\\cellx1000\\clmrg\\clvmgf\\cellx2000\\cellx3000"
         "\\pard\\intbl block\\cell\\pard\\intbl\\cell\\pard\\intbl c\\cell\\row\r\n"
         "\\trowd\\clmgf\\clvmrg\\cellx1000\\clmrg\\clvmrg\\cellx2000\\cellx3000"
         "\\pard\\intbl\\cell\\pard\\intbl\\cell\\pard\\intbl d\\cell\\row\r\n";
}

}  // namespace richedit::testing
