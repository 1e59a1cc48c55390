// The dataset base driven through a small in-memory dataset: open and close,
// navigation, the editing sequences, key edits, required fields, resync,
// bookmarks, filtering, field lookup, calculated fields, error handlers and
// data links.

#include "dbengine/dataset/DataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/dataset/DataLink.h"
#include "dbengine/dataset/tests/DataSetBaseTestSupport.h"

namespace dbengine {
namespace {

using testing::TMemDataSet;

// Fields: ID integer, Title string(20, required), Body memo.
TFieldDefs Defs() {
  // Title is required and 20 wide; Body is a memo, a BLOB, so it takes no bytes in TMemDataSet's
  // data area.
  return {{"ID", ftInteger, 0, false}, {"Title", ftString, 20, true}, {"Body", ftMemo, 0, false}};
}

// A dataset of n records with ID 10, 20, ... and Title "t1", "t2", ...
std::unique_ptr<TMemDataSet> MakeDataSet(int n) {
  auto ds = std::make_unique<TMemDataSet>(Defs());
  // The ID field (10, 20, ...) differs from each record's internal id (1, 2, ...), which is what
  // bookmarks carry.
  for (int i = 1; i <= n; ++i) {
    auto& r = ds->AddRecord();
    ds->SetInt(r, 0, i * 10);
    ds->SetText(r, 1, "t" + std::to_string(i));
  }
  return ds;
}

// Records the dataset's events into one list beside the hook log.
void TraceEvents(TMemDataSet& ds) {
  // Each event appends its own name to the same Log the hooks write to, so the order of events and
  // hooks together can be checked.
  auto trace = [&ds](const char* name) {
    return [&ds, name](TDataSet&) { ds.Log.push_back(name); };
  };
  ds.BeforeOpen = trace("BeforeOpen");
  ds.AfterOpen = trace("AfterOpen");
  ds.BeforeClose = trace("BeforeClose");
  ds.AfterClose = trace("AfterClose");
  ds.BeforeInsert = trace("BeforeInsert");
  ds.AfterInsert = trace("AfterInsert");
  ds.BeforeEdit = trace("BeforeEdit");
  ds.AfterEdit = trace("AfterEdit");
  ds.BeforePost = trace("BeforePost");
  ds.AfterPost = trace("AfterPost");
  ds.BeforeCancel = trace("BeforeCancel");
  ds.AfterCancel = trace("AfterCancel");
  ds.BeforeDelete = trace("BeforeDelete");
  ds.AfterDelete = trace("AfterDelete");
  ds.BeforeScroll = trace("BeforeScroll");
  ds.AfterScroll = trace("AfterScroll");
  ds.OnNewRecord = trace("OnNewRecord");
}

// The entries of the log that are events or the named hooks, in order.
std::vector<std::string> Only(const std::vector<std::string>& log,
                              const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  for (const auto& e : log) {
    // Event names are recognised by their Before or After prefix or as OnNewRecord; hook entries
    // survive only when listed in keep.
    if (std::find(keep.begin(), keep.end(), e) != keep.end() ||
        (e.rfind("Before", 0) == 0 || e.rfind("After", 0) == 0 || e == "OnNewRecord")) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<int> WalkForward(TMemDataSet& ds) {
  std::vector<int> ids;
  // The loop stops once Next sets Eof, leaving the cursor on the last record.
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  return ids;
}

TEST(DataSetTest, OpenAndCloseRunTheirEventsAroundTheCursorHooks) {
  auto ds = MakeDataSet(2);
  TraceEvents(*ds);
  ds->Open();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->State(), dsBrowse);
  // Opening fetches the first record through InternalFirst and one GetRecord(next); AfterScroll
  // follows AfterOpen.
  EXPECT_EQ(Only(ds->Log, {"InternalOpen", "InternalFirst", "GetRecord(next)"}),
            (std::vector<std::string>{"BeforeOpen", "InternalOpen", "InternalFirst",
                                      "GetRecord(next)", "AfterOpen", "AfterScroll"}));
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  ds->Log.clear();
  ds->Close();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->State(), dsInactive);
  // Only the close events surround InternalClose; no scroll events occur.
  EXPECT_EQ(Only(ds->Log, {"InternalClose"}),
            (std::vector<std::string>{"BeforeClose", "InternalClose", "AfterClose"}));
  // Default fields go with the cursor.
  EXPECT_EQ(ds->FieldCount(), 0);
}

TEST(DataSetTest, AFailedOpenClosesTheCursorAgainAndStaysInactive) {
  auto ds = MakeDataSet(1);
  ds->FailOpen = true;
  EXPECT_THROW(ds->Open(), platform::Exception);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->State(), dsInactive);
  // No events are traced here; the log shows the base closing the cursor after InternalOpen
  // raised.
  EXPECT_EQ(ds->Log, (std::vector<std::string>{"InternalOpen", "InternalClose"}));
  ds->FailOpen = false;
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "t1");
}

