#include "dbengine/table/BLOBHeaderLog.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace dbengine {
namespace {

TvzBLOBHeader Header(int32_t stored, int32_t plain, const std::string& crc) {
  TvzBLOBHeader h;
  h.StoredSize = stored;
  h.PlainSize = plain;
  h.SetCrcText(crc);
  return h;
}

TvzBLOBPartsArray Runs(std::vector<TvzBLOBPart> runs) {
  TvzBLOBPartsArray a;
  a.AppendFrom(runs.data(), int32_t(runs.size()));
  return a;
}

// Two BLOB fields; record 1 with a value of two runs and an empty one, then
// record 0 with one value.
std::vector<uint8_t> SampleSegment() {
  TvzBLOBHeaderLogSegment s(2, 3, Runs({{7, 2}, {30, 1}}), 2);
  s.AddRecord(1);
  s.AddHeader(Header(1500, 4000, "abcDEF012345"), std::vector<TvzBLOBPart>{{0, 2}, {10, 1}});
  s.AddHeader(Header(0, 99, ""), {});
  s.AddRecord(0);
  s.AddHeader(Header(0, 0, ""), {});
  s.AddHeader(Header(20, 20, "zz"), std::vector<TvzBLOBPart>{{12, 1}});
  return s.Finish();
}

void PutInt(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Sets the check value anew after a change of the payload.
void Reseal(std::vector<uint8_t>& b) {
  const uint32_t crc = uint32_t(crc32(0, b.data(), uInt(b.size() - 4)));
  std::memcpy(b.data() + b.size() - 4, &crc, 4);
}

TEST(BLOBHeaderLogTest, SegmentsDecodeInOrder) {
  std::vector<uint8_t> bytes = SampleSegment();
  const size_t first = bytes.size();
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QBHL");
  int32_t payload;
  std::memcpy(&payload, bytes.data() + 4, 4);
  EXPECT_EQ(size_t(payload), first - 12);
  {
    TvzBLOBHeaderLogSegment s(2, 1, TvzBLOBPartsArray{}, 0);
    const std::vector<uint8_t> second = s.Finish();
    bytes.insert(bytes.end(), second.begin(), second.end());
  }
  std::vector<TvzBLOBHeaderLogEntry> entries;
  std::string problem;
  ASSERT_TRUE(DecodeBLOBHeaderLog(bytes, entries, problem)) << problem;
  ASSERT_EQ(entries.size(), 2u);
  const TvzBLOBHeaderLogEntry& e = entries[0];
  EXPECT_EQ(e.Fields, 2);
  EXPECT_EQ(e.RecordCount, 3);
  EXPECT_EQ(e.Free, (std::vector<TvzBLOBPart>{{7, 2}, {30, 1}}));
  EXPECT_EQ(e.Records, (std::vector<int32_t>{1, 0}));
  ASSERT_EQ(e.Headers.size(), 4u);
  EXPECT_EQ(e.Headers[0].PartCount, 2);
  EXPECT_EQ(e.Headers[0].StoredSize, 1500);
  EXPECT_EQ(e.Headers[0].PlainSize, 4000);
  EXPECT_EQ(e.Headers[0].CrcText(), "abcDEF012345");
  // A header without a stored value keeps no plain size and no runs.
  EXPECT_EQ(e.Headers[1].PartCount, 0);
  EXPECT_EQ(e.Headers[1].PlainSize, 0);
  EXPECT_EQ(e.Headers[3].PartCount, 1);
  EXPECT_EQ(e.Runs, (std::vector<TvzBLOBPart>{{0, 2}, {10, 1}, {12, 1}}));
  EXPECT_EQ(entries[1].RecordCount, 1);
  EXPECT_TRUE(entries[1].Records.empty());
  // No segment at all: an empty log.
  EXPECT_TRUE(DecodeBLOBHeaderLog({}, entries, problem));
  EXPECT_TRUE(entries.empty());
}

TEST(BLOBHeaderLogTest, DamagedSegmentsAreRefused) {
  const std::vector<uint8_t> good = SampleSegment();
  // Offsets in the sample: payload from 8; fields 8, records 12, free count
  // 16, free runs 20..35, changed count 36, first record number 40, its
  // first header's part count 44.
  struct TCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* problem;
  };
  const std::vector<TCase> cases = {
      {"cut short", [](auto& b) { b.resize(b.size() - 1); }, "is cut short"},
      {"no magic", [](auto& b) { b[0] = 'X'; }, "does not start a segment"},
      {"shorter than a frame", [](auto& b) { b.resize(10); }, "does not start a segment"},
      {"payload byte changed", [](auto& b) { b[50] ^= 0x40; }, "fails its check"},
      {"record number past the count",
       [](auto& b) {
         PutInt(b, 40, 3);
         Reseal(b);
       },
       "holds counts that do not fit it"},
      {"negative record count",
       [](auto& b) {
         PutInt(b, 12, -1);
         Reseal(b);
       },
       "holds counts that do not fit it"},
      {"more free runs than bytes",
       [](auto& b) {
         PutInt(b, 16, 1000);
         Reseal(b);
       },
       "holds counts that do not fit it"},
      {"more runs than bytes",
       [](auto& b) {
         PutInt(b, 44, 1 << 30);
         Reseal(b);
       },
       "holds counts that do not fit it"},
      {"negative part count",
       [](auto& b) {
         PutInt(b, 44, -2);
         Reseal(b);
       },
       "holds counts that do not fit it"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    std::vector<TvzBLOBHeaderLogEntry> entries;
    std::string problem;
    EXPECT_FALSE(DecodeBLOBHeaderLog(bytes, entries, problem));
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_EQ(problem.rfind("the segment at byte 0 ", 0), 0u) << problem;
  }
}

}  // namespace
}  // namespace dbengine
