#pragma once
// The whole server as it runs in the field: library tables on the engine,
// libraries made and indexed by the built QuillAPI.so, a temporary program
// folder, loopback ports; requests go through the foundation's client link
// as the client sends them, and the tree a client would draw is read with
// the client's tree rules (quillapi/tests/ClientTreeReader.h).

#include <random>
#include <string>
#include <vector>

#include "dbengine/dataset/EngineRegistry.h"
#include "platform/Base64.h"
#include "platform/StringList.h"
#include "quillapi/tests/ClientTreeReader.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {

using quillapi::testing::LoadClientTree;
using quillapi::testing::TClientTree;
using quillapi::testing::TClientTreeNode;

inline std::string B64(const std::string& s) {
  return platform::Base64Encode(s);
}
// A node-id list as the tree commands take it: comma text, base64.
inline std::string IdList(const std::vector<std::string>& ids) {
  platform::TStringList l;
  for (const auto& id : ids) l.Add(id);
  return B64(l.CommaText());
}

// Bytes of every value, reproducible from the seed.
inline std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

class ServerEndToEndTest : public ServerTest {
 protected:
  void Configure(TServerOptions& o) override { o.OpenLibraryTable = EngineLibraryTables(); }
  // Two users, "wang" and "li", both with the password "pw".
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(AddUser("wang", "pw"), 1);
    ASSERT_EQ(AddUser("li", "pw"), 1);
  }

  // Stops the server as a shut-down does and starts a new one on the same
  // program folder.
  void Restart() {
    srv_.reset();
    StartServer(kModule);
  }

  std::string Folder() { return srv_->State().LibraryFolder(); }

  Reply Op(const std::string& user, const std::string& op, const Fields& more = {}) {
    Fields f{{"OPNAME", op}, {"USERNAME", user}};
    f.insert(f.end(), more.begin(), more.end());
    return ClientExchange(srv_->RequestPort(), f);
  }
  // Logs the user in and answers the id LOGIN gave.
  std::string LoginId(const std::string& user, const std::string& password = "pw") {
    const Reply r = Op(user, "LOGIN", {{"Password", password}});
    EXPECT_GT(r.Code(), 0) << user;
    return r["UID"];
  }
  // The tree the user's client draws from GETDBTREE, and the file's bytes.
  TClientTree Tree(const std::string& user, const std::string& userId, const std::string& library,
                   std::string* fileBytes = nullptr) {
    const Reply r = Op(user, "GETDBTREE", {{"GETDBTREE", library}});
    EXPECT_EQ(r.Code(), kDone);
    const std::string bytes = platform::Base64Decode(r["BINARYSTREAM"]);
    if (fileBytes) *fileBytes = bytes;
    return LoadClientTree(bytes, userId);
  }

  // The engine lives longer than every server of the test.
  dbengine::TVizuEngineScope engine_;
};

}  // namespace server::testing
