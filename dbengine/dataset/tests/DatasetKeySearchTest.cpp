// The dataset's key searches (FindKey, FindNearest, the last of equal keys,
// record-id and physical-number positions) against a plain scan of the view
// with the index compare: every index shape (duplicates, two fields and
// partial keys, case-insensitive text, a descending field), every kind of
// view (whole index, filtered, ranged, both) and after another session's
// changes that the dataset has not seen yet.

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

using KeySearchTest = DatasetCoreTest;

TIndexDefs SearchIndexDefs() {
  return {
      {"Index_TID", "TID", ixPrimary | ixUnique, "", ""},
      {"Index_ModifyUser", "ModifyUser", 0, "", ""},
      {"Index_Parent", "ParentID;SortId", 0, "", ""},
      {"Index_TitleCI", "Title", ixCaseInsensitive, "", ""},
      {"Index_SortDesc", "SortId", 0, "SortId", ""},
  };
}

struct TIndexCase {
  const char* Index;
  std::vector<std::vector<TVariant>> Keys;
  std::vector<TVariant> RangeStart, RangeEnd;
};

std::vector<TIndexCase> IndexCases() {
  std::vector<std::vector<TVariant>> ints;
  for (int k = -1; k <= 6; ++k) ints.push_back({TVariant(k)});
  std::vector<std::vector<TVariant>> parent = ints;  // one value: a partial key
  for (int p = -1; p <= 4; ++p)
    for (int s = -1; s <= 5; s += 2) parent.push_back({TVariant(p), TVariant(s)});
  std::vector<std::vector<TVariant>> titles;
  for (const char* t : {"0", "a", "A", "AB", "ab", "abc", "B", "ba", "Bb", "c", "C", "zz"})
    titles.push_back({TVariant(std::string(t))});
  std::vector<std::vector<TVariant>> ids;
  for (int id = 0; id <= 70; id += 3) ids.push_back({TVariant(id)});
  return {
      {"Index_TID", ids, {TVariant(10)}, {TVariant(40)}},
      {"Index_ModifyUser", ints, {TVariant(1)}, {TVariant(3)}},
      {"Index_Parent", parent, {TVariant(1)}, {TVariant(2)}},
      {"Index_TitleCI", titles, {TVariant(std::string("AB"))}, {TVariant(std::string("b"))}},
      {"Index_SortDesc", ints, {TVariant(3)}, {TVariant(1)}},
  };
}

int32_t IdOfPhys(TVizuDataManager& m, int32_t phys) {
  int32_t id;
  std::memcpy(&id, m.RecordCache()->GetRecordDataPtr(phys) + m.Geometry().IdOffset, 4);
  return id;
}

int32_t RecordIdOf(TVizuDataset& ds) {
  return ds.FieldByName("TID")->AsInteger();
}

// What a scan of the view answers for the key in the lookup buffer.
struct TScan {
  int32_t First = -1, Last = -1, Nearest = -1;
};

TScan ScanView(TVizuDataset& ds, const uint8_t* key, int32_t keyFields) {
  TVizuDataManager& m = *ds.DataManager();
  const int32_t ix = ds.CurrentIndex();
  const int32_t n = std::min(keyFields, m.IndexHeader(ix).FieldCount());
  const std::vector<int32_t>& view = ds.VisibleRecords();
  const int32_t count = static_cast<int32_t>(view.size());
  TScan scan;
  int32_t after = count;  // the first record the key sorts before
  for (int32_t p = 0; p < count; ++p) {
    const int c = CompareRecordBuffersWithIndex(
        m, key, m.RecordCache()->GetRecordDataPtr(view[size_t(p)]), ix, n);
    if (c == 0) {
      if (scan.First < 0) scan.First = p;
      scan.Last = p;
    } else if (c < 0 && after == count) {
      after = p;
    }
  }
  if (count > 0) scan.Nearest = scan.First >= 0 ? scan.First : std::min(after, count - 1);
  return scan;
}

std::string Describe(const std::vector<TVariant>& key) {
  std::string text;
  for (const TVariant& v : key) text += (text.empty() ? "" : ", ") + v.AsString();
  return "{" + text + "}";
}

