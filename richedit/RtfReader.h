#pragma once
// Reads an RTF text and hands what it holds, in reading order, to a sink.
// Plain C++, no document model: the Qt document builder is one sink, the
// tests use a recording one.
//
// What the reader understands: the font table with per-font character sets
// (134 code page 936, 136 code page 950, 0 code page 1252, 2 symbol bytes,
// others as the document's \ansicpg),
// text as raw 8-bit bytes, \'hh and \uN with \ucN; the colour table; the
// character and paragraph attributes of RtfFormat.h; hidden (\v) and
// protected (\protect) runs; HYPERLINK fields; tables (\trowd \cellx \intbl
// \cell \row) and tables in their cells (\itap \nestcell \nestrow
// {\*\nesttableprops}, without the {\nonesttables} text); pictures (\pict with hex or \bin data; of
// a picture given twice, {\*\shppict ..}{\nonshppict ..}, only the first); objects (\object, handed
// over whole with the picture of its \result); \bin anywhere, whose bytes are data and never text.
// Groups it does not understand, and fields other than links, are handed to
// the sink byte for byte so a writer can put them back unchanged. Missing
// braces are closed at the end; the text ends with the document's own group,
// and what follows its closing brace (surplus braces included) is not read,
// as other readers do.
//
// Any text reads in time and memory linear in its length: where every group
// ends is found once beforehand, each group's text is read once, where the
// rows of tables in cells have their properties given is found once (when
// the first such row looks for them), a \bin claim never exceeds the bytes
// left, and control words' numbers are clamped to what their use can hold.
//
// Not thread-safe; one reader per text.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "richedit/RtfFormat.h"

namespace richedit {

class RtfSink {
 public:
  virtual ~RtfSink() = default;
  virtual void Text(const std::u16string& text, const RtfCharFormat& format) = 0;
  // Ends the current paragraph (\par, or the cell's last paragraph at \cell).
  virtual void ParagraphEnd(const RtfParaFormat& format) = 0;
  // The current cell ends; its last paragraph has format `format`.
  virtual void CellEnd(const RtfParaFormat& format) = 0;
  // The current table row ends; `cellRight` are its \cellx edges in twips.
  virtual void RowEnd(const std::vector<int>& cellRight) = 0;
  // A table row starts, before its first cell's content; `cellRight` are the
  // \cellx edges known at that point.
  virtual void RowBegin(const std::vector<int>& cellRight) {}
  // Right before RowBegin: the row's cells as defined (edges, merged cells,
  // borders), one per edge of `cellRight`. Again before RowEnd when the row
  // began before any definition and the text defines it later.
  virtual void RowDefinition(const std::vector<RtfCell>& cells) {}
  // Body content outside a table follows the last row of a table.
  virtual void TableEnd() {}
  // A table within a table's cell (`depth` 2 for one in a cell of a table
  // of the text, 3 for one in a cell of that one, ...), as RowBegin, RowEnd
  // and TableEnd tell of the tables of the text (depth 1). Its paragraphs
  // carry their depth (RtfParaFormat::tableDepth); its rows' edges are
  // known at their end, where other writers put them.
  virtual void NestedRowBegin(int depth, const std::vector<int>& cellRight) {}
  virtual void NestedRowEnd(int depth, const std::vector<RtfCell>& cells) {}
  virtual void NestedTableEnd(int depth) {}
  virtual void Picture(const RtfPicture& picture, const RtfCharFormat& format) = 0;
  // An \object group, whole; `result` is the picture of its \result (kind
  // none when it has none) and `className` its \objclass.
  virtual void Object(const std::string& rawGroup, const std::string& className,
                      const RtfPicture& result, const RtfCharFormat& format) = 0;
  // A group the reader keeps unread, whole; `shownText` is the text the
  // group would show (the result of a field), for a placeholder.
  virtual void OpaqueGroup(const std::string& rawGroup, const std::u16string& shownText,
                           const RtfCharFormat& format) = 0;
  // A group before the first body text that the reader keeps for the header
  // (a style sheet, document information, generator). List tables are read
  // into the paragraphs' numbering instead.
  virtual void HeaderGroup(const std::string& rawGroup) {}
  // The text ends; `lastParagraph` is the format of its last, unended paragraph.
  virtual void DocumentEnd(const RtfParaFormat& lastParagraph) {}
};

struct RtfReadResult {
  bool ok = false;           // false: the text is not RTF (no "{\rtf" at its start)
  int unbalancedBraces = 0;  // missing '}' closed
  size_t end = 0;            // where reading stopped: after the document's closing brace
  std::vector<std::string> unsupportedKeywords;  // each distinct one once, in order met
};

// Reads `rtf`. Without "{\rtf" at the start (blanks allowed before it)
// nothing reaches the sink and the result is not ok.
RtfReadResult ReadRtf(std::string_view rtf, RtfSink& sink);

// True when `bytes` starts like an RTF text.
bool LooksLikeRtf(std::string_view bytes);

// Decodes text bytes of a code page named by an RTF character set
// (134 code page 936, 136 code page 950, 0 code page 1252, 2 the symbol
// bytes as they are; 1 and unknown: the document's \ansicpg, which defaults
// to 936 here).
std::u16string DecodeRtfBytes(std::string_view bytes, int charset, int ansiCodePage);

}  // namespace richedit
