/*
 * Exercises TPageFileManager across the container's life. It covers geometry checks at create, the
 * byte layout of the header and its XOR check word, and the refusal of damaged or impossible
 * headers. It round-trips pages with and without encryption, runs of pages, and growth under disk
 * faults. It also covers read-only and sharing modes, renaming, and loading a stream image.
 * Failures split into two kinds: some are reported through a false result plus LastError, others
 * raise platform::Exception. The fixture creates or opens one file in a temporary folder. Tests
 * that need faults pass a TFaultInjectingEnv to the constructor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"

namespace dbengine {
namespace {

using testing::FileSize;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

constexpr uint16_t fmReadOnly = 0x40;   // read-only, shared
constexpr uint16_t fmReadWrite = 0x22;  // read-write, deny write

// Copies 4 bytes at offset at into a host-order word through memcpy, so the offset needs no
// alignment. The caller must keep at + 4 within the vector.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class PageFileManagerTest : public ::testing::Test {
 protected:
  // The password check delay is set to 0 for each test and set back to 256 afterwards, so the
  // change does not outlive the fixture.
  void SetUp() override { SetPasswordCheckDelay(0); }
  void TearDown() override { SetPasswordCheckDelay(256); }

  // Create makes a new file with the given password and geometry. Open always passes 4096 and 8,
  // and the tests that reopen files of other geometries still read back what they wrote.
  std::unique_ptr<TPageFileManager> Create(const std::string& password = {},
                                           int32_t pageSize = 4096, int32_t perExtent = 8,
                                           TVSFSEnv* env = nullptr) {
    return std::make_unique<TPageFileManager>(name, fmCreate, password, "", "", false, pageSize,
                                              perExtent, -1, env);
  }
  std::unique_ptr<TPageFileManager> Open(uint16_t mode, const std::string& password = {},
                                         TVSFSEnv* env = nullptr) {
    return std::make_unique<TPageFileManager>(name, mode, password, "", "", false, 4096, 8, -1,
                                              env);
  }

  TempFolder dir;
  // RenamedOpenContainerReadsAndGrows reassigns name, so a later Open targets the moved file.
  std::string name = dir / "lib.QLRY";
};

TEST_F(PageFileManagerTest, GeometryLimits) {
  try {
    // 543 is one byte below the 544 minimum named in the message.
    Create({}, 543);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TPageFileManager.Create - page size should be >= 544bytes .");
  }
  try {
    Create({}, 4096, 0);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TPageFileManager.Create - extent page count should be >= 1 Page.");
  }
  // A 544-byte page carries 512 data bytes, which leaves 32 bytes of page header. Page data also
  // starts at offset 32 in the round-trip test.
  EXPECT_EQ(Create({}, 544, 2)->PageDataSize(), 512);
}

struct Geometry {
  int32_t pageSize, perExtent;
};

void PrintTo(const Geometry& g, std::ostream* os) {
  *os << g.pageSize << "-byte pages, " << g.perExtent << " per extent";
}

class PageFileHeaderTest : public PageFileManagerTest,
                           public ::testing::WithParamInterface<Geometry> {};

TEST_P(PageFileHeaderTest, CreateWritesTheHeaderByteForByte) {
  const auto g = GetParam();
  Create({}, g.pageSize, g.perExtent).reset();
  const auto b = ReadAll(name);
  // Page 0 holds the container header. Right after create, only its 256 header bytes follow the
  // 280-byte part header on disk.
  ASSERT_EQ(b.size(), 280u + 256u);  // part header + container header
  const std::vector<uint8_t> h(b.begin() + 280, b.end());
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "VZCTSIGN");
  EXPECT_EQ(Word(h, 12), 0x40070A3Du);
  EXPECT_EQ(Word(h, 16), uint32_t(g.pageSize));
  EXPECT_EQ(Word(h, 20), uint32_t(g.perExtent));
  EXPECT_EQ(Word(h, 24), 1u);  // first extent page
  // Offset 40 is the first directory page and 44 the element count, as the impossible-geometry
  // cases show. Both are zero in a new file.
  for (size_t at : {28, 32, 36, 40, 44}) EXPECT_EQ(Word(h, at), 0u) << at;
  EXPECT_EQ(Word(h, 48), 1u);  // total pages
  EXPECT_TRUE(std::all_of(h.begin() + 52, h.end(), [](uint8_t v) { return v == 0; }));
  uint32_t x = 0;
  // The check word at offset 8 is the XOR of the 61 words from offset 12 up to 255. For example,
  // if every word but one were zero and that one held 4096, the check word would be 4096.
  for (size_t at = 12; at < 256; at += 4) x ^= Word(h, at);
  EXPECT_EQ(Word(h, 8), x);
}

INSTANTIATE_TEST_SUITE_P(Geometries, PageFileHeaderTest,
                         ::testing::Values(Geometry{544, 2}, Geometry{4096, 8},
                                           Geometry{8192, 16}));

TEST_F(PageFileManagerTest, EncryptedHeaderCarriesFlagAndPasswordHeader) {
  Create("secret").reset();
  const auto b = ReadAll(name);
  // Byte 224 of the container header is the encryption flag. Bytes 52 to 83 hold the password
  // header, which is not all zero once a password is given.
  EXPECT_EQ(b[280 + 224], 1);
  EXPECT_FALSE(
      std::all_of(b.begin() + 280 + 52, b.begin() + 280 + 84, [](uint8_t v) { return v == 0; }));
  auto p = Open(fmReadOnly, "secret");
  std::string key;
  // CheckPassword derives key from the stored password header. The container opened with the same
  // password must hold that key as its page key.
  ASSERT_TRUE(CheckPassword(p->Header().PasswordHeader, "secret", key));
  EXPECT_EQ(p->PageKey(), key);
}

TEST_F(PageFileManagerTest, AnyDamagedHeaderByteIsRefused) {
  Create().reset();
  const auto good = ReadAll(name);
  // Offsets 0 and 7 are the first and last signature bytes. Offsets 8 to 11 hold the check word
  // itself and are not flipped. Flipping the low bit of any word in 12 to 255 changes the XOR, so
  // every case must fail with the same message.
  std::vector<size_t> offsets = {0, 7};
  for (size_t at = 12; at < 256; ++at) offsets.push_back(at);
  for (size_t at : offsets) {
    auto bad = good;
    bad[280 + at] ^= 0x01;
    WriteAll(name, bad);
    try {
      Open(fmReadOnly);
      ADD_FAILURE() << "offset " << at;
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), "TVSContainer.LoadHeader - Invalid VSFS file, header is corrupted.")
          << at;
    }
  }
}

TEST_F(PageFileManagerTest, ConsistentButImpossibleGeometryIsRefused) {
  Create().reset();
  const auto good = ReadAll(name);
  const std::pair<size_t, int32_t> cases[] = {
      {16, 100},  // page size below the minimum
      {20, 0},    // no pages per extent
      {24, 2},    // extent area not at page 1
      {44, 5},    // elements without directory pages
      {40, 7},    // first directory page beyond the file
  };
  // The check word is recomputed after each change, so the header passes the XOR check and only
  // the geometry rules can refuse it.
  for (auto [at, value] : cases) {
    auto bad = good;
    std::memcpy(bad.data() + 280 + at, &value, 4);
    uint32_t x = 0;
    for (size_t w = 12; w < 256; w += 4) x ^= Word(bad, 280 + w);
    std::memcpy(bad.data() + 280 + 8, &x, 4);
    WriteAll(name, bad);
    EXPECT_THROW(Open(fmReadOnly), platform::Exception) << at;
  }
}

TEST_F(PageFileManagerTest, MissingFileAndNonContainer) {
  try {
    Open(fmReadOnly);
    FAIL();
  } catch (const platform::Exception& e) {
    // The missing-file message quotes the full path, while the bad-header message below names only
    // the file.
    EXPECT_EQ(std::string(e.what()), "File '" + name + "' not found");
  }
  // 100 bytes of filler cover neither the part header nor the container header.
  WriteAll(name, std::vector<uint8_t>(100, 'x'));
  try {
    Open(fmReadOnly);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "File lib.QLRY has corrupted header.");
  }
}

struct PageCase {
  uint8_t encryption;
  std::string password;  // container password
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << "encryption " << int(c.encryption)
      << (c.password.empty() ? ", no password" : ", password");
}

class PageRoundTripTest : public PageFileManagerTest,
                          public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageRoundTripTest, WrittenPagesReadBackAndCarryTheirCheck) {
  const auto c = GetParam();
  auto p = Create(c.password);
  ASSERT_TRUE(p->AppendPages(3));
  TFFPage page;
  p->AllocPageBuffer(page);
  std::vector<uint8_t> plain(p->PageDataSize());
  // The data bytes are i * 13 + 1 mod 256, for example 1, 14, 27.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 1);
  std::memcpy(page.Data, plain.data(), plain.size());
  page.PageType = ptData;
  page.Encryption = c.encryption;
  page.NextPage = 77;
  // A data size of -1 writes the whole data area, since the stored bytes are compared over all of
  // PageDataSize.
  ASSERT_TRUE(p->WritePage(page, 2, -1));
  EXPECT_EQ(p->LastError(), 0);
  // The caller's buffer now holds the stored bytes.
  const std::vector<uint8_t> stored(page.Data, page.Data + p->PageDataSize());
  // With encryption 0 the buffer stays plain even when the container has a password. Encryption 1
  // codes it in place.
  EXPECT_EQ(stored == plain, c.encryption == 0);
  // The check value is the CRC of the stored bytes, which are the coded ones when encrypted, with
  // start value 0.
  EXPECT_EQ(page.CheckValue, CountCRC(stored.data(), p->PageDataSize(), 0));
  TPageFileManager::FreePageBuffer(page);
  p.reset();

  const auto file = ReadAll(name);
  // Page n starts at 280 + n * 4096, so page 2 starts at 8472. In the page header, NextPage is at
  // 0, the type at 8, the encryption at 9 and the check kind at 10, and the data starts at 32.
  const size_t at = 280 + 2 * 4096;
  EXPECT_EQ(Word(file, at), 77u);
  EXPECT_EQ(file[at + 8], ptData);
  EXPECT_EQ(file[at + 9], c.encryption);
  EXPECT_EQ(file[at + 10], 0);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), file.begin() + at + 32));

  auto q = Open(fmReadOnly, c.password);
  TFFPage back;
  q->AllocPageBuffer(back);
  ASSERT_TRUE(q->ReadPage(back, 2, -1));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.Data));
  EXPECT_EQ(back.NextPage, 77);
  // With the last argument true, ReadPage returns the stored bytes without decoding them.
  ASSERT_TRUE(q->ReadPage(back, 2, -1, {}, true));
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), back.Data));
  TPageFileManager::FreePageBuffer(back);
}

INSTANTIATE_TEST_SUITE_P(Encryption, PageRoundTripTest,
                         ::testing::Values(PageCase{0, ""}, PageCase{0, "secret"},
                                           PageCase{1, "secret"}));

TEST_F(PageFileManagerTest, PageWithItsOwnKeyPhrase) {
  auto p = Create();
  ASSERT_TRUE(p->AppendPages(1));
  TFFPage page;
  p->AllocPageBuffer(page);
  std::memcpy(page.Data, "inner file data", 15);
  page.Encryption = 1;
  const std::string fileKey("0123456789abcdef0123456789abcdef\0", 33);
  // The explicit phrase codes the page even though the container has no password. 600 is the data
  // size.
  ASSERT_TRUE(p->WritePage(page, 1, 600, fileKey));
  ASSERT_TRUE(p->ReadPage(page, 1, 600, fileKey));
  EXPECT_EQ(std::memcmp(page.Data, "inner file data", 15), 0);
  // An encrypted page without any key phrase cannot be written.
  EXPECT_FALSE(p->WritePage(page, 1, 600));
  EXPECT_EQ(p->LastError(), errEncrypt);
  TPageFileManager::FreePageBuffer(page);
}

TEST_F(PageFileManagerTest, ReadFailuresAreReportedNotRaised) {
  auto p = Create();
  ASSERT_TRUE(p->AppendPages(2));
  TScopedPage scoped(*p);
  TFFPage& page = scoped.page;
  page.PageType = ptData;
  for (int i = 0; i < p->PageDataSize(); ++i) page.Data[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(p->WritePage(page, 1, -1));
  // Beyond the end of the file.
  EXPECT_FALSE(p->ReadPage(page, 9, -1));
  EXPECT_EQ(p->LastError(), errReadPageHeader);
  // The header alone needs no buffer.
  EXPECT_TRUE(p->ReadPage(page, 1, 0));
  TFFPage noData;
  // A page with no allocated buffer raises, unlike the reported failures above.
  EXPECT_THROW(p->ReadPage(noData, 1, -1), platform::Exception);
  p.reset();

  struct Damage {
    size_t offset;  // within page 1
    uint8_t value;
    int32_t error;
  };
  const auto good = ReadAll(name);
  const Damage cases[] = {
      {32 + 100, 0x55, errPageCheck},  // a data byte
      {9, 2, errDecrypt},              // an unknown encryption
      {10, 1, errPageCheck},           // CRC16 asked for, XOR stored
      {10, 9, errPageCheck},           // no such check kind: damage, not "no check"
      {10, 0xFF, errPageCheck},
  };
  // No case has error 0, so every ReadPage must return false and set the listed code.
  for (const auto& d : cases) {
    auto bad = good;
    // Page 1 begins at 280 + 4096. Offsets 9 and 10 are its encryption and check-kind bytes.
    bad[280 + 4096 + d.offset] = d.value;
    WriteAll(name, bad);
    auto q = Open(fmReadOnly);
    TFFPage back;
    q->AllocPageBuffer(back);
    EXPECT_EQ(q->ReadPage(back, 1, -1), d.error == 0) << d.offset;
    EXPECT_EQ(q->LastError(), d.error) << d.offset;
    TPageFileManager::FreePageBuffer(back);
  }
}

TEST_F(PageFileManagerTest, WriteRefusesUnknownEncryptionAndPagesOutsideTheFile) {
  auto p = Create();
  ASSERT_TRUE(p->AppendPages(1));
  TFFPage page;
  p->AllocPageBuffer(page);
  page.Encryption = 2;
  // These failures raise instead of reporting. Only pages 0 and 1 exist, so page 2 lies past the
  // end, and page 0 is the header page.
  EXPECT_THROW(p->WritePage(page, 1, -1), platform::Exception);
  page.Encryption = 0;
  EXPECT_THROW(p->WritePage(page, 2, -1), platform::Exception);
  EXPECT_THROW(p->WritePage(page, 0, -1), platform::Exception);
  EXPECT_THROW(p->WritePage(page, -1, -1), platform::Exception);
  EXPECT_THROW(p->ReadPage(page, -1, -1), platform::Exception);
  EXPECT_THROW(p->AppendPages(-1), platform::Exception);
  TPageFileManager::FreePageBuffer(page);
}

TEST_F(PageFileManagerTest, ReadOnlyContainerNeverWrites) {
  Create().reset();
  {
    auto p = Open(fmReadWrite);
    ASSERT_TRUE(p->AppendPages(2));
  }
  const auto before = ReadAll(name);
  const auto stamp = std::filesystem::last_write_time(name);
  auto p = Open(fmReadOnly);
  EXPECT_TRUE(p->ReadOnly());
  // The header is changed in memory and saved on a read-only open. The byte and timestamp checks
  // below prove that nothing reached the disk.
  p->Header().DirElementCount = 5;
  p->SaveSFHeader();
  TScopedPage page(*p);
  page.page.Data[0] = 0x77;
  for (int32_t dataSize : {-1, 0, 100}) {
    // Every data size, the header-only 0 included, fails with errWritePageHeader.
    EXPECT_FALSE(p->WritePage(page.page, 1, dataSize)) << dataSize;
    EXPECT_EQ(p->LastError(), errWritePageHeader) << dataSize;
  }
  EXPECT_EQ(page.page.Data[0], 0x77);  // nothing encrypted in place either
  // A read afterwards clears the code and sees the page as it was.
  EXPECT_TRUE(p->ReadPage(page.page, 1, 0));
  EXPECT_EQ(p->LastError(), 0);
  EXPECT_THROW(p->AppendPages(1), platform::Exception);
  p.reset();
  EXPECT_EQ(ReadAll(name), before);
  EXPECT_EQ(std::filesystem::last_write_time(name), stamp);
}

TEST_F(PageFileManagerTest, FailedGrowthKeepsTheHeaderAndTheContainerOpens) {
  TFaultInjectingEnv env;
  auto p = Create({}, 4096, 8, &env);
  ASSERT_TRUE(p->AppendPages(2));
  // The disk may grow by only 4096 bytes more, so appending four pages fails. TotalPages stays at
  // 3, page 0 plus the two appended, and the physical size, which leaves out the 280-byte part
  // header, is back to three whole pages.
  env.SetDiskFullAfter(4096);
  EXPECT_FALSE(p->AppendPages(4));
  EXPECT_EQ(p->Header().TotalPages, 3);
  env.SetDiskFullAfter(-1);
  p.reset();
  auto q = Open(fmReadOnly);
  EXPECT_EQ(q->Header().TotalPages, 3);
  EXPECT_EQ(q->PhysicalFile().GetSize(), 3 * 4096);
}

TEST_F(PageFileManagerTest, ShortWritesAreReported) {
  TFaultInjectingEnv env;
  auto p = Create({}, 4096, 8, &env);
  ASSERT_TRUE(p->AppendPages(1));
  TFFPage page;
  p->AllocPageBuffer(page);
  // The fault lets half of each transfer through.
  env.SetShortWrites(1);
  EXPECT_FALSE(p->WritePage(page, 1, 0));
  EXPECT_EQ(p->LastError(), errWritePageHeader);
  // The fault is set again before the second write. The third write runs without it, succeeds and
  // clears LastError.
  env.SetShortWrites(1);
  EXPECT_FALSE(p->WritePage(page, 1, -1));
  EXPECT_EQ(p->LastError(), errWritePageData);
  EXPECT_TRUE(p->WritePage(page, 1, -1));
  EXPECT_EQ(p->LastError(), 0);
  env.SetReadOnly(true);
  // A header save on a read-only environment raises EStreamError, while page writes report their
  // failure.
  EXPECT_THROW(p->SaveSFHeader(), platform::EStreamError);
  TPageFileManager::FreePageBuffer(page);
}

// A run of pages written in one transfer stores the same bytes as the pages
// written one by one: pages 1-3 as a run, the same pages again as 4-6 singly.
TEST_P(PageRoundTripTest, PageRunStoresWhatSinglePagesStore) {
  const auto c = GetParam();
  {
    auto p = Create(c.password);
    ASSERT_TRUE(p->AppendPages(6));
    const int32_t D = p->PageDataSize();
    // Pass 0 writes pages 4 to 6 one by one, and pass 1 writes pages 1 to 3 as a run. The data is
    // rebuilt each pass because encryption codes the buffers in place.
    for (int runWrite = 0; runWrite < 2; ++runWrite) {
      std::vector<uint8_t> data(static_cast<size_t>(3 * D));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 5);
      TFFPage pages[3];
      for (int k = 0; k < 3; ++k) {
        pages[k].Data = data.data() + k * D;
        // Types ptGAM to ptGAM + 2 and next pages 10 to 12 make every page header different.
        pages[k].PageType = static_cast<uint8_t>(ptGAM + k);
        pages[k].Encryption = c.encryption;
        pages[k].NextPage = 10 + k;
      }
      if (runWrite) {
        EXPECT_EQ(p->WritePageRun(pages, 3, 1), 3);
      } else {
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(p->WritePage(pages[k], 4 + k, -1));
      }
      EXPECT_EQ(p->LastError(), 0);
    }
  }
  const auto file = ReadAll(name);
  // Page 0 plus six appended pages make seven pages after the part header.
  ASSERT_EQ(file.size(), 280u + 7 * 4096);
  // Pages 1 to 3 must match pages 4 to 6 byte for byte, headers and checks included.
  EXPECT_TRUE(std::equal(file.begin() + 280 + 4096, file.begin() + 280 + 4 * 4096,
                         file.begin() + 280 + 4 * 4096));
}

TEST_F(PageFileManagerTest, PageRunReportsThePagesStoredWhole) {
  TFaultInjectingEnv env;
  auto p = Create({}, 4096, 8, &env);
  ASSERT_TRUE(p->AppendPages(3));
  std::vector<uint8_t> data(static_cast<size_t>(2 * p->PageDataSize()), 7);
  TFFPage pages[2];
  pages[0].Data = data.data();
  pages[1].Data = data.data() + p->PageDataSize();
  struct Case {
    int64_t budget;  // bytes the disk may still grow by: the run ends the file
    int32_t stored;
    int32_t error;
  };
  // The run covers pages 2 and 3, the last two of the file; cutting the file
  // back before each case makes the run grow it again.
  const Case cases[] = {
      {10, 0, errWritePageHeader},
      {100, 0, errWritePageData},
      {4096 + 20, 1, errWritePageHeader},
      {4096 + 200, 1, errWritePageData},
      {-1, 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.budget);
    // Cuts the physical file back to pages 0 and 1, so the run at page 2 must grow it again.
    p->PhysicalFile().SetSize(2 * 4096);
    env.SetDiskFullAfter(k.budget);
    EXPECT_EQ(p->WritePageRun(pages, 2, 2), k.stored);
    EXPECT_EQ(p->LastError(), k.error);
    env.Reset();
  }
  // A run starting at page 3 would reach page 4, past the four existing pages. Start 0 is the
  // header page.
  EXPECT_THROW(p->WritePageRun(pages, 2, 3), platform::Exception);
  EXPECT_THROW(p->WritePageRun(pages, 2, 0), platform::Exception);
  p.reset();
  auto r = Open(fmReadOnly, {}, &env);
  // On a read-only open the run stores no page and reports errWritePageHeader.
  EXPECT_EQ(r->WritePageRun(pages, 2, 1), 0);
  EXPECT_EQ(r->LastError(), errWritePageHeader);
}

TEST_F(PageFileManagerTest, DeletePagesFromEOF) {
  auto p = Create();
  ASSERT_TRUE(p->AppendPages(3));
  // Page 0 plus three appended pages make four. Deleting one leaves 3 * 4096 bytes, and asking for
  // 4 afterwards raises.
  p->DeletePagesFromEOF(1);
  EXPECT_EQ(p->PhysicalFile().GetSize(), 3 * 4096);
  try {
    p->DeletePagesFromEOF(4);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "TPageFileManager.DeletePagesFromEOF - attempt to delete more pages than exists.");
  }
}

TEST_F(PageFileManagerTest, StreamImageLoadsIntoAnotherContainer) {
  auto p = Create("secret");
  ASSERT_TRUE(p->AppendPages(1));
  TFFPage page;
  p->AllocPageBuffer(page);
  std::memcpy(page.Data, "payload", 7);
  page.Encryption = 1;
  ASSERT_TRUE(p->WritePage(page, 1, -1));
  std::stringstream image;
  p->PhysicalFile().SaveToStream(image);
  p.reset();

  const std::string other = dir / "other.QLRY";
  // The new container takes its pages from the image. The same password is needed to read page 1
  // back, because that page was encrypted.
  TPageFileManager q(other, fmCreate, "secret", "", "", true, 4096, 8, -1);
  q.LoadFromStream(image);
  // The image held the header page and one data page.
  EXPECT_EQ(q.Header().TotalPages, 2);
  ASSERT_TRUE(q.ReadPage(page, 1, -1));
  EXPECT_EQ(std::memcmp(page.Data, "payload", 7), 0);
  TPageFileManager::FreePageBuffer(page);
  EXPECT_GT(q.DiskFree(), 0);
}

TEST_F(PageFileManagerTest, DiskFreeAndInMemory) {
  auto p = Create();
  EXPECT_GT(p->DiskFree(), 0);
  p->SetInMemory(true);
  EXPECT_TRUE(p->InMemory());
  ASSERT_TRUE(p->AppendPages(1));
  p->SetInMemory(false);
  p.reset();
  // The page appended in memory reaches the disk once in-memory mode is switched off, giving the
  // part header plus two pages.
  EXPECT_EQ(FileSize(name), 280 + 2 * 4096);
}

TEST_F(PageFileManagerTest, SharingRulesBetweenTwoOpens) {
  constexpr uint16_t fmExclusiveWrite = 0x12;  // read-write, deny all
  constexpr uint16_t fmExclusiveRead = 0x10;   // read-only, deny all
  constexpr uint16_t fmSharedWrite = 0x42;     // read-write, deny none
  struct Pair {
    uint16_t first, second;
    bool secondOpens;
  };
  const Pair cases[] = {
      {fmReadWrite, fmReadOnly, true},  // readers get in beside the writer
      {fmReadOnly, fmReadWrite, true},  // and the writer beside readers
      {fmReadOnly, fmReadOnly, true},
      {fmReadWrite, fmReadWrite, false},  // two writers refuse each other
      {fmReadWrite, fmSharedWrite, false},
      {fmSharedWrite, fmReadWrite, false},
      {fmExclusiveWrite, fmReadOnly, false},  // exclusive refuses everybody
      {fmExclusiveRead, fmReadOnly, false},
      {fmReadOnly, fmExclusiveWrite, false},  // and is refused by anybody
      {fmReadWrite, fmExclusiveRead, false},
  };
  Create().reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
    // first is destroyed at the end of each iteration, so no open carries over into the next case.
    auto first = Open(c.first);
    if (c.secondOpens) {
      auto second = Open(c.second);
      EXPECT_EQ(second->Header().TotalPages, first->Header().TotalPages);
    } else {
      EXPECT_THROW(Open(c.second), platform::Exception);
    }
  }
  // Refusals leave no lock behind: a writer opens once the others are gone.
  EXPECT_NO_THROW(Open(fmReadWrite));
}

TEST_F(PageFileManagerTest, RenamedOpenContainerReadsAndGrows) {
  auto p = Create();
  ASSERT_TRUE(p->AppendPages(1));
  TScopedPage out(*p);
  out.page.PageType = ptData;
  out.page.Data[3] = 0x33;
  ASSERT_TRUE(p->WritePage(out.page, 1, -1));
  const std::string moved = dir / "moved.QLRY";
  // The open handle keeps working after the rename: the file can still be read and grown, and the
  // old name is gone.
  ASSERT_TRUE(p->RenameFile(moved));
  EXPECT_EQ(p->FileName(), moved);
  TScopedPage in(*p);
  ASSERT_TRUE(p->ReadPage(in.page, 1, -1));
  EXPECT_EQ(in.page.Data[3], 0x33);
  ASSERT_TRUE(p->AppendPages(1));
  out.page.Data[3] = 0x44;
  ASSERT_TRUE(p->WritePage(out.page, 2, -1));
  p.reset();
  EXPECT_FALSE(std::filesystem::exists(name));
  name = moved;
  auto q = Open(fmReadOnly);
  EXPECT_EQ(q->Header().TotalPages, 3);
  TScopedPage again(*q);
  ASSERT_TRUE(q->ReadPage(again.page, 2, -1));
  EXPECT_EQ(again.page.Data[3], 0x44);
}

TEST_F(PageFileManagerTest, ReaderSeesPagesAWriterWrote) {
  auto writer = Create();
  writer.reset();
  writer = Open(fmReadWrite);
  ASSERT_TRUE(writer->AppendPages(1));
  TScopedPage out(*writer);
  out.page.PageType = ptData;
  out.page.Data[7] = 0x5A;
  ASSERT_TRUE(writer->WritePage(out.page, 1, -1));
  // The flush comes before the second open, which then reads the page the writer stored.
  writer->FlushFileBuffers();
  auto reader = Open(fmReadOnly);
  TScopedPage in(*reader);
  ASSERT_TRUE(reader->ReadPage(in.page, 1, -1));
  EXPECT_EQ(in.page.Data[7], 0x5A);
}

}  // namespace
}  // namespace dbengine
