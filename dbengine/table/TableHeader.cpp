/*
 * Reads, checks and writes the binary header of a table's data file in its two stored layouts, and
 * derives each record's geometry from the field headers. LoadTableHeaders first guesses a format
 * version from fixed offsets. ReadHeadersInLayout then parses the table and field headers at the
 * offsets that version implies, checks them and runs ComputeGeometry, filling the caller's outputs
 * only when every check passes. Writing goes the other way: BuildTableHeaderImage lays every item
 * into a zero-filled buffer, and SaveTableHeaders overlays the reserved bytes already in the file
 * before writing the image from offset 0.
 */
#include "dbengine/table/TableHeader.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/table/FieldTypes.h"

// Get and Put copy raw bytes, so stored integers and doubles match the file only on a
// little-endian host with IEEE doubles; the build stops on any other host.
static_assert(std::endian::native == std::endian::little, "stored integers are little-endian");
static_assert(std::numeric_limits<double>::is_iec559, "stored versions are IEEE doubles");

namespace dbengine {
namespace {

// Offsets of the table header's items after the record-id name.
struct TTableOffsets {
  // Byte offsets within the table header. The old layout leaves bytes 36 to 39, between
  // RecordCount and Version, unassigned, and SaveTableHeaders keeps them. CounterLow holds only
  // the low byte of the change counter, and Counter holds the full 32-bit value right after it.
  int32_t FieldCount, RecordCount, Version, IdFlag, Compression, Encrypted, CounterLow, Counter;
};
// Current layout: a 4-byte AutoIncValue, then the 256-byte record-id name block at 4..259, so the
// items start at 260 and the counter ends at 283, filling the 284-byte header.
constexpr TTableOffsets kCurrentOffsets{260, 264, 268, 276, 277, 278, 279, 280};
// Old layout: the name block is 24 bytes at 4..27, and the counter at 52..55 ends the 56-byte
// header.
constexpr TTableOffsets kOldOffsets{28, 32, 40, 48, 49, 50, 51, 52};
// Offsets inside a field header after its name block.
constexpr int32_t kFieldTypeAfterName = 0, kFieldWidthAfterName = 3, kFieldRequiredAfterName = 7;

// Versions below 4.49 use the 56-byte table header. Version 4.49 itself already uses the 284-byte
// one, although LayoutOfVersion still gives it 32-byte field headers.
bool IsOldTableHeader(double version) {
  return version < 4.49;
}

const TTableOffsets& OffsetsOf(double version) {
  return IsOldTableHeader(version) ? kOldOffsets : kCurrentOffsets;
}

// memcpy reads a value at any alignment, which the packed offsets need; in the current layout the
// first field's width lies at 284 + 259 = 543.
template <class T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A ShortString in a block; false when its length byte overruns the block.
bool GetShortString(const uint8_t* p, int32_t block, platform::AnsiString& out) {
  // The first byte is the length, and it may be at most block - 1, the number of bytes that follow
  // it. Example: a 21-byte field name block holds up to 20 characters, so a length byte of 21 is
  // refused.
  if (p[0] > block - 1) return false;
  out.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  return true;
}
void PutShortString(uint8_t* p, int32_t block, const platform::AnsiString& s) {
  // Longer text is cut to block - 1 characters, and the whole block is zeroed first, so the bytes
  // past the text are zero.
  const size_t n = std::min<size_t>(s.size(), static_cast<size_t>(block - 1));
  std::memset(p, 0, static_cast<size_t>(block));
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
}

// Every problem found in a header ends in this one message form, which names the data file; the
// function never returns.
[[noreturn]] void Damaged(const platform::AnsiString& tableName, const std::string& what) {
  throw platform::Exception("Error in TVizuDataManager.OpenTable - damaged header in file " +
                            tableName + ".dat: " + what);
}

// A short read (a file ending before offset + 8) answers 0, which lies outside both ranges that
// SniffTableVersion accepts.
double ReadDoubleAt(TAbstractFile& file, int32_t offset) {
  double v = 0;
  file.Seek(offset, soFromBeginning);
  if (file.Read(&v, 8) != 8) return 0;
  return v;
}

}  // namespace

// The table header and the field headers switch layout at different versions: the table header is
// old below 4.49, the field headers up to 4.499. Example: 4.49 gives a 284-byte table header with
// a 256-byte id block but 32-byte field headers with 21-byte name blocks; 4.5 gives 284 and 267.
TTableLayout LayoutOfVersion(double version) {
  TTableLayout l;
  if (IsOldTableHeader(version)) {
    l.TableHeaderSize = 56;
    l.IdNameBlock = 24;
  } else {
    l.TableHeaderSize = 284;
    l.IdNameBlock = 256;
  }
  if (version <= 4.499) {
    l.FieldHeaderSize = 32;
    l.FieldNameBlock = 21;
  } else {
    l.FieldHeaderSize = 267;
    l.FieldNameBlock = 256;
  }
  return l;
}

// Lays the fields end to end in stored order and adds a trailer holding the record id, the bitmap
// and the CRC slot. Example, version 4.5 with two ftString fields of widths 11 and 20: the offsets
// are 0 and 11, DataSize is 31, the bitmap is (2 + 7) / 8 = 1, the trailer is max(1 + 4 + 13, 32)
// = 32, RecordSize is 63, IdOffset 31, BitmapOffset 35, CrcOffset 36, and HeaderSize is 284 + 2 *
// 267 = 818.
std::string ComputeGeometry(double version, const std::vector<TFieldHeader>& fields,
                            TRecordGeometry& g) {
  // g is reset first, but a failure can leave the offsets of the fields already accepted;
  // ReadHeadersInLayout discards g on failure.
  g = TRecordGeometry{};
  int64_t data = 0;
  g.FieldOffsets.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldHeader& f = fields[i];
    // ftAutoInc is refused as a stored field type here, as is any code that IsSupportedFieldType
    // rejects.
    if (!IsSupportedFieldType(f.Type) || f.Type == ftAutoInc)
      return "field " + std::to_string(i) + " has type code " + std::to_string(f.Type);
    const int32_t width = f.Width;
    const int32_t fixed = FieldStoredWidth(f.Type, 1);
    // Variable-width types need only a minimum width: 1 byte for ftString and ftBytes, 2 for
    // ftWideString. Every other type must have exactly the width FieldStoredWidth gives it.
    const bool ok = f.Type == ftString       ? width >= 1
                    : f.Type == ftWideString ? width >= 2
                    : f.Type == ftBytes      ? width >= 1
                                             : width == fixed;
    // Because this per-field limit is checked and the running sum is capped at each step, data
    // stays within what the int32 casts below can hold.
    if (!ok || width > kMaxRecordBufferSize)
      return "field " + std::to_string(i) + " has width " + std::to_string(width);
    g.FieldOffsets.push_back(static_cast<int32_t>(data));
    data += width;
    if (data > kMaxRecordBufferSize) return "the record is larger than 65535 bytes";
  }
  const int64_t count = static_cast<int64_t>(fields.size());
  // Before 1.24 the bitmap is a fixed 8 bytes, or 64 bits, which caps the field count at 64.
  if (version < 1.24 && count > 64) return "a table of this version holds at most 64 fields";
  const int64_t bitmap = version < 1.24 ? 8 : (count + 7) / 8;
  // The trailer never drops below 32 bytes: 4 bytes hold the record id at IdOffset, then come the
  // bitmap and kCrcSlotSize bytes for the CRC slot.
  const int64_t trailer = std::max<int64_t>(bitmap + 4 + kCrcSlotSize, 32);
  const int64_t record = data + trailer;
  // The dataset's 8 extra buffer bytes are counted, so a RecordSize of at most 65527 passes.
  if (record + kDatasetBufferExtra > kMaxRecordBufferSize)
    return "the record is larger than 65535 bytes";
  const TTableLayout layout = LayoutOfVersion(version);
  const int64_t header = layout.TableHeaderSize + count * layout.FieldHeaderSize;
  // The header size is computed in int64, so a huge field count cannot wrap before the comparison.
  if (header > kMaxEngineFilePosition) return "too many fields";
  g.DataSize = static_cast<int32_t>(data);
  g.BitmapSize = static_cast<int32_t>(bitmap);
  g.TrailerSize = static_cast<int32_t>(trailer);
  g.RecordSize = static_cast<int32_t>(record);
  g.IdOffset = g.DataSize;
  g.BitmapOffset = g.DataSize + 4;
  g.CrcOffset = g.BitmapOffset + g.BitmapSize;
  g.HeaderSize = static_cast<int32_t>(header);
  return {};
}

