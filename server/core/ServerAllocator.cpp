#include "server/core/ServerAllocator.h"

#include <malloc.h>

#include <algorithm>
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

void TrimAllocator() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace server
