// TVizuDataset as a detail: the master condition it makes from the master's
// current values, the records it then shows, and the link's rules.

#include <optional>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

constexpr const char* kShelfTable = "Shelf";

// Makes the doc table with an extra Index_ParentTitle over ParentID;Title, and a Shelf table with
// an autoinc ID, Code and Name; OpenShelves and the tests rely on both tables existing.
class DatasetMasterDetailTest : public DatasetCoreTest {
 protected:
  void SetUp() override {
    // The session is made before either table, whose creation names the session S1, and kept in
    // session_ for the whole test.
    session_ = MakeSession("S1");
    TIndexDefs indexes = DocIndexDefs();
    indexes.push_back({"Index_ParentTitle", "ParentID;Title", 0, "", ""});
    CreatePlainDocTable("S1", file_, indexes);
    // This dataset only creates the Shelf table from the defs and index defs set on it; it is
    // never opened.
    TVizuZidiz maker;
    maker.SetSessionName("S1");
    maker.SetDatabaseFileName(file_);
    maker.SetTableName(kShelfTable);
    maker.FieldDefs() = {
        {"ID", ftAutoInc, 0, false}, {"Code", ftInteger, 0, false}, {"Name", ftString, 20, false}};
    maker.IndexDefs() = {{"ByCode", "Code", 0, "", ""}};
    maker.CreateTable();
  }

  std::unique_ptr<TVizuZidiz> OpenShelves() {
    auto shelves = std::make_unique<TVizuZidiz>();
    shelves->SetSessionName("S1");
    shelves->SetDatabaseFileName(file_);
    shelves->SetTableName(kShelfTable);
    shelves->Open();
    return shelves;
  }

  // An empty optional leaves that field unassigned, which the condition test uses to give the
  // master a null value.
  static void AddShelf(TVizuDataset& shelves, std::optional<int> code,
                       std::optional<std::string> name) {
    shelves.Append();
    if (code) shelves.FieldByName("Code")->SetAsInteger(*code);
    if (name) shelves.FieldByName("Name")->SetAsString(*name);
    shelves.Post();
  }

  // SortId is always set, so it names each doc uniquely in the views that SortIdsOf reads.
  static void AddDoc(TVizuDataset& docs, std::optional<int> parent,
                     std::optional<std::string> title, int sortId) {
    docs.Append();
    if (parent) docs.FieldByName("ParentID")->SetAsInteger(*parent);
    if (title) docs.FieldByName("Title")->SetAsString(*title);
    docs.FieldByName("SortId")->SetAsInteger(sortId);
    docs.Post();
  }

  // A detail of the shelves' source on the named index, open.
  std::unique_ptr<TVizuZidiz> OpenDetail(TDataSource& master, const std::string& index,
                                         const std::string& masterFields) {
    // The master source and master fields are set before Open, and the chosen index decides which
    // index fields the master fields pair with, in order.
    auto docs = MakeDocDataset("S1", file_, index);
    docs->SetMasterSource(&master);
    docs->SetMasterFields(masterFields);
    docs->Open();
    return docs;
  }

  std::unique_ptr<TVizuSession> session_;
};

// Converts each shown SortId text back to an int; every doc gets a SortId from AddDoc, so
// std::stoi has a number to read.
std::vector<int> SortIdsOf(TVizuDataset& docs) {
  std::vector<int> out;
  for (const std::string& s : ViewOf(docs, "SortId")) out.push_back(std::stoi(s));
  return out;
}

