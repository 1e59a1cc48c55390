#include "dbengine/table/StrCompare.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "dbengine/table/Collation.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"

namespace dbengine {

namespace {

const unsigned char* Bytes(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

std::string_view View(const char* s) {
  return s ? std::string_view(s) : std::string_view();
}

bool IsTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFE;
}

// An absent text against another: both absent or the other empty is equal, an
// absent text before a non-empty one. Answers false when neither is absent.
bool CompareAbsent(const char* a, const char* b, int& result) {
  if (a && b) return false;
  if (!a)
    result = (b && *b) ? -1 : 0;
  else
    result = *a ? 1 : 0;
  return true;
}

// Byte compare over at most n bytes, folding ASCII letters when asked; a byte
// after a lead byte is the second half of a character and never folds.
int CompareBytes(const char* a, const char* b, std::size_t n, bool fold) {
  int absent = 0;
  if (CompareAbsent(a, b, absent)) return absent;
  const unsigned char* x = Bytes(a);
  const unsigned char* y = Bytes(b);
  bool trail = false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char cx = x[i], cy = y[i];
    if (cx != cy && fold && !trail) {
      cx = static_cast<unsigned char>(platform::AsciiUpper(static_cast<char>(cx)));
      cy = static_cast<unsigned char>(platform::AsciiUpper(static_cast<char>(cy)));
    }
    if (cx != cy) return static_cast<int>(cx) - static_cast<int>(cy);
    if (cx == 0) return 0;
    trail = !trail && platform::IsLeadByte(x[i]);
  }
  return 0;
}

// At most n bytes of the text, never ending inside a two-byte character.
std::string_view CutAnsi(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  std::size_t i = 0;
  while (i < n) {
    const bool pair = platform::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() &&
                      IsTrailByte(static_cast<unsigned char>(s[i + 1]));
    const std::size_t step = pair ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  return s.substr(0, i);
}

int CompareAnsi(const char* a, const char* b, bool ignoreCase) {
  return TvzCollation::Instance().CompareAnsi(View(a), View(b), ignoreCase);
}

int CompareAnsiL(const char* a, const char* b, std::size_t n, bool ignoreCase) {
  if (n == 0) return 0;
  return TvzCollation::Instance().CompareAnsi(CutAnsi(View(a), n), CutAnsi(View(b), n), ignoreCase);
}

// The characters of a UTF-16 text: a surrogate pair is one character.
std::vector<std::u16string_view> SplitCharacters(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const bool pair = s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                      s[i + 1] <= 0xDFFF;
    const std::size_t n = pair ? 2 : 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

int Vz_PCompStr(const char* a, const char* b) {
  return CompareBytes(a, b, SIZE_MAX, false);
}

int Vz_CompStrL(const char* a, const char* b, std::size_t n) {
  return n == 0 ? 0 : CompareBytes(a, b, n, false);
}

int Vz_PCompText(const char* a, const char* b) {
  return CompareBytes(a, b, SIZE_MAX, true);
}

int Vz_CompTextL(const char* a, const char* b, std::size_t n) {
  return n == 0 ? 0 : CompareBytes(a, b, n, true);
}

int Vz_AnsiPCompStr(const char* a, const char* b) {
  return CompareAnsi(a, b, false);
}
int Vz_AnsiCompStrL(const char* a, const char* b, std::size_t n) {
  return CompareAnsiL(a, b, n, false);
}
int Vz_AnsiPCompText(const char* a, const char* b) {
  return CompareAnsi(a, b, true);
}
int Vz_AnsiCompTextL(const char* a, const char* b, std::size_t n) {
  return CompareAnsiL(a, b, n, true);
}

int Vz_WideCompStr(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  return TvzCollation::Instance().CompareWide(a, b, ignoreCase);
}

bool IsWideStrMatchPattern(std::u16string_view text, std::u16string_view pattern, bool ignoreCase) {
  const auto t = SplitCharacters(text);
  auto p = SplitCharacters(pattern);
  const auto isChar = [](std::u16string_view c, char16_t what) {
    return c.size() == 1 && c[0] == what;
  };
  // A run of "%" inside the pattern matches as one "%" does, a run of two or
  // more at its end as two do (see below); every other pattern character
  // takes one text character. Runs are cut to that, and a pattern needing
  // more characters than the text has fails at once: the work below stays
  // within the text's own length squared, however long the pattern is.
  std::size_t finalRun = p.size();  // where the run of "%" ending the pattern starts
  while (finalRun > 0 && isChar(p[finalRun - 1], u'%')) --finalRun;
  std::size_t kept = 0, needed = 0;
  for (std::size_t j = 0; j < p.size(); ++j) {
    const bool percent = isChar(p[j], u'%');
    if (percent && kept >= 1 && isChar(p[kept - 1], u'%')) {
      const bool inFinalRun = j >= finalRun;
      if (!inFinalRun || (kept >= 2 && isChar(p[kept - 2], u'%') && j >= finalRun + 2)) continue;
    }
    if (!percent) ++needed;
    p[kept++] = p[j];
  }
  p.resize(kept);
  if (needed > t.size()) return false;
  const std::size_t n = t.size(), m = p.size();
  const TvzCollation& collation = TvzCollation::Instance();

  // With many more steps below than characters (a long pattern over a long
  // text), every character becomes a class number, equal for characters the
  // collation finds equal: the collator is asked once per distinct character
  // and each step compares two numbers (asked per step, the collator made
  // such a match take seconds). A short match asks per step: most of those
  // steps take the collation's ASCII fast path, cheaper than a sort key.
  const bool byClass = n * m > 8 * (n + m);
  std::vector<int32_t> patternClass, textClass;
  if (byClass) {
    std::unordered_map<char32_t, int32_t> classOfChar;
    std::unordered_map<std::string, int32_t> classOfKey;
    const auto classOf = [&](std::u16string_view c) {
      const char32_t code = c.size() == 2 ? (char32_t{c[0]} << 16) | c[1] : c[0];
      const auto found = classOfChar.find(code);
      if (found != classOfChar.end()) return found->second;
      const auto id = static_cast<int32_t>(classOfKey.size());
      const int32_t cls = classOfKey.emplace(collation.EqualityKey(c, ignoreCase), id).first->second;
      classOfChar.emplace(code, cls);
      return cls;
    };
    patternClass.assign(m, -1);
    for (std::size_t j = 0; j < m; ++j)
      if (!isChar(p[j], u'%') && !isChar(p[j], u'_')) patternClass[j] = classOf(p[j]);
    // A text character in no pattern character's class is -1: it matches no
    // literal of the pattern.
    textClass.assign(n, -1);
    const std::size_t patternClasses = classOfKey.size();
    if (patternClasses > 0)
      for (std::size_t i = 0; i < n; ++i) {
        const int32_t c = classOf(t[i]);
        textClass[i] = static_cast<std::size_t>(c) < patternClasses ? c : -1;
      }
  }

  // match[i]: does the text from character i on match the pattern from the
  // row's position on. Rows run from the end of the pattern to its start, so
  // each "%" costs one pass over the text instead of a search per position.
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;  // an exhausted pattern matches only an exhausted text
  for (std::size_t j = m; j-- > 0;) {
    const std::u16string_view pc = p[j];
    if (j == m - 1 && isChar(pc, u'%')) {
      std::fill(cur.begin(), cur.end(), 1);  // a lone final "%" matches any rest
    } else {
      cur[n] = 0;  // the text ended before the pattern
      if (isChar(pc, u'%')) {
        // Any run that leaves at least one character for the rest.
        char any = 0;
        for (std::size_t i = n; i-- > 0;) {
          any = static_cast<char>(any | next[i]);
          cur[i] = any;
        }
      } else if (isChar(pc, u'_')) {
        for (std::size_t i = 0; i < n; ++i) cur[i] = next[i + 1];
      } else if (byClass) {
        const int32_t want = patternClass[j];
        for (std::size_t i = 0; i < n; ++i) cur[i] = next[i + 1] && textClass[i] == want;
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          cur[i] = next[i + 1] && (t[i] == pc || collation.CompareWide(t[i], pc, ignoreCase) == 0);
        }
      }
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

bool IsAnsiStrMatchPattern(std::string_view text, std::string_view pattern, bool ignoreCase) {
  std::u16string wideText, widePattern;
  TvzCollation::DecodeAnsi(text, wideText);
  TvzCollation::DecodeAnsi(pattern, widePattern);
  return IsWideStrMatchPattern(wideText, widePattern, ignoreCase);
}

}  // namespace dbengine
