#pragma once
// The BLOB headers of a table as held in memory: one per record and BLOB
// field, each with the runs of blocks its value occupies in the .bdf file.
// The .bif file stores them in the same 32-byte form (BLOBHeaderFile.h).
//
// Thread-safety: none; used under the physical table's section.

#include <cstdint>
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

class TvzBLOBHeadersArray {
 public:
  TvzBLOBHeadersArray() = default;

  // New headers start zeroed with no runs; dropped headers release theirs.
  void SetSize(int32_t count);
  // Part count, stored size and plain size 0; the runs released.
  void ClearParts(int32_t index);

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FHeaders.size()); }
  // Unchecked access; index below Count().
  TvzBLOBHeader& operator[](int32_t index) { return FHeaders[static_cast<size_t>(index)]; }
  const TvzBLOBHeader& operator[](int32_t index) const {
    return FHeaders[static_cast<size_t>(index)];
  }
  // The runs of a header; PartCount mirrors their number.
  std::vector<TvzBLOBPart>& Runs(int32_t index) { return FRuns[static_cast<size_t>(index)]; }
  const std::vector<TvzBLOBPart>& Runs(int32_t index) const {
    return FRuns[static_cast<size_t>(index)];
  }

 private:
  std::vector<TvzBLOBHeader> FHeaders;  // their number is the capacity
  std::vector<std::vector<TvzBLOBPart>> FRuns;
  int32_t FCount = 0;
  TvzGrowthRule FGrowth{kvzBLOBHeadersArraySteps};
};

}  // namespace dbengine
