#pragma once
// The BLOB header file <table>.bif: the header image (BLOB file header, the
// BLOB headers, their runs and the free runs) preceded by its size as int32
// and compressed at clFastest. Tables of format version below 1.249 store
// the image as it is.
//
// A save never leaves the file without a whole image. The bytes first go to
// a shadow copy, <table>.bij, in the same store, which reaches the medium
// before the .bif is rewritten in place; the shadow is deleted once the .bif
// is on the medium. A crash or a full disk therefore leaves either the old
// .bif intact (the shadow may be partial) or a whole shadow beside a .bif
// that may be torn; the loader takes the .bif when it decodes and the shadow
// otherwise, so it finds the old image or the new one. (The stores cannot
// rename over a file that is open, and the owner keeps the .bif open, so a
// shadow copy stands in for a write-and-rename.)
//
// A journalled table that saves its header changes to the header log
// (BLOBHeaderLog.h) records after the image how long that log must be: the
// log reach, 20 bytes ("QBLS", int64 log size, the check value that ends the
// log's last segment, CRC-32 of the 16 bytes before it), rewritten by every
// flush that appends to the log, in the same journal as the append. The open
// reads the .bif first and so knows how much of the log the last flush left
// and how that ends: a log that is missing or shorter (or longer), or one of
// that size from another copy of the table, is refused instead of being read
// as fewer changes or others. Earlier builds recorded 16 bytes ("QBLR",
// int64 log size, CRC-32 of the 12 bytes before it), which are still read,
// as a reach without the check of the last segment. Those builds read no
// 20-byte record: their flush appends its own record after it. So the bytes
// after the image may be whole records one after the other, of which the
// last holds and the others are left over (a flush of this build writes its
// record over them all). The flush that records
// a reach also marks the compressed image's stream header as followed by
// one (the level bits of the zlib header, which inflate ignores; a stream
// made at clFastest has them 0), in the same journal, so a reach cut off
// whole is damage rather than no reach. A whole save writes the image alone,
// unmarked (the log is then cut to 0, in the same journal), and so did every
// save before the reach was recorded: an unmarked .bif without one opens
// with whatever log is there. A marked one without a reach, and bytes after
// the compressed image that are not whole records, are damage: the
// open refuses the .bif (a repair takes the log as far as its whole segments
// go, and keeps the original). Readers of the image never get to the reach:
// the compressed stream ends before it, and a raw image (tables below 1.249,
// which never record a reach nor mark one) is taken without it.
//
// Owner contract: the .bif file and the store are not owned; the owner
// keeps them open (the store) and valid while this object is used.
// Thread-safety: none; used under the physical table's section.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/storage/files/AbstractPlainFileSystem.h"

