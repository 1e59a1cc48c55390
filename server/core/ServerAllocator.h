#pragma once
// The memory allocator of the server process. The connections of the
// request and heartbeat links run on the threads of the links' pools
// (ServerTCPLink.h), and glibc's malloc hands threads arenas of their own,
// up to eight per core; each arena keeps free memory for its next requests.
// Under a steady load of many clients the requests spread over every arena,
// and the free memory kept grows with their number: at 64 clients on eight
// cores (64 arenas) the process held about 105 MiB with some 22 MiB in use,
// and with eight arenas 44 MiB, flat over the run, at the same request rate.
//
// LimitAllocatorArenas caps the arenas, so that the connection threads share
// a few heaps whose free memory the next requests reuse. glibc fixes its
// limit when it first needs one (at the ninth arena), so call it first thing
// in main, before the process starts threads.
//
// Large buffers. glibc maps a block of 128 KiB or more on its own, but after
// the first such block is freed it raises that threshold to the block's size
// (up to 32 MiB) and the free memory it keeps with it; from then on large
// request buffers come from the arenas and stay there when freed. After a
// barrage of oversized requests the process kept 107-149 MiB it no longer
// used, and more with every barrage. ReturnLargeBuffers fixes the threshold,
// so blocks of kLargeBufferBytes or more are always mapped on their own and
// unmapped when freed; TrimAllocator gives back the free pages the arenas
// keep (what large requests leave behind in smaller blocks). The listening
// link does both (ServerTCPLink.h).
//
// Heap tops. A free that leaves more than the trim threshold free at the top
// of an arena gives it back at once, and the next request's buffers fault
// the pages in and zero them again. At glibc's 128 KiB every request of the
// 64-client load (bodies of 64 KiB, replies of 94 KB, their compressed and
// base64 copies) did so. With tops of 2 MiB the server serves about a fifth
// more requests (0.68-0.72x of the bench's reference against 0.55-0.60x;
// 1 MiB: 0.66x, 4 MiB: no faster) for 10-12 MiB more resident memory.
// KeepHeapTops fixes the threshold: an arena keeps at most that much free at
// its top, so the memory kept stays bounded by the arena cap.
//
// What it keeps free, however many libraries are open: at most
// kHeapTopBytes at the top of each arena (16 MiB at eight arenas), and
// between trims the free chunks inside the arenas; TrimAllocator gives back
// every whole free page of those.
//
// Thread-safety: LimitAllocatorArenas from the main thread before other
// threads exist; ReturnLargeBuffers, KeepHeapTops, TrimAllocator and
// TrimsSoFar from any thread.

#include <chrono>
#include <cstddef>

namespace server {

inline constexpr std::size_t kLargeBufferBytes = std::size_t{1} << 20;
inline constexpr std::size_t kHeapTopBytes = std::size_t{2} << 20;

// The arena cap of the server: one per core, at least two, at most eight
// (eight arenas serve 64 clients at the rate of 64 arenas).
int ServerAllocatorArenas();

// Caps the allocator's arenas (the main arena counts as one). False where the
// allocator has no such setting (another C library, a sanitizer's allocator).
bool LimitAllocatorArenas(int arenas = ServerAllocatorArenas());

// Maps blocks of at least `bytes` on their own, for good (the threshold no
// longer follows freed blocks). False where the allocator has no such setting.
bool ReturnLargeBuffers(std::size_t bytes = kLargeBufferBytes);

// Lets each arena keep up to `bytes` free at its top (glibc's trim
// threshold). False where the allocator has no such setting.
bool KeepHeapTops(std::size_t bytes = kHeapTopBytes);

// Gives the free memory the allocator holds back to the system. Costs a walk
// over every arena: call it after large requests, not after each one.
void TrimAllocator();

// TrimAllocator, unless some thread of the process did it (either way) less
// than `interval` ago; answers whether it trimmed. A trim gives back the
// free pages of every arena, whoever holds them: the request link and the
// heartbeat link each trim regularly, and the process needs it once. A trim
// of a busy server's arenas (tens of MiB of free pieces, each page given
// back with its own flush of every core's address cache) took about a
// second of CPU while it held the arenas' locks.
bool TrimAllocatorUnlessTrimmedWithin(std::chrono::steady_clock::duration interval);

// The trims made so far by this process and the CPU they took (of the
// threads that made them), for the benchmarks.
struct TTrimCount {
  long Trims = 0;
  double CpuSeconds = 0;
};
TTrimCount TrimsSoFar();

}  // namespace server
