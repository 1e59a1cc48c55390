// Locate, Lookup and record-id positions of the table dataset. The case table
// runs on two tables with the same records: one whose key fields are indexed
// (candidates come from an index) and one where they are not (the view is
// walked); both must answer the same records. A random differential test
// checks both against a plain walk of the view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/dataset/LocateDriving.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/TblException.h"
#include "platform/DateTime.h"

namespace dbengine::testing {
namespace {

TFieldDefs LocateFieldDefs() {
  return {
      {"TID", ftAutoInc, 0, false},     {"Grp", ftInteger, 0, false},
      {"Name", ftString, 20, false},    {"Code", ftInteger, 0, false},
      {"SortKey", ftInteger, 0, false}, {"Score", ftFloat, 0, false},
      {"Stamp", ftDateTime, 0, false},  {"Flag", ftBoolean, 0, false},
      {"Big", ftLargeint, 0, false},    {"WName", ftWideString, 20, false},
  };
}

// Key fields indexed (Code never is): the index path.
TIndexDefs IndexedDefs() {
  return {
      {"Index_TID", "TID", ixPrimary | ixUnique, "", ""},
      {"Index_Sort", "SortKey", 0, "", ""},
      {"Index_Grp", "Grp", 0, "", ""},
      {"Index_Name", "Name", 0, "", ""},
      {"Index_NameCI", "Name", ixCaseInsensitive, "", ""},
      {"Index_Score", "Score", 0, "", ""},
      {"Index_Stamp", "Stamp", 0, "", ""},
      {"Index_Big", "Big", 0, "", ""},
  };
}

// Only the record id and the order of the view: the scan path.
TIndexDefs PlainDefs() {
  return {
      {"Index_TID", "TID", ixPrimary | ixUnique, "", ""},
      {"Index_Sort", "SortKey", 0, "", ""},
  };
}

void CreateTable(const std::string& session, const std::string& file, const std::string& name,
                 TIndexDefs indexes) {
  TVizuZidiz table;
  table.SetSessionName(session);
  table.SetDatabaseFileName(file);
  table.SetTableName(name);
  table.FieldDefs() = LocateFieldDefs();
  table.IndexDefs() = std::move(indexes);
  table.CreateTable();
}

std::unique_ptr<TVizuZidiz> OpenTable(const std::string& session, const std::string& file,
                                      const std::string& name,
                                      const std::string& index = "Index_Sort") {
  auto table = std::make_unique<TVizuZidiz>();
  table->SetSessionName(session);
  table->SetDatabaseFileName(file);
  table->SetTableName(name);
  table->SetIndexName(index);
  table->Open();
  return table;
}

struct Row {
  std::optional<int32_t> grp;
  std::optional<std::string> name;
  int32_t code = 0;
  int32_t sortKey = 0;
};

int32_t AppendRow(TVizuDataset& ds, const Row& row) {
  ds.Append();
  if (row.grp) ds.FieldByName("Grp")->SetAsInteger(*row.grp);
  if (row.name) ds.FieldByName("Name")->SetAsString(*row.name);
  ds.FieldByName("Code")->SetAsInteger(row.code);
  ds.FieldByName("SortKey")->SetAsInteger(row.sortKey);
  ds.Post();
  return ds.FieldByName("TID")->AsInteger();
}

int32_t CurrentId(TVizuDataset& ds) {
  return ds.FieldByName("TID")->AsInteger();
}

const double kScore = 0.1 + 0.2;  // not the double nearest to 0.3
const platform::TDateTime kStamp =
    platform::EncodeDate(2021, 3, 4) + platform::EncodeTime(5, 6, 7, 891);
const platform::TDateTime kOldStamp =
    platform::EncodeDate(1850, 7, 1) + platform::EncodeTime(12, 30, 0, 5);
const int64_t kBig = 5000000000LL;

// View order (Index_Sort): TID 5, 4, 3, 2, 1, 6, 7.
void FillCaseRows(TVizuDataset& ds) {
  AppendRow(ds, {1, "apple", 0, 50});
  AppendRow(ds, {2, "Apricot", 0, 40});
  AppendRow(ds, {1, "banana", 0, 30});
  AppendRow(ds, {std::nullopt, "cherry", 0, 20});
  AppendRow(ds, {3, "APPLE", 0, 10});
  AppendRow(ds, {std::nullopt, std::nullopt, 0, 60});
  AppendRow(ds, {4, "date", 0, 70});
  // Values of the other types on the records 1 and 3.
  ASSERT_TRUE(ds.Locate("TID", TVariant(1), 0));
  ds.Edit();
  ds.FieldByName("Score")->SetAsFloat(kScore);
  ds.FieldByName("Stamp")->SetAsDateTime(kStamp);
  ds.FieldByName("Flag")->SetAsBoolean(true);
  ds.FieldByName("Big")->SetAsLargeInt(kBig);
  ds.FieldByName("WName")->SetAsWideString(u"Wide");
  ds.Post();
  ASSERT_TRUE(ds.Locate("TID", TVariant(3), 0));
  ds.Edit();
  ds.FieldByName("Score")->SetAsFloat(0.3);
  ds.FieldByName("Stamp")->SetAsDateTime(kOldStamp);
  ds.FieldByName("Flag")->SetAsBoolean(false);
  ds.Post();
}

class LocateTest : public DatasetCoreTest {
 protected:
  void SetUp() override {
    session_ = MakeSession("L1");
    CreateTable("L1", file_, "Indexed", IndexedDefs());
    CreateTable("L1", file_, "Plain", PlainDefs());
    indexed_ = OpenTable("L1", file_, "Indexed");
    plain_ = OpenTable("L1", file_, "Plain");
  }
  void TearDown() override {
    indexed_.reset();
    plain_.reset();
  }
  std::vector<TVizuZidiz*> Both() { return {indexed_.get(), plain_.get()}; }

