#pragma once
// A bounded cache of whole container pages, as they lie on the medium, kept by
// the physical file for small reads (a page or a few at a time, as record and
// BLOB reads come). A hit spares the system call and the kernel's copy; the
// page is still checked (and decrypted) by the page layer on every read, so a
// page that is damaged on the medium is refused whether it came from the file
// or from here.
//
// Pages are kept in their stored form, encrypted where the page is: one copy
// serves every key phrase, and no plain text of an encrypted library stays in
// memory beyond what the reads hand out.
//
// Coherence is the owner's: every change of the file's bytes drops the pages
// it touches (Drop) before it reaches the medium, and anything that replaces
// the content empties the cache (Clear). The owner enables it only where no
// one else can write the file (see TPageFileManager).
//
// Admission: a page is kept only when it is missed a second time while the
// first miss is still remembered (a table of about 2 x capacity page numbers,
// each place holding the last page that fell on it). Reads
// scattered over a file larger than the cache, each page read once, then cost
// no copy and no memory; pages read again are kept from their second read on.
//
// Reads spread over far more pages than the cache holds are seldom served
// whole (a read that misses one of its pages still costs the transfer) and
// pay the copies in and out besides. So the owner asks before each read
// (UseForRead) and reports whether the cache served it whole (NoteRead): when
// the cache is full and fewer than one read in eight of a window of
// kProbeReads was, the next kPauseReads reads pass the cache by (it keeps
// what it holds and still follows every change), and then it is tried again.
// A cache with room left evicts nothing, so it is not paused while it fills,
// unless the file holds more than kFarLargerFile times the pages it has room
// for: reads spread over such a file are seldom served however full the
// cache gets, and each page it takes still costs a copy into memory touched
// for the first time (on some systems dearer than the read itself). The
// factor is the window's one in eight: a full cache serves reads spread over
// more than eight times its pages less often than that, so filling it for
// them cannot pay (measured: random 2 KiB values of a 200 MB table read 2-16%,
// typically 5%, slower while the cache filled than with no cache).
//
// Memory: at most the capacity's pages plus their bookkeeping; the least
// recently used page makes room. Kept pages are found through an open table
// of page numbers (linear probing, about two places per page), so a look-up
// touches one or two cache lines. Pages from kNoPage on are never kept.
//
// Shared budget: the page memory of all caches of the process together stays
// within a budget (SetPageCacheBudgetBytes, default kDefaultPageCacheBudget),
// so a server holding many libraries open pays one budget, not a capacity per
// container: a single busy library may still fill its whole capacity, twenty
// share it. A slot counts against the budget from the moment the cache first
// fills it (its memory is then resident) until the cache drops its memory
// (Configure, Clear, destruction); a cache that may not take a new slot
// reuses its least recently used one instead, or keeps nothing while it holds
// none. Caches that took their slots first keep them while they live; the
// budget bounds the sum, it does not share it out evenly.
//
// Thread-safety: none for a cache; the owner serialises. The budget is one
// process-wide atomic counter (no lock): a slot's bytes are reserved with a
// compare-and-swap that fails rather than pass the budget, so caches of
// different owners may take and give back slots at once from any thread, and
// the sum never passes the budget (a budget lowered meanwhile is met as the
// caches drop their memory).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dbengine {

// Page memory all page caches of the process may hold together: the default
// capacity of two containers' caches (DefaultPageCacheBytes each).
inline constexpr int64_t kDefaultPageCacheBudget = int64_t{32} << 20;
// The process-wide budget (bytes; <= 0: none); read whenever a cache takes a
// new slot.
void SetPageCacheBudgetBytes(int64_t bytes);
int64_t PageCacheBudgetBytes();
// Page memory the caches of the process hold now.
int64_t PageCacheBytesInUse();

