#include <gtest/gtest.h>

#include <random>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/VSFSFile.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"

namespace dbengine {
namespace {

using namespace filestest;

class VSFSFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TVSFSPlainFileSystem> Store(bool create, bool readOnly = false) {
    return std::make_unique<TVSFSPlainFileSystem>(dir / "lib.qlry", "", fsmVSFS, dfmNormal,
                                                  readOnly, false, create);
  }
  TempFolder dir;
};

TEST_F(VSFSFileTest, OpenModeBitsFollowTheFlags) {
  auto store = Store(true);
  struct Case {
    bool readOnly, exclusive;
    uint16_t mode;
  };
  const Case cases[] = {
      {false, true, 0x12}, {true, true, 0x10}, {false, false, 0x42}, {true, false, 0x40}};
  for (const Case& c : cases) {
    TVSFSFile f(&store->Container(), store.get(), "x.dat", c.readOnly, c.exclusive);
    EXPECT_EQ(f.OpenMode(), c.mode) << c.readOnly << c.exclusive;
  }
}

// Creating (mode 0xFFFF) replaces an inner file; opening keeps it.
TEST_F(VSFSFileTest, CreateReplacesAndOpenKeeps) {
  auto store = Store(true);
  TAbstractFile* f = store->OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(5000));
  store->CloseFile(f);
  f = store->OpenFile("t.dat", false, false, false);
  EXPECT_EQ(Whole(*f), Pattern(5000));
  store->CloseFile(f);
  f = store->OpenFile("t.dat", true, false, false);
  EXPECT_EQ(f->GetSize(), 0);
}

TEST_F(VSFSFileTest, OpenFailuresNameTheInnerPath) {
  auto store = Store(true);
  EXPECT_EQ(MessageOf([&] { store->OpenFile("missing.dat", false, false, false); }),
            "Cannot open file \"missing.dat\"");
  EXPECT_EQ(MessageOf([&] { store->OpenFile("no\\such\\x.dat", true, false, false); }),
            "Cannot create file \"no\\such\\x.dat\"");
  EXPECT_EQ(store->OpenFileCount(), 0);
}

TEST_F(VSFSFileTest, FlagChangeReopensAtTheSamePosition) {
  auto store = Store(true);
  TAbstractFile* f = store->OpenFile("t.dat", true, false, false);
  Put(*f, Pattern(300));
  f->SetPosition(77);
  const int32_t before = static_cast<TVSFSFile*>(f)->Handle();
  f->SetReadOnly(false);
  EXPECT_EQ(static_cast<TVSFSFile*>(f)->Handle(), before);
  f->SetExclusive(true);
  EXPECT_NE(static_cast<TVSFSFile*>(f)->Handle(), before);
  EXPECT_EQ(f->GetPosition(), 77);
  EXPECT_TRUE(f->Exclusive());
}

TEST_F(VSFSFileTest, ReadOnlyContainerOpensReadOnlyAndRefusesSetSize) {
  {
    auto store = Store(true);
    Put(*store->OpenFile("t.dat", true, false, false), Pattern(10));
  }
  auto store = Store(false, true);
  TAbstractFile* f = store->OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());  // a read-only container opens its files read-only
  EXPECT_EQ(MessageOf([&] { f->SetSize(0); }),
            "TVSFSFile.SetSize - Cannot set the size of \"t.dat\" to 0 (error " +
                std::to_string(errReadOnly) + ").");
  EXPECT_EQ(f->GetSize(), 10);
}

