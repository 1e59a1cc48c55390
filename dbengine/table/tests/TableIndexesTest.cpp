// Index definitions, the key order, builds and checks, and the update policy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "dbengine/table/DataManager.h"
#include "dbengine/table/TblException.h"
#include "dbengine/table/tests/IndexTestSupport.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/tests/FakeSystemSeam.h"

namespace dbengine {
namespace {

using testing::TRecordImage;
using testing::TSimStore;
using testing::TTestDataset;

// One field of each type the key-compare cases below need, ID first; each entry gives name, type,
// size and a flag that is false in every entry here.
TFieldDefs KeyFields() {
  return {{"ID", ftAutoInc, 0, false},     {"S", ftString, 8, false},
          {"W", ftWideString, 8, false},   {"I", ftInteger, 0, false},
          {"Small", ftSmallint, 0, false}, {"Word", ftWord, 0, false},
          {"Big", ftLargeint, 0, false},   {"B", ftBoolean, 0, false},
          {"F", ftFloat, 0, false},        {"Money", ftCurrency, 0, false},
          {"D", ftDate, 0, false},         {"T", ftTime, 0, false},
          {"DT", ftDateTime, 0, false},    {"Bcd", ftBCD, 0, false},
          {"Raw", ftBytes, 4, false},      {"Memo", ftMemo, 0, false}};
}

// Fixture over the index test base; each test creates its own table through Open, and Reopen opens
// it again so that stored index definitions can be checked.
class TableIndexesTest : public testing::TIndexTableTest {
 protected:
  // Creates the table and opens it.
  void Open(const TFieldDefs& defs, const TIndexDefs& indexes = {}, bool autoIndexes = false) {
    // The table is created first and only then opened, so every test starts from a freshly opened
    // table with the given index definitions.
    Create(defs, indexes, autoIndexes);
    Reopen();
  }
  // Calls the base class's Open by its qualified name, because this class's own Open with
  // parameters hides it.
  void Reopen() { TIndexTableTest::Open(); }
  // Sets the record id; tests build both records of a compare with the same id, so an ID key field
  // ties unless a case changes it.
  TRecordImage Record(int32_t id) { return TRecordImage(*m).Id(id); }
  // Builds the index first so its array reflects the current records, then returns the 0-based
  // record positions in key order.
  std::vector<int32_t> Order(const std::string& index) {
    const int32_t i = m->GetIndexNo(index);
    m->BuildIndex(i);
    const TvzIndexOrder& a = m->IndexArray(i);
    return std::vector<int32_t>(a.Data(), a.Data() + a.Count());
  }
  // Names in index-number order; index 0 is always the record-id index "@ID" in these tests.
  std::vector<std::string> IndexNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < m->IndexCount(); ++i) names.push_back(m->IndexHeader(i).Name);
    return names;
  }
};

// ---- the key order -------------------------------------------------------------

struct TCompareCase {
  // Case label, shown by SCOPED_TRACE when an expectation fails.
  const char* Name;
  // Semicolon-separated key fields.
  const char* Fields;
  TIndexOptions Options;
  // Fields that sort descending, as a list.
  const char* Desc;
  // Fields compared without case, as a list.
  const char* CaseIns;
  std::function<void(TRecordImage&)> A, B;
  // CompareIndexKeys returns +1 when its first record sorts first, which is the opposite of the
  // usual negative-first rule.
  int Expected;  // +1: A before B
};

