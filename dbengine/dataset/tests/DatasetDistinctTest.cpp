// The distinct view: of the records with equal values of the distinct
// fields only the first in the order of an index over those fields shows.

#include <algorithm>
#include <cstring>
#include <map>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/TblException.h"

namespace dbengine::testing {
namespace {

class DistinctTest : public OpenDocDatasetTest {
 protected:
  void SetUp() override {
    OpenDocDatasetTest::SetUp();
    // TID: parent, sort, deleted, user
    AppendDoc(*ds_, 2, "a", 5, 0, 7);  // 1
    AppendDoc(*ds_, 1, "b", 3, 1, 8);  // 2
    AppendDoc(*ds_, 2, "c", 1, 0, 7);  // 3
    AppendDoc(*ds_, 1, "d", 3, 0, 9);  // 4
    AppendDoc(*ds_, 3, "e", 2, 0, 8);  // 5
    AppendDoc(*ds_, 2, "f", 5, 0, 9);  // 6
  }
};

// Records with equal keys stand in the index in the order its sort left
// them: the expected record of each key is read from the distinct index.
TEST_F(DistinctTest, ShowsTheFirstRecordOfEachKey) {
  using Groups = std::vector<std::vector<int32_t>>;
  struct Case {
    const char* fields;
    const char* index;
    const char* filter;
    Groups groups;                   // records with equal distinct keys
    std::vector<int32_t> filteredOut;  // records the filter refuses
  };
  const Case cases[] = {
      // An index of the table: Index_ModifyUser.
      {"ModifyUser", "Index_TID", "", {{1, 3}, {2, 5}, {4, 6}}, {}},
      {"ModifyUser", "Index_ModifyUser", "", {{1, 3}, {2, 5}, {4, 6}}, {}},
      // Over two fields: Index_Parent.
      {"ParentID;SortId", "Index_TID", "", {{1, 6}, {2, 4}, {3}, {5}}, {}},
      // No index over the field: a temporary one is made.
      {"ParentID", "Index_TID", "", {{1, 3, 6}, {2, 4}, {5}}, {}},
      {"Title", "Index_TID", "", {{1}, {2}, {3}, {4}, {5}, {6}}, {}},
      // The first record of a run failing the filter leaves the run empty.
      {"ModifyUser", "Index_TID", "Deleted<>1", {{1, 3}, {2, 5}, {4, 6}}, {2}},
      {"", "Index_TID", "", {{1}, {2}, {3}, {4}, {5}, {6}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " / " + c.index + " / " + c.filter);
    ds_->SetIndexName(c.index);
    ds_->SetFilter(c.filter);
    ds_->SetFiltered(*c.filter != '\0');
    ds_->SetDistinct(c.fields);
    // Each record's place in the distinct index (or by id without one).
    std::map<int32_t, int32_t> place;
    TVizuDataManager& m = *ds_->DataManager();
    const int distinct = *c.fields ? vzFindIndexByFields(ds_->IndexDefs(), c.fields, "", "") : 0;
    ASSERT_GE(distinct, 0);
    {
      TEngineGuard guard(m.Section());
      m.BuildIndex(distinct);
      for (int32_t k = 0; k < m.Header().RecordCount; ++k) {
        int32_t id;
        std::memcpy(&id, m.RecordCache()->GetRecordDataPtr(m.IndexArray(distinct)[k]) +
                             m.Geometry().IdOffset,
                    4);
        place[id] = k;
      }
    }
    std::vector<int32_t> expected;
    for (const auto& group : c.groups) {
      const int32_t first = *std::min_element(
          group.begin(), group.end(), [&](int32_t a, int32_t b) { return place[a] < place[b]; });
      if (std::find(c.filteredOut.begin(), c.filteredOut.end(), first) == c.filteredOut.end())
        expected.push_back(first);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<int32_t> ids = IdsOf(*ds_);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(ds_->RecordCount(), int(expected.size()));
  }
}

TEST_F(DistinctTest, FollowsRecordChangesAtTheNextBuild) {
  ds_->SetDistinct("ModifyUser");
  ASSERT_EQ(ds_->RecordCount(), 3);
  // Deleting the shown record of a user shows the other one.
  std::vector<int32_t> shown = IdsOf(*ds_);
  ASSERT_TRUE(ds_->Locate("TID", TVariant(shown[0]), {}));
  const int32_t user = ds_->FieldByName("ModifyUser")->AsInteger();
  ds_->Delete();
  ds_->Refresh();
  EXPECT_EQ(ds_->RecordCount(), 3);
  ASSERT_TRUE(ds_->Locate("ModifyUser", TVariant(user), {}));
  EXPECT_NE(ds_->FieldByName("TID")->AsInteger(), shown[0]);
  // A change through another dataset rebuilds the view at the next read.
  auto other = MakeDocDataset("S1", file_);
  other->Open();
  AppendDoc(*other, 4, "g", 0, 0, 10);
  AppendDoc(*other, 4, "h", 0, 0, 10);
  EXPECT_EQ(ds_->RecordCount(), 4);
}

// The view is a part of the index's order: the dataset's own appends must
// land where the key puts them, not at their position in the whole index. A
// second record of a shown key stays visible until the next build.
TEST_F(DistinctTest, OwnAppendsKeepTheViewInOrder) {
  ds_->SetIndexName("Index_ModifyUser");
  ds_->SetDistinct("ModifyUser");
  for (const int user : {7, 7, 8, 1, 20}) AppendDoc(*ds_, 4, "n", 0, 0, user);
  std::vector<int> patched;
  for (const std::string& v : ViewOf(*ds_, "ModifyUser")) patched.push_back(std::stoi(v));
  EXPECT_TRUE(std::is_sorted(patched.begin(), patched.end()));
  EXPECT_EQ(patched.size(), 8u);
  ds_->Refresh();
  EXPECT_EQ(ViewOf(*ds_, "ModifyUser"), (std::vector<std::string>{"1", "7", "8", "9", "20"}));
}

TEST_F(DistinctTest, AFieldThatIsNoneRaisesNative32) {
  try {
    ds_->SetDistinct("Nope");
    FAIL() << "no error";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 32);
    EXPECT_NE(std::string(e.what()).find("FDistinctFields = 'Nope'"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ds_->RecordCount(), 0);
  ds_->SetDistinct("");
  EXPECT_EQ(ds_->RecordCount(), 6);
}

}  // namespace
}  // namespace dbengine::testing
