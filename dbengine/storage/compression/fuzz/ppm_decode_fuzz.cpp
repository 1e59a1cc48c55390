// libFuzzer target for the readers of stored PPM values: the chunk walker of
// vzDecompressBuffer and PPMDecompressBuffer itself, both fed bytes that may be
// anything a damaged or hostile BLOB file holds. A quarter of the inputs are
// plain values instead, coded and decoded again, so a coder that disagrees
// with itself shows up too.
//
// Input: byte 0 picks the path (low two bits: 0 one raw stream, 1 chunks read
// as clDefault, 2 chunks read as clMax, 3 round trip); bytes 1-3 give the
// expected size - 1 (20 bits, so at most 1 MiB), except in a round trip, where
// byte 1 picks the order and bytes 2-3 the expanded length; the rest is the
// payload.
// Stream headers may ask for up to 256 MB of model memory; unless bits 2-4 of
// byte 0 are all set, the fuzzer lowers that to at most 16 MB, which keeps the
// runs fast.
//
// The paths with the most risk run only when the model memory runs out and
// the model restarts (stale memory reused, the reserve given out, blocks split
// and shrunk). A 1 MB model needs some 40 KB or more of coded data before
// that, far more than a fuzzer mutates well, so the round trip expands its
// payload by a fixed rule to 64-256 KB and codes it in 1 MB, and the seed
// corpus holds raw streams of 1 MB models that restart (orders 16 and 5).
//
// A fallback for a model the coder never builds aborts here (PPMCheck.h), even
// where the coder itself would end the run safely.
//
// With PPM_FUZZ_SEEDS=<folder> set, the binary writes a seed corpus of real
// streams there and exits (scripts/fuzz.sh does this before each run).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/storage/compression/PPMCheck.h"
#include "dbengine/storage/compression/PPMCoder.h"

using namespace dbengine;

namespace {

constexpr size_t kPrefix = 4;

uint32_t GetWord(const char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(p[i])) << (8 * i);
  return u;
}

// Keeps the low four bits of a stream header's memory field (1-16 MB).
void CapMemory(char* stream, size_t size) {
  if (size < PPM_HEADER_SIZE) return;
  const uint32_t word = GetWord(stream);
  if (word < PPM_HEADER_MIN || word > PPM_HEADER_MAX) return;
  stream[0] = char(word & 0xFF);
  stream[1] = char((word >> 8) & 0xF0);
}

void CapChunkMemory(std::vector<char>& chunks) {
  size_t pos = 0;
  while (chunks.size() - pos >= 4) {
    const int32_t length = int32_t(GetWord(chunks.data() + pos));
    pos += 4;
    if (length < 0 || size_t(length) > chunks.size() - pos) return;
    CapMemory(chunks.data() + pos, size_t(length));
    pos += size_t(length);
  }
}

