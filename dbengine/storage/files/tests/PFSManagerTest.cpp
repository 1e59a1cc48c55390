/*
 * Tests the registry that hands out one plain-file store per name and store mode: disk folders,
 * temporary and in-memory stores, and containers kept in a single file. Containers are built on
 * disk under a private temporary folder with MakeContainer, and the registry is then asked for
 * them through Get. Get passes readOnly by reference, so after each call the test can see whether
 * the registry fell back to reading only. The tests check that different spellings of one file
 * share one cached store, that failures register nothing, that passwords are checked again, and
 * that create, rename, copy and delete of container files go through the registry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSFSEnv.h"
#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/storage/files/tests/FilesTestUtil.h"

namespace dbengine {
namespace {

using namespace filestest;

class PFSManagerTest : public ::testing::Test {
 protected:
  // Resets readOnly before each call, so the flag afterwards shows only what the registry answered
  // for this request.
  TAbstractPlainFileSystem* Get(const std::string& name, TvzFileStoreMode mode,
                                const std::string& password = {}) {
    readOnly = false;
    return registry.GetPFSHandle(name, password, mode, readOnly, false, dfmNormal);
  }
  // A container on disk holding one inner file, not registered.
  std::string MakeContainer(const std::string& file, const std::string& password = {},
                            uint32_t seed = 1) {
    const std::string name = dir / file;
    // The third argument is false here; the in-memory test passes true, which registers at once,
    // while this container stays unregistered.
    EXPECT_TRUE(registry.CreatePhysVSFS(name, password, false, dfmNormal));
    // Opens the container directly, not through the registry; the object goes out of scope at
    // return, so nothing holds the container when a test later asks the registry for it.
    TVSFSPlainFileSystem store(name, password, fsmVSFS, dfmNormal, false, false, false);
    // The seed sets the 100 bytes, so tests holding two containers (seeds 1 and 2) can tell by
    // content which one a name reached.
    Put(*store.OpenFile("t.dat", true, false, false), Pattern(100, seed));
    return name;
  }

  FastPasswords fast;
  // Members are destroyed in reverse order: the registry closes its stores before the folder is
  // removed, and the password delay is restored last.
  TempFolder dir;
  TPFSManager registry;
  // In/out flag for GetPFSHandle: true on entry asks for reading only, and the registry sets it
  // when the store ended up read-only.
  bool readOnly = false;
};

TEST_F(PFSManagerTest, ReadOnlyContainerFileRegistersReadOnly) {
  const std::string name = MakeContainer("ro.qlry");
  ::chmod(name.c_str(), 0444);
  TAbstractPlainFileSystem* store = Get(name, fsmVSFS);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(static_cast<TVSFSPlainFileSystem*>(store)->ReadOnly());
  // The second request is answered from the registry, and it reports read-only again rather than
  // the false that Get just set.
  EXPECT_EQ(Get(name, fsmVSFS), store);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(registry.Count(), 1);
}

TEST_F(PFSManagerTest, ContainerHeldByAnotherWriterRegistersReadOnly) {
  const std::string name = MakeContainer("held.qlry");
  // While this handle holds the container open, the registry's request still succeeds, but only
  // for reading.
  auto writer = TVSFSEnv::Default()->Open(name, false, false, false);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(Get(name, fsmVSFS), nullptr);
  EXPECT_TRUE(readOnly);
}

// Reading was asked for: the container opens read-only and leaves the file
// to a writer.
TEST_F(PFSManagerTest, ReadOnlyAskedOpensForReadingOnly) {
  const std::string name = MakeContainer("lib.qlry");
  readOnly = true;
  auto* store = static_cast<TVSFSPlainFileSystem*>(
      registry.GetPFSHandle(name, "", fsmVSFS, readOnly, false, dfmNormal));
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(store->ReadOnly());
  // A reader opened on request does not block a writer, so a second open for writing succeeds.
  EXPECT_NE(TVSFSEnv::Default()->Open(name, false, false, false), nullptr);
  EXPECT_EQ(Whole(*store->OpenFile("t.dat", false, false, true)), Pattern(100));
}

TEST_F(PFSManagerTest, FailuresAnswerNoneAndRegisterNothing) {
  const std::string locked = MakeContainer("locked.qlry", "secret");
  struct Case {
    const char* what;
    std::string name;
    TvzFileStoreMode mode;
    std::string password;
  };
  // Mode 5 and fsmDefault are both refused; the temporary folder itself is a name that exists but
  // is no container.
  const Case cases[] = {
      {"default mode", dir.Path(), fsmDefault, ""},
      {"mode 5", dir.Path(), static_cast<TvzFileStoreMode>(5), ""},
      {"missing container", dir / "missing.qlry", fsmVSFS, ""},
      {"wrong password", locked, fsmVSFS, "wrong"},
      {"not a container", dir.Path(), fsmVSFS, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.name, c.mode, c.password), nullptr) << c.what;
    EXPECT_EQ(registry.Count(), 0) << c.what;
  }
  // After all these failures the right password still opens the locked container, so no failed
  // attempt left a stale entry behind.
  EXPECT_NE(Get(locked, fsmVSFS, "secret"), nullptr);
}

// A registered container is handed out only to the password that opens it.
TEST_F(PFSManagerTest, RegisteredContainerChecksThePasswordAgain) {
  const std::string name = MakeContainer("lib.qlry", "secret");
  TAbstractPlainFileSystem* store = Get(name, fsmVSFS, "secret");
  ASSERT_NE(store, nullptr);
  // Every wrong guess takes the slow check (an empty one is refused at once);
  // the right password does not.
  int slowChecks = 0;
  // The waiter only counts slow checks; Restore clears it on scope exit, even when an assertion
  // leaves the test early.
  SetPasswordCheckWaiter([&](auto, auto) { ++slowChecks; });
  struct Restore {
    ~Restore() { SetPasswordCheckWaiter({}); }
  } restore;
  // "" is refused without a slow check, while "wrong" and "SECRET" each take one (the check is
  // case-sensitive): 2 in all.
  for (const char* password : {"", "wrong", "SECRET"}) {
    EXPECT_EQ(Get(name, fsmVSFS, password), nullptr) << password;
    EXPECT_EQ(registry.Count(), 1);
  }
  EXPECT_EQ(slowChecks, 2);
  EXPECT_EQ(registry.FindPFS(name, fsmVSFS), store);
  EXPECT_EQ(Get(name, fsmVSFS, "secret"), store);
  // The right password against the registered store takes no slow check, so the count stays at 2.
  EXPECT_EQ(slowChecks, 2);
  EXPECT_EQ(Whole(*store->OpenFile("t.dat", false, false, false)), Pattern(100));
}

// Every spelling of one container file finds the one registered object, so
// no two containers ever write the same file.
TEST_F(PFSManagerTest, SpellingsOfOnePathShareOneContainer) {
  ::mkdir((dir / "a").c_str(), 0700);
  const std::string name = MakeContainer("x.qlry");
  TAbstractPlainFileSystem* store = Get(name, fsmVSFS);
  ASSERT_NE(store, nullptr);
  const std::string relative =
      std::filesystem::relative(name, std::filesystem::current_path()).string();
  std::string backslashed = name;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // The link points at the temporary folder itself, so "link/x.qlry" reaches the same file by
  // another path.
  ASSERT_EQ(::symlink(dir.Path().c_str(), (dir / "link").c_str()), 0);
  // Each spelling twice: the second finds the spelling the first remembered.
  for (const std::string& spelling :
       {relative, dir / "a/../x.qlry", dir.Path() + "/./x.qlry", dir.Path() + "//x.qlry",
        backslashed, dir / "link/x.qlry", dir / "link/a/../x.qlry"}) {
    // FindPFS succeeds before Get has seen this spelling, so lookup resolves the path and does not
    // only match remembered strings.
    EXPECT_EQ(registry.FindPFS(spelling, fsmVSFS), store) << spelling;
    EXPECT_EQ(Get(spelling, fsmVSFS), store) << spelling;
    EXPECT_EQ(registry.FindPFS(spelling, fsmVSFS), store) << spelling;
  }
  EXPECT_EQ(registry.Count(), 1);
  // Another case is another name here, and no file has it.
  EXPECT_EQ(registry.FindPFS(dir / "X.QLRY", fsmVSFS), nullptr);
  EXPECT_EQ(Get(dir / "X.QLRY", fsmVSFS), nullptr);
  EXPECT_EQ(registry.Count(), 1);
}

// A name found before finds its store again only while it names the file
// it named then: a link pointed elsewhere, a folder moved away or a
// container closed leaves nothing stale behind the name.
TEST_F(PFSManagerTest, ARememberedNameFollowsTheFileItNames) {
  namespace fs = std::filesystem;
  // An ASSERT inside the lambda returns only from the lambda, not from the test.
  const auto relink = [&](const char* target) {
    fs::remove(dir / "link");
    ASSERT_EQ(::symlink((dir / target).c_str(), (dir / "link").c_str()), 0);
  };
  struct Case {
    const char* what;
    // Runs after the store was found twice through dir/link/x.qlry (link -> a).
    std::function<void(TPFSManager&)> change;
    bool sameStore;     // the name still finds the store opened before
    uint32_t seedNow;   // the container the name names now (0: none)
  };
  const Case cases[] = {
      {"link pointed at another folder", [&](TPFSManager&) { relink("c"); }, false, 2},
      {"folder renamed, the link following it",
       [&](TPFSManager&) {
         fs::rename(dir / "a", dir / "b");
         relink("b");
       },
       true, 1},
      {"folder renamed, the link left behind",
       [&](TPFSManager&) { fs::rename(dir / "a", dir / "b"); }, false, 0},
      {"container closed", [&](TPFSManager& r) { r.ClosePhysVSFS(dir / "a/x.qlry", false); },
       false, 1},
      {"container renamed",
       [&](TPFSManager& r) {
         EXPECT_TRUE(r.RenamePhysVSFS(dir / "link/x.qlry", false, dir / "a/y.qlry"));
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing: both folders, any renamed folder and the link are removed and
    // then rebuilt.
    for (const char* folder : {"a", "b", "c", "link"}) fs::remove_all(dir / folder);
    ::mkdir((dir / "a").c_str(), 0700);
    ::mkdir((dir / "c").c_str(), 0700);
    MakeContainer("a/x.qlry", "", 1);
    MakeContainer("c/x.qlry", "", 2);
    relink("a");
    // A registry per case, so stores opened in an earlier case cannot answer for this one.
    TPFSManager local;
    const auto get = [&](const std::string& name) {
      bool ro = false;
      return local.GetPFSHandle(name, "", fsmVSFS, ro, false, dfmNormal);
    };
    const std::string name = dir / "link/x.qlry";
    TAbstractPlainFileSystem* opened = get(name);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(local.FindPFS(name, fsmVSFS), opened);
    // Before the change, both the link path and the real path find the one store.
    ASSERT_EQ(local.FindPFS(dir / "a/x.qlry", fsmVSFS), opened);
    c.change(local);
    EXPECT_EQ(local.FindPFS(name, fsmVSFS), c.sameStore ? opened : nullptr);
    TAbstractPlainFileSystem* now = get(name);
    if (c.seedNow == 0) {
      EXPECT_EQ(now, nullptr);
      continue;
    }
    ASSERT_NE(now, nullptr);
    // Only a name that still reaches the same file must give back the old object; otherwise a new
    // store opened on the current target is also correct.
    if (c.sameStore) {
      EXPECT_EQ(now, opened);
    }
    EXPECT_EQ(Whole(*now->OpenFile("t.dat", false, false, true)), Pattern(100, c.seedNow));
    EXPECT_EQ(local.FindPFS(name, fsmVSFS), now);
  }
}

// Names differing in case are two files: each has its own store, and
// closing one leaves the other registered and working.
TEST_F(PFSManagerTest, NamesDifferingInCaseAreTwoStores) {
  const std::string upper = MakeContainer("A.qlry", "", 1);
  const std::string lower = MakeContainer("a.qlry", "", 2);
  TAbstractPlainFileSystem* upperStore = Get(upper, fsmVSFS);
  TAbstractPlainFileSystem* lowerStore = Get(lower, fsmVSFS);
  ASSERT_NE(upperStore, nullptr);
  ASSERT_NE(lowerStore, nullptr);
  EXPECT_NE(upperStore, lowerStore);
  EXPECT_EQ(registry.Count(), 2);
  // The copy carries seed 2, which shows it came from the lower-case file and not from its
  // upper-case twin.
  EXPECT_TRUE(registry.CopyPhysVSFS(lower, false, dir / "copy.qlry"));
  TAbstractPlainFileSystem* copy = Get(dir / "copy.qlry", fsmVSFS);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Whole(*copy->OpenFile("t.dat", false, false, true)), Pattern(100, 2));

  // Opened before the delete, so the check below shows that deleting one twin leaves the other's
  // open file readable.
  TAbstractFile* upperFile = upperStore->OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(registry.DeletePhysVSFS(lower, false));
  EXPECT_FALSE(std::filesystem::exists(lower));
  EXPECT_EQ(registry.FindPFS(upper, fsmVSFS), upperStore);
  EXPECT_EQ(Whole(*upperFile), Pattern(100, 1));

  ::mkdir((dir / "Data").c_str(), 0700);
  ::mkdir((dir / "data").c_str(), 0700);
  auto* upperFolder = static_cast<TDiskPlainFileSystem*>(Get(dir / "Data", fsmDisk));
  auto* lowerFolder = static_cast<TDiskPlainFileSystem*>(Get(dir / "data", fsmDisk));
  ASSERT_NE(upperFolder, nullptr);
  ASSERT_NE(lowerFolder, nullptr);
  // Folder keeps the case as spelled and adds one trailing '/'.
  EXPECT_EQ(upperFolder->Folder(), dir / "Data/");
  EXPECT_EQ(lowerFolder->Folder(), dir / "data/");
}

TEST_F(PFSManagerTest, FolderWithOrWithoutSeparatorIsOneStore) {
  TAbstractPlainFileSystem* store = Get(dir.Path(), fsmDisk);
  ASSERT_NE(store, nullptr);
  // A trailing '/' or '\' maps to the same key as the bare folder name.
  EXPECT_EQ(Get(dir.Path() + "/", fsmDisk), store);
  EXPECT_EQ(Get(dir.Path() + "\\", fsmDisk), store);
  EXPECT_EQ(static_cast<TDiskPlainFileSystem*>(store)->Folder(), dir.Path() + "/");
  EXPECT_EQ(registry.Count(), 1);
}

// The mode is part of the key: one folder name in three modes gives three stores.
TEST_F(PFSManagerTest, OneNameInTwoModesGivesTwoStores) {
  TAbstractPlainFileSystem* disk = Get(dir.Path(), fsmDisk);
  TAbstractPlainFileSystem* temporary = Get(dir.Path(), fsmTemporary);
  TAbstractPlainFileSystem* memory = Get(dir.Path(), fsmInMemory);
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(temporary, nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_NE(disk, temporary);
  EXPECT_EQ(registry.Count(), 3);
  EXPECT_EQ(registry.FindPFS(dir.Path(), fsmDisk), disk);
  EXPECT_EQ(registry.FindPFS(dir.Path(), fsmTemporary), temporary);
  EXPECT_EQ(registry.FindPFS(dir.Path(), fsmInMemory), memory);
  EXPECT_EQ(temporary->StoreMode(), fsmTemporary);
  EXPECT_EQ(memory->StoreMode(), fsmInMemory);
}

TEST_F(PFSManagerTest, CreatePhysVSFSLeavesACompleteContainerOfTheGeometry) {
  struct Case {
    TDatabaseFileMode mode;
    int32_t pageSize, pagesPerExtent;
  };
  for (const Case c :
       {Case{dfmCompact, 544, 2}, Case{dfmNormal, 4096, 8}, Case{dfmLarge, 8192, 16}}) {
    const std::string name = dir / ("g" + std::to_string(c.mode) + ".qlry");
    // Creating does not register the container (Count stays 0); only the Get below registers it.
    ASSERT_TRUE(registry.CreatePhysVSFS(name, "", false, c.mode));
    EXPECT_EQ(registry.Count(), 0);
    auto* store = static_cast<TVSFSPlainFileSystem*>(Get(name, fsmVSFS));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Container().PageFile().Header().PageSize, c.pageSize);
    EXPECT_EQ(store->Container().PageFile().Header().PagesPerExtent, c.pagesPerExtent);
    Put(*store->OpenFile("t.dat", true, false, false), Pattern(3000));
    // Closing unregisters the container, so the next case starts again from a count of 0.
    registry.ClosePhysVSFS(name, false);
  }
  // Mode value 3 is refused, and so is a path whose parent folder is missing; neither registers
  // anything.
  EXPECT_FALSE(
      registry.CreatePhysVSFS(dir / "bad.qlry", "", false, static_cast<TDatabaseFileMode>(3)));
  EXPECT_FALSE(registry.CreatePhysVSFS(dir / "no/such/x.qlry", "", false, dfmNormal));
  EXPECT_EQ(registry.Count(), 0);
}

TEST_F(PFSManagerTest, InMemoryContainerStaysRegisteredUntilDeleted) {
  const std::string name = dir / "mem.qlry";
  // Unlike a container on disk, an in-memory container is registered as soon as it is created.
  ASSERT_TRUE(registry.CreatePhysVSFS(name, "", true, dfmNormal));
  EXPECT_EQ(registry.Count(), 1);
  // The rename throws instead of answering false, and the store stays registered.
  EXPECT_EQ(MessageOf([&] { registry.RenamePhysVSFS(name, true, dir / "new.qlry"); }),
            "TPFSManager.RenamePhysVSFS - Cannot rename in-memory database.");
  EXPECT_EQ(registry.Count(), 1);
  EXPECT_TRUE(registry.DeletePhysVSFS(name, true));
  EXPECT_EQ(registry.Count(), 0);
}

TEST_F(PFSManagerTest, RenameAndDeleteCloseTheContainerFirst) {
  const std::string name = MakeContainer("lib.qlry");
  ASSERT_NE(Get(name, fsmVSFS), nullptr);
  // Renaming closes and unregisters the container before moving its file, so the old name is gone
  // from both the disk and the registry.
  EXPECT_TRUE(registry.RenamePhysVSFS(name, false, dir / "moved.qlry"));
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(name));
  ASSERT_NE(Get(dir / "moved.qlry", fsmVSFS), nullptr);
  EXPECT_TRUE(registry.DeletePhysVSFS(dir / "moved.qlry", false));
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "moved.qlry"));
}

TEST_F(PFSManagerTest, CopyPhysVSFSAnswersWhatTheSaveDid) {
  const std::string name = MakeContainer("lib.qlry");
  // Copying needs a registered container; an unregistered one yields no file.
  EXPECT_FALSE(registry.CopyPhysVSFS(name, false, dir / "copy.qlry"));  // not registered
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.qlry"));
  ASSERT_NE(Get(name, fsmVSFS), nullptr);
  EXPECT_FALSE(registry.CopyPhysVSFS(name, false, dir / "no/such/copy.qlry"));
  // "./lib.qlry" spells the source file itself, and saving onto its own live file is refused.
  EXPECT_FALSE(registry.CopyPhysVSFS(name, false, dir / "./lib.qlry"));  // its own live file
  EXPECT_TRUE(registry.CopyPhysVSFS(name, false, dir / "copy.qlry"));
  TAbstractPlainFileSystem* copy = Get(dir / "copy.qlry", fsmVSFS);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Whole(*copy->OpenFile("t.dat", false, false, false)), Pattern(100));
  // The original stays registered and readable after the copy.
  TAbstractPlainFileSystem* original = registry.FindPFS(name, fsmVSFS);
  EXPECT_EQ(Whole(*original->OpenFile("t.dat", false, false, false)), Pattern(100));
}

TEST(PFSManagerInstance, CreateAndFreeArePaired) {
  // The global must start empty, so no earlier test may leave a registry behind.
  ASSERT_EQ(PFSManager, nullptr);
  CreatePFSManager();
  TPFSManager* first = PFSManager;
  ASSERT_NE(first, nullptr);
  CreatePFSManager();
  // A second create keeps the first object instead of replacing it.
  EXPECT_EQ(PFSManager, first);
  FreePFSManager();
  EXPECT_EQ(PFSManager, nullptr);
  // Freeing again when the global is already null must be harmless.
  FreePFSManager();
}

}  // namespace
}  // namespace dbengine
