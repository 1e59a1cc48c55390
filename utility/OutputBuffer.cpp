/*
 * Copies a text whole into a caller's buffer or leaves it empty, answering the text's length.
 */
#include "utility/OutputBuffer.h"

#include <climits>
#include <cstring>

namespace utility {

long PutText(std::string_view text, char* out, std::size_t size) {
  if (text.size() >= static_cast<std::size_t>(LONG_MAX)) {
    if (out && size > 0) out[0] = '\0';
    return -1;
  }
  const long length = static_cast<long>(text.size());
  if (!out || size == 0) return length;
  // There must be room for the zero: "abc" into 3 bytes gives "" and answers 3.
  if (!TextFits(length, size)) {
    out[0] = '\0';
    return length;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return length;
}

}  // namespace utility
