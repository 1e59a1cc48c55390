/*
 * Checks the error log. WriteErrorLog appends CRLF-ended entries to one file per day under
 * GetUserDataDir, and it sends a notice for each written entry to the main window over the message
 * bus as fixed-size WM_COPYDATA blocks, which FlushErrorLogNotices waits for. The fixture points
 * XDG_DATA_HOME at a temporary folder, resets the cached data folder and makes a recording
 * receiver the main window. SetErrorLogClock fixes the time, and with it the file names and
 * timestamps. TearDown flushes before it unregisters the window, so pending notices still have
 * somewhere to go, and then puts the clock, the folder and the environment back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/ErrorLog.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"

using namespace foundation;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A main window that records what the bus brings it.
struct LogFixture : ::testing::Test {
  TempDir data;
  // The receiver can run on a thread other than the test's, so received is read and changed only
  // while m is held.
  std::mutex m;
  std::vector<platform::TMessage> received;
  platform::HWND window = 0;

  // The earlier XDG_DATA_HOME, or "" when it was unset, so TearDown can put it back.
  std::string saved;
  void SetUp() override {
    saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // Forgets the cached folder, so GetUserDataDir works it out again from the new XDG_DATA_HOME.
    ResetUserDataDir();
    // The handler records each message and answers 1; the dispatcher runs each task at once on the
    // thread that hands it over.
    window = platform::RegisterReceiver(
        [this](const platform::TMessage& msg) {
          std::lock_guard<std::mutex> lock(m);
          received.push_back(msg);
          return platform::LRESULT{1};
        },
        [](std::function<void()> task) { task(); }, std::thread::id());
    SetMainWindow(window);
  }
  void TearDown() override {
    // Flushing first lets queued notices reach the window while it is still registered.
    FlushErrorLogNotices();
    SetMainWindow(0);
    platform::UnregisterReceiver(window);
    SetErrorLogClock(nullptr);
    ResetUserDataDir();
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  }
  // Splits on CRLF and keeps a last piece that has no CRLF; a trailing CRLF adds no empty line, so
  // "a\r\nb" and "a\r\nb\r\n" both give {"a", "b"}.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = text.find("\r\n", i);
      if (j == std::string::npos) {
        out.push_back(text.substr(i));
        break;
      }
      out.push_back(text.substr(i, j - i));
      i = j + 2;
    }
    return out;
  }
};

// Turns a local calendar time into a time_t through the platform's date encoding, the same way the
// log reads its clock.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<std::time_t>(
      platform::DateTimeToUnix(platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0)));
}

}  // namespace

TEST_F(LogFixture, UserDataDirEndsInTheProgramName) {
  const std::string dir = GetUserDataDir();
  // The folder is XDG_DATA_HOME, then "3qux", then the program's file name, ending in a slash;
  // reading it also creates it.
  EXPECT_EQ(dir, data.path() + "/3qux/" + platform::ExtractFileName(platform::ProgramFile()) + "/");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(LogFixture, DailyFilesEntriesAndNotices) {
  std::time_t now = LocalTime(2026, 3, 9, 8, 7, 6);
  // The clock captures now by reference, so changing now later moves the log's time.
  SetErrorLogClock([&] { return now; });
  WriteErrorLog("first", "detail one");
  // The newline in the message goes into the file raw and splits the entry, and an empty detail
  // still leaves the space after the message: "lines ".
  WriteErrorLog("two\nlines", "");
  const std::string file = GetUserDataDir() + "log/2026-03-09/log_2026-03-09.log";
  EXPECT_EQ(ErrorLogFileName(now), file);
  // Each entry is the timestamp, three spaces, the message, one space and the detail.
  EXPECT_EQ(Lines(ReadFile(file)),
            (std::vector<std::string>{"2026-03-09 08:07:06   first detail one",
                                      "2026-03-09 08:07:06   two", "lines "}));
  // One second past midnight puts the entry into a new day's folder and file.
  now = LocalTime(2026, 3, 10, 0, 0, 1);
  WriteErrorLog("next day", "d");
  EXPECT_EQ(ReadFile(GetUserDataDir() + "log/2026-03-10/log_2026-03-10.log"),
            "2026-03-10 00:00:01   next day d\r\n");

  FlushErrorLogNotices();
  std::lock_guard<std::mutex> lock(m);
  // Three writes, so three notices: one for each entry written.
  ASSERT_EQ(received.size(), 3u);
  const std::string notice = Ansi("发生错误，请查看日志联系管理员。");
  for (const auto& msg : received) {
    EXPECT_EQ(msg.Msg, platform::WM_COPYDATA);
    EXPECT_EQ(msg.CopyDataCode, COPYDATA_LOG_LINE);
    // Every block is exactly 255 bytes padded with zeros, so c_str() below reads only up to the
    // first NUL.
    EXPECT_EQ(msg.CopyData.size(), 255u);
  }
  // The notice is the fixed text followed by the detail; the message itself is not part of it.
  EXPECT_EQ(std::string(received[0].CopyData.c_str()), notice + "detail one");
  EXPECT_EQ(std::string(received[1].CopyData.c_str()), notice);  // empty detail: the notice alone
}

// A notice longer than a bus block goes on in the blocks after it, each cut
// at a whole character: joined, they say the whole text; the entry in the
// file is the message and the detail, as ever.
TEST_F(LogFixture, ALongNoticeArrivesWholeOverSeveralBlocks) {
  const std::string notice = Ansi("发生错误，请查看日志联系管理员。");
  const std::string name = Ansi("数据库“甲.QLRY”：");
  std::string reason;
  // 100 copies of the double-byte character, at i = 0, 3, ..., 297, with 200 'r's between them, so
  // many possible cut points fall inside a character.
  for (int i = 0; i < 300; ++i) reason += i % 3 ? "r" : Ansi("错");
  struct Case {
    const char* name;
    std::string detail, said;  // said: the notice's text after its first words
    bool several;
  };
  // In the first case said equals the detail; in the second the notice text comes from the third
  // argument while the file still gets "--Tag".
  const Case cases[] = {
      {"a detail of one block", "short", "short", false},
      {"a long detail", "--Tag", name + reason + " --Tag", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(m);
      received.clear();
    }
    WriteErrorLog("message", c.detail, c.said);
    FlushErrorLogNotices();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(received.size() > 1, c.several) << received.size();
    std::string joined;
    for (const auto& msg : received) {
      const std::string block = msg.CopyData.c_str();
      // Every block leaves at least its last byte for the terminating NUL.
      EXPECT_LE(block.size(), kCopyDataBlockSize - 1);
      // A round trip through UTF-8 gives back the same bytes only when no character was split at
      // the block's edges.
      EXPECT_EQ(Ansi(platform::AnsiToUtf8(block)), block) << "whole characters";
      joined += block;
    }
    // Joined, the blocks hold every byte exactly once: nothing is lost or repeated at a cut.
    EXPECT_EQ(joined, notice + c.said);
  }
}

TEST_F(LogFixture, CopyDataBlockIsCutAndZeroFilled) {
  const std::string han = Ansi("中");
  struct Case {
    std::string text;
    std::string arrives;
  } cases[] = {
      {std::string(300, 'x'), std::string(254, 'x')},
      {"short", "short"},
      {std::string(253, 'y') + han, std::string(253, 'y')},  // never half a character
  };
  // 300 'x's are cut to 254, the 255-byte block less its NUL; after 253 'y's the character does
  // not fit in what is left, and it is dropped whole rather than halved.
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(m);
      received.clear();
    }
    // The code given is passed through unchanged as CopyDataCode.
    SendCopyData(window, 1029, c.text);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].CopyDataCode, 1029u);
    ASSERT_EQ(received[0].CopyData.size(), 255u);
    EXPECT_EQ(std::string(received[0].CopyData.c_str()), c.arrives);
    // Every byte after the delivered text is zero.
    EXPECT_EQ(received[0].CopyData.find_first_not_of('\0', c.arrives.size()), std::string::npos);
  }
}

TEST_F(LogFixture, ManyThreadsLoseNoEntry) {
  // 8 threads times 200 writes: 1600 entries expected.
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        WriteErrorLog("thread " + std::to_string(t), "entry " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(ReadFile(ErrorLogFileName(std::time(nullptr))));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> unique;
  // substr(22) drops the 19-character timestamp and its three spaces, leaving "thread t entry i",
  // which differs for every write; 1600 distinct lines mean no entry was lost or merged with
  // another.
  for (const auto& line : lines) unique.insert(line.substr(22));
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(LogFixture, WriterDoesNotWaitForTheWindow) {
  // A main window that is busy (its handler blocks) must not hold up writers.
  std::atomic<bool> release{false};
  // The handler spins until release is set, so any writer that waited for it would stall.
  platform::HWND busy = platform::RegisterReceiver(
      [&](const platform::TMessage&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return platform::LRESULT{0};
      },
      [](std::function<void()> task) { task(); }, std::thread::id());
  SetMainWindow(busy);
  for (int i = 0; i < 20; ++i) WriteErrorLog("while busy", std::to_string(i));
  // All 20 entries are already in the file while the window is still busy.
  EXPECT_EQ(Lines(ReadFile(ErrorLogFileName(std::time(nullptr)))).size(), 20u);
  // Release comes before the flush, because the flush waits for the busy window to take its
  // notices.
  release = true;
  FlushErrorLogNotices();
  platform::UnregisterReceiver(busy);
}

TEST_F(LogFixture, UnwritableLogRaises) {
  // A file where the day's folder belongs: the log cannot be written.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Today's date, worked out from the same now that the fixed clock returns below, so the day
  // cannot change between the two.
  localtime_r(&now, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  // A plain file where that day's folder would go, so the day's log file cannot be created.
  testsupport::WriteFile(GetUserDataDir() + "log/" + date, "in the way");
  SetErrorLogClock([now] { return now; });
  // The write throws platform::EStreamError.
  EXPECT_THROW(WriteErrorLog("m", "d"), platform::EStreamError);
  FlushErrorLogNotices();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_TRUE(received.empty());  // no notice for an entry that was not written
}

TEST_F(LogFixture, FlushTakesTheNoticesForAWindowOfItsOwnThread) {
  // The window is the flushing thread's own receiver, whose messages no
  // loop dispatches any more: the process end of a program whose main loop
  // ended.
  std::promise<void> flushed;
  std::future<void> done = flushed.get_future();
  std::atomic<platform::HWND> own{0};
  std::vector<std::string> got;  // the worker's until it is joined
  std::thread worker([&] {
    // Registered on the worker with only a handler, so this window belongs to the worker thread.
    own = platform::RegisterReceiver([&](const platform::TMessage& msg) {
      got.push_back(msg.CopyData.c_str());
      return platform::LRESULT{1};
    });
    SetMainWindow(own);
    for (int i = 0; i < 3; ++i) WriteErrorLog("before the end", std::to_string(i));
    // The flushing thread is the window's own, so the flush has to deliver the notices itself;
    // waiting for a loop would never end.
    FlushErrorLogNotices();
    flushed.set_value();
  });
  // A watchdog only; on a failure the window goes, which frees the flush.
  const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  SetMainWindow(window);
  // Unregistering before join matters: if the flush is stuck, join would otherwise never return.
  platform::UnregisterReceiver(own);
  worker.join();
  EXPECT_TRUE(ended) << "the flush waited for notices only its own thread could take";
  const std::string notice = Ansi("发生错误，请查看日志联系管理员。");
  // got is read only after join, and holds the three notices in the order they were written.
  EXPECT_EQ(got, (std::vector<std::string>{notice + "0", notice + "1", notice + "2"}));
}
