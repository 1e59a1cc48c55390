// What requests may inflate: the budget all connections of a link share, the
// gate that shows a large request's first bytes before anything more of it is
// kept, and a real server under many bomb frames at once (small frames whose
// envelopes announce the whole limit of zeros) while a user is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ConfigFile.h"
#include "platform/CodePage.h"
#include "server/core/InflateBudget.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

using std::chrono::milliseconds;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kKiB = std::int64_t{1} << 10;

TEST(InflateBudget, SmallRequestsUseTheReserveLargeOnesOnlyTheirShare) {
  const std::atomic<bool> stop{false};
  TInflateBudget budget(kMiB);
  struct Step {
    const char* what;
    std::int64_t announced;
    bool granted;
    std::int64_t counted;
  };
  // Reservations kept one after another, none given back.
  const Step steps[] = {
      {"a large one takes the whole share", 5 * kMiB, true, kMiB},
      {"the next large one finds no room", 100 * kKiB, false, 0},
      {"a small one takes the reserve", 64 * kKiB, true, 64 * kKiB},
      {"an empty request takes nothing", 0, true, 0},
      {"a negative announcement counts as nothing", -5, true, 0},
  };
  std::vector<TInflateBudget::TReservation> held;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = budget.Reserve(s.announced, milliseconds(0), stop);
    EXPECT_EQ(static_cast<bool>(r), s.granted);
    EXPECT_EQ(r.Bytes(), s.counted);
    if (r) held.push_back(std::move(r));
  }
  EXPECT_EQ(budget.InUse(), kMiB + 64 * kKiB);
  held.erase(held.begin());  // the large one ends
  EXPECT_TRUE(budget.Reserve(100 * kKiB, milliseconds(0), stop)) << "room again";
  held.clear();
  EXPECT_EQ(budget.InUse(), 0);
  EXPECT_EQ(budget.Peak(), kMiB + 64 * kKiB);
}

TEST(InflateBudget, SmallRequestsFillTheReserveThenWait) {
  const std::atomic<bool> stop{false};
  TInflateBudget budget(kMiB);
  std::vector<TInflateBudget::TReservation> held;
  const std::int64_t total = kMiB + TInflateBudget::kSmallReserveBytes;
  for (std::int64_t used = 0; used + 64 * kKiB <= total; used += 64 * kKiB)
    held.push_back(budget.Reserve(64 * kKiB, milliseconds(0), stop));
  for (const auto& r : held) EXPECT_TRUE(r);
  EXPECT_FALSE(budget.Reserve(64 * kKiB, milliseconds(0), stop)) << "the budget is full";
}

// A large request that gives up its place in line does not hold up the ones
// behind it; one in line is served as soon as the room is there; a stop ends
// every wait.
TEST(InflateBudget, WaitersGiveUpTheirPlaceServedOnesGetTheRoom) {
  const std::atomic<bool> stop{false};
  TInflateBudget budget(kMiB);
  auto whole = budget.Reserve(kMiB, milliseconds(0), stop);
  ASSERT_TRUE(whole);
  std::atomic<int> patientGot{-1};
  std::thread patient([&] {
    patientGot = budget.Reserve(kMiB, milliseconds(20000), stop) ? 1 : 0;
  });
  std::thread impatient([&] { EXPECT_FALSE(budget.Reserve(200 * kKiB, milliseconds(50), stop)); });
  impatient.join();
  std::atomic<bool> stopNow{false};
  std::thread stopped([&] { EXPECT_FALSE(budget.Reserve(200 * kKiB, milliseconds(20000), stopNow)); });
  stopNow = true;
  stopped.join();
  EXPECT_EQ(patientGot.load(), -1) << "still waiting for the room";
  whole.Release();
  patient.join();
  EXPECT_EQ(patientGot.load(), 1);
  EXPECT_EQ(budget.InUse(), 0);
}

