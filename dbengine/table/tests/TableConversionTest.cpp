// Old data files (format below 4.49) are read in their layout; those below
// 2.199 are converted to the current one when opened for writing.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

using testing::RecordData;
using testing::TSimStore;
using testing::TTestDataset;

void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(&b[at], &v, 4);
}

// An old-layout table: Name String 10 and Count Integer, three records.
// Record layout: 11 + 4 data bytes, id, bitmap (8 bytes below 1.24), CRC
// slot, padded to the 32-byte trailer: 47 bytes.
std::vector<uint8_t> OldTable(double version) {
  const size_t header = 56 + 2 * 32, record = 15 + 32;
  std::vector<uint8_t> b(header + 3 * record, 0);
  PutI32(b, 0, 3);
  b[4] = 2;
  std::memcpy(&b[5], "id", 2);
  PutI32(b, 28, 2);
  PutI32(b, 32, 3);
  std::memcpy(&b[40], &version, 8);
  b[48] = 0xFC;
  b[56] = 4;
  std::memcpy(&b[57], "Name", 4);
  b[56 + 21] = 1;
  PutI32(b, 56 + 24, 11);
  b[88] = 5;
  std::memcpy(&b[89], "Count", 5);
  b[88 + 21] = 3;
  PutI32(b, 88 + 24, 4);
  for (int r = 0; r < 3; ++r) {
    uint8_t* p = &b[header + static_cast<size_t>(r) * record];
    std::memcpy(p, r == 1 ? "second" : "row", r == 1 ? 6 : 3);
    const int32_t count = 100 + r, id = r + 1;
    std::memcpy(p + 11, &count, 4);
    std::memcpy(p + 15, &id, 4);
    p[19] = r == 2 ? 0x02 : 0;  // record 2: Count is null
  }
  return b;
}

// Its index file, as the old engine wrote it: the record-id index alone
// (21-byte name block; the options byte only above version 2.199), its
// array current with the data file's change counter (0).
std::vector<uint8_t> OldIndexFile(double version) {
  std::vector<uint8_t> b(16 + 21 + 4 + 4 + 4 + (version > 2.199 ? 1 : 0) + 3 * 4, 0);
  PutI32(b, 4, 1);
  std::memcpy(&b[8], &version, 8);
  b[16] = 3;
  std::memcpy(&b[17], "@id", 3);
  PutI32(b, 37, 1);
  PutI32(b, 41, -1);
  b[45] = 0xFF;                    // ascending; then case bits, the two flags (and options) 0
  if (version > 2.199) b[49] = 2;  // ixUnique
  const size_t arrays = b.size() - 12;
  for (int32_t r = 0; r < 3; ++r) PutI32(b, arrays + 4 * static_cast<size_t>(r), r);
  return b;
}

// The old table's two files in the store, as they are on the medium.
void PutOldTable(TSimStore& store, double version) {
  for (const auto& [name, bytes] :
       {std::pair{"t.dat", OldTable(version)}, std::pair{"t.idx", OldIndexFile(version)}}) {
    store.Files[name] = std::make_shared<testing::TSimBytes>();
    store.Files[name]->Current = bytes;
    store.Files[name]->Durable = bytes;
  }
}

struct Expect {
  const char* Name;
  int32_t Count;
  bool CountNull;
};
const Expect kRows[] = {{"row", 100, false}, {"second", 101, false}, {"row", 102, true}};

void CheckRows(TVizuDataManager& m) {
  ASSERT_EQ(m.Header().RecordCount, 3);
  for (int r = 0; r < 3; ++r) {
    const uint8_t* p = m.RecordCache()->GetRecordDataPtr(r);
    EXPECT_STREQ(reinterpret_cast<const char*>(p), kRows[r].Name);
    int32_t count, id;
    std::memcpy(&count, p + 11, 4);
    std::memcpy(&id, p + m.Geometry().IdOffset, 4);
    EXPECT_EQ(count, kRows[r].Count);
    EXPECT_EQ(id, r + 1);
    EXPECT_EQ((p[m.Geometry().BitmapOffset] & 0x02) != 0, kRows[r].CountNull);
  }
}

