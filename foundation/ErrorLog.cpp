#include "foundation/ErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/PathRoutines.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

namespace foundation {

namespace {

std::mutex dirMutex;
std::optional<AnsiString> userDataDir;

std::mutex logMutex;  // one write at a time, process-wide
std::mutex clockMutex;
std::function<std::time_t()> logClock;

std::time_t NowTime() {
  std::lock_guard<std::mutex> lock(clockMutex);
  return logClock ? logClock() : std::time(nullptr);
}

AnsiString DateText(std::time_t t, const char* format) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Delivers notices one after another on a thread of its own; joined when
// the process ends.
class NoticeQueue {
 public:
  ~NoticeQueue() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  // A text longer than a bus block goes on in the blocks after it (cut at
  // whole characters), so no reason arrives cut short.
  void Push(platform::HWND window, const AnsiString& text) {
    std::vector<AnsiString> blocks;
    for (std::string_view rest = text; blocks.empty() || !rest.empty();) {
      AnsiString block = CutAnsiBytes(rest, kCopyDataBlockSize - 1);
      // A byte that is no whole character on its own goes as it is.
      if (block.empty() && !rest.empty()) block = AnsiString(rest.substr(0, 1));
      rest.remove_prefix(block.size());
      blocks.push_back(std::move(block));
    }
    std::lock_guard<std::mutex> lock(m_);
    // A flood of errors must not hold memory without end; a notice goes
    // whole or not at all.
    if (queue_.size() + blocks.size() > kMaxPending) return;
    for (auto& block : blocks) queue_.push_back({window, std::move(block)});
    queued_ += blocks.size();
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
  }

  // The calling thread's bus messages are served meanwhile: the window the
  // notices go to may be one of its own (the main loop that ended), which
  // takes them nowhere else.
  void Flush() {
    std::unique_lock<std::mutex> lock(m_);
    const std::uint64_t target = queued_;
    while (delivered_ < target && !stop_) {
      lock.unlock();
      platform::WaitAndDispatch(kServeSliceMs);
      lock.lock();
    }
  }

 private:
  static constexpr std::size_t kMaxPending = 1000;
  // How long Flush waits for a message of its own thread before it looks
  // at the count again.
  static constexpr std::uint32_t kServeSliceMs = 10;
  struct Item {
    platform::HWND window;
    AnsiString text;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // At process end the windows are gone: what is still queued is dropped.
      if (stop_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        SendCopyData(item.window, COPYDATA_LOG_LINE, item.text);
      } catch (...) {
      }
      lock.lock();
      ++delivered_;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::uint64_t queued_ = 0, delivered_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

NoticeQueue& Notices() {
  static NoticeQueue q;
  return q;
}

}  // namespace

AnsiString GetUserDataDir() {
  AnsiString dir;
  {
    std::lock_guard<std::mutex> lock(dirMutex);
    if (!userDataDir) {
      AnsiString program = platform::ExtractFileName(platform::ProgramFile());
      userDataDir = platform::AppDataFolder() + "3qux/" + program + "/";
    }
    dir = *userDataDir;
  }
  CreateDirectoryTree(dir);
  return dir;
}

void ResetUserDataDir() {
  std::lock_guard<std::mutex> lock(dirMutex);
  userDataDir.reset();
}

void SetErrorLogClock(std::function<std::time_t()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex);
  logClock = std::move(clock);
}

AnsiString ErrorLogFileName(std::time_t when) {
  const AnsiString date = DateText(when, "%Y-%m-%d");
  return GetUserDataDir() + "log/" + date + "/log_" + date + ".log";
}

void WriteErrorLog(const AnsiString& message, const AnsiString& detail) {
  WriteErrorLog(message, detail, detail);
}

void WriteErrorLog(const AnsiString& message, const AnsiString& detail, const AnsiString& notice) {
  const std::time_t now = NowTime();
  const AnsiString file = ErrorLogFileName(now);
  CreateDirectoryTree(platform::ExtractFilePath(file));

  // The entry's line breaks become CR LF, as every line of the file ends.
  std::string entry = DateText(now, "%Y-%m-%d %H:%M:%S") + "   " + message + " " + detail;
  std::string text;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] == '\r' || entry[i] == '\n') {
      if (entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') ++i;
      text += "\r\n";
    } else {
      text += entry[i];
    }
  }
  text += "\r\n";
  {
    std::lock_guard<std::mutex> lock(logMutex);
    int fd =
        ::open(platform::ToSysPath(file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
      throw platform::EStreamError("Cannot open file \"" + file + "\". " + std::strerror(errno));
    const std::size_t done = platform::WriteFully(fd, text.data(), text.size());
    ::close(fd);
    if (done != text.size()) throw platform::EStreamError("Cannot write file \"" + file + "\".");
  }
  static const AnsiString kNotice = Ansi("发生错误，请查看日志联系管理员。");
  Notices().Push(MainWindow(), kNotice + notice);
}

void SendCopyData(platform::HWND window, int code, const AnsiString& text) {
  char block[kCopyDataBlockSize] = {0};
  // One byte stays zero: the receiver reads the block as a C string.
  const AnsiString cut = CutAnsiBytes(text, kCopyDataBlockSize - 1);
  std::memcpy(block, cut.data(), cut.size());
  platform::SendCopyData(window, 0, static_cast<std::uint32_t>(code), block, sizeof block);
}

void FlushErrorLogNotices() {
  Notices().Flush();
}

}  // namespace foundation
