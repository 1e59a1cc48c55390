#include "dbengine/storage/compression/PPMHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

// AddressSanitizer does not watch mapped memory by itself; the slack is marked
// off limits so that a model reading or writing past its memory is caught.
#if defined(__SANITIZE_ADDRESS__)
#define QUILL_PPM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILL_PPM_ASAN 1
#endif
#endif
#ifdef QUILL_PPM_ASAN
#include <sanitizer/asan_interface.h>
#define QUILL_PPM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QUILL_PPM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QUILL_PPM_POISON(p, n) ((void)(p), (void)(n))
#define QUILL_PPM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace dbengine {

namespace {

// Slack around the room every reference can reach (the largest model
// memory): a null reference lands in the bytes before it, and the states of a
// context whose count is garbage (at most 65535 states of 6 bytes) in the
// bytes after it. A sound model touches neither, nor the room beyond its own
// memory.
constexpr size_t kSlackBefore = 16;
constexpr size_t kReach = size_t(256) << 20;
constexpr size_t kSlackAfter = 65536 * 6 + 64;
constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

TPPMHeap::~TPPMHeap() {
  Release();
}

void TPPMHeap::Release() {
  if (alloc_) {
    QUILL_PPM_UNPOISON(alloc_, size_t(BeyondSlack() - alloc_));
    munmap(alloc_, mapped_);
  }
  alloc_ = nullptr;
  mapped_ = 0;
  size_ = 0;
}

uint8_t* TPPMHeap::BeyondSlack() const {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t end = reinterpret_cast<uintptr_t>(origin_ + 1 + size_ + kSlackAfter);
  return std::min(reinterpret_cast<uint8_t*>((end + page - 1) & ~(page - 1)), alloc_ + mapped_);
}

bool TPPMHeap::Reserve(int megabytes, bool large) {
  Release();
  if (megabytes < 1 || megabytes > 256) return false;
  const size_t size = static_cast<size_t>(megabytes) << 20;
  // Fresh anonymous pages, which the kernel zero-fills on first touch: a run
  // pays only for the part of the model memory it uses. calloc would clear
  // all 20 MB whenever it recycles a block of its own heap, which made a 1 KB
  // value five times slower to code.
  //
  // A large run asks for huge pages instead. The model is a web of references
  // followed at random across megabytes, and with 4 KiB pages nearly every
  // step also missed the address translation cache (a costly walk, more so
  // under a hypervisor): huge pages made coding 800 KB of text twice as fast.
  // The memory then starts on a huge page boundary. A small run keeps small
  // pages, since each huge page it touches is cleared whole.
  //
  // The room beyond the model's own memory, up to what a reference can reach,
  // is there for safety only: a sound model never touches it, so it takes no
  // memory. It is opened where the system does not count such room as memory
  // in use (Linux's default); where it would (strict overcommit accounting)
  // it stays closed, so that a model never needs more than the memory it
  // names, and only a model the coder never builds could fault on it.
  const size_t align = large ? kHugePage : 1;
  const size_t mapped = kSlackBefore + kReach + kSlackAfter + align - 1;
  void* p = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  alloc_ = static_cast<uint8_t*>(p);
  mapped_ = mapped;
  uint8_t* start = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(alloc_) + kSlackBefore + align - 1) & ~uintptr_t(align - 1));
  origin_ = start - 1;
  size_ = static_cast<uint32_t>(size);
  large_ = large;
  uint8_t* const room = BeyondSlack();
  if (mprotect(alloc_, size_t(room - alloc_), PROT_READ | PROT_WRITE) != 0) {
    Release();
    return false;
  }
  // Only a hint: without transparent huge pages the run still works, slower.
  if (large) madvise(start, size, MADV_HUGEPAGE);
  QUILL_PPM_POISON(alloc_, size_t(start - alloc_));
  QUILL_PPM_POISON(start + size, size_t(room - (start + size)));
#ifdef QUILL_PPM_ASAN
  // Under AddressSanitizer the room stays closed: poisoning it would write
  // megabytes of the sanitizer's shadow for every model, and a model reaching
  // into it stops with a report all the same.
