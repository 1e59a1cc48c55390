#include "dbengine/storage/compression/Etblcompress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dbengine/storage/compression/PPMCoder.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// malloc(0) may answer null; a value of size 0 still gets a buffer of its own.
Buffer Allocate(int64_t size) {
  const size_t n = size > 0 ? size_t(size) : 1;
  return Buffer(static_cast<char*>(std::malloc(n)));
}

// Gives back the unused tail; the buffer stays valid when the system keeps it.
void Shrink(Buffer& buf, int size) {
  if (char* p = static_cast<char*>(std::realloc(buf.get(), size_t(size > 0 ? size : 1)))) {
    buf.release();
    buf.reset(p);
  }
}

struct PPMParams {
  int SliceSize;
  int Order;
  int MemoryMB;
};

constexpr PPMParams kDefaultParams{819200, 5, 20};
constexpr PPMParams kMaxParams{1638400, 16, 50};

void PutInt32(char* p, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) p[i] = char(uint8_t(u >> (8 * i)));
}

int32_t GetInt32(const char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(p[i])) << (8 * i);
  return int32_t(u);
}

bool ZLIBCompressBuf(const char* in, int inSize, Buffer& out, int& outSize) {
  // Room for anything deflate can produce (more than deflateBound), so one
  // call always finishes the stream.
  const int64_t capacity = (int64_t(inSize) + inSize / 10 + 267) & ~int64_t(255);
  if (capacity > INT_MAX) return false;
  Buffer buf = Allocate(capacity);
  if (!buf) return false;
  uLongf produced = uLongf(capacity);
  if (compress2(reinterpret_cast<Bytef*>(buf.get()), &produced,
                reinterpret_cast<const Bytef*>(in), uLong(inSize), 1) != Z_OK ||
      produced == 0)
    return false;
  outSize = int(produced);
  Shrink(buf, outSize);
  out = std::move(buf);
  return true;
}

bool ZLIBDecompressBuf(const char* in, int inSize, int expected, Buffer& out, int& outSize) {
  // One byte beyond the expected size catches a value that restores to more
  // (a damaged or hostile one) before it can take more memory; a stream cut
  // short or damaged answers an error.
  const int64_t capacity = int64_t(expected) + 1;
  Buffer buf = Allocate(capacity);
  if (!buf) return false;
  uLongf produced = uLongf(capacity);
  uLong consumed = uLong(inSize);
  if (uncompress2(reinterpret_cast<Bytef*>(buf.get()), &produced,
                  reinterpret_cast<const Bytef*>(in), &consumed) != Z_OK)
    return false;
  if (produced == 0 || produced > uLongf(expected)) return false;
  outSize = int(produced);
  out = std::move(buf);
  return true;
}

bool PPMCompressChunks(const char* in, int inSize, const PPMParams& params, Buffer& out,
                       int& outSize) {
  // The room the stored form allows; a slice that does not fit it is refused
  // by the coder before it writes past it. Only what the coder writes is
  // kept, so the buffer is not cleared first.
  const int64_t capacity = int64_t(inSize) + inSize / 20 + 50;
  if (capacity > INT_MAX) return false;
  Buffer buf = Allocate(capacity);
  if (!buf) return false;
  // The slices share one model memory, cleared between them.
  TPPMWorkspace workspace;
  int64_t pos = 0;
  for (int64_t offset = 0; offset < inSize; offset += params.SliceSize) {
    const int64_t slice = std::min<int64_t>(params.SliceSize, inSize - offset);
    if (capacity - pos < 4) return false;
    const int written = PPMCompressBuffer(in + offset, unsigned(slice), buf.get() + pos + 4,
                                          unsigned(capacity - pos - 4), params.Order,
                                          params.MemoryMB, &workspace);
    if (written <= 0) return false;
    PutInt32(buf.get() + pos, written);
    pos += 4 + written;
  }
  if (pos == 0) return false;
  outSize = int(pos);
  Shrink(buf, outSize);
  out = std::move(buf);
  return true;
}

bool PPMDecompressChunks(const char* in, int inSize, int expected, Buffer& out, int& outSize) {
  // Each chunk restores one slice at most: a size beyond what the stored
  // chunks can hold is damage, found before the buffer is sized from it.
  int64_t chunks = 0;
  for (int64_t pos = 0; pos < inSize; ++chunks) {
    if (inSize - pos < 4) return false;
    const int32_t length = GetInt32(in + pos);
    pos += 4;
    if (length < 0 || length > inSize - pos) return false;
    pos += length;
  }
  if (int64_t(expected) > chunks * kMaxParams.SliceSize) return false;
  Buffer buf = Allocate(expected);
  if (!buf) return false;
  TPPMWorkspace workspace;
  int64_t produced = 0;
  int64_t pos = 0;
  while (pos < inSize) {
    if (inSize - pos < 4) return false;
    const int32_t length = GetInt32(in + pos);
    pos += 4;
    if (length < 0 || length > inSize - pos) return false;
    // A stream too short for its header word is one the coder refuses.
    if (length >= PPM_HEADER_SIZE) {
      const int got = PPMDecompressBuffer(in + pos, unsigned(length), buf.get() + produced,
                                          unsigned(expected - produced), &workspace);
      if (got < 0) return false;
      produced += got;
    }
    pos += length;
  }
  if (produced == 0) return false;
  outSize = int(produced);
  out = std::move(buf);
  return true;
}

const PPMParams* ParamsOf(TCompressionLevel level) {
  switch (level) {
    case clDefault:
      return &kDefaultParams;
    case clMax:
      return &kMaxParams;
    default:
      return nullptr;
  }
}

}  // namespace

bool vzCompressBuffer(const char* inBuf, int inSize, char*& outBuf, int& outSize,
                      TCompressionLevel level) {
  outBuf = nullptr;
  outSize = 0;
  if (!inBuf) throw platform::Exception("vzCompressBuffer - inBuf = nil");
  try {
    if (inSize < 0) return false;
    Buffer out;
    int size = 0;
    bool ok = false;
    if (level == clNone) {
      out = Allocate(inSize);
      if (!out) return false;
      std::memcpy(out.get(), inBuf, size_t(inSize));
      size = inSize;
      ok = true;
    } else if (level == clFastest) {
      ok = ZLIBCompressBuf(inBuf, inSize, out, size);
    } else if (const PPMParams* params = ParamsOf(level)) {
      ok = PPMCompressChunks(inBuf, inSize, *params, out, size);
    }
    if (!ok) return false;
    outBuf = out.release();
    outSize = size;
    return true;
  } catch (...) {
    return false;
  }
}

bool vzDecompressBuffer(const char* inBuf, int inSize, char*& outBuf, int& outSize,
                        TCompressionLevel level) {
  const int expected = outSize;
  outBuf = nullptr;
  outSize = 0;
  try {
    if (expected <= 0 || inSize < 0 || (!inBuf && inSize > 0)) return false;
    Buffer out;
    int size = 0;
    bool ok = false;
    if (level == clFastest)
      ok = ZLIBDecompressBuf(inBuf, inSize, expected, out, size);
    else if (ParamsOf(level))
      ok = PPMDecompressChunks(inBuf, inSize, expected, out, size);
    if (!ok) return false;
    outBuf = out.release();
    outSize = size;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace dbengine
