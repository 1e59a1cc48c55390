#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"

namespace dbengine {
namespace {

using testing::ReadAll;
using testing::TempFolder;

std::vector<int32_t> List(const TIntegerArray& a) {
  return std::vector<int32_t>(a.Data(), a.Data() + a.ItemCount());
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t p = from; p <= to; ++p) v.push_back(p);
  return v;
}

class FreeSpaceTest : public ::testing::Test {
 protected:
  void Make(int32_t pageSize = 4096, int32_t perExtent = 8, TVSFSEnv* env = nullptr) {
    FPageSize = pageSize;
    fsm.reset();
    file.reset();
    file = std::make_unique<TPageFileManager>(name, fmCreate, "", "", "", false, pageSize,
                                              perExtent, -1, env);
    fsm = std::make_unique<TFreeSpaceManager>(*file);
  }
  void Reopen(TVSFSEnv* env = nullptr) {
    fsm.reset();
    file.reset();
    file = std::make_unique<TPageFileManager>(name, 0x22, "", "", "", false, 4096, 8, -1, env);
    fsm = std::make_unique<TFreeSpaceManager>(*file);
  }
  std::vector<int32_t> Get(int32_t count, int32_t nearPage, bool uniform) {
    TIntegerArray out(0, 1, 100);
    EXPECT_TRUE(fsm->GetPages(count, nearPage, uniform, out));
    return List(out);
  }
  void Free(const std::vector<int32_t>& list) {
    TIntegerArray a(0, 1, 100);
    for (int32_t p : list) a.Append(p);
    fsm->FreePages(a);
  }
  // Page n's bytes as stored in the single-part file.
  std::vector<uint8_t> StoredPage(int32_t n) {
    const auto all = ReadAll(name);
    const size_t at = 280 + size_t(n) * FPageSize;
    return std::vector<uint8_t>(all.begin() + at, all.begin() + at + FPageSize);
  }
  // Free and mixed counts against the pages themselves: a wholly free extent
  // counts as free; a mixed (shared) extent is partly in use with room left,
  // and the mixed count is the number of such extents. Reloading keeps both.
  void ExpectCountsMatchBitmaps() {
    int64_t free = 0, mixed = 0;
    const int32_t perExtent = file->Header().PagesPerExtent;
    for (int64_t e = 0; e < fsm->ExtentCount(); ++e) {
      const int32_t first = 1 + int32_t(e) * perExtent;
      int32_t freePages = 0;
      for (int32_t p = first; p < first + perExtent; ++p) freePages += fsm->IsPageFree(p);
      if (freePages == perExtent) ++free;
      if (fsm->IsExtentMixed(e)) {
        ++mixed;
        EXPECT_GT(freePages, 0) << "full extent " << e << " still marked shared";
        EXPECT_LT(freePages, perExtent) << "free extent " << e << " still marked shared";
      }
    }
    EXPECT_FALSE(fsm->IsExtentMixed(-1));
    EXPECT_FALSE(fsm->IsExtentMixed(fsm->ExtentCount()));
    EXPECT_EQ(fsm->FreeExtentCount(), free);
    EXPECT_EQ(fsm->MixedExtentCount(), mixed);
    Reopen();
    EXPECT_EQ(fsm->FreeExtentCount(), free);
    EXPECT_EQ(fsm->MixedExtentCount(), mixed);
  }