TEST(DataSetTest, AFailureWhileClosingAFailedOpenGoesToTheEngineLog) {
  std::vector<std::string> logged;
  // The sink captures engine log messages for the rest of the test.
  SetEngineLogSink([&](const std::string& m) { logged.push_back(m); });
  auto ds = MakeDataSet(1);
  ds->SetName("Docs");
  ds->FailOpen = true;
  ds->FailClose = true;
  try {
    ds->Open();
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "open refused");  // the cause, not the follow-up
  }
  // The sink is reset before logged goes out of scope, so later messages cannot reach it.
  SetEngineLogSink(nullptr);
  // The follow-up close failure is logged with the dataset's name as prefix instead of replacing
  // the open error.
  EXPECT_EQ(logged, (std::vector<std::string>{"Docs: close refused"}));
  EXPECT_FALSE(ds->Active());
  ds->FailClose = false;
}

TEST(DataSetTest, OperationsOnAClosedDatasetRaise) {
  auto ds = MakeDataSet(1);
  // Each of these checks that the dataset is open before doing anything.
  EXPECT_THROW(ds->First(), EDatabaseError);
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  EXPECT_THROW(ds->RecordCount(), EDatabaseError);
  ds->SetName("Docs");
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    // Once named, the dataset prefixes its messages with the name and a colon.
    EXPECT_STREQ(e.what(), "Docs: Cannot perform this operation on a closed dataset");
  }
  ds->Open();
  EXPECT_THROW(ds->CheckInactive(), EDatabaseError);
}

TEST(DataSetTest, FirstNextLastPriorWalkEveryRecordAndSetBofEof) {
  auto ds = MakeDataSet(4);
  ds->Open();
  EXPECT_EQ(WalkForward(*ds), (std::vector<int>{10, 20, 30, 40}));
  // Next at the end keeps the last record.
  EXPECT_TRUE(ds->Eof());
  // Next on the last record sets Eof, and the last record stays shown.
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 40);

  std::vector<int> back;
  for (ds->Last(); !ds->Bof(); ds->Prior()) back.push_back(ds->FieldByName("ID")->AsInteger());
  EXPECT_EQ(back, (std::vector<int>{40, 30, 20, 10}));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(ds->Position, -1);  // Prior from the first puts the cursor before it
  EXPECT_EQ(ds->RecordCount(), 4);
}

TEST(DataSetTest, MoveByAnswersTheDistanceActuallyMoved) {
  struct Case {
    int start;  // 1-based record to start on
    int distance;
    int moved;
    int id;
    bool bof, eof;
  };
  // Each case starts on a 1-based record of four and checks the distance returned. From record 1,
  // MoveBy(10) can only go 3 steps, to ID 40, and sets Eof. From record 4, MoveBy(-10) goes -3 to
  // ID 10 and sets Bof. A distance of 0 moves nothing and sets neither flag.
  const Case cases[] = {
      {1, 2, 2, 30, false, false},   {1, 10, 3, 40, false, true}, {4, -2, -2, 20, false, false},
      {4, -10, -3, 10, true, false}, {2, 0, 0, 20, false, false},
  };
  for (const Case& c : cases) {
    auto ds = MakeDataSet(4);
    ds->Open();
    // From the first record, start - 1 steps reach the starting record.
    ds->MoveBy(c.start - 1);
    EXPECT_EQ(ds->MoveBy(c.distance), c.moved) << c.start << " " << c.distance;
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), c.id);
    EXPECT_EQ(ds->Bof(), c.bof);
    EXPECT_EQ(ds->Eof(), c.eof);
  }
}

TEST(DataSetTest, AnEmptyDatasetIsAtBothEndsAndNavigationDoesNothing) {
  auto ds = MakeDataSet(0);
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  // On an empty dataset every GetRecord returns grEOF, so these calls change nothing.
  ds->Next();
  ds->Prior();
  ds->Last();
  EXPECT_TRUE(ds->IsEmpty());
  // With no active record, fields read as null and strings as empty.
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "");
  EXPECT_TRUE(ds->GetBookmark().empty());
  try {
    ds->Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    // The dataset has no name here, so the message has no prefix.
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
}