// Offset 40 is tried first, but it lies inside the current layout's record-id name block, so its
// reading can be wrong for a current file; LoadTableHeaders rechecks offset 268 for that case.
double SniffTableVersion(TAbstractFile& file) {
  const double at40 = ReadDoubleAt(file, 40);
  if (at40 > 1.11 && at40 < 4.501) return at40;
  if (file.GetSize() > 272) {
    const double at268 = ReadDoubleAt(file, 268);
    if (at268 > 4.499 && at268 < 4.501) return at268;
  }
  return 2.1;
}

std::string FormatVersion(double version) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", version);  // the C locale: "." separator
  return text;
}

namespace {

// Reads the headers in the layout that `layoutVersion` implies. Answers
// empty text on success, else what makes them unable to describe a table
// (a newer version raises at once).
std::string ReadHeadersInLayout(TAbstractFile& file, const platform::AnsiString& tableName,
                                double layoutVersion, int64_t fileSize, TTableHeader& header,
                                std::vector<TFieldHeader>& fields, TRecordGeometry& geometry) {
  // layout and at come from the caller's guess at the version, not from the stored version; the
  // stored version is checked against them below.
  const TTableLayout layout = LayoutOfVersion(layoutVersion);
  const TTableOffsets& at = OffsetsOf(layoutVersion);

  // Reads exactly the guessed header size from offset 0; a shorter file fails inside ReadBuffer.
  std::vector<uint8_t> head(static_cast<size_t>(layout.TableHeaderSize));
  file.Seek(0, soFromBeginning);
  file.ReadBuffer(head.data(), layout.TableHeaderSize);
  const uint8_t* p = head.data();

  TTableHeader h;
  h.Version = Get<double>(p + at.Version);
  // A newer version raises at once instead of returning text. LoadTableHeaders' first attempt
  // therefore cannot swallow it, and the caller gets this message rather than a damaged-header
  // one.
  if (h.Version > kCurrentTableVersion)
    throw platform::Exception(
        "Error in TVizuDataManager.OpenTable - Invalid db engine version in file " + tableName +
        ".dat" + " (version = " + FormatVersion(h.Version) +
        ", internalCurrentVersion = " + FormatVersion(kCurrentTableVersion) + ") !");
  // The negated test also refuses NaN, because every comparison with NaN answers false.
  if (!(h.Version > 0)) return "no format version";
  const TTableLayout readLayout = LayoutOfVersion(h.Version);
  // A stored version that implies another layout means the bytes were read at the wrong offsets.
  // Example: a guess of 2.1 reads the old layout, but a stored 4.5 would need 284-byte headers.
  if (readLayout.TableHeaderSize != layout.TableHeaderSize ||
      readLayout.FieldHeaderSize != layout.FieldHeaderSize)
    return "format version " + FormatVersion(h.Version) + " stored in another layout";

  h.AutoIncValue = Get<int32_t>(p);
  if (!GetShortString(p + 4, layout.IdNameBlock, h.IdFieldName)) return "record-id name too long";
  h.FieldCount = Get<int32_t>(p + at.FieldCount);
  h.RecordCount = Get<int32_t>(p + at.RecordCount);
  h.IdFlag = p[at.IdFlag];
  h.BLOBCompression = p[at.Compression];
  h.Encrypted = p[at.Encrypted];
  h.ChangeCounter = Get<int32_t>(p + at.Counter);

  // Bounds the field count by the file size before any buffer is sized from it; int64 keeps
  // FieldCount * 267 from overflowing.
  if (h.FieldCount < 0 ||
      layout.TableHeaderSize + int64_t{h.FieldCount} * layout.FieldHeaderSize > fileSize)
    return "field count " + std::to_string(h.FieldCount) + " does not fit the file";
  if (h.RecordCount < 0) return "record count " + std::to_string(h.RecordCount);

  std::vector<uint8_t> raw(static_cast<size_t>(h.FieldCount) *
                           static_cast<size_t>(layout.FieldHeaderSize));
  // The field headers follow the table header directly, so the file position left by the first
  // read is already right.
  if (!raw.empty()) file.ReadBuffer(raw.data(), static_cast<int32_t>(raw.size()));
  std::vector<TFieldHeader> fs(static_cast<size_t>(h.FieldCount));
  bool hasBLOB = false;
  for (int32_t i = 0; i < h.FieldCount; ++i) {
    const uint8_t* f = raw.data() + static_cast<size_t>(i) * layout.FieldHeaderSize;
    const uint8_t* after = f + layout.FieldNameBlock;
    TFieldHeader& fh = fs[static_cast<size_t>(i)];
    if (!GetShortString(f, layout.FieldNameBlock, fh.Name))
      return "name of field " + std::to_string(i) + " too long";
    fh.Type = after[kFieldTypeAfterName];
    fh.Width = Get<int32_t>(after + kFieldWidthAfterName);
    // Only the byte value 1 counts as required.
    fh.Required = after[kFieldRequiredAfterName] == 1;
    hasBLOB = hasBLOB || IsBLOBFieldType(fh.Type);
  }
  TRecordGeometry g;
  // Types and widths are validated here before Size is derived from them below. Example: an
  // ftString of width 11 declares size 10, and an ftWideString of width 12 also declares 10.
  if (std::string problem = ComputeGeometry(h.Version, fs, g); !problem.empty()) return problem;
  // The widths are checked: the declared sizes follow from them.
  for (TFieldHeader& fh : fs)
    fh.Size = fh.Type == ftString       ? fh.Width - 1
              : fh.Type == ftWideString ? fh.Width - 2
              : fh.Type == ftBytes      ? fh.Width
                                        : 0;
  // RecordPosition(RecordCount) is the first byte past the last record, and it must stay within
  // the engine's file positions.
  if (g.RecordPosition(h.RecordCount) > kMaxEngineFilePosition)
    return "record count " + std::to_string(h.RecordCount) + " too large";
  // An old-layout file is read whole (and converted) only when it holds
  // every record its header counts.
  if (IsOldTableHeader(layoutVersion) && g.RecordPosition(h.RecordCount) > fileSize)
    return "record count " + std::to_string(h.RecordCount) + " beyond the file";
  // The level is checked only when some field has a BLOB type; a table without BLOB fields passes
  // whatever byte it holds here.
  if (hasBLOB && h.BLOBCompression > clMax)
    return "BLOB compression level " + std::to_string(h.BLOBCompression);

  // The outputs are assigned only here, after every check, so a failed attempt leaves the caller's
  // header, fields and geometry as they were.
  header = std::move(h);
  fields = std::move(fs);
  geometry = std::move(g);
  return {};
}

}  // namespace

