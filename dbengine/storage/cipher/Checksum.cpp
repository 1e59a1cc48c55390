/*
 * Computes the XOR32 and CRC-32 checksums over data fed in pieces and registers the three checksum
 * class references. The running 32-bit value lives in the four digest bytes, least significant
 * first: Init sets the start value, each Calc reads it through Value, folds the new bytes in and
 * writes it back through SetValue, and CRC-32's Done inverts it. Each class reference carries the
 * class name, a factory, the digest size and a function returning its test bytes.
 */
#include "dbengine/storage/cipher/Checksum.h"

#include <cstring>

#include "dbengine/storage/cipher/Crc.h"

namespace dbengine {

namespace {

// Expected digests returned by the XOR32 and CRC-32 test functions below; the abstract base
// reports size 0 and hands out the library's general test vector instead.
const uint8_t kXOR32Test[4] = {0x8D, 0xAD, 0x89, 0x7F};
const uint8_t kCRC32Test[4] = {0x58, 0xEE, 0x1F, 0x31};

const THashClassInfo kChecksumClass = {"TChecksum", CreateHash<TChecksum>,
                                       [] { return int32_t(0); }, [] { return GetTestVector(); }};

const THashClassInfo kXOR32Class = {"THash_XOR32", CreateHash<THash_XOR32>,
                                    [] { return int32_t(4); }, [] { return kXOR32Test; }};

const THashClassInfo kCRC32Class = {"THash_CRC32", CreateHash<THash_CRC32>,
                                    [] { return int32_t(4); }, [] { return kCRC32Test; }};

}  // namespace

THashClass TChecksum::ClassType() {
  return &kChecksumClass;
}
THashClass THash_XOR32::ClassType() {
  return &kXOR32Class;
}
THashClass THash_CRC32::ClassType() {
  return &kCRC32Class;
}

THash_XOR32::~THash_XOR32() {
  Wipe(FDigest, sizeof FDigest);
}

uint32_t THash_XOR32::Value() const {
  return uint32_t(FDigest[0]) | uint32_t(FDigest[1]) << 8 | uint32_t(FDigest[2]) << 16 |
         uint32_t(FDigest[3]) << 24;
}

void THash_XOR32::SetValue(uint32_t V) {
  for (int i = 0; i < 4; ++i) FDigest[i] = uint8_t(V >> (8 * i));
}

void THash_XOR32::Init() {
  SetValue(0);
  THash::Init();
}

void THash_XOR32::Calc(const void* Data, int32_t DataSize) {
  if (DataSize < 1 || !Data) return;
  auto p = static_cast<const uint8_t*>(Data);
  uint32_t v = Value();
  int32_t pos = 0;
  // An odd length folds in a first word before the pairs. With DataSize 3 the first word is p[0] |
  // p[1] << 8, pos becomes 1, and the single loop step then rotates and XORs p[1] | p[2] << 8.
  if (DataSize & 1) {
    // A single byte has no second byte to pair with: it counts as 0 rather
    // than reading past the data.
    uint32_t word = p[0] | (DataSize > 1 ? uint32_t(p[1]) << 8 : 0u);
    v ^= word;
    pos = 1;
  }
  for (int32_t n = DataSize / 2; n > 0; --n, pos += 2) {
    // Rotating left by 5 before each pair makes the result depend on the order of the pairs, not
    // only on their values.
    v = (v << 5) | (v >> 27);
    v ^= uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8;
  }
  SetValue(v);
}

void THash_CRC32::Init() {
  // CRC-32 starts from all ones and Done inverts the final value; Calc carries the running value
  // between pieces, so data fed in several calls gives the same result as one call.
  SetValue(0xFFFFFFFFu);
  THash::Init();
}

void THash_CRC32::Calc(const void* Data, int32_t DataSize) {
  SetValue(CRC32(Value(), Data, DataSize));
}

void THash_CRC32::Done() {
  SetValue(~Value());
  THash::Done();
}

}  // namespace dbengine
