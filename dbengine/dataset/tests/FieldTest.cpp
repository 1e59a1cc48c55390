// Fields of every type: the native buffer forms, the As* conversions in both
// directions, null handling, refused conversions and BLOB fields through the
// dataset's streams. Day numbers come from Python's date.toordinal().

#include "dbengine/dataset/Field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/tests/DataSetBaseTestSupport.h"
#include "platform/DateTime.h"

namespace dbengine {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;
using testing::TMemDataSet;

// A dataset of one field "F" and one record in which every field is null,
// put into edit state.
std::unique_ptr<TMemDataSet> OneField(TFieldType type, int32_t size) {
  // The single record is added before Open and the dataset is put into Edit, so a test can write
  // to F at once. The caller owns the dataset, and the field pointers taken from it live only as
  // long as it does.
  auto ds = std::make_unique<TMemDataSet>(TFieldDefs{{"F", type, size, false}});
  ds->AddRecord();
  ds->Open();
  ds->Edit();
  return ds;
}

// Each int is narrowed to one byte, so values from 0 to 0xFF are stored as given and larger ones
// keep only their low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Copies the in-memory bytes of value in the machine's byte order, for comparing against a field's
// native buffer.
template <typename T>
std::vector<uint8_t> BytesOf(T value) {
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Whole days times 86400000 plus milliseconds. For example, DayMs(719163, 1000) is 719163 *
// 86400000 + 1000 = 62135683201000.
double DayMs(int64_t day, int64_t ms) { return static_cast<double>(day) * 86400000.0 + ms; }

// Each check is skipped when its member is empty: a null asString or an unset optional leaves that
// conversion untested for the case.
struct ConversionCase {
  const char* name;
  TFieldType type;
  int32_t size;
  std::function<void(TField&)> set;
  std::vector<uint8_t> native;  // leading bytes of the native form
  const char* asString;
  std::optional<int64_t> asLargeInt;
  std::optional<double> asFloat;
  std::optional<bool> asBoolean;
};

TEST(FieldTest, EveryTypeKeepsItsNativeFormAndConverts) {
  // Worked numbers from the cases below. BCD keeps the value times 10000 in an int64, so 1234.5678
  // is 12345678 and -3 is -30000. An integer set from a float rounds half to even, so 2.5 gives 2
  // and -1.5 gives -2. True is two 0xFF bytes. A date is its day number, with 0001-01-01 as 1. A
  // time is milliseconds from midnight, so 13:45:30.250 is 46800000 + 2700000 + 30250 = 49530250.
  // Text is cut to Size and ends in a zero byte.
  const ConversionCase cases[] = {
      {"string", ftString, 10, [](TField& f) { f.SetAsString("hello"); },
       Bytes({'h', 'e', 'l', 'l', 'o', 0}), "hello", {}, {}, false},
      {"string truncated to Size", ftString, 3, [](TField& f) { f.SetAsString("abcdef"); },
       Bytes({'a', 'b', 'c', 0}), "abc", {}, {}, false},
      {"string from integer", ftString, 10, [](TField& f) { f.SetAsInteger(-42); },
       Bytes({'-', '4', '2', 0}), "-42", -42, -42.0, false},
      {"string from float", ftString, 10, [](TField& f) { f.SetAsFloat(1.5); },
       Bytes({'1', '.', '5', 0}), "1.5", {}, 1.5, false},
      {"string from boolean", ftString, 10, [](TField& f) { f.SetAsBoolean(true); },
       Bytes({'T', 'r', 'u', 'e', 0}), "True", {}, {}, true},
      {"string from date-time", ftString, 30,
       [](TField& f) { f.SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0)); },
       Bytes({'2', '0', '0', '1', '-', '0', '2', '-', '0', '3', ' ', '0', '4'}),
       "2001-02-03 04:05:06", {}, {}, false},
      {"wide string", ftWideString, 10, [](TField& f) { f.SetAsString("abc"); },
       Bytes({'a', 0, 'b', 0, 'c', 0, 0, 0}), "abc", {}, {}, false},
      {"wide string truncated", ftWideString, 4, [](TField& f) { f.SetAsWideString(u"abcdef"); },
       Bytes({'a', 0, 'b', 0, 0, 0}), "ab", {}, {}, false},
      {"wide string, two-byte text", ftWideString, 10,
       [](TField& f) { f.SetAsString("\xD6\xD0\xCE\xC4"); },  // two characters of code page 936
       Bytes({0x2D, 0x4E, 0x87, 0x65, 0, 0}), "\xD6\xD0\xCE\xC4", {}, {}, false},
      {"small integer", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, Bytes({0xFE, 0xFF}),
       "-2", -2, -2.0, true},
      {"small integer from text", ftSmallint, 0, [](TField& f) { f.SetAsString(" 32767 "); },
       Bytes({0xFF, 0x7F}), "32767", 32767, 32767.0, true},
      {"word", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, Bytes({0xFF, 0xFF}), "65535",
       65535, 65535.0, true},
      {"integer", ftInteger, 0, [](TField& f) { f.SetAsString("123456"); },
       Bytes({0x40, 0xE2, 0x01, 0x00}), "123456", 123456, 123456.0, true},
      {"integer from float rounds half to even", ftInteger, 0, [](TField& f) { f.SetAsFloat(2.5); },
       Bytes({2, 0, 0, 0}), "2", 2, 2.0, true},
      {"integer from negative float", ftInteger, 0, [](TField& f) { f.SetAsFloat(-1.5); },
       Bytes({0xFE, 0xFF, 0xFF, 0xFF}), "-2", -2, -2.0, true},
      {"integer from boolean", ftInteger, 0, [](TField& f) { f.SetAsBoolean(false); },
       Bytes({0, 0, 0, 0}), "0", 0, 0.0, false},
      {"integer from variant text", ftInteger, 0,
       [](TField& f) { f.SetAsVariant(TVariant("17")); }, Bytes({17, 0, 0, 0}), "17", 17, 17.0,
       true},
      {"record id", ftAutoInc, 0, [](TField& f) { f.SetAsInteger(7); }, Bytes({7, 0, 0, 0}), "7",
       7, 7.0, true},
      {"large integer", ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); },
       BytesOf<int64_t>(int64_t{1} << 40), "1099511627776", int64_t{1} << 40, 1099511627776.0,
       true},
      {"boolean true", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, Bytes({0xFF, 0xFF}),
       "True", 1, {}, true},
      {"boolean from text", ftBoolean, 0, [](TField& f) { f.SetAsString("no"); }, Bytes({0, 0}),
       "False", 0, {}, false},
      {"boolean from integer", ftBoolean, 0, [](TField& f) { f.SetAsInteger(5); },
       Bytes({0xFF, 0xFF}), "True", 1, {}, true},
      {"float", ftFloat, 0, [](TField& f) { f.SetAsFloat(0.1); }, BytesOf(0.1), "0.1", 0, 0.1,
       true},
      {"float from text", ftFloat, 0, [](TField& f) { f.SetAsString("-1.25E3"); },
       BytesOf(-1250.0), "-1250", -1250, -1250.0, true},
      {"currency", ftCurrency, 0, [](TField& f) { f.SetAsCurrency(12.34); }, BytesOf(12.34),
       "12.34", 12, 12.34, true},
      {"BCD", ftBCD, 0, [](TField& f) { f.SetAsFloat(1234.5678); }, BytesOf<int64_t>(12345678),
       "1234.5678", 1235, 1234.5678, true},
      {"BCD from integer", ftBCD, 0, [](TField& f) { f.SetAsInteger(-3); },
       BytesOf<int64_t>(-30000), "-3", -3, -3.0, true},
      {"BCD from text", ftBCD, 0, [](TField& f) { f.SetAsString("0.05"); }, BytesOf<int64_t>(500),
       "0.05", 0, 0.05, true},
      {"date", ftDate, 0, [](TField& f) { f.SetAsDateTime(EncodeDate(2000, 2, 29)); },
       BytesOf<int32_t>(730179), "2000-02-29", {}, EncodeDate(2000, 2, 29), {}},
      {"date, first day", ftDate, 0, [](TField& f) { f.SetAsString("0001-01-01"); },
       BytesOf<int32_t>(1), "0001-01-01", {}, EncodeDate(1, 1, 1), {}},
      {"date drops the time", ftDate, 0,
       [](TField& f) { f.SetAsDateTime(EncodeDate(2024, 12, 31) + 0.75); },
       BytesOf<int32_t>(739251), "2024-12-31", {}, EncodeDate(2024, 12, 31), {}},
      {"date before 1899", ftDate, 0, [](TField& f) { f.SetAsString("1600-03-01"); },
       BytesOf<int32_t>(584083), "1600-03-01", {}, EncodeDate(1600, 3, 1), {}},
      {"time", ftTime, 0, [](TField& f) { f.SetAsDateTime(EncodeTime(13, 45, 30, 250)); },
       BytesOf<int32_t>(49530250), "13:45:30", {}, EncodeTime(13, 45, 30, 250), {}},
      {"time from text", ftTime, 0, [](TField& f) { f.SetAsString("00:00:01.5"); },
       BytesOf<int32_t>(1500), "00:00:01", {}, 1500 / 86400000.0, {}},
      {"date-time", ftDateTime, 0,
       [](TField& f) { f.SetAsDateTime(EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 1, 0)); },
       BytesOf(DayMs(719163, 1000)), "1970-01-01 00:00:01", {},
       EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 1, 0), {}},
      {"date-time from text", ftDateTime, 0,
       [](TField& f) { f.SetAsString("1600-03-01 12:00"); }, BytesOf(DayMs(584083, 43200000)),
       "1600-03-01 12:00:00", {}, EncodeDate(1600, 3, 1) + 0.5, {}},
      {"date-time before 1899 keeps its time forward", ftDateTime, 0,
       [](TField& f) { f.SetAsString("1899-12-29 06:00:00"); }, BytesOf(DayMs(693593, 21600000)),
       "1899-12-29 06:00:00", {}, -0.75, {}},
      {"date-time at midnight shows the date alone", ftDateTime, 0,
       [](TField& f) { f.SetAsVariant(TVariant::Date(EncodeDate(2024, 1, 2))); },
       BytesOf(DayMs(738887, 0)), "2024-01-02", {}, EncodeDate(2024, 1, 2), {}},
      {"bytes", ftBytes, 4, [](TField& f) { f.SetAsString("ab"); }, Bytes({'a', 'b', 0, 0}),
       {}, {}, {}, {}},
  };
  // Each case gets a fresh one-record dataset, so no value carries over and the field must start
  // null.
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = OneField(c.type, c.size);
    TField& f = *ds->FieldByName("F");
    ASSERT_TRUE(f.IsNull());
    c.set(f);
    // Twice: in the edit buffer, and after the record went through a post.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "edit buffer" : "posted");
      ASSERT_FALSE(f.IsNull());
      // The buffer is the larger of DataSize and 8, plus 2 bytes. Only the case's leading bytes
      // are compared, so bytes after them are not checked.
      std::vector<uint8_t> native(static_cast<size_t>(std::max(f.DataSize(), 8) + 2));
      ASSERT_TRUE(f.GetData(native.data()));
      EXPECT_EQ(std::vector<uint8_t>(native.begin(), native.begin() + c.native.size()), c.native);
      if (c.asString) {
        EXPECT_EQ(f.AsString(), c.asString);
      }
      if (c.asLargeInt) {
        EXPECT_EQ(f.AsLargeInt(), *c.asLargeInt);
      }
      if (c.asFloat) {
        EXPECT_NEAR(f.AsFloat(), *c.asFloat, 1e-9);
      }
      if (c.asBoolean) {
        EXPECT_EQ(f.AsBoolean(), *c.asBoolean);
      }
      // Post runs after the first pass only, so the second pass reads the same value from the
      // posted record.
      if (pass == 0) ds->Post();
    }
  }
}