TEST(DataSetTest, EditAndPostWriteTheRecordTheActiveBufferNames) {
  auto ds = MakeDataSet(3);
  TraceEvents(*ds);
  ds->Open();
  ds->Next();
  ds->Log.clear();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_FALSE(ds->Modified());
  ds->FieldByName("Title")->SetAsString("changed");
  EXPECT_TRUE(ds->Modified());
  // Something moved the concrete cursor meanwhile: the post must still
  // write record 2.
  ds->Position = 0;
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  // InternalSetToRecord comes before InternalPost because the base moves the concrete cursor back
  // to the edited record by its bookmark, and InternalPost writes Records[Position].
  EXPECT_EQ(Only(ds->Log, {"InternalEdit", "InternalSetToRecord", "InternalPost"}),
            (std::vector<std::string>{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost",
                                      "InternalSetToRecord", "InternalPost", "AfterPost"}));
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "changed");
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 20);
  ds->First();
  // Record 1 was untouched; the change went to record 2.
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "t1");
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "changed");
}

TEST(DataSetTest, NothingIsFetchedBetweenTheStartOfAnEditAndItsEnd) {
  // Pending values of a concrete dataset (BLOB streams) would not survive a
  // fetch, so field writes, calculated fields, bookmarks and the record
  // number must not cause one.
  auto ds = MakeDataSet(3);
  // The calculated field is persistent, so it exists before Open and survives Close.
  TField* calc = ds->AddField(CreateField("Calc", ftInteger, 0, fkCalculated));
  ds->OnCalcFields = [&](TDataSet&) { calc->SetAsInteger(1); };
  ds->Open();
  ds->Next();
  for (int insert = 0; insert < 2; ++insert) {
    ds->Log.clear();
    // The first pass edits record 2, and the second inserts.
    insert ? ds->Insert() : ds->Edit();
    ds->FieldByName("ID")->SetAsInteger(5);
    ds->FieldByName("Title")->SetAsString("x");
    auto stream = ds->CreateBlobStream(ds->FieldByName("Body"), bmWrite);
    stream->WriteBuffer("b", 1);
    stream.reset();
    ds->GetBookmark();
    ds->RecNo();
    ds->FieldByName("Body")->AsString();
    // Any GetRecord entry in the log would mean a fetch happened during the edit.
    EXPECT_EQ(std::count_if(ds->Log.begin(), ds->Log.end(),
                            [](const std::string& e) { return e.rfind("GetRecord", 0) == 0; }),
              0)
        << insert;
    ds->Post();
  }
  // Three records plus the one insert; the edit added none.
  EXPECT_EQ(ds->RecordCount(), 4);
}

TEST(DataSetTest, CancelDropsTheEditAndShowsTheStoredRecordAgain) {
  auto ds = MakeDataSet(2);
  TraceEvents(*ds);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Title")->SetAsString("scratch");
  ds->Log.clear();
  ds->Cancel();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Only(ds->Log, {"InternalCancel"}),
            (std::vector<std::string>{"BeforeCancel", "InternalCancel", "AfterCancel"}));
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "t1");
  // The active buffer holds the first record again, matched by internal id.
  EXPECT_EQ(ds->Records[0].Id, ds->ActiveId());
}

TEST(DataSetTest, EditOnAnEmptyDatasetInsertsAndReadOnlyRefusesChanges) {
  auto ds = MakeDataSet(0);
  ds->Open();
  // Edit on an empty dataset turns into an insert.
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  ds->ReadOnlyData = true;
  EXPECT_FALSE(ds->CanModify());
  // Each call raises before the state changes, so the dataset stays in browse mode.
  for (auto op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append}) {
    try {
      (ds.get()->*op)();
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
    }
    EXPECT_EQ(ds->State(), dsBrowse);
  }
}

TEST(DataSetTest, InsertAndAppendInitialiseTheRecordRunOnNewRecordAndPost) {
  for (bool append : {false, true}) {
    auto ds = MakeDataSet(2);
    TraceEvents(*ds);
    // This handler replaces the traced OnNewRecord but logs the same name, keeping the expected
    // sequence.
    ds->OnNewRecord = [&](TDataSet& d) {
      ds->Log.push_back("OnNewRecord");
      d.FieldByName("Title")->SetAsString("default");
    };
    ds->Open();
    ds->Log.clear();
    append ? ds->Append() : ds->Insert();
    EXPECT_EQ(ds->State(), dsInsert);
    // OnNewRecord's values do not count as a modification.
    EXPECT_FALSE(ds->Modified());
    // Both start with BeforeInsert and BeforeScroll before the record buffer is initialised;
    // Append then moves the cursor to the end with InternalLast.
    std::vector<std::string> expected{"BeforeInsert", "BeforeScroll", "InternalInitRecord"};
    if (append) expected.push_back("InternalLast");
    for (const char* s : {"InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll"}) {
      expected.push_back(s);
    }
    EXPECT_EQ(Only(ds->Log, {"InternalInitRecord", "InternalInsert", "InternalLast"}), expected)
        << append;
    EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
    EXPECT_EQ(ds->FieldByName("Title")->AsString(), "default");
    ds->FieldByName("ID")->SetAsInteger(99);
    ds->Log.clear();
    ds->Post();
    // An insert post needs no repositioning, so InternalSetToRecord does not appear.
    EXPECT_EQ(Only(ds->Log, {"InternalSetToRecord", "InternalPost"}),
              (std::vector<std::string>{"BeforePost", "InternalPost", "AfterPost"}));
    // The cursor shows the new record.
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 99);
    EXPECT_EQ(ds->RecordCount(), 3);
    // TMemDataSet appends every posted insert, so the last stored record is the one shown.
    EXPECT_EQ(ds->Records.back().Id, ds->ActiveId());
  }
}

