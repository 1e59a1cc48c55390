#include "server/core/InflateBudget.h"

#include <algorithm>

#include "foundation/LinkSettings.h"

namespace server {

namespace {
// Waits are cut into slices so that a stop is noticed soon.
constexpr auto kSlice = std::chrono::milliseconds(100);
}  // namespace

TInflateBudget::TReservation& TInflateBudget::TReservation::operator=(TReservation&& o) noexcept {
  if (this != &o) {
    Release();
    owner_ = o.owner_;
    bytes_ = o.bytes_;
    large_ = o.large_;
    o.owner_ = nullptr;
  }
  return *this;
}

void TInflateBudget::TReservation::Release() {
  if (owner_) owner_->Give(bytes_, large_);
  owner_ = nullptr;
}

std::int64_t TInflateBudget::LargeShare() const {
  return std::max<std::int64_t>(1, largeShare_ > 0 ? largeShare_ : foundation::EnvelopeMaxSize());
}

TInflateBudget::TReservation TInflateBudget::Reserve(std::int64_t announced,
                                                    std::chrono::milliseconds wait,
                                                    const std::atomic<bool>& stop) {
  const std::int64_t share = LargeShare();
  const bool large = announced > kSmallRequestBytes;
  const std::int64_t bytes = std::clamp<std::int64_t>(announced, 0, share);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  TReservation r;
  std::unique_lock<std::mutex> lock(mutex_);
  const std::int64_t total = share + kSmallReserveBytes;
  if (!large) {
    while (used_ + bytes > total) {
      if (stop.load() || std::chrono::steady_clock::now() >= deadline) return r;
      wake_.wait_for(lock, kSlice);
    }
  } else {
    const std::uint64_t ticket = nextTicket_++;
    while (serving_ != ticket || largeUsed_ + bytes > share || used_ + bytes > total) {
      if (stop.load() || std::chrono::steady_clock::now() >= deadline) {
        // Its place in line goes to the next one.
        abandoned_.insert(ticket);
        SkipAbandoned();
        wake_.notify_all();
        return r;
      }
      wake_.wait_for(lock, kSlice);
    }
    ++serving_;
    SkipAbandoned();
    largeUsed_ += bytes;
    // The next in line may fit beside it.
    wake_.notify_all();
  }
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  r.owner_ = this;
  r.bytes_ = bytes;
  r.large_ = large;
  return r;
}

void TInflateBudget::SkipAbandoned() {
  for (auto it = abandoned_.find(serving_); it != abandoned_.end(); it = abandoned_.find(serving_)) {
    abandoned_.erase(it);
    ++serving_;
  }
}

void TInflateBudget::Give(std::int64_t bytes, bool large) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= bytes;
    if (large) largeUsed_ -= bytes;
  }
  wake_.notify_all();
}

std::int64_t TInflateBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

std::int64_t TInflateBudget::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

}  // namespace server
