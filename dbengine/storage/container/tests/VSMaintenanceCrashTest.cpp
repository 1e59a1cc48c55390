// The end of a compaction or change of password swaps the rebuilt container
// in for the original. Whatever point of that swap a crash hits, the
// container's name must still name a complete container (the old one or the
// new one) holding the same bytes, and the next repair must work. The crash
// is a child process that ends itself (_exit, nothing cleaned up) at the
// swap point under test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine {
namespace {

using namespace containertest;

constexpr TRepairSwapStep kSteps[] = {TRepairSwapStep::NewComplete, TRepairSwapStep::BackupMade,
                                      TRepairSwapStep::NewInPlace,
                                      TRepairSwapStep::BackupSettled};

class SwapCrashTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir / "lib.QLRY"; }
  void TearDown() override { SetRepairSwapHook({}); }

  // A library-like container with deleted files, so a compaction changes it.
  void MakeLibrary(const std::string& password) {
    auto c = MakeContainer(Name(), fmCreate, password);
    for (int i = 0; i < 6; ++i) PutFile(*c, "f" + std::to_string(i), Pattern(20000 + i, i));
    for (int i : {0, 3}) ASSERT_TRUE(c->DeleteFile("f" + std::to_string(i)));
  }
  void ExpectKeptBytes(TVSContainer& c) {
    for (int i : {1, 2, 4, 5})
      EXPECT_EQ(GetFile(c, "f" + std::to_string(i)), Pattern(20000 + i, i)) << i;
    EXPECT_FALSE(c.FileExists("f0"));
  }

  FastPasswords fast;
  ScratchFolder dir;
};

TEST_F(SwapCrashTest, ACrashAtAnyPointOfTheSwapLeavesACompleteContainerUnderTheName) {
  struct Case {
    const char* what;
    bool changePassword;
  };
  for (const Case c : {Case{"compaction", false}, Case{"change of password", true}}) {
    for (const TRepairSwapStep step : kSteps) {
      SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(static_cast<int>(step)));
      std::filesystem::remove_all(dir.Path());
      std::filesystem::create_directories(dir.Path());
      MakeLibrary("old");
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        SetRepairSwapHook([step](TRepairSwapStep at) {
          if (at == step) ::_exit(42);
        });
        try {
          auto lib = MakeContainer(Name(), 34, "old");
          std::string log;
          if (c.changePassword)
            lib->ChangeEncryption("new", "", "");
          else
            lib->Repair(log, false);
        } catch (...) {
        }
        ::_exit(1);  // the swap point was never reached
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 42);

      ASSERT_TRUE(std::filesystem::is_regular_file(Name())) << "the library lost its name";
      // From before the backup is made until it is settled, the journal
      // names this swap's backup, so that a start-up can tell it from any
      // other file.
      TSwapRecord record;
      const bool journal = ReadSwapJournal(Name() + kSwapJournalSuffix, record);
      const char* phase = step == TRepairSwapStep::BackupMade  ? kSwapMakingBackup
                          : step == TRepairSwapStep::NewInPlace ? kSwapNewInPlace
                                                                : nullptr;
      ASSERT_EQ(journal, phase != nullptr);
      if (phase) {
        EXPECT_EQ(record.Container, "lib.QLRY");
        EXPECT_EQ(record.Backup, "lib.QLRY0");
        EXPECT_EQ(record.Phase, phase);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "lib.QLRY0"));
      }
      // Before the new file took the name the old password opens it, after it the new one.
      const bool swapped = step == TRepairSwapStep::NewInPlace || step == TRepairSwapStep::BackupSettled;
      const std::string password = c.changePassword && swapped ? "new" : "old";
      std::unique_ptr<TVSContainer> lib;
      ASSERT_NO_THROW(lib = MakeContainer(Name(), 34, password));
      ExpectKeptBytes(*lib);
      // What the crash left beside it does not stand in the way of the next run.
      std::string log;
      ASSERT_TRUE(lib->Repair(log, false)) << log;
      ExpectKeptBytes(*lib);
    }
  }
}

// A file system without hard links gets a copy of the original as the
// backup: its bytes and its name must be on the medium before the new file
// takes the name, or a crash could leave a backup with holes beside a
// compacted file that a start-up then trusts.
class NoLinksEnv : public TForwardingEnv {
 public:
  std::vector<std::string> events;

