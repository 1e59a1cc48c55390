// The per-library gate: compaction closes a library only while nobody has it
// open, and nobody opens it while it is closed.
#include "server/core/LibraryGate.h"

#include <gtest/gtest.h>

#include "server/core/tests/LibraryTestSupport.h"

namespace server::testing {
namespace {

// Works on one gate directly: tokens count the opens per file, paths are normalised so spellings
// like ./x/.. share one key, and closing succeeds only at zero opens.
TEST(LibraryGate, TokensAndClosing) {
  TLibraryGate gate;
  const std::string a = "/tmp/gate-test/A.QLRY";
  {
    auto t1 = gate.Acquire(a);
    ASSERT_TRUE(t1);
    EXPECT_EQ(gate.OpenCount(a), 1);
    EXPECT_EQ(gate.OpenCount("/tmp/gate-test/./x/../A.QLRY"), 1) << "one key per file";
    EXPECT_FALSE(gate.TryClose(a)) << "open: not closed";
    // Moving a token hands over its hold instead of adding one, so the count stays 1 and drops to
    // 0 only when t2 leaves the scope.
    auto t2 = std::move(t1);
    EXPECT_EQ(gate.OpenCount(a), 1);
  }
  EXPECT_EQ(gate.OpenCount(a), 0);
  ASSERT_TRUE(gate.TryClose(a));
  EXPECT_TRUE(gate.IsClosed(a));
  // Acquire gives a falsy token for a closed library, while every other path keeps its own state.
  EXPECT_FALSE(gate.Acquire(a)) << "closed: no table";
  EXPECT_TRUE(gate.Acquire("/tmp/gate-test/B.QLRY")) << "other libraries stay open";
  EXPECT_FALSE(gate.TryClose(a)) << "closed already";
  gate.Reopen(a);
  EXPECT_TRUE(gate.Acquire(a));
  {
    // The closure closes the gate when it is built and reopens it when it is destroyed, as the
    // check after the scope shows.
    TLibraryGateClosure closure(gate, a);
    EXPECT_TRUE(closure.Closed());
    EXPECT_FALSE(gate.Acquire(a));
  }
  EXPECT_FALSE(gate.IsClosed(a));
}

// The same rules through the server: a GETDBDOC leaves the user's session holding the library
// until CLOSEDB; while the gate is closed a request fails without taking a token, and after Reopen
// it succeeds again.
TEST_F(LibraryServerTest, AClosedGateRefusesRequestsAndOpenSessionsKeepItOpen) {
  const std::string uid = LoginId("wang");
  auto& gate = srv_->Library()->Gate();
  const std::string path = Folder() + "A.QLRY";
  ASSERT_EQ(GetDoc("wang", 2).Code(), 1);
  EXPECT_EQ(gate.OpenCount(path), 1) << "the user's session holds the library";
  EXPECT_FALSE(gate.TryClose(path));
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), 1);
  EXPECT_EQ(gate.OpenCount(path), 0);
  ASSERT_TRUE(gate.TryClose(path));
  EXPECT_NE(GetDoc("wang", 2).Code(), 1) << "no request opens a library being compacted";
  EXPECT_EQ(gate.OpenCount(path), 0);
  gate.Reopen(path);
  EXPECT_EQ(GetDoc("wang", 2).Code(), 1);
}

}  // namespace
}  // namespace server::testing
