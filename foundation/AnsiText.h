#pragma once
// Program texts are written in the sources as UTF-8 literals but live at run
// time as code page 936 bytes, as the stored files, the wire and the user
// interface of the system expect them.
//
// Thread-safe; each call converts anew, so callers keep frequently used texts
// in function-local statics.

#include <cstddef>
#include <string_view>

#include "platform/Exception.h"

namespace foundation {

// UTF-8 to code page 936 (pure ASCII passes through untouched).
platform::AnsiString Ansi(std::string_view utf8);

// The longest head of a code page 936 text that fits in max bytes without
// splitting a two-byte character (a lead byte that ends the text counts as
// two bytes and stays when they fit).
platform::AnsiString CutAnsiBytes(std::string_view text, std::size_t max);

}  // namespace foundation
