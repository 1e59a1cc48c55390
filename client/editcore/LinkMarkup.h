#pragma once
// The hidden mark-up that jump links, bookmarks and flex fields keep in a
// node's rich text, and the readers that find and split it.
//
// Texts are UTF-16 as the editor holds them; a position counts one per
// UTF-16 unit, hidden characters and paragraph ends included, as the editor
// counts. Lengths written into the mark-up are byte lengths of the code page
// 936 text (a Chinese character counts two, the euro sign one).
//
// A link reads, in the text: caption, one blank, the mark-up, one blank.
// The mark-up is the kind's prefix and fields, "<%05d>" with the caption's
// byte length, and "/>". A flex field's start tag reads "<" name (visible),
// "<:TOFX" GUID "<%05d>/>" (hidden), ">" (visible).
//
// Pure functions, safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace editcore {

// Mark-up pieces (all ASCII).
inline constexpr char16_t kLinkPrefix[] = u"<:TO";
inline constexpr char16_t kNodeMark[] = u"<:TOTI";
inline constexpr char16_t kFileMark[] = u"<:TOFI";
inline constexpr char16_t kBookmarkMark[] = u"<:TOBM";
inline constexpr char16_t kAdjunctMark[] = u"<:TOAD";
inline constexpr char16_t kPageMark[] = u"<:TOHM";
inline constexpr char16_t kCommandMark[] = u"<:TOCM";
inline constexpr char16_t kFlexStartMark[] = u"<:TOFX";
inline constexpr char16_t kFlexEndMark[] = u"<:ENFX";
inline constexpr char16_t kBookmarkPictureMark[] = u"<BM";
inline constexpr char16_t kMarkupEnd[] = u"/>";

// Link kinds of the jump-link record.
enum TJumpLinkKind : int {
  jlNode = 1,          // open the node Target
  jlFileOrUrl = 2,     // open the file or URL Target
  jlBookmark = 3,      // go to bookmark BookMark of the open node
  jlCommand = 4,       // hand Target to the URL handling
  jlNodeBookmark = 5,  // open the node, go to the bookmark
  jlNodeAdjunct = 6,   // open the node, go to the bookmark when given, run the attachment
  jlNodePageMark = 7,  // open the node, show the page mark BookMark
};

// The record the jump-link editor hands to the main window. No field has a
// length limit.
struct TJumpLinkInfo {
  std::u16string Caption;
  std::u16string Target;
  std::u16string BookMark;
  std::u16string Adjunct;
  int Kind = 0;
};

// Byte length of the text in code page 936 (characters it lacks count one, as '?').
int Cp936Length(const std::u16string& text);

// "<%05d>": the caption's byte length as five digits (longer numbers are
// written whole).
std::u16string LengthTail(int bytes);

// The hidden mark-up of a link: for kinds 1 to 7 the kind's prefix and
// fields, the caption's LengthTail and "/>"; any other kind writes Target
// itself, with no prefix and no length.
std::u16string BuildLinkMarkup(const TJumpLinkInfo& link);

// A node link's fields after "<:TOTI" (length tail removed): the TID up to
// the next "<:TO"; a bookmark after "<:TOBM"; an attachment after "<:TOAD"
// (with both, the bookmark is the one character after "<:TOBM"); otherwise a
// page mark after "<:TOHM".
struct TNodeLinkParts {
  std::u16string tid, bookmark, adjunct, pageMark;
};
TNodeLinkParts SplitNodeLink(const std::u16string& rest);

// The mark-up without its length tail "<%05d>" and "/>" (the last nine
// characters when it ends so); the text as it is otherwise.
std::u16string StripLengthTail(const std::u16string& markup);
// The caption length held by the tail, or -1 when the mark-up has none.
int TailLength(const std::u16string& markup);

// A link (or flex start tag) found in the text.
struct TLinkSpan {
  int captionStart = 0;  // first character of the caption ("<" name for a flex tag)
  int markupStart = 0;   // the "<:TO" of the mark-up
  int markupEnd = 0;     // just after its "/>"
  bool flexStart = false;
  std::u16string markup;  // text[markupStart, markupEnd)
};

