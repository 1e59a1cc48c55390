/*
 * Keeps a table's pending writes in memory and later writes them to the data and BLOB files. Each
 * Append adds one buffer to FBuffers and one entry to FEntries, so entry i always refers to buffer
 * i, and every step that removes entries also removes or reindexes their buffers. Two lookups are
 * kept in step with the entries: the newest-record map, and the BLOB count, span and run list. A
 * full flush writes entries in log order and drops only the ones already written. FlushBLOBEntries
 * writes the BLOB runs sorted by block and keeps the records, compacted.
 */
#include "dbengine/table/BufferLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dbengine/storage/files/AbstractFile.h"
#include "platform/Exception.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

// Prefix of the messages raised by the shared write helpers, so WriteAll and FlushBLOBEntries
// failures carry it too.
const char kFlush[] = "TvzBufferLogArray.FlushBuffers - ";

// The message gives the byte count the file reported as xx and the count asked for as bc.
[[noreturn]] void RaiseShortWrite(const char* fileKind, int32_t written, int64_t asked) {
  throw platform::Exception(std::string(kFlush) + "error writing data to " + fileKind + ", xx = " +
                            std::to_string(written) + ", bc = " + std::to_string(asked));
}

// Seeks only when the position differs from the one the previous write left.
void SeekIfNeeded(TAbstractFile& file, int64_t target, int64_t& position, const char* what) {
  // Rejected before the position is narrowed to int32_t for Seek.
  if (target < 0 || target > kMaxEngineFilePosition)
    throw platform::Exception(std::string(kFlush) + what + " position " + std::to_string(target) +
                              " is out of range");
  // An unknown position is -1 and a checked target is never negative, so an unknown position
  // always seeks.
  if (position != target) {
    file.Seek(static_cast<int32_t>(target), soFromBeginning);
    position = target;
  }
}

// Sizes the storage of a list by the engine's growth rule when its count
// goes from oldCount to n: called before a list grows and after it shrank.
template <class T>
void ApplyGrowthRule(std::vector<T>& items, TvzGrowthRule& rule, int32_t& capacity, int32_t n,
                     size_t oldCount) {
  // FCapacity holds the rule's answer, not the vector's real capacity: reserve when it grows,
  // shrink_to_fit when it falls.
  const int32_t newCapacity = rule.NewCapacity(n, static_cast<int32_t>(oldCount), capacity);
  if (newCapacity > capacity)
    items.reserve(static_cast<size_t>(newCapacity));
  else if (newCapacity < capacity)
    items.shrink_to_fit();
  capacity = newCapacity;
}

}  // namespace

// ---- TvzBuffersArray -------------------------------------------------------

int32_t TvzBuffersArray::Append(std::vector<uint8_t>&& buffer) {
  // The rule runs before push_back, so the storage grows by the rule's step rather than the
  // vector's own.
  ApplyGrowthRule(FBuffers, FGrowth, FCapacity, Count() + 1, FBuffers.size());
  // FTotal is kept by adding here and subtracting in DropFirst, Release and Clear, so Total needs
  // no pass over the buffers.
  FTotal += static_cast<int64_t>(buffer.size());
  FBuffers.push_back(std::move(buffer));
  return Count() - 1;
}

int32_t TvzBuffersArray::Append(const void* buffer, int32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return Append(std::vector<uint8_t>(bytes, bytes + size));
}

void TvzBuffersArray::DropFirst(int32_t n) {
  // Sizes are subtracted before erase destroys the buffers; the old count handed to the rule is
  // the size before the erase.
  for (int32_t i = 0; i < n; ++i) FTotal -= static_cast<int64_t>(FBuffers[size_t(i)].size());
  FBuffers.erase(FBuffers.begin(), FBuffers.begin() + n);
  ApplyGrowthRule(FBuffers, FGrowth, FCapacity, Count(), FBuffers.size() + size_t(n));
}

std::vector<uint8_t> TvzBuffersArray::Release(int32_t index) {
  std::vector<uint8_t>& buffer = FBuffers[static_cast<size_t>(index)];
  FTotal -= static_cast<int64_t>(buffer.size());
  // The slot stays in place so later indices do not shift; Total no longer counts it.
  return std::move(buffer);
}

