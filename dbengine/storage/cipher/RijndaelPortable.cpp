// Table-driven Rijndael rounds and this cipher's key expansion. State columns
// are little-endian 32-bit words: byte 0 of a column (row 0) is bits 0-7.

#include <array>
#include <cstring>

#include "dbengine/storage/cipher/RijndaelRounds.h"

namespace dbengine::rijndael {

namespace {

// Doubles x in GF(2^8): a left shift, reduced by 0x1B when the top bit falls out. Example: 0x80
// gives 0x1B, 0x57 gives 0xAE.
constexpr uint8_t XTime(uint8_t x) {
  return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication in GF(2^8): for each set bit of b the current a is XORed in, then a
// is doubled. Example: GMul(a, 3) equals a ^ XTime(a).
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// Evaluated at compile time: each byte's multiplicative inverse is found by trying every y (0
// keeps inverse 0), then the affine step XORs 0x63 with the inverse and its left rotations by 1 to
// 4 bits. Example: s[0] = 0x63, since the inverse of 0 is taken as 0.
constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t inv = 0;
    if (x)
      for (int y = 1; y < 256; ++y)
        if (GMul(uint8_t(x), uint8_t(y)) == 1) {
          inv = uint8_t(y);
          break;
        }
    uint8_t b = inv, r = 0x63;
    for (int k = 0; k < 5; ++k) {
      r ^= b;
      b = uint8_t((b << 1) | (b >> 7));
    }
    s[x] = r;
  }
  return s;
}

constexpr std::array<uint8_t, 256> kS = MakeSBox();

// The S-box is a permutation, so writing each x at index kS[x] fills every entry of the inverse.
constexpr std::array<uint8_t, 256> MakeInvSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[kS[x]] = uint8_t(x);
  return s;
}

constexpr std::array<uint8_t, 256> kSi = MakeInvSBox();

// s must lie in 1 to 31; callers pass only 8, 16 and 24.
constexpr uint32_t Rotl(uint32_t v, int s) {
  return (v << s) | (v >> (32 - s));
}

struct Tables {
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

// Te[0][x] is the MixColumns column of S-box output s, row 0 in the low byte: (2s, s, s, 3s).
// Te[k] is that word rotated left by 8k bits, moving each coefficient down k rows, so one lookup
// per state byte does SubBytes and MixColumns together. Td does the same with the inverse S-box
// and coefficients 14, 9, 13, 11.
constexpr Tables MakeTables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kS[x];
    uint32_t e =
        uint32_t(GMul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(GMul(s, 3)) << 24;
    uint8_t si = kSi[x];
    uint32_t d = uint32_t(GMul(si, 14)) | uint32_t(GMul(si, 9)) << 8 |
                 uint32_t(GMul(si, 13)) << 16 | uint32_t(GMul(si, 11)) << 24;
    t.Te[0][x] = e;
    t.Td[0][x] = d;
    for (int k = 1; k < 4; ++k) {
      t.Te[k][x] = Rotl(e, 8 * k);
      t.Td[k][x] = Rotl(d, 8 * k);
    }
  }
  return t;
}

constexpr Tables kT = MakeTables();

// memcpy moves four bytes at any alignment in host byte order; on a little-endian host byte 0
// lands in bits 0-7.
inline uint32_t Load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Runs each byte of w through the S-box, keeping its position.
uint32_t SubWord(uint32_t w) {
  return uint32_t(kS[w & 0xFF]) | uint32_t(kS[(w >> 8) & 0xFF]) << 8 |
         uint32_t(kS[(w >> 16) & 0xFF]) << 16 | uint32_t(kS[w >> 24]) << 24;
}

// Td bakes in the inverse S-box, so feeding it kS of each byte cancels that out: Td[0][kS[b]] uses
// kSi[kS[b]] = b, and the XOR of the four lookups is InvMixColumns of w alone, as the decryption
// key schedule needs.
uint32_t InvMixColumn(uint32_t w) {
  return kT.Td[0][kS[w & 0xFF]] ^ kT.Td[1][kS[(w >> 8) & 0xFF]] ^ kT.Td[2][kS[(w >> 16) & 0xFF]] ^
         kT.Td[3][kS[w >> 24]];
}

