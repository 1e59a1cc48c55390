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
