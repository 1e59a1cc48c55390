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

void TServerLog::Add(const std::string& text) {
  std::function<std::string()> stamp;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stamp = stamp_;
  }
  std::string line = (stamp ? stamp() : LocalStamp()) + "    " + LogCut(text, kLogTextMaxBytes);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
  ++added_;
  while (lines_.size() > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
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
