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

}  // namespace server
