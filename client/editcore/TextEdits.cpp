/*
 * Plans text changes for replace-all and the formatting commands as lists of TTextEdit (start,
 * length, new text), with all positions in the unchanged text and sorted by start. A lock callback
 * marks positions that may not change. WithLinkBlanks adds the blank before each link mark-up to
 * those locks. WithLinkTailsFixed adds edits that rewrite a link's length tail when the code page
 * 936 byte count of its caption changes. ApplyEdits then replaces from the last edit to the first,
 * so no edit shifts the positions of the ones before it.
 */
#include "client/editcore/TextEdits.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "client/editcore/LinkMarkup.h"
#include "foundation/Gb2big5.h"

namespace editcore {
namespace {

bool IsParagraphEnd(char16_t c) {
  // U+2029 is the paragraph separator. CR and LF each end a paragraph on their own, so CR LF ends
  // two, with an empty paragraph between them.
  return c == u'\r' || c == u'\n' || c == 0x2029;
}

char16_t Fold(char16_t c) {
  // ASCII folds without ICU. A lone surrogate half has no folding of its own and is compared
  // unchanged.
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? c + 32 : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

bool IsWordChar(char16_t c) {
  return c == u'_' || u_isalnum(c);
}

bool Locked(const TLockedFn& locked, int i) {
  // An empty callback means nothing is locked.
  return locked && locked(i);
}

bool MatchAt(const std::u16string& text, const std::u16string& find, size_t at,
             const TFindOptions& o) {
  // The caller keeps at + find.size() within the text.
  for (size_t k = 0; k < find.size(); ++k) {
    char16_t a = text[at + k], b = find[k];
    if (o.matchCase ? a != b : Fold(a) != Fold(b)) return false;
  }
  // "cat" in "concat" fails here, because the 'n' before it is a word character.
  if (o.wholeWord) {
    if (at > 0 && IsWordChar(text[at - 1])) return false;
    if (at + find.size() < text.size() && IsWordChar(text[at + find.size()])) return false;
  }
  return true;
}

int ByteLength(char16_t c) {
  return Cp936Length(std::u16string(1, c));
}

// The caller's locks plus the blank between each link caption and its
// mark-up, which the link needs to be found.
TLockedFn WithLinkBlanks(const std::u16string& text, const TLockedFn& locked) {
  std::vector<int> blanks;
  for (size_t f = text.find(kLinkPrefix); f != std::u16string::npos;
       f = text.find(kLinkPrefix, f + 4))
    if (f > 0 && text[f - 1] == u' ') blanks.push_back(static_cast<int>(f) - 1);
  // With no links, the caller's callback is used unchanged.
  if (blanks.empty()) return locked;
  // blanks is sorted because positions were found in rising order, which std::binary_search needs.
  return [blanks = std::move(blanks), locked](int i) {
    return std::binary_search(blanks.begin(), blanks.end(), i) || (locked && locked(i));
  };
}

}  // namespace

int FindVisible(const std::u16string& text, const std::u16string& find, int from,
                const TFindOptions& options, const TLockedFn& locked) {
  if (find.empty() || from < 0 || find.size() > text.size()) return -1;
  const size_t last = text.size() - find.size();
  // A match that covers any locked position is passed over, and the search goes on one place
  // later.
  for (size_t at = static_cast<size_t>(from); at <= last; ++at) {
    if (!MatchAt(text, find, at, options)) continue;
    bool free = true;
    for (size_t k = 0; k < find.size() && free; ++k)
      if (Locked(locked, static_cast<int>(at + k))) free = false;
    if (free) return static_cast<int>(at);
  }
  return -1;
}

std::vector<TTextEdit> PlanReplaceAll(const std::u16string& text, const std::u16string& find,
                                      const std::u16string& replacement,
                                      const TFindOptions& options, const TLockedFn& callerLocks) {
  const TLockedFn locked = WithLinkBlanks(text, callerLocks);
  std::vector<TTextEdit> edits;
  // Each search starts after the last match, so matches never overlap: "aa" in "aaa" gives a
  // single edit at 0.
  for (int at = FindVisible(text, find, 0, options, locked); at >= 0;
       at = FindVisible(text, find, at + static_cast<int>(find.size()), options, locked))
    edits.push_back({at, static_cast<int>(find.size()), replacement});
  return WithLinkTailsFixed(text, std::move(edits));
}

std::vector<TTextEdit> PlanDeleteBlanks(const std::u16string& text,
                                        const TLockedFn& callerLocks) {
  const TLockedFn locked = WithLinkBlanks(text, callerLocks);
  std::vector<TTextEdit> edits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u' ' || Locked(locked, static_cast<int>(i))) continue;
    // Neighbouring blanks merge into one edit: "a   b" gives {1, 3}. A locked blank splits the
    // run.
    if (!edits.empty() && edits.back().start + edits.back().length == static_cast<int>(i))
      ++edits.back().length;
    else
      edits.push_back({static_cast<int>(i), 1, {}});
  }
  return WithLinkTailsFixed(text, std::move(edits));
}

