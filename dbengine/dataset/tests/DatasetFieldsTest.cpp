// Field values of the table dataset: every stored type through FieldByName
// as text and as integer, null rules, text limits, field definitions.

#include <cstring>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/TblException.h"

namespace dbengine::testing {
namespace {

using FieldsTest = DatasetCoreTest;

// One stored field type under test, with the text and integer values written to it and the results
// expected back.
struct TypeCase {
  const char* name;
  TFieldType type;
  // 0 for fixed-width types; strings and bytes give their width.
  int32_t size;
  const char* text;         // written as text
  const char* textBack;     // read back as text
  bool integer;             // the type takes and gives integers
  int32_t integerValue;     // written as integer
  const char* integerText;  // that integer read back as text
};

// Field order follows this table, after ID; FBytes has an empty text, so the text test never
// writes it and expects it null.
const TypeCase kTypes[] = {
    {"FString", ftString, 20, "hello", "hello", true, 42, "42"},
    {"FSmallint", ftSmallint, 0, "-123", "-123", true, -32768, "-32768"},
    {"FInteger", ftInteger, 0, "123456", "123456", true, -7, "-7"},
    {"FWord", ftWord, 0, "65000", "65000", true, 65535, "65535"},
    {"FBoolean", ftBoolean, 0, "True", "True", true, 1, "True"},
    {"FFloat", ftFloat, 0, "1.5", "1.5", true, 3, "3"},
    {"FCurrency", ftCurrency, 0, "2.25", "2.25", true, 4, "4"},
    {"FBCD", ftBCD, 0, "3.5", "3.5", true, 5, "5"},
    {"FDate", ftDate, 0, "2024-01-31", "2024-01-31", false, 0, ""},
    {"FTime", ftTime, 0, "13:45:10", "13:45:10", false, 0, ""},
    {"FDateTime", ftDateTime, 0, "2024-01-31 13:45:10", "2024-01-31 13:45:10", false, 0, ""},
    {"FBytes", ftBytes, 4, "", "", false, 0, ""},
    {"FBlob", ftBlob, 0, "blob bytes", "blob bytes", false, 0, ""},
    {"FMemo", ftMemo, 0, "memo text", "memo text", false, 0, ""},
    {"FGraphic", ftGraphic, 0, "picture", "picture", false, 0, ""},
    {"FFmtMemo", ftFmtMemo, 0, "formatted", "formatted", false, 0, ""},
    {"FWide", ftWideString, 20, "wide", "wide", true, 77, "77"},
    {"FLarge", ftLargeint, 0, "-9000000000", "-9000000000", true, 123, "123"},
};

class AllTypesTest : public FieldsTest {
 protected:
  void SetUp() override {
    session_ = MakeSession("S1");
    TFieldDefs defs = {{"ID", ftAutoInc, 0, false}};
    for (const TypeCase& c : kTypes) defs.push_back({c.name, c.type, c.size, false});
    // A separate dataset only creates the table and goes away when SetUp returns; table_ opens the
    // created table afresh.
    TVizuZidiz maker;
    maker.SetSessionName("S1");
    maker.SetDatabaseFileName(file_);
    maker.SetTableName("AllTypes");
    maker.FieldDefs() = defs;
    maker.IndexDefs() = {{"Index_ID", "ID", ixPrimary | ixUnique, "", ""}};
    maker.CreateTable();
    table_ = std::make_unique<TVizuZidiz>();
    table_->SetSessionName("S1");
    table_->SetDatabaseFileName(file_);
    table_->SetTableName("AllTypes");
    table_->Open();
  }
  // Closing and reopening makes later reads come from the stored record rather than the posted
  // edit buffer.
  void Reopen() {
    table_->Close();
    table_->Open();
    table_->First();
  }
  std::unique_ptr<TVizuSession> session_;
  std::unique_ptr<TVizuZidiz> table_;
};

TEST_F(AllTypesTest, EveryTypeAsText) {
  table_->Append();
  for (const TypeCase& c : kTypes)
    if (*c.text) table_->FieldByName(c.name)->SetAsString(c.text);
  table_->Post();
  Reopen();
  for (const TypeCase& c : kTypes) {
    TField* f = table_->FieldByName(c.name);
    EXPECT_EQ(f->AsString(), c.textBack) << c.name;
    EXPECT_EQ(f->IsNull(), *c.text == 0) << c.name;
  }
  EXPECT_EQ(table_->FieldByName("ID")->AsInteger(), 1);
  // The name is looked up without regard to case: "id" finds ID.
  EXPECT_EQ(table_->FieldByName("id")->AsString(), "1");
}

TEST_F(AllTypesTest, EveryTypeAsInteger) {
  table_->Append();
  for (const TypeCase& c : kTypes) {
    TField* f = table_->FieldByName(c.name);
    if (c.integer) f->SetAsInteger(c.integerValue);
  }
  table_->Post();
  Reopen();
  for (const TypeCase& c : kTypes) {
    if (!c.integer) continue;
    TField* f = table_->FieldByName(c.name);
    EXPECT_EQ(f->AsString(), c.integerText) << c.name;
    // A boolean written as 1 reads back as "True", so only its text is compared.
    if (c.type != ftBoolean) EXPECT_EQ(f->AsInteger(), c.integerValue) << c.name;
  }
  EXPECT_EQ(table_->FieldByName("ID")->AsInteger(), 1);
}

TEST_F(AllTypesTest, ValuesThatCountAsNull) {
  table_->Append();
  table_->FieldByName("FString")->SetAsString("x");
  // An empty text written over "x" makes the string null again, as does an empty wide text.
  table_->FieldByName("FString")->SetAsString("");
  table_->FieldByName("FWide")->SetAsString("");
  table_->FieldByName("FDate")->SetAsString("2024-01-31");
  // Clear after a written date leaves it null.
  table_->FieldByName("FDate")->Clear();
  table_->Post();
  Reopen();
  EXPECT_TRUE(table_->FieldByName("FString")->IsNull());
  EXPECT_TRUE(table_->FieldByName("FWide")->IsNull());
  EXPECT_TRUE(table_->FieldByName("FDate")->IsNull());
  EXPECT_FALSE(table_->FieldByName("ID")->IsNull());
}

TEST_F(AllTypesTest, TextsAreCutToTheFieldAndAlwaysTerminated) {
  table_->Append();
  table_->FieldByName("FString")->SetAsString(std::string(30, 's'));
  // FWide has size 20 but keeps only 10 characters, two bytes each.
  table_->FieldByName("FWide")->SetAsString(std::string(30, 'w'));
  table_->FieldByName("FSmallint")->SetAsInteger(9);
  table_->Post();
  Reopen();
  EXPECT_EQ(table_->FieldByName("FString")->Size(), 20);
  EXPECT_EQ(table_->FieldByName("FString")->AsString(), std::string(20, 's'));
  EXPECT_EQ(table_->FieldByName("FWide")->AsString(), std::string(10, 'w'));
  EXPECT_EQ(table_->FieldByName("FSmallint")->AsInteger(), 9);
  // The stored slot of the wide text ends in a terminator.
  TVizuDataManager& m = *table_->DataManager();
  const int f = m.InternalGetFieldNo("FWide", true);
  // The last two bytes of the wide slot in cached record 0 are checked for the zero terminator.
  const uint8_t* rec = m.RecordCache()->GetRecordDataPtr(0);
  const uint8_t* slot = rec + m.Geometry().FieldOffsets[size_t(f)];
  const int32_t width = m.FieldHeaders()[size_t(f)].Width;
  EXPECT_EQ(slot[width - 2], 0);
  EXPECT_EQ(slot[width - 1], 0);
}

TEST_F(AllTypesTest, FieldDefinitionsFollowTheStoredFields) {
  // The definitions list the kTypes fields in order and then ID last, although ID was defined
  // first.
  const TFieldDefs& defs = table_->FieldDefs();
  ASSERT_EQ(defs.size(), std::size(kTypes) + 1);
  EXPECT_EQ(defs.back().Name, "ID");
  EXPECT_EQ(defs.back().DataType, ftAutoInc);
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    EXPECT_EQ(defs[i].Name, kTypes[i].name);
    EXPECT_EQ(defs[i].Size, kTypes[i].size) << kTypes[i].name;
  }
}

// Writing with no Append or Edit raises 1085; in SetKey state, writing FInteger raises 1086, while
// ID, the key field, is accepted and then found by GotoKey.
TEST_F(AllTypesTest, WritingOutsideEditStatesRaises1085) {
  try {
    table_->FieldByName("FInteger")->SetAsInteger(1);
    ADD_FAILURE();
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 1085);
  }
  table_->Append();
  table_->Post();
  table_->SetKey();
  try {
    table_->FieldByName("FInteger")->SetAsInteger(1);
    ADD_FAILURE();
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 1086);
  }
  table_->FieldByName("ID")->SetAsInteger(1);
  table_->Post();
  EXPECT_TRUE(table_->GotoKey());
}

TEST(SupportedFieldTypes, NineteenRowsFromAutoIncToLargeint) {
  std::vector<TSupportedFieldTypeRow> rows;
  TVizuZidiz::GetSupportedFieldTypes(rows);
  // The list holds 19 types, from AutoInc to Largeint; type code 13 is reported as unsupported.
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_EQ(rows.front().Code, ftAutoInc);
  EXPECT_EQ(rows.back().Code, ftLargeint);
  EXPECT_TRUE(TVizuDataset::IsFieldTypeSupported(ftWideString));
  EXPECT_FALSE(TVizuDataset::IsFieldTypeSupported(13));
  // Drops a ".dat" extension and keeps a name that has none.
  EXPECT_EQ(TVizuZidiz::StripFileName("Books.dat"), "Books");
  EXPECT_EQ(TVizuZidiz::StripFileName("Books"), "Books");
}

}  // namespace
}  // namespace dbengine::testing
