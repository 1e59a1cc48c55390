/*
 * Tests the file that spreads one byte range over a chain of numbered files (`lib.QLRY`,
 * `lib.QLRY1`, …). Each part starts with a 280-byte header holding a signature, the maximum part
 * size and the bare name of the next part, so a part of maximum size M carries M − 280 data bytes.
 * The cases cover growth, shrinking, scatter and gather transfers, fault injection through
 * `TFaultInjectingEnv`, stubs in front of part 0, damaged chains, in-memory mode, stream images,
 * copy, rename and delete, and the page cache. The last cases use the raw files of the default
 * environment directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "dbengine/storage/container/VSFSMemoryFile.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

using testing::FileSize;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

// Byte i is seed + 7·i modulo 256, so the sequence repeats only every 256 bytes and the 250-byte
// test data has no repeated run that could hide a misplaced copy.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The next name is the NUL-terminated text at offset 16 of a part header; `headerAt` moves past a
// stub. It reads at most 261 bytes, so a name that fills that room unterminated still ends.
std::string NextName(const std::vector<uint8_t>& file, size_t headerAt = 0) {
  const char* p = reinterpret_cast<const char*>(file.data() + headerAt + 16);
  return std::string(p, strnlen(p, 261));
}

// Part header followed by a container signature, as a real part 0 holds.
std::vector<uint8_t> PartHeader(int64_t maxPartSize, const std::string& next = {}) {
  // Layout built here: 8 signature bytes at 0, the 64-bit maximum part size at 8 and the next name
  // at 16. All other bytes up to 280 stay zero, and an empty `next` ends the chain.
  std::vector<uint8_t> h(280, 0);
  std::memcpy(h.data(), "VZMVHDRS", 8);
  std::memcpy(h.data() + 8, &maxPartSize, 8);
  std::memcpy(h.data() + 16, next.data(), next.size());
  return h;
}

// Each test gets a fresh temporary folder and uses `lib.QLRY` inside it as the name of part 0.
class VSFSHugeFileTest : public ::testing::Test {
 protected:
  // A chain of three parts with M = 380 (P = 100) holding 250 pattern bytes.
  std::unique_ptr<TVSFSHugeFile> MakeThreeParts() {
    // The arguments here are: not read-only, not exclusive, on disk, with a maximum part size of
    // 380. `Open(true, …)` creates the chain, and 250 bytes fill parts 0 and 1 (100 each) and put
    // 50 bytes in part 2.
    auto f = std::make_unique<TVSFSHugeFile>(name, false, false, false, 380);
    EXPECT_TRUE(f->Open(true, false));
    auto data = Pattern(250);
    f->WriteBuffer(data.data(), 250);
    return f;
  }
  TempFolder dir;
  std::string name = dir / "lib.QLRY";
};

TEST_F(VSFSHugeFileTest, NewFileHasAHeaderAndNoData) {
  // A new chain is part 0 with its header alone. The header is 280 bytes, with M stored at offset
  // 8 and an empty next name.
  TVSFSHugeFile f(name, false, false, false, 380);
  ASSERT_TRUE(f.Open(true, false));
  EXPECT_EQ(f.GetSize(), 0);
  f.Close();
  auto bytes = ReadAll(name);
  ASSERT_EQ(bytes.size(), 280u);
  EXPECT_EQ(std::memcmp(bytes.data(), "VZMVHDRS", 8), 0);
  int64_t m;
  std::memcpy(&m, bytes.data() + 8, 8);
  EXPECT_EQ(m, 380);
  EXPECT_TRUE(std::all_of(bytes.begin() + 16, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VSFSHugeFileTest, WritingSpillsIntoNumberedParts) {
  auto f = MakeThreeParts();
  f->Close();
  // Sizes follow from P = 100: the two full parts are 280 + 100 bytes, and the last holds 280 +
  // 50.
  EXPECT_EQ(FileSize(name), 380);
  EXPECT_EQ(FileSize(name + "1"), 380);
  EXPECT_EQ(FileSize(name + "2"), 330);
  EXPECT_EQ(NextName(ReadAll(name)), "lib.QLRY1");
  EXPECT_EQ(NextName(ReadAll(name + "1")), "lib.QLRY2");
  EXPECT_EQ(NextName(ReadAll(name + "2")), "");

  // Opening an existing chain passes -1 for the part size; the value comes back from the header of
  // part 0, as `MaxPartSize()` shows.
  TVSFSHugeFile g(name, true, false, false, -1);
  ASSERT_TRUE(g.Open(false, false));
  EXPECT_EQ(g.GetSize(), 250);
  EXPECT_EQ(g.MaxPartSize(), 380);
  std::vector<uint8_t> back(250);
  g.ReadBuffer(back.data(), 250);
  EXPECT_EQ(back, Pattern(250));
}

// One shrink: the new logical size, the expected sizes of parts 0 and 1 afterwards, and the next
// name expected in part 0.
struct ShrinkCase {
  int64_t size;
  int64_t part0, part1;  // expected file sizes, -1: deleted
  std::string next0;
};

TEST_F(VSFSHugeFileTest, SetSizeRemovesPartsAndClearsNextNames) {
  // 100 fills part 0 exactly, so part 1 stays as an empty part of 280 bytes and is still linked.
  // At 99, part 0 holds 99 bytes (379 in all), and part 1 is deleted and unlinked. At 0 only the
  // header of part 0 is left.
  const ShrinkCase cases[] = {
      {100, 380, 280, "lib.QLRY1"},
      {99, 379, -1, ""},
      {0, 280, -1, ""},
  };
  for (const auto& c : cases) {
    auto f = MakeThreeParts();
    f->SetSize(c.size);
    EXPECT_EQ(f->GetSize(), c.size);
    // Shrinking also leaves the position at the new end, not where it was.
    EXPECT_EQ(f->GetPosition(), c.size);
    f->Close();
    EXPECT_EQ(FileSize(name), c.part0) << c.size;
    EXPECT_EQ(FileSize(name + "1"), c.part1) << c.size;
    // Part 2 must be gone in every case, since even size 100 needs no byte beyond part 1.
    EXPECT_EQ(FileSize(name + "2"), -1) << c.size;
    EXPECT_EQ(NextName(ReadAll(name)), c.next0) << c.size;
    if (c.part1 > 0) {
      EXPECT_EQ(NextName(ReadAll(name + "1")), "");
    }
  }
}

// The first read ends exactly at offset 100. The second must then start in part 1 at its data
// offset 280, not read past the end of part 0.
TEST_F(VSFSHugeFileTest, TransfersStartingOnAPartBoundaryUseTheRightPlace) {
  auto f = MakeThreeParts();
  // Read the first part to its end, then go on without a new Seek.
  std::vector<uint8_t> a(100), b(100);
  f->SetPosition(0);
  f->ReadBuffer(a.data(), 100);
  f->ReadBuffer(b.data(), 100);
  auto all = Pattern(250);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), all.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), all.begin() + 100));
  // Overwrite across a boundary and read back.
  auto patch = Pattern(30, 99);
  // Offsets 85..114 cover the last 15 bytes of part 0 and the first 15 of part 1.
  f->SetPosition(85);
  f->WriteBuffer(patch.data(), 30);
  std::vector<uint8_t> back(30);
  f->SetPosition(85);
  f->ReadBuffer(back.data(), 30);
  EXPECT_EQ(back, patch);
}

// A scatter read fills its slices as one plain read of the same bytes would,
// inside a part, across part boundaries and at the end of the file.
TEST_F(VSFSHugeFileTest, ScatterReadFillsSlicesLikeAPlainRead) {
  // `expected` is what `ReadV` must return: the requested total, cut short at the end of the file.
  struct Case {
    int64_t position;
    std::vector<size_t> slices;
    int64_t expected;
  };
  const Case cases[] = {
      {10, {5, 20, 1}, 26},      // inside part 0
      {90, {4, 10, 30}, 44},     // across the first boundary
      {50, {60, 100, 30}, 190},  // over a whole part
      {240, {4, 8, 8}, 10},      // short at the end of the file
      {250, {5}, 0},             // at the end
  };
  // The same cases run on disk and with the parts held in memory, which must behave alike.
  for (bool inMemory : {false, true}) {
    TVSFSHugeFile f(name, false, false, inMemory, 380);
    ASSERT_TRUE(f.Open(true, false));
    const auto data = Pattern(250);
    f.WriteBuffer(data.data(), 250);
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "memory " << inMemory << " at " << k.position);
      std::vector<std::vector<uint8_t>> parts;
      std::vector<iovec> slices;
      // Slices start as 0xEE so that untouched bytes stand out; `joined` is trimmed to the
      // reported count before the comparison.
      for (size_t n : k.slices) parts.emplace_back(n, 0xEE);
      for (auto& p : parts) slices.push_back({p.data(), p.size()});
      f.SetPosition(k.position);
      EXPECT_EQ(f.ReadV(slices.data(), static_cast<int>(slices.size())), k.expected);
      EXPECT_EQ(f.GetPosition(), k.position + k.expected);
      std::vector<uint8_t> joined;
      for (const auto& p : parts) joined.insert(joined.end(), p.begin(), p.end());
      joined.resize(static_cast<size_t>(k.expected));
      EXPECT_TRUE(std::equal(joined.begin(), joined.end(), data.begin() + k.position));
    }
    f.Close();
  }
}

// A gather write stores the same bytes as one plain write of the joined
// slices: inside a part, across part boundaries, into new parts and past the
// end (the gap reads as zeros).
TEST_F(VSFSHugeFileTest, GatherWriteStoresLikeAPlainWrite) {
  // The expected content is built by hand: the model grows with zeros where the write starts
  // beyond the end and then takes the slice bytes one by one.
  struct Case {
    int64_t position;
    std::vector<size_t> slices;
  };
  const Case cases[] = {
      {10, {5, 20, 1}},       // inside part 0
      {90, {4, 10, 30}},      // across the first boundary
      {50, {60, 100, 30}},    // over a whole part
      {240, {4, 8, 8}},       // growing the file at its end
      {250, {5, 0, 200}},     // at the end, into two new parts, empty slice
      {300, {7}},             // past the end
  };
  for (bool inMemory : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "memory " << inMemory << " at " << k.position);
      TVSFSHugeFile f(name, false, false, inMemory, 380);
      ASSERT_TRUE(f.Open(true, false));
      std::vector<uint8_t> expected = Pattern(250);
      f.WriteBuffer(expected.data(), 250);
      std::vector<std::vector<uint8_t>> parts;
      std::vector<iovec> slices;
      uint8_t seed = 100;
      // Each slice gets its own seed (113, 126, …), so a slice stored at the wrong offset would
      // not match.
      for (size_t n : k.slices) parts.push_back(Pattern(n, seed += 13));
      for (auto& p : parts) slices.push_back({p.data(), p.size()});
      int64_t total = 0;
      for (const auto& p : parts) {
        // Only needed when the write starts past the end of the model; the inner loop then grows
        // it a byte at a time.
        if (static_cast<int64_t>(expected.size()) < k.position + total)
          expected.resize(static_cast<size_t>(k.position + total), 0);
        for (size_t i = 0; i < p.size(); ++i) {
          const auto at = static_cast<size_t>(k.position + total) + i;
          if (at >= expected.size()) expected.resize(at + 1, 0);
          expected[at] = p[i];
        }
        total += static_cast<int64_t>(p.size());
      }
      f.SetPosition(k.position);
      // `WriteV` reports the total of all slices, including empty ones, and moves the position by
      // that total.
      EXPECT_EQ(f.WriteV(slices.data(), static_cast<int>(slices.size())), total);
      EXPECT_EQ(f.GetPosition(), k.position + total);
      ASSERT_EQ(f.GetSize(), static_cast<int64_t>(expected.size()));
      std::vector<uint8_t> stored(expected.size());
      f.SetPosition(0);
      f.ReadBuffer(stored.data(), static_cast<int32_t>(stored.size()));
      EXPECT_EQ(stored, expected);
      f.Close();
    }
  }
}

// A flush reaches the parts only when something changed since the last one:
// a table's flush asks every inner file of the container in turn, and each
// would otherwise sync the same unchanged file again.
TEST_F(VSFSHugeFileTest, FlushSyncsOnlyAfterAChange) {
  TFaultInjectingEnv env;
  // A part size of 1 MiB keeps everything in part 0, so each flush can touch only one part file.
  TVSFSHugeFile f(name, false, false, false, 1 << 20, &env);
  ASSERT_TRUE(f.Open(true, false));
  const auto bytes = Pattern(100, 3);
  struct Step {
    std::function<void()> Change;  // null: nothing changes before the flush
    bool Syncs;
  };
  // Step 0 syncs because creating the file is a change. A flush right after a flush does nothing,
  // a write or a `SetSize` marks the file changed again, and a read does not.
  const Step steps[] = {
      {nullptr, true},  // the new file itself
      {nullptr, false},
      {[&] { f.WriteBuffer(bytes.data(), 100); }, true},
      {nullptr, false},
      {[&] { f.SetSize(50); }, true},
      {[&] {
         f.SetPosition(0);
         std::vector<uint8_t> back(50);
         f.ReadBuffer(back.data(), 50);
       },
       false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i].Change) steps[i].Change();
    // A sync is detected as the environment's flush counter rising during `FlushBuffers`.
    const int32_t before = env.FlushCalls();
    f.FlushBuffers();
    EXPECT_EQ(env.FlushCalls() > before, steps[i].Syncs) << "step " << i;
  }
}

// A gather write counts as one write for the faults: a short write stores a
// prefix of the joined slices and reports it; a refused one stores nothing.
TEST_F(VSFSHugeFileTest, FailedGatherWriteReportsWhatWasStored) {
  TFaultInjectingEnv env;
  TVSFSHugeFile f(name, false, false, false, 1 << 20, &env);
  ASSERT_TRUE(f.Open(true, false));
  const auto zeros = std::vector<uint8_t>(64, 0);
  // 64 zero bytes give a file whose size is not changed by the first two writes, so only the bytes
  // and the reported counts are checked.
  f.WriteBuffer(zeros.data(), 64);
  auto a = Pattern(10, 1), b = Pattern(30, 50);
  const iovec slices[2] = {{a.data(), a.size()}, {b.data(), b.size()}};

  // With one short write armed, the 40 joined bytes store only 20: all 10 of `a` and the first 10
  // of `b`. It is still one call to the environment, and the position moves to 4 + 20 = 24.
  env.SetShortWrites(1);
  const int calls = env.WriteCalls();
  f.SetPosition(4);
  EXPECT_EQ(f.WriteV(slices, 2), 20);
  EXPECT_EQ(env.WriteCalls(), calls + 1);
  EXPECT_EQ(f.GetPosition(), 24);
  std::vector<uint8_t> stored(64);
  f.SetPosition(0);
  f.ReadBuffer(stored.data(), 64);
  std::vector<uint8_t> expected = zeros;
  std::copy(a.begin(), a.end(), expected.begin() + 4);
  std::copy(b.begin(), b.begin() + 10, expected.begin() + 14);
  EXPECT_EQ(stored, expected);

  // While the environment is read-only, nothing is stored, 0 is reported and the earlier content
  // stays as it was.
  env.SetReadOnly(true);
  f.SetPosition(0);
  EXPECT_EQ(f.WriteV(slices, 2), 0);
  env.SetReadOnly(false);
  f.SetPosition(0);
  f.ReadBuffer(stored.data(), 64);
  EXPECT_EQ(stored, expected);

  // Growth beyond what the disk has left: the part that fits is stored.
  env.SetDiskFullAfter(15);
  // The write covers 60..99. Bytes 60..63 lie inside the file and need no new room, and growth is
  // allowed for 15 more bytes. That gives 4 + 15 = 19 stored and a size of 79.
  f.SetPosition(60);
  EXPECT_EQ(f.WriteV(slices, 2), 19);
  EXPECT_EQ(f.GetSize(), 79);
}

TEST_F(VSFSHugeFileTest, SeekAndReadLimits) {
  auto f = MakeThreeParts();
  // A negative resulting position throws, whether it comes from origin 0 or from the current
  // position (250 − 1000).
  EXPECT_THROW(f->Seek(-1, 0), platform::Exception);
  EXPECT_THROW(f->Seek(-1000, 1), platform::Exception);
  EXPECT_EQ(f->Seek(0, 2), 250);
  uint8_t b;
  // At the end of the file a read returns 0, and a negative count also returns 0 rather than
  // throwing.
  EXPECT_EQ(f->Read(&b, 1), 0);
  EXPECT_EQ(f->Read(&b, -5), 0);
  // Seeking beyond the end is allowed; only a read from there throws `EStreamError`.
  f->Seek(251, 0);
  EXPECT_THROW(f->Read(&b, 1), platform::EStreamError);
  // A negative write count stores nothing and reports 0.
  EXPECT_EQ(f->Write(&b, -1), 0);
}

TEST_F(VSFSHugeFileTest, WritingPastTheEndGrowsTheFile) {
  TVSFSHugeFile f(name, false, false, false, 380);
  ASSERT_TRUE(f.Open(true, false));
  uint8_t b = 0x5A;
  // Offset 150 lies in part 1 (100..199), so a single byte there creates part 1. Bytes 0..149
  // before it count toward the size, which becomes 151.
  f.SetPosition(150);
  EXPECT_EQ(f.Write(&b, 1), 1);
  EXPECT_EQ(f.GetSize(), 151);
  EXPECT_EQ(f.PartCount(), 2);
}

TEST_F(VSFSHugeFileTest, PartSizeBelowTheMinimumRaises) {
  try {
    // 380 is the smallest part size accepted: the 280-byte header plus 100 data bytes. The
    // constructor itself throws, so the test fails only if it returns.
    TVSFSHugeFile f(name, false, false, false, 379);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "File part size is too small. Minimal part size is 380");
  }
}

TEST(VSFSMemoryFileTest, OpenWithoutCreateRaises) {
  // A memory file can only be created: opening one that is not created throws with this message,
  // and creating it still works afterwards.
  TVSFSMemoryFile m("x", false, false);
  try {
    m.Open(false);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
  }
  EXPECT_TRUE(m.Open(true));
}

struct StubCase {
  int64_t stub;
};

// Runs each stub size through the fixture's folder and file name.
class VSFSStubTest : public VSFSHugeFileTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(VSFSStubTest, ContainerBehindAStubIsFound) {
  const int64_t stub = GetParam();
  // The stub is `stub` bytes of filler, followed by a real part header and then the container
  // signature as the first data bytes.
  std::vector<uint8_t> file(static_cast<size_t>(stub), 'x');
  // A false candidate inside the stub must not fool the scan.
  if (stub > 20) std::memcpy(file.data() + 10, "VZMV", 4);
  auto header = PartHeader(1 << 20);
  file.insert(file.end(), header.begin(), header.end());
  const char sig[] = "VZCTSIGN-and-more-data";
  file.insert(file.end(), sig, sig + sizeof sig - 1);
  WriteAll(name, file);

  // Open must find the header after the stub. `StubSize` reports the offset of the header, and the
  // logical data starts right after it, so the size is the 22 signature bytes and nothing from the
  // stub.
  TVSFSHugeFile f(name, true, false, false, -1);
  ASSERT_TRUE(f.Open(false, false));
  EXPECT_EQ(f.StubSize(), stub);
  EXPECT_EQ(f.GetSize(), static_cast<int64_t>(sizeof sig - 1));
  char back[8];
  f.ReadBuffer(back, 8);
  EXPECT_EQ(std::memcmp(back, "VZCTSIGN", 8), 0);
}

// 65532..65534: the part signature straddles the scan's block boundary.
INSTANTIATE_TEST_SUITE_P(Stubs, VSFSStubTest, ::testing::Values(0, 1000, 65532, 65533, 65534));

TEST_F(VSFSHugeFileTest, StubLeavesPartZeroLessRoom) {
  std::vector<uint8_t> file(1000, 's');
  // The stored maximum counts the stub too: 1380 − 1000 − 280 leaves 100 data bytes in part 0.
  // Part 1 has no stub and gets its full 1100.
  auto header = PartHeader(1000 + 380);  // P = 1100, part 0 holds 100 bytes
  file.insert(file.end(), header.begin(), header.end());
  const char sig[] = "VZCTSIGN";
  file.insert(file.end(), sig, sig + 8);
  WriteAll(name, file);
  TVSFSHugeFile f(name, false, false, false, -1);
  ASSERT_TRUE(f.Open(false, false));
  ASSERT_EQ(f.StubSize(), 1000);
  auto data = Pattern(150);
  f.SetPosition(0);
  f.WriteBuffer(data.data(), 150);
  f.Close();
  // 150 bytes split as 100 in part 0 and 50 in part 1, whose file is therefore 280 + 50 bytes.
  EXPECT_EQ(FileSize(name), 1380);  // stub + header + 100 data bytes
  EXPECT_EQ(FileSize(name + "1"), 280 + 50);
  // Part 0's header sits after the stub, so its next name is read at offset 1000 + 16.
  EXPECT_EQ(NextName(ReadAll(name), 1000), "lib.QLRY1");
}

TEST_F(VSFSHugeFileTest, BrokenChainOpensOnlyWhenAccepted) {
  // Deleting part 1 leaves part 0 pointing at a missing file.
  MakeThreeParts()->Close();
  std::filesystem::remove(name + "1");
  TVSFSHugeFile strict(name, true, false, false, -1);
  // The second `Open` argument decides whether a broken chain is accepted. Refused, nothing stays
  // open. Accepted, the chain ends at the last part found, here part 0 with its 100 bytes.
  EXPECT_FALSE(strict.Open(false, false));
  EXPECT_EQ(strict.PartCount(), 0);
  TVSFSHugeFile lenient(name, true, false, false, -1);
  ASSERT_TRUE(lenient.Open(false, true));
  EXPECT_EQ(lenient.PartCount(), 1);
  EXPECT_EQ(lenient.GetSize(), 100);
}

TEST_F(VSFSHugeFileTest, NextNamesFromTheFileStayInTheFolder) {
  const std::string outside = dir / "outside";
  std::filesystem::create_directory(outside);
  const std::string victim = outside + "/victim";
  WriteAll(victim, PartHeader(380));
  // Each next name either leaves the folder, is absolute, is a folder name, has a path in it, or
  // names part 0 itself. Each must be refused as a link.
  const std::string bad[] = {"../outside/victim", "/etc/passwd", "..", "sub/x", "lib.QLRY"};
  for (const auto& next : bad) {
    auto part0 = PartHeader(380, next);
    // Part 0 is made full, 380 bytes with the signature as its data, so the chain would go on to
    // the next name.
    part0.resize(380, 0);
    std::memcpy(part0.data() + 280, "VZCTSIGN", 8);
    WriteAll(name, part0);
    TVSFSHugeFile f(name, false, false, false, -1);
    EXPECT_FALSE(f.Open(false, false)) << next;
    TVSFSHugeFile g(name, false, false, false, -1);
    ASSERT_TRUE(g.Open(false, true)) << next;  // part 0 alone
    EXPECT_EQ(g.PartCount(), 1);
    g.Close();
    // `DeleteFile` on such a chain must remove only part 0 and never follow the name to the file
    // outside the folder.
    TVSFSHugeFile d(name, false, true, false, -1);
    EXPECT_TRUE(d.DeleteFile());
    EXPECT_TRUE(std::filesystem::exists(victim)) << next;
  }
}

TEST_F(VSFSHugeFileTest, PartNamesWrittenInAnotherCaseAreFound) {
  MakeThreeParts()->Close();
  // Only part 1 is renamed, to another case than the one its link in part 0 spells.
  std::filesystem::rename(name + "1", dir / "LIB.qlry1");
  TVSFSHugeFile f(name, true, false, false, -1);
  ASSERT_TRUE(f.Open(false, false));
  EXPECT_EQ(f.GetSize(), 250);
  f.Close();
  TVSFSHugeFile d(name, false, true, false, -1);
  EXPECT_TRUE(d.DeleteFile());
  // Delete also finds the part under its changed case, so no file is left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(VSFSHugeFileTest, ChainThatLoopsBackIsRefused) {
  MakeThreeParts()->Close();
  auto last = ReadAll(name + "2");
  // Ten bytes copy the nine name characters and the terminating NUL, making part 2 link back to
  // part 1.
  std::memcpy(last.data() + 16, "lib.QLRY1", 10);
  last.resize(380, 0);  // a full part, so the chain goes on
  WriteAll(name + "2", last);
  TVSFSHugeFile f(name, true, false, false, -1);
  EXPECT_FALSE(f.Open(false, false));
  TVSFSHugeFile g(name, false, true, false, -1);
  // `CopyFile` stops when a part repeats and reports failure, while `DeleteFile` still removes
  // each part it reaches once, part 2 included.
  EXPECT_FALSE(g.CopyFile(dir / "copy"));  // stops at the repeated part
  EXPECT_TRUE(g.DeleteFile());
  EXPECT_FALSE(std::filesystem::exists(name + "2"));
  // The same loop spelled in another case.
  MakeThreeParts()->Close();
  last = ReadAll(name + "2");
  // Here part 2 links to itself, spelled in another case, which must count as the same part.
  std::memcpy(last.data() + 16, "LIB.qlry2", 10);
  last.resize(380, 0);
  WriteAll(name + "2", last);
  TVSFSHugeFile h(name, true, false, false, -1);
  EXPECT_FALSE(h.Open(false, false));
}

TEST_F(VSFSHugeFileTest, CreatingOverAnUnrelatedFileDeletesNothingElse) {
  const std::string other = dir / "precious.txt";
  WriteAll(other, {1, 2, 3});
  std::vector<uint8_t> junk(300, 0);
  // The junk has no part signature, so creating over it must not read its bytes at offset 16 as a
  // link to delete.
  std::memcpy(junk.data() + 16, "precious.txt", 12);  // looks like a next name
  WriteAll(name, junk);
  TVSFSHugeFile f(name, false, true, false, 380);
  ASSERT_TRUE(f.Open(true, false));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(VSFSHugeFileTest, ExclusiveHolderRefusesOtherOpens) {
  // The third constructor argument makes the holder exclusive: while it is open, other opens fail,
  // for reading with broken chains accepted and for creating alike.
  TVSFSHugeFile owner(name, false, true, false, 380);
  ASSERT_TRUE(owner.Open(true, false));
  TVSFSHugeFile reader(name, true, false, false, -1);
  EXPECT_FALSE(reader.Open(false, true));
  TVSFSHugeFile creator(name, false, true, false, 380);
  EXPECT_FALSE(creator.Open(true, false));
  owner.Close();
  // After `Close` the same object can try again and succeed.
  EXPECT_TRUE(reader.Open(false, true));
}

TEST_F(VSFSHugeFileTest, FailedGrowthLeavesTheFileAsItWas) {
  TFaultInjectingEnv env;
  TVSFSHugeFile f(name, false, false, false, 380, &env);
  ASSERT_TRUE(f.Open(true, false));
  auto data = Pattern(150);
  f.WriteBuffer(data.data(), 150);
  // Growing to 400 needs parts 2 and 3 besides filling part 1. After 60 more bytes the disk is
  // full, so the growth throws.
  env.SetDiskFullAfter(60);
  EXPECT_THROW(f.SetSize(400), platform::EStreamError);
  // The failure is undone: the size stays 150, part 1 stays at 280 + 50 bytes and no part 2 is
  // left behind.
  EXPECT_EQ(f.GetSize(), 150);
  EXPECT_EQ(f.PartCount(), 2);
  EXPECT_EQ(FileSize(name + "1"), 280 + 50);
  EXPECT_FALSE(std::filesystem::exists(name + "2"));
  env.Reset();
  f.Close();
  // The data written before the failure reads back whole after reopening.
  TVSFSHugeFile g(name, true, false, false, -1);
  ASSERT_TRUE(g.Open(false, false));
  std::vector<uint8_t> back(150);
  g.ReadBuffer(back.data(), 150);
  EXPECT_EQ(back, data);
}

TEST_F(VSFSHugeFileTest, ShortWriteIsReportedAndWriteBufferRaises) {
  TFaultInjectingEnv env;
  TVSFSHugeFile f(name, false, false, false, 1 << 20, &env);
  ASSERT_TRUE(f.Open(true, false));
  // A short write is reported through `Write`'s return value. `WriteBuffer` must write everything
  // and throws instead.
  env.SetShortWrites(1);
  auto data = Pattern(64);
  EXPECT_LT(f.Write(data.data(), 64), 64);
  env.SetShortWrites(1);
  f.SetPosition(0);
  EXPECT_THROW(f.WriteBuffer(data.data(), 64), platform::EStreamError);
}

TEST_F(VSFSHugeFileTest, InMemoryRoundTripAndMoveToDisk) {
  MakeThreeParts()->Close();
  // The fourth argument holds the parts in memory: the chain is read from disk, and changes stay
  // in memory until `SetInMemory(false)` writes them back.
  TVSFSHugeFile m(name, false, false, true, -1);
  ASSERT_TRUE(m.Open(false, false));
  EXPECT_EQ(m.PartCount(), 3);
  auto patch = Pattern(10, 200);
  // Offsets 95..104 cover bytes 95..99 of part 0 (file offset 280 + 95) and 0..4 of part 1, so
  // patch[5] lands at file offset 280 of part 1.
  m.SetPosition(95);
  m.WriteBuffer(patch.data(), 10);
  // The disk stays as it was until the parts move back to disk.
  EXPECT_NE(ReadAll(name)[280 + 95], patch[0]);
  m.Close();
  // Closing an in-memory file keeps its content, so reopening sees the 250 bytes without going
  // back to disk.
  ASSERT_TRUE(m.Open(false, false));  // content kept by Close
  EXPECT_EQ(m.GetSize(), 250);
  m.SetInMemory(false);
  EXPECT_EQ(ReadAll(name)[280 + 95], patch[0]);
  EXPECT_EQ(ReadAll(name + "1")[280], patch[5]);
}

TEST_F(VSFSHugeFileTest, StreamImageRoundTrip) {
  auto f = MakeThreeParts();
  std::stringstream image;
  image << "ignored";  // the image starts where the stream stands
  // The image is one header followed by the whole logical content, as a single part, whatever the
  // number of parts. Saving leaves the file's position where it was.
  f->SaveToStream(image);
  EXPECT_EQ(f->GetPosition(), 250);
  std::string text = image.str().substr(7);
  // The image is 280 + 250 = 530 bytes; the 7 bytes of the prefix are cut off first.
  EXPECT_EQ(text.size(), 280u + 250u);
  EXPECT_EQ(text.substr(0, 8), "VZMVHDRS");

  std::stringstream in(text);
  TVSFSHugeFile g(dir / "copy", false, false, true, -1);
  ASSERT_TRUE(g.Open(true, false));
  g.LoadFromStream(in);
  EXPECT_EQ(g.GetSize(), 250);
  std::vector<uint8_t> back(250);
  g.SetPosition(0);
  g.ReadBuffer(back.data(), 250);
  EXPECT_EQ(back, Pattern(250));

  // 300 bytes without a valid header must throw rather than load.
  std::stringstream bad(std::string(300, 'x'));
  EXPECT_THROW(g.LoadFromStream(bad), platform::Exception);
}

TEST_F(VSFSHugeFileTest, FrameworkStreamImageRoundTrip) {
  auto f = MakeThreeParts();
  platform::TMemoryStream image;
  image.WriteBuffer("abc", 3);
  f->SaveToStream(image);
  // After saving into a framework memory stream, the stream's position is back at 3, where the
  // image starts, and the size grew by 280 + 250.
  EXPECT_EQ(image.Position(), 3);
  ASSERT_EQ(image.Size(), 3 + 280 + 250);
  EXPECT_EQ(std::memcmp(image.Memory() + 3, "VZMVHDRS", 8), 0);

  platform::TMemoryStream single;
  single.WriteBuffer(image.Memory() + 3, 280 + 250);
  // Loading reads the image from the start of the stream even though the position is at 17, and it
  // leaves that position unchanged.
  single.SetPosition(17);
  TVSFSHugeFile g(dir / "copy", false, false, true, -1);
  ASSERT_TRUE(g.Open(true, false));
  g.LoadFromStream(single);
  EXPECT_EQ(single.Position(), 17);
  EXPECT_EQ(g.GetSize(), 250);
  std::vector<uint8_t> back(250);
  g.SetPosition(0);
  g.ReadBuffer(back.data(), 250);
  EXPECT_EQ(back, Pattern(250));
}

TEST_F(VSFSHugeFileTest, CopyRenameAndDeleteWholeChains) {
  MakeThreeParts()->Close();
  TVSFSHugeFile f(name, false, true, false, -1);
  // A copy rewrites each next name to follow the new name. The last part has no link, so its bytes
  // equal the original's.
  ASSERT_TRUE(f.CopyFile(dir / "copy.QLRY"));
  EXPECT_EQ(NextName(ReadAll(dir / "copy.QLRY")), "copy.QLRY1");
  EXPECT_EQ(NextName(ReadAll(dir / "copy.QLRY1")), "copy.QLRY2");
  EXPECT_EQ(ReadAll(dir / "copy.QLRY2"), ReadAll(name + "2"));

  TVSFSHugeFile c(dir / "copy.QLRY", false, true, false, -1);
  // Rename takes a bare name in the same folder and moves every part, rewriting the links.
  ASSERT_TRUE(c.RenameFile("moved.QLRY"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.QLRY1"));
  EXPECT_EQ(NextName(ReadAll(dir / "moved.QLRY")), "moved.QLRY1");
  EXPECT_EQ(NextName(ReadAll(dir / "moved.QLRY1")), "moved.QLRY2");
  TVSFSHugeFile r(dir / "moved.QLRY", true, false, false, -1);
  ASSERT_TRUE(r.Open(false, false));
  EXPECT_EQ(r.GetSize(), 250);
  r.Close();

  // Renaming onto an existing file fails and changes nothing.
  TVSFSHugeFile m(dir / "moved.QLRY", false, true, false, -1);
  // `lib.QLRY` still exists, so the rename is refused and the moved chain stays in place.
  EXPECT_FALSE(m.RenameFile("lib.QLRY"));
  EXPECT_TRUE(std::filesystem::exists(dir / "moved.QLRY"));

  EXPECT_TRUE(m.DeleteFile());
  for (auto n : {"moved.QLRY", "moved.QLRY1", "moved.QLRY2"})
    EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
  // Deleting the moved chain touches only its own parts; the original chain is still there.
  EXPECT_TRUE(std::filesystem::exists(name + "2"));
}

TEST_F(VSFSHugeFileTest, RenamedOpenChainKeepsWorking) {
  auto f = MakeThreeParts();
  f->SetPosition(10);
  // Renaming while open keeps the open parts, the position of 10 and the size, and the file name
  // then reports the new path.
  ASSERT_TRUE(f->RenameFile("moved.QLRY"));
  EXPECT_TRUE(f->Opened());
  EXPECT_EQ(f->FileName(), dir / "moved.QLRY");
  EXPECT_EQ(f->GetPosition(), 10);
  EXPECT_EQ(f->GetSize(), 250);
  std::vector<uint8_t> back(240);
  f->ReadBuffer(back.data(), 240);
  const auto data = Pattern(250);
  EXPECT_EQ(back, std::vector<uint8_t>(data.begin() + 10, data.end()));
  // Growing adds a part named after the new name.
  const auto more = Pattern(100, 9);
  // Writing 100 bytes at 250 reaches 350, which needs part 3 (300..349). It gets the new name, so
  // no file under the old name appears.
  f->WriteBuffer(more.data(), 100);
  EXPECT_EQ(f->GetSize(), 350);
  f->Close();
  for (auto n : {"lib.QLRY", "lib.QLRY1", "lib.QLRY2", "lib.QLRY3"})
    EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
  EXPECT_EQ(NextName(ReadAll(dir / "moved.QLRY2")), "moved.QLRY3");
  TVSFSHugeFile r(dir / "moved.QLRY", true, false, false, -1);
  ASSERT_TRUE(r.Open(false, false));
  ASSERT_EQ(r.GetSize(), 350);
  std::vector<uint8_t> all(350);
  r.ReadBuffer(all.data(), 350);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 250), Pattern(250));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 250, all.end()), more);
}

TEST_F(VSFSHugeFileTest, FailedRenameOfAnOpenChainLeavesItOpen) {
  auto f = MakeThreeParts();
  WriteAll(dir / "taken.QLRY", {1, 2, 3});
  f->SetPosition(20);
  // The target exists, so the rename fails and the open chain keeps its name, its position of 20
  // and its readable data.
  EXPECT_FALSE(f->RenameFile("taken.QLRY"));
  EXPECT_TRUE(f->Opened());
  EXPECT_EQ(f->FileName(), name);
  EXPECT_EQ(f->GetPosition(), 20);
  uint8_t b = 0;
  f->ReadBuffer(&b, 1);
  EXPECT_EQ(b, Pattern(250)[20]);
}

// A file grown sparse would take its blocks only when its pages are written,
// so a full disk would show as failing page writes after the growth was
// reported done. Growth takes the blocks at once where the file system can.
TEST_F(VSFSHugeFileTest, GrowthReservesTheBlocks) {
  // This opens a raw file of the default environment, not a chain: create, writable, exclusive.
  auto f = TVSFSEnv::Default()->Open(name, true, false, true);
  ASSERT_TRUE(f);
  constexpr int64_t kSize = 1 << 20;
  ASSERT_TRUE(f->SetSize(kSize));
  EXPECT_EQ(f->GetSize(), kSize);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // Blocks of 512 bytes, whatever the file system's own block size.
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, kSize);
  // Shrinking after the reserving growth must work as before.
  ASSERT_TRUE(f->SetSize(100));
  EXPECT_EQ(f->GetSize(), 100);
}

// A file that was synced once has the writeback of what is written after
// started by a thread of the process every MiB. Files written, closed at
// once and reopened on several threads keep every byte, while starts for
// them are queued or under way (ThreadSanitizer runs this too).
TEST_F(VSFSHugeFileTest, WritesStayWholeWhileTheirWritebackStarts) {
  constexpr int kThreads = 6;
  constexpr int64_t kPiece = 64 * 1024;
  // 40 pieces of 64 KiB are 2.5 MiB, written after the first piece is flushed.
  constexpr int kPieces = 40;  // 2.5 MiB after the first sync
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. An empty slot means every round
  // passed.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string file = dir / ("w" + std::to_string(t) + ".bin");
      for (int round = 0; round < 4; ++round) {
        // Each round uses a new seed, so bytes left over from the previous round would show as a
        // mismatch.
        const auto seed = static_cast<uint8_t>(t * 16 + round);
        const std::vector<uint8_t> bytes = Pattern(size_t(kPiece) * kPieces, seed);
        {
          auto f = TVSFSEnv::Default()->Open(file, true, false, true);
          // The flush after the first piece is the sync that starts the writeback of what follows.
          if (!f || f->WriteAt(bytes.data(), kPiece, 0) != kPiece || !f->Flush()) {
            failures[size_t(t)] = "first write";
            return;
          }
          for (int i = 1; i < kPieces; ++i)
            if (f->WriteAt(bytes.data() + i * kPiece, kPiece, i * kPiece) != kPiece) {
              failures[size_t(t)] = "write";
              return;
            }
        }
        // The writer's scope has ended, so the file is closed before it is reopened read-only.
        auto f = TVSFSEnv::Default()->Open(file, false, true, false);
        std::vector<uint8_t> back(bytes.size());
        if (!f || f->ReadAt(back.data(), int64_t(back.size()), 0) != int64_t(back.size()) ||
            back != bytes) {
          failures[size_t(t)] = "round " + std::to_string(round) + " read back other bytes";
          return;
        }
      }
    });
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

// Every call that changes the bytes of the file leaves the page cache holding
// nothing older than the file: each case reads pages 1 and 2 twice (so they
// are kept), changes the file, and reads them again.
TEST_F(VSFSHugeFileTest, PageCacheFollowsEveryChange) {
  // Pages are 512 bytes and the cache holds 8 of them. Pages 1 and 2 are bytes 512..1535 of the
  // 2048-byte file.
  constexpr int32_t kPage = 512;
  struct Case {
    const char* what;
    std::function<void(TVSFSHugeFile&, std::vector<uint8_t>&)> change;
  };
  const std::vector<uint8_t> other = Pattern(3 * kPage, 99);
  const std::vector<Case> cases = {
      {"write inside a page",
       [&](TVSFSHugeFile& f, std::vector<uint8_t>& model) {
         f.SetPosition(kPage + 10);
         // Five bytes at 522 change the inside of cached page 1.
         f.WriteBuffer(other.data(), 5);
         std::copy_n(other.begin(), 5, model.begin() + kPage + 10);
       }},
      {"gather write across pages",
       [&](TVSFSHugeFile& f, std::vector<uint8_t>& model) {
         uint8_t* p = const_cast<uint8_t*>(other.data());
         const iovec slices[2] = {{p, 100}, {p + 100, kPage}};
         // The 612 bytes from 974 to 1585 change the end of page 1, all of page 2 and the start of
         // page 3.
         f.SetPosition(2 * kPage - 50);
         ASSERT_EQ(f.WriteV(slices, 2), 100 + kPage);
         std::copy_n(other.begin(), 100 + kPage, model.begin() + 2 * kPage - 50);
       }},
      {"cut and grown again",
       [&](TVSFSHugeFile& f, std::vector<uint8_t>& model) {
         // Cutting to 519 and growing back to 2048 must read as zeros from 519 on, in both cached
         // pages.
         f.SetSize(kPage + 7);
         f.SetSize(4 * kPage);
         std::fill(model.begin() + kPage + 7, model.end(), uint8_t{0});
       }},
      {"loaded from a stream",
       [&](TVSFSHugeFile& f, std::vector<uint8_t>& model) {
         std::stringstream image;
         // The image is a header with a 1 MiB part size followed by 1536 bytes, so the model
         // becomes `other` and ends at the end of page 2.
         image.write(reinterpret_cast<const char*>(PartHeader(1 << 20).data()), 280);
         image.write(reinterpret_cast<const char*>(other.data()), 3 * kPage);
         f.LoadFromStream(image);
         model.assign(other.begin(), other.end());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case creates the chain again, so no case sees another's pages.
    TVSFSHugeFile f(name, false, true, false, -1);
    ASSERT_TRUE(f.Open(true, false));
    f.SetPageCache(kPage, 8);
    std::vector<uint8_t> model = Pattern(4 * kPage, 3);
    f.WriteBuffer(model.data(), static_cast<int32_t>(model.size()));
    auto readPages = [&] {
      std::vector<uint8_t> got(2 * kPage);
      // Two uneven slices (32 and 992 bytes) read both pages through the cache.
      const iovec slices[2] = {{got.data(), 32}, {got.data() + 32, 2 * kPage - 32}};
      f.SetPosition(kPage);
      EXPECT_EQ(f.ReadV(slices, 2), 2 * kPage);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + kPage));
    };
    readPages();
    readPages();
    // Two reads are made before this check so that both pages are held. This makes the later reads
    // a test of what the change left in the cache.
    ASSERT_TRUE(f.PageCache().Contains(1) && f.PageCache().Contains(2));
    c.change(f, model);
    // Three reads after the change check that the cache serves the new bytes, first as loaded and
    // then as kept.
    readPages();
    readPages();
    readPages();
  }
}

}  // namespace
}  // namespace dbengine
