#pragma once
// The write-behind log of a physical table. A changed record or a BLOB value
// is not written when the change is made: it is appended here and reaches
// the table files later, in the order the changes were made, when the log
// overflows (CheckOverflow) or the table is flushed (FlushBuffers). Until then
// the record cache finds the newest logged version of a record here
// (IsRecordInBuffer) instead of in the data file.
//
// Owner contract (the physical table manager):
//  - the data file and the BLOB data file are not owned; they must stay open
//    while the log holds entries, and SetFiles points the log at reopened
//    files;
//  - the owner flushes before it frees the log: the destructor drops every
//    entry without writing it;
//  - the log has no lock of its own: every call is made under the physical
//    table's section.
//
// Time and memory come from platform::SystemSeam(), so tests fix both.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbengine/table/BLOBParts.h"
#include "dbengine/table/IntArrays.h"

namespace dbengine {

class TAbstractFile;

enum TvzRecordOperation : uint8_t {
  roMove = 0,       // one record, written at its record number in the data file
  roBLOBWrite = 1,  // a run list of BLOB blocks, written into the BLOB data file
};

// The logged bytes: one buffer per entry, and their total size.
class TvzBuffersArray {
 public:
  TvzBuffersArray() = default;
  TvzBuffersArray(const TvzBuffersArray&) = delete;
  TvzBuffersArray& operator=(const TvzBuffersArray&) = delete;

  // Takes the buffer over (no copy) and answers its index.
  int32_t Append(std::vector<uint8_t>&& buffer);
  // Copies size bytes into a new buffer and answers its index.
  int32_t Append(const void* buffer, int32_t size);
  // Releases the first n buffers; later ones move down.
  void DropFirst(int32_t n);
  // Moves the buffer out, leaving an empty one at its index.
  std::vector<uint8_t> Release(int32_t index);
  // Releases every buffer.
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(FBuffers.size()); }
  const std::vector<uint8_t>& operator[](int32_t index) const {
    return FBuffers[static_cast<size_t>(index)];
  }
  // Sum of the sizes of all buffers.
  int64_t Total() const { return FTotal; }

 private:
  std::vector<std::vector<uint8_t>> FBuffers;
  int64_t FTotal = 0;
  int32_t FCapacity = 0;
  TvzGrowthRule FGrowth{kvzBuffersArraySteps};
};

class TvzBufferLogArray {
 public:
  // Limits of the log, checked by CheckOverflow.
  static constexpr int32_t kMaxEntries = 10000;
  static constexpr uint32_t kMaxAgeMs = 1000;
  // The most bytes the log holds, however much memory is free: every open
  // table has a log of its own, and a server holding many libraries that
  // receive large BLOB values (bodies of 64 KiB and more) would otherwise
  // hold up to 200 MiB in each. At this size a flush still writes thousands
  // of records or hundreds of bodies at once.
  // The age is looked at only when a change is made, so a table that falls
  // idle keeps what it logged in its last second (at most this cap) until
  // its next change, flush or close.
  static constexpr int64_t kMaxBytesCap = int64_t{32} << 20;

  // dataFile: the table's .dat file; blobDataFile and blobBlockSize: its .bdf
  // file and block size, or null and 0 for a table without BLOB fields;
  // headerSize: bytes before record 0 in the data file. The byte limit is a
  // twentieth of the free physical memory, read once here, and at most
  // kMaxBytesCap.
  TvzBufferLogArray(TAbstractFile* dataFile, TAbstractFile* blobDataFile, int32_t blobBlockSize,
                    int32_t headerSize);
  ~TvzBufferLogArray();
  TvzBufferLogArray(const TvzBufferLogArray&) = delete;
  TvzBufferLogArray& operator=(const TvzBufferLogArray&) = delete;

  // Points the log at reopened files.
  void SetFiles(TAbstractFile* dataFile, TAbstractFile* blobDataFile);
  void SetHeaderSize(int32_t headerSize) { FHeaderSize = headerSize; }
  void SetBLOBBlockSize(int32_t blockSize) { FBLOBBlockSize = blockSize; }

  // roMove: logs a copy of the size bytes of record `number`.
  void Append(int32_t number, const void* record, int32_t size);
  // roBLOBWrite: takes the buffer over and logs it to be written into the
  // first partCount runs of parts, in order. The buffer holds exactly the
  // blocks of those runs (block count x block size bytes each). Raises for a
  // table without BLOB data file, or when the buffer and the runs disagree.
  void Append(std::vector<uint8_t>&& blocks, const TvzBLOBPart* parts, int32_t partCount);

