// Record changes with index upkeep: the positions they answer, the cases
// of the record-change rules, damaged indexes, and a long random run checked
// against a model and against freshly built indexes, across reopenings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "dbengine/table/BufferLog.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/IndexTestSupport.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/tests/FakeSystemSeam.h"

namespace dbengine {
namespace {

using testing::ModelCompare;
using testing::TRecordImage;
using testing::TSimStore;
using testing::TTestDataset;

class RecordChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineLogSink([](const std::string&) {});
    seam.Tick = 100000;
  }
  void TearDown() override {
    if (m) vzDisconnectDataset(*m, ds);
    SetEngineLogSink(nullptr);
  }
  void Create(const TFieldDefs& defs, const TIndexDefs& indexes, bool encrypted = false) {
    vzWithTableManager(tables, "T", [&](TVizuDataManager& t) {
      t.SetEncryptionSetting(encrypted);
      t.SetPassword(ds.FPassword);
      t.CreateTable(defs, indexes, false, 1000);
    });
    Open();
  }
  void Open() {
    if (m) vzDisconnectDataset(*m, ds);
    m = nullptr;
    ASSERT_EQ(vzConnectDataset(tables, "T", ds, m), 0);
  }
  // Time moves a little between calls (less than the log's age limit; the
  // burst policy keeps every index for the first 100 quick changes).
  void Pause() { seam.Tick += 5; }
  std::vector<int32_t> Array(int32_t i) {
    const TvzIndexOrder& a = m->IndexArray(i);
    return std::vector<int32_t>(a.Data(), a.Data() + a.Count());
  }
  int32_t IntAt(int32_t r, const char* field) {
    int32_t v;
    const int no = m->InternalGetFieldNo(field, true);
    std::memcpy(&v, m->RecordCache()->GetRecordDataPtr(r) + m->Geometry().FieldOffsets[no], 4);
    return v;
  }
  int32_t AddInt(int32_t value, int32_t current = 1) {
    Pause();
    ++nextId;
    return m->vzAddRecord(TRecordImage(*m).Id(nextId).Value<int32_t>("A", value).Data(), current);
  }

  platform::testing::TFakeSystemSeam seam;
  platform::TScopedSystemSeam scope{seam};
  TSimStore store;
  TPlainTableStore tables{store};
  TTestDataset ds;
  TVizuDataManager* m = nullptr;
  int32_t nextId = 0;
};

const TFieldDefs kIntTable{
    {"ID", ftAutoInc, 0, false}, {"A", ftInteger, 0, false}, {"S", ftString, 6, false}};
const TIndexDefs kIntIndexes{{"ByA", "A", 0, "", ""}, {"ByS", "S", 0, "", ""}};

TEST_F(RecordChangesTest, AppendingPlacesTheRecordInKeyOrder) {
  Create(kIntTable, kIntIndexes);
  EXPECT_EQ(AddInt(1), 0);  // the first record of an empty table
  EXPECT_EQ(m->Header().RecordCount, 1);
  AddInt(3);
  AddInt(5);
  struct TCase {
    int32_t Value;
    int32_t Position;
  };
  for (const TCase c : {TCase{4, 2}, TCase{0, 0}, TCase{9, 5}}) {
    SCOPED_TRACE(c.Value);
    const int32_t n = m->Header().RecordCount;
    EXPECT_EQ(AddInt(c.Value), c.Position);
    EXPECT_EQ(Array(1)[static_cast<size_t>(c.Position)], n);
  }
  // Next to an equal key.
  const int32_t p = AddInt(3);
  EXPECT_EQ(IntAt(Array(1)[static_cast<size_t>(p + 1)], "A"), 3);
  // The current index not maintained by the call: 0.
  EXPECT_EQ(AddInt(7, -1), 0);
  EXPECT_EQ(m->Header().AutoIncValue, nextId);
  EXPECT_EQ(m->CheckIndex(1), -1);
}

