// The visible-record list kept up to date by a dataset's own changes must be
// the list a fresh build makes: random appends, edits and deletes from
// several datasets in two sessions, each dataset with its own view.

#include <algorithm>
#include <array>
#include <iterator>
#include <random>

#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

using VisibleListTest = DatasetCoreTest;

// A dataset of session `session` open on the view: its index, and its filter
// unless that is empty.
std::unique_ptr<TVizuZidiz> OpenView(const std::string& session, const std::string& file,
                                     const char* index, const char* filter) {
  auto ds = MakeDocDataset(session, file, index);
  ds->Open();
  if (*filter != 0) {
    ds->SetFilter(filter);
    ds->SetFiltered(true);
  }
  return ds;
}

// The patched list holds the same records as a fresh build and is in the
// current index's order (records with equal keys may stand in another order
// than the index's until the next build).
void ExpectListMatchesFreshBuild(TVizuDataset& ds, const std::string& where) {
  const std::vector<int32_t> patched = ds.VisibleRecords();
  const int32_t pos = ds.CurrentPosition();
  const int32_t currentPhys = pos >= 0 && pos < int32_t(patched.size()) ? patched[size_t(pos)] : -1;
  ds.CreateVisibleRecordsList();
  const std::vector<int32_t> fresh = ds.VisibleRecords();
  std::vector<int32_t> a = patched, b = fresh;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  ASSERT_EQ(a, b) << where;
  TVizuDataManager& m = *ds.DataManager();
  const int32_t n = m.IndexHeader(ds.CurrentIndex()).FieldCount();
  for (size_t i = 1; i < patched.size(); ++i) {
    std::vector<uint8_t> prev(
        m.RecordCache()->GetRecordDataPtr(patched[i - 1]),
        m.RecordCache()->GetRecordDataPtr(patched[i - 1]) + m.Geometry().RecordSize);
    const int c = CompareRecordBuffersWithIndex(
        m, prev.data(), m.RecordCache()->GetRecordDataPtr(patched[i]), ds.CurrentIndex(), n);
    ASSERT_LE(c, 0) << where << " at " << i;
  }
  if (currentPhys >= 0) {
    ASSERT_GE(ds.CurrentPosition(), 0) << where;
    EXPECT_EQ(ds.VisibleRecords()[size_t(ds.CurrentPosition())], currentPhys) << where;
  }
}

// Random appends, edits and deletes through four datasets in two sessions
// over a table that first holds `records` documents; each dataset's list is
// checked against a fresh build after every `checkEvery` changes. A table of
// more than a few thousand records keeps its lists in runs (VisibleList.h).
struct TRandomChanges {
  int Records;
  int Steps;
  int CheckEvery;
};

