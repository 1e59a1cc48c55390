#include "platform/Adler32.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

constexpr std::uint32_t kAdlerBase = 65521;
// The most bytes whose sums fit 32 bits before they are reduced (zlib's NMAX).
constexpr std::size_t kAdlerMostUnreduced = 5552;

std::uint32_t AdlerScalar(std::uint32_t adler, const unsigned char* p, std::size_t n) {
  std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (n > 0) {
    std::size_t k = std::min(n, kAdlerMostUnreduced);
    n -= k;
    for (; k > 0; --k) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kAdlerBase;
    s2 %= kAdlerBase;
  }
  return (s2 << 16) | s1;
}

#if defined(__x86_64__) || defined(__i386__)
// 32 bytes a step: the byte sums by _mm_sad_epu8, the sums weighted by their
// distance from the end of the step by _mm_maddubs_epi16. A body's text of
// 28 KB took about 10 us through zlib's adler32, a tenth of its deflate.
__attribute__((target("ssse3"))) std::uint32_t AdlerSsse3(std::uint32_t adler,
                                                         const unsigned char* p, std::size_t n) {
  constexpr std::size_t kStep = 32;
  std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  std::size_t steps = n / kStep;
  n -= steps * kStep;
  const __m128i weights1 = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weights2 = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  while (steps > 0) {
    std::size_t k = std::min(steps, kAdlerMostUnreduced / kStep);
    steps -= k;
    // s1 as it stood before each step, summed: s2 gains 32 times each.
    __m128i before = _mm_cvtsi32_si128(static_cast<int>(s1 * k));
    __m128i sum1 = zero;
    __m128i sum2 = _mm_cvtsi32_si128(static_cast<int>(s2));
    for (; k > 0; --k, p += kStep) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      before = _mm_add_epi32(before, sum1);
      sum1 = _mm_add_epi32(sum1, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
      sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(a, weights1), ones));
      sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(b, weights2), ones));
    }
    sum2 = _mm_add_epi32(sum2, _mm_slli_epi32(before, 5));
    const auto total = [](__m128i v) {
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
      return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    };
    s1 = (s1 + total(sum1)) % kAdlerBase;
    s2 = total(sum2) % kAdlerBase;
  }
  return AdlerScalar((s2 << 16) | s1, p, n);
}
#endif

}  // namespace

std::uint32_t Adler32(std::uint32_t adler, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return AdlerSsse3(adler, p, size);
#endif
  return AdlerScalar(adler, p, size);
}

}  // namespace platform
