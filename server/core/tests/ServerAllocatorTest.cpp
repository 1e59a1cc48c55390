// The allocator's arena cap: threads that allocate at the same time share the
// capped arenas instead of each getting one of its own. Each case runs in a
// fresh child process (glibc fixes its arena limit once, per process).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "server/core/ServerAllocator.h"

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

TEST(ServerAllocatorArenas, OnePerCoreWithinItsBounds) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(ServerAllocatorArenas(), std::clamp(cores, 2, 8));
}

}  // namespace
}  // namespace server::testing