void TvzBuffersArray::Clear() {
  const size_t oldCount = FBuffers.size();
  FBuffers.clear();
  ApplyGrowthRule(FBuffers, FGrowth, FCapacity, 0, oldCount);
  FTotal = 0;
}

// ---- TvzBufferLogArray -----------------------------------------------------

TvzBufferLogArray::TvzBufferLogArray(TAbstractFile* dataFile, TAbstractFile* blobDataFile,
                                     int32_t blobBlockSize, int32_t headerSize)
    : FMaxBytes(std::min<int64_t>(platform::AvailablePhysicalMemory32() / 20, kMaxBytesCap) + 1),
      FDataFile(dataFile),
      FBLOBDataFile(blobDataFile),
      FBLOBBlockSize(blobBlockSize),
      FHeaderSize(headerSize) {}

TvzBufferLogArray::~TvzBufferLogArray() = default;

void TvzBufferLogArray::SetFiles(TAbstractFile* dataFile, TAbstractFile* blobDataFile) {
  FDataFile = dataFile;
  FBLOBDataFile = blobDataFile;
}

void TvzBufferLogArray::Append(int32_t number, const void* record, int32_t size) {
  // This check ensures every roMove entry has a non-empty buffer.
  if (number < 0 || size <= 0 || !record)
    throw platform::Exception("TvzBufferLogArray.Append - invalid record, number = " +
                              std::to_string(number) + ", size = " + std::to_string(size));
  // The buffer is appended first, and its index equals the index the entry gets below.
  const int32_t bufferIndex = FBuffers.Append(record, size);
  ApplyGrowthRule(FEntries, FGrowth, FCapacity, Count() + 1, FEntries.size());
  FEntries.push_back({platform::SystemSeam().TickCount(), number, roMove, bufferIndex, {}});
  // A later entry for the same number overwrites the map value: record 7 logged at entries 2 and 5
  // maps to 5.
  FNewestRecord[number] = Count() - 1;
}

void TvzBufferLogArray::Append(std::vector<uint8_t>&& blocks, const TvzBLOBPart* parts,
                               int32_t partCount) {
  if (!FBLOBDataFile || FBLOBBlockSize <= 0)
    throw platform::Exception("TvzBufferLogArray.Append - the table has no BLOB data file");
  int64_t blockCount = 0;
  for (int32_t i = 0; i < partCount; ++i) {
    if (parts[i].FirstBlock < 0 || parts[i].BlockCount <= 0)
      throw platform::Exception("TvzBufferLogArray.Append - invalid BLOB run");
    blockCount += parts[i].BlockCount;
  }
  // Runs of 3 and 2 blocks with 512-byte blocks need a 2560-byte buffer. A partCount of 0 or less
  // never enters the loop and is rejected here.
  if (partCount <= 0 || blockCount * FBLOBBlockSize != static_cast<int64_t>(blocks.size()))
    throw platform::Exception(
        "TvzBufferLogArray.Append - the BLOB buffer does not match its runs, size = " +
        std::to_string(blocks.size()) + ", blocks = " + std::to_string(blockCount));
  TEntry entry{platform::SystemSeam().TickCount(), -1, roBLOBWrite, 0, {}};
  entry.Parts.AppendFrom(parts, partCount);
  // The buffer is moved only after every check passed, so a throw above leaves the caller's vector
  // as it was.
  entry.BufferIndex = FBuffers.Append(std::move(blocks));
  ApplyGrowthRule(FEntries, FGrowth, FCapacity, Count() + 1, FEntries.size());
  FEntries.push_back(std::move(entry));
  // Noted after push_back, so the span and the run list include the new entry.
  NoteBLOBEntry(FEntries.back());
}

bool TvzBufferLogArray::IsRecordInBuffer(int32_t number, const uint8_t*& buffer) const {
  const auto found = FNewestRecord.find(number);
  if (found == FNewestRecord.end()) {
    buffer = nullptr;
    return false;
  }
  // Map value to entry, then entry to buffer. The pointer follows the buffer, which flushes and
  // Clear release.
  buffer = FBuffers[FEntries[size_t(found->second)].BufferIndex].data();
  return true;
}

