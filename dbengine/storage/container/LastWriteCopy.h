#pragma once
// A copy of the container write in flight, so that a write torn by a kill can
// be completed at the next open.
//
// When a process is killed, Linux ends its pwrite at a memory-page boundary.
// Container pages lie across such boundaries (the part header of 280 bytes
// stands in front of them), so a kill during an in-place rewrite leaves a
// page half new and half old: it fails its check, every read of it is
// refused, and no table journal can mend it, since those hold table extents,
// not pages. Every write of a container opened for writing therefore first
// goes, whole and with its own check value, into "<container>.lastwrite"
// (one record at the file's start, replaced by the next write), and only then
// into the container. A kill can tear one of the two, never both: the next
// writer's open (TVSFSHugeFile::Open) writes the recorded bytes again when a
// page they cover fails its check in the container. A page is put back only
// on that proof: a record torn itself, one whose write never began, and one
// that no longer fits the file change nothing. The copy goes when the file
// is closed.
//
// The copy is not synced: it covers a killed process, whose finished writes
// the system keeps. A power cut that tears a page is not covered.
//
// Record layout (little-endian): "QLWC", u32 format 1, i64 position, i64
// length, u32 CRC-32 of the 24 bytes before it and of the written bytes,
// u32 zero; then the written bytes.
//
// Thread-safety: none; used under the container's serialisation.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/VSFSEnv.h"

namespace dbengine {

class TVSFSHugeFile;

inline constexpr char kLastWriteSuffix[] = ".lastwrite";
inline constexpr int64_t kLastWriteHeaderSize = 32;

// The name of the copy kept beside the container file `container`.
inline std::string LastWriteCopyName(const std::string& container) {
  return container + kLastWriteSuffix;
}

// Whether `name` is the name of such a copy (it ends in kLastWriteSuffix
// after a container's name).
inline bool IsLastWriteCopyName(const std::string& name) {
  const std::size_t n = sizeof kLastWriteSuffix - 1;
  return name.size() > n && name.compare(name.size() - n, n, kLastWriteSuffix) == 0;
}

// The container's name in the name of its copy.
inline std::string ContainerOfLastWriteCopy(const std::string& copyName) {
  return copyName.substr(0, copyName.size() - (sizeof kLastWriteSuffix - 1));
}

struct TLastWriteRecord {
  int64_t Position = 0;
  std::vector<uint8_t> Bytes;
};

// The record of `image` (a whole copy file); false when it is torn, of
// another format or shorter than it says.
bool ParseLastWriteRecord(const std::vector<uint8_t>& image, TLastWriteRecord& record);

class TLastWriteCopy {
 public:
  // env: not owned, must outlive the object.
  TLastWriteCopy(TVSFSEnv* env, std::string container);
  ~TLastWriteCopy();
  TLastWriteCopy(const TLastWriteCopy&) = delete;
  TLastWriteCopy& operator=(const TLastWriteCopy&) = delete;

  // Keeps the bytes of the slices, about to be written at `position`, as
  // the record. False when they could not be kept whole: the write must not
  // go ahead then.
  bool Record(int64_t position, const iovec* slices, int count);
  // The file is cut to `size`: a record reaching beyond it no longer tells
  // what the file holds there and is made void.
  void FileCut(int64_t size);
  // Closes and deletes the copy; true when none is left.
  bool Discard();

 private:
  bool Void();
  TVSFSEnv* FEnv;
  std::string FName;
  std::unique_ptr<IVSFSRawFile> FFile;
  int64_t FRecordEnd = -1;  // end in the container of the kept record, -1 none
  std::vector<iovec> FSlices;
};

enum class TLastWriteOutcome {
  None,       // no copy, or nothing it covers is torn
  Completed,  // a torn write was written again
  Failed,     // a torn write could not be written again
};

// Completes a write that a kill tore, from the copy beside the open container
// file `file` (opened for writing, nothing written yet). The copy itself is
// left for the file to replace or discard.
TLastWriteOutcome CompleteLastWrite(TVSFSHugeFile& file);

// What the start-up of a server finds beside its libraries: the copy
// `copyName` of a container's last write, settled by opening the container
// for writing (which completes a torn write) and closing it (which deletes
// the copy); a copy whose container is gone is deleted.
enum class TLastWriteSettled {
  Nothing,    // nothing was torn; the copy is gone
  Completed,  // a torn write was completed; the copy is gone
  Orphan,     // no container of that name; the copy is gone
  Busy,       // the container is open for writing elsewhere; the copy stays
  Failed,     // the container did not open, or the write could not be completed; the copy stays
};
TLastWriteSettled SettleLastWriteCopy(const std::string& copyName, TVSFSEnv* env = nullptr);

}  // namespace dbengine