  std::unique_ptr<TVizuSession> session_;
  std::unique_ptr<TVizuZidiz> indexed_;
  std::unique_ptr<TVizuZidiz> plain_;
};

struct LocateCase {
  const char* what;
  const char* fields;
  TVariant values;
  TLocateOptions options;
  int32_t expectedId;  // 0: not found
};

TEST_F(LocateTest, CaseTableAnswersTheFirstMatchInViewOrderOnBothPaths) {
  const LocateCase cases[] = {
      {"exact text", "Name", TVariant("apple"), 0, 1},
      {"exact text, case differs", "Name", TVariant("APPLE"), 0, 5},
      {"case-insensitive", "Name", TVariant("apple"), loCaseInsensitive, 5},
      {"partial key", "Name", TVariant("ap"), loPartialKey, 1},
      {"partial and case-insensitive", "Name", TVariant("ap"), loPartialKey | loCaseInsensitive, 5},
      {"no partial without the option", "Name", TVariant("ap"), 0, 0},
      {"wide text key", "Name", TVariant(u"cherry"), 0, 4},
      {"integer, first in view order", "Grp", TVariant(1), 0, 3},
      {"integer missing", "Grp", TVariant(9), 0, 0},
      {"two fields", "Grp;Name", VarArrayOf({1, "apple"}), 0, 1},
      {"two fields, comma", "Name,Grp", VarArrayOf({"banana", 1}), 0, 3},
      {"two fields, no record has both", "Grp;Name", VarArrayOf({2, "apple"}), 0, 0},
      {"null before the last field matches null", "Grp;Name", VarArrayOf({Null(), "cherry"}), 0, 4},
      {"null before the last field, field not null", "Grp;Name", VarArrayOf({Null(), "apple"}), 0,
       0},
      {"null last value finds nothing", "Grp;Name", VarArrayOf({2, Null()}), 0, 0},
      {"null last value, although a record matches", "Name;Grp", VarArrayOf({"cherry", Null()}), 0,
       0},
      {"null single value", "Grp", Null(), 0, 0},
      {"one value for two fields", "Grp;Code", TVariant(0), 0, 0},
      {"record id field", "TID", TVariant(6), 0, 6},
      {"float keeps every digit", "Score", TVariant(kScore), 0, 1},
      {"float nearest 0.3", "Score", TVariant(0.3), 0, 3},
      {"date-time with milliseconds", "Stamp", TVariant::Date(kStamp), 0, 1},
      {"date-time before 1899", "Stamp", TVariant::Date(kOldStamp), 0, 3},
      {"boolean", "Flag", TVariant(false), 0, 3},
      {"64-bit integer", "Big", TVariant(kBig), 0, 1},
      {"small integer type", "Grp", TVariant::OfType(varSmallint, 4), 0, 7},
      {"currency type", "Score", TVariant::OfType(varCurrency, 0.3), 0, 3},
      {"wide string field", "WName", TVariant("Wide"), 0, 1},
  };
  for (TVizuZidiz* ds : Both()) FillCaseRows(*ds);
  for (const LocateCase& c : cases) {
    for (TVizuZidiz* ds : Both()) {
      const std::string where = std::string(c.what) + " on " + ds->TableName();
      ds->Last();
      const bool found = ds->Locate(c.fields, c.values, c.options);
      EXPECT_EQ(found, c.expectedId != 0) << where;
      EXPECT_EQ(CurrentId(*ds), found ? c.expectedId : 7) << where;
    }
  }
}

// The condition search with other operators answers physical record
// numbers (appended records keep theirs: record TID n is number n - 1).
TEST_F(LocateTest, ConditionSearchWithOtherOperatorsAndUnpreparedValues) {
  struct OperatorCase {
    const char* what;
    const char* fields;
    TVariant values;
    TSearchOperator op;
    int32_t expectedId;  // 0: none
  };
  const OperatorCase cases[] = {
      {"greater", "Grp", TVariant(1), TSearchOperator::soGT, 5},
      {"null sorts before every value", "Grp", TVariant(2), TSearchOperator::soLT, 4},
      {"null differs from a value", "Grp", TVariant(3), TSearchOperator::soNEQ, 4},
      {"greater or equal", "Grp", TVariant(4), TSearchOperator::soGTE, 7},
      {"above every value", "Grp", TVariant(4), TSearchOperator::soGT, 0},
      {"less or equal", "Name", TVariant("b"), TSearchOperator::soLTE, 5},
      {"like", "Name", TVariant("%an%"), TSearchOperator::soLike, 3},
      {"null before the last, not equal", "Grp;Name", VarArrayOf({Null(), "cherry"}),
       TSearchOperator::soNEQ, 5},
  };
  for (TVizuZidiz* ds : Both()) {
    FillCaseRows(*ds);
    for (const OperatorCase& c : cases) {
      const int32_t phys = ds->PrepareAndLocate(c.fields, c.values, c.op, foNoPartialCompare);
      EXPECT_EQ(phys, c.expectedId - 1) << c.what << " on " << ds->TableName();
    }
    // Conditions made by hand without a value compare with null.
    std::vector<TSearchOperation> conditions(1);
    conditions[0].FieldName = "Grp";
    conditions[0].FieldNo = ds->DataManager()->InternalGetFieldNo("Grp", true);
    EXPECT_EQ(ds->InternalLocate(conditions, 0), 3) << ds->TableName();
    conditions[0].PreparedValue.clear();
    conditions[0].Operator = TSearchOperator::soNEQ;
    EXPECT_EQ(ds->InternalLocate(conditions, 0), 4) << ds->TableName();
  }
}

TEST_F(LocateTest, FilteredOutAndRejectedRecordsAreSkippedOnBothPaths) {
  for (TVizuZidiz* ds : Both()) {
    FillCaseRows(*ds);
    ds->SetFilter("SortKey<>30");  // hides TID 3 (Grp 1)
    ds->SetFiltered(true);
    EXPECT_TRUE(ds->Locate("Grp", TVariant(1), 0)) << ds->TableName();
    EXPECT_EQ(CurrentId(*ds), 1) << ds->TableName();
    EXPECT_FALSE(ds->Locate("Name", TVariant("banana"), 0)) << ds->TableName();
    EXPECT_EQ(CurrentId(*ds), 1) << ds->TableName();
    // The record event has the last word, as when the view is read.
    ds->OnFilterRecord = [](TDataSet& d, bool& accept) {
      accept = d.FieldByName("TID")->AsInteger() != 5;
    };
    ds->Last();
    EXPECT_TRUE(ds->Locate("Name", TVariant("apple"), loCaseInsensitive)) << ds->TableName();
    EXPECT_EQ(CurrentId(*ds), 1) << ds->TableName();
    EXPECT_FALSE(ds->Locate("Grp", TVariant(3), 0)) << ds->TableName();
    EXPECT_EQ(CurrentId(*ds), 1) << ds->TableName();
  }
}

// A detail shows the records of its master's current value only: Locate
// finds nothing outside them, through the index and through the walk.
TEST_F(LocateTest, DetailFindsOnlyRecordsOfTheCurrentMaster) {
  CreateTable(
      "L1", file_, "PlainGrp",
      {{"Index_TID", "TID", ixPrimary | ixUnique, "", ""}, {"Index_Grp", "Grp", 0, "", ""}});
  {
    TVizuZidiz maker;
    maker.SetSessionName("L1");
    maker.SetDatabaseFileName(file_);
    maker.SetTableName("Groups");
    maker.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"Code", ftInteger, 0, false}};
    maker.IndexDefs() = {{"ByCode", "Code", 0, "", ""}};
    maker.CreateTable();
  }
  auto groups = OpenTable("L1", file_, "Groups", "ByCode");
  for (int code : {1, 3}) {
    groups->Append();
    groups->FieldByName("Code")->SetAsInteger(code);
    groups->Post();
  }
  groups->First();
  TDataSource source;
  source.SetDataSet(groups.get());
  for (const char* name : {"Indexed", "PlainGrp"}) {
    {
      auto filler = OpenTable("L1", file_, name, "Index_TID");
      FillCaseRows(*filler);
    }
    TVizuZidiz detail;
    detail.SetSessionName("L1");
    detail.SetDatabaseFileName(file_);
    detail.SetTableName(name);
    detail.SetIndexName("Index_Grp");
    detail.SetMasterSource(&source);
    detail.SetMasterFields("Code");
    detail.Open();
    groups->First();
    ASSERT_EQ(detail.RecordCount(), 2) << name;  // TID 1 and 3
    EXPECT_TRUE(detail.Locate("Name", TVariant("apple"), 0)) << name;
    EXPECT_EQ(CurrentId(detail), 1) << name;
    EXPECT_FALSE(detail.Locate("Name", TVariant("cherry"), 0)) << name;
    EXPECT_FALSE(detail.Locate("Name", TVariant("APPLE"), 0)) << name;
    EXPECT_TRUE(detail.Locate("Name", TVariant("APPLE"), loCaseInsensitive)) << name;
    EXPECT_EQ(CurrentId(detail), 1) << name;
    EXPECT_EQ(detail.Lookup("Name", TVariant("Apricot"), "TID"), Null()) << name;
    groups->Last();  // Code 3
    EXPECT_TRUE(detail.Locate("Name", TVariant("apple"), loCaseInsensitive)) << name;
    EXPECT_EQ(CurrentId(detail), 5) << name;
    EXPECT_FALSE(detail.Locate("Grp", TVariant(1), 0)) << name;
    detail.Close();
  }
}

