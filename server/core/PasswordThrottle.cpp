/*
 * Keeps a failure count and a logical tick per address in a map under one mutex. Failed raises the
 * count and then waits the delay it earned, and Succeeded drops the entry. The wait either runs on
 * the cancel condition, whose wait_for releases the mutex while waiting, or goes to an injected
 * waiter that is called after the lock is dropped.
 */
#include "server/core/PasswordThrottle.h"

#include <algorithm>

namespace server {

TPasswordThrottle::TPasswordThrottle(ms base, ms cap, std::size_t maxAddresses)
    : base_(base), cap_(cap), maxAddresses_(std::max<std::size_t>(1, maxAddresses)) {}

TPasswordThrottle::ms TPasswordThrottle::DelayFor(std::uint32_t failures) const {
  if (failures == 0) return ms(0);
  ms delay = base_;
  // Doubles from base until the cap is reached. With 500 and 8000 ms, failures 1 to 5 give 500,
  // 1000, 2000, 4000 and 8000 ms, and any later count gives 8000 ms.
  for (std::uint32_t i = 1; i < failures && delay < cap_; ++i) delay *= 2;
  return std::min(delay, cap_);
}

void TPasswordThrottle::Failed(const std::string& address) {
  ms delay;
  TWaiter waiter;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A new address arriving at a full table evicts the entry with the smallest tick, which is the
    // one that failed least recently.
    if (entries_.size() >= maxAddresses_ && !entries_.count(address)) {
      auto stalest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
        return a.second.lastTick < b.second.lastTick;
      });
      entries_.erase(stalest);
    }
    TEntry& e = entries_[address];
    // The count is held at 64 at most.
    if (e.failures < 64) ++e.failures;
    e.lastTick = ++tick_;
    delay = DelayFor(e.failures);
    waiter = waiter_;
    if (!waiter) {
      cancelled_.wait_for(lock, delay, [this] { return cancel_; });
      return;
    }
  }
  waiter(delay);
}

void TPasswordThrottle::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(address);
}

TPasswordThrottle::ms TPasswordThrottle::NextDelay(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(address);
  return DelayFor(it == entries_.end() ? 1 : it->second.failures + 1);
}

void TPasswordThrottle::SetWaiter(TWaiter waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiter_ = std::move(waiter);
}

void TPasswordThrottle::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = true;
  }
  cancelled_.notify_all();
}

}  // namespace server
