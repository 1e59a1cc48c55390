#include "server/core/ServerTCPLink.h"

#include <poll.h>
#include <sys/socket.h>

#include <zlib.h>

#include <asio.hpp>
#include <chrono>
#include <system_error>

#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "server/core/ServerAllocator.h"

namespace server {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Waits are cut into slices so that Stop is noticed soon.
constexpr int kSliceMs = 100;

enum class TWait { Ready, TimedOut, Stopped, Failed };

// Waits until fd is ready for events, for at most timeoutMs without progress,
// giving up early when stop is set.
TWait WaitFor(int fd, short events, int timeoutMs, const std::atomic<bool>& stop,
             const std::atomic<bool>* cancel = nullptr) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (stop.load() || (cancel && cancel->load())) return TWait::Stopped;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return TWait::TimedOut;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) ? TWait::Ready : TWait::Failed;
    if (r < 0 && errno != EINTR) return TWait::Failed;
  }
}

class TConnection : public TLinkConnection {
 public:
  TConnection(tcp::socket& socket, const std::atomic<bool>& stop, const std::atomic<bool>& cancel)
      : socket_(socket), stop_(stop), cancel_(cancel) {
    asio::error_code ec;
    const auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
      // A v4 peer of a dual-stack socket shows as itself, as it logged in.
      const auto a = ep.address();
      peer_ = a.is_v6() && a.to_v6().is_v4_mapped()
                  ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                  : a.to_string();
    }
  }

  std::string PeerAddress() const override { return peer_; }

  // Reads exactly size bytes into dest; false on a close, time-out or stop.
  bool ReadExactly(char* dest, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      asio::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(dest + got, size - got), ec);
      if (!ec) {
        got += n;
        continue;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
      if (WaitFor(socket_.native_handle(), POLLIN, foundation::LinkReadTimeoutMs(), stop_,
                  &cancel_) != TWait::Ready)
        return false;
    }
    return true;
  }

  // The frame's count; false when it is not there or out of bounds.
  bool ReadCount(std::int64_t& count) {
    unsigned char head[4];
    if (!ReadExactly(reinterpret_cast<char*>(head), 4)) return false;
    const std::int32_t n = static_cast<std::int32_t>(
        (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
        (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]});
    count = n;
    return n >= 0 && n <= foundation::LinkFrameMaxSize();
  }

  // Reads the frame's bytes [from, to) into s, which holds the ones before.
  bool ReadInto(platform::TMemoryStream& s, std::int64_t from, std::int64_t to) {
    // Grow with what arrives rather than trusting the announced count.
    std::int64_t done = from;
    while (done < to) {
      const std::int64_t step = std::min<std::int64_t>(kChunk, to - done);
      s.SetSize(done + step);
      NoteSize(done + step);
      if (!ReadExactly(s.Memory() + done, static_cast<std::size_t>(step))) return false;
      done += step;
    }
    s.Seek(0, platform::soBeginning);
    return true;
  }

  // Reads and drops `count` bytes.
  bool Discard(std::int64_t count) {
    char scratch[16 * 1024];
    while (count > 0) {
      const std::int64_t step = std::min<std::int64_t>(sizeof scratch, count);
      if (!ReadExactly(scratch, static_cast<std::size_t>(step))) return false;
      count -= step;
    }
    return true;
  }

  static constexpr std::int64_t kChunk = 64 * 1024;

  // Whether the connection held a buffer of kLargeBufferBytes or more.
  bool Large() const { return large_; }
  void NoteSize(std::int64_t bytes) {
    large_ = large_ || bytes >= static_cast<std::int64_t>(kLargeBufferBytes);
  }

  bool SendReplyParts(std::span<const std::string_view> parts) override {
    if (replied_) return false;
    std::size_t plain = 0;
    for (const std::string_view part : parts) plain += part.size();
    NoteSize(static_cast<std::int64_t>(plain));
    std::string frame;
    try {
      frame = MakeReplyFrame(parts);
    } catch (...) {
      replied_ = true;
      return false;
    }
    if (frame.empty()) {
      replied_ = true;
      return false;
    }
    return SendFrame(frame);
  }

  bool SendFrame(std::string_view frame) override {
    if (replied_) return false;
    replied_ = true;
    try {
      NoteSize(static_cast<std::int64_t>(frame.size()));
      std::size_t sent = 0;
      while (sent < frame.size()) {
        asio::error_code ec;
        const std::size_t w =
            socket_.write_some(asio::buffer(frame.data() + sent, frame.size() - sent), ec);
        if (!ec) {
          sent += w;
          continue;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
        if (WaitFor(socket_.native_handle(), POLLOUT, foundation::LinkReadTimeoutMs(), stop_) !=
            TWait::Ready)
          return false;
      }
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  tcp::socket& socket_;
  const std::atomic<bool>& stop_;
  const std::atomic<bool>& cancel_;
  std::string peer_;
  bool replied_ = false;
  bool large_ = false;
};

// The plain size an envelope's header announces; -1 when the bytes hold no
// header or announce more than a message may have.
std::int64_t AnnouncedSize(const char* bytes, std::int64_t size) {
  if (size < VORLIB::kEnvelopeHeaderSize) return -1;
  std::int64_t m = 0;
  for (int i = 0; i < VORLIB::kEnvelopeHeaderSize; ++i) {
    const char c = bytes[i];
    if (c < '0' || c > '9') return -1;
    m = m * 10 + (c - '0');
  }
  return m > foundation::EnvelopeMaxSize() ? -1 : m;
}

// The first plain bytes (at most `most`) of the envelope whose first `size`
// bytes are given; what inflates of them, however the stream goes on.
std::string InflateHead(const char* bytes, std::int64_t size, std::size_t most) {
  std::string head(most, '\0');
  z_stream z{};
  if (size <= VORLIB::kEnvelopeHeaderSize || inflateInit(&z) != Z_OK) return std::string();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes)) + VORLIB::kEnvelopeHeaderSize;
  z.avail_in = static_cast<uInt>(size - VORLIB::kEnvelopeHeaderSize);
  z.next_out = reinterpret_cast<Bytef*>(head.data());
  z.avail_out = static_cast<uInt>(most);
  inflate(&z, Z_SYNC_FLUSH);
  head.resize(most - z.avail_out);
  inflateEnd(&z);
  return head;
}

