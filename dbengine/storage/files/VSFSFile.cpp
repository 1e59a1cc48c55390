/*
 * Caches a container file in blocks of kPagesPerBlock pages, kept in a map and stamped by a use
 * clock. Reads of kDirectReadSize or more, and writes of a block or more, go straight to the
 * container. Dirty blocks reach the container as runs of consecutive blocks on a flush, close,
 * resize or large write, or once dirty bytes pass a threshold. FSize counts pending writes and
 * FStoredSize is what the container holds. With no handle, calls pass to the container unchanged.
 */
#include "dbengine/storage/files/VSFSFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"

namespace dbengine {

TVSFSFile::TVSFSFile(TVSContainer* container, TAbstractPlainFileSystem* fileSystem,
                     const platform::AnsiString& fileName, bool readOnly, bool exclusive)
    : TAbstractFile(fileSystem, fileName, readOnly, exclusive), FContainer(container) {}

TVSFSFile::~TVSFSFile() {
  try {
    // Close writes pending blocks back; when that raises, the handle is still released here.
    Close();
  } catch (...) {
    // A destructor cannot report: blocks that could not be written back are
    // lost. Owners flush before they free a file and see the failure there.
    if (FHandle >= 0) FContainer->FileClose(FHandle);
  }
}

void TVSFSFile::Reopen() {
  // Close writes pending blocks and Open's ResetCache moves to 0, so the position is saved and
  // restored around them.
  const int32_t position = GetPosition();
  Close();
  Open(false);
  SetPosition(position);
}

// Dirty counts start again at zero here, so pending blocks must already be written, as Close does
// before calling it.
void TVSFSFile::ResetCache() {
  FBlocks.clear();
  FRun.reset();
  FRunCapacity = 0;
  FDirtyBlocks = 0;
  FPosition = 0;
  // A negative answer from the container counts as an empty file; a closed file has size 0.
  FStoredSize = FHandle >= 0 ? std::max<int64_t>(FContainer->FileGetSize(FHandle), 0) : 0;
  FSize = FStoredSize;
  FBlockSize = kPagesPerBlock * FContainer->PageFile().PageDataSize();
}

TVSFSFile::TBlock* TVSFSFile::CachedBlock(int32_t blockNo, bool willOverwriteWhole) {
  auto found = FBlocks.find(blockNo);
  if (found != FBlocks.end()) {
    found->second.LastUse = ++FUseClock;
    return &found->second;
  }
  Trim();
  TBlock block;
  block.Bytes.assign(static_cast<size_t>(FBlockSize), 0);
  block.LastUse = ++FUseClock;
  const int64_t start = int64_t{blockNo} * FBlockSize;
  // Only the part below the stored end is read and the rest stays zero: with block size 4096 and
  // FStoredSize 5000, block 1 reads 904 bytes and block 2 reads nothing.
  const int64_t stored = std::min<int64_t>(FBlockSize, FStoredSize - start);
  if (stored > 0 && !willOverwriteWhole) {
    // A short seek or read answers null and caches nothing.
    if (FContainer->FileSeek(FHandle, start, soFromBeginning) != start ||
        FContainer->FileRead(FHandle, block.Bytes.data(), static_cast<int32_t>(stored)) != stored)
      return nullptr;
  }
  return &FBlocks.emplace(blockNo, std::move(block)).first->second;
}

// Writes dirty blocks in ascending order, with one seek and one write per run: dirty blocks 3, 4,
// 5 and 9 make two writes.
void TVSFSFile::WriteBack() {
  if (FDirtyBlocks == 0) return;
  std::vector<int32_t> dirty;
  dirty.reserve(static_cast<size_t>(FDirtyBlocks));
  for (const auto& [no, block] : FBlocks)
    if (block.Dirty) dirty.push_back(no);
  std::sort(dirty.begin(), dirty.end());
  for (size_t i = 0; i < dirty.size();) {
    size_t end = i + 1;
    while (end < dirty.size() && dirty[end] == dirty[end - 1] + 1) ++end;
    const int64_t start = int64_t{dirty[i]} * FBlockSize;
    // A run stops at FSize: with block size 4096, run 3..5 and FSize 20000, start is 12288 and
    // bytes 7712.
    const int64_t bytes = std::min<int64_t>(int64_t(end - i) * FBlockSize, FSize - start);
    if (bytes > 0) {
      // One block goes from its own bytes; a longer run is gathered into the
      // scratch buffer, every byte of which the blocks overwrite.
      const uint8_t* data = FBlocks[dirty[i]].Bytes.data();
      if (end - i > 1) {
        if (FRunCapacity < bytes) {
          // The scratch buffer only grows and is kept between write-backs.
          FRun.reset(new uint8_t[static_cast<size_t>(bytes)]);
          FRunCapacity = bytes;
        }
        for (size_t k = i; k < end; ++k) {
          const int64_t at = int64_t(k - i) * FBlockSize;
          const int64_t n = std::min<int64_t>(FBlockSize, bytes - at);
          if (n > 0) std::memcpy(FRun.get() + at, FBlocks[dirty[k]].Bytes.data(), size_t(n));
        }
        data = FRun.get();
      }
      const bool placed = FContainer->FileSeek(FHandle, start, soFromBeginning) == start;
      const int32_t written =
          placed ? FContainer->FileWrite(FHandle, data, static_cast<int32_t>(bytes)) : 0;
      // Raising here leaves this run and later ones dirty and counted, so a later flush retries
      // them.
      if (written != bytes)
        throw platform::Exception("TVSFSFile.FlushBuffers - Cannot write \"" + FFileName +
                                  "\" (error " + std::to_string(FContainer->LastError()) + ").");
      // Later misses read these bytes back from the container instead of zeros.
      FStoredSize = std::max(FStoredSize, start + bytes);
    }
    for (size_t k = i; k < end; ++k) FBlocks[dirty[k]].Dirty = false;
    FDirtyBlocks -= static_cast<int32_t>(end - i);
    i = end;
  }
}

void TVSFSFile::Trim() {
  // Evicts only when one more block would pass the budget, which is never below two blocks.
  if (int64_t(FBlocks.size() + 1) * FBlockSize <= std::max<int64_t>(FMaxCachedBytes, 2 * FBlockSize))
    return;
  std::vector<std::pair<uint64_t, int32_t>> clean;
  for (const auto& [no, block] : FBlocks)
    if (!block.Dirty) clean.emplace_back(block.LastUse, no);
  // The older half goes at once, so that a scan does not pay for a trim per block.
  const size_t drop = std::max<size_t>(clean.size() / 2, 1);
  // nth_element puts the least recently used clean blocks first. Dirty blocks are never dropped,
  // so with no clean block nothing goes and the cache grows past its budget.
  if (clean.size() > drop)
    std::nth_element(clean.begin(), clean.begin() + long(drop), clean.end());
  for (size_t i = 0; i < std::min(drop, clean.size()); ++i) FBlocks.erase(clean[i].second);
}

// Removes every block that ends past position, including the one that holds it: with block size
// 4096 and position 5000, block 1 goes and block 0 stays.
void TVSFSFile::DropBlocksFrom(int64_t position) {
  for (auto it = FBlocks.begin(); it != FBlocks.end();) {
    if ((int64_t{it->first} + 1) * FBlockSize > position) {
      if (it->second.Dirty) --FDirtyBlocks;
      it = FBlocks.erase(it);
    } else {
      ++it;
    }
  }
}

void TVSFSFile::SetSize(int32_t newSize) {
  CheckSize(newSize, "TVSFSFile.SetSize");
  // Pending writes go first, because the block holding the new end is dropped below and its bytes
  // before the end would be lost.
  if (FHandle >= 0) WriteBack();
  const int64_t result = FContainer->FileSetSize(FHandle, newSize);
  // A negative result is reported as the error itself; otherwise the container's last error is
  // reported.
  if (result != newSize)
    throw platform::Exception("TVSFSFile.SetSize - Cannot set the size of \"" + FFileName +
                              "\" to " + std::to_string(newSize) + " (error " +
                              std::to_string(result < 0 ? result : FContainer->LastError()) + ").");
  // The block holding the new end goes too: bytes past the end read as zeros when it grows again.
  DropBlocksFrom(newSize);
  FSize = FStoredSize = newSize;
}

// An open file answers FSize, which counts writes not yet in the container.
int32_t TVSFSFile::GetSize() {
  if (FHandle < 0) return static_cast<int32_t>(std::max<int64_t>(FContainer->FileGetSize(FHandle), 0));
  return static_cast<int32_t>(FSize);
}

void TVSFSFile::Close() {
  if (FHandle < 0) return;
  // A failed write-back raises with the file still open and its blocks dirty.
  FlushBuffers();
  FContainer->FileClose(FHandle);
  FHandle = -1;
  ResetCache();
}

void TVSFSFile::FlushBuffers() {
  if (FHandle >= 0) WriteBack();
  FContainer->FlushFileBuffers(FHandle);
}

void TVSFSFile::WriteBuffers() {
  if (FHandle >= 0) WriteBack();
  FContainer->WriteFileBuffers(FHandle);
}

uint16_t TVSFSFile::OpenMode() const {
  // Read-write adds 0x02, and a shared open adds 0x40 where an exclusive one has 0x10: a writable
  // shared file opens with 0x42.
  return static_cast<uint16_t>((FReadOnly ? 0x00 : 0x02) | (FExclusive ? 0x10 : 0x40));
}

bool TVSFSFile::TryOpen(bool create) {
  // The container stores the open mode without testing it: in a container
  // opened for reading only, an open for writing is the failure that makes
  // the file fall back to reading only, so the caller sees the flag.
  if (!create && !FReadOnly && FContainer->ReadOnly()) return false;
  FHandle = FContainer->FileOpen(FFileName, create ? fmCreate : OpenMode(), "", "", "");
  return FHandle >= 0;
}

void TVSFSFile::Open(bool create) {
  OpenWithReadOnlyFallback(create, FFileName, [this](bool c) { return TryOpen(c); });
  // The sizes come from the new handle, with an empty cache at position 0.
  ResetCache();
}

int32_t TVSFSFile::ReadDirect(void* buffer, int32_t count) {
  // What the container holds, then the cached blocks over it (they hold the
  // pending writes, and zeros where the file grew past the stored end).
  auto* out = static_cast<uint8_t*>(buffer);
  // Only the bytes of the range below the stored end are read: FStoredSize 10000, FPosition 9000
  // and count 3000 give 1000 bytes read and 2000 zero-filled.
  const auto stored = static_cast<int32_t>(std::clamp<int64_t>(FStoredSize - FPosition, 0, count));
  if (stored > 0) {
    const int32_t got = FContainer->FileSeek(FHandle, FPosition, soFromBeginning) == FPosition
                            ? FContainer->FileRead(FHandle, out, stored)
                            : -1;
    // A short read returns what the container answered and leaves the position where it was.
    if (got != stored) return got;
  }
  std::memset(out + stored, 0, static_cast<size_t>(count - stored));
  const int64_t end = FPosition + count;
  for (int64_t b = FPosition / FBlockSize; b * FBlockSize < end; ++b) {
    const auto found = FBlocks.find(static_cast<int32_t>(b));
    if (found == FBlocks.end() || !found->second.Dirty) continue;
    const int64_t from = std::max(FPosition, b * FBlockSize);
    const int64_t to = std::min(end, (b + 1) * FBlockSize);
    std::memcpy(out + (from - FPosition), found->second.Bytes.data() + (from - b * FBlockSize),
                static_cast<size_t>(to - from));
  }
  FPosition = end;
  return count;
}

int32_t TVSFSFile::Read(void* buffer, int32_t count) {
  if (FHandle < 0) return FContainer->FileRead(FHandle, buffer, count);
  if (count <= 0) return 0;
  // The count is clipped to FSize; at or past the end the answer is 0.
  const auto wanted = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
  if (wanted <= 0) return 0;
  if (wanted >= kDirectReadSize) return ReadDirect(buffer, wanted);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < wanted) {
    const auto blockNo = static_cast<int32_t>(FPosition / FBlockSize);
    // Position 5000 with block size 4096 is block 1, offset 904, taking at most 3192 bytes.
    const auto offset = static_cast<int32_t>(FPosition % FBlockSize);
    const int32_t n = std::min(wanted - done, FBlockSize - offset);
    const TBlock* block = CachedBlock(blockNo, false);
    // A failure after some bytes answers their count, and the position has moved by just those.
    if (!block) return done > 0 ? done : -1;
    std::memcpy(out + done, block->Bytes.data() + offset, static_cast<size_t>(n));
    done += n;
    FPosition += n;
  }
  return done;
}