TEST_F(RecordChangesTest, RewritingMovesTheEntry) {
  Create(kIntTable, kIntIndexes);
  for (int32_t v : {1, 2, 3}) AddInt(v);
  struct TCase {
    const char* Name;
    int32_t Record;
    int32_t Value;
    int32_t Result;
    std::vector<int32_t> Order;
  };
  const TCase cases[] = {
      {"first to last", 0, 9, 3, {1, 2, 0}},
      {"last to first", 0, 0, 0, {0, 1, 2}},
      {"unchanged key", 1, 2, 1, {0, 1, 2}},
      {"one place on", 0, 2, 1, {0, 1, 2}},  // meets its equal: no move needed
      {"two places on", 0, 5, 3, {1, 2, 0}},
      {"two places back", 0, 1, 0, {0, 1, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Pause();
    const int32_t result = m->vzUpdateRecord(
        TRecordImage(*m).Id(c.Record + 1).Value<int32_t>("A", c.Value).Data(), 1, c.Record);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(Array(1), c.Order);
    EXPECT_EQ(IntAt(c.Record, "A"), c.Value);
    EXPECT_EQ(m->CheckIndex(1), -1);
  }
}

TEST_F(RecordChangesTest, DeletingMovesTheLastRecordIntoTheSlot) {
  Create(kIntTable, kIntIndexes);
  for (int32_t v : {40, 10, 30, 20, 0}) AddInt(v);
  m->FlushBuffers();
  const int32_t logged = m->BufferLog()->Count();
  Pause();
  // Record 4 (value 0) sits first in ByA: its entry's position is the answer.
  EXPECT_EQ(m->vzDeleteRecord(1, 2), 0);
  EXPECT_EQ(m->Header().RecordCount, 4);
  EXPECT_EQ(IntAt(2, "A"), 0);
  EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 1, 3, 0}));
  EXPECT_EQ(Array(0), (std::vector<int32_t>{0, 1, 3, 2}));  // by record id
  EXPECT_EQ(m->BufferLog()->Count(), logged + 1);
  const uint8_t* newest = nullptr;
  ASSERT_TRUE(m->BufferLog()->IsRecordInBuffer(2, newest));
  EXPECT_EQ(std::memcmp(newest, m->RecordCache()->GetRecordDataPtr(2), 8), 0);
  // The last record: 0, nothing logged.
  Pause();
  EXPECT_EQ(m->vzDeleteRecord(1, 3), 0);
  EXPECT_EQ(m->BufferLog()->Count(), logged + 1);
  EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 1, 0}));
  Open();  // and as stored
  EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(IntAt(2, "A"), 0);
}

TEST_F(RecordChangesTest, DescendingIndexHoldsNullsLast) {
  Create(kIntTable, {{"Down", "A", ixDescending, "", ""}});
  AddInt(5);
  Pause();
  m->vzAddRecord(TRecordImage(*m).Id(++nextId).Data(), 1);  // A without value
  AddInt(7);
  EXPECT_EQ(Array(1), (std::vector<int32_t>{2, 0, 1}));
}

TEST_F(RecordChangesTest, BurstOnASmallTableKeepsOnlyTheCurrentIndex) {
  Create(kIntTable, kIntIndexes);
  AddInt(1);
  for (int k = 0; k < 101; ++k) {
    seam.Tick += 5;
    m->vzUpdateRecord(TRecordImage(*m).Id(1).Value<int32_t>("A", k).Text("S", "x").Data(), 1, 0);
  }
  seam.Tick += 5;
  m->vzUpdateRecord(TRecordImage(*m).Id(1).Value<int32_t>("A", 1).Data(), 1, 0);
  EXPECT_TRUE(m->IndexUpToDate(1));
  EXPECT_FALSE(m->IndexUpToDate(0));
  EXPECT_FALSE(m->IndexUpToDate(2));
  // Growing past the small-table limit brings them back at the next change.
  for (int k = 0; k < 11; ++k) {
    seam.Tick += 5;
    m->vzAddRecord(TRecordImage(*m).Id(++nextId).Value<int32_t>("A", k).Data(), 1);
  }
  EXPECT_TRUE(m->IndexUpToDate(0));
  EXPECT_TRUE(m->IndexUpToDate(2));
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m->CheckIndex(i), -1);
}