// The link under position pos (a character of its caption, the blank after
// it, or its mark-up); none elsewhere. The caption is the run of characters
// right before the blank that holds exactly the tail's byte length (flex
// tags: right before the mark-up, no blank), so plain text before a
// Chinese caption is never part of it. Mark-up without a length tail
// counts the word before the blank as its caption. The mark-up is read to
// its "/>" whatever its length; spans never cross a line end.
std::optional<TLinkSpan> LinkAt(const std::u16string& text, int pos);

// The hover hint of a mark-up: the header (which mentions Ctrl when links
// follow only with it), then the target. titleOf answers a node's title, ""
// when the node no longer exists. "" when there is nothing to show.
std::u16string GetLinkHint(const std::u16string& markup, bool jumpByCtrl,
                           const std::function<std::u16string(const std::u16string& tid)>& titleOf);

// What following a link does.
struct TFollowAction {
  enum Kind { None, OpenTarget, Node, Bookmark, Adjunct, Command, ToggleFlex } kind = None;
  std::u16string target;  // OpenTarget, Command: the target; Bookmark: the number; Adjunct: name
  TNodeLinkParts node;    // Node
};
TFollowAction FollowActionOf(const std::u16string& markup);

// How a file, URL or command target from a document may be opened: never
// executed, only handed to the desktop's URL opener; http, https and mailto
// open directly, anything else only after the user agreed.
enum class TTargetPolicy { OpenDirectly, AskFirst, Refuse };
TTargetPolicy TargetPolicyOf(const std::u16string& target);
// The target without the double quotes older links wrap it in.
std::u16string UnquoteTarget(const std::u16string& target);

// ---- bookmarks ----

// "<BM" n "/>".
std::u16string BookmarkMarkup(int n);
// The number the next bookmark gets from the node's BookMarks text (0 when
// not a number), or 0 when nine are already there.
int NextBookmarkNumber(const std::u16string& bookMarks);

struct TTextRange {
  int start = 0;
  int length = 0;
  bool operator==(const TTextRange&) const = default;
};

// What clearing the bookmarks deletes: every "<BM" n "/>" (n 1 to 9, every
// copy) with the blank after it, and the character before it only when
// isPicture says it is the bookmark's picture. Ranges sorted from the end
// of the text backwards, so the editor can delete them in order.
std::vector<TTextRange> PlanClearBookmarks(const std::u16string& text,
                                           const std::function<bool(int pos)>& isPicture);

// ---- flex fields ----

// The placeholder contents of a new flex field.
inline constexpr char16_t kFlexPlaceholder[] = u"\r\n\r\n......\r\n......\r\n";
// 32 upper-case hexadecimal digits from the system's secure random source.
std::u16string NewFlexGuid();
// "<:TOFX" guid LengthTail(bytes of visibleStart) "/>" and "<:ENFX" guid "/>".
std::u16string FlexStartMarkup(const std::u16string& guid, const std::u16string& visibleStart);
std::u16string FlexEndMarkup(const std::u16string& guid);

// Ranges of hidden mark-up between start and end: for each of "<:TOFI",
// "<:TOTI", "<:TOBM", "<BM", "<:TOCM", "<:TOFX", "<:ENFX" every occurrence,
// up to the end of the first "/>" after it. Sorted by start; of ranges that
// end at the same place only the one that starts first is kept. There is no
// cap: every mark-up of a field is found.
std::vector<TTextRange> CollectHiddenRanges(const std::u16string& text, int start, int end);

// Showing or hiding the flex field whose start tag's mark-up is `startTag`:
// the contents run from after the start tag's ">" through the end tag's ">".
// While shown, `keepHidden` are the mark-up ranges inside that must stay
// hidden. None when the tag is not followed by ">" or no end tag is found.
struct TFlexToggle {
  int contentStart = 0;
  int contentEnd = 0;  // exclusive
  std::vector<TTextRange> keepHidden;
};
std::optional<TFlexToggle> PlanFlexToggle(const std::u16string& text, const TLinkSpan& startTag);

}  // namespace editcore
