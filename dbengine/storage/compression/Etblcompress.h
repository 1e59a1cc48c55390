#pragma once
// BLOB compression: the stored forms of BLOB values (and of a table's BLOB
// header data) at the table's compression level.
//
// Stored forms (integers little-endian):
//   clFastest  one zlib stream (RFC 1950) of the whole value, deflate level 1.
//   clDefault  the value in slices of 819200 bytes (the last one shorter);
//   clMax      slices of 1638400 bytes. Each slice is one chunk: int32 L, then
//              an L-byte PPM stream whose own header word names its order and
//              memory, so any PPM level decodes chunks of the other.
//
// Buffer contract: a returned outBuf is allocated with std::malloc and the
// caller frees it with std::free. When a call answers false, outBuf is null,
// outSize is 0 and there is nothing to free.
//
// Thread-safety: no shared state; calls may run at the same time on different
// threads (the PPM coder builds a model of its own per call).

#include <cstdint>

namespace dbengine {

// Stored as one byte in the table definition.
enum TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Compresses inSize bytes at level; on true, outBuf/outSize describe the new
// buffer. Answers false for an unknown level, a negative size, a size whose
// working buffer would not fit an int, any coder failure, and for an empty
// value at a PPM level (it would hold no chunk). A null inBuf raises
// platform::Exception "vzCompressBuffer - inBuf = nil".
bool vzCompressBuffer(const char* inBuf, int inSize, char*& outBuf, int& outSize,
                      TCompressionLevel level);

// Decompresses a stored value. outSize carries the expected plain size in and
// the produced size out; the caller compares the two (a shorter value answers
// true). Never writes more than the expected size: a value that would restore
// more answers false. Answers false for an expected size of 0 (the input is
// then not read), for clNone, an unknown level, and any damaged input.
// clDefault and clMax are interchangeable here.
bool vzDecompressBuffer(const char* inBuf, int inSize, char*& outBuf, int& outSize,
                        TCompressionLevel level);

}  // namespace dbengine