// Reads, writes (small ones through the block cache, large ones straight to
// the container, both across block ends and past the end of the file), size
// changes, seeks and flushes in random order: every read sees what a plain
// byte array would hold, and the container holds the same once closed. With
// a cache of a few blocks, blocks are dropped and written back all the time.
TEST_F(VSFSFileTest, CachedBytesMatchAPlainArrayAndReachTheContainer) {
  FastPasswords fast;
  struct Case {
    const char* Password;
    int32_t CacheBlocks;  // 0: the default limit
  };
  for (const Case c : {Case{"", 0}, Case{"secret", 0}, Case{"", 4}, Case{"secret", 5}}) {
    const char* password = c.Password;
    SCOPED_TRACE(std::string(password) + " " + std::to_string(c.CacheBlocks));
    const std::string name = dir / ("c" + std::to_string(c.CacheBlocks) + password + ".qlry");
    std::vector<uint8_t> model;
    {
      TVSFSPlainFileSystem store(name, password, fsmVSFS, dfmNormal, false, false, true);
      auto* f = static_cast<TVSFSFile*>(store.OpenFile("t.dat", true, false, false));
      const int32_t block = f->BlockSize();
      if (c.CacheBlocks > 0) f->SetCacheLimit(int64_t{c.CacheBlocks} * block);
      std::mt19937 rng(7);
      auto below = [&](int32_t n) { return static_cast<int32_t>(rng() % uint32_t(n)); };
      for (int step = 0; step < 1200; ++step) {
        const int kind = below(100);
        const int32_t size = static_cast<int32_t>(model.size());
        if (kind < 45) {  // a write; one in ten as large as a block or more
          const int32_t n = below(10) == 0 ? block + below(3 * block) : 1 + below(300);
          const int32_t at = below(size + block / 2 + 1);
          const std::vector<uint8_t> bytes = Pattern(size_t(n), uint32_t(step));
          f->SetPosition(at);
          ASSERT_EQ(f->Write(bytes.data(), n), n);
          if (model.size() < size_t(at + n)) model.resize(size_t(at + n), 0);
          std::copy(bytes.begin(), bytes.end(), model.begin() + at);
          ASSERT_EQ(f->GetPosition(), at + n);
        } else if (kind < 90) {  // a read, sometimes past the end or large
          const int32_t n = below(8) == 0 ? 1 + below(3 * block) : 1 + below(200);
          const int32_t at = below(size + 50);
          std::vector<uint8_t> got(size_t(n), 0xEE);
          f->SetPosition(at);
          const int32_t read = f->Read(got.data(), n);
          const int32_t expected = std::max(0, std::min(n, size - at));
          ASSERT_EQ(read, expected) << "step " << step;
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + expected, model.begin() + at))
              << "step " << step;
        } else if (kind < 95) {
          const int32_t n = below(size + block + 1);
          f->SetSize(n);
          model.resize(size_t(n), 0);
        } else {
          f->FlushBuffers();
          EXPECT_EQ(f->DirtyBlockCount(), 0);
          EXPECT_EQ(store.Container().FileGetSize(f->Handle()), int64_t(model.size()));
        }
        ASSERT_EQ(f->GetSize(), int32_t(model.size())) << "step " << step;
        ASSERT_LE(f->CachedBlockCount(), c.CacheBlocks > 0 ? std::max(c.CacheBlocks, 2)
                                                           : TVSFSFile::kMaxCachedBytes / block);
      }
    }
    TVSFSPlainFileSystem store(name, password, fsmVSFS, dfmNormal, false, false, false);
    TAbstractFile* f = store.OpenFile("t.dat", false, false, false);
    EXPECT_EQ(Whole(*f), model);
  }
}

// Records appended one by one reach the container as one write at the flush,
// not one page rewrite each.
TEST_F(VSFSFileTest, SmallWritesReachTheContainerTogether) {
  auto store = Store(true);
  auto* f = static_cast<TVSFSFile*>(store->OpenFile("t.dat", true, false, false));
  const std::vector<uint8_t> record = Pattern(63);
  for (int i = 0; i < 500; ++i) Put(*f, record);
  EXPECT_EQ(f->GetSize(), 500 * 63);
  EXPECT_EQ(store->Container().FileGetSize(f->Handle()), 0);  // nothing written yet
  EXPECT_GT(f->DirtyBlockCount(), 0);
  f->FlushBuffers();
  EXPECT_EQ(f->DirtyBlockCount(), 0);
  EXPECT_EQ(store->Container().FileGetSize(f->Handle()), 500 * 63);
}

