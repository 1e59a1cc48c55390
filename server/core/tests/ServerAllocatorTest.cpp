// The allocator's arena cap: threads that allocate at the same time share the
// capped arenas instead of each getting one of its own. Each case runs in a
// fresh child process (glibc fixes its arena limit once, per process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "server/core/ServerAllocator.h"
#include "server/core/ServerTCPLink.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {
namespace {

// The arenas (heaps) the allocator has, as malloc_info lists them.
int ArenaCount() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (!out) return -1;
  ::malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int count = 0;
  for (std::size_t at = info.find("<heap nr="); at != std::string::npos;
       at = info.find("<heap nr=", at + 1))
    ++count;
  return count;
}

// Sixteen threads, each holding a block of 64 KiB until every one has its
// own; then exits 0 when the process has at most `most` arenas, else 1,
// telling the count on stderr.
[[noreturn]] void AllocateTogetherAndExit(int most) {
  constexpr int kThreads = 16;
  std::latch allocated(kThreads);
  // Kept here and freed at the end, so that the compiler cannot leave the
  // allocations out.
  std::vector<void*> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      blocks[static_cast<std::size_t>(i)] = std::malloc(64 * 1024);
      allocated.arrive_and_wait();
    });
  for (auto& t : threads) t.join();
  const int arenas = ArenaCount();
  for (void* block : blocks) std::free(block);
  std::fprintf(stderr, "arenas: %d\n", arenas);
  std::_Exit(arenas >= 1 && arenas <= most ? 0 : 1);
}

class ServerAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator has no arenas";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ServerAllocatorTest, ThreadsShareTheCappedArenas) {
  EXPECT_EXIT(
      {
        if (!LimitAllocatorArenas(2)) std::_Exit(2);
        AllocateTogetherAndExit(2);
      },
      ::testing::ExitedWithCode(0), "arenas: [12]\n");
}

