#pragma once
// The listening half of the message link. Every connection carries one
// request frame (a 4-byte signed big-endian byte count, then that many bytes
// of the message envelope, foundation/MessageEnvelope.h) and gets at most one
// reply frame of the same form; then the server closes it.
//
// Each accepted connection is served by a thread of the link's pool: the
// frame is read, inflated (an envelope that does not inflate gives an empty
// request) and handed to the receiver, which answers through
// TLinkConnection::SendReply. The pool grows when a connection finds no idle
// thread, up to LinkMaxConnections() threads; a busy server does not pay for
// a thread's start and end on every request, and a thread that has found no
// connection for the idle time (SetPoolIdleTime, kPoolIdleTime) ends, so
// that the threads a burst of connections made go back.
// A frame is refused, and the connection closed without a reply, when its
// count is negative or above LinkFrameMaxSize(), when the peer stops sending
// for LinkReadTimeoutMs() (foundation/LinkSettings.h), or when it ends early.
// The buffer grows with the bytes that really arrive, so a large announced
// count costs nothing until the bytes come. A frame that holds no envelope
// (its header not ten digits, or announcing more than EnvelopeMaxSize()) is
// read to its end without being kept and gives an empty request.
//
// What a request may inflate: a request announcing more than
// TInflateBudget::kSmallRequestBytes plain bytes (or sent in a larger frame)
// is shown, by its first plain bytes (kGateHeadBytes at most, inflated from
// the frame's first 64 KiB), to the gate (SetLargeRequestGate) before the
// rest of its frame is kept or anything more inflated; a refused one is read
// to its end without being kept and answered by the gate's Refuse. Without a
// gate every request may be large, counted under the peer's address. Then
// every request reserves its announced size from the link's budget
// (InflateBudget.h), a large one under the name the gate gave it, for as
// long as it is served; one that cannot have it within half of
// LinkReadTimeoutMs() (so that the answer reaches a client still waiting
// for it), or at once when its name has its line full, is answered by the
// gate's Busy with its first plain bytes (closed without a reply when no
// Busy is set).
//
// A connection that held a buffer of kLargeBufferBytes or more (its frame,
// its inflated request or its reply) has the accepting thread give the
// allocator's free memory back soon after, and it does so every 30 seconds
// anyway (ServerAllocator.h); Start fixes the allocator's threshold for
// mapping large blocks on their own.
//
// At most LinkMaxConnections() connections are served at once. When every
// place is taken, the connection that has waited longest for its request
// is closed to make room for the new one; when every connection is running
// a request, new ones wait in the listen backlog until one ends. Idle or
// slow peers thus cost neither unbounded threads nor the service of peers
// that send their request at once.
//
// Thread-safety: Start and Stop are called from the owner's thread. Stop
// stops accepting, ends the waits of connections still reading, and returns
// only when every pool thread (its receiver included) has ended; a receiver
// already running is let finish. The receiver runs on the pool threads, many
// at once, and guards shared state itself.
//
// Locks: mutex_ guards connections_ and lastError_ (the accepting thread
// adds and reaps, RunningConnections reads); poolMutex_ guards the queue of
// accepted connections, the pool's threads and counts and the threads that
// ended idle, not yet joined (the accepting thread adds and joins, the pool
// threads take and retire). A connection's state is shared through its atomics and
// its socketMutex, which guards the descriptor against its close. mutex_ is
// never held while poolMutex_ is taken, nor the other way round.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Streams.h"
#include "server/core/InflateBudget.h"

