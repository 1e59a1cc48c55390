// The library server under load: N concurrent clients (1, 8, 64), each a user of its own on its
// own connection per request (the client link, as the client speaks), reading and saving the
// 64 KiB body of a node of their own - four GETDBDOC to one SETDBDOC - on the real server core
// with the table engine and a library made by QuillAPI (NEWDBCREATE, ADDNEWTITLE). Beside it, in
// the same run and with the same link and frame code on both ends, a minimal server that answers
// every request with a fixed reply of the same size as the real one (the captured GETDBDOC or
// SETDBDOC reply), so that the ratio shows what the server's own work costs over the link's.
//
// Prints, per N and side, requests/s, latency percentiles (p50, p90, p99, max), errors and the
// process's resident memory at the start and end of each server run (server and clients share the
// process). Goals: at 64 clients at least 0.8x the reference's rate, no error, and memory flat over
// the 64-client run (after a warm-up pass that lets every session and cache settle). The allocator
// is set up as QuillSvr sets it up (server/core/ServerAllocator.h: its arenas capped; the link fixes
// the threshold for mapping large blocks and trims the heaps after large requests and every 30
// seconds), not kept steady as in the other benchmarks: memory that a server never gives back
// would show its high-water mark, not what it holds.
//
// Usage: [TMPDIR=folder] server_load_bench [--seconds S] [--rounds R] [--clients 1,8,64]
//        [--server-only] [--soak MINUTES]
// Each (N, side) runs S seconds (default 3) R times (default 2), sides alternating, and the
// better round of each side is judged. Needs build/bin/QuillAPI.so; writes only to a temporary
// folder, talks only to 127.0.0.1, and stops by itself. --server-only leaves out the warm-up
// and the reference (for a profiler attached to the server's runs); it judges nothing. --soak
// runs, after the warm-up, one long run at the largest client count and judges memory by the mean
// of its last minute beside the mean of its first (a slow leak shows there; two short runs only
// see the allocator settling); each minute it prints the mean resident memory beside the heap in
// use and the free memory the allocator holds.

#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/ConfigFile.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/Streams.h"
#include "quillapi/QuillAPI.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/QuillServer.h"
#include "server/core/ServerAllocator.h"
#include "server/core/ServerTCPLink.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kBodySize = 64 * 1024;
constexpr char kLibrary[] = "Bench.QLRY";
constexpr char kPassword[] = "bench pw";
// Every fifth request of a client is a save.
constexpr int kSaveEvery = 5;
// No client sends more than this many requests in one run, however fast the server is.
constexpr long kMaxRequestsPerClient = 200000;

double RssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

std::string XmlMessage(const Fields& fields) {
  foundation::TXmlTrans doc;
  for (const auto& [k, v] : fields) doc.SetField(k, v);
  return doc.SaveToString();
}

// One exchange through the client link: the reply's fields by name, empty when none came.
struct TReplyFields {
  std::vector<std::pair<std::string, std::string>> F;
  std::string operator[](const std::string& name) const {
    for (const auto& [k, v] : F)
      if (k == name) return v;
    return {};
  }
  int Code() const { return std::atoi((*this)["RETURNVALUE"].c_str()); }
};

class TClient {
 public:
  explicit TClient(int port) : port_(port) {
    link_.OnReceive = [this](foundation::TXmlTrans* doc) {
      code_ = std::atoi(
          foundation::GetNodeValue(foundation::NodeByName(doc->GetXmlRoot(), "RETURNVALUE"), "")
              .c_str());
      if (keepFields_) {
        fields_.F.clear();
        for (auto n : doc->GetXmlRoot().children())
          fields_.F.emplace_back(n.name(), foundation::GetNodeValue(n, std::string()));
      }
      return 1;
    };
  }
  // Sends the message; the reply's RETURNVALUE, or nothing when no reply came.
  std::optional<int> Send(const std::string& xml) {
    platform::TMemoryStream s;
    s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
    code_ = 0;
    if (link_.SendRequest(port_, "127.0.0.1", &s, false) != 1) return std::nullopt;
    return code_;
  }
  TReplyFields Call(const Fields& fields) {
    keepFields_ = true;
    fields_.F.clear();
    Send(XmlMessage(fields));
    keepFields_ = false;
    return fields_;
  }

