#pragma once
// An engine file inside a single-file container, reached through the
// container's handle-based file operations. Inner files live in the
// container's root.
//
// The container open mode follows the flags: 0xFFFF (fmCreate) when
// creating, otherwise 0 (read) or 2 (read-write) with 0x10 (exclusive) or
// 0x40 (shared): 0x10, 0x12, 0x40 or 0x42.
//
// In a container opened for reading only, every file opens read-only (the
// flag says so), as a disk file without write permission does.
//
// Block cache: the container reads and writes whole pages, each checked and
// (in an encrypted container) deciphered or enciphered, and a write that
// covers part of a page reads and rewrites it. The engine's files are read
// and written a record (tens of bytes) at a time, so the file keeps the
// blocks (a few container pages each) that small reads and writes touched:
//  - a read smaller than kDirectReadSize is served from the cached blocks,
//    loading a missing block whole; larger reads go to the container, with
//    the dirty blocks' bytes laid over what it answers;
//  - a write smaller than a block changes the cached block and marks it
//    dirty; dirty blocks reach the container together, in runs of adjacent
//    blocks, when kMaxDirtyBytes are dirty, before a large write, a size
//    change or a close, and at FlushBuffers. Write answers the count
//    taken; a container write that then fails raises from the call that
//    wrote it back ("TVSFSFile.FlushBuffers - Cannot write ...") and the
//    blocks stay dirty, so a later flush writes them again.
// The position and the size are the file's as its user sees them, pending
// writes included; the container's directory learns the new size when the
// blocks are written back. At most kMaxCachedBytes stay cached per file
// (least recently used blocks go first). Only this object writes its inner
// file (the store opens a name once), so the cached bytes stay current.
//
// Ownership: owned by its container store; the container is not owned and
// must outlive the file (the store frees its files before its container).
// Thread-safety: none; the container is used under the engine's sections.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dbengine/storage/files/AbstractFile.h"

namespace dbengine {

class TVSContainer;

class TVSFSFile : public TAbstractFile {
 public:
  TVSFSFile(TVSContainer* container, TAbstractPlainFileSystem* fileSystem,
            const platform::AnsiString& fileName, bool readOnly, bool exclusive);
  ~TVSFSFile() override;

  // Raises "TVSFSFile.SetSize - Cannot set the size of \"<name>\" to <n>
  // (error <code>)." when the container refuses (a full disk, a read-only
  // container), instead of leaving the caller with a file of another size.
  void SetSize(int32_t newSize) override;
  void Close() override;
  void FlushBuffers() override;
  // The dirty blocks and the container's held-back last page go to the
  // container's file, unsynced.
  void WriteBuffers() override;
  // Every file of a container is synced with the container's file.
  const void* SyncScope() const override { return FContainer; }
  // Raises "Cannot create file \"<inner path>\"" or "Cannot open file \"<inner path>\"".
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Pending writes included; the position stays.
  int32_t GetSize() override;

  // The container open mode for the current flags (not creating).
  uint16_t OpenMode() const;
  int32_t Handle() const { return FHandle; }

  static constexpr int32_t kPagesPerBlock = 4;
  static constexpr int32_t kDirectReadSize = 1024;
  static constexpr int64_t kMaxDirtyBytes = 2 << 20;
  // Every inner file of every open container keeps its own blocks (a library
  // has five or more), so the bound is what a server holding many libraries
  // pays per file: records and small values, not whole tables.
  static constexpr int64_t kMaxCachedBytes = 2 << 20;
  // Bytes per cached block: kPagesPerBlock container pages' data.
  int32_t BlockSize() const { return FBlockSize; }
  int32_t CachedBlockCount() const { return static_cast<int32_t>(FBlocks.size()); }
  // Bytes kept cached (kMaxCachedBytes by default, at least two blocks);
  // write-back starts at half of it when that is below kMaxDirtyBytes.
  void SetCacheLimit(int64_t bytes) { FMaxCachedBytes = bytes; }
  int32_t DirtyBlockCount() const { return FDirtyBlocks; }

 private:
  struct TBlock {
    std::vector<uint8_t> Bytes;  // FBlockSize bytes; zeros past the file's end
    bool Dirty = false;
    uint64_t LastUse = 0;
  };

  bool TryOpen(bool create);
  void Reopen() override;
  // Forgets every cached block and takes size and position from the container.
  void ResetCache();
  // The cached block, loaded from the container when missing (not at all
  // when the stored file ends before it: it starts as zeros). Null when the
  // container could not read it.
  TBlock* CachedBlock(int32_t blockNo, bool willOverwriteWhole);
  // Writes every dirty block back, in runs of adjacent blocks; raises when
  // the container takes fewer bytes (those blocks stay dirty).
  void WriteBack();
  // Drops the least recently used clean blocks once more than the limit is cached.
  void Trim();
  void DropBlocksFrom(int64_t position);
  int32_t ReadDirect(void* buffer, int32_t count);
  int32_t WriteDirect(const void* buffer, int32_t count);

  TVSContainer* FContainer;
  int32_t FHandle = -1;
  int32_t FBlockSize = 0;
  int64_t FPosition = 0;
  int64_t FSize = 0;        // as the user sees it
  int64_t FStoredSize = 0;  // as the container's directory has it
  std::unordered_map<int32_t, TBlock> FBlocks;
  int32_t FDirtyBlocks = 0;
  uint64_t FUseClock = 0;
  int64_t FMaxCachedBytes = kMaxCachedBytes;
  // Where WriteBack gathers a run of adjacent dirty blocks (grown to the
  // longest run, left uninitialised; freed with the cache).
  std::unique_ptr<uint8_t[]> FRun;
  int64_t FRunCapacity = 0;
};

}  // namespace dbengine
