#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "dbengine/table/RecordCache.h"
#include "platform/Exception.h"
#include "platform/tests/FakeSystemSeam.h"

namespace dbengine {
namespace {

// A table of records whose first byte is the record number (mod 256) and
// whose second byte is 0 when read from the file, 1 when read from the log.
class TFakeTable : public TRecordSource {
 public:
  int32_t RecordCount() const override { return Count; }
  int32_t RecordSize() const override { return Size; }
  int32_t CacheSetting() const override { return Setting; }
  int64_t CacheCapBytes() const override {
    return Cap == kCapSetting ? TRecordSource::CacheCapBytes() : Cap;
  }
  void ReadRecords(int32_t first, int32_t n, uint8_t* destination) override {
    ++Reads;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t r = first + i;
      if (r >= FileRecords) throw platform::Exception("short read");
      uint8_t* d = destination + static_cast<size_t>(i) * Size;
      std::memset(d, 0, static_cast<size_t>(Size));
      d[0] = uint8_t(r);
      d[1] = Logged.count(r) ? 1 : 0;
    }
  }
  int32_t Count = 0;
  int32_t FileRecords = 1 << 30;
  int32_t Size = 100;
  int32_t Setting = 1000;
  // The memory rule alone unless a test sets a cap.
  static constexpr int64_t kCapSetting = -7;
  int64_t Cap = 0;
  int Reads = 0;
  std::map<int32_t, int> Logged;
};

class RecordCacheTest : public ::testing::Test {
 protected:
  platform::testing::TFakeSystemSeam seam;
  platform::TScopedSystemSeam scoped{seam};
  TFakeTable table;
};

TEST_F(RecordCacheTest, SizingFromTableAndMemory) {
  struct Case {
    int32_t Records;
    int32_t Setting;
    uint64_t Memory;
    bool Disabled;
    int32_t Pages;
    int32_t PerPage;
  };
  const Case cases[] = {
      {16700, 1000, 1ull << 30, false, 50, 334},
      // Beyond 50 pages the large form takes as many as the table needs.
      {16701, 1000, 1ull << 30, false, 51, 334},
      {50000, -1, 1ull << 30, false, 50, 1000},
      {1000000, -1, 1ull << 30, false, 1000, 1000},
      {1000001, -1, 1ull << 30, false, 1001, 1000},
      {10, 1000, 1ull << 30, true, 25, 1},
      // A third of the memory holds 3000 records of 100 bytes: more is too big.
      {3001, 1000, 900000, false, 25, 1},
      {3000, 1000, 900000, false, 50, 334},
      // Memory beyond 4 GB counts as 4 GB, not as what is left after wrapping.
      {16000, 1000, (1ull << 32) + 1000, false, 50, 334},
      {0, 1000, 0, false, 50, 334},
  };
  for (const auto& c : cases) {
    seam.Memory = c.Memory;
    table.Count = c.Records;
    table.Setting = c.Setting;
    TvzRecordsArray cache(table, c.Disabled);
    EXPECT_EQ(cache.PageCount(), c.Pages) << c.Records;
    EXPECT_EQ(cache.RecordsPerPage(), c.PerPage) << c.Records;
  }
}

TEST_F(RecordCacheTest, ReadsPagesAndPrefersTheLog) {
  table.Count = 1000;
  table.Logged[500] = 1;
  TvzRecordsArray cache(table, false);
  EXPECT_EQ(cache.GetRecordDataPtr(0)[0], 0);
  EXPECT_EQ(cache.GetRecordDataPtr(333)[0], uint8_t(333));
  EXPECT_EQ(cache.GetRecordDataPtr(500)[1], 1);
  EXPECT_EQ(cache.GetRecordDataPtr(501)[1], 0);
  const int reads = table.Reads;
  cache.GetRecordDataPtr(10);  // page 0 is cached
  EXPECT_EQ(table.Reads, reads);
}

TEST_F(RecordCacheTest, EmptyTableAndAppends) {
  TvzRecordsArray cache(table, false);
  uint8_t rec[100] = {42};
  uint8_t* slot = cache.Append(rec);
  EXPECT_EQ(slot[0], 42);
  EXPECT_EQ(cache.EndPage(), 0);
  table.Count = 1;
  EXPECT_EQ(cache.GetRecordDataPtr(0)[0], 42);
  EXPECT_EQ(table.Reads, 0);  // the empty end page is never read
}

TEST_F(RecordCacheTest, GrowingBeyondWhatMemoryHoldsDegradesForGood) {
  table.Setting = 2;           // 1 record per page, 50 pages
  seam.Memory = 55 * 3 * 100;  // a third of it holds 55 records of 100 bytes
  TvzRecordsArray cache(table, false);
  ASSERT_EQ(cache.PageCount(), 50);
  uint8_t rec[100] = {};
  for (int32_t i = 0; i < 60; ++i) {
    rec[0] = uint8_t(i);
    cache.Append(rec);
    table.Count = i + 1;
    seam.Tick += 200;
    // The large form grows with the table while memory holds it.
    if (i < 55) ASSERT_TRUE(cache.CacheEnabled()) << i;
  }
  EXPECT_FALSE(cache.CacheEnabled());
  EXPECT_EQ(cache.PageCount(), 25);
  EXPECT_EQ(cache.GetRecordDataPtr(59)[0], 59);
  EXPECT_EQ(cache.GetRecordDataPtr(3)[0], 3);
}

TEST_F(RecordCacheTest, TheLargeFormGrowsWithTheTableAndKeepsEveryRecord) {
  table.Setting = 2;  // 1 record per page
  TvzRecordsArray cache(table, false);
  uint8_t rec[100] = {};
  for (int32_t i = 0; i < 300; ++i) {
    rec[0] = uint8_t(i);
    rec[1] = 7;  // appended, never read from the file
    cache.Append(rec);
    table.Count = i + 1;
  }
  EXPECT_TRUE(cache.CacheEnabled());
  EXPECT_GE(cache.PageCount(), 300);
  for (int32_t i = 0; i < 300; ++i) {
    const uint8_t* p = cache.GetRecordDataPtr(i);
    ASSERT_EQ(p[0], uint8_t(i));
    ASSERT_EQ(p[1], 7) << i;
  }
  EXPECT_EQ(table.Reads, 0);
}

TEST_F(RecordCacheTest, PinnedPagesAndNoFreePages) {
  table.Count = 100;
  table.Setting = 0;  // 1 record per page
  TvzRecordsArray cache(table, true);
  ASSERT_EQ(cache.PageCount(), 25);
  std::vector<std::unique_ptr<TRecordPin>> pins;
  // The end page holds record 99; pin 24 others.
  for (int32_t r = 0; r < 24; ++r) pins.push_back(std::make_unique<TRecordPin>(cache, r));
  const uint8_t* pinned = pins[5]->Data();
  try {
    cache.GetRecordDataPtr(50);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TvzRecordsArray.GetPageToUse - There are no free pages.");
  }
  EXPECT_EQ(pinned[0], 5);  // a pinned page is never replaced
  pins.pop_back();
  EXPECT_EQ(cache.GetRecordDataPtr(50)[0], 50);
  EXPECT_EQ(pins[5]->Data()[0], 5);
  pins.clear();
  for (int32_t r = 0; r < 30; ++r) EXPECT_EQ(cache.GetRecordDataPtr(r)[0], uint8_t(r));
  EXPECT_THROW(cache.UnlockRecordPage(77), platform::Exception);
}

TEST_F(RecordCacheTest, ResetWaitsForPinsToGo) {
  table.Setting = 2;
  seam.Memory = 55 * 3 * 100;  // the table outgrows what memory holds
  TvzRecordsArray cache(table, false);
  uint8_t rec[100] = {};
  cache.Append(rec);
  table.Count = 1;
  {
    TRecordPin pin(cache, 0);
    for (int32_t i = 1; i < 60; ++i) {
      cache.Append(rec);
      table.Count = i + 1;
      seam.Tick += 200;
    }
    EXPECT_TRUE(cache.CacheEnabled());  // a locked page keeps the large form
  }
  cache.Append(rec);
  table.Count = 61;
  EXPECT_FALSE(cache.CacheEnabled());
}

TEST_F(RecordCacheTest, DeleteMovesTheLastRecord) {
  table.Count = 10;
  TvzRecordsArray cache(table, false);
  cache.GetRecordDataPtr(5);
  table.Count = 9;  // the table lowered its count first
  cache.Delete(5);
  EXPECT_EQ(cache.GetRecordDataPtr(5)[0], 9);
  EXPECT_EQ(cache.Page(cache.EndPage())->RecordCount(), 9);

  // Emptying the end page makes the previous page the end page.
  table.Count = 335;
  table.Setting = 1000;
  TvzRecordsArray big(table, false);
  big.GetRecordDataPtr(334);
  ASSERT_EQ(big.Page(big.EndPage())->PageNo(), 1);
  table.Count = 334;
  big.Delete(334);
  EXPECT_EQ(big.Page(big.EndPage())->PageNo(), 0);
  EXPECT_EQ(big.Page(big.EndPage())->RecordCount(), 334);
}

// Full pages are answered from the cache's array of page addresses, without
// their page objects: through appends, writes in place, deletes that move
// the end page back, pins and the drop to the small form every read must
// answer the record the table holds.
TEST_F(RecordCacheTest, ReadsOfFullPagesAnswerWhatThePagesHold) {
  // The table's file: record r holds model[r] in its first two bytes.
  class TModelTable : public TFakeTable {
   public:
    void ReadRecords(int32_t first, int32_t n, uint8_t* destination) override {
      ++Reads;
      for (int32_t i = 0; i < n; ++i) {
        uint8_t* d = destination + static_cast<size_t>(i) * Size;
        std::memset(d, 0, static_cast<size_t>(Size));
        std::memcpy(d, &Model.at(static_cast<size_t>(first + i)), 2);
      }
    }
    std::vector<uint16_t> Model;
  };
  struct Case {
    int32_t Setting;  // records per page: setting div 3 + 1
    int32_t Start;    // records in the file at the start
    int32_t Steps;
    uint32_t MemoryRecords;  // what a third of the memory holds
    int64_t Cap = 0;         // bytes; from a cap on the table outgrows it
  };
  const Case cases[] = {{8, 40, 3000, 100000},
                        {29, 1000, 3000, 100000},
                        {8, 40, 3000, 400},
                        {2, 10, 1500, 200},
                        // Replacing from the start (the table is above the cap).
                        {8, 40, 3000, 100000, 2000},
                        {29, 1000, 3000, 100000, 20000},
                        // The large form first, replacing once appends pass the cap.
                        {8, 10, 3000, 100000, 5000},
                        // A cap above what memory holds leaves the memory rule.
                        {8, 40, 3000, 400, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setting);
    SCOPED_TRACE(c.Cap);
    TModelTable t;
    t.Setting = c.Setting;
    t.Cap = c.Cap;
    for (int32_t i = 0; i < c.Start; ++i) t.Model.push_back(uint16_t(i * 7));
    t.Count = c.Start;
    seam.Memory = c.MemoryRecords * 3 * 100;
    TvzRecordsArray cache(t, false);
    std::mt19937 rng(c.Setting);
    std::unique_ptr<TRecordPin> pin;
    int32_t pinned = -1;
    uint16_t next = 1;
    const auto value = [](const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); };
    bool wasLarge = false, wasSmall = false, wasReplacing = false;
    for (int32_t step = 0; step < c.Steps; ++step) {
      const uint32_t kind = rng() % 10;
      const auto n = static_cast<uint32_t>(t.Count);
      seam.Tick += 150;
      if (kind < 3 || n == 0) {  // append
        uint8_t rec[100] = {};
        const uint16_t v = next++;
        std::memcpy(rec, &v, 2);
        cache.Append(rec);
        t.Model.push_back(v);
        t.Count += 1;
      } else if (kind < 5) {  // write in place, as the table does (and into its file)
        const auto r = static_cast<int32_t>(rng() % n);
        const uint16_t v = next++;
        std::memcpy(cache.GetRecordDataPtr(r), &v, 2);
        t.Model[size_t(r)] = v;
      } else if (kind < 6 && n > 1) {  // delete: the last record moves into r
        const auto r = static_cast<int32_t>(rng() % n);
        if (r == pinned || pinned == t.Count - 1) continue;  // the pin holds its record
        cache.GetRecordDataPtr(t.Count - 1);  // the table reads the last record first
        t.Count -= 1;
        t.Model[size_t(r)] = t.Model.back();
        t.Model.pop_back();
        cache.Delete(r);
        // The old last record is gone from the end page (asked of a page
        // that is not cached, the read would take a slot).
        if (cache.EndPage() >= 0 &&
            cache.Page(cache.EndPage())->PageNo() == t.Count / cache.RecordsPerPage()) {
          ASSERT_THROW(cache.GetRecordDataPtr(t.Count), platform::Exception) << "step " << step;
        }
      } else if (kind < 7) {  // pin a record for a while, or let it go
        if (pin) {
          pin.reset();
          pinned = -1;
        } else {
          pinned = static_cast<int32_t>(rng() % n);
          pin = std::make_unique<TRecordPin>(cache, pinned);
        }
      } else {
        const auto r = static_cast<int32_t>(rng() % n);
        ASSERT_EQ(value(cache.GetRecordDataPtr(r)), t.Model[size_t(r)]) << "step " << step;
      }
      (cache.CacheEnabled() ? wasLarge : wasSmall) = true;
      if (cache.Replacing()) {
        wasReplacing = true;
        ASSERT_LE(cache.ResidentBytes(), c.Cap) << "step " << step;
      }
      if (pin) {
        ASSERT_EQ(value(pin->Data()), t.Model[size_t(pinned)]) << "step " << step;
      }
    }
    pin.reset();
    for (int32_t r = 0; r < t.Count; ++r)
      ASSERT_EQ(value(cache.GetRecordDataPtr(r)), t.Model[size_t(r)]) << r;
    EXPECT_THROW(cache.GetRecordDataPtr(t.Count), platform::Exception);
    EXPECT_TRUE(wasLarge);
    const bool capBounds = c.Cap > 0 && c.Cap < int64_t{c.MemoryRecords} * 100;
    EXPECT_EQ(wasReplacing, capBounds);
    EXPECT_EQ(cache.Replacing(), capBounds);
    if (capBounds) EXPECT_LE(cache.ResidentBytes(), c.Cap);
    // The small memories make the table outgrow the large form on the way.
    EXPECT_EQ(wasSmall, c.MemoryRecords < 100000u);
    if (c.MemoryRecords >= 100000u || capBounds) continue;

    // A pin keeps the large form past its limit: pages are replaced then,
    // and no read may answer from a page's old place.
    TModelTable grown;
    grown.Setting = c.Setting;
    TvzRecordsArray held(grown, false);
    {
      uint8_t rec[100] = {};
      held.Append(rec);
      grown.Model.push_back(0);
      grown.Count = 1;
      TRecordPin first(held, 0);
      for (int32_t i = 1; i < 2 * static_cast<int32_t>(c.MemoryRecords); ++i) {
        const uint16_t v = next++;
        std::memcpy(rec, &v, 2);
        held.Append(rec);
        grown.Model.push_back(v);
        grown.Count += 1;
        seam.Tick += 150;
        for (int32_t r = i % 7; r < grown.Count; r += 7)
          ASSERT_EQ(value(held.GetRecordDataPtr(r)), grown.Model[size_t(r)]) << i << " " << r;
      }
      EXPECT_TRUE(held.CacheEnabled());
    }
  }
}