// How often at most the accepting thread gives the allocator's free memory
// back while large requests keep coming.
constexpr auto kTrimInterval = std::chrono::milliseconds(250);
// And how often it does so anyway: under a steady load of small requests
// the arenas' free memory is cut into pieces between blocks in use, and the
// process grew by about 0.8 MiB a minute with the heap in use flat.
constexpr auto kRegularTrim = std::chrono::seconds(30);

}  // namespace

namespace {

// Writes the frame's count (what follows the four bytes it takes) at its
// start; the frame is emptied when the count does not fit.
void WriteFrameCount(std::string& frame) {
  const std::size_t size = frame.size() - 4;
  if (size > INT32_MAX) {
    frame.clear();
    return;
  }
  const auto n = static_cast<std::uint32_t>(size);
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
}

}  // namespace

std::string TLinkConnection::MakeReplyFrame(std::span<const std::string_view> parts) {
  // The envelope is written straight after the frame's count.
  std::string frame;
  if (!foundation::EnvelopeOfParts(parts, frame, 4)) return std::string();
  WriteFrameCount(frame);
  return frame;
}

std::string TLinkConnection::MakeReplyFrameAround(std::string_view head, std::string_view packed,
                                                  std::string_view tail) {
  std::string frame;
  if (!foundation::EnvelopeAroundPacked(head, packed, tail, frame, 4)) return std::string();
  WriteFrameCount(frame);
  return frame;
}

struct TServerTCPLink::Impl {
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
};

TServerTCPLink::TServerTCPLink(std::string address, int port, TReceiveEvent onReceive)
    : address_(std::move(address)),
      port_(port),
      onReceive_(std::move(onReceive)),
      impl_(std::make_unique<Impl>()) {}

TServerTCPLink::~TServerTCPLink() { Stop(); }

bool TServerTCPLink::Start() {
  if (active_.load()) return true;
  try {
    const auto addr = address_.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                       : asio::ip::make_address(address_);
    tcp::endpoint ep(addr, static_cast<unsigned short>(port_));
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    acceptor->open(ep.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (addr.is_v6()) {
      asio::error_code ignored;
      acceptor->set_option(asio::ip::v6_only(false), ignored);
    }
    acceptor->bind(ep);
    acceptor->listen(asio::socket_base::max_listen_connections);
    acceptor->non_blocking(true);
    boundPort_.store(acceptor->local_endpoint().port());
    impl_->acceptor = std::move(acceptor);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = e.what();
    impl_->acceptor.reset();
    return false;
  }
  // Frames of any size come from anybody: their buffers go back to the
  // system when freed, and the arenas keep a bounded top for the next
  // requests (ServerAllocator.h).
  static std::once_flag largeBuffers;
  std::call_once(largeBuffers, [] {
    ReturnLargeBuffers();
    KeepHeapTops();
  });
  stopping_.store(false);
  active_.store(true);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TServerTCPLink::Stop() {
  if (!active_.load() && !acceptThread_.joinable()) return;
  stopping_.store(true);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Connections still queued are taken too: with stopping_ set their reads
  // end at once and they are closed without a reply.
  std::list<std::thread> pool;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    poolStop_ = true;
    pool.swap(pool_);
  }
  poolWake_.notify_all();
  for (auto& t : pool) t.join();
  JoinRetired();
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    poolStop_ = false;
    idle_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.clear();
  }
  impl_->acceptor.reset();
  active_.store(false);
}