// A converted table gains a case-insensitive index on its text field; an
// old table left in its layout keeps the record-id index alone.
void CheckIndexes(TVizuDataManager& m, bool converted) {
  ASSERT_EQ(m.IndexCount(), converted ? 2 : 1);
  EXPECT_EQ(m.IndexHeader(0).Name, "@id");
  if (!converted) return;
  EXPECT_EQ(m.IndexHeader(1).Name, "@@Name");
  EXPECT_TRUE(m.IndexHeader(1).CaseInsensitiveAll);
  // Two "row" records (equal keys, in the sort's order), then "second".
  EXPECT_EQ(m.CheckIndex(1), -1);
  ASSERT_EQ(m.IndexArray(1).Count(), 3);
  EXPECT_EQ(m.IndexArray(1)[2], 1);
}

TEST(TableConversionTest, OldTablesOpenAndConvert) {
  struct Case {
    double Version;
    bool Converts;
  };
  for (const Case c : {Case{1.2, true}, Case{2.0, true}, Case{3.0, false}}) {
    SCOPED_TRACE(c.Version);
    TSimStore store;
    TPlainTableStore tables(store);
    PutOldTable(store, c.Version);
    TTestDataset ds;
    TVizuDataManager* m = nullptr;
    ASSERT_EQ(vzConnectDataset(tables, "t", ds, m), 0);
    EXPECT_EQ(m->Header().Version, c.Converts ? 4.5 : c.Version);
    CheckRows(*m);
    CheckIndexes(*m, c.Converts);
    vzDisconnectDataset(*m, ds);
    EXPECT_FALSE(store.FileExists("t.cnv"));
    const auto& bytes = store.Bytes("t.dat");
    double stored;
    if (c.Converts) {
      // Current layout: header 284 + 2 x 267, records of 47 bytes after it.
      ASSERT_EQ(bytes.size(), 818u + 3u * 47u);
      std::memcpy(&stored, &bytes[268], 8);
      EXPECT_EQ(stored, 4.5);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[818 + 47])), "second");
    } else {
      EXPECT_EQ(bytes, OldTable(c.Version));  // read, never rewritten
    }
    ASSERT_EQ(vzConnectDataset(tables, "t", ds, m), 0);
    CheckRows(*m);
    CheckIndexes(*m, c.Converts);
    vzDisconnectDataset(*m, ds);
  }
}

TEST(TableConversionTest, ReadOnlyOldTableIsRefusedAndReleased) {
  TSimStore store;
  TPlainTableStore tables(store);
  PutOldTable(store, 2.0);
  TTestDataset ds;
  ds.FReadOnly = true;
  TVizuDataManager* m = nullptr;
  try {
    vzConnectDataset(tables, "t", ds, m);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVizuDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  }
  // Everything is released: no file open, no manager left, the table untouched.
  EXPECT_EQ(store.OpenFileCount(), 0);
  EXPECT_EQ(vzDataManagerCount(), 0);
  EXPECT_EQ(store.Bytes("t.dat"), OldTable(2.0));
}

TEST(TableConversionTest, CrashDuringConversionLeavesAReadableTable) {
  for (int64_t k = 0;; ++k) {
    TSimStore store;
    TPlainTableStore tables(store);
    PutOldTable(store, 2.0);
    store.Clock.CrashAt = k;
    TTestDataset ds;
    TVizuDataManager* m = nullptr;
    bool crashed = false;
    try {
      if (vzConnectDataset(tables, "t", ds, m) == 0) vzDisconnectDataset(*m, ds);
    } catch (const platform::Exception&) {
      crashed = true;
    }
    SCOPED_TRACE(k);
    for (uint32_t mask = 0; mask < (1u << store.Files.size()); ++mask) {
      auto after = store.AfterCrash(mask);
      TPlainTableStore again(*after);
      TVizuDataManager* r = nullptr;
      ASSERT_EQ(vzConnectDataset(again, "t", ds, r), 0) << mask;
      CheckRows(*r);
      vzDisconnectDataset(*r, ds);
    }
    if (!crashed) break;
  }
}

}  // namespace
}  // namespace dbengine