TEST(FieldTest, DateTimeValuesRoundTripThroughTheirNativeForms) {
  struct Case {
    TFieldType type;
    double value;
    double expected;
  };
  // The last millisecond of the day checks that date and time split without rounding into the next
  // day: ftDate keeps 14 July and ftTime keeps 23:59:59.999.
  const double stamp = EncodeDate(2023, 7, 14) + EncodeTime(23, 59, 59, 999);
  const Case cases[] = {
      {ftDateTime, stamp, stamp},
      {ftDate, stamp, EncodeDate(2023, 7, 14)},
      {ftTime, stamp, EncodeTime(23, 59, 59, 999)},
      {ftDateTime, EncodeDate(9999, 12, 31), EncodeDate(9999, 12, 31)},
      {ftDateTime, -693592.5, -693592.5},  // noon of 1 January of year 1
  };
  for (const Case& c : cases) {
    auto ds = OneField(c.type, 0);
    TField& f = *ds->FieldByName("F");
    f.SetAsDateTime(c.value);
    // The tolerance is half a millisecond expressed in days, 0.5 / 86400000, or about 5.8e-9.
    EXPECT_NEAR(f.AsDateTime(), c.expected, 0.5 / 86400000.0) << FieldTypeName(c.type);
    TVariant v = f.AsVariant();
    EXPECT_EQ(v.VarType(), varDate);
    // The non-native form is the TDateTime itself.
    double nonNative = 0;
    // With false as its second argument, GetData yields a plain double, and SetData with false
    // takes one back.
    ASSERT_TRUE(f.GetData(&nonNative, false));
    EXPECT_NEAR(nonNative, c.expected, 0.5 / 86400000.0);
    f.SetData(&c.value, false);
    EXPECT_NEAR(f.AsDateTime(), c.expected, 0.5 / 86400000.0);
  }
}

