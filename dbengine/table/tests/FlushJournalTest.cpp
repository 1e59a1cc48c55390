// The flush journal's bytes: frozen against python3's struct and zlib
// (struct.pack little-endian fields, zlib.crc32 over the body), and read
// back whole.
#include <gtest/gtest.h>

#include <string>

#include "dbengine/table/FlushJournal.h"

namespace dbengine {
namespace {

// Two lowercase digits per byte, high half first, so 0xAA becomes "aa".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Two extents: three bytes at offset 0 and five 0xAA bytes at offset 50.
TFileChanges DataChanges() {
  TFileChanges c;
  c.CutTo = 100;
  c.FinalSize = 120;
  c.Extents[0] = {1, 2, 3};
  c.Extents[50] = std::vector<uint8_t>(5, 0xAA);
  return c;
}

TEST(FlushJournalTest, BytesAreThoseOfTheStoredLayout) {
  const TFileChanges data = DataChanges();
  // Covers a file with nothing written at all.
  const TFileChanges log;  // cut to 0, final size 0, no extents
  struct Case {
    const char* name;
    std::vector<std::pair<TJournalFileKind, const TFileChanges*>> files;
    const char* hex;
  } cases[] = {
      {"no file", {}, "514a4e4c0100000000000000f956939c51454e44"},
      {"two files",
       {{jfData, &data}, {jfBLOBHeaderLog, &log}},
       "514a4e4c01000000020000000064000000000000007800000000000000020000000000000000000000"
       "03000000010203320000000000000005000000aaaaaaaaaa03000000000000000000000000000000000000"
       "0000a97347f851454e44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected strings fix every byte, so any layout change shows up here.
    EXPECT_EQ(Hex(EncodeFlushJournal(c.files)), c.hex);
  }
}

TEST(FlushJournalTest, EveryFileAndExtentReadsBack) {
  TFileChanges big;
  big.CutTo = 4096;
  big.FinalSize = 70000;
  for (int64_t offset : {0, 4097, 65535}) {
    // Extent lengths 1 + offset % 4099 come to 1, 4098 and 4051, all different, so a misread
    // length does not go unnoticed.
    std::vector<uint8_t> bytes(static_cast<size_t>(1 + offset % 4099));
    // Each byte depends on both index and offset, so bytes placed in the wrong extent or position
    // compare unequal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + offset);
    big.Extents[offset] = bytes;
  }
  const TFileChanges small = DataChanges();
  const TFileChanges empty;
  const std::vector<uint8_t> journal = EncodeFlushJournal(
      {{jfData, &big}, {jfBLOBData, &small}, {jfBLOBHeaders, &empty}, {jfBLOBHeaderLog, &small}});
  std::vector<TJournalEntry> entries;
  ASSERT_TRUE(DecodeFlushJournal(journal, entries));
  ASSERT_EQ(entries.size(), 4u);
  const TFileChanges* expected[] = {&big, &small, &empty, &small};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    // Kind must come back equal to the entry's position, matching the order jfData, jfBLOBData,
    // jfBLOBHeaders, jfBLOBHeaderLog given above.
    EXPECT_EQ(entries[i].Kind, static_cast<TJournalFileKind>(i));
    EXPECT_EQ(entries[i].Changes.CutTo, expected[i]->CutTo);
    EXPECT_EQ(entries[i].Changes.FinalSize, expected[i]->FinalSize);
    EXPECT_EQ(entries[i].Changes.Extents, expected[i]->Extents);
  }
  // Cut short or with one bit changed it is no journal.
  std::vector<uint8_t> cut(journal.begin(), journal.end() - 1);
  // Dropping the last byte alone is enough for decoding to fail.
  EXPECT_FALSE(DecodeFlushJournal(cut, entries));
  std::vector<uint8_t> flipped = journal;
  // Flipping a single bit in byte 30 must also be caught.
  flipped[30] ^= 4;
  EXPECT_FALSE(DecodeFlushJournal(flipped, entries));
}

}  // namespace
}  // namespace dbengine