void ExpectSearchesMatchScan(TVizuDataset& ds, const TIndexCase& c, const std::string& view) {
  TVizuDataManager& m = *ds.DataManager();
  for (const std::vector<TVariant>& key : c.Keys) {
    SCOPED_TRACE(std::string(c.Index) + " " + view + " key " + Describe(key));
    // No other call before the search: it must see changes it was not told of.
    const bool empty = ds.Bof() && ds.Eof();
    const int32_t shownBefore = empty ? -1 : RecordIdOf(ds);
    const bool found = ds.FindKey(key);
    const TKeyBuffer& lookup = *ds.KeyBuffer(kiLookup);
    const TScan scan = ScanView(ds, lookup.Record.data(), lookup.FieldCount);
    ASSERT_EQ(found, scan.First >= 0);
    if (found) {
      ASSERT_EQ(ds.CurrentPosition(), scan.First);
      EXPECT_EQ(ds.FieldByName("TID")->AsInteger(),
                IdOfPhys(m, ds.VisibleRecords()[size_t(scan.First)]));
    } else if (!empty) {
      EXPECT_EQ(RecordIdOf(ds), shownBefore);
    }
    EXPECT_EQ(ds.FindInVisibleRecords(lookup.Record.data(), lookup.FieldCount, true, true),
              scan.Last);
    EXPECT_EQ(ds.FindInVisibleRecords(lookup.Record.data(), lookup.FieldCount, true, false),
              scan.First >= 0 ? scan.Last : scan.Nearest);
    ds.FindNearest(key);
    if (scan.Nearest >= 0) {
      EXPECT_EQ(ds.CurrentPosition(), scan.Nearest);
      EXPECT_EQ(ds.FieldByName("TID")->AsInteger(),
                IdOfPhys(m, ds.VisibleRecords()[size_t(scan.Nearest)]));
    }
  }
  // Every shown record is found again by its id and by its physical number.
  const std::vector<int32_t> shown = ds.VisibleRecords();
  for (size_t p = 0; p < shown.size(); ++p) {
    SCOPED_TRACE(std::string(c.Index) + " " + view + " position " + std::to_string(p));
    ASSERT_EQ(ds.GetTablePositionByPhysRecNo(shown[p]), int32_t(p));
    ASSERT_EQ(ds.GetTablePositionByID(IdOfPhys(m, shown[p])), int32_t(p));
    ASSERT_EQ(ds.GetTablePositionByID(IdOfPhys(m, shown[p]), true), int32_t(p));
  }
}

void FillTable(TVizuDataset& ds, std::mt19937& rng, int records) {
  static const char* const kTitles[] = {"a", "A", "ab", "Ab", "AB", "b", "B", "ba", "c"};
  auto pick = [&](int n) { return static_cast<int>(rng() % uint32_t(n)); };
  for (int i = 0; i < records; ++i)
    AppendDoc(ds, pick(4), kTitles[pick(9)], pick(5), pick(4) == 0 ? 1 : 0, pick(6));
}

void CheckEveryView(TVizuZidiz& ds, const TIndexCase& c, const std::string& when) {
  ds.SetIndexName(c.Index);
  ExpectSearchesMatchScan(ds, c, when + " whole index");
  ds.SetFilter("Deleted<>1");
  ds.SetFiltered(true);
  ExpectSearchesMatchScan(ds, c, when + " filtered");
  ds.SetRange(c.RangeStart, c.RangeEnd);
  EXPECT_GT(ds.RecordCount(), 0) << c.Index;
  ExpectSearchesMatchScan(ds, c, when + " filtered and ranged");
  ds.SetFiltered(false);
  ExpectSearchesMatchScan(ds, c, when + " ranged");
  ds.CancelRange();
}

TEST_F(KeySearchTest, SearchesAnswerWhatAScanOfTheViewAnswers) {
  auto s1 = MakeSession("S1");
  CreatePlainDocTable("S1", file_, SearchIndexDefs());
  auto ds = MakeDocDataset("S1", file_);
  ds->Open();
  std::mt19937 rng(20261213);
  FillTable(*ds, rng, 60);
  for (const TIndexCase& c : IndexCases()) {
    CheckEveryView(*ds, c, "");
    if (HasFatalFailure()) return;
  }
}

