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

bool TGroupFlush::WaitFlushed(std::uint64_t ticket, const std::function<void()>& flush) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (durable_ >= ticket) return true;
    // Only a flush that began after the ticket answers for it: one running
    // now may have begun before the post.
    if (failed_ >= ticket) return false;
    if (flushing_) {
      done_.wait(lock);
      continue;
    }
    flushing_ = true;
    // Saves on their way post within moments; they ride along. The wait
    // holds no lock of the table or the library, only this flush back.
    arrived_.wait_for(lock, gatherWindow_, [&] { return onTheirWay_ == 0; });
    const std::uint64_t through = posted_;
    lock.unlock();
    bool ok = true;
    try {
      flush();
    } catch (...) {
      ok = false;
    }
    lock.lock();
    flushing_ = false;
    ++flushes_;
    if (ok)
      durable_ = std::max(durable_, through);
    else
      failed_ = std::max(failed_, through);
    done_.notify_all();
  }
}

std::uint64_t TGroupFlush::Flushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushes_;
}

}  // namespace server
