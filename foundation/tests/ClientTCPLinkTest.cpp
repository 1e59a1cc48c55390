/*
 * Exercises the client link and its TCP client against loopback servers that run on background
 * threads. FakeServer accepts one connection per scripted behaviour. It can read the 4-byte
 * big-endian length-prefixed request, decompress it and record its XML, then lets the script write
 * raw reply bytes, which Frame, Envelope and Message build layer by layer. LinkTest cases drive
 * TClientTCPLink::SendRequest and watch its effects through the OnReceive handler, message boxes
 * and a progress bar. The TcpClient cases call Connect, ReadFrame, WriteFrame and Abort directly
 * to check name look-ups, the rate window and cancellation.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/TcpClient.h"
#include "platform/UiHooks.h"

namespace foundation {
namespace {

using platform::AnsiString;

// Turns plain text into the wire payload: the bytes go into a memory stream, CompressStream
// rewrites that stream, and its whole buffer comes back, so tests can compare it with what the
// link sends or use it as a reply.
std::string Envelope(const std::string& plain) {
  TMemoryStream m;
  m.WriteBuffer(plain.data(), static_cast<std::int64_t>(plain.size()));
  CompressStream(&m);
  return std::string(m.Memory(), static_cast<size_t>(m.Size()));
}

// Prefixes the payload with a 4-byte big-endian length; a non-negative announced value replaces
// the real size so a case can lie about it, e.g. a 5-byte payload gives 00 00 00 05, while
// announced 0x80000000 gives 80 00 00 00 with only the top bit set.
std::string Frame(const std::string& payload, std::int64_t announced = -1) {
  std::uint32_t n = static_cast<std::uint32_t>(announced < 0 ? payload.size() : announced);
  std::string f = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8), static_cast<char>(n)};
  return f + payload;
}

// Builds the XML of a message that carries only an operation name and a return value, before it is
// enveloped and framed.
std::string Message(const AnsiString& opname, const AnsiString& returnValue) {
  TXmlTrans x;
  x.SetField(OPNAME, opname);
  x.SetField(RETURNVALUE, returnValue);
  return x.SaveToString();
}

// A TCP socket bound to a free loopback port; it listens when backlog >= 0.
struct LoopbackSocket {
  int fd = -1;
  sockaddr_in address{};
  // The zero-initialised address leaves port 0, so bind picks a free port; getsockname then writes
  // the chosen port back into address for Port and for callers that connect to it.
  explicit LoopbackSocket(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A backlog of 0 still listens but with the smallest queue, which the accept time-out test
    // relies on; a negative backlog only reserves the port.
    if (backlog >= 0) ::listen(fd, backlog);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  }
  int Port() const { return ntohs(address.sin_port); }
};

// Loops over partial sends until every byte is out; MSG_NOSIGNAL makes a send to a closed peer
// return an error instead of raising SIGPIPE, and that error just ends the loop.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Loops over short reads until exactly size bytes have arrived; returns false on error or when the
// peer closes first, leaving the buffer partly filled.
bool ReadAll(int fd, char* p, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A loopback server that serves one scripted connection per behaviour. A
// behaviour gets the socket and the request's XML (empty when the script
// does not read the request).
class FakeServer {
 public:
  // When readRequest is set, Serve consumes and records the request before reply runs; reply
  // writes whatever bytes the case needs, and the socket is closed as soon as it returns.
  struct Script {
    bool readRequest;
    std::function<void(int fd)> reply;
  };

  // scripts_ is already filled by the initialiser list, and listen_ and port_ are set before the
  // thread starts, because Serve reads all three.
  explicit FakeServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    LoopbackSocket s(4);
    listen_ = s.fd;
    port_ = s.Port();
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ makes Serve leave its 50 ms poll loop, so a test that uses fewer connections
  // than there are scripts still finishes; the join comes before the close, so the thread never
  // polls a closed descriptor.
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  // Appended by the server thread before it writes the reply, so a client that has its reply can
  // read the entry; one entry per reading script, in connection order.
  std::vector<std::string> Requests;

 private:
  // Runs the scripts strictly in order, one accepted connection each; polling with a 50 ms
  // time-out instead of blocking in accept lets the destructor end the thread.
  void Serve() {
    for (auto& script : scripts_) {
      pollfd p{listen_, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 50) == 0) {
      }
      // A stop while waiting abandons every remaining script.
      if (stop_) return;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (script.readRequest) {
        char h[4];
        std::string payload;
        if (ReadAll(fd, h, 4)) {
          // Decodes the length the way Frame encodes it, e.g. bytes 00 00 01 2C give 300.
          std::uint32_t n = (std::uint32_t(std::uint8_t(h[0])) << 24) |
                            (std::uint32_t(std::uint8_t(h[1])) << 16) |
                            (std::uint32_t(std::uint8_t(h[2])) << 8) | std::uint8_t(h[3]);
          payload.resize(n);
          ReadAll(fd, payload.data(), n);
        }
        // A failed header read leaves payload empty; the check on Memory below covers the case
        // where the stream then has no buffer.
        TMemoryStream m;
        m.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
        DecompressStream(&m);
        Requests.emplace_back(m.Memory() ? m.Memory() : "", static_cast<size_t>(m.Size()));
      }
      script.reply(fd);
      ::close(fd);
    }
  }

  std::vector<Script> scripts_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A script that records the request, then writes the given bytes verbatim; with an empty string it
// closes right after reading.
FakeServer::Script Replying(const std::string& bytes) {
  return {true, [bytes](int fd) { WriteAll(fd, bytes); }};
}

// A complete, well-formed reply with return value 1, used wherever a case needs a successful
// exchange.
const std::string kGoodReply = Frame(Envelope(Message(LOGIN, "1")));

class LinkTest : public ::testing::Test {
 protected:
  // The handler counts its calls, remembers the reply's operation name and returns answer_, so
  // tests can check both that the reply reached the owner and how SendRequest turns the handler's
  // answer into its own result.
  void SetUp() override {
    ResetLinkSettings();
    request_.WriteBuffer(kRequestXml.data(), static_cast<std::int64_t>(kRequestXml.size()));
    link_.OnReceive = [this](TXmlTrans* reply) {
      ++calls_;
      lastOpname_ = GetNodeValue(reply->FindField(OPNAME), "");
      return answer_;
    };
  }
  void TearDown() override { ResetLinkSettings(); }

  // The stream must be refilled before each resend, because an exchange leaves the request's
  // envelope in it, as the first test checks.
  void NewRequest() {
    request_.Clear();
    request_.WriteBuffer(kRequestXml.data(), static_cast<std::int64_t>(kRequestXml.size()));
  }

  const std::string kRequestXml = Message(GETDBLIST, "");
  TClientTCPLink link_;
  TMemoryStream request_;
  int calls_ = 0;
  // A nonzero answer makes SendRequest return 1 and zero makes it return 0, so 7 also shows that
  // the value is not passed through unchanged.
  int answer_ = 7;
  AnsiString lastOpname_;
};

TEST_F(LinkTest, GoodExchangeHandsTheReplyToTheOwner) {
  // Two scripts, because each exchange takes a connection of its own; the second one reaches the
  // server through the name localhost.
  FakeServer server({Replying(kGoodReply), Replying(kGoodReply)});
  EXPECT_EQ(link_.SendRequest(server.Port(), "127.0.0.1", &request_, false), 1);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(lastOpname_, LOGIN);
  // The request stream now holds the envelope of the request.
  std::string held(request_.Memory(), static_cast<size_t>(request_.Size()));
  EXPECT_EQ(held, Envelope(kRequestXml));

  // SendRequest answers what the handler answers.
  answer_ = 0;
  NewRequest();
  EXPECT_EQ(link_.SendRequest(server.Port(), "localhost", &request_, false), 0);
  EXPECT_EQ(calls_, 2);
  ASSERT_EQ(server.Requests.size(), 2u);
  // Only the first recorded request is compared; the second is the same XML because NewRequest
  // refilled the stream.
  EXPECT_EQ(server.Requests[0], kRequestXml);
}

// Each bad reply follows a good exchange on the same link, so a stale reply
// taken for the new one would show as 1.
TEST_F(LinkTest, FailedExchangesAnswerZeroAndNeverTheEarlierReply) {
  // A short read time-out keeps the silent case, which sleeps 700 ms, quick, and the 1 MiB limit
  // makes "frame above the limit" announce 1,048,577 bytes, one past it.
  SetLinkReadTimeoutMs(300);
  SetLinkFrameMaxSize(1 << 20);
  struct Case {
    const char* name;
    FakeServer::Script script;
  };
  // "closed at once" skips reading the request, so the client may fail even while sending; "cut
  // frame" announces 500 bytes but delivers only 20, the length field plus 16 payload bytes.
  const Case cases[] = {
      {"closed at once", {false, [](int) {}}},
      {"closed after the request", Replying("")},
      {"zero-length frame", Replying(Frame(""))},
      {"one-byte reply", Replying(Frame(Envelope("x")))},
      {"garbage payload", Replying(Frame("this is not an envelope"))},
      {"envelope of broken XML", Replying(Frame(Envelope("<XMLROOT><OPNAME>LOGIN")))},
      {"cut frame", Replying(Frame(Envelope(Message(LOGIN, "1")), 500).substr(0, 20))},
      {"frame above the limit", Replying(Frame("", (1 << 20) + 1))},
      {"negative length", Replying(Frame("", 0x80000000LL))},
      {"silence past the time-out",
       {true, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }}},
  };
  // Each round gets a fresh server whose first script succeeds, so the ASSERT shows the link works
  // on this connection pair before the bad reply is tried.
  for (const auto& c : cases) {
    FakeServer server({Replying(kGoodReply), c.script});
    calls_ = 0;
    NewRequest();
    ASSERT_EQ(link_.SendRequest(server.Port(), "127.0.0.1", &request_, false), 1) << c.name;
    NewRequest();
    EXPECT_EQ(link_.SendRequest(server.Port(), "127.0.0.1", &request_, false), 0) << c.name;
    EXPECT_EQ(calls_, 1) << c.name;
    // After a failure Reply holds no operation name, so the earlier LOGIN reply was dropped rather
    // than kept.
    EXPECT_FALSE(link_.Reply->FindField(OPNAME)) << c.name;
  }
}

TEST_F(LinkTest, UnreachableServerShowsTheBoxOnlyWhenAsked) {
  // Binding without listening reserves a free port, and closing it leaves a port where nothing
  // accepts, so the connect fails without any server.
  LoopbackSocket probe(-1);
  const int port = probe.Port();
  ::close(probe.fd);  // nothing listens there now

  // Collects the boxes shown while the test runs, which Count and Boxes read back.
  testsupport::BoxRecorder boxes;
  EXPECT_EQ(link_.SendRequest(port, "127.0.0.1", &request_, false), 0);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(link_.SendRequest(port, "127.0.0.1", &request_, true), 0);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, Ansi("无法连接服务器"));
  EXPECT_EQ(boxes.Boxes()[0].text,
            Ansi("无法与服务器连接，请确认您配置的服务器地址正确且保证服务器正在运行中。\n"
                 "如有疑问，请与管理员联系。"));
  EXPECT_EQ(boxes.Boxes()[0].type, platform::MB_ICONERROR);
  // The handler never runs when no connection was made.
  EXPECT_EQ(calls_, 0);
}

// Names that no lookup can answer fail like an unreachable server; the
// connect time-out bounds the lookup too, so no network is needed.
TEST_F(LinkTest, UnknownHostsFail) {
  // Port 1 is never reached because neither name yields an address, and each failure shows a box
  // because showBox is true.
  SetLinkConnectTimeoutMs(2000);
  testsupport::BoxRecorder boxes;
  for (const char* host : {"", "invalid."}) {
    EXPECT_EQ(link_.SendRequest(1, host, &request_, true), 0) << host;
  }
  EXPECT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(calls_, 0);
}

TEST_F(LinkTest, ServerTooSlowToAcceptTimesOut) {
  // A listener whose queue is full never completes another handshake.
  LoopbackSocket listener(0);
  // The filler connection takes the zero-backlog queue's only slot, so the link's own handshake
  // waits until the 300 ms connect time-out.
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(filler, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address);

  SetLinkConnectTimeoutMs(300);
  // Should the kernel complete the handshake after all, the exchange still
  // ends soon (and the missing box shows it).
  SetLinkReadTimeoutMs(300);
  testsupport::BoxRecorder boxes;
  EXPECT_EQ(link_.SendRequest(listener.Port(), "127.0.0.1", &request_, true), 0);
  // Exactly one box, since a connect time-out shows the box, while a late handshake that ends in
  // the read time-out would show none.
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(calls_, 0);
  ::close(filler);
  ::close(listener.fd);
}

// HostLookup replaces the resolver, so each case decides what server.test resolves to without any
// network; an empty list, a non-address and a throwing look-up must each fail with
// platform::Exception rather than connect or time out.
TEST(TcpClient, HostNamesGoThroughTheLookupWithinTheConnectTimeOut) {
  LoopbackSocket listener(4);
  struct Case {
    const char* name;
    TTcpClient::THostLookup lookup;
    bool connects;
  };
  const Case cases[] = {
      {"known name", [](const std::string& h) {
         return h == "server.test" ? std::vector<std::string>{"127.0.0.1"}
                                   : std::vector<std::string>{};
       }, true},
      {"no addresses", [](const std::string&) { return std::vector<std::string>{}; }, false},
      {"not an address", [](const std::string&) { return std::vector<std::string>{"x"}; }, false},
      {"failing look-up",
       [](const std::string&) -> std::vector<std::string> { throw std::runtime_error("no"); },
       false},
  };
  for (const auto& c : cases) {
    TTcpClient client;
    client.HostLookup = c.lookup;
    if (c.connects) {
      EXPECT_NO_THROW(client.Connect("server.test", listener.Port())) << c.name;
      EXPECT_TRUE(client.Connected()) << c.name;
    } else {
      // ETcpTimeout is caught before the general platform::Exception, so a timed-out look-up is
      // reported as a failure instead of being accepted.
      try {
        client.Connect("server.test", listener.Port());
        ADD_FAILURE() << c.name << " connected";
      } catch (const ETcpTimeout&) {
        ADD_FAILURE() << c.name << " timed out";
      } catch (const platform::Exception&) {
      }
      EXPECT_FALSE(client.Connected()) << c.name;
    }
  }

  // A look-up that never answers ends in the time-out; it is released
  // afterwards so that its thread can end.
  auto release = std::make_shared<std::atomic<bool>>(false);
  TTcpClient client;
  // The 200 ms bound covers the whole Connect, hanging look-up included, so ETcpTimeout comes
  // after about that long.
  client.ConnectTimeout = 200;
  client.HostLookup = [release](const std::string&) {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_THROW(client.Connect("server.test", listener.Port()), ETcpTimeout);
  EXPECT_FALSE(client.Connected());
  release->store(true);

  // Numeric addresses are never looked up; ports outside 0-65535 are refused.
  client.HostLookup = [](const std::string&) -> std::vector<std::string> {
    throw std::runtime_error("looked up");
  };
  // The client that just timed out connects here, so a time-out leaves it reusable; the throwing
  // look-up shows the numeric address was used directly.
  EXPECT_NO_THROW(client.Connect("127.0.0.1", listener.Port()));
  EXPECT_THROW(client.Connect("127.0.0.1", 65536), platform::Exception);
  EXPECT_THROW(client.Connect("127.0.0.1", -1), platform::Exception);
  ::close(listener.fd);
}

// Records what the link does to a progress bar: the last minimum and position and every maximum in
// order, so the test can see one range per direction.
class RecordingBar : public platform::TProgressBar {
 public:
  void SetMin(std::int64_t v) override { min = v; }
  void SetMax(std::int64_t v) override { maxima.push_back(v); }
  void SetPosition(std::int64_t v) override { position = v; }
  std::int64_t min = -1, position = -1;
  std::vector<std::int64_t> maxima;
};

TEST_F(LinkTest, ProgressRunsForBothDirectionsAndNestedRequestsAreRefused) {
  // A reply large enough to arrive in several chunks.
  TXmlTrans big;
  big.SetField(OPNAME, LOGIN);
  TMemoryStream payload;
  std::string noise(300000, '\0');
  // The bytes vary along the buffer rather than all being zero, which would compress to almost
  // nothing.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 2654435761u >> 13);
  payload.WriteBuffer(noise.data(), static_cast<std::int64_t>(noise.size()));
  big.AddBinaryStream(&payload);
  std::string replyEnvelope = Envelope(big.SaveToString());
  FakeServer server({Replying(Frame(replyEnvelope))});

  RecordingBar bar;
  link_.ProgressBar = &bar;
  int pumps = 0, nested = -1;
  // The hook runs on every message pump of the main thread; on the first pump it tries a second
  // SendRequest on the busy link, and the pump count shows that waiting pumped more than twice.
  platform::SetMainThread();
  platform::SetProcessMessagesHook([&] {
    if (pumps++ == 0) {
      TMemoryStream other;
      other.WriteBuffer("x", 1);
      nested = link_.SendRequest(server.Port(), "127.0.0.1", &other, false);
    }
  });
  EXPECT_EQ(link_.SendRequest(server.Port(), "127.0.0.1", &request_, false), 1);
  platform::SetProcessMessagesHook(nullptr);
  link_.ProgressBar = nullptr;

  // The nested request is refused with 0; the server has a single script, used by the outer
  // exchange.
  EXPECT_EQ(nested, 0);
  EXPECT_GT(pumps, 2);
  ASSERT_EQ(bar.maxima.size(), 2u);
  // The first maximum is the outgoing size, the enveloped request left in request_ plus its 4-byte
  // length; the second is the incoming envelope without its length field, and the bar ends there.
  EXPECT_EQ(bar.maxima[0], request_.Size() + 4);
  EXPECT_EQ(bar.maxima[1], static_cast<std::int64_t>(replyEnvelope.size()));
  EXPECT_EQ(bar.position, bar.maxima[1]);
  EXPECT_EQ(bar.min, 0);
  TMemoryStream got;
  EXPECT_EQ(NodeToStream(&got, link_.Reply->FindField(BINARYSTREAM)), 1);
  EXPECT_EQ(got.Size(), static_cast<std::int64_t>(noise.size()));
}

// The window that asked for a change asks for the new tree from inside the
// handler of the change's reply; the handler then still reads its own reply.
TEST_F(LinkTest, AHandlerMaySendTheNextRequest) {
  FakeServer server({Replying(Frame(Envelope(Message(ADDNEWTITLE, "1")))),
                     Replying(Frame(Envelope(Message(GETDBTREE, "1"))))});
  int nested = -1;
  AnsiString outerAfter, nestedSeen;
  // The outer handler, seeing ADDNEWTITLE, sends the next request from inside itself; the nested
  // reply's handler call is told apart by its GETDBTREE name.
  link_.OnReceive = [&](TXmlTrans* reply) {
    if (GetNodeValue(reply->FindField(OPNAME), "") == GETDBTREE) {
      nestedSeen = GETDBTREE;
      return 1;
    }
    TMemoryStream next;
    next.WriteBuffer(kRequestXml.data(), static_cast<std::int64_t>(kRequestXml.size()));
    nested = link_.SendRequest(server.Port(), "127.0.0.1", &next, false);
    // Re-reading the outer reply after the nested exchange shows that the pointer given to the
    // handler still holds its own reply.
    outerAfter = GetNodeValue(reply->FindField(OPNAME), "");
    return 1;
  };
  EXPECT_EQ(link_.SendRequest(server.Port(), "127.0.0.1", &request_, false), 1);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(nestedSeen, GETDBTREE);
  EXPECT_EQ(outerAfter, ADDNEWTITLE);
  // link_.Reply, by contrast, holds the latest reply, the nested one.
  EXPECT_EQ(GetNodeValue(link_.Reply->FindField(OPNAME), ""), GETDBTREE);
  EXPECT_EQ(server.Requests.size(), 2u);

  // The link is free again afterwards.
  FakeServer again({Replying(kGoodReply)});
  link_.OnReceive = [](TXmlTrans*) { return 1; };
  NewRequest();
  EXPECT_EQ(link_.SendRequest(again.Port(), "127.0.0.1", &request_, false), 1);
}

// Serves one connection: reads nothing, runs `serve` on the socket, then
// holds it open until the client goes away or the test ends.
class OneConnection {
 public:
  // The thread polls every 20 ms for one client, hands the socket to serve, then drains incoming
  // bytes until the client closes; the stop flag passed to serve lets a long script end early.
  explicit OneConnection(std::function<void(int fd, const std::atomic<bool>& stop)> serve)
      : listener_(4) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      pollfd p{listener_.fd, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 20) == 0) {
      }
      if (stop_) return;
      const int fd = ::accept(listener_.fd, nullptr, nullptr);
      serve(fd, stop_);
      while (!stop_) {
        pollfd q{fd, POLLIN, 0};
        char c;
        // A readable socket whose recv returns 0 or less means the client closed or failed; any
        // other byte is discarded.
        if (::poll(&q, 1, 20) > 0 && ::recv(fd, &c, 1, 0) <= 0) break;
      }
      ::close(fd);
    });
  }
  // stop_ ends each of the thread's waits within about 20 ms; the join comes before the listener
  // is closed.
  ~OneConnection() {
    stop_ = true;
    thread_.join();
    ::close(listener_.fd);
  }
  int Port() const { return listener_.Port(); }

 private:
  LoopbackSocket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends the bytes one at a time, `pause` apart, while the test runs.
void Trickle(int fd, const std::string& bytes, std::chrono::milliseconds pause,
             const std::atomic<bool>& stop) {
  // Stops early when the test ends or a send fails, so a client that gave up doesn't keep the
  // thread sleeping.
  for (char c : bytes) {
    if (stop || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(pause);
  }
}

// The rate rule covers a frame from its first byte, the length field
// included, and ends a stalled frame where its window ends rather than after
// the long wait for a reply to start. The read time-out is far longer than
// the window, so a case ended by it would show as ETcpTimeout.
TEST(TcpClient, AFrameThatStallsOnceStartedEndsWithTheRateWindow) {
  // A 104-byte frame: four length bytes announcing 100, then 100 payload bytes.
  const std::string frame = Frame(std::string(100, 'x'));
  enum class Outcome { Whole, TooSlow };
  struct Case {
    const char* name;
    std::function<void(int fd, const std::atomic<bool>& stop)> serve;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the length field a byte at a time",
       [&](int fd, const std::atomic<bool>& stop) {
         Trickle(fd, frame.substr(0, 4), std::chrono::milliseconds(200), stop);
         WriteAll(fd, frame.substr(4));
       },
       Outcome::TooSlow},
      {"one byte of the length field, then nothing",
       [&](int fd, const std::atomic<bool>&) { WriteAll(fd, frame.substr(0, 1)); },
       Outcome::TooSlow},
      {"half the frame, then nothing",
       [&](int fd, const std::atomic<bool>&) { WriteAll(fd, frame.substr(0, 50)); },
       Outcome::TooSlow},
      {"a whole frame after a silence longer than the window",
       [&](int fd, const std::atomic<bool>&) {
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         WriteAll(fd, frame);
       },
       Outcome::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneConnection server(c.serve);
    TTcpClient client;
    client.ReadTimeout = 20000;
    // With MinRate 100 over a 300 ms window, a byte every 200 ms falls short long before the 20 s
    // read time-out, while the silent case shows the window starts only at the frame's first byte.
    client.MinRate = 100;
    client.RateWindow = 300;
    client.Connect("127.0.0.1", server.Port());
    TMemoryStream got;
    if (c.outcome == Outcome::Whole) {
      EXPECT_NO_THROW(client.ReadFrame(got, 1 << 20));
      EXPECT_EQ(got.Size(), 100);
    } else {
      EXPECT_THROW(client.ReadFrame(got, 1 << 20), ETcpTooSlow);
      // A frame ended as too slow also disconnects the client.
      EXPECT_FALSE(client.Connected());
    }
  }
}

// Abort from another thread ends whatever the client waits for, and every
// later wait; nothing else fails with ETcpCancelled.
TEST(TcpClient, AbortEndsTheWaitFromAnotherThread) {
  LoopbackSocket listener(4);
  const auto abortSoon = [](TTcpClient& client) {
    // The thread holds the client by reference, so each caller joins it before the client leaves
    // scope.
    return std::thread([&client] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      client.Abort();
    });
  };
  {
    SCOPED_TRACE("waiting for a reply that never starts");
    OneConnection server([](int, const std::atomic<bool>&) {});
    TTcpClient client;
    client.ReadTimeout = 20000;
    client.Connect("127.0.0.1", server.Port());
    std::thread aborter = abortSoon(client);
    TMemoryStream got;
    EXPECT_THROW(client.ReadFrame(got, 1 << 20), ETcpCancelled);
    aborter.join();
    EXPECT_FALSE(client.Connected());
    // After Abort, even a new Connect to a live listener throws ETcpCancelled.
    EXPECT_THROW(client.Connect("127.0.0.1", listener.Port()), ETcpCancelled) << "it stays aborted";
  }
  {
    SCOPED_TRACE("looking up a name that never answers");
    auto release = std::make_shared<std::atomic<bool>>(false);
    TTcpClient client;
    client.ConnectTimeout = 20000;
    client.HostLookup = [release](const std::string&) {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::vector<std::string>{"127.0.0.1"};
    };
    std::thread aborter = abortSoon(client);
    EXPECT_THROW(client.Connect("server.test", listener.Port()), ETcpCancelled);
    aborter.join();
    // The look-up is released only after the abort is checked, so its thread can then end.
    release->store(true);
  }
  ::close(listener.fd);
}

// Abort lands at any moment of an exchange (connecting, sending, reading,
// after the end): the client ends with the whole frame or ETcpCancelled,
// never with anything else, a hang or a race.
TEST(TcpClient, AbortAtAnyMomentEndsCleanly) {
  const std::string frame = Frame(std::string(2000, 'y'));
  std::atomic<bool> stop{false};
  LoopbackSocket listener(16);
  // Accepts again and again, reads the request's 4-byte length field, then sends the 2004-byte
  // frame in two parts with random pauses under 2 ms, so aborts land in different phases.
  std::thread server([&] {
    while (!stop) {
      pollfd p{listener.fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int fd = ::accept(listener.fd, nullptr, nullptr);
      if (fd < 0) continue;
      char h[4];
      if (ReadAll(fd, h, 4)) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 2000));
        WriteAll(fd, frame.substr(0, 1000));
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 2000));
        WriteAll(fd, frame.substr(1000));
      }
      ::close(fd);
    }
  });
  int whole = 0, cancelled = 0;
  for (int i = 0; i < 60; ++i) {
    TTcpClient client;
    client.ReadTimeout = 10000;
    client.MinRate = 1;
    client.RateWindow = 5000;
    // Delays step by 97 µs and wrap at 3000, e.g. round 31 gives 3007 % 3000 = 7, spreading aborts
    // over connect, send and read.
    const int delay = (i * 97) % 3000;
    std::thread aborter([&client, delay] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      client.Abort();
    });
    try {
      client.Connect("127.0.0.1", listener.Port());
      client.WriteFrame("ping", 4);
      TMemoryStream got;
      client.ReadFrame(got, 1 << 20);
      EXPECT_EQ(got.Size(), 2000);
      ++whole;
    } catch (const ETcpCancelled&) {
      ++cancelled;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << i << ": " << e.what();
    }
    aborter.join();
  }
  stop = true;
  server.join();
  ::close(listener.fd);
  // At least one round must really be cancelled, or Abort went untested; whole rounds are counted
  // but not required.
  EXPECT_GT(cancelled, 0);
}

// DoReceive returns 0 without a handler and 1 for any nonzero answer, even a negative one.
TEST(ClientBaseNetLink, NoHandlerMeansNoSuccess) {
  TClientTCPLink link;
  EXPECT_EQ(link.DoReceive(link.Reply.get()), 0);
  link.OnReceive = [](TXmlTrans*) { return -5; };
  EXPECT_EQ(link.DoReceive(link.Reply.get()), 1);
}

}  // namespace
}  // namespace foundation
