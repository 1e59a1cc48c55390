#pragma once
// The BLOB headers of a table as held in memory: one per record and BLOB
// field, each with the runs of blocks its value occupies in the .bdf file.
// The .bif file stores them in the same 32-byte form (BLOBHeaderFile.h).
//
// Thread-safety: none; used under the physical table's section.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "dbengine/table/BLOBParts.h"
#include "dbengine/table/IntArrays.h"

namespace dbengine {

inline constexpr int32_t kBLOBFileHeaderSize = 24;
inline constexpr int32_t kBLOBHeaderSize = 32;
inline constexpr int32_t kBLOBPartSize = 8;
inline constexpr double kBLOBFormatVersion = 4.5;
// Characters of a check text the engine stores (the slot holds up to 15).
inline constexpr int32_t kBLOBCrcTextLength = 12;

// First in the header image: the geometry and counts of the BLOB files.
struct TvzBLOBFileHeader {
  int32_t BlockSize = 0;
  int32_t FreePartCount = 0;
  int32_t BLOBFieldCount = 0;  // BLOB fields per record
  int32_t RecordCount = 0;     // records with BLOB entries
  double Version = kBLOBFormatVersion;
};

// Where one value lies, how large it is and its check text.
struct TvzBLOBHeader {
  int32_t PartCount = 0;
  // Byte offset of the header's runs in the header image; set at each save.
  uint32_t PartsOffset = 0;
  // Bytes in the .bdf after compression and encryption; 0 or less: no value.
  int32_t StoredSize = 0;
  // Bytes of the value as the caller sees it.
  int32_t PlainSize = 0;
  // A length byte and up to 15 characters; the bytes after the text are kept
  // as they were read but not interpreted.
  uint8_t Crc[16] = {};

  std::string CrcText() const;
  // Stores at most kBLOBCrcTextLength characters and zeroes the rest.
  void SetCrcText(const std::string& text);
};

// The runs of one value. Nearly every value lies in one run, which is kept
// inline; more go to the heap. Holding the run beside its header spares a
// read the memory fetches of a separate list (a table of a million values
// keeps its headers far beyond the processor's caches).
class TvzBLOBRuns {
 public:
  using value_type = TvzBLOBPart;
  using iterator = TvzBLOBPart*;
  using const_iterator = const TvzBLOBPart*;

  TvzBLOBRuns() = default;
  TvzBLOBRuns(std::span<const TvzBLOBPart> runs) { assign(runs.data(), runs.data() + runs.size()); }
  TvzBLOBRuns(const std::vector<TvzBLOBPart>& runs)
      : TvzBLOBRuns(std::span<const TvzBLOBPart>(runs)) {}
  TvzBLOBRuns(const TvzBLOBRuns& other) : TvzBLOBRuns(std::span<const TvzBLOBPart>(other)) {}
  TvzBLOBRuns(TvzBLOBRuns&& other) noexcept { swap(other); }
  TvzBLOBRuns& operator=(TvzBLOBRuns other) noexcept {
    swap(other);
    return *this;
  }
  ~TvzBLOBRuns() { clear(); }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  TvzBLOBPart* data() { return FCapacity > 1 ? FHeap : &FInline; }
  const TvzBLOBPart* data() const { return FCapacity > 1 ? FHeap : &FInline; }
  TvzBLOBPart* begin() { return data(); }
  TvzBLOBPart* end() { return data() + FSize; }
  const TvzBLOBPart* begin() const { return data(); }
  const TvzBLOBPart* end() const { return data() + FSize; }
  TvzBLOBPart& operator[](size_t i) { return data()[i]; }
  const TvzBLOBPart& operator[](size_t i) const { return data()[i]; }
  const TvzBLOBPart& front() const { return data()[0]; }
  const TvzBLOBPart& back() const { return data()[FSize - 1]; }
  operator std::span<const TvzBLOBPart>() const { return {data(), FSize}; }
  operator std::vector<TvzBLOBPart>() const { return {begin(), end()}; }

  // Empties the list and gives its memory back.
  void clear();
  // New runs are zero.
  void resize(size_t count);
  void assign(const TvzBLOBPart* first, const TvzBLOBPart* last);
  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    resize(0);
    resize(size_t(last - first));
    std::copy(first, last, begin());
  }
  void swap(TvzBLOBRuns& other) noexcept;

  friend bool operator==(const TvzBLOBRuns& a, std::span<const TvzBLOBPart> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const TvzBLOBRuns& a, const TvzBLOBRuns& b) {
    return a == std::span<const TvzBLOBPart>(b);
  }
  friend bool operator==(const TvzBLOBRuns& a, const std::vector<TvzBLOBPart>& b) {
    return a == std::span<const TvzBLOBPart>(b);
  }