  TempFolder dir;
  std::string name = dir / "fs.QLRY";
  int32_t FPageSize = 4096;
  std::unique_ptr<TPageFileManager> file;
  std::unique_ptr<TFreeSpaceManager> fsm;
};

struct GeometryCase {
  int32_t pageSize, perExtent;
  int32_t pfsBytes, extentsPerPFS, gamBytes, extentsPerGAM;
};

TEST_F(FreeSpaceTest, GeometryOfTheThreeContainerKinds) {
  const GeometryCase cases[] = {
      {544, 2, 512, 2048, 512, 4096},
      {4096, 8, 4064, 4064, 4064, 32512},
      {8192, 16, 8160, 4080, 8160, 65280},
  };
  for (const auto& c : cases) {
    Make(c.pageSize, c.perExtent);
    EXPECT_EQ(fsm->PFSBytesPerPage(), c.pfsBytes);
    EXPECT_EQ(fsm->ExtentsPerPFSPage(), c.extentsPerPFS);
    EXPECT_EQ(fsm->GAMBytesPerPage(), c.gamBytes);
    EXPECT_EQ(fsm->ExtentsPerGAMPage(), c.extentsPerGAM);
    EXPECT_EQ(fsm->ExtentCount(), 0);
  }
  // Extents that do not divide a page's bits cannot be laid out.
  EXPECT_THROW(Make(544, 3), platform::Exception);
}

TEST_F(FreeSpaceTest, FirstAllocationLaysOutTheMapPages) {
  Make();
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{4});
  EXPECT_EQ(file->Header().TotalPages, 9);
  EXPECT_EQ(file->Header().PFSPageCount, 1);
  EXPECT_EQ(file->Header().GAMPageCount, 1);
  EXPECT_EQ(fsm->ExtentCount(), 1);
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
  EXPECT_EQ(fsm->FreeExtentCount(), 0);
  EXPECT_EQ(List(fsm->PFSPages()), std::vector<int32_t>{1});
  EXPECT_EQ(List(fsm->GAMPages()), std::vector<int32_t>{2});
  fsm.reset();
  file.reset();

  // Byte-level: kinds, data sizes covered by the check, and the bitmaps.
  struct MapPage {
    int32_t page;
    uint8_t kind;
    uint8_t firstByte, fill;
  };
  const MapPage maps[] = {
      {1, ptPFS, 0xF0, 0xFF},   // pages 1..4 used
      {2, ptGAM, 0xFE, 0xFF},   // extent 0 not wholly free
      {3, ptSGAM, 0x01, 0x00},  // extent 0 mixed
  };
  for (const auto& m : maps) {
    const auto p = StoredPage(m.page);
    int32_t next;
    std::memcpy(&next, p.data(), 4);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(p[8], m.kind);
    EXPECT_EQ(p[9], 0);   // never encrypted
    EXPECT_EQ(p[10], 0);  // XOR check
    EXPECT_EQ(p[32], m.firstByte);
    EXPECT_TRUE(
        std::all_of(p.begin() + 33, p.begin() + 32 + 4064, [&](uint8_t b) { return b == m.fill; }));
    uint32_t x = 0;
    for (size_t at = 32; at < 32 + 4064; at += 4) {
      uint32_t w;
      std::memcpy(&w, p.data() + at, 4);
      x ^= w;
    }
    uint32_t stored;
    std::memcpy(&stored, p.data() + 4, 4);
    EXPECT_EQ(stored, x) << m.page;
  }
}

TEST_F(FreeSpaceTest, UniformRequestsTakeExtentsOfTheirOwn) {
  Make();
  Get(1, 1, false);
  EXPECT_EQ(Get(3, 1, true), (std::vector<int32_t>{9, 10, 11}));
  EXPECT_EQ(file->Header().TotalPages, 17);
  EXPECT_FALSE(fsm->IsPageFree(9));
  EXPECT_EQ(fsm->FreeExtentCount(), 0);
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
  // The file grows on in its own extent, next to its last page.
  EXPECT_EQ(Get(2, 12, true), (std::vector<int32_t>{12, 13}));
  // Small requests fill the shared extent and do not touch the uniform one.
  EXPECT_EQ(Get(4, 1, false), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(fsm->MixedExtentCount(), 0);
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{17});
  ExpectCountsMatchBitmaps();
}

TEST_F(FreeSpaceTest, FreedUniformExtentIsReused) {
  Make();
  Get(1, 1, false);
  const auto extent = Get(8, 1, true);
  EXPECT_EQ(extent, Range(9, 16));
  Free(extent);
  EXPECT_EQ(fsm->FreeExtentCount(), 1);
  EXPECT_EQ(fsm->GetFreePageCount(), 8 * 4064);
  EXPECT_EQ(Get(8, 1, true), Range(9, 16));
  EXPECT_EQ(file->Header().TotalPages, 17);
  ExpectCountsMatchBitmaps();
}

