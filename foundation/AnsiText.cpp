#include "foundation/AnsiText.h"

#include "platform/CodePage.h"

namespace foundation {

platform::AnsiString Ansi(std::string_view utf8) {
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return platform::Utf8ToAnsi(std::string(utf8));
  return std::string(utf8);
}

}  // namespace foundation
