#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/SystemSeam.h"
#include "platform/tests/FakeSystemSeam.h"

namespace platform {
namespace {

using testing::TFakeSystemSeam;

TEST(SystemSeam, DefaultSeamAsksTheSystem) {
  TSystemSeam& seam = SystemSeam();
  EXPECT_GT(seam.AvailablePhysicalMemory(), 0u);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LE(std::llabs(seam.UnixTime() - now), 2);
  const std::uint32_t first = seam.TickCount();
  // Unsigned difference: correct across the 2^32 wrap too.
  EXPECT_LT(static_cast<std::uint32_t>(seam.TickCount() - first), 60000u);
}

TEST(SystemSeam, RandomBytesFillTheWholeBuffer) {
  // Large enough that getrandom may return it in pieces; two draws differ.
  std::vector<std::uint8_t> a(1 << 20, 0), b(1 << 20, 0);
  SystemSeam().RandomBytes(a.data(), a.size());
  SystemSeam().RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // An unfilled tail would stay zero; a random megabyte has every byte value
  // near 4096 times, so a zero run of 64 bytes at its end means a short fill.
  EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), [](std::uint8_t x) { return x == 0; }));
  SystemSeam().RandomBytes(nullptr, 0);
}

TEST(SystemSeam, GuardInstallsAndRestoresNested) {
  TSystemSeam* const system = &SystemSeam();
  TFakeSystemSeam outer, inner;
  outer.Time = 111;
  inner.Time = 222;
  {
    TScopedSystemSeam installOuter(outer);
    EXPECT_EQ(SystemSeam().UnixTime(), 111);
    {
      TScopedSystemSeam installInner(inner);
      EXPECT_EQ(&SystemSeam(), &inner);
      EXPECT_EQ(SystemSeam().UnixTime(), 222);
    }
    EXPECT_EQ(&SystemSeam(), &outer);
  }
  EXPECT_EQ(&SystemSeam(), system);
}

TEST(SystemSeam, MemoryIsSaturatedTo32Bits) {
  const struct {
    std::uint64_t bytes;
    std::uint32_t seen;
  } cases[] = {
      {0, 0},
      {3'000'000'000ull, 3'000'000'000u},
      {0xFFFFFFFFull, 0xFFFFFFFFu},
      {0x100000000ull, 0xFFFFFFFFu},  // a plain cast would give 0
      {5ull << 30, 0xFFFFFFFFu},      // and this 1 GiB
  };
  TFakeSystemSeam fake;
  TScopedSystemSeam install(fake);
  for (const auto& c : cases) {
    fake.Memory = c.bytes;
    EXPECT_EQ(AvailablePhysicalMemory32(), c.seen) << c.bytes;
  }
}

TEST(SystemSeam, FakeRandomIsRepeatable) {
  TFakeSystemSeam a, b;
  std::uint8_t x[32], y[32];
  a.RandomBytes(x, sizeof x);
  b.RandomBytes(y, sizeof y);
  EXPECT_TRUE(std::equal(x, x + 32, y));
}

}  // namespace
}  // namespace platform
