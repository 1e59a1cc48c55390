/*
 * Writes and reads the hidden mark-up kept in rich text. Builders join a prefix, the fields, the
 * caption's byte-length tail and "/>", and TailLength, StripLengthTail and SplitNodeLink take that
 * apart again. LinkAt finds a link and its caption around a position, while GetLinkHint and
 * FollowActionOf decide what hovering over it shows and what following it does. The bookmark and
 * flex-field helpers plan the ranges the editor deletes, shows or keeps hidden. Byte lengths come
 * from platform::WideToAnsi, and flex GUIDs come from the system seam's random bytes.
 */
#include "client/editcore/LinkMarkup.h"

#include <algorithm>
#include <cstdio>

#include "platform/CodePage.h"
#include "platform/SystemSeam.h"

namespace editcore {
namespace {

using npos_t = std::u16string::size_type;
constexpr npos_t npos = std::u16string::npos;

bool IsLineEnd(char16_t c) {
  // Carriage return, line feed, vertical tab and the Unicode line and paragraph separators all
  // stop a span search.
  return c == u'\r' || c == u'\n' || c == u'\v' || c == 0x2028 || c == 0x2029;
}

bool HasLineEnd(const std::u16string& text, npos_t from, npos_t to) {
  // The loop is bounded by both to and the text size, so a to past the end only scans to the end.
  for (npos_t i = from; i < to && i < text.size(); ++i)
    if (IsLineEnd(text[i])) return true;
  return false;
}

int CharBytes(char16_t c) {
  // ASCII costs one byte without a conversion. Any other character costs what WideToAnsi produces
  // for it alone, which is two bytes for most Chinese characters.
  if (c < 0x80) return 1;
  return static_cast<int>(platform::WideToAnsi(std::u16string(1, c)).size());
}

bool StartsWith(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

std::u16string After(const std::u16string& text, npos_t at, const char16_t* mark) {
  return text.substr(at + std::char_traits<char16_t>::length(mark));
}

}  // namespace

int Cp936Length(const std::u16string& text) {
  int n = 0;
  bool ascii = true;
  for (char16_t c : text)
    if (c >= 0x80) ascii = false;
  // All-ASCII text has equal unit and byte counts, so the conversion is skipped.
  if (ascii) return static_cast<int>(text.size());
  n = static_cast<int>(platform::WideToAnsi(text).size());
  return n;
}

std::u16string LengthTail(int bytes) {
  char buf[32];
  // Negative lengths are written as zero. For example, 12 becomes "<00012>", seven units, which
  // together with "/>" form the nine-unit tail that TailLength reads.
  std::snprintf(buf, sizeof buf, "<%05d>", bytes < 0 ? 0 : bytes);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string BuildLinkMarkup(const TJumpLinkInfo& link) {
  std::u16string m;
  switch (link.Kind) {
    case jlNode:
      m = kNodeMark + link.Target;
      break;
    case jlFileOrUrl:
      m = kFileMark + link.Target;
      break;
    case jlBookmark:
      m = kBookmarkMark + link.BookMark;
      break;
    case jlCommand:
      m = kCommandMark + link.Target;
      break;
    case jlNodeBookmark:
      m = kNodeMark + link.Target + kBookmarkMark + link.BookMark;
      break;
    case jlNodeAdjunct:
      m = kNodeMark + link.Target;
      if (!link.BookMark.empty()) m += kBookmarkMark + link.BookMark;
      m += kAdjunctMark + link.Adjunct;
      break;
    case jlNodePageMark:
      m = kNodeMark + link.Target + kPageMark + link.BookMark;
      break;
    default:
      // Unknown kinds return Target as it stands, with no prefix, tail or "/>".
      return link.Target;
  }
  // The tail counts caption bytes, not units: a caption of two Chinese characters gives "<00004>".
  return m + LengthTail(Cp936Length(link.Caption)) + kMarkupEnd;
}

TNodeLinkParts SplitNodeLink(const std::u16string& rest) {
  TNodeLinkParts parts;
  // The TID ends at the first further "<:TO"; when there is none, the whole rest is the TID.
  const npos_t next = rest.find(kLinkPrefix);
  if (next == npos) {
    parts.tid = rest;
    return parts;
  }
  parts.tid = rest.substr(0, next);
  const npos_t bm = rest.find(kBookmarkMark);
  const npos_t ad = rest.find(kAdjunctMark);
  if (bm != npos && ad != npos) {
    // For example, "12<:TOBM3<:TOADa.doc" gives tid "12", bookmark "3" and adjunct "a.doc".
    parts.bookmark = rest.substr(bm + 6, 1);
    parts.adjunct = After(rest, ad, kAdjunctMark);
  } else if (bm != npos) {
    parts.bookmark = After(rest, bm, kBookmarkMark);
  } else if (ad != npos) {
    parts.adjunct = After(rest, ad, kAdjunctMark);
  } else {
    // The page mark is looked for only when neither a bookmark nor an attachment mark is present.
    const npos_t hm = rest.find(kPageMark);
    if (hm != npos) parts.pageMark = After(rest, hm, kPageMark);
  }
  return parts;
}

int TailLength(const std::u16string& markup) {
  // ... "<" five digits ">" "/>"
  if (markup.size() < 9 || markup.compare(markup.size() - 2, 2, kMarkupEnd) != 0) return -1;
  // Reading from the end, "<" sits at size-9, then five digits, ">" at size-3, then "/>". For
  // example, "...<00012>/>" gives 12.
  const npos_t lt = markup.size() - 9;
  if (markup[lt] != u'<' || markup[lt + 6] != u'>') return -1;
  int n = 0;
  for (npos_t i = lt + 1; i < lt + 6; ++i) {
    if (markup[i] < u'0' || markup[i] > u'9') return -1;
    n = n * 10 + (markup[i] - u'0');
  }
  return n;
}

std::u16string StripLengthTail(const std::u16string& markup) {
  // A valid tail drops all nine units. Mark-up that only ends in "/>", such as a flex end tag,
  // drops just those two.
  if (TailLength(markup) >= 0) return markup.substr(0, markup.size() - 9);
  if (markup.size() >= 2 && markup.compare(markup.size() - 2, 2, kMarkupEnd) == 0)
    return markup.substr(0, markup.size() - 2);
  return markup;
}

std::optional<TLinkSpan> LinkAt(const std::u16string& text, int pos) {
  if (pos < 0 || static_cast<npos_t>(pos) >= text.size()) return std::nullopt;
  const npos_t p = static_cast<npos_t>(pos);
  npos_t f = npos, e = npos;
  // Inside a mark-up: the one that starts at or before p and ends after it.
  if (npos_t f1 = text.rfind(kLinkPrefix, p); f1 != npos) {
    // The search starts past the four-unit "<:TO", so the "/>" found belongs to this mark or a
    // later one.
    npos_t e1 = text.find(kMarkupEnd, f1 + 4);
    // e1 + 2 > p means p lies before the end of "/>". A line end between the prefix and "/>" means
    // the prefix is not part of this mark-up.
    if (e1 != npos && e1 + 2 > p && !HasLineEnd(text, f1, e1)) {
      // A node link holds further "<:TO" marks; the mark-up starts at the first.
      for (npos_t f0; f1 > 0 && (f0 = text.rfind(kLinkPrefix, f1 - 1)) != npos &&
                      text.find(kMarkupEnd, f0) == e1 && !HasLineEnd(text, f0, f1);)
        f1 = f0;
      f = f1, e = e1;
    }
  }
  if (f == npos) {
    // Otherwise p may sit in the caption or blank before a link, so the next mark-up on the same
    // line is taken.
    f = text.find(kLinkPrefix, p);
    if (f == npos || HasLineEnd(text, p, f)) return std::nullopt;
    e = text.find(kMarkupEnd, f + 4);
    if (e == npos || HasLineEnd(text, f, e)) return std::nullopt;
  }
  TLinkSpan span;
  span.markupStart = static_cast<int>(f);
  span.markupEnd = static_cast<int>(e + 2);
  span.markup = text.substr(f, e + 2 - f);
  span.flexStart = StartsWith(span.markup, kFlexStartMark);

  // The caption ends at the blank before the mark-up (flex tags: at the mark-up).
  npos_t end = f;
  // Ordinary links skip the one blank between caption and mark-up; flex tags have no blank.
  if (!span.flexStart && end > 0 && text[end - 1] == u' ') --end;
  npos_t start = end;
  const int n = TailLength(span.markup);
  if (n >= 0) {
    int bytes = 0;
    while (start > 0 && bytes < n && !IsLineEnd(text[start - 1])) bytes += CharBytes(text[--start]);
  } else {
    while (start > 0 && text[start - 1] != u' ' && !IsLineEnd(text[start - 1])) --start;
  }
  span.captionStart = static_cast<int>(start);
  // Found by the forward search, p may lie before the caption, and then no link is under it.
  if (p < start) return std::nullopt;
  return span;
}

std::u16string GetLinkHint(const std::u16string& markup, bool jumpByCtrl,
                           const std::function<std::u16string(const std::u16string&)>& titleOf) {
  const std::u16string body = StripLengthTail(markup);
  // A body shorter than a six-unit prefix has nothing to show.
  if (body.size() < 6) return {};
  const std::u16string k = body.substr(0, 6);
  const std::u16string r = body.substr(6);
  const std::u16string header =
      jumpByCtrl ? u"链接到(按住Ctrl进行跳转)：\n" : u"链接到：\n";
  if (k == kFileMark) return r.empty() ? header : header + u"地址：" + r;
  if (k == kNodeMark) {
    const TNodeLinkParts parts = SplitNodeLink(r);
    const std::u16string title = titleOf ? titleOf(parts.tid) : std::u16string();
    // When the title is empty, because the node is gone or titleOf is empty, a not-found message
    // replaces the header and target.
    if (title.empty()) return u"文章已经不存在了。";
    std::u16string hint = header + u"文章：" + title;
    if (!parts.bookmark.empty()) hint += u"\n      书签：" + parts.bookmark;
    if (!parts.adjunct.empty()) hint += u"\n      附件：" + parts.adjunct;
    if (!parts.pageMark.empty()) hint += u"\n      批注：" + parts.pageMark;
    return hint;
  }
  if (k == kBookmarkMark) return header + u"书签：" + r;
  if (k == kAdjunctMark) return r.empty() ? header : header + u"附件：" + r;
  if (k == kCommandMark) return r.empty() ? header : header + u"链接：" + r;
  return {};
}

TFollowAction FollowActionOf(const std::u16string& markup) {
  TFollowAction a;
  const std::u16string body = StripLengthTail(markup);
  // The default kind None tells the caller to do nothing.
  if (body.size() < 6) return a;
  const std::u16string k = body.substr(0, 6);
  const std::u16string r = body.substr(6);
  if (k == kFileMark) {
    // Empty file, attachment and command targets stay None, while node and bookmark links act even
    // when their fields are empty.
    if (!r.empty()) a.kind = TFollowAction::OpenTarget, a.target = r;
  } else if (k == kNodeMark) {
    a.kind = TFollowAction::Node;
    a.node = SplitNodeLink(r);
  } else if (k == kBookmarkMark) {
    a.kind = TFollowAction::Bookmark, a.target = r;
  } else if (k == kAdjunctMark) {
    if (!r.empty()) a.kind = TFollowAction::Adjunct, a.target = r;
  } else if (k == kCommandMark) {
    if (!r.empty()) a.kind = TFollowAction::Command, a.target = r;
  } else if (k == kFlexStartMark) {
    a.kind = TFollowAction::ToggleFlex;
  }
  return a;
}

std::u16string UnquoteTarget(const std::u16string& target) {
  std::u16string t = target;
  // Only the leading quote is required to strip something; a lone trailing quote stays.
  if (t.size() >= 2 && t.front() == u'"' && t.back() == u'"') return t.substr(1, t.size() - 2);
  if (!t.empty() && t.front() == u'"') return t.substr(1);
  return t;
}

TTargetPolicy TargetPolicyOf(const std::u16string& target) {
  std::u16string t = UnquoteTarget(target);
  while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.erase(0, 1);
  if (t.empty()) return TTargetPolicy::Refuse;
  std::u16string lower;
  for (char16_t c : t.substr(0, 8)) lower.push_back(c >= u'A' && c <= u'Z' ? c + 32 : c);
  for (const char16_t* scheme : {u"http://", u"https://", u"mailto:"})
    if (StartsWith(lower, scheme) && t.size() > std::char_traits<char16_t>::length(scheme))
      return TTargetPolicy::OpenDirectly;
  return TTargetPolicy::AskFirst;
}

std::u16string BookmarkMarkup(int n) {
  // n is written as a single character, so only 0 to 9 give a digit.
  return kBookmarkPictureMark + std::u16string(1, static_cast<char16_t>(u'0' + n)) + kMarkupEnd;
}

int NextBookmarkNumber(const std::u16string& bookMarks) {
  bool number = !bookMarks.empty();
  for (char16_t c : bookMarks)
    if (c < u'0' || c > u'9') number = false;
  // Keeping to at most four digits also keeps value well inside int.
  if (number && bookMarks.size() > 4) return 0;  // far beyond nine
  int value = 0;
  if (number)
    for (char16_t c : bookMarks) value = value * 10 + (c - u'0');
  // An empty or non-numeric text counts as 0, so the first bookmark is 1. "8" gives 9, and "9"
  // gives 0.
  return value + 1 > 9 ? 0 : value + 1;
}

std::vector<TTextRange> PlanClearBookmarks(const std::u16string& text,
                                           const std::function<bool(int)>& isPicture) {
  std::vector<TTextRange> ranges;
  for (int n = 1; n <= 9; ++n) {
    const std::u16string mark = BookmarkMarkup(n);
    // Each search resumes after the whole mark, so every copy is found exactly once.
    for (npos_t m = text.find(mark); m != npos; m = text.find(mark, m + mark.size())) {
      TTextRange r{static_cast<int>(m), static_cast<int>(mark.size())};
      if (m + mark.size() < text.size() && text[m + mark.size()] == u' ') ++r.length;
      if (m > 0 && isPicture && isPicture(static_cast<int>(m) - 1)) --r.start, ++r.length;
      ranges.push_back(r);
    }
  }
  // A descending start lets the editor delete from the end without shifting the ranges still to
  // come.
  std::sort(ranges.begin(), ranges.end(),
            [](const TTextRange& a, const TTextRange& b) { return a.start > b.start; });
  return ranges;
}

std::u16string NewFlexGuid() {
  unsigned char bytes[16];
  platform::SystemSeam().RandomBytes(bytes, sizeof bytes);
  // Each byte gives two digits, high nibble first, so 16 bytes give 32.
  static const char16_t* digits = u"0123456789ABCDEF";
  std::u16string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::u16string FlexStartMarkup(const std::u16string& guid, const std::u16string& visibleStart) {
  return kFlexStartMark + guid + LengthTail(Cp936Length(visibleStart)) + kMarkupEnd;
}

std::u16string FlexEndMarkup(const std::u16string& guid) {
  return kFlexEndMark + guid + kMarkupEnd;
}

std::vector<TTextRange> CollectHiddenRanges(const std::u16string& text, int start, int end) {
  std::vector<TTextRange> ranges;
  if (start < 0) start = 0;
  // A negative start or end is treated as zero, and end is capped at the text size. A mark must
  // start before stop, but its "/>" may lie beyond stop.
  const npos_t stop = std::min<npos_t>(end < 0 ? 0 : end, text.size());
  for (const char16_t* mark : {kFileMark, kNodeMark, kBookmarkMark, kBookmarkPictureMark,
                               kCommandMark, kFlexStartMark, kFlexEndMark}) {
    npos_t from = static_cast<npos_t>(start);
    for (npos_t i; (i = text.find(mark, from)) != npos && i < stop;) {
      const npos_t e = text.find(kMarkupEnd, i);
      // A mark with no "/>" after it ends the search for that kind.
      if (e == npos) break;
      ranges.push_back({static_cast<int>(i), static_cast<int>(e + 2 - i)});
      from = e + 2;
    }
  }
  // Sorting by end, then by start, puts ranges that share an end next to each other with the
  // earliest start first, and unique keeps that one. A node link and its inner "<:TOBM" share a
  // "/>", so only the "<:TOTI" range stays.
  std::sort(ranges.begin(), ranges.end(), [](const TTextRange& a, const TTextRange& b) {
    return a.start + a.length != b.start + b.length ? a.start + a.length < b.start + b.length
                                                    : a.start < b.start;
  });
  ranges.erase(std::unique(ranges.begin(), ranges.end(),
                           [](const TTextRange& a, const TTextRange& b) {
                             return a.start + a.length == b.start + b.length;
                           }),
               ranges.end());
  // The survivors are put back in start order.
  std::sort(ranges.begin(), ranges.end(),
            [](const TTextRange& a, const TTextRange& b) { return a.start < b.start; });
  return ranges;
}

std::optional<TFlexToggle> PlanFlexToggle(const std::u16string& text, const TLinkSpan& startTag) {
  if (!startTag.flexStart || TailLength(startTag.markup) < 0) return std::nullopt;
  const npos_t gt = static_cast<npos_t>(startTag.markupEnd);
  // markupEnd is just after "/>", so the start tag's visible ">" must follow it at once.
  if (gt >= text.size() || text[gt] != u'>') return std::nullopt;
  // The GUID lies between the six-unit "<:TOFX" and the nine-unit tail.
  const std::u16string guid = startTag.markup.substr(6, startTag.markup.size() - 6 - 9);
  const std::u16string endMark = FlexEndMarkup(guid);
  const npos_t d = text.find(endMark, gt + 1);
  if (guid.empty() || d == npos) return std::nullopt;
  TFlexToggle t;
  t.contentStart = static_cast<int>(gt + 1);
  // One unit past the end tag takes in its visible ">", capped at the text length.
  t.contentEnd = static_cast<int>(std::min(d + endMark.size() + 1, text.size()));
  t.keepHidden = CollectHiddenRanges(text, t.contentStart, t.contentEnd);
  return t;
}

}  // namespace editcore
