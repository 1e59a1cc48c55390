// Data files damaged byte by byte: what opening them does. Nothing is
// destroyed or written that cannot be read back, and no damaged value is
// handed out as a sound one.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

using testing::AppendRecord;
using testing::MakeRecord;
using testing::RecordData;
using testing::TSimStore;
using testing::TTestDataset;

void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(&b[at], &v, 4);
}

class TableDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLogSink([this](const std::string& s) { logged.push_back(s); });
  }
  void TearDown() override { SetEngineLogSink(nullptr); }

  // A table of an id and an integer with three records, closed.
  void ThreeRecords(bool encrypted = false) {
    vzWithTableManager(tables, "T", [&](TVizuDataManager& m) {
      m.SetEncryptionSetting(encrypted);
      m.SetPassword(encrypted ? "pw" : "");
      m.CreateTable({{"ID", ftAutoInc, 0, false}, {"A", ftInteger, 0, false}}, {}, true, 1000);
    });
    TTestDataset ds(encrypted ? "pw" : "", encrypted);
    TVizuDataManager* m = nullptr;
    ASSERT_EQ(vzConnectDataset(tables, "T", ds, m), 0);
    for (int32_t r = 0; r < 3; ++r) AppendRecord(*m, MakeRecord(*m, r + 1, uint8_t(10 * r)));
    vzDisconnectDataset(*m, ds);
  }
  int Open(TTestDataset& ds, TVizuDataManager*& m) { return vzConnectDataset(tables, "T", ds, m); }

  TSimStore store;
  TPlainTableStore tables{store};
  std::vector<std::string> logged;
};

// One byte of the record-id name block can make the double at offset 40
// read as an old format version. The table is still the current one: it
// opens whole and is never "converted" into an empty file.
TEST_F(TableDamageTest, HeaderByteThatReadsAsAnOldVersionDoesNotConvert) {
  ThreeRecords();
  std::vector<uint8_t>& dat = store.Bytes("T.dat");
  dat[47] = 0x40;  // the double at 40 now reads 2.0
  const std::vector<uint8_t> damaged = dat;
  TTestDataset ds;
  TVizuDataManager* m = nullptr;
  ASSERT_EQ(Open(ds, m), 0);
  EXPECT_EQ(m->Header().Version, 4.5);
  ASSERT_EQ(m->Header().RecordCount, 3);
  for (int32_t r = 0; r < 3; ++r) {
    std::vector<uint8_t> expected = MakeRecord(*m, r + 1, uint8_t(10 * r));
    expected.resize(static_cast<size_t>(m->Geometry().DataSize) + 4);
    EXPECT_EQ(RecordData(*m, r), expected) << r;
  }
  vzDisconnectDataset(*m, ds);
  EXPECT_EQ(store.Bytes("T.dat"), damaged);
  EXPECT_FALSE(store.FileExists("T.cnv"));
}

// An old-layout header is taken (and converted) only when the file holds
// every record it counts; otherwise the open is refused and nothing written.
TEST_F(TableDamageTest, OldHeaderCountingMissingRecordsIsRefused) {
  // Old layout, format 2.0: one integer field, no records yet.
  std::vector<uint8_t> b(56 + 32, 0);
  b[4] = 2;
  std::memcpy(&b[5], "id", 2);
  PutI32(b, 28, 1);
  PutI32(b, 32, 5);  // five records counted, none there
  const double version = 2.0;
  std::memcpy(&b[40], &version, 8);
  b[48] = 0xFC;
  b[56] = 1;
  b[57] = 'A';
  b[56 + 21] = 3;
  PutI32(b, 56 + 24, 4);
  store.Files["t.dat"] = std::make_shared<testing::TSimBytes>();
  store.Files["t.dat"]->Current = b;
  TTestDataset ds;
  TVizuDataManager* m = nullptr;
  EXPECT_EQ(Open(ds, m), otCannotOpen);
  EXPECT_EQ(store.Bytes("T.dat"), b);
  EXPECT_FALSE(store.FileExists("T.cnv"));
}

// A stored auto-increment value below the highest record id would hide the
// records above it from scans and hand their ids out again: corrected in
// memory at open. The highest value opens without overflow.
TEST_F(TableDamageTest, AutoIncrementBelowTheHighestIdIsCorrected) {
  struct TCase {
    int32_t Stored, Expected;
  };
  for (const TCase c : {TCase{1, 3}, TCase{-5, 3}, TCase{3, 3}, TCase{INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(c.Stored);
    store.Files.clear();
    ThreeRecords();
    PutI32(store.Bytes("T.dat"), 0, c.Stored);
    TTestDataset ds;
    TVizuDataManager* m = nullptr;
    ASSERT_EQ(Open(ds, m), 0);
    EXPECT_EQ(m->Header().AutoIncValue, c.Expected);
    vzDisconnectDataset(*m, ds);
  }
}

// The encrypted flag is checked against record 0's check text: a cleared
// flag must not hand out ciphertext as field values, a set one must not ask
// plain records for a password.
TEST_F(TableDamageTest, EncryptedFlagThatContradictsTheRecordsIsDamage) {
  struct TCase {
    const char* Name;
    bool Encrypted;
    uint8_t Flag;
  };
  for (const TCase c : {TCase{"flag cleared", true, 0}, TCase{"flag set", false, 1}}) {
    SCOPED_TRACE(c.Name);
    store.Files.clear();
    logged.clear();
    ThreeRecords(c.Encrypted);
    std::vector<uint8_t>& dat = store.Bytes("T.dat");
    dat[278] = c.Flag;
    const std::vector<uint8_t> damaged = dat;
    TTestDataset ds("pw", c.Flag != 0);
    TVizuDataManager* m = nullptr;
    EXPECT_EQ(Open(ds, m), otCannotOpen);
    EXPECT_EQ(store.Bytes("T.dat"), damaged);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("the encrypted flag"), std::string::npos) << logged.back();
  }
  // Sound tables of both kinds open.
  for (bool encrypted : {false, true}) {
    store.Files.clear();
    ThreeRecords(encrypted);
    TTestDataset ds("pw", encrypted);
    TVizuDataManager* m = nullptr;
    ASSERT_EQ(Open(ds, m), 0) << encrypted;
    vzDisconnectDataset(*m, ds);
  }
}

}  // namespace
}  // namespace dbengine