// Output column c takes row r from column (c + r) mod 4, which is ShiftRows: t1 reads row 0 of s1,
// row 1 of s2, row 2 of s3 and row 3 of s0. Round keys are read at K + 16 r, so K must hold Rounds
// + 1 keys.
void PEncodeBlock(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out) {
  const auto& Te = kT.Te;
  uint32_t s0 = Load(In) ^ Load(K), s1 = Load(In + 4) ^ Load(K + 4);
  uint32_t s2 = Load(In + 8) ^ Load(K + 8), s3 = Load(In + 12) ^ Load(K + 12);
  for (int r = 1; r < Rounds; ++r) {
    const uint8_t* k = K + 16 * r;
    uint32_t t0 = Te[0][s0 & 0xFF] ^ Te[1][(s1 >> 8) & 0xFF] ^ Te[2][(s2 >> 16) & 0xFF] ^
                  Te[3][s3 >> 24] ^ Load(k);
    uint32_t t1 = Te[0][s1 & 0xFF] ^ Te[1][(s2 >> 8) & 0xFF] ^ Te[2][(s3 >> 16) & 0xFF] ^
                  Te[3][s0 >> 24] ^ Load(k + 4);
    uint32_t t2 = Te[0][s2 & 0xFF] ^ Te[1][(s3 >> 8) & 0xFF] ^ Te[2][(s0 >> 16) & 0xFF] ^
                  Te[3][s1 >> 24] ^ Load(k + 8);
    uint32_t t3 = Te[0][s3 & 0xFF] ^ Te[1][(s0 >> 8) & 0xFF] ^ Te[2][(s1 >> 16) & 0xFF] ^
                  Te[3][s2 >> 24] ^ Load(k + 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  // The last round has no MixColumns, so it uses the plain S-box with the same row shifts and
  // round key number Rounds.
  const uint8_t* k = K + 16 * Rounds;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(kS[a & 0xFF]) | uint32_t(kS[(b >> 8) & 0xFF]) << 8 |
           uint32_t(kS[(c >> 16) & 0xFF]) << 16 | uint32_t(kS[d >> 24]) << 24;
  };
  Store(Out, last(s0, s1, s2, s3) ^ Load(k));
  Store(Out + 4, last(s1, s2, s3, s0) ^ Load(k + 4));
  Store(Out + 8, last(s2, s3, s0, s1) ^ Load(k + 8));
  Store(Out + 12, last(s3, s0, s1, s2) ^ Load(k + 12));
}

// Equivalent inverse cipher: keys run from Rounds down to 0, and inverse ShiftRows takes row r
// from column (c - r) mod 4, so t0 reads row 1 of s3 and row 3 of s1; the inner keys must already
// carry InvMixColumns.
void PDecodeBlock(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out) {
  const auto& Td = kT.Td;
  const uint8_t* k = K + 16 * Rounds;
  uint32_t s0 = Load(In) ^ Load(k), s1 = Load(In + 4) ^ Load(k + 4);
  uint32_t s2 = Load(In + 8) ^ Load(k + 8), s3 = Load(In + 12) ^ Load(k + 12);
  for (int r = Rounds - 1; r >= 1; --r) {
    k = K + 16 * r;
    uint32_t t0 = Td[0][s0 & 0xFF] ^ Td[1][(s3 >> 8) & 0xFF] ^ Td[2][(s2 >> 16) & 0xFF] ^
                  Td[3][s1 >> 24] ^ Load(k);
    uint32_t t1 = Td[0][s1 & 0xFF] ^ Td[1][(s0 >> 8) & 0xFF] ^ Td[2][(s3 >> 16) & 0xFF] ^
                  Td[3][s2 >> 24] ^ Load(k + 4);
    uint32_t t2 = Td[0][s2 & 0xFF] ^ Td[1][(s1 >> 8) & 0xFF] ^ Td[2][(s0 >> 16) & 0xFF] ^
                  Td[3][s3 >> 24] ^ Load(k + 8);
    uint32_t t3 = Td[0][s3 & 0xFF] ^ Td[1][(s2 >> 8) & 0xFF] ^ Td[2][(s1 >> 16) & 0xFF] ^
                  Td[3][s0 >> 24] ^ Load(k + 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(kSi[a & 0xFF]) | uint32_t(kSi[(b >> 8) & 0xFF]) << 8 |
           uint32_t(kSi[(c >> 16) & 0xFF]) << 16 | uint32_t(kSi[d >> 24]) << 24;
  };
  Store(Out, last(s0, s3, s2, s1) ^ Load(K));
  Store(Out + 4, last(s1, s0, s3, s2) ^ Load(K + 4));
  Store(Out + 8, last(s2, s1, s0, s3) ^ Load(K + 8));
  Store(Out + 12, last(s3, s2, s1, s0) ^ Load(K + 12));
}

void Xor16(uint8_t* d, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) d[i] = a[i] ^ b[i];
}

// t carries the block through encryption, so In and Out may be the same buffer; in Cts mode F
// collects the XOR of every ciphertext so far, in CBC it is the last one.
void PEncodeChain(const uint8_t* K, int Rounds, bool Cts, uint8_t* F, const uint8_t* In,
                  uint8_t* Out, size_t Blocks) {
  uint8_t t[16];
  for (size_t i = 0; i < Blocks; ++i, In += 16, Out += 16) {
    Xor16(t, In, F);
    PEncodeBlock(K, Rounds, t, t);
    std::memcpy(Out, t, 16);
    if (Cts)
      Xor16(F, F, t);
    else
      std::memcpy(F, t, 16);
  }
}

// The ciphertext is copied to c before Out is written, because with In == Out the XOR into Out
// would destroy the ciphertext the feedback update needs.
void PDecodeChain(const uint8_t* K, int Rounds, bool Cts, uint8_t* F, const uint8_t* In,
                  uint8_t* Out, size_t Blocks) {
  uint8_t c[16], t[16];
  for (size_t i = 0; i < Blocks; ++i, In += 16, Out += 16) {
    std::memcpy(c, In, 16);
    PDecodeBlock(K, Rounds, c, t);
    Xor16(Out, t, F);
    if (Cts)
      Xor16(F, F, c);
    else
      std::memcpy(F, c, 16);
  }
}

void PEncodeEcb(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  for (size_t i = 0; i < Blocks; ++i) PEncodeBlock(K, Rounds, In + 16 * i, Out + 16 * i);
}

void PDecodeEcb(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  for (size_t i = 0; i < Blocks; ++i) PDecodeBlock(K, Rounds, In + 16 * i, Out + 16 * i);
}

const RoundFunctions kPortable = {"portable",   PEncodeBlock, PDecodeBlock, PEncodeChain,
                                  PDecodeChain, PEncodeEcb,   PDecodeEcb};

}  // namespace