void LoadTableHeaders(TAbstractFile& file, const platform::AnsiString& tableName,
                      TTableHeader& header, std::vector<TFieldHeader>& fields,
                      TRecordGeometry& geometry) {
  const int64_t fileSize = file.GetSize();
  // The guessed version decides the layout of the main attempt.
  const double sniffed = SniffTableVersion(file);
  if (IsOldTableHeader(sniffed) && fileSize > 272) {
    // A current header whose record-id name block reads as an old version
    // (one changed byte is enough) must not be taken for an old table and
    // converted: the current layout, marked by its own version, wins when
    // it is whole.
    const double at268 = ReadDoubleAt(file, 268);
    // The problem text of this attempt is dropped; if the current layout does not read whole, the
    // old layout is tried as guessed.
    if (at268 > 4.499 && at268 < 4.501 &&
        ReadHeadersInLayout(file, tableName, at268, fileSize, header, fields, geometry).empty())
      return;
  }
  // Any problem in the guessed layout becomes the damaged-header exception.
  const std::string problem =
      ReadHeadersInLayout(file, tableName, sniffed, fileSize, header, fields, geometry);
  if (!problem.empty()) Damaged(tableName, problem);
}

// Builds into a zero-filled buffer, so reserved bytes come out zero. FieldCount is written from
// fields.size(), not from header.FieldCount.
std::vector<uint8_t> BuildTableHeaderImage(const TTableHeader& header,
                                           const std::vector<TFieldHeader>& fields) {
  const TTableLayout layout = LayoutOfVersion(header.Version);
  const TTableOffsets& at = OffsetsOf(header.Version);
  std::vector<uint8_t> image(static_cast<size_t>(layout.TableHeaderSize) +
                             fields.size() * static_cast<size_t>(layout.FieldHeaderSize));
  uint8_t* p = image.data();
  Put<int32_t>(p, header.AutoIncValue);
  PutShortString(p + 4, layout.IdNameBlock, header.IdFieldName);
  Put<int32_t>(p + at.FieldCount, static_cast<int32_t>(fields.size()));
  Put<int32_t>(p + at.RecordCount, header.RecordCount);
  Put<double>(p + at.Version, header.Version);
  p[at.IdFlag] = header.IdFlag;
  p[at.Compression] = header.BLOBCompression;
  p[at.Encrypted] = header.Encrypted;
  // The change counter is stored twice: its low byte at CounterLow and the full value right after
  // it.
  p[at.CounterLow] = static_cast<uint8_t>(header.ChangeCounter & 0xFF);
  Put<int32_t>(p + at.Counter, header.ChangeCounter);
  for (size_t i = 0; i < fields.size(); ++i) {
    // Field header i starts at TableHeaderSize + i * FieldHeaderSize; with version 4.5 the second
    // field begins at 284 + 267 = 551.
    uint8_t* f = p + layout.TableHeaderSize + i * static_cast<size_t>(layout.FieldHeaderSize);
    PutShortString(f, layout.FieldNameBlock, fields[i].Name);
    uint8_t* after = f + layout.FieldNameBlock;
    after[kFieldTypeAfterName] = fields[i].Type;
    Put<int32_t>(after + kFieldWidthAfterName, fields[i].Width);
    // Required is written as exactly 0 or 1, and ReadHeadersInLayout reads only 1 as required.
    after[kFieldRequiredAfterName] = fields[i].Required ? 1 : 0;
  }
  return image;
}

