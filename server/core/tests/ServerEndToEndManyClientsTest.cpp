// Many users at once on one library, each saving and opening its own node
// over and over: every save answers the body's size, every read answers the
// body its user saved last, byte for byte, while the other users' saves and
// flushes change other records of the same table and BLOB files.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

const std::string kLibrary = "Crowd.QLRY";

// Body sizes on both sides of the 512-byte BLOB blocks, a few blocks and many.
constexpr std::size_t kBodySizes[] = {1, 500, 511, 512, 513, 1030, 2047, 4100, 9000, 20000};

class ManyClientsTest : public ServerEndToEndTest {
 protected:
  // clients users, each with a node of its own, save and read it rounds times.
  void Run(int clients, int rounds) {
    std::vector<std::string> users, tids;
    for (int c = 0; c < clients; ++c) {
      users.push_back("crowd" + std::to_string(c));
      ASSERT_EQ(AddUser(users.back(), "pw"), 1);
      LoginId(users.back());
    }
    ASSERT_EQ(Op(users[0], "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
    for (const auto& u : users) {
      const Reply added = Op(u, "ADDNEWTITLE",
                             {{"ADDNEWTITLE", kLibrary}, {"TITLE", platform::Base64Encode(u)},
                              {"PID", "1"}});
      ASSERT_EQ(added.Code(), kDone) << u;
      tids.push_back(added["TID"]);
    }

    std::atomic<int> failures{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        ++started;
        while (started.load() < clients) std::this_thread::yield();
        for (int round = 0; round < rounds; ++round) {
          const std::size_t size = kBodySizes[std::size_t(round + c) % std::size(kBodySizes)];
          const std::string body = Bytes(size, static_cast<unsigned>(c * 1000 + round));
          const Reply saved =
              Op(users[std::size_t(c)], "SETDBDOC",
                 {{"SETDBDOC", kLibrary}, {"TID", tids[std::size_t(c)]},
                  {"BINARYSTREAM", platform::Base64Encode(body)}});
          const Reply read = Op(users[std::size_t(c)], "GETDBDOC",
                                {{"GETDBDOC", kLibrary}, {"TID", tids[std::size_t(c)]}});
          const bool ok = saved.Code() == static_cast<int>(body.size()) &&
                          read.Code() == kDone &&
                          platform::Base64Decode(read["BINARYSTREAM"]) == body;
          if (!ok && failures.fetch_add(1) < 10)
            ADD_FAILURE() << users[std::size_t(c)] << " round " << round << ": save "
                          << saved.Code() << " read " << read.Code() << " of " << body.size()
                          << " bytes";
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
};

// A few users: making each one and its node costs most of the time (the
// password's key derivation, an index rebuild per node).
TEST_F(ManyClientsTest, EveryUserReadsBackItsOwnNodeWhileOthersSave) { Run(6, 15); }

// The full crowd: 64 users of 50 saves and reads each, a minute or two; run
// it by hand with --gtest_also_run_disabled_tests.
TEST_F(ManyClientsTest, DISABLED_SixtyFourUsersOfFiftySavesAndReadsEach) { Run(64, 50); }

}  // namespace
}  // namespace server::testing
