// The log list's repeated lines: the first of a kind from a source is said,
// the others of the minute after it are counted and said as one line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "server/core/ServerLog.h"

namespace server {
namespace {

using std::chrono::seconds;

struct TStep {
  int At;  // seconds since the start
  enum { Line, Say, SayAll } What;
  std::string Source, Kind, Text;
};

struct TCase {
  const char* Name;
  std::vector<TStep> Steps;
  std::vector<std::string> Lines;  // the texts added, in their order
};

std::string Counted(const std::string& text, int more) {
  return text + platform::Utf8ToAnsi("（此后一分钟内同类记录又有") + std::to_string(more) +
         platform::Utf8ToAnsi("条，未逐条记录）");
}

TEST(ServerLogRepeats, OnceAMinuteForEachSourceAndKindThenTheCount) {
  using S = TStep;
  const TCase cases[] = {
      {"a line once is said once, and no count follows",
       {{0, S::Line, "u1", "busy", "a"}, {61, S::Say}, {200, S::SayAll}},
       {"a"}},
      {"repeats within the minute are counted, said when the minute is over",
       {{0, S::Line, "u1", "busy", "a"},
        {10, S::Line, "u1", "busy", "a2"},
        {59, S::Line, "u1", "busy", "a3"},
        {59, S::Say},
        {60, S::Say}},
       {"a", Counted("a", 2)}},
      {"the next line after the minute says the count first and starts another",
       {{0, S::Line, "u1", "busy", "a"},
        {1, S::Line, "u1", "busy", "a"},
        {70, S::Line, "u1", "busy", "b"},
        {71, S::Line, "u1", "busy", "b"},
        {72, S::SayAll}},
       {"a", Counted("a", 1), "b", Counted("b", 1)}},
      {"another source and another kind are lines of their own",
       {{0, S::Line, "u1", "busy", "a"},
        {0, S::Line, "u2", "busy", "b"},
        {0, S::Line, "u1", "refused", "c"},
        {1, S::Line, "u2", "busy", "b"},
        {2, S::SayAll}},
       {"a", "b", "c", Counted("b", 1)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerLog log;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto now = start;
    log.SetRepeatClock([&] { return now; });
    log.SetClock([] { return std::string("t"); });
    for (const TStep& step : c.Steps) {
      now = start + seconds(step.At);
      if (step.What == S::Line) log.AddRepeatable(step.Source, step.Kind, step.Text);
      if (step.What == S::Say) log.SayRepeats();
      if (step.What == S::SayAll) log.SayAllRepeats();
    }
    std::vector<std::string> expected;
    for (const auto& text : c.Lines) expected.push_back("t    " + text);
    EXPECT_EQ(log.Lines(), expected);
  }
}

TEST(ServerLogRepeats, AFloodAddsTwoLinesAMinute) {
  TServerLog log(100000);
  auto now = std::chrono::steady_clock::time_point{};
  log.SetRepeatClock([&] { return now; });
  // Ten minutes of 250 lines a second from one user.
  for (int second = 0; second < 600; ++second) {
    now = std::chrono::steady_clock::time_point{} + seconds(second);
    for (int k = 0; k < 250; ++k) log.AddRepeatable("user wang", "busy", "busy");
    if (second % 30 == 0) log.SayRepeats();
  }
  log.SayAllRepeats();
  EXPECT_LE(log.Lines().size(), 20u);
  EXPECT_GE(log.Lines().size(), 10u);
}

}  // namespace
}  // namespace server
