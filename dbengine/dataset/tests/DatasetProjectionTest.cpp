// Projections: a dataset showing chosen fields of its table under aliases.

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/TblException.h"

namespace dbengine::testing {
namespace {

class ProjectionTest : public OpenDocDatasetTest {
 protected:
  void SetUp() override {
    OpenDocDatasetTest::SetUp();
    AppendDoc(*ds_, 11, "alpha", 3, 0, 7);
    AppendDoc(*ds_, 12, "beta", 4, 1, 8);
  }
  std::vector<std::string> FieldNames() {
    std::vector<std::string> out;
    for (int i = 0; i < ds_->FieldCount(); ++i) out.push_back(ds_->Fields(i)->FieldName());
    return out;
  }
};

// Each case sets a projection on the open two-record dataset. The test then checks the shown field
// names, the record count and the first record's values, read by their shown names.
TEST_F(ProjectionTest, ShowsTheNamedFieldsUnderTheirAliases) {
  struct Case {
    std::vector<std::string> names, aliases, shown;
    std::vector<std::string> firstRecord;  // values of the shown fields
  };
  // An absent or empty alias keeps the name as given. Name lookup ignores case: "title" and "tid"
  // resolve. A repeated name gets "_" plus its repeat count appended to its given spelling, so
  // "PARENTID" third becomes "PARENTID_2". An alias that clashes is suffixed in the same way.
  const Case cases[] = {
      {{"Title", "ParentID"}, {}, {"Title", "ParentID"}, {"alpha", "11"}},
      {{"title", "SortId"}, {"Name", ""}, {"Name", "SortId"}, {"alpha", "3"}},
      // The record id, under its own name or an alias.
      {{"TID", "Title"}, {}, {"TID", "Title"}, {"1", "alpha"}},
      {{"Title", "tid"}, {"", "Key"}, {"Title", "Key"}, {"alpha", "1"}},
      // A field named twice: the second gets "_1", a third "_2".
      {{"Title", "Title"}, {}, {"Title", "Title_1"}, {"alpha", "alpha"}},
      {{"ParentID", "ParentID", "PARENTID"}, {}, {"ParentID", "ParentID_1", "PARENTID_2"},
       {"11", "11", "11"}},
      // An alias that meets another field's name.
      {{"Title", "SortId"}, {"X", "X"}, {"X", "X_1"}, {"alpha", "3"}},
  };
  for (const Case& c : cases) {
    // The trace uses the first two names, so every case needs at least two.
    SCOPED_TRACE(c.names[0] + "," + c.names[1]);
    std::vector<platform::AnsiString> names(c.names.begin(), c.names.end());
    std::vector<platform::AnsiString> aliases(c.aliases.begin(), c.aliases.end());
    // false applies the projection at once; the StoreOnly test shows true only stores it.
    ds_->SetProjection(names, aliases, false);
    ASSERT_TRUE(ds_->Active());
    EXPECT_TRUE(ds_->ProjectionActive());
    EXPECT_EQ(FieldNames(), c.shown);
    EXPECT_EQ(ds_->RecordCount(), 2);
    ds_->First();
    // Reading through the shown name proves each alias reaches its source field, e.g. "Key" reads
    // TID 1.
    for (size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(ds_->FieldByName(c.shown[i])->AsString(), c.firstRecord[i]) << c.shown[i];
  }
}

// Edits and appends through aliased fields are written to the underlying table fields.
TEST_F(ProjectionTest, WritesGoToTheMappedFields) {
  ds_->SetProjection({"Deleted", "Title"}, {"Gone", "Name"}, false);
  // Last is the "beta" record, whose Deleted is 1 and ParentID is 12.
  ds_->Last();
  ds_->Edit();
  ds_->FieldByName("Name")->SetAsString("gamma");
  ds_->FieldByName("Gone")->SetAsInteger(0);
  ds_->Post();
  ds_->Append();
  ds_->FieldByName("Name")->SetAsString("delta");
  ds_->Post();
  // The whole table as a plain dataset sees it.
  auto plain = MakeDocDataset("S1", file_);
  plain->Open();
  EXPECT_EQ(ViewOf(*plain, "Title"), (std::vector<std::string>{"alpha", "gamma", "delta"}));
  // The appended record set only Title through its alias, so its other fields read as empty
  // strings.
  EXPECT_EQ(ViewOf(*plain, "Deleted"), (std::vector<std::string>{"0", "0", ""}));
  EXPECT_EQ(ViewOf(*plain, "ParentID"), (std::vector<std::string>{"11", "12", ""}));
}

// true stores the projection without showing it; SetProjection() with no arguments then applies
// the stored one.
TEST_F(ProjectionTest, StoreOnlyReapplyAndClose) {
  ds_->SetProjection({"Title"}, {}, true);
  EXPECT_FALSE(ds_->ProjectionActive());
  // 8 is the document table's full field count.
  EXPECT_EQ(ds_->FieldCount(), 8);
  ds_->SetProjection();
  EXPECT_TRUE(ds_->ProjectionActive());
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Title"}));
  // Closing ends it; a closed dataset is opened by a projection.
  ds_->Close();
  // Reopening after Close shows all 8 fields, so the stored projection is not reapplied by Open.
  ds_->Open();
  EXPECT_EQ(ds_->FieldCount(), 8);
  ds_->Close();
  ds_->SetProjection({"SortId"}, {}, false);
  EXPECT_TRUE(ds_->Active());
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"SortId"}));
}

// An unknown field raises native code 13, and the message names the field. The dataset stays open
// with all its fields unprojected.
TEST_F(ProjectionTest, AnUnknownNameRaises13AndLeavesTheDataset) {
  try {
    ds_->SetProjection({"Title", "Nope"}, {}, false);
    FAIL() << "no error";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 13);
    EXPECT_NE(std::string(e.what()).find("Field name = 'Nope'"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ds_->Active());
  EXPECT_FALSE(ds_->ProjectionActive());
  EXPECT_EQ(ds_->FieldCount(), 8);
}

}  // namespace
}  // namespace dbengine::testing
