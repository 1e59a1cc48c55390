// The index file: its bytes, what a damaged file turns into at open, the
// order check of text indexes, and what a crash while it is written leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/IndexTestSupport.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

using testing::TRecordImage;
using testing::TSimStore;
using testing::TTestDataset;

void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(&b[at], &v, 4);
}

class IndexFileTest : public testing::TIndexTableTest {
 protected:
  std::vector<std::string> IndexNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < m->IndexCount(); ++i) names.push_back(m->IndexHeader(i).Name);
    return names;
  }
  std::vector<int32_t> Array(int32_t i) {
    const TvzIndexOrder& a = m->IndexArray(i);
    return std::vector<int32_t>(a.Data(), a.Data() + a.Count());
  }
  // Every index holds every record once, in key order, once it is used (a
  // stored order is checked at its first use).
  void ExpectSound() {
    for (int32_t i = 0; i < m->IndexCount(); ++i) {
      SCOPED_TRACE(m->IndexHeader(i).Name);
      std::vector<int32_t> sorted = Array(i);
      EXPECT_TRUE(m->IndexUpToDate(i));
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(static_cast<int32_t>(sorted.size()), m->Header().RecordCount);
      for (int32_t k = 0; k < m->Header().RecordCount; ++k)
        EXPECT_EQ(sorted[static_cast<size_t>(k)], k);
      EXPECT_EQ(m->CheckIndex(i), -1);
    }
  }
  // Three records in a table with a text and an integer index, closed.
  void ThreeRecords() {
    Create({{"ID", ftAutoInc, 0, false}, {"S", ftString, 6, false}, {"A", ftInteger, 0, false}},
           {{"ByA", "A", ixDescending, "", ""}, {"ByS", "S", 0, "", ""}});
    Open();
    const char* texts[] = {"b", "a", "c"};
    for (int32_t r = 0; r < 3; ++r)
      Add(TRecordImage(*m).Id(r + 1).Text("S", texts[r]).Value<int32_t>("A", 10 * r));
    Close();
  }
};

TEST_F(IndexFileTest, StoredBytes) {
  Create({{"ID", ftAutoInc, 0, false}, {"A", ftInteger, 0, false}},
         {{"ByA", "A", ixDescending, "", ""}});
  Open();
  for (int32_t r = 0; r < 2; ++r)
    Add(TRecordImage(*m).Id(r + 1).Value<int32_t>("A", 3 + 2 * r));
  Close();
  std::vector<uint8_t> expected(16 + 2 * (256 + 4 + 4 + 5) + 2 * 2 * 4, 0);
  PutI32(expected, 0, 2);  // the table's change counter
  PutI32(expected, 4, 2);
  const double version = 4.5;
  std::memcpy(&expected[8], &version, 8);
  size_t at = 16;
  auto header = [&](const char* name, int32_t field, uint8_t ascending, uint8_t descAll,
                    uint8_t options) {
    expected[at] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&expected[at + 1], name, std::strlen(name));
    at += 256;
    PutI32(expected, at, 1);
    PutI32(expected, at + 4, field);
    expected[at + 8] = ascending;
    expected[at + 9] = 0;   // case-insensitive bits
    expected[at + 10] = 0;  // case-insensitive-all
    expected[at + 11] = descAll;
    expected[at + 12] = options;
    at += 13;
  };
  header("@ID", -1, 0xFF, 0, ixUnique);
  header("ByA", 0, 0xFE, 1, ixDescending);
  for (int32_t v : {0, 1, 1, 0}) {
    PutI32(expected, at, v);
    at += 4;
  }
  EXPECT_EQ(store.Bytes("T.idx"), expected);
  EXPECT_FALSE(store.FileExists("T.idn"));
  Open();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA"}));
  EXPECT_EQ(Array(1), (std::vector<int32_t>{1, 0}));
}

