#pragma once
// Large arrays a table fills at open (a million BLOB headers take 48 MB):
// backed by huge pages where the system offers them, such an array is made
// ready in a few dozen page faults instead of ten thousands, and its random
// reads later miss the address cache less often.
//
// Thread-safety: none needed; the call only advises the system.

#include <cstddef>

namespace dbengine {

// Asks for huge pages over the whole huge pages inside [begin, begin + bytes)
// of memory the caller owns and has not touched yet. Memory is still taken
// only as it is touched. No effect where the range holds no whole huge page
// or the system has none to give; never fails.
void vzAdviseHugePages(const void* begin, size_t bytes);

}  // namespace dbengine