TEST_F(RecordChangesTest, FindIndexValueSurvivesADamagedOrder) {
  Create(kIntTable, kIntIndexes);
  for (int32_t v : {5, 1, 4, 2, 3, 0, 6}) AddInt(v);
  TvzIndexOrder& a = m->IndexArray(1);
  std::reverse(a.Data(), a.Data() + a.Count());
  for (int32_t r = 0; r < 7; ++r) {
    const int32_t p = m->vzFindIndexValue(1, r);
    ASSERT_GE(p, 0);
    EXPECT_EQ(a[p], r);
  }
  EXPECT_EQ(m->vzFindIndexValue(1, 7), -1);
  EXPECT_EQ(m->vzFindIndexValue(1, 3, 2), -1);  // beyond the searched entries
}

// Every record shares its key, in an order held in runs (past
// TvzIndexOrder::kFlatLimit): each record's entry is found wherever the probe
// lands among the equal keys, and none beyond the searched entries.
TEST_F(RecordChangesTest, FindIndexValueAmongManyEqualKeys) {
  const int32_t records = 5000;
  Create(kIntTable, kIntIndexes);
  for (int32_t i = 0; i < records; ++i) AddInt(0);
  const TvzIndexOrder& a = m->IndexArray(1);
  ASSERT_EQ(a.Count(), records);
  EXPECT_FALSE(a.IsFlat());
  for (int32_t r = 0; r < records; r += r < 50 || r > records - 50 ? 1 : 7) {
    const int32_t p = m->vzFindIndexValue(1, r);
    ASSERT_GE(p, 0) << r;
    EXPECT_EQ(a[p], r);
    EXPECT_EQ(m->vzFindIndexValue(1, r, p), -1) << r;
  }
  EXPECT_EQ(m->vzFindIndexValue(1, records), -1);
}

// A maintained index that lacks the record: rewriting rebuilds it instead
// of moving entries by a missing position; deleting refuses with every
// index untouched, and succeeds once the damaged index is rebuilt.
TEST_F(RecordChangesTest, RecordMissingFromAnIndex) {
  Create(kIntTable, kIntIndexes);
  for (int32_t v : {5, 1, 4, 2, 3, 0, 6, 8, 9, 7, 11, 10}) AddInt(v);
  const auto lose = [&](int32_t r) {
    TvzIndexOrder& a = m->IndexArray(1);
    for (int32_t k = 0; k < a.Count(); ++k)
      if (a[k] == r) a[k] = r == 0 ? 1 : 0;  // r's entry now names another record
  };
  lose(3);
  Pause();
  const int32_t p = m->vzUpdateRecord(TRecordImage(*m).Id(4).Value<int32_t>("A", 100).Data(), 1, 3);
  EXPECT_EQ(p, 11);
  EXPECT_EQ(Array(1)[11], 3);
  EXPECT_EQ(m->CheckIndex(1), -1);

  lose(4);
  const auto before0 = Array(0), before1 = Array(1), before2 = Array(2);
  const int32_t counter = m->Header().ChangeCounter;
  Pause();
  try {
    m->vzDeleteRecord(0, 4);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TVizuDataManager.vzDeleteRecord - invalid record Number, recPos = 4");
  }
  EXPECT_EQ(Array(0), before0);
  EXPECT_EQ(Array(2), before2);
  EXPECT_EQ(m->Header().RecordCount, 12);
  EXPECT_EQ(m->Header().ChangeCounter, counter);
  Pause();
  m->vzDeleteRecord(0, 4);  // the damaged index was rebuilt first
  EXPECT_EQ(m->Header().RecordCount, 11);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m->CheckIndex(i), -1);
  (void)before1;
}

