#pragma once
// Little-endian fields of the stored formats (GIF, BMP, compound files, the
// embedded-object block), read from and written into byte strings. Callers
// check the bounds; these only move bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace picture_object {

inline std::uint16_t GetLe16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

inline std::uint32_t GetLe32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(GetLe16(b, at)) |
         (static_cast<std::uint32_t>(GetLe16(b, at + 2)) << 16);
}

inline void SetLe16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void SetLe32(std::string& b, std::size_t at, std::uint32_t v) {
  SetLe16(b, at, v & 0xFFFF);
  SetLe16(b, at + 2, v >> 16);
}

inline void AppendLe32(std::string& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  SetLe32(b, b.size() - 4, v);
}

}  // namespace picture_object
