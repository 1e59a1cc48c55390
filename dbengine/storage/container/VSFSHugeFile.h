#pragma once
// The container's physical file: one logical byte file with 64-bit positions,
// kept in a chain of volume part files on disk or in memory, optionally behind
// a self-extracting program stub in front of part 0.
//
// Part file layout: [stub (part 0 only)] [280-byte part header] [data].
// Part header: "VZMVHDRS", int64 maximal part size M, the next part's file
// name (name only, zero-terminated, 261 bytes), 3 zero bytes.
//
// Part names read from a file are confined to the folder of part 0 (a plain
// name, no separator, no "." or ".."), and chains are checked for cycles, since
// library files come from outside.
//
// Opened for writing on disk, every write is first kept whole beside the file
// (TLastWriteCopy, "<file>.lastwrite"), and an open for writing completes the
// write that a kill tore (see LastWriteCopy.h); the copy goes at the close.
//
// Ownership: owns its part objects and the copy of the last write.
// Thread-safety: none; the container above serialises all access.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/LastWriteCopy.h"
#include "dbengine/storage/container/PageCache.h"
#include "dbengine/storage/container/VSFSAbstractFile.h"
#include "dbengine/storage/container/VSFSEnv.h"
#include "platform/Streams.h"

namespace dbengine {

inline constexpr char HFSignature[8] = {'V', 'Z', 'M', 'V', 'H', 'D', 'R', 'S'};
// First bytes of the container header, which follows part 0's part header;
// finding both tells where the container begins behind a program stub.
inline constexpr char ContainerSignature[8] = {'V', 'Z', 'C', 'T', 'S', 'I', 'G', 'N'};
inline constexpr int64_t VSFSPartHeaderSize = 280;
inline constexpr int64_t VSFSMinPartSize = 380;

#pragma pack(push, 1)
struct TVSFSHugeFilePartitionHeader {
  char Signature[8];
  int64_t MaxPartSize;
  char NextFileName[261];
  uint8_t Alignment[3];
};
#pragma pack(pop)
static_assert(sizeof(TVSFSHugeFilePartitionHeader) == VSFSPartHeaderSize);

class TVSFSHugeFile {
 public:
  // maxPartSize -1: the largest file the volume accepts (GetMaxFileSize); a
  // result of 0 or less becomes 7FFFFFFF. Below 380 raises. Opens nothing.
  // env: the file-system seam (null: TVSFSEnv::Default()); not owned and must
  // outlive the object.
  TVSFSHugeFile(const std::string& fileName, bool readOnly, bool exclusive, bool inMemory,
                int64_t maxPartSize, TVSFSEnv* env = nullptr);
  ~TVSFSHugeFile();
  TVSFSHugeFile(const TVSFSHugeFile&) = delete;
  TVSFSHugeFile& operator=(const TVSFSHugeFile&) = delete;

  // create: a new empty chain (an existing chain of that name is deleted first).
  // Otherwise opens the existing chain; acceptBrokenChain keeps the parts found
  // when a later part is missing or short. An open for writing first completes
  // a write a kill tore (LastWriteOutcome); when that write cannot be made
  // again, the file is closed, the copy is left and EStreamError is raised.
  bool Open(bool create, bool acceptBrokenChain);
  void Close();

  // Reads at the position; raises when the position lies beyond the size.
  int32_t Read(void* buffer, int32_t count);
  // Scatter read at the position: the slices are filled in order, in one
  // transfer when the bytes lie in one part. Returns the bytes read; raises
  // like Read. With the page cache on, a read of at most kCachedReadPages
  // whole pages takes the pages it keeps from there and keeps the others.
  int64_t ReadV(const iovec* slices, int count);
  void ReadBuffer(void* buffer, int32_t count);
  // Writes at the position, growing the file and adding parts as needed.
  int32_t Write(const void* buffer, int32_t count);
  // Gather write at the position: the slices go out in order, in one
  // transfer when the bytes lie in one existing part (otherwise slice by
  // slice, as Write). Returns the bytes written.
  int64_t WriteV(const iovec* slices, int count);
  void WriteBuffer(const void* buffer, int32_t count);
  // origin 0 start, 1 current, 2 end. A resulting negative position raises.
  int64_t Seek(int64_t offset, uint16_t origin);
  int64_t GetPosition() { return Seek(0, 1); }
  void SetPosition(int64_t value) { Seek(value, 0); }
  int64_t GetSize() const { return FSize; }
  // Grows or cuts the logical file, adding or removing parts. Raises
  // platform::EStreamError when the system refuses (e.g. disk full, read-only).
  void SetSize(int64_t value);
  // Brings every part to the medium; nothing when nothing was written,
  // resized, loaded or renamed since the last flush that succeeded.
  void FlushBuffers();

  void SetReadOnly(bool value) { FReadOnly = value; }
  void SetExclusive(bool value) { FExclusive = value; }
  void SetInMemory(bool value);

  // Replaces this file's content by `count` bytes of the source from its
  // position (count <= 0: the whole source). Returns the bytes copied.
  int64_t CopyFrom(TVSFSHugeFile& source, int64_t count);
  // A single-part image: one part header, then the whole logical file.
  // The stream's position is where the image begins (saving) and is restored
  // afterwards; loading reads the image from the stream's start.
  void SaveToStream(std::ostream& stream);
  void SaveToStream(platform::TStream& stream);
  void LoadFromStream(std::istream& stream);
  void LoadFromStream(platform::TStream& stream);
  bool CopyFile(const std::string& newName);
  // Renames every part (a plain name in part 0's folder). An open chain stays
  // open and keeps its position.
  bool RenameFile(const std::string& newName);
  bool DeleteFile();