// Each case adds its own index to one table and compares records A and B both ways, and also
// against testing::ModelCompare. Cases shown: "a" sorts before "A" unless case is ignored; null
// sorts before any value, even an empty string, and after it when descending; any nonzero boolean
// byte is true; floats compare exactly; NaN sorts after every number, including infinity, and all
// NaNs tie; datetimes tie within the same millisecond (1000.2 and 999.8); a BCD key never decides.
TEST_F(TableIndexesTest, CompareIndexKeysFollowsTheTypeRules) {
  Open(KeyFields());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each helper returns a setter that the case applies to its record image.
  auto text = [](const char* s) { return [s](TRecordImage& r) { r.Text("S", s); }; };
  auto nul = [](const char* f) { return [f](TRecordImage& r) { r.Null(f); }; };
  auto f64 = [](const char* f, double v) { return [f, v](TRecordImage& r) { r.Value(f, v); }; };
  auto i32 = [](const char* f, int32_t v) { return [f, v](TRecordImage& r) { r.Value(f, v); }; };
  auto none = [](TRecordImage&) {};
  const std::vector<TCompareCase> cases = {
      {"string smaller", "S", 0, "", "", text("a"), text("b"), +1},
      {"string greater descending", "S", ixDescending, "", "", text("a"), text("b"), -1},
      {"string per-field descending", "S", 0, "S", "", text("a"), text("b"), -1},
      {"string case counts", "S", 0, "", "", text("a"), text("A"), +1},
      {"string case ignored", "S", 0, "", "S", text("a"), text("A"), 0},
      {"string case ignored for all", "S", ixCaseInsensitive, "", "", text("ab"), text("AB"), 0},
      {"null before value", "S", 0, "", "", nul("S"), text(""), +1},
      {"null after value descending", "S", ixDescending, "", "", nul("S"), text("a"), -1},
      {"both null equal", "S", 0, "", "", nul("S"), nul("S"), 0},
      {"wide", "W", 0, "", "", [](TRecordImage& r) { r.Wide("W", u"b"); },
       [](TRecordImage& r) { r.Wide("W", u"a"); }, -1},
      {"wide case ignored", "W", 0, "", "W", [](TRecordImage& r) { r.Wide("W", u"\u00e9X"); },
       [](TRecordImage& r) { r.Wide("W", u"\u00c9x"); }, 0},
      {"integer signed", "I", 0, "", "", i32("I", -5), i32("I", 3), +1},
      {"smallint signed", "Small", 0, "", "",
       [](TRecordImage& r) { r.Value<int16_t>("Small", -1); },
       [](TRecordImage& r) { r.Value<int16_t>("Small", 1); }, +1},
      {"word unsigned", "Word", 0, "", "",
       [](TRecordImage& r) { r.Value<uint16_t>("Word", 65535); },
       [](TRecordImage& r) { r.Value<uint16_t>("Word", 1); }, -1},
      {"largeint", "Big", 0, "", "",
       [](TRecordImage& r) { r.Value<int64_t>("Big", int64_t{1} << 40); },
       [](TRecordImage& r) { r.Value<int64_t>("Big", -(int64_t{1} << 40)); }, -1},
      {"boolean false first", "B", 0, "", "", [](TRecordImage& r) { r.Value<uint16_t>("B", 0); },
       [](TRecordImage& r) { r.Value<uint16_t>("B", 1); }, +1},
      {"booleans true whatever the byte", "B", 0, "", "",
       [](TRecordImage& r) { r.Value<uint16_t>("B", 1); },
       [](TRecordImage& r) { r.Value<uint16_t>("B", 2); }, 0},
      {"float exact", "F", 0, "", "", f64("F", 1.0), f64("F", 1.0 + 1e-15), +1},
      {"NaN after numbers", "F", 0, "", "", f64("F", nan), f64("F", 1e300), -1},
      {"NaN after infinity", "Money", 0, "", "", f64("Money", nan),
       f64("Money", std::numeric_limits<double>::infinity()), -1},
      {"NaN equals NaN", "F", 0, "", "", f64("F", nan), f64("F", -nan), 0},
      {"date", "D", 0, "", "", i32("D", 738000), i32("D", 738001), +1},
      {"time", "T", 0, "", "", i32("T", 5), i32("T", 4), -1},
      {"datetime same millisecond", "DT", 0, "", "", f64("DT", 1000.2), f64("DT", 999.8), 0},
      {"datetime other millisecond", "DT", 0, "", "", f64("DT", 1000.0), f64("DT", 1001.0), +1},
      {"bcd takes no part", "Bcd", 0, "", "", f64("Bcd", 1), f64("Bcd", 2), 0},
      {"second field decides", "I;S", 0, "", "",
       [](TRecordImage& r) { r.Value<int32_t>("I", 1).Text("S", "z"); },
       [](TRecordImage& r) { r.Value<int32_t>("I", 1).Text("S", "a"); }, -1},
      {"record id unsigned, never descending", "ID", ixDescending, "", "",
       [](TRecordImage& r) { r.Id(-1); }, [](TRecordImage& r) { r.Id(1); }, -1},
      {"record id equal", "ID", 0, "", "", none, none, 0},
  };
  // Index names must be unique, so the case number is used as the name: X0, X1, and so on.
  for (size_t c = 0; c < cases.size(); ++c) {
    const TCompareCase& k = cases[c];
    SCOPED_TRACE(k.Name);
    const std::string name = "X" + std::to_string(c);
    m->AddIndex(name, k.Fields, k.Options, k.Desc, k.CaseIns, true);
    const int32_t i = m->GetIndexNo(name);
    // Both records get id 7, so the "record id equal" case ties, and so does any case that does
    // not set ID.
    TRecordImage a = Record(7), b = Record(7);
    k.A(a);
    k.B(b);
    // Checking both argument orders shows the compare is antisymmetric: swapping the records must
    // negate the result.
    EXPECT_EQ(m->CompareIndexKeys(i, a.Data(), b.Data()), k.Expected);
    EXPECT_EQ(m->CompareIndexKeys(i, b.Data(), a.Data()), -k.Expected);
    // The model uses the opposite sign rule, so a negative model result is mapped to +1 and a
    // positive one to -1 before it is checked against Expected.
    EXPECT_EQ(-testing::ModelCompare(*m, i, a.Data(), b.Data()) > 0  ? 1
              : testing::ModelCompare(*m, i, a.Data(), b.Data()) > 0 ? -1
                                                                     : 0,
              k.Expected);
  }
}

