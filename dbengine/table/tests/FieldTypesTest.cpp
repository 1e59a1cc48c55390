/*
 * Checks the field-type helpers against fixed tables of cases. The helpers cover the stored width
 * and class of each type, the splitting of parameter text and the conversion of a date-time into
 * stored day and millisecond numbers. They also cover the graphic-prefix check on a stream and
 * field lookup by name regardless of case.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/table/FieldTypes.h"
#include "platform/Streams.h"

namespace dbengine {
namespace {

TEST(FieldTypesTest, TypeClassesAndWidths) {
  struct Case {
    uint8_t Type;
    int32_t Size;
    int32_t Width;
    bool Blob;
    bool Indexable;
  };
  // Widths in the rows: a string of size 40 stores 41 bytes and a wide string of size 10 stores
  // 12. At size 0 these give 1 and 2, and a negative size gives -1 for both. ftBytes keeps its
  // size but gives -1 at size 0, and ftAutoInc and raw type 13 give -2.
  const Case cases[] = {
      {ftInteger, 0, 4, false, true},      {ftString, 40, 41, false, true},
      {ftString, 0, 1, false, true},       {ftString, -1, -1, false, true},
      {ftWideString, 10, 12, false, true}, {ftWideString, 0, 2, false, true},
      {ftWideString, -1, -1, false, true}, {ftDate, 0, 8, false, true},
      {ftTime, 0, 8, false, true},         {ftDateTime, 0, 8, false, true},
      {ftCurrency, 0, 8, false, true},     {ftBoolean, 0, 2, false, true},
      {ftMemo, 0, 0, true, false},         {ftFmtMemo, 0, 0, true, false},
      {ftGraphic, 0, 0, true, false},      {ftBlob, 0, 0, true, false},
      {ftSmallint, 0, 2, false, true},     {ftWord, 0, 2, false, true},
      {ftFloat, 0, 8, false, true},        {ftBCD, 0, 8, false, true},
      {ftBytes, 16, 16, false, false},     {ftBytes, 0, -1, false, false},
      {ftLargeint, 0, 8, false, true},     {ftAutoInc, 0, -2, false, false},
      {13, 0, -2, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldStoredWidth(c.Type, c.Size), c.Width) << int(c.Type) << " " << c.Size;
    EXPECT_EQ(IsBLOBFieldType(c.Type), c.Blob) << int(c.Type);
    // The indexability column of the ftAutoInc row is never checked; only its width and BLOB class
    // are.
    if (c.Type != ftAutoInc) {
      EXPECT_EQ(IsFieldTypeCanCompriseIndex(c.Type), c.Indexable);
    }
  }
  int supported = 0;
  // Tries every byte value as a type; exactly 19 of them must be accepted.
  for (int t = 0; t < 256; ++t) supported += IsSupportedFieldType(static_cast<uint8_t>(t));
  EXPECT_EQ(supported, 19);
  EXPECT_STREQ(SUPPORTED_FIELD_TYPES[8].Name, "LOGICAL");
}

TEST(FieldTypesTest, GetStringParams) {
  struct Case {
    const char* Text;
    std::vector<std::string> Names;
  };
  // Comma and semicolon both separate, and names are trimmed. An empty name between two names is
  // dropped, a leading one is kept as empty text and a trailing one is dropped, so ",;," yields a
  // single empty name.
  const Case cases[] = {
      {"A; B,,C", {"A", "B", "C"}},
      {",A", {"", "A"}},
      {"A,", {"A"}},
      {"", {}},
      {" X ", {"X"}},
      {",;,", {""}},
  };
  for (const auto& c : cases) {
    platform::TStringList list;
    EXPECT_EQ(GetStringParams(c.Text, list), static_cast<int>(c.Names.size())) << c.Text;
    ASSERT_EQ(list.Count(), static_cast<int>(c.Names.size())) << c.Text;
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], c.Names[static_cast<size_t>(i)]);
  }
}

TEST(FieldTypesTest, DateTimeToNative) {
  // Day numbers as Python's date.toordinal() gives them: 2000-01-01 is 730120.
  const platform::TDateTime noon = platform::EncodeDate(2000, 1, 1) + 0.5;
  // Noon is half a day, so the millisecond part is 12 * 3600 * 1000 = 43200000.
  int32_t day, ms;
  DateTimeToDayAndMs(noon, day, ms);
  EXPECT_EQ(day, 730120);
  EXPECT_EQ(ms, 43200000);
  uint8_t out[8];
  DateTimeToNative(ftDate, noon, out);
  int32_t v;
  std::memcpy(&v, out, 4);
  EXPECT_EQ(v, 730120);
  DateTimeToNative(ftTime, noon, out);
  std::memcpy(&v, out, 4);
  EXPECT_EQ(v, 43200000);
  // ftDateTime stores one 8-byte double, day * 86400000 + ms, while ftDate and ftTime store only
  // the 4-byte day or ms.
  DateTimeToNative(ftDateTime, noon, out);
  double d;
  std::memcpy(&d, out, 8);
  EXPECT_EQ(d, 730120.0 * 86400000.0 + 43200000.0);
  DateTimeToDayAndMs(platform::EncodeDate(1, 1, 1), day, ms);
  EXPECT_EQ(day, 1);
}

TEST(FieldTypesTest, GraphicPrefix) {
  struct Case {
    std::string Bytes;
    bool Graphic;
  };
  // A stream is graphic only when its first four bytes are 01 00 00 01 and bytes 8 and 9 are "B"
  // and "M". A stream cut before the "M", a different fourth byte, or "BM" alone is not.
  const Case cases[] = {
      {std::string("\x01\x00\x00\x01xxxxBMrest", 14), true},
      {std::string("\x01\x00\x00\x01xxxxBM", 10), true},
      {std::string("\x01\x00\x00\x01xxxxB", 9), false},
      {std::string("\x01\x00\x00\x02xxxxBM", 10), false},
      {std::string("BM"), false},
  };
  for (const auto& c : cases) {
    platform::TMemoryStream s;
    s.Write(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    EXPECT_EQ(isStreamGraphic(s), c.Graphic);
    // Whichever way the check decides, the stream must be left at position 0.
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(FieldTypesTest, FindFieldIgnoresCase) {
  TFieldDefs defs{{"Title", ftString, 10, false}, {"ID", ftAutoInc, 0, false}};
  EXPECT_TRUE(FindFieldInSourceTable(defs, "title"));
  EXPECT_TRUE(FindFieldInSourceTable(defs, "id"));
  EXPECT_FALSE(FindFieldInSourceTable(defs, "Flag"));
}

}  // namespace
}  // namespace dbengine
