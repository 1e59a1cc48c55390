// The container's page cache seen through the file API: small reads and
// writes in random order against a plain model with a cache small enough to
// evict all the time, writes after cached reads, damaged pages refused from
// the cache as from the file, and which opens keep a cache at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

const TPageCache& CacheOf(TVSContainer& c) { return c.PageFile().PhysicalFile().PageCache(); }

std::vector<uint8_t> ReadAt(TVSContainer& c, int32_t h, int64_t pos, int32_t len) {
  std::vector<uint8_t> out(static_cast<size_t>(len));
  EXPECT_EQ(c.FileSeek(h, pos, 0), pos);
  out.resize(static_cast<size_t>(std::max(c.FileRead(h, out.data(), len), 0)));
  return out;
}

struct CacheGeometry {
  int32_t pageSize;
  const char* password;
};

void PrintTo(const CacheGeometry& g, std::ostream* os) {
  *os << g.pageSize << "-byte pages, " << (g.password[0] ? "encrypted" : "plain");
}

class ContainerPageCacheTest : public ::testing::TestWithParam<CacheGeometry> {
 protected:
  FastPasswords fast;
  ScratchFolder dir;
};

TEST_P(ContainerPageCacheTest, SmallReadsAndWritesMatchAModel) {
  const std::string name = dir / "m.QLRY";
  const std::string password = GetParam().password;
  auto c = MakeContainer(name, fmCreate, password, GetParam().pageSize, 4);
  c->PageFile().SetPageCachePages(5);
  const int64_t D = GetParam().pageSize - 32;
  std::mt19937 rng(4242);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  std::map<std::string, std::vector<uint8_t>> model;
  for (const char* path : {"a.dat", "b.bdf"}) {
    model[path] = Pattern(static_cast<size_t>(6 * D + 100), static_cast<uint32_t>(path[0]));
    PutFile(*c, path, model[path]);
  }
  int64_t hits = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::string path = pick(2) ? "a.dat" : "b.bdf";
    auto& m = model[path];
    const int64_t op = pick(20);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + path);
    const int32_t h = c->FileOpen(path, 2);
    ASSERT_GE(h, 0);
    if (op < 12) {
      // Mostly the same few places, read again and again.
      const int64_t pos = pick(3) ? pick(4) * D / 2 : pick(static_cast<int64_t>(m.size()) + 1);
      const auto len = static_cast<int32_t>(1 + pick(3 * D));
      const auto want = static_cast<size_t>(
          std::clamp<int64_t>(static_cast<int64_t>(m.size()) - pos, 0, len));
      const std::vector<uint8_t> got = ReadAt(*c, h, pos, len);
      ASSERT_EQ(got.size(), want);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), m.begin() + pos));
    } else if (op < 18) {
      const int64_t pos = pick(static_cast<int64_t>(m.size()) + D);
      const auto len = static_cast<int32_t>(1 + pick(2 * D));
      const auto data = Pattern(static_cast<size_t>(len), static_cast<uint32_t>(step));
      ASSERT_EQ(c->FileSeek(h, pos, 0), pos);
      ASSERT_EQ(c->FileWrite(h, data.data(), len), len);
      if (m.size() < static_cast<size_t>(pos + len)) m.resize(static_cast<size_t>(pos + len), 0);
      std::copy(data.begin(), data.end(), m.begin() + pos);
    } else if (op < 19) {
      // Cut, or grown past bytes a cut left behind in the last page.
      const int64_t size = pick(2) ? pick(static_cast<int64_t>(m.size()) + 1)
                                   : static_cast<int64_t>(m.size()) + pick(2 * D);
      ASSERT_EQ(c->FileSetSize(h, size), size);
      m.resize(static_cast<size_t>(size), 0);
    } else {
      c->FileClose(h);
      hits += CacheOf(*c).Hits();
      c.reset();
      c = MakeContainer(name, 34, password, GetParam().pageSize, 4);
      c->PageFile().SetPageCachePages(5);
      continue;
    }
    c->FileClose(h);
    ASSERT_LE(CacheOf(*c).Count(), 5);
  }
  hits += CacheOf(*c).Hits();
  EXPECT_GT(hits, 100) << "the reads should have been served from the cache often";
  for (const auto& [path, bytes] : model) EXPECT_EQ(GetFile(*c, path), bytes) << path;
}