// A row window shows part of what passes the view: a record beyond it is no
// answer (it could not become the current record).
TEST_F(LocateTest, RecordsBeyondTheRowWindowAreNotFound) {
  for (TVizuZidiz* ds : Both()) {
    FillCaseRows(*ds);
    ds->SetSQLTopRowCount(-1, 3);  // TID 5, 4, 3
    ds->CreateVisibleRecordsList();
    ds->First();
    ASSERT_EQ(ds->RecordCount(), 3) << ds->TableName();
    EXPECT_TRUE(ds->Locate("Grp", TVariant(1), 0)) << ds->TableName();
    EXPECT_EQ(CurrentId(*ds), 3) << ds->TableName();
    EXPECT_FALSE(ds->Locate("Name", TVariant("apple"), 0)) << ds->TableName();
    EXPECT_FALSE(ds->Locate("Grp", TVariant(2), 0)) << ds->TableName();
    EXPECT_EQ(ds->Lookup("Name", TVariant("Apricot"), "TID"), Null()) << ds->TableName();
    EXPECT_EQ(CurrentId(*ds), 3) << ds->TableName();
  }
}

TEST_F(LocateTest, FailuresRaiseAndLeaveTheCursor) {
  struct FailureCase {
    const char* fields;
    TVariant values;
    const char* message;  // part of the text, "" for any
  };
  const FailureCase cases[] = {
      {"Nope", TVariant(1), "field \"Nope\" not found"},
      {"Grp;Nope", VarArrayOf({1, 2}), "field \"Nope\" not found"},
      {"Grp", TVariant(), "TVizuDataset.PrepareAndLocate - Unsupported variant type 0"},
      {"Grp", TVariant::OfType(varLongWord, 5),
       "TVizuDataset.PrepareAndLocate - Unsupported variant type 19"},
      {"Grp;Name", VarArrayOf({VarArrayOf({1}), "x"}),
       "TVizuDataset.PrepareAndLocate - Unsupported variant type 12"},
      {"Grp", TVariant("abc"), "not a valid integer value"},
      {"Grp;Name", VarArrayOf({1}), ""},  // fewer values than fields
      {"", TVariant(1), "no key fields"},
  };
  FillCaseRows(*indexed_);
  for (const FailureCase& c : cases) {
    indexed_->Last();
    try {
      indexed_->Locate(c.fields, c.values, 0);
      ADD_FAILURE() << c.fields << " did not raise";
    } catch (const platform::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(CurrentId(*indexed_), 7) << c.fields;
    EXPECT_THROW(indexed_->Lookup(c.fields, c.values, "Name"), platform::Exception) << c.fields;
    EXPECT_EQ(CurrentId(*indexed_), 7) << c.fields;
  }
}

TEST_F(LocateTest, LocateFiresScrollEventsOnlyWhenFound) {
  FillCaseRows(*indexed_);
  int before = 0, after = 0;
  indexed_->BeforeScroll = [&](TDataSet&) { ++before; };
  indexed_->AfterScroll = [&](TDataSet&) { ++after; };
  EXPECT_FALSE(indexed_->Locate("Grp", TVariant(9), 0));
  EXPECT_EQ(before + after, 0);
  EXPECT_TRUE(indexed_->Locate("Grp", TVariant(2), 0));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(indexed_->RecNo(), 4);
}

TEST_F(LocateTest, LocateEndsAPendingEditInsteadOfDroppingIt) {
  FillCaseRows(*indexed_);
  ASSERT_TRUE(indexed_->Locate("TID", TVariant(2), 0));
  indexed_->Edit();
  indexed_->FieldByName("Code")->SetAsInteger(77);
  EXPECT_TRUE(indexed_->Locate("Code", TVariant(77), 0));
  EXPECT_EQ(indexed_->State(), dsBrowse);
  EXPECT_EQ(CurrentId(*indexed_), 2);
}

TEST_F(LocateTest, LookupAnswersValuesAndLeavesTheCursor) {
  for (TVizuZidiz* ds : Both()) {
    FillCaseRows(*ds);
    const std::string where = ds->TableName();
    ASSERT_TRUE(ds->Locate("TID", TVariant(2), 0));
    const int recNo = ds->RecNo();
    EXPECT_EQ(ds->Lookup("Grp", TVariant(1), "Name"), TVariant("banana")) << where;
    EXPECT_EQ(CurrentId(*ds), 2) << where;
    EXPECT_EQ(ds->RecNo(), recNo) << where;
    EXPECT_EQ(ds->Lookup("Name", TVariant("apple"), "TID;Grp,Name"), VarArrayOf({1, 1, "apple"}))
        << where;
    EXPECT_EQ(ds->Lookup("Name", TVariant("cherry"), "Grp"), Null()) << where;  // a null value
    // Exact and case-sensitive: neither a prefix nor another case matches.
    EXPECT_EQ(ds->Lookup("Name", TVariant("ap"), "TID"), Null()) << where;
    EXPECT_EQ(ds->Lookup("Name", TVariant("Apple"), "TID"), Null()) << where;
    EXPECT_EQ(CurrentId(*ds), 2) << where;
    EXPECT_THROW(ds->Lookup("Grp", TVariant(1), "Nope"), EDatabaseError) << where;
    EXPECT_EQ(CurrentId(*ds), 2) << where;
  }
}

TEST_F(LocateTest, LookupDuringAnEditPostsItFirst) {
  FillCaseRows(*indexed_);
  ASSERT_TRUE(indexed_->Locate("TID", TVariant(2), 0));
  indexed_->Edit();
  indexed_->FieldByName("Code")->SetAsInteger(55);
  EXPECT_EQ(indexed_->Lookup("Code", TVariant(55), "Name"), TVariant("Apricot"));
  EXPECT_EQ(indexed_->State(), dsBrowse);
  EXPECT_EQ(CurrentId(*indexed_), 2);
  EXPECT_EQ(indexed_->FieldByName("Code")->AsInteger(), 55);
}

// With n records of Grp 1 appended in falling SortKey order (the first one
// appended is the last one shown), the answer is the first one shown, with
// candidates marked (ten and more) and compared by position (below ten);
// also when the first ones are filtered out and when keys of the current
// index are equal.
TEST_F(LocateTest, CandidateCountPathsAgreeOnTheFirstRecordInTheView) {
  for (int n : {1, 2, 9, 10, 11, 40}) {
    SCOPED_TRACE("candidates " + std::to_string(n));
    const std::string name = "Grp" + std::to_string(n);
    CreateTable("L1", file_, name, IndexedDefs());
    auto ds = OpenTable("L1", file_, name);
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) {
      ids.push_back(AppendRow(*ds, {1, "x", i, 1000 - 10 * i}));
      AppendRow(*ds, {2, "y", i, 1000 - 10 * i - 5});
    }
    ds->Last();
    ASSERT_TRUE(ds->Locate("Grp", TVariant(1), 0));
    EXPECT_EQ(CurrentId(*ds), ids.back());
    ASSERT_TRUE(ds->Locate("Grp;Name", VarArrayOf({1, "x"}), 0));
    EXPECT_EQ(CurrentId(*ds), ids.back());
    if (n > 1) {
      ds->SetFilter("Code<" + std::to_string(n - 1));
      ds->SetFiltered(true);
      ASSERT_TRUE(ds->Locate("Grp", TVariant(1), 0));
      EXPECT_EQ(CurrentId(*ds), ids[size_t(n - 2)]);
      ds->SetFiltered(false);
    }
    // Equal SortKey for every candidate: the one the view shows first.
    ds->SetIndexName("Index_Name");
    ds->First();
    int32_t firstShown = 0;
    while (!ds->Eof() && firstShown == 0) {
      if (ds->FieldByName("Grp")->AsInteger() == 1) firstShown = CurrentId(*ds);
      ds->Next();
    }
    ds->Last();
    ASSERT_TRUE(ds->Locate("Grp", TVariant(1), 0));
    EXPECT_EQ(CurrentId(*ds), firstShown);
  }
}

