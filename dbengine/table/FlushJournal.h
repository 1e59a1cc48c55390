#pragma once
// The journal that makes a table's flush atomic.
//
// A flush is carried out against overlays of the table's files
// (TFlushOverlay): reads see a file with the flush's writes laid over it,
// writes and size changes are only recorded. The recorded changes of every
// file go into <table>.jnl, which reaches the medium before any table file is
// touched; then they are applied to the files, the files are synced and the
// journal is deleted. A crash thus leaves the files as they were before the
// flush with an incomplete journal (dropped at the next open), or a complete
// journal that the next open applies again (applying is idempotent): the
// table reads as before the flush or as after it. Every table file keeps its
// layout; the journal is a side file that exists only during a flush or
// after a crash in one.
//
// Journal layout (little-endian): "QJNL", u32 format 1, u32 file count; per
// file a u8 kind (TJournalFileKind), i64 size the file is cut to first, i64
// final size, u32 extent count, and per extent i64 offset, u32 length and
// the bytes; then the CRC-32 of every byte before it and "QEND".
//
// Thread-safety: none; used under the physical table's section.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "dbengine/storage/files/AbstractFile.h"

namespace dbengine {

inline constexpr char kFlushJournalExtension[] = ".jnl";

enum TJournalFileKind : uint8_t {
  jfData = 0,
  jfBLOBData = 1,
  jfBLOBHeaders = 2,
  jfBLOBHeaderLog = 3,  // <table>.bhl (BLOBHeaderLog.h)
};

// What one flush does to one file: cut it to CutTo (when shorter than it is),
// write every extent, then give it FinalSize.
struct TFileChanges {
  int64_t CutTo = 0;
  int64_t FinalSize = 0;
  // offset -> bytes; extents neither overlap nor touch.
  std::map<int64_t, std::vector<uint8_t>> Extents;
};

// Writes the changes into file (cut, extents, final size); raises when a
// write moves fewer bytes. Does not sync.
void ApplyFileChanges(TAbstractFile& file, const TFileChanges& changes);

class TFlushOverlay : public TAbstractFile {
 public:
  // base: the open table file; it stays open and is not changed.
  explicit TFlushOverlay(TAbstractFile& base);

  void SetSize(int32_t newSize) override;
  int32_t GetSize() override { return static_cast<int32_t>(FChanges.FinalSize); }
  void Close() override {}
  void FlushBuffers() override {}
  void Open(bool) override {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t GetPosition() override { return static_cast<int32_t>(FPos); }
  void SetPosition(int32_t position) override { FPos = position; }

  TAbstractFile& Base() { return FBase; }
  const TFileChanges& Changes() const { return FChanges; }
  // False when applying the changes would leave the base as it is.
  bool Changed() const;

 private:
  TAbstractFile& FBase;
  int64_t FBaseSize;
  int64_t FPos = 0;
  TFileChanges FChanges;
};

struct TJournalEntry {
  TJournalFileKind Kind;
  TFileChanges Changes;
};

std::vector<uint8_t> EncodeFlushJournal(
    const std::vector<std::pair<TJournalFileKind, const TFileChanges*>>& files);
// False when the bytes are not a whole journal (cut short, damaged).
bool DecodeFlushJournal(const std::vector<uint8_t>& bytes, std::vector<TJournalEntry>& entries);

}  // namespace dbengine