TEST_F(RecordChangesTest, EncryptedTableLogsEncipheredRecords) {
  ds.FPassword = "pw";
  ds.FEncrypted = true;
  Create(kIntTable, kIntIndexes, true);
  AddInt(42);
  const uint8_t* logged = nullptr;
  ASSERT_TRUE(m->BufferLog()->IsRecordInBuffer(0, logged));
  EXPECT_NE(std::memcmp(logged, m->RecordCache()->GetRecordDataPtr(0), 8), 0);
  EXPECT_EQ(IntAt(0, "A"), 42);
  Open();
  EXPECT_EQ(IntAt(0, "A"), 42);
}

TEST_F(RecordChangesTest, FindIndexValueForDelete) {
  Create(kIntTable, kIntIndexes);
  struct TCase {
    std::vector<int32_t> Values;
    int32_t Number;
    int32_t Expected;
  };
  const TCase cases[] = {
      {{1, 3, 5, 7, 9}, 7, 3},
      {{1, 3, 5, 7, 9}, 1, 0},
      {{1, 3, 5, 7, 9}, 9, 4},
      {{1, 3, 5, 7, 9}, 4, -1},
      {{9, 7, 5, 3, 1}, 3, 3},
      {{9, 7, 5, 3, 1}, 9, 0},
      {{9, 7, 5, 3, 1}, 1, 4},
      {{2}, 2, 0},
      {{2}, 3, -1},
      {{1, 2}, 2, 1},
      {{}, 1, -1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(m->FindIndexValueForDelete(c.Values.data(), c.Number,
                                         static_cast<int32_t>(c.Values.size()), false),
              c.Expected);
  const std::vector<int32_t> v{1, 2, 3};
  try {
    m->FindIndexValueForDelete(v.data(), 8, 3, true);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVizuDataManager.FindIndexValueForDelete - indexValue not found, "
                 "number = , position = 8, recordCount = 3");
  }
}

// ---- a long random run -----------------------------------------------------------

// Text values with duplicates, case variants and two-byte characters.
const char* const kTexts[] = {"", "a", "A", "ab", "Ab", "b", "B", "\xd6\xd0", "\xb9\xfa", "z9"};
const char16_t* const kWides[] = {u"", u"x", u"X", u"\u00e9", u"\u00c9", u"\u4e2d", u"ya"};

void RandomRecord(std::mt19937& rng, TRecordImage& r) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto maybe = [&](const char* field, auto set) {
    if (pick(7) == 0)
      r.Null(field);
    else
      set();
  };
  maybe("S", [&] { r.Text("S", kTexts[pick(10)]); });
  maybe("W", [&] { r.Wide("W", kWides[pick(7)]); });
  maybe("I", [&] { r.Value<int32_t>("I", pick(7) - 3); });
  const double reals[] = {-1.5, 0.0, 2.25, 1e300, std::numeric_limits<double>::quiet_NaN()};
  maybe("F", [&] { r.Value("F", reals[pick(5)]); });
  maybe("DT", [&] { r.Value("DT", 86400000.0 * 700000 + pick(4) * 0.4); });
  maybe("B", [&] { r.Value<uint16_t>("B", static_cast<uint16_t>(pick(3))); });
  maybe("Bcd", [&] { r.Value("Bcd", double(pick(3))); });
}