// A view long enough that its list is kept in runs, ten or more candidates
// per value: the pass over the list with the candidates marked must answer
// the first of them the view shows, as a walk of the view does.
TEST_F(LocateTest, ManyCandidatesInALongViewAnswerTheFirstShown) {
  constexpr int kRows = 5000;
  constexpr int kGroups = 40;
  for (int i = 0; i < kRows; ++i)
    AppendRow(*indexed_, {i % kGroups, "n", i % 7, static_cast<int32_t>((i * 7919) % kRows)});
  std::vector<int32_t> firstShown(kGroups, 0);
  int32_t shownBefore = 0;
  indexed_->First();
  for (int p = 0; !indexed_->Eof(); ++p, indexed_->Next()) {
    const int32_t g = indexed_->FieldByName("Grp")->AsInteger();
    if (firstShown[size_t(g)] == 0) firstShown[size_t(g)] = CurrentId(*indexed_);
    ++shownBefore;
  }
  ASSERT_EQ(shownBefore, kRows);
  for (int g = kGroups - 1; g >= 0; --g) {
    indexed_->Last();
    ASSERT_TRUE(indexed_->Locate("Grp", TVariant(g), 0)) << g;
    EXPECT_EQ(CurrentId(*indexed_), firstShown[size_t(g)]) << g;
    // The place the dataset took is the record's own.
    const int32_t recNo = indexed_->RecNo();
    indexed_->First();
    indexed_->MoveBy(recNo - 1);
    EXPECT_EQ(CurrentId(*indexed_), firstShown[size_t(g)]) << g;
  }
  indexed_->SetFilter("Code<>0");
  indexed_->SetFiltered(true);
  ASSERT_TRUE(indexed_->Locate("Grp;Code", VarArrayOf({3, 3}), 0));
  EXPECT_EQ(indexed_->FieldByName("Grp")->AsInteger(), 3);
  EXPECT_EQ(indexed_->FieldByName("Code")->AsInteger(), 3);
}

