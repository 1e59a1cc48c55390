#include "foundation/TcpClient.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace foundation {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::int64_t kChunk = 64 * 1024;

std::vector<std::string> SystemLookup(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  std::vector<std::string> addresses;
  for (const auto& entry : resolver.resolve(host, "0"))
    addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

// The endpoints of host, looked up on a helper thread so that the wait is
// bounded by the deadline (getaddrinfo itself cannot be interrupted) and
// ends when the client is aborted. The helper shares only the result block
// with this call.
std::vector<tcp::endpoint> LookUp(const TTcpClient::THostLookup& lookup, const std::string& host,
                                  int port, Clock::time_point deadline,
                                  const std::atomic<bool>& aborted) {
  struct Result {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::string> addresses;
    std::string error;
  };
  auto result = std::make_shared<Result>();
  TTcpClient::THostLookup fn = lookup ? lookup : TTcpClient::THostLookup(SystemLookup);
  try {
    std::thread([result, fn, host] {
      std::vector<std::string> addresses;
      std::string error;
      try {
        addresses = fn(host);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "look-up failed";
      }
      std::lock_guard<std::mutex> lock(result->m);
      result->addresses = std::move(addresses);
      result->error = std::move(error);
      result->done = true;
      result->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    throw platform::Exception("Cannot look up " + host + ": " + e.what());
  }
  std::unique_lock<std::mutex> lock(result->m);
  // Abort cannot reach the helper: the wait looks at the flag now and then.
  constexpr auto kAbortCheck = std::chrono::milliseconds(50);
  while (!result->done) {
    if (aborted) throw ETcpCancelled("Looking up " + host + " was given up");
    const auto now = Clock::now();
    if (now >= deadline) throw ETcpTimeout("Time-out while looking up " + host);
    result->cv.wait_until(lock, std::min(deadline, now + kAbortCheck));
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& text : result->addresses) {
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(text, ec);
    if (!ec) endpoints.emplace_back(address, static_cast<unsigned short>(port));
  }
  if (endpoints.empty())
    throw platform::Exception("Cannot find host " + host +
                              (result->error.empty() ? std::string() : ": " + result->error));
  return endpoints;
}
}  // namespace

struct TTcpClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  // Set by Abort from any thread; a posted handler wakes the wait.
  std::atomic<bool> aborted{false};

  enum class TWait { Done, Deadline, Aborted };

  // Runs the io context until done(), the deadline or an abort; what is
  // pending stays pending (Abandon ends it).
  template <class Done>
  TWait RunUntil(Done done, Clock::time_point deadline) {
    io.restart();
    while (!done()) {
      if (aborted) return TWait::Aborted;
      if (io.run_one_until(deadline) == 0 && !done())
        return aborted ? TWait::Aborted : TWait::Deadline;
    }
    return TWait::Done;
  }

  // Closes the socket and lets the pending handlers finish, so that nothing
  // they refer to is used after the caller leaves.
  void Abandon() {
    asio::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
  }

  // Every failure leaves the client disconnected.
  template <class E = platform::Exception>
  [[noreturn]] void Fail(const std::string& what) {
    Abandon();
    throw E(what);
  }

  // The rate rule of one frame: the window's start and the bytes moved then.
  // It starts with the frame's first byte.
  struct TRate {
    std::int64_t minRate = 0;
    std::int32_t windowMs = 0;
    bool started = false;
    Clock::time_point start;
    std::int64_t startDone = 0;
    bool Applies() const { return started && minRate > 0 && windowMs > 0; }
    Clock::time_point WindowEnd() const { return start + std::chrono::milliseconds(windowMs); }
    void Start(std::int64_t done) {
      if (started) return;
      started = true;
      start = Clock::now();
      startDone = done;
    }
  };

  // Judges a window that has run out: too few bytes end the transfer,
  // otherwise the next window starts.
  void CheckRate(TRate* rate, std::int64_t done, const char* what) {
    if (!rate || !rate->Applies()) return;
    const auto now = Clock::now();
    if (now < rate->WindowEnd()) return;
    const double seconds = std::chrono::duration<double>(now - rate->start).count();
    if (static_cast<double>(done - rate->startDone) < static_cast<double>(rate->minRate) * seconds)
      Fail<ETcpTooSlow>(std::string("Too slow while ") + what);
    rate->start = now;
    rate->startDone = done;
  }

  // Moves exactly size bytes, each wait for progress bounded by timeoutMs.
  // Under a rate rule (counted in the frame's bytes from `base` on, the
  // rule started by the first byte) a wait also ends where the rule's window
  // does, which is judged then.
  template <class Op>
  void Transfer(Op op, std::int64_t size, std::int32_t timeoutMs, const char* what,
                const std::function<void(std::int64_t)>& progress, TRate* rate = nullptr,
                std::int64_t base = 0) {
    std::int64_t done = 0;
    while (done < size) {
      std::size_t want = static_cast<std::size_t>(std::min(kChunk, size - done));
      asio::error_code ec = asio::error::would_block;
      std::size_t n = 0;
      op(done, want, [&](const asio::error_code& e, std::size_t got) {
        ec = e;
        n = got;
      });
      const auto timeout = Clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        const bool windowFirst = rate && rate->Applies() && rate->WindowEnd() < timeout;
        const TWait wait = RunUntil([&] { return ec != asio::error::would_block; },
                                    windowFirst ? rate->WindowEnd() : timeout);
        if (wait == TWait::Done) break;
        if (wait == TWait::Aborted) Fail<ETcpCancelled>(std::string("Gave up ") + what);
        if (!windowFirst) Fail<ETcpTimeout>(std::string("Time-out while ") + what);
        CheckRate(rate, base + done, what);
      }
      if (ec) Fail<ETcpClosed>(std::string("Connection lost while ") + what + ": " + ec.message());
      done += static_cast<std::int64_t>(n);
      if (rate) rate->Start(base);
      CheckRate(rate, base + done, what);
      if (progress) progress(done);
    }
  }
};