TEST(DataSetTest, CancellingAnInsertGoesBackToTheRecordShownBefore) {
  for (bool append : {false, true}) {
    auto ds = MakeDataSet(3);
    ds->Open();
    ds->Next();
    append ? ds->Append() : ds->Insert();
    ds->FieldByName("Title")->SetAsString("new");
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 3);
    // Whether the new record was inserted or appended, cancelling shows record 2 again, and the
    // one after it is still 30.
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 20) << append;
    ds->Next();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 30);
  }
  // On an empty dataset a cancelled insert leaves it empty.
  auto ds = MakeDataSet(0);
  ds->Open();
  ds->Insert();
  ds->Cancel();
  EXPECT_TRUE(ds->IsEmpty());
}

TEST(DataSetTest, AFailingOnNewRecordGivesTheNewRecordUp) {
  auto ds = MakeDataSet(2);
  ds->OnNewRecord = [](TDataSet&) { throw platform::Exception("no defaults"); };
  ds->Open();
  ds->Next();
  EXPECT_THROW(ds->Insert(), platform::Exception);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 20);
  // The base undoes the half-made insert through InternalCancel before the exception leaves
  // Insert.
  EXPECT_NE(std::find(ds->Log.begin(), ds->Log.end(), "InternalCancel"), ds->Log.end());
}

TEST(DataSetTest, RequiredFieldsMustHaveAValueBeforeThePost) {
  auto ds = MakeDataSet(1);
  ds->Open();
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(5);
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message uses the field name while no display label is set.
    EXPECT_STREQ(e.what(), "Field 'Title' must have a value");
  }
  // The failed post keeps the insert.
  EXPECT_EQ(ds->State(), dsInsert);
  // The failed post stored no record.
  EXPECT_EQ(ds->RecordCount(), 1);
  ds->FieldByName("Title")->SetDisplayLabel("Titel");
  // Clear makes the field null again, so the same check fails, this time naming the label.
  ds->FieldByName("Title")->Clear();
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Titel' must have a value");
  }
  ds->FieldByName("Title")->SetAsString("x");
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetTest, DeleteRemovesTheRecordAndShowsItsNeighbour) {
  auto ds = MakeDataSet(3);
  TraceEvents(*ds);
  ds->Open();
  ds->Next();
  ds->Log.clear();
  ds->Position = 2;  // the cursor moved; the delete must still take record 2
  ds->Delete();
  // The base puts the concrete cursor back on record 2 with InternalSetToRecord before
  // InternalDelete erases Records[Position].
  EXPECT_EQ(Only(ds->Log, {"InternalSetToRecord", "InternalDelete"}),
            (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "InternalSetToRecord",
                                      "InternalDelete", "AfterDelete", "AfterScroll"}));
  // The record after the deleted one is shown.
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 30);
  ds->Delete();  // the last one: its predecessor is shown
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(DataSetTest, DeleteDuringAnInsertCancelsIt) {
  auto ds = MakeDataSet(2);
  ds->Open();
  ds->Insert();
  // Delete during an insert cancels it, so no stored record is removed.
  ds->Delete();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetTest, CheckBrowseModePostsAModifiedRecordAndCancelsAnUntouchedOne) {
  auto ds = MakeDataSet(3);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Title")->SetAsString("kept");
  ds->Next();  // navigation ends the edit through CheckBrowseMode
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 20);
  // Byte 4 of the first record's data is the first byte of Title, just after the 4-byte ID, so the
  // edit was posted.
  EXPECT_EQ(ds->Records[0].Data[4], 'k');
  ds->Log.clear();
  ds->Edit();
  // An edit with no change is cancelled, not posted.
  ds->CheckBrowseMode();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_NE(std::find(ds->Log.begin(), ds->Log.end(), "InternalCancel"), ds->Log.end());
  EXPECT_EQ(std::find(ds->Log.begin(), ds->Log.end(), "InternalPost"), ds->Log.end());
}

