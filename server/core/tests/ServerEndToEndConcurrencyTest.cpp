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

// Readers share a library while no writer is in: eight users on the engine,
// each saving and reading a node of its own and reading one shared node that
// the first user keeps rewriting. Every answer is checked byte for byte: a
// user's own node gives back its last save, the shared node one of its
// writer's bodies, whole.
TEST_F(ServerEndToEndTest, ManyReadersBesideAWriterGetEveryBodyWhole) {
  constexpr int kUsers = 8, kRounds = 6;
  const std::string library = "Shared.QLRY";
  std::vector<std::string> users;
  for (int u = 0; u < kUsers; ++u) {
    users.push_back("reader" + std::to_string(u));
    ASSERT_EQ(AddUser(users.back(), "pw"), 1);
    LoginId(users.back());
  }
  ASSERT_EQ(Op(users[0], "NEWDBCREATE", {{"NEWDBCREATE", library}}).Code(), kDone);
  // Node 2 is the shared one; node 3 + u is user u's.
  for (int n = 0; n <= kUsers; ++n)
    ASSERT_EQ(Op(users[0], "ADDNEWTITLE",
                 {{"ADDNEWTITLE", library}, {"TITLE", platform::Base64Encode("n" + std::to_string(n))},
                  {"PID", "1"}})
                  .Code(),
              kDone);
  // Bodies across block boundaries.
  const auto sharedBody = [](int round) { return Bytes(3000 + round * 4099, 100u + static_cast<unsigned>(round)); };
  ASSERT_EQ(Op(users[0], "SETDBDOC",
               {{"SETDBDOC", library}, {"TID", "2"}, {"BINARYSTREAM", platform::Base64Encode(sharedBody(0))}})
                .Code(),
            static_cast<int>(sharedBody(0).size()));
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int u = 0; u < kUsers; ++u)
    clients.emplace_back([&, u] {
      const std::string& user = users[static_cast<std::size_t>(u)];
      const std::string own = std::to_string(3 + u);
      for (int round = 0; round < kRounds; ++round) {
        const std::string mine = Bytes(500 + static_cast<std::size_t>(round * 3001 + u), static_cast<unsigned>(u * 100 + round));
        const Reply saved = Op(user, "SETDBDOC",
                               {{"SETDBDOC", library}, {"TID", own}, {"BINARYSTREAM", platform::Base64Encode(mine)}});
        if (u == 0) {
          const std::string body = sharedBody(round + 1);
          if (Op(user, "SETDBDOC", {{"SETDBDOC", library}, {"TID", "2"}, {"BINARYSTREAM", platform::Base64Encode(body)}})
                  .Code() != static_cast<int>(body.size())) {
            ++failures;
            ADD_FAILURE() << "shared save, round " << round;
          }
        }
        for (int read = 0; read < 3; ++read) {
          const Reply back = Op(user, "GETDBDOC", {{"GETDBDOC", library}, {"TID", own}});
          const Reply shared = Op(user, "GETDBDOC", {{"GETDBDOC", library}, {"TID", "2"}});
          const std::string got = platform::Base64Decode(shared["BINARYSTREAM"]);
          bool known = false;
          for (int r = 0; r <= kRounds && !known; ++r) known = got == sharedBody(r);
          if (saved.Code() != static_cast<int>(mine.size()) || back.Code() != kDone ||
              platform::Base64Decode(back["BINARYSTREAM"]) != mine || shared.Code() != kDone || !known) {
            ++failures;
            ADD_FAILURE() << user << " round " << round << ": save " << saved.Code() << " own read "
                          << back.Code() << " shared read " << shared.Code() << " ("
                          << got.size() << " bytes)";
          }
        }
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Accounts changed while their users work: eight users save, read and beat
// their hearts while the administrator deletes every other account and
// moves the rest to another department, each change followed by the reload
// the console sends. A deleted user is refused from the first request after
// its deletion on and never accepted again; the others are never refused;
// no request is left unanswered.
TEST_F(ServerEndToEndTest, AccountsChangedWhileTheirUsersWorkTakeEffectOnce) {
  constexpr int kUsers = 8, kMostRounds = 2000;
  const std::string library = "Staff.QLRY";
  std::vector<std::string> users;
  for (int u = 0; u < kUsers; ++u) {
    users.push_back("staff" + std::to_string(u));
    ASSERT_EQ(AddUser(users.back(), "pw"), 1);
    LoginId(users.back());
  }
  ASSERT_EQ(Op(users[0], "NEWDBCREATE", {{"NEWDBCREATE", library}}).Code(), kDone);
  for (int n = 0; n < kUsers; ++n)
    ASSERT_EQ(Op(users[0], "ADDNEWTITLE",
                 {{"ADDNEWTITLE", library}, {"TITLE", platform::Base64Encode("n" + std::to_string(n))},
                  {"PID", "1"}})
                  .Code(),
              kDone);
  tagUSERRECORD d = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(d.Name, "Moved");
  ASSERT_EQ(srv_->Api().Call(TAccountExport::DeptAdd, d).value_or(0), 1);

  std::atomic<int> failures{0};
  std::atomic<bool> adminDone{false};
  std::vector<std::atomic<bool>> refused(kUsers);
  std::vector<std::thread> clients;
  for (int u = 0; u < kUsers; ++u)
    clients.emplace_back([&, u] {
      const std::string& user = users[static_cast<std::size_t>(u)];
      const std::string tid = std::to_string(2 + u);
      // Until a few rounds after the last change.
      for (int round = 0, after = 0; round < kMostRounds && after < 3; ++round) {
        if (adminDone) ++after;
        const Reply replies[] = {
            Op(user, "SETDBDOC",
               {{"SETDBDOC", library}, {"TID", tid}, {"BINARYSTREAM", platform::Base64Encode(user)}}),
            Op(user, "GETDBDOC", {{"GETDBDOC", library}, {"TID", tid}}),
            Op(user, "GETDBLIST"),
        };
        for (const Reply& r : replies) {
          if (r.Empty) {
            ++failures;
            ADD_FAILURE() << user << ": an empty answer";
          } else if (r["OPNAME"] == "LOGIN" && r.Code() == kNotOnline) {
            refused[static_cast<std::size_t>(u)] = true;
          } else if (refused[static_cast<std::size_t>(u)]) {
            ++failures;
            ADD_FAILURE() << user << ": accepted again after a refusal (" << r["OPNAME"] << ")";
          }
        }
        const Reply beat = Beat(user);
        if (!beat.Empty && refused[static_cast<std::size_t>(u)]) {
          ++failures;
          ADD_FAILURE() << user << ": its heartbeat answered after a refusal";
        }
      }
    });
  std::thread admin([&] {
    for (int u = 0; u < kUsers; ++u) {
      tagUSERRECORD r = quillapi::ZeroUserRecord();
      quillapi::SetRecordText(r.Name, users[static_cast<std::size_t>(u)]);
      if (u % 2 == 0) {
        EXPECT_EQ(srv_->Api().Call(TAccountExport::UserDelete, r).value_or(0), 1);
      } else {
        r.UserType = 2;
        r.DeptID = 1;
        EXPECT_EQ(srv_->Api().Call(TAccountExport::UserModfy, r).value_or(0), 1);
      }
      srv_->State().ReloadUsers();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    adminDone = true;
  });
  admin.join();
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int u = 0; u < kUsers; ++u) {
    const std::string& user = users[static_cast<std::size_t>(u)];
    EXPECT_EQ(srv_->State().Users.IsOnline(user, "127.0.0.1"), u % 2 == 1) << user;
    EXPECT_EQ(refused[static_cast<std::size_t>(u)].load(), u % 2 == 0) << user;
  }
}

}  // namespace
}  // namespace server::testing
