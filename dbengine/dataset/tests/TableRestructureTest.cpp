/*
 * Tests rebuilding a book table with RestructureTable, and compacting and re-encrypting a whole
 * database. Each test builds the table with the support helpers and takes a snapshot of its rows.
 * It then rebuilds and compares the new snapshot, the table names and the header settings with
 * what it had before. SetTableRebuildFaultHook receives the name of each write step of a rebuild.
 * Tests record those names, or throw from the hook to make a chosen step fail, and reset it to
 * nullptr after the rebuild.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/tests/RestructureTestSupport.h"

namespace dbengine {
namespace {

using testing::BookTable;
using testing::MakeSession;
using testing::SnapshotOf;
using testing::TableNames;
using testing::TableRebuildTest;

class TableRestructureTest : public TableRebuildTest {};

// The settings a table is created with and then rebuilt to. In every case here an empty Password
// goes with Encrypted false.
struct TSettings {
  bool Encrypted;
  std::string Password;
  int32_t BlockSize;
  uint8_t Compression;
};

TEST_F(TableRestructureTest, ChangesSettingsAndKeepsEveryValue) {
  struct Case {
    const char* Name;
    TSettings From, To;
  };
  // Each case changes one thing: encryption on or off, the password, or compression together with
  // a block size going from 512 to 64.
  const std::vector<Case> cases = {
      {"encrypt", {false, "", 512, 0}, {true, "new-secret", 512, 0}},
      {"decrypt", {true, "old-secret", 512, 0}, {false, "", 512, 0}},
      {"new password", {true, "old-secret", 512, 0}, {true, "other", 512, 0}},
      {"compress, small blocks", {false, "", 512, 0}, {false, "", 64, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::CreateBooks("S", file_, testing::kBooks, c.From.Encrypted, c.From.Password,
                         c.From.Compression);
    {
      auto t = BookTable("S", file_, testing::kBooks, c.From.Password);
      t->Open();
      // Seven books are appended and the last is deleted, leaving six rows while the
      // auto-increment counter stays at 7. The GetLastAutoIncValue check after the rebuild depends
      // on this.
      for (int i = 0; i < 7; ++i) testing::AppendBook(*t, i);
      // The counter stays above ids that are gone.
      t->Last();
      t->Delete();
      t->Close();
    }
    const auto before = SnapshotOf("S", file_, testing::kBooks, c.From.Password);
    ASSERT_EQ(before.size(), 6u);

    auto t = BookTable("S", file_, testing::kBooks, c.From.Password);
    // The table must be closed here. It stays closed afterwards and takes the new password, so the
    // snapshot after the rebuild is read with c.To.Password.
    t->RestructureTable(c.To.Encrypted, c.To.Password, c.To.BlockSize, c.To.Compression);
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->Password(), c.To.Password);
    EXPECT_EQ(SnapshotOf("S", file_, testing::kBooks, c.To.Password), before);
    EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});

    t->Open();
    EXPECT_EQ(t->GetEncrypted(), c.To.Encrypted);
    EXPECT_EQ(t->GetLastAutoIncValue(), 7u);
    EXPECT_EQ(t->DataManager()->Header().BLOBCompression, c.To.Compression);
    std::vector<std::string> indexes;
    for (const auto& d : t->IndexDefs()) indexes.push_back(d.Name);
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "Index_Title"), indexes.end());
    t->Close();
    // Opening with the old password plus "x" must throw. In each encrypted case that string
    // differs from the new password.
    if (c.To.Encrypted) {
      auto wrong = BookTable("S", file_, testing::kBooks, c.From.Password + "x");
      EXPECT_THROW(wrong->Open(), std::exception);
    }
  }
}

TEST_F(TableRestructureTest, BackupTakesTheFirstFreeNameAndGoesAway) {
  MakeBooks(2);
  // A table named Books_backup already exists, so the rebuild's backup takes Books_backup0. The
  // steps show that copy is deleted while the existing Books_backup is left alone.
  testing::CreateBooks("S", file_, "Books_backup");
  std::vector<std::string> steps;
  SetTableRebuildFaultHook([&](const platform::AnsiString& step) { steps.push_back(step); });
  auto t = BookTable("S", file_);
  t->RestructureTable(false, "", 64, 0);
  SetTableRebuildFaultHook(nullptr);
  EXPECT_EQ(TableNames("S", file_), (std::vector<std::string>{"Books", "Books_backup"}));
  EXPECT_NE(std::find(steps.begin(), steps.end(), "delete Books_backup0.dat"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "delete Books_backup.dat"), steps.end());
  EXPECT_EQ(SnapshotOf("S", file_).size(), 2u);
}

TEST_F(TableRestructureTest, ReportsProgressRecordByRecord) {
  MakeBooks(4);
  auto t = BookTable("S", file_);
  std::vector<double> percents;
  t->OnProgress = [&](TVizuDataset*, double percent, TvzProgressProcess process) {
    EXPECT_EQ(process, vzppRestructure);
    percents.push_back(percent);
  };
  t->RestructureTable(false, "", 128, 0);
  // With four records there is one report before the first record and one after each: 0, 25, 50,
  // 75, 100.
  EXPECT_EQ(percents, (std::vector<double>{0, 25, 50, 75, 100}));
}

// Whole-database rebuilds move every table's files as they are: each value
// reads back as it was.
TEST_F(TableRestructureTest, CompactionAndChangeOfEncryptionKeepEveryValue) {
  MakeBooks(6);
  {
    // Freed space for the compaction to drop.
    auto t = BookTable("S", file_);
    t->Open();
    t->First();
    t->Delete();
    t->Close();
  }
  const auto before = SnapshotOf("S", file_);
  session_->DropConnections();
  TVizuDatabase db;
  db.SetSessionName("S");
  db.SetDatabaseName("maintained");
  db.SetDatabaseFileName(file_);
  platform::AnsiString log;
  // CompactDatabase answers false on failure and puts the reason in log, which the failure message
  // prints.
  EXPECT_TRUE(db.CompactDatabase(log)) << log;
  EXPECT_TRUE(testing::SameRows(SnapshotOf("S", file_), before));
  session_->DropConnections();
  ASSERT_TRUE(db.ChangeEncryption("db-secret"));
  db.Open();
  // The table is opened through the database named "maintained", which db opened after
  // ChangeEncryption.
  auto t = std::make_unique<TVizuZidiz>();
  t->SetSessionName("S");
  t->SetDatabaseName("maintained");
  t->SetTableName(testing::kBooks);
  t->Open();
  EXPECT_TRUE(testing::SameRows(testing::Snapshot(*t), before));
  t->Close();
  db.Close();
}

TEST_F(TableRestructureTest, RefusesAnOpenOrBusyTable) {
  MakeBooks(1);
  auto t = BookTable("S", file_);
  t->Open();
  try {
    t->RestructureTable();
    FAIL() << "restructured an open table";
  } catch (const std::exception& e) {
    // t holds the table open, so it gets "table is opened". The second object is not open itself
    // but still finds the table in use, so it gets "Table is busy".
    EXPECT_STREQ(e.what(), "Error in TVizuDataset.InternalRestructureTable - table is opened.");
  }
  auto other = BookTable("S", file_);
  try {
    other->RestructureTable();
    FAIL() << "restructured a busy table";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TVizuDataSet.InternalRestructureTable - Table is busy, table Books");
  }
  t->Close();
  EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
}

// Every step that writes is made to fail in turn: before the new table
// takes the old one's place the old table is left whole, with its old
// settings; a failure once it has (deleting the old copy) leaves the new
// table whole.
TEST_F(TableRestructureTest, AFaultAtEachWriteLeavesTheOldTableWhole) {
  MakeBooks(3);
  std::vector<std::string> engineLog;
  SetEngineLogSink([&](const std::string& line) { engineLog.push_back(line); });
  const auto original = SnapshotOf("S", file_);
  std::vector<std::string> steps;
  SetTableRebuildFaultHook([&](const platform::AnsiString& step) { steps.push_back(step); });
  {
    // A dry run on a copy counts the steps.
    auto copy = BookTable("S", file_);
    // The count is taken on a copy named Counted, so Books is not touched while its steps are
    // counted.
    copy->CopyTable("Counted", "");
    auto counted = BookTable("S", file_, "Counted");
    counted->RestructureTable(false, "", 64, 1);
    counted->DeleteTable();
  }
  SetTableRebuildFaultHook(nullptr);
  ASSERT_GE(steps.size(), 12u);
  // swapped is the index of the first step that deletes Counted's backup. A fault before it must
  // fail the restructure; a fault at or after it must not.
  size_t swapped = 0;  // the first step after the new table took the name
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].rfind("delete Counted_backup", 0) == 0 && swapped == 0) swapped = i;
  ASSERT_GT(swapped, 0u);

  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("fault at step " + std::to_string(k) + ": " + steps[k]);
    size_t at = 0;
    // at counts the hook's calls and throws at call k. This relies on Books taking the same steps
    // in the same order as Counted did.
    SetTableRebuildFaultHook([&](const platform::AnsiString& step) {
      if (at++ == k) throw platform::EStreamError("injected write failure at " + step);
    });
    engineLog.clear();
    auto t = BookTable("S", file_);
    bool failed = false;
    try {
      t->RestructureTable(false, "", 64, 1);
    } catch (const std::exception& e) {
      failed = true;
      EXPECT_EQ(std::string(e.what()).rfind("Error in TVizuDataset.RestructureTable - ", 0), 0u)
          << e.what();
    }
    SetTableRebuildFaultHook(nullptr);
    // Failure is expected exactly when the fault comes before the swap.
    EXPECT_EQ(failed, k < swapped);
    if (failed) {
      EXPECT_EQ(SnapshotOf("S", file_), original);
      EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
    } else {
      // Rows match the original either way, since only block size and compression changed. The
      // leftover tables are deleted so that the next k starts from Books alone.
      EXPECT_EQ(SnapshotOf("S", file_), original);
      // The old copy that could not be deleted is all that is left over.
      EXPECT_EQ(engineLog.size(), 1u);
      for (const auto& name : TableNames("S", file_))
        if (name != "Books") BookTable("S", file_, name)->DeleteTable();
    }
  }
  SetEngineLogSink(nullptr);
  auto t = BookTable("S", file_);
  // A final encrypting rebuild shows that nothing left by the faults blocks a later restructure.
  t->RestructureTable(true, "pw", 512, 0);
  EXPECT_EQ(SnapshotOf("S", file_, "Books", "pw"), original);
  EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
}

}  // namespace
}  // namespace dbengine
