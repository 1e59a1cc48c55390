/*
 * Keeps a bounded list of time-stamped log lines and throttles lines that peers' requests bring
 * about. Add and AddRepeatable both end in AppendLocked, which cuts the text, numbers the line
 * through added_ and drops the oldest lines past the capacity. AddRepeatable keeps a
 * per-source-and-kind count in repeats_ and a per-kind minute in kinds_, and a count is written as
 * one line when its minute ends. That happens on the next line of the same source or kind, or when
 * SayRepeats or SayAllRepeats runs. The stamp and the clock are read before mutex_ is taken, so an
 * injected function never runs under the lock.
 */
#include "server/core/ServerLog.h"

#include <ctime>
#include <optional>

#include "platform/CodePage.h"

namespace server {

namespace {
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}
}  // namespace

// Walks forward one character at a time, two bytes for a lead byte with a byte after it, so the
// cut never splits a character. For example, with maxBytes 8 the room is 5. If a lead byte sits at
// index 4, its 2-byte step would reach 6, so 4 bytes plus "..." are kept.
std::string LogCut(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  static constexpr char kMark[] = "...";
  const std::size_t room = maxBytes > 3 ? maxBytes - 3 : 0;
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t step =
        platform::IsLeadByte(static_cast<unsigned char>(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (n + step > room) break;
    n += step;
  }
  return text.substr(0, n) + kMark;
}

// The head keeps room minus a third of the room, and the tail keeps that third. For a 30-byte
// single-byte text with maxBytes 15: room is 12 and tailRoom is 4. The head stops at 8 and the
// tail at 26, giving 8 + 3 + 4 = 15 bytes.
std::string LogCutMiddle(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  static constexpr char kMark[] = "...";
  const std::size_t room = maxBytes > 3 ? maxBytes - 3 : 0;
  const std::size_t tailRoom = room / 3;
  // Code page 936 is read from the start: the characters' bounds are found
  // walking forward.
  std::size_t head = 0, tail = text.size();
  bool headDone = false;
  for (std::size_t n = 0; n < text.size();) {
    const std::size_t step =
        platform::IsLeadByte(static_cast<unsigned char>(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (!headDone && n + step > room - tailRoom) {
      head = n;
      headDone = true;
    }
    n += step;
    // The tail starts only at a character boundary at or after the head, so the two kept parts
    // never overlap.
    if (text.size() - n <= tailRoom && n >= head && headDone) {
      tail = n;
      break;
    }
  }
  return text.substr(0, head) + kMark + text.substr(tail);
}

std::string LibraryFaultText(const std::string& library, const char* table,
                             const std::string& reason) {
  if (library.empty()) return reason;
  const std::string named = platform::Utf8ToAnsi("数据库“") + LogCut(library, kLogNameMaxBytes) +
                            platform::Utf8ToAnsi("”");
  // This starts-with test stops a reason that already names the library from being prefixed twice.
  if (reason.rfind(named, 0) == 0) return reason;
  std::string text = named;
  if (table) text += platform::Utf8ToAnsi("的表“") + table + platform::Utf8ToAnsi("”");
  return text + platform::Utf8ToAnsi("：") + reason;
}

// A capacity of 0 becomes 1, so the trim loop in AppendLocked always keeps the newest line.
TServerLog::TServerLog(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::string TServerLog::Stamp() const {
  std::function<std::string()> stamp;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stamp = stamp_;
  }
  return stamp ? stamp() : LocalStamp();
}

std::chrono::steady_clock::time_point TServerLog::RepeatNow() const {
  std::function<std::chrono::steady_clock::time_point()> clock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock = repeatClock_;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

void TServerLog::AppendLocked(const std::string& stamp, const std::string& text) {
  // added_ counts every line ever appended, so added_ minus lines_.size() is the sequence number
  // of the oldest kept line. LinesAfter relies on this.
  lines_.push_back(stamp + "    " + LogCut(text, kLogTextMaxBytes));
  ++added_;
  while (lines_.size() > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
}

// The first line's text is cut 96 bytes short so the appended count fits. AppendLocked then cuts
// the whole line to kLogTextMaxBytes.
std::string TServerLog::CountText(const TRepeat& repeat) {
  // Room is left for the count after the first line's text.
  return LogCut(repeat.Text, kLogTextMaxBytes - 96) +
         platform::Utf8ToAnsi("（此后一分钟内同类记录又有") + std::to_string(repeat.More) +
         platform::Utf8ToAnsi("条，未逐条记录）");
}

void TServerLog::Add(const std::string& text) {
  const std::string stamp = Stamp();
  std::lock_guard<std::mutex> lock(mutex_);
  AppendLocked(stamp, text);
}

std::string TServerLog::CountText(const TKind& kind) {
  const std::string sources =
      kind.ManySources ? platform::Utf8ToAnsi("超过") + std::to_string(kCountedSourcesMax)
                       : std::to_string(kind.Sources.size());
  return LogCut(kind.Text, kLogTextMaxBytes - 128) + platform::Utf8ToAnsi("（一分钟内来自") +
         sources +
         platform::Utf8ToAnsi(kind.OtherKinds ? "个来源的其他类记录还有" : "个来源的同类记录还有") +
         std::to_string(kind.More) + platform::Utf8ToAnsi("条，未逐条记录）");
}

namespace {
// The key of the kinds past kKindsMax; no caller's kind is empty.
const std::string kOtherKinds;
}  // namespace

TServerLog::TKind& TServerLog::KindLocked(const std::string& kind,
                                          std::chrono::steady_clock::time_point now,
                                          const std::string& stamp) {
  // A new entry and an entry whose minute is over both fall through to the reset. Only an ended
  // entry can have More above 0, so only it writes a count line.
  auto [it, first] = kinds_.try_emplace(kind);
  TKind& entry = it->second;
  if (!first && now - entry.Since < kRepeatWindow) return entry;
  if (entry.More > 0) AppendLocked(stamp, CountText(entry));
  entry = TKind{};
  entry.Since = now;
  entry.OtherKinds = kind == kOtherKinds;
  return entry;
}

void TServerLog::CountWithOthersLocked(TKind& kind, const std::string& source,
                                       const std::string& text) {
  // The first counted line's text is the one the count line quotes.
  if (kind.More++ == 0) kind.Text = text;
  if (kind.ManySources) return;
  kind.Sources.insert(std::hash<std::string>{}(source));
  // Past kCountedSourcesMax the hashes are cleared to bound memory, and from then on the line says
  // "more than" that many sources.
  if (kind.Sources.size() > kCountedSourcesMax) {
    kind.ManySources = true;
    kind.Sources.clear();
  }
}

bool TServerLog::AddRepeatable(const std::string& source, const std::string& kind,
                               const std::string& text) {
  const std::string stamp = Stamp();
  const auto now = RepeatNow();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(source, kind);
  const auto it = repeats_.find(key);
  if (it != repeats_.end()) {
    TRepeat& repeat = it->second;
    // While the minute lasts, a repeat from the same source is counted only. After it ends, the
    // count is written and the entry erased, and the line is handled as new.
    if (now - repeat.Since < kRepeatWindow) {
      ++repeat.More;
      return false;
    }
    if (repeat.More > 0) AppendLocked(stamp, CountText(repeat));
    repeats_.erase(it);
  }
  // An unseen kind goes to the shared kOtherKinds entry once kKindsMax kinds are kept.
  const bool tracked = kinds_.count(kind) > 0 || kinds_.size() < kKindsMax;
  TKind& entry = KindLocked(tracked ? kind : kOtherKinds, now, stamp);
  // For example, the fifth source of one kind within a minute, with kSourcesSaidMax 4, is counted
  // with the others instead of getting a line.
  if (!tracked || entry.Said >= kSourcesSaidMax || repeats_.size() >= kTrackedSourcesMax) {
    CountWithOthersLocked(entry, source, text);
    return false;
  }
  ++entry.Said;
  repeats_.emplace(key, TRepeat{now, 0, text});
  AppendLocked(stamp, text);
  return true;
}

namespace {
// Takes out the entries whose minute is over (every entry without now),
// each handed to say first.
template <class TEntries, class TSay>
void TakeEnded(TEntries& entries, std::optional<std::chrono::steady_clock::time_point> now,
               std::chrono::steady_clock::duration window, TSay&& say) {
  for (auto it = entries.begin(); it != entries.end();) {
    // When now is empty, every entry is said and erased.
    if (now && *now - it->second.Since < window) {
      ++it;
      continue;
    }
    say(it->second);
    it = entries.erase(it);
  }
}
}  // namespace

void TServerLog::SayRepeats() {
  const std::string stamp = Stamp();
  SayEnded(stamp, RepeatNow());
}

void TServerLog::SayAllRepeats() {
  const std::string stamp = Stamp();
  SayEnded(stamp, std::nullopt);
}

void TServerLog::SayEnded(const std::string& stamp,
                          std::optional<std::chrono::steady_clock::time_point> now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto say = [&](const auto& count) {
    if (count.More > 0) AppendLocked(stamp, CountText(count));
  };
  // Per-source counts are written before the per-kind ones.
  TakeEnded(repeats_, now, kRepeatWindow, say);
  TakeEnded(kinds_, now, kRepeatWindow, say);
}

std::size_t TServerLog::TrackedSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return repeats_.size();
}

std::size_t TServerLog::TrackedKinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kinds_.size();
}

void TServerLog::SetRepeatClock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  repeatClock_ = std::move(clock);
}

std::vector<std::string> TServerLog::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::vector<std::string> TServerLog::LinesAfter(std::uint64_t& seen) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t first = added_ - lines_.size();
  std::vector<std::string> out;
  // Starting at max(seen, first) skips lines already dropped. For example, with added_ 2005 and
  // 2000 kept, first is 5, and a reader at seen 3 resumes at index 0.
  for (std::uint64_t i = std::max(seen, first); i < added_; ++i)
    out.push_back(lines_[static_cast<std::size_t>(i - first)]);
  seen = added_;
  return out;
}

std::uint64_t TServerLog::DroppedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void TServerLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared lines count as dropped, and added_ is left unchanged, so readers' sequence numbers
  // stay valid.
  dropped_ += lines_.size();
  lines_.clear();
}

void TServerLog::SetClock(std::function<std::string()> stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  stamp_ = std::move(stamp);
}

}  // namespace server
