#pragma once
// The plain bytes the requests of one link may hold at once. An envelope
// announces its plain size, and a frame of a few hundred KiB can announce the
// whole envelope limit; each request reserves what it announces before it is
// inflated and gives it back when its service has ended (its document and
// handler included), so any number of such frames costs a bounded amount,
// not a multiple of the limit.
//
// Small requests (announcing at most kSmallRequestBytes: every request but a
// body, an attachment or a large tree change) share kSmallReserveBytes, and
// besides it what of one share the large ones leave; they never wait for a
// large one's turn. Large ones are counted under their owner (the user name
// the link's gate read from the request, ServerTCPLink.h): each owner has a
// share of its own, the large share, in which its large requests are served
// one after another in the order they came. So one user's large requests
// queue behind each other and never hold back another user's, nor a small
// one. An owner may have at most kMostWaitingPerOwner large requests waiting
// for their turn in the budget: one more is refused at once instead of
// waiting out the time-out for nothing. It bounds only the requests waiting
// here for bytes: not the connections a name holds otherwise (sending a
// request, being served, small requests), which only the link's limit on
// connections served at once (ServerTCPLink.h) bounds. The large share is EnvelopeMaxSize() (LinkSettings.h) unless
// given: one request of the largest size a message may have fits in it, and
// a larger announcement is counted as that size.
//
// What all owners hold together is bounded by the owners that have large
// requests under way at once, a share each; a name counts only while its
// user is online from the request's address (the gate), so a peer at one
// address holds at most one share per name online from there.
//
// Thread-safety: Reserve and Release are called from the link's connection
// threads, many at once. Locks: mutex_ guards smallUsed_, largeUsed_,
// owners_ (each owner's bytes, tickets and waiters) and peak_; wake_ waits
// on it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace server {

class TInflateBudget {
 public:
  static constexpr std::int64_t kSmallRequestBytes = std::int64_t{64} << 10;
  static constexpr std::int64_t kSmallReserveBytes = std::int64_t{32} << 20;
  static constexpr int kMostWaitingPerOwner = 8;

  // largeShare 0: EnvelopeMaxSize() at each reservation.
  explicit TInflateBudget(std::int64_t largeShare = 0) : largeShare_(largeShare) {}
  TInflateBudget(const TInflateBudget&) = delete;
  TInflateBudget& operator=(const TInflateBudget&) = delete;

  // What a request holds; gives it back when it goes.
  class TReservation {
   public:
    TReservation() = default;
    TReservation(TReservation&& o) noexcept
        : owner_(o.owner_), bytes_(o.bytes_), large_(o.large_), name_(std::move(o.name_)) {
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
    std::string name_;  // the large request's owner
  };

  // Reserves `announced` plain bytes (at least 0; a large announcement is
  // counted as at most the large share) under `owner`, waiting while the
  // budget is taken. An empty reservation when it could not be had within
  // `wait`, when `stop` was set meanwhile, or at once when the owner has
  // kMostWaitingPerOwner large requests waiting already.
  TReservation Reserve(std::int64_t announced, const std::string& owner,
                       std::chrono::milliseconds wait, const std::atomic<bool>& stop);
  // The same under one owner for every request.
  TReservation Reserve(std::int64_t announced, std::chrono::milliseconds wait,
                       const std::atomic<bool>& stop) {
    return Reserve(announced, std::string(), wait, stop);
  }

  // Bytes reserved now, and the most that were at once (tests, benchmarks).
  std::int64_t InUse() const;
  std::int64_t Peak() const;
  // The large share as it applies now.
  std::int64_t LargeShare() const;
  // Owners with large requests held or waiting, and the large requests
  // waiting for their turn (tests).
  std::size_t Owners() const;
  int Waiting() const;

 private:
  struct TOwner {
    std::int64_t used = 0;          // the large bytes it holds
    std::uint64_t nextTicket = 0;   // the next large request's place in line
    std::uint64_t serving = 0;      // the place whose turn it is
    std::set<std::uint64_t> abandoned;
    int waiting = 0;                // requests in line, not yet served
  };
  void Give(std::int64_t bytes, bool large, const std::string& name);
  // Moves serving past tickets whose requests gave up. Under mutex_.
  static void SkipAbandoned(TOwner& o);
  // Drops an owner that holds and waits for nothing. Under mutex_.
  void ForgetIfIdle(std::map<std::string, TOwner>::iterator it);

  const std::int64_t largeShare_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::int64_t smallUsed_ = 0;
  std::int64_t largeUsed_ = 0;  // all owners together
  std::int64_t peak_ = 0;
  std::map<std::string, TOwner> owners_;
};

}  // namespace server
