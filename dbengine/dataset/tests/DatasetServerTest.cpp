// The table dataset driven the way the library server drives it: document
// tables of a container file opened by file name, table and password, index
// search, filters, edits, BLOB streams, flushes, several sessions.

#include <atomic>
#include <thread>

#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

using ServerRoadTest = DatasetCoreTest;

// A full round trip through one dataset: append, FindKey by TID, edit fields and the Doc BLOB,
// Post and flush. A second dataset opened after the first is destroyed then reads it all back.
TEST_F(ServerRoadTest, OpenFindEditBlobPostFlushAndReadBack) {
  auto session = MakeSession("S1");
  CreateDocTable("S1", file_);
  const std::string body(5000, 'x');
  // The TID returned by AppendDoc is the key used by both FindKey calls, before and after
  // reopening.
  int32_t second = 0;
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    EXPECT_EQ(table->RecordCount(), 0);
    AppendDoc(*table, 0, "root", 1);
    second = AppendDoc(*table, 12, "second", 1);
    AppendDoc(*table, 12, "third", 2);
    ASSERT_TRUE(table->FindKey({TVariant(second)}));
    EXPECT_EQ(table->FieldByName("Title")->AsString(), "second");
    table->Edit();
    table->FieldByName("Title")->SetAsString("renamed");
    table->FieldByName("ModifyUser")->SetAsInteger(7);
    WriteBlob(*table, "Doc", body);
    table->Post();
    table->FlushBuffers();
    // The BLOB must read back intact within the same dataset straight after the flush.
    EXPECT_TRUE(ReadBlob(*table, "Doc") == body);
    table->Close();
  }
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  EXPECT_EQ(table->RecordCount(), 3);
  ASSERT_TRUE(table->FindKey({TVariant(second)}));
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "renamed");
  EXPECT_EQ(table->FieldByName("ModifyUser")->AsInteger(), 7);
  EXPECT_TRUE(ReadBlob(*table, "Doc") == body);
  // Adjunct was never written, so it must read as null and not as an empty body.
  EXPECT_TRUE(table->FieldByName("Adjunct")->IsNull());
  // A failed FindKey must not move the cursor; the next check relies on it staying on the "second"
  // record.
  EXPECT_FALSE(table->FindKey({TVariant(999)}));
  EXPECT_EQ(table->FieldByName("TID")->AsInteger(), second);  // cursor stays
}

// A compound filter on ParentID and Deleted. Records appended while it is active join the view
// only if they match.
TEST_F(ServerRoadTest, FilterOnParentAndDeletedShowsTheLivingChildren) {
  auto session = MakeSession("S1");
  CreateDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  AppendDoc(*table, 12, "a", 1);
  // Deleted=1 keeps "b" out, and "c" has parent 13, so the view is "a" and "d".
  AppendDoc(*table, 12, "b", 2, /*deleted=*/1);
  AppendDoc(*table, 13, "c", 1);
  AppendDoc(*table, 12, "d", 3);
  table->SetFilter("ParentID=12 and Deleted<>1");
  table->SetFiltered(true);
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_EQ(ViewOf(*table, "Title"), (std::vector<std::string>{"a", "d"}));
  // A record appended to the view comes in; one that fails the filter does not.
  AppendDoc(*table, 12, "e", 4);
  AppendDoc(*table, 14, "f", 1);
  EXPECT_EQ(ViewOf(*table, "Title"), (std::vector<std::string>{"a", "d", "e"}));
  // The server's "last sibling" question.
  table->Last();
  EXPECT_EQ(table->FieldByName("SortId")->AsInteger(), 4);
  table->SetFiltered(false);
  // Unfiltered, all six records return, including the ones that failed the filter.
  EXPECT_EQ(table->RecordCount(), 6);
}

