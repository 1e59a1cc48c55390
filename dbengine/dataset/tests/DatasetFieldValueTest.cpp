// Field values by physical field number: GetFieldValue / SetFieldValue.

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/TblException.h"

namespace dbengine::testing {
namespace {

// Physical numbers of the value table's stored fields (TID is the record id).
enum : int32_t { kS, kW, kI, kF, kD, kDT, kB, kFieldCount };

// Physical numbering starts at S, so TID, the record id, has no enum entry; RecordIdField reaches
// it by -1 or by kFieldCount (7).
TFieldDefs ValueFieldDefs() {
  return {
      {"TID", ftAutoInc, 0, false}, {"S", ftString, 20, false}, {"W", ftWideString, 10, false},
      {"I", ftInteger, 0, false},   {"F", ftFloat, 0, false},   {"D", ftDate, 0, false},
      {"DT", ftDateTime, 0, false}, {"B", ftBlob, 0, false},
  };
}

// Copies n raw bytes starting at p into a new vector.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}
template <class T>
std::vector<uint8_t> Bytes(T v) {
  // The object's own bytes in host order, e.g. Bytes(int32_t{-42}) gives four bytes and Bytes(2.5)
  // gives eight.
  return Bytes(&v, sizeof v);
}
// Keeps the terminating zero unless told not to: Text("ab") is 3 bytes, Text("ab", false) is 2.
std::vector<uint8_t> Text(const std::string& s, bool terminated = true) {
  return Bytes(s.c_str(), s.size() + (terminated ? 1 : 0));
}
std::vector<uint8_t> Wide(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Builds a value of the given type over the given bytes, with the size narrowed to int32_t.
TETblDataValue ValueOf(uint8_t type, const std::vector<uint8_t>& bytes) {
  TETblDataValue v;
  v.Reset(true);
  v.SetData(type, bytes.data(), int32_t(bytes.size()));
  return v;
}

// Yields the native code of an ETblException thrown by run, or 0 when run returns normally; any
// other exception passes through.
int32_t NativeCodeOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ETblException& e) {
    return e.NativeErrorCode();
  }
  return 0;
}

class FieldValueTest : public DatasetCoreTest {
 protected:
  // Each test gets session S1, a fresh table with the value fields and a primary unique index on
  // TID, and an open dataset over it.
  void SetUp() override {
    session_ = MakeSession("S1");
    CreateDocTable("S1", file_, ValueFieldDefs(),
                   {{"Index_TID", "TID", ixPrimary | ixUnique, "", ""}}, false);
    ds_ = MakeDocDataset("S1", file_);
    ds_->Open();
  }
  // The dataset is released before the session it was made in.
  void TearDown() override {
    ds_.reset();
    session_.reset();
  }
  // The stored slot width of a physical field, taken from the data manager's field headers.
  int32_t Width(int32_t phys) { return ds_->DataManager()->FieldHeaders()[size_t(phys)].Width; }
  // Reads a field in either mode and checks that a non-null value owns its bytes exactly when a
  // copy was asked for; a null reads as an empty vector.
  std::vector<uint8_t> Read(int32_t phys, bool copy, bool* isNull = nullptr) {
    TETblDataValue v;
    ds_->GetFieldValue(v, phys, copy);
    if (!v.IsNull()) EXPECT_EQ(v.OwnsData(), copy);
    if (isNull != nullptr) *isNull = v.IsNull();
    if (v.IsNull()) return {};
    return Bytes(v.Data(), size_t(v.Size()));
  }

