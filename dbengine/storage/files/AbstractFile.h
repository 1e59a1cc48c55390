#pragma once
// An engine file: a random-access byte file with a name, an owning plain file
// system and three flags (exclusive, read-only, temporary). The table engine
// reads and writes every table file through this interface and never touches
// an operating-system file or a container directly.
//
// Positions, sizes and counts are 32-bit: one table file holds at most
// 2 GB - 1 bytes. A seek, size or write that would reach beyond that (or
// before byte 0) raises instead of wrapping, so no write can land at a
// wrapped-around offset.
//
// Ownership: a file is created, opened and freed by its plain file system
// (TAbstractPlainFileSystem::OpenFile / CloseFile); it does not own the file
// system. Every derived destructor closes the file.
// Thread-safety: none. The callers (physical tables, database managers) hold
// the engine's sections while they use a file.

#include <cstdint>
#include <functional>

#include "platform/Exception.h"

namespace dbengine {

class TAbstractPlainFileSystem;

// Seek origins.
inline constexpr uint16_t soFromBeginning = 0;
inline constexpr uint16_t soFromCurrent = 1;
inline constexpr uint16_t soFromEnd = 2;

// The last byte position a 32-bit engine file can address.
inline constexpr int64_t kMaxEngineFilePosition = INT32_MAX;

// Size of the one buffer CopyFrom moves its chunks through.
inline constexpr int32_t kCopyChunkSize = 61440;

class TAbstractFile {
 public:
  // Stores the arguments; does not open the file (the file system calls Open).
  TAbstractFile(TAbstractPlainFileSystem* fileSystem, const platform::AnsiString& fileName,
                bool readOnly, bool exclusive);
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // The operations every kind of file provides, in this order.
  // A change of the exclusive or read-only flag reopens the file with the new
  // flags (Reopen); setting a flag to the value it has does nothing.
  virtual void SetExclusive(bool value);
  virtual void SetPosition(int32_t position);
  virtual int32_t GetPosition();
  virtual void SetReadOnly(bool value);
  virtual void SetSize(int32_t newSize) = 0;
  // Leaves the position where it was.
  virtual int32_t GetSize();
  virtual void SetTemporary(bool value);
  virtual void Close() = 0;
  virtual void FlushBuffers() = 0;
  // Hands every write this file still holds back to where a read through
  // another handle and the next sync find it, without the sync. Files that
  // hold nothing back do nothing; the default syncs, which is never wrong.
  virtual void WriteBuffers() { FlushBuffers(); }
  // Files with the same scope are made durable by one FlushBuffers of any
  // of them once each has written its buffers (the files of one container).
  virtual const void* SyncScope() const { return this; }
  // Raises when the file cannot be created or opened. A failed open for
  // writing falls back to reading only without a word: the caller sees
  // ReadOnly() become true.
  virtual void Open(bool create) = 0;
  // Bytes read or written (fewer at the end of the file or on a failure, -1
  // when nothing moved because of a failure); the caller checks the count.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // origin: soFromBeginning, soFromCurrent or soFromEnd. Answers the new position.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

  // Raise "TAbstractFile.ReadBuffer - Stream read error" (WriteBuffer: "...
  // Stream write error") when fewer than count bytes move.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from the source's position to this file's position;
  // count 0 copies the whole source from byte 0. Answers the count copied.
  int32_t CopyFrom(TAbstractFile& source, int32_t count);

  const platform::AnsiString& FileName() const { return FFileName; }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }
  bool Temporary() const { return FTemporary; }
  TAbstractPlainFileSystem* FileSystem() const { return FFileSystem; }

 protected:
  // The position a seek from `base` by `offset` lands on, raising
  // "<who> - Position <n> is out of range." when it falls outside
  // 0 .. 2 GB - 1. `base` is the origin's position; for an origin other than
  // the three the call raises too.
  static int32_t CheckedSeekTarget(int64_t base, int32_t offset, uint16_t origin, const char* who);
  // Raises "<who> - Size <n> is out of range." for a size outside 0 .. 2 GB - 1.
  static void CheckSize(int64_t size, const char* who);
  // Raises "<who> - The file would grow beyond 2147483647 bytes." when count
  // bytes written at position would pass the limit.
  static void CheckWriteEnd(int64_t position, int32_t count, const char* who);
  // Opens through tryOpen(create), one attempt with the current flags. An
  // open for writing that is refused is tried once more for reading only,
  // which the caller sees as ReadOnly() becoming true. Raises "Cannot create
  // file \"<shownPath>\"" or "Cannot open file \"<shownPath>\"".
  void OpenWithReadOnlyFallback(bool create, const platform::AnsiString& shownPath,
                                const std::function<bool(bool create)>& tryOpen);
  // Closes and opens the file again with the current flags at the same
  // position. Files that have nothing to reopen (memory files) keep this.
  virtual void Reopen();

  platform::AnsiString FFileName;
  bool FExclusive;
  bool FReadOnly;
  bool FTemporary = false;
  TAbstractPlainFileSystem* FFileSystem;

 private:
  friend class TAbstractPlainFileSystem;  // renames the files it owns
};

}  // namespace dbengine
