// The real link against a hostile stand-in server on loopback: a server
// that trickles its reply a byte at a time is given up at the reply's
// deadline (and the user told), a reply of another command is refused, and
// the deadline comes from the client's settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/core/ServerLink.h"
#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ConfigFile.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"

namespace client::testing {
namespace {

// A loopback server that serves each connection with the given function
// (handed the socket and a flag that turns true when the test is over).
class THostileServer {
 public:
  using TServe = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit THostileServer(TServe serve) : serve_(std::move(serve)) {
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
  ~THostileServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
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

// Reads the request's frame whole.
bool ReadRequest(int fd) {
  unsigned char h[4];
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::recv(fd, h + got, 4 - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  std::size_t size = (std::size_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  std::string body(size, '\0');
  got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, body.data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The reply's frame: length and the envelope of the document.
std::string Frame(const TServerReply& reply) {
  foundation::TXmlTrans doc;
  for (const AnsiString& name : reply.Order()) doc.SetField(name, reply.Field(name));
  const std::string xml = doc.SaveToString();
  platform::TMemoryStream s;
  s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
  foundation::CompressStream(&s);
  const std::uint32_t n = static_cast<std::uint32_t>(s.Size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

// Sends the bytes, `pause` after each `chunk` of them; stops when the peer
// went away or the test is over.
void SendSlowly(int fd, const std::string& bytes, std::size_t chunk, std::chrono::milliseconds pause,
                const std::atomic<bool>& stop) {
  for (std::size_t at = 0; at < bytes.size() && !stop; at += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    if (at + n < bytes.size()) std::this_thread::sleep_for(pause);
  }
}

// Boxes shown through the message-box hook while it lives.
struct TBoxes {
  TBoxes() {
    platform::SetMessageBoxHook([this](platform::HWND, const AnsiString& text,
                                       const AnsiString& caption, unsigned type) {
      shown.push_back({text, caption, type});
      return platform::DefaultButton(type);
    });
  }
  ~TBoxes() { platform::SetMessageBoxHook(nullptr); }
  std::vector<TAsked> shown;
};

TServerReply DocReply(const std::string& op, const std::string& body) {
  return TServerReply::Make(op, 1,
                            {{"ADJUNCTSIZE", "0"}, {"BINARYSTREAM", platform::Base64Encode(body)}});
}

TEST(LinkTrust, AReplyTrickledPastItsDeadlineIsGivenUpAndTheUserTold) {
  // About 80 bytes at one every 100 ms: eight seconds, against a deadline of
  // one second.
  const std::string frame = Frame(DocReply("GETDBDOC", std::string(40, 'x')));
  THostileServer server([&](int fd, const std::atomic<bool>& stop) {
    if (ReadRequest(fd)) SendSlowly(fd, frame, 1, std::chrono::milliseconds(100), stop);
  });
  TBoxes boxes;
  TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
  link.ReplyDeadlineMs = 1000;
  const TServerReply r =
      link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1", TServerPort::Request, true);
  EXPECT_FALSE(r.Arrived);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].Caption, G("等待超时"));
  EXPECT_NE(boxes.shown[0].Text.find(kReplyDeadlineKey), std::string::npos);
  EXPECT_NE(boxes.shown[0].Text.find(G(" 1 秒")), std::string::npos);
}

TEST(LinkTrust, ASlowReplyWithinItsDeadlineArrives) {
  const std::string frame = Frame(DocReply("GETDBDOC", std::string(400, 'x')));
  THostileServer server([&](int fd, const std::atomic<bool>& stop) {
    if (ReadRequest(fd)) SendSlowly(fd, frame, 16, std::chrono::milliseconds(5), stop);
  });
  TBoxes boxes;
  TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
  const TServerReply r =
      link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1", TServerPort::Request, true);
  ASSERT_TRUE(r.Arrived);
  EXPECT_EQ(r.Binary(), std::string(400, 'x'));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(LinkTrust, AReplyOfAnotherCommandIsRefused) {
  struct Case {
    const char* replyOp;
    int code;
    bool arrives;
  };
  const Case cases[] = {{"DELETETITLE", 1, false},
                        {"MOVETITLE", 1, false},
                        {"GETDBDOC", 1, true},
                        {"LOGIN", kReplyNotOnline, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replyOp);
    const std::string frame = Frame(TServerReply::Make(
        c.replyOp, c.code, {{"TITLEOPERT", EncodeTitleList({"2"})}, {"BINARYSTREAM", ""}}));
    THostileServer server([&](int fd, const std::atomic<bool>& stop) {
      if (ReadRequest(fd)) SendSlowly(fd, frame, frame.size(), std::chrono::milliseconds(0), stop);
    });
    TBoxes boxes;
    TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
    const TServerReply r = link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1",
                                         TServerPort::Request, true);
    EXPECT_EQ(r.Arrived, c.arrives);
    EXPECT_EQ(boxes.shown.size(), c.arrives ? 0u : 1u);
    if (!c.arrives && !boxes.shown.empty())
      EXPECT_NE(boxes.shown[0].Text.find(c.replyOp), std::string::npos);
  }
}

TEST(LinkTrust, TheDeadlineIsASettingWithADefault) {
  ConfigScope config;
  EXPECT_EQ(LoadReplyDeadlineSeconds(), kDefaultReplyDeadlineSeconds);
  EXPECT_EQ(TTcpServerLink().ReplyDeadlineMs, std::int64_t{kDefaultReplyDeadlineSeconds} * 1000);
  const std::pair<const char*, int> cases[] = {
      {"90", 90}, {"0", kDefaultReplyDeadlineSeconds}, {"-5", kDefaultReplyDeadlineSeconds},
      {"soon", kDefaultReplyDeadlineSeconds}, {"86401", kDefaultReplyDeadlineSeconds}};
  for (const auto& [text, seconds] : cases) {
    foundation::WriteConfig(foundation::CFGFORMSETING, kReplyDeadlineKey, text);
    EXPECT_EQ(LoadReplyDeadlineSeconds(), seconds) << text;
  }
}

}  // namespace
}  // namespace client::testing
