#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSDirectory.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

class MaintenanceTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir / "lib.QLRY"; }
  // The container, and while it is open for writing the copy of its last
  // write: no backup, no new file of a swap.
  bool OnlyTheContainerIsLeft() const {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().string() != LastWriteCopyName(Name())) ++n;
    return n == 1;
  }
  // Spoils the check value of data page k of `path`; its bytes stay.
  static void SpoilDataPage(TVSContainer& c, const std::string& path, size_t k) {
    const int32_t victim = DataPages(c, path)[k];
    TFFPage page;
    ASSERT_TRUE(c.PageFile().ReadPage(page, victim, 0));
    page.CheckValue ^= 1;
    ASSERT_TRUE(c.PageFile().WritePage(page, victim, 0));
  }

  FastPasswords fast;
  ScratchFolder dir;
};

TEST_F(MaintenanceTest, EncryptedRepairKeepsContent) {
  auto c = MakeContainer(Name(), fmCreate, "key");
  PutFile(*c, "x", Pattern(10000, 1));
  std::string log;
  ASSERT_TRUE(c->Repair(log, true)) << log;
  EXPECT_EQ(GetFile(*c, "x"), Pattern(10000, 1));
  c.reset();
  c = MakeContainer(Name(), 34, "key");
  EXPECT_EQ(GetFile(*c, "x"), Pattern(10000, 1));
}

TEST_F(MaintenanceTest, CompactionDropsDeletedFilesAndKeepsBytes) {
  auto c = MakeContainer(Name(), fmCreate);
  for (int i = 0; i < 5; ++i) PutFile(*c, "f" + std::to_string(i), Pattern(40000 + i, i));
  PutFile(*c, "exact", Pattern(2 * 4064, 9));  // a whole number of pages keeps its last page
  ASSERT_TRUE(c->ForceDirectories("\\empty\\folder"));
  for (int i : {0, 2, 4}) ASSERT_TRUE(c->DeleteFile("f" + std::to_string(i)));
  const int64_t before = c->DiskSize();
  std::string log;
  ASSERT_TRUE(c->Repair(log, false)) << log;
  EXPECT_EQ(log, "");
  EXPECT_LT(c->DiskSize(), before);
  EXPECT_EQ(GetFile(*c, "f1"), Pattern(40001, 1));
  EXPECT_EQ(GetFile(*c, "f3"), Pattern(40003, 3));
  EXPECT_EQ(GetFile(*c, "exact"), Pattern(2 * 4064, 9));
  EXPECT_FALSE(c->FileExists("f0"));
  EXPECT_TRUE(c->DirectoryExists("\\empty\\folder"));
  EXPECT_TRUE(OnlyTheContainerIsLeft());
  // The object works on the new container at once.
  PutFile(*c, "after", Pattern(10, 10));
  c.reset();
  c = MakeContainer(Name(), 34);
  EXPECT_EQ(GetFile(*c, "after"), Pattern(10, 10));
}

TEST_F(MaintenanceTest, ChangeOfPasswordReKeysEveryPage) {
  auto c = MakeContainer(Name(), fmCreate, "old");
  PutFile(*c, "shared", Pattern(9000, 1));
  PutFile(*c, "own", Pattern(7000, 2), "filepw");
  ASSERT_TRUE(c->ChangeEncryption("new", "", ""));
  EXPECT_EQ(c->Password(), "new");
  c.reset();
  EXPECT_THROW(MakeContainer(Name(), 34, "old"), platform::Exception);
  c = MakeContainer(Name(), 34, "new");
  EXPECT_EQ(GetFile(*c, "shared"), Pattern(9000, 1));
  EXPECT_EQ(GetFile(*c, "own", "filepw"), Pattern(7000, 2));
  ASSERT_TRUE(c->ChangeEncryption("", "", ""));
  EXPECT_FALSE(c->Encrypted());
  c.reset();
  c = MakeContainer(Name(), 34);
  EXPECT_EQ(GetFile(*c, "shared"), Pattern(9000, 1));
  EXPECT_EQ(GetFile(*c, "own", "filepw"), Pattern(7000, 2));
  // No page of the shared file is encrypted any more.
  auto& dirm = c->Directory();
  TFFPage map;
  c->PageFile().AllocPageBuffer(map);
  ASSERT_TRUE(c->PageFile().ReadPage(map, dirm.Item(dirm.FindByName("shared")).FirstMapPageNo, -1));
  const auto* entries = reinterpret_cast<const int32_t*>(map.Data);
  for (int k = 0; k < 3; ++k) {
    TFFPage page;
    ASSERT_TRUE(c->PageFile().ReadPage(page, entries[k], 0));
    EXPECT_EQ(page.Encryption, 0);
  }
  TPageFileManager::FreePageBuffer(map);
  EXPECT_TRUE(OnlyTheContainerIsLeft());
}