bool TvzBufferLogArray::NeedsFlush() const {
  if (FEntries.empty()) return false;
  // Unsigned subtraction wraps: an oldest tick of 0xFFFFFF00 and a current tick of 0x100 give an
  // age of 512 ms.
  const uint32_t age = platform::SystemSeam().TickCount() - FEntries.front().Tick;
  // FMaxBytes is the limit plus 1, so this holds only once the total exceeds the limit.
  return FBuffers.Total() >= FMaxBytes || Count() >= kMaxEntries || age > kMaxAgeMs;
}

bool TvzBufferLogArray::CheckOverflow() {
  if (!NeedsFlush()) return false;
  FlushBuffers();
  return true;
}

void TvzBufferLogArray::WriteBLOBEntry(TAbstractFile& file, const TEntry& entry,
                                       int64_t& blobPosition) const {
  // The entry's buffer holds its runs back to back. Runs (10,3) and (40,2) with 512-byte blocks
  // write bytes 0 to 1535 at block 10, then the next 1024 bytes at block 40.
  const std::vector<uint8_t>& buffer = FBuffers[entry.BufferIndex];
  int64_t offset = 0;
  for (int32_t i = 0; i < entry.Parts.Count(); ++i) {
    const TvzBLOBPart& run = entry.Parts[i];
    const int64_t bytes = int64_t(run.BlockCount) * FBLOBBlockSize;
    WriteBLOBBlocks(file, run.FirstBlock, buffer.data() + offset, bytes, blobPosition);
    offset += bytes;
  }
}

void TvzBufferLogArray::WriteBLOBBlocks(TAbstractFile& file, int64_t firstBlock,
                                        const uint8_t* data, int64_t bytes,
                                        int64_t& blobPosition) const {
  // The byte position is the block number times the block size.
  SeekIfNeeded(file, firstBlock * FBLOBBlockSize, blobPosition, "BLOB");
  // Invalidated first: a failing write leaves the file position unknown.
  blobPosition = -1;
  const int32_t written = file.Write(data, static_cast<int32_t>(bytes));
  if (written != bytes) RaiseShortWrite("blob file", written, bytes);
  // Set only after a full write, so a run starting where this one ended needs no seek.
  blobPosition = firstBlock * FBLOBBlockSize + bytes;
}

void TvzBufferLogArray::WriteRecordEntry(TAbstractFile& file, const TEntry& entry,
                                         int64_t& dataPosition) const {
  const std::vector<uint8_t>& buffer = FBuffers[entry.BufferIndex];
  const auto size = static_cast<int32_t>(buffer.size());
  // Header 64, record size 100, record 3 gives 364; the write leaves the position at 464, which is
  // record 4's target, so record 4 skips the seek.
  const int64_t target = int64_t(size) * entry.Number + FHeaderSize;
  SeekIfNeeded(file, target, dataPosition, "record");
  dataPosition = -1;
  const int32_t written = file.Write(buffer.data(), size);
  if (written != size) RaiseShortWrite("data file", written, size);
  dataPosition = target + size;
}

// done counts the entries fully written; when a write throws, done is the index of the failing
// entry.
void TvzBufferLogArray::FlushBuffers() {
  if (FEntries.empty()) return;
  // Positions the files were left at by this flush's own writes; -1 = unknown.
  int64_t dataPosition = -1;
  int64_t blobPosition = -1;
  size_t done = 0;
  try {
    for (; done < FEntries.size(); ++done) {
      const TEntry& entry = FEntries[done];
      if (entry.Operation == roBLOBWrite)
        WriteBLOBEntry(*FBLOBDataFile, entry, blobPosition);
      else
        WriteRecordEntry(*FDataFile, entry, dataPosition);
    }
  } catch (...) {
    // What reached the files is not written again; the rest stays logged.
    DropFirst(static_cast<int32_t>(done));
    // Only written entries were dropped, so the caller sees the error with the log trimmed to the
    // unwritten entries.
    throw;
  }
  Clear();
}

// The positions are local and nothing in the log changes, so it can be called again on a later
// try. Only the BLOB file is checked for null.
void TvzBufferLogArray::WriteAll(TAbstractFile* dataFile, TAbstractFile* blobDataFile) const {
  int64_t dataPosition = -1;
  int64_t blobPosition = -1;
  for (const TEntry& entry : FEntries) {
    if (entry.Operation == roBLOBWrite) {
      if (!blobDataFile)
        throw platform::Exception("TvzBufferLogArray.WriteAll - the table has no BLOB data file");
      WriteBLOBEntry(*blobDataFile, entry, blobPosition);
    } else {
      WriteRecordEntry(*dataFile, entry, dataPosition);
    }
  }
}