// What a damaged index file becomes: the definitions kept when they are
// sound (arrays rebuilt); definitions that cannot all be read back (an
// empty file, one cut short, one whose head announces fewer than it holds)
// refuse the open and leave the file as it was: automatic indexes in their
// place would lose the named ones for good.
TEST_F(IndexFileTest, DamagedFilesAreRebuiltOrRefused) {
  const size_t firstArray = 16 + 3 * (256 + 4 + 4 + 5);
  const size_t byA = 16 + 269;  // second header
  enum TOutcome { kKeepsDefinitions, kRefused };
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    TOutcome Outcome;
  };
  const TCase cases[] = {
      {"empty file", [](auto& b) { b.clear(); }, kRefused},
      {"index count lowered by one", [](auto& b) { PutI32(b, 4, 2); }, kRefused},
      {"index count lowered to the record-id index", [](auto& b) { PutI32(b, 4, 1); }, kRefused},
      {"shorter than its head", [](auto& b) { b.resize(7); }, kRefused},
      {"no index announced", [](auto& b) { PutI32(b, 4, 0); }, kRefused},
      {"negative index count", [](auto& b) { PutI32(b, 4, -3); }, kRefused},
      {"huge index count", [](auto& b) { PutI32(b, 4, 0x7FFFFFFF); }, kRefused},
      {"huge field count", [&](auto& b) { PutI32(b, byA + 256, 0x40000000); }, kRefused},
      {"field count past the file", [&](auto& b) { PutI32(b, byA + 256, 5000); }, kRefused},
      {"field number out of range", [&](auto& b) { PutI32(b, byA + 260, 9); }, kRefused},
      {"empty name", [&](auto& b) { b[byA] = 0; }, kRefused},
      {"header cut", [&](auto& b) { b.resize(byA + 100); }, kRefused},
      {"record number out of range", [&](auto& b) { PutI32(b, firstArray + 4, 3); },
       kKeepsDefinitions},
      {"negative record number", [&](auto& b) { PutI32(b, firstArray + 16, -1); },
       kKeepsDefinitions},
      {"record number twice", [&](auto& b) { PutI32(b, firstArray + 4, 0); }, kKeepsDefinitions},
      {"arrays cut short", [&](auto& b) { b.resize(firstArray + 20); }, kKeepsDefinitions},
      {"arrays too long", [&](auto& b) { b.resize(b.size() + 12, 0); }, kKeepsDefinitions},
      {"other change counter", [](auto& b) { PutI32(b, 0, 12345); }, kKeepsDefinitions},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    store.Files.clear();
    ThreeRecords();
    c.Damage(store.Bytes("T.idx"));
    if (c.Outcome == kRefused) {
      const std::vector<uint8_t> damaged = store.Bytes("T.idx");
      EXPECT_EQ(vzConnectDataset(tables, "T", ds, m), otCannotOpen);
      m = nullptr;
      EXPECT_EQ(store.Bytes("T.idx"), damaged);
      EXPECT_FALSE(store.FileExists("T.idn"));
      EXPECT_EQ(store.OpenFileCount(), 0);
      EXPECT_EQ(vzDataManagerCount(), 0);
      continue;
    }
    Open();
    EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA", "ByS"}));
    ExpectSound();
    EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(Array(2), (std::vector<int32_t>{1, 0, 2}));
    // The repaired image is stored at close and read back as it is.
    Close();
    Open();
    ExpectSound();
    Close();
  }
}

// Any index stored out of order is rebuilt before its first use, whatever
// its key type:
// an id or number index with two entries swapped would make a search miss
// an existing key.
TEST_F(IndexFileTest, IndexOfAnyKeyTypeStoredOutOfOrderIsRebuilt) {
  const size_t arrays = 16 + 3 * 269;
  struct TCase {
    const char* Name;
    size_t Array;
  };
  for (const TCase c : {TCase{"record id", arrays}, TCase{"integer", arrays + 12}}) {
    SCOPED_TRACE(c.Name);
    store.Files.clear();
    ThreeRecords();
    auto& b = store.Bytes("T.idx");
    int32_t first, second;
    std::memcpy(&first, &b[c.Array], 4);
    std::memcpy(&second, &b[c.Array + 4], 4);
    PutI32(b, c.Array, second);  // still every record once
    PutI32(b, c.Array + 4, first);
    Open();
    ExpectSound();
    for (int32_t r = 0; r < 3; ++r) EXPECT_GE(m->vzFindIndexValue(0, r), 0) << r;
    EXPECT_EQ(Array(0), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 1, 0}));
    Close();
  }
}

// Arrays stored by a program whose text order differs are found out by the
// order check and rebuilt, also when everything else matches.
TEST_F(IndexFileTest, TextIndexStoredInAnotherOrderIsRebuilt) {
  ThreeRecords();
  auto& b = store.Bytes("T.idx");
  const size_t byS = 16 + 3 * 269 + 2 * 3 * 4;
  PutI32(b, byS, 2);  // c, a, b: another order, still every record once
  PutI32(b, byS + 4, 1);
  PutI32(b, byS + 8, 0);
  Open();
  EXPECT_EQ(Array(2), (std::vector<int32_t>{1, 0, 2}));
  ExpectSound();
}

