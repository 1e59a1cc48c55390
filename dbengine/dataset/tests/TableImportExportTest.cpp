/*
 * Tests that move records between tables of one container: adding records from another dataset in
 * each add mode, importing a table from a data source, and exporting a table through a callback
 * that creates the target. Each test builds its tables in the container `file_` under session "S"
 * through the `TableRebuildTest` helpers. It then checks the result through snapshots, field
 * order, index definitions, the text log and the exact exception messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/dataset/tests/DataSetBaseTestSupport.h"
#include "dbengine/dataset/tests/RestructureTestSupport.h"

namespace dbengine {
namespace {

using testing::AppendBook;
using testing::BookTable;
using testing::TableRebuildTest;
using testing::TTableSnapshot;

// The fixture adds two helpers to the `TableRebuildTest` base (which provides `file_`, `MakeBooks`
// and the book tables): one builds a table of any layout, the other reads a table's field order.
class TableImportExportTest : public TableRebuildTest {
 protected:
  // A table of the test's container with these fields and indexes.
  std::unique_ptr<TVizuZidiz> MakeTable(const std::string& name, TFieldDefs fields,
                                        TIndexDefs indexes = {}) {
    // The book table's definitions are overwritten before `CreateTable`, so the new table has only
    // the given fields and indexes; callers open it themselves.
    auto t = BookTable("S", file_, name);
    t->FieldDefs() = std::move(fields);
    t->IndexDefs() = std::move(indexes);
    t->CreateTable();
    return t;
  }

  // Names come in definition order, so comparing two lists also checks that the field order
  // matches.
  std::vector<std::string> FieldNames(TDataSet& t) {
    std::vector<std::string> names;
    for (const TFieldDef& d : t.FieldDefs()) names.push_back(d.Name);
    return names;
  }
};

// Every record of a snapshot without its id, in id order.
std::vector<std::map<std::string, std::string>> WithoutIds(const TTableSnapshot& s) {
  std::vector<std::map<std::string, std::string>> out;
  // The pair is bound by value, so erasing "TID" changes only the copy, never the snapshot passed
  // in.
  for (auto [id, row] : s) {
    row.erase("TID");
    out.push_back(row);
  }
  return out;
}

// ---- add records ------------------------------------------------------------------------------

TEST_F(TableImportExportTest, AddRecordsFromAnEmptySourcePostsNothing) {
  // The target gets two books; "Empty" is created with the book layout but no records.
  MakeBooks(2);
  testing::CreateBooks("S", file_, "Empty");
  auto source = BookTable("S", file_, "Empty");
  source->Open();
  auto t = BookTable("S", file_);
  t->Open();
  std::vector<std::pair<double, TvzProgressProcess>> calls;
  t->OnProgress = [&](TVizuDataset*, double percent, TvzProgressProcess process) {
    calls.emplace_back(percent, process);
  };
  // The log starts non-empty, so the check below shows that `AddRecords` clears it even when
  // nothing is added.
  platform::AnsiString log = "stale";
  EXPECT_TRUE(t->AddRecords(source.get(), arAppend, log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(t->RecordCount(), 2);
  // Even with nothing to add, exactly one progress call arrives, at 100 percent.
  EXPECT_EQ(calls, (std::vector<std::pair<double, TvzProgressProcess>>{{100, vzppAddingRecords}}));
}

TEST_F(TableImportExportTest, AddRecordsUpdatesTheRecordsOfTheSameId) {
  struct Case {
    TAddRecordsMode Mode;
    std::vector<int32_t> Ids;
    int32_t NextId;
  };
  // `arUpdate` only rewrites target records whose id is in the source (1 and 3, since 2 is
  // deleted). `arAppendUpdate` also adds the source's record 2 under its own id. In both cases the
  // next id is 4.
  for (const Case& c : {Case{arUpdate, {1, 3}, 4}, Case{arAppendUpdate, {1, 2, 3}, 4}}) {
    SCOPED_TRACE(int(c.Mode));
    // Each round starts from three fresh books, because the previous round deleted both tables.
    MakeBooks(3);
    {
      auto t = BookTable("S", file_);
      // "Src" is copied before id 2 is deleted from the target, so the source still holds ids 1, 2
      // and 3, each with a changed title.
      t->CopyTable("Src", "");
      auto src = BookTable("S", file_, "Src");
      src->Open();
      src->First();
      while (!src->Eof()) {
        src->Edit();
        src->FieldByName("Title")->SetAsString("New " + src->FieldByName("TID")->AsString());
        // A value above 32 bits shows that 64-bit integers come through whole.
        src->FieldByName("Big")->SetAsLargeInt(int64_t(1) << 62);
        src->Post();
        src->Next();
      }
    }
    auto t = BookTable("S", file_);
    t->Open();
    ASSERT_TRUE(t->Locate("TID", TVariant(2), 0));
    t->Delete();  // id 2 is gone; the counter stays at 3
    auto src = BookTable("S", file_, "Src");
    src->Open();
    platform::AnsiString log;
    EXPECT_TRUE(t->AddRecords(src.get(), c.Mode, log)) << log;
    std::vector<int32_t> ids;
    t->First();
    while (!t->Eof()) {
      ids.push_back(t->FieldByName("TID")->AsInteger());
      EXPECT_EQ(t->FieldByName("Title")->AsString(), "New " + t->FieldByName("TID")->AsString());
      EXPECT_EQ(t->FieldByName("Big")->AsLargeInt(), int64_t(1) << 62);
      t->Next();
    }
    EXPECT_EQ(ids, c.Ids);
    // A record stored under an old id does not lower the counter.
    AppendBook(*t, 9);
    // The counter was at 3 before the add, so the new book gets 4 in both modes, even though id 3
    // was written from the source.
    EXPECT_EQ(t->FieldByName("TID")->AsInteger(), c.NextId);
    t->Close();
    src->Close();
    t->DeleteTable();
    src->DeleteTable();
  }
}

TEST_F(TableImportExportTest, AddRecordsNeedsAnOpenTableAndAnAutoIncForUpdates) {
  MakeBooks(1);
  // "Plain" has no AutoInc field, so the update modes have no id to match records by.
  MakeTable("Plain", {{"Title", ftString, 40, false}});
  auto source = BookTable("S", file_, "Plain");
  source->Open();
  auto t = BookTable("S", file_);
  platform::AnsiString log;
  try {
    // The target was never opened; that refusal comes first, before the mode is considered.
    t->AddRecords(source.get(), arAppend, log);
    ADD_FAILURE() << "added to a closed table";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Error in TVizuDataset.InternalAddRecords - table is not opened.");
  }
  t->Open();
  for (TAddRecordsMode mode : {arUpdate, arAppendUpdate}) {
    try {
      t->AddRecords(source.get(), mode, log);
      ADD_FAILURE() << "updated without an AutoInc field";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(),
                   "TVizuDataset.InternalAddRecords - AutoInc field in source dataset not found. "
                   "Use arReplace or arAppend mode");
    }
  }
}

TEST_F(TableImportExportTest, AddRecordsAppendsWithNewIdsOrReplacesWithTheSourceIds) {
  MakeBooks(4);
  struct Case {
    TAddRecordsMode Mode;
    std::vector<int32_t> Ids;
  };
  for (const Case& c : {Case{arAppend, {1, 2, 3, 4, 5, 6}}, Case{arReplace, {1, 2, 3, 4}}}) {
    SCOPED_TRACE(int(c.Mode));
    testing::CreateBooks("S", file_, "Target");
    auto t = BookTable("S", file_, "Target");
    t->Open();
    // The target starts with two books of its own, which take ids 1 and 2.
    AppendBook(*t, 20);
    AppendBook(*t, 21);
    auto from = BookTable("S", file_);
    from->Open();
    // The source shows a later record first: ids come from the source.
    from->Last();
    // Deleting the last book leaves the source with three records, ids 1 to 3.
    from->Delete();
    platform::AnsiString log;
    EXPECT_TRUE(t->AddRecords(from.get(), c.Mode, log)) << log;
    const TTableSnapshot after = testing::Snapshot(*t);
    std::vector<int32_t> ids;
    for (const auto& [id, row] : after) ids.push_back(id);
    if (c.Mode == arReplace) {
      // Replace drops the target's own books and keeps the source's ids and values.
      EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
      EXPECT_TRUE(WithoutIds(after) == WithoutIds(testing::Snapshot(*from)));
    } else {
      // Append keeps the target's two books and gives the three added records the next ids, 3 to
      // 5.
      EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
      // Every value whole: 64-bit numbers, wide text, BCD digits, BLOBs.
      auto rows = WithoutIds(after);
      // The target's own two rows are removed, so the rest can be compared row for row with the
      // source.
      rows.erase(rows.begin(), rows.begin() + 2);
      EXPECT_TRUE(rows == WithoutIds(testing::Snapshot(*from)));
    }
    from->Close();
    t->Close();
    t->DeleteTable();
    // The source itself is back to four records for the next round.
    auto restore = BookTable("S", file_);
    restore->Open();
    AppendBook(*restore, 3);
    restore->Close();
  }
}

// ---- import -----------------------------------------------------------------------------------

TEST_F(TableImportExportTest, ImportBuildsTheTableAndMovesEveryValue) {
  MakeBooks(5);
  // The snapshot is taken before the import, for comparison with the imported copy.
  const TTableSnapshot before = testing::SnapshotOf("S", file_);
  auto from = BookTable("S", file_);
  from->Open();
  TDataSource source;
  source.SetDataSet(from.get());
  auto t = BookTable("S", file_, "Copy");
  platform::AnsiString log;
  // The source's index definitions are passed along, which is why "Index_Title" is expected on the
  // copy.
  EXPECT_TRUE(t->ImportTable(&source, &from->IndexDefs(), log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_TRUE(t->Active());
  // BCD fields are made float fields; everything else keeps its type and
  // every value whole.
  EXPECT_EQ(t->FieldByName("Price")->DataType(), ftFloat);
  t->First();
  // The tolerance allows for the digits a double cannot hold after the BCD value becomes a float.
  EXPECT_NEAR(t->FieldByName("Price")->AsFloat(), 1234567890123.4567, 1e-3);
  // Price is removed from both snapshots, because its float text cannot equal the BCD text.
  auto without = [](TTableSnapshot s) {
    for (auto& [id, row] : s) row.erase("Price");
    return s;
  };
  EXPECT_TRUE(testing::SameRows(without(testing::Snapshot(*t)), without(before)));
  EXPECT_EQ(FieldNames(*t), FieldNames(*from));
  EXPECT_GE(t->FindIndexDef("Index_Title"), 0);
  t->Close();
}

TEST_F(TableImportExportTest, ImportCutsLongNamesAndSkipsWhatItCannotStore) {
  // 300 characters is over the 253-character limit, so the import must shorten this name.
  const std::string longName(300, 'n');
  // A dataset of another kind than the engine's tables.
  testing::TMemDataSet from({{"ID", ftInteger, 0, false},
                             {"ParentID", ftInteger, 0, false},
                             {longName, ftInteger, 0, false}});
  auto& r = from.AddRecord();
  from.SetInt(r, 0, 7);
  from.SetInt(r, 1, 8);
  from.SetInt(r, 2, 9);
  from.Open();
  // As such a dataset describes a field the engine cannot store.
  from.FieldDefs()[0].DataType = static_cast<TFieldType>(13);
  TDataSource source;
  source.SetDataSet(&from);
  // "ByPare" is on a kept field and must survive with its options; "ById" is on the field that
  // gets skipped.
  TIndexDefs indexes = {{"ByParent", "ParentID", ixUnique | ixNonMaintained, "", ""},
                        {"ById", "ID", 0, "", ""},
                        {"", "ParentID", 0, "", ""}};
  auto t = BookTable("S", file_, "Imported");
  platform::AnsiString log;
  // The import returns false because its log reports problems, even though a table is built.
  EXPECT_FALSE(t->ImportTable(&source, &indexes, log));
  const std::string cut(253, 'n');
  // The log has one line per problem, in this order: the skipped field, the shortened name, then
  // the index that used the skipped field.
  EXPECT_EQ(log, "Field type not supported! FieldName = ID. Field skipped.\r\n"
                 "Field name longer than 253 chars is not supported! FieldName = " + cut +
                     " is truncated.\r\n"
                     "Index contains skipped field! IndexName = ById. Index skipped.\r\n");
  EXPECT_EQ(FieldNames(*t), (std::vector<std::string>{"ParentID", cut}));
  // A skipped "ID" does not take the index on "ParentID" with it.
  ASSERT_GE(t->FindIndexDef("ByParent"), 0);
  // The unique option of the surviving index is carried over.
  EXPECT_EQ(t->IndexDefs()[size_t(t->FindIndexDef("ByParent"))].Options & ixUnique, ixUnique);
  t->First();
  EXPECT_EQ(t->FieldByName("ParentID")->AsInteger(), 8);
  EXPECT_EQ(t->FieldByName(cut)->AsInteger(), 9);
  t->Close();
  from.Close();
}

TEST_F(TableImportExportTest, ImportOfNothingStorableCreatesNoTable) {
  MakeTable("Source", {{"A", ftInteger, 0, false}, {"B", ftString, 10, false}});
  auto from = BookTable("S", file_, "Source");
  from->Open();
  // Every field gets the type the engine cannot store, so no field is left to build a table from.
  for (TFieldDef& d : from->FieldDefs()) d.DataType = static_cast<TFieldType>(13);
  TDataSource source;
  source.SetDataSet(from.get());
  auto t = BookTable("S", file_, "Imported");
  platform::AnsiString log;
  try {
    t->ImportTable(&source, nullptr, log);
    ADD_FAILURE() << "imported";
  } catch (const std::exception& e) {
    // The exception comes after the log has already recorded that all fields were skipped.
    EXPECT_STREQ(e.what(), "Cannot create table without fields");
  }
  EXPECT_NE(log.find("All fields in table were skipped, so table is also skipped.\r\n"),
            std::string::npos);
  // The failed import leaves no table behind.
  EXPECT_FALSE(t->GetExists());
}

TEST_F(TableImportExportTest, ImportAndExportRefuseMissingSources) {
  MakeBooks(1);
  TDataSource empty;
  auto t = BookTable("S", file_, "X");
  platform::AnsiString log;
  // Each case pairs a call with the exact message it must throw. A null data source and a data
  // source without a dataset are refused separately, by both the import and the export.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { t->ImportTable(nullptr, nullptr, log); },
       "Error in TVizuDataset.ImportTable - dataSource 0 pointer."},
      {[&] { t->ImportTable(&empty, nullptr, log); },
       "Error in TVizuDataset.ImportTable - dataSet 0 pointer."},
      {[&] { BookTable("S", file_)->ExportTable(nullptr, nullptr, {}, log); },
       "Error in TVizuDataset.ExportTable - dataSource 0 pointer."},
      {[&] { BookTable("S", file_)->ExportTable(&empty, nullptr, {}, log); },
       "Error in TVizuDataset.ExportTable - dataSet 0 pointer."},
  };
  for (const auto& [run, message] : cases) {
    try {
      run();
      ADD_FAILURE() << message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// ---- export -----------------------------------------------------------------------------------

TEST_F(TableImportExportTest, ExportPutsTheLastFieldFirstAndMovesEveryRecord) {
  // Two indexes are defined: one on the 64-bit field, and one on two fields that ignores case.
  auto abc = MakeTable("ABC", {{"A", ftInteger, 0, false}, {"B", ftLargeint, 0, false},
                               {"C", ftWideString, 20, false}},
                       {{"ByB", "B", 0, "", ""}, {"ByAC", "A;C", ixCaseInsensitive, "", ""}});
  abc->Open();
  for (int i = 0; i < 3; ++i) {
    abc->Append();
    abc->FieldByName("A")->SetAsInteger(i);
    abc->FieldByName("B")->SetAsLargeInt((int64_t(1) << 50) + i);
    // Each wide value is a character outside the 16-bit range (a surrogate pair) followed by 'x',
    // 'y' or 'z'.
    abc->FieldByName("C")->SetAsWideString(u"\U0001F600" + std::u16string(1, char16_t(u'x' + i)));
    abc->Post();
  }
  abc->Close();

  auto target = BookTable("S", file_, "Out");
  TDataSource out;
  out.SetDataSet(target.get());
  platform::AnsiString log;
  auto from = BookTable("S", file_, "ABC");
  // The callback creates the target table after the export has filled in its definitions; the
  // source table is opened only for the export.
  EXPECT_TRUE(from->ExportTable(&out, &target->IndexDefs(), [&] { target->CreateTable(); }, log,
                                true))
      << log;
  // The export closes the source table again.
  EXPECT_FALSE(from->Active());
  // The last field, "C", comes first in the target; the others keep their order.
  EXPECT_EQ(FieldNames(*target), (std::vector<std::string>{"C", "A", "B"}));
  std::vector<std::string> indexes;
  for (const auto& d : target->IndexDefs()) indexes.push_back(d.Name);
  // On the target, the index on "B" goes by the name "B", while "ByAC" keeps its name.
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "B"), indexes.end());
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "ByAC"), indexes.end());
  ASSERT_TRUE(target->Active());
  target->First();
  for (int i = 0; i < 3; ++i, target->Next()) {
    EXPECT_EQ(target->FieldByName("A")->AsInteger(), i);
    EXPECT_EQ(target->FieldByName("B")->AsLargeInt(), (int64_t(1) << 50) + i);
    EXPECT_EQ(target->FieldByName("C")->AsWideString(),
              u"\U0001F600" + std::u16string(1, char16_t(u'x' + i)));
  }
}

TEST_F(TableImportExportTest, ExportSaysWhenTheTargetCannotBeMade) {
  MakeBooks(1);
  auto target = BookTable("S", file_, "Out");
  TDataSource out;
  out.SetDataSet(target.get());
  platform::AnsiString log;
  auto from = BookTable("S", file_);
  // The create callback throws, so the export returns false instead of passing the exception on.
  EXPECT_FALSE(from->ExportTable(
      &out, nullptr, [] { throw platform::Exception("no room"); }, log));
  // The log gets a line break and a fixed message; the exception's own text ("no room") is not
  // added.
  EXPECT_EQ(log, "\r\nTable cannot be created!");
  EXPECT_FALSE(from->Active());
}

}  // namespace
}  // namespace dbengine
