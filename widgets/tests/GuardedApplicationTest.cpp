// An exception that an event handler lets escape is reported and counts as
// handled; the event loop goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "widgets/GuardedApplication.h"

namespace widgets {
namespace {

// Thrown type not derived from std::exception: the report still names its type, here in the scoped
// form widgets::(anonymous namespace)::NotAStdException, with an empty message.
struct NotAStdException {};

TEST(GuardedApplication, EscapingExceptionsAreReportedWithTypeAndMessage) {
  // One row per outcome of delivery: the answer DeliverGuarded must give (false from a normal
  // return, true when an exception escaped), the expected report and how many reports there must
  // be (none when nothing was thrown).
  struct Row {
    const char* name;
    std::function<bool()> deliver;
    bool result;
    std::string type, message;
    int reports;
  } rows[] = {
      {"handled normally", [] { return false; }, false, "", "", 0},
      {"std exception", []() -> bool { throw std::out_of_range("index 7"); }, true,
       "std::out_of_range", "index 7", 1},
      {"other object", []() -> bool { throw NotAStdException(); }, true,
       "widgets::(anonymous namespace)::NotAStdException", "", 1},
  };
  for (const auto& row : rows) {
    int reports = 0;
    std::string type, message;
    // The report callback counts its calls and keeps the last type and message, so a second report
    // would show in the count.
    const bool result = DeliverGuarded(row.deliver, [&](const std::string& t, const std::string& m) {
      ++reports;
      type = t;
      message = m;
    });
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(reports, row.reports) << row.name;
    EXPECT_EQ(type, row.type) << row.name;
    EXPECT_EQ(message, row.message) << row.name;
  }
  // With a null report callback the exception is still caught and the event still counts as
  // handled.
  EXPECT_TRUE(DeliverGuarded([]() -> bool { throw 1; }, nullptr)) << "no handler: still handled";
}

}  // namespace
}  // namespace widgets