// Full compare of "Abcd"/5 against "Ab"/9 gives -1, because the shorter prefix "Ab" sorts first.
// With Partial and KeyFieldCount 1, only S is compared, as a prefix, so the result is 0. The
// CaseInsensitive option then matches "ab" even though the index itself is case-sensitive.
TEST_F(TableIndexesTest, SearchOptionsOfTheCompare) {
  Open(KeyFields());
  m->AddIndex("SI", "S;I", 0, "", "", true);
  const int32_t i = m->GetIndexNo("SI");
  TRecordImage a = Record(1), key = Record(1);
  a.Text("S", "Abcd").Value<int32_t>("I", 5);
  key.Text("S", "Ab").Value<int32_t>("I", 9);
  EXPECT_EQ(m->CompareIndexKeys(i, a.Data(), key.Data()), -1);
  TKeyCompareOptions partial;
  partial.Partial = true;
  partial.KeyFieldCount = 1;
  EXPECT_EQ(m->CompareIndexKeys(i, a.Data(), key.Data(), partial), 0);
  key.Text("S", "ab");
  EXPECT_NE(m->CompareIndexKeys(i, a.Data(), key.Data(), partial), 0);
  partial.CaseInsensitive = true;
  EXPECT_EQ(m->CompareIndexKeys(i, a.Data(), key.Data(), partial), 0);
  key.Text("S", "");
  partial.CaseInsensitive = false;
  EXPECT_EQ(m->CompareIndexKeys(i, a.Data(), key.Data(), partial), 0);  // empty key: any text
  partial.KeyFieldCount = -1;
  EXPECT_EQ(m->CompareIndexKeys(i, a.Data(), key.Data(), partial), +1);  // then 5 before 9
}

