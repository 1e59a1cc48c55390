// TVizuDataset: the settings of a table dataset and what setting them does
// to an open or closed dataset, temporary tables and the progress events.

#include <tuple>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/storage/compression/Etblcompress.h"

namespace dbengine::testing {
namespace {

using DatasetSettingsTest = DatasetCoreTest;

// A plain document table with records under parents 1, 2, 1, 2, 3.
void FillDocs(const std::string& file) {
  // Fills the table with doc1..doc5 under parents 1, 2, 1, 2, 3 and SortId 0..4. The dataset
  // closes when the function returns.
  auto table = MakeDocDataset("S1", file);
  table->Open();
  const int parents[] = {1, 2, 1, 2, 3};
  for (int i = 0; i < 5; ++i) AppendDoc(*table, parents[i], "doc" + std::to_string(i + 1), i);
}

// DatabaseName and DatabaseFileName exclude each other. Setting one to a non-empty value clears
// the other, and an empty value leaves the other as it was.
TEST_F(DatasetSettingsTest, DatabaseNameAndFileNameClearEachOther) {
  struct Case {
    const char* Name;
    std::string FirstName, FirstFile;  // set in this order: name, then file
    bool NameSecond;                   // then the other one again:
    std::string Second;
    std::string WantName, WantFile;
  };
  const Case cases[] = {
      {"file clears name", "DB", "", false, "lib.QLRY", "", "lib.QLRY"},
      {"name clears file", "", "lib.QLRY", true, "DB", "DB", ""},
      {"empty file keeps name", "DB", "", false, "", "DB", ""},
      {"empty name keeps file", "", "lib.QLRY", true, "", "", "lib.QLRY"},
  };
  for (const Case& c : cases) {
    TVizuZidiz table;
    // Empty first values are skipped, so exactly one of name or file is set before the second
    // step.
    if (!c.FirstName.empty()) table.SetDatabaseName(c.FirstName);
    if (!c.FirstFile.empty()) table.SetDatabaseFileName(c.FirstFile);
    if (c.NameSecond)
      table.SetDatabaseName(c.Second);
    else
      table.SetDatabaseFileName(c.Second);
    EXPECT_EQ(table.DatabaseName(), c.WantName) << c.Name;
    EXPECT_EQ(table.DatabaseFileName(), c.WantFile) << c.Name;
  }
}

// Setting either database setting on an open dataset closes it, even when the file name is the
// same one.
TEST_F(DatasetSettingsTest, NamingTheDatabaseClosesAnOpenDataset) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  // The same file name it was opened with.
  table->SetDatabaseFileName(file_);
  EXPECT_FALSE(table->Active());
  table->Open();
  table->SetDatabaseName("Other");
  EXPECT_FALSE(table->Active());
  // The name step also clears the file name, as in the case table above.
  EXPECT_EQ(table->DatabaseFileName(), "");
}

// On an open dataset, SessionName and Exclusive throw the "open dataset" message and keep their
// old values.
TEST_F(DatasetSettingsTest, SessionNameAndExclusiveNeedAClosedDataset) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const std::string inactive = "Cannot perform this operation on an open dataset";
  EXPECT_EQ(MessageOf([&] { table->SetSessionName("S2"); }), inactive);
  EXPECT_EQ(table->SessionName(), "S1");
  EXPECT_EQ(MessageOf([&] { table->SetExclusive(true); }), inactive);
  EXPECT_FALSE(table->Exclusive());
  table->Close();
  // Exclusive can be set once the dataset is closed.
  table->SetExclusive(true);
  EXPECT_TRUE(table->Exclusive());
  // Stored only: a second dataset still opens the table.
  table->Open();
  auto second = MakeDocDataset("S1", file_);
  // Exclusive is only stored: a second dataset on the same table still opens.
  EXPECT_NO_THROW(second->Open());
}

