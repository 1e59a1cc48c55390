#include "dbengine/table/BLOBHeaderLog.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/table/BLOBHeaderFile.h"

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

// A segment made to follow a log is linked to it: decoded, it says the
// check value the log ended with (0 for an empty log), and its link is no
// free run. A log spliced from two copies breaks the chain where the splice
// is; segments without a link (as earlier builds append them) are taken as
// they come, and a linked one after them is linked to the last of them.
TEST(BLOBHeaderLogTest, LinkedSegmentsChainTheLog) {
  // A log of segments, each of one record whose value has the size given;
  // a size below 0 appends a segment without a link.
  const auto logOf = [](std::vector<int32_t> sizes) {
    std::vector<uint8_t> log;
    for (const int32_t size : sizes) {
      const int32_t stored = std::abs(size);
      TvzBLOBHeaderLogSegment s = size > 0
                                      ? TvzBLOBHeaderLogSegment::Following(
                                            BLOBHeaderLogLastCheck(log.data(), log.size()), 1, 1, 1)
                                      : TvzBLOBHeaderLogSegment(1, 1, TvzBLOBPartsArray(), 1);
      s.AddRecord(0);
      s.AddHeader(Header(stored, stored, "c"), std::vector<TvzBLOBPart>{{0, 1}});
      const std::vector<uint8_t> bytes = s.Finish();
      log.insert(log.end(), bytes.begin(), bytes.end());
    }
    return log;
  };
  const std::vector<uint8_t> ours = logOf({10, 20, 30}), theirs = logOf({11, 21, 31});
  const size_t segment = ours.size() / 3;
  ASSERT_EQ(theirs.size(), ours.size());
  const auto splice = [&](size_t theirSegments) {
    std::vector<uint8_t> log(theirs.begin(), theirs.begin() + ptrdiff_t(theirSegments * segment));
    log.insert(log.end(), ours.begin() + ptrdiff_t(theirSegments * segment), ours.end());
    return log;
  };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Log;
    size_t Segments;
    size_t Broken;  // FirstBrokenBLOBHeaderLogLink
  };
  const TCase cases[] = {
      {"linked from the start", ours, 3, 3},
      {"an earlier build's segment between linked ones", logOf({10, -20, 30}), 3, 3},
      {"earlier builds' segments only", logOf({-10, -20}), 2, 2},
      {"another copy's first segment", splice(1), 3, 1},
      {"another copy's first two segments", splice(2), 3, 2},
      {"cut at its start", std::vector<uint8_t>(ours.begin() + ptrdiff_t(segment), ours.end()), 2,
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TvzBLOBHeaderLogEntry> entries;
    std::string problem;
    ASSERT_TRUE(DecodeBLOBHeaderLog(c.Log, entries, problem)) << problem;
    ASSERT_EQ(entries.size(), c.Segments);
    EXPECT_EQ(FirstBrokenBLOBHeaderLogLink(entries), c.Broken);
    for (const TvzBLOBHeaderLogEntry& e : entries) {
      EXPECT_TRUE(e.Free.empty());
      EXPECT_EQ(e.Check, BLOBHeaderLogLastCheck(c.Log.data(), e.End));
    }
  }
  std::vector<TvzBLOBHeaderLogEntry> entries;
  std::string problem;
  ASSERT_TRUE(DecodeBLOBHeaderLog(ours, entries, problem)) << problem;
  EXPECT_TRUE(entries[0].Linked);
  EXPECT_EQ(entries[0].Follows, 0u);
  EXPECT_EQ(entries[2].Follows, entries[1].Check);
  ASSERT_TRUE(DecodeBLOBHeaderLog(logOf({-10}), entries, problem)) << problem;
  EXPECT_FALSE(entries[0].Linked);
}

}  // namespace
}  // namespace dbengine
