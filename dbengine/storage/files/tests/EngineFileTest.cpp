// Behaviour every kind of engine file shares, run on a disk, a memory and a
// container file alike, plus the copy and buffer rules of TAbstractFile.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/storage/files/MemoryFile.h"
#include "dbengine/storage/files/MemoryPlainFileSystem.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"

namespace dbengine {
namespace {

using namespace filestest;

// A store kind: its name and a factory that builds a fresh store, given the test's temporary
// folder.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<TAbstractPlainFileSystem>(const TempFolder&)> make;
};

// Lets gtest print a parameter as "Disk file", "Memory file" or "Container file" instead of raw
// bytes.
void PrintTo(const Kind& k, std::ostream* os) {
  *os << k.name << " file";
}

// The memory kind ignores the folder; the container kind creates a new container "lib.qlry" in it,
// with an empty password and the dfmNormal geometry, writable and on disk (inMemory false, create
// true).
const Kind kKinds[] = {
    {"Disk", [](const TempFolder& t) { return std::make_unique<TDiskPlainFileSystem>(t.Path()); }},
    {"Memory", [](const TempFolder&) { return std::make_unique<TMemoryPlainFileSystem>("mem"); }},
    {"Container",
     [](const TempFolder& t) {
       return std::make_unique<TVSFSPlainFileSystem>(t / "lib.qlry", "", fsmVSFS, dfmNormal, false,
                                                     false, true);
     }},
};

class EngineFileTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Each test gets its own store. Members are destroyed in reverse order, so the store, and with
  // it a container file, goes before the folder.
  void SetUp() override { store = GetParam().make(dir); }
  // Creates a writable, non-exclusive file; the store keeps it, so the reference stays valid until
  // the store is destroyed.
  TAbstractFile& Create(const std::string& name) {
    return *store->OpenFile(name, true, false, false);
  }

  TempFolder dir;
  std::unique_ptr<TAbstractPlainFileSystem> store;
};

TEST_P(EngineFileTest, GetSizeLeavesThePosition) {
  TAbstractFile& f = Create("t.dat");
  Put(f, Pattern(1000));
  f.SetPosition(321);
  EXPECT_EQ(f.GetSize(), 1000);
  EXPECT_EQ(f.GetPosition(), 321);
}

TEST_P(EngineFileTest, ReadBufferPastTheEndRaises) {
  TAbstractFile& f = Create("t.dat");
  Put(f, Pattern(10));
  f.SetPosition(5);
  char buffer[10];
  // Only 5 bytes remain after position 5, so asking for 10 raises.
  EXPECT_EQ(MessageOf([&] { f.ReadBuffer(buffer, 10); }),
            "TAbstractFile.ReadBuffer - Stream read error");
  f.SetPosition(5);
  // A zero count raises nothing, giving an empty message.
  EXPECT_EQ(MessageOf([&] { f.ReadBuffer(buffer, 0); }), "");
  // Read answers the bytes actually available: 5 of the 10 asked.
  EXPECT_EQ(f.Read(buffer, 10), 5);
}

TEST_P(EngineFileTest, CopyFromCountZeroCopiesTheWholeSourceFromTheMiddle) {
  TAbstractFile& src = Create("src.dat");
  TAbstractFile& dst = Create("dst.dat");
  const auto data = Pattern(70000, 7);
  Put(src, data);
  src.SetPosition(35000);
  // A count of 0 copies from the source's start, not from 35000, and answers all 70000 bytes,
  // which is more than one 61440-byte chunk.
  EXPECT_EQ(dst.CopyFrom(src, 0), 70000);
  EXPECT_EQ(Whole(dst), data);
}

TEST_P(EngineFileTest, CopyFromACountStartsAtTheSourcePosition) {
  TAbstractFile& src = Create("src.dat");
  TAbstractFile& dst = Create("dst.dat");
  const auto data = Pattern(1000, 3);
  Put(src, data);
  src.SetPosition(400);
  Put(dst, {1, 2, 3});
  // A nonzero count starts at the source position and moves it on by the count (400 to 500). The
  // bytes land after the 3 already in the destination.
  EXPECT_EQ(dst.CopyFrom(src, 100), 100);
  EXPECT_EQ(src.GetPosition(), 500);
  std::vector<uint8_t> expected{1, 2, 3};
  expected.insert(expected.end(), data.begin() + 400, data.begin() + 500);
  EXPECT_EQ(Whole(dst), expected);
}

