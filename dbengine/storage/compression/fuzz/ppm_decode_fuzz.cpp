// libFuzzer target for the readers of stored PPM values: the chunk walker of
// vzDecompressBuffer and PPMDecompressBuffer itself, both fed bytes that may be
// anything a damaged or hostile BLOB file holds. A quarter of the inputs are
// plain values instead, coded and decoded again, so a coder that disagrees
// with itself shows up too.
//
// Input: byte 0 picks the path (low two bits: 0 one raw stream, 1 chunks read
// as clDefault, 2 chunks read as clMax, 3 round trip); bytes 1-3 give the
// expected size - 1 (20 bits, so at most 1 MiB); the rest is the payload.
// Stream headers may ask for up to 256 MB of model memory; unless bits 2-4 of
// byte 0 are all set, the fuzzer lowers that to at most 16 MB, which keeps the
// runs fast and makes small inputs reach the model's restarts.
//
// With PPM_FUZZ_SEEDS=<folder> set, the binary writes a seed corpus of real
// streams there and exits (scripts/fuzz.sh does this before each run).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/storage/compression/Etblcompress.h"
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

// Any order, and 1-4 MB of memory so that the model restarts within inputs of
// a few kilobytes at the higher orders.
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

// ------------------------------------------------------------------ seeds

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
    default:
      RoundTrip(payload.data(), payload.size(), 2 + data[1] % 15, 1 + data[2] % 4);
      break;
  }
  return 0;
}
