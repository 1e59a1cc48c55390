/*
 * Advises the kernel to back the 2 MiB-aligned inner part of a range with transparent huge pages;
 * it does nothing where MADV_HUGEPAGE is not defined.
 */
#include "dbengine/table/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace dbengine {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void vzAdviseHugePages(const void* begin, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<uintptr_t>(begin);
  if (!begin || bytes < kHugePage || start > UINTPTR_MAX - bytes) return;
  // Example: start 0x1000 with 5 MiB gives from 2 MiB and to 4 MiB, so 2 MiB are advised.
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + bytes) & ~(kHugePage - 1);
  // Refused advice (no transparent huge pages here) leaves ordinary pages.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

}  // namespace dbengine