// One field alone orders as a one-field ascending, case-sensitive index on it.
TEST_F(TableIndexesTest, CompareFieldKeysMatchesAOneFieldIndex) {
  // For each listed field, CompareFieldKeys on its own must agree with a one-field index on that
  // field, over 50 random record pairs.
  Open(KeyFields());
  const char* fields[] = {"ID", "S", "W", "I", "F", "DT", "B"};
  // A fixed seed makes the random pairs the same on every run.
  std::mt19937 rng(7);
  // NaN is included so that the NaN-after-numbers rule is also checked by the single-field
  // compare.
  const double reals[] = {-1.0, 0.0, 2.5, std::numeric_limits<double>::quiet_NaN()};
  const char* texts[] = {"", "a", "A", "b"};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    m->AddIndex(std::string("One") + field, field, 0, "", "", true);
    const int32_t i = m->GetIndexNo(std::string("One") + field);
    // The field number that CompareFieldKeys takes, looked up by name.
    const int fieldNo = m->InternalGetFieldNo(field, true);
    for (int k = 0; k < 50; ++k) {
      // Ids 0 to 2 make equal ID keys common, so ties are exercised as well as order.
      TRecordImage a = Record(static_cast<int32_t>(rng() % 3)),
                   b = Record(static_cast<int32_t>(rng() % 3));
      for (TRecordImage* r : {&a, &b}) {
        // About one record in five keeps all its fields unset, covering null against value and
        // null against null.
        if (rng() % 5 == 0) continue;  // left without values
        r->Text("S", texts[rng() % 4]).Wide("W", rng() % 2 ? u"x" : u"X");
        r->Value<int32_t>("I", static_cast<int32_t>(rng() % 3)).Value("F", reals[rng() % 4]);
        r->Value("DT", double(rng() % 3)).Value<uint16_t>("B", static_cast<uint16_t>(rng() % 3));
      }
      EXPECT_EQ(m->CompareFieldKeys(fieldNo, a.Data(), b.Data()),
                m->CompareIndexKeys(i, a.Data(), b.Data()));
    }
  }
}

// ---- builds --------------------------------------------------------------------

TEST_F(TableIndexesTest, StringIndexPutsNullsFirstThenTheLocaleOrder) {
  // A string index puts nulls first, then the text order.
  Open({{"ID", ftAutoInc, 0, false}, {"S", ftString, 8, false}});
  const char* values[] = {nullptr, "b", "A", "a"};
  for (int32_t r = 0; r < 4; ++r) {
    TRecordImage rec = Record(r + 1);
    if (values[r]) rec.Text("S", values[r]);
    // Records are added before the indexes exist, so the orders below come from building the
    // indexes, not from per-record updates.
    m->vzAddRecord(rec.Data(), 0);
  }
  m->AddIndex("Up", "S", 0, "", "", true);
  m->AddIndex("Down", "S", ixDescending, "", "", true);
  // Positions 0 to 3 hold null, "b", "A", "a"; ascending gives null, "a", "A", "b", and descending
  // reverses all of it, so null comes last.
  EXPECT_EQ(Order("Up"), (std::vector<int32_t>{0, 3, 2, 1}));
  EXPECT_EQ(Order("Down"), (std::vector<int32_t>{1, 2, 3, 0}));
}

// A BCD key never decides, so all three keys are equal and the build leaves them in reverse of
// insertion order; a change to the sort shows here.
TEST_F(TableIndexesTest, EqualKeysKeepTheSortsOrder) {
  Open({{"ID", ftAutoInc, 0, false}, {"N", ftBCD, 0, false}});
  for (int32_t r = 0; r < 3; ++r) m->vzAddRecord(Record(r + 1).Value("N", double(r)).Data(), 0);
  m->AddIndex("ByN", "N", 0, "", "", true);
  EXPECT_EQ(Order("ByN"), (std::vector<int32_t>{2, 1, 0}));
}