// The indexes of a table kept as the format's rules keep them, written
// apart from the engine: an append probe-searches each index and goes in at
// the position the probe meets first (before an equal entry it meets), a
// rewrite moves the entry to the probed place, a delete gives the last
// record's entry the deleted number. Records with equal keys so stand in one
// order only, and the index file must hold that order.
class TRuleModel {
 public:
  // The table is closed and opened again under the test: the model reads
  // whichever manager the test holds at the time.
  TRuleModel(TVizuDataManager* const& m, int32_t indexes) : FManager(m), FOrders(indexes) {}
  void Add(const std::vector<uint8_t>& record) {
    const auto n = static_cast<int32_t>(FRecords.size());
    FRecords.push_back(record);
    for (size_t i = 0; i < FOrders.size(); ++i) {
      const int32_t p = std::max(0, Probe(i, n, record));
      FOrders[i].insert(FOrders[i].begin() + p, n);
    }
  }
  void Update(int32_t r, const std::vector<uint8_t>& record) {
    for (size_t i = 0; i < FOrders.size(); ++i) {
      std::vector<int32_t>& order = FOrders[i];
      if (Compare(i, FRecords[static_cast<size_t>(r)], record) == 0) continue;
      const auto from =
          static_cast<int32_t>(std::find(order.begin(), order.end(), r) - order.begin());
      const int32_t to = std::max(0, Probe(i, static_cast<int32_t>(order.size()), record));
      if (to == from || to == from + 1) continue;
      order.erase(order.begin() + from);
      order.insert(order.begin() + (to > from ? to - 1 : to), r);
    }
    FRecords[static_cast<size_t>(r)] = record;
  }
  void Delete(int32_t r) {
    const auto last = static_cast<int32_t>(FRecords.size()) - 1;
    for (std::vector<int32_t>& order : FOrders) {
      const auto at = std::find(order.begin(), order.end(), r);
      if (r < last) *std::find(order.begin(), order.end(), last) = r;
      order.erase(at);
    }
    FRecords[static_cast<size_t>(r)] = FRecords.back();
    FRecords.pop_back();
  }
  const std::vector<int32_t>& Order(int32_t i) const { return FOrders[static_cast<size_t>(i)]; }
  int32_t Count() const { return static_cast<int32_t>(FRecords.size()); }

 private:
  int Compare(size_t i, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return ModelCompare(*FManager, static_cast<int32_t>(i), a.data(), b.data());
  }
  // The probe search over the first n entries: +1 where the entry belongs
  // before the record, -1 after it, 0 for equal keys.
  int32_t Probe(size_t i, int32_t n, const std::vector<uint8_t>& record) const {
    return vzProbeSearch(n, [&](int32_t p) {
      const int c =
          Compare(i, FRecords[static_cast<size_t>(FOrders[i][static_cast<size_t>(p)])], record);
      return c < 0 ? 1 : (c > 0 ? -1 : 0);
    });
  }
  TVizuDataManager* const& FManager;
  std::vector<std::vector<uint8_t>> FRecords;
  std::vector<std::vector<int32_t>> FOrders;
};