const RoundFunctions& PortableRounds() {
  return kPortable;
}

const uint8_t* SBox() {
  return kS.data();
}
const uint8_t* InvSBox() {
  return kSi.data();
}

// nk is the key length in words (Rounds 10, 12 and 14 give 4, 6 and 8) and total the round-key
// words, 44, 52 or 60, which w holds. tk keeps the latest nk words, each pass derives nk new ones,
// and store copies them out, stopping at total. Example: Rounds = 12 starts with 6 words and needs
// 8 passes, the last cut from 6 words to 4 to reach 52.
void ExpandKey(const uint8_t* Key, int Rounds, uint8_t* EncKeys, uint8_t* DecKeys) {
  const int nk = Rounds - 6;
  const int total = 4 * (Rounds + 1);
  uint32_t tk[8];
  for (int j = 0; j < nk; ++j) tk[j] = Load(Key + 4 * j);
  uint32_t w[60];
  int t = 0;
  auto store = [&] {
    for (int j = 0; j < nk && t < total; ++j) w[t++] = tk[j];
  };
  store();
  // rcon doubles each pass: 1, 2, 4 up to 0x80, then 0x1B and 0x36 for the ninth and tenth pass,
  // the most any round count needs.
  uint8_t rcon = 1;
  while (t < total) {
    // RotWord moves byte 1 to the front: a right rotation of the LE word.
    tk[0] ^= SubWord(Rotl(tk[nk - 1], 24)) ^ rcon;
    rcon = XTime(rcon);
    if (nk != 8) {
      for (int j = 1; j < nk; ++j) tk[j] ^= tk[j - 1];
    } else {
      // This cipher's own 256-bit schedule: the first chaining pass runs over
      // all eight words before the SubWord step, unlike FIPS-197 AES-256.
      for (int j = 1; j < 8; ++j) tk[j] ^= tk[j - 1];
      tk[4] ^= SubWord(tk[3]);
      for (int j = 5; j < 8; ++j) tk[j] ^= tk[j - 1];
    }
    store();
  }
  for (int i = 0; i < total; ++i) Store(EncKeys + 4 * i, w[i]);
  // Words 0-3 and the last four stay unchanged; the inner round keys get InvMixColumns for the
  // equivalent inverse cipher. Example: Rounds = 10 transforms words 4 to 39.
  for (int i = 0; i < total; ++i) {
    bool inner = i >= 4 && i < 4 * Rounds;
    Store(DecKeys + 4 * i, inner ? InvMixColumn(w[i]) : w[i]);
  }
  // explicit_bzero clears the key material in the temporaries and, unlike a plain memset, is not
  // dropped as a dead store.
  explicit_bzero(w, sizeof w);
  explicit_bzero(tk, sizeof tk);
}

}  // namespace dbengine::rijndael