TEST_F(MaintenanceTest, SamePasswordChangesOnlyQuestion) {
  auto c = MakeContainer(Name(), fmCreate, "key");
  PutFile(*c, "x", Pattern(5000, 3));
  ASSERT_TRUE(c->ChangeEncryption("key", "Colour?", "blue"));
  EXPECT_EQ(c->ControlQuestion(), "Colour?");
  c.reset();
  EXPECT_EQ(GetControlQuestion(Name()), "Colour?");
  std::string pw;
  EXPECT_TRUE(RestorePasswordByControlAnswer(Name(), "blue", pw));
  EXPECT_EQ(pw, "key");
  c = MakeContainer(Name(), 34, "key");
  EXPECT_EQ(GetFile(*c, "x"), Pattern(5000, 3));
}

TEST_F(MaintenanceTest, CancelLeavesNoTrace) {
  auto c = MakeContainer(Name(), fmCreate);
  for (int i = 0; i < 4; ++i) PutFile(*c, "f" + std::to_string(i), Pattern(3000, i));
  int calls = 0;
  c->OnProgress = [&](TVSContainer*, int32_t, bool& cancel) { cancel = ++calls == 3; };
  std::string log;
  EXPECT_FALSE(c->Repair(log, false));
  EXPECT_EQ(log, "RepairFile cancelled. Original file restored.\r\n");
  EXPECT_TRUE(OnlyTheContainerIsLeft());
  EXPECT_EQ(GetFile(*c, "f3"), Pattern(3000, 3));
}

TEST_F(MaintenanceTest, DamagedPage) {
  struct Case {
    bool strict;
    const char* password;
    bool changePassword;  // through ChangeEncryption, re-keying every page
  };
  const Case cases[] = {
      {true, "key", false}, {false, "key", false}, {false, "", false}, {false, "key", true}};
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.strict ? "strict" : "lenient") + " pw=" + t.password +
                 (t.changePassword ? " re-key" : ""));
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    auto c = MakeContainer(Name(), fmCreate, t.password);
    PutFile(*c, "good", Pattern(9000, 1));
    PutFile(*c, "bad", Pattern(3 * 4064, 2));
    ASSERT_NO_FATAL_FAILURE(SpoilDataPage(*c, "bad", 1));

    std::string log;
    if (t.changePassword) {
      EXPECT_FALSE(c->ChangeEncryption("new", "", ""));
      EXPECT_EQ(c->Password(), "new");
    } else {
      EXPECT_FALSE(c->Repair(log, t.strict));
    }
    const std::string nowPassword = t.changePassword ? "new" : t.password;
    if (t.strict) {
      EXPECT_EQ(log,
                "File \"\\bad\" deleted. \r\nCritical error occured. Original file restored.\r\n");
      EXPECT_TRUE(OnlyTheContainerIsLeft());
      EXPECT_EQ(c->KeptBackupName(), "");
    } else {
      if (!t.changePassword) {
        EXPECT_NE(log.find("File \"\\bad\" page 1 could not be read (-11)."), std::string::npos)
            << log;
      }
      ASSERT_NE(c->KeptBackupName(), "");
      EXPECT_TRUE(std::filesystem::exists(c->KeptBackupName()));
      // The backup is the untouched original.
      auto old = MakeContainer(c->KeptBackupName(), 64, t.password);
      EXPECT_EQ(GetFile(*old, "good"), Pattern(9000, 1));
      // Every byte of the failed page was read, so the copy keeps them all.
      EXPECT_EQ(GetFile(*c, "bad"), Pattern(3 * 4064, 2));
      c.reset();
      c = MakeContainer(Name(), 34, nowPassword);
      EXPECT_EQ(GetFile(*c, "bad"), Pattern(3 * 4064, 2));
    }
    EXPECT_EQ(GetFile(*c, "good"), Pattern(9000, 1));
  }
}

