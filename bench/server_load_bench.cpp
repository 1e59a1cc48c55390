// The library server under load: N concurrent clients (1, 8, 64), each a user of its own on its
// own connection per request (the client link, as the client speaks), working as a client works:
// it opens a node (GETDBDOC), reads it once more before it saves (the save's conflict check,
// GETDBDOC again) and saves a 64 KiB body (SETDBDOC), then goes on to another node. The clients
// share the nodes of one library out between them (each its own, so no save meets another's
// mark), and the library holds 10 000 nodes by default, so reads spread over every node and the
// kept bodies answer about one read in two, as on a real day. All of it on the real server core
// with the table engine; the library is made by QuillAPI (NEWDBCREATE) and filled through the
// server's own table layer (its nodes stored as ADDNEWTITLE and SETDBDOC store them), which is far
// quicker than adding them one by one through the protocol. Beside it, in the same run and with
// the same link and frame code on both ends, a minimal server that answers every request with a
// fixed reply of the same size as the real one (the captured GETDBDOC or SETDBDOC reply): "the
// reference", so that the ratio shows what the server's own work costs over the link's.
//
// Prints, per N and side, requests/s, latency percentiles (p50, p90, p99, max), errors, the
// server side's CPU per request (the process's CPU less what the in-process clients' threads
// used, each thread measured on its own clock) beside the clients' CPU per request, and the
// process's resident memory at the start and end of each server run. Goals at 64 clients: the
// rate and the requests per server-side CPU second at least 0.8x the reference's, no error, and
// memory flat over the 64-client run (after a warm-up pass that lets every session and cache
// settle). The allocator is set up as QuillSvr sets it up (server/core/ServerAllocator.h: its
// arenas capped; the link fixes the threshold for mapping large blocks and trims the heaps after
// large requests and every 30 seconds), not kept steady as in the other benchmarks: memory that a
// server never gives back would show its high-water mark, not what it holds.
//
// Usage: [TMPDIR=folder] server_load_bench [--seconds S] [--rounds R] [--clients 1,8,64]
//        [--nodes N] [--server-only] [--soak MINUTES] [--libraries L]
// Each (N, side) runs S seconds (default 3) R times (default 2), sides alternating, and the
// better round of each side is judged. Needs build/bin/QuillAPI.so; writes only to a temporary
// folder, talks only to 127.0.0.1, and stops by itself. --server-only leaves out the warm-up
// and the reference (for a profiler attached to the server's runs); it judges nothing.
//
// --soak runs, after the warm-up, one long run at the largest client count, the clients also
// adding a node now and then (one request in about 6 000; --add-every V: one add per V visits of
// a client), and judges memory by the mean of its last minute beside the mean of its second (the
// first minute still fills the caches that the reads spread over: each stops at its cap, see
// the list printed at the start). Each minute it prints the mean resident memory beside the heap
// in use, the free memory the allocator holds and the page caches' memory. Every add rebuilds
// the library's tree index from all its nodes (about a second at 10 000 nodes), and while the
// adds go on the process holds tens of MiB more, freed and taken again by each rebuild: with
// --add-every 100000000 (no adds) the reads and saves alone show what the caches hold.
//
// --libraries L measures memory per open library: L libraries of N nodes (8 KiB bodies), a few
// users in each (the largest client count spread over them), every user opening its library
// with GETDBTREE and working in it for S x R seconds, then the server left idle for a minute.
// Judged: (resident memory after the idle minute - resident memory before any library was open)
// / L <= 24 MiB. --page-budget-mib M sets the page budget all containers' caches share (0: none,
// each container its own 16 MiB), to show what the budget costs in rate. With --leave-open the program ends there without shutting the server down, so
// that a heap profiler (heaptrack) lists what the open libraries hold as never freed.

#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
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
#include "dbengine/storage/container/PageCache.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/files/VSFSFile.h"
#include "dbengine/table/BufferLog.h"
#include "dbengine/table/RecordCache.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/ConfigFile.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/Streams.h"
#include "quillapi/QuillAPI.h"
#include "server/core/BodyCache.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/LibraryTable.h"
#include "server/core/QuillServer.h"
#include "server/core/ServerAllocator.h"
#include "server/core/ServerTCPLink.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kBodySize = 64 * 1024;
// Bodies of the libraries of --libraries (twenty libraries of 64 KiB bodies would take 4 GB).
constexpr std::size_t kSmallBodySize = 8 * 1024;
constexpr char kPassword[] = "bench pw";
// Distinct bodies the clients save, in turn.
constexpr int kBodyVariants = 4;
// A soak's client adds a node after this many of its visits (three requests each).
constexpr long kSoakAddEvery = 2000;
// No client sends more than this many requests in one run, however fast the server is.
constexpr long kMaxRequestsPerClient = 200000;

double RssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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
std::string DocumentBody(unsigned seed, std::size_t size = kBodySize) {
  static const char* const kWords[] = {"\\par ",    "library ", "server ", "node ",  "\\b ",
                                       "document ", "{\\f1 ",   "} ",      "quill ", "tree ",
                                       "\\i0 ",     "the ",     "of ",     "and ",   "1997 "};
  std::mt19937 rng(seed);
  std::string body;
  body.reserve(size + 16);
  while (body.size() < size) body += kWords[rng() % (sizeof kWords / sizeof *kWords)];
  body.resize(size);
  return body;
}

// A message with two places to fill (the node and the body), cut at them once so that each
// request is put together by appending, not by building a document.
class TTemplate {
 public:
  TTemplate() = default;
  explicit TTemplate(const Fields& fields) {
    const std::string xml = XmlMessage(fields);
    std::size_t at = 0;
    for (const char* mark : {kTid, kBody}) {
      const std::size_t p = xml.find(mark, at);
      if (p == std::string::npos) {
        parts_.push_back(xml.substr(at));
        return;
      }
      parts_.push_back(xml.substr(at, p - at));
      at = p + std::strlen(mark);
    }
    parts_.push_back(xml.substr(at));
  }
  std::string Fill(std::int64_t tid, const std::string& body = std::string()) const {
    std::string out = parts_[0];
    out += std::to_string(tid);
    if (parts_.size() > 1) out += parts_[1];
    if (parts_.size() > 2) {
      out += body;
      out += parts_[2];
    }
    return out;
  }
  static constexpr char kTid[] = "@TID@";
  static constexpr char kBody[] = "@BODY@";

 private:
  std::vector<std::string> parts_;
};

struct TUser {
  std::string Name;
  std::string Library;
  // The nodes this user opens and saves, in turn; no other user saves them.
  std::vector<std::int64_t> Nodes;
  std::size_t Next = 0;  // the next node to open: the place goes on from run to run
  TTemplate Get, Set;
  std::string AddXml;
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
  // CPU seconds of the run: the client threads', and the rest of the process's (the server's
  // side: its link's threads, the engine, the allocator's trim, less the sampling thread's own).
  double ClientCpu = 0, ServerCpu = 0;
  double Rate() const { return Seconds > 0 ? static_cast<double>(Requests) / Seconds : 0; }
  double Percentile(double p) const { return Latencies.Percentile(p); }
  // Milliseconds of CPU per request.
  double ServerCpuMs() const { return Requests ? ServerCpu * 1e3 / static_cast<double>(Requests) : 0; }
  double ClientCpuMs() const { return Requests ? ClientCpu * 1e3 / static_cast<double>(Requests) : 0; }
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
  // The page caches fill over minutes (a page is kept from its second miss on), up to their
  // capacity and the budget they share.
  std::printf("  minute %3zu: resident %7.1f MiB (mean)  heap in use %7.1f MiB, held free %7.1f MiB, "
              "page caches %5.1f MiB\n",
              samples.size() / 60, sum / 60, h.InUse, h.HeldFree,
              static_cast<double>(dbengine::PageCacheBytesInUse()) / (1 << 20));
  std::fflush(stdout);
}

// What the clients send.
struct TWorkload {
  // The base64 text of each body the clients save, in turn, and the bodies' size.
  std::vector<std::string> Bodies;
  std::size_t BodySize = kBodySize;
  // Visits of a client between two of its adds; 0: no adds.
  long AddEvery = 0;
};

