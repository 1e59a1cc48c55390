// The crash catcher: each way a program can die leaves one crash log, and
// the process still ends as it would have (by the same signal). Every crash
// happens in a forked child, so the test binary itself lives on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "foundation/CrashReport.h"
#include "foundation/tests/TestSupport.h"

namespace foundation {
namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

// Collects every entry of dir, sorted by path; the error_code overload turns a folder that was
// never made into an empty list instead of an exception, so a crash that wrote nothing shows up as
// a size of 0.
std::vector<fs::path> Logs(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Slurp(const fs::path& p) {
  return testsupport::ReadFile(p.string());
}

// Runs crash() in a child with the catcher installed; answers the signal
// that ended the child (0 when it exited).
int CrashInChild(const fs::path& folder, void (*crash)()) {
  // The child installs the catcher and crashes, and the parent only waits, so the test process
  // never has the crash handlers installed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Soft and hard core limits of 0 keep each deliberate crash from also leaving a core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    InstallCrashHandlers(folder.string(), "CrashTest");
    // If crash() ever returns, _exit ends the child without running exit handlers, and the parent
    // sees 0.
    crash();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any normal exit, whatever its status, answers 0; only a death by signal gives that signal's
  // number.
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void BadWrite() {
  // volatile keeps the store through the null pointer from being optimized away.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}
void Abort() {
  std::abort();
}
// Kept out of line so the throw happens in its own frame and has to unwind through
// UncaughtException's noexcept boundary.
[[gnu::noinline]] void Throw() {
  throw std::runtime_error("the disk is full");
}
// Thrown through a noexcept frame: terminate runs.
void UncaughtException() noexcept {
  Throw();
}
// Each level holds a 4096-byte volatile buffer and the depth bound of 1 << 30 is far past any
// stack, so the stack runs out first; the store to pad[1] after the call keeps the recursion from
// becoming a tail call.
void Overflow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth < 1 << 30) Overflow(depth + 1);
  pad[1] = pad[0];
}
void StackOverflow() {
  Overflow(0);
}
void CrashOnAThread() {
  // The fault happens on the second thread; join never returns because the whole process dies.
  std::thread([] { BadWrite(); }).join();
}

TEST(CrashReport, EachFatalErrorLeavesOneLogAndEndsTheProcessAsBefore) {
  // Each case gives the signal the child must die by and a piece of text its log must hold.
  const struct {
    const char* name;
    void (*crash)();
    int signal;
    const char* says;
  } cases[] = {
      {"bad write", BadWrite, SIGSEGV, "Signal: 11 SIGSEGV"},
      {"abort", Abort, SIGABRT, "Signal: 6 SIGABRT"},
      {"uncaught exception", UncaughtException, SIGABRT,
       "Unhandled exception: std::runtime_error\r\nMessage: the disk is full"},
      {"stack overflow", StackOverflow, SIGSEGV, "Signal: 11 SIGSEGV"},
      {"crash on another thread", CrashOnAThread, SIGSEGV, "Signal: 11 SIGSEGV"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case keeps earlier logs out of the count, and "log" does not exist yet,
    // so the catcher has to create it.
    TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "log";
    EXPECT_EQ(CrashInChild(folder, c.crash), c.signal) << c.name;
    const auto logs = Logs(folder);
    // ASSERT leaves the whole test on failure, because logs[0] below would be out of range.
    ASSERT_EQ(logs.size(), 1u) << c.name << ": one log, no second one from abort";
    const std::string name = logs[0].filename().string();
    // For example "log_2026-12-03 09_05_07.log": the time with underscores where colons would be.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(log_\d{4}-\d\d-\d\d \d\d_\d\d_\d\d\.log)")))
        << name;
    const std::string text = Slurp(logs[0]);
    EXPECT_NE(text.find("Program: CrashTest\r\n"), std::string::npos) << c.name;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("Call stack:\r\n"), std::string::npos) << c.name;
    // At least eight bytes must follow the 13-byte "Call stack:\r\n" header, so the stack is not
    // empty.
    EXPECT_GT(text.size(), text.find("Call stack:\r\n") + 20) << c.name << ": frames listed";
  }
}

TEST(CrashReport, TheLogNameIsTheLocalTimeMadeAValidFileName) {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026; each field is
  // written with two digits.
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(CrashLogFileName(t), "log_2026-12-03 09_05_07.log");
}

TEST(CrashReport, ReportsOfOneSecondGetTheirOwnFilesAndAreCollectedInOrder) {
  TempDir dir;
  // Neither nested nor log exists yet, so WriteCrashLog has to create both levels.
  const std::string folder = dir.path() + "/nested/log";
  const AnsiString first = WriteCrashLog(folder, "first");
  const AnsiString second = WriteCrashLog(folder, "second");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Two reports within the same second still get different file names; each call answers the path
  // it wrote.
  EXPECT_NE(first, second);
  ASSERT_FALSE(WriteCrashLog(folder, "third").empty());
  // A file that is not a crash log stays in the folder and never reaches the consumer, so seen
  // ends with exactly three texts.
  testsupport::WriteFile(folder + "/notes.txt", "not a crash log");

  std::vector<std::string> seen;
  // The first is kept (its consumer failed), the others go.
  const int taken = CollectCrashLogs(folder, [&](const AnsiString&, const std::string& text) {
    seen.push_back(text);
    return text != "first";
  });
  // Only the two reports whose consumer answered true are counted and removed.
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(Logs(folder).size(), 2u) << "the kept report and the other file";
  EXPECT_TRUE(fs::exists(first));
}

TEST(CrashReport, AnExceptionReportNamesTypeMessageAndStack) {
  const std::string text = ExceptionReportText("Quillary", "std::out_of_range", "index 7");
  // rfind from position 0 checks that the text starts with these words.
  EXPECT_EQ(text.rfind("Program: Quillary\r\nTime: ", 0), 0u);
  EXPECT_NE(text.find("Exception: std::out_of_range\r\nMessage: index 7\r\n"), std::string::npos);
  EXPECT_NE(text.find("Call stack:\r\n"), std::string::npos);
}

TEST(CrashReport, AFolderThatCannotBeMadeWritesNothing) {
  // Nothing can be created under /proc, so the call answers an empty path instead of throwing.
  EXPECT_EQ(WriteCrashLog("/proc/no-such-place/log", "x"), "");
}

}  // namespace
}  // namespace foundation