// A slot freed by a failed read among slots in use is the next one taken,
// as a scan from the first slot would take it.
TEST_F(RecordCacheTest, ASlotFreedAmongPagesInUseIsTakenFirst) {
  table.Count = 3000;
  table.Setting = 29;  // 10 records per page, 300 pages in the large form
  TvzRecordsArray cache(table, false);
  for (int32_t r = 0; r < 1000; r += 10) ASSERT_EQ(cache.GetRecordDataPtr(r)[0], uint8_t(r));
  const int32_t slotOf50 = cache.GetPageIndex(50);
  table.FileRecords = 1005;  // page 100 cannot be read whole
  EXPECT_THROW(cache.GetRecordDataPtr(1000), platform::Exception);
  EXPECT_EQ(cache.GetPageIndex(100), -1);
  table.FileRecords = 1 << 30;
  const int32_t freed = cache.GetPageIndex(99) + 1;  // the slot the failed page took
  EXPECT_EQ(cache.GetRecordDataPtr(2000)[0], uint8_t(2000));
  EXPECT_EQ(cache.GetPageIndex(200), freed);
  EXPECT_EQ(cache.GetPageIndex(50), slotOf50);
  EXPECT_EQ(cache.GetRecordDataPtr(1000)[0], uint8_t(1000));
  EXPECT_EQ(cache.GetPageIndex(100), freed + 1);
}