// Every table is created with its index file, and the data file holds no
// index definition: without the index file the named ones are unknown, so
// the open is refused and nothing is made in its place, also for a table
// without records.
TEST_F(IndexFileTest, MissingFileRefusesTheOpen) {
  for (const bool records : {true, false}) {
    for (const bool readOnly : {false, true}) {
      SCOPED_TRACE(std::string(records ? "records" : "no records") +
                   (readOnly ? ", read-only" : ""));
      store.Files.clear();
      ThreeRecords();
      if (!records) vzWithTableManager(tables, "T", [](TVizuDataManager& t) { t.EmptyTable(); });
      const std::vector<uint8_t> data = store.Bytes("T.dat");
      store.DeleteFile("T.idx");
      ds.FReadOnly = readOnly;
      EXPECT_EQ(vzConnectDataset(tables, "T", ds, m), otCannotOpen);
      m = nullptr;
      ds.FReadOnly = false;
      EXPECT_FALSE(store.FileExists("T.idx"));
      EXPECT_FALSE(store.FileExists("T.idn"));
      EXPECT_EQ(store.Bytes("T.dat"), data);
      EXPECT_EQ(store.OpenFileCount(), 0);
      EXPECT_EQ(vzDataManagerCount(), 0);
    }
  }
}

// A table without records has no arrays after its definitions: a lowered
// count shows as definitions left over where the file should end.
TEST_F(IndexFileTest, LoweredCountOfATableWithoutRecordsIsRefused) {
  ThreeRecords();
  vzWithTableManager(tables, "T", [](TVizuDataManager& t) { t.EmptyTable(); });
  PutI32(store.Bytes("T.idx"), 4, 2);
  const std::vector<uint8_t> damaged = store.Bytes("T.idx");
  EXPECT_EQ(vzConnectDataset(tables, "T", ds, m), otCannotOpen);
  m = nullptr;
  EXPECT_EQ(store.Bytes("T.idx"), damaged);
}

