/*
 * Checks process spawning. Arguments reach the child unchanged with no shell in between, the exit
 * status and working folder come back, a failure to start answers -1, and FindProgram resolves
 * names through PATH.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/Spawn.h"
#include "platform/tests/TestSupport.h"

TEST(Spawn, ArgumentsArriveUnchanged) {
  platform::testing::TempDir dir;
  const std::string out = (dir / "args.txt");
  // Arguments that a shell would split, expand or redirect.
  const std::vector<std::string> args = {"a b", "$HOME", "x;rm -rf /", "\"q\"", "*", "> f"};
  // The child writes its arguments one per line, so any splitting or expansion would show up as a
  // different list.
  std::vector<std::string> argv = {
      "python3", "-c", "import sys\nopen(sys.argv[1],'w').write('\\n'.join(sys.argv[2:]))", out};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = platform::SpawnProcess(argv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::WaitProcess(pid), 0);
  std::ifstream f(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(f, line);) got.push_back(line);
  EXPECT_EQ(got, args);
}

TEST(Spawn, StatusWorkingFolderAndFailures) {
  platform::testing::TempDir dir;
  pid_t pid = platform::SpawnProcess({"sh", "-c", "pwd > here.txt; exit 3"}, dir.path());
  ASSERT_GT(pid, 0);
  int status = -9;
  // Polls TryWaitProcess until it reports that the child has ended, leaving the exit code in
  // status.
  while (!platform::TryWaitProcess(pid, status)) {
  }
  EXPECT_EQ(status, 3);
  std::ifstream f((dir / "here.txt"));
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, dir.path());
  EXPECT_EQ(platform::SpawnProcess({"/nonexistent/program"}), -1);
  EXPECT_EQ(platform::SpawnProcess({}), -1);
  EXPECT_FALSE(platform::OpenDocument(""));
}

TEST(Spawn, FindProgram) {
  EXPECT_EQ(platform::FindProgram("sh").front(), '/');
  EXPECT_EQ(platform::FindProgram("no-such-program-here"), "");
  // An absolute path that names an executable comes back as it is.
  EXPECT_EQ(platform::FindProgram("/bin/sh"), "/bin/sh");
  EXPECT_EQ(platform::FindProgram("/etc/passwd"), "");  // not executable
  EXPECT_EQ(platform::FindProgram(""), "");
}
