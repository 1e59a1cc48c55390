// A physical file that fills up, writes short or refuses writes: the container
// reports the failure and nothing stored before is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

class ContainerFaultTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir / "f.QLRY"; }
  std::unique_ptr<TVSContainer> Fresh() {
    auto c = MakeContainer(Name(), fmCreate, "pw", 4096, 8, &env);
    PutFile(*c, "keep", Pattern(10000, 1));
    PutFile(*c, "grow", Pattern(6000, 2));
    return c;
  }
  // Appends to "grow" under the armed fault; afterwards the file must hold its
  // old bytes plus exactly the bytes the write reported.
  void AppendAndCheck(const std::function<void()>& arm) {
    auto c = Fresh();
    int diskFull = 0;
    c->OnDiskFull = [&](TVSContainer*) { ++diskFull; };
    auto extra = Pattern(50000, 3);
    int32_t h = c->FileOpen("grow", 0);
    c->FileSeek(h, 0, 2);
    arm();
    const int32_t written = c->FileWrite(h, extra.data(), 50000);
    const int32_t error = c->LastError();
    env.Reset();
    if (written < 50000) {
      EXPECT_LT(error, 0);
    }
    if (error == errDiskFull) {
      EXPECT_EQ(diskFull, 1);
    }
    c.reset();
    auto again = MakeContainer(Name(), 34, "pw", 4096, 8, &env);
    EXPECT_EQ(GetFile(*again, "keep"), Pattern(10000, 1));
    auto want = Pattern(6000, 2);
    want.insert(want.end(), extra.begin(), extra.begin() + written);
    EXPECT_EQ(GetFile(*again, "grow"), want);
    // Still usable: the rest goes in now.
    int32_t h2 = again->FileOpen("grow", 0);
    again->FileSeek(h2, 0, 2);
    EXPECT_EQ(again->FileWrite(h2, extra.data() + written, 50000 - written), 50000 - written);
  }

  FastPasswords fast;
  ScratchFolder dir;
  TFaultInjectingEnv env;
};

TEST_F(ContainerFaultTest, DiskFullDuringAppend) {
  for (int64_t budget : {0, 100, 4096, 4096 * 9, 4096 * 15}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    AppendAndCheck([&] { env.SetDiskFullAfter(budget); });
  }
}

TEST_F(ContainerFaultTest, ShortWriteDuringAppend) {
  for (int32_t skip = 0; skip < 40; skip += 3) {
    SCOPED_TRACE("skip " + std::to_string(skip));
    AppendAndCheck([&] { env.SetShortWrites(1, skip); });
  }
}

TEST_F(ContainerFaultTest, ResizeUnderFaults) {
  // Each resize either happens or not; the file never names pages it lost.
  for (int64_t target : {3000, 0, 4064, 200000}) {
    for (int32_t skip = 0; skip < 8; ++skip) {
      SCOPED_TRACE("size " + std::to_string(target) + " skip " + std::to_string(skip));
      auto c = Fresh();
      int32_t h = c->FileOpen("grow", 0);
      env.SetShortWrites(1, skip);
      if (target > 100000) env.SetDiskFullAfter(4096 * skip);
      const int64_t result = c->FileSetSize(h, target);
      env.Reset();
      c.reset();
      auto again = MakeContainer(Name(), 34, "pw", 4096, 8, &env);
      EXPECT_EQ(GetFile(*again, "keep"), Pattern(10000, 1));
      const auto got = GetFile(*again, "grow");
      auto old = Pattern(6000, 2);
      const size_t common = std::min<size_t>(got.size(), old.size());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + common, old.begin()));
      for (size_t k = common; k < got.size(); ++k) ASSERT_EQ(got[k], 0) << k;
      if (result == target) {
        EXPECT_EQ(got.size(), static_cast<size_t>(target));
      }
    }
  }
}

