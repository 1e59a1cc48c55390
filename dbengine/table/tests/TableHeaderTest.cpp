/*
 * Tests the table header loader and writer against data file images built byte by byte in a
 * simulated store. One fixture uses the current layout: a 284-byte table header plus 267 bytes per
 * field. The other uses the old layout: 56 bytes plus 32 per field. THeaderFile puts an image in a
 * TSimStore, opens it and, on Load, lets LoadTableHeaders fill Header, Fields and Geometry. The
 * tests check parsed values, record geometry, version sniffing, byte-exact round trips through
 * BuildTableHeaderImage, refusal of newer or damaged headers, and that SaveTableHeaders rewrites
 * header bytes only.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "dbengine/table/FieldTypes.h"
#include "dbengine/table/TableHeader.h"
#include "dbengine/table/tests/SimStore.h"

namespace dbengine {
namespace {

using testing::TSimStore;

// Little-endian writers for fixtures laid out by hand from the format.
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(&b[at], &v, 4);
}
void PutF64(std::vector<uint8_t>& b, size_t at, double v) {
  std::memcpy(&b[at], &v, 8);
}
void PutName(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  // A name block is one length byte followed by the characters, with no terminator: "ID" at 4 puts
  // 2 at b[4] and the letters at 5 and 6.
  b[at] = static_cast<uint8_t>(s.size());
  std::memcpy(&b[at + 1], s.data(), s.size());
}

// ID AutoInc, Title String 40, Flag Boolean, in the current layout, two records.
std::vector<uint8_t> CurrentFixture() {
  // 284 + 2 x 267 = 818 header bytes, then two records of 75 bytes.
  std::vector<uint8_t> b(818 + 2 * 75, 0);
  PutI32(b, 0, 2);
  PutName(b, 4, "ID");
  PutI32(b, 260, 2);
  PutI32(b, 264, 2);
  const uint8_t version[8] = {0, 0, 0, 0, 0, 0, 0x12, 0x40};  // 4.5
  std::memcpy(&b[268], version, 8);
  b[276] = 0xF0;
  b[280] = 7;
  b[279] = 7;
  PutName(b, 284, "Title");
  // Type 1 with stored width 41 is loaded as a string of Size 40, one less than the width.
  b[284 + 256] = 1;
  PutI32(b, 284 + 259, 41);
  PutName(b, 284 + 267, "Flag");
  b[284 + 267 + 256] = 5;
  PutI32(b, 284 + 267 + 259, 2);
  // Byte 263 of a field header is what the loader reports as Required, checked on Fields[1].
  b[284 + 267 + 263] = 1;
  // Record 0: "Hello", flag true, id 1; record 1: id 2, Title null.
  std::memcpy(&b[818], "Hello", 5);
  // Flag lies right after Title's 41 bytes, at record offset 41, so DataSize is 41 + 2 = 43.
  b[818 + 41] = 1;
  // The id follows the field data: 818 + 43 = 861 for record 0, and offset 43 within record 1.
  PutI32(b, 861, 1);
  PutI32(b, 818 + 75 + 43, 2);
  // Record 1's null bitmap sits after its id, at 43 + 4 = 47; bit 0 marks field 0, Title, as null.
  b[818 + 75 + 47] = 0x01;
  return b;
}

// A data file holding the given bytes in a simulated store, and what the
// header loader makes of it.
struct THeaderFile {
  explicit THeaderFile(std::vector<uint8_t> bytes, bool readOnly = true,
                       const char* name = "t.dat") {
    Store.Files[name] = std::make_shared<testing::TSimBytes>();
    Store.Files[name]->Current = std::move(bytes);
    // Read-only by default; SaveKeepsReservedBytes passes false so the header can be written back.
    File = Store.OpenFile(name, false, false, readOnly);
  }
  void Load(const char* table = "t") { LoadTableHeaders(*File, table, Header, Fields, Geometry); }

  TSimStore Store;
  TAbstractFile* File = nullptr;
  TTableHeader Header;
  std::vector<TFieldHeader> Fields;
  TRecordGeometry Geometry;
};

TEST(TableHeaderTest, ReadsAHandWrittenCurrentHeader) {
  THeaderFile t(CurrentFixture());
  t.Load();
  EXPECT_EQ(t.Header.Version, 4.5);
  EXPECT_EQ(t.Header.IdFieldName, "ID");
  EXPECT_EQ(t.Header.IdFlag, 0xF0);
  EXPECT_EQ(t.Header.FieldCount, 2);
  EXPECT_EQ(t.Header.RecordCount, 2);
  EXPECT_EQ(t.Header.AutoIncValue, 2);
  EXPECT_EQ(t.Header.ChangeCounter, 7);
  ASSERT_EQ(t.Fields.size(), 2u);
  EXPECT_EQ(t.Fields[0].Name, "Title");
  EXPECT_EQ(t.Fields[0].Size, 40);
  EXPECT_TRUE(t.Fields[1].Required);
  EXPECT_EQ(t.Geometry.DataSize, 43);
  EXPECT_EQ(t.Geometry.BitmapSize, 1);
  EXPECT_EQ(t.Geometry.TrailerSize, 32);
  // 43 data bytes plus the 32-byte trailer holding id, bitmap and check slot.
  EXPECT_EQ(t.Geometry.RecordSize, 75);
  EXPECT_EQ(t.Geometry.HeaderSize, 818);
  EXPECT_EQ(t.Geometry.RecordPosition(0), 818);
  EXPECT_EQ(t.Geometry.RecordPosition(0) + t.Geometry.IdOffset, 861);
  EXPECT_EQ(t.Geometry.FieldOffsets, (std::vector<int32_t>{0, 41}));
  EXPECT_EQ(t.Geometry.CrcOffset, 48);

  // Written back, the header is byte for byte the fixture's.
  const std::vector<uint8_t> image = BuildTableHeaderImage(t.Header, t.Fields);
  const std::vector<uint8_t> fixture = CurrentFixture();
  EXPECT_EQ(image, std::vector<uint8_t>(fixture.begin(), fixture.begin() + 818));
}

TEST(TableHeaderTest, GeometryOfManyFields) {
  std::vector<TFieldHeader> fields(200);
  for (auto& f : fields) {
    f.Type = ftInteger;
    f.Width = 4;
  }
  TRecordGeometry g;
  // An empty string means success; any text returned is an error message.
  ASSERT_EQ(ComputeGeometry(4.5, fields, g), "");
  // One null bit per field: 200 / 8 = 25 bytes.
  EXPECT_EQ(g.BitmapSize, 25);
  // 4 id + 25 bitmap + 13 from CrcOffset onward = 42, more than the 32-byte trailer the small
  // fixtures get.
  EXPECT_EQ(g.TrailerSize, 42);
  EXPECT_EQ(g.RecordSize, 842);
  // Below 1.24 the bitmap is 8 bytes whatever the field count, so at most 64 fields.
  fields.resize(3);
  ASSERT_EQ(ComputeGeometry(1.2, fields, g), "");
  EXPECT_EQ(g.BitmapSize, 8);
  // 65 fields need a 65th null bit, which the fixed 8-byte bitmap lacks, so a message comes back.
  fields.resize(65, fields[0]);
  EXPECT_NE(ComputeGeometry(1.2, fields, g), "");
}

// Old layout: 56-byte table header, 32-byte field headers.
std::vector<uint8_t> OldFixture(double version) {
  // 56 + 2 x 32 = 120, the HeaderSize the sniffing test expects for both old versions.
  std::vector<uint8_t> b(56 + 2 * 32, 0);
  PutI32(b, 0, 5);
  PutName(b, 4, "RecId");
  PutI32(b, 28, 2);
  PutI32(b, 32, 0);
  PutF64(b, 40, version);
  b[48] = 0xFC;
  b[51] = 3;
  PutI32(b, 52, 3);
  PutName(b, 56, "Name");
  b[56 + 21] = 1;
  PutI32(b, 56 + 24, 11);
  PutName(b, 88, "When");
  // Type 11 of width 8 after the 11-byte Name gives the DataSize of 19 checked below.
  b[88 + 21] = 11;
  PutI32(b, 88 + 24, 8);
  return b;
}

TEST(TableHeaderTest, VersionSniffingAndLayouts) {
  struct Case {
    std::vector<uint8_t> Bytes;
    double Version;
    int32_t HeaderSize;
  };
  const Case cases[] = {
      {OldFixture(3.0), 3.0, 120}, {OldFixture(2.0), 2.0, 120}, {CurrentFixture(), 4.5, 818}};
  for (const auto& c : cases) {
    THeaderFile t(c.Bytes);
    // The version is read before the full load, so the layout used for the header is chosen from
    // it.
    EXPECT_EQ(SniffTableVersion(*t.File), c.Version);
    t.Load();
    EXPECT_EQ(t.Header.Version, c.Version);
    EXPECT_EQ(t.Geometry.HeaderSize, c.HeaderSize);
    if (c.Version < 4) {
      EXPECT_EQ(t.Header.IdFieldName, "RecId");
      EXPECT_EQ(t.Header.IdFlag, 0xFC);
      EXPECT_EQ(t.Header.ChangeCounter, 3);
      EXPECT_EQ(t.Fields[1].Name, "When");
      EXPECT_EQ(t.Geometry.DataSize, 19);
      // Round trip in the old layout, byte for byte.
      EXPECT_EQ(BuildTableHeaderImage(t.Header, t.Fields), c.Bytes);
    }
  }
}

TEST(TableHeaderTest, NewerVersionIsRefused) {
  // 4.6 does not sniff at 268 (only 4.499..4.501 do), so put it where the old layout has it.
  std::vector<uint8_t> old = OldFixture(4.6);
  // The file is books.dat but Load gets "Books", and the message names Books.dat: it is built from
  // the table name passed in.
  THeaderFile t(old, true, "books.dat");
  try {
    t.Load("Books");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVizuDataManager.OpenTable - Invalid db engine version in file "
                 "Books.dat (version = 4.60, internalCurrentVersion = 4.50) !");
  }
}

TEST(TableHeaderTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* What;
    void (*Damage)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"negative field count", [](auto& b) { PutI32(b, 260, -1); }},
      {"field count beyond the file", [](auto& b) { PutI32(b, 260, 1000000); }},
      {"negative record count", [](auto& b) { PutI32(b, 264, -5); }},
      {"record count beyond 2 GB", [](auto& b) { PutI32(b, 264, 0x7FFFFFFF); }},
      {"unknown type", [](auto& b) { b[284 + 256] = 13; }},
      {"AutoInc field header", [](auto& b) { b[284 + 256] = 14; }},
      {"boolean of width 3", [](auto& b) { PutI32(b, 284 + 267 + 259, 3); }},
      {"string of width 0", [](auto& b) { PutI32(b, 284 + 259, 0); }},
      {"string wider than a record", [](auto& b) { PutI32(b, 284 + 259, 70000); }},
      {"negative width", [](auto& b) { PutI32(b, 284 + 259, -41); }},
      // The declared size (width - 1) is computed only from a checked width.
      {"most negative string width", [](auto& b) { PutI32(b, 284 + 259, INT32_MIN); }},
      {"most negative wide-string width",
       [](auto& b) {
         b[284 + 256] = 24;
         PutI32(b, 284 + 259, INT32_MIN);
       }},
      {"version NaN", [](auto& b) { std::memset(&b[268], 0xFF, 8); }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = CurrentFixture();
    c.Damage(b);
    THeaderFile t(b);
    EXPECT_THROW(t.Load(), platform::Exception) << c.What;
  }
  // Old layout: names longer than their blocks hold.
  for (size_t at : {size_t{4}, size_t{56}}) {
    std::vector<uint8_t> b = OldFixture(3.0);
    // 40 is longer than either name block, the id name block at 4 or the first field's name block
    // at 56, so the read would run past its block.
    b[at] = 40;
    THeaderFile t(b);
    EXPECT_THROW(t.Load(), platform::Exception) << at;
  }
}

TEST(TableHeaderTest, ShortFileFailsInTheRead) {
  std::vector<uint8_t> b = CurrentFixture();
  // The second field header spans 551 to 818, so a 600-byte file ends inside it.
  b.resize(600);  // the second field header is cut
  THeaderFile t(b);
  EXPECT_THROW(t.Load(), platform::Exception);
}

TEST(TableHeaderTest, SaveKeepsReservedBytes) {
  std::vector<uint8_t> b = CurrentFixture();
  // Bytes 257 and 266 of a field header are not parsed fields; the save must carry them over
  // unchanged.
  b[284 + 257] = 0xAA;  // reserved bytes of the first field header
  b[284 + 266] = 0xBB;
  THeaderFile t(b, false);
  t.Load();
  t.Header.RecordCount = 1;
  t.Header.ChangeCounter = 0x1234;
  SaveTableHeaders(*t.File, t.Header, t.Fields);
  const auto& now = t.Store.Bytes("t.dat");
  EXPECT_EQ(now[284 + 257], 0xAA);
  EXPECT_EQ(now[284 + 266], 0xBB);
  // 0x1234 is written little-endian, so its low byte 0x34 lands at 279.
  EXPECT_EQ(now[279], 0x34);  // low byte of the counter beside it
  int32_t count;
  std::memcpy(&count, &now[264], 4);
  EXPECT_EQ(count, 1);
  // Same size and identical bytes from 818 on: only the header region was rewritten.
  EXPECT_EQ(now.size(), b.size());  // records untouched
  EXPECT_EQ(std::vector<uint8_t>(now.begin() + 818, now.end()),
            std::vector<uint8_t>(b.begin() + 818, b.end()));
}

}  // namespace
}  // namespace dbengine