std::string TServerTCPLink::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

std::size_t TServerTCPLink::RunningConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : connections_) n += c->done.load() ? 0 : 1;
  return n;
}

std::size_t TServerTCPLink::PoolThreads() const {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return pool_.size();
}

std::size_t TServerTCPLink::RetiredThreads() const {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return retired_.size();
}

void TServerTCPLink::JoinRetired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    retired.swap(retired_);
  }
  // Each has only to return: it let go of the lock as its last step.
  for (auto& t : retired) t.join();
}

void TServerTCPLink::ReapFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.remove_if([](const auto& c) { return c->done.load(); });
}

bool TServerTCPLink::MakeRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t serving = 0;
  TConnectionState* oldestReader = nullptr;
  for (const auto& state : connections_) {
    TConnectionState& c = *state;
    if (c.done.load() || c.cancel.load()) continue;
    ++serving;
    if (c.reading.load() && (!oldestReader || c.started < oldestReader->started))
      oldestReader = &c;
  }
  const auto cap = static_cast<std::size_t>(std::max(1, foundation::LinkMaxConnections()));
  if (serving < cap) return true;
  // Every slot is taken. A connection still waiting for its request (an idle
  // or slow peer) gives its place to the new one, the one that has waited
  // longest first; a peer that sends its request at once is served before
  // it can be the oldest. Connections running requests are never cut.
  if (!oldestReader) return false;
  std::lock_guard<std::mutex> socketLock(oldestReader->socketMutex);
  // It may have finished reading meanwhile: then it keeps its place.
  if (!oldestReader->reading.load()) return false;
  oldestReader->cancel.store(true);
  // Wakes its wait at once instead of at the next slice.
  if (oldestReader->fd >= 0) ::shutdown(oldestReader->fd, SHUT_RDWR);
  return true;
}

void TServerTCPLink::AcceptLoop() {
  auto& acceptor = *impl_->acceptor;
  auto lastTrim = Clock::now() - kTrimInterval;
  while (!stopping_.load()) {
    ReapFinished();
    JoinRetired();
    // The smaller blocks a large request leaves in the arenas go back soon
    // after it, also while others keep coming; a burst's last one within
    // the next interval. Free pages between blocks in use go back regularly.
    const auto sinceTrim = Clock::now() - lastTrim;
    if (trimPending_.load() && sinceTrim >= kTrimInterval) {
      trimPending_.store(false);
      TrimAllocator();
      lastTrim = Clock::now();
    } else if (sinceTrim >= kRegularTrim) {
      // Once for the process, whichever of its links comes first.
      TrimAllocatorUnlessTrimmedWithin(kRegularTrim);
      lastTrim = Clock::now();
    }
    const TWait w = WaitFor(acceptor.native_handle(), POLLIN, kSliceMs, stopping_);
    if (w == TWait::Stopped) break;
    if (w != TWait::Ready) continue;
    if (!MakeRoom()) {
      // Every connection runs a request: new ones wait in the backlog.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    auto socket = std::make_shared<tcp::socket>(impl_->io);
    asio::error_code ec;
    acceptor.accept(*socket, ec);
    if (ec) continue;
    auto state = std::make_shared<TConnectionState>();
    state->started = Clock::now();
    state->fd = socket->native_handle();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(state);
    }
    Dispatch(std::move(socket), std::move(state));
  }
}

