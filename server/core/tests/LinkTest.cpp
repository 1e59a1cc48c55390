// The listening link on its own: frames, envelopes, limits, time-outs and
// a shut-down that joins every connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "server/core/OnlineUsers.h"
#include "server/core/PasswordThrottle.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {
namespace {

using std::chrono::milliseconds;

// An echo link: answers the request's bytes; counts the calls.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(link_.Start()) << link_.LastError(); }
  void TearDown() override {
    link_.Stop();
    foundation::ResetLinkSettings();
  }
  TServerTCPLink link_{"127.0.0.1", 0, [this](platform::TMemoryStream& s, TLinkConnection& c) {
                         ++calls_;
                         SetPeer(c.PeerAddress());
                         c.SendReply(s);
                         EXPECT_FALSE(c.SendReply(s)) << "one reply per connection";
                       }};
  // Connections run on threads of their own, several at once.
  void SetPeer(const std::string& peer) {
    std::lock_guard<std::mutex> lock(peerMutex_);
    peer_ = peer;
  }
  std::string Peer() {
    std::lock_guard<std::mutex> lock(peerMutex_);
    return peer_;
  }
  std::atomic<int> calls_{0};
  std::mutex peerMutex_;
  std::string peer_;  // guarded by peerMutex_
};

TEST_F(LinkTest, EchoAndTheExactEmptyReply) {
  EXPECT_EQ(Parse(RawExchange(link_.Port(), Frame(Envelope("abc")))).Raw, "abc");
  EXPECT_EQ(Peer(), "127.0.0.1");
  // A zero-byte frame and an envelope that does not inflate: the receiver
  // sees an empty request; the echo is the envelope of the empty message.
  const std::string empty = std::string("\0\0\0\x12", 4) + "0000000000" +
                            std::string("\x78\x01\x03\x00\x00\x00\x00\x01", 8);
  EXPECT_EQ(RawExchange(link_.Port(), Frame("")), empty);
  EXPECT_EQ(RawExchange(link_.Port(), Frame("0000000003garbage")), empty);
  EXPECT_EQ(RawExchange(link_.Port(), Frame("99999999990")), empty) << "header over the cap";
  EXPECT_EQ(calls_.load(), 4);
}

TEST_F(LinkTest, BadFramesGetNoReply) {
  foundation::SetLinkFrameMaxSize(1000);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nothing sent", ""},
      {"negative count", std::string("\xff\xff\xff\xfe", 4) + "x"},
      {"count over the cap", Frame(std::string(1001, 'x'))},
      {"fewer bytes than announced", std::string("\0\0\0\x20", 4) + "short"},
      {"half a count", std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = RawExchange(link_.Port(), c.bytes, "127.0.0.1", true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "");
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(LinkTest, SilentPeerTimesOut) {
  foundation::SetLinkReadTimeoutMs(200);
  // The peer sends half a frame and then nothing, keeping its side open.
  EXPECT_EQ(RawExchange(link_.Port(), std::string("\0\0\0\x10", 4) + "abc"), "");
  EXPECT_EQ(calls_.load(), 0);
}

// A connection to 127.0.0.1:port that sends the first byte of a count, then
// nothing: it holds a place of the link until it is closed. -1 when it could
// not be made.
int HeldConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  ::send(fd, "\0", 1, MSG_NOSIGNAL);
  return fd;
}

// Idle peers beyond the cap cost no thread of their own and never keep a
// peer that sends its request from being served.
TEST(LinkCap, IdlePeersNeitherGrowThreadsNorBlockRequests) {
  foundation::SetLinkMaxConnections(4);
  std::atomic<int> calls{0};
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) {
    ++calls;
    c.SendReply(s);
  });
  ASSERT_TRUE(link.Start());
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) {
    const int fd = HeldConnection(link.Port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Parse(RawExchange(link.Port(), Frame(Envelope("valid")))).Raw, "valid") << i;
  EXPECT_EQ(calls.load(), 5);
  // Connections closed to make room end at once; the cap holds.
  for (int i = 0; i < 200 && link.RunningConnections() > 4u; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_LE(link.RunningConnections(), 4u);
  for (int fd : idle) ::close(fd);
  link.Stop();
  EXPECT_EQ(link.RunningConnections(), 0u);
  foundation::ResetLinkSettings();
}

// Connections are served by a pool: requests one after another are served by
// the same thread, and parallel ones never by more threads than the cap.
TEST(LinkPool, ThreadsServeOneConnectionAfterAnother) {
  foundation::SetLinkMaxConnections(8);
  thread_local int servedHere = 0;
  std::atomic<int> mostOnOneThread{0};
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) {
    const int n = ++servedHere;
    for (int m = mostOnOneThread.load(); n > m && !mostOnOneThread.compare_exchange_weak(m, n);) {
    }
    c.SendReply(s);
  });
  ASSERT_TRUE(link.Start());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Parse(RawExchange(link.Port(), Frame(Envelope("one")))).Raw, "one") << i;
  EXPECT_GE(mostOnOneThread.load(), 5) << "a thread per connection";
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        const std::string text = std::to_string(i) + "/" + std::to_string(k);
        if (Parse(RawExchange(link.Port(), Frame(Envelope(text)))).Raw == text) ++ok;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 60);
  EXPECT_LE(link.PoolThreads(), 8u);
  link.Stop();
  EXPECT_EQ(link.PoolThreads(), 0u);
  // A stopped link starts again with a pool of its own.
  ASSERT_TRUE(link.Start());
  EXPECT_EQ(Parse(RawExchange(link.Port(), Frame(Envelope("again")))).Raw, "again");
  link.Stop();
  foundation::ResetLinkSettings();
}

