/*
 * Checks that TPageCipherCache encodes and decodes each buffer exactly as the free functions
 * EncodeUnderPhrase and DecodeUnderPhrase do. It switches phrases between buffers and repeats
 * every phrase over three rounds, and it checks that an empty phrase raises platform::Exception.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dbengine/storage/container/PageCipher.h"

namespace dbengine {
namespace {

// Byte i is seed + i * 31 truncated to 8 bits, so seed 1 gives 1, 32, 63, 94. Each buffer in a run
// gets a fresh seed and so different contents.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

// The cached key schedule must code every buffer exactly as a fresh cipher
// object does, whatever was coded before under the same or other phrases.
TEST(TPageCipherCacheTest, CodesLikeAFreshCipherPerBuffer) {
  const std::string pageKey("\x01\x02\x03 thirty-two bytes of page key..\0", 33);
  // pageKey comes back as the last phrase after two other phrases, so the cache meets a phrase it
  // has already coded.
  const std::string phrases[] = {pageKey, "file password", "x", pageKey};
  // The sizes run from a full 4064-byte buffer down to a single byte, and some of them are not
  // multiples of 16.
  const size_t sizes[] = {4064, 3584, 512, 100, 17, 16, 1};
  TPageCipherCache cache(2);
  int seed = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& phrase : phrases) {
      for (size_t size : sizes) {
        auto plain = Pattern(size, static_cast<uint8_t>(++seed));
        auto fresh = plain, cached = plain;
        EncodeUnderPhrase(fresh.data(), static_cast<int32_t>(size), phrase);
        cache.Encode(cached.data(), static_cast<int32_t>(size), phrase);
        ASSERT_EQ(cached, fresh) << "size " << size;
        EXPECT_NE(cached, plain);
        cache.Decode(cached.data(), static_cast<int32_t>(size), phrase);
        ASSERT_EQ(cached, plain) << "size " << size;
        DecodeUnderPhrase(fresh.data(), static_cast<int32_t>(size), phrase);
        ASSERT_EQ(fresh, plain);
      }
    }
  }
}

TEST(TPageCipherCacheTest, EmptyPhraseRaises) {
  TPageCipherCache cache;
  uint8_t b[16] = {};
  EXPECT_THROW(cache.Encode(b, 16, ""), platform::Exception);
}

}  // namespace
}  // namespace dbengine
