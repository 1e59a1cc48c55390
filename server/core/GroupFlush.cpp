#include "server/core/GroupFlush.h"

#include <algorithm>

namespace server {

void TGroupFlush::Began() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++onTheirWay_;
}

void TGroupFlush::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (onTheirWay_ > 0 && --onTheirWay_ == 0) arrived_.notify_all();
}

std::uint64_t TGroupFlush::Posted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++posted_;
}

void TGroupFlush::TCover::Take() {
  std::lock_guard<std::mutex> lock(flushes_.mutex_);
  through_ = flushes_.posted_;
}

bool TGroupFlush::WaitFlushed(std::uint64_t ticket, const std::function<void(TCover&)>& flush) {
  for (;;) {
    // Answered by a flush that ended already: no lock needed.
    if (durable_.load() >= ticket) return true;
    if (failed_.load() >= ticket) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (durable_.load() >= ticket) return true;
    // Only a flush that began after the ticket answers for it: one running
    // now may have begun before the post.
    if (failed_.load() >= ticket) return false;
    if (flushing_) {
      // Read under mutex_ while this flush runs: its end advances it later.
      const std::uint32_t seen = ended_.Value();
      lock.unlock();
      ended_.WaitWhile(seen);
      continue;
    }
    flushing_ = true;
    // Saves on their way post within moments; they ride along. The wait
    // holds no lock of the table or the library, only this flush back.
    arrived_.wait_for(lock, gatherWindow_, [&] { return onTheirWay_ == 0; });
    TCover cover(*this, posted_);
    lock.unlock();
    bool ok = true;
    try {
      flush(cover);
    } catch (...) {
      ok = false;
    }
    lock.lock();
    flushing_ = false;
    ++flushes_;
    std::atomic<std::uint64_t>& answered = ok ? durable_ : failed_;
    answered.store(std::max(answered.load(), cover.through_));
    // The wake outside mutex_: a waiter that reads the counter under it
    // after this flush ended waits for a later flush's end, or looks again.
    lock.unlock();
    ended_.Advance();
  }
}

std::uint64_t TGroupFlush::Flushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushes_;
}

}  // namespace server