namespace server {

// One accepted connection, as its receiver sees it.
class TLinkConnection {
 public:
  virtual ~TLinkConnection() = default;
  // The peer's IP address as numeric text ("127.0.0.1").
  virtual std::string PeerAddress() const = 0;
  // Writes the envelope of the reply's bytes, the parts one after another,
  // as one frame; the parts are compressed where they lie (an empty reply
  // gives the envelope of the empty message). False when anything fails; a
  // second reply on one connection is refused.
  virtual bool SendReplyParts(std::span<const std::string_view> parts) = 0;
  // Writes a frame that MakeReplyFrame made earlier as the reply, under the
  // same rules as SendReplyParts.
  virtual bool SendFrame(std::string_view frame) = 0;
  // The frame SendReplyParts writes for the parts (the frame's count, then
  // the envelope); empty when it cannot be made. The frame depends only on
  // the parts' bytes, so one made for the same bytes may be sent again.
  static std::string MakeReplyFrame(std::span<const std::string_view> parts);
  // The frame of a reply of head, a part that foundation::PackPart packed
  // and tail (foundation::EnvelopeAroundPacked): the part is not compressed
  // again. Empty when it cannot be made.
  static std::string MakeReplyFrameAround(std::string_view head, std::string_view packed,
                                          std::string_view tail);
  // SendReplyParts of the stream's bytes; the stream is left as it was.
  bool SendReply(platform::TMemoryStream& reply) {
    const std::string_view whole(reply.Memory() ? reply.Memory() : "",
                                 static_cast<std::size_t>(reply.Size()));
    return SendReplyParts({&whole, 1});
  }
};

// Decides whether a large request is inflated: Admit sees the first plain
// bytes of the message and the peer's address and answers the name the
// request is counted under in the budget (nothing: refused); a refused
// request is answered through Refuse once its frame is read. Busy answers a
// request, small or large, that the budget could not take; it sees the
// request's first plain bytes. A hook not set closes the connection without
// a reply.
struct TLargeRequestGate {
  std::function<std::optional<std::string>(std::string_view head, const std::string& peer)> Admit;
  std::function<void(std::string_view head, TLinkConnection& conn)> Refuse;
  std::function<void(std::string_view head, TLinkConnection& conn)> Busy;
};

class TServerTCPLink {
 public:
  // request: the inflated message at position 0 (empty for an envelope that
  // does not inflate).
  using TReceiveEvent = std::function<void(platform::TMemoryStream& request, TLinkConnection& conn)>;
  // The most plain bytes of a large request the gate is shown.
  static constexpr std::size_t kGateHeadBytes = 16 * 1024;
  // How long a pool thread waits for a connection before it ends.
  static constexpr std::chrono::milliseconds kPoolIdleTime{30000};

  // Listens on address:port once started; port 0 takes a free port (Port()
  // tells which). address "" means every local address.
  TServerTCPLink(std::string address, int port, TReceiveEvent onReceive);
  ~TServerTCPLink();
  TServerTCPLink(const TServerTCPLink&) = delete;
  TServerTCPLink& operator=(const TServerTCPLink&) = delete;

  // False (with the link inactive) when the port cannot be bound; the reason
  // is in LastError().
  bool Start();
  void Stop();
  // Before Start.
  void SetLargeRequestGate(TLargeRequestGate gate) { gate_ = std::move(gate); }
  // Before Start (tests).
  void SetPoolIdleTime(std::chrono::milliseconds idle) { poolIdle_ = idle; }
  // The plain bytes the requests served now hold, and the most they held at
  // once (tests, benchmarks).
  const TInflateBudget& Budget() const { return budget_; }
  bool Active() const { return active_.load(); }
  int Port() const { return boundPort_.load(); }
  std::string LastError() const;
  // Connections whose service has not ended yet (tests).
  std::size_t RunningConnections() const;
  // Threads in the pool, and those that ended idle and are not joined yet
  // (tests).
  std::size_t PoolThreads() const;
  std::size_t RetiredThreads() const;

 private:
  struct Impl;
  // What the accepting thread and a connection's thread share.
  struct TConnectionState {
    std::atomic<bool> done{false};
    std::atomic<bool> reading{true};  // the request is not read yet
    std::atomic<bool> cancel{false};  // closed to make room for another
    std::chrono::steady_clock::time_point started;
    std::mutex socketMutex;  // guards fd against its close
    int fd = -1;
  };
  void AcceptLoop();
  void PoolLoop();
  // Queues an accepted connection for the pool, starting a thread when none
  // is idle and the cap allows.
  void Dispatch(std::shared_ptr<void> socket, std::shared_ptr<TConnectionState> state);
  void Serve(std::shared_ptr<void> socket, TConnectionState& state);
  void ReapFinished();
  // Joins the pool threads that ended idle.
  void JoinRetired();
  // False when every place is taken by a connection running a request;
  // otherwise a place is free or being freed.
  bool MakeRoom();

  std::string address_;
  int port_;
  TReceiveEvent onReceive_;
  TLargeRequestGate gate_;
  TInflateBudget budget_;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> boundPort_{0};
  // Set by a pool thread after a connection that held a large buffer; the
  // accepting thread then trims the allocator (ServerAllocator.h).
  std::atomic<bool> trimPending_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<TConnectionState>> connections_;
  std::string lastError_;

  struct TJob {
    std::shared_ptr<void> socket;
    std::shared_ptr<TConnectionState> state;
  };
  mutable std::mutex poolMutex_;
  std::condition_variable poolWake_;
  std::deque<TJob> queue_;
  std::list<std::thread> pool_;
  std::vector<std::thread> retired_;  // ended idle, to be joined
  std::size_t idle_ = 0;     // pool threads waiting for a connection
  bool poolStop_ = false;    // the pool threads end once the queue is empty
  std::chrono::milliseconds poolIdle_ = kPoolIdleTime;
};

}  // namespace server