// Posting ModifyUser=0 drops each record out of the ModifyUser=5 view, so the cursor falls onto
// the next match. The loop therefore never calls Next and ends at Eof after three edits. The cap
// of 20 stops it if records fail to leave.
TEST_F(ServerRoadTest, ClearingMarksWalksAViewThatRecordsLeaveOnPost) {
  auto session = MakeSession("S1");
  CreateDocTable("S1", file_);
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    // ModifyUser is 5 for odd i (1, 3, 5) and 6 otherwise, giving three of seven.
    for (int i = 0; i < 7; ++i) AppendDoc(*table, 1, "n" + std::to_string(i), i, 0, i % 2 ? 5 : 6);
  }
  auto table = MakeDocDataset("S1", file_, "Index_ModifyUser");
  table->Open();
  table->SetFilter("ModifyUser=5");
  table->SetFiltered(true);
  EXPECT_EQ(table->RecordCount(), 3);
  table->First();
  int edits = 0;
  while (!table->Eof() && edits < 20) {
    table->Edit();
    table->FieldByName("ModifyUser")->SetAsInteger(0);
    table->Post();
    ++edits;
  }
  EXPECT_EQ(edits, 3);
  EXPECT_EQ(table->RecordCount(), 0);
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 7);
  table->SetFilter("ModifyUser=0");
  table->SetFiltered(true);
  // Exactly the three edited records now match ModifyUser=0.
  EXPECT_EQ(table->RecordCount(), 3);
}

// Two threads, each with its own session and dataset, append and edit records in the same
// container file. Afterwards one dataset checks every record and BLOB.
TEST_F(ServerRoadTest, TwoSessionsOnTwoThreadsShareOneContainer) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreateDocTable("S1", file_);
  constexpr int kRounds = 15;
  // Atomic because both workers increment it concurrently.
  std::atomic<int> failures{0};
  auto worker = [&](const std::string& sessionName, int parent) {
    try {
      auto table = MakeDocDataset(sessionName, file_);
      table->Open();
      for (int i = 0; i < kRounds; ++i) {
        // Each worker writes only under its own parent, so the two record sets can be told apart
        // afterwards.
        const int32_t id = AppendDoc(*table, parent, "t", i);
        if (!table->FindKey({TVariant(id)})) {
          ++failures;
          continue;
        }
        table->Edit();
        table->FieldByName("Title")->SetAsString(sessionName + "-" + std::to_string(i));
        // The body length 700+i and the letter 'a'+parent let the final pass tie each BLOB to its
        // record.
        WriteBlob(*table, "Doc", std::string(700 + i, char('a' + parent)));
        table->Post();
        table->FlushBuffers();
        if (ReadBlob(*table, "Doc").size() != size_t(700 + i)) ++failures;
      }
      table->SetFilter("ParentID=" + std::to_string(parent));
      table->SetFiltered(true);
      // The ParentID filter counts only this worker's records, kRounds each.
      if (table->RecordCount() != kRounds) ++failures;
      table->Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      ++failures;
    }
  };
  std::thread a(worker, "S1", 1);
  std::thread b(worker, "S2", 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);

  auto table = MakeDocDataset("S1", file_);
  table->Open();
  // Both workers' records must survive: 2 × 15 = 30.
  EXPECT_EQ(table->RecordCount(), 2 * kRounds);
  table->First();
  while (!table->Eof()) {
    const int parent = table->FieldByName("ParentID")->AsInteger();
    const std::string title = table->FieldByName("Title")->AsString();
    EXPECT_EQ(title.substr(0, 2), parent == 1 ? "S1" : "S2");
    const std::string body = ReadBlob(*table, "Doc");
    // The title is session-round, so "S1-7" gives substr(3) = "7". For parent 1 that means a body
    // of 707 'b' characters.
    const int i = std::stoi(title.substr(3));
    EXPECT_TRUE(body == std::string(700 + i, char('a' + parent))) << title;
    table->Next();
  }
}