TEST(FieldTest, AsVariantCarriesTheFieldsType) {
  struct Case {
    TFieldType type;
    int32_t size;
    const char* text;
    TVarType varType;
  };
  // Some types share a variant type. AutoInc reports varInteger like Integer, BCD reports
  // varCurrency like Currency, bytes report varString, and each date or time type reports varDate.
  const Case cases[] = {
      {ftString, 5, "x", varString},       {ftWideString, 6, "x", varOleStr},
      {ftSmallint, 0, "1", varSmallint},   {ftWord, 0, "1", varWord},
      {ftInteger, 0, "1", varInteger},     {ftAutoInc, 0, "1", varInteger},
      {ftLargeint, 0, "1", varInt64},      {ftBoolean, 0, "true", varBoolean},
      {ftFloat, 0, "1", varDouble},        {ftCurrency, 0, "1", varCurrency},
      {ftBCD, 0, "1", varCurrency},        {ftDate, 0, "2000-01-01", varDate},
      {ftTime, 0, "10:00", varDate},       {ftDateTime, 0, "2000-01-01 10:00", varDate},
      {ftBytes, 2, "x", varString},
  };
  for (const Case& c : cases) {
    auto ds = OneField(c.type, c.size);
    TField& f = *ds->FieldByName("F");
    // Before any write the field is null, so its variant is null too.
    EXPECT_TRUE(f.AsVariant().IsNull()) << FieldTypeName(c.type);
    f.SetAsString(c.text);
    EXPECT_EQ(f.AsVariant().VarType(), c.varType) << FieldTypeName(c.type);
    // Assigning the variant back keeps the value.
    const TVariant v = f.AsVariant();
    // The field is cleared before the assignment, so the equality shows the value came back from
    // the variant and was not left over.
    f.Clear();
    f.SetAsVariant(v);
    EXPECT_EQ(f.AsVariant(), v) << FieldTypeName(c.type);
  }
}