// The table is created with a 1024 block size and clMax compression.
TEST_F(DatasetSettingsTest, BlobSettingsOfAnOpenTableAreTheTables) {
  auto session = MakeSession("S1");
  {
    TVizuZidiz maker;
    maker.SetSessionName("S1");
    maker.SetDatabaseFileName(file_);
    maker.SetTableName(kDocTable);
    maker.FieldDefs() = DocFieldDefs();
    maker.IndexDefs() = DocIndexDefs();
    maker.SetBLOBBlockSize(1024);
    maker.SetBLOBCompression(clMax);
    maker.CreateTable();
  }
  auto table = MakeDocDataset("S1", file_);
  // Before Open, a fresh dataset reports its own values, 512 and clNone.
  EXPECT_EQ(table->BLOBBlockSize(), 512);
  EXPECT_EQ(table->BLOBCompression(), clNone);
  table->Open();
  // While open, the getters report the table's values.
  EXPECT_EQ(table->BLOBBlockSize(), 1024);
  EXPECT_EQ(table->BLOBCompression(), clMax);
  table->SetBLOBBlockSize(4096);
  table->SetBLOBCompression(clFastest);
  // Setters on an open dataset are ignored.
  EXPECT_EQ(table->BLOBBlockSize(), 1024);
  EXPECT_EQ(table->BLOBCompression(), clMax);
  table->Close();
  // Ignored while open: the settings are as they were.
  EXPECT_EQ(table->BLOBBlockSize(), 512);
  EXPECT_EQ(table->BLOBCompression(), clNone);
}

TEST_F(DatasetSettingsTest, EncryptedOfAnOpenTableIsTheTables) {
  auto session = MakeSession("S1");
  CreateDocTable("S1", file_);  // encrypted
  auto table = MakeDocDataset("S1", file_);
  // Before Open, the getter reports false.
  EXPECT_FALSE(table->GetEncrypted());
  table->Open();
  // Once open, it reports the table's encrypted flag.
  EXPECT_TRUE(table->GetEncrypted());
}

TEST_F(DatasetSettingsTest, ReadOnlyOnAnOpenDatasetLeavesItClosed) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  // ReadOnly on an open dataset closes it and keeps the new value.
  table->SetReadOnly(true);
  EXPECT_FALSE(table->Active());
  EXPECT_TRUE(table->ReadOnly());
  table->Open();
  // When reopened, the dataset refuses modification.
  EXPECT_FALSE(table->CanModify());
}

TEST_F(DatasetSettingsTest, CacheEnabledIsKeptInverted) {
  TVizuZidiz table;
  // A new dataset reports the cache as enabled, and turning it off reads back as false.
  EXPECT_TRUE(table.CacheEnabled());
  table.SetCacheEnabled(false);
  EXPECT_FALSE(table.CacheEnabled());
}

TEST_F(DatasetSettingsTest, CurrentVersionIsFiveThirtyWithATrailingBlank) {
  // The string carries a trailing blank, so any comparison must include it; the size check pins
  // five characters.
  EXPECT_EQ(TVizuZidiz::CurrentVersion(), "5.30 ");
  EXPECT_EQ(TVizuZidiz::CurrentVersion().size(), 5u);
}

TEST_F(DatasetSettingsTest, FilteredOnAnOpenDatasetGoesToTheFirstMatchingRecord) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  FillDocs(file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  // Last is doc5 (parent 3), which fails the filter.
  table->Last();
  table->SetFilter("ParentID=2");
  table->SetFiltered(true);
  // Turning the filter on moves to the first match, doc2; the matches are doc2 and doc4.
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "doc2");
  EXPECT_TRUE(table->Bof());
  EXPECT_EQ(table->RecordCount(), 2);
  table->Last();
  // Turning the filter off from the filtered Last (doc4) also lands on the first record, doc1.
  table->SetFiltered(false);
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "doc1");
  EXPECT_EQ(table->RecordCount(), 5);
  // A blank filter text filters nothing.
  table->SetFilter("   ");
  table->SetFiltered(true);
  EXPECT_EQ(table->RecordCount(), 5);
}