// A handler run between the search and the move may change the list (here a
// record added in front of the found one through another dataset): the
// record found becomes current, not the one now at its former place.
TEST_F(LocateTest, ARecordAddedBeforeTheScrollMovesTheFoundRecordAlong) {
  FillCaseRows(*indexed_);
  // Code 5 only on TID 2 (Grp 2, the only one of its group).
  ASSERT_TRUE(indexed_->Locate("TID", TVariant(2), 0));
  indexed_->Edit();
  indexed_->FieldByName("Code")->SetAsInteger(5);
  indexed_->Post();
  auto other = OpenTable("L1", file_, "Indexed");
  for (const char* fields : {"Grp", "Code"}) {  // the index path, then the scan path
    SCOPED_TRACE(fields);
    indexed_->Last();
    bool added = false;
    indexed_->BeforeScroll = [&](TDataSet&) {
      if (added) return;
      added = true;
      AppendRow(*other, {9, "first", 6, -100});
    };
    ASSERT_TRUE(indexed_->Locate(fields, std::string(fields) == "Grp" ? TVariant(2) : TVariant(5),
                                 0));
    indexed_->BeforeScroll = nullptr;
    EXPECT_TRUE(added);
    EXPECT_EQ(CurrentId(*indexed_), 2);
  }
}

