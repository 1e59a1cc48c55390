// Editing, keys and ranges, navigation and bookmarks of the table dataset.

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

using EditingTest = DatasetCoreTest;

// A table with a unique text index beside the document indexes.
TIndexDefs IndexesWithUniqueTitle() {
  // Copies the document indexes and adds a unique index on Title, so a second record with an equal
  // Title is refused at post.
  TIndexDefs defs = DocIndexDefs();
  defs.push_back({"Index_Title", "Title", ixUnique, "", ""});
  return defs;
}

// The message is compared whole, so its "\r\n" separators and quoted table and index names are
// part of the check. Cancel drops the refused record, and the count of 1 shows that nothing was
// added.
TEST_F(EditingTest, KeyViolationNamesTableAndIndex) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_, IndexesWithUniqueTitle());
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  AppendDoc(*table, 1, "same", 1);
  table->Append();
  table->FieldByName("Title")->SetAsString("same");
  try {
    table->Post();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "TVizuDataSet.InternalPost - key violation.\r\nTable name = \"QuillBookDoc\".\r\n"
              "Unique index name = \"Index_Title\".");
  }
  table->Cancel();
  EXPECT_EQ(table->RecordCount(), 1);
}

// After a burst of changes on a small table the other indexes are stale; the
// unique check must still see every record.
TEST_F(EditingTest, KeyChecksSeeRecordsOfAStaleIndex) {
  // The 150 edits of the first record's SortId are the burst of changes. The unique Title check
  // must still refuse "t2", which is one of the first four records. It must then accept "t9",
  // which gives five records.
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_, IndexesWithUniqueTitle());
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  for (int i = 0; i < 4; ++i) AppendDoc(*table, 1, "t" + std::to_string(i), i);
  table->First();
  for (int i = 0; i < 150; ++i) {
    table->Edit();
    table->FieldByName("SortId")->SetAsInteger(i);
    table->Post();
  }
  table->Append();
  table->FieldByName("Title")->SetAsString("t2");
  EXPECT_THROW(table->Post(), EDatabaseError);
  table->Cancel();
  table->Append();
  table->FieldByName("Title")->SetAsString("t9");
  table->Post();
  EXPECT_EQ(table->RecordCount(), 5);
}

// Order matters here: mine's Append starts before other posts, so the id mine would have taken is
// gone by the time mine posts. With "a" as id 1 and other's record as taken, mine's record gets
// taken + 1, and the test expects exactly that.
TEST_F(EditingTest, NewRecordTakesTheNextIdEvenWhenAnotherDatasetTookIt) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreatePlainDocTable("S1", file_);
  auto mine = MakeDocDataset("S1", file_);
  auto other = MakeDocDataset("S2", file_);
  mine->Open();
  other->Open();
  AppendDoc(*mine, 1, "a", 1);
  mine->Append();
  mine->FieldByName("Title")->SetAsString("mine");
  const int32_t taken = AppendDoc(*other, 1, "other", 2);
  mine->Post();
  EXPECT_EQ(static_cast<int32_t>(mine->GetLastAutoIncValue()), taken + 1);
  EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), taken + 1);
  EXPECT_EQ(mine->FieldByName("Title")->AsString(), "mine");
  EXPECT_EQ(mine->RecordCount(), 3);
}

// Record ids are 32-bit and never handed out twice: once the counter stands
// at the highest id (as stored, or reached while another dataset posted),
// a new record is refused with a message that says so, nothing is added,
// and the table is still read and searched.
TEST_F(EditingTest, NoRecordIdIsHandedOutPastTheHighest) {
  // The first block sets the header's AutoIncValue directly under the data manager's section guard
  // and raises ChangeCounter with it. With the counter at INT32_MAX - 2, "b" gets INT32_MAX - 1
  // and other's record gets INT32_MAX, which leaves no id for mine.
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreatePlainDocTable("S1", file_);
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    AppendDoc(*table, 1, "a", 1);
    TVizuDataManager& t = *table->DataManager();
    TEngineGuard guard(t.Section());
    t.MutableHeader().AutoIncValue = INT32_MAX - 2;  // stored so at close
    ++t.MutableHeader().ChangeCounter;
  }
  auto mine = MakeDocDataset("S1", file_);
  auto other = MakeDocDataset("S2", file_);
  mine->Open();
  other->Open();
  EXPECT_EQ(AppendDoc(*mine, 1, "b", 2), INT32_MAX - 1);
  // Posts the pending record and expects an error whose text contains "no record id is left". It
  // then cancels, so the next Append starts from browse state.
  const auto expectRefused = [&](const char* when) {
    SCOPED_TRACE(when);
    try {
      mine->Post();
      ADD_FAILURE() << "posted with id " << mine->FieldByName("TID")->AsInteger();
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("no record id is left"), std::string::npos) << e.what();
    }
    mine->Cancel();
  };
  // The highest id taken by another dataset while this one's new record
  // waits for it.
  mine->Append();
  mine->FieldByName("Title")->SetAsString("mine");
  EXPECT_EQ(AppendDoc(*other, 1, "other", 3), INT32_MAX);
  expectRefused("taken meanwhile");
  // No id left from the start.
  mine->Append();
  mine->FieldByName("Title")->SetAsString("late");
  expectRefused("none left");
  // After both refusals the counter still reads INT32_MAX, so a refused post does not move it.
  // Refresh then shows only the three posted records.
  EXPECT_EQ(mine->GetLastAutoIncValue(), static_cast<uint32_t>(INT32_MAX));
  mine->Refresh();
  EXPECT_EQ(ViewOf(*mine, "Title"), (std::vector<std::string>{"a", "b", "other"}));
  ASSERT_TRUE(mine->FindKey({TVariant(INT32_MAX)}));
  EXPECT_EQ(mine->FieldByName("Title")->AsString(), "other");
}

