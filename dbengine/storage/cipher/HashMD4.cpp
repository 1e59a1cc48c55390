/*
 * Computes MD4 and RIPEMD-256 digests over a shared block engine. Calc gathers input into 64-byte
 * blocks in FBuffer and hands each full block to the virtual Transform, which folds it into the
 * FDigest words. Done appends the padding and the bit length, runs the last one or two blocks,
 * then calls the base finish hook. RIPEMD-256 reuses the buffering and padding and differs only in
 * its eight starting words and its two-line Transform. Init must come before Calc, as it resets
 * the buffer, count and words.
 */
#include "dbengine/storage/cipher/HashMD4.h"

#include <cstring>

namespace dbengine {

namespace {

const uint8_t kMD4Test[16] = {0x25, 0xEA, 0xBF, 0xCC, 0x8C, 0xC9, 0x6F, 0xD9,
                              0x2D, 0xCF, 0x7E, 0xBD, 0x7F, 0x87, 0x7C, 0x7C};
const uint8_t kRipeMD256Test[32] = {
    0xC3, 0xB1, 0xD7, 0xAC, 0xA8, 0x9A, 0x47, 0x7A, 0x38, 0xD3, 0x6D, 0x39, 0xEF, 0x00, 0xFB, 0x45,
    0xFC, 0x4E, 0xC3, 0x1A, 0x71, 0x21, 0xDB, 0x9E, 0x1C, 0x76, 0xC5, 0xDE, 0x99, 0x88, 0x18, 0xC2};

// These sizes must match each class's DigestKeySize, as SelfTest compares that many bytes.
const THashClassInfo kMD4Class = {"THash_MD4", CreateHash<THash_MD4>, [] { return int32_t(16); },
                                  [] { return kMD4Test; }};

const THashClassInfo kRipeMD256Class = {"THash_RipeMD256", CreateHash<THash_RipeMD256>,
                                        [] { return int32_t(32); }, [] { return kRipeMD256Test; }};

}  // namespace

THashClass THash_MD4::ClassType() {
  return &kMD4Class;
}
THashClass THash_RipeMD256::ClassType() {
  return &kRipeMD256Class;
}

// Clears the digest and any pending input bytes so no message data stays in freed memory.
THash_MD4::~THash_MD4() {
  Wipe(FDigest, sizeof FDigest);
  Wipe(FBuffer, sizeof FBuffer);
}

void THash_MD4::ResetState() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  // Zeroes all ten words first, so any word this class does not set starts at 0.
  std::memset(FDigest, 0, sizeof FDigest);
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
}

void THash_MD4::Init() {
  ResetState();
  THash::Init();
}

void THash_RipeMD256::Init() {
  ResetState();
  // RIPEMD-256 keeps the four MD4 words and adds four more for its second line.
  FDigest[4] = 0x76543210;
  FDigest[5] = 0xFEDCBA98;
  FDigest[6] = 0x89ABCDEF;
  FDigest[7] = 0x01234567;
  // The start hook runs last, so a keyed start state covers all eight words.
  THash::Init();
}

void THash_MD4::Calc(const void* Data, int32_t DataSize) {
  // A zero or negative size leaves the count and buffer unchanged.
  if (DataSize <= 0) return;
  auto p = static_cast<const uint8_t*>(Data);
  // FCount & 63 is the number of bytes of a partial block already waiting in FBuffer. For example,
  // after 70 bytes the index is 6, and 58 more bytes complete the block.
  uint32_t index = FCount & 63;
  FCount += uint32_t(DataSize);
  uint32_t size = uint32_t(DataSize);
  uint32_t words[16];
  if (index) {
    uint32_t fill = 64 - index;
    // Too few bytes to fill the block, so they are only buffered.
    if (size < fill) {
      std::memcpy(FBuffer + index, p, size);
      return;
    }
    std::memcpy(FBuffer + index, p, fill);
    // The block is copied into a word array before Transform reads it as uint32_t.
    std::memcpy(words, FBuffer, 64);
    Transform(words);
    p += fill;
    size -= fill;
  }
  while (size >= 64) {
    std::memcpy(words, p, 64);
    Transform(words);
    p += 64;
    size -= 64;
  }
  // The tail, under 64 bytes, waits in FBuffer for the next Calc or for Done.
  std::memcpy(FBuffer, p, size);
}