#else
  if (room < alloc_ + mapped)
    mprotect(room, size_t(alloc_ + mapped - room), PROT_READ | PROT_WRITE);
#endif
  loUnit_ = usedLo_ = 0;
  hiUnit_ = usedHi_ = size_ / kPPMUnitSize;
  PPMResetHeap();
  return true;
}

void TPPMHeap::PPMClearUsed() {
  if (!alloc_) return;
  NoteMarks();
  // The reserve lies below the low mark's start, so it is cleared too.
  std::memset(P(UnitRef(0)), 0, size_t(usedLo_) * kPPMUnitSize);
  std::memset(P(UnitRef(usedHi_)), 0, size_ - size_t(usedHi_) * kPPMUnitSize);
  usedLo_ = 0;
  usedHi_ = size_ / kPPMUnitSize;
  PPMResetHeap();
}

void TPPMHeap::PPMResetHeap() {
  NoteMarks();
  for (auto& head : freeList_) head = 0;
  reserveHeld_ = true;
  loUnit_ = kPPMReserveUnits;
  hiUnit_ = size_ / kPPMUnitSize;
}

uint32_t TPPMHeap::PPMTakeUnits(unsigned n) {
  const int cls = kPPMClasses.OfUnits[n];
  if (freeList_[cls]) return Pop(cls);
  const unsigned units = kPPMClasses.Size[cls];
  if (loUnit_ + units <= hiUnit_) {
    uint32_t block = UnitRef(loUnit_);
    loUnit_ += units;
    return block;
  }
  if (reserveHeld_) {
    for (uint32_t i = 0; i < kPPMReserveUnits / kPPMMaxBlockUnits; ++i)
      Push(UnitRef(i * kPPMMaxBlockUnits), kPPMClassCount - 1);
    reserveHeld_ = false;
  }
  for (int above = cls + 1; above < kPPMClassCount; ++above) {
    if (freeList_[above]) {
      uint32_t block = Pop(above);
      SplitBlock(block, above, cls);
      return block;
    }
  }
  return 0;
}

void TPPMHeap::SplitBlock(uint32_t block, int from, int to) {
  const unsigned keep = kPPMClasses.Size[to];
  unsigned rest = kPPMClasses.Size[from] - keep;
  uint32_t restBlock = block + keep * kPPMUnitSize;
  int cls = kPPMClasses.OfUnits[rest];
  if (kPPMClasses.Size[cls] != rest) {
    --cls;
    Push(restBlock, cls);
    restBlock += kPPMClasses.Size[cls] * kPPMUnitSize;
    rest -= kPPMClasses.Size[cls];
    cls = kPPMClasses.OfUnits[rest];
  }
  Push(restBlock, cls);
}

uint32_t TPPMHeap::PPMGrowBlock(uint32_t block, unsigned n) {
  if (n < 1 || n >= kPPMMaxBlockUnits) return 0;  // a context never holds more than 256 states
  const int cls = kPPMClasses.OfUnits[n];
  if (cls == kPPMClasses.OfUnits[n + 1]) return block;
  uint32_t grown = PPMTakeUnits(n + 1);
  if (!grown) return 0;
  std::memcpy(P(grown), P(block), kPPMClasses.Size[cls] * kPPMUnitSize);
  Push(block, cls);
  return grown;
}

uint32_t TPPMHeap::PPMShrinkBlock(uint32_t block, unsigned oldCount, unsigned newCount) {
  const int oldCls = kPPMClasses.OfUnits[oldCount];
  const int newCls = kPPMClasses.OfUnits[newCount];
  if (oldCls <= newCls) return block;
  if (freeList_[newCls]) {
    uint32_t smaller = Pop(newCls);
    std::memcpy(P(smaller), P(block), kPPMClasses.Size[newCls] * kPPMUnitSize);
    Push(block, oldCls);
    return smaller;
  }
  SplitBlock(block, oldCls, newCls);
  return block;
}

}  // namespace dbengine