// Each owner has a share of its own: one owner's large requests wait for
// each other, in the order they came, never for another owner's; its line
// holds kMostWaitingPerOwner, and one more is refused at once.
TEST(InflateBudget, EachOwnerHasAShareAndALineOfItsOwn) {
  const std::atomic<bool> stop{false};
  TInflateBudget budget(kMiB);
  auto first = budget.Reserve(kMiB, "a", milliseconds(0), stop);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.Reserve(kMiB, "a", milliseconds(0), stop)) << "a's share is taken";
  {
    auto other = budget.Reserve(kMiB, "b", milliseconds(0), stop);
    EXPECT_TRUE(other) << "b does not wait for a";
    EXPECT_TRUE(budget.Reserve(64 * kKiB, "c", milliseconds(0), stop)) << "nor does a small one";
    EXPECT_EQ(budget.InUse(), 2 * kMiB);
  }
  // a's line, filled one after another so that their order is known.
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> line;
  for (int k = 0; k < TInflateBudget::kMostWaitingPerOwner; ++k) {
    line.emplace_back([&, k] {
      auto r = budget.Reserve(600 * kKiB, "a", milliseconds(60000), stop);
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(r ? k : -1);
    });
    while (budget.Waiting() != k + 1) std::this_thread::yield();
  }
  EXPECT_FALSE(budget.Reserve(100 * kKiB, "a", milliseconds(60000), stop)) << "the line is full";
  EXPECT_TRUE(budget.Reserve(100 * kKiB, "b", milliseconds(0), stop)) << "b's line is not";
  first.Release();
  for (auto& t : line) t.join();
  std::vector<int> expected;
  for (int k = 0; k < TInflateBudget::kMostWaitingPerOwner; ++k) expected.push_back(k);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(budget.InUse(), 0);
  EXPECT_EQ(budget.Owners(), 0u) << "an owner with nothing held or waiting is forgotten";
}

// Many owners reserving and giving back at once: no owner ever holds more
// than its share, the lines drain, and nothing stays counted.
TEST(InflateBudget, OwnersOnManyThreads) {
  const std::atomic<bool> stop{false};
  TInflateBudget budget(kMiB);
  constexpr int kOwners = 4, kThreadsPerOwner = 6, kRounds = 200;
  std::atomic<std::int64_t> held[kOwners] = {};
  std::atomic<int> overShare{0}, granted{0}, refused{0};
  std::vector<std::thread> threads;
  for (int o = 0; o < kOwners; ++o)
    for (int t = 0; t < kThreadsPerOwner; ++t)
      threads.emplace_back([&, o, t] {
        const std::string owner = "user" + std::to_string(o);
        for (int i = 0; i < kRounds; ++i) {
          const std::int64_t size = (i + t) % 3 == 0 ? 16 * kKiB : (100 + 300 * ((i + t) % 4)) * kKiB;
          auto r = budget.Reserve(size, owner, milliseconds(60000), stop);
          if (!r) {
            ++refused;
            continue;
          }
          ++granted;
          if (size > TInflateBudget::kSmallRequestBytes &&
              (held[o] += r.Bytes()) > kMiB)
            ++overShare;
          std::this_thread::yield();
          if (size > TInflateBudget::kSmallRequestBytes) held[o] -= r.Bytes();
        }
      });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overShare.load(), 0);
  EXPECT_EQ(granted.load() + refused.load(), kOwners * kThreadsPerOwner * kRounds);
  EXPECT_EQ(refused.load(), 0) << "six at once never fill a line of eight";
  EXPECT_EQ(budget.InUse(), 0);
  EXPECT_EQ(budget.Waiting(), 0);
  EXPECT_EQ(budget.Owners(), 0u);
}

// A link whose gate admits large requests that name "ok" and answers the
// others "refused".
class GatedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::SetEnvelopeMaxSize(8 * kMiB);
    link_.SetLargeRequestGate(
        {[this](std::string_view head, const std::string& peer) {
           ++asked_;
           EXPECT_EQ(peer, "127.0.0.1");
           EXPECT_LE(head.size(), TServerTCPLink::kGateHeadBytes);
           return head.find("<USERNAME>ok</USERNAME>") != std::string_view::npos
                      ? std::optional<std::string>("ok")
                      : std::nullopt;
         },
         [](std::string_view, TLinkConnection& c) {
           platform::TMemoryStream s;
           s.Write("refused", 7);
           c.SendReply(s);
         },
         {}});  // no Busy: a request the budget cannot take is closed without a reply
    ASSERT_TRUE(link_.Start()) << link_.LastError();
  }
  void TearDown() override {
    link_.Stop();
    foundation::ResetLinkSettings();
  }
  TServerTCPLink link_{"127.0.0.1", 0, [this](platform::TMemoryStream& s, TLinkConnection& c) {
                         ++calls_;
                         c.SendReply(s);
                       }};
  std::atomic<int> calls_{0}, asked_{0};
};