// Blocks form half-open ranges [first, end). With logged runs [10,13) and [40,42), a query [20,25)
// meets the span [10,42) but no run, so it does not match.
bool TvzBufferLogArray::HoldsAnyBLOBBlockOf(std::span<const TvzBLOBPart> runs) const {
  if (FBLOBEntries == 0) return false;
  for (const TvzBLOBPart& run : runs) {
    const int64_t first = run.FirstBlock, end = first + run.BlockCount;
    if (!(first < FBLOBHigh && FBLOBLow < end)) continue;
    // Once the exact list has been given up, meeting the span is taken as a match.
    if (!FBLOBRunsExact) return true;
    for (const auto& [loggedFirst, loggedEnd] : FBLOBRuns)
      if (first < loggedEnd && loggedFirst < end) return true;
  }
  return false;
}

void TvzBufferLogArray::WriteBLOBRunsInOrder() {
  struct TRun {
    int64_t First;
    int64_t Blocks;
    const uint8_t* Bytes;
  };
  std::vector<TRun> runs;
  for (const TEntry& entry : FEntries) {
    if (entry.Operation != roBLOBWrite) continue;
    const uint8_t* bytes = FBuffers[entry.BufferIndex].data();
    for (int32_t i = 0; i < entry.Parts.Count(); ++i) {
      const TvzBLOBPart& run = entry.Parts[i];
      runs.push_back({run.FirstBlock, run.BlockCount, bytes});
      // Each run points into its entry's buffer at the offset its earlier runs used up.
      bytes += int64_t(run.BlockCount) * FBLOBBlockSize;
    }
  }
  // stable_sort keeps log order among runs with the same first block.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const TRun& a, const TRun& b) { return a.First < b.First; });
  // Runs that meet would have to land in the log's order; they never do
  // (blocks are handed out again only after a committed flush), but if
  // they did, the entries go one by one as logged.
  for (size_t i = 1; i < runs.size(); ++i) {
    // After sorting, a run starting before the previous one ends means they overlap. The entries
    // are then written in log order, so later bytes land last.
    if (runs[i].First < runs[i - 1].First + runs[i - 1].Blocks) {
      int64_t blobPosition = -1;
      for (const TEntry& entry : FEntries)
        if (entry.Operation == roBLOBWrite) WriteBLOBEntry(*FBLOBDataFile, entry, blobPosition);
      return;
    }
  }
  // Each save's value takes its blocks where they are free, mostly right
  // after the previous save's: the runs that continue each other go out as
  // one write, so the container takes one transfer (and keeps one copy of
  // it beside the file) where it took one per value, and a page two values
  // share is written once.
  int64_t blobPosition = -1;
  // Reused across groups; resize reallocates only when a group needs more room.
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < runs.size();) {
    size_t end = i + 1;
    int64_t blocks = runs[i].Blocks;
    // Runs (10,3), (13,2) and (20,1) with 512-byte blocks give one 2560-byte write at block 10,
    // then one 512-byte write at block 20.
    while (end < runs.size() && runs[end].First == runs[end - 1].First + runs[end - 1].Blocks &&
           (blocks + runs[end].Blocks) * FBLOBBlockSize <= kMaxJoinedBLOBWrite) {
      blocks += runs[end].Blocks;
      ++end;
    }
    const int64_t bytes = blocks * FBLOBBlockSize;
    const uint8_t* data = runs[i].Bytes;
    // A single run is written straight from its entry's buffer, with no copy.
    if (end - i > 1) {
      joined.resize(static_cast<size_t>(bytes));
      uint8_t* to = joined.data();
      for (size_t k = i; k < end; ++k) {
        const auto n = static_cast<size_t>(runs[k].Blocks * FBLOBBlockSize);
        std::memcpy(to, runs[k].Bytes, n);
        to += n;
      }
      data = joined.data();
    }
    WriteBLOBBlocks(*FBLOBDataFile, runs[i].First, data, bytes, blobPosition);
    i = end;
  }
}

