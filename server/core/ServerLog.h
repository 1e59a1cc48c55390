#pragma once
// The server's log list: the lines shown in the console's log page. Adding
// a line only takes a short mutex (never waits for a window or a file), so
// handlers may log from inside their locked sections. The list keeps the
// newest Capacity() lines; older ones fall off (DroppedCount() tells how
// many), so peers that provoke refusals cannot grow it without bound. Each
// line keeps at most kLogTextMaxBytes of its text, so neither can a long
// name or message in one request.
//
// Thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace server {

// The most bytes of text one log line keeps, and of a name (a user's, a
// library's) quoted in it.
inline constexpr std::size_t kLogTextMaxBytes = 1024;
inline constexpr std::size_t kLogNameMaxBytes = 64;

// The text cut to at most maxBytes bytes, at a whole character of code page
// 936, with "..." after a cut (counted in maxBytes).
std::string LogCut(const std::string& text, std::size_t maxBytes);

class TServerLog {
 public:
  explicit TServerLog(std::size_t capacity = 2000);

  // Appends "yyyy-mm-dd hh:mm:ss", four blanks and the (code page 936) text,
  // cut to kLogTextMaxBytes.
  void Add(const std::string& text);
  // The lines kept, oldest first.
  std::vector<std::string> Lines() const;
  // Every line added after the sequence number seen (0 at the start), for a
  // reader that follows the list; seen is advanced.
  std::vector<std::string> LinesAfter(std::uint64_t& seen) const;
  std::size_t Capacity() const { return capacity_; }
  std::uint64_t DroppedCount() const;
  void Clear();
  // The clock of the time stamps (tests); empty: the system's local time.
  void SetClock(std::function<std::string()> stamp);

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::uint64_t added_ = 0;
  std::uint64_t dropped_ = 0;
  std::function<std::string()> stamp_;
};

}  // namespace server
