// The buffers a link's pool thread reuses from one connection to the next:
// no connection sees or sends anything of the one before, and what a thread
// keeps stays bounded.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "foundation/MessageEnvelope.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {
namespace {

TEST(LinkBuffers, ReleaseKeepsBuffersUpToTheBoundAndFreesLarger) {
  const struct {
    const char* what;
    std::int64_t bytes;
    bool kept;
  } cases[] = {
      {"a body's frame", 30 * 1024, true},
      {"at the bound", TLinkBuffers::kKeptBytes, true},
      {"beyond the bound", TLinkBuffers::kKeptBytes + 1, false},
      {"an attachment", 3 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLinkBuffers b;
    b.Frame.SetSize(c.bytes);
    b.Request.SetSize(c.bytes);
    b.Reply.resize(static_cast<std::size_t>(c.bytes));
    b.Release();
    EXPECT_EQ(b.Frame.Size(), 0);
    EXPECT_EQ(b.Request.Size(), 0);
    EXPECT_EQ(b.Request.Position(), 0);
    EXPECT_TRUE(b.Reply.empty());
    if (c.kept) {
      EXPECT_GE(b.KeptBytes(), 3 * c.bytes);
      EXPECT_LE(b.KeptBytes(), 3 * TLinkBuffers::kKeptBytes + 3 * 4096);
    } else {
      EXPECT_LE(b.KeptBytes(), 64) << "only a string's own room";
    }
  }
}

// One pool thread serves every connection in turn: long requests and
// replies, then short ones, a request beyond the kept bound, an envelope that
// does not inflate and an empty frame. Each receiver sees exactly its
// request and each peer exactly its reply, whether the reply's frame is
// made from parts or around a packed part in the connection's reply buffer.
TEST(LinkBuffers, ConnectionsOnOneThreadSeeNothingOfTheOnesBefore) {
  foundation::SetLinkMaxConnections(1);
  std::mt19937 rng(5);
  const auto text = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  std::mutex mutex;
  std::vector<std::string> seen;  // guarded by mutex
  std::set<std::thread::id> threads;  // guarded by mutex
  TServerTCPLink link("127.0.0.1", 0, [&](platform::TMemoryStream& s, TLinkConnection& c) {
    const std::string request(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(request);
      threads.insert(std::this_thread::get_id());
    }
    if (request.size() > 1 && request[0] == 'P') {
      // The reply of a kept body: its head, then the packed rest.
      std::string packed;
      ASSERT_TRUE(foundation::PackPart(std::string_view(request).substr(1), packed));
      std::string& frame = c.ReplyBuffer();
      ASSERT_TRUE(TLinkConnection::MakeReplyFrameAround("P", packed, "", frame));
      c.SendFrame(frame);
    } else {
      c.SendReply(s);
    }
  });
  ASSERT_TRUE(link.Start());
  const struct {
    const char* what;
    std::string frame;
    std::string request;  // as the receiver sees it, and the reply's bytes
  } cases[] = {
      {"a long request, a reply from parts", "", "S" + text(120000)},
      {"a short one after it", "", "Sab"},
      {"a long packed reply", "", "P" + text(150000)},
      {"a short packed reply after it", "", "Pxy"},
      {"beyond the kept bound", "", "S" + text(400000)},
      {"an envelope that does not inflate", Frame("0000000003garbage"), ""},
      {"a long one again", "", "S" + text(100000)},
      {"a header over the cap", Frame("99999999990"), ""},
      {"a short one after the long ones", "", "Sq"},
      {"an empty frame", Frame(""), ""},
      {"a short packed one at the end", "", "Pz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string frame = c.frame.empty() ? Frame(Envelope(c.request)) : c.frame;
    const Reply r = Parse(RawExchange(link.Port(), frame));
    ASSERT_FALSE(r.Missing);
    EXPECT_TRUE(r.Raw == c.request) << r.Raw.size() << " bytes instead of " << c.request.size();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back() == c.request) << seen.back().size() << " bytes seen";
  }
  EXPECT_EQ(link.PoolThreads(), 1u);
  EXPECT_EQ(threads.size(), 1u);
  link.Stop();
  foundation::ResetLinkSettings();
}

}  // namespace
}  // namespace server::testing
