#pragma once
// Saves of one library answered only once they are on the medium, with one
// flush serving every save posted before it began, or before its write where
// it takes its cover in the table's turn (TCover).
//
// A flush of a library's table writes what every session posted to it, and
// holds the engine (every library) while it syncs its files; one flush per
// save would make the saves of many users take turns at the medium. Each
// save takes a ticket after its post and waits until a flush that began after
// the ticket was taken, or took it within its turn (TCover), has ended: the
// first waiter to find none running runs it, for everything posted by then,
// and the others wait for it.
//
// A ticket is answered by the first flush that ends covering it, and only
// by that one: a later flush that succeeds does not make a failed one's
// saves durable (the failure may have lost what it was writing), so a save
// that looks only after it is still answered as failed.
//
// Thread-safety: every member is guarded by mutex_ (answered_ and
// lastFailed_ are also read without it, as atomics); the flush runs without
// it. A save that waits for a running flush sleeps on ended_, not on mutex_:
// the end of a flush wakes all its waiters with one call, and each reads
// whether it is answered from answered_ and lastFailed_ without queueing for
// mutex_ (only a ticket at or below the last failure takes it).
//
// A save on its way to its post (TSaveOnItsWay) holds a flush that is about
// to begin back for a moment (at most kGatherWindow): the saves of a busy
// library then share one flush instead of each paying for its syncs while
// the engine waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Threads.h"

namespace server {

class TGroupFlush {
 public:
  // How long a flush about to begin waits at most for saves on their way.
  // The saves that post while the flush then waits for the engine ride
  // along through its cover (TCover), so the window need only span a save's
  // own way to its post (its value packed and enciphered before its turn).
  // Under load a save is always on its way and the whole window is waited,
  // on every save's answer: 3 ms made the server's rate at 64 clients about
  // a tenth lower than 1 ms.
  static constexpr std::chrono::milliseconds kGatherWindow{1};

  // The failed ranges' room is taken here, so that answering a flush never
  // allocates: a throw there would leave its waiters parked.
  explicit TGroupFlush(std::chrono::milliseconds gatherWindow = kGatherWindow)
      : gatherWindow_(gatherWindow) {
    failedRanges_.reserve(kFailedRangesKept);
  }

  // A save begins (before its turn at the table) and ends its way to the
  // post (posted or given up).
  void Began();
  void Ended();
  // After a post: the ticket to wait for.
  std::uint64_t Posted();

  // Handed to a flush. A flush answers for the tickets taken before it
  // began; Take, called where no post can come between it and the flush's
  // write (within the table's turn that writes, when that turn keeps every
  // other session out), has it answer for every ticket taken by then. The
  // saves that posted while the flush waited for the engine are then
  // answered by it instead of waiting for one more flush. Take runs on the
  // flushing thread, within `flush`, and takes mutex_ under the table's
  // turn, as the saves' Posted does: the engine's lock comes before mutex_,
  // and WaitFlushed never holds mutex_ while the flush runs.
  class TCover {
   public:
    void Take();

   private:
    friend class TGroupFlush;
    TCover(TGroupFlush& flushes, std::uint64_t through) : flushes_(flushes), through_(through) {}
    TGroupFlush& flushes_;
    std::uint64_t through_;
  };

  // Blocks until a flush that covers `ticket` (see TCover) has ended, and
  // answers whether it succeeded (a flush that raises failed). `flush` writes
  // the table's posted changes; it runs on this thread when no flush runs.
  bool WaitFlushed(std::uint64_t ticket, const std::function<void(TCover&)>& flush);
  // Flushes run so far (tests).
  std::uint64_t Flushes() const;

 private:
  // Whether a ticket that a flush has answered (ticket <= answered_) is on
  // the medium: not when it lies in one of the failed ranges.
  bool AnsweredDurable(std::uint64_t ticket) const;
  // The flush that covered (answered_, through] ended, well or not.
  void Answer(std::uint64_t through, bool ok);

  // Failed ranges kept; beyond it the two oldest are joined, the tickets
  // between them then answered as failed too (never a lost save as saved).
  static constexpr std::size_t kFailedRangesKept = 64;

  const std::chrono::milliseconds gatherWindow_;
  mutable std::mutex mutex_;
  platform::TWakeCounter ended_;  // advanced as each flush ends (after mutex_)
  std::condition_variable arrived_;  // a save on its way ended
  std::uint64_t posted_ = 0;   // the last ticket handed out
  std::atomic<std::uint64_t> answered_{0};    // a flush ended for every ticket up to it
  std::atomic<std::uint64_t> lastFailed_{0};  // no ticket above it lies in a failed range
  // The tickets (first, last] whose flush failed, oldest first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failedRanges_;
  std::uint64_t onTheirWay_ = 0;  // saves between Began and Ended
  bool flushing_ = false;
  std::uint64_t flushes_ = 0;
};

// Marks a save on its way to its post for its lifetime, or until End.
class TSaveOnItsWay {
 public:
  explicit TSaveOnItsWay(TGroupFlush& flushes) : flushes_(&flushes) { flushes_->Began(); }
  ~TSaveOnItsWay() { End(); }
  TSaveOnItsWay(const TSaveOnItsWay&) = delete;
  TSaveOnItsWay& operator=(const TSaveOnItsWay&) = delete;
  void End() {
    if (flushes_) std::exchange(flushes_, nullptr)->Ended();
  }

 private:
  TGroupFlush* flushes_;
};

}  // namespace server
