#pragma once
// A stand-in server on a loopback port for tests of the link and the login
// box: each connection is served, one after the other, by the given
// function on the server's own thread; the flag it is handed turns true
// when the server is being destroyed (the test is over), and the function
// should then return.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace client::testing {

class TLoopbackServer {
 public:
  using TServe = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit TLoopbackServer(TServe serve) : serve_(std::move(serve)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TLoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;
  int Port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      serve_(fd, stop_);
      ::close(fd);
    }
  }
  TServe serve_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Holds the connection until the client goes away or the test is over.
inline void WaitForClose(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c;
    if (::recv(fd, &c, 1, 0) <= 0) return;
  }
}

}  // namespace client::testing
