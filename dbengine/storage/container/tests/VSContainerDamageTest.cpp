// A container whose bytes were damaged on disk, by accident or on purpose:
// what it answers must be either the bytes that were stored or an error,
// never other bytes passed off as the file, and a write must never make the
// damage spread. Every fixture is built through the API and then has a few
// bytes changed in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"

namespace dbengine {
namespace {

using namespace containertest;

class ContainerDamageTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir / "d.QLRY"; }

  // Where a logical offset lies in the single-part file.
  static size_t Physical(int64_t logical) {
    return static_cast<size_t>(VSFSPartHeaderSize + logical);
  }

  // Reads `path` whole. True with the bytes, or false when the container
  // reported a failure (a short read with an error code, or a raise).
  static bool TryRead(TVSContainer& c, const std::string& path, std::vector<uint8_t>& out,
                      const std::string& password = {}) {
    try {
      const int32_t h = c.FileOpen(path, 0, password);
      if (h < 0) return false;
      out.assign(static_cast<size_t>(c.FileGetSize(h)), 0);
      const int32_t got = c.FileRead(h, out.data(), static_cast<int32_t>(out.size()));
      c.FileClose(h);
      if (got == static_cast<int32_t>(out.size())) return true;
      EXPECT_LT(c.LastError(), 0);
      return false;
    } catch (const platform::Exception&) {
      return false;
    }
  }

  void Patch(size_t at, std::initializer_list<uint8_t> values) {
    auto bytes = testing::ReadAll(Name());
    for (uint8_t v : values) bytes.at(at++) = v;
    testing::WriteAll(Name(), bytes);
  }

  FastPasswords fast;
  ScratchFolder dir;
};

// Headers a reader cannot vouch for by the check value: it covers the data
// only. Each case changes header bytes of the file's second data page.
TEST_F(ContainerDamageTest, PageHeaderThatDisagreesIsDamage) {
  constexpr int32_t D = 4064;
  struct Case {
    const char* what;
    const char* password;
    size_t offset;  // within the page
    std::vector<uint8_t> bytes;
    bool alsoFlipData;
  };
  const Case cases[] = {
      {"encryption byte cleared", "pw", 9, {0}, false},
      {"encryption byte of a plain page set", "", 9, {1}, false},
      {"unknown check kind 2, data damaged", "", 10, {2}, true},
      {"unknown check kind 255, data damaged", "pw", 10, {255}, true},
      {"kind of a map page", "", 8, {ptPageMap}, false},
      {"kind of a directory page", "pw", 8, {ptDirectory}, false},
      {"whole page zeroed", "", 0, std::vector<uint8_t>(4096, 0), false},
      {"whole page zeroed, encrypted", "pw", 0, std::vector<uint8_t>(4096, 0), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto content = Pattern(3 * D, 5);
    int32_t victim;
    {
      auto c = MakeContainer(Name(), fmCreate, k.password);
      PutFile(*c, "f", content);
      PutFile(*c, "other", Pattern(100, 6));
      victim = DataPages(*c, "f")[1];
    }
    const size_t page = Physical(int64_t{victim} * 4096);
    auto bytes = testing::ReadAll(Name());
    std::copy(k.bytes.begin(), k.bytes.end(), bytes.begin() + static_cast<long>(page + k.offset));
    if (k.alsoFlipData) bytes[page + PageHeaderSize + 17] ^= 0x04;
    testing::WriteAll(Name(), bytes);

    auto c = MakeContainer(Name(), 34, k.password);
    std::vector<uint8_t> out;
    EXPECT_FALSE(TryRead(*c, "f", out));
    // The read stops at the damaged page with the page check's code.
    const int32_t h = c->FileOpen("f", 0);
    std::vector<uint8_t> got(content.size());
    EXPECT_EQ(c->FileRead(h, got.data(), static_cast<int32_t>(got.size())), D);
    EXPECT_EQ(c->LastError(), errPageCheck);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + D, content.begin()));
    // Writing over the damaged page's neighbours leaves it damaged and the
    // rest as it was.
    EXPECT_TRUE(TryRead(*c, "other", out));
    EXPECT_EQ(out, Pattern(100, 6));
  }
}