TEST_P(ContainerPageCacheTest, WritesAfterCachedReadsAreSeen) {
  const std::string password = GetParam().password;
  auto c = MakeContainer(dir / "w.QLRY", fmCreate, password, GetParam().pageSize, 8);
  const int32_t D = GetParam().pageSize - 32;
  auto content = Pattern(static_cast<size_t>(2 * D), 1);
  PutFile(*c, "f", content);
  const int32_t reader = c->FileOpen("f", 0);
  const int32_t writer = c->FileOpen("f", 2);
  auto readAll = [&] { return ReadAt(*c, reader, 0, 2 * D); };
  ASSERT_EQ(readAll(), content);
  ASSERT_EQ(readAll(), content);  // kept from this read on
  ASSERT_EQ(readAll(), content);
  const int64_t hits = CacheOf(*c).Hits();
  EXPECT_GT(hits, 0);

  // Overwritten through another handle, across the page boundary.
  const auto patch = Pattern(40, 2);
  ASSERT_EQ(c->FileSeek(writer, D - 20, 0), D - 20);
  ASSERT_EQ(c->FileWrite(writer, patch.data(), 40), 40);
  std::copy(patch.begin(), patch.end(), content.begin() + D - 20);
  EXPECT_EQ(readAll(), content);
  EXPECT_EQ(readAll(), content);

  // Cut inside the first page and grown again: the cut bytes read as zeros.
  ASSERT_EQ(c->FileSetSize(writer, 100), 100);
  ASSERT_EQ(c->FileSetSize(writer, 2 * D), 2 * D);
  std::fill(content.begin() + 100, content.end(), uint8_t{0});
  EXPECT_EQ(readAll(), content);
  EXPECT_EQ(readAll(), content);

  // Deleted and made anew: the new file may get the old pages.
  c->FileClose(reader);
  c->FileClose(writer);
  ASSERT_TRUE(c->DeleteFile("f"));
  const auto other = Pattern(static_cast<size_t>(2 * D), 3);
  PutFile(*c, "g", other);
  EXPECT_EQ(GetFile(*c, "g"), other);
  EXPECT_EQ(GetFile(*c, "g"), other);
  EXPECT_GT(CacheOf(*c).Hits(), hits);
}

// A page damaged on the medium is refused on every read, also once the cache
// keeps its bytes: the check runs on the bytes wherever they come from.
TEST_P(ContainerPageCacheTest, DamagedPageIsRefusedFromTheCacheToo) {
  const std::string name = dir / "d.QLRY";
  const std::string password = GetParam().password;
  const int32_t P = GetParam().pageSize, D = P - 32;
  const auto content = Pattern(static_cast<size_t>(2 * D), 9);
  int32_t victim;
  {
    auto c = MakeContainer(name, fmCreate, password, P, 8);
    PutFile(*c, "f", content);
    const std::vector<int32_t> pages = DataPages(*c, "f");
    ASSERT_EQ(pages.size(), 2u);
    victim = pages[1];
  }
  auto bytes = testing::ReadAll(name);
  bytes.at(static_cast<size_t>(VSFSPartHeaderSize + int64_t{victim} * P + 32 + 11)) ^= 0x10;
  testing::WriteAll(name, bytes);

  auto c = MakeContainer(name, 34, password, P, 8);
  const int32_t h = c->FileOpen("f", 0);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint8_t> got(static_cast<size_t>(2 * D));
    ASSERT_EQ(c->FileSeek(h, 0, 0), 0);
    EXPECT_EQ(c->FileRead(h, got.data(), 2 * D), D);
    EXPECT_EQ(c->LastError(), errPageCheck);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + D, content.begin()));
  }
  EXPECT_TRUE(CacheOf(*c).Contains(victim));
  EXPECT_GT(CacheOf(*c).Hits(), 0);
}

// A file read in pieces: each piece starts in the page the piece before it
// ended in, which the read takes from the bytes it kept. Every change of that
// page through another handle, a cut and a growth are seen by the next piece.
TEST_P(ContainerPageCacheTest, ReadsInPiecesSeeEveryChangeOfThePageTheyShare) {
  const std::string password = GetParam().password;
  auto c = MakeContainer(dir / "p.QLRY", fmCreate, password, GetParam().pageSize, 8);
  const int32_t D = GetParam().pageSize - 32;
  struct Step {
    const char* what;
    int32_t piece;
    // Before every second piece: 0 nothing, 1 three bytes at the reader's
    // place, 2 cut to the reader's place and grown back (zeros after it).
    int change;
  };
  for (const Step& step : {Step{"bytes", 100, 0}, Step{"bytes", 100, 1}, Step{"a page less one", D - 1, 1},
                           Step{"a page and more", D + 7, 1}, Step{"pages and a half", 3 * D / 2, 2},
                           Step{"single bytes", 1, 1}}) {
    SCOPED_TRACE(std::string(step.what) + ", change " + std::to_string(step.change));
    auto model = Pattern(static_cast<size_t>(5 * D + 123), static_cast<uint32_t>(step.piece));
    PutFile(*c, "f", model);
    const int32_t reader = c->FileOpen("f", 0);
    const int32_t writer = c->FileOpen("f", 2);
    const auto size = static_cast<int64_t>(model.size());
    const int64_t stop = step.piece == 1 ? 3 * D : size;  // single bytes: the first pages
    int pieces = 0;
    for (int64_t at = 0; at < stop; ++pieces) {
      if (pieces % 2 == 1 && step.change == 1 && at + 3 <= size) {
        const auto patch = Pattern(3, static_cast<uint32_t>(at));
        ASSERT_EQ(c->FileSeek(writer, at, 0), at);
        ASSERT_EQ(c->FileWrite(writer, patch.data(), 3), 3);
        std::copy(patch.begin(), patch.end(), model.begin() + at);
      } else if (pieces % 2 == 1 && step.change == 2) {
        ASSERT_EQ(c->FileSetSize(writer, at), at);
        ASSERT_EQ(c->FileSetSize(writer, size), size);
        std::fill(model.begin() + at, model.end(), uint8_t{0});
      }
      const auto want = static_cast<int32_t>(std::min<int64_t>(step.piece, size - at));
      std::vector<uint8_t> got(static_cast<size_t>(want));
      ASSERT_EQ(c->FileRead(reader, got.data(), want), want) << "at " << at;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + at)) << "at " << at;
      at += want;
    }
    c->FileClose(reader);
    c->FileClose(writer);
    ASSERT_TRUE(c->DeleteFile("f"));
  }
}