std::vector<TTextEdit> PlanDeleteBlankLines(const std::u16string& text, const TLockedFn& locked) {
  // Paragraphs as [start, end) of their content; a separator follows each but the last.
  struct Para {
    size_t start, end;
    bool blank;
  };
  std::vector<Para> paras;
  size_t start = 0;
  // i == text.size() closes the last paragraph, which has no separator after it.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsParagraphEnd(text[i])) continue;
    bool blank = true;
    for (size_t k = start; k < i && blank; ++k)
      if ((text[k] != u' ' && text[k] != u'\t') || Locked(locked, static_cast<int>(k)))
        blank = false;
    paras.push_back({start, i, blank});
    start = i + 1;
  }
  std::vector<TTextEdit> edits;
  for (size_t i = 1; i < paras.size(); ++i) {
    // Only a blank paragraph that follows another blank one is removed, together with the
    // separator before it. "a\n\n\nb" loses the LF at 2 and keeps one empty line.
    if (!(paras[i].blank && paras[i - 1].blank)) continue;
    // The separator before paragraph i and its content.
    const int from = static_cast<int>(paras[i].start) - 1;
    const int length = static_cast<int>(paras[i].end) - from;
    if (!edits.empty() && edits.back().start + edits.back().length == from)
      edits.back().length += length;
    else
      edits.push_back({from, length, {}});
  }
  return edits;
}

std::vector<TTextEdit> PlanHtmlEscape(const std::u16string& text, const TLockedFn& callerLocks,
                                      const std::u16string& paragraphEnd) {
  const TLockedFn locked = WithLinkBlanks(text, callerLocks);
  std::vector<TTextEdit> edits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool paraStart = i > 0 && IsParagraphEnd(text[i - 1]);
    std::u16string with;
    if (!Locked(locked, static_cast<int>(i))) {
      switch (c) {
        case u'&': with = u"&amp;"; break;
        case u'>': with = u"&gt;"; break;
        case u'<': with = u"&lt;"; break;
        case u'"': with = u"&quot;"; break;
        case u' ': with = u"&nbsp;"; break;
        default: break;
      }
    }
    // The "<BR>" line and any escape of the paragraph's first character form one edit. For
    // example, "a\n b" with paragraphEnd "\n" gives {2, 1, "<BR>\n&nbsp;"}, which yields
    // "a\n<BR>\n&nbsp;b".
    if (paraStart) {
      edits.push_back({static_cast<int>(i), with.empty() ? 0 : 1,
                       u"<BR>" + paragraphEnd + (with.empty() ? u"" : with)});
    } else if (!with.empty()) {
      edits.push_back({static_cast<int>(i), 1, with});
    }
  }
  // A text ending with a paragraph end gets the "<BR>" line of its last, empty paragraph.
  if (!text.empty() && IsParagraphEnd(text.back()))
    edits.push_back({static_cast<int>(text.size()), 0, u"<BR>" + paragraphEnd});
  return WithLinkTailsFixed(text, std::move(edits));
}

std::vector<TTextEdit> PlanChineseConversion(const std::u16string& text, bool toTraditional,
                                             const TLockedFn& locked) {
  std::vector<TTextEdit> edits;
  size_t i = 0;
  while (i < text.size()) {
    if (Locked(locked, static_cast<int>(i))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !Locked(locked, static_cast<int>(end))) ++end;
    // Each unlocked run is converted as a whole; locked characters are never passed to the
    // converter.
    const std::u16string run = text.substr(i, end - i);
    const std::u16string converted = toTraditional ? foundation::SimplifiedToTraditionalW(run)
                                                   : foundation::TraditionalToSimplifiedW(run);
    // When the length is the same, each changed character gets its own edit, so unchanged ones
    // keep their format. Otherwise the whole run is replaced.
    if (converted.size() == run.size()) {
      for (size_t k = 0; k < run.size(); ++k)
        if (converted[k] != run[k])
          edits.push_back({static_cast<int>(i + k), 1, std::u16string(1, converted[k])});
    } else if (converted != run) {
      edits.push_back({static_cast<int>(i), static_cast<int>(run.size()), converted});
    }
    i = end;
  }
  return WithLinkTailsFixed(text, std::move(edits));
}

