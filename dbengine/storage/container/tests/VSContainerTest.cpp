/*
 * Unit tests of the container's file API, run against a real scratch folder. They cover the page
 * layout of a new container, page-map chains, file sizes and seeks, handles, the rules for create,
 * delete and rename, folders, container and per-file passwords, read-only opens, damaged pages and
 * map entries, search, and the helper functions that act on a container file by its path.
 * ContainerTest keeps each container at one fixed name, so a test that drops a container and
 * reopens it sees only what reached the file. MapChain reads a file's page maps directly through
 * the page-file layer. Several tests flip a byte in the raw file between a close and a reopen,
 * then expect the reads to refuse the damaged page.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "dbengine/storage/container/FaultInjectingEnv.h"
#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"
#include "platform/tests/FakeSystemSeam.h"

namespace dbengine {
namespace {

using namespace containertest;

// Each test gets its own ScratchFolder, and Create and Open both use Name() inside it, so a
// container dropped and reopened in one test is the same file on disk.
class ContainerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TVSContainer> Create(const std::string& pw = {}) {
    return MakeContainer(Name(), fmCreate, pw);
  }
  // Mode 34 is the usual reopen here; ReadOnlyContainerRefusesChanges passes 64 and expects
  // ReadOnly() to be true.
  std::unique_ptr<TVSContainer> Open(const std::string& pw = {}, uint16_t mode = 34) {
    return MakeContainer(Name(), mode, pw);
  }
  std::string Name() const { return dir / "lib.QLRY"; }

  // The page-map chain of a file as it lies on disk.
  static std::vector<TFFPage> MapChain(TVSContainer& c, const std::string& path,
                                       std::vector<std::vector<int32_t>>& entries) {
    // Walks from the element's FirstMapPageNo along NextPage until -1. Each map page's data is
    // copied into entries as GetPageDataSize()/4 int32 page numbers. The buffer is freed before
    // the page header is pushed, so callers use only PageType and NextPage of the returned pages.
    // The walk stops after eleven pages, so a looping chain ends it instead of hanging.
    auto& dirm = c.Directory();
    int32_t n = dirm.FindByName(path);
    std::vector<TFFPage> chain;
    for (int32_t p = dirm.Item(n).FirstMapPageNo; p != -1;) {
      TFFPage page;
      c.PageFile().AllocPageBuffer(page);
      EXPECT_TRUE(c.PageFile().ReadPage(page, p, -1));
      const auto* e = reinterpret_cast<const int32_t*>(page.Data);
      entries.emplace_back(e, e + c.PageFile().GetPageDataSize() / 4);
      TPageFileManager::FreePageBuffer(page);
      chain.push_back(page);
      p = page.NextPage;
      if (chain.size() > 10) break;
    }
    return chain;
  }

  FastPasswords fast;
  ScratchFolder dir;
};

TEST_F(ContainerTest, FirstAllocationAndElementLayout) {
  auto c = Create();
  ASSERT_GE(c->FileCreate("\\Book.dat"), 0);
  const TSFHeader& h = c->PageFile().Header();
  // Extent 0 receives PFS page 1, GAM 2, SGAM 3; the directory takes page 4.
  EXPECT_EQ(h.TotalPages, 9);
  EXPECT_EQ(h.FirstDirPage, 4);
  EXPECT_EQ(h.DirPageCount, 1);
  EXPECT_EQ(h.DirElementCount, 1);

  TFFPage page;
  c->PageFile().AllocPageBuffer(page);
  // The page is read with a length of 7*512, and its check value must equal CountCRC over that
  // same length, so the stored check covers the full length passed to the read.
  ASSERT_TRUE(c->PageFile().ReadPage(page, 4, 7 * 512));
  EXPECT_EQ(page.PageType, ptDirectory);
  EXPECT_EQ(page.Encryption, 0);
  EXPECT_EQ(page.CheckValue, CountCRC(page.Data, 7 * 512, 0));
  const uint8_t* e = page.Data;
  int32_t i32;
  std::memcpy(&i32, e + 0, 4);
  EXPECT_EQ(i32, -1);  // no map page yet
  std::memcpy(&i32, e + 40, 4);
  EXPECT_EQ(i32, -1);  // parent: root
  EXPECT_EQ(e[220], 0);
  EXPECT_EQ(e[221], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 224)), "Book.dat");
  // Everything after the name, up to byte 512, and the rest of the page are zero: the single
  // element lies within the page's first 512 bytes.
  for (int k = 484; k < 512; ++k) EXPECT_EQ(e[k], 0);
  for (int k = 512; k < 7 * 512; ++k) ASSERT_EQ(e[k], 0) << k;
  TPageFileManager::FreePageBuffer(page);
}

// Eight elements need two directory pages. The first page's NextPage must name the second entry of
// Directory().PageList(), and all eight names survive a reopen.
TEST_F(ContainerTest, EighthElementOpensSecondDirectoryPage) {
  auto c = Create();
  for (int i = 0; i < 8; ++i) ASSERT_GE(c->FileCreate("f" + std::to_string(i)), 0);
  const TSFHeader& h = c->PageFile().Header();
  EXPECT_EQ(h.DirPageCount, 2);
  EXPECT_EQ(h.DirElementCount, 8);
  TFFPage page;
  ASSERT_TRUE(c->PageFile().ReadPage(page, h.FirstDirPage, 0));
  EXPECT_EQ(page.NextPage, c->Directory().PageList()[1]);
  c.reset();
  c = Open();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(c->FileExists("f" + std::to_string(i)));
}

// A one-byte file still costs a whole map page with no successor and a whole data page; the data
// page holds the byte first and zeros after it.
TEST_F(ContainerTest, OneByteFileHasOneMapAndOneZeroedDataPage) {
  auto c = Create();
  PutFile(*c, "a", {0x5A});
  std::vector<std::vector<int32_t>> entries;
  auto chain = MapChain(*c, "a", entries);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].PageType, ptPageMap);
  EXPECT_EQ(chain[0].NextPage, -1);
  TFFPage data;
  c->PageFile().AllocPageBuffer(data);
  ASSERT_TRUE(c->PageFile().ReadPage(data, entries[0][0], -1));
  EXPECT_EQ(data.PageType, ptData);
  EXPECT_EQ(data.Data[0], 0x5A);
  // The zeros run to byte 4064, the same per-page data length the other tests in this class use
  // for 4096-byte pages.
  for (int k = 1; k < 4064; ++k) ASSERT_EQ(data.Data[k], 0);
  TPageFileManager::FreePageBuffer(data);
}

TEST_F(ContainerTest, MapChainGrowsAtPageBoundaryAndShrinksToNothing) {
  auto c = Create();
  int32_t h = c->FileOpen("big", fmCreate);
  // Each map page holds GetPageDataSize()/4 page numbers, which gives 4064/4 = 1016 here. So 1016
  // pages of 4064 bytes fill one map page exactly, and a single byte more needs a second map page.
  const int64_t full = 1016LL * 4064;
  ASSERT_EQ(c->FileSetSize(h, full), full);
  std::vector<std::vector<int32_t>> entries;
  EXPECT_EQ(MapChain(*c, "big", entries).size(), 1u);
  ASSERT_EQ(c->FileSetSize(h, full + 1), full + 1);
  entries.clear();
  auto chain = MapChain(*c, "big", entries);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].NextPage, -1);
  // Shrinking back across the map boundary ends the chain at the first page.
  ASSERT_EQ(c->FileSetSize(h, full - 5), full - 5);
  entries.clear();
  chain = MapChain(*c, "big", entries);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].NextPage, -1);
  // TotalPages is taken once the file is small again. Cutting to zero and then growing back to the
  // same size must reuse the freed pages instead of extending the container.
  const int32_t total = c->PageFile().Header().TotalPages;
  ASSERT_EQ(c->FileSetSize(h, 0), 0);
  // Origin 1 with offset 0 reports the current position, which must read 0 after the cut to zero.
  EXPECT_EQ(c->FileSeek(h, 0, 1), 0);
  EXPECT_EQ(c->Directory().Item(c->Directory().FindByName("big")).FirstMapPageNo, -1);
  // Every page came back: the same size again needs no growth.
  ASSERT_EQ(c->FileSetSize(h, full), full);
  EXPECT_EQ(c->PageFile().Header().TotalPages, total);
  c->FileClose(h);
}

TEST_F(ContainerTest, ShrinkThenGrowReadsZeros) {
  // After a cut to 4100 bytes the file grows again by each route; the bytes
  // between the cut and any new data read as zeros.
  struct Case {
    const char* how;
    int64_t writeAt;  // -1: FileSetSize to 9000 instead of a write
  } cases[] = {{"resize", -1}, {"write in the same page", 5000}, {"write pages later", 9000}};
  // One container serves all cases: PutFile rewrites t with 9000 bytes at the start of each case,
  // before the cut to 4100.
  auto c = Create();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.how);
    PutFile(*c, "t", Pattern(9000, 1));
    int32_t h = c->FileOpen("t", 0);
    ASSERT_EQ(c->FileSetSize(h, 4100), 4100);
    auto want = Pattern(9000, 1);
    std::fill(want.begin() + 4100, want.end(), 0);
    if (k.writeAt < 0) {
      ASSERT_EQ(c->FileSetSize(h, 9000), 9000);
    } else {
      const uint8_t b[4] = {9, 9, 9, 9};
      c->FileSeek(h, k.writeAt, 0);
      ASSERT_EQ(c->FileWrite(h, b, 4), 4);
      // want first grows to cover the write and is then cut to writeAt+4, because the file then
      // ends with the write. For writeAt 5000 this gives 5004 bytes, with zeros at 4100..4999; for
      // 9000 it gives 9004 bytes, with zeros at 4100..8999.
      want.resize(static_cast<size_t>(std::max<int64_t>(9000, k.writeAt + 4)), 0);
      std::fill(want.begin() + k.writeAt, want.begin() + k.writeAt + 4, 9);
      want.resize(static_cast<size_t>(k.writeAt + 4));
    }
    c->FileClose(h);
    EXPECT_EQ(GetFile(*c, "t"), want);
  }
}

TEST_F(ContainerTest, SeekAndNegativeArguments) {
  auto c = Create();
  PutFile(*c, "s", Pattern(100, 2));
  int32_t h = c->FileOpen("s", 0);
  // Origin 2 counts from the end: -10 from a size of 100 gives 90.
  EXPECT_EQ(c->FileSeek(h, -10, 2), 90);
  // From the current position 90, -100 would give -10. The seek returns -1 with errInvalidArgument
  // and leaves the position at 90, as the next line checks.
  EXPECT_EQ(c->FileSeek(h, -100, 1), -1);
  EXPECT_EQ(c->LastError(), errInvalidArgument);
  EXPECT_EQ(c->FileSeek(h, 0, 1), 90);
  // An unknown origin keeps the position; a target beyond 64 bits is refused.
  EXPECT_EQ(c->FileSeek(h, 5, 3), 90);
  EXPECT_EQ(c->FileSeek(h, 5, -1), 90);
  EXPECT_EQ(c->FileSeek(h, INT64_MAX, 1), -1);
  EXPECT_EQ(c->FileSeek(h, 0, 1), 90);
  uint8_t b[4];
  // A negative count moves nothing: reads and writes return 0, while FileSetSize returns the error
  // code itself.
  EXPECT_EQ(c->FileRead(h, b, -4), 0);
  EXPECT_EQ(c->LastError(), errInvalidArgument);
  EXPECT_EQ(c->FileWrite(h, b, -4), 0);
  EXPECT_EQ(c->FileSetSize(h, -1), errInvalidArgument);
  EXPECT_EQ(c->FileGetSize(h), 100);
  // For an unknown handle, FileSeek returns 0 and FileSetSize returns errUnknownHandle.
  EXPECT_EQ(c->FileSeek(99, 0, 0), 0);
  EXPECT_EQ(c->FileSetSize(99, 5), errUnknownHandle);
  // A position past the end makes the next write grow the file with zeros.
  EXPECT_EQ(c->FileSeek(h, 9000, 0), 9000);
  EXPECT_EQ(c->FileWrite(h, b, 4), 4);
  EXPECT_EQ(c->FileGetSize(h), 9004);
  std::vector<uint8_t> all(9004);
  c->FileSeek(h, 0, 0);
  ASSERT_EQ(c->FileRead(h, all.data(), 9004), 9004);
  for (int k = 100; k < 9000; ++k) ASSERT_EQ(all[k], 0) << k;
  c->FileClose(h);
}

TEST_F(ContainerTest, HandlesAreNeverReused) {
  auto c = Create();
  PutFile(*c, "x", {1});  // handle 0
  int32_t h1 = c->FileOpen("x", 0);
  int32_t h2 = c->FileOpen("x", 0);
  // PutFile already used handle 0. The numbers keep counting up even after a close, so the next
  // open after closing 1 gets 3.
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  c->FileClose(h1);
  EXPECT_EQ(c->FileOpen("x", 0), 3);
}

TEST_F(ContainerTest, CreateOverExistingFile) {
  auto c = Create();
  PutFile(*c, "doc", Pattern(3000, 3));
  // Closed: replaced by an empty file in the same slot.
  int32_t slot = c->Directory().FindByName("doc");
  // FileCreate on a closed file empties it in place and returns its directory index, the same
  // value FindByName gives.
  EXPECT_EQ(c->FileCreate("doc"), slot);
  EXPECT_EQ(GetFile(*c, "doc").size(), 0u);
  PutFile(*c, "doc", Pattern(3000, 3));
  int32_t h = c->FileOpen("doc", 0);
  // While any handle is open on it, the file cannot be replaced; both refusals below leave its
  // 3000 bytes as they were.
  EXPECT_EQ(c->FileCreate("doc"), errCannotReplace);
  // Creating through FileOpen must not hand back the old file.
  EXPECT_EQ(c->FileOpen("doc", fmCreate), -1);
  c->FileClose(h);
  EXPECT_EQ(GetFile(*c, "doc"), Pattern(3000, 3));
}

TEST_F(ContainerTest, DeleteFileRules) {
  auto c = Create();
  PutFile(*c, "d", Pattern(20000, 4));
  // TotalPages is recorded with the 20000-byte file present; a file of the same size written after
  // the delete must fit without growing the container.
  const int32_t total = c->PageFile().Header().TotalPages;
  int32_t h = c->FileOpen("d", 0);
  EXPECT_FALSE(c->DeleteFile("d"));
  c->FileClose(h);
  EXPECT_TRUE(c->DeleteFile("d"));
  EXPECT_FALSE(c->FileExists("d"));
  PutFile(*c, "e", Pattern(20000, 5));
  EXPECT_EQ(c->PageFile().Header().TotalPages, total);  // the freed pages were reused
  ASSERT_TRUE(c->ForceDirectories("\\fold\\inner"));
  EXPECT_FALSE(c->DeleteFile("\\fold"));  // folders go through RemoveDir
  EXPECT_TRUE(c->DirectoryExists("\\fold\\inner"));
  EXPECT_FALSE(c->DeleteFile("missing"));
}

TEST_F(ContainerTest, FoldersAndNames) {
  auto c = Create();
  PutFile(*c, "A.dat", {1, 2});
  PutFile(*c, "B.dat", {3});
  // Names compare without case: A.dat is found again as a.dat after the rename, and a.DAT cannot
  // take the name B.dat.
  EXPECT_TRUE(c->RenameFile("A.dat", "a.DAT"));
  EXPECT_EQ(c->Directory().Item(c->Directory().FindByName("a.dat")).Name(), "a.DAT");
  EXPECT_FALSE(c->RenameFile("a.DAT", "B.dat"));
  EXPECT_TRUE(c->RenameFile("a.DAT", "\\x\\y\\moved.dat"));
  EXPECT_TRUE(c->DirectoryExists("\\x\\y"));
  EXPECT_EQ(GetFile(*c, "\\x\\y\\moved.dat"), (std::vector<uint8_t>{1, 2}));
  // RemoveDir refuses a folder that still holds moved.dat.
  EXPECT_FALSE(c->RemoveDir("\\x\\y"));
  EXPECT_TRUE(c->DirectoryExists("B.dat"));         // a file's name counts
  EXPECT_FALSE(c->ForceDirectories("B.dat\\sub"));  // but nothing lives inside a file
  EXPECT_FALSE(c->RenameFile("\\x", "\\x\\y\\z"));  // a folder cannot move below itself
  EXPECT_TRUE(c->RenameFile("\\x", "\\w"));         // moves with its content
  EXPECT_EQ(GetFile(*c, "\\w\\y\\moved.dat"), (std::vector<uint8_t>{1, 2}));
  int32_t h = c->FileOpen("\\w\\y\\moved.dat", 0);
  EXPECT_FALSE(c->RenameFile("\\w\\y\\moved.dat", "\\w\\m.dat"));
  c->FileClose(h);
  // After SetCurrentDir, plain names resolve inside \w\y while a leading backslash still starts at
  // the root.
  ASSERT_TRUE(c->SetCurrentDir("\\w\\y"));
  EXPECT_EQ(c->GetCurrentDir(), "\\w\\y");
  EXPECT_GE(c->FileCreate("\\root.dat"), 0);
  EXPECT_TRUE(c->FileExists("\\root.dat"));
  EXPECT_TRUE(c->FileExists("moved.dat"));
  // For a missing name, FileSetAttr returns -1 and FileGetAttr returns 0.
  EXPECT_EQ(c->FileSetAttr("nothing", 2), -1);
  EXPECT_EQ(c->FileGetAttr("nothing"), 0);
  EXPECT_EQ(c->FileSetAttr("moved.dat", 2), 0);
  EXPECT_EQ(c->FileGetAttr("moved.dat"), 2);
  c->SetCurrentDir("\\");
  c.reset();
  c = Open();
  EXPECT_EQ(GetFile(*c, "\\w\\y\\moved.dat"), (std::vector<uint8_t>{1, 2}));
  // \x was renamed to \w above, so after the reopen RemoveDir finds nothing to remove.
  EXPECT_TRUE(c->RemoveDir("\\x") == false);
}

TEST_F(ContainerTest, RenameIsOneDirectoryWrite) {
  TFaultInjectingEnv env;
  auto c = MakeContainer(Name(), fmCreate, {}, 4096, 8, &env);
  PutFile(*c, "one", {7});
  // FileSetAttr with an unchanged name writes one element, which gives the write-call cost of a
  // single element write; the rename must cost exactly that many calls.
  int32_t before = env.WriteCalls();
  ASSERT_EQ(c->FileSetAttr("one", 0), 0);  // one element written once
  const int32_t oneWrite = env.WriteCalls() - before;
  before = env.WriteCalls();
  ASSERT_TRUE(c->RenameFile("one", "two"));
  EXPECT_EQ(env.WriteCalls() - before, oneWrite);
}

// A write inside the file that leaves its element as stored (same size, a
// time stamp within the same two seconds) writes the data pages alone; a
// write that grows the file, or one two seconds later, writes the element.
// Each write is flushed, so that the page it ended inside goes out with it.
TEST_F(ContainerTest, WriteInsideTheFileRewritesTheElementOnlyWhenItChanged) {
  // The fake seam fixes the clock, so writes made without moving seam.Time share one stamp, and
  // adding 2 seconds gives a different stamp.
  platform::testing::TFakeSystemSeam seam;
  platform::TScopedSystemSeam installed(seam);
  TFaultInjectingEnv env;
  auto c = MakeContainer(Name(), fmCreate, {}, 4096, 8, &env);
  PutFile(*c, "f", Pattern(3 * 4064, 1));
  const int32_t h = c->FileOpen("f", 2);
  ASSERT_GE(h, 0);
  const std::vector<uint8_t> piece = Pattern(100, 2);
  // Counts the env write calls that one positioned write plus its flush makes.
  auto writesOf = [&](int64_t at, size_t count) {
    c->FileSeek(h, at, 0);
    const int32_t before = env.WriteCalls();
    EXPECT_EQ(c->FileWrite(h, piece.data(), static_cast<int32_t>(count)), static_cast<int32_t>(count));
    c->FlushFileBuffers(h);
    return env.WriteCalls() - before;
  };
  const int32_t inside = writesOf(10, 100);
  // Offset 5000 lies in the second data page and offset 10 in the first. The counts match because
  // what changes the count is the element, not which page is written.
  EXPECT_EQ(writesOf(5000, 100), inside);
  const int32_t firstAge = c->FileAge("f");
  seam.Time += 2;
  EXPECT_GT(writesOf(20, 100), inside);  // new time stamp
  const int32_t laterAge = c->FileAge("f");
  EXPECT_NE(laterAge, firstAge);
  // 3*4064-50 plus 100 bytes ends 50 bytes past the old end, so the size in the element changes.
  EXPECT_GT(writesOf(3 * 4064 - 50, 100), inside);  // grows the file
  c->FileClose(h);
  c.reset();
  // The reopen bypasses the fault env. It checks that all four pieces and the later stamp reached
  // the file.
  c = MakeContainer(Name(), 34);
  auto want = Pattern(3 * 4064, 1);
  want.resize(3 * 4064 + 50);
  for (int64_t at : {10, 5000, 20, 3 * 4064 - 50})
    std::copy(piece.begin(), piece.end(), want.begin() + at);
  EXPECT_EQ(GetFile(*c, "f"), want);
  EXPECT_EQ(c->FileAge("f"), laterAge);
}

TEST_F(ContainerTest, ContainerPassword) {
  {
    auto c = Create("secret");
    EXPECT_TRUE(c->Encrypted());
    PutFile(*c, "p", Pattern(9000, 6));
  }
  // A wrong password and an empty password both make opening throw.
  EXPECT_THROW(Open("wrong"), platform::Exception);
  EXPECT_THROW(Open(""), platform::Exception);
  try {
    Open("wrong");
  } catch (const platform::Exception& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "TVSContainer.Create - invalid password specified, file name = \"" + Name() + "\"");
  }
  // Password checks by path are case-sensitive: Secret fails where secret passes.
  EXPECT_TRUE(IsSingleFileEncrypted(Name()));
  EXPECT_TRUE(IsPasswordValid(Name(), "secret"));
  EXPECT_FALSE(IsPasswordValid(Name(), "Secret"));
  auto c = Open("secret");
  EXPECT_EQ(GetFile(*c, "p"), Pattern(9000, 6));
  // Data pages are stored encrypted.
  const int32_t n = c->Directory().FindByName("p");
  std::vector<std::vector<int32_t>> entries;
  MapChain(*c, "p", entries);
  TFFPage page;
  c->PageFile().AllocPageBuffer(page);
  ASSERT_TRUE(c->PageFile().ReadPage(page, entries[0][0], -1, {}, true));
  EXPECT_EQ(page.Encryption, 1);
  // The raw data page is flagged encrypted, and its first 64 bytes differ from the plain pattern.
  EXPECT_NE(std::memcmp(page.Data, Pattern(9000, 6).data(), 64), 0);
  TPageFileManager::FreePageBuffer(page);
  (void)n;
}

TEST_F(ContainerTest, OwnFilePasswordAndPrompt) {
  auto c = Create();
  // The file's own password is stored with a question and an answer; giving the answer later hands
  // back pw1.
  int32_t h = c->FileOpen("priv", fmCreate, "pw1", "Pet?", "Rex");
  ASSERT_GE(h, 0);
  auto data = Pattern(5000, 7);
  ASSERT_EQ(c->FileWrite(h, data.data(), 5000), 5000);
  c->FileClose(h);
  EXPECT_TRUE(c->IsFileEncrypted("priv"));
  EXPECT_EQ(c->GetControlQuestion("priv"), "Pet?");
  std::string recovered;
  EXPECT_TRUE(c->RestorePasswordByControlAnswer("priv", "Rex", recovered));
  EXPECT_EQ(recovered, "pw1");
  // No handler: nobody is asked, the open fails.
  EXPECT_EQ(c->FileOpen("priv", 0, "bad"), -1);
  int calls = 0;
  // A handler that always answers wrongly is asked kMaxPasswordPrompts times, and then the open
  // returns -1.
  c->OnPassword = [&](TVSContainer*, const std::string& name, std::string& pw, bool& skip) {
    ++calls;
    EXPECT_EQ(name, "priv");
    pw = "still bad";
    skip = false;
  };
  EXPECT_EQ(c->FileOpen("priv", 0, "bad"), -1);
  EXPECT_EQ(calls, TVSContainer::kMaxPasswordPrompts);
  // A handler that supplies the right password opens the file even though the FileOpen argument is
  // wrong.
  c->OnPassword = [&](TVSContainer*, const std::string&, std::string& pw, bool& skip) {
    pw = "pw1";
    skip = false;
  };
  h = c->FileOpen("priv", 0, "bad");
  ASSERT_GE(h, 0);
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(c->FileRead(h, back.data(), 5000), 5000);
  EXPECT_EQ(back, data);
}

// Who is asked for the password of a file with its own password, how often,
// and when the open succeeds.
TEST_F(ContainerTest, PasswordIsAskedAndTestedAfterEveryAnswer) {
  struct Answer {
    const char* password;
    bool confirm;  // default prompt: confirmed; OnPassword: skip = !confirm
  };
  struct Case {
    const char* name;
    bool handler;  // OnPassword set (else the process-wide default prompt)
    bool prompt;   // a default prompt is installed
    std::vector<Answer> answers;
    bool opens;
    int asked;
  };
  const Case cases[] = {
      {"nobody to ask", false, false, {}, false, 0},
      {"prompt: wrong then right", false, true, {{"bad", true}, {"pw1", true}}, true, 2},
      {"prompt: cancelled", false, true, {{"pw1", false}}, false, 1},
      {"prompt: always wrong", false, true, {{"a", true}, {"b", true}, {"c", true}, {"pw1", true}},
       false, TVSContainer::kMaxPasswordPrompts},
      {"handler: right but skip", true, false, {{"pw1", false}}, true, 1},
      {"handler: wrong and skip", true, false, {{"bad2", false}}, false, 1},
      {"handler wins over prompt", true, true, {{"bad", true}, {"pw1", true}}, true, 2},
  };
  // The destructor clears the process-wide default prompt when the test ends, even after a failed
  // assertion, so no prompt outlives this test.
  struct PromptReset {
    ~PromptReset() { TVSContainer::SetDefaultPasswordPrompt({}); }
  } reset;
  auto c = Create();
  int32_t h = c->FileOpen("priv", fmCreate, "pw1");
  ASSERT_GE(h, 0);
  c->FileClose(h);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    size_t next = 0;
    int handlerCalls = 0;
    int promptCalls = 0;
    // Both askers are cleared before every case. next walks the answers and is shared by whichever
    // asker is installed.
    c->OnPassword = nullptr;
    TVSContainer::SetDefaultPasswordPrompt({});
    if (t.handler)
      c->OnPassword = [&](TVSContainer* sender, const std::string& name, std::string& pw,
                          bool& skip) {
        ++handlerCalls;
        EXPECT_EQ(sender, c.get());
        EXPECT_EQ(name, "priv");
        // skip arrives true on every call. The answer is tested even when skip is left set, which
        // is why "right but skip" opens while "wrong and skip" stops after one call.
        EXPECT_TRUE(skip);
        if (next < t.answers.size()) {
          pw = t.answers[next].password;
          skip = !t.answers[next].confirm;
          ++next;
        }
      };
    if (t.prompt)
      TVSContainer::SetDefaultPasswordPrompt(
          [&](const std::string& caption, const std::string& prompt, std::string& pw) {
            ++promptCalls;
            EXPECT_EQ(caption, "Password for \"priv\"");
            EXPECT_EQ(prompt, "Enter password: ");
            // Returning false cancels the asking: running out of answers or an unconfirmed answer
            // ends it, as in "prompt: cancelled" after one call.
            if (next >= t.answers.size()) return false;
            const Answer& a = t.answers[next++];
            if (a.confirm) pw = a.password;
            return a.confirm;
          });
    // The password passed here is always wrong, so every successful open comes from an answer.
    h = c->FileOpen("priv", 0, "wrong");
    EXPECT_EQ(h >= 0, t.opens);
    // With a handler set, the default prompt is never called; "handler wins over prompt" expects
    // zero prompt calls.
    EXPECT_EQ(t.handler ? handlerCalls : promptCalls, t.asked);
    if (t.handler) {
      EXPECT_EQ(promptCalls, 0);
    }
    if (h >= 0) c->FileClose(h);
  }
}

TEST_F(ContainerTest, ReadOnlyContainerRefusesChanges) {
  {
    auto c = Create();
    PutFile(*c, "r", Pattern(100, 8));
    ASSERT_TRUE(c->ForceDirectories("\\f"));
  }
  // Mode 64 opens the container read-only. Each change below is refused with the code style of its
  // call: 0 plus LastError, the code itself, false, or -1.
  auto c = Open({}, 64);
  EXPECT_TRUE(c->ReadOnly());
  int32_t h = c->FileOpen("r", 0);
  ASSERT_GE(h, 0);
  uint8_t b[3] = {1, 2, 3};
  EXPECT_EQ(c->FileWrite(h, b, 3), 0);
  EXPECT_EQ(c->LastError(), errReadOnly);
  EXPECT_EQ(c->FileSetSize(h, 1), errReadOnly);
  c->FileClose(h);
  EXPECT_EQ(c->FileCreate("new"), -1);
  EXPECT_EQ(c->LastError(), errReadOnly);
  EXPECT_FALSE(c->DeleteFile("r"));
  EXPECT_FALSE(c->RenameFile("r", "s"));
  EXPECT_FALSE(c->ForceDirectories("\\g"));
  EXPECT_FALSE(c->RemoveDir("\\f"));
  EXPECT_EQ(c->FileSetAttr("r", 1), -1);
  EXPECT_EQ(GetFile(*c, "r"), Pattern(100, 8));
}

// A read that ends exactly on a page boundary reads no page beyond it; the
// next read starts there. Touching the following page would only cost time
// (the bytes returned are the same), so it is deliberately left out.
TEST_F(ContainerTest, ReadEndingOnPageBoundary) {
  auto c = Create();
  PutFile(*c, "b", Pattern(4064 * 2, 9));
  int32_t h = c->FileOpen("b", 0);
  std::vector<uint8_t> one(4064);
  EXPECT_EQ(c->FileRead(h, one.data(), 4064), 4064);
  EXPECT_EQ(c->FileRead(h, one.data(), 4064), 4064);
  // The two reads ended at 8128, the end of the file, so a third read returns 0; one still holds
  // the second page's bytes.
  EXPECT_EQ(c->FileRead(h, one.data(), 4064), 0);
  auto want = Pattern(4064 * 2, 9);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), want.begin() + 4064));
}

// Every page a read touches is checked whole, also where the caller wants
// only some of its bytes; the read stops before the damaged page.
TEST_F(ContainerTest, DamagedDataPageStopsTheReadWhateverPartIsAsked) {
  constexpr int32_t D = 4064;
  struct Case {
    int damagedPage;
    int32_t damagedByte;  // within the page's data
    int64_t position;
    int32_t count;
    int32_t expected;  // bytes the read delivers
  };
  // In the case {1, 4000, D-8, 16, 8}, the 8 bytes left in page 0 are delivered. Page 1 is then
  // checked whole and fails at byte 4000, so the read stops at 8. In the case {1, 2, 0, 3*D, D},
  // page 0 arrives whole and page 1 stops the read.
  const Case cases[] = {
      {0, 10, 100, 500, 0},                 // inside the wanted bytes
      {0, 10, 2000, 500, 0},                // before the wanted bytes of a partial page
      {0, 3000, 100, 500, 0},               // after the wanted bytes of a partial page
      {1, 4000, D - 8, 16, 8},              // the tail of a partial last page
      {1, 2, 0, 3 * D, D},                  // a whole page in the middle
      {2, D - 1, D + 5, 2 * D - 5, D - 5},  // the last byte of the last page
      {1, 7, D + 100, 200, 0},              // a page read alone
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "page " << k.damagedPage << " byte " << k.damagedByte << " at " << k.position);
    int64_t at;
    {
      auto c = Create();
      PutFile(*c, "f", Pattern(3 * D, 12));
      std::vector<std::vector<int32_t>> entries;
      MapChain(*c, "f", entries);
      // The physical file starts with its part header.
      at = VSFSPartHeaderSize +
           c->PageFile().PageNoToOffset(entries[0][static_cast<size_t>(k.damagedPage)]) +
           PageHeaderSize + k.damagedByte;
    }
    auto bytes = testing::ReadAll(Name());
    // Flipping one bit changes the page's data, so its stored check value no longer matches.
    bytes[static_cast<size_t>(at)] ^= 0x40;
    testing::WriteAll(Name(), bytes);
    auto c = Open();
    const int32_t h = c->FileOpen("f", 0);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> out(static_cast<size_t>(k.count));
    c->FileSeek(h, k.position, 0);
    EXPECT_EQ(c->FileRead(h, out.data(), k.count), k.expected);
    EXPECT_EQ(c->LastError(), errPageCheck);
    const auto want = Pattern(3 * D, 12);
    // Only the delivered prefix is compared; the bytes of out after it are not what the file
    // holds.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + k.expected, want.begin() + k.position));
  }
}

TEST_F(ContainerTest, DamagedMapEntryIsRefused) {
  {
    auto c = Create();
    PutFile(*c, "victim", Pattern(10000, 10));
    std::vector<std::vector<int32_t>> entries;
    auto chain = MapChain(*c, "victim", entries);
    const int32_t mapPage = c->Directory().Item(c->Directory().FindByName("victim")).FirstMapPageNo;
    TFFPage page;
    c->PageFile().AllocPageBuffer(page);
    ASSERT_TRUE(c->PageFile().ReadPage(page, mapPage, -1));
    // Only map entry 1 changes, to page 0. The write and the read below cover bytes 0..31, which
    // lie in the first data page, yet both are expected to throw.
    const int32_t header = 0;
    std::memcpy(page.Data + 4, &header, 4);  // the second data page now names the header
    ASSERT_TRUE(c->PageFile().WritePage(page, mapPage, -1));
    TPageFileManager::FreePageBuffer(page);
  }
  auto c = Open();
  int32_t h = c->FileOpen("victim", 0);
  uint8_t b[16] = {};
  EXPECT_THROW(c->FileWrite(h, b, 16), platform::Exception);
  EXPECT_THROW(c->FileRead(h, b, 16), platform::Exception);
}

TEST_F(ContainerTest, SearchThroughContainer) {
  auto c = Create();
  PutFile(*c, "one.dat", {1});
  PutFile(*c, "two.idx", {1});
  ASSERT_TRUE(c->ForceDirectories("sub"));
  TSearchRec r;
  std::set<std::string> found;
  // The loop runs while FindFirst or FindNext returns 0. Attribute 16 lets the folder sub appear
  // next to the files.
  for (int rc = c->FindFirst("\\*.*", 16, r); rc == 0; rc = c->FindNext(r)) found.insert(r.Name);
  c->FindClose(r);
  EXPECT_EQ(found, (std::set<std::string>{"one.dat", "two.idx", "sub"}));
  EXPECT_EQ(c->FindFirst("*.dat", 0, r), 0);
  EXPECT_EQ(r.Name, "one.dat");
  EXPECT_EQ(r.Size, 1);
  // With no further match, FindNext returns -5.
  EXPECT_EQ(c->FindNext(r), -5);
  c->FindClose(r);
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

using namespace containertest;

// This fixture holds no container; each test names its own files in the scratch folder.
class ContainerByNameTest : public ::testing::Test {
 protected:
  FastPasswords fast;
  ScratchFolder dir;
};

TEST_F(ContainerByNameTest, FunctionsOnContainerFiles) {
  const std::string a = dir / "a.QLRY", b = dir / "b.QLRY", c = dir / "c.QLRY";
  {
    // The container is built directly so that the password, question and answer are set at
    // creation; the free functions below read them back by path.
    auto box = std::make_unique<TVSContainer>(a, fmCreate, false, "pw", "Town?", "Delft", vsfsNone,
                                              4096, 8, -1);
    int32_t h = box->FileOpen("x", fmCreate);
    box->FileWrite(h, "hello", 5);
    EXPECT_EQ(box->ControlQuestion(), "Town?");
  }
  EXPECT_TRUE(IsVSFSFile(a));
  EXPECT_FALSE(IsVSFSFile(dir / "none"));
  EXPECT_TRUE(IsSingleFileEncrypted(a));
  EXPECT_EQ(GetControlQuestion(a), "Town?");
  std::string pw;
  EXPECT_FALSE(RestorePasswordByControlAnswer(a, "Paris", pw));
  EXPECT_TRUE(RestorePasswordByControlAnswer(a, "Delft", pw));
  EXPECT_EQ(pw, "pw");
  // The copy goes to b and the rename then moves it to c, so b no longer exists while c opens with
  // pw and holds x.
  EXPECT_TRUE(CopyVSFS(a, b));
  EXPECT_TRUE(RenameVSFS(b, c));
  EXPECT_FALSE(IsVSFSFile(b));
  auto box = MakeContainer(c, 64, "pw");
  int32_t h = box->FileOpen("x", 0);
  char got[5];
  EXPECT_EQ(box->FileRead(h, got, 5), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  box.reset();
  EXPECT_TRUE(DeleteVSFS(c));
  EXPECT_FALSE(IsVSFSFile(c));
  EXPECT_FALSE(GetTemporaryDirectory().empty());
}

TEST_F(ContainerByNameTest, SaveToFileCopiesAndNeverEmptiesAHeldFile) {
  const std::string a = dir / "a.QLRY", b = dir / "b.QLRY", copy = dir / "copy.QLRY";
  // 70000 bytes span many data pages, so the copy has to carry a multi-page file.
  auto box = MakeContainer(a, fmCreate);
  PutFile(*box, "x", Pattern(70000, 3));
  box->SaveToFile(copy);
  {
    auto back = MakeContainer(copy, 64);
    const int32_t h = back->FileOpen("x", 0);
    std::vector<uint8_t> got(70000);
    ASSERT_EQ(back->FileRead(h, got.data(), 70000), 70000);
    EXPECT_EQ(got, Pattern(70000, 3));
  }
  // Targets held by a container, its own file or another one, stay whole.
  auto other = MakeContainer(b, fmCreate);
  PutFile(*other, "y", Pattern(100, 4));
  // Both a, held by box itself, and b, held by another open container, must make SaveToFile throw
  // and keep their old size.
  for (const std::string& held : {a, b}) {
    const auto before = std::filesystem::file_size(held);
    EXPECT_THROW(box->SaveToFile(held), platform::Exception) << held;
    EXPECT_EQ(std::filesystem::file_size(held), before) << held;
  }
  EXPECT_TRUE(box->FileExists("x"));
}

// A copy that fails part way leaves no file behind: a cut one would open as a
// container and answer short files.
TEST_F(ContainerByNameTest, SaveToFileThatFailsLeavesNoCopy) {
  struct Case {
    const char* what;
    std::function<void(TFaultInjectingEnv&)> fault;
  };
  const Case cases[] = {
      {"disk full", [](TFaultInjectingEnv& e) { e.SetDiskFullAfter(100000); }},
      {"short write", [](TFaultInjectingEnv& e) { e.SetShortWrites(1, 1); }},
  };
  // Each case resets the env before the container closes, so the close can write, and removes the
  // source so the next case creates it again under the same name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFaultInjectingEnv env;
    const std::string name = dir / "src.QLRY", copy = dir / "copy.QLRY";
    auto box = MakeContainer(name, fmCreate, {}, 4096, 8, &env);
    PutFile(*box, "x", Pattern(200000, 5));
    c.fault(env);
    EXPECT_THROW(box->SaveToFile(copy), platform::EStreamError);
    EXPECT_FALSE(std::filesystem::exists(copy));
    env.Reset();
    box.reset();
    std::filesystem::remove(name);
  }
}

TEST_F(ContainerByNameTest, InMemoryCreateOverExistingFileLoadsIt) {
  const std::string name = dir / "m.QLRY";
  {
    auto box = MakeContainer(name, fmCreate);
    int32_t h = box->FileOpen("kept", fmCreate);
    box->FileWrite(h, "abc", 3);
  }
  // Constructed with fmCreate over an existing container file, the container still finds the file
  // written before.
  auto mem =
      std::make_unique<TVSContainer>(name, fmCreate, true, "", "", "", vsfsNone, 4096, 8, -1);
  EXPECT_TRUE(mem->FileExists("kept"));
}

TEST_F(ContainerByNameTest, DatesAndManyCachedFiles) {
  // The zone is fixed to UTC for the process before any stamp is written.
  setenv("TZ", "UTC", 1);
  tzset();
  auto box = MakeContainer(dir / "d.QLRY", fmCreate);
  // More files than the page-map cache keeps: lists are dropped and reloaded.
  for (int i = 0; i < 130; ++i) {
    int32_t h = box->FileOpen("f" + std::to_string(i), fmCreate);
    auto data = Pattern(5000 + i, i);
    ASSERT_EQ(box->FileWrite(h, data.data(), 5000 + i), 5000 + i);
    box->FileClose(h);
  }
  // Files are read out of creation order (0, 129, 1, 64), so the later reads need lists that were
  // dropped earlier.
  for (int i : {0, 129, 1, 64}) {
    int32_t h = box->FileOpen("f" + std::to_string(i), 0);
    std::vector<uint8_t> back(5000 + i);
    ASSERT_EQ(box->FileRead(h, back.data(), 5000 + i), 5000 + i);
    EXPECT_EQ(back, Pattern(5000 + i, i));
    box->FileClose(h);
  }
  int32_t h = box->FileOpen("f3", 0);
  // The date fields are packed into the high 16 bits and the time fields into the low 16;
  // FileGetDate and FileAge must return the same word unchanged.
  const int32_t dos =
      static_cast<int32_t>(((44u << 9 | 3u << 5 | 15u) << 16) | (10u << 11 | 20u << 5 | 15u));
  EXPECT_EQ(box->FileSetDate(h, dos), 0);
  EXPECT_EQ(box->FileGetDate(h), dos);
  EXPECT_EQ(box->FileAge("f3"), dos);
  EXPECT_EQ(box->FileAge("none"), -1);
  // A zero date and an unknown handle are both refused with -1.
  EXPECT_EQ(box->FileSetDate(h, 0), -1);
  EXPECT_EQ(box->FileSetDate(77, dos), -1);
}

TEST_F(ContainerByNameTest, NamesAPathCouldNotReach) {
  auto box = MakeContainer(dir / "n.QLRY", fmCreate);
  // "..", the root alone, an empty name and a path through a missing folder all return -1.
  EXPECT_EQ(box->FileCreate(".."), -1);
  EXPECT_EQ(box->FileCreate("\\"), -1);
  EXPECT_EQ(box->FileCreate(""), -1);
  EXPECT_EQ(box->FileCreate("\\nofolder\\x"), -1);
  // A double-byte name whose trail byte is 0x5C stays one name.
  ASSERT_GE(box->FileCreate("\xB1\x5C"), 0);  // ends in a trail byte 0x5C, not a separator
  EXPECT_EQ(box->Directory().Item(box->Directory().FindByName("\xB1\x5C")).Name(), "\xB1\x5C");
  // This name ends in .dat after double-byte pairs, so the pattern *.dat must match it whole and
  // FindFirst must return the full name.
  const std::string name = "\xB1\x5C\xB2\xE2.dat";
  ASSERT_GE(box->FileCreate(name), 0);
  EXPECT_TRUE(box->FileExists(name));
  TSearchRec r;
  EXPECT_EQ(box->FindFirst("*.dat", 0, r), 0);
  EXPECT_EQ(r.Name, name);
  box->FindClose(r);
}

}  // namespace
}  // namespace dbengine
