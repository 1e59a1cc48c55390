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

std::vector<std::pair<int, int>> FindUrls(const std::u16string& text) {
  static const std::u16string prefixes[] = {u"http://", u"https://", u"ftp://", u"mailto:",
                                            u"file://", u"news:", u"www."};
  std::vector<std::pair<int, int>> found;
  int n = static_cast<int>(text.size());
  int i = 0;
  while (i < n) {
    bool matched = false;
    // A URL starts a word.
    if (i == 0 || IsWordDelimiter(text[i - 1]) || text[i - 1] == u'(' || text[i - 1] == u'<' ||
        text[i - 1] == u'"' || text[i - 1] >= 0x80) {
      for (const std::u16string& p : prefixes) {
        if (text.compare(i, p.size(), p) != 0) continue;
        int e = i + static_cast<int>(p.size());
        while (e < n && text[e] > u' ' && text[e] < 0x7F && text[e] != u'"' && text[e] != u'<' &&
               text[e] != u'>')
          ++e;
        // Trailing punctuation belongs to the sentence.
        while (e > i + static_cast<int>(p.size()) &&
               std::u16string_view(u".,;:!?)'").find(text[e - 1]) != std::u16string_view::npos)
          --e;
        if (e > i + static_cast<int>(p.size())) {
          found.emplace_back(i, e - i);
          i = e;
          matched = true;
        }
        break;
      }
    }
    if (!matched) ++i;
  }
  return found;
}

int SkipHidden(int pos, int step, int size, const std::function<bool(int)>& hidden) {
  while (pos > 0 && pos < size && hidden(pos - 1) && hidden(pos)) pos += step;
  return std::clamp(pos, 0, size);
}

}  // namespace richedit