TEST_F(DatasetMasterDetailTest, ConditionFollowsTheMasterValuesByteForByte) {
  struct Case {
    std::optional<int> Code;
    std::optional<std::string> Name;
    std::string Condition;
    std::vector<int> Shown;  // SortId of the detail records shown
  };
  // Code pairs with ParentID and Name with Title; a quote inside a value is doubled (O'Brien
  // becomes 'O''Brien'), and a null ParentID yields "IS NULL " with a trailing space that the
  // expected strings keep.
  const Case cases[] = {
      {1, "x", "([ParentID] = 1) and ([Title] = 'x')", {1}},
      {std::nullopt, "x", "([ParentID] IS NULL ) and ([Title] = 'x')", {7}},
      {2, std::nullopt, "([ParentID] = 2) and ([Title] IS NULL)", {3}},
      {std::nullopt, std::nullopt, "([ParentID] IS NULL ) and ([Title] IS NULL)", {8}},
      {3, "O'Brien", "([ParentID] = 3) and ([Title] = 'O''Brien')", {4}},
      {4, "''", "([ParentID] = 4) and ([Title] IS NULL)", {}},
      // A master value is compared whole: "*" is no prefix match here.
      {5, "ab*", "([ParentID] = 5) and ([Title] = 'ab*')", {5}},
      {-6, "a b", "([ParentID] = -6) and ([Title] = 'a b')", {}},
  };
  {
    // The inner scope ends this writer dataset before the shelves and the detail are opened.
    auto docs = MakeDocDataset("S1", file_);
    docs->Open();
    AddDoc(*docs, 1, "x", 1);
    AddDoc(*docs, 1, "y", 2);
    AddDoc(*docs, 2, std::nullopt, 3);
    AddDoc(*docs, 3, "O'Brien", 4);
    AddDoc(*docs, 5, "ab*", 5);
    AddDoc(*docs, 5, "abc", 6);
    AddDoc(*docs, std::nullopt, "x", 7);
    AddDoc(*docs, std::nullopt, std::nullopt, 8);
  }
  auto shelves = OpenShelves();
  // Shelves are appended in case order, so First and then one Next per case keep the master on the
  // shelf of the case being checked.
  for (const Case& c : cases) AddShelf(*shelves, c.Code, c.Name);
  TDataSource source;
  source.SetDataSet(shelves.get());
  // The master is placed on the first shelf before the detail opens, so the first condition
  // checked is that of cases[0].
  shelves->First();
  auto docs = OpenDetail(source, "Index_ParentTitle", "Code;Name");
  for (const Case& c : cases) {
    EXPECT_EQ(docs->MasterCondition(), c.Condition);
    EXPECT_EQ(SortIdsOf(*docs), c.Shown) << c.Condition;
    shelves->Next();
  }
}

TEST_F(DatasetMasterDetailTest, DetailFollowsTheMasterAndFillsNewRecords) {
  auto shelves = OpenShelves();
  for (int i = 0; i < 3; ++i) AddShelf(*shelves, 10 + i, "shelf");
  {
    auto docs = MakeDocDataset("S1", file_);
    docs->Open();
    // Traced by SortId: docs 1, 3 and 5 have parent 1, docs 2 and 6 have parent 2, and doc 4 has
    // parent 3.
    const int parents[] = {1, 2, 1, 3, 1, 2};
    for (int i = 0; i < 6; ++i) AddDoc(*docs, parents[i], "d", i + 1);
  }
  TDataSource source;
  source.SetDataSet(shelves.get());
  shelves->First();
  // ID pairs with ParentID in Index_Parent; the first shelf's ID is 1, giving the condition
  // checked next.
  auto docs = OpenDetail(source, "Index_Parent", "ID");
  EXPECT_EQ(docs->MasterCondition(), "([ParentID] = 1)");
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{1, 3, 5}));
  // A filter narrows the master's records further.
  docs->SetFilter("SortId<>3");
  docs->SetFiltered(true);
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{1, 5}));
  docs->SetFiltered(false);
  shelves->Next();
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{2, 6}));
  // The last shelf has ID 3, whose only doc is SortId 4.
  shelves->Last();
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{4}));
  // A new detail record takes the master's value into its index field.
  docs->Append();
  EXPECT_EQ(docs->FieldByName("ParentID")->AsInteger(), 3);
  docs->FieldByName("SortId")->SetAsInteger(7);
  docs->Post();
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{4, 7}));
  // A record moved to another master leaves the view at once.
  docs->First();
  docs->Edit();
  docs->FieldByName("ParentID")->SetAsInteger(2);
  docs->Post();
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{7}));
  // The master closed: every record again.
  shelves->Close();
  EXPECT_EQ(docs->RecordCount(), 7);
  shelves->Open();
  shelves->First();
  // Back on the first shelf the view is again {1,3,5}, since only doc 4 was moved, to parent 2.
  EXPECT_EQ(SortIdsOf(*docs), (std::vector<int>{1, 3, 5}));
}

TEST_F(DatasetMasterDetailTest, AnIndexChosenByFieldsShowsEveryRecord) {
  auto shelves = OpenShelves();
  AddShelf(*shelves, 10, "a");
  {
    auto docs = MakeDocDataset("S1", file_);
    docs->Open();
    AddDoc(*docs, 1, "d", 1);
    AddDoc(*docs, 2, "d", 2);
  }
  TDataSource source;
  source.SetDataSet(shelves.get());
  auto docs = OpenDetail(source, "Index_Parent", "ID");
  EXPECT_EQ(docs->RecordCount(), 1);
  // Choosing the index by field names drops the master condition, so the count goes from 1 to 2.
  docs->SetIndexFieldNames("ParentID;SortId");
  EXPECT_EQ(docs->RecordCount(), 2);
  // A record added now is shown as a rebuild would show it.
  AddDoc(*docs, 5, "d", 3);
  EXPECT_EQ(docs->RecordCount(), 3);
  docs->Refresh();
  EXPECT_EQ(docs->RecordCount(), 3);
}