  std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                     bool exclusive) override {
    auto f = base_->Open(name, create, readOnly, exclusive);
    if (!f) return f;
    return std::make_unique<Recorded>(std::move(f), name, events);
  }
  bool CopyFile(const std::string& a, const std::string& b) override {
    events.push_back("copy " + Leaf(b));
    return base_->CopyFile(a, b);
  }
  bool LinkFile(const std::string&, const std::string&) override { return false; }
  bool ReplaceFile(const std::string& a, const std::string& b) override {
    events.push_back("replace " + Leaf(b));
    return base_->ReplaceFile(a, b);
  }
  bool SyncFolder(const std::string& path) override {
    events.push_back("sync folder");
    return base_->SyncFolder(path);
  }

 private:
  static std::string Leaf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
  }
  class Recorded : public IVSFSRawFile {
   public:
    Recorded(std::unique_ptr<IVSFSRawFile> f, std::string name, std::vector<std::string>& events)
        : f_(std::move(f)), name_(Leaf(name)), events_(events) {}
    int64_t ReadAt(void* b, int64_t n, int64_t at) override { return f_->ReadAt(b, n, at); }
    int64_t WriteAt(const void* b, int64_t n, int64_t at) override { return f_->WriteAt(b, n, at); }
    int64_t GetSize() override { return f_->GetSize(); }
    bool SetSize(int64_t size) override { return f_->SetSize(size); }
    bool Flush() override {
      events_.push_back("flush " + name_);
      return f_->Flush();
    }

   private:
    std::unique_ptr<IVSFSRawFile> f_;
    std::string name_;
    std::vector<std::string>& events_;
  };
};

TEST_F(SwapCrashTest, ABackupCopiedWithoutHardLinksIsOnTheMediumBeforeTheNameMoves) {
  MakeLibrary("");
  NoLinksEnv env;
  {
    auto lib = MakeContainer(Name(), 34, "", 4096, 8, &env);
    std::string log;
    env.events.clear();
    ASSERT_TRUE(lib->Repair(log, false)) << log;
    ExpectKeptBytes(*lib);
  }
  const auto at = [&](const std::string& event) {
    const auto it = std::find(env.events.begin(), env.events.end(), event);
    return it == env.events.end() ? -1 : static_cast<int>(it - env.events.begin());
  };
  const int copy = at("copy lib.QLRY0"), flush = at("flush lib.QLRY0"), replace = at("replace lib.QLRY");
  ASSERT_GE(copy, 0);
  ASSERT_GE(replace, 0);
  EXPECT_GT(flush, copy) << "the copy's bytes were never flushed";
  EXPECT_LT(flush, replace);
  const auto sync = std::find(env.events.begin() + copy, env.events.end(), "sync folder");
  EXPECT_LT(sync - env.events.begin(), replace) << "the copy's name reached the medium after the swap";
  EXPECT_FALSE(std::filesystem::exists(dir / "lib.QLRY0"));
  EXPECT_FALSE(std::filesystem::exists(Name() + kSwapJournalSuffix)) << "the journal is gone";
}

// Without a crash the name is never missing while the swap runs: a reader
// that looks for the file all the time never misses it.
TEST_F(SwapCrashTest, TheNameNamesAFileAtEveryInstantOfTheSwap) {
  MakeLibrary("");
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, looks{0};
  std::thread watcher([&] {
    struct stat st;
    while (!done) {
      if (::stat(Name().c_str(), &st) != 0) ++missing;
      ++looks;
    }
  });
  // Each swap waits at its points so the watcher looks in between.
  SetRepairSwapHook([&](TRepairSwapStep) {
    const int until = looks + 200;
    while (looks < until) std::this_thread::yield();
  });
  {
    auto lib = MakeContainer(Name(), 34);
    for (int i = 0; i < 5; ++i) {
      std::string log;
      ASSERT_TRUE(lib->Repair(log, false)) << log;
    }
    ExpectKeptBytes(*lib);
  }
  done = true;
  watcher.join();
  EXPECT_EQ(missing.load(), 0);
  // Nothing is left beside the library.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace dbengine