// InMemory and Temporary exclude each other. Turning one on turns the other off, and turning one
// off leaves the other unchanged.
TEST_F(DatasetSettingsTest, InMemoryAndTemporaryExcludeEachOther) {
  struct Case {
    const char* Name;
    std::vector<std::pair<char, bool>> Steps;  // 'm': InMemory, 't': Temporary
    bool InMemory, Temporary;
  };
  const Case cases[] = {
      {"memory", {{'m', true}}, true, false},
      {"temporary", {{'t', true}}, false, true},
      {"memory clears temporary", {{'t', true}, {'m', true}}, true, false},
      {"temporary clears memory", {{'m', true}, {'t', true}}, false, true},
      {"memory off keeps temporary off", {{'m', true}, {'m', false}}, false, false},
      {"temporary off keeps memory", {{'m', true}, {'t', false}}, true, false},
  };
  for (const Case& c : cases) {
    TVizuZidiz table;
    // Steps run in order, so the last "on" step decides which flag wins.
    for (auto [what, value] : c.Steps) {
      if (what == 'm')
        table.SetInMemory(value);
      else
        table.SetTemporary(value);
    }
    EXPECT_EQ(table.InMemory(), c.InMemory) << c.Name;
    EXPECT_EQ(table.Temporary(), c.Temporary) << c.Name;
  }
}

TEST_F(DatasetSettingsTest, InMemoryOnAndOffKeepsTheRecords) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  FillDocs(file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const std::vector<std::string> before = ViewOf(*table, "Title");
  // Switching to memory on an open dataset keeps it open and moves it to the fsmInMemory store
  // with the same records.
  table->SetInMemory(true);
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->DataManager()->StoreMode(), fsmInMemory);
  EXPECT_EQ(ViewOf(*table, "Title"), before);
  AppendDoc(*table, 4, "in memory", 9);
  // Switching back keeps the dataset open and leaves the in-memory store.
  table->SetInMemory(false);
  EXPECT_TRUE(table->Active());
  EXPECT_FALSE(table->InMemory());
  EXPECT_NE(table->DataManager()->StoreMode(), fsmInMemory);
  std::vector<std::string> after = before;
  after.push_back("in memory");
  EXPECT_EQ(ViewOf(*table, "Title"), after);
  table->Close();
  // Written back to the container: another dataset reads it there.
  auto again = MakeDocDataset("S1", file_);
  again->Open();
  // The record appended while in memory reached the container file, since a new dataset sees six
  // titles.
  EXPECT_EQ(ViewOf(*again, "Title"), after);
}

// The database itself is held in memory. Switching the table's InMemory on and off must keep its
// record, which also survives a close and reopen.
TEST_F(DatasetSettingsTest, InMemorySwitchInADatabaseThatLivesInMemory) {
  auto session = MakeSession("S1");
  TVizuDatabase database;
  database.SetSessionName("S1");
  database.SetDatabaseName("MemDB");
  database.SetDatabaseFileName(dir_ / "memory.QLRY");
  database.SetInMemory(true);
  database.SetKeepConnection(true);
  database.Open();
  {
    TVizuZidiz maker;
    maker.SetSessionName("S1");
    maker.SetDatabaseName("MemDB");
    maker.SetTableName("T");
    maker.FieldDefs() = {{"Name", ftString, 10, false}};
    maker.CreateTable();
  }
  TVizuZidiz table;
  table.SetSessionName("S1");
  table.SetDatabaseName("MemDB");
  table.SetTableName("T");
  table.Open();
  // The single field gets "kept" in that field's order.
  table.AppendRecord({TVariant("kept")});
  table.SetInMemory(true);
  table.SetInMemory(false);
  ASSERT_TRUE(table.Active());
  EXPECT_EQ(ViewOf(table, "Name"), (std::vector<std::string>{"kept"}));
  table.Close();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(DatasetSettingsTest, TemporaryTableLivesInMemoryUnderAFreshName) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  TVizuZidiz table;
  table.SetSessionName("S1");
  table.SetDatabaseFileName(file_);
  table.SetAutoIndexes(true);
  table.FieldDefs() = {{"Name", ftString, 10, false}, {"N", ftInteger, 0, false}};
  table.IndexDefs() = {{"ByN", "N", 0, "", ""}};
  // The argument sets the record cache to 50.
  table.CreateTemporaryTable(50);
  // CreateTemporaryTable leaves the dataset closed and in memory with no database name. It turns
  // AutoIndexes off despite the earlier setting.
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(table.InMemory());
  EXPECT_FALSE(table.GetAutoIndexes());
  EXPECT_EQ(table.RecordCacheSetting(), 50);
  EXPECT_EQ(table.DatabaseName(), "");
  // rfind from position 0 tests that the generated name starts with "@TABLE".
  ASSERT_EQ(table.TableName().rfind("@TABLE", 0), 0u) << table.TableName();
  table.SetIndexName("ByN");
  table.Open();
  for (int n : {3, 1, 2}) {
    table.Append();
    table.FieldByName("Name")->SetAsString("n" + std::to_string(n));
    table.FieldByName("N")->SetAsInteger(n);
    table.Post();
  }
  // Appended 3, 1, 2 come back ordered by the ByN index on N.
  EXPECT_EQ(ViewOf(table, "Name"), (std::vector<std::string>{"n1", "n2", "n3"}));
  // Nothing of it reaches the container.
  TVizuZidiz lister;
  lister.SetSessionName("S1");
  lister.SetDatabaseFileName(file_);
  platform::TStringList names;
  lister.GetTableNameList(names);
  // The container still lists only the document table.
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], kDocTable);
}

