#pragma once
// Editing commands planned on the editor's text before anything changes:
// find and replace, deleting blanks and blank lines, escaping as HTML and
// simplified <-> traditional conversion. Each planner answers the whole list
// of edits at once, so the editor applies them in one edit block (one
// layout, one undo step) instead of one edit per match.
//
// The text is the editor's, one UTF-16 unit per position, paragraph ends
// read as CR (LF and U+2029 count as paragraph ends too). `locked(i)` tells
// whether character i must never change: hidden mark-up and protected
// text. Edits never touch a locked character, nor the blank between a link's
// caption and its mark-up. When an edit changes a jump link's caption, the
// planner adds the edit of that link's length tail (hidden text: the only
// locked characters a plan rewrites), so every link keeps working.
//
// Pure functions, safe from any thread.

#include <functional>
#include <string>
#include <vector>

namespace editcore {

// Replace text[start, start + length) by `text`. Lists are sorted by start
// and do not overlap; apply them from the last to the first.
struct TTextEdit {
  int start = 0;
  int length = 0;
  std::u16string text;
  bool operator==(const TTextEdit&) const = default;
};

using TLockedFn = std::function<bool(int pos)>;

struct TFindOptions {
  bool matchCase = false;
  bool wholeWord = false;
};

// The first match of `find` starting at or after `from` that lies wholly on
// unlocked characters; -1 when there is none (or `find` is empty).
int FindVisible(const std::u16string& text, const std::u16string& find, int from,
                const TFindOptions& options, const TLockedFn& locked);

// Every match from the start of the text, each search continuing after the
// previous match (so a replacement holding the find text ends), as edits.
std::vector<TTextEdit> PlanReplaceAll(const std::u16string& text, const std::u16string& find,
                                      const std::u16string& replacement,
                                      const TFindOptions& options, const TLockedFn& locked);

// Every unlocked ASCII blank (not tabs, not the full-width blank).
std::vector<TTextEdit> PlanDeleteBlanks(const std::u16string& text, const TLockedFn& locked);

// Runs of paragraphs empty after trimming blanks shrink to one; the first
// paragraph is never deleted. "a", "", "", "", "b" becomes "a", "", "b".
std::vector<TTextEdit> PlanDeleteBlankLines(const std::u16string& text, const TLockedFn& locked);

// Escapes the unlocked characters as HTML ("&" first, then ">", "<", the
// double quote and the blank) and puts a "<BR>" paragraph before every
// paragraph but the first. Works on paragraphs, never on display lines.
std::vector<TTextEdit> PlanHtmlEscape(const std::u16string& text, const TLockedFn& locked,
                                      const std::u16string& paragraphEnd = u"\r");

// Simplified -> traditional (or back) over the unlocked runs of the text, so
// formatting, pictures and hidden mark-up stay as they are; one edit per
// changed character where the conversion keeps the run's length.
std::vector<TTextEdit> PlanChineseConversion(const std::u16string& text, bool toTraditional,
                                             const TLockedFn& locked);

// Half-width ASCII (U+0021-U+007E and the blank) to the full-width forms
// (U+FF01-U+FF5E and U+3000), or back, over the unlocked characters of
// [from, to); blanks that hold a link together stay.
std::vector<TTextEdit> PlanWidthConversion(const std::u16string& text, bool toFullWidth,
                                           const TLockedFn& locked, int from, int to);

// The edits of the length tails of the jump links whose captions `edits`
// change, merged into `edits` (still sorted).
std::vector<TTextEdit> WithLinkTailsFixed(const std::u16string& text,
                                          std::vector<TTextEdit> edits);

// Applies sorted edits to a copy of the text (what the editor will show).
std::u16string ApplyEdits(std::u16string text, const std::vector<TTextEdit>& edits);

}  // namespace editcore