// Checks a large build where many keys are equal or NaN.
TEST_F(TableIndexesTest, LargeBuildsOfSortedEqualAndNaNKeys) {
  Open({{"ID", ftAutoInc, 0, false}, {"I", ftInteger, 0, false}, {"F", ftFloat, 0, false}});
  const int32_t n = 20000;
  for (int32_t r = 0; r < n; ++r) {
    TRecordImage rec = Record(r + 1);
    rec.Value<int32_t>("I", r % 3 == 0 ? 7 : r);
    rec.Value("F", r % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : double(n - r));
    // Appended the way the record change layer does it, through cache and log, rather than through
    // vzAddRecord.
    testing::AppendRecord(*m, rec.Bytes());
  }
  m->AddIndex("ByI", "I", 0, "", "", true);
  m->AddIndex("ByF", "F", 0, "", "", true);
  m->AddIndex("Same", "I", ixDescending, "", "", true);
  // CheckIndex returns -1 when every neighbouring pair is in key order.
  for (const char* name : {"ByI", "ByF", "Same"}) EXPECT_EQ(m->CheckIndex(m->GetIndexNo(name)), -1);
  const auto f = Order("ByF");
  // NaN keys (every fifth record) come last.
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(f[static_cast<size_t>(k)] % 5 == 0, k >= n - n / 5);
}

// ---- definitions ---------------------------------------------------------------

TEST_F(TableIndexesTest, DefinitionRulesAndMessages) {
  // Each bad definition must throw with its message, leave no index behind, and be matched by
  // substring because some messages carry a suffix.
  Open({{"ID", ftAutoInc, 0, false},
        {"S", ftString, 8, false},
        {"Raw", ftBytes, 2, false},
        {"Memo", ftMemo, 0, false}});
  struct TCase {
    const char* Name;
    const char* Fields;
    const char* Message;
  };
  // Index names compare without case, so "@id" clashes with the existing "@ID".
  const TCase cases[] = {
      {"", "S", "Error in TVizuDataManager.InternalAddIndex - name is empty."},
      {"Missing", "S;Nope", "Cannot add index. Field 'Nope' not found"},
      {"Blob", "Memo", "Error in TVizuDataManager.InternalAddIndex - unsupported field type!"},
      {"Bytes", "Raw", "Error in TVizuDataManager.InternalAddIndex - unsupported field type!"},
      {"@ID", "S", "Error in TVizuDataManager.InternalAddIndex - index \"@ID\" already exists!"},
      {"@id", "S", "Error in TVizuDataManager.InternalAddIndex - index \"@id\" already exists!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      m->AddIndex(c.Name, c.Fields, 0, "", "", true);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
  // None of the rejected definitions left a partial index behind.
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID"}));
  // Field names and lists fold case; a case-insensitive bit only for text fields.
  m->AddIndex("Mixed", "s; id", 0, "S", "s,ID", true);
  // The index lookup ignores case as well.
  const IndexHeaderType& h = m->IndexHeader(m->GetIndexNo("MIXED"));
  // S is field 0, and the record id appears as -1.
  EXPECT_EQ(h.FieldNumbers, (std::vector<int32_t>{0, -1}));
  EXPECT_FALSE(h.Ascending(0));
  EXPECT_TRUE(h.Ascending(1));
  EXPECT_TRUE(h.CaseInsensitive(0));
  EXPECT_FALSE(h.CaseInsensitive(1));
}

// Under the current version a 254-character name is accepted; with the header version set to 3.0,
// even a 21-character name is rejected.
TEST_F(TableIndexesTest, NameLengthLimitFollowsTheVersion) {
  Open({{"ID", ftAutoInc, 0, false}, {"S", ftString, 8, false}});
  m->AddIndex(std::string(254, 'n'), "S", 0, "", "", true);
  m->MutableHeader().Version = 3.0;
  try {
    m->AddIndex(std::string(21, 'o'), "S", 0, "", "", true);
    ADD_FAILURE() << "accepted";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Error in TVizuDataManager.InternalAddIndex - name length > .253");
  }
  // Puts the header back to the current version after the change above.
  m->MutableHeader().Version = kCurrentTableVersion;
}

// Deleting by name ignores case, and a deletion is checked again after reopening to show it was
// stored.
TEST_F(TableIndexesTest, DeletingIndexes) {
  Open({{"ID", ftAutoInc, 0, false}, {"S", ftString, 8, false}, {"I", ftInteger, 0, false}},
       {{"ByS", "S", 0, "", ""}, {"ByI", "I", 0, "", ""}});
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByS", "ByI"}));
  // An empty name and an unknown name both throw.
  EXPECT_THROW(m->DeleteIndex("", false), platform::Exception);
  EXPECT_THROW(m->DeleteIndex("Nope", false), platform::Exception);
  // The record-id index stays whatever is asked.
  EXPECT_THROW(m->DeleteIndex("@id", false), platform::Exception);
  // Returns 1 here for the one index it removed.
  EXPECT_EQ(m->DeleteIndex("bys", false), 1);
  Reopen();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "ByI"}));
  // Removes every index except "@ID", as the reopen below shows.
  m->DeleteAllIndexes();
  Reopen();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID"}));
}

