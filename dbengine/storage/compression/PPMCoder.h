#pragma once
// PPM coder (variant 6 of the PPM family) for the BLOB compression levels
// clDefault and clMax.
//
// Stored BLOB values depend on every detail of the model, including where its
// memory runs out and it restarts, so the coder's output is frozen by tests:
// change nothing here that changes a byte.
//
// Thread-safety: every call builds its own model in memory of its own (or of
// the workspace it is given, which no other call may use meanwhile), so calls
// may run at the same time on different threads.
//
// Memory: each call takes the model memory its stream names (up to 256 MB,
// zero-filled lazily by the system, so only what the model touches costs;
// on huge pages when the call codes 16 KiB or more) and gives it back before
// it returns, or leaves it in the workspace it was given (TPPMWorkspace,
// below) for the caller's next stream. Within a call the model restarts from
// scratch whenever that memory runs out; the decoder restarts at the same
// symbols. The caller owns both buffers; nothing is written past outCapacity.
//
// Errors: neither call throws; every failure is an answer code below. A state
// only a faulty coder could reach is also reported through PPMCheck.h.

#include <cstdint>
#include <memory>

namespace dbengine {

class TPPMModel;

// The model memory of the last stream a caller coded, kept for its next one:
// the slices of one value are coded one after another, and clearing the part
// of the memory a model used costs less than mapping and faulting in fresh
// memory for each. Not for use by two calls at the same time; the memory goes
// back when the workspace is destroyed.
struct TPPMWorkspace {
  TPPMWorkspace();
  ~TPPMWorkspace();
  TPPMWorkspace(const TPPMWorkspace&) = delete;
  TPPMWorkspace& operator=(const TPPMWorkspace&) = delete;

  std::unique_ptr<TPPMModel> Model;
};

// Stream header word (little-endian): bits 0-3 model order - 1, bits 4-11 model
// memory in MB - 1, bits 12-15 the variant 6.
inline constexpr uint32_t PPM_HEADER_MIN = 0x6000;
inline constexpr uint32_t PPM_HEADER_MAX = 0x6FFF;
inline constexpr int PPM_HEADER_SIZE = 4;

// Answers of the two calls besides a byte count.
inline constexpr int PPM_OUTPUT_FULL = -1;  // the output would pass its capacity
inline constexpr int PPM_CORRUPT = -2;      // the stream cannot be what the coder wrote

// Codes n bytes as one stream into out (at most outCapacity bytes) and answers
// the stream's length, header included. Answers 0 when the order (2-16) or the
// memory (1-256 MB) is out of range or the model memory cannot be had, and
// PPM_OUTPUT_FULL when the stream would not fit. An empty input still gives a
// stream: the header, the end mark and the flush (9 bytes).
// With a workspace, the run reuses its memory when it is of the size and kind
// the run needs and leaves its own there; the bytes are the same either way.
int PPMCompressBuffer(const char* in, unsigned n, char* out, unsigned outCapacity, int order,
                      int memoryMB, TPPMWorkspace* workspace = nullptr);

// Decodes the stream of n bytes into out (at most outCapacity bytes) and answers
// the number of bytes written. Answers 0 when the header word is outside
// PPM_HEADER_MIN..PPM_HEADER_MAX, names order 1, or the memory cannot be had;
// PPM_OUTPUT_FULL when the stream holds more than outCapacity bytes; PPM_CORRUPT
// when the stream is not one the coder could have written (never a read or
// write out of bounds, never an endless loop). Bytes missing at the end of a
// stream read as 0xFF, so a cut stream may decode to garbage after its valid
// part: the caller checks the size it expects.
int PPMDecompressBuffer(const char* in, unsigned n, char* out, unsigned outCapacity,
                        TPPMWorkspace* workspace = nullptr);

}  // namespace dbengine
