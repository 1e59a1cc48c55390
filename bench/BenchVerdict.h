#pragma once
// Verdict lines shared by every benchmark, and the runner of the Google Benchmark programs.
//
// A benchmark states each of its goals as a ratio of its own figure to a reference measured in the
// same run, and prints, last, one line per goal:
//
//   VERDICT envelope_bench     envelope 16 MiB / raw zlib level 1     1.03x  goal <= 1.10x  HOLDS
//
// scripts/bench.sh gathers the lines that start with "VERDICT " from every benchmark into one
// table, so print nothing else that starts so.
//
// A Google Benchmark program registers each timed case through bench::Repeated() and ends main()
// with bench::RunBenchmarks():
//
//   BENCHMARK(BM_Ours)->Apply([](auto* b) { bench::Repeated(b, 7); });
//   BENCHMARK(BM_Reference)->Apply([](auto* b) { bench::Repeated(b, 7); });
//   const char kAbout[] = "ours_bench: what it measures against what; goals; time; needs.\n";
//   int main(int argc, char** argv) {
//     return bench::RunBenchmarks(argc, argv, kAbout,
//                                 [](const bench::TTimes& t, bench::TVerdicts& v) {
//       v.AtMost("ours / reference", t.Cpu("BM_Ours"), t.Cpu("BM_Reference"), 1.5);
//     });
//   }
//
// The repetitions of all cases run in random order, so that a case and its reference meet the same
// load, and the allocator keeps freed memory (SteadyAllocator), so that no case's cost depends on
// which cases ran before it. The console shows one row per case: its fastest repetition
// with that repetition's own throughput, and in the label how far the median repetition lies
// behind it. Colour only on a terminal (--benchmark_color=true forces it); --help prints kAbout
// and the flags, then exits. A program timed by hand (compression_bench) uses TVerdicts alone.
//
// Which time to judge by: process CPU time (TTimes::Cpu) moves far less than wall time when other
// work shares the machine, so it suits work done on the calling thread, I/O through the page
// cache included; wall time (TTimes::Real) is right where the work runs on other threads or waits
// for the disk or the network.
//
// Header-only, so that each benchmark stays one source file; not thread-safe (main thread only).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

// The goals of one program, printed in the order they were stated.
class TVerdicts {
 public:
  // `program` may be argv[0]; only its last path component is shown.
  explicit TVerdicts(const std::string& program)
      : FProgram(program.substr(program.find_last_of('/') + 1)) {}

  // Holds when ours / reference <= goal. A side of 0 or less (it failed, or a filter left it
  // out) leaves the goal unjudged; so for the other two.
  void AtMost(const std::string& what, double ours, double reference, double goal) {
    Add(what, ours, reference, "<=", goal);
  }
  // Holds when ours / reference >= goal.
  void AtLeast(const std::string& what, double ours, double reference, double goal) {
    Add(what, ours, reference, ">=", goal);
  }
  // Holds when ours / reference < goal.
  void Below(const std::string& what, double ours, double reference, double goal) {
    Add(what, ours, reference, "<", goal);
  }
  // A ratio shown for information, without a goal; printed before the verdicts.
  void Info(const std::string& what, double ours, double reference) {
    Add(what, ours, reference, nullptr, 0);
  }

  // Prints the informative ratios, then one verdict line per goal.
  void Print() const {
    std::fflush(stdout);
    std::printf("\n");
    for (const Line& l : FLines) {
      if (l.Op) continue;
      std::printf("        %-18s %-48s ", "", l.What.c_str());
      if (l.Ratio < 0)
        std::printf("%8s  (no goal; a side did not run)\n", "-");
      else
        std::printf("%7.2fx  (no goal)\n", l.Ratio);
    }
    for (const Line& l : FLines) {
      if (!l.Op) continue;
      std::printf("VERDICT %-18s %-48s ", FProgram.c_str(), l.What.c_str());
      if (l.Ratio < 0) {
        std::printf("%8s  goal %-2s %.2fx  NOT JUDGED (a side did not run)\n", "-", l.Op, l.Goal);
        continue;
      }
      const bool holds = std::strcmp(l.Op, "<=") == 0   ? l.Ratio <= l.Goal
                         : std::strcmp(l.Op, ">=") == 0 ? l.Ratio >= l.Goal
                                                        : l.Ratio < l.Goal;
      // So near the goal that another run on a busy machine may land on its other side. A ratio
      // exactly on its goal is a count (no errors: (0 + 1) / 1), not a timing, and cannot drift.
      const bool close =
          l.Ratio != l.Goal && l.Ratio > l.Goal * 0.95 && l.Ratio < l.Goal * 1.05;
      std::printf("%7.2fx  goal %-2s %.2fx  %s%s\n", l.Ratio, l.Op, l.Goal,
                  holds ? "HOLDS" : "MISSES", close ? " (within 5% of the goal)" : "");
    }
    std::fflush(stdout);
  }

