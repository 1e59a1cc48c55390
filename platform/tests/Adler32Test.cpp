// Adler-32 exactly as zlib takes it, zlib's own adler32 the oracle.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Adler32.h"

namespace platform {
namespace {

std::uint32_t ZlibAdler32(std::uint32_t from, std::string_view b) {
  return static_cast<std::uint32_t>(
      adler32(from, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Whatever the length (around the 32-byte steps and the 5 552 bytes after
// which the sums are reduced), the bytes (all 0xFF makes the largest sums),
// the check it goes on from and where the bytes start.
TEST(Adler32, IsZlibsForEveryLengthStartAndCheckBefore) {
  std::mt19937 rng(3);
  // Room for the longest length from the furthest start.
  constexpr std::size_t kRoom = 300000 + 16;
  std::string random(kRoom, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  const std::string full(kRoom, '\xFF');
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (std::size_t n : {5535, 5536, 5537, 5551, 5552, 5553, 5568, 11072, 11104, 65536, 299999})
    lengths.push_back(n);
  const std::string* const texts[] = {&random, &full};
  for (const std::string* bytes : texts)
    for (const std::size_t n : lengths)
      for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{15}})
        for (const std::uint32_t from : {1u, 0xFFF0FFF0u, 0x12345678u % 65521u * 65536u + 77u}) {
          const std::string_view b(bytes->data() + at, n);
          ASSERT_EQ(Adler32(from, b.data(), b.size()), ZlibAdler32(from, b))
              << n << " bytes from " << at << ", check " << from;
        }
}

// However the bytes are cut into pieces (a BLOB header image is checked as
// it is inflated, piece by piece).
TEST(Adler32, IsZlibsHoweverTheBytesAreCut) {
  std::string bytes(70000, '\0');
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  const std::string ones(70000, '\xFF');  // the largest sums
  const std::string* const texts[] = {&bytes, &ones};
  for (const std::string* data : texts)
    for (const std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 5551, 5552, 5553, 5552 * 2 + 17, 70000}) {
      SCOPED_TRACE(size);
      const std::uint32_t expected = ZlibAdler32(1, std::string_view(*data).substr(0, size));
      EXPECT_EQ(Adler32(1, data->data(), size), expected);
      for (const std::size_t piece : {1, 7, 16, 100, 5552}) {
        std::uint32_t adler = 1;
        for (std::size_t at = 0; at < size; at += piece)
          adler = Adler32(adler, data->data() + at, std::min(piece, size - at));
        EXPECT_EQ(adler, expected) << piece;
      }
    }
}

}  // namespace
}  // namespace platform
