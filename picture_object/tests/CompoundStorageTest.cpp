/*
 * Tests the GUID text helpers, the compound storage writer and reader, the stream interface it
 * gives picture objects, and the embedded object data format. Storages are serialized, parsed back
 * and compared. Then single header, FAT and directory fields of a good file are patched through
 * U32 and SetU32 to check that the parser refuses each kind of damage.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "picture_object/CompoundStorage.h"
#include "picture_object/EmbeddedObjectData.h"

namespace picture_object {
namespace {

// Reads four bytes little-endian. The top byte is widened to unsigned 32 bits before the shift by
// 24, since a byte of 0x80 or more shifted that far does not fit in an int.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
         (static_cast<std::uint8_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24);
}
void SetU32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Each seed gives different bytes; byte 0 is 7 for seed 1 and 14 for seed 2, so swapped streams
// would not compare equal.
std::string Pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return s;
}

TEST(GuidText, BytesInStoredOrder) {
  std::optional<GuidBytes> b = GuidToBytes(ZINTRA_CLSID_GIFANIMATOR);
  ASSERT_TRUE(b);
  const GuidBytes expected = {0x38, 0xA9, 0xAD, 0x06, 0xB0, 0x0F, 0xC0, 0x4B,
                              0xB1, 0x9B, 0x0A, 0x38, 0xAB, 0x17, 0xF1, 0x82};
  EXPECT_EQ(*b, expected);
  EXPECT_EQ(GuidFromBytes(*b), ZINTRA_CLSID_GIFANIMATOR);
  // The lowercase text gives the same bytes, so parsing ignores case.
  EXPECT_EQ(GuidToBytes("{06ada938-0fb0-4bc0-b19b-0a38ab17f182}"), b);
  for (const char* bad :
       {"", "06ADA938-0FB0-4BC0-B19B-0A38AB17F182", "{06ADA938-0FB0-4BC0-B19B-0A38AB17F18G}",
        "{06ADA9380-FB0-4BC0-B19B-0A38AB17F182}"})
    EXPECT_FALSE(GuidToBytes(bad)) << bad;
  EXPECT_TRUE(SameGuid(ZINTRA_IID_IGIFANIMATOR, "{0c1cf2df-05a3-4fef-8cd4-f5cfc4355a16}"));
  EXPECT_FALSE(SameGuid(ZINTRA_IID_IGIFANIMATOR, ZINTRA_CLSID_GIFANIMATOR));
}

TEST(CompoundStorage, RoundTripsStreamsOfEverySize) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> streams;
  } cases[] = {
      {"no stream", {}},
      {"one small picture", {{"Contents", Pattern(700, 1)}}},
      {"empty stream", {{"Contents", ""}}},
      {"just below the mini cutoff", {{"Contents", Pattern(4095, 2)}}},
      {"at the mini cutoff", {{"Contents", Pattern(4096, 3)}}},
      {"large and small together",
       {{"Contents", Pattern(70000, 4)},
        {"\x01Ole", Pattern(20, 5)},
        {"\x03ObjInfo", Pattern(6, 6)},
        {"Another", Pattern(5000, 7)},
        {"B", Pattern(65, 8)},
        {"名字", Pattern(1, 9)}}},
      // Beyond 109 FAT sectors the FAT is listed in DIFAT sectors too.
      {"more than 7 MB", {{"Contents", Pattern(7400000, 10)}}},
  };
  // Sizes 4095 and 4096 sit on either side of the mini stream cutoff. 7400000 bytes need more FAT
  // than 109 sectors hold, since 109 × 128 entries × 512 bytes is 7143424.
  for (const Case& c : cases) {
    CompoundStorage s;
    s.streams = c.streams;
    s.classId = *GuidToBytes(ZINTRA_CLSID_GIFANIMATOR);
    std::string file = s.Serialize();
    EXPECT_EQ(file.size() % 512, 0u) << c.name;
    std::optional<CompoundStorage> back = CompoundStorage::Parse(file);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->streams, c.streams) << c.name;
    EXPECT_EQ(GuidFromBytes(back->classId), ZINTRA_CLSID_GIFANIMATOR) << c.name;
  }
}

TEST(CompoundStorage, HeaderAndMiniStreamAsTheFormatWants) {
  CompoundStorage s;
  s.streams["Contents"] = Pattern(100, 1);
  std::string f = s.Serialize();
  EXPECT_EQ(f.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  EXPECT_EQ(U32(f, 24) & 0xFFFF, 0x3Eu);  // minor version
  EXPECT_EQ(U32(f, 24) >> 16, 3u);        // major version 3
  EXPECT_EQ(U32(f, 28), 0x0009FFFEu);     // byte order, 512-byte sectors
  EXPECT_EQ(U32(f, 56), 4096u);           // mini stream cutoff
  // Layout: header, FAT (sector 0), directory (1), mini FAT (2), mini stream (3).
  EXPECT_EQ(U32(f, 44), 1u);
  EXPECT_EQ(U32(f, 48), 1u);
  EXPECT_EQ(U32(f, 60), 2u);
  // The file is the header plus four sectors. Sector n starts at byte (n + 1) × 512, so the
  // directory in sector 1 is at 1024 and the mini stream in sector 3 is at 2048.
  EXPECT_EQ(f.size(), 5u * 512);
  const std::size_t dir = 2 * 512;
  EXPECT_EQ(std::string(f.data() + dir, 20), std::string("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20));
  // In an entry, offset 66 is the object type, 116 the start sector and 120 the size. The root's
  // size is its mini stream: 100 bytes rounded up to two 64-byte mini sectors.
  EXPECT_EQ(f[dir + 66], 5);                 // root
  EXPECT_EQ(U32(f, dir + 116), 3u);          // mini stream in sector 3
  EXPECT_EQ(U32(f, dir + 120), 128u);        // two mini sectors
  EXPECT_EQ(f[dir + 128 + 66], 2);           // a stream
  EXPECT_EQ(U32(f, dir + 128 + 116), 0u);    // at mini sector 0
  EXPECT_EQ(U32(f, dir + 128 + 120), 100u);  // of 100 bytes
  EXPECT_EQ(f.substr(4 * 512, 100), Pattern(100, 1));
}

TEST(CompoundStorage, RefusesDamagedFiles) {
  CompoundStorage s;
  s.streams["Contents"] = Pattern(5000, 1);  // regular sectors from 2 on
  s.streams["Small"] = Pattern(100, 2);
  const std::string good = s.Serialize();
  ASSERT_TRUE(CompoundStorage::Parse(good));
  const std::size_t dir = 2 * 512;
  // Each case changes one 32-bit field in a copy of the good file.
  auto patched = [&](std::size_t at, std::uint32_t v) {
    std::string f = good;
    SetU32(f, at, v);
    return f;
  };
  // Header offset 76 holds the first FAT sector, and 512 + 4 is the FAT entry for sector 1, the
  // directory, set to point at itself. In an entry, 68 is the left sibling and 76 the child. 6000
  // exceeds the 5120 bytes of ten sectors, and mini sector 40 lies past the two that 100 bytes
  // fill.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"no signature", "not a compound file" + std::string(600, '\0')},
      {"header only", good.substr(0, 512)},
      {"wrong byte order", patched(28, 0x0009FEFF)},
      {"sector size of version 4 in version 3", patched(28, 0x000CFFFE)},
      {"FAT sector beyond the file", patched(76, 4000)},
      {"more FAT sectors than the file has", patched(44, 100000)},
      {"directory beyond the file", patched(48, 999)},
      {"a FAT chain that loops", patched(512 + 4 * 1, 1)},
      // Entry 1 is "Small" (in the mini stream), entry 2 "Contents" (ten sectors).
      {"a stream larger than its chain", patched(dir + 128 * 2 + 120, 6000)},
      {"a stream claiming gigabytes", patched(dir + 128 * 2 + 120, 0x7FFFFFFF)},
      {"a sibling that points at itself", patched(dir + 128 * 2 + 68, 2)},
      {"a child beyond the directory", patched(dir + 76, 77)},
      {"a mini chain beyond the mini stream", patched(dir + 128 * 1 + 116, 40)},
  };
  for (const Case& c : cases) EXPECT_FALSE(CompoundStorage::Parse(c.file)) << c.name;
  // Cut anywhere, the file is refused or read, never read past its end.
  for (std::size_t keep = 0; keep < good.size(); keep += 97) {
    // Only that Parse returns is checked; steps of 97 bytes cut inside headers, sectors and
    // entries at many offsets.
    CompoundStorage::Parse(good.substr(0, keep));
  }
}

TEST(CompoundStorage, StreamsSharingSectorsAreRefused) {
  // Entries pointing at one long chain would multiply the memory read: the
  // streams together may not exceed the file.
  CompoundStorage s;
  // A is above the 4096 cutoff and so uses regular sectors; B and C sit in the mini stream.
  s.streams["A"] = Pattern(20000, 1);
  s.streams["B"] = Pattern(100, 2);
  s.streams["C"] = Pattern(100, 3);
  std::string f = s.Serialize();
  ASSERT_TRUE(CompoundStorage::Parse(f));
  const std::size_t dir = 2 * 512;  // one FAT sector, then the directory
  ASSERT_EQ(f[dir + 128 + 66], 2);
  // Offset 64 is the name length in bytes: "A" and its terminator in UTF-16 make 4.
  ASSERT_EQ(f[dir + 128 + 64], 4);  // entry 1 is "A"
  for (std::size_t entry : {2, 3}) {
    // Entries 2 and 3 get A's start sector and size, so all three claim the same 20000 bytes.
    SetU32(f, dir + entry * 128 + 116, U32(f, dir + 128 + 116));
    SetU32(f, dir + entry * 128 + 120, 20000);
  }
  ASSERT_LT(f.size(), 60000u);
  // Three claims of 20000 make 60000 bytes, more than the whole file.
  EXPECT_FALSE(CompoundStorage::Parse(f));
}

TEST(CompoundStorage, FaceForPictureObjects) {
  CompoundStorage s;
  ZintraStorage* face = s.storage();
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(face->OpenStream(face, "Contents", &bytes, &size), ZINTRA_STG_E_FILENOTFOUND);
  const unsigned char data[] = {1, 2, 3};
  EXPECT_EQ(face->CreateStream(face, "Contents", data, 3), ZINTRA_S_OK);
  ASSERT_EQ(face->OpenStream(face, "Contents", &bytes, &size), ZINTRA_S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "\x01\x02\x03");
  EXPECT_EQ(face->CreateStream(face, "a name longer than thirty-one units", data, 3),
            ZINTRA_E_INVALIDARG);
  // writes is 1 because the stream with the over-long name was refused and not counted.
  EXPECT_EQ(s.writes, 1);
  // A copy has a face of its own.
  CompoundStorage copy = s;
  EXPECT_NE(copy.storage(), s.storage());
  copy.storage()->CreateStream(copy.storage(), "Other", data, 1);
  EXPECT_EQ(s.streams.count("Other"), 0u);
}

TEST(EmbeddedObjectData, ReadsWhatItWritesAndRefusesTheRest) {
  std::string data = WriteEmbeddedObjectData({ZINTRA_PROGID, "native bytes"});
  // Version 1.05, embedded, the class name with its zero, two empty names,
  // the native data, then an empty presentation.
  std::string expected("\x01\x05\x00\x00\x02\x00\x00\x00\x16\x00\x00\x00", 12);
  expected += std::string("Zintrax.GifAnimator.1\0", 22);
  // Two four-byte zero lengths for the empty names, then the native length 12, the size of "native
  // bytes".
  expected += std::string("\0\0\0\0\0\0\0\0\x0C\0\0\0", 12) + "native bytes";
  expected += std::string("\x01\x05\x00\x00\x00\x00\x00\x00", 8);
  EXPECT_EQ(data, expected);
  std::optional<EmbeddedObjectData> back = ReadEmbeddedObjectData(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->className, ZINTRA_PROGID);
  EXPECT_EQ(back->nativeData, "native bytes");

  // Each copy breaks one field: the format word at 4, the class name length at 8, the name's
  // terminating zero at 8 + 4 + 21, or the native length at 8 + 4 + 22 + 8, set to 127, past the
  // data.
  std::string linked = data;
  linked[4] = 1;
  std::string longName = data;
  longName[8] = '\x7F';
  std::string noZero = data;
  noZero[8 + 4 + 21] = 'x';
  std::string longNative = data;
  longNative[8 + 4 + 22 + 8] = '\x7F';
  for (const std::string& bad :
       {linked, longName, noZero, longNative, data.substr(0, 30), std::string()})
    EXPECT_FALSE(ReadEmbeddedObjectData(bad));

  // Class names match without regard to case and with or without the version suffix 1, but not
  // with another version.
  EXPECT_TRUE(IsGifAnimatorClass("Zintrax.GifAnimator.1"));
  EXPECT_TRUE(IsGifAnimatorClass("zintrax.gifanimator"));
  EXPECT_FALSE(IsGifAnimatorClass("Paint.Picture"));
  EXPECT_FALSE(IsGifAnimatorClass("Zintrax.GifAnimator.2"));
}

}  // namespace
}  // namespace picture_object
