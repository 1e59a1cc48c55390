/*
 * Tests the container's directory layer in memory: the packed byte layout of a directory element
 * and how its name is cut, DOS date and time conversion, pattern matching, path splitting, and a
 * six-element TDIRArray that is resolved by path, searched, reindexed and updated. Elements come
 * from MakeElement, which runs InitDirectoryElement before setting fields. In the fixture each
 * element's position is the ParentID its children use, so the append order in SetUp fixes the
 * tree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dbengine/storage/container/DirectoryIndex.h"

namespace dbengine {
namespace {

TDirectoryElement MakeElement(const std::string& name, int parent, bool folder, int attr = 0) {
  TDirectoryElement e;
  InitDirectoryElement(e);
  SetFileName(name, e);
  e.ParentID = parent;
  e.IsFolder = folder ? 1 : 0;
  e.Attributes = folder ? faDirectory : attr;
  e.FirstMapPageNo = -1;
  return e;
}

// The element is written field by field and then read as raw little-endian bytes, so any change to
// the struct's packing or field order fails here.
TEST(DirectoryElementTest, LayoutAndNameCut) {
  TDirectoryElement e;
  InitDirectoryElement(e);
  e.FirstMapPageNo = 0x01020304;
  e.FileSize = 0x1122334455667788LL;
  e.ParentID = -1;
  e.Attributes = 16;
  e.IsFolder = 1;
  e.Deleted = 1;
  e.HasPassword = 1;
  SetFileName(std::string(300, 'x'), e);
  // Expected offsets: FirstMapPageNo at 0-3, FileSize at 4-11, Attributes at 36, ParentID -1 as
  // 0xFF at 40-43, the three flags at 220-222, and the name from 224.
  const auto* b = reinterpret_cast<const uint8_t*>(&e);
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 0x88);
  EXPECT_EQ(b[11], 0x11);
  EXPECT_EQ(b[36], 16);
  EXPECT_EQ(b[40], 0xFF);
  EXPECT_EQ(b[43], 0xFF);
  EXPECT_EQ(b[220], 1);
  EXPECT_EQ(b[221], 1);
  EXPECT_EQ(b[222], 1);
  EXPECT_EQ(b[224], 'x');
  // A 300-character name keeps 259 bytes (224 to 482), and the byte after them is zero.
  EXPECT_EQ(b[224 + 258], 'x');
  EXPECT_EQ(b[224 + 259], 0);
  EXPECT_EQ(e.Name().size(), 259u);
  // A double-byte character that would straddle the limit is dropped whole.
  std::string cn = std::string(258, 'a') + "\xD6\xD0";
  // 258 single bytes plus a two-byte character come to 260, one over the 259-byte limit, so only
  // the 258 'a' bytes remain.
  SetFileName(cn, e);
  EXPECT_EQ(e.Name(), std::string(258, 'a'));
}

TEST(DirectoryElementTest, DosDateTimeRoundTrip) {
  // With TZ at UTC, local time equals UTC, so the expected FILETIME below does not depend on the
  // machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-15 10:20:30 -> date (44<<9)|(3<<5)|15, time (10<<11)|(20<<5)|15
  int32_t dos =
      static_cast<int32_t>(((44u << 9 | 3u << 5 | 15u) << 16) | (10u << 11 | 20u << 5 | 15u));
  uint64_t ft = 0;
  ASSERT_TRUE(LocalDosDateTimeToFileTime(dos, ft));
  // python3: (datetime(2024,3,15,10,20,30)-datetime(1601,1,1)).total_seconds()*10**7
  EXPECT_EQ(ft, 133549716300000000ULL);
  EXPECT_EQ(FileTimeToLocalDosDateTime(ft), dos);
  // Month 2, day 31 is not a real date, so the conversion must fail.
  EXPECT_FALSE(
      LocalDosDateTimeToFileTime(static_cast<int32_t>((44u << 9 | 2u << 5 | 31u) << 16), ft));
  EXPECT_EQ(FileTimeToLocalDosDateTime(0), -1);
  uint64_t now = 0;
  SetCurrentTime(now);
  // 116444736000000000 is the FILETIME of 1970-01-01; the seconds since then must be even,
  // matching the two-second resolution of DOS times.
  EXPECT_EQ(((now - 116444736000000000ULL) / 10000000ULL) % 2, 0u);
}

struct MatchCase {
  std::string name;
  std::string pattern;
  bool expected;
};

// "@" and "`", like "[" and "{", differ only by 0x20 but are not letters, so case folding must not
// join them. The 40-character case must fail without hanging on backtracking.
TEST(DirectoryIndexTest, PatternMatch) {
  const MatchCase cases[] = {
      {"a", "a*", true},
      {"ab", "a*", true},
      {"A", "a*", true},
      {"a", "a**", false},
      {"anything", "*.*", true},
      {"noext", "*.*", true},
      {"abc.dat", "*.dat", true},
      {"abc.idx", "*.dat", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"", "*", true},
      {"@", "`", false},
      {"[", "{", false},
      {"x.DAT", "*.dat", true},
      // Double-byte names: a trail byte must not fold with another character.
      {"\xB1\x41", "\xB1\x61", false},
      {"\xB1\x41.dat", "?.dat", true},
      {std::string(40, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsStrMatchPattern(c.name, c.pattern, true), c.expected)
        << c.name << " ~ " << c.pattern;
  // With the last argument false the match is case-sensitive.
  EXPECT_FALSE(IsStrMatchPattern("A", "a", false));
}

TEST(DirectoryIndexTest, ExtractPathAndPattern) {
  struct Case {
    const char* path;
    bool ok;
    const char* folder;
    const char* name;
  } cases[] = {
      {"", false, "", ""},        {"a", false, "", ""},        {"\\a", true, "", "a"},
      {"a\\b\\", true, "a", "b"}, {"a/b/c", true, "a/b", "c"}, {"a\\", false, "", ""},
      {"\xB1\\x", false, "", ""},  // the trail byte 0x5C is not a separator
  };
  for (const auto& c : cases) {
    std::string folder, name;
    EXPECT_EQ(ExtractPathAndPattern(c.path, folder, name), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(folder, c.folder);
      EXPECT_EQ(name, c.name);
    }
  }
}

class DirArrayTest : public ::testing::Test {
 protected:
  // 0 \a  1 \b  2 \a\x.dat  3 \b\x.dat  4 \a\sub  5 \a\h.dat (hidden)
  void SetUp() override {
    dir.AppendItem(MakeElement("a", -1, true));
    dir.AppendItem(MakeElement("b", -1, true));
    dir.AppendItem(MakeElement("x.dat", 0, false));
    dir.AppendItem(MakeElement("X.DAT", 1, false));
    dir.AppendItem(MakeElement("sub", 0, true));
    dir.AppendItem(MakeElement("h.dat", 0, false, 2));
  }
  // Elements are appended after construction, and indices 0-5 follow the list in the comment
  // above.
  TDIRArray dir{0, 7, 70};
};

// As the cases expect, a root path gives -1, a name found nowhere gives -2, and a name that exists
// only under another folder gives -3. A doubled separator also fails, ".." from the root stays at
// the root, and a relative path starts from the start index.
TEST_F(DirArrayTest, Resolve) {
  struct Case {
    const char* path;
    int start;
    int expected;
  } cases[] = {
      {"\\a\\x.dat", -1, 2},  {"\\b\\x.dat", -1, 3}, {"b/X.dat", -1, 3}, {"x.dat", 0, 2},
      {"x.dat", 1, 3},        {"x.dat", -1, -3},     {"nope", -1, -2},   {"\\", 0, -1},
      {"a\\\\x.dat", -1, -2}, {"a\\", -1, 0},        {"..", -1, -1},     {"..", 4, 0},
      {"..\\..\\b", 4, 1},    {"\\a", 1, 0},         {"", -1, -2},       {"a", 99, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(dir.FindFileByName(c.path, c.start), c.expected) << c.path;
  EXPECT_EQ(dir.GetFullFilePath(2), "\\a\\x.dat");
  EXPECT_EQ(dir.GetFullFilePath(-1), "\\");
}

// Making "a" the child of its own child "sub" must still let GetFullFilePath return a path.
TEST_F(DirArrayTest, CycleInFullPathEnds) {
  TDirectoryElement e = dir.Item(0);
  e.ParentID = 4;  // a <- sub <- a
  dir.UpdateItem(e, 0);
  EXPECT_FALSE(dir.GetFullFilePath(4).empty());
}

// Attribute 0 lists plain files only, 16 adds folders, and 2 adds the hidden h.dat.
TEST_F(DirArrayTest, SearchAttributesAndSlots) {
  auto names = [&](const std::string& path, int attr) {
    std::multiset<std::string> out;
    TSearchRec r;
    for (int rc = dir.FindFirst(path, attr, -1, r); rc == 0; rc = dir.FindNext(r))
      out.insert(r.Name);
    dir.FindClose(r);
    return out;
  };
  EXPECT_EQ(names("\\a\\*.*", 0), (std::multiset<std::string>{"x.dat"}));
  EXPECT_EQ(names("\\a\\*.*", 16), (std::multiset<std::string>{"x.dat", "sub"}));
  EXPECT_EQ(names("\\a\\*.*", 2), (std::multiset<std::string>{"x.dat", "h.dat"}));
  EXPECT_EQ(names("*", 16), (std::multiset<std::string>{"a", "b"}));

  TSearchRec r0, r1, r2;
  EXPECT_EQ(dir.FindFirst("\\a\\*", 0, -1, r0), 0);
  // Even this failing search takes a slot: r1 gets handle 1.
  EXPECT_EQ(dir.FindFirst("\\zz\\*", 0, -1, r1), -2);
  EXPECT_EQ(r0.FindHandle, 0);
  EXPECT_EQ(r1.FindHandle, 1);
  dir.FindClose(r0);
  EXPECT_EQ(dir.FindNext(r0), -4);
  // Once r0 is closed, slot 0 is free again. An existing folder with no match returns -5, not -2.
  EXPECT_EQ(dir.FindFirst("\\b\\q*", 0, -1, r2), -5);
  EXPECT_EQ(r2.FindHandle, 0);
}

// The deleted item 3 drops out of the index, leaving 5 of 6, and FindChild ignores case.
TEST_F(DirArrayTest, BuildIndexesFromLiveElements) {
  TDirectoryElement e = dir.Item(3);
  e.Deleted = 1;
  dir.UpdateItem(e, 3);
  for (int round = 0; round < 2; ++round) {  // rebuilding twice changes nothing
    dir.BuildIndexes();
    EXPECT_EQ(dir.IndexedCount(), 5);
    EXPECT_EQ(dir.FindFileByName("\\a\\X.dat", -1), 2);
    EXPECT_EQ(dir.FindFileByName("\\b\\x.dat", -1), -3);  // the name lives on only under "a"
    EXPECT_EQ(dir.FindChild(0, "SUB"), 4);
    EXPECT_TRUE(dir.HasChildren(0));
    EXPECT_FALSE(dir.HasChildren(1));
  }
}

TEST_F(DirArrayTest, UpdateKeepsIndexes) {
  TDirectoryElement e = dir.Item(2);
  e.ParentID = 1;
  SetFileName("y.dat", e);
  dir.UpdateItem(e, 2);
  EXPECT_EQ(dir.FindFileByName("\\b\\y.dat", -1), 2);
  EXPECT_EQ(dir.FindFileByName("\\a\\x.dat", -1), -3);
  e.Deleted = 1;
  dir.UpdateItem(e, 2);
  EXPECT_EQ(dir.FindFileByName("\\b\\y.dat", -1), -2);
  EXPECT_EQ(dir.IndexedCount(), 5);
  // Only indices 0-5 exist, so reading 6 throws, and so does shrinking the array below its six
  // items.
  EXPECT_THROW(dir.ReadItem(6, e), platform::Exception);
  EXPECT_THROW(dir.SetSize(3), platform::Exception);
}

}  // namespace
}  // namespace dbengine