  // Sets buffer to the newest logged version of the record and answers
  // true; answers false with a null buffer when the log holds none. BLOB
  // entries never match. The bytes stay valid until the next flush or Clear.
  // Constant time: a map keeps the newest entry of every logged record.
  bool IsRecordInBuffer(int32_t number, const uint8_t*& buffer) const;

  // Flushes and answers true when the log holds an entry and a limit is
  // reached: its bytes reach the byte limit, it holds kMaxEntries entries, or
  // its oldest entry is more than kMaxAgeMs old (tick difference taken
  // modulo 2^32, so the tick count may wrap).
  bool CheckOverflow();
  // Whether a limit of CheckOverflow is reached (the log holds an entry).
  bool NeedsFlush() const;

  // Writes every entry, oldest first, and empties the log. Records are
  // written at header size + number x record size; consecutive records share
  // one seek. A write that moves fewer bytes than asked raises; the entries
  // written before it are dropped, the failing entry and all later ones
  // stay logged, so the next flush starts where this one stopped.
  void FlushBuffers();

  // Writes every entry, oldest first, into the given files (the table's
  // files seen through a flush's overlays) and keeps the log as it is; the
  // owner clears it once the flush is committed. Raises like FlushBuffers.
  void WriteAll(TAbstractFile* dataFile, TAbstractFile* blobDataFile) const;
  // Whether a logged BLOB write may cover a block of the runs: true when a
  // run meets a logged run (or, while more than kExactBLOBRuns runs are
  // logged, the span from the lowest to the highest logged block). A value
  // whose blocks all lie outside them reads the same from the files as after
  // a flush. The logged writes of a few saves lie scattered over the file
  // wherever blocks were free, so their span alone would send most reads of
  // other values through a flush.
  bool HoldsAnyBLOBBlockOf(std::span<const TvzBLOBPart> runs) const;
  // Writes the BLOB entries alone and drops them, keeping the records
  // logged: what a read of a value needs in the files. BLOB blocks go only
  // where no committed value lies, so this never changes what the table
  // reads after a crash.
  void FlushBLOBEntries();

  // Drops every entry and releases every logged buffer without writing.
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  int64_t TotalBytes() const { return FBuffers.Total(); }
  int64_t MaxBytes() const { return FMaxBytes; }

 private:
  struct TEntry {
    uint32_t Tick;
    int32_t Number;  // record number, -1 for roBLOBWrite
    TvzRecordOperation Operation;
    int32_t BufferIndex;
    TvzBLOBPartsArray Parts;  // roBLOBWrite only
  };

  void WriteBLOBEntry(TAbstractFile& file, const TEntry& entry, int64_t& blobPosition) const;
  // Writes bytes at the block firstBlock, seeking only when blobPosition (the
  // file's position after this flush's last write, -1 unknown) is elsewhere.
  void WriteBLOBBlocks(TAbstractFile& file, int64_t firstBlock, const uint8_t* data, int64_t bytes,
                       int64_t& blobPosition) const;
  // Writes the runs of every BLOB entry in the order of their blocks, runs
  // that continue each other (across entries) in one write of at most
  // kMaxJoinedBLOBWrite bytes. Raises like FlushBuffers.
  void WriteBLOBRunsInOrder();
  static constexpr int64_t kMaxJoinedBLOBWrite = 4 << 20;
  void WriteRecordEntry(TAbstractFile& file, const TEntry& entry, int64_t& dataPosition) const;
  // Forgets the first n entries (written ones) and their buffers.
  void DropFirst(int32_t n);
  // The record map and the BLOB entries' count and span, from the entries.
  void RebuildLookups();
  // Counts a BLOB entry and widens the span by its runs.
  void NoteBLOBEntry(const TEntry& entry);

  std::vector<TEntry> FEntries;
  int32_t FCapacity = 0;
  TvzGrowthRule FGrowth{kvzBufferLogArraySteps};
  TvzBuffersArray FBuffers;
  // Record number -> index of its newest roMove entry.
  std::unordered_map<int32_t, int32_t> FNewestRecord;
  // The roBLOBWrite entries: how many, and the blocks from the lowest to
  // past the highest they write.
  int32_t FBLOBEntries = 0;
  int64_t FBLOBLow = INT64_MAX;
  int64_t FBLOBHigh = 0;
  // The logged runs themselves (first block, block past the last) while
  // there are at most kExactBLOBRuns of them; beyond, only the span counts.
  static constexpr size_t kExactBLOBRuns = 512;
  std::vector<std::pair<int64_t, int64_t>> FBLOBRuns;
  bool FBLOBRunsExact = true;
  int64_t FMaxBytes;
  TAbstractFile* FDataFile;
  TAbstractFile* FBLOBDataFile;
  int32_t FBLOBBlockSize;
  int32_t FHeaderSize;
};

}  // namespace dbengine