void RunRandomChanges(const std::string& file, const TRandomChanges& plan) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreatePlainDocTable("S1", file);
  std::vector<std::unique_ptr<TVizuZidiz>> sets;
  sets.push_back(MakeDocDataset("S1", file, "Index_TID"));
  sets.push_back(MakeDocDataset("S2", file, "Index_Parent"));
  sets.push_back(MakeDocDataset("S1", file, "Index_ModifyUser"));
  sets.push_back(MakeDocDataset("S2", file, "Index_TID"));
  std::mt19937 rng(20261212);
  auto pick = [&](int n) { return static_cast<int>(rng() % uint32_t(n)); };
  sets[0]->Open();
  for (int i = 0; i < plan.Records; ++i)
    AppendDoc(*sets[0], pick(5), "r" + std::to_string(i), pick(4), pick(3) == 0 ? 1 : 0, pick(8));
  for (auto& ds : sets) ds->Open();
  sets[1]->SetFilter("Deleted<>1");
  sets[1]->SetFiltered(true);
  sets[2]->SetRange({TVariant(2)}, {TVariant(5)});
  sets[3]->SetFilter("ParentID=2");
  sets[3]->SetFiltered(true);

  for (int step = 0; step < plan.Steps; ++step) {
    TVizuZidiz& ds = *sets[size_t(pick(int(sets.size())))];
    const int op = pick(10);
    const std::string where = std::to_string(plan.Records) + " records, step " +
                              std::to_string(step) + " op " + std::to_string(op) + " index " +
                              ds.IndexName();
    if (op < 5 || ds.RecordCount() == 0) {
      AppendDoc(ds, pick(5), "t" + std::to_string(step), pick(4), pick(3) == 0 ? 1 : 0, pick(8));
    } else if (op < 8) {
      ds.First();
      ds.MoveBy(pick(ds.RecordCount()));
      ds.Edit();
      ds.FieldByName("ParentID")->SetAsInteger(pick(5));
      ds.FieldByName("SortId")->SetAsInteger(pick(4));
      ds.FieldByName("ModifyUser")->SetAsInteger(pick(8));
      ds.FieldByName("Deleted")->SetAsInteger(pick(3) == 0 ? 1 : 0);
      ds.Post();
    } else {
      ds.First();
      ds.MoveBy(pick(ds.RecordCount()));
      ds.Delete();
    }
    if ((step + 1) % plan.CheckEvery == 0) {
      ExpectListMatchesFreshBuild(ds, where);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Every view agrees with a brute-force walk of the table, and a walk of a
  // view meets its list's records in order.
  TVizuZidiz& all = *sets[0];
  const int total = all.RecordCount();
  int living = 0, parentTwo = 0, ranged = 0;
  std::vector<int32_t> walked;
  const std::vector<int32_t> listed = all.VisibleRecords();
  all.First();
  while (!all.Eof()) {
    living += all.FieldByName("Deleted")->AsInteger() != 1;
    parentTwo += all.FieldByName("ParentID")->AsInteger() == 2;
    const int user = all.FieldByName("ModifyUser")->AsInteger();
    ranged += user >= 2 && user <= 5;
    walked.push_back(all.GetVisRecValue(all.CurrentPosition()));
    all.Next();
  }
  EXPECT_EQ(walked, listed);
  EXPECT_GT(total, 10);
  EXPECT_EQ(sets[1]->RecordCount(), living);
  EXPECT_EQ(sets[2]->RecordCount(), ranged);
  EXPECT_EQ(sets[3]->RecordCount(), parentTwo);
}

TEST_F(VisibleListTest, PatchedListsEqualFreshBuildsAfterRandomChanges) {
  RunRandomChanges(file_, {0, 160, 1});
}

TEST_F(VisibleListTest, LongListsKeptInRunsEqualFreshBuilds) {
  RunRandomChanges(file_, {6000, 240, 12});
}

TEST_F(VisibleListTest, EmptyTableAndFreeze) {
  auto s1 = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto ds = MakeDocDataset("S1", file_);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_EQ(ds->CurrentPosition(), -1);
  for (int i = 0; i < 4; ++i) AppendDoc(*ds, i % 2, "x", i);
  ds->SetFilter("ParentID=1");
  ds->FreezeVisibleRecords();
  ds->CreateVisibleRecordsList();  // held back while frozen
  EXPECT_EQ(ds->VisibleCount(), 4);
  ds->UnfreezeVisibleRecords(false);
  EXPECT_FALSE(ds->VisibleRecordsFreezed());
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 2);
  // A filter text of blanks shows everything.
  ds->SetFilter("   ");
  ds->SetFiltered(false);
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 4);
  EXPECT_TRUE(ds->IsViewConstrained());
  EXPECT_FALSE(ds->IsFiltered());
}

// Another session's change and this session's view after it: a change that
// leaves every record's place in the view (a saved BLOB; a field the view
// neither orders by nor filters on) keeps the list, anything else makes it
// again; either way the view is the one a fresh dataset shows and the cursor
// stays on the record it showed.
enum class TOtherChange { BlobOnly, SortKey, Parent, Deleted, Insert, Delete };

struct TViewCase {
  const char* Name;
  const char* Index;
  const char* Filter;
  // Whether the list stands after each change, in TOtherChange's order.
  std::array<bool, 6> Kept;
};

