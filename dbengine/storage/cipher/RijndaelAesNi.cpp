// Rijndael rounds on the processor's AES instructions over this cipher's own
// expanded round keys (the rounds are standard; only the 256-bit key
// schedule is not). Built for any x86-64 target; the functions carry their own
// target attribute and are reached only after a run-time CPU check.

#include <atomic>

#include "dbengine/storage/cipher/RijndaelRounds.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <wmmintrin.h>
// Defined on 32-bit and 64-bit x86 alike; on any other target AesNiRounds returns null and the
// portable rounds are used.
#define QUILL_AESNI 1
#define QUILL_AES_TARGET __attribute__((target("aes,sse4.1")))
#endif

namespace dbengine::rijndael {

#ifdef QUILL_AESNI
namespace {

// Holds all NR + 1 round keys as 16-byte vectors, copied from the flat key buffer with unaligned
// loads, so the key bytes need no 16-byte alignment; each entry point builds one per call, so keys
// are read once per call, not once per block.
template <int NR>
struct Keys {
  __m128i k[NR + 1];
  QUILL_AES_TARGET explicit Keys(const uint8_t* p) {
    for (int i = 0; i <= NR; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + i);
  }
};

// Encrypts one block: XOR with round key 0, NR - 1 full rounds, then a last round without
// MixColumns using key NR; for NR = 10 that is keys 0, then 1 to 9, then 10.
template <int NR>
QUILL_AES_TARGET inline __m128i Enc(const Keys<NR>& K, __m128i s) {
  s = _mm_xor_si128(s, K.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) s = _mm_aesenc_si128(s, K.k[r]);
  return _mm_aesenclast_si128(s, K.k[NR]);
}

// Runs the equivalent inverse cipher: keys are used from NR down to 0, and aesdec expects the
// inner keys to carry InvMixColumns already, as ExpandKey's decryption keys do, so K here must be
// those keys.
template <int NR>
QUILL_AES_TARGET inline __m128i Dec(const Keys<NR>& K, __m128i s) {
  s = _mm_xor_si128(s, K.k[NR]);
#pragma GCC unroll 14
  for (int r = NR - 1; r >= 1; --r) s = _mm_aesdec_si128(s, K.k[r]);
  return _mm_aesdeclast_si128(s, K.k[0]);
}

// Four independent blocks at once keep the AES unit's pipeline full.
template <int NR>
QUILL_AES_TARGET inline void Dec4(const Keys<NR>& K, __m128i& a, __m128i& b, __m128i& c,
                                  __m128i& d) {
  a = _mm_xor_si128(a, K.k[NR]);
  b = _mm_xor_si128(b, K.k[NR]);
  c = _mm_xor_si128(c, K.k[NR]);
  d = _mm_xor_si128(d, K.k[NR]);
#pragma GCC unroll 14
  for (int r = NR - 1; r >= 1; --r) {
    a = _mm_aesdec_si128(a, K.k[r]);
    b = _mm_aesdec_si128(b, K.k[r]);
    c = _mm_aesdec_si128(c, K.k[r]);
    d = _mm_aesdec_si128(d, K.k[r]);
  }
  a = _mm_aesdeclast_si128(a, K.k[0]);
  b = _mm_aesdeclast_si128(b, K.k[0]);
  c = _mm_aesdeclast_si128(c, K.k[0]);
  d = _mm_aesdeclast_si128(d, K.k[0]);
}

// Same interleaving as Dec4, for encryption; only ECB uses it, since chained encryption needs each
// ciphertext before the next block can start.
template <int NR>
QUILL_AES_TARGET inline void Enc4(const Keys<NR>& K, __m128i& a, __m128i& b, __m128i& c,
                                  __m128i& d) {
  a = _mm_xor_si128(a, K.k[0]);
  b = _mm_xor_si128(b, K.k[0]);
  c = _mm_xor_si128(c, K.k[0]);
  d = _mm_xor_si128(d, K.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) {
    a = _mm_aesenc_si128(a, K.k[r]);
    b = _mm_aesenc_si128(b, K.k[r]);
    c = _mm_aesenc_si128(c, K.k[r]);
    d = _mm_aesenc_si128(d, K.k[r]);
  }
  a = _mm_aesenclast_si128(a, K.k[NR]);
  b = _mm_aesenclast_si128(b, K.k[NR]);
  c = _mm_aesenclast_si128(c, K.k[NR]);
  d = _mm_aesenclast_si128(d, K.k[NR]);
}

// Unaligned 16-byte load and store, so In, Out and Feedback may sit at any address.
QUILL_AES_TARGET inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QUILL_AES_TARGET inline void StoreU(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int NR>
QUILL_AES_TARGET void EncodeBlockT(const uint8_t* K, const uint8_t* In, uint8_t* Out) {
  Keys<NR> keys(K);
  StoreU(Out, Enc(keys, LoadU(In)));
}

template <int NR>
QUILL_AES_TARGET void DecodeBlockT(const uint8_t* K, const uint8_t* In, uint8_t* Out) {
  Keys<NR> keys(K);
  StoreU(Out, Dec(keys, LoadU(In)));
}

// Each block's input depends on the previous ciphertext through f, so encryption runs one block at
// a time; each input block is read before its output is written, so In may equal Out. Example with
// Cts and two blocks: C0 = E(P0 ^ F), C1 = E(P1 ^ F ^ C0), and Feedback ends as F ^ C0 ^ C1.
template <int NR>
QUILL_AES_TARGET void EncodeChainT(const uint8_t* K, bool Cts, uint8_t* Feedback, const uint8_t* In,
                                   uint8_t* Out, size_t Blocks) {
  Keys<NR> keys(K);
  __m128i f = LoadU(Feedback);
  if (Cts) {
    for (size_t i = 0; i < Blocks; ++i) {
      __m128i c = Enc(keys, _mm_xor_si128(LoadU(In + 16 * i), f));
      StoreU(Out + 16 * i, c);
      f = _mm_xor_si128(f, c);
    }
  } else {
    for (size_t i = 0; i < Blocks; ++i) {
      f = Enc(keys, _mm_xor_si128(LoadU(In + 16 * i), f));
      StoreU(Out + 16 * i, f);
    }
  }
  // Writing f back lets the next call continue the chain where this one stopped.
  StoreU(Feedback, f);
}

template <int NR>
QUILL_AES_TARGET void DecodeChainT(const uint8_t* K, bool Cts, uint8_t* Feedback, const uint8_t* In,
                                   uint8_t* Out, size_t Blocks) {
  Keys<NR> keys(K);
  __m128i f = LoadU(Feedback);
  size_t i = 0;
  // The feedback of every block follows from the ciphertext alone, so four
  // blocks decrypt side by side.
  for (; i + 4 <= Blocks; i += 4) {
    // All four ciphertext blocks are loaded before any output is stored, which keeps In == Out
    // working.
    __m128i c0 = LoadU(In + 16 * i), c1 = LoadU(In + 16 * i + 16);
    __m128i c2 = LoadU(In + 16 * i + 32), c3 = LoadU(In + 16 * i + 48);
    // f0 to f3 are the feedback values blocks i to i + 3 were encrypted with: in Cts mode the
    // running XOR of the feedback and all earlier ciphertexts, in CBC the previous ciphertext.
    __m128i f0 = f, f1, f2, f3;
    if (Cts) {
      f1 = _mm_xor_si128(f0, c0);
      f2 = _mm_xor_si128(f1, c1);
      f3 = _mm_xor_si128(f2, c2);
      f = _mm_xor_si128(f3, c3);
    } else {
      f1 = c0, f2 = c1, f3 = c2, f = c3;
    }
    __m128i p0 = c0, p1 = c1, p2 = c2, p3 = c3;
    Dec4(keys, p0, p1, p2, p3);
    StoreU(Out + 16 * i, _mm_xor_si128(p0, f0));
    StoreU(Out + 16 * i + 16, _mm_xor_si128(p1, f1));
    StoreU(Out + 16 * i + 32, _mm_xor_si128(p2, f2));
    StoreU(Out + 16 * i + 48, _mm_xor_si128(p3, f3));
  }
  // The remaining 0 to 3 blocks go singly; c stays in a register, so the feedback update sees the
  // ciphertext even after Out has overwritten In.
  for (; i < Blocks; ++i) {
    __m128i c = LoadU(In + 16 * i);
    StoreU(Out + 16 * i, _mm_xor_si128(Dec(keys, c), f));
    f = Cts ? _mm_xor_si128(f, c) : c;
  }
  StoreU(Feedback, f);
}

// ECB has no chaining, so both directions take the four-block path. Example: Blocks = 6 runs
// blocks 0-3 together, then blocks 4 and 5 singly.
template <int NR, bool Encode>
QUILL_AES_TARGET void CodeEcbT(const uint8_t* K, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  Keys<NR> keys(K);
  size_t i = 0;
  for (; i + 4 <= Blocks; i += 4) {
    __m128i a = LoadU(In + 16 * i), b = LoadU(In + 16 * i + 16);
    __m128i c = LoadU(In + 16 * i + 32), d = LoadU(In + 16 * i + 48);
    if constexpr (Encode)
      Enc4(keys, a, b, c, d);
    else
      Dec4(keys, a, b, c, d);
    StoreU(Out + 16 * i, a);
    StoreU(Out + 16 * i + 16, b);
    StoreU(Out + 16 * i + 32, c);
    StoreU(Out + 16 * i + 48, d);
  }
  for (; i < Blocks; ++i) {
    __m128i s = LoadU(In + 16 * i);
    StoreU(Out + 16 * i, Encode ? Enc(keys, s) : Dec(keys, s));
  }
}

template <int NR>
QUILL_AES_TARGET void EncodeEcbT(const uint8_t* K, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  CodeEcbT<NR, true>(K, In, Out, Blocks);
}

template <int NR>
QUILL_AES_TARGET void DecodeEcbT(const uint8_t* K, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  CodeEcbT<NR, false>(K, In, Out, Blocks);
}

// Turns the run-time round count into a template argument: 10 and 12 get their own instantiation,
// and every other value, 14 included, runs 14 rounds. Needs a local named Rounds in the calling
// function.
#define QUILL_DISPATCH(fn, ...)   \
  switch (Rounds) {               \
    case 10:                      \
      return fn<10>(__VA_ARGS__); \
    case 12:                      \
      return fn<12>(__VA_ARGS__); \
    default:                      \
      return fn<14>(__VA_ARGS__); \
  }

void EncodeBlock(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out) {
  QUILL_DISPATCH(EncodeBlockT, K, In, Out)
}
void DecodeBlock(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out) {
  QUILL_DISPATCH(DecodeBlockT, K, In, Out)
}
void EncodeChain(const uint8_t* K, int Rounds, bool Cts, uint8_t* F, const uint8_t* In,
                 uint8_t* Out, size_t Blocks) {
  QUILL_DISPATCH(EncodeChainT, K, Cts, F, In, Out, Blocks)
}
void DecodeChain(const uint8_t* K, int Rounds, bool Cts, uint8_t* F, const uint8_t* In,
                 uint8_t* Out, size_t Blocks) {
  QUILL_DISPATCH(DecodeChainT, K, Cts, F, In, Out, Blocks)
}
void EncodeEcb(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  QUILL_DISPATCH(EncodeEcbT, K, In, Out, Blocks)
}
void DecodeEcb(const uint8_t* K, int Rounds, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  QUILL_DISPATCH(DecodeEcbT, K, In, Out, Blocks)
}

const RoundFunctions kAesNi = {"aes-ni",    EncodeBlock, DecodeBlock, EncodeChain,
                               DecodeChain, EncodeEcb,   DecodeEcb};

}  // namespace
#endif

const RoundFunctions* AesNiRounds() {
#ifdef QUILL_AESNI
  // The CPU check runs once, on the first call, and the static keeps the answer; both features
  // tested match the target attribute the functions are compiled with.
  static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return available ? &kAesNi : nullptr;
#else
  return nullptr;
#endif
}

namespace {

// Chosen on first use: the AES-instruction table when the processor supports it, else the portable
// one; SetActiveRounds may replace it later.
std::atomic<const RoundFunctions*>& Active() {
  static std::atomic<const RoundFunctions*> active{AesNiRounds() ? AesNiRounds()
                                                                 : &PortableRounds()};
  return active;
}

}  // namespace

const RoundFunctions& ActiveRounds() {
  // Returns the table current at the call; a later SetActiveRounds does not change a reference
  // already handed out.
  return *Active().load(std::memory_order_relaxed);
}

void SetActiveRounds(const RoundFunctions& Rounds) {
  // Only the address is stored, so Rounds has to outlive every later ActiveRounds call.
  Active().store(&Rounds);
}

}  // namespace dbengine::rijndael
