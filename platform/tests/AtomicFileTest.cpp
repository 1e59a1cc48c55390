/*
 * Tests that SaveFileAtomically replaces a file whole or not at all: against injected crashes at
 * each step, a killed child process, a write refused by the file-size limit and a concurrent
 * reader. It also covers the 0600 default mode, replace = false failing with EEXIST, keepMode and
 * missing folders. Each test has its own TempDir, so counting its directory entries shows whether
 * a temporary file was left.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/tests/TestSupport.h"

namespace platform {
namespace {

using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

const std::string kOld(3000, 'o');
const std::string kNew(5000, 'n');

TEST(AtomicFile, SavesAndReplaces) {
  TempDir dir;
  const std::string path = dir / "dbsetting.cfg";
  ASSERT_TRUE(SaveFileAtomically(path, kOld));
  ASSERT_TRUE(SaveFileAtomically(path, kNew));
  std::string back;
  ASSERT_TRUE(ReadWholeFile(path, back));
  EXPECT_EQ(back, kNew);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A save with default options leaves the file at mode 0600; the mask 0777 drops the file-type
  // bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A crash at any step of a save leaves the old file whole.
TEST(AtomicFile, CrashAtAnyStepKeepsTheOldFile) {
  struct Case {
    TSaveCrash crash;
    std::size_t partial;
  };
  // The partial lengths are no byte, one byte, one short of the old file's 3000 and one short of
  // the new file's 5000. A torn write is therefore caught whether it is shorter or longer than the
  // old content.
  const Case cases[] = {
      {TSaveCrash::kAfterPartialWrite, 0},    {TSaveCrash::kAfterPartialWrite, 1},
      {TSaveCrash::kAfterPartialWrite, 2999}, {TSaveCrash::kAfterPartialWrite, 4999},
      {TSaveCrash::kBeforeSync, 0},           {TSaveCrash::kBeforeRename, 0}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "dbsetting.cfg";
    WriteFile(path, kOld);
    TSaveOptions options;
    options.crash = c.crash;
    options.partialBytes = c.partial;
    EXPECT_FALSE(SaveFileAtomically(path, kNew, options));
    EXPECT_EQ(ReadFile(path), kOld) << static_cast<int>(c.crash) << " " << c.partial;
    // The next save works despite the leftover.
    ASSERT_TRUE(SaveFileAtomically(path, kNew));
    EXPECT_EQ(ReadFile(path), kNew);
  }
}

// A real process killed while it saves over and over: whenever it dies, the
// file holds one whole version.
TEST(AtomicFile, KilledSaverLeavesOneWholeVersion) {
  TempDir dir;
  const std::string path = dir / "dbsetting.cfg";
  ASSERT_TRUE(SaveFileAtomically(path, kOld));
  for (int round = 0; round < 8; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves forever, alternating versions, and never returns into the test runner;
      // only the parent's SIGKILL ends it.
      for (int i = 0;; ++i) SaveFileAtomically(path, i % 2 ? kOld : kNew);
    }
    ::usleep(2000 + round * 1500);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // SIGKILL gives the child no chance to clean up. Whatever step it died in, the path must hold
    // one of the two versions whole.
    const std::string now = ReadFile(path);
    ASSERT_TRUE(now == kOld || now == kNew) << "torn file of " << now.size() << " bytes";
  }
}

TEST(AtomicFile, WithoutReplaceAnExistingFileStays) {
  TempDir dir;
  const std::string path = dir / "dbsetting.cfg";
  TSaveOptions once;
  once.replace = false;
  ASSERT_TRUE(SaveFileAtomically(path, kOld, once));
  errno = 0;
  EXPECT_FALSE(SaveFileAtomically(path, kNew, once));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A write the system refuses (here: the file-size limit, as a full disk
// would) fails the save, keeps the old file and leaves no temporary file.
TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "registry.ini";
  WriteFile(path, kOld);
  // The limit is set in a forked child so the test process keeps its own file-size limit.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is below the 10000 bytes of kNew + kNew, so the write runs past the limit. With
    // SIGXFSZ ignored, the write fails with EFBIG instead of killing the child.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    errno = 0;
    const bool saved = SaveFileAtomically(path, kNew + kNew);
    ::_exit(!saved && errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with EFBIG";
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Readers that open the file while it is saved again and again see one
// version whole, never a mix or a short file.
TEST(AtomicFile, ReadersSeeOneVersionWhole) {
  TempDir dir;
  const std::string path = dir / "tree.IDX";
  ASSERT_TRUE(SaveFileAtomically(path, kOld));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    std::string bytes;
    while (!done) {
      if (!ReadWholeFile(path, bytes) || (bytes != kOld && bytes != kNew)) ++torn;
      ++reads;
    }
  });
  // The saves alternate between 3000 and 5000 bytes, so any mixed or short read differs from both
  // versions.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(SaveFileAtomically(path, i % 2 ? kOld : kNew));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(AtomicFile, ModeOfNewFilesAndKeptModeOfExistingOnes) {
  TempDir dir;
  const std::string path = dir / "config.cfg";
  const auto modeOf = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  TSaveOptions options;
  options.mode = 0644;
  // With keepMode, options.mode applies only to a new file. The later save keeps the 0640 set by
  // chmod, and a save without options sets 0600 again.
  options.keepMode = true;
  ASSERT_TRUE(SaveFileAtomically(path, kOld, options));
  EXPECT_EQ(modeOf(), 0644u);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(SaveFileAtomically(path, kNew, options));
  EXPECT_EQ(modeOf(), 0640u) << "an existing file keeps its mode";
  ASSERT_TRUE(SaveFileAtomically(path, kOld));
  EXPECT_EQ(modeOf(), 0600u) << "without keepMode the mode is set";
}

TEST(AtomicFile, MissingFolderFailsAndReadOfMissingFileFails) {
  TempDir dir;
  EXPECT_FALSE(SaveFileAtomically(dir / "no/such/file", kNew));
  EXPECT_FALSE(SaveFileAtomically("", kNew));
  std::string bytes;
  EXPECT_FALSE(ReadWholeFile(dir / "missing", bytes));
}

}  // namespace
}  // namespace platform