// N clients (users[0..N-1]) against the port for `seconds`. Each visit opens the client's next
// node, reads it again and saves it; with adds, a client adds a node below the top node after
// every AddEvery visits and opens it in turn with the others. With `samples`, resident memory
// is recorded into it once a second.
TRunResult Drive(int port, std::vector<TUser>& users, int n, double seconds, const TWorkload& w,
                 TRssSamples* samples = nullptr) {
  std::atomic<bool> stop{false};
  // Made before the start's memory is read: they do not grow during the run.
  std::vector<TLatencies> latencies(static_cast<std::size_t>(n));
  std::vector<long> errors(static_cast<std::size_t>(n), 0);
  std::vector<double> clientCpu(static_cast<std::size_t>(n), 0);
  TRunResult out;
  out.RssStart = RssMiB();
  const double processCpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double ownCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < n; ++c)
    threads.emplace_back([&, c] {
      TClient client(port);
      TUser& u = users[static_cast<std::size_t>(c)];
      auto& lat = latencies[static_cast<std::size_t>(c)];
      long& err = errors[static_cast<std::size_t>(c)];
      const auto timed = [&](const std::string& xml, int expected) {
        const auto t0 = Clock::now();
        const auto code = client.Send(xml);
        lat.Add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!code || *code != expected) ++err;
      };
      for (long visit = 0; !stop.load(std::memory_order_relaxed) &&
                           lat.Count() + 3 <= kMaxRequestsPerClient;
           ++visit) {
        // Staggered, so that the clients' adds do not all queue for the tree index at once.
        if (w.AddEvery > 0 && (visit + c * 7919) % w.AddEvery == w.AddEvery - 1) {
          const auto t0 = Clock::now();
          const auto added = client.Call({{"OPNAME", "ADDNEWTITLE"},
                                          {"USERNAME", u.Name},
                                          {"ADDNEWTITLE", u.Library},
                                          {"PID", "1"},
                                          {"TITLE", platform::Base64Encode("added by " + u.Name)}});
          lat.Add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (added.Code() == 1)
            u.Nodes.push_back(std::atoll(added["TID"].c_str()));
          else
            ++err;
        }
        const std::int64_t tid = u.Nodes[u.Next++ % u.Nodes.size()];
        const std::string get = u.Get.Fill(tid);
        timed(get, 1);
        timed(get, 1);
        timed(u.Set.Fill(tid, w.Bodies[static_cast<std::size_t>(u.Next) % w.Bodies.size()]),
              static_cast<int>(w.BodySize));
      }
      clientCpu[static_cast<std::size_t>(c)] = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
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
  const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpu0;
  const double ownCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ownCpu0;
  for (int c = 0; c < n; ++c) {
    out.Latencies.Merge(latencies[static_cast<std::size_t>(c)]);
    out.Errors += errors[static_cast<std::size_t>(c)];
    out.ClientCpu += clientCpu[static_cast<std::size_t>(c)];
  }
  out.ServerCpu = std::max(0.0, processCpu - out.ClientCpu - ownCpu);
  out.Requests = out.Latencies.Count();
  return out;
}

void PrintHeader() {
  std::printf("\n%-10s %3s %5s %10s %8s %8s %8s %8s %7s %9s %8s %8s  %s\n", "side", "N", "round",
              "req/s", "p50 ms", "p90 ms", "p99 ms", "max ms", "errors", "requests", "srv CPU",
              "cli CPU", "RSS MiB start -> end");
  std::printf("%-10s %3s %5s %10s %8s %8s %8s %8s %7s %9s %8s %8s\n", "", "", "", "", "", "", "",
              "", "", "", "ms/req", "ms/req");
}