  std::unique_ptr<TVizuSession> session_;
  std::unique_ptr<TVizuZidiz> ds_;
};

TEST_F(FieldValueTest, WritesAndReadsEachType) {
  struct Case {
    const char* name;
    int32_t phys;
    uint8_t type;
    std::vector<uint8_t> written;
    bool storedNull;
    std::vector<uint8_t> readPrefix;  // the first bytes read back
  };
  // 30 characters, 10 more than the 20 that S holds.
  const std::string longText(30, 'x');
  const Case cases[] = {
      {"integer", kI, ftInteger, Bytes(int32_t{-42}), false, Bytes(int32_t{-42})},
      {"float", kF, ftFloat, Bytes(2.5), false, Bytes(2.5)},
      {"string", kS, ftString, Text("hello"), false, Text("hello")},
      {"string cut", kS, ftString, Text(longText), false, Text(std::string(20, 'x'))},
      {"string unterminated", kS, ftString, Text("ab", false), false, Text("ab")},
      {"empty string", kS, ftString, Text(""), true, {}},
      {"wide", kW, ftWideString, Wide(u"h\u00e9"), false, Wide(u"h\u00e9")},
      {"wide cut", kW, ftWideString, Wide(std::u16string(15, u'w')), false,
       Wide(std::u16string(5, u'w'))},  // a wide field of size 10 holds 5 characters
      {"empty wide", kW, ftWideString, Wide(u""), true, {}},
      {"date", kD, ftDate, Bytes(int32_t{738000}), false, Bytes(int32_t{738000})},
      {"date 0", kD, ftDate, Bytes(int32_t{0}), true, {}},
      {"date-time", kDT, ftDateTime, Bytes(63'000'000'000'000.0), false,
       Bytes(63'000'000'000'000.0)},
      {"date-time, time only", kDT, ftDateTime, Bytes(3'600'000.0), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own appended record.
    ds_->Append();
    // A non-empty value first, so that a null write must set the bit again
    // and a shorter value must not keep the longer one's tail.
    ds_->SetFieldValue(ValueOf(ftString, Text("abcdefghij")), kS);
    ds_->SetFieldValue(ValueOf(c.type, c.written), c.phys);
    ds_->Post();
    // Both the copying and the borrowing read must give the same bytes.
    for (bool copy : {true, false}) {
      bool isNull = false;
      const std::vector<uint8_t> got = Read(c.phys, copy, &isNull);
      EXPECT_EQ(isNull, c.storedNull) << "copy " << copy;
      if (c.storedNull) continue;
      // A read covers the whole slot, not just the written length: "hello" comes back as Width(kS)
      // bytes, not 6.
      ASSERT_EQ(got.size(), size_t(Width(c.phys)));
      // For "string cut" the prefix is 20 'x' plus a zero, 21 bytes, so the slot keeps 20
      // characters and a terminator; for "wide cut" it is 5 units plus two zeros, 12 bytes.
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(c.readPrefix.size())),
                c.readPrefix);
      // Texts end in zeros up to the slot's end.
      if (c.type == ftString || c.type == ftWideString)
        for (size_t i = c.readPrefix.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0) << i;
    }
    // The dataset's field object must agree with the null flag seen by GetFieldValue.
    EXPECT_EQ(ds_->Fields(c.phys)->IsNull(), c.storedNull);
  }
}

// Stored date-times beyond any day number (damage: huge values, infinities,
// NaN) are reported when read, never computed with; the extreme stored days
// of a date field read without overflow.
TEST_F(FieldValueTest, DamagedDateTimesAreReportedNotComputed) {
  // Stored date-times that the dataset should refuse to convert, including both infinities and a
  // NaN.
  const double damaged[] = {1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan(""), 9.3e18, -9.3e18,
                            1.8e17};
  for (const double stored : damaged) {
    SCOPED_TRACE(stored);
    ds_->Append();
    ds_->SetFieldValue(ValueOf(ftDateTime, Bytes(stored)), kDT);
    ds_->Post();
    EXPECT_FALSE(ds_->Fields(kDT)->IsNull());
    // The value is stored as not null, yet converting it must throw.
    EXPECT_ANY_THROW(ds_->Fields(kDT)->AsDateTime());
  }
  // The smallest and largest int32_t day numbers must convert without an exception.
  for (const int32_t day : {INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(day);
    ds_->Append();
    ds_->SetFieldValue(ValueOf(ftDate, Bytes(day)), kD);
    ds_->Post();
    EXPECT_NO_THROW(ds_->Fields(kD)->AsDateTime());
  }
}

TEST_F(FieldValueTest, CopyOwnsAndBorrowPointsIntoTheRecord) {
  ds_->Append();
  ds_->Post();
  ds_->Edit();
  ds_->SetFieldValue(ValueOf(ftString, Text("abc")), kS);
  TETblDataValue borrowed, copied;
  // The borrowed value points into the record buffer, so it sees later writes to that slot.
  ds_->GetFieldValue(borrowed, kS, false);
  ds_->GetFieldValue(copied, kS, true);
  EXPECT_FALSE(borrowed.OwnsData());
  EXPECT_TRUE(copied.OwnsData());
  // The borrowed value follows the record; the copy keeps what it read.
  ds_->SetFieldValue(ValueOf(ftString, Text("xyz")), kS);
  // Overwriting in place changed what the borrowed pointer sees; the copy still holds the old
  // text.
  EXPECT_STREQ(reinterpret_cast<const char*>(borrowed.Data()), "xyz");
  EXPECT_STREQ(reinterpret_cast<const char*>(copied.Data()), "abc");
  // Cancel drops the edit, so the posted record keeps an empty S.
  ds_->Cancel();
}

TEST_F(FieldValueTest, RecordIdField) {
  ds_->Append();
  ds_->SetFieldValue(ValueOf(ftInteger, Bytes(int32_t{5})), kI);
  ds_->Post();
  const int32_t id = ds_->FieldByName("TID")->AsInteger();
  // -1 and kFieldCount (7) both address TID, in either read mode, as a 4-byte auto-increment
  // value.
  for (int32_t number : {-1, int32_t{kFieldCount}}) {
    for (bool copy : {true, false}) {
      TETblDataValue v;
      ds_->GetFieldValue(v, number, copy);
      EXPECT_EQ(v.FieldType(), ftAutoInc);
      EXPECT_EQ(v.Size(), 4);
      EXPECT_FALSE(v.IsNull());
      EXPECT_EQ(v.AsInt32(), id);
    }
  }
  // An id written above the last one handed out counts as handed out: the
  // next append gets the one after it, never the same id again.
  ds_->Append();
  // An id written through number -1 updates the last handed-out id at once, before Post.
  ds_->SetFieldValue(ValueOf(ftAutoInc, Bytes(int32_t{100})), -1);
  EXPECT_EQ(ds_->GetLastAutoIncValue(), 100u);
  ds_->Post();
  ds_->Append();
  ds_->Post();
  // 100 counted as handed out, so the next append gets 101.
  EXPECT_EQ(ds_->FieldByName("TID")->AsInteger(), 101);
}

TEST_F(FieldValueTest, NullFieldsReadNull) {
  ds_->Append();
  ds_->Post();
  // A record posted with nothing written reads null in every stored field.
  for (int32_t phys = 0; phys < kFieldCount; ++phys) {
    SCOPED_TRACE(phys);
    bool isNull = false;
    Read(phys, true, &isNull);
    EXPECT_TRUE(isNull);
  }
  // A null value written over a value sets the null bit again.
  ds_->Edit();
  ds_->SetFieldValue(ValueOf(ftInteger, Bytes(int32_t{9})), kI);
  EXPECT_FALSE(ds_->FieldByName("I")->IsNull());
  // A default-built value is null, and writing it clears the field.
  TETblDataValue null;
  ds_->SetFieldValue(null, kI);
  EXPECT_TRUE(ds_->FieldByName("I")->IsNull());
  ds_->Cancel();
}

TEST_F(FieldValueTest, Blob) {
  const std::string big(3000, 'q');
  // One short BLOB and one of 3000 bytes both round-trip whole.
  for (const std::string& content : {std::string("short"), big}) {
    ds_->Append();
    ds_->SetFieldValue(ValueOf(ftBlob, Bytes(content.data(), content.size())), kB);
    ds_->Post();
    EXPECT_EQ(ReadBlob(*ds_, "B"), content);
    for (bool copy : {true, false}) {
      TETblDataValue v;
      ds_->GetFieldValue(v, kB, copy);
      EXPECT_TRUE(v.OwnsData());  // BLOB values are always read into a block
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.Data()), size_t(v.Size())), content);
    }
  }
  ds_->Edit();
  // An empty value written to a BLOB leaves the field null after Post.
  ds_->SetFieldValue(TETblDataValue{}, kB);
  ds_->Post();
  EXPECT_TRUE(ds_->FieldByName("B")->IsNull());
}