// The first of two conditions matches half the table, the second three
// records: the answer is the one of the three shown first that passes the
// filter.
TEST_F(LocateTest, SelectiveSecondConditionFindsTheFirstShownOfItsRecords) {
  for (TVizuZidiz* ds : Both()) {
    for (int i = 0; i < 60; ++i)
      AppendRow(*ds, {i % 2, i % 20 == 3 ? "rare" : "common", i, 600 - i});
    // "rare" with Grp 1: i = 3, 23, 43, shown in the order 43, 23, 3.
    ds->SetFilter("Code<>43");
    ds->SetFiltered(true);
    ASSERT_TRUE(ds->Locate("Grp;Name", VarArrayOf({1, "rare"}), 0)) << ds->TableName();
    EXPECT_EQ(ds->FieldByName("Code")->AsInteger(), 23) << ds->TableName();
  }
}

struct DrivingCase {
  const char* what;
  std::vector<int32_t> counts;  // -1: no index
  int32_t recordCount;
  int32_t expected;
  int32_t counted;  // conditions asked for a count
};

TEST(LocateDrivingTest, ChoosesByTheOneInTwentyRuleThenBySmallestCount) {
  const DrivingCase cases[] = {
      {"first within 1 in 20 taken at once", {5, 1, 0}, 100, 0, 1},
      {"second within 1 in 20", {50, 3, 0}, 100, 1, 2},
      {"boundary count equals N div 20", {50, 5}, 100, 1, 2},
      {"just above the boundary: smallest", {50, 6, 7}, 100, 1, 3},
      {"N div 20 rounds down", {50, 4, 0}, 99, 1, 2},
      {"smallest count, earliest of equals", {40, 30, 30}, 100, 1, 3},
      {"all counts equal the table", {100, 100}, 100, 0, 2},
      {"conditions without index never drive", {-1, 40, -1}, 100, 1, 3},
      {"no index at all", {-1, -1}, 100, -1, 2},
      {"small table: only an empty count is enough", {1, 0}, 19, 1, 2},
  };
  for (const DrivingCase& c : cases) {
    int32_t counted = 0;
    const int32_t chosen = vzChooseDrivingCondition(static_cast<int32_t>(c.counts.size()),
                                                    c.recordCount, [&](int32_t i) {
                                                      ++counted;
                                                      return c.counts[size_t(i)];
                                                    });
    EXPECT_EQ(chosen, c.expected) << c.what;
    EXPECT_EQ(counted, c.counted) << c.what;
  }
}

