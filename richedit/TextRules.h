#pragma once
// The text rules of the rich-edit control that need no widget: word
// boundaries, the word under the mouse, the jump-link tail under the mouse,
// URL detection and the caret's way around hidden runs. Positions are
// UTF-16 units of the given text.
//
// Plain functions, safe from any thread.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace richedit {

// True for the characters that separate words (blanks and line ends).
bool IsWordDelimiter(char16_t c);

// WordAtCursor's range around `pos`: the start is 0 at 0, else the start of
// the word before `pos` when `pos` stands on a delimiter, else the start of
// the word holding it, moved right past delimiters; the end is the end of the
// word at `pos`. Words are runs of letters and digits (a run of ideographs is
// one word per ideograph), or runs of other non-blank characters.
std::pair<int, int> WordAtCursorRange(const std::u16string& text, int pos);

// Trims blanks (spaces, tabs, line ends) at both ends.
std::u16string TrimBlanks(const std::u16string& text);

// WordAtMouse on one line: the run of non-blank characters around `index`
// with one neighbouring blank: the one in front of it, or, when the run
// starts the line, the one after it. Empty when `index` is outside the line.
std::u16string WordAroundInLine(const std::u16string& line, int index);

// WordAtMouseEx on one line: the line from the character in front of the one
// at `offset` (from the first character when `offset` is 0 or 1) to its end.
std::u16string LineTailFrom(const std::u16string& line, int offset);

// The start of every jump-link mark-up.
inline constexpr char16_t kJumpLinkStart[] = u"<:TO";

// URLs in `text` (http, https, ftp, mailto, file, news and www. forms):
// start and length of each.
std::vector<std::pair<int, int>> FindUrls(std::u16string_view text);

// The stretch [first, last) of `text` that holds every URL a change of
// [from, to) can make, end or move: the run of characters a URL may hold
// around the change, with the character before it. No URL crosses its ends,
// so FindUrls over the stretch alone finds there what it finds over all of
// `text`, and a key in a long paragraph need not read the paragraph again.
std::pair<int, int> UrlScanStretch(std::u16string_view text, int from, int to);

// Where the caret goes from `pos` moving by `step` (+1 or -1) when it must not
// stop inside a hidden run: while the characters on both sides of the
// position are hidden it moves on. `hidden(i)` tells whether character i is
// hidden; `size` is the number of characters.
int SkipHidden(int pos, int step, int size, const std::function<bool(int)>& hidden);

}  // namespace richedit