void SaveTableHeaders(TAbstractFile& file, const TTableHeader& header,
                      const std::vector<TFieldHeader>& fields) {
  std::vector<uint8_t> image = BuildTableHeaderImage(header, fields);
  // Reserved bytes keep what the file holds there: read the old bytes and lay
  // every stored item over them, then write the whole header at once.
  const TTableLayout layout = LayoutOfVersion(header.Version);
  std::vector<uint8_t> old(image.size(), 0);
  file.Seek(0, soFromBeginning);
  // A failed read counts as 0 bytes read, so a new or short file keeps the image's zeros.
  const int32_t got = std::max(file.Read(old.data(), static_cast<int32_t>(old.size())), 0);
  // Copies a reserved range from the file only when all of it was read; a range cut off by the
  // file's end stays zero.
  auto keep = [&](size_t offset, size_t n) {
    if (offset + n <= static_cast<size_t>(got))
      std::memcpy(image.data() + offset, old.data() + offset, n);
  };
  // Only the old layout has a gap in its table header: bytes 36 to 39, between RecordCount and
  // Version.
  if (IsOldTableHeader(header.Version)) keep(36, 4);
  // Each field header reserves bytes 1..2 and 8..10 after its name block, around the type byte,
  // the width at 3..6 and the required byte at 7.
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t f = layout.TableHeaderSize + i * static_cast<size_t>(layout.FieldHeaderSize) +
                     layout.FieldNameBlock;
    keep(f + 1, 2);
    keep(f + kFieldRequiredAfterName + 1, 3);
  }
  // The whole image is written in one call from offset 0.
  file.Seek(0, soFromBeginning);
  file.WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
}

}  // namespace dbengine
