#pragma once
// The plain bytes the requests of one link may hold at once. An envelope
// announces its plain size, and a frame of a few hundred KiB can announce the
// whole envelope limit; each request reserves what it announces before it is
// inflated and gives it back when its service has ended (its document and
// handler included), so any number of such frames costs at most the budget,
// not a multiple of the limit.
//
// Small requests (announcing at most kSmallRequestBytes: every request but a
// body, an attachment or a large tree change) may fill the whole budget, the
// large share plus kSmallReserveBytes; large ones only the large share, one
// after another in the order they came. So large requests never hold small
// ones back (a reader is served while bodies of hundreds of MiB inflate), and
// a stream of small ones never keeps a large one waiting beyond the reserve.
// The large share is EnvelopeMaxSize() (LinkSettings.h) unless given: one
// request of the largest size a message may have fits in it, and a larger
// announcement is counted as that size.
//
// Thread-safety: Reserve and Release are called from the link's connection
// threads, many at once. Locks: mutex_ guards used_, largeUsed_, the tickets
// (nextTicket_, serving_, abandoned_) and peak_; wake_ waits on it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace server {

class TInflateBudget {
 public:
  static constexpr std::int64_t kSmallRequestBytes = std::int64_t{64} << 10;
  static constexpr std::int64_t kSmallReserveBytes = std::int64_t{32} << 20;

  // largeShare 0: EnvelopeMaxSize() at each reservation.
  explicit TInflateBudget(std::int64_t largeShare = 0) : largeShare_(largeShare) {}
  TInflateBudget(const TInflateBudget&) = delete;
  TInflateBudget& operator=(const TInflateBudget&) = delete;

  // What a request holds; gives it back when it goes.
  class TReservation {
   public:
    TReservation() = default;
    TReservation(TReservation&& o) noexcept : owner_(o.owner_), bytes_(o.bytes_), large_(o.large_) {
      o.owner_ = nullptr;
    }
    TReservation& operator=(TReservation&& o) noexcept;
    ~TReservation() { Release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    std::int64_t Bytes() const { return bytes_; }
    void Release();

   private:
    friend class TInflateBudget;
    TInflateBudget* owner_ = nullptr;
    std::int64_t bytes_ = 0;
    bool large_ = false;
  };

  // Reserves `announced` plain bytes (at least 0; a large announcement is
  // counted as at most the large share), waiting while the budget is taken.
  // An empty reservation when it could not be had within `wait` or `stop`
  // was set meanwhile.
  TReservation Reserve(std::int64_t announced, std::chrono::milliseconds wait,
                       const std::atomic<bool>& stop);

  // Bytes reserved now, and the most that were at once (tests, benchmarks).
  std::int64_t InUse() const;
  std::int64_t Peak() const;
  // The large share as it applies now.
  std::int64_t LargeShare() const;

 private:
  void Give(std::int64_t bytes, bool large);
  // Moves serving_ past tickets whose requests gave up. Under mutex_.
  void SkipAbandoned();

  const std::int64_t largeShare_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::int64_t used_ = 0;
  std::int64_t largeUsed_ = 0;
  std::int64_t peak_ = 0;
  std::uint64_t nextTicket_ = 0;  // the next large request's place in line
  std::uint64_t serving_ = 0;     // the place whose turn it is
  std::set<std::uint64_t> abandoned_;
};

}  // namespace server
