/*
 * Builds and reads the segments of the BLOB header log. A TvzBLOBHeaderLogSegment gathers
 * little-endian bytes: the constructor writes the frame head with a zero size, then the counts and
 * free runs, and AddRecord/AddHeader calls add the changed records. Finish then patches in the
 * payload size and appends a CRC-32. DecodeBLOBHeaderLog walks the log one segment at a time,
 * checking magic, size and CRC before DecodePayload fills an entry through a TReader.
 * FirstBrokenBLOBHeaderLogLink then matches each linked entry's Follows against the Check of the
 * entry before it.
 */
#include "dbengine/table/BLOBHeaderLog.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "dbengine/storage/cipher/Crc.h"

namespace dbengine {
namespace {

constexpr char kMagic[4] = {'Q', 'B', 'H', 'L'};
// Magic and payload size before the payload, check value after it.
constexpr size_t kFrameHead = 8;
constexpr size_t kFrameTail = 4;
// The payload size follows the four magic bytes at once.
constexpr size_t kPayloadSizeOffset = 4;
// The block count of the free list entry that links a segment to its log.
constexpr int32_t kLinkMark = -1;

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void PutInt32(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

void SetInt32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetUInt32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
  return u;
}

// A bounds-checked cursor over a payload: any false result ends the decode. FPos never passes
// FSize, so FSize - FPos cannot wrap.
class TReader {
 public:
  TReader(const uint8_t* p, size_t n) : FData(p), FSize(n) {}
  bool Int(int32_t& v) {
    if (FSize - FPos < 4) return false;
    v = int32_t(GetUInt32(FData + FPos));
    FPos += 4;
    return true;
  }
  // A count of items of itemSize bytes that the rest can hold.
  bool Count(int32_t& n, size_t itemSize) { return Int(n) && Holds(n, itemSize); }
  // Whether the rest holds n items of itemSize bytes.
  bool Holds(int32_t n, size_t itemSize) const {
    // Dividing the rest instead of multiplying n avoids overflow: with 20 bytes left and itemSize
    // 8, n may be at most 2.
    return n >= 0 && size_t(n) <= (FSize - FPos) / itemSize;
  }
  bool Run(TvzBLOBPart& run) { return Int(run.FirstBlock) && Int(run.BlockCount); }
  bool Bytes(uint8_t* out, size_t n) {
    if (FSize - FPos < n) return false;
    std::memcpy(out, FData + FPos, n);
    FPos += n;
    return true;
  }
  bool AtEnd() const { return FPos == FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Succeeds only when the payload is used to its last byte; trailing bytes fail the segment.
bool DecodePayload(const uint8_t* p, size_t n, TvzBLOBHeaderLogEntry& e) {
  TReader in(p, n);
  int32_t freeCount = 0, changed = 0;
  if (!in.Int(e.Fields) || e.Fields < 0 || !in.Int(e.RecordCount) || e.RecordCount < 0 ||
      !in.Count(freeCount, kBLOBPartSize))
    return false;
  e.Free.resize(size_t(freeCount));
  for (TvzBLOBPart& run : e.Free)
    if (!in.Run(run)) return false;
  // Only a list of exactly one entry with block count -1 is read as the link; any other free list
  // stays in Free as read.
  if (e.Free.size() == 1 && e.Free[0].BlockCount == kLinkMark) {
    e.Linked = true;
    e.Follows = uint32_t(e.Free[0].FirstBlock);
    e.Free.clear();
  }
  // A changed record takes at least its number and its headers.
  const size_t recordSize = 4 + size_t(e.Fields) * kBLOBHeaderSize;
  if (!in.Count(changed, recordSize)) return false;
  e.Records.reserve(size_t(changed));
  e.Headers.reserve(size_t(changed) * size_t(e.Fields));
  for (int32_t i = 0; i < changed; ++i) {
    int32_t r = 0;
    // A record number must lie below this segment's record count.
    if (!in.Int(r) || r < 0 || r >= e.RecordCount) return false;
    e.Records.push_back(r);
    for (int32_t k = 0; k < e.Fields; ++k) {
      TvzBLOBHeader h;
      int32_t offset = 0;
      if (!in.Int(h.PartCount) || !in.Int(offset) || !in.Int(h.StoredSize) ||
          !in.Int(h.PlainSize) || !in.Bytes(h.Crc, sizeof h.Crc))
        return false;
      const int32_t parts = h.PartCount;
      // Runs of all headers go into one flat list, in header order; PartCount says how many belong
      // to each header.
      if (!in.Holds(parts, kBLOBPartSize)) return false;
      for (int32_t j = 0; j < parts; ++j) {
        TvzBLOBPart run;
        if (!in.Run(run)) return false;
        e.Runs.push_back(run);
      }
      e.Headers.push_back(h);
    }
  }
  return in.AtEnd();
}

}  // namespace

TvzBLOBHeaderLogSegment::TvzBLOBHeaderLogSegment(int32_t fields, int32_t records,
                                                 const TvzBLOBPartsArray& free,
                                                 int32_t changedRecords) {
  // The 16 covers the four count fields. The estimate assumes one run per field of each changed
  // record.
  FBytes.reserve(kFrameHead + 16 + size_t(free.Count()) * kBLOBPartSize +
                 size_t(changedRecords) * (4 + size_t(fields) * (kBLOBHeaderSize + kBLOBPartSize)) +
                 kFrameTail);
  for (const char c : kMagic) FBytes.push_back(uint8_t(c));
  PutInt32(FBytes, 0);  // the payload size, set by Finish
  PutInt32(FBytes, fields);
  PutInt32(FBytes, records);
  PutInt32(FBytes, free.Count());
  for (int32_t i = 0; i < free.Count(); ++i) {
    PutInt32(FBytes, free[i].FirstBlock);
    PutInt32(FBytes, free[i].BlockCount);
  }
  PutInt32(FBytes, changedRecords);
}

TvzBLOBHeaderLogSegment TvzBLOBHeaderLogSegment::Following(uint32_t logEnd, int32_t fields,
                                                           int32_t records,
                                                           int32_t changedRecords) {
  TvzBLOBPartsArray link;
  // The log's check value is stored bit for bit in FirstBlock.
  const TvzBLOBPart entry{int32_t(logEnd), kLinkMark};
  link.AppendFrom(&entry, 1);
  return TvzBLOBHeaderLogSegment(fields, records, link, changedRecords);
}

void TvzBLOBHeaderLogSegment::AddRecord(int32_t r) {
  PutInt32(FBytes, r);
}

void TvzBLOBHeaderLogSegment::AddHeader(const TvzBLOBHeader& header,
                                        std::span<const TvzBLOBPart> runs) {
  PutInt32(FBytes, int32_t(runs.size()));
  // PartsOffset is always written as 0, and DecodePayload discards it.
  PutInt32(FBytes, 0);
  PutInt32(FBytes, header.StoredSize);
  // A header without a stored value is written with plain size 0.
  PutInt32(FBytes, header.StoredSize > 0 ? header.PlainSize : 0);
  FBytes.insert(FBytes.end(), std::begin(header.Crc), std::end(header.Crc));
  for (const TvzBLOBPart& run : runs) {
    PutInt32(FBytes, run.FirstBlock);
    PutInt32(FBytes, run.BlockCount);
  }
}

std::vector<uint8_t> TvzBLOBHeaderLogSegment::Finish() {
  // The size counts every byte after the 8-byte head, and the CRC covers head and payload. For
  // example, 1 field, 1 record, no free runs and no changed records give a payload of 16 and a
  // segment of 28 bytes.
  SetInt32(FBytes.data() + kPayloadSizeOffset, uint32_t(FBytes.size() - kFrameHead));
  const uint32_t crc = CRC32Of(FBytes.data(), FBytes.size());
  PutInt32(FBytes, int32_t(crc));
  return std::move(FBytes);
}

bool DecodeBLOBHeaderLog(const std::vector<uint8_t>& bytes,
                         std::vector<TvzBLOBHeaderLogEntry>& entries, std::string& problem) {
  entries.clear();
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    const uint8_t* p = bytes.data() + pos;
    const std::string where = "the segment at byte " + std::to_string(pos);
    // The 12 bytes of head and tail must fit before the size can be read.
    if (left < kFrameHead + kFrameTail || std::memcmp(p, kMagic, 4) != 0) {
      problem = where + " does not start a segment";
      return false;
    }
    const size_t payload = GetUInt32(p + kPayloadSizeOffset);
    // left is at least 12 here, so the subtraction cannot wrap.
    if (payload > left - kFrameHead - kFrameTail) {
      problem = where + " is cut short";
      return false;
    }
    if (GetUInt32(p + kFrameHead + payload) != CRC32Of(p, kFrameHead + payload)) {
      problem = where + " fails its check";
      return false;
    }
    TvzBLOBHeaderLogEntry e;
    if (!DecodePayload(p + kFrameHead, payload, e)) {
      problem = where + " holds counts that do not fit it";
      return false;
    }
    e.Check = GetUInt32(p + kFrameHead + payload);
    pos += kFrameHead + payload + kFrameTail;
    e.End = pos;
    entries.push_back(std::move(e));
  }
  return true;
}

size_t FirstBrokenBLOBHeaderLogLink(const std::vector<TvzBLOBHeaderLogEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Linked && entries[i].Follows != (i > 0 ? entries[i - 1].Check : 0)) return i;
  return entries.size();
}

}  // namespace dbengine
