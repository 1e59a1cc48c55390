#pragma once
// The memory allocator of the server process. Every connection of the
// request and heartbeat links runs on a short-lived thread of its own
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
// Thread-safety: call from the main thread before other threads exist.

namespace server {

// The arena cap of the server: one per core, at least two, at most eight
// (eight arenas serve 64 clients at the rate of 64 arenas).
int ServerAllocatorArenas();

// Caps the allocator's arenas (the main arena counts as one). False where the
// allocator has no such setting (another C library, a sanitizer's allocator).
bool LimitAllocatorArenas(int arenas = ServerAllocatorArenas());

}  // namespace server