 private:
  int port_;
  foundation::TClientTCPLink link_;
  int code_ = 0;
  bool keepFields_ = false;
  TReplyFields fields_;
};

// A body that compresses about as a rich-text document does: words drawn from a small list.
std::string DocumentBody(unsigned seed) {
  static const char* const kWords[] = {"\\par ",    "library ", "server ", "node ",  "\\b ",
                                       "document ", "{\\f1 ",   "} ",      "quill ", "tree ",
                                       "\\i0 ",     "the ",     "of ",     "and ",   "1997 "};
  std::mt19937 rng(seed);
  std::string body;
  body.reserve(kBodySize + 16);
  while (body.size() < kBodySize) body += kWords[rng() % (sizeof kWords / sizeof *kWords)];
  body.resize(kBodySize);
  return body;
}

struct TUser {
  std::string Name;
  std::string Tid;
  std::string GetXml, SetXml;
};

// The latencies of a run counted in buckets 0.1% wide (1 us to 100 s; the rest in the end
// buckets), so that what a client records takes the same memory in a soak's tenth minute as in
// its first: a list of every latency grew by 8 bytes a request, about 10 MiB in ten minutes,
// and showed in the process's memory as if the server held it. Percentiles come out within
// 0.1% of the nearest-rank value; the largest latency is kept exactly.
class TLatencies {
 public:
  TLatencies() : counts_(kBuckets, 0) {}
  void Add(double ms) {
    ++counts_[Bucket(ms)];
    ++count_;
    max_ = std::max(max_, ms);
  }
  void Merge(const TLatencies& other) {
    for (std::size_t i = 0; i < kBuckets; ++i) counts_[i] += other.counts_[i];
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
  }
  long Count() const { return count_; }
  double Max() const { return max_; }
  // The nearest-rank percentile (rank p x (count - 1), rounded), as the middle of its bucket.
  double Percentile(double p) const {
    if (count_ == 0) return 0;
    const auto k = static_cast<long>(p * static_cast<double>(count_ - 1) + 0.5);
    long seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      seen += counts_[i];
      if (seen > k)
        return std::min(max_, kLowestMs * std::pow(kStep, static_cast<double>(i) + 0.5));
    }
    return max_;
  }

 private:
  static constexpr double kLowestMs = 0.001;
  static constexpr double kStep = 1.001;
  static constexpr std::size_t kBuckets = 18500;  // 1.001^18500 x 1 us > 100 s
  static std::size_t Bucket(double ms) {
    if (!(ms > kLowestMs)) return 0;
    const double i = std::log(ms / kLowestMs) / std::log(kStep);
    return std::min(kBuckets - 1, static_cast<std::size_t>(i));
  }
  std::vector<std::uint32_t> counts_;  // a run has at most 64 x 200 000 requests
  long count_ = 0;
  double max_ = 0;
};

struct TRunResult {
  double Seconds = 0;
  long Requests = 0;
  long Errors = 0;
  TLatencies Latencies;
  double RssStart = 0, RssEnd = 0;
  double Rate() const { return Seconds > 0 ? static_cast<double>(Requests) / Seconds : 0; }
  double Percentile(double p) const { return Latencies.Percentile(p); }
};

// Resident memory sampled once a second during a run: seconds since its start, MiB.
using TRssSamples = std::vector<std::pair<double, double>>;

// The allocator's view of the heap (every arena): bytes handed out and not yet freed, and
// bytes it holds free for later allocations, in MiB. When resident memory grows while the
// first stays flat, the growth is memory the allocator keeps, not memory the program holds.
struct THeapFigures {
  double InUse = 0, HeldFree = 0;
};
THeapFigures HeapFigures() {
  const struct mallinfo2 m = ::mallinfo2();
  return {static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20),
          static_cast<double>(m.fordblks) / (1 << 20)};
}

