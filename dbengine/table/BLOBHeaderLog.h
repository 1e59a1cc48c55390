#pragma once
// The BLOB header change log <table>.bhl of a journalled table: what the
// BLOB headers gained since the .bif was last written whole.
//
// The .bif holds the header image compressed, and every header in it names
// the absolute place of its runs, which moves as records are added; a
// rewrite is as large as the table. So a flush writes the .bif whole only
// now and then (when the table closes, when the table has no records left,
// or when this log has grown as large as the image), and otherwise appends
// one segment here with the headers of the records changed since the last
// flush and the record count. The segment goes through
// the flush journal like every other change of the flush, so the .bif and
// the segments on the medium always describe the table as its last
// finished flush left it; a whole save cuts the log to 0 bytes in the same
// journal. A table that closes normally leaves no log behind.
// The same journal records in the .bif how long the log now is (its reach,
// BLOBHeaderFile.h): the open refuses a log that is missing or cut, even at
// a segment's end, where what is left would read as older headers.
//
// A load over a log takes as free every block of the .bdf that no header
// names (TvzBLOBStorage::ApplyHeaderLog): released blocks are named by no
// header once their save is on the medium, and new values' blocks written
// ahead of a journal that never committed are named by none either. So a
// segment carries no free list: a flush appends its changes alone, not the
// thousands of free runs of a busy table, and the log reaches the size that
// has the .bif written whole that much later. The free runs that segments of
// older tables carry are read and left aside.
//
// The reach proves only the last segment (by the check value it ends with),
// and an open may first apply a flush journal that rewrites just that
// segment: the segments before it could be another copy's and still pass.
// So a segment is linked to the log it was appended to: its free list holds
// one entry that is no run, block count -1 (never a run's), first block the
// check value the log ended with before it (0 when it was empty). The last
// segment, proven by the reach, proves the one before it, and so on back: a
// log spliced from two copies breaks the chain. Builds that leave the free
// runs aside read linked segments as any other and append segments without
// a link; those are checked as they always were, and a linked segment after
// them is linked to the last of them.
//
// Segment (little-endian): "QBHL", u32 payload size, the payload, u32 CRC-32
// of every byte before it. Payload: i32 BLOB field count, i32 record count,
// i32 free run count (1, the link, as written now) and the free runs (i32 first block,
// i32 block count), i32 changed record count, and per changed record its i32 record number and
// per BLOB field the header as the .bif stores it (i32 part count, i32 0,
// i32 stored size, i32 plain size, 16 bytes of check text) followed by its
// part count runs. A segment lists every record it adds (a new record's
// headers are changed headers), so a load refuses a record count beyond the
// records before it and those it lists.
//
// Thread-safety: none; used under the physical table's section.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbengine/table/BLOBHeaders.h"
#include "dbengine/table/BLOBParts.h"

namespace dbengine {

inline constexpr char kBLOBHeaderLogExtension[] = ".bhl";

// Builds one segment.
class TvzBLOBHeaderLogSegment {
 public:
  TvzBLOBHeaderLogSegment(int32_t fields, int32_t records, const TvzBLOBPartsArray& free,
                          int32_t changedRecords);
  // A segment appended to a log that ends with the check value logEnd
  // (BLOBHeaderLogLastCheck), linked to it as described above.
  static TvzBLOBHeaderLogSegment Following(uint32_t logEnd, int32_t fields, int32_t records,
                                           int32_t changedRecords);
  // Record r, then exactly `fields` AddHeader calls for its fields in order.
  void AddRecord(int32_t r);
  // runs: what the header names (none for a header without a stored value).
  void AddHeader(const TvzBLOBHeader& header, std::span<const TvzBLOBPart> runs);
  // The framed segment; the builder is spent.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> FBytes;
};

// One decoded segment: Headers holds Fields headers per entry of Records
// (PartCount set, PartsOffset 0) and Runs every header's runs in that order.
struct TvzBLOBHeaderLogEntry {
  int32_t Fields = 0;
  int32_t RecordCount = 0;
  std::vector<TvzBLOBPart> Free;
  std::vector<int32_t> Records;
  std::vector<TvzBLOBHeader> Headers;
  std::vector<TvzBLOBPart> Runs;
  // Where the segment ends in the log (the byte after its check value).
  size_t End = 0;
  // The check value the segment ends with.
  uint32_t Check = 0;
  // A linked segment: the check value of the log it was appended to (its
  // link is then not in Free).
  bool Linked = false;
  uint32_t Follows = 0;
};

// Every segment of a log; false, with problem set, when the bytes are not
// whole segments (cut short, damaged, counts that cannot hold): entries then
// holds the whole segments before the damage.
bool DecodeBLOBHeaderLog(const std::vector<uint8_t>& bytes,
                         std::vector<TvzBLOBHeaderLogEntry>& entries, std::string& problem);

// The first of the entries (decoded in order from the start of a log) that
// is linked to another log than the segments before it; entries.size() when
// every link holds.
size_t FirstBrokenBLOBHeaderLogLink(const std::vector<TvzBLOBHeaderLogEntry>& entries);

}  // namespace dbengine
