#include "server/core/ServerAllocator.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace server {

int ServerAllocatorArenas() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 2, 8);
}

bool LimitAllocatorArenas(int arenas) {
#ifdef M_ARENA_MAX
  return ::mallopt(M_ARENA_MAX, std::max(1, arenas)) == 1;
#else
  (void)arenas;
  return false;
#endif
}

bool ReturnLargeBuffers(std::size_t bytes) {
#ifdef M_MMAP_THRESHOLD
  // Setting it also fixes the trim threshold (at its default), which glibc
  // would otherwise raise beside it.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, 32u << 20))) == 1;
#else
  (void)bytes;
  return false;
#endif
}

bool KeepHeapTops(std::size_t bytes) {
#ifdef M_TRIM_THRESHOLD
  return ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, 1u << 30))) == 1;
#else
  (void)bytes;
  return false;
#endif
}

namespace {

// When the last trim started, in steady-clock ticks; 0: none yet.
std::atomic<std::int64_t> lastTrim{0};

std::int64_t Now() {
  // Never 0, which stands for "none yet".
  return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

void TrimAllocator() {
  lastTrim.store(Now());
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

bool TrimAllocatorUnlessTrimmedWithin(std::chrono::steady_clock::duration interval) {
  std::int64_t last = lastTrim.load();
  const std::int64_t now = Now();
  // Of two threads due at once, the one that moves the time on trims.
  do {
    if (last != 0 && now - last < interval.count()) return false;
  } while (!lastTrim.compare_exchange_weak(last, now));
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
  return true;
}

}  // namespace server
