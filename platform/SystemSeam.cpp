#include "platform/SystemSeam.h"

#include <sys/random.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>

#include "platform/Exception.h"

namespace platform {
namespace {

// MemAvailable counts reclaimable caches too, which is what "free for us" means;
// kernels before 3.14 lack it, hence the sysinfo figure.
std::uint64_t MemAvailableFromProc() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

class TDefaultSystemSeam final : public TSystemSeam {
  static constexpr std::int64_t kFigureMilliseconds = 1000;
  static std::int64_t CoarseMilliseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return -1;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  // The last figure and when it was read (-1: never); a reader that races
  // a refresh answers either figure, both of them read within the second.
  std::atomic<std::uint64_t> FBytes{0};
  std::atomic<std::int64_t> FReadAt{-1};

 public:
  // The figure read within the last second is answered again: every table
  // open sizes two caches by it, and the kernel makes the whole of
  // /proc/meminfo for each read (a tenth of a millisecond or more on a busy
  // machine, twice per open). What is free does not matter finer than that.
  std::uint64_t AvailablePhysicalMemory() override {
    const std::int64_t now = CoarseMilliseconds();
    const std::int64_t at = FReadAt.load(std::memory_order_acquire);
    if (at >= 0 && now - at >= 0 && now - at < kFigureMilliseconds)
      return FBytes.load(std::memory_order_relaxed);
    std::uint64_t bytes = MemAvailableFromProc();
    if (bytes == 0) {
      struct sysinfo info {};
      if (::sysinfo(&info) != 0) return 0;
      bytes = (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
    }
    FBytes.store(bytes, std::memory_order_relaxed);
    FReadAt.store(now, std::memory_order_release);
    return bytes;
  }

  // The coarse monotonic clock: a few milliseconds of resolution, as the
  // system tick count has, read from memory without a hardware counter. The
  // record cache reads the tick on every record access.
  std::uint32_t TickCount() override {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
      return static_cast<std::uint32_t>(ms.count());
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
  }

  std::int64_t UnixTime() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  void RandomBytes(void* buf, std::size_t n) override {
    auto* out = static_cast<unsigned char*>(buf);
    while (n > 0) {
      // Large requests may come back short; a signal may interrupt the wait for entropy.
      const ssize_t got = ::getrandom(out, n, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw Exception(std::string("No secure random source: ") + std::strerror(errno));
      }
      out += got;
      n -= static_cast<std::size_t>(got);
    }
  }
};

TDefaultSystemSeam gDefaultSeam;
std::atomic<TSystemSeam*> gSeam{&gDefaultSeam};

}  // namespace

TSystemSeam& SystemSeam() {
  return *gSeam.load(std::memory_order_acquire);
}

TScopedSystemSeam::TScopedSystemSeam(TSystemSeam& seam)
    : FPrevious(gSeam.exchange(&seam, std::memory_order_acq_rel)) {}

TScopedSystemSeam::~TScopedSystemSeam() {
  gSeam.store(FPrevious, std::memory_order_release);
}

std::uint32_t AvailablePhysicalMemory32() {
  const std::uint64_t bytes = SystemSeam().AvailablePhysicalMemory();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(bytes > kMax ? kMax : bytes);
}

}  // namespace platform