TEST_F(LocateTest, RecordIdPositionsInTheirThreeForms) {
  FillCaseRows(*indexed_);
  indexed_->SetFilter("Grp=1");  // shows TID 3 and 1, in this order
  indexed_->SetFiltered(true);
  indexed_->First();
  EXPECT_EQ(indexed_->GetTablePositionByID(3), 0);
  EXPECT_EQ(indexed_->GetTablePositionByID(1), 1);
  EXPECT_EQ(indexed_->GetTablePositionByID(1, true), 1);
  EXPECT_EQ(indexed_->GetTablePositionByID(1, true, true), 0);
  // An id that exists but is filtered out.
  EXPECT_EQ(indexed_->GetTablePositionByID(5), -1);
  EXPECT_EQ(indexed_->GetTablePositionByID(5, true), -1);
  EXPECT_EQ(indexed_->GetTablePositionByID(5, true, true), 4);
  // An id no record has.
  EXPECT_EQ(indexed_->GetTablePositionByID(99), -1);
  EXPECT_EQ(indexed_->GetTablePositionByID(99, true, true), -1);
  // The record-id index as the current index answers through the list.
  indexed_->SetIndexName("Index_TID");
  EXPECT_EQ(indexed_->GetTablePositionByID(3), 1);
  EXPECT_EQ(indexed_->GetTablePositionByID(5), -1);

  indexed_->FreezeVisibleRecords();
  try {
    indexed_->GetTablePositionByID(3);
    ADD_FAILURE() << "no error while frozen";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 1089);
    EXPECT_NE(std::string(e.what()).find("Cannot create visible records list"), std::string::npos);
  }
  indexed_->UnfreezeVisibleRecords(true);
  EXPECT_EQ(indexed_->GetTablePositionByID(3), 1);
}