TEST(FieldTest, NullFieldsReadAsZeroFalseAndEmpty) {
  const TFieldType types[] = {ftString, ftWideString, ftSmallint, ftInteger, ftWord,
                              ftBoolean, ftFloat,    ftCurrency, ftBCD,     ftLargeint};
  for (TFieldType type : types) {
    auto ds = OneField(type, 8);
    TField& f = *ds->FieldByName("F");
    // Each type first gets a non-null value, so the reads after Clear come from a value that was
    // actually emptied.
    f.SetAsString("1");
    EXPECT_FALSE(f.IsNull());
    f.Clear();
    EXPECT_TRUE(f.IsNull()) << FieldTypeName(type);
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsInteger(), 0);
    EXPECT_EQ(f.AsBoolean(), false);
    EXPECT_TRUE(f.AsVariant().IsNull());
    // Boolean fields are left out because AsFloat on a Boolean is a refused conversion.
    if (type != ftBoolean) {
      EXPECT_EQ(f.AsFloat(), 0);
    }
    // Writing the empty text stores null too.
    f.SetAsString("1");
    f.SetAsString("");
    EXPECT_TRUE(f.IsNull()) << FieldTypeName(type);
  }
  // No value is written here: a fresh date or time field reads as TDateTime 0 and as empty text.
  for (TFieldType type : {ftDate, ftTime, ftDateTime}) {
    auto ds = OneField(type, 0);
    TField& f = *ds->FieldByName("F");
    EXPECT_EQ(f.AsDateTime(), 0);
    EXPECT_EQ(f.AsString(), "");
  }
}