// A compaction gives back space and never trades a damaged original for a
// salvaged copy: nothing is swapped, no backup is left, the log names the
// page. The page check finds the same page without changing anything.
TEST_F(MaintenanceTest, CompactionOfADamagedContainerChangesNothing) {
  auto c = MakeContainer(Name(), fmCreate, "");
  PutFile(*c, "good", Pattern(9000, 1));
  PutFile(*c, "bad", Pattern(3 * 4064, 2));
  std::string log;
  EXPECT_TRUE(c->CheckPages(log)) << log;
  ASSERT_NO_FATAL_FAILURE(SpoilDataPage(*c, "bad", 1));
  c.reset();
  const auto bytes = [&] {
    std::ifstream in(Name(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();

  EXPECT_FALSE(CheckVSFSPages(Name(), log));
  EXPECT_NE(log.find("File \"\\bad\" page 1 could not be read"), std::string::npos) << log;
  c = MakeContainer(Name(), 34);
  EXPECT_FALSE(c->Compact(log));
  EXPECT_NE(log.find("File \"\\bad\" page 1 could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("Original file restored."), std::string::npos) << log;
  EXPECT_EQ(c->KeptBackupName(), "");
  EXPECT_EQ(GetFile(*c, "good"), Pattern(9000, 1));
  c.reset();
  EXPECT_TRUE(OnlyTheContainerIsLeft());
  EXPECT_TRUE(bytes() == before) << "the damaged original was changed";
}

// A crash between freeing a file's pages and rewriting its map leaves a
// chain naming pages the bitmap calls free; the bytes are still there.
TEST_F(MaintenanceTest, ChainNamingFreePagesIsReadAndCopied) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    const std::string password = encrypted ? "key" : "";
    const auto content = Pattern(3 * 4064 + 17, 6);
    {
      auto c = MakeContainer(Name(), fmCreate, password);
      PutFile(*c, "f", content);
      auto& dirm = c->Directory();
      TScopedPage map(c->PageFile());
      ASSERT_TRUE(
          c->PageFile().ReadPage(map.page, dirm.Item(dirm.FindByName("f")).FirstMapPageNo, -1));
      TIntegerArray freed(0, 10, 100);
      freed.Append(reinterpret_cast<const int32_t*>(map.page.Data)[2]);
      c->FreeSpace().FreePages(freed);
      ASSERT_TRUE(c->FreeSpace().IsPageFree(freed[0]));
    }
    auto c = MakeContainer(Name(), 0x12, password);
    EXPECT_EQ(GetFile(*c, "f"), content);
    std::string log;
    EXPECT_TRUE(c->Repair(log, true)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(GetFile(*c, "f"), content);
    c.reset();
    c = MakeContainer(Name(), 0x12, password);
    EXPECT_EQ(GetFile(*c, "f"), content);
  }
}

TEST_F(MaintenanceTest, ReadOnlyContainerIsNotRepaired) {
  MakeContainer(Name(), fmCreate);
  auto c = MakeContainer(Name(), 64);
  std::string log;
  EXPECT_FALSE(c->Repair(log, false));
  EXPECT_FALSE(c->ChangeEncryption("x", "", ""));
}

TEST_F(MaintenanceTest, SelfExtractingCopyOpensAgain) {
  {
    auto c = MakeContainer(Name(), fmCreate);
    PutFile(*c, "doc", Pattern(12345, 4));
  }
  const std::string stub = dir / "stub.bin";
  {
    std::ofstream out(stub, std::ios::binary);
    auto bytes = Pattern(1000, 5);
    out.write(reinterpret_cast<const char*>(bytes.data()), 1000);
  }
  const std::string sfx = dir / "lib.exe";
  MakeSFX(Name(), stub, sfx);
  EXPECT_THROW(MakeSFX(Name(), "", sfx), platform::Exception);
  EXPECT_THROW(MakeSFX(Name(), dir / "missing", sfx), platform::Exception);
  EXPECT_TRUE(IsVSFSFile(sfx));
  auto c = MakeContainer(sfx, 64);
  EXPECT_EQ(GetFile(*c, "doc"), Pattern(12345, 4));
  c.reset();
  // An empty stub gives a copy of the container alone.
  const std::string empty = dir / "empty.bin";
  std::ofstream(empty, std::ios::binary).close();
  const std::string bare = dir / "bare.exe";
  ASSERT_NO_THROW(MakeSFX(Name(), empty, bare));
  EXPECT_EQ(std::filesystem::file_size(bare), std::filesystem::file_size(Name()));
  c = MakeContainer(bare, 64);
  EXPECT_EQ(GetFile(*c, "doc"), Pattern(12345, 4));
}

// A container split into several files: an output that names any of its
// parts, however it is spelt, would be emptied before that part is copied.
TEST_F(MaintenanceTest, SelfExtractingCopyRefusesAnOutputThatIsAnyPartOfTheContainer) {
  {
    auto c = std::make_unique<TVSContainer>(Name(), fmCreate, false, "", "", "", vsfsNone, 4096, 8,
                                            64 * 1024);
    PutFile(*c, "doc", Pattern(200000, 6));
  }
  ASSERT_TRUE(std::filesystem::exists(Name() + "2"));
  const std::string stub = dir / "stub.bin";
  std::ofstream(stub, std::ios::binary) << "#!/bin/sh\nexit 0\n";
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(Name() + "2", dir / "link.exe");
  const std::string parts[] = {Name(), Name() + "1", Name() + "2"};
  std::vector<std::vector<uint8_t>> before;
  for (const auto& p : parts) before.push_back(testing::ReadAll(p));
  const struct {
    std::string Name, Output;
  } cases[] = {
      {"the first part", Name()},
      {"the second part", Name() + "1"},
      {"the last part", Name() + "2"},
      {"a later part through another path", dir / "sub/../lib.QLRY1"},
      {"a link to a later part", dir / "link.exe"},
  };
  for (const bool open : {false, true}) {
    std::unique_ptr<TVSContainer> c;
    if (open) c = MakeContainer(Name(), 0x12);
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(open ? "open: " : "closed: ") + k.Name);
      try {
        if (open)
          MakeSFX(*c, stub, k.Output);
        else
          MakeSFX(Name(), stub, k.Output);
        ADD_FAILURE() << "made";
      } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "MakeSFX - Cannot open file " + k.Output);
      }
      for (size_t i = 0; i < std::size(parts); ++i)
        EXPECT_TRUE(testing::ReadAll(parts[i]) == before[i]) << parts[i];
    }
  }
  auto c = MakeContainer(Name(), 34);
  EXPECT_EQ(GetFile(*c, "doc"), Pattern(200000, 6));
  // Under a name of its own the copy is made, in one file, and opens.
  const std::string whole = dir / "whole.exe";
  MakeSFX(Name(), stub, whole);
  auto copy = MakeContainer(whole, 34);
  EXPECT_EQ(GetFile(*copy, "doc"), Pattern(200000, 6));
}

