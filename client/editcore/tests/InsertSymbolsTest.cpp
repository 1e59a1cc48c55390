/*
 * Tests the insert-symbol helpers. They cover how a symbol grid cell maps to code-page bytes and
 * text, where the caret lands after an insertion, the separator line builder and the lengths it
 * refuses, and the table RTF. The table RTF is read back through the RTF reader to check its
 * header, rows, cell edges and cell count.
 */
#include "client/editcore/InsertSymbols.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "richedit/RtfReader.h"

using namespace editcore;

namespace {
// Turns UTF-8 literals into UTF-16, so cases can be written with non-ASCII patterns.
std::u16string W(const char* utf8) {
  return platform::Utf8ToWide(utf8);
}
}  // namespace

// The cases probe the grid's corners and holes. An invalid trail byte or a lone lead byte still
// leaves bytes but is not valid. A cell past the last one, a column of 16 or a row of -1 gives no
// bytes at all.
TEST(InsertSymbols, GridCorners) {
  struct Case {
    int col, row;
    const char* bytes;
    bool valid;
    const char16_t* text;
  } cases[] = {
      {0, 0, "\xA1\xA1", true, u"\u3000"},
      {1, 0, "\xA1\xA2", true, u"\u3001"},
      {14, 5, "\xA1\xFF", false, u""},  // trail FF
      {15, 5, "\xA1", false, u""},      // the lead byte alone
      {0, 6, "\xA2\xA1", true, u"\u2170"},
      {0, 42, "\xA8\x40", true, u"\u02CA"},
      {15, 45, "\xA8\x7F", false, u""},  // trail 7F
      {0, 66, "\xA9\xFF", false, u""},
      {1, 66, "\xA9", false, u""},       // the last cell
      {2, 66, "", false, u""},           // past the last cell
      {16, 0, "", false, u""},
      {0, -1, "", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
    const TSymbolCell cell = SymbolCell(c.col, c.row);
    EXPECT_EQ(c.bytes, cell.bytes);
    EXPECT_EQ(c.valid, cell.valid);
    EXPECT_EQ(std::u16string(c.text), cell.text);
  }
  // Counts cells with any bytes, invalid ones included (such as a lone lead byte), so
  // kSymbolCellCount is checked as the number of non-empty cells.
  int filled = 0;
  for (int row = 0; row < kSymbolGridRows; ++row)
    for (int col = 0; col < kSymbolGridCols; ++col)
      if (!SymbolCell(col, row).bytes.empty()) ++filled;
  EXPECT_EQ(kSymbolCellCount, filled);
}

TEST(InsertSymbols, CaretGoesAfterTheInsertedCharacters) {
  // The caret offset counts inserted UTF-16 characters: U+3000 is one.
  EXPECT_EQ(1, InsertSymbol(SymbolCell(0, 0)).caretOffset);
  EXPECT_EQ(u"", InsertSymbol(SymbolCell(15, 5)).text);  // a lone lead byte inserts nothing
  EXPECT_EQ(0, InsertSymbol(SymbolCell(15, 5)).caretOffset);
  ASSERT_EQ(4u, SpecialChars().size());
  const TInsertText dash = InsertSpecialChar(SpecialChars()[0].item);
  // The em dash is two code-page bytes but one character, so the caret moves by one.
  EXPECT_EQ(platform::AnsiToWide("\xA1\xAA"), dash.text);  // the code page's em dash
  EXPECT_EQ(1, dash.caretOffset);                           // one character, two bytes
  EXPECT_EQ(u"~", InsertSpecialChar(SpecialChars()[3].item).text);
}

TEST(InsertSymbols, Separator) {
  struct Case {
    const char* pattern;
    const char* length;
    const char* line;
    bool refused;
  } cases[] = {
      {"-*-*-", "20", "-*-*--*-*--*-*--*-*-", false},
      {"-*-*-", "3", "", false},
      {"-*-*-", " 10 ", "-*-*--*-*-", false},
      {"", "20", "", false},
      {"中-", "7", "中-中-", false},  // three bytes per pattern
      {"-", "500", nullptr, false},
      {"-", "501", "", true},
      {"-", "abc", "", true},
      {"-", "", "", true},
      {"-", "-5", "", true},
      {"-", "99999999999999999999", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const TSeparatorResult r = BuildSeparator(W(c.pattern), W(c.length));
    EXPECT_EQ(c.refused, !r.error.empty());
    if (c.line) {
      EXPECT_EQ(W(c.line), r.insert.text);
    }
    // In every case, refused ones included, the caret sits after the whole inserted text.
    EXPECT_EQ(static_cast<int>(r.insert.text.size()), r.insert.caretOffset);
  }
  EXPECT_EQ(500u, BuildSeparator(u"-", u"500").insert.text.size());  // no fixed buffer
  // A pattern longer than the length still yields exactly ten characters.
  EXPECT_EQ(10u, BuildSeparator(u"12345678901234", u"10").insert.text.size());
}

namespace {

// Records the table the reader sees.
struct TableSink : richedit::RtfSink {
  std::vector<std::vector<int>> rows;
  int cells = 0;
  std::u16string fontText;
  void Text(const std::u16string&, const richedit::RtfCharFormat&) override {}
  void ParagraphEnd(const richedit::RtfParaFormat&) override {}
  void CellEnd(const richedit::RtfParaFormat&) override { ++cells; }
  void RowEnd(const std::vector<int>& cellRight) override { rows.push_back(cellRight); }
  void Picture(const richedit::RtfPicture&, const richedit::RtfCharFormat&) override {}
  void Object(const std::string&, const std::string&, const richedit::RtfPicture&,
              const richedit::RtfCharFormat&) override {}
  void OpaqueGroup(const std::string&, const std::u16string&,
                   const richedit::RtfCharFormat&) override {}
};

}  // namespace

TEST(InsertSymbols, TableRtfReadsBackAsATable) {
  // Two rows, three columns, width 100.
  const std::string rtf = GetTableRtf(2, 3, 100);
  // find returning 0 means the header, with its font table of charset 134, opens the RTF.
  EXPECT_EQ(0u, rtf.find("{\\rtf1\\fbidis\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil"
                         "\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"));
  TableSink sink;
  const auto result = richedit::ReadRtf(rtf, sink);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(0, result.unbalancedBraces);
  ASSERT_EQ(2u, sink.rows.size());
  for (const auto& row : sink.rows) EXPECT_EQ((std::vector<int>{1500, 3000, 4500}), row);
  EXPECT_EQ(6, sink.cells);
  EXPECT_EQ(u"宋体", richedit::DecodeRtfBytes("\xcb\xce\xcc\xe5", 134, 1252));
}

TEST(InsertSymbols, TableBoxNumbers) {
  // An empty or non-numeric box counts as 1, and digits are read as their number.
  EXPECT_EQ(1, TableNumber(u""));
  EXPECT_EQ(1, TableNumber(u"x"));
  EXPECT_EQ(12, TableNumber(u"12"));
  const std::string rtf = GetTableRtf(TableNumber(u"1"), TableNumber(u"2"), TableNumber(u""));
  TableSink sink;
  ASSERT_TRUE(richedit::ReadRtf(rtf, sink).ok);
  ASSERT_EQ(1u, sink.rows.size());
  EXPECT_EQ((std::vector<int>{15, 30}), sink.rows[0]);  // an empty width: one pixel
}
