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

bool TGroupFlush::AnsweredDurable(std::uint64_t ticket) const {
  for (const auto& [first, last] : failedRanges_)
    if (ticket > first && ticket <= last) return false;
  return true;
}

void TGroupFlush::Answer(std::uint64_t through, bool ok) {
  const std::uint64_t from = answered_.load();
  if (through <= from) return;
  if (!ok) {
    if (!failedRanges_.empty() && failedRanges_.back().second == from) {
      // Failures in a row (a full disk) make one range and answer no
      // durable save as failed.
      failedRanges_.back().second = through;
    } else {
      if (failedRanges_.size() == kFailedRangesKept) {
        failedRanges_[1].first = failedRanges_[0].first;
        failedRanges_.erase(failedRanges_.begin());
      }
      failedRanges_.emplace_back(from, through);
    }
    // Before answered_: a waiter that sees the new answered_ sees this too.
    lastFailed_.store(through);
  }
  answered_.store(through);
}

bool TGroupFlush::WaitFlushed(std::uint64_t ticket, const std::function<void(TCover&)>& flush) {
  for (;;) {
    // Answered by a flush that ended already: no lock needed unless a
    // flush failed at or after the ticket.
    if (answered_.load() >= ticket && lastFailed_.load() < ticket) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a flush that began after the ticket answers for it: one running
    // now may have begun before the post.
    if (answered_.load() >= ticket) return AnsweredDurable(ticket);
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
    Answer(cover.through_, ok);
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