void TServerTCPLink::Dispatch(std::shared_ptr<void> socket, std::shared_ptr<TConnectionState> state) {
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    queue_.push_back(TJob{std::move(socket), std::move(state)});
    // MakeRoom keeps the connections served at once within the cap, so the
    // pool never needs more threads than that; a connection queued behind
    // one that was cut waits only until that one has closed.
    const auto cap = static_cast<std::size_t>(std::max(1, foundation::LinkMaxConnections()));
    if (queue_.size() > idle_ && pool_.size() < cap) {
      ++idle_;  // counted as idle until it takes its first connection
      try {
        pool_.emplace_back([this] { PoolLoop(); });
      } catch (const std::system_error&) {
        // No thread to be had: the threads there are take the connection.
        --idle_;
      }
    }
  }
  poolWake_.notify_one();
}

void TServerTCPLink::PoolLoop() {
  std::unique_lock<std::mutex> lock(poolMutex_);
  for (;;) {
    if (!poolWake_.wait_for(lock, poolIdle_, [this] { return !queue_.empty() || poolStop_; })) {
      // Idle for the whole time: the thread goes, and the accepting thread
      // (or Stop) joins it. A connection queued later finds the place free
      // and starts a new one.
      const auto self = std::this_thread::get_id();
      for (auto it = pool_.begin(); it != pool_.end(); ++it)
        if (it->get_id() == self) {
          retired_.push_back(std::move(*it));
          pool_.erase(it);
          --idle_;
          return;
        }
      continue;  // Stop took it over: it is joined there
    }
    if (queue_.empty()) return;  // stopping, and nothing left to close
    TJob job = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    Serve(job.socket, *job.state);
    job.state->done.store(true);
    job = TJob{};  // the socket goes before the thread waits again
    lock.lock();
    ++idle_;
  }
}

void TServerTCPLink::Serve(std::shared_ptr<void> opaque, TConnectionState& state) {
  auto socket = std::static_pointer_cast<tcp::socket>(opaque);
  try {
    asio::error_code ec;
    socket->non_blocking(true, ec);
    if (!ec) {
      TConnection conn(*socket, stopping_, state.cancel);
      platform::TMemoryStream request;
      // The frame's first bytes tell what the request announces; only then
      // is the rest kept (or dropped) and anything inflated.
      std::int64_t count = 0, first = 0, announced = -1;
      bool read = conn.ReadCount(count);
      if (read) {
        first = std::min(count, TConnection::kChunk);
        read = conn.ReadInto(request, 0, first);
      }
      bool refused = false;
      std::string head;
      // Large requests are counted under the name the gate reads; without a
      // gate, under the peer's address.
      std::string owner = conn.PeerAddress();
      if (read) {
        announced = AnnouncedSize(request.Memory(), request.Size());
        const bool large = announced > TInflateBudget::kSmallRequestBytes ||
                           count > TInflateBudget::kSmallRequestBytes + 1024;
        if (announced >= 0 && large && gate_.Admit) {
          head = InflateHead(request.Memory(), request.Size(), kGateHeadBytes);
          const std::optional<std::string> name = gate_.Admit(head, conn.PeerAddress());
          refused = !name;
          if (name) owner = *name;
        }
        if (announced < 0 || refused) {
          read = conn.Discard(count - first);
          request.Clear();
        } else {
          read = conn.ReadInto(request, first, count);
        }
      }
      {
        std::lock_guard<std::mutex> socketLock(state.socketMutex);
        read = read && !state.cancel.load();
        state.reading.store(false);
      }
      if (read && refused) {
        if (gate_.Refuse) gate_.Refuse(head, conn);
      } else if (read) {
        // Held until the request's service has ended: its document and
        // handler hold copies of the plain bytes.
        const TInflateBudget::TReservation reserved =
            budget_.Reserve(std::max<std::int64_t>(announced, 0), owner,
                            std::chrono::milliseconds(foundation::LinkReadTimeoutMs() / 2), stopping_);
        if (reserved) {
          // The buffer is taken once at the announced size, which the
          // budget has counted: the bytes are not copied as they grow.
          foundation::DecompressStream(&request, VORLIB::TPlainBuffer::Announced);
          conn.NoteSize(request.Size());
          if (onReceive_) onReceive_(request, conn);
          request.Clear();
        } else if (gate_.Busy) {
          // Said to the client rather than left to its time-out; the first
          // bytes tell whose request it was.
          if (head.empty() && announced > 0)
            head = InflateHead(request.Memory(), std::min(request.Size(), TConnection::kChunk),
                               kGateHeadBytes);
          gate_.Busy(head, conn);
        }
      }
      if (conn.Large()) trimPending_.store(true);
    }
  } catch (...) {
    // A receiver's failure ends only its own connection.
  }
  std::lock_guard<std::mutex> socketLock(state.socketMutex);
  state.fd = -1;
  asio::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
}

}  // namespace server
