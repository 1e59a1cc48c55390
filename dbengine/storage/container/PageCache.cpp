#include "dbengine/storage/container/PageCache.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace dbengine {

namespace {

std::atomic<int64_t> gBudget{kDefaultPageCacheBudget};
std::atomic<int64_t> gInUse{0};

// Takes bytes from the budget; false (nothing taken) when they would pass it.
bool ReserveBudget(int64_t bytes) {
  const int64_t budget = gBudget.load(std::memory_order_relaxed);
  int64_t used = gInUse.load(std::memory_order_relaxed);
  do {
    if (budget > 0 && used + bytes > budget) return false;
  } while (!gInUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

}  // namespace

void SetPageCacheBudgetBytes(int64_t bytes) { gBudget.store(bytes, std::memory_order_relaxed); }
int64_t PageCacheBudgetBytes() { return gBudget.load(std::memory_order_relaxed); }
int64_t PageCacheBytesInUse() { return gInUse.load(std::memory_order_relaxed); }

TPageCache::~TPageCache() { ReleaseArena(); }

void TPageCache::ReleaseArena() {
  gInUse.fetch_sub(static_cast<int64_t>(FPageOf.size()) * FPageSize, std::memory_order_relaxed);
  FArena.reset();
  FPageOf.clear();
}

void TPageCache::Configure(int32_t pageSize, int32_t capacity) {
  // The old page size counts the slots given back.
  ReleaseArena();
  FPageSize = pageSize > 0 && capacity > 0 ? pageSize : 0;
  FCapacity = FPageSize > 0 ? capacity : 0;
  // Memory is taken as pages come, not at once: a container that is read
  // little keeps little.
  FPageOf.clear();
  FPrev.clear();
  FNext.clear();
  FFree.clear();
  std::vector<TIndexEntry>().swap(FIndex);
  FIndexShift = 64;
  FCount = 0;
  FHead = FTail = kNone;
  std::vector<uint32_t>().swap(FMissed);
  FProbed = FProbedWhole = FPaused = 0;
  FHits = 0;
}

bool TPageCache::UseForRead() {
  if (!Enabled()) return false;
  if (FPaused == 0) return true;
  --FPaused;
  return false;
}

void TPageCache::NoteRead(bool servedWhole, int64_t filePages) {
  ++FProbed;
  if (servedWhole) ++FProbedWhole;
  if (FProbed < kProbeReads) return;
  if (FProbedWhole * 8 < FProbed &&
      (Count() == FCapacity || filePages / kFarLargerFile > FCapacity))
    FPaused = kPauseReads;
  FProbed = FProbedWhole = 0;
}

bool TPageCache::Admit(int64_t pageNo) {
  if (!Enabled() || pageNo < 0 || pageNo >= kNoPage) return false;
  if (FMissed.empty()) FMissed.assign(std::bit_ceil(2 * static_cast<size_t>(FCapacity)), kNoPage);
  // Fibonacci hashing spreads neighbouring pages over the table.
  const size_t at = static_cast<size_t>((static_cast<uint64_t>(pageNo) * 0x9E3779B97F4A7C15ULL) >>
                                        (64 - std::countr_zero(FMissed.size())));
  if (FMissed[at] == static_cast<uint32_t>(pageNo)) {
    FMissed[at] = kNoPage;
    return true;
  }
  FMissed[at] = static_cast<uint32_t>(pageNo);
  return false;
}

int32_t TPageCache::SlotOf(int64_t pageNo) const {
  if (FIndex.empty() || pageNo < 0 || pageNo >= kNoPage) return kNone;
  const auto page = static_cast<uint32_t>(pageNo);
  const size_t mask = FIndex.size() - 1;
  for (size_t at = Home(page);; at = (at + 1) & mask) {
    const TIndexEntry& e = FIndex[at];
    if (e.Page == page) return e.Slot;
    if (e.Page == kNoPage) return kNone;
  }
}

void TPageCache::IndexAdd(uint32_t page, int32_t slot) {
  const size_t mask = FIndex.size() - 1;
  size_t at = Home(page);
  while (FIndex[at].Page != kNoPage) at = (at + 1) & mask;
  FIndex[at] = {page, slot};
}

void TPageCache::IndexRemove(uint32_t page) {
  const size_t mask = FIndex.size() - 1;
  size_t hole = Home(page);
  while (FIndex[hole].Page != page) {
    if (FIndex[hole].Page == kNoPage) return;
    hole = (hole + 1) & mask;
  }
  // Later entries of the same cluster move back into the hole unless their
  // search starts after it (they would no longer be found).
  for (size_t at = (hole + 1) & mask; FIndex[at].Page != kNoPage; at = (at + 1) & mask) {
    const size_t home = Home(FIndex[at].Page);
    // Whether home lies cyclically in (hole, at]: then the entry stays.
    const bool stays = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (stays) continue;
    FIndex[hole] = FIndex[at];
    hole = at;
  }
  FIndex[hole] = TIndexEntry{};
}

void TPageCache::Unlink(int32_t slot) {
  const int32_t p = FPrev[size_t(slot)], n = FNext[size_t(slot)];
  (p == kNone ? FHead : FNext[size_t(p)]) = n;
  (n == kNone ? FTail : FPrev[size_t(n)]) = p;
}

void TPageCache::LinkFront(int32_t slot) {
  FPrev[size_t(slot)] = kNone;
  FNext[size_t(slot)] = FHead;
  if (FHead != kNone) FPrev[size_t(FHead)] = slot;
  FHead = slot;
  if (FTail == kNone) FTail = slot;
}

void TPageCache::Forget(int32_t slot) {
  Unlink(slot);
  IndexRemove(static_cast<uint32_t>(FPageOf[size_t(slot)]));
  --FCount;
  FPageOf[size_t(slot)] = -1;
  FFree.push_back(slot);
}

const uint8_t* TPageCache::Find(int64_t pageNo) {
  const int32_t slot = SlotOf(pageNo);
  if (slot == kNone) return nullptr;
  ++FHits;
  if (FHead != slot) {
    Unlink(slot);
    LinkFront(slot);
  }
  return SlotData(slot);
}

void TPageCache::Put(int64_t pageNo, const uint8_t* bytes) {
  if (uint8_t* slot = Insert(pageNo)) std::memcpy(slot, bytes, static_cast<size_t>(FPageSize));
}

uint8_t* TPageCache::Insert(int64_t pageNo) {
  if (!Enabled() || pageNo < 0 || pageNo >= kNoPage) return nullptr;
  if (FIndex.empty()) {
    const size_t places = std::bit_ceil(2 * static_cast<size_t>(FCapacity));
    FIndex.assign(places, TIndexEntry{});
    FIndexShift = 64 - std::countr_zero(places);
  }
  int32_t slot = SlotOf(pageNo);
  if (slot != kNone) {
    Unlink(slot);
  } else {
    if (!FFree.empty()) {
      slot = FFree.back();
      FFree.pop_back();
    } else if (static_cast<int32_t>(FPageOf.size()) < FCapacity && ReserveBudget(FPageSize)) {
      slot = static_cast<int32_t>(FPageOf.size());
      // Reserved whole at the first page, so that slots never move; the
      // system gives the memory only as pages are filled.
      if (!FArena)
        FArena.reset(new uint8_t[static_cast<size_t>(FCapacity) * static_cast<size_t>(FPageSize)]);
      FPageOf.push_back(-1);
      FPrev.push_back(kNone);
      FNext.push_back(kNone);
    } else if (FTail == kNone) {
      // No room in the budget, and no page of its own to give up.
      return nullptr;
    } else {
      // Full (or at the budget): the least recently used page makes room.
      slot = FTail;
      Unlink(slot);
      IndexRemove(static_cast<uint32_t>(FPageOf[size_t(slot)]));
      --FCount;
    }
    FPageOf[size_t(slot)] = pageNo;
    IndexAdd(static_cast<uint32_t>(pageNo), slot);
    ++FCount;
  }
  LinkFront(slot);
  return SlotData(slot);
}

void TPageCache::Drop(int64_t offset, int64_t length) {
  if (FCount == 0 || length == 0) return;
  if (offset < 0) offset = 0;
  const int64_t first = offset / FPageSize;
  if (length < 0 || length / FPageSize + 2 > static_cast<int64_t>(FCount)) {
    // A long range: walk the kept pages rather than the range.
    const int64_t last = length < 0 ? INT64_MAX : (offset + length - 1) / FPageSize;
    for (size_t slot = 0; slot < FPageOf.size(); ++slot) {
      const int64_t page = FPageOf[slot];
      if (page >= first && page <= last) Forget(static_cast<int32_t>(slot));
    }
    return;
  }
  const int64_t last = (offset + length - 1) / FPageSize;
  for (int64_t page = first; page <= last; ++page)
    if (const int32_t slot = SlotOf(page); slot != kNone) Forget(slot);
}

void TPageCache::Clear() {
  const int64_t hits = FHits;
  Configure(FPageSize, FCapacity);
  FHits = hits;
}

}  // namespace dbengine