TEST_F(VisibleListTest, OtherSessionsChangeKeepsOrRemakesTheViewExactly) {
  const TViewCase views[] = {
      {"by TID, whole table", "Index_TID", "", {true, true, true, true, false, false}},
      {"by parent, not deleted", "Index_Parent", "Deleted<>1",
       {true, false, false, false, false, false}},
      {"by TID, parent 2", "Index_TID", "ParentID=2", {true, true, false, true, false, false}},
      {"by parent, parent 2", "Index_Parent", "ParentID=2",
       {true, false, false, true, false, false}},
  };
  const TOtherChange changes[] = {TOtherChange::BlobOnly, TOtherChange::SortKey,
                                  TOtherChange::Parent,   TOtherChange::Deleted,
                                  TOtherChange::Insert,   TOtherChange::Delete};
  const char* const changeNames[] = {"BLOB only", "sort key", "parent", "deleted flag", "insert",
                                     "delete"};
  int run = 0;
  for (const TViewCase& view : views) {
    for (size_t c = 0; c < std::size(changes); ++c) {
      SCOPED_TRACE(std::string(view.Name) + ", other session: " + changeNames[c]);
      const std::string file = dir_ / ("shared" + std::to_string(run++) + ".QLRY");
      auto s1 = MakeSession("S1");
      auto s2 = MakeSession("S2");
      auto s3 = MakeSession("S3");
      CreatePlainDocTable("S1", file);
      // More than ten records: every index follows each change.
      auto other = MakeDocDataset("S2", file);
      other->Open();
      std::vector<int32_t> ids;
      for (int i = 0; i < 24; ++i)
        ids.push_back(AppendDoc(*other, i % 3 == 0 ? 1 : 2, "doc" + std::to_string(i), 24 - i));
      auto mine = OpenView("S1", file, view.Index, view.Filter);
      // The record this session shows: the view's fifth; the other session
      // changes one before it (ids[4], parent 2) when it can.
      mine->First();
      mine->MoveBy(4);
      const int32_t shown = mine->FieldByName("TID")->AsInteger();
      const std::string shownTitle = mine->FieldByName("Title")->AsString();
      // This session saved the record it shows before (its list follows its
      // own change).
      mine->Edit();
      WriteBlob(*mine, "Adjunct", "own");
      mine->Post();
      const int64_t buildsBefore = mine->VisibleListBuilds();

      const int32_t target = ids[4] == shown ? ids[5] : ids[4];
      if (changes[c] == TOtherChange::Insert) {
        AppendDoc(*other, 2, "new", 0);
      } else {
        ASSERT_TRUE(other->FindKey({TVariant(target)}));
        if (changes[c] == TOtherChange::Delete) {
          other->Delete();
        } else {
          other->Edit();
          switch (changes[c]) {
            case TOtherChange::BlobOnly: WriteBlob(*other, "Doc", "saved body"); break;
            case TOtherChange::SortKey: other->FieldByName("SortId")->SetAsInteger(99); break;
            case TOtherChange::Parent: other->FieldByName("ParentID")->SetAsInteger(1); break;
            case TOtherChange::Deleted: other->FieldByName("Deleted")->SetAsInteger(1); break;
            default: break;
          }
          other->Post();
        }
      }

      // The view as a dataset opened now shows it.
      auto fresh = OpenView("S3", file, view.Index, view.Filter);
      const std::vector<int32_t> expectedIds = IdsOf(*fresh);
      const auto at = std::find(expectedIds.begin(), expectedIds.end(), shown);
      ASSERT_NE(at, expectedIds.end());

      // This session: the cursor first, then the list and the whole view.
      EXPECT_EQ(mine->RecNo(), static_cast<int>(at - expectedIds.begin()) + 1);
      EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), shown);
      EXPECT_EQ(mine->FieldByName("Title")->AsString(), shownTitle);
      EXPECT_EQ(mine->VisibleListBuilds() == buildsBefore, view.Kept[c]);
      EXPECT_EQ(mine->VisibleRecords(), fresh->VisibleRecords());
      EXPECT_EQ(mine->RecordCount(), fresh->RecordCount());
      mine->Next();
      if (at + 1 != expectedIds.end())
        EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), *(at + 1));
      EXPECT_EQ(IdsOf(*mine), expectedIds);
      if (changes[c] == TOtherChange::BlobOnly) {
        ASSERT_TRUE(mine->Locate("TID", TVariant(target), 0));
        EXPECT_EQ(ReadBlob(*mine, "Doc"), "saved body");
      }
      if (std::string(view.Index) == "Index_TID") {
        // A key search over the kept list (or the index, when the list is
        // the whole of it) finds every record of the view.
        for (const int32_t id : expectedIds) {
          ASSERT_TRUE(mine->FindKey({TVariant(id)})) << id;
          EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), id);
        }
        EXPECT_FALSE(mine->FindKey({TVariant(9999)}));
        ASSERT_TRUE(mine->FindKey({TVariant(shown)}));
        EXPECT_EQ(mine->FieldByName("Title")->AsString(), shownTitle);
        EXPECT_EQ(ReadBlob(*mine, "Adjunct"), "own");
      }
      fresh.reset();
      mine.reset();
      other.reset();
    }
  }
}

