#include "dbengine/table/BLOBHeaders.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "dbengine/table/HugePages.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

// Ahead of each block: its usable size. The room keeps the array's entries
// as aligned as the allocator's own blocks.
constexpr size_t kBlockPrefix = 64;

struct TSpareBlock {
  std::mutex Lock;
  void* Block = nullptr;  // guarded by Lock
  uint64_t Takes = 0;     // guarded by Lock
};

// Constant-initialised and with nothing to destroy, so it is there for arrays
// of static objects that end after this file's statics. It is no object of
// its own on the heap: the engine also lives in a plugin (QuillAPI.so), and
// what only an unloaded library's statics point to counts as lost.
static_assert(std::is_trivially_destructible_v<TSpareBlock>);
constinit TSpareBlock gSpare;

TSpareBlock& Spare() { return gSpare; }

size_t& BlockBytes(void* block) {
  return *reinterpret_cast<size_t*>(static_cast<unsigned char*>(block) - kBlockPrefix);
}

void FreeBlock(void* block) {
  if (block) std::free(static_cast<unsigned char*>(block) - kBlockPrefix);
}

}  // namespace

void* vzTakeBLOBBlock(size_t bytes) {
  if (bytes >= kvzSpareBLOBBlockMin / 4) {
    TSpareBlock& spare = Spare();
    void* kept = nullptr;
    {
      std::lock_guard<std::mutex> lock(spare.Lock);
      if (spare.Block && BlockBytes(spare.Block) >= bytes && BlockBytes(spare.Block) / 4 <= bytes) {
        std::swap(kept, spare.Block);
        ++spare.Takes;
      }
    }
    if (kept) return kept;
  }
  if (bytes > SIZE_MAX - kBlockPrefix) throw std::bad_alloc();
  auto* raw = static_cast<unsigned char*>(std::malloc(bytes + kBlockPrefix));
  if (!raw) throw std::bad_alloc();
  void* block = raw + kBlockPrefix;
  BlockBytes(block) = bytes;
  return block;
}

void vzGiveBackBLOBBlock(void* block) noexcept {
  if (!block) return;
  const size_t bytes = BlockBytes(block);
  if (bytes < kvzSpareBLOBBlockMin || bytes > kvzSpareBLOBBlockMax) {
    FreeBlock(block);
    return;
  }
  TSpareBlock& spare = Spare();
  {
    std::lock_guard<std::mutex> lock(spare.Lock);
    // The block given back last is the one a table opened again needs.
    std::swap(block, spare.Block);
  }
  FreeBlock(block);
}

namespace {
// The kept block goes with the process or the unloaded plugin.
struct TSpareRelease {
  ~TSpareRelease() { vzDropSpareBLOBBlock(); }
} const gSpareRelease;
}  // namespace

void vzDropSpareBLOBBlock() noexcept {
  TSpareBlock& spare = Spare();
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(spare.Lock);
    std::swap(block, spare.Block);
  }
  FreeBlock(block);
}

size_t vzSpareBLOBBlockBytes() noexcept {
  TSpareBlock& spare = Spare();
  std::lock_guard<std::mutex> lock(spare.Lock);
  return spare.Block ? BlockBytes(spare.Block) : 0;
}

uint64_t vzSpareBLOBBlockTakes() noexcept {
  TSpareBlock& spare = Spare();
  std::lock_guard<std::mutex> lock(spare.Lock);
  return spare.Takes;
}

std::string TvzBLOBHeader::CrcText() const {
  const size_t length = std::min<size_t>(Crc[0], sizeof(Crc) - 1);
  return std::string(reinterpret_cast<const char*>(Crc + 1), length);
}

void TvzBLOBHeader::SetCrcText(const std::string& text) {
  std::memset(Crc, 0, sizeof(Crc));
  const size_t length = std::min<size_t>(text.size(), kBLOBCrcTextLength);
  Crc[0] = static_cast<uint8_t>(length);
  std::memcpy(Crc + 1, text.data(), length);
}