// The threads of the process, as the system counts them.
std::size_t ProcessThreads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The threads a burst of held connections made go back once they have found
// no connection for the idle time, and the link serves on with new ones.
TEST(LinkPool, ThreadsThatFindNoConnectionGoBack) {
  foundation::SetLinkMaxConnections(64);
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) { c.SendReply(s); });
  link.SetPoolIdleTime(milliseconds(200));
  ASSERT_TRUE(link.Start());
  // Counted once the accepting thread runs: a sanitizer's runtime starts a
  // thread of its own beside the first one a process makes.
  const std::size_t before = ProcessThreads();
  constexpr std::size_t kHeld = 24;
  std::vector<int> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    const int fd = HeldConnection(link.Port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Waits (with a generous bound) until the condition holds.
  const auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return done();
  };
  EXPECT_TRUE(eventually([&] { return link.RunningConnections() == kHeld; }));
  EXPECT_GE(link.PoolThreads(), kHeld) << "a thread for each held connection";
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return link.PoolThreads() == 0 && link.RetiredThreads() == 0; }))
      << link.PoolThreads() << " threads stayed";
  EXPECT_TRUE(eventually([&] { return ProcessThreads() <= before; }))
      << "only the accepting thread stays: " << ProcessThreads() << " against " << before;
  EXPECT_EQ(Parse(RawExchange(link.Port(), Frame(Envelope("after")))).Raw, "after");
  link.Stop();
  EXPECT_EQ(link.PoolThreads(), 0u);
  foundation::ResetLinkSettings();
}

// Threads that end idle while connections keep coming: with an idle time of
// a millisecond the pool's threads end and start all the time, and every
// request is still answered.
TEST(LinkPool, ThreadsEndingWhileConnectionsComeLoseNone) {
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) { c.SendReply(s); });
  link.SetPoolIdleTime(milliseconds(1));
  ASSERT_TRUE(link.Start());
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, i] {
      for (int k = 0; k < 100; ++k) {
        const std::string text = std::to_string(i) + "/" + std::to_string(k);
        if (Parse(RawExchange(link.Port(), Frame(Envelope(text)))).Raw == text) ++ok;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 400);
  link.Stop();
  EXPECT_EQ(link.PoolThreads(), 0u);
  EXPECT_EQ(link.RetiredThreads(), 0u);
}

TEST_F(LinkTest, ParallelClientsAndASecondAddress) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      const std::string text = "client " + std::to_string(i);
      if (Parse(RawExchange(link_.Port(), Frame(Envelope(text)))).Raw == text) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  link_.Stop();
  TServerTCPLink any("", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) {
    SetPeer(c.PeerAddress());
    c.SendReply(s);
  });
  ASSERT_TRUE(any.Start());
  EXPECT_EQ(Parse(RawExchange(any.Port(), Frame(Envelope("x")), "127.0.0.2")).Raw, "x");
  EXPECT_EQ(Peer(), "127.0.0.2");
}

