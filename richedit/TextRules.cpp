#include "richedit/TextRules.h"

#include <algorithm>

namespace richedit {
namespace {

enum class CharClass { blank, word, ideograph, other };

bool IsIdeograph(char16_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xD800 && c <= 0xDFFF);
}

CharClass ClassOf(char16_t c) {
  if (IsWordDelimiter(c)) return CharClass::blank;
  if (IsIdeograph(c)) return CharClass::ideograph;
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
      c == u'_' || (c >= 0xC0 && c < 0x3000 && c != 0x2028 && c != 0x2029))
    return CharClass::word;
  if (c >= 0xFF10 && c <= 0xFF5A) return CharClass::word;  // full-width letters and digits
  return CharClass::other;
}

// Start of the word holding position i (a non-delimiter).
int WordStart(const std::u16string& t, int i) {
  CharClass k = ClassOf(t[i]);
  if (k == CharClass::ideograph) return i;
  while (i > 0 && ClassOf(t[i - 1]) == k) --i;
  return i;
}

int WordEnd(const std::u16string& t, int i) {
  int n = static_cast<int>(t.size());
  if (i >= n) return n;
  CharClass k = ClassOf(t[i]);
  if (k == CharClass::blank) {
    while (i < n && ClassOf(t[i]) == CharClass::blank) ++i;
    return i;
  }
  if (k == CharClass::ideograph) return i + 1;
  while (i < n && ClassOf(t[i]) == k) ++i;
  // The word break after a word includes the blanks that follow it.
  while (i < n && ClassOf(t[i]) == CharClass::blank && t[i] == u' ') ++i;
  return i;
}

bool IsBlank(char16_t c) {
  return c == u' ';
}

}  // namespace

bool IsWordDelimiter(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000 || c == 0x2028 ||
         c == 0x2029 || c == 0x0B || c == 0xA0;
}

std::pair<int, int> WordAtCursorRange(const std::u16string& text, int pos) {
  int n = static_cast<int>(text.size());
  pos = std::clamp(pos, 0, n);
  int start = 0;
  if (pos > 0) {
    if (pos < n && IsWordDelimiter(text[pos])) {
      // Move to the start of the word before the delimiters.
      int i = pos;
      while (i > 0 && IsWordDelimiter(text[i - 1])) --i;
      start = i > 0 ? WordStart(text, i - 1) : 0;
    } else if (pos < n) {
      start = WordStart(text, pos);
    } else {
      start = WordStart(text, pos - 1);
    }
  }
  while (start < n && IsWordDelimiter(text[start])) ++start;
  int end = WordEnd(text, pos);
  if (end < start) end = start;
  return {start, end};
}

std::u16string TrimBlanks(const std::u16string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsWordDelimiter(text[b])) ++b;
  while (e > b && IsWordDelimiter(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::u16string WordAroundInLine(const std::u16string& line, int index) {
  int n = static_cast<int>(line.size());
  if (index < 0 || index >= n) return {};
  int left = index, right = index;
  while (left > 0 && !IsBlank(line[left - 1])) --left;
  while (right < n && !IsBlank(line[right])) ++right;
  if (IsBlank(line[index])) {  // on a blank: the blank and the run after it
    right = index + 1;
    while (right < n && !IsBlank(line[right])) ++right;
    return line.substr(index, right - index);
  }
  if (left > 0) return line.substr(left - 1, right - left + 1);
  return line.substr(0, std::min(n, right + 1));
}

std::u16string LineTailFrom(const std::u16string& line, int offset) {
  int from = offset <= 1 ? 0 : offset - 1;
  if (from >= static_cast<int>(line.size())) return {};
  return line.substr(from);
}

namespace {

// A character a URL may hold; any other ends it.
bool InUrl(char16_t c) {
  return c > u' ' && c < 0x7F && c != u'"' && c != u'<' && c != u'>';
}

}  // namespace

std::vector<std::pair<int, int>> FindUrls(std::u16string_view text) {
  static const std::u16string_view prefixes[] = {u"http://", u"https://", u"ftp://", u"mailto:",
                                                 u"file://", u"news:",    u"www."};
  // A URL starts a word: after a blank, an opening mark or a letter beyond
  // ASCII. Carried along rather than looked back for, since a paragraph of
  // a megabyte is read on every key.
  const auto opensWord = [](char16_t c) {
    if (c > u'<' && c < 0x80) return false;  // no blank nor opening mark there: most letters
    return IsWordDelimiter(c) || c == u'(' || c == u'<' || c == u'"' || c >= 0x80;
  };
  std::vector<std::pair<int, int>> found;
  const int n = static_cast<int>(text.size());
  bool open = true;
  for (int i = 0; i < n;) {
    const char16_t c = text[i];
    // Every form starts with one of these letters.
    if (open && (c == u'h' || c == u'f' || c == u'm' || c == u'n' || c == u'w')) {
      int e = i;
      for (std::u16string_view p : prefixes) {
        if (text.substr(i, p.size()) != p) continue;
        const int body = i + static_cast<int>(p.size());
        e = body;
        while (e < n && InUrl(text[e])) ++e;
        // Trailing punctuation belongs to the sentence.
        while (e > body &&
               std::u16string_view(u".,;:!?)'").find(text[e - 1]) != std::u16string_view::npos)
          --e;
        if (e == body) e = i;
        break;
      }
      if (e > i) {
        found.emplace_back(i, e - i);
        open = opensWord(text[e - 1]);
        i = e;
        continue;
      }
    }
    open = opensWord(c);
    ++i;
    // The rest of a word opens nothing: passed over in a tight loop.
    if (!open)
      while (i < n && text[i] > u'<' && text[i] < 0x80) ++i;
  }
  return found;
}

std::pair<int, int> UrlScanStretch(std::u16string_view text, int from, int to) {
  const int n = static_cast<int>(text.size());
  int first = std::clamp(from, 0, n), last = std::clamp(to, first, n);
  // A URL starts behind the change as far back as its run goes, and the
  // character before the run decides whether one may start there.
  while (first > 0 && InUrl(text[first - 1])) --first;
  if (first > 0) --first;
  while (last < n && InUrl(text[last])) ++last;
  return {first, last};
}

int SkipHidden(int pos, int step, int size, const std::function<bool(int)>& hidden) {
  while (pos > 0 && pos < size && hidden(pos - 1) && hidden(pos)) pos += step;
  return std::clamp(pos, 0, size);
}

}  // namespace richedit