TEST(DataSetTest, KeyEditEndsThroughPostKeyBuffer) {
  struct Case {
    const char* how;
    bool commit;
  };
  // Post, CheckBrowseMode and navigation end the key edit by committing the key buffer; Cancel and
  // Delete end it without committing.
  for (const Case& c : {Case{"Post", true}, Case{"Cancel", false}, Case{"CheckBrowseMode", true},
                        Case{"Delete", false}, Case{"Next", true}}) {
    auto ds = MakeDataSet(2);
    ds->Open();
    ds->EnterKeyEdit();
    EXPECT_EQ(ds->State(), dsSetKey);
    ds->Log.clear();
    const std::string how = c.how;
    if (how == "Post") ds->Post();
    if (how == "Cancel") ds->Cancel();
    if (how == "CheckBrowseMode") ds->CheckBrowseMode();
    if (how == "Delete") ds->Delete();
    if (how == "Next") ds->Next();
    EXPECT_EQ(ds->State(), dsBrowse) << how;
    EXPECT_EQ(ds->LastKeyCommit, c.commit) << how;
    // PostKeyBuffer runs exactly once, whichever way the key edit ends.
    EXPECT_EQ(std::count(ds->Log.begin(), ds->Log.end(),
                         c.commit ? "PostKeyBuffer(true)" : "PostKeyBuffer(false)"),
              1)
        << how;
    // Nothing was written.
    EXPECT_EQ(ds->RecordCount(), 2);
  }
}

TEST(DataSetTest, PostOutsideAnEditRaises) {
  auto ds = MakeDataSet(1);
  ds->Open();
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  ds->Cancel();  // nothing to cancel: no effect
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSetTest, ResyncExactRaisesWhenTheRecordIsGoneAndPlainResyncFindsANeighbour) {
  auto ds = MakeDataSet(3);
  ds->Open();
  ds->Next();
  ds->Position = 5;  // the cursor stands nowhere
  try {
    // rmExact needs the current record. GetRecord(current) finds Position outside the three
    // records, and the base reports that as not found.
    ds->Resync(rmExact);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
  ds->Position = 1;
  // Position 1 is the second record, ID 20.
  ds->Resync(rmExact | rmCenter);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 20);
  // The shown record disappears behind the dataset's back.
  ds->Records.erase(ds->Records.begin() + 1);
  // GetRecord cannot find the shown id any more, so Position stays 1, which now holds ID 30.
  ds->Resync(0);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 30);
  ds->Records.clear();
  // With no records GetRecord returns grEOF, and the dataset becomes empty.
  ds->Resync(0);
  EXPECT_TRUE(ds->IsEmpty());
}

TEST(DataSetTest, RecNoAndSetRecNoGoThroughTheHooks) {
  auto ds = MakeDataSet(4);
  ds->Open();
  EXPECT_EQ(ds->RecNo(), 1);
  // SetRecNo(3) sets Position 2 and resyncs exactly there, showing ID 30.
  ds->SetRecNo(3);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 30);
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_THROW(ds->SetRecNo(9), EDatabaseError);  // resync finds no record there
}

TEST(DataSetTest, BookmarksComeBackToTheirRecord) {
  auto ds = MakeDataSet(4);
  ds->Open();
  ds->MoveBy(2);
  const TBookmark mark = ds->GetBookmark();
  // A bookmark is the record's 4-byte internal id.
  ASSERT_EQ(mark.size(), 4u);
  EXPECT_EQ(ds->BookmarkSize(), 4);
  ds->First();
  const TBookmark first = ds->GetBookmark();
  ds->GotoBookmark(mark);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 30);
  EXPECT_TRUE(ds->BookmarkValid(mark));
  EXPECT_FALSE(ds->BookmarkValid(TBookmark{}));
  EXPECT_EQ(ds->CompareBookmarks(mark, mark), 0);
  // Bookmarks compare by current position, so the first record comes before the third.
  EXPECT_EQ(ds->CompareBookmarks(first, mark), -1);
  EXPECT_EQ(ds->CompareBookmarks(mark, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark{}, TBookmark{}), 0);
  // A record moved in the order keeps its bookmark.
  std::rotate(ds->Records.begin(), ds->Records.begin() + 2, ds->Records.end());
  ds->First();
  ds->GotoBookmark(mark);
  // The rotation made ID 30 the first record; GotoBookmark still finds it by id.
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 30);
  // A bookmark of a deleted record fails with the resync's message.
  ds->Records.erase(ds->Records.begin());
  EXPECT_FALSE(ds->BookmarkValid(mark));
  // The missing id moves Position to -1, where the exact fetch of the current record fails.
  EXPECT_THROW(ds->GotoBookmark(mark), EDatabaseError);
}

