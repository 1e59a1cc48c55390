// Direct inserts: records added through the dataset's own buffer, outside
// the framework's record buffers.

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

// The fixture's dataset is open over an empty plain table in session S1. DirectAdd starts a direct
// insert, writes ParentID and Title only, and posts it, so each call adds exactly one record and
// leaves SortId and the other integer fields unwritten.
class DirectInsertTest : public OpenDocDatasetTest {
 protected:
  void DirectAdd(int32_t parent, const std::string& title) {
    ds_->DirectInsert();
    ds_->FieldByName("ParentID")->SetAsInteger(parent);
    ds_->FieldByName("Title")->SetAsString(title);
    ds_->DirectPost();
  }
};

// Ids run 1, 2, 3 in call order. Direct posts and framework appends therefore draw on one
// record-id counter, and the Index_TID view lists them in that order.
TEST_F(DirectInsertTest, AddsRecordsThatTheViewShows) {
  // Into an empty view and beside framework appends.
  DirectAdd(3, "first");
  EXPECT_EQ(ds_->State(), dsBrowse);
  EXPECT_EQ(ds_->RecordCount(), 1);
  AppendDoc(*ds_, 4, "framework", 0);
  DirectAdd(5, "third");
  EXPECT_EQ(ViewOf(*ds_, "Title"), (std::vector<std::string>{"first", "framework", "third"}));
  EXPECT_EQ(IdsOf(*ds_), (std::vector<int32_t>{1, 2, 3}));
  // Fields left unwritten are null, not zeros.
  ds_->Last();
  EXPECT_TRUE(ds_->FieldByName("SortId")->IsNull());
  EXPECT_EQ(ds_->FieldByName("ParentID")->AsInteger(), 5);
  // Another dataset sees them.
  auto other = MakeDocDataset("S1", file_);
  other->Open();
  EXPECT_EQ(other->RecordCount(), 3);
}

// Three ways of dropping a begun direct insert are checked here: Cancel, a second DirectInsert
// that starts over, and Close followed by Open. Only the records that reached a post remain.
TEST_F(DirectInsertTest, CancelCloseAndRestartDropTheRecordBegun) {
  AppendDoc(*ds_, 1, "kept", 0);
  ds_->DirectInsert();
  ds_->FieldByName("Title")->SetAsString("dropped");
  ds_->Cancel();
  EXPECT_EQ(ds_->State(), dsBrowse);
  EXPECT_FALSE(ds_->DirectInsertRunning());
  EXPECT_EQ(ViewOf(*ds_, "Title"), (std::vector<std::string>{"kept"}));

  ds_->DirectInsert();
  ds_->FieldByName("Title")->SetAsString("dropped too");
  ds_->DirectInsert();  // starts over
  ds_->FieldByName("Title")->SetAsString("second");
  ds_->DirectPost();
  EXPECT_EQ(ViewOf(*ds_, "Title"), (std::vector<std::string>{"kept", "second"}));

  // A direct insert still running at Close is never posted, so the count after reopening is still
  // 2.
  ds_->DirectInsert();
  ds_->Close();
  ds_->Open();
  EXPECT_EQ(ds_->RecordCount(), 2);
  // DirectPost without a direct insert does nothing.
  ds_->DirectPost();
  EXPECT_EQ(ds_->RecordCount(), 2);
}

// The refused DirectPost breaks the unique ByTitle index but keeps the direct insert running. The
// same record can then be corrected and posted without calling DirectInsert again.
TEST_F(DirectInsertTest, AKeyViolationKeepsTheDirectInsert) {
  ds_->AddIndex("ByTitle", "Title", ixUnique);
  AppendDoc(*ds_, 1, "same", 0);
  ds_->DirectInsert();
  ds_->FieldByName("Title")->SetAsString("same");
  EXPECT_THROW(ds_->DirectPost(), platform::Exception);
  EXPECT_TRUE(ds_->DirectInsertRunning());
  ds_->FieldByName("Title")->SetAsString("other");
  ds_->DirectPost();
  EXPECT_EQ(ds_->RecordCount(), 2);
}

// On a closed dataset DirectInsert throws, and no direct insert is left running afterwards.
TEST_F(DirectInsertTest, ARefusedStartChangesNothing) {
  ds_->Close();
  EXPECT_THROW(ds_->DirectInsert(), platform::Exception);
  EXPECT_FALSE(ds_->DirectInsertRunning());
}

}  // namespace
}  // namespace dbengine::testing
