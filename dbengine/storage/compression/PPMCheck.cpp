/*
 * Keeps a process-wide tally of unsound-model reports and an optional handler: each report adds
 * one to the tally, then calls whatever handler is installed at that moment.
 */
#include "dbengine/storage/compression/PPMCheck.h"

#include <atomic>

namespace dbengine::ppm {

namespace {

// Relaxed order suffices, since the tally is read as a plain number and orders no other data.
std::atomic<uint64_t> gUnsoundCount{0};
std::atomic<TUnsoundHandler> gUnsoundHandler{nullptr};

}  // namespace

void ReportUnsoundModel(const char* where) {
  gUnsoundCount.fetch_add(1, std::memory_order_relaxed);
  // Loading the handler once means a concurrent swap to null cannot strike between the test and
  // the call.
  if (TUnsoundHandler handler = gUnsoundHandler.load(std::memory_order_relaxed)) handler(where);
}

uint64_t UnsoundModelCount() {
  return gUnsoundCount.load(std::memory_order_relaxed);
}

TUnsoundHandler SetUnsoundModelHandler(TUnsoundHandler handler) {
  return gUnsoundHandler.exchange(handler);
}

}  // namespace dbengine::ppm