TEST_F(RecordCacheTest, FailedReadLeavesNoPage) {
  table.Count = 10;
  table.FileRecords = 8;
  table.Setting = 0;
  TvzRecordsArray cache(table, true);
  EXPECT_THROW(cache.GetRecordDataPtr(0), platform::Exception);  // the end page (9) is short
  table.FileRecords = 10;
  EXPECT_EQ(cache.GetRecordDataPtr(9)[0], 9);
  table.FileRecords = 8;
  EXPECT_THROW(cache.GetRecordDataPtr(8), platform::Exception);
  EXPECT_EQ(cache.GetPageIndex(8), -1);
  EXPECT_THROW(cache.GetRecordDataPtr(8), platform::Exception);  // tried again, not served stale
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

TEST_F(RecordCacheTest, SizingUnderACap) {
  struct Case {
    int32_t Records;
    int64_t Cap;  // TFakeTable::kCapSetting: the process-wide setting
    uint64_t Memory;
    bool Replacing;
    int32_t Pages;
    int32_t PerPage;
  };
  const Case cases[] = {
      // A million records of 100 bytes under a 32 MiB cap: 1 KiB pages
      // within it, not the whole table.
      {1000000, int64_t{32} << 20, 1ull << 30, true, 33554, 10},
      // Two million under the default cap (128 MiB) likewise.
      {2000000, TFakeTable::kCapSetting, 1ull << 30, true, 134217, 10},
      // No cap: the whole table, as before.
      {1000000, 0, 1ull << 30, false, 1000, 1000},
      // Within the cap (whole large pages: one of 334 records) the large form.
      {334, 65536, 1ull << 30, false, 50, 334},
      {335, 65536, 1ull << 30, true, 65, 10},
      {0, 65536, 1ull << 30, false, 50, 334},
      // A cap below one large page replaces from the first record; pages
      // shrink so that at least 4 fit, and never below one record.
      {0, 1000, 1ull << 30, true, 5, 2},
      {10, 50, 1ull << 30, true, 4, 1},
      // A cap above a third of the memory: the memory rule decides.
      {200000, int64_t{32} << 20, 30000000, false, 25, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Records);
    SCOPED_TRACE(c.Cap);
    seam.Memory = c.Memory;
    table.Count = c.Records;
    table.Setting = c.Records == 1000000 && c.Cap == 0 ? -1 : 1000;
    table.Cap = c.Cap;
    TvzRecordsArray cache(table, false);
    EXPECT_EQ(cache.Replacing(), c.Replacing);
    EXPECT_EQ(cache.PageCount(), c.Pages);
    EXPECT_EQ(cache.RecordsPerPage(), c.PerPage);
  }
  // The disabled cache stays the small form whatever the cap.
  table.Count = 5000;
  table.Cap = 1000;
  TvzRecordsArray disabled(table, true);
  EXPECT_FALSE(disabled.Replacing());
  EXPECT_EQ(disabled.PageCount(), 25);
  // The process-wide setting is read at sizing.
  EXPECT_EQ(RecordCacheCapBytes(), kDefaultRecordCacheCapBytes);
  SetRecordCacheCapBytes(0);
  table.Cap = TFakeTable::kCapSetting;
  table.Count = 1000000;
  seam.Memory = 1ull << 30;
  TvzRecordsArray uncapped(table, false);
  SetRecordCacheCapBytes(kDefaultRecordCacheCapBytes);
  EXPECT_FALSE(uncapped.Replacing());
}

// A table far beyond the cap: resident pages stay within it, a sequential
// pass reads a page per 1 KiB (not per record), and pinned pages are never
// the ones replaced.
TEST_F(RecordCacheTest, ReplacingFormKeepsPinsAndReadsWholePages) {
  table.Count = 20000;
  table.Cap = 8 * 1000;  // 8 pages of 10 records of 100 bytes
  TvzRecordsArray cache(table, false);
  ASSERT_TRUE(cache.Replacing());
  ASSERT_EQ(cache.PageCount(), 8);
  const int readsBefore = table.Reads;
  for (int32_t r = 0; r < table.Count; ++r)
    ASSERT_EQ(cache.GetRecordDataPtr(r)[0], uint8_t(r)) << r;
  EXPECT_LE(table.Reads - readsBefore, 20000 / 10 + 2);
  EXPECT_LE(cache.ResidentBytes(), table.Cap);

  // Pin records of 7 pages (the eighth slot is the end page's).
  std::vector<std::unique_ptr<TRecordPin>> pins;
  const int32_t pinned[] = {5, 1000, 2001, 7777, 9000, 15000, 19000};
  for (int32_t r : pinned) pins.push_back(std::make_unique<TRecordPin>(cache, r));
  std::vector<const uint8_t*> data;
  for (const auto& pin : pins) data.push_back(pin->Data());
  // Every page is held: a record of another page finds no slot.
  EXPECT_THROW(cache.GetRecordDataPtr(12345), platform::Exception);
  pins.pop_back();
  data.pop_back();
  std::mt19937 rng(42);
  for (int i = 0; i < 5000; ++i) {
    const auto r = static_cast<int32_t>(rng() % 20000);
    ASSERT_EQ(cache.GetRecordDataPtr(r)[0], uint8_t(r)) << r;
  }
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i], pins[i]->Data());
    EXPECT_EQ(data[i][0], uint8_t(pinned[i])) << pinned[i];
  }
  EXPECT_LE(cache.ResidentBytes(), table.Cap);
}

}  // namespace
}  // namespace dbengine

