// Several clients at once on one library made by CreateQLRY, with the engine
// behind the server: each saves and reads its own node and adds nodes while
// another lists the tree; every answer is right, every new node has its own
// id, and a new server reads the last state back.
#include <atomic>
#include <set>
#include <thread>

#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

const std::string kLibrary = "Busy.QLRY";

TEST_F(ServerEndToEndTest, ClientsWorkingAtOnceKeepTheirOwnNodes) {
  ASSERT_EQ(AddUser("zhao", "pw"), 1);
  const std::string users[] = {"wang", "li"};
  std::map<std::string, std::string> ids;
  for (const auto& u : users) ids[u] = LoginId(u);
  const std::string zhao = LoginId("zhao");
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", kLibrary}}).Code(), kDone);
  // Node 2 is wang's, node 3 li's.
  for (const auto& u : users)
    ASSERT_EQ(Op(u, "ADDNEWTITLE",
                 {{"ADDNEWTITLE", kLibrary}, {"TITLE", platform::Base64Encode(u)}, {"PID", "1"}})
                  .Code(),
              kDone);

  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  std::map<std::string, std::string> last;
  std::mutex lastMutex;
  std::vector<std::thread> clients;
  for (int c = 0; c < 2; ++c)
    clients.emplace_back([&, c] {
      const std::string user = users[c];
      const std::string tid = std::to_string(c + 2);
      for (int round = 0; round < kRounds; ++round) {
        const std::string body = Bytes(1 + round * 9000 + c, static_cast<unsigned>(round * 2 + c));
        const Reply saved = Op(
            user, "SETDBDOC",
            {{"SETDBDOC", kLibrary}, {"TID", tid}, {"BINARYSTREAM", platform::Base64Encode(body)}});
        const Reply read = Op(user, "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", tid}});
        const Reply added = Op(user, "ADDNEWTITLE",
                               {{"ADDNEWTITLE", kLibrary},
                                {"TITLE", platform::Base64Encode(user + std::to_string(round))},
                                {"PID", tid}});
        if (saved.Code() != static_cast<int>(body.size()) || read.Code() != kDone ||
            platform::Base64Decode(read["BINARYSTREAM"]) != body || added.Code() != kDone) {
          ++failures;
          ADD_FAILURE() << user << " round " << round << ": save " << saved.Code() << " read "
                        << read.Code() << " add " << added.Code();
        }
        std::lock_guard<std::mutex> lock(lastMutex);
        last[tid] = body;
      }
    });
  std::atomic<bool> done{false};
  std::thread lister([&] {
    while (!done) {
      const Reply r = Op("zhao", "GETDBTREE", {{"GETDBTREE", kLibrary}});
      if (r.Code() != kDone ||
          LoadClientTree(platform::Base64Decode(r["BINARYSTREAM"]), zhao).Nodes.size() < 4) {
        ++failures;
        ADD_FAILURE() << "tree listing failed: " << r.Code();
      }
    }
  });
  for (auto& t : clients) t.join();
  done = true;
  lister.join();
  ASSERT_EQ(failures, 0);

  const auto checkAll = [&](const std::string& user, const std::string& userId) {
    const TClientTree tree = Tree(user, userId, kLibrary);
    std::set<std::string> tids;
    for (const auto& n : tree.Nodes) tids.insert(n.TID);
    // The top node, the bin, nodes 2 and 3 and every added node, once each.
    EXPECT_EQ(tids.size(), tree.Nodes.size());
    EXPECT_EQ(tree.Nodes.size(), 4u + 2 * kRounds);
    for (int c = 0; c < 2; ++c)
      for (int round = 0; round < kRounds; ++round) {
        bool found = false;
        for (const auto& n : tree.Nodes)
          found |=
              n.Title == users[c] + std::to_string(round) && n.TreeParent == std::to_string(c + 2);
        EXPECT_TRUE(found) << users[c] << round;
      }
    for (const auto& [tid, body] : last) {
      const Reply r = Op(user, "GETDBDOC", {{"GETDBDOC", kLibrary}, {"TID", tid}});
      EXPECT_TRUE(platform::Base64Decode(r["BINARYSTREAM"]) == body) << tid;
    }
  };
  checkAll("zhao", zhao);
  Restart();
  checkAll("zhao", LoginId("zhao"));
}

}  // namespace
}  // namespace server::testing
