/*
 * Checks the lock-file mutex. The first holder of a name acquires it. A later holder of the same
 * name, in this process or a forked one, sees that it exists but does not acquire it. Other names
 * are independent, and releasing frees the name. XDG_RUNTIME_DIR points at a temporary folder so
 * the lock files land there.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "platform/tests/TestSupport.h"

using platform::TNamedMutex;

TEST(NamedMutex, SecondHolderSeesItExistsUntilReleased) {
  platform::testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  {
    TNamedMutex first("KTWQLRSvr");
    ASSERT_TRUE(first.Acquired());
    EXPECT_FALSE(first.AlreadyExists());
    EXPECT_EQ(TNamedMutex::LockFileName("KTWQLRSvr"), dir.path() + "/KTWQLRSvr.lock");

    TNamedMutex second("KTWQLRSvr");
    EXPECT_FALSE(second.Acquired());
    EXPECT_TRUE(second.AlreadyExists());

    TNamedMutex other("KTWQLRClient");
    EXPECT_TRUE(other.Acquired());

    // Another process sees it too.
    pid_t pid = fork();
    if (pid == 0) {
      TNamedMutex child("KTWQLRSvr");
      _exit(child.AlreadyExists() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.Release();
    TNamedMutex third("KTWQLRSvr");
    EXPECT_TRUE(third.Acquired());
  }
  // A name that reaches outside the folder is refused, and it reports neither acquired nor
  // existing.
  TNamedMutex bad("../escape");
  EXPECT_FALSE(bad.Acquired());
  EXPECT_FALSE(bad.AlreadyExists());
  ::unsetenv("XDG_RUNTIME_DIR");
}