TEST_F(GatedLinkTest, LargeRequestsPassTheGateBeforeTheyAreInflated) {
  const auto message = [](const std::string& user, std::size_t bodyBytes) {
    return "<?xml version=\"1.0\"?>\r\n<XMLROOT>\r\n  <OPNAME>SETDBDOC</OPNAME>\r\n  <USERNAME>" + user +
           "</USERNAME>\r\n  <BINARYSTREAM>" + std::string(bodyBytes, 'x') + "</BINARYSTREAM>\r\n</XMLROOT>\r\n";
  };
  const std::string admitted = message("ok", 200 * 1024);
  // A frame of a few KiB announcing the whole limit, of zeros.
  const std::string bomb = Envelope(std::string(static_cast<std::size_t>(8 * kMiB), '\0'));
  const struct {
    const char* what;
    std::string frame;
    std::string reply;  // the plain reply
    int asked, calls;
  } cases[] = {
      {"a small request is not shown to the gate", Frame(Envelope(message("no", 100))),
       message("no", 100), 0, 1},
      {"a large one the gate admits is inflated whole", Frame(Envelope(admitted)), admitted, 1, 1},
      {"a large one it refuses is answered by the gate", Frame(Envelope(message("no", 200 * 1024))),
       "refused", 1, 0},
      {"a bomb is refused by its first bytes", Frame(bomb), "refused", 1, 0},
      {"a large frame without an envelope gives the empty request",
       Frame(std::string(300 * 1024, 'g')), "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asked_ = 0;
    calls_ = 0;
    const Reply r = Parse(RawExchange(link_.Port(), c.frame));
    ASSERT_FALSE(r.Missing);
    EXPECT_EQ(r.Raw, c.reply);
    EXPECT_EQ(asked_.load(), c.asked);
    EXPECT_EQ(calls_.load(), c.calls);
  }
  EXPECT_LT(link_.Budget().Peak(), kMiB) << "the bomb was never inflated";
  EXPECT_EQ(link_.Budget().InUse(), 0);
}

TEST(UserOfMessageHead, ReadsTheFieldAsTheWholeMessageWould) {
  foundation::TXmlTrans doc;
  doc.SetField("OPNAME", "SETDBDOC");
  doc.SetField("USERNAME", platform::Utf8ToAnsi("王 <&>"));
  doc.SetField("BINARYSTREAM", std::string(1000, 'b'));
  const std::string whole = doc.SaveToString();
  const std::size_t afterUser = whole.find("</USERNAME>") + 11;
  const struct {
    const char* what;
    std::string head;
    std::optional<std::string> user;
  } cases[] = {
      {"the whole message", whole, platform::Utf8ToAnsi("王 <&>")},
      {"cut after the field", whole.substr(0, afterUser), platform::Utf8ToAnsi("王 <&>")},
      {"cut inside the field", whole.substr(0, afterUser - 3), std::nullopt},
      {"CDATA and a lower-case tag", "<XMLROOT><OPNAME>X</OPNAME><username><![CDATA[li]]></username><B>",
       "li"},
      {"the field inside another element", "<XMLROOT><A><USERNAME>li</USERNAME><B>", std::nullopt},
      {"zeros", std::string(4096, '\0'), std::nullopt},
      {"no root", "</USERNAME>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UserOfMessageHead(c.head), c.user);
  }
}

const std::string kLibrary = "Bombed.QLRY";

// Bomb frames from many threads at once, before any login and in the name of
// a user who is online, while that user reads and saves: the user is served
// throughout, every bomb is answered, those before a login are refused
// without being inflated, and the others are inflated one after another
// within the budget, never several at once.
TEST_F(ServerEndToEndTest, BombFramesAtOnceStayWithinTheBudgetWhileAUserIsServed) {
  constexpr std::int64_t kLimit = 16 * kMiB;
  foundation::SetEnvelopeMaxSize(kLimit);
  LoginId("wang");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "ADDNEWTITLE", {{"ADDNEWTITLE", kLibrary}, {"TITLE", B64("n")}, {"PID", "1"}}).Code(),
            kDone);
  const std::string anonymous = Frame(Envelope(std::string(static_cast<std::size_t>(kLimit), '\0')));
  std::string named = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n  <OPNAME>SETDBDOC</OPNAME>\r\n"
                      "  <USERNAME>wang</USERNAME>\r\n";
  named.resize(static_cast<std::size_t>(kLimit), '\0');
  named = Frame(Envelope(named));
  ASSERT_LT(anonymous.size() + named.size(), 200u * 1024);

  std::atomic<int> refused{0}, answered{0}, failures{0};
  std::vector<std::thread> bombers;
  for (int t = 0; t < 16; ++t)
    bombers.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const Reply r = Parse(RawExchange(srv_->RequestPort(), t % 4 == 0 ? named : anonymous));
        // Zeros are no request: answered as one the server cannot take.
        if (t % 4 != 0 && r.Empty) ++refused;
        if (!r.Missing) ++answered;
      }
    });
  // The user's bodies are large requests too (more than 64 KiB of message).
  for (int round = 0; round < 8; ++round) {
    const std::string body = Bytes(70000 + static_cast<std::size_t>(round), static_cast<unsigned>(round));
    const Reply saved =
        Op("wang", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64(body)}});
    const Reply read = Op("wang", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}});
    if (saved.Code() != static_cast<int>(body.size()) || read.Code() != kDone ||
        platform::Base64Decode(read["BINARYSTREAM"]) != body)
      ++failures;
  }
  for (auto& t : bombers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(answered.load(), 16 * 3);
  EXPECT_EQ(refused.load(), 12 * 3);
  const TInflateBudget& budget = srv_->RequestLink().Budget();
  EXPECT_GE(budget.Peak(), kLimit) << "the named bombs were inflated";
  EXPECT_LT(budget.Peak(), 2 * kLimit) << "never two at once";
  // A request's reservation goes when its service has ended, which is just
  // after its reply has left: the client may have the reply a moment before.
  for (int i = 0; i < 500 && budget.InUse() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(budget.InUse(), 0);
  // A user who is not online is still told so, whatever the request's size.
  const Reply late = Op("li", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64(Bytes(90000, 1))}});
  EXPECT_EQ(late["OPNAME"], "LOGIN");
  EXPECT_EQ(late.Code(), kNotOnline);
}