TEST_F(DatasetMasterDetailTest, SameMasterFieldsAgainRebuildNothing) {
  auto shelves = OpenShelves();
  AddShelf(*shelves, 1, "a");
  TDataSource source;
  source.SetDataSet(shelves.get());
  auto docs = OpenDetail(source, "Index_Parent", "ID");
  int refreshes = 0;
  docs->AfterRefresh = [&](TDataSet&) { ++refreshes; };
  // Setting the same master fields triggers no refresh; the different "Code" triggers one, and
  // shelf Code 1 gives ParentID = 1.
  docs->SetMasterFields("ID");
  EXPECT_EQ(refreshes, 0);
  docs->SetMasterFields("Code");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(docs->MasterCondition(), "([ParentID] = 1)");
  // A master field name that the master lacks is refused.
  EXPECT_EQ(MessageOf([&] { docs->SetMasterFields("Nope"); }), "Field 'Nope' not found");
}

TEST_F(DatasetMasterDetailTest, ASourceThatFollowsTheDatasetIsRefused) {
  auto shelves = OpenShelves();
  auto docs = MakeDocDataset("S1", file_);
  // This source wraps the docs dataset itself, so linking to it would make the docs their own
  // master.
  TDataSource own;
  own.SetDataSet(docs.get());
  EXPECT_EQ(MessageOf([&] { docs->SetMasterSource(&own); }),
            "TVizuDataSet.SetDataSource - Invalid DataSource");
  EXPECT_EQ(docs->MasterSource(), nullptr);
  // A circle through a master: the shelves follow the docs, so the docs
  // cannot follow the shelves.
  TDataSource shelfSource;
  shelfSource.SetDataSet(shelves.get());
  // The shelves now follow the docs, so the docs following the shelves would close a loop.
  shelves->SetMasterSource(&own);
  EXPECT_EQ(MessageOf([&] { docs->SetMasterSource(&shelfSource); }),
            "TVizuDataSet.SetDataSource - Invalid DataSource");
  // Once the loop is broken, the same call that was refused succeeds.
  shelves->SetMasterSource(nullptr);
  docs->SetMasterSource(&shelfSource);
  EXPECT_EQ(docs->MasterSource(), &shelfSource);
}

TEST_F(DatasetMasterDetailTest, AMasterValueIsNeverReadAsMoreOfTheCondition) {
  auto shelves = OpenShelves();
  // The shelf's name is text shaped like condition syntax.
  AddShelf(*shelves, 1, "1) or (1=1");
  {
    auto docs = MakeDocDataset("S1", file_);
    docs->Open();
    AddDoc(*docs, 1, "d", 1);
    AddDoc(*docs, 2, "d", 2);
  }
  auto docs = MakeDocDataset("S1", file_, "Index_Parent");
  docs->Open();
  // A text master field against the numeric index field: the value stays
  // one quoted value, which does not suit the field.
  EXPECT_THROW(docs->ChangeMasterCondition({shelves->FieldByName("Name")}), std::exception);
  EXPECT_EQ(docs->MasterCondition(), "([ParentID] = '1) or (1=1')");
}

TEST_F(DatasetMasterDetailTest, ViewIsConstrainedWhileTheLinkIsActive) {
  auto shelves = OpenShelves();
  AddShelf(*shelves, 1, "a");
  TDataSource source;
  source.SetDataSet(shelves.get());
  auto docs = OpenDetail(source, "Index_Parent", "ID");
  EXPECT_TRUE(docs->IsMasterDetail());
  EXPECT_TRUE(docs->IsViewConstrained());
  // Closing the master turns off both the link and the view constraint.
  shelves->Close();
  EXPECT_FALSE(docs->IsMasterDetail());
  EXPECT_FALSE(docs->IsViewConstrained());
  shelves->Open();
  // A pair of fields of different types: no master condition takes part.
  docs->SetIndexName("Index_ParentTitle");
  // Code is paired with the integer ParentID and with the text Title; the condition is still built
  // with '1', but the link is not active.
  docs->SetMasterFields("Code;Code");
  EXPECT_EQ(docs->MasterCondition(), "([ParentID] = 1) and ([Title] = '1')");
  EXPECT_FALSE(docs->IsMasterDetail());
  // More master fields than index fields.
  docs->SetIndexName("Index_Parent");
  // Index_Parent has a single field, so a third master field asks for index position 2 and is
  // refused, leaving the link inactive.
  EXPECT_EQ(MessageOf([&] { docs->SetMasterFields("Code;Code;Code"); }),
            "Error in TVizuDataSet.GetIndexField - invalid index, index = 2.");
  EXPECT_FALSE(docs->IsMasterDetail());
}

}  // namespace
}  // namespace dbengine::testing