 private:
  union {
    TvzBLOBPart FInline{};  // capacity 0 or 1
    TvzBLOBPart* FHeap;   // capacity above 1
  };
  uint32_t FSize = 0;
  uint32_t FCapacity = 0;
};

// The memory of large header arrays outlives them by one: the array of the
// table closed last is kept (its pages already given to the process) and a
// load that fits takes it instead of new memory. A library table opened for
// one command and closed after it otherwise spends most of its open on the
// kernel's zeroing and mapping of fresh pages for its headers, and most of
// its close on giving them back. One block at most is kept, between
// kvzSpareBLOBBlockMin and kvzSpareBLOBBlockMax bytes; a load takes it when
// it needs at least a quarter of it.
//
// Thread-safety: the kept block is guarded by a mutex of its own (taken only
// to hand a block over); each block belongs to one array at a time.
inline constexpr size_t kvzSpareBLOBBlockMin = size_t{512} << 10;
inline constexpr size_t kvzSpareBLOBBlockMax = size_t{64} << 20;
// Memory for an array of at least bytes bytes: the kept block when it fits,
// new memory otherwise (raises std::bad_alloc). Its contents are undefined.
void* vzTakeBLOBBlock(size_t bytes);
// Ends the use of a block vzTakeBLOBBlock gave: kept for the next load when
// its size allows (a block kept before is then freed), freed otherwise.
void vzGiveBackBLOBBlock(void* block) noexcept;
// Frees the kept block, if any.
void vzDropSpareBLOBBlock() noexcept;
// The bytes of the kept block (0 when none is kept), and how many times a
// block kept was taken since the process started.
size_t vzSpareBLOBBlockBytes() noexcept;
uint64_t vzSpareBLOBBlockTakes() noexcept;

// An allocator over vzTakeBLOBBlock: the vector of header entries gets its
// memory from the kept block when it fits.
template <typename T>
struct TvzSpareBlockAllocator {
  using value_type = T;
  // Blocks are aligned as malloc aligns.
  static_assert(alignof(T) <= alignof(std::max_align_t));
  TvzSpareBlockAllocator() = default;
  template <typename U>
  TvzSpareBlockAllocator(const TvzSpareBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(vzTakeBLOBBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { vzGiveBackBLOBBlock(p); }
  template <typename U>
  friend bool operator==(const TvzSpareBlockAllocator&, const TvzSpareBlockAllocator<U>&) {
    return true;
  }
};

class TvzBLOBHeadersArray {
 public:
  TvzBLOBHeadersArray() = default;

  // New headers start zeroed with no runs; dropped headers release theirs.
  void SetSize(int32_t count);
  // Part count, stored size and plain size 0; the runs released.
  void ClearParts(int32_t index);

  // Loading count headers in index order into an empty array: StartLoad
  // takes room for them without building them (memory is touched only as
  // headers arrive, and each is written once); AppendLoaded builds the next
  // one, zeroed with no runs; EndLoad leaves the array as SetSize(count)
  // would have (headers not appended zeroed). In between, only the headers
  // appended so far may be used.
  void StartLoad(int32_t count);
  TvzBLOBHeader& AppendLoaded() {
    ++FCount;
    return FEntries.emplace_back().Header;
  }
  void EndLoad();

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FEntries.size()); }
  // The entries the memory held has room for (tests).
  size_t HeldEntries() const { return FEntries.capacity(); }
  // Unchecked access; index below Count().
  TvzBLOBHeader& operator[](int32_t index) { return FEntries[static_cast<size_t>(index)].Header; }
  const TvzBLOBHeader& operator[](int32_t index) const {
    return FEntries[static_cast<size_t>(index)].Header;
  }
  // The runs of a header; PartCount mirrors their number.
  TvzBLOBRuns& Runs(int32_t index) { return FEntries[static_cast<size_t>(index)].Runs; }
  const TvzBLOBRuns& Runs(int32_t index) const { return FEntries[static_cast<size_t>(index)].Runs; }

 private:
  // A header and its runs side by side: a read finds both in one place.
  struct TEntry {
    TvzBLOBHeader Header;
    TvzBLOBRuns Runs;
  };
  // Their number is the capacity (outside a load).
  std::vector<TEntry, TvzSpareBlockAllocator<TEntry>> FEntries;
  int32_t FCount = 0;
  int32_t FLoadCount = 0;
  int32_t FLoadCapacity = 0;
  TvzGrowthRule FGrowth{kvzBLOBHeadersArraySteps};
};

}  // namespace dbengine