// A request of `op` in `user`'s name whose message is `plain` bytes long (a
// filler field after the name), so that it is large and announces that much.
std::string LargeMessage(const std::string& op, const std::string& user, std::size_t plain) {
  const std::string head = "<?xml version=\"1.0\"?>\r\n<XMLROOT>\r\n  <OPNAME>" + op +
                           "</OPNAME>\r\n  <USERNAME>" + user + "</USERNAME>\r\n  <FILLER>";
  const std::string tail = "</FILLER>\r\n</XMLROOT>\r\n";
  return head + std::string(plain - head.size() - tail.size(), 'f') + tail;
}

// Keeps the requests that reach its handler there until it is opened.
class HeldRequests {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    most_ = std::max(most_, ++inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }
  // False when fewer than n came within the (generous) bound.
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  int MostAtOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0, inside_ = 0, most_ = 0;
  bool open_ = false;
};

// The server with GETSERVERICONS held in `held` before it is handled; the
// links are started again around the change, so that no request sees the
// table change. Lets everything go and stops the links when it goes.
class HeldIcons {
 public:
  HeldIcons(TQuillServer& srv, HeldRequests& held) : srv_(srv), held_(held) {
    srv_.StopLinks();
    srv_.Dispatcher().SetHandler("GETSERVERICONS", [&held](TServerState& state, TRequest& r) {
      held.Enter();
      HandleGetServerIcons(state, r);
    });
    ok_ = srv_.Run();
  }
  ~HeldIcons() {
    held_.Open();
    srv_.StopLinks();
  }
  bool Ok() const { return ok_; }

 private:
  TQuillServer& srv_;
  HeldRequests& held_;
  bool ok_ = false;
};