// One write-back of dirty runs of different lengths (a long run, a single
// block, a shorter run ending in a partial block): the container holds every
// byte of each, nothing of one run spills into another.
TEST_F(VSFSFileTest, WriteBackOfRunsOfDifferentLengthsWritesEachWhole) {
  auto store = Store(true);
  auto* f = static_cast<TVSFSFile*>(store->OpenFile("t.dat", true, false, false));
  const int32_t block = f->BlockSize();
  std::vector<uint8_t> model = Pattern(size_t(12 * block) + 100, 3);
  Put(*f, model);
  f->FlushBuffers();
  // Dirty: blocks 1-4, block 6, blocks 9-12 (12 holds the last 100 bytes).
  const struct {
    int32_t From, To;  // byte range written
    uint32_t Seed;
  } writes[] = {{block + 7, 5 * block - 3, 11},
                {6 * block + 50, 6 * block + 60, 12},
                {9 * block, 12 * block + 100, 13}};
  for (const auto& w : writes) {
    const std::vector<uint8_t> bytes = Pattern(size_t(w.To - w.From), w.Seed);
    for (int32_t at = w.From; at < w.To; at += 200) {  // small writes stay cached
      const int32_t n = std::min(200, w.To - at);
      f->SetPosition(at);
      ASSERT_EQ(f->Write(bytes.data() + (at - w.From), n), n);
    }
    std::copy(bytes.begin(), bytes.end(), model.begin() + w.From);
  }
  EXPECT_EQ(f->DirtyBlockCount(), 4 + 1 + 4);
  f->FlushBuffers();
  EXPECT_EQ(f->DirtyBlockCount(), 0);
  std::vector<uint8_t> stored(model.size(), 0xEE);
  TVSContainer& box = store->Container();
  ASSERT_EQ(box.FileSeek(f->Handle(), 0, soFromBeginning), 0);
  ASSERT_EQ(box.FileRead(f->Handle(), stored.data(), int32_t(stored.size())),
            int32_t(stored.size()));
  EXPECT_EQ(stored, model);
  EXPECT_EQ(box.FileGetSize(f->Handle()), int64_t(model.size()));
}

// The engine's pattern on a BLOB file: a large write ends inside a page (the
// container holds it back), a small write into that page is cached, and the
// next large write, starting inside the same page, first writes that block
// back whole. The small write's bytes survive the large write that follows.
TEST_F(VSFSFileTest, SmallWriteIntoAHeldPageSurvivesTheLargeWriteAfterIt) {
  FastPasswords fast;
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    const std::string name = dir / (std::string("held") + password + ".qlry");
    std::vector<uint8_t> model;
    {
      TVSFSPlainFileSystem store(name, password, fsmVSFS, dfmNormal, false, false, true);
      auto* f = static_cast<TVSFSFile*>(store.OpenFile("t.bdf", true, false, false));
      const int32_t block = f->BlockSize();
      const int32_t page = block / TVSFSFile::kPagesPerBlock;
      model = Pattern(size_t(3 * block), 1);
      Put(*f, model);
      f->FlushBuffers();
      const auto write = [&](int32_t at, const std::vector<uint8_t>& bytes) {
        f->SetPosition(at);
        ASSERT_EQ(f->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), model.begin() + at);
      };
      write(0, Pattern(size_t(block + page + 50), 2));        // ends inside page 5
      write(block + page + 100, Pattern(10, 3));              // cached in block 1
      write(block + page + 200, Pattern(size_t(block), 4));   // starts inside page 5
      EXPECT_EQ(Whole(*f), model);
      f->FlushBuffers();
    }
    TVSFSPlainFileSystem store(name, password, fsmVSFS, dfmNormal, false, false, false);
    EXPECT_EQ(Whole(*store.OpenFile("t.bdf", false, false, false)), model);
  }
}

// A write-back the container refuses raises from the flush and keeps the
// blocks; once the disk takes writes again the next flush writes them.
TEST_F(VSFSFileTest, FailedWriteBackRaisesAndKeepsTheBlocks) {
  const std::string name = dir / "faulty.qlry";
  TFaultInjectingEnv env;
  const std::vector<uint8_t> data = Pattern(5000);
  {
    TVSContainer box(name, dbengine::fmCreate, false, "", "", "", vsfsNone, 4096, 8, -1, &env);
    TVSFSFile f(&box, nullptr, "t.dat", false, false);
    f.Open(true);
    for (size_t at = 0; at < data.size(); at += 100)
      f.WriteBuffer(data.data() + at, 100);  // taken into the cache
    env.SetFailWritesAfter(0);
    EXPECT_EQ(MessageOf([&] { f.FlushBuffers(); }).rfind("TVSFSFile.FlushBuffers - Cannot write \"t.dat\"", 0),
              0u);
    EXPECT_GT(f.DirtyBlockCount(), 0);
    EXPECT_EQ(Whole(f), data);  // still there for readers
    env.Reset();
    f.FlushBuffers();
    EXPECT_EQ(f.DirtyBlockCount(), 0);
    f.Close();
  }
  TVSContainer box(name, 0x40, false, "", "", "", vsfsNone, 4096, 8, -1, &env);
  TVSFSFile f(&box, nullptr, "t.dat", true, false);
  f.Open(false);
  EXPECT_EQ(Whole(f), data);
}

}  // namespace
}  // namespace dbengine