class TPageCache {
 public:
  TPageCache() = default;
  ~TPageCache();
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // pageSize bytes per page, at most capacity pages; capacity 0 (or a page
  // size below 1) disables the cache. Empties it.
  void Configure(int32_t pageSize, int32_t capacity);
  bool Enabled() const { return FCapacity > 0; }
  int32_t PageSize() const { return FPageSize; }
  int32_t Capacity() const { return FCapacity; }
  int32_t Count() const { return FCount; }
  // Pages served by Find since the cache was configured.
  int64_t Hits() const { return FHits; }

  // The stored bytes of the page, or null; a hit makes it the most recent.
  const uint8_t* Find(int64_t pageNo);
  bool Contains(int64_t pageNo) const { return SlotOf(pageNo) != kNone; }
  static constexpr int32_t kProbeReads = 512;
  static constexpr int32_t kPauseReads = 64 * kProbeReads;
  // False while reads pass the cache by; counts the read either way.
  bool UseForRead();
  // filePages: the pages the file holds now.
  void NoteRead(bool servedWhole, int64_t filePages);
  static constexpr int64_t kFarLargerFile = 8;

  // Notes a miss of the page: true when it was missed before and is still
  // remembered (the caller then keeps it with Insert), false when this is
  // the first miss remembered.
  bool Admit(int64_t pageNo);
  // The buffer of pageSize bytes that keeps the page from now on, as the
  // most recent one; the caller fills it at once with the page's stored
  // bytes. Evicts the least recently used page when full. Null when disabled
  // or for a page number outside [0, kNoPage).
  // Pointers from Find may be invalid afterwards.
  uint8_t* Insert(int64_t pageNo);
  // Insert, then copies the page's bytes in.
  void Put(int64_t pageNo, const uint8_t* bytes);
  // Forgets every page that holds any of the bytes [offset, offset + length)
  // of the file (length < 0: to the end of the file).
  void Drop(int64_t offset, int64_t length);
  void Clear();

 private:
  static constexpr int32_t kNone = -1;
  void Unlink(int32_t slot);
  void LinkFront(int32_t slot);
  void Forget(int32_t slot);
  // The open table: where a page number's search starts, the slot of a kept
  // page (kNone when not kept), and entering or removing a page.
  size_t Home(uint32_t page) const {
    return static_cast<size_t>((uint64_t{page} * 0x9E3779B97F4A7C15ULL) >> FIndexShift);
  }
  int32_t SlotOf(int64_t pageNo) const;
  void IndexAdd(uint32_t page, int32_t slot);
  void IndexRemove(uint32_t page);
  uint8_t* SlotData(int32_t slot) {
    return FArena.get() + static_cast<size_t>(slot) * static_cast<size_t>(FPageSize);
  }

  // Drops the page memory and gives its slots back to the budget.
  void ReleaseArena();

  int32_t FPageSize = 0;
  int32_t FCapacity = 0;
  // Room for capacity pages, taken at the first page kept and left
  // uninitialised: the system gives memory as slots are first filled.
  std::unique_ptr<uint8_t[]> FArena;
  std::vector<int64_t> FPageOf;  // per slot: its page, -1 when free
  std::vector<int32_t> FPrev, FNext;  // recency list, most recent first
  std::vector<int32_t> FFree;  // free slots
  int32_t FHead = kNone, FTail = kNone;
  int64_t FHits = 0;
  int32_t FProbed = 0, FProbedWhole = 0, FPaused = 0;
  int32_t FCount = 0;
  static constexpr uint32_t kNoPage = UINT32_MAX;
  struct TIndexEntry {
    uint32_t Page = kNoPage;  // kNoPage: a free place
    int32_t Slot = -1;
  };
  // A power of two of places, at least twice the capacity; taken with the
  // arena. FIndexShift: 64 - log2(places).
  std::vector<TIndexEntry> FIndex;
  int FIndexShift = 64;
  // Pages missed once, by a hash of the page number; kNoPage where none.
  // Page numbers from kNoPage on are never remembered (nor kept).
  std::vector<uint32_t> FMissed;
};

}  // namespace dbengine
