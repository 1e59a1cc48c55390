#pragma once
// Slows down password guessing: after a failed password check from an
// address, the answer to that address waits Base * 2^(failures-1), at most
// Cap. Only the connection thread of that request waits, so other peers and
// handlers go on as usual. A right password clears the address's count.
// The table keeps at most MaxAddresses entries (the stalest go first).
//
// Thread-safety: every member may be called from any thread. Cancel() ends
// every wait at once (shut-down) and makes later waits return at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace server {

class TPasswordThrottle {
 public:
  using ms = std::chrono::milliseconds;
  // How a delay is waited for; the default waits on a condition that
  // Cancel() wakes. Tests put in one that records the delays.
  using TWaiter = std::function<void(ms delay)>;

  TPasswordThrottle(ms base = ms(500), ms cap = ms(8000), std::size_t maxAddresses = 4096);

  // Counts a failure of address and waits the delay it earned.
  void Failed(const std::string& address);
  void Succeeded(const std::string& address);
  // The delay the next failure of address would earn.
  ms NextDelay(const std::string& address) const;
  void SetWaiter(TWaiter waiter);
  void Cancel();

 private:
  ms DelayFor(std::uint32_t failures) const;

  ms base_, cap_;
  std::size_t maxAddresses_;
  mutable std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancel_ = false;
  std::uint64_t tick_ = 0;
  struct TEntry {
    std::uint32_t failures = 0;
    std::uint64_t lastTick = 0;
  };
  std::map<std::string, TEntry> entries_;
  TWaiter waiter_;
};

}  // namespace server