TEST_F(FreeSpaceTest, FreeingPagesOutsideTheFileChangesNothing) {
  Make();
  Get(1, 1, false);
  const auto before = ReadAll(name);
  Free({0, 9, 100, -5});
  EXPECT_EQ(ReadAll(name), before);
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
}

TEST_F(FreeSpaceTest, FreeingMapPagesOrFreePagesIsRefused) {
  Make();
  Get(2, 1, false);  // pages 4 and 5
  const auto before = ReadAll(name);
  for (const auto& bad : std::vector<std::vector<int32_t>>{{1}, {4, 2}, {3}, {4, 6}, {4, 4}}) {
    EXPECT_THROW(Free(bad), platform::Exception);
    EXPECT_EQ(ReadAll(name), before);
    EXPECT_FALSE(fsm->IsPageFree(4));
  }
  Free({4});
  EXPECT_THROW(Free({4}), platform::Exception);
}

TEST_F(FreeSpaceTest, RetakingTheFirstPageOfASharedExtentKeepsTheCounts) {
  Make();
  Get(5, 1, false);                                                // extent 0 full: pages 4..8
  EXPECT_EQ(Get(3, 9, false), (std::vector<int32_t>{9, 10, 11}));  // extent 1 shared
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
  Free({9});  // its first page, extent still shared
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
  EXPECT_EQ(fsm->FreeExtentCount(), 0);
  EXPECT_EQ(Get(1, 9, false), std::vector<int32_t>{9});
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
  EXPECT_EQ(fsm->FreeExtentCount(), 0);
  // A uniform request never lands in a shared extent, even near its pages.
  EXPECT_EQ(Get(1, 9, true), std::vector<int32_t>{17});
  // The shared extent still serves small requests.
  EXPECT_EQ(Get(5, 1, false), (std::vector<int32_t>{12, 13, 14, 15, 16}));
  EXPECT_EQ(fsm->MixedExtentCount(), 0);
  ExpectCountsMatchBitmaps();
}

TEST_F(FreeSpaceTest, CompactGeometryServesUniformRequests) {
  Make(544, 2);
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{4});  // SGAM page 3 spills into extent 1
  EXPECT_EQ(file->Header().TotalPages, 5);
  EXPECT_EQ(Get(4, 1, true), Range(5, 8));
  EXPECT_EQ(file->Header().TotalPages, 9);
  ExpectCountsMatchBitmaps();
}

TEST_F(FreeSpaceTest, ExtentWithANewPFSPageIsShared) {
  Make();
  Get(5, 1, false);  // extent 0 full
  const auto big = Get(4063 * 8, 9, true);
  ASSERT_EQ(big.size(), 4063u * 8);
  EXPECT_EQ(big.back(), 32512);
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{32514});
  EXPECT_EQ(List(fsm->PFSPages()), (std::vector<int32_t>{1, 32513}));
  EXPECT_EQ(file->Header().PFSPageCount, 2);
  EXPECT_EQ(file->Header().GAMPageCount, 1);
  EXPECT_TRUE(fsm->IsMapPage(32513));
  EXPECT_EQ(fsm->MixedExtentCount(), 1);
  Reopen();
  EXPECT_EQ(fsm->ExtentCount(), 4065);
  EXPECT_FALSE(fsm->IsPageFree(32514));
  EXPECT_TRUE(fsm->IsPageFree(32515));
}

TEST_F(FreeSpaceTest, DiskFullLeavesMapsAndHeaderAsTheyWere) {
  TFaultInjectingEnv env;
  Make(4096, 8, &env);
  Get(1, 1, false);
  const auto before = ReadAll(name);
  const int64_t free = fsm->FreeExtentCount(), mixed = fsm->MixedExtentCount();
  env.SetDiskFullAfter(4096);  // less than one extent
  TIntegerArray out(0, 1, 100);
  EXPECT_FALSE(fsm->GetPages(20, 1, true, out));
  EXPECT_EQ(out.ItemCount(), 0);
  EXPECT_EQ(fsm->FreeExtentCount(), free);
  EXPECT_EQ(fsm->MixedExtentCount(), mixed);
  EXPECT_EQ(fsm->ExtentCount(), 1);
  EXPECT_EQ(file->Header().TotalPages, 9);
  EXPECT_EQ(ReadAll(name), before);
  // Pages still free in the file are handed out without growth.
  EXPECT_EQ(Get(2, 1, false), (std::vector<int32_t>{5, 6}));
  env.Reset();
  Reopen();
  EXPECT_EQ(Get(20, 1, true), Range(9, 28));
  ExpectCountsMatchBitmaps();
}

