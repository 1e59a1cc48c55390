// The log list's repeated lines: the first of a kind from a source is said,
// the others of the minute after it are counted and said as one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "server/core/ServerLog.h"

namespace server {
namespace {

using std::chrono::seconds;

// One scripted event: at At seconds after the start, add a line with Source, Kind and Text (Line),
// call SayRepeats (Say) or call SayAllRepeats (SayAll); Say and SayAll steps leave the strings
// empty.
struct TStep {
  int At;  // seconds since the start
  enum { Line, Say, SayAll } What;
  std::string Source, Kind, Text;
};

// A named script and the texts it must leave in the log, compared after the loop below adds the
// time prefix to each.
struct TCase {
  const char* Name;
  std::vector<TStep> Steps;
  std::vector<std::string> Lines;  // the texts added, in their order
};

// The expected count line: the first line's text, then a suffix holding `more`, the number of
// lines held back; three "a" lines within a minute expect Counted("a", 2).
std::string Counted(const std::string& text, int more) {
  return text + platform::Utf8ToAnsi("（此后一分钟内同类记录又有") + std::to_string(more) +
         platform::Utf8ToAnsi("条，未逐条记录）");
}

// The line of a kind's lines from the sources past the few.
std::string CountedFrom(const std::string& text, const std::string& sources, int lines,
                        const char* kinds = "同类") {
  // The expected fold line carries the text of the first folded line, the number of sources and
  // the number of lines; the source count is passed as a string so that the capped form can be
  // given too.
  return text + platform::Utf8ToAnsi("（一分钟内来自" + sources + "个来源的" + kinds + "记录还有") +
         std::to_string(lines) + platform::Utf8ToAnsi("条，未逐条记录）");
}

// In the fifth case the first four "refused" sources are said. p5 and p6 are folded: three lines
// from two sources, shown with the text "5". p1's repeat is counted on its own, and p7 is of
// another kind. At 60 the kind's minute, begun at 0, is over, and p1's count comes before the fold
// line. In the sixth case the fold is said as soon as p6 opens the kind's next minute, and p6 is
// then said in full.
TEST(ServerLogRepeats, OnceAMinuteForEachSourceAndKindThenTheCount) {
  using S = TStep;
  // In the second case "a" is said at 0 and the lines at 10 and 59 are held. SayRepeats at 59 says
  // nothing; at 60 the minute is over and the count of two follows, carrying "a", not "a3". In the
  // third case the line at 70 finds the old minute over, so that minute's count comes before "b".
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
      {"past a few sources of a kind, the others' lines are counted together",
       {{0, S::Line, "p1", "refused", "1"},
        {1, S::Line, "p2", "refused", "2"},
        {2, S::Line, "p3", "refused", "3"},
        {3, S::Line, "p4", "refused", "4"},
        {4, S::Line, "p5", "refused", "5"},
        {5, S::Line, "p6", "refused", "6"},
        {6, S::Line, "p5", "refused", "5"},
        {7, S::Line, "p1", "refused", "1"},
        {8, S::Line, "p7", "other", "7"},
        {59, S::Say},
        {60, S::Say}},
       {"1", "2", "3", "4", "7", Counted("1", 1), CountedFrom("5", "2", 3)}},
      {"a kind's new minute has room for a few sources again",
       {{0, S::Line, "p1", "refused", "1"},
        {0, S::Line, "p2", "refused", "2"},
        {0, S::Line, "p3", "refused", "3"},
        {0, S::Line, "p4", "refused", "4"},
        {0, S::Line, "p5", "refused", "5"},
        {60, S::Line, "p6", "refused", "6"},
        {61, S::SayAll}},
       {"1", "2", "3", "4", CountedFrom("5", "1", 1), "6"}},
  };
  // Each case gets a fresh log, so no counts carry over from one script to the next.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerLog log;
    // Step times are offsets from this fixed point rather than the real clock, so the outcome does
    // not depend on when the test runs.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto now = start;
    // The lambda reads now by reference, so assigning now at each step moves the log's repeat
    // clock without sleeping.
    log.SetRepeatClock([&] { return now; });
    // A constant time text makes every log line "t", four spaces and its text, which the expected
    // lines rebuild below.
    log.SetClock([] { return std::string("t"); });
    for (const TStep& step : c.Steps) {
      now = start + seconds(step.At);
      if (step.What == S::Line) log.AddRepeatable(step.Source, step.Kind, step.Text);
      if (step.What == S::Say) log.SayRepeats();
      if (step.What == S::SayAll) log.SayAllRepeats();
    }
    std::vector<std::string> expected;
    for (const auto& text : c.Lines) expected.push_back("t    " + text);
    // Order matters as well as content: a count said early or late changes the vector.
    EXPECT_EQ(log.Lines(), expected);
  }
}