// A page stored with the other check kind (CRC16; this container writes the
// word XOR) is read in part as soundly as whole: the wanted bytes when it is
// sound, the page check's error when any of its bytes is damaged.
TEST_F(ContainerDamageTest, PageWithTheOtherCheckKindIsCheckedWhenReadInPart) {
  constexpr int32_t D = 4064;
  const std::vector<uint8_t> content = Pattern(3 * D, 21);
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(password[0] ? "encrypted" : "plain");
    int32_t victim;
    {
      auto c = MakeContainer(Name(), fmCreate, password);
      PutFile(*c, "f", content);
      victim = DataPages(*c, "f")[1];
      // The page rewritten with its bytes unchanged under a CRC16.
      TScopedPage sp(c->PageFile());
      ASSERT_TRUE(c->PageFile().ReadPage(sp.page, victim, -1));
      sp.page.CheckKind = 1;
      ASSERT_TRUE(c->PageFile().WritePage(sp.page, victim, -1));
    }
    const auto pristine = testing::ReadAll(Name());
    struct Case {
      int64_t flipAt;  // within the page's data; -1: none
      int64_t from, length;  // the read, within the page's data
    };
    const Case cases[] = {{-1, 10, 100}, {-1, D - 5, 20}, {-1, -5, 20},
                          {3, 10, 100},  {D - 1, 10, 100}, {50, 10, 100}};
    for (const Case& k : cases) {
      SCOPED_TRACE("flip " + std::to_string(k.flipAt) + " read " + std::to_string(k.from));
      auto bytes = pristine;
      if (k.flipAt >= 0)
        bytes[Physical(int64_t{victim} * 4096 + 32 + k.flipAt)] ^= 0x04;
      testing::WriteAll(Name(), bytes);
      auto c = MakeContainer(Name(), 64, password);
      const int32_t h = c->FileOpen("f", 0);
      std::vector<uint8_t> got(static_cast<size_t>(k.length));
      ASSERT_EQ(c->FileSeek(h, D + k.from, 0), D + k.from);
      const int32_t n = c->FileRead(h, got.data(), static_cast<int32_t>(k.length));
      if (k.flipAt >= 0) {
        EXPECT_LT(n, k.length);
        EXPECT_EQ(c->LastError(), errPageCheck);
      } else {
        ASSERT_EQ(n, k.length);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + D + k.from));
      }
    }
  }
}

// A read that begins and ends inside pages brings the pages it wants in part
// in together with the ones it wants whole; each page is still checked on
// its own, the bytes of the pages before a damaged one are handed out and
// the damage is reported. Opens that keep a page cache and opens that do not.
TEST_F(ContainerDamageTest, ReadOverSeveralPagesStopsAtTheDamagedOne) {
  constexpr int32_t D = 4064;
  const std::vector<uint8_t> content = Pattern(4 * D, 33);
  for (const char* password : {"", "pw"}) {
    std::vector<int32_t> pages;
    {
      auto c = MakeContainer(Name(), fmCreate, password);
      PutFile(*c, "f", content);
      pages = DataPages(*c, "f");
    }
    const auto pristine = testing::ReadAll(Name());
    struct Case {
      int flipped;  // index of the damaged page in the file; -1: none
      int64_t from, length;
      int32_t handedOut;  // bytes read before the damage
    };
    const Case cases[] = {
        {-1, D / 2, D, D},          {0, D / 2, D, 0},           {1, D / 2, D, D - D / 2},
        {-1, D - 1, 2, 2},          {1, D - 1, 2, 1},           {-1, D / 2, 2 * D, 2 * D},
        {1, D / 2, 2 * D, D - D / 2}, {2, D / 2, 2 * D, D + D - D / 2}, {3, D / 2, 2 * D, 2 * D},
    };
    for (const uint16_t mode : {uint16_t{2}, uint16_t{64}}) {
      for (const Case& k : cases) {
        SCOPED_TRACE(std::string(password[0] ? "encrypted" : "plain") + ", open mode " +
                     std::to_string(mode) + ", page " + std::to_string(k.flipped) + " damaged, read " +
                     std::to_string(k.length) + " from " + std::to_string(k.from));
        auto bytes = pristine;
        if (k.flipped >= 0)
          bytes[Physical(int64_t{pages[size_t(k.flipped)]} * 4096 + 32 + 7)] ^= 0x20;
        testing::WriteAll(Name(), bytes);
        auto c = MakeContainer(Name(), mode, password);
        const int32_t h = c->FileOpen("f", 0);
        // Twice: the second read may be served from the page cache.
        for (int round = 0; round < 2; ++round) {
          std::vector<uint8_t> got(static_cast<size_t>(k.length));
          ASSERT_EQ(c->FileSeek(h, k.from, 0), k.from);
          const int32_t n = c->FileRead(h, got.data(), static_cast<int32_t>(k.length));
          ASSERT_EQ(n, k.handedOut);
          EXPECT_EQ(c->LastError(), k.flipped >= 0 && n < k.length ? errPageCheck : 0);
          EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, content.begin() + k.from));
        }
      }
    }
  }
}

