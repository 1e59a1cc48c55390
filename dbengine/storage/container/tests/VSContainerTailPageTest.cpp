// The last page a write ended inside is held back until a later write fills
// it or something else needs the file's bytes: writes in pieces against a
// model, with reads through other handles, size changes, flushes, closes and
// reopens between them; what a second opener finds on the file after a
// flush; a copy of the file taken before the flush (as a crash leaves it);
// and a held-back page that cannot go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"

namespace dbengine {
namespace {

using namespace containertest;

struct TailGeometry {
  int32_t pageSize;
  const char* password;
};

void PrintTo(const TailGeometry& g, std::ostream* os) {
  *os << g.pageSize << "-byte pages, " << (g.password[0] ? "encrypted" : "plain");
}

class ContainerTailPageTest : public ::testing::TestWithParam<TailGeometry> {
 protected:
  std::string Name() const { return dir / "t.QLRY"; }
  int64_t D() const { return GetParam().pageSize - 32; }
  std::unique_ptr<TVSContainer> Open(uint16_t mode, TVSFSEnv* env = nullptr) {
    return MakeContainer(Name(), mode, GetParam().password, GetParam().pageSize, 4, env);
  }
  // A new container holding the files, opened for writing with others
  // allowed to read (a new container is opened exclusively).
  std::unique_ptr<TVSContainer> Fresh(const std::map<std::string, std::vector<uint8_t>>& files,
                                      TVSFSEnv* env = nullptr) {
    {
      auto c = Open(fmCreate, env);
      for (const auto& [path, bytes] : files) PutFile(*c, path, bytes);
    }
    return Open(34, env);
  }
  // What another opener of the file finds there now.
  std::vector<uint8_t> OnFile(const std::string& path) {
    auto reader = Open(64);
    return GetFile(*reader, path);
  }