TEST_F(TableIndexesTest, AutoIndexesAtCreation) {
  Open({{"ID", ftAutoInc, 0, false},
        {"S", ftString, 8, false},
        {"I", ftInteger, 0, false},
        {"Memo", ftMemo, 0, false},
        {"Raw", ftBytes, 2, false}},
       {{"@Ignored", "I", 0, "", ""}, {"Own", "I;S", 0, "", ""}}, true);
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "@@S", "@S", "@I", "Own"}));
  // Index 1, "@@S", is the case-insensitive one of S's two indexes.
  EXPECT_TRUE(m->IndexHeader(1).CaseInsensitiveAll);
  EXPECT_EQ(m->IndexHeader(0).Options, ixUnique);
}

// A temporary index is usable while the table is open but is absent from the stored index data.
TEST_F(TableIndexesTest, TemporaryIndexesAreNotStored) {
  Open({{"ID", ftAutoInc, 0, false}, {"S", ftString, 8, false}});
  m->vzAddRecord(Record(1).Text("S", "x").Data(), 0);
  // The second argument is the descending-field list, so this index on S runs descending, as the
  // next checks show.
  const platform::AnsiString name = m->CreateTemporaryIndex("S", "S", "");
  EXPECT_EQ(name.rfind("$_IDX_", 0), 0u);
  EXPECT_FALSE(m->IndexHeader(1).Ascending(0));
  m->AddIndex("Kept", "S", 0, "", "", false);
  int32_t stored;
  // The int32 at offset 4 of the stored index file must be 2, which is the count of "@ID" and
  // "Kept", leaving out the temporary index.
  std::memcpy(&stored, store.Bytes("T.idx").data() + 4, 4);
  EXPECT_EQ(stored, 2);
  Reopen();
  EXPECT_EQ(IndexNames(), (std::vector<std::string>{"@ID", "Kept"}));
  EXPECT_EQ(m->CheckIndex(1), -1);
}

// CheckIndex reports the first position whose key is out of order with the one before it.
TEST_F(TableIndexesTest, CheckIndexFindsTheFirstBreak) {
  Open({{"ID", ftAutoInc, 0, false}, {"I", ftInteger, 0, false}}, {{"ByI", "I", 0, "", ""}});
  for (int32_t r = 0; r < 5; ++r) m->vzAddRecord(Record(r + 1).Value<int32_t>("I", r).Data(), 0);
  const int32_t i = m->GetIndexNo("ByI");
  EXPECT_EQ(m->CheckIndex(i), -1);
  // Swapping positions 2 and 3 puts key 3 before key 2, so position 3 is the first break.
  std::swap(m->IndexArray(i)[2], m->IndexArray(i)[3]);
  EXPECT_EQ(m->CheckIndex(i), 3);
  try {
    // CheckAllIndexes throws on the first broken index and names its number and name.
    m->CheckAllIndexes();
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid index, i = 1, name = \"ByI\"");
  }
  // There are only two indexes, so index number 5 throws instead of returning a position.
  EXPECT_THROW(m->CheckIndex(5), platform::Exception);
  // Marking the index out of date lets UpdateAllIndexes rebuild it, which repairs the order broken
  // by the swap.
  m->SetIndexUpToDate(i, false);
  m->UpdateAllIndexes();
  EXPECT_EQ(m->CheckIndex(i), -1);
}