// The stub goes into the rebuilt container whatever the rebuild is for.
TEST_F(MaintenanceTest, RebuildingASelfExtractingCopyKeepsItsStub) {
  const std::string stub = dir / "stub.bin";
  const std::string stubBytes = "#!/bin/sh\n# stub\nexit 0\n" + std::string(3000, 's');
  std::ofstream(stub, std::ios::binary) << stubBytes;
  std::filesystem::permissions(stub, std::filesystem::perms(0755));
  const std::string sfx = dir / "lib.exe";
  const struct {
    const char* Name;
    std::string PasswordAfter;
    std::function<bool(TVSContainer&)> Run;
  } cases[] = {
      {"compaction", "key", [](TVSContainer& c) { std::string log; return c.Repair(log, false); }},
      {"strict repair", "key", [](TVSContainer& c) { std::string log; return c.Repair(log, true); }},
      {"change of password", "other",
       [](TVSContainer& c) { return c.ChangeEncryption("other", "", ""); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    std::filesystem::remove(Name());
    std::filesystem::remove(sfx);
    {
      auto c = MakeContainer(Name(), fmCreate, "key");
      PutFile(*c, "doc", Pattern(30000, 7));
      PutFile(*c, "gone", Pattern(30000, 8));
      ASSERT_TRUE(c->DeleteFile("gone"));
    }
    MakeSFX(Name(), stub, sfx);
    {
      auto c = MakeContainer(sfx, 0x12, "key");
      ASSERT_TRUE(k.Run(*c));
      // The object goes on with the rebuilt file.
      EXPECT_EQ(GetFile(*c, "doc"), Pattern(30000, 7));
    }
    const std::vector<uint8_t> copy = testing::ReadAll(sfx);
    ASSERT_GT(copy.size(), stubBytes.size());
    EXPECT_TRUE(std::equal(stubBytes.begin(), stubBytes.end(), copy.begin())) << "stub kept";
    EXPECT_EQ(static_cast<int>(std::filesystem::status(sfx).permissions() &
                               std::filesystem::perms::all),
              0755);
    auto c = MakeContainer(sfx, 34, k.PasswordAfter);
    EXPECT_EQ(GetFile(*c, "doc"), Pattern(30000, 7));
    EXPECT_FALSE(c->FileExists("gone"));
  }
}

// Numbered copies that nobody's journal names may stay beside a container
// for ever (an administrator's, a repair's kept original): a repair then
// takes the next free number, however many are taken.
TEST_F(MaintenanceTest, ARepairFindsAFreeBackupNameWhateverNumbersAreTaken) {
  auto c = MakeContainer(Name(), fmCreate);
  PutFile(*c, "x", Pattern(5000, 4));
  for (int k = 0; k <= 1000; ++k) {
    std::ofstream(Name() + std::to_string(k)) << "mine " << k;
  }
  std::string log;
  ASSERT_TRUE(c->Repair(log, true)) << log;
  EXPECT_EQ(GetFile(*c, "x"), Pattern(5000, 4));
  for (int k = 0; k <= 1000; ++k) {
    std::ifstream in(Name() + std::to_string(k));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(text, "mine " + std::to_string(k)) << k;
  }
  EXPECT_FALSE(std::filesystem::exists(Name() + "1001")) << "the swap's own backup goes";
  EXPECT_FALSE(std::filesystem::exists(Name() + kSwapJournalSuffix));
}

// A repair that keeps its original (pages it could not read) says so in its
// journal from the start of the swap: a start-up after a crash inside the
// swap must not remove the only copy of those pages. A repair that keeps
// nothing says it does not.
TEST_F(MaintenanceTest, TheJournalOfARepairThatKeepsItsOriginalSaysSo) {
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    auto c = MakeContainer(Name(), fmCreate, "key");
    PutFile(*c, "bad", Pattern(3 * 4064, 2));
    if (damaged) {
      ASSERT_NO_FATAL_FAILURE(SpoilDataPage(*c, "bad", 1));
    }
    std::vector<std::pair<std::string, bool>> seen;  // phase, keeps
    SetRepairSwapHook([&](TRepairSwapStep step) {
      if (step != TRepairSwapStep::BackupMade && step != TRepairSwapStep::NewInPlace) return;
      TSwapRecord r;
      if (ReadSwapJournal(Name() + kSwapJournalSuffix, r)) seen.emplace_back(r.Phase, r.KeepsBackup);
    });
    std::string log;
    EXPECT_EQ(c->Repair(log, false), !damaged) << log;
    SetRepairSwapHook({});
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{kSwapMakingBackup, damaged},
                                                               {kSwapNewInPlace, damaged}}));
    EXPECT_EQ(c->KeptBackupName().empty(), !damaged);
  }
}

