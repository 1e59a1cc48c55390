/*
 * Tests TvzBufferLogArray, a write-behind log that holds record writes bound for the .dat file and
 * block writes bound for the BLOB data file, then lands them on a flush. Each test builds a log
 * over the fixture's fake t.dat and t.bdf. The shared write journal records every landed write and
 * can cap the bytes writes may move, which makes flushes fail part way. The fake system seam sets
 * the tick count and free memory that the overflow checks read. Files are checked byte by byte and
 * by their seek and write counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbengine/table/BufferLog.h"
#include "dbengine/table/tests/BLOBTestSupport.h"

namespace dbengine {
namespace {

using namespace blobtest;

// Record n starts kHeader + n * kRecord bytes into .dat, so record 2 sits at 18 and record 0 at
// 10.
constexpr int32_t kHeader = 10;
constexpr int32_t kRecord = 4;
// Block b starts b * kBlock bytes into .bdf, so block 5 sits at 20.
constexpr int32_t kBlock = 4;

class BufferLogTest : public TFakeTableFiles {
 protected:
  // The byte limit comes from the seam's free memory when the log is made, so a test must set
  // seam.Memory before calling this.
  std::unique_ptr<TvzBufferLogArray> MakeLog() {
    return std::make_unique<TvzBufferLogArray>(&dat, &bdf, kBlock, kHeader);
  }
  // Takes exactly kRecord characters, so each text passed must have at least four.
  static std::vector<uint8_t> Record(const char* text) { return Bytes(std::string(text, kRecord)); }
  static void AppendRecord(TvzBufferLogArray& log, int32_t number, const char* text) {
    log.Append(number, Record(text).data(), kRecord);
  }
  // Returns "<missing>" when .dat is too short to hold the record. A record that never landed is
  // then told apart from one holding other bytes.
  std::string RecordInFile(int32_t number) {
    const std::vector<uint8_t> all = dat.Bytes();
    const size_t at = size_t(kHeader + number * kRecord);
    if (all.size() < at + kRecord) return "<missing>";
    return std::string(all.begin() + long(at), all.begin() + long(at + kRecord));
  }
  std::string BlocksInFile(int32_t first, int32_t count) {
    const std::vector<uint8_t> all = bdf.Bytes();
    const size_t at = size_t(first * kBlock), n = size_t(count * kBlock);
    if (all.size() < at + n) return "<missing>";
    return std::string(all.begin() + long(at), all.begin() + long(at + n));
  }
};

// Count is three because it counts entries, not distinct records. Both lookup and flush give the
// later append of record 7.
TEST_F(BufferLogTest, RecordLoggedTwiceReadsAndLandsAsTheNewerVersion) {
  auto log = MakeLog();
  AppendRecord(*log, 7, "old1");
  AppendRecord(*log, 3, "rec3");
  AppendRecord(*log, 7, "new1");
  EXPECT_EQ(log->Count(), 3);
  const uint8_t* buffer = nullptr;
  ASSERT_TRUE(log->IsRecordInBuffer(7, buffer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), kRecord), "new1");
  EXPECT_TRUE(dat.Bytes().empty());  // nothing written yet

  log->FlushBuffers();
  EXPECT_EQ(log->Count(), 0);
  EXPECT_EQ(log->TotalBytes(), 0);
  EXPECT_EQ(RecordInFile(7), "new1");
  EXPECT_EQ(RecordInFile(3), "rec3");
  EXPECT_FALSE(log->IsRecordInBuffer(7, buffer));
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(BufferLogTest, RecordLookupIgnoresBLOBEntriesAndMissingRecords) {
  auto log = MakeLog();
  log->Append(Bytes("AAAA"), std::vector<TvzBLOBPart>{{0, 1}}.data(), 1);
  // The pointer is preset to a non-null value, which proves that a miss writes nullptr itself.
  const uint8_t* buffer = reinterpret_cast<const uint8_t*>(1);
  EXPECT_FALSE(log->IsRecordInBuffer(-1, buffer));
  EXPECT_EQ(buffer, nullptr);
  // A BLOB entry for block 0 does not make record 0 count as logged.
  EXPECT_FALSE(log->IsRecordInBuffer(0, buffer));
  AppendRecord(*log, 0, "zero");
  EXPECT_TRUE(log->IsRecordInBuffer(0, buffer));
}

TEST_F(BufferLogTest, OverflowByAgeOfTheOldestEntry) {
  struct Case {
    uint32_t start;
    uint32_t elapsed;
    bool flushes;
  };
  // The tick count wraps at 2^32; the age is the difference modulo 2^32.
  const Case cases[] = {{5000, 999, false},        {5000, 1000, false},
                        {5000, 1001, true},        {0xFFFFFE00u, 1000, false},
                        {0xFFFFFE00u, 1001, true}, {0xFFFFFFFFu, 1001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.elapsed));
    auto log = MakeLog();
    seam.Tick = c.start;
    AppendRecord(*log, 0, "aaaa");
    seam.Tick = c.start + 500;  // a younger entry does not reset the age
    AppendRecord(*log, 1, "bbbb");
    // The age is taken from the first entry, 1000 ticks is still not over the limit, and 1001 is.
    // From 0xFFFFFE00 a step of 1001 wraps to 489, and 489 - 0xFFFFFE00 modulo 2^32 is again 1001.
    seam.Tick = c.start + c.elapsed;
    EXPECT_EQ(log->CheckOverflow(), c.flushes);
    EXPECT_EQ(log->Count(), c.flushes ? 0 : 2);
  }
}

TEST_F(BufferLogTest, OverflowAtTheEntryLimit) {
  auto log = MakeLog();
  for (int32_t i = 0; i < TvzBufferLogArray::kMaxEntries - 1; ++i) AppendRecord(*log, i, "abcd");
  EXPECT_FALSE(log->CheckOverflow());
  // This is the kMaxEntries-th entry, although it repeats record 0; the limit counts entries.
  AppendRecord(*log, 0, "last");
  EXPECT_TRUE(log->CheckOverflow());
  EXPECT_EQ(log->Count(), 0);
  EXPECT_EQ(RecordInFile(0), "last");
  EXPECT_EQ(RecordInFile(TvzBufferLogArray::kMaxEntries - 2), "abcd");
}

TEST_F(BufferLogTest, OverflowAtTheByteLimitFromFreeMemory) {
  // 2000 bytes free: the limit is 2000 / 20 + 1 = 101 bytes, read when the log is made.
  seam.Memory = 2000;
  struct Case {
    int32_t recordSize;
    int32_t records;
    bool flushes;
  };
  // A log whose total reaches 101 bytes flushes: 2 x 50 and 1 x 100 stay logged, while 3 x 50 and
  // 1 x 101 flush.
  const Case cases[] = {{50, 2, false}, {50, 3, true}, {100, 1, false}, {101, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recordSize) + " x " + std::to_string(c.records));
    TvzBufferLogArray log(&dat, &bdf, kBlock, kHeader);
    EXPECT_EQ(log.MaxBytes(), 101);
    const std::vector<uint8_t> record(size_t(c.recordSize), 'x');
    for (int32_t i = 0; i < c.records; ++i) log.Append(i, record.data(), c.recordSize);
    seam.Memory = 1;  // later figures do not count
    EXPECT_EQ(log.CheckOverflow(), c.flushes);
    seam.Memory = 2000;
  }
}

TEST_F(BufferLogTest, ByteLimitIsATwentiethOfFreeMemoryUpToTheCap) {
  constexpr int64_t kCap = TvzBufferLogArray::kMaxBytesCap;
  struct Case {
    uint64_t freeBytes;
    int64_t maxBytes;
  };
  // The limit is free / 20 + 1, held at kCap + 1. kCap * 20 - 20 gives kCap, and kCap * 20 + 20
  // would give kCap + 2 but is held at kCap + 1.
  const Case cases[] = {
      {2000, 101},
      {uint64_t(kCap) * 20 - 20, kCap},
      {uint64_t(kCap) * 20, kCap + 1},
      {uint64_t(kCap) * 20 + 20, kCap + 1},
      {uint64_t{4} << 30, kCap + 1},   // a twentieth would be 205 MiB
      {uint64_t{64} << 30, kCap + 1},  // more than 32 bits can say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    seam.Memory = c.freeBytes;
    TvzBufferLogArray log(&dat, &bdf, kBlock, kHeader);
    EXPECT_EQ(log.MaxBytes(), c.maxBytes);
  }
}

TEST_F(BufferLogTest, EmptyLogNeverOverflows) {
  // With no free memory the limit is 0 / 20 + 1 = 1 byte, yet an empty log holds none and has no
  // oldest entry to age.
  seam.Memory = 0;
  auto log = MakeLog();
  seam.Tick += 100000;
  EXPECT_FALSE(log->CheckOverflow());
}

TEST_F(BufferLogTest, BLOBRunsAndRecordsReachTheFilesInLogOrder) {
  auto log = MakeLog();
  AppendRecord(*log, 2, "rec2");
  // One value in two runs: blocks 5-6, then block 1.
  const std::vector<TvzBLOBPart> runs{{5, 2}, {1, 1}};
  log->Append(Bytes("AAAABBBBCCCC"), runs.data(), 2);
  AppendRecord(*log, 0, "rec0");
  const std::vector<TvzBLOBPart> later{{1, 1}};
  log->Append(Bytes("DDDD"), later.data(), 1);  // the newer write of block 1 lands last
  // TotalBytes sums the logged payload bytes of both kinds, which here is 24.
  EXPECT_EQ(log->TotalBytes(), 4 + 12 + 4 + 4);

  log->FlushBuffers();
  EXPECT_EQ(BlocksInFile(5, 2), "AAAABBBB");
  EXPECT_EQ(BlocksInFile(1, 1), "DDDD");
  EXPECT_EQ(RecordInFile(2), "rec2");
  EXPECT_EQ(RecordInFile(0), "rec0");
  // Writes follow append order across both files. The two runs of one value go out as two writes.
  // Block 1 is written twice, and the later write of block 1 is the one left in the file.
  const std::vector<TWriteRecord> expected{{"t.dat", kHeader + 2 * kRecord, kRecord},
                                           {"t.bdf", 5 * kBlock, 2 * kBlock},
                                           {"t.bdf", 1 * kBlock, kBlock},
                                           {"t.dat", kHeader, kRecord},
                                           {"t.bdf", 1 * kBlock, kBlock}};
  EXPECT_EQ(store.Journal->Writes, expected);
}

// Runs logged apart leave the blocks between them to the file while the log
// holds few runs; with more than it notes one by one, any block within their
// span counts as logged (a read then flushes first, as it must when unsure).
TEST_F(BufferLogTest, ReadsBetweenLoggedRunsNeedNoFlushWhileTheRunsAreFew) {
  for (const int32_t values : {512, 513}) {
    SCOPED_TRACE(values);
    auto log = MakeLog();
    for (int32_t k = 0; k < values; ++k)
      log->Append(Bytes("EEEE"), std::vector<TvzBLOBPart>{{2 * k, 1}}.data(), 1);
    EXPECT_TRUE(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{2 * (values - 1), 1}}));
    EXPECT_TRUE(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{0, 1}}));
    // Holding 513 runs, block 1023 (2 * 513 - 3) lies inside the span 0..1024 and counts as
    // logged. Holding 512, the gaps 1 and 1021 are still told apart.
    EXPECT_EQ(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{1, 1}}), values > 512);
    EXPECT_EQ(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{2 * values - 3, 1}}),
              values > 512);
    // Blocks 2 * values - 1 onward lie past the last logged block, so they are never counted in
    // either case.
    EXPECT_FALSE(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{2 * values - 1, 4}}));
    log->Clear();
    // Clear also drops the noted runs and span.
    EXPECT_FALSE(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{0, 1}}));
  }
}

TEST_F(BufferLogTest, ReadsWriteTheBLOBBlocksAloneAndKeepEveryRecordLogged) {
  auto log = MakeLog();
  AppendRecord(*log, 2, "old2");
  const std::vector<TvzBLOBPart> runs{{5, 2}};
  log->Append(Bytes("AAAABBBB"), runs.data(), 1);
  AppendRecord(*log, 0, "rec0");
  AppendRecord(*log, 2, "new2");
  log->Append(Bytes("CCCC"), std::vector<TvzBLOBPart>{{1, 1}}.data(), 1);
  // A read asks whether its value's blocks may be logged: blocks 1, 5 and 6
  // are; the rest are not, the gap between the logged runs included (a
  // value there was committed before and reads the same from the file).
  const struct {
    std::vector<TvzBLOBPart> runs;
    bool logged;
  } reads[] = {{{{0, 1}}, false}, {{{7, 3}}, false}, {{{0, 1}, {6, 1}}, true},
               {{{3, 1}}, false},  {{{1, 1}}, true},  {{{0, 2}}, true},
               {{{2, 3}}, false},  {{{4, 2}}, true},  {{{2, 1}, {4, 1}}, false}};
  // A read counts as logged when any of its blocks is logged. For example {0,2} reaches block 1
  // and {4,2} reaches block 5, while {2,3} covers blocks 2 to 4, all of them unlogged.
  for (const auto& r : reads)
    EXPECT_EQ(log->HoldsAnyBLOBBlockOf(r.runs), r.logged) << r.runs[0].FirstBlock;

  log->FlushBLOBEntries();
  for (const auto& r : reads) EXPECT_FALSE(log->HoldsAnyBLOBBlockOf(r.runs));
  EXPECT_EQ(BlocksInFile(5, 2), "AAAABBBB");
  EXPECT_EQ(BlocksInFile(1, 1), "CCCC");
  EXPECT_TRUE(dat.Bytes().empty());  // the records wait for the flush
  // The three entries are old2, rec0 and new2, giving 3 * 4 bytes; FlushBLOBEntries keeps both
  // versions of record 2.
  EXPECT_EQ(log->Count(), 3);
  EXPECT_EQ(log->TotalBytes(), 3 * kRecord);
  const uint8_t* buffer = nullptr;
  ASSERT_TRUE(log->IsRecordInBuffer(2, buffer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), kRecord), "new2");
  ASSERT_TRUE(log->IsRecordInBuffer(0, buffer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), kRecord), "rec0");

  // A log of records alone: nothing is written, nothing changes.
  const size_t writes = store.Journal->Writes.size();
  log->FlushBLOBEntries();
  EXPECT_EQ(store.Journal->Writes.size(), writes);
  EXPECT_EQ(log->Count(), 3);

  log->FlushBuffers();
  EXPECT_EQ(RecordInFile(2), "new2");
  EXPECT_EQ(RecordInFile(0), "rec0");
  EXPECT_EQ(log->TotalBytes(), 0);
}

TEST_F(BufferLogTest, ConsecutiveRecordsShareOneSeek) {
  auto log = MakeLog();
  for (int32_t n : {3, 4, 5, 6}) AppendRecord(*log, n, "abcd");
  AppendRecord(*log, 10, "wxyz");  // a gap: one more seek
  AppendRecord(*log, 11, "wxyz");
  AppendRecord(*log, 10, "back");  // backwards: one more
  dat.Seeks = 0;
  log->FlushBuffers();
  // There are three seeks: one for records 3 to 6, one for the jump to 10 (11 follows on), and one
  // for going back to 10.
  EXPECT_EQ(dat.Seeks, 3);
  EXPECT_EQ(RecordInFile(10), "back");

  // Runs that continue each other share a seek as well.
  const std::vector<TvzBLOBPart> runs{{0, 1}, {1, 2}, {7, 1}};
  log->Append(Bytes("aaaabbbbccccdddd"), runs.data(), 3);
  bdf.Seeks = 0;
  log->FlushBuffers();
  // Runs {0,1} and {1,2} continue each other and share a seek, while {7,1} needs a second.
  EXPECT_EQ(bdf.Seeks, 2);
}

TEST_F(BufferLogTest, ShortBLOBWriteRaisesAndKeepsTheUnwrittenEntries) {
  auto log = MakeLog();
  AppendRecord(*log, 0, "rec0");
  const std::vector<TvzBLOBPart> runs{{0, 1}, {2, 2}};
  log->Append(Bytes("AAAABBBBCCCC"), runs.data(), 2);
  AppendRecord(*log, 1, "rec1");
  // The budget is 11 bytes. The record takes 4 and the first run 4, which leaves 3 of the second
  // run's 8; those are the xx and bc in the message.
  store.Journal->Budget = 4 + 4 + 3;  // the record, the first run, 3 bytes of the second
  EXPECT_EQ(MessageOf([&] { log->FlushBuffers(); }),
            "TvzBufferLogArray.FlushBuffers - error writing data to blob file, xx = 3, bc = 8");
  // The record written before is dropped; the BLOB entry and the later record stay.
  EXPECT_EQ(log->Count(), 2);
  // The two entries left are the 12-byte BLOB entry and rec1.
  EXPECT_EQ(log->TotalBytes(), 12 + 4);
  const uint8_t* buffer = nullptr;
  EXPECT_FALSE(log->IsRecordInBuffer(0, buffer));
  ASSERT_TRUE(log->IsRecordInBuffer(1, buffer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), kRecord), "rec1");

  // The next flush starts at the BLOB entry, its runs intact.
  store.Journal->Budget = -1;
  store.Journal->Writes.clear();
  log->FlushBuffers();
  EXPECT_EQ(log->Count(), 0);
  EXPECT_EQ(BlocksInFile(0, 1), "AAAA");
  EXPECT_EQ(BlocksInFile(2, 2), "BBBBCCCC");
  EXPECT_EQ(RecordInFile(1), "rec1");
  EXPECT_EQ(store.Journal->Writes.size(), 3u);  // two runs and one record, nothing twice
}

TEST_F(BufferLogTest, ShortRecordWriteRaisesAndKeepsTheRecord) {
  auto log = MakeLog();
  AppendRecord(*log, 0, "rec0");
  AppendRecord(*log, 1, "rec1");
  // rec0 takes 4 bytes, leaving 2 of rec1's 4, so rec1 stays logged.
  store.Journal->Budget = 4 + 2;
  EXPECT_EQ(MessageOf([&] { log->FlushBuffers(); }),
            "TvzBufferLogArray.FlushBuffers - error writing data to data file, xx = 2, bc = 4");
  EXPECT_EQ(log->Count(), 1);
  store.Journal->Budget = -1;
  log->FlushBuffers();
  EXPECT_EQ(RecordInFile(0), "rec0");
  EXPECT_EQ(RecordInFile(1), "rec1");
}

// The destructor does not flush, so a log that is dropped loses its entries.
TEST_F(BufferLogTest, ClearAndDestructionWriteNothing) {
  {
    auto log = MakeLog();
    AppendRecord(*log, 0, "rec0");
    log->Clear();
    EXPECT_EQ(log->Count(), 0);
    AppendRecord(*log, 1, "rec1");
  }
  EXPECT_TRUE(store.Journal->Writes.empty());
}

TEST_F(BufferLogTest, AppendRefusesInconsistentWrites) {
  auto log = MakeLog();
  const std::vector<TvzBLOBPart> runs{{0, 2}};
  // Two blocks need 8 bytes, but only 4 are given.
  EXPECT_NE(MessageOf([&] { log->Append(Bytes("AAAA"), runs.data(), 1); }), "");
  const std::vector<TvzBLOBPart> bad{{-1, 1}};
  EXPECT_NE(MessageOf([&] { log->Append(Bytes("AAAA"), bad.data(), 1); }), "");
  EXPECT_NE(MessageOf([&] { log->Append(-1, "abcd", 4); }), "");
  // This log has no BLOB file and a block size of 0, so it can hold records only.
  TvzBufferLogArray noBLOB(&dat, nullptr, 0, kHeader);
  EXPECT_EQ(MessageOf([&] {
              noBLOB.Append(Bytes("AAAA"), std::vector<TvzBLOBPart>{{0, 1}}.data(), 1);
            }),
            "TvzBufferLogArray.Append - the table has no BLOB data file");
  // A refused append adds nothing to the log.
  EXPECT_EQ(log->Count(), 0);
}

TEST_F(BufferLogTest, PositionsBeyondTheFileLimitRaiseInsteadOfWrapping) {
  auto log = MakeLog();
  // The record would start at 10 + 600000000 * 4 = 2400000010, past the int32 range that Seek
  // takes.
  AppendRecord(*log, 600000000, "far!");  // 2.4e9 bytes in
  EXPECT_NE(MessageOf([&] { log->FlushBuffers(); }).find("is out of range"), std::string::npos);
  EXPECT_EQ(log->Count(), 1);
  EXPECT_TRUE(dat.Bytes().empty());
}

TEST_F(BufferLogTest, BLOBRunsThatContinueEachOtherGoOutAsOneWriteInTheOrderOfTheirBlocks) {
  struct Case {
    const char* name;
    // Each entry: its runs (first block, blocks); its bytes are the entry's
    // letter, then the next, block by block.
    std::vector<std::vector<TvzBLOBPart>> entries;
    std::vector<TWriteRecord> writes;  // positions and counts in bytes
  };
  // In the fourth case blocks 2, 3 and 4 join into one write of 12 bytes at 8, and blocks 9 and 10
  // into 8 bytes at 36. The single-block gap in the last case keeps its two writes apart.
  const Case cases[] = {
      {"one value", {{{3, 2}}}, {{"", 12, 8}}},
      {"values one after another", {{{0, 1}}, {{1, 2}}, {{3, 1}}}, {{"", 0, 16}}},
      {"logged out of order", {{{4, 1}}, {{0, 2}}, {{2, 2}}}, {{"", 0, 20}}},
      {"a value's runs apart, the next after its second",
       {{{9, 1}, {2, 1}}, {{3, 2}}, {{10, 1}}},
       {{"", 8, 12}, {"", 36, 8}}},
      {"a gap of one block", {{{0, 1}}, {{2, 1}}}, {{"", 0, 4}, {"", 8, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties .bdf between cases, so each case's blocks are checked against a fresh file.
    bdf.SetSize(0);
    store.Journal->Writes.clear();
    auto log = MakeLog();
    std::map<int64_t, std::string> expected;  // block -> its bytes
    char letter = 'A';
    for (const auto& runs : c.entries) {
      std::string bytes;
      for (const TvzBLOBPart& run : runs)
        for (int32_t b = 0; b < run.BlockCount; ++b, ++letter) {
          expected[run.FirstBlock + b] = std::string(kBlock, letter);
          bytes += expected[run.FirstBlock + b];
        }
      log->Append(Bytes(bytes), runs.data(), static_cast<int32_t>(runs.size()));
    }
    AppendRecord(*log, 0, "rec0");
    log->FlushBLOBEntries();
    for (const auto& [block, bytes] : expected)
      EXPECT_EQ(BlocksInFile(static_cast<int32_t>(block), 1), bytes) << "block " << block;
    std::vector<TWriteRecord> writes = store.Journal->Writes;
    // Every write here lands in .bdf, so only positions and counts are compared.
    for (TWriteRecord& w : writes) w.File.clear();
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(log->Count(), 1);  // the record stays logged
    // After the flush no block from 0 to 15 counts as logged any more.
    EXPECT_FALSE(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{0, 16}}));
  }
}

TEST_F(BufferLogTest, AShortJoinedBLOBWriteRaisesAndKeepsEveryBLOBEntryLogged) {
  auto log = MakeLog();
  log->Append(Bytes("AAAA"), std::vector<TvzBLOBPart>{{0, 1}}.data(), 1);
  log->Append(Bytes("BBBBCCCC"), std::vector<TvzBLOBPart>{{1, 2}}.data(), 1);
  // A budget of 10 bytes cuts the one joined 12-byte write. Neither entry is dropped, even the one
  // whose bytes would have fit.
  store.Journal->Budget = 10;
  EXPECT_EQ(MessageOf([&] { log->FlushBLOBEntries(); }),
            "TvzBufferLogArray.FlushBuffers - error writing data to blob file, xx = 10, bc = 12");
  EXPECT_EQ(log->Count(), 2);
  EXPECT_TRUE(log->HoldsAnyBLOBBlockOf(std::vector<TvzBLOBPart>{{2, 1}}));
  // The next try writes them all again.
  store.Journal->Budget = -1;
  // The retry writes all 12 bytes again and empties the log.
  log->FlushBLOBEntries();
  EXPECT_EQ(log->Count(), 0);
  EXPECT_EQ(BlocksInFile(0, 3), "AAAABBBBCCCC");
}

}  // namespace
}  // namespace dbengine