// The dataset of a repair reads a table whose index file is damaged or
// missing: the definitions that read back soundly, those past a lowered
// count included (the automatic ones when none do), with arrays built from
// the records; the file is never written, not even at close.
TEST_F(IndexFileTest, SalvagingOpenKeepsWhatCanBeReadAndWritesNothing) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::vector<std::string> Indexes;
  };
  const size_t byS = 16 + 2 * 269;  // third header
  const TCase cases[] = {
      {"missing file", nullptr, {"@ID"}},
      {"empty file", [](auto& b) { b.clear(); }, {"@ID"}},
      {"index count lowered", [](auto& b) { PutI32(b, 4, 1); }, {"@ID", "ByA", "ByS"}},
      {"no index announced", [](auto& b) { PutI32(b, 4, 0); }, {"@ID", "ByA", "ByS"}},
      {"third definition damaged", [&](auto& b) { PutI32(b, byS + 256, 5000); }, {"@ID", "ByA"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    store.Files.clear();
    ThreeRecords();
    if (c.Damage)
      c.Damage(store.Bytes("T.idx"));
    else
      store.DeleteFile("T.idx");
    const bool existed = store.FileExists("T.idx");
    const std::vector<uint8_t> damaged = existed ? store.Bytes("T.idx") : std::vector<uint8_t>{};
    ds.FSalvage = true;
    ASSERT_EQ(vzConnectDataset(tables, "T", ds, m), otOpened);
    ds.FSalvage = false;
    EXPECT_TRUE(m->IndexFileSalvaged());
    EXPECT_EQ(IndexNames(), c.Indexes);
    ExpectSound();
    if (c.Indexes.size() > 1) EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_THROW(m->AddIndex("More", "A", 0, "", "", false), platform::Exception);
    Close();
    EXPECT_EQ(store.FileExists("T.idx"), existed);
    if (existed) EXPECT_EQ(store.Bytes("T.idx"), damaged);
    EXPECT_FALSE(store.FileExists("T.idn"));
    EXPECT_EQ(vzConnectDataset(tables, "T", ds, m), otCannotOpen);
    m = nullptr;
  }
}

TEST_F(IndexFileTest, EmptyTableResetsTheArrays) {
  ThreeRecords();
  vzWithTableManager(tables, "T", [](TVizuDataManager& t) { t.EmptyTable(); });
  const auto& b = store.Bytes("T.idx");
  ASSERT_EQ(b.size(), 16u + 3u * 269u);  // definitions, no arrays
  int32_t counter;
  std::memcpy(&counter, b.data(), 4);
  EXPECT_EQ(counter, 0);
  Open();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA", "ByS"}));
  m->vzAddRecord(TRecordImage(*m).Id(1).Text("S", "x").Value<int32_t>("A", 1).Data(), 2);
  ExpectSound();
}

// A swap that a crash cut short is finished or dropped at the next open.
TEST_F(IndexFileTest, InterruptedSwapIsFinishedAtOpen) {
  ThreeRecords();
  const std::vector<uint8_t> image = store.Bytes("T.idx");
  // The new image complete, the old file already gone: the new one is taken.
  store.Files[FileNameKey("T.idn")] = store.Files.at(FileNameKey("T.idx"));
  store.Files.erase(FileNameKey("T.idx"));
  Open();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA", "ByS"}));
  EXPECT_FALSE(store.FileExists("T.idn"));
  Close();
  // A partial new image beside the old file: dropped, the old one read.
  store.Files[FileNameKey("T.idn")] = std::make_shared<testing::TSimBytes>();
  store.Bytes("T.idn") = {1, 2, 3};
  Open();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA", "ByS"}));
  EXPECT_FALSE(store.FileExists("T.idn"));
  EXPECT_EQ(store.Bytes("T.idx"), image);
}

// A store whose renames fail while asked to.
class TRenameRefusingStore : public TPlainTableStore {
 public:
  using TPlainTableStore::TPlainTableStore;
  bool vzRenameFile(const platform::AnsiString& from, const platform::AnsiString& to,
                    TvzFileStoreMode mode) override {
    return !Refuse && TPlainTableStore::vzRenameFile(from, to, mode);
  }
  bool Refuse = false;
};

// A swap the store refuses halfway (the old file gone, the new one not
// renamed) raises; the complete new image is kept and finished by the next
// write or the next open, and no definition is lost on the way.
TEST_F(IndexFileTest, RefusedSwapKeepsTheNewImage) {
  ThreeRecords();
  TRenameRefusingStore refusing(store);
  TVizuDataManager* r = nullptr;
  ASSERT_EQ(vzConnectDataset(refusing, "T", ds, r), 0);
  refusing.Refuse = true;
  EXPECT_THROW(r->AddIndex("Second", "S;A", 0, "", "", false), platform::Exception);
  EXPECT_FALSE(store.FileExists("T.idx"));
  EXPECT_TRUE(store.FileExists("T.idn"));
  refusing.Refuse = false;
  r->AddIndex("Third", "A;S", 0, "", "", false);
  EXPECT_TRUE(store.FileExists("T.idx"));
  EXPECT_FALSE(store.FileExists("T.idn"));
  vzDisconnectDataset(*r, ds);
  Open();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA", "ByS", "Second", "Third"}));
  ExpectSound();
  Close();
  // Refused at close: the table stays open with its indexes, and the next
  // close writes them.
  ASSERT_EQ(vzConnectDataset(refusing, "T", ds, r), 0);
  r->DeleteIndex("Second", true);
  refusing.Refuse = true;
  EXPECT_THROW(vzDisconnectDataset(*r, ds), platform::Exception);
  EXPECT_FALSE(store.FileExists("T.idx"));
  refusing.Refuse = false;
  ASSERT_EQ(vzConnectDataset(refusing, "T", ds, r), 0);
  vzDisconnectDataset(*r, ds);
  EXPECT_EQ(vzDataManagerCount(), 0);
  EXPECT_FALSE(store.FileExists("T.idn"));
  Open();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByA", "ByS", "Third"}));
  ExpectSound();
}

// A crash at any change of the medium while the index file is replaced
// leaves a table that opens with the old definitions or the new ones, and
// sound arrays either way.
TEST_F(IndexFileTest, CrashWhileTheFileIsWrittenLeavesOldOrNew) {
  int states = 0;
  bool sawOld = false, sawNew = false;
  for (int64_t k = 0;; ++k) {
    store.Files.clear();
    store.Clock = {};
    ThreeRecords();
    Open();
    store.Clock.CrashAt = store.Clock.Events + k;
    bool crashed = false;
    try {
      m->AddIndex("ByAS", "A;S", 0, "S", "", false);
    } catch (const platform::Exception&) {
      crashed = true;
    }
    std::vector<std::unique_ptr<TSimStore>> after;
    for (uint32_t mask = 0; mask < (1u << store.Files.size()); ++mask)
      after.push_back(store.AfterCrash(mask));
    store.Clock.CrashAt = -1;
    Close();
    for (size_t mask = 0; mask < after.size(); ++mask) {
      SCOPED_TRACE("crash at change " + std::to_string(k) + ", mask " + std::to_string(mask));
      ++states;
      TPlainTableStore again(*after[mask]);
      TTestDataset reader;
      TVizuDataManager* r = nullptr;
      ASSERT_EQ(vzConnectDataset(again, "T", reader, r), 0);
      std::swap(m, r);
      const auto names = IndexNames();
      const std::vector<std::string> oldNames{"@ID", "ByA", "ByS"};
      const std::vector<std::string> newNames{"@ID", "ByA", "ByS", "ByAS"};
      const bool isNew = names == newNames;
      EXPECT_TRUE(isNew || names == oldNames);
      (isNew ? sawNew : sawOld) = true;
      ExpectSound();
      std::swap(m, r);
      vzDisconnectDataset(*r, reader);
    }
    if (!crashed) break;
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
  EXPECT_GT(states, 4);
}

}  // namespace
}  // namespace dbengine