int ExpectedSize(const uint8_t* data) {
  return 1 + int((data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF);
}

void RawDecode(const char* payload, size_t size, int expected) {
  std::vector<char> out(static_cast<size_t>(expected));
  const int got = PPMDecompressBuffer(payload, unsigned(size), out.data(), unsigned(expected));
  if (got > expected || (got < 0 && got != PPM_OUTPUT_FULL && got != PPM_CORRUPT)) {
    std::fprintf(stderr, "PPMDecompressBuffer answered %d for a capacity of %d\n", got, expected);
    std::abort();
  }
}

void ChunkDecode(const char* payload, size_t size, int expected, TCompressionLevel level) {
  char* out = nullptr;
  int outSize = expected;
  if (vzDecompressBuffer(payload, int(size), out, outSize, level)) {
    if (outSize <= 0 || outSize > expected) {
      std::fprintf(stderr, "vzDecompressBuffer produced %d bytes of %d\n", outSize, expected);
      std::abort();
    }
    std::free(out);
  }
}

// Any order in 1 MB of memory, on data expanded from the payload (see Expand),
// long enough for the model to restart.
void RoundTrip(const char* plain, size_t size, int order, int memoryMB) {
  std::vector<char> stored(3 * size + 1024);
  const int storedSize = PPMCompressBuffer(plain, unsigned(size), stored.data(),
                                           unsigned(stored.size()), order, memoryMB);
  if (storedSize == PPM_OUTPUT_FULL) return;
  if (storedSize <= 0) {
    std::fprintf(stderr, "coding %zu bytes at order %d in %d MB answered %d\n", size, order,
                 memoryMB, storedSize);
    std::abort();
  }
  std::vector<char> restored(size + 1);
  const int got = PPMDecompressBuffer(stored.data(), unsigned(storedSize), restored.data(),
                                      unsigned(restored.size()));
  if (got != int(size) || (size > 0 && std::memcmp(restored.data(), plain, size) != 0)) {
    std::fprintf(stderr, "round trip of %zu bytes at order %d in %d MB gave %d bytes\n", size,
                 order, memoryMB, got);
    std::abort();
  }
}

// The payload repeated up to `size` bytes, each copy XORed with a byte of its
// own (a multiplicative hash of the copy's number): the fuzzer's structure
// stays inside every copy, and the copies differ enough to fill the model.
std::vector<char> Expand(const char* payload, size_t length, size_t size) {
  std::vector<char> plain;
  if (length == 0) return plain;
  plain.resize(size);
  for (size_t i = 0; i < size; ++i) {
    const uint32_t copy = uint32_t(i / length);
    plain[i] = char(uint8_t(payload[i % length]) ^ uint8_t((copy * 2654435761u) >> 24));
  }
  return plain;
}

// ------------------------------------------------------------------ seeds

// Text of made-up words (Latin syllables and code-page-936 characters),
// numbers, punctuation and line breaks: varied enough that a 1 MB model of
// order 16 restarts after some 40 KB of it, and of order 5 after some 60 KB.
std::string VariedText(size_t n, uint32_t seed) {
  static const char* const kSyllables[] = {
      "ka",       "lo",       "mi",       "ter", "sun", "dra", "vel", "or",
      "qua",      "ni",       "bex",      "st",  "ph",  "yu",  "en",  "\xca\xfd",
      "\xbe\xdd", "\xce\xc4", "\xbc\xfe", "ro",  "ga",  "zi",  "at",  "ul"};
  constexpr uint32_t kCount = sizeof kSyllables / sizeof *kSyllables;
  std::string s;
  uint32_t x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  while (s.size() < n) {
    const uint32_t r = next();
    if (r % 3 == 0) {
      s += std::to_string(next() % 1000000);
    } else {
      for (uint32_t k = 1 + r % 4; k > 0; --k) s += kSyllables[next() % kCount];
    }
    s += "  ,.;\r\n"[next() % 7 < 4 ? 0 : next() % 7];
  }
  s.resize(n);
  return s;
}

std::string Prefix(uint8_t mode, size_t expected) {
  const uint32_t e = uint32_t(expected - 1);
  return {char(mode), char(e & 0xFF), char((e >> 8) & 0xFF), char((e >> 16) & 0x0F)};
}

void WriteSeed(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void WriteSeeds(const std::string& folder) {
  std::vector<std::string> values = {
      "a",
      "the table index and the record field of the library server\r\n"
      "\xca\xfd\xbe\xdd\xbf\xe2 \xce\xc4\xbc\xfe \xcd\xbc\xca\xe9\xb9\xdd\r\n",
      std::string(600, 'z')};
  std::string every;
  for (int b = 0; b < 256; ++b) every += char(b);
  values.push_back(every);
  std::string text;
  for (int i = 0; text.size() < 2500; ++i)
    text += "record " + std::to_string(i * 7919 % 1000) + " field value; ";
  values.push_back(text);
  // Raw streams whose 1 MB model restarts part way (once each).
  for (auto [order, size] : {std::pair{16, size_t(60000)}, std::pair{5, size_t(80000)}}) {
    const std::string plain = VariedText(size, uint32_t(order));
    std::string stream(plain.size() + plain.size() / 2 + 64, '\0');
    const int n = PPMCompressBuffer(plain.data(), unsigned(plain.size()), stream.data(),
                                    unsigned(stream.size()), order, 1);
    if (n <= 0) continue;
    stream.resize(size_t(n));
    WriteSeed(folder, "restarts-" + std::to_string(order), Prefix(0, plain.size()) + stream);
  }
  for (size_t v = 0; v < values.size(); ++v) {
    const std::string& plain = values[v];
    const std::string id = std::to_string(v);
    WriteSeed(folder, "roundtrip-" + id, Prefix(3, plain.size() + v) + plain);
    for (TCompressionLevel level : {clDefault, clMax}) {
      char* stored = nullptr;
      int storedSize = 0;
      if (!vzCompressBuffer(plain.data(), int(plain.size()), stored, storedSize, level)) continue;
      const std::string chunks(stored, size_t(storedSize));
      std::free(stored);
      const std::string lv = std::to_string(int(level));
      WriteSeed(folder, "chunks-" + lv + "-" + id,
                Prefix(uint8_t(level - 1), plain.size()) + chunks);
      // The stream of the first chunk alone, without its length word.
      WriteSeed(folder, "stream-" + lv + "-" + id, Prefix(0, plain.size()) + chunks.substr(4));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("PPM_FUZZ_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  ppm::SetUnsoundModelHandler([](const char* where) {
    std::fprintf(stderr, "PPM coder reached a state no sound model has: %s\n", where);
    std::abort();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefix) return 0;
  const int expected = ExpectedSize(data);
  const bool fullMemory = (data[0] & 0x1C) == 0x1C;
  std::vector<char> payload(data + kPrefix, data + size);
  switch (data[0] & 3) {
    case 0:
      if (!fullMemory) CapMemory(payload.data(), payload.size());
      RawDecode(payload.data(), payload.size(), expected);
      break;
    case 1:
    case 2:
      if (!fullMemory) CapChunkMemory(payload);
      ChunkDecode(payload.data(), payload.size(), expected, (data[0] & 3) == 1 ? clDefault : clMax);
      break;
    default: {
      // 64 KB up to just under 256 KB.
      const size_t length = 65536 + size_t(data[2] | data[3] << 8) * 3;
      const std::vector<char> plain = Expand(payload.data(), payload.size(), length);
      RoundTrip(plain.data(), plain.size(), 2 + data[1] % 15, 1);
      break;
    }
  }
  return 0;
}