TEST(DataSetTest, OnFilterRecordChoosesTheVisibleRecordsInTheFilterState) {
  auto ds = MakeDataSet(6);
  std::vector<TDataSetState> states;
  ds->OnFilterRecord = [&](TDataSet& d, bool& accept) {
    states.push_back(d.State());
    accept = d.FieldByName("ID")->AsInteger() % 20 == 0;
  };
  ds->Open();
  EXPECT_EQ(WalkForward(*ds).size(), 6u);
  EXPECT_TRUE(states.empty());  // not filtered: the handler is not asked
  ds->SetFiltered(true);
  EXPECT_TRUE(ds->Filtered());
  // SetFiltered moves to the first record, and the handler rejects ID 10, so 20 is shown.
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 20);
  EXPECT_EQ(WalkForward(*ds), (std::vector<int>{20, 40, 60}));
  std::vector<int> back;
  // Walking backwards visits the same accepted records.
  for (ds->Last(); !ds->Bof(); ds->Prior()) back.push_back(ds->FieldByName("ID")->AsInteger());
  EXPECT_EQ(back, (std::vector<int>{60, 40, 20}));
  ASSERT_FALSE(states.empty());
  // Every handler call ran in dsFilter, and the state is back to browse afterwards.
  EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](auto s) { return s == dsFilter; }));
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->SetFiltered(false);
  EXPECT_EQ(WalkForward(*ds).size(), 6u);
  // Filter text and options are only stored and read back here; the filtering above came from
  // OnFilterRecord.
  ds->SetFilter("ID > 3");
  ds->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(ds->Filter(), "ID > 3");
  EXPECT_EQ(ds->FilterOptions(), foCaseInsensitive);
}

TEST(DataSetTest, FieldsAreFoundByNameWithoutRegardToCase) {
  auto ds = MakeDataSet(1);
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), 3);
  // Names match without regard to case, and Fields is indexed from 0.
  EXPECT_EQ(ds->FieldByName("title"), ds->Fields(1));
  EXPECT_EQ(ds->FieldByName("TITLE")->FieldNo(), 2);
  EXPECT_EQ(ds->FindField("iD"), ds->Fields(0));
  EXPECT_EQ(ds->FindField("missing"), nullptr);
  // FieldByNumber takes the 1-based physical field number.
  EXPECT_EQ(ds->FieldByNumber(3), ds->Fields(2));
  EXPECT_EQ(ds->Fields(2)->Index(), 2);
  EXPECT_TRUE(ds->Fields(2)->IsBlob());
  EXPECT_TRUE(ds->Fields(1)->Required());
  EXPECT_EQ(ds->Fields(1)->Size(), 20);
  ds->SetName("Docs");
  try {
    ds->FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Docs: Field 'Nope' not found");
  }
  std::vector<TField*> list;
  // The list is split at semicolons with surrounding spaces ignored; it keeps the order of the
  // text and matches names without case.
  ds->GetFieldList(list, "body; ID");
  EXPECT_EQ(list, (std::vector<TField*>{ds->Fields(2), ds->Fields(0)}));
  // One unknown name makes the whole lookup raise.
  EXPECT_THROW(ds->GetFieldList(list, "ID;Nope"), EDatabaseError);
}

TEST(DataSetTest, FieldDefsUpdateOfAClosedDatasetOpensOnlyForTheDefinitions) {
  auto ds = MakeDataSet(1);
  // The definitions get filled (InternalInitFieldDefs writes no log entry) while InternalOpen
  // never runs; the base still calls InternalClose.
  ds->FieldDefsUpdate();
  EXPECT_FALSE(ds->Active());
  ASSERT_EQ(ds->FieldDefs().size(), 3u);
  EXPECT_EQ(ds->FieldDefs()[1].Name, "Title");
  EXPECT_EQ(ds->Log, (std::vector<std::string>{"InternalClose"}));
}