TEST_F(FieldValueTest, Failures) {
  TETblDataValue v;
  // An empty dataset has no record.
  EXPECT_EQ(NativeCodeOf([&] { ds_->GetFieldValue(v, kI, true); }), 8);
  EXPECT_EQ(NativeCodeOf([&] { ds_->SetFieldValue(ValueOf(ftInteger, Bytes(1)), kI); }), 18);
  ds_->Append();
  ds_->Post();
  // -1 and kFieldCount are valid record-id numbers, so out of range begins at -2 and at
  // kFieldCount + 1; each raises code 9.
  for (int32_t bad : {-2, int32_t{kFieldCount} + 1, 1000})
    EXPECT_EQ(NativeCodeOf([&] { ds_->GetFieldValue(v, bad, true); }), 9) << bad;
  ds_->Close();
  // Once the dataset is closed, both reading and writing raise code 7.
  EXPECT_EQ(NativeCodeOf([&] { ds_->GetFieldValue(v, kI, true); }), 7);
  EXPECT_EQ(NativeCodeOf([&] { ds_->SetFieldValue(v, kI); }), 7);
}

TEST_F(FieldValueTest, ProjectionMapsFieldsByPhysicalNumber) {
  ds_->Append();
  ds_->Post();
  ds_->SetProjection({"I", "S"}, {"Num", "Name"}, false);
  ds_->First();
  ds_->Edit();
  ds_->SetFieldValue(ValueOf(ftInteger, Bytes(int32_t{77})), kI);
  ds_->SetFieldValue(ValueOf(ftString, Text("mapped")), kS);
  // A field the projection hides is still written into the record.
  ds_->SetFieldValue(ValueOf(ftFloat, Bytes(1.5)), kF);
  EXPECT_EQ(ds_->FieldByName("Num")->AsInteger(), 77);
  EXPECT_EQ(ds_->FieldByName("Name")->AsString(), "mapped");
  ds_->Post();
  EXPECT_EQ(Read(kF, true), Bytes(1.5));
  // A second dataset without a projection sees the posted values in their stored fields.
  auto plain = MakeDocDataset("S1", file_);
  plain->Open();
  EXPECT_EQ(ViewOf(*plain, "I"), std::vector<std::string>{"77"});
  EXPECT_EQ(ViewOf(*plain, "S"), std::vector<std::string>{"mapped"});
}

}  // namespace
}  // namespace dbengine::testing
