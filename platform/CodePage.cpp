/*
 * Converts between code pages 936, 950 and UTF-8 through iconv, with descriptors cached per
 * thread, and between UTF-8 and UTF-16 by hand. ConvertCodePage returns ASCII unchanged, then runs
 * iconv in a loop that grows the output when it is full and, at a character iconv rejects, maps a
 * code page 936 user-defined character to or from the private-use area or writes U+FFFD (into
 * UTF-8) or '?', then resumes after it. The UTF-16 converters replace malformed sequences,
 * overlong forms and lone surrogates with U+FFFD. The Ansi and Big5 helpers compose these.
 */
#include "platform/CodePage.h"

#include <errno.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Any value but the two named pages falls through to UTF-8.
const char* IconvName(TCodePage cp) {
  switch (cp) {
    case TCodePage::cp936:
      return "CP936";
    case TCodePage::cp950:
      return "CP950";
    case TCodePage::utf8:
      break;
  }
  return "UTF-8";
}

// iconv descriptors are costly to open and not safe to share between threads,
// so every thread keeps its own, one per direction.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& row : cd_)
      for (iconv_t cd : row)
        if (cd != kNone) iconv_close(cd);
  }
  // A descriptor is opened on first use for each direction; a failed open throws and leaves the
  // slot unopened, so the next call tries again. Each call resets the descriptor, since an earlier
  // conversion may have left it in a shifted state.
  iconv_t Get(TCodePage from, TCodePage to) {
    iconv_t& cd = cd_[static_cast<int>(from)][static_cast<int>(to)];
    if (cd == kNone) {
      cd = iconv_open(IconvName(to), IconvName(from));
      if (cd == kNone)
        throw Exception(std::string("Code page conversion unavailable: ") + IconvName(from) +
                        " to " + IconvName(to));
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return cd;
  }

 private:
  // iconv_open's failure value marks a slot not yet opened.
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_[3][3] = {{kNone, kNone, kNone}, {kNone, kNone, kNone}, {kNone, kNone, kNone}};
};

thread_local IconvCache t_cache;

// Length of the UTF-8 sequence starting at p, or 0 when it is malformed.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  // 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and 11110xxx four (0xE4 >> 4 = 14 gives 3);
  // continuation bytes and 0xF8 and above give 0, as does a sequence cut short by the end or a
  // byte after the lead that is no continuation.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

// Code page 936 has three user-defined areas that Windows maps onto the
// private-use area U+E000..U+E765 and that iconv leaves unmapped; without them
// such characters would not survive a trip through Unicode.
constexpr char32_t kPuaArea2 = 0xE234, kPuaArea3 = 0xE4C6, kPuaEnd = 0xE766;

// Three areas in order: rows AA-AF with 94 trail bytes from A1 (AA A1 is U+E000, AF FE is U+E233);
// rows F8-FE from U+E234; rows A1-A7 with 96 trail bytes 40-A0 less 7F from U+E4C6, ending at
// U+E765. 0 means none, as it is no private-use value.
char32_t UserDefinedToPua(unsigned char a, unsigned char b) {
  if (a >= 0xAA && a <= 0xAF && b >= 0xA1 && b <= 0xFE)
    return 0xE000 + (a - 0xAA) * 94 + (b - 0xA1);
  if (a >= 0xF8 && a <= 0xFE && b >= 0xA1 && b <= 0xFE)
    return kPuaArea2 + (a - 0xF8) * 94 + (b - 0xA1);
  if (a >= 0xA1 && a <= 0xA7 && b >= 0x40 && b <= 0xA0 && b != 0x7F)
    return kPuaArea3 + (a - 0xA1) * 96 + (b < 0x7F ? b - 0x40 : b - 0x41);
  return 0;
}

// The inverse of UserDefinedToPua; in the third area a column index of 63 and above steps over
// 0x7F, so U+E4C6 + 63 gives A1 80.
bool PuaToUserDefined(char32_t cp, char out[2]) {
  if (cp < 0xE000 || cp >= kPuaEnd) return false;
  unsigned row, col;
  if (cp < kPuaArea2) {
    row = 0xAA + (cp - 0xE000) / 94, col = 0xA1 + (cp - 0xE000) % 94;
  } else if (cp < kPuaArea3) {
    row = 0xF8 + (cp - kPuaArea2) / 94, col = 0xA1 + (cp - kPuaArea2) % 94;
  } else {
    unsigned i = (cp - kPuaArea3) % 96;
    row = 0xA1 + (cp - kPuaArea3) / 96, col = i < 63 ? 0x40 + i : 0x41 + i;
  }
  out[0] = static_cast<char>(row);
  out[1] = static_cast<char>(col);
  return true;
}

