#include "server/core/ServerAllocator.h"

#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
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
// When resident memory was last read for TrimAllocatorWhenDue, in ticks.
std::atomic<std::int64_t> lastReading{0};
// Guards settledLow: the lowest resident reading at least the policy's
// Settle after the last trim; 0: none yet.
std::mutex settledLock;
std::size_t settledLow = 0;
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

// Every trim starts here, after lastTrim moved on.
void Trim() {
  {
    std::lock_guard<std::mutex> lock(settledLock);
    settledLow = 0;
  }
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

bool TrimDue(const TTrimReadings& r, const TTrimPolicy& policy) {
  if (r.SinceTrim >= policy.Regular) return true;
  if (r.SinceTrim < policy.Least || r.Resident == 0 || r.SettledLow == 0) return false;
  return r.Resident >= r.SettledLow && r.Resident - r.SettledLow >= policy.Rise;
}

std::size_t ResidentBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // "size resident shared ...", in pages.
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  const unsigned long long pages = std::strtoull(end, nullptr, 10);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) : 0;
}

bool TrimAllocatorWhenDue(const TTrimPolicy& policy) {
  const std::int64_t now = Now();
  // Once per reading interval for the process, whichever link comes first.
  std::int64_t read = lastReading.load();
  if (read != 0 && now - read < policy.Reading.count()) return false;
  if (!lastReading.compare_exchange_strong(read, now)) return false;
  std::int64_t last = lastTrim.load();
  if (last == 0) {
    // The regular interval counts from the first time a link asks.
    lastTrim.compare_exchange_strong(last, now);
    return false;
  }
  TTrimReadings readings;
  readings.SinceTrim = std::chrono::steady_clock::duration(now - last);
  readings.Resident = ResidentBytes();
  {
    std::lock_guard<std::mutex> lock(settledLock);
    // A trim that started meanwhile has reset the lowest reading, and this
    // one may have been taken before it.
    if (lastTrim.load() != last) return false;
    if (readings.SinceTrim >= policy.Settle && readings.Resident != 0 &&
        (settledLow == 0 || readings.Resident < settledLow))
      settledLow = readings.Resident;
    readings.SettledLow = settledLow;
  }
  if (!TrimDue(readings, policy)) return false;
  // Of two threads due at once, the one that moves the time on trims.
  if (!lastTrim.compare_exchange_strong(last, now)) return false;
  Trim();
  return true;
}

TTrimCount TrimsSoFar() {
  return {trimCount.load(), static_cast<double>(trimCpuNs.load()) * 1e-9};
}

}  // namespace server