// GAM and SGAM pages go out together; a failure names the page that was not
// stored whole.
TEST_F(FreeSpaceTest, FailedGAMPairWriteNamesThePageThatFailed) {
  struct Case {
    bool shortWrite;  // else the medium refuses the write
    const char* message;
  };
  const Case cases[] = {
      {true, "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = 2"},
      {false, "TFreeSpaceManager.SaveGAM - can not save page, pageNo = 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    TFaultInjectingEnv env;
    Make(4096, 8, &env);
    Get(1, 1, false);
    // A free extent inside the file, so that taking it needs no growth.
    const std::vector<int32_t> extent = Get(8, 1, true);
    TIntegerArray back(0, 1, 100);
    for (int32_t page : extent) back.Append(page);
    fsm->FreePages(back);
    const int64_t free = fsm->FreeExtentCount();
    ASSERT_EQ(free, 1);
    // A whole extent is taken: the GAM and SGAM pages change.
    if (k.shortWrite)
      env.SetShortWrites(1);
    else
      env.SetReadOnly(true);
    TIntegerArray out(0, 1, 100);
    try {
      fsm->GetPages(8, 1, true, out);
      ADD_FAILURE() << "no exception";
    } catch (const EFreeSpaceSaveError& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    env.Reset();
    EXPECT_EQ(fsm->FreeExtentCount(), free);
    ExpectCountsMatchBitmaps();
    fsm.reset();
    file.reset();
  }
}

TEST_F(FreeSpaceTest, FailedMapWriteRaisesAndTakesTheCallBack) {
  TFaultInjectingEnv env;
  Make(4096, 8, &env);
  Get(1, 1, false);
  env.SetShortWrites(1);
  TIntegerArray out(0, 1, 100);
  try {
    fsm->GetPages(1, 1, false, out);
    ADD_FAILURE() << "no exception";
  } catch (const EFreeSpaceSaveError& e) {
    EXPECT_STREQ(e.what(), "TFreeSpaceManager.SavePFS - can not save page, pageNo = 1");
  }
  EXPECT_TRUE(fsm->IsPageFree(5));
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{5});
  ExpectCountsMatchBitmaps();
}

// Callers tell a page that could not be written from structural damage.
TEST_F(FreeSpaceTest, WriteFailureOfSortsTheExceptions) {
  Make();
  auto raise = [](auto ex) { return [ex] { throw ex; }; };
  EXPECT_EQ(WriteFailureOf(*file, [] {}), 0);
  // The maps rolled back, which cleared the page layer's code.
  EXPECT_EQ(WriteFailureOf(*file, raise(EFreeSpaceSaveError("x"))), errWritePageData);
  EXPECT_THROW(WriteFailureOf(*file, raise(platform::Exception("damage"))), platform::Exception);
  // A page layer that holds an error names the failure.
  TFFPage page;
  EXPECT_FALSE(file->ReadPage(page, 1000000, 0));
  EXPECT_EQ(WriteFailureOf(*file, raise(platform::Exception("x"))), errReadPageHeader);
  EXPECT_EQ(WriteFailureOf(*file, raise(EFreeSpaceSaveError("x"))), errReadPageHeader);
}

TEST_F(FreeSpaceTest, ReadOnlyContainerRefusesAllocation) {
  Make();
  Get(1, 1, false);
  fsm.reset();
  file.reset();
  file = std::make_unique<TPageFileManager>(name, 0x40, "", "", "", false, 4096, 8, -1);
  fsm = std::make_unique<TFreeSpaceManager>(*file);
  TIntegerArray out(0, 1, 100);
  EXPECT_THROW(fsm->GetPages(1, 1, false, out), platform::Exception);
  EXPECT_THROW(Free({4}), platform::Exception);
}

TEST_F(FreeSpaceTest, DamagedMapPageIsReported) {
  Make();
  Get(1, 1, false);
  fsm.reset();
  file.reset();
  auto bytes = ReadAll(name);
  bytes[280 + 3 * 4096 + 40] ^= 0x10;  // inside the SGAM bitmap
  testing::WriteAll(name, bytes);
  try {
    Reopen();
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 2");
  }
}

// Map-page counts come from the header, whose check value cannot vouch for
// them; counts that put map pages past the end of the file are refused before
// anything is sized by them, naming the first page that is missing.
TEST_F(FreeSpaceTest, MapPageCountsBeyondTheFileAreRefused) {
  struct Forged {
    int32_t pfsCount, gamCount, totalPages;
    const char* error;
  };
  // One extent of 8 pages after the header page: 9 pages. A PFS page covers
  // 4064 extents (32512 pages), a GAM page 32512 extents (260096 pages).
  const Forged cases[] = {
      {2, 1, 9, "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 32513"},
      {300000, 1, 9, "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 32513"},
      {2000000000, 1, 9, "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 32513"},
      {1, 2, 9, "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 260098"},
      {1, 2000000000, 9, "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 260098"},
      {1, 1, 3, "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 2"},
      {1, 1, 2, "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2"},
  };
  Make();
  Get(1, 1, false);
  fsm.reset();
  ASSERT_EQ(file->Header().TotalPages, 9);
  const TSFHeader good = file->Header();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    file->Header() = good;
    file->Header().PFSPageCount = c.pfsCount;
    file->Header().GAMPageCount = c.gamCount;
    file->Header().TotalPages = c.totalPages;
    try {
      TFreeSpaceManager loaded(*file);
      ADD_FAILURE() << "loaded";
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // Through a stored header too: the forged count survives the header check.
  file->Header() = good;
  file->Header().PFSPageCount = 2000000000;
  file->SaveSFHeader();
  file.reset();
  try {
    Reopen();
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 32513");
  }
}

class FreeSpaceModelTest : public FreeSpaceTest,
                           public ::testing::WithParamInterface<std::pair<int32_t, int32_t>> {};

// Random allocations and releases against a model of the pages in use: no
// page is handed out twice, map pages never, and what reloads from disk is
// what was in memory.
TEST_P(FreeSpaceModelTest, AllocationsMatchAModel) {
  const auto [pageSize, perExtent] = GetParam();
  Make(pageSize, perExtent);
  std::mt19937 rng(pageSize * 31 + perExtent);
  std::vector<std::vector<int32_t>> files(6);
  std::set<int32_t> used;
  for (int step = 0; step < 300; ++step) {
    auto& f = files[rng() % files.size()];
    if (rng() % 3 != 0 || f.empty()) {
      const int32_t count = 1 + int32_t(rng() % (rng() % 4 == 0 ? 3 * perExtent : 3));
      const bool uniform = int32_t(f.size()) + count > perExtent;
      const int32_t nearPage = f.empty() ? 1 : f.back() + 1;
      for (int32_t p : Get(count, nearPage, uniform)) {
        ASSERT_TRUE(used.insert(p).second) << "page " << p << " handed out twice";
        ASSERT_FALSE(fsm->IsMapPage(p));
        ASSERT_LT(p, file->Header().TotalPages);
        f.push_back(p);
      }
    } else {
      const size_t keep = rng() % f.size();
      std::vector<int32_t> gone(f.begin() + keep, f.end());
      f.resize(keep);
      Free(gone);
      for (int32_t p : gone) used.erase(p);
    }
    if (step % 50 == 49) {
      ExpectCountsMatchBitmaps();
      for (int32_t p = 1; p < file->Header().TotalPages; ++p)
        ASSERT_EQ(fsm->IsPageFree(p), !used.count(p) && !fsm->IsMapPage(p)) << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, FreeSpaceModelTest,
                         ::testing::Values(std::make_pair(544, 1), std::make_pair(544, 2),
                                           std::make_pair(4096, 8), std::make_pair(8192, 16)));

}  // namespace
}  // namespace dbengine
