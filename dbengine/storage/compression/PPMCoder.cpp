#include "dbengine/storage/compression/PPMCoder.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "dbengine/storage/compression/PPMCheck.h"
#include "dbengine/storage/compression/PPMModel.h"
#include "dbengine/storage/compression/PPMStream.h"

namespace dbengine {

namespace {

constexpr uint32_t kVariant = 6;

// From this many bytes on, a run's model memory is placed for huge pages: the
// run is long enough that clearing a whole huge page on first touch costs
// little beside coding, and far less than the faults of the small pages it
// would touch instead (a 16 KB value coded twice as fast; a 1 KB value keeps
// small pages).
constexpr size_t kLargeRun = 16 * 1024;

// Counts are answered as int: no stream or output may pass INT_MAX bytes.
size_t Capacity(unsigned outCapacity) {
  return std::min<size_t>(outCapacity, INT_MAX);
}

// A model for a run: the workspace's, started again in its cleared memory,
// when that memory is what the run asks for; else one in memory of its own.
// The model (some 5 KB of tables besides its memory) lives on the heap, one
// per run, so runs on different threads never share anything. Null when the
// memory cannot be had (nothing here throws).
std::unique_ptr<TPPMModel> TakeModel(TPPMWorkspace* workspace, int order, int memoryMB,
                                     bool large) {
  if (workspace && workspace->Model &&
      workspace->Model->Heap.Size() == uint32_t(memoryMB) << 20 &&
      workspace->Model->Heap.Large() == large) {
    std::unique_ptr<TPPMModel> model = std::move(workspace->Model);
    if (model->StartAgain(order)) return model;
    return nullptr;
  }
  std::unique_ptr<TPPMModel> model(new (std::nothrow) TPPMModel);
  if (!model || !model->Start(order, memoryMB, large)) return nullptr;
  return model;
}

// Leaves the model's memory in the workspace, unless the run reported a model
// the coder never builds (PPMCheck.h): such a model may have written outside
// the units PPMClearUsed clears.
void KeepModel(TPPMWorkspace* workspace, std::unique_ptr<TPPMModel> model,
               uint64_t unsoundBefore) {
  if (workspace && ppm::UnsoundModelCount() == unsoundBefore)
    workspace->Model = std::move(model);
}

}  // namespace

TPPMWorkspace::TPPMWorkspace() = default;
TPPMWorkspace::~TPPMWorkspace() = default;

int PPMCompressBuffer(const char* in, unsigned n, char* out, unsigned outCapacity, int order,
                      int memoryMB, TPPMWorkspace* workspace) {
  if (order < kPPMMinOrder || order > kPPMMaxOrder || memoryMB < 1 || memoryMB > 256) return 0;
  const size_t capacity = Capacity(outCapacity);
  if (capacity < PPM_HEADER_SIZE) return PPM_OUTPUT_FULL;
  std::unique_ptr<TPPMModel> model = TakeModel(workspace, order, memoryMB, n >= kLargeRun);
  if (!model) return 0;
  const uint64_t unsound = ppm::UnsoundModelCount();
  const uint32_t header = uint32_t(order - 1) | uint32_t(memoryMB - 1) << 4 | kVariant << 12;
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  ppm::Store32(o, header);
  const int body = PPMEncodeStream(*model, reinterpret_cast<const uint8_t*>(in), n,
                                   o + PPM_HEADER_SIZE, capacity - PPM_HEADER_SIZE);
  KeepModel(workspace, std::move(model), unsound);
  if (body == PPM_OUTPUT_FULL) return PPM_OUTPUT_FULL;
  if (body < 0 || size_t(body) > INT_MAX - PPM_HEADER_SIZE) return 0;
  return PPM_HEADER_SIZE + body;
}

int PPMDecompressBuffer(const char* in, unsigned n, char* out, unsigned outCapacity,
                        TPPMWorkspace* workspace) {
  if (n < PPM_HEADER_SIZE) return 0;
  const uint8_t* i = reinterpret_cast<const uint8_t*>(in);
  const uint32_t header = ppm::Load32(i);
  if (header < PPM_HEADER_MIN || header > PPM_HEADER_MAX) return 0;
  const int order = int(header & 0xF) + 1;
  const int memoryMB = int(header >> 4 & 0xFF) + 1;
  // The room for the output bounds how much the stream can hold; a stream of
  // a few hundred bytes codes too little to be worth huge pages, whatever it
  // expands to.
  const size_t capacity = Capacity(outCapacity);
  const bool large = capacity >= kLargeRun && n >= kLargeRun / 64;
  std::unique_ptr<TPPMModel> model = TakeModel(workspace, order, memoryMB, large);
  if (!model) return 0;  // also refuses order 1
  const uint64_t unsound = ppm::UnsoundModelCount();
  const int answer = PPMDecodeStream(*model, i + PPM_HEADER_SIZE, n - PPM_HEADER_SIZE,
                                     reinterpret_cast<uint8_t*>(out), capacity);
  KeepModel(workspace, std::move(model), unsound);
  return answer;
}

}  // namespace dbengine