// Random tables, views and keys: every Locate answers the first record of a
// plain walk of the view that matches, on the indexed and the plain table.
TEST_F(LocateTest, IndexAndScanPathsAgreeWithAWalkOfTheView) {
  std::mt19937 rng(13);
  auto pick = [&](int n) { return static_cast<int>(rng() % uint32_t(n)); };
  const std::vector<std::string> names = {"a", "ab", "abc", "Ab", "B", "b", "bA", "ba"};
  for (int i = 0; i < 90; ++i) {
    Row row;
    if (pick(8) != 0) row.grp = pick(4);
    if (pick(10) != 0) row.name = names[size_t(pick(int(names.size())))];
    row.code = pick(6);
    row.sortKey = pick(30);
    for (TVizuZidiz* ds : Both()) AppendRow(*ds, row);
  }
  const std::vector<std::string> filters = {"", "Grp<>2", "SortKey>=10", "Code<4 and Grp<>0"};
  const std::vector<std::string> keyFields = {"Grp",      "Name",      "Code",
                                              "Grp;Name", "Name;Code", "Code;Grp;Name"};
  struct Key {
    std::optional<int32_t> grp;
    std::optional<std::string> name;
    int32_t code = 0;
  };
  for (int q = 0; q < 240; ++q) {
    const std::string filter = filters[size_t(pick(int(filters.size())))];
    const std::string fields = keyFields[size_t(pick(int(keyFields.size())))];
    const TLocateOptions options = static_cast<TLocateOptions>(pick(4));
    Key key;
    if (pick(6) != 0) key.grp = pick(5);
    if (pick(6) != 0) {
      key.name = names[size_t(pick(int(names.size())))];
      if (options & loPartialKey) key.name = key.name->substr(0, size_t(1 + pick(2)));
    }
    key.code = pick(7);
    // The values in the order of the fields; a Null last value finds nothing.
    platform::TStringList list;
    GetStringParams(fields, list);
    std::vector<TVariant> values;
    for (int i = 0; i < list.Count(); ++i) {
      if (list[i] == "Grp") values.push_back(key.grp ? TVariant(*key.grp) : Null());
      if (list[i] == "Name") values.push_back(key.name ? TVariant(*key.name) : Null());
      if (list[i] == "Code") values.push_back(TVariant(key.code));
    }
    const bool lastNull = values.back().IsNull();
    const TVariant keyValues = values.size() == 1 ? values[0] : TVariant::ArrayOf(values);

    const auto sameText = [&](const std::string& field, const std::string& k) {
      std::string a = field, b = k;
      if (options & loCaseInsensitive) {
        for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
      }
      return (options & loPartialKey) ? a.compare(0, b.size(), b) == 0 : a == b;
    };
    for (TVizuZidiz* ds : Both()) {
      const std::string where = ds->TableName() + " query " + std::to_string(q) + " " + fields +
                                " filter '" + filter + "' options " + std::to_string(options);
      ds->SetFilter(filter);
      ds->SetFiltered(!filter.empty());
      int32_t expected = 0;
      if (!lastNull) {
        ds->First();
        while (!ds->Eof() && expected == 0) {
          bool meets = true;
          for (int i = 0; i < list.Count() && meets; ++i) {
            TField* f = ds->FieldByName(list[i]);
            if (list[i] == "Grp")
              meets = key.grp ? (!f->IsNull() && f->AsInteger() == *key.grp) : f->IsNull();
            if (list[i] == "Name")
              meets = key.name ? (!f->IsNull() && sameText(f->AsString(), *key.name)) : f->IsNull();
            if (list[i] == "Code") meets = f->AsInteger() == key.code;
          }
          if (meets) expected = CurrentId(*ds);
          ds->Next();
        }
      }
      ds->First();
      const int32_t before = ds->IsEmpty() ? 0 : CurrentId(*ds);
      const bool found = ds->Locate(fields, keyValues, options);
      ASSERT_EQ(found, expected != 0) << where;
      ASSERT_EQ(ds->IsEmpty() ? 0 : CurrentId(*ds), found ? expected : before) << where;
    }
  }
}

}  // namespace
}  // namespace dbengine::testing