namespace dbengine {

// The bytes of the log reach at the end of a .bif that records one, as
// written now and as earlier builds wrote it.
inline constexpr size_t kBLOBLogReachSize = 20;
inline constexpr size_t kBLOBOldLogReachSize = 16;

// A log reach: how long the header log must be, and (in the current record)
// the check value its last segment ends with.
struct TvzBLOBLogReach {
  int64_t Size = -1;  // -1: no reach recorded
  bool Checked = false;
  uint32_t LastCheck = 0;
  // The bytes of the record (0, kBLOBOldLogReachSize or kBLOBLogReachSize).
  size_t Bytes = 0;
};

// The reach recorded by the bytes that end at end, of which available lie
// before it; none (Size -1) when they end in no valid record.
TvzBLOBLogReach BLOBLogReachEndingAt(const uint8_t* end, size_t available);
// The check value a header log ends with (its last segment's); 0 for a log
// of fewer than four bytes.
uint32_t BLOBHeaderLogLastCheck(const uint8_t* log, size_t size);

// The name of a table's shadow copy of its .bif file.
platform::AnsiString BLOBHeaderShadowName(const platform::AnsiString& tableName);

// The .bif form of an image: int32 image size, then the image at clFastest.
// Raises when the image cannot be compressed.
std::vector<uint8_t> EncodeBLOBHeaderFile(const std::vector<uint8_t>& image);

// Takes a header image piece by piece as it is decoded, so that a load never
// holds the whole image (40 MB for a million values) beside what it builds.
class TvzBLOBImageSink {
 public:
  virtual ~TvzBLOBImageSink() = default;
  // The image's size, before any of its bytes; false refuses the image.
  virtual bool Begin(int64_t imageSize) = 0;
  // The next bytes of the image, in order; false refuses the image.
  virtual bool Take(const uint8_t* data, size_t size) = 0;
};

// The bytes of a .bif read in order: fills `into` with exactly `size` bytes
// (never more than the file size given beside it asks for in all), raising
// when it cannot.
using TvzBLOBFileReader = std::function<void(uint8_t* into, size_t size)>;

// Decodes .bif bytes of fileSize bytes, read through read, into sink; false
// when they are damaged (too short, an image size below the BLOB file header
// or beyond what the compressed bytes can hold, a stream that does not
// decompress to exactly that size) or when the sink refuses the image. The
// sink may have been given bytes before a damaged stream is noticed: its
// state is then to be dropped. raw: the bytes are the image itself (tables
// below 1.249). The bytes are read at most once and in pieces. after, when
// given, is set to how many of the bytes follow the compressed stream (0 for
// a raw image); they are not handed to the sink.
bool DecodeBLOBHeaderFile(int64_t fileSize, const TvzBLOBFileReader& read, bool raw,
                          TvzBLOBImageSink& sink, int64_t* after = nullptr);
// The same over bytes in memory.
bool DecodeBLOBHeaderFile(const std::vector<uint8_t>& bytes, bool raw, TvzBLOBImageSink& sink);

class TvzBLOBHeaderFile {
 public:
  // file: the open .bif. store and shadowName: where the shadow copy goes;
  // without a store the file is rewritten in place with no shadow (memory
  // tables, whose files do not outlive the process).
  void SetFile(TAbstractFile* file) { FFile = file; }
  void SetShadow(TAbstractPlainFileSystem* store, const platform::AnsiString& shadowName);

  TAbstractFile* File() const { return FFile; }
  bool HasShadow() const;

  // Replaces the file's bytes as described above; raises on any failure
  // (the shadow is then left for the loader).
  void Write(const std::vector<uint8_t>& bytes);
  // Decodes the .bif as DecodeBLOBHeaderFile does, reading it in pieces,
  // and reads the log reach after the image (LogReach, ReachProblem); raises
  // when the file cannot be read.
  bool DecodeFile(bool raw, TvzBLOBImageSink& sink);
  // The whole shadow (empty when there is none).
  std::vector<uint8_t> ReadShadow();
  // The log reach recorded at the end of the file, read without the image
  // (so neither is checked); Size -1 when none is.
  TvzBLOBLogReach LastLogReach();
  // The log reach the last DecodeFile found after the image.
  const TvzBLOBLogReach& LogReach() const { return FReach; }
  // Why the bytes the last DecodeFile found after the image are no log
  // reach; empty when they are one or there are none.
  const std::string& ReachProblem() const { return FReachProblem; }
  // Records the log reach after the image, replacing the one there; check:
  // the check value the log ends with (BLOBHeaderLogLastCheck). mark: the
  // file holds a compressed image, whose stream header is then marked as
  // followed by a reach (unless it is already). The caller syncs (a
  // journalled flush writes both with the log's append).
  void WriteLogReach(int64_t logSize, uint32_t check, bool mark);
  // Drops the shadow, when there is one.
  void DeleteShadow();

 private:
  static void WriteWhole(TAbstractFile& file, const std::vector<uint8_t>& bytes);
  static std::vector<uint8_t> ReadWhole(TAbstractFile& file);
  // The .bif's size without the log reach records at its end, and the last
  // of them.
  int64_t ImageBytes(TvzBLOBLogReach& reach);
  // Where the whole reach records that end at end and lie past floor begin,
  // read back from end; last: the last of them (Size -1 when there is none).
  int64_t RecordsFrom(int64_t end, int64_t floor, TvzBLOBLogReach& last);

  TAbstractFile* FFile = nullptr;
  TvzBLOBLogReach FReach;
  std::string FReachProblem;
  TAbstractPlainFileSystem* FStore = nullptr;
  platform::AnsiString FShadowName;
};

}  // namespace dbengine