// A library kept in a chain of volume files ("lib.QLRY", "lib.QLRY1", ...)
// and the first number nothing is called yet.
class ChainMaintenanceTest : public MaintenanceTest {
 protected:
  std::unique_ptr<TVSContainer> MakeChain(TVSFSEnv* env = nullptr) {
    auto c = std::make_unique<TVSContainer>(Name(), fmCreate, false, "", "", "", vsfsNone, 4096,
                                            8, 48 * 1024, env);
    PutFile(*c, "x", Pattern(150000, 6));
    return c;
  }
  std::string FirstFreeNumber() const {
    for (int k = 0;; ++k)
      if (!std::filesystem::exists(Name() + std::to_string(k))) return Name() + std::to_string(k);
  }
};

// A numbered copy may carry the name a volume file of the backup would take:
// the swap takes a number under which every part's name is free, and the
// copy stays as it was.
TEST_F(ChainMaintenanceTest, ABackupWhosePartNameIsTakenTakesAnotherNumber) {
  auto c = MakeChain();
  ASSERT_TRUE(std::filesystem::exists(Name() + "2")) << "a chain of volume files";
  const std::string first = FirstFreeNumber();
  const std::string taken = first + "1";
  std::ofstream(taken) << "mine";
  std::string log;
  ASSERT_TRUE(c->Compact(log)) << log;
  EXPECT_EQ(GetFile(*c, "x"), Pattern(150000, 6));
  std::ifstream in(taken);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "mine");
  EXPECT_FALSE(std::filesystem::exists(first)) << "nothing left under the backup's name";
  EXPECT_FALSE(std::filesystem::exists(Name() + kSwapJournalSuffix));
}

