#include "dbengine/storage/cipher/Crc.h"

#include <zlib.h>

#include <array>

namespace dbengine {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = uint16_t(c);
  }
  return t;
}

constexpr auto kCrc32Table = MakeCrc32Table();
constexpr auto kCrc16Table = MakeCrc16Table();

}  // namespace

const uint32_t* CRC32Table() {
  return kCrc32Table.data();
}
const uint16_t* CRC16Table() {
  return kCrc16Table.data();
}

uint32_t CRC32(uint32_t CRC, const void* Data, int32_t Size) {
  if (!Data || Size <= 0) return CRC;
  // zlib's crc32 is the same polynomial with the inversions inside; undoing
  // them gives the raw running value at zlib's (sliced, much faster) speed.
  return ~uint32_t(::crc32(~CRC, static_cast<const Bytef*>(Data), uInt(Size)));
}

uint16_t CRC16(uint16_t CRC, const void* Data, int32_t Size) {
  if (!Data || Size <= 0) return CRC;
  auto p = static_cast<const uint8_t*>(Data);
  uint32_t c = CRC;
  for (int32_t i = 0; i < Size; ++i) c = (c >> 8) ^ kCrc16Table[(c ^ p[i]) & 0xFF];
  return uint16_t(c);
}

}  // namespace dbengine