// Prints one line per whole minute of samples as it completes (a soak runs for many minutes).
void PrintMinute(const TRssSamples& samples) {
  if (samples.empty() || samples.size() % 60 != 0) return;
  double sum = 0;
  for (std::size_t i = samples.size() - 60; i < samples.size(); ++i) sum += samples[i].second;
  const THeapFigures h = HeapFigures();
  std::printf("  minute %3zu: resident %7.1f MiB (mean)  heap in use %7.1f MiB, held free %7.1f MiB\n",
              samples.size() / 60, sum / 60, h.InUse, h.HeldFree);
  std::fflush(stdout);
}

// N clients (users[0..N-1]) against the port for `seconds`: four reads to one save each. With
// `samples`, resident memory is recorded into it once a second.
TRunResult Drive(int port, const std::vector<TUser>& users, int n, double seconds,
                 TRssSamples* samples = nullptr) {
  std::atomic<bool> stop{false};
  // Made before the start's memory is read: they do not grow during the run.
  std::vector<TLatencies> latencies(static_cast<std::size_t>(n));
  std::vector<long> errors(static_cast<std::size_t>(n), 0);
  const std::string saved = std::to_string(kBodySize);
  TRunResult out;
  out.RssStart = RssMiB();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < n; ++c)
    threads.emplace_back([&, c] {
      TClient client(port);
      const TUser& u = users[static_cast<std::size_t>(c)];
      auto& lat = latencies[static_cast<std::size_t>(c)];
      for (long i = 0; i < kMaxRequestsPerClient && !stop.load(std::memory_order_relaxed); ++i) {
        const bool save = i % kSaveEvery == kSaveEvery - 1;
        const auto t0 = Clock::now();
        const auto code = client.Send(save ? u.SetXml : u.GetXml);
        const auto t1 = Clock::now();
        lat.Add(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (!code || *code != (save ? static_cast<int>(kBodySize) : 1)) ++errors[static_cast<std::size_t>(c)];
      }
    });
  if (samples) {
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
    // The last sample falls on the end itself, so that the last minute has its sixty and its line.
    for (auto next = start + std::chrono::seconds(1); next <= end; next += std::chrono::seconds(1)) {
      std::this_thread::sleep_until(next);
      samples->emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), RssMiB());
      PrintMinute(*samples);
    }
    std::this_thread::sleep_until(end);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  stop = true;
  for (auto& t : threads) t.join();
  out.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.RssEnd = RssMiB();
  for (int c = 0; c < n; ++c) {
    out.Latencies.Merge(latencies[static_cast<std::size_t>(c)]);
    out.Errors += errors[static_cast<std::size_t>(c)];
  }
  out.Requests = out.Latencies.Count();
  return out;
}

void PrintRow(const char* side, int n, int round, const TRunResult& r, bool memory) {
  std::printf("%-10s %3d %5d %10.0f %8.2f %8.2f %8.2f %8.2f %7ld %9ld", side, n, round, r.Rate(),
              r.Percentile(0.50), r.Percentile(0.90), r.Percentile(0.99), r.Latencies.Max(),
              r.Errors, r.Requests);
  if (memory) std::printf("  %7.1f -> %7.1f", r.RssStart, r.RssEnd);
  std::printf("\n");
  std::fflush(stdout);
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  return out;
}

// The mean of the samples taken in [from, to) seconds; 0 when there are none.
double MeanRss(const TRssSamples& samples, double from, double to) {
  double sum = 0;
  int count = 0;
  for (const auto& [at, mib] : samples)
    if (at >= from && at < to) sum += mib, ++count;
  return count ? sum / count : 0;
}