// A save of the record a dataset shows, through that dataset, as the server
// saves a body: where it moves no entry of the view's index, the list stays
// the index's whole order and key searches go on searching the index (no
// pass comparing the list with the index after each save); where it moves
// one, or the view is filtered, it does not. Either way every key search and
// the list agree with a fresh view.
struct TOwnSaveCase {
  const char* Name;
  const char* Index;
  const char* Filter;
  enum class TChange { BlobOnly, Title, ModifyUser, Parent } Change;
  bool SearchesIndex;
};

TEST_F(VisibleListTest, OwnSaveKeepsTheIndexSearchUnlessItMovesTheViewsKey) {
  using C = TOwnSaveCase::TChange;
  const TOwnSaveCase cases[] = {
      {"by TID, BLOB only", "Index_TID", "", C::BlobOnly, true},
      {"by TID, title and mark", "Index_TID", "", C::ModifyUser, true},
      {"by mark, title only", "Index_ModifyUser", "", C::Title, true},
      {"by mark, mark changed", "Index_ModifyUser", "", C::ModifyUser, false},
      {"by parent, parent changed", "Index_Parent", "", C::Parent, false},
      {"by TID, filtered", "Index_TID", "Deleted<>1", C::BlobOnly, false},
  };
  int run = 0;
  for (const TOwnSaveCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string file = dir_ / ("own" + std::to_string(run++) + ".QLRY");
    auto s1 = MakeSession("S1");
    auto s2 = MakeSession("S2");
    CreatePlainDocTable("S1", file);
    auto filler = MakeDocDataset("S2", file);
    filler->Open();
    std::vector<int32_t> ids;
    for (int i = 0; i < 30; ++i)
      ids.push_back(AppendDoc(*filler, i % 4, "doc" + std::to_string(i), 30 - i, 0, i % 3));
    auto mine = OpenView("S1", file, k.Index, k.Filter);
    for (int save = 0; save < 3; ++save) {
      const int32_t id = ids[static_cast<size_t>(7 * save + 3)];
      ASSERT_TRUE(mine->Locate("TID", TVariant(id), 0));
      mine->Edit();
      switch (k.Change) {
        case C::BlobOnly: WriteBlob(*mine, "Doc", "body " + std::to_string(save)); break;
        case C::Title: mine->FieldByName("Title")->SetAsString("t" + std::to_string(save)); break;
        case C::ModifyUser:
          mine->FieldByName("Title")->SetAsString("m" + std::to_string(save));
          mine->FieldByName("ModifyUser")->SetAsInteger(7 + save);
          break;
        case C::Parent: mine->FieldByName("ParentID")->SetAsInteger(9); break;
      }
      mine->Post();
      EXPECT_EQ(mine->ListIsIndexOrder(), k.SearchesIndex) << "save " << save;
      EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), id);
      // Another session's save of a BLOB between this session's saves.
      ASSERT_TRUE(filler->FindKey({TVariant(ids[static_cast<size_t>(save)])}));
      filler->Edit();
      WriteBlob(*filler, "Adjunct", "other " + std::to_string(save));
      filler->Post();
    }
    auto fresh = OpenView("S2", file, k.Index, k.Filter);
    const std::vector<int32_t> expected = IdsOf(*fresh);
    EXPECT_EQ(IdsOf(*mine), expected);
    if (std::string(k.Index) == "Index_TID") {
      for (const int32_t id : expected) {
        ASSERT_TRUE(mine->FindKey({TVariant(id)})) << id;
        EXPECT_EQ(mine->FieldByName("TID")->AsInteger(), id);
      }
      EXPECT_FALSE(mine->FindKey({TVariant(9999)}));
    }
    ExpectListMatchesFreshBuild(*mine, k.Name);
    fresh.reset();
    mine.reset();
    filler.reset();
  }
}

}  // namespace
}  // namespace dbengine::testing