// Appends, rewrites and deletes on a small table with nullable indexed
// fields (many equal keys, nulls above all), the table closed and opened
// again between them: every index, in memory and as stored, holds the
// records with equal keys where the rules put them. An index read from the
// file and not yet used once was taken for stale at a change of a small
// table and sorted anew, equal keys in the sort's order.
TEST_F(RecordChangesTest, EqualKeysStandWhereTheRulesPutThem) {
  Create(
      {{"ID", ftAutoInc, 0, false}, {"A", ftInteger, 0, false}, {"S", ftString, 6, false}},
      {{"ByA", "A", 0, "", ""}, {"ByADown", "A", ixDescending, "", ""}, {"ByS", "S", 0, "", ""}});
  TRuleModel model(m, m->IndexCount());
  std::mt19937 rng(4331);
  const auto pick = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
  const auto randomRecord = [&](int32_t id) {
    TRecordImage r(*m);
    r.Id(id);
    if (pick(3) != 0) r.Value<int32_t>("A", pick(2));  // null a third of the time
    if (pick(2) != 0) r.Text("S", pick(2) != 0 ? "x" : "y");
    return r.Bytes();
  };
  // The arrays as the index file holds them (one key field per index, so
  // each definition takes 269 bytes), read without opening the table: a use
  // of an index would make it current.
  const int32_t indexes = m->IndexCount();
  const auto expectStoredOrders = [&](int step) {
    const std::vector<uint8_t>& file = store.Bytes("T.idx");
    const size_t records = static_cast<size_t>(model.Count());
    ASSERT_EQ(file.size(), 16 + static_cast<size_t>(indexes) * (269 + 4 * records)) << step;
    for (int32_t i = 0; i < indexes; ++i) {
      std::vector<int32_t> stored(records);
      if (records > 0)
        std::memcpy(stored.data(), &file[16 + indexes * 269 + i * 4 * records], 4 * records);
      ASSERT_EQ(stored, model.Order(i)) << "step " << step << ", index " << i;
    }
  };
  int32_t id = 0;
  for (int step = 0; step < 160; ++step) {
    seam.Tick += 1500;  // every index kept by every change
    const int32_t n = model.Count();
    const int32_t current = pick(4) - 1;  // -1: none, and each index in turn
    const int32_t op = n < 3 ? 0 : pick(n > 9 ? 3 : 2);
    if (op == 0) {
      const std::vector<uint8_t> r = randomRecord(++id);
      m->vzAddRecord(r.data(), current);
      model.Add(r);
    } else if (op == 1) {
      const int32_t r = pick(static_cast<uint32_t>(n));
      std::vector<uint8_t> image = randomRecord(0);
      std::memcpy(image.data() + m->Geometry().IdOffset,
                  m->RecordCache()->GetRecordDataPtr(r) + m->Geometry().IdOffset, 4);
      m->vzUpdateRecord(image.data(), current, r);
      model.Update(r, image);
    } else {
      const int32_t r = pick(static_cast<uint32_t>(n));
      m->vzDeleteRecord(current, r);
      model.Delete(r);
    }
    if (step % 5 == 4) {
      vzDisconnectDataset(*m, ds);
      m = nullptr;
      expectStoredOrders(step);
      Open();
    }
  }
}