// Edit must throw EDatabaseError, while Delete only has to throw some std::exception. The single
// stored record is still counted afterwards.
TEST_F(EditingTest, ReadOnlyRefusesChanges) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    AppendDoc(*table, 1, "a", 1);
  }
  auto table = MakeDocDataset("S1", file_);
  table->SetReadOnly(true);
  table->Open();
  EXPECT_FALSE(table->CanModify());
  EXPECT_THROW(table->Edit(), EDatabaseError);
  EXPECT_THROW(table->Delete(), std::exception);
  EXPECT_EQ(table->RecordCount(), 1);
}

// Deleting the only record leaves an empty view: Eof is true and CurrentPosition reads -1.
TEST_F(EditingTest, DeleteOnAnEmptyViewAndOfTheOnlyRecord) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  AppendDoc(*table, 1, "only", 1);
  table->Delete();
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(table->CurrentPosition(), -1);
}

// SetKey with Post stores a as the search key. EditKey changes it to b, and Cancel restores a, so
// GotoKey from the last record lands on "a".
TEST_F(EditingTest, CancellingAKeyEditRestoresTheKey) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const int32_t a = AppendDoc(*table, 1, "a", 1);
  const int32_t b = AppendDoc(*table, 1, "b", 2);
  table->SetKey();
  table->FieldByName("TID")->SetAsInteger(a);
  table->Post();
  EXPECT_EQ(table->State(), dsBrowse);
  table->EditKey();
  table->FieldByName("TID")->SetAsInteger(b);
  table->Cancel();
  table->Last();
  ASSERT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "a");
  EXPECT_THROW(table->GetKeyFieldCount(), platform::Exception);
}

// Index_Parent orders by ParentID, then SortId, so the view reads p3s1, p5s1, p5s2, p9s1 whatever
// the append order. A failed FindKey leaves the cursor where it was. FindNearest moves to the
// first key at or above the value (4 gives p5s1), or to the last record when every key is below it
// (100 gives p9s1). Three values are more than the index's two fields and throw.
TEST_F(EditingTest, FindKeyAndFindNearestOnATwoFieldIndex) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_, "Index_Parent");
  table->Open();
  AppendDoc(*table, 5, "p5s2", 2);
  AppendDoc(*table, 3, "p3s1", 1);
  AppendDoc(*table, 5, "p5s1", 1);
  AppendDoc(*table, 9, "p9s1", 1);
  EXPECT_EQ(ViewOf(*table, "Title"), (std::vector<std::string>{"p3s1", "p5s1", "p5s2", "p9s1"}));
  ASSERT_TRUE(table->FindKey({TVariant(5)}));  // one value: the first field only
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "p5s1");
  ASSERT_TRUE(table->FindKey({TVariant(5), TVariant(2)}));
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "p5s2");
  EXPECT_FALSE(table->FindKey({TVariant(4)}));
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "p5s2");
  table->FindNearest({TVariant(4)});
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "p5s1");
  table->FindNearest({TVariant(1)});
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "p3s1");
  table->FindNearest({TVariant(100)});
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "p9s1");
  EXPECT_THROW(table->FindKey({TVariant(1), TVariant(2), TVariant(3)}), platform::Exception);
}