TEST_F(KeySearchTest, SearchesSeeAnotherSessionsChangesWithoutARefresh) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreatePlainDocTable("S1", file_, SearchIndexDefs());
  auto ds = MakeDocDataset("S1", file_);
  auto other = MakeDocDataset("S2", file_);
  ds->Open();
  other->Open();
  std::mt19937 rng(20261214);
  FillTable(*ds, rng, 40);
  // Filtered, and over the whole index (where a search may go to the index
  // itself only while the view is still the index's order).
  for (const TIndexCase& c : IndexCases()) {
    for (const bool filtered : {true, false}) {
      ds->SetIndexName(c.Index);
      ds->SetFilter("Deleted<>1");
      ds->SetFiltered(filtered);
      // The other session appends, edits a key and deletes (which moves the
      // table's last record into the freed number) before each round.
      FillTable(*other, rng, 3);
      other->First();
      other->MoveBy(static_cast<int>(rng() % uint32_t(other->RecordCount())));
      other->Edit();
      other->FieldByName("ModifyUser")->SetAsInteger(static_cast<int32_t>(rng() % 6));
      other->FieldByName("Title")->SetAsString(rng() % 2 ? "AB" : "b");
      other->Post();
      other->First();
      other->MoveBy(static_cast<int>(rng() % uint32_t(other->RecordCount())));
      other->Delete();
      ExpectSearchesMatchScan(*ds, c,
                              filtered ? "after the other session's changes, filtered"
                                       : "after the other session's changes");
      if (HasFatalFailure()) return;
      ds->SetFiltered(false);
      // Its own changes next, then the searches again.
      FillTable(*ds, rng, 2);
      ds->First();
      ds->Delete();
      ExpectSearchesMatchScan(*ds, c, "after its own changes");
      if (HasFatalFailure()) return;
    }
  }
}

// A key search over the whole index hands the record it read to the fetch of
// the found position; every move after it shows the record of its own place.
TEST_F(KeySearchTest, MovesAfterASearchShowTheRecordOfTheirPosition) {
  auto s1 = MakeSession("S1");
  CreatePlainDocTable("S1", file_, SearchIndexDefs());
  auto ds = MakeDocDataset("S1", file_);
  ds->Open();
  std::mt19937 rng(20261215);
  FillTable(*ds, rng, 30);
  ds->SetIndexName("Index_TID");
  // Built afresh, the view is the index's order: searches go to the index.
  ds->Refresh();
  TVizuDataManager& m = *ds->DataManager();
  const std::vector<int32_t> view = ds->VisibleRecords();
  const int32_t count = static_cast<int32_t>(view.size());
  auto idAt = [&](int32_t p) { return IdOfPhys(m, view[size_t(p)]); };
  struct TMove {
    const char* Name;
    std::function<void(TVizuDataset&)> Move;
    std::function<int32_t(int32_t)> Place;  // from the found position
  };
  const TMove moves[] = {
      {"First", [](TVizuDataset& d) { d.First(); }, [](int32_t) { return 0; }},
      {"Last", [](TVizuDataset& d) { d.Last(); }, [&](int32_t) { return count - 1; }},
      {"Next", [](TVizuDataset& d) { d.Next(); },
       [&](int32_t p) { return std::min(p + 1, count - 1); }},
      {"Prior", [](TVizuDataset& d) { d.Prior(); }, [](int32_t p) { return std::max(p - 1, 0); }},
      {"MoveBy 3", [](TVizuDataset& d) { d.MoveBy(3); },
       [&](int32_t p) { return std::min(p + 3, count - 1); }},
      {"RecNo 1", [](TVizuDataset& d) { d.SetRecNo(1); }, [](int32_t) { return 0; }},
      {"Refresh", [](TVizuDataset& d) { d.Refresh(); }, [](int32_t p) { return p; }},
  };
  for (const TMove& move : moves) {
    for (const int32_t p : {0, 1, count / 2, count - 1}) {
      for (const bool nearest : {false, true}) {
        SCOPED_TRACE(std::string(move.Name) + (nearest ? " after FindNearest" : " after FindKey") +
                     " at " + std::to_string(p));
        if (nearest) {
          ds->FindNearest({TVariant(idAt(p))});
        } else {
          ASSERT_TRUE(ds->FindKey({TVariant(idAt(p))}));
        }
        ASSERT_EQ(RecordIdOf(*ds), idAt(p));
        move.Move(*ds);
        EXPECT_EQ(RecordIdOf(*ds), idAt(move.Place(p)));
      }
    }
  }
}

}  // namespace
}  // namespace dbengine::testing