// The same threads without the cap: each gets an arena of its own (so the
// case above shows the cap, not a load too small to need arenas).
TEST_F(ServerAllocatorTest, WithoutTheCapEachThreadGetsAnArena) {
  EXPECT_EXIT(AllocateTogetherAndExit(2), ::testing::ExitedWithCode(1), "arenas: ");
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Barrages of oversized requests on a link, from eight clients at once: frames
// of 12 MiB that are no envelope, and envelopes that inflate to 12 MiB. Exits
// 0 when, after the last barrage, the process holds at most 64 MiB more than
// before the first; else 1. Tells both figures on stderr.
[[noreturn]] void BarragesAndExit() {
  if (!LimitAllocatorArenas()) std::_Exit(2);
  TServerTCPLink link("127.0.0.1", 0, [](platform::TMemoryStream& s, TLinkConnection& c) {
    // What a handler does with a request: a copy of it, then a short reply.
    std::string copy(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
    platform::TMemoryStream reply;
    reply.Write(copy.data(), std::min<std::int64_t>(16, static_cast<std::int64_t>(copy.size())));
    c.SendReply(reply);
  });
  if (!link.Start()) std::_Exit(3);
  // The clients' own bytes are made before the first figure and kept.
  constexpr std::size_t kBig = 12u << 20;
  const std::string garbage = Frame(std::string(kBig, 'g'));
  const std::string inflating = Frame(Envelope(std::string(kBig, 'e')));
  RawExchange(link.Port(), Frame(Envelope("warm")));
  const double before = ResidentMiB();
  for (int barrage = 0; barrage < 2; ++barrage) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
      clients.emplace_back([&, i] { RawExchange(link.Port(), i % 2 ? garbage : inflating); });
    for (auto& t : clients) t.join();
  }
  // The burst is over: the link gives the memory back within a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const double after = ResidentMiB();
  link.Stop();
  std::fprintf(stderr, "resident before %.1f MiB, after %.1f MiB\n", before, after);
  std::_Exit(after - before <= 64 ? 0 : 1);
}

TEST_F(ServerAllocatorTest, OversizedRequestsGiveTheirMemoryBack) {
  EXPECT_EXIT(BarragesAndExit(), ::testing::ExitedWithCode(0), "resident before");
}

// The same, read without the heap: a buffer allocated here would land at the
// top of the arena and hold the freed blocks below it.
double ResidentMiBWithoutTheHeap() {
  char text[64] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  long pages = 0, resident = 0;
  if (n <= 0 || std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return -1;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A thread touches blocks of 512 KiB (below the size mapped on its own) up to
// `total`, frees them, and exits 0 when the process's resident memory fell by
// at least `leastDrop` and at most `mostDrop` MiB; else 1, telling the figures.
[[noreturn]] void FreeAndExit(std::size_t total, double leastDrop, double mostDrop) {
  if (!LimitAllocatorArenas(2) || !ReturnLargeBuffers() || !KeepHeapTops()) std::_Exit(2);
  double held = 0, freed = 0;
  std::thread([&] {
    constexpr std::size_t kBlock = 512u << 10;
    std::vector<void*> blocks;
    blocks.reserve(total / kBlock + 1);
    for (std::size_t n = 0; n < total; n += kBlock) {
      blocks.push_back(std::malloc(kBlock));
      std::memset(blocks.back(), 1, kBlock);
    }
    held = ResidentMiBWithoutTheHeap();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    freed = ResidentMiBWithoutTheHeap();
  }).join();
  std::fprintf(stderr, "resident %.1f MiB, after the frees %.1f MiB\n", held, freed);
  const double drop = held - freed;
  std::_Exit(drop >= leastDrop && drop <= mostDrop ? 0 : 1);
}

// Up to the kept top, freed buffers stay for the next requests; beyond it, a
// free gives the memory back at once.
TEST_F(ServerAllocatorTest, ArenasKeepABoundedTopForTheNextRequests) {
  struct Case {
    std::size_t total;
    double leastDrop, mostDrop;
  } cases[] = {
      {3u << 19, -1, 1},    // 1.5 MiB: kept
      {16u << 20, 10, 17},  // 16 MiB: all but about the kept top go back
  };
  for (const Case& c : cases)
    EXPECT_EXIT(FreeAndExit(c.total, c.leastDrop, c.mostDrop), ::testing::ExitedWithCode(0),
                "resident")
        << (c.total >> 10) << " KiB";
}

// The regular trim runs once for the process however many links ask for it
// within the interval, and a trim after a large request counts as one; many
// threads due at once trim once between them.
TEST(ServerAllocatorTrim, OnceForTheProcessWithinTheInterval) {
  using namespace std::chrono_literals;
  TrimAllocator();
  EXPECT_FALSE(TrimAllocatorUnlessTrimmedWithin(1h)) << "a trim just ran";
  EXPECT_TRUE(TrimAllocatorUnlessTrimmedWithin(0s));
  std::atomic<int> trims{0};
  std::vector<std::thread> links;
  for (int i = 0; i < 8; ++i)
    links.emplace_back([&] { trims += TrimAllocatorUnlessTrimmedWithin(1h) ? 1 : 0; });
  for (auto& t : links) t.join();
  EXPECT_EQ(trims.load(), 0) << "the trim before is within the hour";
  std::this_thread::sleep_for(320ms);
  links.clear();
  std::latch start(8);
  for (int i = 0; i < 8; ++i)
    links.emplace_back([&] {
      start.arrive_and_wait();
      trims += TrimAllocatorUnlessTrimmedWithin(300ms) ? 1 : 0;
    });
  for (auto& t : links) t.join();
  EXPECT_EQ(trims.load(), 1);
}

// Each trim counts once, whoever asks for it; a trim not made does not.
TEST(ServerAllocatorTrim, EachTrimCounted) {
  using namespace std::chrono_literals;
#ifndef __GLIBC__
  GTEST_SKIP() << "only glibc's allocator is trimmed";
#endif
  const TTrimCount before = TrimsSoFar();
  TrimAllocator();
  EXPECT_FALSE(TrimAllocatorUnlessTrimmedWithin(1h));
  EXPECT_TRUE(TrimAllocatorUnlessTrimmedWithin(0s));
  const TTrimCount after = TrimsSoFar();
  EXPECT_EQ(after.Trims, before.Trims + 2);
  EXPECT_GE(after.CpuSeconds, before.CpuSeconds);
}

TEST(ServerAllocatorArenas, OnePerCoreWithinItsBounds) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(ServerAllocatorArenas(), std::clamp(cores, 2, 8));
}

}  // namespace
}  // namespace server::testing