int32_t TVSFSFile::Seek(int32_t offset, uint16_t origin) {
  if (FHandle < 0) return static_cast<int32_t>(FContainer->FileSeek(FHandle, offset, origin));
  // soFromBeginning and any other origin count from 0. Seeking past FSize does not grow the file;
  // reads there answer 0 until a write extends it.
  const int64_t base = origin == soFromCurrent ? FPosition : origin == soFromEnd ? FSize : 0;
  FPosition = CheckedSeekTarget(base, offset, origin, "TVSFSFile.Seek");
  return static_cast<int32_t>(FPosition);
}

int32_t TVSFSFile::WriteDirect(const void* buffer, int32_t count) {
  // Pending blocks are written first and then the range's cached blocks are dropped, so no later
  // write-back puts older bytes over this write. None is dirty after WriteBack, so the dirty count
  // stays right.
  WriteBack();
  // Cached copies of the bytes written would be stale.
  for (int64_t b = FPosition / FBlockSize; b * FBlockSize < FPosition + count; ++b)
    FBlocks.erase(static_cast<int32_t>(b));
  if (FContainer->FileSeek(FHandle, FPosition, soFromBeginning) != FPosition) return 0;
  const int32_t n = FContainer->FileWrite(FHandle, buffer, count);
  if (n > 0) {
    FPosition += n;
    FStoredSize = std::max<int64_t>(FContainer->FileGetSize(FHandle), 0);
    FSize = std::max(FSize, FPosition);
  }
  return n;
}