// Each write of an operation fails in turn, first short, then for a full
// disk that stays full: whatever the operation reports, the container
// opens, every byte committed before is read back, the file the operation
// worked on holds its old bytes or exactly what was reported done, and the
// container takes new work afterwards.
TEST_F(ContainerFaultTest, EveryWriteOfAnOperationFailsInTurn) {
  const auto keep = Pattern(10000, 1);
  const auto old = Pattern(6000, 2);
  const auto extra = Pattern(50000, 3);
  struct Operation {
    const char* name;
    // Runs the operation on a container holding "keep" and "grow"; returns
    // what grow must hold now (the old bytes, or what the call reported).
    std::function<std::vector<uint8_t>(TVSContainer&)> run;
  };
  const Operation operations[] = {
      {"append to a file whose last page holds bytes",
       [&](TVSContainer& c) {
         const int32_t h = c.FileOpen("grow", 0);
         c.FileSeek(h, 0, 2);
         const int32_t n = c.FileWrite(h, extra.data(), static_cast<int32_t>(extra.size()));
         auto want = old;
         want.insert(want.end(), extra.begin(), extra.begin() + std::max(n, 0));
         return want;
       }},
      {"rewrite inside one page",
       [&](TVSContainer& c) {
         const int32_t h = c.FileOpen("grow", 0);
         c.FileSeek(h, 4100, 0);
         const int32_t n = c.FileWrite(h, extra.data(), 100);
         auto want = old;
         if (n == 100) std::copy(extra.begin(), extra.begin() + 100, want.begin() + 4100);
         return want;
       }},
      {"directory growth",
       [&](TVSContainer& c) {
         auto& d = c.Directory();
         while (d.ItemCount() % d.ElementsPerPage() != 0)
           if (c.FileCreate("fill" + std::to_string(d.ItemCount())) < 0) break;
         c.FileCreate("new");
         return old;
       }},
      {"resize up",
       [&](TVSContainer& c) {
         const int32_t h = c.FileOpen("grow", 0);
         auto want = old;
         if (c.FileSetSize(h, 200000) == 200000) want.resize(200000, 0);
         return want;
       }},
      {"resize down",
       [&](TVSContainer& c) {
         const int32_t h = c.FileOpen("grow", 0);
         auto want = old;
         if (c.FileSetSize(h, 3000) == 3000) want.resize(3000);
         return want;
       }},
  };
  for (const Operation& op : operations) {
    for (const bool diskFull : {false, true}) {
      bool fired = true;
      for (int32_t n = 0; fired && n < 300; ++n) {
        SCOPED_TRACE(std::string(op.name) + (diskFull ? ", disk full" : ", short write") +
                     " at write " + std::to_string(n));
        auto c = Fresh();
        if (std::string(op.name) == "directory growth") {
          // The directory is filled up to its page boundary before the fault.
          auto& d = c->Directory();
          while (d.ItemCount() % d.ElementsPerPage() != 0)
            ASSERT_GE(c->FileCreate("fill" + std::to_string(d.ItemCount())), 0);
        }
        const int32_t names = c->Directory().ItemCount();
        const int32_t before = env.WriteCalls();
        if (diskFull)
          env.SetFailWritesAfter(n);
        else
          env.SetShortWrites(1, n);
        std::vector<uint8_t> want;
        try {
          want = op.run(*c);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "raised: " << e.what();
          want = old;
        }
        fired = env.WriteCalls() - before > n;
        env.Reset();
        c.reset();
        std::unique_ptr<TVSContainer> again;
        try {
          again = MakeContainer(Name(), 34, "pw", 4096, 8, &env);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "does not open: " << e.what();
          continue;
        }
        EXPECT_EQ(GetFile(*again, "keep"), keep);
        const auto got = GetFile(*again, "grow");
        EXPECT_TRUE(got == want || got == old) << "grow holds " << got.size() << " bytes";
        for (int32_t i = 2; i < names; ++i)
          EXPECT_TRUE(again->FileExists("fill" + std::to_string(i))) << i;
        PutFile(*again, "afterwards", Pattern(9000, 4));
        EXPECT_EQ(GetFile(*again, "afterwards"), Pattern(9000, 4));
      }
    }
  }
}

TEST_F(ContainerFaultTest, DiskFullWhenDirectoryNeedsAPage) {
  auto c = Fresh();
  int diskFull = 0;
  c->OnDiskFull = [&](TVSContainer*) { ++diskFull; };
  env.SetDiskFullAfter(0);
  int created = 0;
  while (created < 500 && c->FileCreate("n" + std::to_string(created)) >= 0) ++created;
  ASSERT_LT(created, 500);
  EXPECT_EQ(c->LastError(), errDiskFull);
  EXPECT_EQ(diskFull, 1);
  EXPECT_FALSE(c->ForceDirectories("\\dir"));
  EXPECT_EQ(c->LastError(), errDiskFull);
  EXPECT_FALSE(c->ForceDirectories("\\deep\\er\\path"));
  EXPECT_EQ(c->LastError(), errDiskFull);
  EXPECT_EQ(diskFull, 3);
  env.Reset();
  c.reset();
  c = MakeContainer(Name(), 34, "pw", 4096, 8, &env);
  EXPECT_EQ(GetFile(*c, "keep"), Pattern(10000, 1));
  for (int i = 0; i < created; ++i) EXPECT_TRUE(c->FileExists("n" + std::to_string(i)));
  EXPECT_GE(c->FileCreate("n" + std::to_string(created)), 0);
}