void TvzBLOBHeadersArray::SetSize(int32_t count) {
  if (count < 0)
    throw platform::Exception("TvzBLOBHeadersArray.SetSize - invalid count " +
                              std::to_string(count));
  // Headers past the new count lose their runs now, whether or not the
  // storage shrinks, so a later growth finds them empty.
  for (int32_t i = count; i < FCount; ++i) {
    FEntries[size_t(i)].Header = TvzBLOBHeader{};
    FEntries[size_t(i)].Runs.clear();
  }
  const int32_t capacity = FGrowth.NewCapacity(count, FCount, Capacity());
  if (capacity != Capacity()) {
    // Growing past the memory held, the vector would double it (a library's
    // array of 8.8 MiB became one of 17.7 MiB at one append, the block it
    // left kept as the spare): the growth rule's room is what it takes.
    if (size_t(capacity) > FEntries.capacity()) FEntries.reserve(size_t(capacity));
    FEntries.resize(size_t(capacity));
    if (capacity == 0) decltype(FEntries)().swap(FEntries);
  }
  FCount = count;
}

void TvzBLOBHeadersArray::StartLoad(int32_t count) {
  if (count < 0 || FCount != 0 || !FEntries.empty())
    throw platform::Exception("TvzBLOBHeadersArray.StartLoad - the array is not empty or count " +
                              std::to_string(count) + " is invalid");
  FLoadCount = count;
  FLoadCapacity = FGrowth.NewCapacity(count, 0, 0);
  // Room also for the first growth after the load (the first append of a
  // table just opened): otherwise it moves every header to new memory, which
  // at 10 000 records took most of that append. Memory reserved is not
  // touched before it is used.
  const int32_t nextStep = std::min(2 * FGrowth.GrowStep(), FGrowth.MaxStep());
  FEntries.reserve(size_t(FLoadCapacity) + size_t(std::max(nextStep, 0)));
  vzAdviseHugePages(FEntries.data(), FEntries.capacity() * sizeof(TEntry));
}

void TvzBLOBHeadersArray::EndLoad() {
  FEntries.resize(size_t(FLoadCapacity));
  FCount = FLoadCount;
  FLoadCount = FLoadCapacity = 0;
}

void TvzBLOBHeadersArray::ClearParts(int32_t index) {
  TvzBLOBHeader& header = (*this)[index];
  header.PartCount = 0;
  header.StoredSize = 0;
  header.PlainSize = 0;
  Runs(index).clear();
}

void TvzBLOBRuns::clear() {
  if (FCapacity > 1) delete[] FHeap;
  FInline = TvzBLOBPart{};
  FSize = FCapacity = 0;
}

void TvzBLOBRuns::resize(size_t count) {
  if (count > UINT32_MAX) throw platform::Exception("TvzBLOBRuns.resize - too many runs");
  if (count > std::max<uint32_t>(FCapacity, 1)) {
    auto* grown = new TvzBLOBPart[count];
    std::copy(begin(), end(), grown);
    if (FCapacity > 1) delete[] FHeap;
    FHeap = grown;
    FCapacity = uint32_t(count);
  } else if (FCapacity == 0) {
    FCapacity = 1;
  }
  // Runs past the old size start as zero (also those left by a shrink).
  std::fill(data() + std::min<size_t>(FSize, count), data() + count, TvzBLOBPart{});
  FSize = uint32_t(count);
}

void TvzBLOBRuns::assign(const TvzBLOBPart* first, const TvzBLOBPart* last) {
  resize(0);
  resize(size_t(last - first));
  std::copy(first, last, begin());
}

void TvzBLOBRuns::swap(TvzBLOBRuns& other) noexcept {
  // The union's bytes, whichever of the heap pointer and the inline run they hold.
  static_assert(sizeof(TvzBLOBPart) == sizeof(TvzBLOBPart*));
  unsigned char bytes[sizeof(TvzBLOBPart)];
  std::memcpy(bytes, static_cast<void*>(&FInline), sizeof bytes);
  std::memcpy(static_cast<void*>(&FInline), &other.FInline, sizeof bytes);
  std::memcpy(static_cast<void*>(&other.FInline), bytes, sizeof bytes);
  std::swap(FSize, other.FSize);
  std::swap(FCapacity, other.FCapacity);
}

}  // namespace dbengine