TEST(DataSetTest, CalculatedFieldsLiveInTheirAreaAndFollowEdits) {
  auto ds = MakeDataSet(2);
  TField* twice = ds->AddField(CreateField("Twice", ftInteger, 0, fkCalculated));
  ds->OnCalcFields = [&](TDataSet& d) {
    EXPECT_EQ(d.State(), dsCalcFields);
    if (!d.FieldByName("ID")->IsNull()) {
      twice->SetAsInteger(d.FieldByName("ID")->AsInteger() * 2);
    }
  };
  ds->Open();
  // Default data fields come first, the calculated one after them.
  ASSERT_EQ(ds->FieldCount(), 4);
  // Default data fields are created on Open and come before the persistent calculated field.
  EXPECT_EQ(ds->Fields(3), twice);
  // A calculated field has no physical field, so its number is -1.
  EXPECT_EQ(twice->FieldNo(), -1);
  // The 5 bytes are TMemDataSet's calculated slot: one presence byte followed by the field's
  // 4-byte integer.
  EXPECT_EQ(ds->CalcFieldsSize(), 5);
  EXPECT_EQ(twice->AsInteger(), 20);
  ds->Next();
  EXPECT_EQ(twice->AsInteger(), 40);
  ds->Edit();
  ds->FieldByName("ID")->SetAsInteger(7);
  // Changing ID during the edit recalculates at once: 7 * 2 = 14.
  EXPECT_EQ(twice->AsInteger(), 14);
  ds->Cancel();
  // Cancel shows the stored record again, recalculated from ID 20.
  EXPECT_EQ(twice->AsInteger(), 40);
  ds->Close();
  // The persistent calculated field stays, the default ones go.
  EXPECT_EQ(ds->FieldCount(), 1);
  // Field names must be unique without regard to case.
  EXPECT_THROW(ds->AddField(CreateField("twice", ftInteger, 0, fkCalculated)), EDatabaseError);
}

TEST(DataSetTest, PersistentDataFieldsMustMatchTheirDefinitions) {
  auto ds = MakeDataSet(1);
  // A persistent data field must match a definition by name.
  ds->AddField(CreateField("Nope", ftInteger, 0));
  try {
    ds->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nope' not found");
  }
  EXPECT_FALSE(ds->Active());
  auto typed = MakeDataSet(1);
  typed->AddField(CreateField("ID", ftString, 5));
  try {
    typed->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    // A field that matches by name must also have the defined type.
    EXPECT_STREQ(e.what(), "Type mismatch for field 'ID', expecting: String actual: Integer");
  }
  auto good = MakeDataSet(1);
  good->AddField(CreateField("title", ftString, 20));
  good->Open();
  ASSERT_EQ(good->FieldCount(), 1);
  // The persistent field binds to the definition named Title despite its lowercase name and takes
  // its physical number 2; no default fields are made.
  EXPECT_EQ(good->Fields(0)->FieldNo(), 2);
  EXPECT_EQ(good->Fields(0)->AsString(), "t1");
}

TEST(DataSetTest, OnValidateSeesTheValueAboutToBeWrittenAndCanRefuseIt) {
  auto ds = MakeDataSet(1);
  ds->Open();
  TField* title = ds->FieldByName("Title");
  std::string seen;
  title->OnValidate = [&](TField& f) {
    seen = f.AsString();
    // OnValidate sees the new value through the field before it is stored; throwing keeps the old
    // one.
    if (seen == "bad") throw EDatabaseError("refused");
  };
  ds->Edit();
  title->SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_THROW(title->SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(title->AsString(), "good");
  int changes = 0;
  // OnChange runs once per accepted write.
  title->OnChange = [&](TField&) { ++changes; };
  title->SetAsString("again");
  EXPECT_EQ(changes, 1);
}

TEST(DataSetTest, PostErrorHandlersCanRetryOrAbort) {
  struct Case {
    TDataAction action;
    bool throwsDatabaseError, throwsAbort;
    int posts;
  };
  // Title is required and never set, so the first post fails and OnPostError runs once. daFail
  // passes the EDatabaseError on, and daAbort turns it into EAbort. daRetry sets Title first, so a
  // second post succeeds.
  for (const Case& c : {Case{daFail, true, false, 1}, Case{daAbort, false, true, 1},
                        Case{daRetry, false, false, 2}}) {
    auto ds = MakeDataSet(1);
    ds->Open();
    int calls = 0;
    ds->OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
      ++calls;
      action = c.action;
      if (c.action == daRetry) ds->FieldByName("Title")->SetAsString("fixed");
    };
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    bool gotDb = false, gotAbort = false;
    try {
      ds->Post();
    } catch (const EAbort&) {
      gotAbort = true;
    } catch (const EDatabaseError&) {
      gotDb = true;
    }
    EXPECT_EQ(gotDb, c.throwsDatabaseError);
    EXPECT_EQ(gotAbort, c.throwsAbort);
    // The InternalPost entry is logged before the base check raises, so a failed post counts once.
    EXPECT_EQ(std::count(ds->Log.begin(), ds->Log.end(), "InternalPost"), c.posts);
    EXPECT_EQ(calls, 1);
    // A post that does not succeed leaves the insert in place.
    EXPECT_EQ(ds->State(), c.action == daRetry ? dsBrowse : dsInsert);
  }
}

