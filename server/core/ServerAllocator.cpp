#include "server/core/ServerAllocator.h"

#include <malloc.h>
#include <time.h>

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
// The trims so far and their CPU in nanoseconds.
std::atomic<long> trimCount{0};
std::atomic<std::int64_t> trimCpuNs{0};

std::int64_t Now() {
  // Never 0, which stands for "none yet".
  return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

std::int64_t ThreadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every trim, counted with the CPU it takes.
void Trim() {
#ifdef __GLIBC__
  const std::int64_t cpu0 = ThreadCpuNs();
  ::malloc_trim(0);
  trimCpuNs.fetch_add(ThreadCpuNs() - cpu0);
  trimCount.fetch_add(1);
#endif
}

}  // namespace

void TrimAllocator() {
  lastTrim.store(Now());
  Trim();
}

bool TrimAllocatorUnlessTrimmedWithin(std::chrono::steady_clock::duration interval) {
  std::int64_t last = lastTrim.load();
  const std::int64_t now = Now();
  // Of two threads due at once, the one that moves the time on trims.
  do {
    if (last != 0 && now - last < interval.count()) return false;
  } while (!lastTrim.compare_exchange_weak(last, now));
  Trim();
  return true;
}

TTrimCount TrimsSoFar() {
  return {trimCount.load(), static_cast<double>(trimCpuNs.load()) * 1e-9};
}

}  // namespace server