TEST(FieldTest, RefusedConversionsRaiseWithTheirTexts) {
  struct Case {
    const char* name;
    TFieldType type;
    int32_t size;
    std::function<void(TField&)> act;
    const char* message;
    bool convertError;  // EConvertError, else EDatabaseError
  };
  // convertError separates the two kinds. Text that fails to parse raises EConvertError. Type
  // refusals and out-of-range values raise EDatabaseError naming the field. For example, 40000
  // exceeds the Smallint maximum of 32767, 3e9 exceeds the int32 maximum of 2147483647, and a
  // comma is not taken as a decimal point. AsInteger and SetAsInteger refusals both name the type
  // LargeInt.
  const Case cases[] = {
      {"integer as date", ftInteger, 0, [](TField& f) { f.SetAsInteger(1); f.AsDateTime(); },
       "Cannot access field 'F' as type DateTime", false},
      {"date as integer", ftDate, 0, [](TField& f) { f.SetAsString("2000-01-01"); f.AsInteger(); },
       "Cannot access field 'F' as type LargeInt", false},
      {"text as integer", ftString, 5, [](TField& f) { f.SetAsString("abc"); f.AsInteger(); },
       "'abc' is not a valid integer value", true},
      {"text as float", ftString, 5, [](TField& f) { f.SetAsString("1,5"); f.AsFloat(); },
       "'1,5' is not a valid floating point value", true},
      {"small integer out of range", ftSmallint, 0, [](TField& f) { f.SetAsInteger(40000); },
       "40000 is not a valid value for field 'F'", false},
      {"word below zero", ftWord, 0, [](TField& f) { f.SetAsInteger(-1); },
       "-1 is not a valid value for field 'F'", false},
      {"large integer as integer", ftLargeint, 0,
       [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); f.AsInteger(); },
       "1099511627776 is not a valid value for field 'F'", false},
      {"integer from a float too large", ftInteger, 0, [](TField& f) { f.SetAsFloat(3e9); },
       "3000000000 is not a valid value for field 'F'", false},
      {"float not a number", ftFloat, 0, [](TField& f) { f.SetAsFloat(NAN); },
       "NAN is not a valid value for field 'F'", false},
      {"boolean from a word", ftBoolean, 0, [](TField& f) { f.SetAsString("maybe"); },
       "'maybe' is not a valid boolean value", true},
      {"impossible date", ftDate, 0, [](TField& f) { f.SetAsString("2023-02-30"); },
       "'2023-02-30' is not a valid date", true},
      {"boolean as float", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); f.AsFloat(); },
       "Cannot access field 'F' as type Float", false},
      {"memo as date", ftMemo, 0, [](TField& f) { f.AsDateTime(); },
       "Cannot access field 'F' as type DateTime", false},
      {"bytes as integer", ftBytes, 2, [](TField& f) { f.SetAsInteger(1); },
       "Cannot access field 'F' as type LargeInt", false},
  };
  // If act returns normally, ADD_FAILURE records it. An exception of another type is not caught
  // here and fails the test.
  for (const Case& c : cases) {
    auto ds = OneField(c.type, c.size);
    TField& f = *ds->FieldByName("F");
    try {
      c.act(f);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const platform::EConvertError& e) {
      EXPECT_TRUE(c.convertError) << c.name;
      EXPECT_STREQ(e.what(), c.message) << c.name;
    } catch (const EDatabaseError& e) {
      EXPECT_FALSE(c.convertError) << c.name;
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(FieldTest, AssignCopiesValuesBetweenFields) {
  auto ds = std::make_unique<TMemDataSet>(TFieldDefs{
      {"A", ftInteger, 0, false}, {"B", ftInteger, 0, false}, {"C", ftString, 8, false}});
  ds->AddRecord();
  ds->Open();
  ds->Edit();
  TField& a = *ds->FieldByName("A");
  // Assign converts across types, so integer 12 becomes the text "12" in the string field.
  a.SetAsInteger(12);
  ds->FieldByName("B")->Assign(a);
  ds->FieldByName("C")->Assign(a);
  EXPECT_EQ(ds->FieldByName("B")->AsInteger(), 12);
  EXPECT_EQ(ds->FieldByName("C")->AsString(), "12");
  // A null source makes the target null, and AssignValue with a null variant does the same.
  a.Clear();
  ds->FieldByName("B")->Assign(a);
  EXPECT_TRUE(ds->FieldByName("B")->IsNull());
  ds->FieldByName("B")->AssignValue(TVariant(5));
  EXPECT_EQ(ds->FieldByName("B")->AsInteger(), 5);
  ds->FieldByName("B")->AssignValue(TVariant::Null());
  EXPECT_TRUE(ds->FieldByName("B")->IsNull());
}

TEST(FieldTest, FieldsWithoutADatasetAreNullAndRefuseWrites) {
  // A field created with no dataset still takes its DataSize from its type, but it reads as null
  // and 0, and a write raises EDatabaseError.
  auto field = CreateField("Loose", ftInteger, 0);
  EXPECT_TRUE(field->IsNull());
  EXPECT_EQ(field->AsInteger(), 0);
  EXPECT_EQ(field->DataSize(), 4);
  EXPECT_EQ(field->DisplayName(), "Loose");
  EXPECT_THROW(field->SetAsInteger(1), EDatabaseError);
}

TEST(FieldTest, DataSizeFollowsTheType) {
  struct Case {
    TFieldType type;
    int32_t size, dataSize;
  };
  // Text sizes include a terminator: ftString of Size 20 needs 21 bytes and ftWideString 22, since
  // Size counts bytes and the wide terminator takes two. ftBytes uses Size as is, and BLOB types
  // keep no inline data.
  for (const Case& c : {Case{ftString, 20, 21}, Case{ftWideString, 20, 22}, Case{ftSmallint, 0, 2},
                        Case{ftInteger, 0, 4}, Case{ftWord, 0, 2}, Case{ftBoolean, 0, 2},
                        Case{ftFloat, 0, 8}, Case{ftCurrency, 0, 8}, Case{ftBCD, 0, 8},
                        Case{ftDate, 0, 4}, Case{ftTime, 0, 4}, Case{ftDateTime, 0, 8},
                        Case{ftBytes, 6, 6}, Case{ftAutoInc, 0, 4}, Case{ftLargeint, 0, 8},
                        Case{ftBlob, 0, 0}, Case{ftMemo, 0, 0}}) {
    EXPECT_EQ(CreateField("F", c.type, c.size)->DataSize(), c.dataSize) << FieldTypeName(c.type);
  }
  // ftGraphic creates a TBlobField; ftBytes, though binary, does not.
  EXPECT_NE(dynamic_cast<TBlobField*>(CreateField("F", ftGraphic, 0).get()), nullptr);
  EXPECT_EQ(dynamic_cast<TBlobField*>(CreateField("F", ftBytes, 3).get()), nullptr);
}

TEST(FieldTest, BlobFieldsMoveTheirValueThroughTheDatasetsStreams) {
  auto ds = std::make_unique<TMemDataSet>(
      TFieldDefs{{"ID", ftInteger, 0, false}, {"Body", ftBlob, 0, false}});
  // SetInt fills field 0 of each raw record before Open, giving the two records IDs 1 and 2.
  ds->SetInt(ds->AddRecord(), 0, 1);
  ds->SetInt(ds->AddRecord(), 0, 2);
  ds->Open();
  auto* body = dynamic_cast<TBlobField*>(ds->FieldByName("Body"));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->IsNull());
  EXPECT_EQ(body->AsString(), "");
  // Writing needs an edit.
  EXPECT_THROW(body->SetAsString("x"), EDatabaseError);

  ds->Edit();
  // The embedded zero byte makes the length 12 and checks that the value is not cut at the first
  // zero.
  const std::string value("binary\0value", 12);
  body->SetAsString(value);
  EXPECT_FALSE(body->IsNull());
  EXPECT_EQ(body->AsString(), value);
  EXPECT_EQ(body->BlobSize(), 12);
  ds->Post();
  EXPECT_EQ(body->AsString(), value);
  // The second record has its own null body, and returning to the first reads the posted value
  // back.
  ds->Next();
  EXPECT_TRUE(body->IsNull());
  ds->First();
  EXPECT_EQ(body->AsString(), value);

  // Written and cancelled: the stored value stays.
  ds->Edit();
  platform::TMemoryStream source;
  source.WriteBuffer("other", 5);
  body->LoadFromStream(source);
  EXPECT_EQ(body->AsString(), "other");
  // Cancel drops the value loaded from the stream, so the posted one reads back.
  ds->Cancel();
  EXPECT_EQ(body->AsString(), value);

  platform::TMemoryStream saved;
  // SaveToStream writes the raw bytes, embedded zero included.
  body->SaveToStream(saved);
  EXPECT_EQ(std::string(saved.Memory(), static_cast<size_t>(saved.Size())), value);

  // An empty value is null.
  ds->Edit();
  body->Clear();
  EXPECT_TRUE(body->IsNull());
  ds->Post();
  EXPECT_TRUE(body->IsNull());
  // After posting the cleared value, BlobSize reports 0 along with null.
  EXPECT_EQ(body->BlobSize(), 0);
}

TEST(FieldTest, NonNativeWideStringsGoThroughDataConvert) {
  auto ds = OneField(ftWideString, 6);
  TField& f = *ds->FieldByName("F");
  const std::u16string text = u"xyzw";
  // The non-native form is a std::u16string; it is converted into the native buffer and cut to the
  // field's Size.
  f.SetData(&text, false);
  EXPECT_EQ(f.AsWideString(), u"xyz");  // Size 6 holds three characters
  std::u16string back;
  ASSERT_TRUE(f.GetData(&back, false));
  EXPECT_EQ(back, u"xyz");
}

}  // namespace
}  // namespace dbengine