void PrintRow(const char* side, int n, int round, const TRunResult& r, bool memory) {
  std::printf("%-10s %3d %5d %10.0f %8.2f %8.2f %8.2f %8.2f %7ld %9ld %8.3f %8.3f", side, n, round,
              r.Rate(), r.Percentile(0.50), r.Percentile(0.90), r.Percentile(0.99),
              r.Latencies.Max(), r.Errors, r.Requests, r.ServerCpuMs(), r.ClientCpuMs());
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

// The caps that bound what the server keeps per open library and for all of them, as this
// process has them (the figures of a soak flatten where the caches reach them).
void PrintCaps() {
  std::printf(
      "Caps: record cache %.0f MiB per open table; write-behind log %.0f MiB per open table;\n"
      "      container page cache %.0f MiB per open library, %.0f MiB for all together; blocks of an\n"
      "      inner file %.0f MiB per file; kept bodies %.0f MiB for the server\n",
      static_cast<double>(dbengine::RecordCacheCapBytes()) / (1 << 20),
      static_cast<double>(dbengine::TvzBufferLogArray::kMaxBytesCap) / (1 << 20),
      static_cast<double>(dbengine::DefaultPageCacheBytes) / (1 << 20),
      static_cast<double>(dbengine::PageCacheBudgetBytes()) / (1 << 20),
      static_cast<double>(dbengine::TVSFSFile::kMaxCachedBytes) / (1 << 20),
      static_cast<double>(server::TBodyCache::kDefaultCapacity) / (1 << 20));
  std::fflush(stdout);
}

// Fills a new library (its top node only) with `nodes` - 1 nodes through the server's own table
// layer, each stored as ADDNEWTITLE stores a node (the next id, a title, below a parent, last
// among its siblings) with a body as SETDBDOC stores it. A hundred folders below the top node
// hold the others, as a library's chapters hold its pages. Answers the ids made.
std::vector<std::int64_t> FillLibrary(const std::string& path, int nodes, std::size_t bodySize) {
  auto table = server::EngineLibraryTables()(
      {path, server::kDefaultTablePassword, "bench filler " + path});
  server::TLibraryTable& t = *table;
  t.SetIndex(server::TTableIndex::TID);
  t.Open();
  std::vector<std::string> bodies;
  for (int v = 0; v < 16; ++v) bodies.push_back(DocumentBody(1000u + static_cast<unsigned>(v), bodySize));
  std::vector<std::int64_t> made;
  std::vector<std::int64_t> folders;
  for (int k = 1; k < nodes; ++k) {
    const std::int64_t id = t.LastAutoIncValue() + 1;
    const bool folder = folders.size() < 100;
    const std::int64_t parent = folder ? 1 : folders[static_cast<std::size_t>(k) % folders.size()];
    t.Append();
    t.SetInt(server::field::TID, id);
    t.SetText(server::field::Title, "node " + std::to_string(id));
    t.SetInt(server::field::ParentID, parent);
    t.SetInt(server::field::Style, 1);
    t.SetText(server::field::OpenRights, "");
    t.SetText(server::field::PassWord, "");
    t.SetInt(server::field::SortId, k);
    t.SetBlob(server::field::Doc, bodies[static_cast<std::size_t>(k) % bodies.size()]);
    t.Post();
    if (folder) folders.push_back(id);
    made.push_back(id);
    if (k % 1000 == 0) t.FlushBuffers();
  }
  t.FlushBuffers();
  t.Close();
  return made;
}

struct TSetup {
  std::vector<TUser> Users;
  double Seconds = 0;
  // Resident memory with the users logged in, before any library was made or opened (the
  // allocator's free memory given back first).
  double RssBeforeLibraries = 0;
};

// Users (bench1 ...) logged in; `libraries` libraries made (NEWDBCREATE), filled with `nodes`
// nodes each and their tree index written (one ADDNEWTITLE each, timed); the users spread over
// the libraries, each library's nodes shared out among its users.
bool SetUp(server::TQuillServer& srv, int port, const std::string& folder, int users, int libraries,
           int nodes, std::size_t bodySize, TSetup& out) {
  const auto t0 = Clock::now();
  TClient setup(port);
  out.Users.resize(static_cast<std::size_t>(users));
  for (int k = 0; k < users; ++k) {
    TUser& u = out.Users[static_cast<std::size_t>(k)];
    u.Name = "bench" + std::to_string(k + 1);
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    r.UserType = 2;
    quillapi::SetRecordText(r.Name, u.Name);
    quillapi::SetRecordText(r.Password, kPassword);
    if (srv.Api().Call(server::TAccountExport::UserAdd, r).value_or(0) != 1) {
      std::fprintf(stderr, "user %s not added\n", u.Name.c_str());
      return false;
    }
    const auto login = setup.Call({{"OPNAME", "LOGIN"}, {"USERNAME", u.Name}, {"Password", kPassword}});
    if (login.Code() <= 0) {
      std::fprintf(stderr, "login of %s answered %d\n", u.Name.c_str(), login.Code());
      return false;
    }
  }
  server::TrimAllocator();
  out.RssBeforeLibraries = RssMiB();
  double addMs = 0;
  for (int l = 0; l < libraries; ++l) {
    const std::string name = "Bench" + std::to_string(l + 1) + ".QLRY";
    const std::string creator = out.Users[static_cast<std::size_t>(l % users)].Name;
    const auto made = setup.Call({{"OPNAME", "NEWDBCREATE"}, {"USERNAME", creator}, {"NEWDBCREATE", name}});
    if (made.Code() <= 0) {
      std::fprintf(stderr, "NEWDBCREATE answered %d\n", made.Code());
      return false;
    }
    // The creator's session holds the library now; it leaves it while the library is filled.
    setup.Call({{"OPNAME", "CLOSEDB"}, {"USERNAME", creator}});
    std::vector<std::int64_t> ids = FillLibrary(folder + name, nodes, bodySize);
    const auto a0 = Clock::now();
    const auto added = setup.Call({{"OPNAME", "ADDNEWTITLE"},
                                   {"USERNAME", creator},
                                   {"ADDNEWTITLE", name},
                                   {"PID", "1"},
                                   {"TITLE", platform::Base64Encode("one more")}});
    addMs += std::chrono::duration<double, std::milli>(Clock::now() - a0).count();
    if (added.Code() != 1) {
      std::fprintf(stderr, "ADDNEWTITLE answered %d\n", added.Code());
      return false;
    }
    ids.push_back(std::atoll(added["TID"].c_str()));
    setup.Call({{"OPNAME", "CLOSEDB"}, {"USERNAME", creator}});
    // This library's users: every libraries-th one from l on; its nodes dealt out among them.
    std::vector<TUser*> own;
    for (int k = l; k < users; k += libraries) own.push_back(&out.Users[static_cast<std::size_t>(k)]);
    for (std::size_t i = 0; i < ids.size() && !own.empty(); ++i) own[i % own.size()]->Nodes.push_back(ids[i]);
    for (TUser* u : own) u->Library = name;
  }
  for (TUser& u : out.Users) {
    u.Get = TTemplate({{"OPNAME", "GETDBDOC"}, {"USERNAME", u.Name}, {"GETDBDOC", u.Library},
                       {"TID", TTemplate::kTid}});
    u.Set = TTemplate({{"OPNAME", "SETDBDOC"}, {"USERNAME", u.Name}, {"SETDBDOC", u.Library},
                       {"TID", TTemplate::kTid}, {"BINARYSTREAM", TTemplate::kBody}});
    // Opened as the client opens a library: its tree first.
    const auto tree = setup.Call({{"OPNAME", "GETDBTREE"}, {"USERNAME", u.Name}, {"GETDBTREE", u.Library}});
    if (tree.Code() != 1) {
      std::fprintf(stderr, "GETDBTREE of %s answered %d\n", u.Library.c_str(), tree.Code());
      return false;
    }
  }
  out.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("Set up %d users and %d libraries of %d nodes in %.1f s (an ADDNEWTITLE, whose tree "
              "index rebuild reads every node, took %.0f ms)\n",
              users, libraries, nodes, out.Seconds, libraries ? addMs / libraries : 0.0);
  std::fflush(stdout);
  return true;
}

const char kAbout[] =
    "server_load_bench: N concurrent clients (1, 8, 64) working as a client does - open a node\n"
    "(GETDBDOC), read it again before the save (GETDBDOC), save a 64 KiB body (SETDBDOC) - over the\n"
    "nodes of a library of 10 000 nodes shared out between them, on the real server core and\n"
    "engine, beside a minimal server with the same link that answers a fixed reply of the same\n"
    "size. Prints requests/s, latency percentiles, the server side's and the clients' CPU per\n"
    "request, and resident memory. Goals at 64 clients: rate and requests per server CPU second\n"
    ">= 0.8x the reference's, no error, memory flat. Flags: --seconds S (3), --rounds R (2),\n"
    "--clients 1,8,64, --nodes N (10000), --server-only (no reference, no verdicts: for a\n"
    "profiler). About two minutes.\n"
    "--soak MINUTES (at least 3) runs instead a soak of that many minutes at the largest client\n"
    "count after the warm-up, the clients also adding a node now and then, sampling resident\n"
    "memory every second and printing each minute's mean beside the heap in use and the free\n"
    "memory the allocator holds; its goals: no error and the last minute's mean memory <= 1.05x\n"
    "the second minute's. --add-every V: a client adds a node every V visits (default 2000).\n"
    "--libraries L measures instead memory per open library: L libraries of N nodes (8 KiB\n"
    "bodies), the largest client count spread over them, a load of S x R seconds over all of them,\n"
    "a minute idle; goal: (memory after - memory before any library was open) / L <= 24 MiB.\n"
    "--page-budget-mib M: the page memory all containers' caches share (default 32; 0: none).\n"
    "The allocator is set up as QuillSvr sets it up (its arenas capped).\n";

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int rounds = 2;
  std::vector<int> counts{1, 8, 64};
  bool serverOnly = false;
  bool leaveOpen = false;
  double soakMinutes = 0;
  int nodes = 10000;
  int libraries = 0;
  long addEvery = kSoakAddEvery;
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
    if (a == "--leave-open") {
      leaveOpen = true;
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
    else if (a == "--nodes")
      nodes = std::atoi(argv[++i]);
    else if (a == "--add-every")
      addEvery = std::max(1L, std::atol(argv[++i]));
    else if (a == "--page-budget-mib")
      dbengine::SetPageCacheBudgetBytes(static_cast<std::int64_t>(std::atof(argv[++i]) * (1 << 20)));
    else if (a == "--libraries")
      libraries = std::atoi(argv[++i]);
    else if (a == "--soak") {
      soakMinutes = std::atof(argv[++i]);
      if (soakMinutes < 3) {
        std::fprintf(stderr, "--soak needs at least 3 minutes (a first, a second and a last)\n");
        return 2;
      }
    }
    else {
      std::fprintf(stderr, "unknown flag %s\n", a.c_str());
      return 2;
    }
  }
  const int most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  if (most <= 0 || seconds <= 0 || nodes < 2 || libraries < 0) {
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
  const std::string folder = (dir / "QLRY").string() + "/";
  {
    std::ofstream cfg(dir / "config.cfg", std::ios::binary);
    cfg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
        << "    <QLRY_PATH>" << folder << "</QLRY_PATH>\r\n"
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
  PrintCaps();

  const std::size_t bodySize = libraries > 0 ? kSmallBodySize : kBodySize;
  TWorkload w;
  w.BodySize = bodySize;
  for (int v = 0; v < kBodyVariants; ++v)
    w.Bodies.push_back(platform::Base64Encode(DocumentBody(static_cast<unsigned>(v), bodySize)));
  std::printf("Setting up %d users and %d librar%s of %d nodes with %zu KiB bodies ...\n", most,
              std::max(libraries, 1), libraries > 1 ? "ies" : "y", nodes, bodySize / 1024);
  std::fflush(stdout);
  TSetup setup;
  if (!SetUp(srv, port, folder, most, std::max(libraries, 1), nodes, bodySize, setup)) return 1;
  std::vector<TUser>& users = setup.Users;

  if (libraries > 0) {
    // Memory per open library: a load over every library, then a minute idle.
    PrintHeader();
    const TRunResult r = Drive(port, users, most, seconds * rounds, w);
    PrintRow("server", most, 1, r, true);
    std::printf("\nIdle:");
    std::fflush(stdout);
    double idleEnd = 0;
    for (int s = 1; s <= 60; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      idleEnd = RssMiB();
      if (s % 10 == 0) {
        std::printf(" %ds %.1f MiB", s, idleEnd);
        std::fflush(stdout);
      }
    }
    const THeapFigures h = HeapFigures();
    const double perLibrary = (idleEnd - setup.RssBeforeLibraries) / libraries;
    std::printf("\nResident memory: %.1f MiB before any library, %.1f MiB with %d open after a minute "
                "idle (heap in use %.1f MiB, held free %.1f MiB, page caches %.1f MiB): %.1f MiB per "
                "open library\n",
                setup.RssBeforeLibraries, idleEnd, libraries, h.InUse, h.HeldFree,
                static_cast<double>(dbengine::PageCacheBytesInUse()) / (1 << 20), perLibrary);
    // For a heap profiler: what the open libraries hold shows as never freed.
    if (leaveOpen) {
      std::fflush(stdout);
      ::_exit(0);
    }
    srv.Shutdown();
    bench::TVerdicts v(argv[0]);
    v.AtMost("resident MiB per open library (after a minute idle) / 1 MiB", perLibrary, 1.0, 24.0);
    v.AtMost("(errors + 1) / 1", static_cast<double>(r.Errors + 1), 1.0, 1.0);
    v.Print();
    return r.Errors == 0 ? 0 : 1;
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
    const TUser& u = users[0];
    const std::int64_t tid = u.Nodes.front();
    if (!capture(u.Set.Fill(tid, w.Bodies[0]), setReply) || !capture(u.Get.Fill(tid), getReply)) {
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
    PrintHeader();
    for (const int n : counts) PrintRow("server", n, 1, Drive(port, users, n, seconds, w), true);
    reference.Stop();
    srv.Shutdown();
    return 0;
  }
  // Warm-up: every session opened, every node opened once (so the engine's caches hold what
  // a server that has been up a while holds), and the allocator's arenas grown to what the
  // busiest run needs.
  {
    const auto w0 = Clock::now();
    for (int pass = 0; pass < 30; ++pass) {
      Drive(port, users, most, 2.0, w);
      bool all = true;
      for (int c = 0; c < most; ++c)
        all = all && users[static_cast<std::size_t>(c)].Next >= users[static_cast<std::size_t>(c)].Nodes.size();
      if (all && pass >= 3) break;
    }
    Drive(reference.Port(), users, most, std::min(seconds, 1.0), w);
    std::printf("Warm-up: %.0f s (every node opened once)\n",
                std::chrono::duration<double>(Clock::now() - w0).count());
  }

  if (soakMinutes > 0) {
    // The soak: one long run at the largest count, with adds; memory of its last minute beside
    // its second.
    std::printf("\nSoak: %d clients for %.1f minutes, a node added per client every %ld visits ...\n",
                most, soakMinutes, addEvery);
    std::fflush(stdout);
    TRssSamples samples;
    const double total = soakMinutes * 60;
    TWorkload soak = w;
    soak.AddEvery = addEvery;
    const TRunResult r = Drive(port, users, most, total, soak, &samples);
    reference.Stop();
    PrintHeader();
    PrintRow("server", most, 1, r, true);
    std::printf("\nResident memory, mean per minute (MiB):");
    for (double m = 0; m + 1 <= soakMinutes + 1e-9; ++m)
      std::printf(" %.1f", MeanRss(samples, m * 60, (m + 1) * 60));
    std::printf("\n");
    if (leaveOpen) {
      std::fflush(stdout);
      ::_exit(0);
    }
    srv.Shutdown();
    bench::TVerdicts v(argv[0]);
    v.AtMost("soak RSS last minute / second minute", MeanRss(samples, total - 60, total + 1),
             MeanRss(samples, 60, 120), 1.05);
    v.AtMost("soak (errors + 1) / 1", static_cast<double>(r.Errors + 1), 1.0, 1.0);
    v.Print();
    return r.Errors == 0 ? 0 : 1;
  }

  PrintHeader();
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
        const TRunResult r = Drive(isServer ? port : reference.Port(), users, n, seconds, w);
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

  std::printf("\nBest round per side (requests/s; latency p50/p99 ms; server-side CPU ms per request):\n");
  for (std::size_t ci = 0; ci < counts.size(); ++ci) {
    const TBest& b = best[ci];
    std::printf("  N=%-3d server %8.0f (%.2f/%.2f; %.3f)  reference %8.0f (%.2f/%.2f; %.3f)  "
                "ratio %.2fx, CPU ratio %.2fx\n",
                counts[ci], b.Server.Rate(), b.Server.Percentile(0.5), b.Server.Percentile(0.99),
                b.Server.ServerCpuMs(), b.Reference.Rate(), b.Reference.Percentile(0.5),
                b.Reference.Percentile(0.99), b.Reference.ServerCpuMs(),
                b.Reference.Rate() > 0 ? b.Server.Rate() / b.Reference.Rate() : 0.0,
                b.Server.ServerCpuMs() > 0 ? b.Reference.ServerCpuMs() / b.Server.ServerCpuMs() : 0.0);
  }
  std::printf("  resident memory before the server's shut-down: %.1f MiB\n", rssBeforeShutdown);

  bench::TVerdicts v(argv[0]);
  for (std::size_t ci = 0; ci < counts.size(); ++ci) {
    const std::string label = "requests/s, " + std::to_string(counts[ci]) + " clients / reference";
    // Requests per CPU second of the server's side: the inverse of its CPU per request.
    const std::string cpuLabel =
        "requests per server CPU s, " + std::to_string(counts[ci]) + " clients / reference";
    const auto perCpu = [](const TRunResult& r) { return r.ServerCpu > 0 ? r.Requests / r.ServerCpu : 0.0; };
    if (counts[ci] == 64) {
      v.AtLeast(label, best[ci].Server.Rate(), best[ci].Reference.Rate(), 0.8);
      v.AtLeast(cpuLabel, perCpu(best[ci].Server), perCpu(best[ci].Reference), 0.8);
    } else {
      v.Info(label, best[ci].Server.Rate(), best[ci].Reference.Rate());
      v.Info(cpuLabel, perCpu(best[ci].Server), perCpu(best[ci].Reference));
    }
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
