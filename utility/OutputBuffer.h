#pragma once
// Handing a text to a caller's buffer of known size.
//
// A text goes out whole or not at all: when the text and its terminating
// zero do not fit, the buffer receives the empty text (when it has room
// for that), so a result is never cut, least of all inside a double-byte
// character. The answer is the text's length either way, so a caller can
// ask with a null buffer first and call again with length + 1 bytes.

#include <cstddef>
#include <string_view>

namespace utility {

// Answers text.size(), or -1 when the length does not fit in a long.
long PutText(std::string_view text, char* out, std::size_t size);

// True when a text of this length (as PutText answered) went out whole.
inline bool TextFits(long length, std::size_t size) {
  return length >= 0 && static_cast<std::size_t>(length) < size;
}

}  // namespace utility