TEST_F(RecordChangesTest, RandomChangesAgreeWithTheModelAndWithFreshBuilds) {
  Create({{"ID", ftAutoInc, 0, false},
          {"S", ftString, 6, false},
          {"W", ftWideString, 6, false},
          {"I", ftInteger, 0, false},
          {"F", ftFloat, 0, false},
          {"DT", ftDateTime, 0, false},
          {"B", ftBoolean, 0, false},
          {"Bcd", ftBCD, 0, false}},
         {{"ByS", "S", 0, "", ""},
          {"BySCI", "S", ixCaseInsensitive, "", ""},
          {"ByIDescS", "I;S", 0, "I", ""},
          {"ByW", "W", 0, "", "W"},
          {"ByFDown", "F", ixDescending, "", ""},
          {"ByDTB", "DT;B", 0, "", ""},
          {"ByBcdId", "Bcd;ID", 0, "", ""}});
  std::mt19937 rng(20261212);
  std::vector<std::vector<uint8_t>> model;  // record images by record number
  const int32_t dataSize = m->Geometry().RecordSize;

  const auto verify = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(m->Header().RecordCount, static_cast<int32_t>(model.size()));
    for (size_t r = 0; r < model.size(); ++r)
      ASSERT_EQ(std::memcmp(m->RecordCache()->GetRecordDataPtr(static_cast<int32_t>(r)),
                            model[r].data(), static_cast<size_t>(dataSize)),
                0)
          << "record " << r;
    for (int32_t i = 0; i < m->IndexCount(); ++i) {
      SCOPED_TRACE(m->IndexHeader(i).Name);
      m->BuildIndex(i);  // a stale index is rebuilt, a maintained one kept
      const std::vector<int32_t> kept = Array(i);
      // The model's order: record numbers stably sorted by the same rules.
      std::vector<int32_t> expected(model.size());
      for (size_t r = 0; r < model.size(); ++r) expected[r] = static_cast<int32_t>(r);
      std::stable_sort(expected.begin(), expected.end(), [&](int32_t x, int32_t y) {
        return ModelCompare(*m, i, model[static_cast<size_t>(x)].data(),
                            model[static_cast<size_t>(y)].data()) < 0;
      });
      m->SetIndexUpToDate(i, false);
      m->BuildIndex(i);
      const std::vector<int32_t> fresh = Array(i);
      m->IndexArray(i).SetSize(0);
      for (int32_t v : kept) m->IndexArray(i).Append(v);
      ASSERT_EQ(kept.size(), expected.size());
      std::vector<int32_t> sorted = kept;
      std::sort(sorted.begin(), sorted.end());
      for (size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], static_cast<int32_t>(k));
      // Equal keys may stand in any order: the keys at each position agree.
      for (size_t k = 0; k < kept.size(); ++k) {
        ASSERT_EQ(ModelCompare(*m, i, model[static_cast<size_t>(kept[k])].data(),
                               model[static_cast<size_t>(expected[k])].data()),
                  0)
            << "position " << k;
        ASSERT_EQ(ModelCompare(*m, i, model[static_cast<size_t>(fresh[k])].data(),
                               model[static_cast<size_t>(expected[k])].data()),
                  0)
            << "fresh, position " << k;
      }
    }
  };

  int32_t id = 0;
  for (int step = 0; step < 700; ++step) {
    // Phases that grow the table past the small-table limit and shrink it
    // below; now and then a burst of fast calls.
    const bool growing = (step / 120) % 2 == 0;
    seam.Tick += (step % 97) < 20 ? 3 : 1200;
    const int32_t n = m->Header().RecordCount;
    const int32_t current =
        static_cast<int32_t>(rng() % static_cast<uint32_t>(m->IndexCount() + 1)) - 1;
    const std::vector<int32_t> before =
        current >= 0 && m->IndexUpToDate(current) ? Array(current) : std::vector<int32_t>{};
    const uint32_t op = rng() % 10;
    if (n == 0 || op < (growing ? 6u : 3u)) {
      TRecordImage rec(*m);
      rec.Id(++id);
      RandomRecord(rng, rec);
      const int32_t p = m->vzAddRecord(rec.Data(), current);
      model.push_back(rec.Bytes());
      if (!before.empty()) {
        EXPECT_EQ(Array(current)[static_cast<size_t>(p)], n) << step;
      }
    } else if (op < (growing ? 8u : 6u)) {
      const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      TRecordImage rec(*m);
      int32_t oldId;
      std::memcpy(&oldId, model[static_cast<size_t>(r)].data() + m->Geometry().IdOffset, 4);
      rec.Id(oldId);
      RandomRecord(rng, rec);
      const int32_t p = m->vzUpdateRecord(rec.Data(), current, r);
      model[static_cast<size_t>(r)] = rec.Bytes();
      if (!before.empty()) {
        const auto after = Array(current);
        // The answer is where the record was inserted: its slot, or the one
        // after it when it moved towards the end.
        const bool atP = p < n && after[static_cast<size_t>(p)] == r;
        const bool beforeP = p > 0 && after[static_cast<size_t>(p - 1)] == r;
        EXPECT_TRUE(atP || beforeP) << step;
      }
    } else {
      const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      const int32_t p = m->vzDeleteRecord(current, r);
      if (r < n - 1 && !before.empty()) {
        EXPECT_EQ(before[static_cast<size_t>(p)], n - 1) << step;
      }
      model[static_cast<size_t>(r)] = model.back();
      model.pop_back();
    }
    if (step % 50 == 49) verify("step");
    if (step % 90 == 89) {
      // Close and reopen: what was stored reads back as it was.
      m->UpdateAllIndexes();
      std::vector<std::vector<int32_t>> arrays;
      for (int32_t i = 0; i < m->IndexCount(); ++i) arrays.push_back(Array(i));
      Open();
      for (int32_t i = 0; i < m->IndexCount(); ++i)
        EXPECT_EQ(Array(i), arrays[static_cast<size_t>(i)]);
      verify("reopened");
    }
  }
  verify("end");
}

}  // namespace
}  // namespace dbengine