// The default environment, except that renames onto the names in Refused fail.
class RefusingRenamesEnv : public TForwardingEnv {
 public:
  std::set<std::string> Refused;
  bool RenameFile(const std::string& a, const std::string& b) override {
    return !Refused.count(b) && base_->RenameFile(a, b);
  }
  bool ReplaceFile(const std::string& a, const std::string& b) override {
    return !Refused.count(b) && base_->ReplaceFile(a, b);
  }
};

// A chain whose move to the backup's name stops after its first file goes
// back under its own name and the swap is given up; when even that fails,
// the journal stays with the backup and the new copy, and the start-up's
// step (the backup renamed back) gives the library back whole.
TEST_F(ChainMaintenanceTest, AMoveToTheBackupStoppedPartWayLeavesTheLibraryOrItsJournal) {
  for (const bool backFails : {false, true}) {
    SCOPED_TRACE(backFails ? "the way back fails too" : "the way back works");
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    RefusingRenamesEnv env;
    auto c = MakeChain(&env);
    ASSERT_TRUE(std::filesystem::exists(Name() + "2")) << "a chain of volume files";
    const std::string backup = FirstFreeNumber();
    env.Refused.insert(backup + "1");
    if (backFails) env.Refused.insert(Name());
    std::string log;
    if (!backFails) {
      EXPECT_FALSE(c->Compact(log));
      EXPECT_EQ(c->LastError(), errRepairRename);
      EXPECT_EQ(GetFile(*c, "x"), Pattern(150000, 6));
      EXPECT_FALSE(std::filesystem::exists(backup));
      EXPECT_FALSE(std::filesystem::exists(Name() + kSwapJournalSuffix));
      EXPECT_FALSE(std::filesystem::exists(Name() + "_new"));
      continue;
    }
    EXPECT_ANY_THROW(c->Compact(log));
    c.reset();
    EXPECT_FALSE(std::filesystem::exists(Name()));
    EXPECT_TRUE(std::filesystem::exists(Name() + "_new")) << "the new copy stays";
    TSwapRecord record;
    ASSERT_TRUE(ReadSwapJournal(Name() + kSwapJournalSuffix, record));
    EXPECT_EQ(dir / record.Backup, backup);
    ASSERT_TRUE(IsVSFSFile(backup));
    ASSERT_TRUE(RenameVSFS(backup, Name()));
    auto back = MakeContainer(Name(), 2);
    EXPECT_EQ(GetFile(*back, "x"), Pattern(150000, 6));
  }
}

