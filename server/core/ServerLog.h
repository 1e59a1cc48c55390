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
// AddRepeatable, so that what peers send cannot make the lines a reader
// follows (the output, the log page) grow without bound either, however
// many addresses they send from:
// - of the lines of one kind from one source, the first is added and the
//   others of the minute after it are counted; when that minute is over the
//   count is said in one line (SayRepeats, which the sweep calls, and the
//   next line of the kind; SayAllRepeats at the shut-down);
// - of one kind, at most kSourcesSaidMax sources a minute have lines of
//   their own; the lines of the sources past them are counted together and
//   said as one line "from N sources" when the kind's minute is over;
// - at most kTrackedSourcesMax counts of a source and at most kKindsMax
//   kinds are kept; a line past them is counted with the sources past the
//   few (a kind past the cap with the other kinds past it).
// Each kind thus adds at most 2 * kSourcesSaidMax + 1 lines a minute, and
// the counts hold a bounded memory whatever the number of sources.
//
// Thread-safe. mutex_ guards lines_, added_, dropped_, stamp_, repeats_,
// kinds_ and repeatClock_.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server {

// The most bytes of text one log line keeps, and of a name (a user's, a
// library's) quoted in it.
inline constexpr std::size_t kLogTextMaxBytes = 1024;
inline constexpr std::size_t kLogNameMaxBytes = 64;

// The bounds of the repeated lines' counts (see above).
inline constexpr std::size_t kSourcesSaidMax = 4;
inline constexpr std::size_t kTrackedSourcesMax = 256;
inline constexpr std::size_t kKindsMax = 64;
// The most sources a count "from N sources" tells apart; past it the line
// says "more than" that many.
inline constexpr std::size_t kCountedSourcesMax = 1024;

// The text cut to at most maxBytes bytes, at a whole character of code page
// 936, with "..." after a cut (counted in maxBytes).
std::string LogCut(const std::string& text, std::size_t maxBytes);
// The text in at most maxBytes bytes, its middle given way to "..." (at whole
// characters) when it is longer: its start (where a line names the library)
// and its end (the routine that met the fault) stay.
std::string LogCutMiddle(const std::string& text, std::size_t maxBytes);
// A fault met in a library as a line says it: "数据库“<library>”的表“<table>”："
// (no table when null) and the reason, unless the reason names the library
// first itself; the reason alone for no library.
std::string LibraryFaultText(const std::string& library, const char* table,
                             const std::string& reason);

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
  // The counts kept of a source and kind, and the kinds (tests).
  std::size_t TrackedSources() const;
  std::size_t TrackedKinds() const;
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
  // A kind's minute: how many sources had a line of their own in it, and
  // the lines of the others, counted together: how many, from how many
  // sources (told apart by a hash of their names, up to
  // kCountedSourcesMax), and the text of the first.
  struct TKind {
    std::chrono::steady_clock::time_point Since;
    std::size_t Said = 0;
    std::uint64_t More = 0;
    std::unordered_set<std::uint64_t> Sources;
    bool ManySources = false;
    bool OtherKinds = false;  // the kinds past kKindsMax
    std::string Text;
  };
  static constexpr std::chrono::minutes kRepeatWindow{1};
  std::chrono::steady_clock::time_point RepeatNow() const;
  // The line that says a count.
  static std::string CountText(const TRepeat& repeat);
  static std::string CountText(const TKind& kind);
  // Says the counts whose minute is over (every count without now) and
  // forgets them.
  void SayEnded(const std::string& stamp, std::optional<std::chrono::steady_clock::time_point> now);
  // Counts a line with the kind's sources past the few; mutex_ held.
  void CountWithOthersLocked(TKind& kind, const std::string& source, const std::string& text);
  // The kind's entry, a new minute begun when its minute is over (the
  // count of the one ending said); mutex_ held.
  TKind& KindLocked(const std::string& kind, std::chrono::steady_clock::time_point now,
                    const std::string& stamp);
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
  std::map<std::string, TKind> kinds_;
  std::function<std::chrono::steady_clock::time_point()> repeatClock_;
};

}  // namespace server
