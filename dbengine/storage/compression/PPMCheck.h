#pragma once
// The PPM coder's guard against its own slips.
//
// The decoder's model is always one the encoder could have built, whatever the
// stream holds: a damaged stream only shows as a count outside its context's
// scale. So the coder's fallbacks for a model it never builds (a missing
// suffix, a symbol not found where it must be, a chain or a stack longer than
// any order allows, a context of 0 or more than 256 symbols, an empty
// sub-range) never run unless the coder itself is wrong, and a wrong coder
// writes wrong stored bytes. They still end the run safely (a model restart or
// PPM_CORRUPT), and each one is reported here so tests and the fuzzer can tell
// such a slip from normal work.
//
// Thread-safety: all of these may be called from any thread at any time.

#include <cstdint>

namespace dbengine::ppm {

using TUnsoundHandler = void (*)(const char* where);

// Counts the event and calls the handler, if one is installed. Cold: the
// coding loop only reaches it on a path no sound model takes.
[[gnu::cold, gnu::noinline]] void ReportUnsoundModel(const char* where);

// Reports the event and answers false, for fallbacks that end a step.
inline bool Unsound(const char* where) {
  ReportUnsoundModel(where);
  return false;
}

// Events reported since the process started.
uint64_t UnsoundModelCount();

// A handler for every later event (e.g. one that aborts, in the fuzzer); null
// removes it. Answers the previous handler.
TUnsoundHandler SetUnsoundModelHandler(TUnsoundHandler handler);

}  // namespace dbengine::ppm