void TvzBufferLogArray::FlushBLOBEntries() {
  // Every read of a value calls this: a log of records alone is left as it
  // is, without a pass over its buffers.
  if (FBLOBEntries == 0) return;
  // Every BLOB entry is written before the log changes: a failure leaves
  // the log whole (a block written twice holds the same bytes).
  WriteBLOBRunsInOrder();
  // The records' buffers move down, not copied.
  size_t kept = 0;
  // Record buffers are moved out before FBuffers is cleared, then appended back in entry order.
  std::vector<std::vector<uint8_t>> keptBuffers;
  for (size_t i = 0; i < FEntries.size(); ++i) {
    TEntry& entry = FEntries[i];
    if (entry.Operation == roBLOBWrite) continue;
    keptBuffers.push_back(FBuffers.Release(entry.BufferIndex));
    // The new index equals the entry's new position, keeping entry i with buffer i.
    entry.BufferIndex = static_cast<int32_t>(kept);
    FEntries[kept++] = std::move(entry);
  }
  const size_t oldCount = FEntries.size();
  FEntries.resize(kept);
  ApplyGrowthRule(FEntries, FGrowth, FCapacity, Count(), oldCount);
  // Clearing then reappending resets the BLOB buffers and makes Total the sum of the kept records
  // only.
  FBuffers.Clear();
  for (auto& b : keptBuffers) FBuffers.Append(std::move(b));
  // Indices have changed, so the record map and the BLOB bookkeeping are rebuilt.
  RebuildLookups();
}

void TvzBufferLogArray::DropFirst(int32_t n) {
  if (n <= 0) return;
  FEntries.erase(FEntries.begin(), FEntries.begin() + n);
  ApplyGrowthRule(FEntries, FGrowth, FCapacity, Count(), FEntries.size() + size_t(n));
  // Buffers are dropped in step with entries, and each surviving index shifts down by n.
  FBuffers.DropFirst(n);
  for (TEntry& entry : FEntries) entry.BufferIndex -= n;
  RebuildLookups();
}

void TvzBufferLogArray::RebuildLookups() {
  FNewestRecord.clear();
  FBLOBEntries = 0;
  // Start values let the first noted run set both bounds; with no BLOB entry, HoldsAnyBLOBBlockOf
  // returns early.
  FBLOBLow = INT64_MAX;
  FBLOBHigh = 0;
  FBLOBRuns.clear();
  FBLOBRunsExact = true;
  for (size_t i = 0; i < FEntries.size(); ++i) {
    // Entries are scanned oldest first, so each record number ends up mapped to its newest entry.
    if (FEntries[i].Operation == roMove)
      FNewestRecord[FEntries[i].Number] = int32_t(i);
    else
      NoteBLOBEntry(FEntries[i]);
  }
}

void TvzBufferLogArray::NoteBLOBEntry(const TEntry& entry) {
  for (int32_t i = 0; i < entry.Parts.Count(); ++i) {
    const int64_t first = entry.Parts[i].FirstBlock;
    FBLOBLow = std::min(FBLOBLow, first);
    FBLOBHigh = std::max(FBLOBHigh, first + entry.Parts[i].BlockCount);
    // The first 512 runs are kept exactly. The 513th switches to span-only until the next rebuild;
    // FBLOBLow and FBLOBHigh still widen for every run.
    if (FBLOBRunsExact && FBLOBRuns.size() < kExactBLOBRuns) {
      FBLOBRuns.emplace_back(first, first + entry.Parts[i].BlockCount);
    } else if (FBLOBRunsExact) {
      FBLOBRunsExact = false;
      // Swapping with an empty vector releases the storage, which clear would keep.
      std::vector<std::pair<int64_t, int64_t>>().swap(FBLOBRuns);
    }
  }
  ++FBLOBEntries;
}

void TvzBufferLogArray::Clear() {
  const size_t oldCount = FEntries.size();
  FEntries.clear();
  ApplyGrowthRule(FEntries, FGrowth, FCapacity, 0, oldCount);
  FBuffers.Clear();
  // With no entries left, the rebuild resets the map, count, span and run list to their start
  // values.
  RebuildLookups();
}

}  // namespace dbengine