// Records every progress call so the test can check the whole sequence.
class TProgressDataset : public TTestDataset {
 public:
  void DoOnBuildIndexesProgress(double percent, bool start, bool finish) override {
    Steps.push_back(percent);
    Starts.push_back(start);
    Finishes.push_back(finish);
  }
  std::vector<double> Steps;
  std::vector<bool> Starts, Finishes;
};

// With four indexes ("@ID", A, B and C), progress goes up by 25 after each index. One extra call
// at 100 is the only one with finish set, and the first call is the only one with start set.
TEST_F(TableIndexesTest, BuildAllIndexesReportsProgress) {
  Open({{"ID", ftAutoInc, 0, false}, {"I", ftInteger, 0, false}},
       {{"A", "I", 0, "", ""}, {"B", "I", ixDescending, "", ""}, {"C", "ID;I", 0, "", ""}});
  TProgressDataset watcher;
  TVizuDataManager* same = nullptr;
  // Connects the watcher to table "T"; same receives the manager, which is needed to disconnect
  // afterwards.
  ASSERT_EQ(vzConnectDataset(tables, "T", watcher, same), 0);
  m->BuildAllIndexes();
  EXPECT_EQ(watcher.Steps, (std::vector<double>{0, 25, 50, 75, 100, 100}));
  EXPECT_EQ(watcher.Starts, (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(watcher.Finishes, (std::vector<bool>{false, false, false, false, false, true}));
  vzDisconnectDataset(*same, watcher);
}

// ---- the update policy ---------------------------------------------------------

TEST_F(TableIndexesTest, BurstPolicyOfSmallTables) {
  // The fake seam drives the clock, so the update-index recommendation depends only on the ticks
  // set here.
  platform::testing::TFakeSystemSeam seam;
  seam.Tick = 50000;
  platform::TScopedSystemSeam scope(seam);
  Open({{"ID", ftAutoInc, 0, false}, {"I", ftInteger, 0, false}});
  for (int32_t r = 0; r < 5; ++r) testing::AppendRecord(*m, Record(r + 1).Bytes());
  seam.Tick += 1000;
  // With 5 records, after a 1000-tick pause, an update is recommended.
  EXPECT_TRUE(m->IsUpdateIndexesNowRecommended());  // after a pause
  for (int k = 1; k <= 100; ++k) {
    // Calls spaced 999 ticks apart each keep getting a recommendation.
    seam.Tick += 999;
    EXPECT_TRUE(m->IsUpdateIndexesNowRecommended()) << k;
  }
  // A call only 10 ticks after the last one gets none, and neither does an immediate repeat, until
  // another 1000 ticks pass.
  seam.Tick += 10;
  EXPECT_FALSE(m->IsUpdateIndexesNowRecommended());
  EXPECT_FALSE(m->IsUpdateIndexesNowRecommended());
  seam.Tick += 1000;
  EXPECT_TRUE(m->IsUpdateIndexesNowRecommended());
  // Once the table has 11 records, every call is recommended even though the clock does not move.
  for (int32_t r = 5; r < 11; ++r) testing::AppendRecord(*m, Record(r + 1).Bytes());
  for (int k = 0; k < 300; ++k) EXPECT_TRUE(m->IsUpdateIndexesNowRecommended());
}

}  // namespace
}  // namespace dbengine
