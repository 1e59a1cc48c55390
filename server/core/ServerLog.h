#pragma once
// The server's log list: the lines shown in the console's log page. Adding
// a line only takes a short mutex (never waits for a window or a file), so
// handlers may log from inside their locked sections. The list keeps the
// newest Capacity() lines; older ones fall off (DroppedCount() tells how
// many), so peers that provoke refusals cannot grow it without bound. Each
// line keeps at most kLogTextMaxBytes of its text, so neither can a long
// name or message in one request.
//
// The lines a peer's requests bring about (its refusals) go through
// AddRepeatable, so that what a peer sends cannot make the lines a reader
// follows (the output, the log page) grow without bound either: of the
// lines of one kind from one source, the first is added and the others of
// the minute after it are counted; when that minute is over the count is
// said in one line (SayRepeats, which the sweep calls, and the next line of
// the kind; SayAllRepeats at the shut-down). Each source and kind thus adds
// at most two lines a minute.
//
// Thread-safe. mutex_ guards lines_, added_, dropped_, stamp_, repeats_ and
// repeatClock_.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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
  // A line a request brought about. source: who brought it about (an online
  // user's name as the online list compares it, else the peer's address);
  // kind: what happened (the line's text without the names in it). True
  // when the line was added, false when it was only counted.
  bool AddRepeatable(const std::string& source, const std::string& kind, const std::string& text);
  // Says the counts whose minute is over; SayAllRepeats every count.
  void SayRepeats();
  void SayAllRepeats();
  // The clock of the minutes (tests); empty: the steady clock.
  void SetRepeatClock(std::function<std::chrono::steady_clock::time_point()> clock);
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
  // The count of a source and kind: since when, how many more, and the
  // text of the line said first.
  struct TRepeat {
    std::chrono::steady_clock::time_point Since;
    std::uint64_t More = 0;
    std::string Text;
  };
  static constexpr std::chrono::minutes kRepeatWindow{1};
  std::chrono::steady_clock::time_point RepeatNow() const;
  // The line that says a count.
  static std::string CountText(const TRepeat& repeat);
  // Appends a line; mutex_ held.
  void AppendLocked(const std::string& stamp, const std::string& text);
  std::string Stamp() const;

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::uint64_t added_ = 0;
  std::uint64_t dropped_ = 0;
  std::function<std::string()> stamp_;
  std::map<std::pair<std::string, std::string>, TRepeat> repeats_;
  std::function<std::chrono::steady_clock::time_point()> repeatClock_;
};

}  // namespace server