// Each of 600 seconds adds 250 identical lines from one source and kind. Each minute should yield
// about its first line and one count, so ten minutes give between 10 and 20 lines rather than
// 150000.
TEST(ServerLogRepeats, AFloodAddsTwoLinesAMinute) {
  TServerLog log(100000);
  auto now = std::chrono::steady_clock::time_point{};
  log.SetRepeatClock([&] { return now; });
  // Ten minutes of 250 lines a second from one user.
  for (int second = 0; second < 600; ++second) {
    now = std::chrono::steady_clock::time_point{} + seconds(second);
    for (int k = 0; k < 250; ++k) log.AddRepeatable("user wang", "busy", "busy");
    // Sweeps run at 0, 30, 60 and so on, so a minute's count is said up to 30 seconds after the
    // minute ends, or earlier by the key's next line.
    if (second % 30 == 0) log.SayRepeats();
  }
  // Flushes the last minute's count, which no sweep reached.
  log.SayAllRepeats();
  EXPECT_LE(log.Lines().size(), 20u);
  EXPECT_GE(log.Lines().size(), 10u);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Senders with ever new addresses, and kinds without end: the log adds a
// bounded number of lines a minute and keeps a bounded number of counts.
TEST(ServerLogRepeats, NewSourcesAndKindsWithoutEndStayBounded) {
  struct TCase {
    const char* Name;
    int Kinds;  // the line i is of kind i % Kinds
    // Per kind and minute, each of up to kSourcesSaidMax said sources may give its line and a
    // count, plus one fold line, hence 2 * kSourcesSaidMax + 1. The third case lets kKindsMax + 1
    // kinds be live.
    std::size_t LinesAMinuteMax;
  };
  const TCase cases[] = {
      {"one kind from a new address each time", 1, 2 * kSourcesSaidMax + 1},
      {"a few kinds", 3, 3 * (2 * kSourcesSaidMax + 1)},
      {"more kinds than are kept", 1000, (kKindsMax + 1) * (2 * kSourcesSaidMax + 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerLog log(1000000);
    auto now = std::chrono::steady_clock::time_point{};
    log.SetRepeatClock([&] { return now; });
    std::size_t trackedMax = 0, kindsMax = 0;
    // Five minutes of 400 lines a second, each from an address of its own.
    constexpr int kMinutes = 5;
    // Counts up once per line: 120000 lines fit in the 24 bits spread over the last three octets,
    // so every peer name is new.
    unsigned address = 0;
    for (int second = 0; second < kMinutes * 60; ++second) {
      now = std::chrono::steady_clock::time_point{} + seconds(second);
      for (int k = 0; k < 400; ++k, ++address) {
        const std::string peer = "peer 127." + std::to_string(address >> 16 & 255) + "." +
                                 std::to_string(address >> 8 & 255) + "." +
                                 std::to_string(address & 255);
        // With 3 kinds, consecutive lines cycle through kinds 0, 1 and 2.
        const int kind = static_cast<int>(address % static_cast<unsigned>(c.Kinds));
        log.AddRepeatable(peer, "refused " + std::to_string(kind), "refused");
      }
      if (second % 10 == 0) log.SayRepeats();
      // Peaks are sampled once a second, after that second's 400 lines and any sweep.
      trackedMax = std::max(trackedMax, log.TrackedSources());
      kindsMax = std::max(kindsMax, log.TrackedKinds());
    }
    log.SayAllRepeats();
    EXPECT_LE(trackedMax, kTrackedSourcesMax);
    // The kinds kept may reach one past kKindsMax; after SayAllRepeats nothing stays tracked.
    EXPECT_LE(kindsMax, kKindsMax + 1);
    EXPECT_EQ(log.TrackedSources(), 0u);
    EXPECT_EQ(log.TrackedKinds(), 0u);
    // The lines of the last minute's counts come on top.
    EXPECT_LE(log.Lines().size(), (kMinutes + 1) * c.LinesAMinuteMax);
    const auto lines = log.Lines();
    const std::string from = platform::Utf8ToAnsi("个来源的");
    // At least one fold line must appear, found by the marker text that only fold lines hold.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(from) != std::string::npos;
    })) << "the others' lines are said as a count";
  }
}

// Handlers log from many threads at once while the sweep says the counts:
// every line is said or counted once, within the same bounds.
TEST(ServerLogRepeats, ManyThreadsAtOnceStayWithinTheBounds) {
  TServerLog log(100000);
  // Never advanced, so every line from every thread falls into the same minute.
  std::atomic<long long> nowSeconds{0};
  log.SetRepeatClock(
      [&] { return std::chrono::steady_clock::time_point{} + seconds(nowSeconds.load()); });
  constexpr int kThreads = 8, kLines = 5000;
  std::atomic<int> said{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        said += log.AddRepeatable("peer " + std::to_string(t * kLines + i), "refused", "x") ? 1 : 0;
    });
  // Runs alongside the adders; at time zero no minute has ended, so it must add nothing, which the
  // line count below checks.
  std::thread sweep([&] {
    for (int i = 0; i < 100; ++i) log.SayRepeats();
  });
  for (auto& t : threads) t.join();
  sweep.join();
  // Exactly kSourcesSaidMax lines are said in full, however the threads interleave.
  EXPECT_EQ(said.load(), static_cast<int>(kSourcesSaidMax));
  EXPECT_LE(log.TrackedSources(), kTrackedSourcesMax);
  log.SayAllRepeats();
  const auto lines = log.Lines();
  // No peer repeats, so there are no per-source counts, only the said lines and one fold.
  ASSERT_EQ(lines.size(), kSourcesSaidMax + 1);
  // The fold counts every remaining line once: 40000 minus kSourcesSaidMax.
  EXPECT_NE(lines.back().find(platform::Utf8ToAnsi("还有") +
                              std::to_string(kThreads * kLines - static_cast<int>(kSourcesSaidMax))),
            std::string::npos);
}

