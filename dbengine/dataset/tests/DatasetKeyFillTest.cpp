// Key values written straight into the key record (integers into integer
// fields, texts into text fields) give the key the field's own write gives:
// the same bytes, the same null marks, the same records found and the same
// errors - checked against the field's write, which a field with an
// OnValidate handler always takes.

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

// Seven fields, one per key type under test besides the autoinc Id; Name holds 8 characters, so a
// 10-character key is cut to "abcdefgh" before it is compared.
TFieldDefs KeyFieldDefs() {
  return {{"Id", ftAutoInc, 0, false},   {"Small", ftSmallint, 0, false},
          {"Word", ftWord, 0, false},    {"Int", ftInteger, 0, false},
          {"Large", ftLargeint, 0, false}, {"Name", ftString, 8, false},
          {"Bool", ftBoolean, 0, false}};
}

// One index per field, plus ByNameInt, which gives a two-field key that can also be searched with
// its first value only.
TIndexDefs KeyIndexDefs() {
  return {{"ById", "Id", ixPrimary | ixUnique, "", ""},
          {"BySmall", "Small", 0, "", ""},
          {"ByWord", "Word", 0, "", ""},
          {"ByInt", "Int", 0, "", ""},
          {"ByLarge", "Large", 0, "", ""},
          {"ByName", "Name", 0, "", ""},
          {"ByBool", "Bool", 0, "", ""},
          {"ByNameInt", "Name;Int", 0, "", ""}};
}

// What one FindKey gave: its answer or its error, the key record and the
// record it stands on.
struct TOutcome {
  // Empty when FindKey did not raise; both write paths must raise the same text.
  std::string Error;
  bool Found = false;
  std::vector<uint8_t> Key;
  // Stays -1 when FindKey raises, because the field is read only after it returns.
  int32_t Id = -1;
  bool operator==(const TOutcome&) const = default;
};

class KeyFillTest : public DatasetCoreTest {
 protected:
  // Opens on ById and appends six rows that cover both ends of each integer range; the tests
  // expect them to get Id 1 to 6 in this order.
  void SetUp() override {
    session_ = MakeSession("S1");
    CreateDocTable("S1", file_, KeyFieldDefs(), KeyIndexDefs(), false);
    ds_ = MakeDocDataset("S1", file_, "ById");
    ds_->Open();
    const struct {
      int Small, Word;
      int32_t Int;
      int64_t Large;
      const char* Name;
    } rows[] = {{0, 0, 0, 0, ""},
                {-1, 1, -1, -1, "a"},
                {32767, 65535, INT32_MAX, INT64_MAX, "abcdefgh"},
                {-32768, 7, INT32_MIN, INT64_MIN, "ABC"},
                {5, 5, 5, 5000000000LL, "b"},
                {12, 12, 12, 12, "12"}};
    for (const auto& r : rows) {
      ds_->Append();
      ds_->FieldByName("Small")->SetAsInteger(r.Small);
      ds_->FieldByName("Word")->SetAsInteger(r.Word);
      ds_->FieldByName("Int")->SetAsInteger(r.Int);
      ds_->FieldByName("Large")->SetAsLargeInt(r.Large);
      // An empty Name is never written, so row 1 keeps a null Name, and an empty text key finds
      // that row.
      if (*r.Name) ds_->FieldByName("Name")->SetAsString(r.Name);
      // True only where Small is above zero: rows 3, 5 and 6.
      ds_->FieldByName("Bool")->SetAsBoolean(r.Small > 0);
      ds_->Post();
    }
  }
  void TearDown() override {
    ds_.reset();
    session_.reset();
  }

  // Read the lookup key buffer whether or not FindKey raised, so the two paths are also compared
  // on a key that was only partly filled before the error.
  TOutcome Find(const std::vector<TVariant>& key) {
    TOutcome out;
    try {
      out.Found = ds_->FindKey(key);
      out.Id = ds_->FieldByName("Id")->AsInteger();
    } catch (const std::exception& e) {
      out.Error = e.what();
    }
    out.Key = ds_->KeyBuffer(kiLookup)->Record;
    return out;
  }

  std::unique_ptr<TVizuSession> session_;
  std::unique_ptr<TVizuZidiz> ds_;
};