const char kAbout[] =
    "server_load_bench: N concurrent clients (1, 8, 64), four GETDBDOC to one SETDBDOC of 64 KiB\n"
    "bodies on nodes of their own, on the real server core and engine, beside a minimal server with\n"
    "the same link that answers a fixed reply of the same size. Prints requests/s, latency\n"
    "percentiles and resident memory. Goals at 64 clients: rate >= 0.8x the reference's, no error,\n"
    "memory flat. Flags: --seconds S (3), --rounds R (2), --clients 1,8,64, --server-only (no\n"
    "reference, no verdicts: for a profiler). About a minute.\n"
    "--soak MINUTES (at least 3) runs instead a soak of that many minutes at the largest client\n"
    "count after the warm-up, sampling resident memory every second and printing each minute's\n"
    "mean beside the heap in use and the free memory the allocator holds; its goals: no error\n"
    "and the last minute's mean memory <= 1.05x the first minute's. The allocator is set up as\n"
    "QuillSvr sets it up (its arenas capped).\n";

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int rounds = 2;
  std::vector<int> counts{1, 8, 64};
  bool serverOnly = false;
  double soakMinutes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", kAbout);
      return 0;
    }
    if (a == "--server-only") {
      serverOnly = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--seconds")
      seconds = std::atof(argv[++i]);
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--clients")
      counts = ParseList(argv[++i]);
    else if (a == "--soak") {
      soakMinutes = std::atof(argv[++i]);
      if (soakMinutes < 3) {
        std::fprintf(stderr, "--soak needs at least 3 minutes (a first, a middle and a last)\n");
        return 2;
      }
    }
    else {
      std::fprintf(stderr, "unknown flag %s\n", a.c_str());
      return 2;
    }
  }
  const int most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  if (most <= 0 || seconds <= 0) {
    std::fprintf(stderr, "nothing to run\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, as QuillSvr's main does.
  server::LimitAllocatorArenas();

  // TMPDIR chooses the medium the library lives on (its syncs weigh on the saves).
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/server_load_bench.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  struct TRemove {
    std::filesystem::path p;
    ~TRemove() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } remove{dir};
  {
    std::ofstream cfg(dir / "config.cfg", std::ios::binary);
    cfg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
        << "    <QLRY_PATH>" << (dir / "QLRY").string() << "/</QLRY_PATH>\r\n"
        << "  </CFGFORMSETING>\r\n</CFGROOT>\r\n";
  }
  ::setenv(quillapi::kAdminPasswordVariable, "Bench admin pw", 1);
  foundation::SetConfigFileName((dir / "config.cfg").string());
  foundation::ClearConfigCache();

  dbengine::TVizuEngineScope engine;
  server::TServerOptions o;
  o.ProgramFolder = dir.string();
  o.BindAddress = "127.0.0.1";
  o.RequestPort = 0;
  o.HeartbeatPort = 0;
  o.QuillAPIPath = std::string(QUILL_BIN_DIR) + "/QuillAPI.so";
  o.OpenLibraryTable = server::EngineLibraryTables();
  server::TQuillServer srv(o);
  std::string error;
  if (!srv.Start(error)) {
    std::fprintf(stderr, "the server did not start: %s\n", error.c_str());
    return 1;
  }
  const int port = srv.RequestPort();

  // Users, the library and one node per user, all through the protocol.
  std::printf("Setting up %d users, library %s and a 64 KiB body per node ...\n", most, kLibrary);
  std::fflush(stdout);
  std::vector<TUser> users(static_cast<std::size_t>(most));
  TClient setup(port);
  for (int k = 0; k < most; ++k) {
    TUser& u = users[static_cast<std::size_t>(k)];
    u.Name = "bench" + std::to_string(k + 1);
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    r.UserType = 2;
    quillapi::SetRecordText(r.Name, u.Name);
    quillapi::SetRecordText(r.Password, kPassword);
    if (srv.Api().Call(server::TAccountExport::UserAdd, r).value_or(0) != 1) {
      std::fprintf(stderr, "user %s not added\n", u.Name.c_str());
      return 1;
    }
    const auto login = setup.Call({{"OPNAME", "LOGIN"}, {"USERNAME", u.Name}, {"Password", kPassword}});
    if (login.Code() <= 0) {
      std::fprintf(stderr, "login of %s answered %d\n", u.Name.c_str(), login.Code());
      return 1;
    }
  }
  const auto made =
      setup.Call({{"OPNAME", "NEWDBCREATE"}, {"USERNAME", users[0].Name}, {"NEWDBCREATE", kLibrary}});
  if (made.Code() <= 0) {
    std::fprintf(stderr, "NEWDBCREATE answered %d\n", made.Code());
    return 1;
  }
  for (int k = 0; k < most; ++k) {
    TUser& u = users[static_cast<std::size_t>(k)];
    const auto added = setup.Call({{"OPNAME", "ADDNEWTITLE"},
                                   {"USERNAME", u.Name},
                                   {"ADDNEWTITLE", kLibrary},
                                   {"PID", "1"},
                                   {"TITLE", platform::Base64Encode("node of " + u.Name)}});
    if (added.Code() != 1) {
      std::fprintf(stderr, "ADDNEWTITLE answered %d\n", added.Code());
      return 1;
    }
    u.Tid = added["TID"];
    u.GetXml = XmlMessage(
        {{"OPNAME", "GETDBDOC"}, {"USERNAME", u.Name}, {"GETDBDOC", kLibrary}, {"TID", u.Tid}});
    u.SetXml = XmlMessage({{"OPNAME", "SETDBDOC"},
                           {"USERNAME", u.Name},
                           {"SETDBDOC", kLibrary},
                           {"TID", u.Tid},
                           {"BINARYSTREAM", platform::Base64Encode(DocumentBody(static_cast<unsigned>(k)))}});
    if (setup.Send(u.SetXml).value_or(0) != static_cast<int>(kBodySize)) {
      std::fprintf(stderr, "the first SETDBDOC of %s failed\n", u.Name.c_str());
      return 1;
    }
  }

  // The reference answers each request with the real server's reply to it, captured here.
  std::string getReply, setReply;
  {
    foundation::TClientTCPLink link;
    std::string* into = nullptr;
    link.OnReceive = [&](foundation::TXmlTrans* doc) {
      *into = doc->SaveToString();
      return 1;
    };
    const auto capture = [&](const std::string& xml, std::string& reply) {
      platform::TMemoryStream s;
      s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
      into = &reply;
      return link.SendRequest(port, "127.0.0.1", &s, false) == 1;
    };
    if (!capture(users[0].SetXml, setReply) || !capture(users[0].GetXml, getReply)) {
      std::fprintf(stderr, "no reply to capture\n");
      return 1;
    }
  }
  server::TServerTCPLink reference(
      "127.0.0.1", 0, [&](platform::TMemoryStream& request, server::TLinkConnection& conn) {
        // The operation's name stands near the start of the message.
        const std::size_t head = static_cast<std::size_t>(std::min<std::int64_t>(request.Size(), 256));
        const std::string start(request.Memory() ? request.Memory() : "", head);
        const std::string& reply = start.find("SETDBDOC") != std::string::npos ? setReply : getReply;
        platform::TMemoryStream s;
        s.Write(reply.data(), static_cast<std::int64_t>(reply.size()));
        conn.SendReply(s);
      });
  if (!reference.Start()) {
    std::fprintf(stderr, "the reference did not start: %s\n", reference.LastError().c_str());
    return 1;
  }
  std::printf("Reply sizes: GETDBDOC %zu bytes, SETDBDOC %zu bytes (plain XML, before the envelope)\n",
              getReply.size(), setReply.size());
  std::fflush(stdout);

  if (serverOnly) {
    for (const int n : counts) PrintRow("server", n, 1, Drive(port, users, n, seconds), true);
    reference.Stop();
    srv.Shutdown();
    return 0;
  }
  // Warm-up: every session opened, every cache settled, and the allocator's arenas grown to what
  // the busiest run needs.
  // Resident memory climbs over the first ten thousand or so requests at 64 clients and then
  // stays within a fraction of a MiB from run to run.
  for (int pass = 0; pass < 4; ++pass) Drive(port, users, most, std::min(seconds, 2.0));
  Drive(reference.Port(), users, most, std::min(seconds, 1.0));

  if (soakMinutes > 0) {
    // The soak: one long run at the largest count; memory of its last minute beside its first.
    std::printf("\nSoak: %d clients for %.1f minutes ...\n", most, soakMinutes);
    std::fflush(stdout);
    TRssSamples samples;
    const double total = soakMinutes * 60;
    const TRunResult r = Drive(port, users, most, total, &samples);
    reference.Stop();
    srv.Shutdown();
    std::printf("\n%-10s %3s %5s %10s %8s %8s %8s %8s %7s %9s  %s\n", "side", "N", "round",
                "req/s", "p50 ms", "p90 ms", "p99 ms", "max ms", "errors", "requests",
                "RSS MiB start -> end");
    PrintRow("server", most, 1, r, true);
    std::printf("\nResident memory, mean per minute (MiB):");
    for (double m = 0; m + 1 <= soakMinutes + 1e-9; ++m)
      std::printf(" %.1f", MeanRss(samples, m * 60, (m + 1) * 60));
    std::printf("\n");
    bench::TVerdicts v(argv[0]);
    v.AtMost("soak RSS last minute / first minute", MeanRss(samples, total - 60, total + 1),
             MeanRss(samples, 0, 60), 1.05);
    v.AtMost("soak (errors + 1) / 1", static_cast<double>(r.Errors + 1), 1.0, 1.0);
    v.Print();
    return r.Errors == 0 ? 0 : 1;
  }

  std::printf("\n%-10s %3s %5s %10s %8s %8s %8s %8s %7s %9s  %s\n", "side", "N", "round", "req/s",
              "p50 ms", "p90 ms", "p99 ms", "max ms", "errors", "requests", "RSS MiB start -> end");
  struct TBest {
    TRunResult Server, Reference;
  };
  std::vector<TBest> best(counts.size());
  long totalErrors = 0;
  for (std::size_t ci = 0; ci < counts.size(); ++ci) {
    const int n = counts[ci];
    for (int round = 1; round <= rounds; ++round) {
      // Alternate which side goes first, so that neither always meets the other's leftovers.
      for (int side = 0; side < 2; ++side) {
        const bool isServer = (side == 0) == (round % 2 == 1);
        const TRunResult r = Drive(isServer ? port : reference.Port(), users, n, seconds);
        PrintRow(isServer ? "server" : "reference", n, round, r, isServer);
        TRunResult& keep = isServer ? best[ci].Server : best[ci].Reference;
        if (round == 1 || r.Rate() > keep.Rate()) keep = r;
        // Every error counts, whichever round is kept.
        totalErrors += r.Errors;
      }
    }
  }
  reference.Stop();
  const double rssBeforeShutdown = RssMiB();
  srv.Shutdown();

  std::printf("\nBest round per side (requests/s; latency p50/p99 ms):\n");
  for (std::size_t ci = 0; ci < counts.size(); ++ci) {
    const TBest& b = best[ci];
    std::printf("  N=%-3d server %8.0f (%.2f/%.2f)  reference %8.0f (%.2f/%.2f)  ratio %.2fx\n",
                counts[ci], b.Server.Rate(), b.Server.Percentile(0.5), b.Server.Percentile(0.99),
                b.Reference.Rate(), b.Reference.Percentile(0.5), b.Reference.Percentile(0.99),
                b.Reference.Rate() > 0 ? b.Server.Rate() / b.Reference.Rate() : 0.0);
  }
  std::printf("  resident memory before the server's shut-down: %.1f MiB\n", rssBeforeShutdown);

  bench::TVerdicts v(argv[0]);
  for (std::size_t ci = 0; ci < counts.size(); ++ci) {
    const std::string label = "requests/s, " + std::to_string(counts[ci]) + " clients / reference";
    if (counts[ci] == 64)
      v.AtLeast(label, best[ci].Server.Rate(), best[ci].Reference.Rate(), 0.8);
    else
      v.Info(label, best[ci].Server.Rate(), best[ci].Reference.Rate());
  }
  for (std::size_t ci = 0; ci < counts.size(); ++ci)
    if (counts[ci] == most) {
      // Memory at the end of the largest run beside its start: flat within 10%.
      v.AtMost("RSS end / start, " + std::to_string(most) + " clients", best[ci].Server.RssEnd,
               best[ci].Server.RssStart, 1.10);
    }
  // Errors: ratio of (errors + 1) to 1, so that no error gives exactly 1.
  v.AtMost("(errors + 1) / 1, every run", static_cast<double>(totalErrors + 1), 1.0, 1.0);
  v.Print();
  return totalErrors == 0 ? 0 : 1;
}
