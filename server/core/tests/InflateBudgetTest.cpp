// What requests may inflate: the budget all connections of a link share, the
// gate that shows a large request's first bytes before anything more of it is
// kept, and a real server under many bomb frames at once (small frames whose
// envelopes announce the whole limit of zeros) while a user is served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
           return head.find("<USERNAME>ok</USERNAME>") != std::string_view::npos;
         },
         [](std::string_view, TLinkConnection& c) {
           platform::TMemoryStream s;
           s.Write("refused", 7);
           c.SendReply(s);
         }});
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
        if (t % 4 != 0 && r["OPNAME"] == "LOGIN" && r.Code() == kNotOnline) ++refused;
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

}  // namespace
}  // namespace server::testing