TEST_F(KeyFillTest, DirectKeyValuesMatchTheFieldsOwnWrite) {
  const std::string nul("a\0b", 3);
  const struct {
    const char* Index;
    std::vector<TVariant> Key;
  } cases[] = {
      {"BySmall", {TVariant(-1)}},
      {"BySmall", {TVariant(32767)}},
      {"BySmall", {TVariant(32768)}},  // out of range
      {"BySmall", {TVariant(-32769)}},
      {"BySmall", {TVariant::OfType(varSmallint, -32768)}},
      {"BySmall", {TVariant::OfType(varByte, 5)}},
      {"BySmall", {TVariant(std::string("12"))}},  // a text into a number
      {"BySmall", {TVariant(4.6)}},
      {"BySmall", {Null()}},
      {"ByWord", {TVariant(65535)}},
      {"ByWord", {TVariant(65536)}},
      {"ByWord", {TVariant(-1)}},
      {"ByWord", {TVariant::OfType(varWord, 7)}},
      {"ByInt", {TVariant(INT32_MIN)}},
      {"ByInt", {TVariant(int64_t{INT32_MAX})}},
      {"ByInt", {TVariant(int64_t{INT32_MAX} + 1)}},
      {"ByInt", {TVariant::OfType(varLongWord, 4000000000.0)}},
      {"ByInt", {TVariant(true)}},
      {"ByInt", {TVariant(12)}},
      {"ByLarge", {TVariant(int64_t{INT64_MIN})}},
      {"ByLarge", {TVariant(int64_t{5000000000LL})}},
      {"ByLarge", {TVariant(-1)}},
      {"ByName", {TVariant(std::string("a"))}},
      {"ByName", {TVariant(std::string("abcdefgh"))}},
      {"ByName", {TVariant(std::string("abcdefghij"))}},  // cut to the field
      {"ByName", {TVariant(std::string())}},              // empty: null
      {"ByName", {TVariant(nul)}},
      {"ByName", {TVariant(std::string("\0x", 2))}},  // begins with NUL: null
      {"ByName", {TVariant(12)}},                      // a number into a text
      {"ByName", {TVariant(u"b")}},
      {"ByName", {Null()}},
      {"ByBool", {TVariant(1)}},
      {"ByNameInt", {TVariant(std::string("12")), TVariant(12)}},
      {"ByNameInt", {TVariant(std::string("12")), TVariant(13)}},
      {"ByNameInt", {TVariant(std::string("12"))}},
      {"ById", {TVariant(3)}},
  };
  for (const auto& c : cases) {
    ds_->SetIndexName(c.Index);
    // With no OnValidate handler on any field, key values may be written straight into the key
    // record.
    for (int i = 0; i < ds_->FieldCount(); ++i) ds_->Fields(i)->OnValidate = nullptr;
    const TOutcome direct = Find(c.Key);
    // With a handler every value goes through the field's own write.
    for (int i = 0; i < ds_->FieldCount(); ++i) ds_->Fields(i)->OnValidate = [](TField&) {};
    // The first search may have moved the cursor, so the second one starts from the first record
    // instead.
    ds_->First();
    const TOutcome written = Find(c.Key);
    // Only the first key value goes into the label; for ByNameInt the second value shows only
    // through the index order of the cases.
    const std::string what = std::string(c.Index) + " " + c.Key[0].AsString();
    EXPECT_EQ(direct.Error, written.Error) << what;
    EXPECT_EQ(direct.Found, written.Found) << what;
    EXPECT_EQ(direct.Key, written.Key) << what;
    // The ids are compared only when found: a failed search leaves the record it started on, and
    // the two searches may start on different records.
    if (direct.Found) {
      EXPECT_EQ(direct.Id, written.Id) << what;
    }
  }
}

// Each expected Id comes from the SetUp rows, for example -32768 is row 4 and "abcdefghXYZ" is cut
// to the 8 characters of row 3.
TEST_F(KeyFillTest, DirectKeysFindWhatTheyShould) {
  const struct {
    const char* Index;
    TVariant Key;
    bool Found;
    int32_t Id;
  } cases[] = {
      {"BySmall", TVariant(-32768), true, 4}, {"BySmall", TVariant(3), false, 0},
      {"ByWord", TVariant(65535), true, 3},   {"ByInt", TVariant(INT32_MAX), true, 3},
      {"ByLarge", TVariant(int64_t{5000000000LL}), true, 5},
      {"ByName", TVariant(std::string("abcdefghXYZ")), true, 3},  // cut to "abcdefgh"
      {"ByName", TVariant(std::string("ABC")), true, 4},
      {"ByName", TVariant(std::string()), true, 1},  // the null name
  };
  for (const auto& c : cases) {
    ds_->SetIndexName(c.Index);
    // Start each search from the first record, so a found answer cannot be the record left by the
    // previous case.
    ds_->First();
    const std::string what = std::string(c.Index) + " " + c.Key.AsString();
    EXPECT_EQ(ds_->FindKey({c.Key}), c.Found) << what;
    if (c.Found) {
      EXPECT_EQ(ds_->FieldByName("Id")->AsInteger(), c.Id) << what;
    }
  }
}

// The direct fill of the key record must still run each key field's OnChange, in the order of the
// index's fields.
TEST_F(KeyFillTest, AChangeHandlerStillHearsEveryKeyField) {
  ds_->SetIndexName("ByNameInt");
  std::vector<std::string> heard;
  ds_->FieldByName("Name")->OnChange = [&](TField& f) { heard.push_back(f.FieldName()); };
  ds_->FieldByName("Int")->OnChange = [&](TField& f) { heard.push_back(f.FieldName()); };
  // Both values are given, so both fields of ByNameInt are written and both handlers fire, Name
  // first because it leads the index.
  EXPECT_TRUE(ds_->FindKey({TVariant(std::string("12")), TVariant(12)}));
  EXPECT_EQ(heard, (std::vector<std::string>{"Name", "Int"}));
}

}  // namespace
}  // namespace dbengine::testing
