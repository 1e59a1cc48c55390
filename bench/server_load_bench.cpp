// The library server under load: N concurrent clients (1, 8, 64), each a user of its own on its
// own connection per request (the client link, as the client speaks), working as users work over
// a day: about 3.5 reads (GETDBDOC) for each save (SETDBDOC of a body of 16-24 KiB of rich text),
// every read of a node drawn at random from the whole library, 29% of them re-reads of a node the
// client read long before (not just after: by then the server has answered thousands of other
// reads, as minutes of a work group's use bring). Saves go to the client's own nodes (the clients
// share the library's nodes out for their saves, so no save meets another's mark). The library
// holds 10 000 nodes by default, so the kept bodies answer only the reads of the nodes they hold
// (about a third of them), as on a real day. All of it on the real server core with the table
// engine; the library is made by QuillAPI (NEWDBCREATE) and filled through the server's own table layer (its nodes stored as
// ADDNEWTITLE and SETDBDOC store them), which is far quicker than adding them one by one through
// the protocol. Beside it, in the same run and with the same link and frame code on both ends, a
// minimal server that answers every request with the real server's reply to such a request (a
// GETDBDOC's reply captured for each of the bodies the clients save, picked by the node the
// request names; a SETDBDOC's with the size it carried): "the reference", so that the ratio shows what the
// server's own work costs over the link's. The reference keeps nothing: it compresses every reply
// as it sends it (its link's SendReplyParts), and inflates every request, as the server does. The
// server compresses a body once and keeps it packed for the next reads of the same stored value
// (server/core/BodyCache.h), within a budget a server can afford; how many reads that answers
// follows from the workload, which draws reads from the whole library.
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
// better round of each side is judged; beside it the server's last round against its first
// (at 64 clients judged: at least 0.9x the requests per CPU second, as its files age with every
// save). Needs build/bin/QuillAPI.so; writes only to a temporary
// folder, talks only to 127.0.0.1, and stops by itself. --server-only leaves out the warm-up
// and the reference (for a profiler attached to the server's runs); it judges nothing.
//
// --soak runs, after the warm-up, one long run at the largest client count, the clients also
// adding a node now and then (--add-every V: one add per V saves of a client), and judges memory
// by the mean of its last minute beside the mean of its first after the warm-up (the caches that
// the reads spread over each stop at their cap, see the list printed at the start, and the
// warm-up has filled them). Beside it, the same ratio counted from where the allocator's arenas
// settled within the run (two steps of 30 s in a row in which they grew by less than 0.5 MiB).
// Its clients, the warm-up's too, work in a process of their own (forked after the set-up, while
// no request is under way), as a server's clients do: the memory it samples and judges is the
// server's alone, not also the clients' zlib streams, buffers and decoded bodies in the same
// arenas; it prints that process's peak for information. Each minute it prints the mean
// resident memory beside the heap in use, the free memory the allocator holds, the page caches',
// kept bodies' and tree-index models' memory, the arenas and the minute's trims with the CPU they
// took. Every add rebuilds the library's tree index from all its nodes (about a second at 10 000
// nodes), and while the adds go on the process holds tens of MiB more, freed and taken again by
// each rebuild: with --add-every 100000000 (no adds) the reads and saves alone show what the
// caches hold.
//
// --libraries L measures memory per open library: L libraries of N nodes (8 KiB bodies), a few
// users in each (the largest client count spread over them), every user opening its library
// with GETDBTREE and working in it for S x R seconds, then the server left idle for a minute.
// Judged: (resident memory after the idle minute - resident memory before any library was open)
// / L <= 24 MiB. --page-budget-mib M sets the page budget all containers' caches share (0: none,
// each container its own 16 MiB), to show what the budget costs in rate. With --leave-open the program ends there without shutting the server down, so
// that a heap profiler (heaptrack) lists what the open libraries hold as never freed. Then every
// user logs out, and after the next sweep what stays per library is printed with its parts (kept
// bodies, tree-index models, page caches, the engine's database managers), and one library is
// opened again and changed twice, timed; --leave-closed ends the program after those figures, for
// the heap profiler's list of what stays.

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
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
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/Streams.h"
#include "quillapi/QuillAPI.h"
#include "server/core/BodyCache.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/LibraryService.h"
#include "server/core/LibraryTable.h"
#include "server/core/NodeTreeIndex.h"
#include "server/core/QuillServer.h"
#include "server/core/ServerAllocator.h"
#include "server/core/ServerTCPLink.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Bodies as a user's: 16 to 24 KiB of rich text.
constexpr std::size_t kBodyLeast = 16 * 1024;
constexpr std::size_t kBodyMost = 24 * 1024;
// Bodies of the libraries of --libraries (twenty libraries of 10 000 nodes).
constexpr std::size_t kSmallBodySize = 8 * 1024;
// Reads per save, and the share of reads that read again a node the client
// read before, as a day of real use has them.
constexpr double kReadsPerSave = 3.5;
constexpr double kReReadShare = 0.29;
// A re-read takes a node the client read at least this many of its own reads
// before (minutes, at a user's pace): by then the server has answered
// thousands of other reads, as it has when a user comes back to a node.
constexpr std::size_t kReReadDistance = 64;
// The reads a client remembers for its re-reads.
constexpr std::size_t kReadHistory = 1024;
constexpr char kPassword[] = "bench pw";
// Distinct bodies the clients save, in turn.
constexpr unsigned kBodyVariants = 8;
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

// A body as a user writes one: rich text of Chinese (code page 936, written as the editor
// writes it, \'xx for each byte) and Latin words, in paragraphs, with some formatting; the
// characters drawn from the 3 000 most common with a skew, so that it compresses about as a
// user's document does (zlib level 1: about 4x).
std::string UserBody(unsigned seed, std::size_t size) {
  static const char* const kLatin[] = {"the ",   "server ", "library ", "report ", "2024 ",
                                       "Quill ", "page ",   "data ",    "review ", "item "};
  static const char* const kFormat[] = {"\\b ", "\\b0 ", "\\i ", "\\i0 ", "\\fs24 ",
                                        "\\fs21 ", "\\cf1 ", "\\cf0 "};
  std::mt19937 rng(seed);
  std::string body =
      "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil"
      "\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}{\\f1\\fnil\\fcharset0 Arial;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue255;}\r\n\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs21 ";
  body.reserve(size + 64);
  static const char kHex[] = "0123456789abcdef";
  std::geometric_distribution<int> rank(0.004);
  while (body.size() + 16 < size) {
    const unsigned r = rng() % 100;
    if (r < 80) {
      // A character of GB2312's first level, its rank skewed as a text's are.
      const int k = std::min(rank(rng), 3007);
      const int lead = 0xB0 + k / 94, trail = 0xA1 + k % 94;
      for (const int b : {lead, trail}) {
        body += "\\'";
        body += kHex[b >> 4];
        body += kHex[b & 15];
      }
    } else if (r < 94) {
      body += kLatin[rng() % (sizeof kLatin / sizeof *kLatin)];
    } else if (r < 98) {
      body += kFormat[rng() % (sizeof kFormat / sizeof *kFormat)];
    } else {
      body += "\\par\r\n";
    }
  }
  body.resize(size - 3, ' ');
  body += "\r\n}";
  return body;
}

