#include "foundation/AnsiText.h"

#include <iconv.h>

#include <cerrno>

namespace foundation {

namespace {

std::string Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t done = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + done;
    size_t dstLeft = out.size() - done;
    size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    done = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // Unconvertible or broken input: one '?' for the offending byte, then go on.
      if (out.size() - done < 1) out.resize(out.size() * 2);
      out[done++] = '?';
      ++src;
      --srcLeft;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(done);
  ::iconv_close(cd);
  return out;
}

}  // namespace

platform::AnsiString Ansi(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);
  return Convert("CP936", "UTF-8", utf8);
}

std::string AnsiToUtf8(std::string_view ansi) {
  bool ascii = true;
  for (char c : ansi) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(ansi);
  return Convert("UTF-8", "CP936", ansi);
}

}  // namespace foundation