// Appends n bytes at out[used], growing out (whose size runs ahead of used).
void Append(std::string& out, size_t& used, const char* bytes, size_t n) {
  // Doubling plus 16 is always room for the at most three bytes appended; ConvertCodePage trims
  // out to used at the end.
  if (out.size() - used < n) out.resize(out.size() * 2 + 16);
  std::memcpy(out.data() + used, bytes, n);
  used += n;
}

// A character of the private-use area, which takes three bytes in UTF-8;
// answers that length.
size_t PuaToUtf8(char32_t cp, char out[3]) {
  // Every mapped value lies in U+E000..U+E765, which is three-byte UTF-8: U+E000 gives EE 80 80.
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

}  // namespace

// An empty text counts as ASCII.
bool IsAsciiText(const std::string& text) {
  // Most texts checked here are long base64 payloads: 32 bytes a step.
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    // A byte of 0x80 or above sets a high bit in the OR of the four 8-byte words; memcpy reads
    // them without regard to alignment.
    if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

std::string ConvertCodePage(const std::string& text, TCodePage from, TCodePage to) {
  // All three encodings share ASCII, which most texts (and every base64 payload) are.
  if (from == to || IsAsciiText(text)) return text;
  iconv_t cd = t_cache.Get(from, to);
  const char kReplacementUtf8[] = "\xEF\xBF\xBD";
  std::string out;
  // To UTF-8 a two-byte character may become three bytes, so the first guess is 1.5 times the
  // input plus 16; into a code page it is the input plus 16. E2BIG grows it.
  out.resize(text.size() * (to == TCodePage::utf8 ? 3 : 2) / 2 + 16);
  // iconv's signature takes char**; the input is only read.
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t used = 0;
  while (inLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    // Recomputed after every call, failed or not, so what was converted before a stop is kept.
    used = out.size() - dstLeft;
    // Anything but -1 means every input byte was converted.
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    // EILSEQ or EINVAL: an unconvertible or truncated character. Map it when
    // it is user-defined, else replace it, and go on with the next one.
    const auto* u = reinterpret_cast<const unsigned char*>(in);
    size_t skip = 1;
    char mapped[3];
    size_t mappedLen = 0;
    if (from == TCodePage::utf8) {
      skip = Utf8SequenceLength(u, inLeft);
      if (skip == 3 && to == TCodePage::cp936) {
        char32_t cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
        if (PuaToUserDefined(cp, mapped)) mappedLen = 2;
      }
      if (skip == 0) skip = 1;
    } else if (IsLeadByte(u[0]) && inLeft >= 2 && u[1] >= 0x40) {
      skip = 2;
      // Only 936 to UTF-8 maps user-defined characters; any other pair writes the replacement.
      char32_t cp =
          from == TCodePage::cp936 && to == TCodePage::utf8 ? UserDefinedToPua(u[0], u[1]) : 0;
      if (cp != 0) mappedLen = PuaToUtf8(cp, mapped);
    }
    in += skip;
    inLeft -= skip;
    if (mappedLen != 0)
      Append(out, used, mapped, mappedLen);
    else if (to == TCodePage::utf8)
      Append(out, used, kReplacementUtf8, 3);
    else
      Append(out, used, "?", 1);
    // Reset again so a sequence iconv was partway through does not carry into the next character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

std::string AnsiToUtf8(const AnsiString& text) {
  return ConvertCodePage(text, TCodePage::cp936, TCodePage::utf8);
}

AnsiString Utf8ToAnsi(const std::string& text) {
  return ConvertCodePage(text, TCodePage::utf8, TCodePage::cp936);
}

std::string Big5ToUtf8(const std::string& text) {
  return ConvertCodePage(text, TCodePage::cp950, TCodePage::utf8);
}

std::string Utf8ToBig5(const std::string& text) {
  return ConvertCodePage(text, TCodePage::utf8, TCodePage::cp950);
}

// Each malformed byte becomes one U+FFFD and the scan moves on one byte; overlong forms,
// surrogates and values above U+10FFFF become U+FFFD too. U+1F600 becomes the pair D83D DE00.
std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    size_t n = Utf8SequenceLength(p, left);
    char32_t cp = 0xFFFD;
    if (n == 1) {
      cp = p[0];
    } else if (n == 2) {
      cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      if (cp < 0x80) cp = 0xFFFD;
    } else if (n == 3) {
      cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if (n == 4) {
      cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    if (n == 0) n = 1;
    p += n;
    left -= n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A high surrogate followed by a low one joins into one character; a surrogate without its partner
// becomes U+FFFD, written as EF BF BD.
std::string WideToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Both go through UTF-8, so the user-defined mapping of code page 936 applies here too.
std::u16string AnsiToWide(const AnsiString& text) {
  return Utf8ToWide(AnsiToUtf8(text));
}

AnsiString WideToAnsi(const std::u16string& text) {
  return Utf8ToAnsi(WideToUtf8(text));
}

}  // namespace platform
