#include "server/core/ServerLog.h"

#include <ctime>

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
  lines_.push_back(stamp + "    " + LogCut(text, kLogTextMaxBytes));
  ++added_;
  while (lines_.size() > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
}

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

bool TServerLog::AddRepeatable(const std::string& source, const std::string& kind,
                               const std::string& text) {
  const std::string stamp = Stamp();
  const auto now = RepeatNow();
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, first] = repeats_.try_emplace({source, kind}, TRepeat{now, 0, text});
  if (!first) {
    TRepeat& repeat = it->second;
    if (now - repeat.Since < kRepeatWindow) {
      ++repeat.More;
      return false;
    }
    if (repeat.More > 0) AppendLocked(stamp, CountText(repeat));
    repeat = TRepeat{now, 0, text};
  }
  AppendLocked(stamp, text);
  return true;
}

void TServerLog::SayRepeats() {
  const std::string stamp = Stamp();
  const auto now = RepeatNow();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    if (now - it->second.Since < kRepeatWindow) {
      ++it;
      continue;
    }
    if (it->second.More > 0) AppendLocked(stamp, CountText(it->second));
    it = repeats_.erase(it);
  }
}

void TServerLog::SayAllRepeats() {
  const std::string stamp = Stamp();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, repeat] : repeats_)
    if (repeat.More > 0) AppendLocked(stamp, CountText(repeat));
  repeats_.clear();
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
  dropped_ += lines_.size();
  lines_.clear();
}

void TServerLog::SetClock(std::function<std::string()> stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  stamp_ = std::move(stamp);
}

}  // namespace server