void UseTheLanguageFile() {
  ASSERT_TRUE(foundation::WriteConfig(
      foundation::CFGFORMSETING, "language",
      std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml"));
}

bool Logged(TServerState& state, const std::string& utf8) {
  for (const std::string& line : state.Log.Lines())
    if (platform::AnsiToUtf8(line).find(utf8) != std::string::npos) return true;
  return false;
}

// A request of one user that holds the whole large share (every message
// limit's worth) keeps that user's next large requests in line behind it,
// and refuses the ones beyond the line at once, saying the server is busy;
// another user's large save beside it is served at once.
TEST_F(ServerEndToEndTest, OneUsersLargeRequestsNeverHoldBackAnothersSave) {
  constexpr std::int64_t kLimit = 16 * kMiB;
  foundation::SetEnvelopeMaxSize(kLimit);
  foundation::SetLinkReadTimeoutMs(10000);
  UseTheLanguageFile();
  HeldRequests held;
  HeldIcons hold(*srv_, held);
  ASSERT_TRUE(hold.Ok());
  LoginId("wang");
  LoginId("li");
  ASSERT_EQ(Op("li", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  ASSERT_EQ(Op("li", "ADDNEWTITLE", {{"ADDNEWTITLE", kLibrary}, {"TITLE", B64("n")}, {"PID", "1"}}).Code(),
            kDone);
  const std::string wangs = Frame(Envelope(LargeMessage("GETSERVERICONS", "wang", kLimit)));
  const int port = srv_->RequestPort();
  constexpr int kBeyondTheLine = 3;
  constexpr int kWangs = 1 + TInflateBudget::kMostWaitingPerOwner + kBeyondTheLine;
  std::vector<Reply> replies(kWangs);
  std::atomic<int> busy{0};
  std::vector<std::thread> threads;
  const auto send = [&](int k) {
    threads.emplace_back([&, k] {
      replies[static_cast<std::size_t>(k)] = Parse(RawExchange(port, wangs));
      if (replies[static_cast<std::size_t>(k)].Code() == kServerBusy) ++busy;
    });
  };
  send(0);
  ASSERT_TRUE(held.WaitEntered(1));
  for (int k = 1; k < kWangs; ++k) send(k);

  const std::string body = Bytes(100000, 7);
  const Reply saved = Op("li", "SETDBDOC", {{"SETDBDOC", kLibrary}, {"TID", "2"}, {"BINARYSTREAM", B64(body)}});
  EXPECT_EQ(saved.Code(), static_cast<int>(body.size())) << "li's save waited for wang's requests";
  EXPECT_EQ(held.Entered(), 1) << "wang's next ones wait for his first";
  for (int i = 0; i < 6000 && busy.load() < kBeyondTheLine; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  held.Open();
  for (auto& t : threads) t.join();

  int served = 0;
  for (const Reply& r : replies) {
    ASSERT_FALSE(r.Missing) << "every request is answered";
    EXPECT_EQ(r["OPNAME"], "GETSERVERICONS");
    served += r.Code() == kNoIconStrip;
  }
  EXPECT_GE(busy.load(), kBeyondTheLine);
  EXPECT_EQ(served + busy.load(), kWangs);
  EXPECT_EQ(held.MostAtOnce(), 1) << "wang's large requests one after another";
  EXPECT_TRUE(Logged(srv_->State(), "用户“wang”进行功能操作，服务器忙，请稍后再试。"));
  const Reply read = Op("li", "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", "2"}});
  EXPECT_EQ(platform::Base64Decode(read["BINARYSTREAM"]), body);
}

// A request that waits for its turn longer than the link lets it is answered
// that the server is busy, and the log says so.
TEST_F(ServerEndToEndTest, ARequestThatWaitsTooLongIsToldTheServerIsBusy) {
  constexpr std::int64_t kLimit = 8 * kMiB;
  foundation::SetEnvelopeMaxSize(kLimit);
  foundation::SetLinkReadTimeoutMs(2000);
  UseTheLanguageFile();
  HeldRequests held;
  HeldIcons hold(*srv_, held);
  ASSERT_TRUE(hold.Ok());
  LoginId("wang");
  const int port = srv_->RequestPort();
  std::thread first([&] { RawExchange(port, Frame(Envelope(LargeMessage("GETSERVERICONS", "wang", kLimit)))); });
  ASSERT_TRUE(held.WaitEntered(1));
  const Reply second = Parse(RawExchange(port, Frame(Envelope(LargeMessage("GETSERVERICONS", "wang", kLimit)))));
  held.Open();
  first.join();
  ASSERT_FALSE(second.Missing);
  EXPECT_EQ(second["OPNAME"], "GETSERVERICONS");
  EXPECT_EQ(second.Code(), kServerBusy);
  EXPECT_EQ(held.Entered(), 1);
  EXPECT_TRUE(Logged(srv_->State(), "用户“wang”进行功能操作，服务器忙，请稍后再试。"));
}

// A user who floods the server with large requests it cannot take in time
// gets -46 for each, but the log says it once and then as a count: its
// growth is bounded whatever he sends. Another user's line of the same kind
// is said as his own.
TEST_F(ServerEndToEndTest, AFloodOfBusyAnswersIsLoggedOnceAndThenAsACount) {
  constexpr std::int64_t kLimit = 8 * kMiB;
  foundation::SetEnvelopeMaxSize(kLimit);
  foundation::SetLinkReadTimeoutMs(2000);
  UseTheLanguageFile();
  HeldRequests held;
  HeldIcons hold(*srv_, held);
  ASSERT_TRUE(hold.Ok());
  LoginId("wang");
  LoginId("li");
  const int port = srv_->RequestPort();
  std::atomic<int> busy{0};
  std::vector<std::thread> threads;
  const auto send = [&](const std::string& user) {
    threads.emplace_back([&, user] {
      if (Parse(RawExchange(port, Frame(Envelope(LargeMessage("GETSERVERICONS", user, kLimit)))))
              .Code() == kServerBusy)
        ++busy;
    });
  };
  // Each user's first request holds his share: every later one is refused,
  // at once or after waiting in his line.
  send("wang");
  ASSERT_TRUE(held.WaitEntered(1));
  send("li");
  ASSERT_TRUE(held.WaitEntered(2));
  constexpr int kWangs = 40, kLis = 2;
  for (int k = 0; k < kWangs; ++k) send("wang");
  for (int k = 0; k < kLis; ++k) send("li");
  for (std::size_t k = 2; k < threads.size(); ++k) threads[k].join();
  held.Open();
  threads[0].join();
  threads[1].join();
  ASSERT_EQ(busy.load(), kWangs + kLis);

  const auto count = [&](const std::string& utf8) {
    int n = 0;
    for (const std::string& line : srv_->State().Log.Lines())
      n += platform::AnsiToUtf8(line).find(utf8) != std::string::npos;
    return n;
  };
  const std::string wangs = "用户“wang”进行功能操作，服务器忙，请稍后再试。";
  const std::string lis = "用户“li”进行功能操作，服务器忙，请稍后再试。";
  EXPECT_EQ(count(wangs), 1);
  EXPECT_EQ(count(lis), 1);
  // The shut-down says what was counted.
  srv_->Shutdown();
  EXPECT_EQ(count(wangs), 2);
  EXPECT_EQ(count(wangs + "（此后一分钟内同类记录又有" + std::to_string(kWangs - 1) + "条"), 1);
  EXPECT_EQ(count(lis + "（此后一分钟内同类记录又有" + std::to_string(kLis - 1) + "条"), 1);
}

// A large frame the gate does not read is answered as the server answers any
// request it cannot take, on both ports; an online command of a user who is
// not online as the gate answers it. Nothing of them is inflated.
TEST_F(ServerTest, RefusedLargeFramesAreAnsweredAsRequestsTheServerCannotTake) {
  std::string nested;
  while (nested.size() < 140020) nested += "<e>";
  nested.resize(140020);
  const auto named = [](const std::string& op, const std::string& user, const std::string& field) {
    return Message({{"OPNAME", op}, {"USERNAME", user}, {field, std::string(100000, 'p')}});
  };
  const struct {
    const char* what;
    std::string plain;
    bool notOnline;  // the request port answers LOGIN -16, else the empty reply
  } cases[] = {
      {"nested elements", nested, false},
      {"zeros", std::string(300000, '\0'), false},
      {"a message without a command", Message({{"USERNAME", "wang"}, {"BINARYSTREAM", std::string(100000, 'b')}}),
       false},
      {"an online command without a name", Message({{"OPNAME", "SETDBDOC"}, {"BINARYSTREAM", std::string(100000, 'b')}}),
       true},
      {"a large LOGIN", named("LOGIN", "wang", "Password"), false},
      {"a save of a user who is not online", named("SETDBDOC", "wang", "BINARYSTREAM"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string frame = Frame(Envelope(c.plain));
    const Reply request = Parse(RawExchange(srv_->RequestPort(), frame));
    ASSERT_FALSE(request.Missing);
    if (c.notOnline) {
      EXPECT_EQ(request["OPNAME"], "LOGIN");
      EXPECT_EQ(request.Code(), kNotOnline);
    } else {
      EXPECT_TRUE(request.Empty) << request.Raw;
    }
    const Reply heartbeat = Parse(RawExchange(srv_->HeartbeatPort(), frame));
    ASSERT_FALSE(heartbeat.Missing);
    EXPECT_TRUE(heartbeat.Empty) << heartbeat.Raw;
  }
  EXPECT_LE(srv_->RequestLink().Budget().Peak(), TInflateBudget::kSmallRequestBytes);
}

}  // namespace
}  // namespace server::testing