  FastPasswords fast;
  ScratchFolder dir;
};

std::vector<uint8_t> ReadAt(TVSContainer& c, int32_t h, int64_t pos, int64_t len) {
  std::vector<uint8_t> out(static_cast<size_t>(len));
  EXPECT_EQ(c.FileSeek(h, pos, 0), pos);
  out.resize(static_cast<size_t>(std::max(c.FileRead(h, out.data(), static_cast<int32_t>(len)), 0)));
  return out;
}

void WriteAt(TVSContainer& c, int32_t h, std::vector<uint8_t>& model, int64_t pos,
             const std::vector<uint8_t>& data) {
  ASSERT_EQ(c.FileSeek(h, pos, 0), pos);
  ASSERT_EQ(c.FileWrite(h, data.data(), static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
  ASSERT_EQ(c.LastError(), 0);
  if (model.size() < pos + data.size()) model.resize(static_cast<size_t>(pos) + data.size(), 0);
  std::copy(data.begin(), data.end(), model.begin() + pos);
}

// Named sequences of steps on a file that starts with 3 pages and 100 bytes
// of stored content; positions and lengths in units of a page's data (D)
// plus bytes. After every step the file reads as the model through a second
// handle; after the last, the steps' file is flushed and what another
// opener reads from the medium must be the model too.
TEST_P(ContainerTailPageTest, StepsMatchAModel) {
  enum Kind { Write, Read, Flush, Close, Size };
  struct Step {
    Kind kind;
    int64_t pages;  // position (or size) in whole pages' data
    int64_t bytes;  // plus bytes
    int64_t length = 0;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"small appends", {{Write, 3, 100, 7}, {Write, 3, 107, 9}, {Write, 3, 116, 2000},
                         {Write, 3, 2116, 5}, {Read, 3, 0, 300}, {Write, 3, 2121, 1}}},
      {"overwrites inside the held page",
       {{Write, 1, 5, 10}, {Write, 1, 2, 3}, {Write, 1, 12, 40}, {Write, 1, 0, 1}}},
      {"write from a page start over stored bytes, flushed",
       {{Write, 1, 0, 10}, {Flush, 0, 0}, {Write, 2, 0, 10}, {Close, 0, 0}}},
      {"gap inside the held page keeps the stored bytes",
       {{Write, 1, 0, 10}, {Write, 1, 100, 10}, {Write, 1, 300, 20}}},
      {"write back to before the held bytes",
       {{Write, 2, 50, 10}, {Write, 2, 0, 20}, {Write, 1, 400, 300}}},
      {"write covering the held page from before it",
       {{Write, 2, 0, 30}, {Write, 1, 10, 500}, {Write, 1, 200, 8000}}},
      {"held page filled by the next write", {{Write, 0, 0, 30}, {Write, 0, 30, 9000}}},
      {"cut inside the held page", {{Write, 2, 0, 300}, {Size, 2, 150}, {Write, 2, 200, 4}}},
      {"cut, then a write past the cut reads zeros between",
       {{Size, 1, 50}, {Write, 1, 100, 10}, {Write, 1, 200, 5}}},
      {"grown while a page is held", {{Write, 3, 100, 10}, {Size, 5, 7}, {Write, 5, 7, 3}}},
      {"read of the held page, then more", {{Write, 2, 5, 10}, {Read, 2, 0, 40}, {Write, 2, 15, 10}}},
      {"close and reopen between pieces",
       {{Write, 3, 100, 10}, {Close, 0, 0}, {Write, 3, 110, 10}, {Close, 0, 0}}},
      {"piece ends exactly on a page end", {{Write, 1, 10, 0}, {Write, 3, 0, 0}}},
      // The page image kept after the held page went out must not outlive a
      // write that covered the page from before it and ended on a page end.
      {"covered from before to a page end, then a piece inside it",
       {{Write, 2, 5, 10}, {Write, 1, 0, -1}, {Write, 2, 100, 10}}},
      {"covered from before to a page end, then a write from inside it on",
       {{Write, 2, 5, 10}, {Write, 0, 0, -2}, {Write, 2, 100, 2000}}},
      {"covered from before to a page end, then a piece at its start",
       {{Write, 2, 5, 10}, {Write, 1, 7, -1}, {Write, 2, 0, 10}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> model = Pattern(static_cast<size_t>(3 * D() + 100), 1);
    auto c = Fresh({{"f", model}, {"other", Pattern(700, 2)}});
    int32_t w = c->FileOpen("f", 2);
    int32_t r = c->FileOpen("f", 0);
    uint32_t seed = 10;
    for (const Step& s : k.steps) {
      const int64_t at = s.pages * D() + s.bytes;
      // A zero length in a write fills up to the end of the page, a
      // negative one -n up to the end of the n-th page after it.
      const int64_t length = s.length > 0 ? s.length : D() - at % D() - s.length * D();
      switch (s.kind) {
        case Write:
          WriteAt(*c, w, model, at, Pattern(static_cast<size_t>(length), ++seed));
          break;
        case Read:
          EXPECT_EQ(ReadAt(*c, w, at, length),
                    std::vector<uint8_t>(model.begin() + at,
                                         model.begin() + std::min<int64_t>(at + length,
                                                                           static_cast<int64_t>(model.size()))));
          break;
        case Flush:
          c->FlushFileBuffers(w);
          EXPECT_EQ(OnFile("f"), model);
          break;
        case Close:
          c->FileClose(w);
          c->FileClose(r);
          c.reset();
          c = Open(34);
          w = c->FileOpen("f", 2);
          r = c->FileOpen("f", 0);
          break;
        case Size:
          ASSERT_EQ(c->FileSetSize(w, at), at);
          model.resize(static_cast<size_t>(at), 0);
          break;
      }
      EXPECT_EQ(c->FileGetSize(r), static_cast<int64_t>(model.size()));
      EXPECT_EQ(ReadAt(*c, r, 0, static_cast<int64_t>(model.size()) + 10), model);
    }
    c->FlushFileBuffers(w);
    EXPECT_EQ(OnFile("f"), model);
    EXPECT_EQ(OnFile("other"), Pattern(700, 2));
  }
}

// Random pieces written to two files through handles that stay open, with
// reads through other handles, size changes, flushes (after which another
// opener must find the model on the file) and reopens.
TEST_P(ContainerTailPageTest, RandomPiecesMatchAModel) {
  std::mt19937 rng(77);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  const char* paths[] = {"a.dat", "b.bdf"};
  std::map<std::string, std::vector<uint8_t>> model;
  for (const char* p : paths)
    model[p] = Pattern(static_cast<size_t>(2 * D() + 17), static_cast<uint32_t>(p[0]));
  auto c = Fresh(model);
  std::map<std::string, int32_t> writer, reader;
  auto openAll = [&] {
    for (const char* p : paths) {
      writer[p] = c->FileOpen(p, 2);
      reader[p] = c->FileOpen(p, 0);
      ASSERT_GE(writer[p], 0);
      ASSERT_GE(reader[p], 0);
    }
  };
  openAll();
  for (int step = 0; step < 2000; ++step) {
    const std::string p = paths[pick(2)];
    auto& m = model[p];
    const int64_t op = pick(100);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + p);
    const auto size = static_cast<int64_t>(m.size());
    if (op < 35) {
      // Appends of a few bytes up to a few pages.
      const int64_t len = 1 + (pick(4) ? pick(D() / 3) : pick(3 * D()));
      WriteAt(*c, writer[p], m, size, Pattern(static_cast<size_t>(len), static_cast<uint32_t>(step)));
    } else if (op < 60) {
      // Near the end, where the held page is, or anywhere.
      const int64_t pos = pick(2) ? std::max<int64_t>(size - pick(D()), 0) : pick(size + D());
      const int64_t len = 1 + pick(pick(3) ? D() / 2 : 2 * D());
      WriteAt(*c, writer[p], m, pos, Pattern(static_cast<size_t>(len), static_cast<uint32_t>(step)));
    } else if (op < 85) {
      const int64_t pos = pick(size + 1);
      const int64_t len = 1 + pick(2 * D());
      const auto got = ReadAt(*c, reader[p], pos, len);
      ASSERT_EQ(got.size(), static_cast<size_t>(std::min(len, size - pos)));
      ASSERT_TRUE(std::equal(got.begin(), got.end(), m.begin() + pos));
    } else if (op < 90) {
      const int64_t to = pick(2) ? pick(size + 1) : size + pick(2 * D());
      ASSERT_EQ(c->FileSetSize(writer[p], to), to);
      m.resize(static_cast<size_t>(to), 0);
    } else if (op < 96) {
      c->FlushFileBuffers(writer[p]);
      for (const char* q : paths) ASSERT_EQ(OnFile(q), model[q]) << q;
    } else {
      for (const char* q : paths) {
        c->FileClose(writer[q]);
        c->FileClose(reader[q]);
      }
      c.reset();
      c = Open(34);
      openAll();
    }
    ASSERT_EQ(c->FileGetSize(reader[p]), static_cast<int64_t>(m.size()));
  }
  for (const char* p : paths) EXPECT_EQ(GetFile(*c, p), model[p]) << p;
  c.reset();
  for (const char* p : paths) EXPECT_EQ(OnFile(p), model[p]) << p;
}

// A copy of the file taken between writes and their flush is what a crash
// of the process leaves: it opens, every other file reads whole, and each
// byte of a page of the file being written that held bytes before is its old
// or its new value. (A page new to the file that was held back was never
// written: it reads as damaged until a flush, as after a power cut before
// the flush.) After the flush the copy is the model.
TEST_P(ContainerTailPageTest, CopyTakenBeforeTheFlushOpensAndHoldsWhatWasFlushed) {
  std::vector<uint8_t> model = Pattern(static_cast<size_t>(2 * D() + 300), 3);
  auto c = Fresh({{"f", model}, {"other", Pattern(900, 4)}});
  const std::vector<uint8_t> flushed = model;
  const int32_t h = c->FileOpen("f", 2);
  WriteAt(*c, h, model, D() + 10, Pattern(20, 5));   // inside, held back
  WriteAt(*c, h, model, D() + 30, Pattern(100, 6));  // continues it
  // Fills the old last page and holds a new one back.
  WriteAt(*c, h, model, static_cast<int64_t>(model.size()), Pattern(static_cast<size_t>(D()), 7));
  const std::string copy = dir / "copy.QLRY";
  auto snapshot = [&] {
    testing::WriteAll(copy, testing::ReadAll(Name()));
    return MakeContainer(copy, 64, GetParam().password, GetParam().pageSize, 4);
  };
  {
    auto crashed = snapshot();
    EXPECT_EQ(GetFile(*crashed, "other"), Pattern(900, 4));
    const int32_t r = crashed->FileOpen("f", 0);
    EXPECT_EQ(crashed->FileGetSize(r), static_cast<int64_t>(model.size()));
    const auto got = ReadAt(*crashed, r, 0, 3 * D());
    ASSERT_EQ(got.size(), static_cast<size_t>(3 * D()));
    for (size_t i = 0; i < got.size(); ++i) {
      const uint8_t old = i < flushed.size() ? flushed[i] : 0;
      ASSERT_TRUE(got[i] == model[i] || got[i] == old) << "byte " << i;
    }
  }
  c->FlushFileBuffers(h);
  auto saved = snapshot();
  EXPECT_EQ(GetFile(*saved, "f"), model);
  EXPECT_EQ(GetFile(*saved, "other"), Pattern(900, 4));
}

// A kill while a file's new last page is held back leaves the file's size
// covering a page that never went out: the page holds what it held before,
// possibly a page map or a page of another file given back by a delete (a
// table's flush journal is made and deleted at every flush). The copy taken
// then reads: the file's stored bytes as written, the held-back part as
// anything, but never a refused page; and a write there succeeds.
TEST_P(ContainerTailPageTest, CopyTakenWhileANewPageIsHeldBackReadsOverReusedPages) {
  auto c = Fresh({{"keep", Pattern(700, 20)}});
  const std::string copy = dir / "copy.QLRY";
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A file of several pages made and deleted, as a flush journal is, so
    // that its map and data pages are free for the next one.
    PutFile(*c, "journal", Pattern(static_cast<size_t>((round % 5 + 1) * D() + round * 37), 21));
    c->FlushFileBuffers(-1);
    ASSERT_TRUE(c->DeleteFile("journal"));
    // The next one: its last page held back.
    const int32_t h = c->FileOpen("journal", fmCreate);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> model;
    WriteAt(*c, h, model, 0, Pattern(static_cast<size_t>((round % 3) * D() + 50 + round), 22));
    testing::WriteAll(copy, testing::ReadAll(Name()));
    {
      auto crashed = MakeContainer(copy, 34, GetParam().password, GetParam().pageSize, 4);
      const int32_t r = crashed->FileOpen("journal", 0);
      ASSERT_GE(r, 0);
      const int64_t size = crashed->FileGetSize(r);
      std::vector<uint8_t> got(static_cast<size_t>(std::max<int64_t>(size, 0)));
      const int32_t read = crashed->FileRead(r, got.data(), static_cast<int32_t>(got.size()));
      EXPECT_EQ(read, static_cast<int32_t>(got.size())) << "error " << crashed->LastError();
      EXPECT_EQ(size, static_cast<int64_t>(model.size()));
      const size_t whole = model.size() / static_cast<size_t>(D()) * static_cast<size_t>(D());
      if (read == static_cast<int32_t>(got.size()) && got.size() == model.size()) {
        EXPECT_TRUE(std::equal(model.begin(), model.begin() + static_cast<long>(whole), got.begin()));
      }
      crashed->FileClose(r);
      // A write appended there (as the next flush does) succeeds.
      const int32_t w = crashed->FileOpen("journal", 2);
      ASSERT_GE(w, 0);
      std::vector<uint8_t> more = model;
      WriteAt(*crashed, w, more, size, Pattern(30, 23));
      crashed->FileClose(w);
      EXPECT_EQ(crashed->LastError(), 0);
      EXPECT_EQ(GetFile(*crashed, "keep"), Pattern(700, 20));
    }
    c->FileClose(h);
    c->FlushFileBuffers(-1);
    ASSERT_TRUE(c->DeleteFile("journal"));
  }
}

// A held-back page that cannot go out stays held back: the flush raises (a
// close reports it in LastError), and a later flush writes it. A file
// deleted after such a close takes its page along.
TEST_P(ContainerTailPageTest, PageThatCannotGoOutIsReportedAndKept) {
  TFaultInjectingEnv env;
  std::vector<uint8_t> model = Pattern(static_cast<size_t>(D() + 50), 8);
  auto c = Fresh({{"f", model}, {"g", Pattern(300, 9)}}, &env);
  int32_t h = c->FileOpen("f", 2);
  WriteAt(*c, h, model, 60, Pattern(40, 10));
  env.SetFailWritesAfter(0);
  EXPECT_THROW(c->FlushFileBuffers(h), platform::EStreamError);
  env.Reset();
  EXPECT_EQ(GetFile(*c, "f"), model);
  c->FlushFileBuffers(h);
  EXPECT_EQ(OnFile("f"), model);

  WriteAt(*c, h, model, D() + 55, Pattern(30, 11));
  env.SetFailWritesAfter(0);
  c->FileClose(h);
  EXPECT_LT(c->LastError(), 0);
  env.Reset();
  c->FlushFileBuffers(-1);
  EXPECT_EQ(OnFile("f"), model);

  h = c->FileOpen("g", 2);
  std::vector<uint8_t> g = Pattern(300, 9);
  WriteAt(*c, h, g, 10, Pattern(30, 12));
  env.SetFailWritesAfter(0);
  c->FileClose(h);
  EXPECT_LT(c->LastError(), 0);
  env.Reset();
  EXPECT_TRUE(c->DeleteFile("g"));
  PutFile(*c, "h", Pattern(5000, 13));
  c->FlushFileBuffers(-1);
  c.reset();
  auto again = Open(34);
  EXPECT_FALSE(again->FileExists("g"));
  EXPECT_EQ(GetFile(*again, "f"), model);
  EXPECT_EQ(GetFile(*again, "h"), Pattern(5000, 13));
}

// A read that wants part of a page still refuses the page when any of its
// bytes is damaged, wanted or not, and reads it right when it is sound.
TEST_P(ContainerTailPageTest, PartOfADamagedPageIsRefused) {
  const std::vector<uint8_t> content = Pattern(static_cast<size_t>(3 * D()), 14);
  int32_t victim;
  {
    auto c = Fresh({{"f", content}});
    victim = DataPages(*c, "f")[1];
  }
  const auto pristine = testing::ReadAll(Name());
  const size_t data = static_cast<size_t>(VSFSPartHeaderSize) +
                      static_cast<size_t>(victim) * static_cast<size_t>(GetParam().pageSize) + 32;
  struct Case {
    const char* what;
    int64_t flipAt;  // within the page's data; -1: none
    int64_t from, length;  // the read, within the page's data
  };
  const int64_t d = D();
  const Case cases[] = {
      {"sound page, middle part", -1, 10, d / 2},
      {"sound page, into the next", -1, d - 3, 10},
      {"flip before the wanted bytes", 3, 10, d / 2},
      {"flip after the wanted bytes", d / 4 * 4 - 2, 10, d / 2},
      {"flip inside the wanted bytes", 20, 10, d / 2},
      // The check covers whole words only (a page whose data ends in part of a
      // word leaves those bytes unchecked).
      {"flip in the last counted bytes, read from the previous page", d / 4 * 4 - 1, -5, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto bytes = pristine;
    if (k.flipAt >= 0) bytes[data + static_cast<size_t>(k.flipAt)] ^= 0x10;
    testing::WriteAll(Name(), bytes);
    auto c = Open(64);
    const int32_t h = c->FileOpen("f", 0);
    const auto got = ReadAt(*c, h, d + k.from, k.length);
    if (k.flipAt >= 0) {
      EXPECT_LT(got.size(), static_cast<size_t>(k.length));
      EXPECT_EQ(c->LastError(), errPageCheck);
    } else {
      EXPECT_EQ(got, std::vector<uint8_t>(content.begin() + d + k.from,
                                          content.begin() + d + k.from + k.length));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, ContainerTailPageTest,
                         ::testing::Values(TailGeometry{4096, ""}, TailGeometry{4096, "pw"},
                                           TailGeometry{544, ""}, TailGeometry{544, "pw"},
                                           TailGeometry{547, ""}),
                         [](const auto& info) {
                           return std::to_string(info.param.pageSize) +
                                  (info.param.password[0] ? "_encrypted" : "_plain");
                         });

}  // namespace
}  // namespace dbengine
