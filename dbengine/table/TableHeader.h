#pragma once
// The header of a table's data file <table>.dat and the record layout it
// implies, in both stored layouts: the current one (format 4.5, 284-byte
// table header and 267-byte field headers) and the old one (formats below
// 4.49, 56-byte table header and 32-byte field headers). All integers are
// little-endian, the version an IEEE double.
//
// A data file is outside input (library files come from elsewhere), so
// reading checks every count, width, type and offset before anything is
// sized from it, and refuses a header that cannot describe a table.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace dbengine {

class TAbstractFile;

inline constexpr double kCurrentTableVersion = 4.5;
inline constexpr uint8_t kRecordIdExposed = 0xF0;  // the record id is an ftAutoInc field
inline constexpr uint8_t kRecordIdHidden = 0xFC;
inline constexpr int32_t kCrcSlotSize = 13;  // ShortString[12]
// Record sizes (and the dataset's record buffer, 8 bytes longer) are kept in
// 16 bits by the engine and its datasets.
inline constexpr int32_t kMaxRecordBufferSize = 65535;
inline constexpr int32_t kDatasetBufferExtra = 8;
// Field names the engine creates; stored name blocks hold 255 (or 20).
inline constexpr int32_t kMaxFieldNameLength = 253;

struct TFieldHeader {
  platform::AnsiString Name;
  uint8_t Type = 0;
  int32_t Width = 0;  // stored width in the record
  bool Required = false;
  int32_t Size = 0;  // declared size at creation (not stored)
};

struct TTableHeader {
  int32_t AutoIncValue = 0;  // highest record id handed out so far
  platform::AnsiString IdFieldName;
  int32_t FieldCount = 0;
  int32_t RecordCount = 0;
  double Version = kCurrentTableVersion;
  uint8_t IdFlag = kRecordIdHidden;
  uint8_t BLOBCompression = 0;
  uint8_t Encrypted = 0;
  int32_t ChangeCounter = 0;
};

// The layout a format version is stored in.
struct TTableLayout {
  int32_t TableHeaderSize;  // bytes before the first field header
  int32_t IdNameBlock;      // the record-id name block
  int32_t FieldHeaderSize;
  int32_t FieldNameBlock;
};
TTableLayout LayoutOfVersion(double version);

// Where each part of a record lies (all derived from the field headers).
struct TRecordGeometry {
  int32_t DataSize = 0;
  std::vector<int32_t> FieldOffsets;
  int32_t BitmapSize = 0;
  int32_t TrailerSize = 0;
  int32_t RecordSize = 0;
  int32_t IdOffset = 0;      // = DataSize
  int32_t BitmapOffset = 0;  // = DataSize + 4
  int32_t CrcOffset = 0;     // = DataSize + 4 + BitmapSize
  int32_t HeaderSize = 0;    // table header and field headers
  int32_t DatasetBufferSize() const { return RecordSize + kDatasetBufferExtra; }
  int64_t RecordPosition(int64_t recordNo) const {
    return HeaderSize + recordNo * static_cast<int64_t>(RecordSize);
  }
};

// The geometry of a table of that version and those fields. Empty text on
// success; otherwise why the fields cannot form a record (a type the engine
// does not store, a width that does not fit its type, or a record too large
// for the 16-bit sizes).
std::string ComputeGeometry(double version, const std::vector<TFieldHeader>& fields,
                            TRecordGeometry& geometry);

// The format version of a data file: the double at offset 40 when it lies
// in (1.11, 4.501), else the double at 268 when the file is longer than 272
// bytes and it lies in (4.499, 4.501), else 2.1.
double SniffTableVersion(TAbstractFile& file);

// Reads and checks the headers of an open data file. Raises
// platform::Exception: a newer version with "Error in
// TVizuDataManager.OpenTable - Invalid db engine version in file <table>.dat
// (version = x.xx, internalCurrentVersion = 4.50) !"; a header that cannot
// describe a table with "Error in TVizuDataManager.OpenTable - damaged header
// in file <table>.dat: <what>". A file shorter than its header fails in the
// file's read.
void LoadTableHeaders(TAbstractFile& file, const platform::AnsiString& tableName,
                      TTableHeader& header, std::vector<TFieldHeader>& fields,
                      TRecordGeometry& geometry);

// Writes the table header and the field headers from offset 0 in the layout
// of header.Version, seeking over the reserved bytes; the low byte of the
// change counter goes beside it. Raises when a write moves fewer bytes.
void SaveTableHeaders(TAbstractFile& file, const TTableHeader& header,
                      const std::vector<TFieldHeader>& fields);

// Builds the header bytes as SaveTableHeaders writes them, the reserved
// bytes zero (for tests and for copying a table into a new file).
std::vector<uint8_t> BuildTableHeaderImage(const TTableHeader& header,
                                           const std::vector<TFieldHeader>& fields);

// The version as the messages write it: fixed, two decimals, "." separator.
std::string FormatVersion(double version);

}  // namespace dbengine