// A reader beside another writer of the file keeps no page between its
// reads: each piece sees what the writer flushed before it.
TEST(ContainerReadsInPieces, AReaderBesideAWriterSeesEveryFlush) {
  FastPasswords fast;
  ScratchFolder dir;
  const std::string name = dir / "s.QLRY";
  MakeContainer(name, fmCreate);
  auto writer = MakeContainer(name, 34);
  const int32_t D = 4096 - 32;
  auto model = Pattern(static_cast<size_t>(3 * D), 1);
  PutFile(*writer, "f", model);
  auto reader = MakeContainer(name, 64);
  const int32_t r = reader->FileOpen("f", 0);
  const int32_t w = writer->FileOpen("f", 2);
  for (int64_t at = 0; at + 1000 <= 3 * D; at += 1000) {
    const auto patch = Pattern(5, static_cast<uint32_t>(at) + 7);
    ASSERT_EQ(writer->FileSeek(w, at, 0), at);
    ASSERT_EQ(writer->FileWrite(w, patch.data(), 5), 5);
    writer->FlushFileBuffers(w);
    std::copy(patch.begin(), patch.end(), model.begin() + at);
    std::vector<uint8_t> got(1000);
    ASSERT_EQ(reader->FileRead(r, got.data(), 1000), 1000);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + at)) << "at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, ContainerPageCacheTest,
                         ::testing::Values(CacheGeometry{4096, ""}, CacheGeometry{4096, "key"},
                                           CacheGeometry{544, ""}),
                         [](const auto& info) {
                           return std::to_string(info.param.pageSize) +
                                  (info.param.password[0] ? "_encrypted" : "_plain");
                         });

// Only an open that no one else can write through keeps pages: a shared
// read-only open may meet a writer and reads the file every time.
TEST(ContainerPageCacheSharing, OnlyOpensNoOneElseWritesThroughKeepPages) {
  FastPasswords fast;
  ScratchFolder dir;
  const std::string name = dir / "s.QLRY";
  MakeContainer(name, fmCreate);
  struct Case {
    const char* what;
    uint16_t mode;
    bool cached;
  };
  for (const Case& k : {Case{"read-write, others may read", 34, true},
                        Case{"read-only, exclusive", 0x10, true},
                        Case{"read-only, shared", 64, false}}) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(CacheOf(*MakeContainer(name, k.mode)).Enabled(), k.cached);
  }
  TVSContainer inMemory(dir / "m.QLRY", fmCreate, true, "", "", "", vsfsNone, 4096, 8, -1);
  PutFile(inMemory, "f", Pattern(3000, 1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetFile(inMemory, "f"), Pattern(3000, 1));
  EXPECT_EQ(CacheOf(inMemory).Count(), 0);

  // A reader beside a writer sees each change the writer has flushed.
  auto writer = MakeContainer(name, 34);
  PutFile(*writer, "f", Pattern(3000, 2));
  auto reader = MakeContainer(name, 64);
  const int32_t r = reader->FileOpen("f", 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAt(*reader, r, 0, 3000), Pattern(3000, 2));
  const int32_t w = writer->FileOpen("f", 2);
  ASSERT_EQ(writer->FileWrite(w, Pattern(3000, 3).data(), 3000), 3000);
  writer->FlushFileBuffers(w);
  EXPECT_EQ(ReadAt(*reader, r, 0, 3000), Pattern(3000, 3));
}

}  // namespace
}  // namespace dbengine