// SetRange bounds are inclusive, so 2..4 shows five records. The second range is built field by
// field with SetKeyExclusive on both bounds, which leaves only ParentID 3.
TEST_F(EditingTest, RangesWithInclusiveAndExclusiveBounds) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_, "Index_Parent");
  table->Open();
  for (int p : {1, 2, 2, 3, 4, 4, 5}) AppendDoc(*table, p, "p" + std::to_string(p), 0);
  table->SetRange({TVariant(2)}, {TVariant(4)});
  EXPECT_EQ(ViewOf(*table, "ParentID"), (std::vector<std::string>{"2", "2", "3", "4", "4"}));
  table->SetRangeStart();
  table->FieldByName("ParentID")->SetAsInteger(2);
  table->SetKeyExclusive(true);
  table->SetKeyFieldCount(1);
  table->SetRangeEnd();
  table->FieldByName("ParentID")->SetAsInteger(4);
  table->SetKeyExclusive(true);
  table->SetKeyFieldCount(1);
  table->ApplyRange();
  EXPECT_EQ(ViewOf(*table, "ParentID"), (std::vector<std::string>{"3"}));
  // A record appended into an exclusive bound stays out, as a rebuild would.
  AppendDoc(*table, 4, "p4", 0);
  EXPECT_EQ(table->RecordCount(), 1);
  table->CancelRange();
  EXPECT_EQ(table->RecordCount(), 8);
}

// BookmarkSize is 8 even with no records. Next past the last record sets Eof but keeps r4 current,
// and MoveBy(2) from the first record gives RecNo 3. An empty bookmark compares after any other (1
// one way, -1 the other). Append's new record takes RecNo 6, one past the five.
TEST_F(EditingTest, NavigationBookmarksAndRecNo) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  EXPECT_TRUE(table->Eof());
  EXPECT_TRUE(table->Bof());
  EXPECT_EQ(table->BookmarkSize(), 8);
  for (int i = 0; i < 5; ++i) AppendDoc(*table, 1, "r" + std::to_string(i), i);
  table->Last();
  table->Next();
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "r4");
  table->First();
  table->Prior();
  EXPECT_TRUE(table->Bof());
  table->MoveBy(2);
  EXPECT_EQ(table->RecNo(), 3);
  const TBookmark mark = table->GetBookmark();
  table->SetRecNo(5);
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "r4");
  EXPECT_TRUE(table->BookmarkValid(mark));
  table->GotoBookmark(mark);
  EXPECT_EQ(table->FieldByName("Title")->AsString(), "r2");
  EXPECT_EQ(table->CompareBookmarks(mark, mark), 0);
  EXPECT_EQ(table->CompareBookmarks(TBookmark{}, mark), 1);
  EXPECT_EQ(table->CompareBookmarks(mark, TBookmark{}), -1);
  table->Append();
  EXPECT_EQ(table->RecNo(), 6);
  table->Cancel();
}

// Datasets a and c share session S1, while b is in S2. Each count or walk picks up the other
// datasets' appends and deletes, including after a has closed.
TEST_F(EditingTest, ChangesOfAnotherDatasetShowAtTheNextRead) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreatePlainDocTable("S1", file_);
  auto a = MakeDocDataset("S1", file_);
  auto b = MakeDocDataset("S2", file_);
  auto c = MakeDocDataset("S1", file_);
  a->Open();
  b->Open();
  c->Open();
  AppendDoc(*a, 1, "x", 1);
  EXPECT_EQ(b->RecordCount(), 1);
  EXPECT_EQ(c->RecordCount(), 1);
  AppendDoc(*b, 1, "y", 2);
  EXPECT_EQ(a->RecordCount(), 2);
  a->Close();
  EXPECT_EQ(c->RecordCount(), 2);
  b->First();
  b->Delete();
  EXPECT_EQ(IdsOf(*c).size(), 1u);
}

// A dataset's buffer holds the table record plus 8 bytes, and a calculated field adds
// CalcFieldsSize on top. Five Open/Close cycles keep that size the same, and the plain dataset's
// size is untouched by the other's field. The final read gives 21 * 2 = 42 from OnCalcFields.
TEST_F(EditingTest, RecordBufferSizeIsPerDatasetAndStable) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto plain = MakeDocDataset("S1", file_);
  plain->Open();
  const size_t base = size_t(plain->DataManager()->Geometry().RecordSize) + 8;
  EXPECT_EQ(plain->RecordBufferSize(), base);
  auto withCalc = MakeDocDataset("S1", file_);
  withCalc->AddField(CreateField("Twice", ftInteger, 0, fkCalculated));
  withCalc->OnCalcFields = [](TDataSet& ds) {
    ds.FieldByName("Twice")->SetAsInteger(ds.FieldByName("SortId")->AsInteger() * 2);
  };
  for (int i = 0; i < 5; ++i) {
    withCalc->Open();
    EXPECT_EQ(withCalc->RecordBufferSize(), base + size_t(withCalc->CalcFieldsSize()));
    withCalc->Close();
  }
  EXPECT_EQ(plain->RecordBufferSize(), base);
  AppendDoc(*plain, 1, "c", 21);
  withCalc->Open();
  EXPECT_EQ(withCalc->FieldByName("Twice")->AsInteger(), 42);
}

}  // namespace
}  // namespace dbengine::testing
