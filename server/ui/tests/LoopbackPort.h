#pragma once
// A loopback port held open by the test, as another program would hold it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace server::testing {

class THeldPort {
 public:
  // Listens on 127.0.0.1:port (0: a free port the system picks).
  explicit THeldPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 4) != 0) {
      Close();
      return;
    }
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~THeldPort() { Close(); }
  THeldPort(const THeldPort&) = delete;
  THeldPort& operator=(const THeldPort&) = delete;

  bool Held() const { return fd_ >= 0; }
  int Port() const { return port_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port free right now that a test can give a server to bind, close
// and bind again. It lies below the range the system hands out to outgoing
// connections, so no other test's client can be sitting on it meanwhile (a
// port picked with 0 comes from that range); parallel tests start at random
// places in it.
inline int FixedPort() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  const int first = 10000;
  const int last = low > first + 1000 ? low - 1 : 30000;
  std::mt19937 pick(std::random_device{}());
  const int span = last - first + 1;
  const int start = std::uniform_int_distribution<int>(0, span - 1)(pick);
  for (int i = 0; i < span; ++i) {
    const int port = first + (start + i) % span;
    if (THeldPort(port).Held()) return port;
  }
  return THeldPort(0).Port();
}

}  // namespace server::testing