// One session edits a record while another deletes a record before it: the
// table moves its last record into the freed number, and the edit must still
// land on the record it started from.
TEST_F(ServerRoadTest, PostAndDeleteActOnTheShownRecordAfterAnotherSessionDeleted) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreateDocTable("S1", file_);
  auto mine = MakeDocDataset("S1", file_);
  auto other = MakeDocDataset("S2", file_);
  mine->Open();
  std::vector<int32_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(AppendDoc(*mine, 1, "r" + std::to_string(i), i));
  other->Open();

  // Edit the fourth record; the other session deletes the second one.
  ASSERT_TRUE(mine->FindKey({TVariant(ids[3])}));
  mine->Edit();
  mine->FieldByName("Title")->SetAsString("edited");
  // The other session deletes ids[1] between mine's Edit and Post, so per the comment above,
  // ids[5] moves into the freed record number.
  ASSERT_TRUE(other->FindKey({TVariant(ids[1])}));
  other->Delete();
  mine->Post();
  // After the Post, the cursor must still show ids[3].
  EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), ids[3]);
  ASSERT_TRUE(other->FindKey({TVariant(ids[3])}));
  EXPECT_EQ(other->FieldByName("Title")->AsString(), "edited");
  // ids[5] must keep its own title; the edit must not have landed on the record moved into the
  // freed slot.
  ASSERT_TRUE(other->FindKey({TVariant(ids[5])}));
  EXPECT_EQ(other->FieldByName("Title")->AsString(), "r5");

  // Delete while the other session deleted a record before the shown one.
  ASSERT_TRUE(mine->FindKey({TVariant(ids[4])}));
  ASSERT_TRUE(other->FindKey({TVariant(ids[0])}));
  other->Delete();
  mine->Delete();
  // Only ids[4] may go; ids[2], ids[3] and ids[5] remain.
  EXPECT_EQ(IdsOf(*other), (std::vector<int32_t>{ids[2], ids[3], ids[5]}));

  // The shown record was deleted by the other session: the post refuses.
  ASSERT_TRUE(mine->FindKey({TVariant(ids[5])}));
  mine->Edit();
  mine->FieldByName("Title")->SetAsString("lost");
  ASSERT_TRUE(other->FindKey({TVariant(ids[5])}));
  other->Delete();
  // Once the shown record itself is gone, Post throws rather than writing anywhere. Cancel then
  // leaves the edit.
  EXPECT_THROW(mine->Post(), platform::Exception);
  mine->Cancel();
  EXPECT_EQ(IdsOf(*mine), (std::vector<int32_t>{ids[2], ids[3]}));
}

// A second dataset with an empty or wrong password must fail to open. It must stay closed and be
// registered with neither of the first dataset's managers.
TEST_F(ServerRoadTest, ASecondDatasetNeedsTheTablePassword) {
  auto s1 = MakeSession("S1");
  CreateDocTable("S1", file_);
  auto first = MakeDocDataset("S1", file_);
  first->Open();
  AppendDoc(*first, 1, "x", 1);
  // Each literal is copied into a std::string so it can be passed as the password.
  for (const std::string wrong : {"", "wrong"}) {
    auto second = MakeDocDataset("S1", file_, "Index_TID", wrong);
    EXPECT_THROW(second->Open(), platform::Exception) << wrong;
    EXPECT_FALSE(second->Active());
    EXPECT_EQ(second->DataManager(), nullptr);
    ASSERT_NE(first->DatabaseManager(), nullptr);
    EXPECT_FALSE(first->DatabaseManager()->HasDataset(second.get()));
    EXPECT_FALSE(first->DataManager()->HasDataset(second.get()));
  }
  auto right = MakeDocDataset("S1", file_);
  right->Open();
  EXPECT_EQ(right->RecordCount(), 1);
}

TEST_F(ServerRoadTest, FailedOpensLeaveTheDatasetClosedAndRegisteredNowhere) {
  auto s1 = MakeSession("S1");
  CreateDocTable("S1", file_);
  // The global manager count before any attempt; a failed open must not change it.
  const int managers = vzDataManagerCount();
  struct Case {
    const char* name;
    std::string table, index, password, message;
  };
  // Each case carries the exact message Open must throw for its cause.
  const std::vector<Case> cases = {
      {"missing table", "NoSuchTable", "", kDocPassword,
       "TVizuDataset.OpenTable - table \"NoSuchTable\" does not exist."},
      {"wrong password", kDocTable, "", "bad", "TVizuDataset.OpenTable - invalid password."},
      {"unknown index", kDocTable, "Index_Nope", kDocPassword,
       "TVizuDataSet.InternalOpen - Invalid index name 'Index_Nope'"},
  };
  for (const Case& c : cases) {
    auto table = MakeDocDataset("S1", file_, c.index, c.password);
    table->SetTableName(c.table);
    try {
      table->Open();
      ADD_FAILURE() << c.name << ": opened";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    EXPECT_FALSE(table->Active()) << c.name;
    EXPECT_EQ(table->DataManager(), nullptr) << c.name;
    EXPECT_EQ(table->DatabaseManager(), nullptr) << c.name;
    EXPECT_EQ(vzDataManagerCount(), managers) << c.name;
    // The dataset can be used again once the cause is gone.
    table->SetTableName(kDocTable);
    table->SetIndexName("Index_TID");
    table->SetPassword(kDocPassword);
    table->Open();
    EXPECT_TRUE(table->Active()) << c.name;
  }
}

}  // namespace
}  // namespace dbengine::testing