// Every write of a name that needs a new directory page fails in turn: the
// page taken for it is given back each time, and the name goes in at last.
TEST_F(ContainerFaultTest, FailedWriteGivesTheNewDirectoryPageBack) {
  auto c = Fresh();
  auto& dirm = c->Directory();
  while (dirm.ItemCount() % dirm.ElementsPerPage() != 0)
    ASSERT_GE(c->FileCreate("fill" + std::to_string(dirm.ItemCount())), 0);
  const int32_t dirPages = c->PageFile().Header().DirPageCount;
  auto freePages = [&] {
    std::vector<int32_t> pages;
    for (int32_t p = 1; p < c->PageFile().Header().TotalPages; ++p)
      if (c->FreeSpace().IsPageFree(p)) pages.push_back(p);
    return pages;
  };
  const auto before = freePages();
  ASSERT_FALSE(before.empty());  // the new page comes from the extents, not from growth
  int failures = 0;
  for (int32_t skip = 0; skip < 20; ++skip) {
    SCOPED_TRACE("writes before the failure: " + std::to_string(skip));
    env.SetShortWrites(1, skip);
    int32_t n = -1;
    bool raised = false;
    try {
      n = c->FileCreate("new");
    } catch (const std::exception&) {
      raised = true;  // the container header itself could not be written
    }
    env.Reset();
    if (n >= 0 || raised) break;
    ++failures;
    EXPECT_EQ(freePages(), before);
    EXPECT_EQ(c->PageFile().Header().DirPageCount, dirPages);
    EXPECT_FALSE(c->FileExists("new"));
  }
  EXPECT_GE(failures, 2);  // the link to the new page and the page itself
  if (!c->FileExists("new")) {
    ASSERT_GE(c->FileCreate("new"), 0);
  }
  EXPECT_EQ(c->PageFile().Header().DirPageCount, dirPages + 1);
  // Exactly one page went to the directory, whatever failed on the way.
  const auto after = freePages();
  EXPECT_EQ(after.size() + 1, before.size());
  EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
  c.reset();
  c = MakeContainer(Name(), 34, "pw", 4096, 8, &env);
  EXPECT_TRUE(c->FileExists("new"));
  EXPECT_EQ(GetFile(*c, "keep"), Pattern(10000, 1));
}

TEST_F(ContainerFaultTest, ReadOnlyMedium) {
  Fresh();
  env.SetReadOnly(true);
  EXPECT_THROW(MakeContainer(Name(), 34, "pw", 4096, 8, &env), platform::Exception);
  auto c = MakeContainer(Name(), 64, "pw", 4096, 8, &env);
  EXPECT_EQ(GetFile(*c, "keep"), Pattern(10000, 1));
  int32_t h = c->FileOpen("keep", 0);
  EXPECT_EQ(c->FileWrite(h, "x", 1), 0);
  EXPECT_EQ(c->LastError(), errReadOnly);
}

// A read the medium refuses delivers nothing and names the page layer's
// error; the next read, once the medium answers again, delivers the bytes.
TEST_F(ContainerFaultTest, FailedReadIsReported) {
  auto c = Fresh();
  const int32_t h = c->FileOpen("keep", 0);
  std::vector<uint8_t> out(5000);
  c->FileSeek(h, 3000, 0);
  env.SetFailReadsAfter(0);
  EXPECT_EQ(c->FileRead(h, out.data(), 5000), 0);
  EXPECT_EQ(c->LastError(), errReadPageHeader);
  env.Reset();
  EXPECT_EQ(c->FileRead(h, out.data(), 5000), 5000);
  EXPECT_EQ(c->LastError(), 0);
  const auto want = Pattern(10000, 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin() + 3000));
}

}  // namespace
}  // namespace dbengine
