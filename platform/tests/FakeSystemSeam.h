#pragma once
// A system seam whose figures the test sets: memory, tick count and wall clock
// are plain fields, and the "random" bytes are a repeatable sequence from a seed.
// Install it with platform::TScopedSystemSeam for the span of a test.

#include <cstddef>
#include <cstdint>

#include "platform/SystemSeam.h"

namespace platform::testing {

class TFakeSystemSeam : public TSystemSeam {
 public:
  std::uint64_t Memory = 1ull << 30;
  std::uint32_t Tick = 0;
  std::int64_t Time = 1700000000;  // 2023-11-14 22:13:20 UTC
  std::uint32_t RandomState = 1;
  std::size_t RandomCalls = 0;

  std::uint64_t AvailablePhysicalMemory() override { return Memory; }
  std::uint32_t TickCount() override { return Tick; }
  std::int64_t UnixTime() override { return Time; }
  void RandomBytes(void* buf, std::size_t n) override {
    ++RandomCalls;
    auto* out = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < n; ++i) {
      // xorshift32: cheap, repeatable and covering every byte value.
      RandomState ^= RandomState << 13;
      RandomState ^= RandomState >> 17;
      RandomState ^= RandomState << 5;
      out[i] = static_cast<unsigned char>(RandomState >> 24);
    }
  }
};

}  // namespace platform::testing