int32_t TVSFSFile::Write(const void* buffer, int32_t count) {
  if (count > 0) CheckWriteEnd(FHandle >= 0 ? FPosition : FContainer->FileSeek(FHandle, 0, soFromCurrent), count, "TVSFSFile.Write");
  // A closed or read-only file: the container answers (and refuses) as it does.
  if (FHandle < 0 || FReadOnly || FContainer->ReadOnly()) {
    // The container's own position lags the cached one, so it is moved there before the write.
    if (FHandle >= 0) FContainer->FileSeek(FHandle, FPosition, soFromBeginning);
    return FContainer->FileWrite(FHandle, buffer, count);
  }
  if (count <= 0) return 0;
  if (count >= FBlockSize) return WriteDirect(buffer, count);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const auto blockNo = static_cast<int32_t>(FPosition / FBlockSize);
    const auto offset = static_cast<int32_t>(FPosition % FBlockSize);
    const int32_t n = std::min(count - done, FBlockSize - offset);
    // A block written from its start to at least the stored end needs nothing read first.
    const int64_t blockStart = int64_t{blockNo} * FBlockSize;
    // With block size 4096 and FStoredSize 1000, writing 1000 bytes or more at the start of block
    // 0 reads nothing; the same holds for any write that starts a block at or past the stored end.
    const bool whole = offset == 0 && blockStart + n >= std::min(FStoredSize, blockStart + FBlockSize);
    TBlock* block = CachedBlock(blockNo, whole);
    if (!block) return done > 0 ? done : -1;
    std::memcpy(block->Bytes.data() + offset, in + done, static_cast<size_t>(n));
    if (!block->Dirty) {
      block->Dirty = true;
      ++FDirtyBlocks;
    }
    done += n;
    FPosition += n;
    FSize = std::max(FSize, FPosition);
  }
  // Trim drops only clean blocks, so dirty ones are written once they reach the lesser of
  // kMaxDirtyBytes and half the cache budget.
  if (int64_t{FDirtyBlocks} * FBlockSize >= std::min(kMaxDirtyBytes, FMaxCachedBytes / 2))
    WriteBack();
  return done;
}

}  // namespace dbengine