TEST_F(DatasetSettingsTest, ProgressGoesToTheHandlerWithTheRunningOperation) {
  TVizuZidiz table;
  // Without a handler, DoOnProgress does nothing and does not fail.
  table.DoOnProgress(10);  // no handler: nothing happens
  std::vector<std::tuple<TVizuDataset*, double, TvzProgressProcess>> calls;
  // The handler receives the dataset, the percent and whatever process was last set by
  // SetProgressProcess.
  table.OnProgress = [&](TVizuDataset* sender, double percent, TvzProgressProcess process) {
    calls.emplace_back(sender, percent, process);
  };
  table.SetProgressProcess(vzppRestructure);
  table.DoOnProgress(42.5);
  table.SetProgressProcess(vzppAddingRecords);
  table.DoOnProgress(100);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_tuple(static_cast<TVizuDataset*>(&table), 42.5, vzppRestructure));
  EXPECT_EQ(calls[1],
            std::make_tuple(static_cast<TVizuDataset*>(&table), 100.0, vzppAddingRecords));
  // These checks pin the numeric values of the progress-process enumerators.
  EXPECT_EQ(int(vzppImport), 0);
  EXPECT_EQ(int(vzppCompactDB), 5);
  EXPECT_EQ(int(vzppChangeEncryptionDB), 8);
  EXPECT_EQ(int(vzppAddingRecords), 9);
}

// BuildAllIndexes called on one dataset reports to every dataset open on the table, each as its
// own sender.
TEST_F(DatasetSettingsTest, IndexRebuildIsReportedToEveryConnectedDataset) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  FillDocs(file_);
  auto first = MakeDocDataset("S1", file_);
  auto second = MakeDocDataset("S1", file_);
  first->Open();
  second->Open();
  struct Report {
    TVizuDataset* Sender;
    double Percent;
    bool Start, Finish;
  };
  std::vector<Report> heardFirst, heardSecond;
  first->OnBuildIndexesProgress = [&](TVizuDataset* s, double p, bool b, bool e) {
    heardFirst.push_back({s, p, b, e});
  };
  second->OnBuildIndexesProgress = [&](TVizuDataset* s, double p, bool b, bool e) {
    heardSecond.push_back({s, p, b, e});
  };
  first->BuildAllIndexes();
  // The record-id index and the three defined ones, between start and finish.
  ASSERT_EQ(heardFirst.size(), 6u);
  EXPECT_EQ(heardSecond.size(), 6u);
  EXPECT_EQ(heardFirst.front().Sender, first.get());
  EXPECT_EQ(heardSecond.front().Sender, second.get());
  EXPECT_TRUE(heardFirst.front().Start);
  EXPECT_FALSE(heardFirst.front().Finish);
  EXPECT_EQ(heardFirst.front().Percent, 0);
  EXPECT_TRUE(heardFirst.back().Finish);
  EXPECT_FALSE(heardFirst.back().Start);
  EXPECT_EQ(heardFirst.back().Percent, 100);
  for (size_t i = 1; i + 1 < heardFirst.size(); ++i) {
    EXPECT_FALSE(heardFirst[i].Start || heardFirst[i].Finish);
    // With four indexes, each middle report adds 25, so report i reads 25·i. Report 4 already
    // reads 100 without being the finish.
    EXPECT_DOUBLE_EQ(heardFirst[i].Percent, 25.0 * double(i));
  }
}

}  // namespace
}  // namespace dbengine::testing