// Offsets are 32-bit: nothing may reach past 2 GB - 1 or before 0 by
// wrapping; each refusal leaves the position where it was.
TEST_P(EngineFileTest, PositionsAndSizesPastTheLimitAreRefused) {
  TAbstractFile& f = Create("t.dat");
  Put(f, Pattern(100));
  f.SetPosition(10);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"negative from the start", [&] { f.Seek(-1, soFromBeginning); }, "is out of range."},
      {"before the start from here", [&] { f.Seek(-11, soFromCurrent); }, "is out of range."},
      {"past the limit from here", [&] { f.Seek(INT32_MAX - 5, soFromCurrent); },
       "is out of range."},
      {"past the limit from the end", [&] { f.Seek(INT32_MAX, soFromEnd); }, "is out of range."},
      {"unknown origin", [&] { f.Seek(0, 3); }, "Invalid seek origin 3."},
      {"negative size", [&] { f.SetSize(-1); }, "is out of range."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is matched on a part of its message; on a mismatch the call runs again to show the
    // full text.
    EXPECT_NE(MessageOf(c.call).find(c.message), std::string::npos) << MessageOf(c.call);
    EXPECT_EQ(f.GetPosition(), 10);
  }
  // The last addressable position itself is fine; writing across it is not.
  EXPECT_EQ(f.Seek(INT32_MAX - 1, soFromBeginning), INT32_MAX - 1);
  const uint8_t two[2] = {1, 2};
  // Two bytes at INT32_MAX - 1 would end at INT32_MAX + 1, one past the limit.
  EXPECT_NE(
      MessageOf([&] { f.Write(two, 2); }).find("The file would grow beyond 2147483647 bytes."),
      std::string::npos);
  EXPECT_EQ(f.GetPosition(), INT32_MAX - 1);
  // The seek alone never grew the file.
  EXPECT_EQ(f.GetSize(), 100);
}

// Names the instances after the kind, such as Kinds/EngineFileTest.GetSizeLeavesThePosition/Disk.
INSTANTIATE_TEST_SUITE_P(Kinds, EngineFileTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param.name;
                         });

// A memory file that records the counts it is asked for and can be told to
// move fewer bytes than asked.
class SpyFile : public TMemoryFile {
 public:
  // Opened at construction, so the tests can use it at once.
  SpyFile() : TMemoryFile(nullptr, "spy", false, false) { Open(true); }
  int32_t Read(void* buffer, int32_t count) override {
    reads.push_back(count);
    return TMemoryFile::Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    writes.push_back(count);
    // With shortWrites, the base is asked for one byte fewer than the caller wanted, so a count
    // check on the result fails.
    return TMemoryFile::Write(buffer, shortWrites ? count - 1 : count);
  }
  std::vector<int32_t> reads, writes;
  bool shortWrites = false;
};

// 61441 bytes are one full 61440-byte chunk plus a 1-byte remainder, seen in both the source's
// reads and the destination's writes.
TEST(EngineFileCopy, CopiesInChunksOf61440) {
  SpyFile src, dst;
  Put(src, Pattern(61441));
  src.writes.clear();
  EXPECT_EQ(dst.CopyFrom(src, 0), 61441);
  EXPECT_EQ(src.reads, (std::vector<int32_t>{61440, 1}));
  EXPECT_EQ(dst.writes, (std::vector<int32_t>{61440, 1}));
}

TEST(EngineFileCopy, ShortTransfersRaiseTheStreamMessages) {
  SpyFile src, dst;
  Put(src, Pattern(50));
  src.SetPosition(0);
  // The source holds 50 bytes, so a 60-byte copy runs short on the read side.
  EXPECT_EQ(MessageOf([&] { dst.CopyFrom(src, 60); }),
            "TAbstractFile.ReadBuffer - Stream read error");
  dst.shortWrites = true;
  src.SetPosition(0);
  // Here the source has enough bytes, but the destination takes 9 of 10.
  EXPECT_EQ(MessageOf([&] { dst.CopyFrom(src, 10); }),
            "TAbstractFile.WriteBuffer - Stream write error");
}

}  // namespace
}  // namespace dbengine