// A journal that is no whole record says why: a start-up tells the
// administrator what it could not settle.
TEST(SwapJournalTest, AJournalThatIsNoWholeRecordSaysWhy) {
  using F = TSwapJournalFault;
  const std::string record =
      "VSFS swap journal 1\r\ncontainer=L.QLRY\r\nbackup=L.QLRY7\r\nphase=new-in-place\r\nend\r\n";
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = record;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const struct {
    const char* what;
    std::string text;
    F fault;
  } cases[] = {
      {"whole", record, F::None},
      {"an older record's backup of three digits",
       replaced("L.QLRY7", "L.QLRY999"), F::None},
      {"a backup numbered past a thousand", replaced("L.QLRY7", "L.QLRY123456789"), F::None},
      {"empty", "", F::Empty},
      {"cut inside a line", record.substr(0, 40), F::CutShort},
      {"cut inside the last line end", record.substr(0, record.size() - 1), F::CutShort},
      {"cut at a line end", record.substr(0, record.find("phase")), F::Incomplete},
      {"line feeds only", "VSFS swap journal 1\ncontainer=L.QLRY\nbackup=L.QLRY7\nphase=new-in-place\nend\n",
       F::LineEnds},
      {"carriage returns only", "VSFS swap journal 1\rcontainer=L.QLRY\rbackup=L.QLRY7\rphase=new-in-place\rend\r",
       F::LineEnds},
      {"one line feed among them", replaced("L.QLRY7\r\n", "L.QLRY7\n"), F::LineEnds},
      {"another file", "hello\r\n", F::NotAJournal},
      {"another version", replaced("journal 1", "journal 2"), F::NotAJournal},
      {"a line more", replaced("end\r\n", "more=1\r\nend\r\n"), F::Malformed},
      {"an end in place of a line", record.substr(0, record.find("backup")) + "end\r\n",
       F::Malformed},
      {"lines swapped", replaced("container=L.QLRY\r\nbackup=L.QLRY7", "backup=L.QLRY7\r\ncontainer=L.QLRY"),
       F::Malformed},
      {"another container", replaced("container=L.QLRY", "container=M.QLRY"), F::OtherContainer},
      {"a backup in another folder", replaced("L.QLRY7", "../L.QLRY7"), F::BadBackupName},
      {"a backup without a number", replaced("L.QLRY7", "L.QLRYx"), F::BadBackupName},
      {"a backup of ten digits", replaced("L.QLRY7", "L.QLRY1234567890"), F::BadBackupName},
      {"an unknown phase", replaced("new-in-place", "done"), F::UnknownPhase},
      {"a swap that keeps its backup", replaced("new-in-place", "new-in-place-kept-backup"), F::None},
      {"the same while the backup is made", replaced("new-in-place", "making-kept-backup"), F::None},
  };
  ScratchFolder dir;
  const std::string journal = dir / "L.QLRY.SWAP";
  for (const auto& c : cases) {
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << c.text;
    TSwapRecord r;
    EXPECT_EQ(ReadSwapJournalOrFault(journal, r), c.fault) << c.what;
    EXPECT_EQ(ReadSwapJournal(journal, r), c.fault == F::None) << c.what;
  }
  std::filesystem::remove(journal);
  TSwapRecord r;
  EXPECT_EQ(ReadSwapJournalOrFault(journal, r), F::Unopened);
}

}  // namespace
}  // namespace dbengine
