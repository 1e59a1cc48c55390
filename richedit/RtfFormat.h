#pragma once
// The character and paragraph attributes an RTF text carries, in the units
// RTF keeps them (half-points for font sizes, twips for indents and spacing),
// with no dependency on a document model. The reader fills them, the writer
// turns them back into control words, and the Qt document side maps them onto
// its own formats.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace richedit {

// A colour as 0x00BBGGRR, the order the Windows clients store colours in.
using RtfColor = std::uint32_t;

inline RtfColor MakeRtfColor(int r, int g, int b) {
  return static_cast<RtfColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// Ordinals as the editor's underline-type property counts them.
enum class UnderlineKind : std::uint8_t { none, solid, word, dbl, dotted, wave };
enum class ScriptKind : std::uint8_t { none, sub, super };

struct RtfCharFormat {
  std::u16string fontName;  // empty: the document's default font
  int charset = -1;         // \fcharset of the font; -1 when unknown
  int fontFamilyPitch = 0;  // \fprq of the font (0 default, 1 fixed, 2 variable)
  int halfPoints = 24;      // \fs
  bool bold = false, italic = false, strike = false;
  UnderlineKind underline = UnderlineKind::none;
  ScriptKind script = ScriptKind::none;
  int offsetHalfPoints = 0;            // \up (positive) or \dn (negative)
  std::optional<RtfColor> color;       // none: the automatic text colour
  std::optional<RtfColor> backColor;   // none: the automatic background
  bool hidden = false, isProtected = false, disabled = false;
  int revAuthor = 0;
  std::u16string link;  // target of a hyperlink field; empty when no link

  bool operator==(const RtfCharFormat&) const = default;
};

enum class ParaAlign : std::uint8_t { left, right, center, justify };

struct RtfParaFormat {
  ParaAlign align = ParaAlign::left;
  int leftIndent = 0, rightIndent = 0, firstIndent = 0;  // twips (\li \ri \fi)
  int spaceBefore = 0, spaceAfter = 0;                    // twips (\sb \sa)
  int lineSpacing = 0;                                    // \sl; 0 is single
  bool lineMultiple = false;                              // \slmult1
  std::vector<int> tabs;                                  // \tx positions in twips
  int numbering = 0;       // 0 none, 1 bullet, 2 arabic, 3 lower letter, 4 upper letter,
                           // 5 lower roman, 6 upper roman
  int numberingStart = 1;  // \pnstart
  int numberingTab = 0;    // \pntxtb: gap between number and text, twips
  int numberingLevel = 0;  // \ilvl: level in its list, 0 to 8
  // The list level's \leveltext without its length: characters 0-8 stand
  // for the numbers of levels 1-9 ("\x00)" shows "a)"). Empty: the level's
  // own number and a full stop, or the bullet.
  std::u16string numberingText;
  int listId = 0;          // \ls: the list the paragraph counts in; 0 for \pn numbering
  int styleNumber = 0;     // \s
  bool inTable = false;    // \intbl
  int tableDepth = 0;      // \itap: 1 in a table's cell, 2 in a table within a cell, ...

  bool operator==(const RtfParaFormat&) const = default;
};

// One side of a table cell's border (\clbrdrt ... with \brdrs \brdrw
// \brdrcf): its style word as read ("brdrs", "brdrdb", "brdrnone", ...;
// empty when the side has none), width in twips and colour.
struct RtfBorder {
  std::string style;
  int width = 0;
  std::optional<RtfColor> color;

  bool operator==(const RtfBorder&) const = default;
};

// A cell of a table row's definition, up to its \cellx.
struct RtfCell {
  int right = 0;                               // \cellx, twips
  bool mergeFirst = false, merged = false;     // \clmgf, \clmrg: across
  bool downFirst = false, mergedDown = false;  // \clvmgf, \clvmrg: down
  std::array<RtfBorder, 4> borders;            // top, left, bottom, right

  bool operator==(const RtfCell&) const = default;
};

// The picture kinds RTF names; the reader keeps the bytes of every kind so
// that the writer can give them back unchanged.
enum class PictKind : std::uint8_t { none, dib, wbitmap, png, jpeg, wmf, emf, mac };

struct RtfPicture {
  PictKind kind = PictKind::none;
  std::string data;  // the picture's bytes (hex already decoded)
  int width = 0, height = 0;          // \picw \pich (pixels for bitmaps, 0.01 mm for metafiles)
  int goalWidth = 0, goalHeight = 0;  // \picwgoal \pichgoal in twips
  int scaleX = 100, scaleY = 100;     // \picscalex \picscaley in percent
  int metaMode = 0;                   // \wmetafileN / \wbitmapN argument
  // The whole {\pict ...} group as read, for kinds we cannot show: written
  // back unchanged so that other clients still see their picture.
  std::string rawGroup;
};

}  // namespace richedit
