// Logging out while the server cannot be reached: the user hears of it once.
#include <gtest/gtest.h>

#include "client/core/tests/SessionTestSupport.h"

namespace client::testing {
namespace {

TEST_F(SessionTest, LoggingOutWithTheServerGoneShowsTheConnectionErrorOnce) {
  ASSERT_TRUE(Open());
  // The server goes away: no request gets a reply any more.
  link_.Handlers.clear();
  ClearLog();
  EXPECT_TRUE(session_->Logout());
  EXPECT_FALSE(session_->LibraryOpen()) << "the library goes locally all the same";
  EXPECT_EQ(link_.Ops(), "CLOSEDB LOGOUT") << "the logout is still tried";
  int shown = 0;
  for (const auto& r : link_.Sent) shown += r.ShowErrors;
  EXPECT_EQ(shown, 1) << "one connection error box, not one per request";
  EXPECT_TRUE(link_.Last("CLOSEDB")->ShowErrors);
}

TEST_F(SessionTest, LoggingOutWithTheServerThereTellsItAsBefore) {
  ASSERT_TRUE(Open());
  ClearLog();
  EXPECT_TRUE(session_->Logout());
  EXPECT_EQ(link_.Ops(), "CLOSEDB LOGOUT");
  EXPECT_TRUE(link_.Last("LOGOUT")->ShowErrors);
}

}  // namespace
}  // namespace client::testing