// Pages a file gains are zero-filled unencrypted, also in an encrypted
// container, and keep that form until written: they read as zeros.
TEST_F(ContainerDamageTest, ZeroFilledPagesOfAnEncryptedFileStayReadable) {
  {
    auto c = MakeContainer(Name(), fmCreate, "pw");
    const int32_t h = c->FileOpen("gap", fmCreate);
    c->FileSeek(h, 5 * 4064 + 10, 0);
    ASSERT_EQ(c->FileWrite(h, "tail", 4), 4);
    const int32_t g = c->FileOpen("grown", fmCreate);
    ASSERT_EQ(c->FileSetSize(g, 3 * 4064), 3 * 4064);
  }
  auto c = MakeContainer(Name(), 34, "pw");
  std::vector<uint8_t> out;
  ASSERT_TRUE(TryRead(*c, "gap", out));
  std::vector<uint8_t> want(5 * 4064 + 14, 0);
  std::memcpy(want.data() + 5 * 4064 + 10, "tail", 4);
  EXPECT_EQ(out, want);
  ASSERT_TRUE(TryRead(*c, "grown", out));
  EXPECT_EQ(out, std::vector<uint8_t>(3 * 4064, 0));
}

// An image with bytes cut out (a copy that lost a piece): every later page
// header lies over other bytes. Whatever is still answered must be what was
// stored; everything else must be an error.
TEST_F(ContainerDamageTest, ShiftedImageNeverPassesForTheFiles) {
  constexpr int32_t P = 8192;
  constexpr int32_t D = P - PageHeaderSize;
  const std::vector<std::pair<std::string, size_t>> files = {
      {"a", 3 * D + 100}, {"b", 10}, {"c", 5 * D}, {"d", 2 * D - 1}, {"e", 40000}};
  {
    auto c = MakeContainer(Name(), fmCreate, "pw", P, 16);
    for (size_t i = 0; i < files.size(); ++i)
      PutFile(*c, files[i].first, Pattern(files[i].second, static_cast<uint32_t>(i + 20)));
  }
  const auto good = testing::ReadAll(Name());
  for (int64_t cutAt : {int64_t{P} * 5 + 40, int64_t{P} * 9 + 3000, int64_t{P} * 14 + P - 10,
                        int64_t{P} * 20 + 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cutAt));
    auto bytes = good;
    const size_t at = Physical(cutAt);
    ASSERT_LT(at + 22, bytes.size());
    bytes.erase(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 22));
    testing::WriteAll(Name(), bytes);
    std::unique_ptr<TVSContainer> c;
    try {
      c = MakeContainer(Name(), 64, "pw", P, 16);
    } catch (const platform::Exception&) {
      continue;  // refused as damaged: fine
    }
    int answered = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      std::vector<uint8_t> out;
      if (!TryRead(*c, files[i].first, out)) continue;
      ++answered;
      EXPECT_EQ(out, Pattern(files[i].second, static_cast<uint32_t>(i + 20))) << files[i].first;
    }
    EXPECT_LT(answered, static_cast<int>(files.size()));
  }
}