#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

// A real table (records in the log, then in the file; plain and enciphered)
// under a small process-wide cap: the replacing form answers every record
// through appends, reopening and random reads, within the cap.
TEST(RecordCacheCapTable, EveryRecordReadsBackWithinTheCap) {
  struct Case {
    bool Encrypted;
    const char* Password;
  };
  const Case cases[] = {{false, ""}, {true, "secret"}};
  constexpr int64_t kCap = 16 * 1024;
  constexpr int32_t kRecords = 2000;
  struct TCapSetting {
    TCapSetting() { SetRecordCacheCapBytes(kCap); }
    ~TCapSetting() { SetRecordCacheCapBytes(kDefaultRecordCacheCapBytes); }
  } capSetting;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encrypted);
    testing::TSimStore store;
    TPlainTableStore tables{store};
    vzWithTableManager(tables, "Books", [&](TVizuDataManager& m) {
      m.SetEncryptionSetting(c.Encrypted);
      m.SetPassword(c.Password);
      m.CreateTable({{"ID", ftAutoInc, 0, false}, {"Name", ftString, 60, false},
                     {"Count", ftInteger, 0, false}},
                    {}, true, 1000);
    });
    testing::TTestDataset ds(c.Password, c.Encrypted);
    std::vector<std::vector<uint8_t>> expected;
    for (int pass = 0; pass < 2; ++pass) {
      TVizuDataManager* m = nullptr;
      ASSERT_EQ(vzConnectDataset(tables, "Books", ds, m), 0);
      ASSERT_NE(m, nullptr);
      if (pass == 0) {
        ASSERT_LT(kCap, int64_t{kRecords} * m->Geometry().RecordSize);
        for (int32_t i = 0; i < kRecords; ++i) {
          testing::AppendRecord(*m, testing::MakeRecord(*m, i + 1, uint8_t(i * 13)));
          expected.push_back(testing::RecordData(*m, i));
        }
      }
      {
        TEngineGuard guard(m->Section());
        TvzRecordsArray& cache = *m->RecordCache();
        EXPECT_TRUE(cache.Replacing());
        for (int32_t r = 0; r < kRecords; ++r)
          ASSERT_EQ(testing::RecordData(*m, r), expected[size_t(r)]) << r;
        std::mt19937 rng(pass);
        for (int i = 0; i < 3000; ++i) {
          const auto r = static_cast<int32_t>(rng() % kRecords);
          ASSERT_EQ(testing::RecordData(*m, r), expected[size_t(r)]) << r;
        }
        EXPECT_LE(cache.ResidentBytes(), kCap);
      }
      vzDisconnectDataset(*m, ds);
    }
  }
}

}  // namespace
}  // namespace dbengine
