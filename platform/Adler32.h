#pragma once
// zlib's Adler-32, taken 32 bytes a step where the processor allows: the
// check of compressed parts the server sends again and again, and of the
// table's BLOB header images, where zlib's own adler32 was a tenth of a
// body's deflate and a quarter of a large table's open. Safe from any thread.

#include <cstddef>
#include <cstdint>

namespace platform {

// The check of size bytes going on from the check of the bytes before them
// (1 for none), exactly as zlib's adler32 gives it.
std::uint32_t Adler32(std::uint32_t adler, const void* data, std::size_t size);

}  // namespace platform