  const std::string& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  bool InMemory() const { return FInMemory; }
  // Keeps up to `pages` pages of pageSize bytes (page n at logical offset
  // n * pageSize) for small reads; 0 pages turns it off. Only for a file no
  // one else writes: every change made through this object keeps the cache
  // current, changes by others would not. Files in memory never use it.
  void SetPageCache(int32_t pageSize, int32_t pages) { FCache.Configure(pageSize, pages); }
  // Counts the calls that may have changed the file's bytes or size (writes,
  // size changes, loads, copies, renames) or opened or closed it. Bytes read
  // from the file while the count stays the same are still the file's, for
  // a reader that knows no one else writes it.
  uint64_t Changes() const { return FChanges; }
  const TPageCache& PageCache() const { return FCache; }
  static constexpr int kCachedReadPages = 4;
  bool Opened() const { return FOpened; }
  // What the last open found of a write a kill tore.
  TLastWriteOutcome LastWriteOutcome() const { return FLastWriteOutcome; }
  int64_t MaxPartSize() const { return FMaxPartSize; }
  int64_t StubSize() const { return FStubSize; }
  // The bytes in front of part 0's part header (a program stub), as many as
  // StubSize; raises platform::EStreamError when they cannot be read.
  std::string ReadStub();
  int PartCount() const { return static_cast<int>(FParts.size()); }
  // The files of the open chain, part 0 first.
  std::vector<std::string> PartNames() const;
  const std::string& PartFileName(int i) const { return FParts.at(static_cast<size_t>(i))->FileName(); }
  TVSFSEnv* Env() const { return FEnv; }

 private:
  struct Location {
    int64_t Part;
    int64_t Offset;  // data offset within the part (stub not counted)
  };
  Location GetFileNoAndOffset(int64_t position) const;
  int64_t FilePosition(const Location& at) const;
  int64_t PartRoom(const Location& at) const;
  int64_t HeaderOffset(int part) const { return part == 0 ? FStubSize : 0; }
  std::unique_ptr<TVSFSAbstractFile> MakePart(const std::string& name, bool inMemory) const;
  bool AppendPartFile();
  void DeleteLastPartFile();
  void InitPartHeader(TVSFSHugeFilePartitionHeader& header) const;
  bool WritePartHeader(TVSFSAbstractFile& part, int64_t at, const std::string& nextName);
  bool OpenFilesChain(const std::string& fileName);
  // Renames the chain's parts one by one and rewrites the next-part names;
  // the chain must be closed.
  bool RenameClosedChain(const std::string& newFull, const std::string& folder,
                         const std::string& oldBase, const std::string& newBase);
  int64_t CalculateStubSize(TVSFSAbstractFile& part);
  bool CachesRead(int64_t total) const;
  // The transfers themselves, after the bytes were kept (KeepLastWrite).
  int32_t WriteKept(const void* buffer, int32_t count);
  bool KeepLastWrite(const iovec* slices, int count);
  int64_t ReadThroughCache(const iovec* slices, int count, int64_t total, const Location& at);
  bool IsSignatureAt(TVSFSAbstractFile& part, int64_t offset);
  std::string FolderOf() const;
  void SaveImage(const std::function<void(const void*, int32_t)>& put);
  void LoadImage(const std::function<int32_t(void*, int32_t)>& get);

  std::string FFileName;
  bool FReadOnly;
  bool FExclusive;
  bool FInMemory;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FMaxPartSize;
  int64_t FPartDataSize;
  std::vector<std::unique_ptr<TVSFSAbstractFile>> FParts;
  bool FOpened = false;
  // Something changed since the last successful flush.
  bool FUnsynced = false;
  uint64_t FChanges = 0;
  // Every call that may change the file's bytes or size, or open or close it.
  void NoteChange() {
    FUnsynced = true;
    ++FChanges;
  }
  bool FAcceptBrokenChain = false;  // as last opened: a rename reopens the same way
  int64_t FStubSize = 0;
  TVSFSEnv* FEnv;
  TPageCache FCache;
  std::vector<iovec> FMissed;  // slices of the pages a cached read takes from the file
  // Open for writing on disk: the copy of the write in flight.
  std::unique_ptr<TLastWriteCopy> FLastWrite;
  TLastWriteOutcome FLastWriteOutcome = TLastWriteOutcome::None;
};

// Largest file size of the volume that holds `fileName`.
int64_t GetMaxFileSize(const std::string& fileName, TVSFSEnv* env = nullptr);

// A next-part name read from a part header is usable only as a plain file
// name in part 0's folder.
bool IsConfinedPartName(const std::string& name);

// The name the part `partName` of the chain `fileName` takes when the chain is
// renamed to `newName` (TVSFSHugeFile::RenameFile): in the first file's
// folder, every occurrence of the old file name in it replaced by the new one.
std::string RenamedPartName(const std::string& partName, const std::string& fileName,
                            const std::string& newName);

}  // namespace dbengine