// A reply given in parts arrives as their bytes one after another, and it is
// the connection's one reply whichever way it was sent.
TEST(LinkReply, PartsArriveAsOneReply) {
  std::string body(150000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7919) % 26);
  std::atomic<int> refused{0};
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) {
    const std::string request(s.Memory() ? s.Memory() : "", static_cast<size_t>(s.Size()));
    const std::string_view b(body);
    const std::string_view parts[] = {"head:", b.substr(0, 100000), "", b.substr(100000), ":tail"};
    if (request == "parts") {
      c.SendReplyParts(parts);
      refused += !c.SendReply(s);
    } else {
      c.SendReply(s);
      refused += !c.SendReplyParts(parts);
    }
  });
  ASSERT_TRUE(link.Start());
  EXPECT_TRUE(Parse(RawExchange(link.Port(), Frame(Envelope("parts")))).Raw ==
              "head:" + body + ":tail");
  EXPECT_EQ(Parse(RawExchange(link.Port(), Frame(Envelope("whole")))).Raw, "whole");
  EXPECT_EQ(refused.load(), 2) << "a second reply on one connection";
  link.Stop();
}

TEST(LinkStop, JoinsEveryConnectionAndStopsAccepting) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> entered{0}, finished{0};
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) {
    ++entered;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
    c.SendReply(s);
    ++finished;
  });
  ASSERT_TRUE(link.Start());
  const int port = link.Port();
  std::thread busy([&] { RawExchange(port, Frame(Envelope("busy"))); });
  std::thread idle([&] { RawExchange(port, std::string("\0\0", 2)); });  // stalls mid-count
  while (entered.load() == 0) std::this_thread::sleep_for(milliseconds(5));
  std::thread stopper([&] { link.Stop(); });
  std::this_thread::sleep_for(milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_EQ(finished.load(), 1) << "the running receiver was let finish";
  EXPECT_EQ(link.RunningConnections(), 0u);
  EXPECT_FALSE(link.Active());
  busy.join();
  idle.join();
  EXPECT_FALSE(RawExchange(port, Frame(Envelope("late"))).has_value() &&
               !RawExchange(port, Frame(Envelope("late")))->empty())
      << "nothing is answered after Stop";
}

TEST_F(ServerTest, ShutdownCutsPasswordDelaysAndJoinsHandlers) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  for (int i = 0; i < 4; ++i) Login("wang", "bad", "127.0.0.5");  // next delay 8 s
  srv_->State().Throttle.SetWaiter({});  // the real, cancellable wait
  // The minute of the refusals above is over: the next one is said.
  Advance(std::chrono::seconds(60));
  const auto before = srv_->State().Log.Lines().size();
  std::thread guesser([&] { Login("wang", "bad", "127.0.0.5"); });
  while (srv_->State().Log.Lines().size() == before) std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  srv_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  guesser.join();
  EXPECT_FALSE(srv_->Running());
}

TEST(OnlineUserNames, FoldOnlyAsciiLetters) {
  EXPECT_TRUE(SameUserName("Wang", "wANG"));
  EXPECT_FALSE(SameUserName("wang", "wang2"));
  // 0xC1 0x41 and 0xC1 0x61 are two different two-byte characters whose
  // trail bytes happen to be 'A' and 'a'.
  EXPECT_FALSE(SameUserName("\xC1\x41", "\xC1\x61"));
  EXPECT_TRUE(SameUserName("\xC1\x41x", "\xC1\x41X"));
}

TEST(OnlineUsers, ExpiryUsesWholeMinutesOfTheInjectedClock) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  TOnlineUsers users([&] { return now; });
  auto r = std::make_unique<TUserLoginInfo>();
  r->UserName = "wang";
  r->ClientIP = "127.0.0.1";
  ASSERT_TRUE(users.TryAdd(r));
  now += std::chrono::seconds(239);
  EXPECT_TRUE(users.CollectExpired().empty());
  EXPECT_TRUE(users.Touch("wang", "127.0.0.1"));
  EXPECT_FALSE(users.Touch("wang", "127.0.0.9"));
  now += std::chrono::seconds(240);
  EXPECT_EQ(users.CollectExpired().size(), 1u);
  EXPECT_EQ(users.Count(), 0u);
}

TEST(PasswordThrottle, GrowsPerAddressUpToTheCap) {
  TPasswordThrottle t(milliseconds(10), milliseconds(50), 2);
  std::vector<milliseconds> seen;
  t.SetWaiter([&](milliseconds d) { seen.push_back(d); });
  for (int i = 0; i < 4; ++i) t.Failed("a");
  t.Failed("b");
  EXPECT_EQ(seen, (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40),
                                             milliseconds(50), milliseconds(10)}));
  t.Failed("c");  // the table holds two addresses: the stalest ("a") goes
  EXPECT_EQ(t.NextDelay("a"), milliseconds(10));
  t.Succeeded("b");
  EXPECT_EQ(t.NextDelay("b"), milliseconds(10));
}

}  // namespace
}  // namespace server::testing