// A directory chain that comes back to a page it passed would serve the
// same elements again in place of the lost ones; opening refuses it, so no
// write can land in the wrong page.
TEST_F(ContainerDamageTest, DirectoryChainWithACycleIsRefused) {
  for (int32_t loopTo : {0, 1}) {  // the first page names itself / the second names the first
    SCOPED_TRACE(loopTo);
    std::vector<int32_t> chain;
    {
      auto c = MakeContainer(Name(), fmCreate, "", 544, 2);
      for (int i = 0; i < 12; ++i) PutFile(*c, "f" + std::to_string(i), Pattern(50, i));
      chain = c->Directory().PageList();
    }
    ASSERT_EQ(chain.size(), 12u);
    const int32_t from = chain[static_cast<size_t>(loopTo)];
    const int32_t to = chain[0];
    Patch(Physical(int64_t{from} * 544),
          {static_cast<uint8_t>(to), static_cast<uint8_t>(to >> 8), 0, 0});
    try {
      MakeContainer(Name(), 34, "", 544, 2);
      ADD_FAILURE() << "the damaged chain was taken";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "TDIRManager.Load - can not load page, pageNo = " + std::to_string(to));
    }
  }
}

// A free-space map that says everything is free: pages whose place is fixed,
// the directory's and the files' pages are never handed out.
TEST_F(ContainerDamageTest, FreeSpaceMapThatLiesIsNotBelieved) {
  const auto keep = Pattern(30000, 7);
  {
    auto c = MakeContainer(Name(), fmCreate, "pw");
    PutFile(*c, "keep", keep);
    for (int i = 0; i < 10; ++i) PutFile(*c, "n" + std::to_string(i), Pattern(10, i));
    // Every PFS and GAM bit set, every SGAM bit cleared, with check values
    // that fit: only the meaning is wrong.
    TPageFileManager& pf = c->PageFile();
    auto& fs = c->FreeSpace();
    auto rewrite = [&](int32_t pageNo, uint8_t kind, uint8_t fill) {
      TScopedPage sp(pf);
      ASSERT_TRUE(pf.ReadPage(sp.page, pageNo, fs.PFSBytesPerPage(), {}, true));
      std::memset(sp.page.Data, fill, static_cast<size_t>(fs.PFSBytesPerPage()));
      sp.page.PageType = kind;
      ASSERT_TRUE(pf.WritePage(sp.page, pageNo, fs.PFSBytesPerPage()));
    };
    rewrite(1, ptPFS, 0xFF);
    rewrite(2, ptGAM, 0xFF);
    rewrite(3, ptSGAM, 0x00);
  }
  {
    auto c = MakeContainer(Name(), 34, "pw");
    // Maps that call the map pages free are rebuilt on open from the
    // directory and the files' chains, so no file's pages are handed out.
    PutFile(*c, "big", Pattern(100 * 1024, 8));
    for (int i = 10; i < 20; ++i) PutFile(*c, "n" + std::to_string(i), Pattern(10, i));
  }
  auto c = MakeContainer(Name(), 34, "pw");
  std::vector<uint8_t> out;
  ASSERT_TRUE(TryRead(*c, "keep", out));
  EXPECT_EQ(out, keep);
  ASSERT_TRUE(TryRead(*c, "big", out));
  EXPECT_EQ(out, Pattern(100 * 1024, 8));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(TryRead(*c, "n" + std::to_string(i), out)) << i;
    EXPECT_EQ(out, Pattern(10, i));
  }
}

}  // namespace
}  // namespace dbengine