TEST(DataSetTest, InsertRecordAndAppendRecordFillTheFieldsInOrder) {
  auto ds = MakeDataSet(1);
  ds->Open();
  // Values fill the fields in order, ID then Title; Body stays unset.
  ds->AppendRecord({TVariant(5), TVariant("five")});
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->FieldByName("Title")->AsString(), "five");
  // A failing post gives the record up.
  EXPECT_THROW(ds->InsertRecord({TVariant(6), TVariant::Null()}), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetTest, UnsupportedOperationsOfTheBaseSaySo) {
  auto ds = MakeDataSet(1);
  ds->Open();
  // The base dataset raises for these lookups.
  EXPECT_THROW(ds->Locate("ID", TVariant(10), 0), EDatabaseError);
  EXPECT_THROW(ds->Lookup("ID", TVariant(10), "Title"), EDatabaseError);
  try {
    ds->FindFirst();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "FindRecord is not supported by this dataset");
  }
}

// A link that records what it hears.
class TTraceLink : public TDataLink {
 public:
  // Entries in the order the link heard them.
  std::vector<std::string> Heard;

 protected:
  // Each override records what the link heard, and the test compares whole sequences.
  void ActiveChanged() override { Heard.push_back(Active() ? "active" : "inactive"); }
  void CheckBrowseMode() override { Heard.push_back("checkbrowse"); }
  void RecordChanged(TField* field) override {
    Heard.push_back(field ? "field:" + field->FieldName() : "record");
  }
  void EditingChanged() override { Heard.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetScrolled(int distance) override { Heard.push_back("scroll" + std::to_string(distance)); }
};

TEST(DataSetTest, DataLinksHearStateRecordAndFieldChanges) {
  auto ds = MakeDataSet(3);
  TDataSource source;
  source.SetDataSet(ds.get());
  TTraceLink link;
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  ds->Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.DataSet(), ds.get());
  EXPECT_EQ(source.State(), dsBrowse);
  link.Heard.clear();
  ds->Next();
  // Scrolling first asks links to end their edits, then reports a move of one.
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"checkbrowse", "scroll1"}));
  link.Heard.clear();
  ds->Edit();
  ds->FieldByName("Title")->SetAsString("x");
  // Edit sends checkbrowse, then the state change and a record change; the field write then names
  // the field.
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"checkbrowse", "editing", "record", "field:Title"}));
  link.Heard.clear();
  // Disabling the source deactivates its links.
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  source.SetEnabled(true);
  ds->Cancel();
  ds->Close();
  EXPECT_FALSE(link.Active());
  // The close ends with the link hearing that it became inactive.
  EXPECT_EQ(link.Heard.back(), "inactive");
  // A dataset that goes away leaves the source without one.
  ds.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), dsInactive);
}

// A dataset that follows another through a data source, for the circle test.
class TDetailDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  TDataSource* Master = nullptr;

 protected:
  // Returning Master lets IsLinkedTo follow from this dataset to the one it follows.
  TDataSource* GetDataSource() override { return Master; }
};

TEST(DataSetTest, IsLinkedToFindsCirclesThroughMasterSources) {
  TDetailDataSet a(Defs()), b(Defs());
  TDataSource sa, sb;
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  // A source is linked to its own dataset.
  EXPECT_TRUE(sa.IsLinkedTo(&a));
  EXPECT_FALSE(sa.IsLinkedTo(&b));
  a.Master = &sb;  // a follows b
  EXPECT_TRUE(sa.IsLinkedTo(&b));
  // The link goes one way: b does not follow a.
  EXPECT_FALSE(sb.IsLinkedTo(&a));
  b.Master = &sa;  // b following a would close the circle
  EXPECT_TRUE(sb.IsLinkedTo(&a));
}

TEST(DataSetTest, TemporaryStatesKeepModifiedAndSendNoEvents) {
  auto ds = MakeDataSet(1);
  TDataSource source;
  source.SetDataSet(ds.get());
  TTraceLink link;
  link.SetDataSource(&source);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Title")->SetAsString("x");
  link.Heard.clear();
  // The switch to key edit sends no events, and the write then goes to the active buffer.
  const TDataSetState saved = ds->TempState(dsSetKey);
  ds->FieldByName("ID")->SetAsInteger(3);
  ds->Restore(saved);
  // The write in the temporary state sent nothing to the link, and restoring returned to edit with
  // Modified still set.
  EXPECT_TRUE(link.Heard.empty());
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_TRUE(ds->Modified());
}

}  // namespace
}  // namespace dbengine
