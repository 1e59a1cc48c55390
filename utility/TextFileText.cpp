/*
 * Turns raw file bytes into text. TextOfFileBytes decodes Big5 through an optional installed
 * converter, keeps valid UTF-8, and converts anything else from the ANSI code page. ReadFileHead
 * reads up to a limit, and WholeCharacters trims a character that such a cap cut short.
 * ValidUtf8Prefix and CutUtf8Sequence serve both paths.
 */
#include "utility/TextFileText.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/CodePage.h"

namespace utility {

namespace {

// Atomic, so SetBig5ToGbConverter and TextOfFileBytes may run on different threads. Null selects
// the platform's Big5 conversion.
std::atomic<Big5ToGbProc> g_big5{nullptr};

// Length of the valid UTF-8 prefix of bytes.
std::size_t ValidUtf8Prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Rejects bytes that cannot start a sequence, the overlong leads C0 and C1, and leads above
    // F4.
    if (n == 0 || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return i;
    if (i + n > s.size()) return i;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    // E0 followed by a byte below A0 is overlong, and ED followed by A0 or above is a surrogate;
    // F0 and F4 get the same kind of check below.
    if (n == 3) {
      const unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return i;
    }
    if (n == 4) {
      const unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return i;
    }
    i += n;
  }
  return i;
}

// True when tail is the start of one UTF-8 sequence that needs more bytes.
bool CutUtf8Sequence(std::string_view tail) {
  // A tail of four or more bytes is never a cut sequence. Example: E4 B8 needs three bytes and B8
  // is a continuation byte, so the answer is true.
  if (tail.empty() || tail.size() >= 4) return false;
  const unsigned char c = static_cast<unsigned char>(tail[0]);
  const std::size_t n = (c >> 5) == 6 && c >= 0xC2   ? 2
                        : (c >> 4) == 14             ? 3
                        : (c >> 3) == 30 && c <= 0xF4 ? 4
                                                      : 0;
  if (n <= tail.size()) return false;
  for (std::size_t k = 1; k < tail.size(); ++k)
    if ((static_cast<unsigned char>(tail[k]) & 0xC0) != 0x80) return false;
  if (tail.size() >= 2) {
    const unsigned char d = static_cast<unsigned char>(tail[1]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d >= 0x90))
      return false;
  }
  return true;
}

}  // namespace

void SetBig5ToGbConverter(Big5ToGbProc proc) {
  g_big5.store(proc);
}

std::string TextOfFileBytes(std::string_view bytes, bool big5) {
  const std::string text(bytes);
  if (big5) {
    const Big5ToGbProc proc = g_big5.load();
    return proc ? proc(text) : platform::Big5ToUtf8(text);
  }
  if (ValidUtf8Prefix(bytes) == bytes.size()) return text;
  return platform::AnsiToUtf8(text);
}

bool IsRtfBytes(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' ||
                              bytes[i] == '\n'))
    ++i;
  // Leading blanks are skipped; the test is case-sensitive and needs all five characters.
  return bytes.substr(i, 5) == "{\\rtf";
}

bool ReadFileHead(const std::string& sysPath, std::size_t limit, std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path p(sysPath);
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::string out(limit, '\0');
  f.read(out.data(), static_cast<std::streamsize>(limit));
  // A short file sets only eof and fail, not bad, so it succeeds with fewer bytes. On failure,
  // bytes is left untouched.
  if (f.bad()) return false;
  out.resize(static_cast<std::size_t>(f.gcount()));
  bytes.swap(out);
  return true;
}

std::string_view WholeCharacters(std::string_view bytes) {
  const std::size_t utf8 = ValidUtf8Prefix(bytes);
  if (utf8 == bytes.size()) return bytes;
  // Only a UTF-8 sequence cut short by the cap goes; a tail that no UTF-8
  // text could start with (GBK's "中" is D6 D0) marks a double-byte code page.
  if (CutUtf8Sequence(bytes.substr(utf8))) return bytes.substr(0, utf8);
  // Example: D6 D0 D6 D0 D6 keeps four bytes, since the last lead byte has no trail byte after it.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x81 && c <= 0xFE) {
      if (i + 1 >= bytes.size()) break;
      i += 2;
    } else {
      ++i;
    }
  }
  return bytes.substr(0, i);
}

}  // namespace utility