TEST(ServerLogRepeats, AFoldSaysHowManySourcesUpToItsBound) {
  TServerLog log;
  auto now = std::chrono::steady_clock::time_point{};
  log.SetRepeatClock([&] { return now; });
  log.SetClock([] { return std::string("t"); });
  // Ten more than the counted bound, so the fold's source count is past its cap.
  const int others = static_cast<int>(kCountedSourcesMax) + 10;
  for (int i = 0; i < static_cast<int>(kSourcesSaidMax) + others; ++i)
    log.AddRepeatable("peer " + std::to_string(i), "refused", "x");
  log.SayAllRepeats();
  // The source count shows a marker word and kCountedSourcesMax instead of the exact number, while
  // the line count, others, stays exact.
  EXPECT_EQ(log.Lines().back(),
            "t    " + CountedFrom("x", "超过" + std::to_string(kCountedSourcesMax), others));
}

// n times the (UTF-8) character, in code page 936.
std::string Repeated(const char* utf8, int n) {
  // Joins the copies in UTF-8 and converts them once.
  std::string s;
  for (int i = 0; i < n; ++i) s += utf8;
  return platform::Utf8ToAnsi(s);
}

TEST(ServerLogText, TheMiddleGivesWayNeverTheStartOrTheEnd) {
  const std::string han = platform::Utf8ToAnsi("数据库“甲.QLRY”：");
  const std::string tag = " --ReadWriteBlodField,Read";
  struct TCase {
    const char* Name;
    std::string Text;
    std::size_t Max;
  };
  // The 1023 bound, and the extra single byte in the last case, shift the cut point by one byte
  // against the two-byte characters, so both parities are tried.
  const TCase cases[] = {
      {"short enough", han + "why" + tag, 200},
      {"a long reason of single bytes", han + std::string(3000, 'r') + tag, 1024},
      {"a long reason of two-byte characters", han + Repeated("错", 1500) + tag, 1023},
      {"two-byte characters after one single byte", han + "r" + Repeated("错", 1500) + tag, 1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string cut = LogCutMiddle(c.Text, c.Max);
    EXPECT_LE(cut.size(), c.Max);
    // A text within Max comes back unchanged.
    if (c.Text.size() <= c.Max) {
      EXPECT_EQ(cut, c.Text);
      continue;
    }
    EXPECT_EQ(cut.rfind(han, 0), 0u) << "the start stays";
    EXPECT_EQ(cut.substr(cut.size() - tag.size()), tag) << "the end stays";
    EXPECT_NE(cut.find("..."), std::string::npos);
    // The result must be at least Max - 3 bytes, so the most given up is what keeps a two-byte
    // character whole.
    EXPECT_GT(cut.size(), c.Max - 4) << "no more is given up than needed";
    // Whole characters: the text reads back as it was written.
    EXPECT_EQ(platform::Utf8ToAnsi(platform::AnsiToUtf8(cut)), cut);
  }
}

TEST(ServerLogText, AFaultInALibraryNamesItFirst) {
  const auto A = [](const char* utf8) { return platform::Utf8ToAnsi(utf8); };
  struct TCase {
    const char* Name;
    std::string Library;
    const char* Table;
    std::string Reason, Line;
  };
  const TCase cases[] = {
      {"library and table", "Lib.QLRY", "QuillBookDoc", "crc error",
       A("数据库“Lib.QLRY”的表“QuillBookDoc”：crc error")},
      {"library alone", "Lib.QLRY", nullptr, "tree index not written",
       A("数据库“Lib.QLRY”：tree index not written")},
      {"a reason that names the library itself", "Lib.QLRY", "QuillBookDoc",
       A("数据库“Lib.QLRY”的表无法打开：why"), A("数据库“Lib.QLRY”的表无法打开：why")},
      {"no library", "", "QuillBookDoc", "why", "why"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Expected forms: library and table; library alone when Table is null; a reason that already
    // names the library, returned as it is; and with an empty library, the reason alone.
    EXPECT_EQ(LibraryFaultText(c.Library, c.Table, c.Reason), c.Line);
  }
}

}  // namespace
}  // namespace server
