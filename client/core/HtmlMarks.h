#pragma once
// The highlight marks of the HTML read view, as rules on texts.
//
// A mark wraps a piece of a page with an anchor that names it and a FONT tag
// that colours it and carries the user's note (the postil) as its tooltip:
//
//   <TAVREL:TAVRELMARK><A NAME="name" ></A><FONT style="BACKGROUND-COLOR: #RRGGBB"
//   title ="postil">selection</FONT></TAVREL:TAVRELMARK>
//
// Pages come back from the browser in its own serialisation (Chromium writes
// the tags in lower case, quotes every attribute, turns the namespace
// declaration written by older browsers into a comment); every rule here reads
// both forms.
//
// Texts: postils are code page 936 (as typed, and as the anchor's byte count
// is reckoned); page texts and the names found in them are bytes in the page's
// working encoding (UTF-8 in the view), on which the rules only look at ASCII.
//
// Thread-safety: pure functions, except StripMarks and ListMarkNames, which
// load the utility library for each call (thread-safe too).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

struct TMarkColour {
  const char* Caption;
  int Tag;  // a colour with red in the low byte
};

// The colours of the mark menu, in menu order.
const std::array<TMarkColour, 15>& MarkColours();

// "#RRGGBB" of a colour with red in the low byte (65535 gives "#FFFF00").
AnsiString MarkColourText(int colour);

// The anchor name of a postil: its first 10 bytes, never ending inside a
// two-byte character, then "..." when the postil is longer; blanks become
// "%20", and '&', '>', '<' and '"' their character references, so the name
// can stand inside a quoted attribute.
AnsiString AnchorName(const AnsiString& postil);

// The value the page's DOM gives for a name as it stands in the page text
// (character references decoded).
std::string MarkAttributeValue(const std::string& name);

// What the postil menu shows for a name: "%20" as a blank and the character
// references decoded.
std::string MarkCaption(const std::string& name);

// The anchor name, with " (2)", " (3)", ... appended when a mark of the page
// already has a name of the same value, so that every anchor of a page names
// one mark.
std::string UniqueAnchorName(const std::string& anchor, const std::vector<std::string>& names);

// True when a postil equals (exactly) the caption of one of the names.
bool IsDuplicatePostil(const std::string& postil, const std::vector<std::string>& names);

// The mark's HTML around the selection. The postil is written as attribute
// text (its quotes and markup characters escaped), so no postil can end the
// attribute or the tag.
std::string BuildMark(const std::string& anchor, const AnsiString& colourText,
                      const std::string& postil, const std::string& selectionHtml);

// The text without marks: the namespace declaration (in either serialisation),
// every mark's opening sequence up to the end of its FONT tag (the utility
// library's RemoveMarkTags) and every "</FONT></TAVREL:TAVRELMARK>", in any
// case. nullopt when the utility library could not do its part: the caller
// then changes nothing.
std::optional<std::string> StripMarks(const std::string& html);

// The names of the page's marks in page order, as they stand in the text
// (the utility library's GetMarkList); empty when there are none or the
// library is missing.
std::vector<std::string> ListMarkNames(const std::string& html);

// The text without the error-silencing script an older view put into pages
// ("&nbsp;\r\n<SCRIPT event=onerror for=window>var noOp = null;</SCRIPT>",
// letter case ignored).
std::string RemoveInjectedErrorScript(const std::string& html);

// The selection taken as a title: trimmed of blanks; "" unless it is longer
// than 2 bytes in code page 936 (a single Chinese character is not a title).
AnsiString TitleFromSelection(const AnsiString& text);

}  // namespace client