 private:
  struct Line {
    std::string What;
    double Ratio;  // -1: not judged
    const char* Op;
    double Goal;
  };
  void Add(const std::string& what, double ours, double reference, const char* op, double goal) {
    FLines.push_back({what, ours > 0 && reference > 0 ? ours / reference : -1, op, goal});
  }

  std::string FProgram;
  std::vector<Line> FLines;
};

// The fastest repetition of each case, by the case's name without the iteration and repetition
// parts Google Benchmark adds ("BM_ContainerRead/encrypted:1").
class TTimes {
 public:
  // Seconds per iteration of the repetition with the least CPU time; 0 when the case did not run
  // or reported an error.
  double Cpu(const std::string& name) const { return Find(name).Cpu; }
  // Seconds per iteration of the repetition with the least wall time; 0 as above.
  double Real(const std::string& name) const { return Find(name).Real; }

  struct Fastest {
    double Cpu = 0;
    double Real = 0;
  };
  std::map<std::string, Fastest> Cases;

 private:
  Fastest Find(const std::string& name) const {
    auto it = Cases.find(name);
    return it == Cases.end() ? Fastest{} : it->second;
  }
};

// The sum of two times for a reference made of two cases; 0 unless both ran.
inline double SumOfBoth(double a, double b) {
  return a > 0 && b > 0 ? a + b : 0;
}

// Runs `repetitions` repetitions of the case. With `iterations` > 0 each repetition runs exactly
// that many iterations (best for cases of tens of milliseconds or more); otherwise Google
// Benchmark sizes each repetition to `minSeconds`.
inline benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b, int repetitions,
                                                benchmark::IterationCount iterations = 0,
                                                double minSeconds = 0.1) {
  b->Repetitions(repetitions);
  if (iterations > 0)
    b->Iterations(iterations);
  else
    b->MinTime(minSeconds);
  return b;
}

// Keeps memory the program frees for its next allocations, as a long-running server's allocator
// settles to, instead of handing blocks of a few MiB back to the system and faulting them in
// again: otherwise glibc's adaptive thresholds make a case's cost depend on which cases ran
// before it. Blocks above 32 MiB still come from the system each time.
inline void SteadyAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

namespace detail {

inline std::string CaseName(const benchmark::BenchmarkReporter::Run& r) {
  return r.run_name.args.empty() ? r.run_name.function_name
                                 : r.run_name.function_name + "/" + r.run_name.args;
}

inline double Seconds(double perIteration, benchmark::TimeUnit unit) {
  return perIteration / benchmark::GetTimeUnitMultiplier(unit);
}

// Google Benchmark's reading of a flag's value: "false", "no", "off", "0", "f", "n" are false.
inline bool Truthy(std::string v) {
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(v.empty() || v == "false" || v == "no" || v == "off" || v == "0" || v == "f" ||
           v == "n");
}

// The console options Google Benchmark would pick for its own reporter: colour only on a
// terminal unless --benchmark_color says otherwise, columns per counter only when asked.
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv) {
  std::string color = "auto";
  bool tabular = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_color=", 0) == 0) color = a.substr(a.find('=') + 1);
    if (a.rfind("--benchmark_counters_tabular=", 0) == 0)
      tabular = Truthy(a.substr(a.find('=') + 1));
  }
  const char* term = std::getenv("TERM");
  const bool useColor =
      color == "auto" ? ::isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0
                      : Truthy(color);
  int options = benchmark::ConsoleReporter::OO_None;
  if (useColor) options |= benchmark::ConsoleReporter::OO_Color;
  if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
  return static_cast<benchmark::ConsoleReporter::OutputOptions>(options);
}

