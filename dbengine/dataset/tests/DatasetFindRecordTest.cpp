// FindFirst, FindNext, FindPrior and FindLast: stepping through the records
// that meet the Filter text without filtering the view.

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

class FindRecordTest : public OpenDocDatasetTest {
 protected:
  void SetUp() override {
    OpenDocDatasetTest::SetUp();
    // TIDs 1..6 in this order.
    AppendDoc(*ds_, 1, "ab", 0);
    AppendDoc(*ds_, 2, "abc", 0);
    AppendDoc(*ds_, 1, "xyz", 0);
    AppendDoc(*ds_, 2, "ab*", 0);
    AppendDoc(*ds_, 3, "abd", 0);
    AppendDoc(*ds_, 2, "q", 0);
    ds_->First();
  }
  int32_t Tid() { return ds_->FieldByName("TID")->AsInteger(); }
  std::vector<int32_t> WalkForward() {
    std::vector<int32_t> out;
    for (bool f = ds_->FindFirst(); f; f = ds_->FindNext()) out.push_back(Tid());
    return out;
  }
  std::vector<int32_t> WalkBackward() {
    std::vector<int32_t> out;
    for (bool f = ds_->FindLast(); f; f = ds_->FindPrior()) out.push_back(Tid());
    return out;
  }
};

TEST_F(FindRecordTest, StepsThroughTheMatchesOfTheFilterText) {
  struct Case {
    const char* filter;
    TFilterOptions options;
    std::vector<int32_t> forward;
  };
  const Case cases[] = {
      {"ParentID=2", 0, {2, 4, 6}},
      {"ParentID=2 and Title<>'q'", 0, {2, 4}},
      // A quoted pattern at the very end keeps the partial compare.
      {"Title='ab*'", 0, {1, 2, 4, 5}},
      // Anywhere else the values compare whole: 'ab' is only "ab", and the
      // asterisk is an ordinary character.
      {"Title='ab'", 0, {1}},
      {"Title='ab*' and ParentID=2", 0, {4}},
      // Partial compare switched off by the options themselves.
      {"Title='ab*'", foNoPartialCompare, {4}},
      {"Title='AB*'", foCaseInsensitive, {1, 2, 4, 5}},
      {"ParentID=9", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ds_->SetFilter(c.filter);
    ds_->SetFilterOptions(c.options);
    EXPECT_EQ(WalkForward(), c.forward);
    std::vector<int32_t> backward(c.forward.rbegin(), c.forward.rend());
    EXPECT_EQ(WalkBackward(), backward);
    // The view itself is not filtered.
    EXPECT_EQ(ds_->RecordCount(), 6);
  }
}

TEST_F(FindRecordTest, AFailedStepKeepsTheCurrentRecord) {
  ds_->SetFilter("ParentID=1");
  ASSERT_TRUE(ds_->FindLast());
  EXPECT_EQ(Tid(), 3);
  EXPECT_FALSE(ds_->FindNext());
  EXPECT_EQ(Tid(), 3);
  ASSERT_TRUE(ds_->FindPrior());
  EXPECT_EQ(Tid(), 1);
  EXPECT_FALSE(ds_->FindPrior());
  EXPECT_EQ(Tid(), 1);
}

TEST_F(FindRecordTest, WithoutFilterTextItMovesPlainly) {
  struct Case {
    const char* filter;
    bool bdeLike;
    bool filtered;
  };
  // No text, or the BDE-like switch with the filter off: First/Next/....
  const Case cases[] = {{"", false, false}, {"ParentID=2", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ds_->SetBDELikeFilter(c.bdeLike);
    ds_->SetFilter(c.filter);
    ds_->SetFiltered(c.filtered);
    EXPECT_EQ(WalkForward(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(WalkBackward(), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
  }
  // The switch with the filter on searches the text within the view.
  ds_->SetFilter("ParentID=2");
  ds_->SetFiltered(true);
  EXPECT_EQ(WalkForward(), (std::vector<int32_t>{2, 4, 6}));
}

TEST_F(FindRecordTest, MatchesFollowRecordChanges) {
  ds_->SetFilter("ParentID=2");
  ASSERT_TRUE(ds_->FindFirst());
  EXPECT_EQ(Tid(), 2);
  // The dataset's own edit makes record 3 a match and record 4 none.
  ASSERT_TRUE(ds_->Locate("TID", TVariant(3), {}));
  ds_->Edit();
  ds_->FieldByName("ParentID")->SetAsInteger(2);
  ds_->Post();
  ASSERT_TRUE(ds_->Locate("TID", TVariant(4), {}));
  ds_->Edit();
  ds_->FieldByName("ParentID")->SetAsInteger(7);
  ds_->Post();
  ASSERT_TRUE(ds_->Locate("TID", TVariant(2), {}));
  ASSERT_TRUE(ds_->FindNext());
  EXPECT_EQ(Tid(), 3);
  ASSERT_TRUE(ds_->FindNext());
  EXPECT_EQ(Tid(), 6);
  EXPECT_FALSE(ds_->FindNext());

  // A delete through another dataset moves the last record into the freed
  // physical number: the matches must not name the moved record.
  auto other = MakeDocDataset("S1", file_);
  other->Open();
  ASSERT_TRUE(other->Locate("TID", TVariant(3), {}));
  other->Delete();
  ASSERT_TRUE(ds_->FindPrior());
  EXPECT_EQ(Tid(), 2);
  EXPECT_FALSE(ds_->FindPrior());
}

TEST_F(FindRecordTest, FindNextWithoutFindFirstStartsAtTheFirstMatch) {
  ds_->SetFilter("Title='abd'");
  ASSERT_TRUE(ds_->FindNext());
  EXPECT_EQ(Tid(), 5);
  EXPECT_FALSE(ds_->FindNext());
}

TEST_F(FindRecordTest, ErrorsOfTheFilterTextPassThrough) {
  struct Case {
    const char* filter;
  };
  const Case cases[] = {{"Nope=1"}, {"ParentID="}, {"(ParentID=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ds_->SetFilter(c.filter);
    EXPECT_THROW(ds_->FindFirst(), platform::Exception);
    EXPECT_EQ(ds_->RecordCount(), 6);
  }
}

}  // namespace
}  // namespace dbengine::testing