TTcpClient::TTcpClient() : impl_(std::make_unique<Impl>()) {}

void TTcpClient::Abort() {
  impl_->aborted = true;
  asio::post(impl_->io, [] {});
}


TTcpClient::~TTcpClient() {
  Disconnect();
}

bool TTcpClient::Connected() const {
  return impl_->socket.is_open();
}

void TTcpClient::Disconnect() {
  asio::error_code ignored;
  if (impl_->socket.is_open()) {
    impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
  }
}

void TTcpClient::Connect(const platform::AnsiString& host, int port) {
  Disconnect();
  if (port < 0 || port > 65535) throw platform::Exception("Invalid port " + std::to_string(port));
  auto deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeout);
  std::vector<tcp::endpoint> endpoints;
  asio::error_code ec;
  asio::ip::address numeric = asio::ip::make_address(host, ec);
  if (!ec)
    endpoints.emplace_back(numeric, static_cast<unsigned short>(port));
  else
    endpoints = LookUp(HostLookup, host, port, deadline, impl_->aborted);

  ec = asio::error::would_block;
  asio::async_connect(impl_->socket, endpoints,
                      [&](const asio::error_code& e, const tcp::endpoint&) { ec = e; });
  switch (impl_->RunUntil([&] { return ec != asio::error::would_block; }, deadline)) {
    case Impl::TWait::Done:
      break;
    case Impl::TWait::Aborted:
      impl_->Fail<ETcpCancelled>("Gave up connecting to " + host);
    case Impl::TWait::Deadline:
      impl_->Fail<ETcpTimeout>("Time-out while connecting to " + host);
  }
  if (ec) impl_->Fail("Cannot connect to " + host + ": " + ec.message());
  asio::error_code ignored;
  impl_->socket.set_option(tcp::no_delay(true), ignored);
}

void TTcpClient::WriteFrame(const char* data, std::int64_t size) {
  if (!Connected()) throw platform::Exception("Not connected");
  if (size < 0 || size > 0x7FFFFFFF) throw platform::Exception("Frame too large to send");
  unsigned char header[4] = {
      static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
      static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  std::int64_t total = size + 4;
  if (OnWorkBegin) OnWorkBegin(wmWrite, total);
  auto& socket = impl_->socket;
  Impl::TRate rate{MinRate, RateWindow};
  impl_->Transfer(
      [&](std::int64_t, std::size_t, auto handler) {
        asio::async_write(socket, asio::buffer(header, 4), handler);
      },
      4, ReadTimeout, "sending", nullptr, &rate);
  impl_->Transfer(
      [&](std::int64_t done, std::size_t want, auto handler) {
        asio::async_write(socket, asio::buffer(data + done, want), handler);
      },
      size, ReadTimeout, "sending",
      [&](std::int64_t done) {
        if (OnWork) OnWork(wmWrite, done + 4);
      },
      &rate, 4);
  if (size == 0 && OnWork) OnWork(wmWrite, 4);
  if (OnWorkEnd) OnWorkEnd(wmWrite);
}

void TTcpClient::ReadFrame(platform::TMemoryStream& s, std::int64_t maxSize) {
  if (!Connected()) throw platform::Exception("Not connected");
  s.Clear();
  auto& socket = impl_->socket;
  unsigned char header[4];
  // The first byte may take as long as the peer needs to make the reply;
  // from then on the frame, its length field included, must keep coming at
  // the rate.
  Impl::TRate rate{MinRate, RateWindow};
  impl_->Transfer(
      [&](std::int64_t done, std::size_t want, auto handler) {
        socket.async_read_some(asio::buffer(header + done, want), handler);
      },
      4, ReadTimeout, "waiting for the reply", nullptr, &rate);
  std::int32_t n = static_cast<std::int32_t>((std::uint32_t{header[0]} << 24) |
                                             (std::uint32_t{header[1]} << 16) |
                                             (std::uint32_t{header[2]} << 8) | header[3]);
  if (n < 0 || n > maxSize)
    impl_->Fail<ETcpFrameRefused>("Refused a reply frame of " + std::to_string(n) + " bytes");
  if (OnWorkBegin) OnWorkBegin(wmRead, n);
  s.SetSize(n);
  impl_->Transfer(
      [&](std::int64_t done, std::size_t want, auto handler) {
        socket.async_read_some(asio::buffer(s.Memory() + done, want), handler);
      },
      n, ReadTimeout, "reading the reply",
      [&](std::int64_t done) {
        if (OnWork) OnWork(wmRead, done);
      },
      &rate, 4);
  if (OnWorkEnd) OnWorkEnd(wmRead);
  s.SetPosition(0);
}

}  // namespace foundation