std::vector<TTextEdit> PlanWidthConversion(const std::u16string& text, bool toFullWidth,
                                           const TLockedFn& callerLocks, int from, int to) {
  const TLockedFn locked = WithLinkBlanks(text, callerLocks);
  const auto converted = [toFullWidth](char16_t c) -> char16_t {
    if (toFullWidth) {
      // Full width maps the blank to U+3000 and moves '!'..'~' by 0xFEE0, so 'A' (0x41) becomes
      // U+FF21. Half width undoes exactly this.
      if (c == u' ') return u'\u3000';
      if (c >= 0x21 && c <= 0x7E) return static_cast<char16_t>(c + 0xFEE0);
    } else {
      if (c == u'\u3000') return u' ';
      if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char16_t>(c - 0xFEE0);
    }
    return c;
  };
  std::vector<TTextEdit> edits;
  // [from, to) is clamped to the text; an empty or reversed range plans nothing.
  const int end = std::min(to, static_cast<int>(text.size()));
  for (int i = std::max(from, 0); i < end; ++i) {
    const char16_t c = converted(text[static_cast<size_t>(i)]);
    // Character for character, so each keeps its format.
    if (c != text[static_cast<size_t>(i)] && !Locked(locked, i))
      edits.push_back({i, 1, std::u16string(1, c)});
  }
  return WithLinkTailsFixed(text, std::move(edits));
}

std::vector<TTextEdit> WithLinkTailsFixed(const std::u16string& text,
                                          std::vector<TTextEdit> edits) {
  if (edits.empty()) return edits;
  std::vector<TTextEdit> tails;
  for (size_t f = text.find(kLinkPrefix), next; f != std::u16string::npos;
       f = text.find(kLinkPrefix, next)) {
    const auto span = LinkAt(text, static_cast<int>(f));
    // The next search starts past this link's mark-up, so a prefix inside the mark-up is not taken
    // for another link.
    next = span && span->markupEnd > static_cast<int>(f) ? span->markupEnd : f + 4;
    if (!span || span->markupStart != static_cast<int>(f) || span->flexStart) continue;
    const int oldBytes = TailLength(span->markup);
    if (oldBytes < 0) continue;
    int captionEnd = span->markupStart;
    // The blank before the mark-up is not part of the caption, so its bytes are not counted.
    if (captionEnd > span->captionStart && text[captionEnd - 1] == u' ') --captionEnd;
    int bytes = oldBytes;
    bool touched = false;
    for (const TTextEdit& e : edits) {
      const int lo = std::max(e.start, span->captionStart);
      const int hi = std::min(e.start + e.length, captionEnd);
      const bool inserts = e.length == 0 && e.start > span->captionStart && e.start < captionEnd;
      if (lo >= hi && !inserts) continue;
      touched = true;
      // Bytes of removed caption characters are taken off, and bytes of new text starting in the
      // caption are added. Replacing "a" of caption "ab" with a two-byte character gives 2 - 1 + 2
      // = 3.
      for (int k = lo; k < hi; ++k) bytes -= ByteLength(text[k]);
      if (e.start >= span->captionStart && e.start < captionEnd) bytes += Cp936Length(e.text);
    }
    if (!touched || bytes == oldBytes) continue;
    const std::u16string tail = LengthTail(bytes);  // "<%05d>"
    tails.push_back({span->markupEnd - 9, 7, tail});
  }
  edits.insert(edits.end(), tails.begin(), tails.end());
  // stable_sort keeps the caller's order among edits with the same start. Because ApplyEdits works
  // from last to first, inserts at one place end up in list order.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TTextEdit& a, const TTextEdit& b) { return a.start < b.start; });
  return edits;
}

std::u16string ApplyEdits(std::u16string text, const std::vector<TTextEdit>& edits) {
  // Edits must not overlap; working from the end keeps the starts of earlier edits valid.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    text.replace(static_cast<size_t>(it->start), static_cast<size_t>(it->length), it->text);
  return text;
}

}  // namespace editcore
