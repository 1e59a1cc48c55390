// TVizuZidiz: whole-table operations and questions about closed tables.

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

using ZidizTest = DatasetCoreTest;

// The table is re-created twice over the same file. The first time a dataset holds it open, so the
// create must fail with the busy message naming the table. The second time that dataset has been
// destroyed, so the create succeeds.
TEST_F(ZidizTest, CreateReplacesAnExistingTableButNotABusyOne) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    AppendDoc(*table, 1, "old", 1);
    EXPECT_EQ(MessageOf([&] { CreatePlainDocTable("S1", file_); }),
              "TVizuDataSet.InternalCreateTable - Table is busy, table QuillBookDoc");
  }
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  // The record appended before re-creating is gone, so the create replaced the table rather than
  // keeping its data.
  EXPECT_EQ(table->RecordCount(), 0);
}

TEST_F(ZidizTest, CreateTakesTheNameWithoutExtensionAndChecksTheBlockSize) {
  auto session = MakeSession("S1");
  TVizuZidiz maker;
  maker.SetSessionName("S1");
  maker.SetDatabaseFileName(file_);
  maker.FieldDefs() = {{"Name", ftString, 10, false}};
  // A block size of 0 is refused before any file is made, which is why GetExists still reads false
  // afterwards.
  maker.SetBLOBBlockSize(0);
  EXPECT_EQ(MessageOf([&] { maker.CreateTable("Books.dat"); }),
            "TVizuDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  EXPECT_FALSE(maker.GetExists());
  maker.SetBLOBBlockSize(512);
  maker.CreateTable("Books.dat");
  // The extension is dropped: Books.dat yields the table name Books.
  EXPECT_EQ(maker.TableName(), "Books");
  EXPECT_TRUE(maker.GetExists());
  EXPECT_FALSE(maker.IsTableEncrypted());
  maker.Open();
  EXPECT_EQ(maker.FieldDefs().size(), 1u);  // no AUTOINC field without one defined
  maker.Close();
}

TEST_F(ZidizTest, EncryptionOfAClosedTable) {
  auto session = MakeSession("S1");
  CreateDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  EXPECT_TRUE(table->IsTableEncrypted());
  EXPECT_TRUE(table->GetExists());
  // GetExists looks the current table name up again, so after renaming to a table never created it
  // turns false while the dataset stays closed.
  table->SetTableName("Missing");
  EXPECT_FALSE(table->GetExists());
}

TEST_F(ZidizTest, EmptyDeleteAndIndexOperations) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  // An index added to a closed table: opened for the call and closed again.
  table->AddIndex("Index_Title", "Title", 0);
  EXPECT_FALSE(table->Active());
  table->Open();
  // Titles go in as c, b, a ('c' - i for i = 0, 1, 2), so reading a, b, c shows the index orders
  // the view, not the insertion order.
  for (int i = 0; i < 3; ++i) AppendDoc(*table, 1, std::string(1, char('c' - i)), i);
  table->SetIndexName("index_title");  // any letter case
  EXPECT_EQ(ViewOf(*table, "Title"), (std::vector<std::string>{"a", "b", "c"}));
  // Selecting by fields clears IndexName yet still picks an index: CurrentIndex points at
  // Index_Parent.
  table->SetIndexFieldNames("ParentID");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(table->IndexDefs()[size_t(table->CurrentIndex())].Name, "Index_Parent");
  EXPECT_EQ(MessageOf([&] { table->SetIndexFieldNames("SortId"); }),
            "Index for fields \"SortId\" does not exist.");
  table->SetIndexName("Index_Title");
  // Deleting the index in use drops back to index 0 and leaves the three records.
  table->DeleteIndex("Index_Title");
  EXPECT_EQ(table->CurrentIndex(), 0);
  EXPECT_EQ(table->RecordCount(), 3);
  // EmptyTable works on the open table and keeps it active; DeleteTable is called only after
  // Close.
  table->EmptyTable();
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->RecordCount(), 0);
  table->Close();
  table->DeleteTable();
  EXPECT_FALSE(table->GetExists());
}

// An index whose text field alone compares without case orders records
// differently from a case-sensitive one: a case-sensitive request must not
// take it.
TEST_F(ZidizTest, IndexByFieldsHonoursPerFieldCaseRules) {
  auto session = MakeSession("S1");
  TIndexDefs defs = DocIndexDefs();
  defs.push_back({"Index_TitleCI", "Title", 0, "", "Title"});
  CreatePlainDocTable("S1", file_, defs);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const int32_t ci = table->FindIndexDef("Index_TitleCI");
  ASSERT_GE(ci, 0);
  // The third argument asks for case-sensitive order. False accepts Index_TitleCI, while true
  // refuses it and finds nothing.
  EXPECT_EQ(table->GetIndexNoByFields("Title", "*", false), ci);
  EXPECT_EQ(table->GetIndexNoByFields("Title", "*", true), -1);
  EXPECT_EQ(table->GetIndexNoByFields("ParentID", "*", true),
            table->FindIndexDef("Index_Parent"));
  // Field names match in any letter case, and the two-field list also resolves to Index_Parent.
  EXPECT_EQ(table->GetIndexNoByFields("parentid;SortId", "", true),
            table->FindIndexDef("Index_Parent"));
  EXPECT_EQ(table->GetIndexNoByFields("SortId", "*", true), -1);
}

}  // namespace
}  // namespace dbengine::testing