void THash_MD4::Done() {
  uint32_t index = FCount & 63;
  // The 0x80 marker always fits, as index is at most 63 before it.
  FBuffer[index++] = 0x80;
  uint32_t words[16];
  // Past byte 56 the eight length bytes no longer fit, so this block is zero-padded and a further
  // block carries the length. For example, 56 buffered bytes put the index at 57 and need two
  // blocks, while 55 give 56 and need one.
  if (index > 56) {
    std::memset(FBuffer + index, 0, 64 - index);
    std::memcpy(words, FBuffer, 64);
    Transform(words);
    index = 0;
  }
  std::memset(FBuffer + index, 0, 56 - index);
  // The length is in bits, low byte first, in bytes 56 to 63. It is widened from the 32-bit byte
  // count before the times 8, so the product cannot overflow.
  uint64_t bits = uint64_t(FCount) * 8;
  for (int i = 0; i < 8; ++i) FBuffer[56 + i] = uint8_t(bits >> (8 * i));
  std::memcpy(words, FBuffer, 64);
  Transform(words);
  // Clears padding and length from the buffer; words holds the same block and is wiped too.
  std::memset(FBuffer, 0, sizeof FBuffer);
  Wipe(words, sizeof words);
  // The finish hook runs on the final words, so a chained coder sees the finished digest.
  THash::Done();
}

void THash_MD4::Transform(const uint32_t* X) {
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  // kWord picks the message word for each step of each round, kShift the rotation for step i mod
  // 4, and kAdd the round constant.
  static const uint8_t kWord[3][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                       {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
                                       {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}};
  static const int kShift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
  static const uint32_t kAdd[3] = {0, 0x5A827999u, 0x6ED9EBA1u};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 16; ++i) {
      // The first round selects by b, the second takes the bitwise majority, and the third XORs.
      uint32_t f = round == 0   ? (b & c) | (~b & d)
                   : round == 1 ? (b & c) | (b & d) | (c & d)
                                : b ^ c ^ d;
      uint32_t t = ROL(a + f + X[kWord[round][i]] + kAdd[round], kShift[round][i & 3]);
      // Shifting the registers puts the new value in b, so the next step updates what was d.
      a = d;
      d = c;
      c = b;
      b = t;
    }
  }
  // The block result is added into the running words, so each block depends on all before it.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

namespace {

// For each of the 64 steps, kRL and kRR name the message word the left and right lines read, and
// kSL and kSR give their rotations.
const uint8_t kRL[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                         7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                         3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                         1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
const uint8_t kRR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                         6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                         15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                         8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
const uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                         7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                         11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                         11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
const uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                         9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                         9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                         15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};

// Four bitwise functions by round; the right line takes them in reverse, as Transform passes 3 -
// round.
inline uint32_t RF(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

}  // namespace

void THash_RipeMD256::Transform(const uint32_t* X) {
  static const uint32_t kL[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
  // The round constants of each line; the left line adds 0 in its first round and the right line
  // in its last.
  static const uint32_t kR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  uint32_t aa = FDigest[4], bb = FDigest[5], cc = FDigest[6], dd = FDigest[7];
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 16; ++i) {
      int j = round * 16 + i;
      uint32_t t = ROL(a + RF(round, b, c, d) + X[kRL[j]] + kL[round], kSL[j]);
      a = d;
      d = c;
      c = b;
      b = t;
      t = ROL(aa + RF(3 - round, bb, cc, dd) + X[kRR[j]] + kR[round], kSR[j]);
      aa = dd;
      dd = cc;
      cc = bb;
      bb = t;
    }
    // The two lines trade one word after each round.
    switch (round) {
      case 0:
        std::swap(a, aa);
        break;
      case 1:
        std::swap(b, bb);
        break;
      case 2:
        std::swap(c, cc);
        break;
      default:
        std::swap(d, dd);
        break;
    }
  }
  // The left line updates words 0 to 3 and the right line words 4 to 7, with no cross-add between
  // them.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += aa;
  FDigest[5] += bb;
  FDigest[6] += cc;
  FDigest[7] += dd;
}

}  // namespace dbengine