// The size of the seed's body: 16 to 24 KiB.
std::size_t UserBodySize(unsigned seed) {
  return kBodyLeast + (seed * 2654435761u) % (kBodyMost - kBodyLeast + 1);
}

// A body of words drawn from a small list (the --libraries libraries' bodies).
std::string DocumentBody(unsigned seed, std::size_t size) {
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
  std::size_t Next = 0;  // the next node to save: the place goes on from run to run
  // Every node of the user's library, which the user reads at random.
  std::shared_ptr<const std::vector<std::int64_t>> LibraryNodes;
  // The nodes the user read, the latest last (at most kReadHistory), for its re-reads.
  std::vector<std::int64_t> Read;
  std::mt19937 Random;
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
  // As bytes, for a run whose clients work in a process of their own, and back.
  std::string Pack() const {
    std::string out(sizeof count_ + sizeof max_ + kBuckets * sizeof(std::uint32_t), '\0');
    char* at = out.data();
    std::memcpy(at, &count_, sizeof count_);
    std::memcpy(at + sizeof count_, &max_, sizeof max_);
    std::memcpy(at + sizeof count_ + sizeof max_, counts_.data(), kBuckets * sizeof(std::uint32_t));
    return out;
  }
  bool Unpack(std::string_view bytes) {
    if (bytes.size() != sizeof count_ + sizeof max_ + kBuckets * sizeof(std::uint32_t)) return false;
    std::memcpy(&count_, bytes.data(), sizeof count_);
    std::memcpy(&max_, bytes.data() + sizeof count_, sizeof max_);
    std::memcpy(counts_.data(), bytes.data() + sizeof count_ + sizeof max_, kBuckets * sizeof(std::uint32_t));
    return true;
  }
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

// The server's library layer, for the figures of its caches (set once the server runs).
server::TLibraryService* gLibrary = nullptr;

// The kept bodies and the tree-index files' models, in MiB (0 before the server runs).
double BodiesMiB() {
  return gLibrary ? static_cast<double>(gLibrary->Bodies().Bytes()) / (1 << 20) : 0;
}
double IndexModelsMiB() { return static_cast<double>(server::KeptLibraryIndexBytes()) / (1 << 20); }

// The allocator's arenas in use and the memory they took from the system (each arena's current
// size, its trimmed pages included), by malloc_info: arenas are made as threads meet in the heap,
// up to the cap (server/core/ServerAllocator.h), each keeping its top and its free pieces.
struct TArenaFigures {
  int Count = 0;
  double SystemMiB = 0;
};
TArenaFigures ArenaFigures() {
  TArenaFigures out;
  char* text = nullptr;
  std::size_t size = 0;
  FILE* f = ::open_memstream(&text, &size);
  if (!f) return out;
  const bool ok = ::malloc_info(0, f) == 0;
  std::fclose(f);
  const std::string xml(text ? text : "", size);
  std::free(text);
  if (!ok) return out;
  // Each <heap nr="..."> holds one <system type="current" size="..."/>; the totals follow the
  // last heap.
  std::size_t at = 0;
  while ((at = xml.find("<heap nr=", at)) != std::string::npos) {
    const std::size_t end = xml.find("</heap>", at);
    const std::size_t current = xml.find("<system type=\"current\" size=\"", at);
    if (current != std::string::npos && current < end) {
      out.SystemMiB += std::atof(xml.c_str() + current + 29) / (1 << 20);
      ++out.Count;
    }
    at = end == std::string::npos ? xml.size() : end;
  }
  return out;
}

// The arenas' size every 30 s of a soak (the first at its start), for where they settle.
std::vector<double> gArenaSteps;

// The allocator's trims counted up to the last minute's line.
server::TTrimCount gTrimsBefore;

// --soak-dump DIR: each minute's malloc_info and /proc/self/smaps, written as DIR/malloc-N.xml and
// DIR/smaps-N.txt, to see what the arenas' free memory is made of and how much of it is resident.
std::string gSoakDump;

void DumpMinute(std::size_t minute) {
  if (gSoakDump.empty()) return;
  const std::string n = std::to_string(minute);
  if (FILE* f = std::fopen((gSoakDump + "/malloc-" + n + ".xml").c_str(), "w")) {
    ::malloc_info(0, f);
    std::fclose(f);
  }
  std::ifstream in("/proc/self/smaps");
  std::ofstream out(gSoakDump + "/smaps-" + n + ".txt");
  out << in.rdbuf();
}

// Prints one line per whole minute of samples as it completes (a soak runs for many minutes),
// ending with the minute's trims of the allocator and the CPU they took; notes the arenas' size
// every 30 samples.
void PrintMinute(const TRssSamples& samples) {
  if (!samples.empty() && samples.size() % 30 == 0) gArenaSteps.push_back(ArenaFigures().SystemMiB);
  if (samples.empty() || samples.size() % 60 != 0) return;
  const server::TTrimCount trims = server::TrimsSoFar();
  const long minuteTrims = trims.Trims - gTrimsBefore.Trims;
  const double minuteTrimMs = (trims.CpuSeconds - gTrimsBefore.CpuSeconds) * 1e3;
  gTrimsBefore = trims;
  double sum = 0;
  for (std::size_t i = samples.size() - 60; i < samples.size(); ++i) sum += samples[i].second;
  const THeapFigures h = HeapFigures();
  const TArenaFigures a = ArenaFigures();
  // The page caches fill over minutes (a page is kept from its second miss on), up to their
  // capacity and the budget they share.
  std::printf("  minute %3zu: resident %7.1f MiB (mean)  heap in use %7.1f MiB, held free %7.1f MiB, "
              "page caches %5.1f MiB, kept bodies %5.1f MiB, tree-index models %5.1f MiB, "
              "%d arenas of %.1f MiB, %ld trims of %.0f ms CPU in all\n",
              samples.size() / 60, sum / 60, h.InUse, h.HeldFree,
              static_cast<double>(dbengine::PageCacheBytesInUse()) / (1 << 20), BodiesMiB(),
              IndexModelsMiB(), a.Count, a.SystemMiB, minuteTrims, minuteTrimMs);
  std::fflush(stdout);
  DumpMinute(samples.size() / 60);
}

// What the clients send.
struct TWorkload {
  // The base64 text of each body the clients save, in turn, and each body's size.
  std::vector<std::string> Bodies;
  std::vector<std::size_t> BodySizes;
  // Visits of a client between two of its adds; 0: no adds.
  long AddEvery = 0;
};

// N clients (users[0..N-1]) against the port for `seconds`. Each client reads nodes and saves
// its own, as a day of real use has them: kReadsPerSave reads a save, each read a node drawn at
// random from the whole library or, for kReReadShare of them, one the client read long before
// (kReReadDistance of its reads back at least); each save a node of its own, in turn. With adds,
// a client adds a node below the top node after every AddEvery of its saves and saves it in
// turn with the others.
TRunResult Drive(int port, std::vector<TUser>& users, int n, double seconds, const TWorkload& w) {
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
      // Named, so that a profiler tells the clients' samples from the server's.
      ::pthread_setname_np(::pthread_self(), "bench client");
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
      std::uniform_real_distribution<double> unit(0, 1);
      const double saveShare = 1 / (1 + kReadsPerSave);
      long visit = 0;
      while (!stop.load(std::memory_order_relaxed) && lat.Count() + 2 <= kMaxRequestsPerClient) {
        if (unit(u.Random) >= saveShare) {
          std::int64_t tid = 0;
          if (u.Read.size() > kReReadDistance && unit(u.Random) < kReReadShare) {
            tid = u.Read[u.Random() % (u.Read.size() - kReReadDistance)];
          } else {
            const auto& all = *u.LibraryNodes;
            tid = all[u.Random() % all.size()];
          }
          if (u.Read.size() >= kReadHistory) u.Read.erase(u.Read.begin(), u.Read.begin() + kReadHistory / 4);
          u.Read.push_back(tid);
          timed(u.Get.Fill(tid), 1);
          continue;
        }
        ++visit;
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
        const std::size_t b = u.Next % w.Bodies.size();
        timed(u.Set.Fill(tid, w.Bodies[b]), static_cast<int>(w.BodySizes[b]));
      }
      clientCpu[static_cast<std::size_t>(c)] = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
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
std::vector<std::int64_t> FillLibrary(const std::string& path, int nodes, std::size_t smallBodies) {
  auto table = server::EngineLibraryTables()(
      {path, server::kDefaultTablePassword, "bench filler " + path});
  server::TLibraryTable& t = *table;
  t.SetIndex(server::TTableIndex::TID);
  t.Open();
  std::vector<std::string> bodies;
  for (unsigned v = 1000; v < 1064; ++v)
    bodies.push_back(smallBodies ? DocumentBody(v, smallBodies) : UserBody(v, UserBodySize(v)));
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
           int nodes, std::size_t smallBodies, TSetup& out) {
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
  // Filling many libraries takes longer than the server keeps an idle user online (3 minutes):
  // a user it dropped meanwhile logs in again, as the client does, and asks once more.
  const auto call = [&](const Fields& fields) {
    auto reply = setup.Call(fields);
    if (reply["OPNAME"] == "LOGIN" && reply.Code() == server::kNotOnline) {
      const std::string& user = fields[1].second;
      const auto login = setup.Call({{"OPNAME", "LOGIN"}, {"USERNAME", user}, {"Password", kPassword}});
      if (login.Code() > 0) reply = setup.Call(fields);
    }
    return reply;
  };
  server::TrimAllocator();
  out.RssBeforeLibraries = RssMiB();
  double addMs = 0;
  for (int l = 0; l < libraries; ++l) {
    const std::string name = "Bench" + std::to_string(l + 1) + ".QLRY";
    const std::string creator = out.Users[static_cast<std::size_t>(l % users)].Name;
    const auto made = call({{"OPNAME", "NEWDBCREATE"}, {"USERNAME", creator}, {"NEWDBCREATE", name}});
    if (made.Code() <= 0) {
      std::fprintf(stderr, "NEWDBCREATE answered %d\n", made.Code());
      return false;
    }
    // The creator's session holds the library now; it leaves it while the library is filled.
    call({{"OPNAME", "CLOSEDB"}, {"USERNAME", creator}});
    std::vector<std::int64_t> ids = FillLibrary(folder + name, nodes, smallBodies);
    const auto a0 = Clock::now();
    const auto added = call({{"OPNAME", "ADDNEWTITLE"},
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
    call({{"OPNAME", "CLOSEDB"}, {"USERNAME", creator}});
    // This library's users: every libraries-th one from l on; its nodes dealt out among them.
    std::vector<TUser*> own;
    for (int k = l; k < users; k += libraries) own.push_back(&out.Users[static_cast<std::size_t>(k)]);
    for (std::size_t i = 0; i < ids.size() && !own.empty(); ++i) own[i % own.size()]->Nodes.push_back(ids[i]);
    const auto all = std::make_shared<const std::vector<std::int64_t>>(ids);
    for (TUser* u : own) {
      u->Library = name;
      u->LibraryNodes = all;
    }
  }
  for (TUser& u : out.Users) {
    u.Get = TTemplate({{"OPNAME", "GETDBDOC"}, {"USERNAME", u.Name}, {"GETDBDOC", u.Library},
                       {"TID", TTemplate::kTid}});
    u.Set = TTemplate({{"OPNAME", "SETDBDOC"}, {"USERNAME", u.Name}, {"SETDBDOC", u.Library},
                       {"TID", TTemplate::kTid}, {"BINARYSTREAM", TTemplate::kBody}});
    // Opened as the client opens a library: its tree first.
    const auto tree = call({{"OPNAME", "GETDBTREE"}, {"USERNAME", u.Name}, {"GETDBTREE", u.Library}});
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

// The process's peak resident memory (VmHWM) in MiB, and its reset to what it holds now.
double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}
void ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Sends the frame on a connection of its own and reads the reply; the reply's plain bytes,
// nothing when none came.
std::optional<std::string> SendRawFrame(int port, const std::string& frame) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  for (std::size_t sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (got.size() < 4) return std::nullopt;
  platform::TMemoryStream s;
  s.Write(got.data() + 4, static_cast<std::int64_t>(got.size() - 4));
  foundation::DecompressStream(&s);
  return std::string(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
}

// A frame whose envelope announces `plain` bytes: the message's head, then zeros.
std::string BombFrame(const std::string& head, std::size_t plain) {
  std::string message = head;
  message.resize(plain, '\0');
  platform::TMemoryStream s;
  s.Write(message.data(), static_cast<std::int64_t>(message.size()));
  message.clear();
  message.shrink_to_fit();
  foundation::CompressStream(&s);
  const auto n = static_cast<std::uint32_t>(s.Size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  frame.append(s.Memory(), static_cast<std::size_t>(s.Size()));
  return frame;
}

// --bombs N: N frames at once whose envelopes announce the whole limit of zeros, first from
// peers that are not logged in, then in the name of a user who is, while that user reads and
// saves; the process's peak resident memory in each phase beside its memory before. Then N
// such frames in the first user's name while a second user reads (small requests) and saves
// bodies of 20 MB: the second user's slowest answers beside the same requests' answers before
// the bombs, and whether every bomb was answered (inflated and served in its user's line, or
// refused as the server busy).
int RunBombs(server::TQuillServer& srv, int port, TUser& user, TUser& other, const TWorkload& w,
             int bombs, const char* program) {
  const auto limit = static_cast<std::size_t>(foundation::EnvelopeMaxSize());
  const std::string anonymous = BombFrame(std::string(), limit);
  const std::string named = BombFrame(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n  <OPNAME>SETDBDOC</OPNAME>\r\n"
      "  <USERNAME>" + user.Name + "</USERNAME>\r\n  <BINARYSTREAM>",
      limit);
  std::printf("Bomb frames of %zu and %zu bytes, each announcing %zu MiB of zeros\n", anonymous.size(),
              named.size(), limit >> 20);
  struct TPhase {
    const char* Name;
    double Before = 0, Peak = 0, Seconds = 0;
    int Answered = 0, Empty = 0, NotOnline = 0, Busy = 0;
    long UserRequests = 0, UserErrors = 0;
  };
  // What a bomb got: nothing, the empty reply (a request the server cannot take: zeros, or a
  // message that does not parse), LOGIN -16, or -46 (the server busy: its user's line was full).
  const auto count = [](TPhase& ph, const std::optional<std::string>& reply) {
    if (!reply) return;
    ++ph.Answered;
    if (reply->empty()) ++ph.Empty;
    if (reply->find("<RETURNVALUE>-16</RETURNVALUE>") != std::string::npos) ++ph.NotOnline;
    if (reply->find("<RETURNVALUE>-46</RETURNVALUE>") != std::string::npos) ++ph.Busy;
  };
  const auto print = [&](const TPhase& ph) {
    std::printf("  %-36s resident before %7.1f MiB, peak %7.1f MiB (+%.1f); %d of %d bombs answered "
                "(%d empty, %d -16, %d busy -46) in %.1f s; the user's requests %ld, errors %ld\n",
                ph.Name, ph.Before, ph.Peak, ph.Peak - ph.Before, ph.Answered, bombs, ph.Empty,
                ph.NotOnline, ph.Busy, ph.Seconds, ph.UserRequests, ph.UserErrors);
    std::fflush(stdout);
  };
  std::vector<TPhase> phases{{"not logged in"}, {"in an online user's name"}};
  // The user's work alone first, until the caches it fills (kept bodies and frames, pages) are
  // at their caps: the phases then show what the bombs add.
  TClient client(port);
  const auto work = [&](std::size_t k, TPhase* ph) {
    const std::int64_t tid = user.Nodes[k % user.Nodes.size()];
    const auto read = client.Send(user.Get.Fill(tid));
    const std::size_t b = k % w.Bodies.size();
    const auto saved = client.Send(user.Set.Fill(tid, w.Bodies[b]));
    if (ph) {
      ph->UserRequests += 2;
      ph->UserErrors += (read.value_or(0) != 1) + (saved.value_or(0) != static_cast<int>(w.BodySizes[b]));
    }
  };
  std::size_t visits = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) work(visits++, nullptr);
  // One phase: the bombs of `frame` sent at once while `meanwhile` works on until it sees none
  // left unanswered; the memory before (once the allocator gave back what it could) and at peak.
  const auto bombsAtOnce = [&](TPhase& ph, const std::string& frame,
                               const std::function<void(const std::atomic<int>& left)>& meanwhile) {
    server::TrimAllocator();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ph.Before = RssMiB();
    ResetPeakRss();
    const auto t0 = Clock::now();
    std::atomic<int> left{bombs};
    std::mutex countMutex;
    std::vector<std::thread> threads;
    for (int b = 0; b < bombs; ++b)
      threads.emplace_back([&] {
        const auto reply = SendRawFrame(port, frame);
        {
          std::lock_guard<std::mutex> lock(countMutex);
          count(ph, reply);
        }
        --left;
      });
    meanwhile(left);
    for (auto& t : threads) t.join();
    ph.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ph.Peak = PeakRssMiB();
  };
  for (std::size_t p = 0; p < phases.size(); ++p) {
    TPhase& ph = phases[p];
    // The user works meanwhile: reads and saves of its own nodes.
    bombsAtOnce(ph, p == 0 ? anonymous : named, [&](const std::atomic<int>& left) {
      while (left.load() > 0) work(visits++, &ph);
    });
    print(ph);
  }

  // A second user beside the bombs in the first one's name: reads of its own nodes (small
  // requests), saves of a 300 KiB body and of a 20 MB one (large requests, which pass the gate
  // and the budget's line of their user), each timed, before the bombs (the reference) and while
  // they come.
  constexpr std::size_t kMidBody = 300u << 10;
  constexpr std::size_t kLargeBody = 20u << 20;
  const std::string midXml = other.Set.Fill(other.Nodes[1], platform::Base64Encode(UserBody(78, kMidBody)));
  const std::string largeXml = other.Set.Fill(other.Nodes[0], platform::Base64Encode(UserBody(77, kLargeBody)));
  TClient second(port);
  struct TSecond {
    TLatencies Small, Mid, Large;
    long Errors = 0;
  };
  const auto secondWork = [&](TSecond& s, std::size_t k) {
    const auto timed = [&](TLatencies& lat, const std::string& xml, int expected) {
      const auto t0 = Clock::now();
      const auto code = second.Send(xml);
      lat.Add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      s.Errors += code.value_or(0) != expected;
    };
    timed(s.Small, other.Get.Fill(other.Nodes[2 + k % (other.Nodes.size() - 2)]), 1);
    timed(s.Mid, midXml, static_cast<int>(kMidBody));
    timed(s.Small, other.Get.Fill(other.Nodes[2 + (k + 7) % (other.Nodes.size() - 2)]), 1);
    timed(s.Large, largeXml, static_cast<int>(kLargeBody));
  };
  constexpr std::size_t kLeastRounds = 3;
  TSecond alone, beside;
  for (std::size_t k = 0; k < kLeastRounds; ++k) secondWork(alone, k);
  TPhase ph{"in one user's name, another beside"};
  bombsAtOnce(ph, named, [&](const std::atomic<int>& left) {
    for (std::size_t k = 0; left.load() > 0 || k < kLeastRounds; ++k) secondWork(beside, k);
  });
  ph.UserRequests = beside.Small.Count() + beside.Mid.Count() + beside.Large.Count();
  ph.UserErrors = beside.Errors;
  print(ph);
  std::printf("  the second user's answers, alone / beside %d bombs in %s's name:\n", bombs, user.Name.c_str());
  const auto row = [](const char* what, const TLatencies& a, const TLatencies& b) {
    std::printf("    %-24s %3ld / %3ld requests, slowest %8.1f / %8.1f ms, p50 %8.1f / %8.1f ms\n", what,
                a.Count(), b.Count(), a.Max(), b.Max(), a.Percentile(0.5), b.Percentile(0.5));
  };
  row("small (GETDBDOC)", alone.Small, beside.Small);
  row("300 KiB save (SETDBDOC)", alone.Mid, beside.Mid);
  row("20 MB save (SETDBDOC)", alone.Large, beside.Large);
  std::printf("    errors                   %ld / %ld\n", alone.Errors, beside.Errors);
  std::printf("  the request link's inflation budget: at most %.1f MiB held at once\n",
              static_cast<double>(srv.RequestLink().Budget().Peak()) / (1 << 20));
  std::fflush(stdout);
  srv.Shutdown();
  bench::TVerdicts v(program);
  const double limitMiB = static_cast<double>(limit) / (1 << 20);
  // Not logged in: nothing of the bombs is inflated.
  v.AtMost("bombs before a login: peak RSS growth MiB / 64 MiB", phases[0].Peak - phases[0].Before, 64, 1.0);
  // Logged in: one inflation at a time (its buffer, parsed where it lies), not N.
  v.AtMost("bombs of an online user: peak RSS growth / (limit + 64 MiB)",
           phases[1].Peak - phases[1].Before, limitMiB + 64, 1.0);
  v.Info("bombs beside a 20 MB saver: peak RSS growth / (limit + 64 MiB)", ph.Peak - ph.Before, limitMiB + 64);
  // Another user's requests do not wait for the bombs in the first one's name.
  v.AtMost("second user beside bombs: slowest small answer ms / 5000 ms", beside.Small.Max(), 5000, 1.0);
  v.AtMost("second user beside bombs: slowest 300 KiB save ms / 5000 ms", beside.Mid.Max(), 5000, 1.0);
  v.AtMost("second user beside bombs: slowest 20 MB save ms / 5000 ms", beside.Large.Max(), 5000, 1.0);
  v.Info("second user: slowest 20 MB save beside bombs / alone", beside.Large.Max(), alone.Large.Max());
  long errors = alone.Errors + beside.Errors + (bombs - ph.Answered);
  for (const TPhase& p : phases) errors += p.UserErrors + (bombs - p.Answered);
  v.AtMost("(users' errors + bombs unanswered + 1) / 1", static_cast<double>(errors + 1), 1.0, 1.0);
  v.Print();
  const double slowest = std::max({beside.Small.Max(), beside.Mid.Max(), beside.Large.Max()});
  return errors == 0 && slowest <= 5000 ? 0 : 1;
}

// Warm-up: every session opened, every node opened once (so the engine's caches hold what a
// server that has been up a while holds), and the allocator's arenas grown to what the busiest
// run needs.
void WarmUp(int port, int referencePort, std::vector<TUser>& users, int most, double seconds,
            const TWorkload& w) {
  for (int pass = 0; pass < 30; ++pass) {
    Drive(port, users, most, 2.0, w);
    bool all = true;
    for (int c = 0; c < most; ++c)
      all = all && users[static_cast<std::size_t>(c)].Next >= users[static_cast<std::size_t>(c)].Nodes.size();
    if (all && pass >= 3) break;
  }
  Drive(referencePort, users, most, std::min(seconds, 1.0), w);
}

void PrintWarmUp(double seconds) {
  const THeapFigures h = HeapFigures();
  const TArenaFigures a = ArenaFigures();
  std::printf("Warm-up: %.0f s (every node saved once, most read); resident %.1f MiB, heap in use "
              "%.1f MiB, held free %.1f MiB, %d arenas of %.1f MiB\n",
              seconds, RssMiB(), h.InUse, h.HeldFree, a.Count, a.SystemMiB);
  std::fflush(stdout);
}

// A figure of /proc/self/status or /proc/self/smaps_rollup in MiB (the sum of every line that
// starts with one of the names); 0 when none is there.
double ProcMiB(const char* file, std::initializer_list<std::string_view> names) {
  std::ifstream in(file);
  double kib = 0;
  for (std::string line; std::getline(in, line);)
    for (const std::string_view name : names)
      if (line.rfind(name, 0) == 0) kib += std::atof(line.c_str() + name.size());
  return kib / 1024;
}

// What the soak's clients' process sends back at its end, ahead of its latencies.
struct TClientReport {
  double Seconds = 0, ClientCpu = 0;
  long Errors = 0;
  // Its resident memory at the fork (the server's pages, shared until either side writes them),
  // its peak, and the memory of its own (private) at the end, in MiB.
  double ForkMiB = 0, PeakMiB = 0, PrivateMiB = 0;
};

// Reads `size` bytes by the deadline; false on the end of the pipe, an error or the deadline.
bool ReadFully(int fd, void* into, std::size_t size, Clock::time_point deadline) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, at, size);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n > 0) at += n, size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const void* from, std::size_t size) {
  const auto* at = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n, size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The soak's clients in a process of their own: a server does not host its clients, and their
// zlib streams, buffers and decoded bodies, in the same arenas as the server's, moved the
// resident memory the soak judges by. The child is forked while no request is under way (the
// server idle after the set-up) and runs only client code on sockets of its own: the warm-up,
// then, when the server's process has noted where it starts, the soak's run; it sends its figures
// through the pipe and ends with _exit, so that nothing of the server (its objects, the temporary
// folder) is touched there. Answers the exit code of the child's side: 0, or 3 when it failed.
int RunClientsApart(int toParent, int fromParent, int port, int referencePort, std::vector<TUser>& users,
                    int most, double seconds, const TWorkload& w, const TWorkload& soak, double total) {
  try {
    const double forkMiB = RssMiB();
    WarmUp(port, referencePort, users, most, seconds, w);
    const char warm = 'W';
    char go = 0;
    if (!WriteFully(toParent, &warm, 1) ||
        !ReadFully(fromParent, &go, 1, Clock::now() + std::chrono::minutes(10)) || go != 'G')
      return 3;
    const TRunResult r = Drive(port, users, most, total, soak);
    TClientReport report;
    report.Seconds = r.Seconds;
    report.ClientCpu = r.ClientCpu;
    report.Errors = r.Errors;
    report.ForkMiB = forkMiB;
    report.PeakMiB = ProcMiB("/proc/self/status", {"VmHWM:"});
    report.PrivateMiB = ProcMiB("/proc/self/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
    const std::string latencies = r.Latencies.Pack();
    const bool sent = WriteFully(toParent, &report, sizeof report) &&
                      WriteFully(toParent, latencies.data(), latencies.size());
    return sent ? 0 : 3;
  } catch (...) {
    return 3;
  }
}

// The soak: after the warm-up, one long run at the largest count, with adds; memory of its last
// minute beside its first. Its clients work in a child process; this process, which holds only
// the server (and the idle reference), samples its own resident memory once a second.
int RunSoak(server::TQuillServer& srv, server::TServerTCPLink& reference, int port,
            std::vector<TUser>& users, int most, double seconds, const TWorkload& w, double soakMinutes,
            long addEvery, bool leaveOpen, const char* program) {
  const double total = soakMinutes * 60;
  TWorkload soak = w;
  soak.AddEvery = addEvery;
  int toParent[2], toChild[2];
  if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
  // Nothing buffered may be printed twice, by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const auto w0 = Clock::now();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    // The clients end with this process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(3);
    // Every descriptor of the server (its listening socket, its polling sets) closed here, so
    // that only the server's own process holds them; the two pipe ends stay.
    const int a = std::min(toParent[1], toChild[0]), b = std::max(toParent[1], toChild[0]);
    for (int fd = 3; fd < a; ++fd) ::close(fd);
    ::close_range(static_cast<unsigned>(a) + 1, static_cast<unsigned>(b) - 1, 0);
    ::close_range(static_cast<unsigned>(b) + 1, ~0u, 0);
    ::_exit(RunClientsApart(toParent[1], toChild[0], port, reference.Port(), users, most, seconds, w,
                            soak, total));
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  const int fromChild = toParent[0], toClients = toChild[1];
  bool reaped = false;
  int status = 0;
  // The clients' process must not leave this one waiting: every read has a deadline, and a child
  // that misses it is killed.
  const auto fail = [&](const char* what) {
    if (!reaped) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      reaped = true;
    }
    std::fprintf(stderr, "The soak failed: the clients' process (pid %d) %s (%s %d).\n",
                 static_cast<int>(child), what, WIFSIGNALED(status) ? "signal" : "exit status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    ::close(fromChild);
    ::close(toClients);
    reference.Stop();
    srv.Shutdown();
    return 1;
  };
  char warm = 0;
  if (!ReadFully(fromChild, &warm, 1, w0 + std::chrono::minutes(10)) || warm != 'W')
    return fail("ended or did not finish the warm-up within ten minutes");
  PrintWarmUp(std::chrono::duration<double>(Clock::now() - w0).count());

  std::printf("\nSoak: %d clients for %.1f minutes, a node added per client every %ld visits ...\n",
              most, soakMinutes, addEvery);
  std::fflush(stdout);
  TRssSamples samples;
  // The warm-up ends with the reference's pass, whose freed buffers the server's next regular
  // trim gives back anywhere in the soak's first half minute: up to 40 MiB more for part of
  // the first minute, which moved its mean by up to 10 MiB from run to run. Given back now,
  // the first minute holds what the server itself holds.
  server::TrimAllocator();
  gArenaSteps.assign(1, ArenaFigures().SystemMiB);
  gTrimsBefore = server::TrimsSoFar();
  TRunResult r;
  r.RssStart = RssMiB();
  const double processCpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double ownCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  const char go = 'G';
  if (!WriteFully(toClients, &go, 1)) return fail("ended before the soak");
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(total));
  // The last sample falls on the end itself, so that the last minute has its sixty and its line.
  for (auto next = start + std::chrono::seconds(1); next <= end; next += std::chrono::seconds(1)) {
    std::this_thread::sleep_until(next);
    samples.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), RssMiB());
    PrintMinute(samples);
    if (::waitpid(child, &status, WNOHANG) == child) {
      reaped = true;
      return fail("ended in the middle of the soak");
    }
  }
  // The clients stop after the request each has under way (an add takes about a second).
  TClientReport report;
  std::string latencies = TLatencies().Pack();
  if (!ReadFully(fromChild, &report, sizeof report, end + std::chrono::minutes(2)) ||
      !ReadFully(fromChild, latencies.data(), latencies.size(), end + std::chrono::minutes(2)) ||
      !r.Latencies.Unpack(latencies))
    return fail("sent no figures within two minutes of the soak's end");
  ::waitpid(child, &status, 0);
  reaped = true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("did not end cleanly");
  ::close(fromChild);
  ::close(toClients);
  r.RssEnd = RssMiB();
  r.Seconds = report.Seconds;
  r.Errors = report.Errors;
  r.Requests = r.Latencies.Count();
  r.ClientCpu = report.ClientCpu;
  // All of this process's CPU is the server's now, but for the sampling thread's own.
  r.ServerCpu = std::max(0.0, CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpu0 -
                                  (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ownCpu0));
  reference.Stop();
  PrintHeader();
  PrintRow("server", most, 1, r, true);
  std::printf("The clients ran in a process of their own (pid %d): its peak resident %.1f MiB (%.1f MiB "
              "of it the server's pages it shared from the fork), its own memory at the end %.1f MiB\n",
              static_cast<int>(child), report.PeakMiB, report.ForkMiB, report.PrivateMiB);
  std::printf("\nResident memory, mean per minute (MiB):");
  for (double m = 0; m + 1 <= soakMinutes + 1e-9; ++m)
    std::printf(" %.1f", MeanRss(samples, m * 60, (m + 1) * 60));
  std::printf("\n");
  if (leaveOpen) {
    std::fflush(stdout);
    ::_exit(0);
  }
  srv.Shutdown();
  // Where the arenas settled: the end of the first two steps of 30 s in a row in which they
  // grew by less than 0.5 MiB each; the ratio from there is shown beside the judged one, which
  // counts from the first minute after the warm-up.
  double settled = -1;
  for (std::size_t k = 2; k < gArenaSteps.size() && settled < 0; ++k)
    if (gArenaSteps[k] - gArenaSteps[k - 1] < 0.5 && gArenaSteps[k - 1] - gArenaSteps[k - 2] < 0.5)
      settled = 30.0 * static_cast<double>(k);
  std::printf("Arenas every 30 s (MiB):");
  for (const double a : gArenaSteps) std::printf(" %.1f", a);
  std::printf("\n");
  bench::TVerdicts v(program);
  v.AtMost("soak RSS last minute / first minute after the warm-up",
           MeanRss(samples, total - 60, total + 1), MeanRss(samples, 0, 60), 1.05);
  if (settled >= 0 && settled + 60 <= total - 60)
    v.Info("soak RSS last minute / first minute once the arenas settled (" +
               std::to_string(static_cast<int>(settled)) + " s in)",
           MeanRss(samples, total - 60, total + 1), MeanRss(samples, settled, settled + 60));
  else
    std::printf("The arenas did not settle with a minute to spare before the last.\n");
  v.AtMost("soak (errors + 1) / 1", static_cast<double>(r.Errors + 1), 1.0, 1.0);
  v.Print();
  if (r.Errors != 0)
    std::fprintf(stderr, "The soak failed: the clients met %ld errors.\n", r.Errors);
  return r.Errors == 0 ? 0 : 1;
}

const char kAbout[] =
    "server_load_bench: N concurrent clients (1, 8, 64) working as users work over a day - about\n"
    "3.5 reads (GETDBDOC) of nodes drawn from the whole library, 29% of them re-reads of a node\n"
    "read at least 64 reads before, for each save (SETDBDOC) of a body of 16-24 KiB of rich text\n"
    "- on a library of 10 000 nodes, on the real server core and engine, beside a minimal server\n"
    "with the same link that answers every request with the real server's captured reply,\n"
    "compressed anew for each reply. Prints requests/s, latency percentiles, the server side's\n"
    "and the clients' CPU per request, and resident memory. Goals at 64 clients: rate and\n"
    "requests per server CPU second >= 0.8x the reference's, no error, memory flat. Flags:\n"
    "--seconds S (3), --rounds R (2), --clients 1,8,64, --nodes N (10000), --server-only (no\n"
    "reference, no verdicts: for a profiler; the clients' threads are named \"bench client\").\n"
    "About two minutes.\n"
    "--soak MINUTES (at least 3) runs instead a soak of that many minutes at the largest client\n"
    "count after the warm-up, the clients also adding a node now and then, sampling resident\n"
    "memory every second and printing each minute's mean beside the heap in use and the free\n"
    "memory the allocator holds; its goals: no error and the last minute's mean memory <= 1.05x\n"
    "the first minute's after the warm-up; beside it the ratio counted from the minute after the\n"
    "allocator's arenas grew by less than 0.5 MiB in each of two steps of 30 s. Its clients (the\n"
    "warm-up's too) work in a process of their own, so that the memory judged is the server's.\n"
    "--add-every V: a client adds a node every V visits (default 2000).\n"
    "--soak-dump DIR writes each minute's malloc_info and /proc/self/smaps into DIR.\n"
    "--libraries L measures instead memory per open library: L libraries of N nodes (8 KiB\n"
    "bodies), the largest client count spread over them, a load of S x R seconds over all of them,\n"
    "a minute idle; goal: (memory after - memory before any library was open) / L <= 24 MiB.\n"
    "Then every user logs out: what stays per library after the next sweep, and a library opened\n"
    "again (--leave-closed ends there, for a heap profiler).\n"
    "--page-budget-mib M: the page memory all containers' caches share (default 32; 0: none).\n"
    "--bombs N sends instead N frames at once whose envelopes announce the whole limit (256 MiB)\n"
    "of zeros, first before any login, then in an online user's name, while that user reads and\n"
    "saves, and prints the peak resident memory of each phase (library of --nodes, 1000 here);\n"
    "then N more in that user's name while a second user reads and saves 20 MB bodies: goals,\n"
    "each of the second user's answers within 5 s and every bomb answered (N = 32 as measured).\n"
    "The allocator is set up as QuillSvr sets it up (its arenas capped).\n";

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int rounds = 2;
  std::vector<int> counts{1, 8, 64};
  bool serverOnly = false;
  bool leaveOpen = false;
  bool leaveClosed = false;
  double soakMinutes = 0;
  int nodes = 10000;
  int libraries = 0;
  int bombs = 0;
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
    if (a == "--leave-closed") {
      leaveClosed = true;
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
    else if (a == "--bombs") {
      bombs = std::max(1, std::atoi(argv[++i]));
      counts = {2};
      nodes = std::min(nodes, 1000);
    }
    else if (a == "--soak-dump")
      gSoakDump = argv[++i];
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
  gLibrary = srv.Library();
  PrintCaps();

  const std::size_t smallBodies = libraries > 0 ? kSmallBodySize : 0;
  TWorkload w;
  for (unsigned v = 0; v < kBodyVariants; ++v) {
    const std::string body = smallBodies ? DocumentBody(v, smallBodies) : UserBody(v, UserBodySize(v));
    w.Bodies.push_back(platform::Base64Encode(body));
    w.BodySizes.push_back(body.size());
  }
  if (smallBodies)
    std::printf("Setting up %d users and %d libraries of %d nodes with %zu KiB bodies ...\n", most,
                libraries, nodes, smallBodies / 1024);
  else
    std::printf("Setting up %d users and a library of %d nodes with bodies of %zu-%zu KiB ...\n",
                most, nodes, kBodyLeast / 1024, kBodyMost / 1024);
  std::fflush(stdout);
  TSetup setup;
  if (!SetUp(srv, port, folder, most, std::max(libraries, 1), nodes, smallBodies, setup)) return 1;
  std::vector<TUser>& users = setup.Users;
  for (std::size_t k = 0; k < users.size(); ++k) users[k].Random.seed(static_cast<unsigned>(k + 1));
  if (bombs > 0) return RunBombs(srv, port, users[0], users[1], w, bombs, argv[0]);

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
                "idle (heap in use %.1f MiB, held free %.1f MiB, page caches %.1f MiB, kept bodies "
                "%.1f MiB, tree-index models %.1f MiB): %.1f MiB per open library\n",
                setup.RssBeforeLibraries, idleEnd, libraries, h.InUse, h.HeldFree,
                static_cast<double>(dbengine::PageCacheBytesInUse()) / (1 << 20), BodiesMiB(),
                IndexModelsMiB(), perLibrary);
    // For a heap profiler: what the open libraries hold shows as never freed.
    if (leaveOpen) {
      std::fflush(stdout);
      ::_exit(0);
    }
    // Every user logs out: what the server keeps for libraries nobody has open.
    {
      TClient bye(port);
      for (const TUser& u : users) bye.Call({{"OPNAME", "LOGOUT"}, {"USERNAME", u.Name}});
    }
    // The server lets go of what it kept for them at its next sweep of the online users (every
    // 30 seconds).
    std::this_thread::sleep_for(std::chrono::seconds(35));
    server::TrimAllocator();
    const double afterLogout = RssMiB();
    const THeapFigures hl = HeapFigures();
    const double keptPerLibrary = (afterLogout - setup.RssBeforeLibraries) / libraries;
    std::printf("After every user logged out: %.1f MiB (heap in use %.1f MiB, held free %.1f MiB, page "
                "caches %.1f MiB, kept bodies %.1f MiB, tree-index models %.1f MiB, engine "
                "database managers %d): %.2f MiB per library nobody has open\n",
                afterLogout, hl.InUse, hl.HeldFree,
                static_cast<double>(dbengine::PageCacheBytesInUse()) / (1 << 20), BodiesMiB(),
                IndexModelsMiB(), dbengine::vzDatabaseManagerCount(), keptPerLibrary);
    // What letting go costs the next opening: a user opens a library nobody had open and adds a
    // node (its tree-index file rendered and compressed whole again), then adds another.
    {
      TClient again(port);
      const TUser& u = users[0];
      again.Call({{"OPNAME", "LOGIN"}, {"USERNAME", u.Name}, {"Password", kPassword}});
      const auto timed = [&](const Fields& fields, int& code) {
        const auto t0 = Clock::now();
        code = again.Call(fields).Code();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      };
      const Fields add{{"OPNAME", "ADDNEWTITLE"},
                       {"USERNAME", u.Name},
                       {"ADDNEWTITLE", u.Library},
                       {"PID", "1"},
                       {"TITLE", platform::Base64Encode("after the sweep")}};
      int tree = 0, first = 0, second = 0;
      const double treeMs =
          timed({{"OPNAME", "GETDBTREE"}, {"USERNAME", u.Name}, {"GETDBTREE", u.Library}}, tree);
      const double firstMs = timed(add, first);
      const double secondMs = timed(add, second);
      std::printf("Opened again: GETDBTREE %.0f ms (answered %d), the first ADDNEWTITLE %.0f ms (%d), "
                  "the next %.0f ms (%d)\n",
                  treeMs, tree, firstMs, first, secondMs, second);
      again.Call({{"OPNAME", "LOGOUT"}, {"USERNAME", u.Name}});
    }
    // For a heap profiler: what is kept for libraries nobody has open shows as never freed.
    if (leaveClosed) {
      std::fflush(stdout);
      ::_exit(0);
    }
    srv.Shutdown();
    bench::TVerdicts v(argv[0]);
    v.AtMost("resident MiB per open library (after a minute idle) / 1 MiB", perLibrary, 1.0, 24.0);
    v.Info("resident MiB per library after every user logged out / 1 MiB", keptPerLibrary, 1.0);
    v.AtMost("(errors + 1) / 1", static_cast<double>(r.Errors + 1), 1.0, 1.0);
    v.Print();
    return r.Errors == 0 ? 0 : 1;
  }

  // The reference answers each request with the real server's reply to it, captured here: a
  // read's reply for each of the bodies the clients save, so that its replies carry bodies of
  // the sizes the server's replies carry (16 to 24 KiB), not always one of them.
  std::string setReply;
  std::vector<std::string> getReplies(w.Bodies.size());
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
    for (std::size_t b = 0; b < w.Bodies.size(); ++b) {
      if (!capture(u.Set.Fill(tid, w.Bodies[b]), setReply) || !capture(u.Get.Fill(tid), getReplies[b])) {
        std::fprintf(stderr, "no reply to capture\n");
        return 1;
      }
    }
  }
  // The save's reply around its RETURNVALUE.
  const std::size_t code = setReply.find("<RETURNVALUE>") + 13;
  const std::string setHead = setReply.substr(0, code);
  const std::string setTail = setReply.substr(setReply.find('<', code));
  server::TServerTCPLink reference(
      "127.0.0.1", 0, [&](platform::TMemoryStream& request, server::TLinkConnection& conn) {
        // The operation's name stands near the start of the message.
        const std::size_t head = static_cast<std::size_t>(std::min<std::int64_t>(request.Size(), 256));
        const std::string start(request.Memory() ? request.Memory() : "", head);
        if (start.find("SETDBDOC") == std::string::npos) {
          // The body of the node the request names: the clients' saves leave each node one of
          // the bodies, so the sizes come out as often as on the server.
          const std::size_t at = start.find("<TID>");
          const unsigned long long tid = at == std::string::npos ? 0 : std::strtoull(start.c_str() + at + 5, nullptr, 10);
          const std::string_view whole(getReplies[tid % getReplies.size()]);
          conn.SendReplyParts({&whole, 1});
          return;
        }
        // A save is answered with the size of the body it carried, as the server answers.
        const std::string_view message(request.Memory(), static_cast<std::size_t>(request.Size()));
        const std::size_t from = message.find("<BINARYSTREAM>");
        const std::size_t to = message.find("</BINARYSTREAM>", from);
        std::size_t size = 0;
        if (from != std::string_view::npos && to != std::string_view::npos) {
          // Six bits for each base64 digit; line breaks and padding carry none.
          std::size_t digits = 0;
          for (const char ch : message.substr(from + 14, to - from - 14))
            digits += std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/';
          size = digits * 6 / 8;
        }
        const std::string reply = setHead + std::to_string(size) + setTail;
        const std::string_view whole(reply);
        conn.SendReplyParts({&whole, 1});
      });
  if (!reference.Start()) {
    std::fprintf(stderr, "the reference did not start: %s\n", reference.LastError().c_str());
    return 1;
  }
  std::size_t getLeast = SIZE_MAX, getMost = 0, getTotal = 0;
  for (const std::string& r : getReplies) {
    getLeast = std::min(getLeast, r.size());
    getMost = std::max(getMost, r.size());
    getTotal += r.size();
  }
  std::printf("Reply sizes: GETDBDOC %zu-%zu bytes (mean %zu), SETDBDOC %zu bytes (plain XML, before the "
              "envelope)\n",
              getLeast, getMost, getTotal / getReplies.size(), setReply.size());
  std::fflush(stdout);

  if (serverOnly) {
    PrintHeader();
    for (const int n : counts) PrintRow("server", n, 1, Drive(port, users, n, seconds, w), true);
    reference.Stop();
    srv.Shutdown();
    return 0;
  }
  if (soakMinutes > 0)
    return RunSoak(srv, reference, port, users, most, seconds, w, soakMinutes, addEvery, leaveOpen, argv[0]);
  {
    const auto w0 = Clock::now();
    WarmUp(port, reference.Port(), users, most, seconds, w);
    PrintWarmUp(std::chrono::duration<double>(Clock::now() - w0).count());
  }

  PrintHeader();
  struct TBest {
    TRunResult Server, Reference;
    // The server's first and last rounds: the best round alone hides a side that slows down
    // as its files age.
    TRunResult FirstServer, LastServer;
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
        if (isServer) {
          if (round == 1) best[ci].FirstServer = r;
          best[ci].LastServer = r;
        }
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
  if (rounds > 1) {
    std::printf("\nServer's last round against its first (requests/s; server-side CPU ms per request):\n");
    for (std::size_t ci = 0; ci < counts.size(); ++ci) {
      const TBest& b = best[ci];
      std::printf("  N=%-3d first %8.0f (%.3f)  last %8.0f (%.3f)  rate last/first %.2fx, CPU per "
                  "request first/last %.2fx\n",
                  counts[ci], b.FirstServer.Rate(), b.FirstServer.ServerCpuMs(), b.LastServer.Rate(),
                  b.LastServer.ServerCpuMs(),
                  b.FirstServer.Rate() > 0 ? b.LastServer.Rate() / b.FirstServer.Rate() : 0.0,
                  b.LastServer.ServerCpuMs() > 0
                      ? b.FirstServer.ServerCpuMs() / b.LastServer.ServerCpuMs()
                      : 0.0);
    }
  }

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
      if (rounds > 1) {
        // Judged by CPU, which the machine's other load moves far less than the rate.
        v.AtLeast("server's requests per CPU s, 64 clients, last round / first round",
                  perCpu(best[ci].LastServer), perCpu(best[ci].FirstServer), 0.9);
        v.Info("server's requests/s, 64 clients, last round / first round", best[ci].LastServer.Rate(),
               best[ci].FirstServer.Rate());
      }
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
