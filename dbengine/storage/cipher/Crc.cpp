#include "dbengine/storage/cipher/Crc.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// zlib's crc32 is the same polynomial with the inversions inside; undoing
// them gives the raw running value at zlib's (braided) speed.
uint32_t ZlibCRC32(uint32_t CRC, const uint8_t* p, size_t n) {
  return ~uint32_t(::crc32(~CRC, p, uInt(n)));
}

#if defined(__x86_64__)
#define QUILL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// Folding by carry-less multiplication: the running value is XORed into the
// first four bytes, then 128-bit lanes are folded forward (four lanes 64
// bytes at a time, then one lane 16 bytes at a time) by the constants
// x^(n+32) mod P of the reflected polynomial for the distance folded. What
// is left, 16 bytes with the same remainder as everything folded into them,
// and the bytes after it go through the byte-wise value, which ends the
// computation with the same result as one pass over all the bytes.
QUILL_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

QUILL_CLMUL_TARGET inline __m128i Load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

QUILL_CLMUL_TARGET uint32_t ClmulCRC32(uint32_t CRC, const uint8_t* p, size_t n) {
  const __m128i k64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // fold by 512 bits
  const __m128i k16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // fold by 128 bits
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(CRC)));
  p += 16;
  n -= 16;
  if (n >= 112) {
    __m128i x1 = Load(p), x2 = Load(p + 16), x3 = Load(p + 32);
    p += 48;
    n -= 48;
    while (n >= 64) {
      x0 = Fold(x0, k64, Load(p));
      x1 = Fold(x1, k64, Load(p + 16));
      x2 = Fold(x2, k64, Load(p + 32));
      x3 = Fold(x3, k64, Load(p + 48));
      p += 64;
      n -= 64;
    }
    x0 = Fold(x0, k16, x1);
    x0 = Fold(x0, k16, x2);
    x0 = Fold(x0, k16, x3);
  }
  while (n >= 16) {
    x0 = Fold(x0, k16, Load(p));
    p += 16;
    n -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
  const uint32_t folded = ZlibCRC32(0, rest, sizeof rest);
  return n ? ZlibCRC32(folded, p, n) : folded;
}

bool ClmulAvailable() {
  static const bool available =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}
#endif

}  // namespace

uint32_t CRC32(uint32_t CRC, const void* Data, int32_t Size) {
  if (!Data || Size <= 0) return CRC;
  const auto* p = static_cast<const uint8_t*>(Data);
#if defined(__x86_64__)
  // Below some 64 bytes the folding does not pay for its set-up.
  if (Size >= 64 && ClmulAvailable()) return ClmulCRC32(CRC, p, size_t(Size));
#endif
  return ZlibCRC32(CRC, p, size_t(Size));
}

uint16_t CRC16(uint16_t CRC, const void* Data, int32_t Size) {
  if (!Data || Size <= 0) return CRC;
  auto p = static_cast<const uint8_t*>(Data);
  uint32_t c = CRC;
  for (int32_t i = 0; i < Size; ++i) c = (c >> 8) ^ kCrc16Table[(c ^ p[i]) & 0xFF];
  return uint16_t(c);
}

uint32_t CRC32Of(const void* Data, size_t Size) {
  uint32_t crc = 0xFFFFFFFFu;
  auto* p = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    const size_t step = std::min<size_t>(Size, size_t(1) << 30);
    crc = CRC32(crc, p, static_cast<int32_t>(step));
    p += step;
    Size -= step;
  }
  return ~crc;
}

}  // namespace dbengine
