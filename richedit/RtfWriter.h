#pragma once
// Builds an RTF text piece by piece: paragraphs of text runs, table rows,
// pictures and groups kept from a read (objects, unknown groups), and puts
// the font and colour tables that the pieces need in front at the end.
// Plain C++, no document model; the Qt document writer drives it.
//
// Text goes out as the Windows clients write it: ASCII as is, other
// characters as \'hh bytes in the code page of the run's font (936 for
// character set 134 and the default font, 950 for 136, 1252 for 0, the
// bytes themselves for symbol fonts), characters that code page cannot hold
// (and every one of a font in another code page) as \uN with a '?'
// fallback (\uc1). Every run, pictures and kept groups too, is written in
// its own group with its character format, so hidden or protected objects
// and linked pictures stay so.
//
// Not thread-safe; one writer per text.

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "richedit/RtfFormat.h"

namespace richedit {

class RtfWriter {
 public:
  // The font that runs without a font name use (font 0 of the table).
  RtfWriter(std::u16string defaultFont = u"\u5b8b\u4f53", int defaultCharset = 134);

  // Groups kept from the header of a read text, written after the tables.
  void AddHeaderGroup(std::string_view raw);

  // Starts a paragraph with its attributes (\pard ...). A numbered one is
  // written in a list of the list tables (\ls, \ilvl; paragraphs with the
  // same listId count in one list), whose numbering is written once for the
  // list, with its label as \listtext for readers without lists; a gap
  // after its number (numberingTab) goes as \pn numbering, which has it.
  void BeginParagraph(const RtfParaFormat& format);
  void Text(std::u16string_view text, const RtfCharFormat& format);
  void Picture(const RtfPicture& picture, const RtfCharFormat& format);
  // A group kept from a read (an object, an unknown group), written unchanged
  // inside a group of its character format.
  void Raw(std::string_view raw, const RtfCharFormat& format);
  // Ends the paragraph with \par; the document's last paragraph is not ended.
  void EndParagraph();

  // Table rows: RowBegin, then per cell its paragraphs, the last of which is
  // ended by CellEnd instead of EndParagraph; RowEnd after the last cell.
  // `depth` 1 for a table of the text, 2 for one in its cell, ...: the
  // paragraphs of a nested table's cells say their depth (tableDepth), and
  // its rows' edges go at their end, as other writers put them, with an
  // empty paragraph for readers that know no nested tables.
  //
  // The caller gives every column of a row, a cell merged across columns as
  // \clmgf on its first and \clmrg on each it covers, and an empty paragraph
  // for each covered one. Such a cell goes out as the office suite writes its
  // own, one cell as wide as the columns it covers (the calls for the covered
  // ones write nothing): that suite opens \clmgf rows in time growing with the
  // square of the rows. Readers take a table's columns from the edges of all
  // its rows, so a cell is written wide only where rows before it in the same
  // table (up to a paragraph outside it) wrote each edge it passes over
  // between two of their cells, and their edges rise; elsewhere it stays
  // \clmgf and \clmrg.
  void RowBegin(const std::vector<RtfCell>& cells, int depth = 1);
  void CellEnd(int depth = 1);
  void RowEnd(const std::vector<RtfCell>& cells, int depth = 1);

  // The whole text; the writer is spent afterwards.
  std::string Finish();

  // A picture's group: the one it was read in for kinds not shown (when
  // the text held it whole), else made afresh from its bytes.
  static std::string PictureGroup(const RtfPicture& picture);

  // Appends the two upper-case hexadecimal digits of each byte.
  static void AppendHex(std::string& out, std::string_view bytes);

 private:
  int FontIndex(const std::u16string& name, int charset, int pitch);
  int ColorIndex(RtfColor color);
  // Opens a group in the run's character format (inside a link field when
  // the run is a link); the caller closes it.
  void OpenRun(const RtfCharFormat& format);
  void CloseLink();
  void AppendRowDefinition(const std::vector<RtfCell>& cells);

  // The table being written at a depth.
  struct TableState {
    bool begun = false;
    bool rising = false;        // its first row's edges rise
    std::set<int> edges;        // edges its rows wrote between two cells
    std::vector<RtfCell> row;   // the current row's cells as written
    std::vector<bool> leftOut;  // of each cell the caller gives: inside a wide one
    size_t cell = 0;            // the caller's cell being written
    size_t cellStart = 0;       // where that cell's text starts in body_
  };
  TableState& TableAt(int depth);
  // The tables deeper than `depth` have ended.
  void EndTablesDeeper(int depth);
  // Which of the row's cells go out wide, and which are left out.
  static void PlanRow(const std::vector<RtfCell>& cells, TableState& table);
  void AppendEscaped(std::u16string_view text, int charset);

  // The writer's list (1-based \ls) for a numbered paragraph; counts the
  // paragraph and answers its label.
  int ListFor(const RtfParaFormat& format, int level, std::u16string& label);
  std::string ListTables() const;

  struct ListDef {
    std::array<int, 9> kind{};   // paragraph numbering of each level; 0 unused
    std::array<int, 9> start{};
    std::array<int, 9> count{};  // the last number given at each level
    std::array<bool, 9> counting{};
    std::array<std::u16string, 9> text{};  // RtfParaFormat::numberingText of each level
  };
  std::vector<ListDef> lists_;
  std::map<int, int> listOf_;  // list number of the paragraphs: index in lists_

  struct Font {
    std::u16string name;
    int charset;
    int pitch;
  };
  std::vector<Font> fonts_;
  std::map<std::pair<std::u16string, int>, int> fontIndex_;
  std::vector<RtfColor> colors_;
  std::map<RtfColor, int> colorIndex_;
  std::vector<std::string> headerGroups_;
  std::string body_;
  std::u16string openLink_;  // target of the link field being written
  std::vector<TableState> tables_;  // by depth, 1 first
};

}  // namespace richedit