// Shows each case as its fastest repetition and keeps the fastest times for the verdicts.
class TFastestReporter : public benchmark::ConsoleReporter {
 public:
  explicit TFastestReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<const Run*> done;
    std::vector<Run> failed;
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred)
        failed.push_back(r);
      else
        done.push_back(&r);
    }
    // The statistics Google Benchmark adds after the repetitions are left out: the fastest row
    // and its label say what matters. They are shown only when they are all there is
    // (--benchmark_report_aggregates_only).
    if (done.empty() && failed.empty()) {
      std::vector<Run> rest;
      for (const Run& r : runs)
        if (!Shown.count(CaseName(r))) rest.push_back(r);
      if (!rest.empty()) ConsoleReporter::ReportRuns(rest);
      return;
    }
    if (!failed.empty()) {
      Failed = true;
      ConsoleReporter::ReportRuns({failed.front()});
    }
    if (done.empty()) return;
    auto cpu = [](const Run* r) { return Seconds(r->GetAdjustedCPUTime(), r->time_unit); };
    auto real = [](const Run* r) { return Seconds(r->GetAdjustedRealTime(), r->time_unit); };
    std::vector<const Run*> byCpu = done;
    std::sort(byCpu.begin(), byCpu.end(), [&](auto* a, auto* b) { return cpu(a) < cpu(b); });
    TTimes::Fastest& f = Times.Cases[CaseName(*byCpu.front())];
    f.Cpu = cpu(byCpu.front());
    f.Real = real(*std::min_element(done.begin(), done.end(),
                                    [&](auto* a, auto* b) { return real(a) < real(b); }));

    Shown.insert(CaseName(*byCpu.front()));
    Run shown = *byCpu.front();
    shown.run_name.min_time.clear();
    shown.run_name.min_warmup_time.clear();
    shown.run_name.iterations.clear();
    shown.run_name.repetitions.clear();
    if (done.size() > 1) {
      const double median = cpu(byCpu[byCpu.size() / 2]);
      char label[96];
      std::snprintf(label, sizeof label, "fastest of %zu, median +%.1f%%", done.size(),
                    (median / f.Cpu - 1) * 100);
      shown.report_label = shown.report_label.empty() ? label : shown.report_label + "; " + label;
    }
    ConsoleReporter::ReportRuns({shown});
  }

  TTimes Times;
  bool Failed = false;

 private:
  std::set<std::string> Shown;
};

inline const char*& About() {
  static const char* about = "";
  return about;
}

inline void PrintHelp() {
  std::printf("%s\nFlags (Google Benchmark):\n", About());
  benchmark::PrintDefaultHelp();
}

}  // namespace detail

// Runs the benchmarks registered in this program and prints the verdicts `judge` states from the
// fastest times. `about` (what the program measures against what, its goals, its needs) is
// printed by --help. `prepare` runs after the flags are read and before any timing. Answers the
// exit code: 0, 1 when a case reported an error, 2 for an unknown flag.
inline int RunBenchmarks(int argc, char** argv, const char* about,
                         const std::function<void(const TTimes&, TVerdicts&)>& judge,
                         const std::function<void()>& prepare = {}) {
  const auto options = detail::ConsoleOptions(argc, argv);
  const std::string program = argv[0];
  detail::About() = about;
  // Repetitions of all cases run in random order, so that a case and its reference meet the same
  // load on the machine and the same state of the memory allocator, not whatever came before.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
      }))
    args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv, detail::PrintHelp);  // --help prints and exits here
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  SteadyAllocator();
  if (prepare) prepare();
  detail::TFastestReporter reporter(options);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  TVerdicts verdicts(program);
  judge(reporter.Times, verdicts);
  verdicts.Print();
  return reporter.Failed ? 1 : 0;
}

}  // namespace bench
