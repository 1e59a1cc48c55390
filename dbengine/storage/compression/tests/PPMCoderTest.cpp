// The PPM coder through its two calls: hand-derived streams, round trips at
// the orders in use and a small one, model restarts, refusals, capacities and
// damaged streams.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/compression/PPMCheck.h"
#include "dbengine/storage/compression/PPMCoder.h"
#include "dbengine/storage/compression/PPMModel.h"
#include "dbengine/storage/compression/PPMStream.h"

namespace dbengine {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& in, int order, int memoryMB) {
  Bytes out(in.size() + in.size() / 20 + 64);
  int n =
      PPMCompressBuffer(reinterpret_cast<const char*>(in.data()), unsigned(in.size()),
                        reinterpret_cast<char*>(out.data()), unsigned(out.size()), order, memoryMB);
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? n : 0);
  return out;
}

int Decompress(const Bytes& in, Bytes& out) {
  return PPMDecompressBuffer(reinterpret_cast<const char*>(in.data()), unsigned(in.size()),
                             reinterpret_cast<char*>(out.data()), unsigned(out.size()));
}

Bytes RoundTrip(const Bytes& in, int order, int memoryMB) {
  Bytes packed = Compress(in, order, memoryMB);
  Bytes out(in.size() + 16);
  int n = Decompress(packed, out);
  EXPECT_GE(n, 0);
  out.resize(n >= 0 ? n : 0);
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Words drawn from a small vocabulary with a skewed choice: text-like, with
// contexts of every order and many distinct symbols.
Bytes TextLike(size_t n, uint32_t seed) {
  static const char* words[] = {"the ",   "model ",  "context ", "of ",     "symbol ", "escape ",
                                "order ", "range ",  "coder ",   "memory ", "unit ",   "block ",
                                "class ", "free ",   "list ",    "Suffix ", "State ",  "Freq, ",
                                "\r\n",   "0x4000 ", "MaxOrder", "(",       ") ",      "12. "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    unsigned r = rng() % 100;
    s += words[r < 50 ? r % 6 : r % 24];
    if (rng() % 40 == 0) s += char('A' + rng() % 26);
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Varied data that keeps adding contexts: text-like runs mixed with random
// stretches, so a small model memory fills up.
Bytes Varied(size_t n, uint32_t seed) {
  Bytes out;
  std::mt19937 rng(seed);
  while (out.size() < n) {
    Bytes part =
        rng() % 3 ? TextLike(2000 + rng() % 4000, rng()) : RandomBytes(500 + rng() % 1500, rng());
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(n);
  return out;
}

Bytes Hex(const char* text) {
  Bytes b;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

// The empty input, worked out by hand. The only symbol is the end mark.
// 1. MinContext is c_(MaxOrder-1): one symbol (0, Freq 1), its suffix one
//    symbol too, PrevSuccess 0: bs = BinSumm[0][0] = 16384 - 15581 / 2 = 8594.
//    Escape [8594, 16384) of 2^14: range = 0xFFFFFFFF >> 14 = 262143,
//    low = 262143 * 8594 = 0x8647DE6E, range = 262143 * 7790 = 0x79B7E192.
//    Normalising writes nothing (the top bytes of low and low + range differ
//    and the range is large).
// 2. Stepping down skips the one-symbol chain below (its symbol 0 is excluded)
//    and reaches the root: 256 symbols, so the estimate is 1; the 255 symbols
//    left have Freq 1, so the scale is 256 and the escape is [255, 256):
//    range = 0x79B7E192 / 256 = 7976929, low += 7976929 * 255 -> 0xFF86078D.
// 3. Normalising: low ^ (low + range) < 2^24, so FF goes out; low = 0x86078D00.
// 4. The escape below the root ends the data; the flush writes 86 07 8D 00.
TEST(PPMCoderTest, EmptyInputGivesTheHandDerivedStream) {
  struct Case {
    int order, memoryMB;
    const char* stream;
  } cases[] = {{5, 20, "34 61 00 00 FF 86 07 8D 00"}, {16, 50, "1F 63 00 00 FF 86 07 8D 00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    EXPECT_EQ(Compress({}, c.order, c.memoryMB), Hex(c.stream));
    Bytes out(4);
    EXPECT_EQ(Decompress(Hex(c.stream), out), 0);
  }
}

TEST(PPMCoderTest, RoundTripsAtEveryOrderInUse) {
  Bytes all(256 * 3);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
  Bytes reversed(all.rbegin(), all.rend());
  Bytes run(100000, 'a');
  Bytes zeros(70000, 0);
  Bytes runs;
  for (int v = 0; v < 256; v += 17) runs.insert(runs.end(), 3000, uint8_t(v));
  struct Case {
    const char* name;
    Bytes data;
  } inputs[] = {{"one byte", {'x'}},
                {"two bytes", {0, 0}},
                {"all byte values", all},
                {"all byte values reversed", reversed},
                {"run of one value", run},
                {"run of zeros", zeros},
                {"runs of several", runs},
                {"text", TextLike(100000, 1)},
                {"random", RandomBytes(60000, 2)}};
  for (int order : {2, 5, 16}) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(std::string(in.name) + " at order " + std::to_string(order));
      EXPECT_EQ(RoundTrip(in.data, order, order == 16 ? 50 : 20), in.data);
    }
  }
}

TEST(PPMCoderTest, CompressesTextAndBarelyGrowsRandomData) {
  Bytes text = TextLike(100000, 3);
  EXPECT_LT(Compress(text, 5, 20).size(), text.size() / 4);
  Bytes noise = RandomBytes(100000, 4);
  EXPECT_LT(Compress(noise, 5, 20).size(), noise.size() + noise.size() / 20 + 50);
}

TEST(PPMCoderTest, SameInputGivesIdenticalStreams) {
  Bytes in = Varied(150000, 5);
  EXPECT_EQ(Compress(in, 5, 20), Compress(in, 5, 20));
  EXPECT_EQ(Compress(in, 16, 1), Compress(in, 16, 1));
}

// A small memory at the highest order runs out: both sides must restart the
// model at the same symbol and end with the same model.
TEST(PPMCoderTest, RestartsWhenTheMemoryRunsOutOnBothSides) {
  for (size_t size : {120000u, 300000u}) {
    SCOPED_TRACE(size);
    Bytes in = Varied(size, 6 + uint32_t(size));
    TPPMModel encoder;
    ASSERT_TRUE(encoder.Start(16, 1));
    Bytes packed(size * 2);
    const int n = PPMEncodeStream(encoder, in.data(), in.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0);
    EXPECT_GE(encoder.Restarts(), 1);

    TPPMModel decoder;
    ASSERT_TRUE(decoder.Start(16, 1));
    Bytes out(size);
    EXPECT_EQ(PPMDecodeStream(decoder, packed.data(), size_t(n), out.data(), out.size()),
              int(size));
    EXPECT_EQ(out, in);
    EXPECT_EQ(decoder.Restarts(), encoder.Restarts());
    // Both sides end with the same model, byte for byte.
    EXPECT_EQ(std::memcmp(decoder.P(1), encoder.P(1), encoder.Heap.Size()), 0);
    EXPECT_EQ(std::memcmp(decoder.BinSumm, encoder.BinSumm, sizeof encoder.BinSumm), 0);
    EXPECT_EQ(std::memcmp(decoder.See, encoder.See, sizeof encoder.See), 0);
    EXPECT_EQ(std::memcmp(decoder.CharMask, encoder.CharMask, sizeof encoder.CharMask), 0);
    EXPECT_EQ(decoder.MinContext, encoder.MinContext);
    EXPECT_EQ(decoder.OrderFall, encoder.OrderFall);
  }
}

// Streams coded one after another in a workspace share one model memory,
// cleared between them: each stream is byte for byte the one coded in fresh
// memory, also after a stream whose model ran out of memory and restarted (it
// used every unit), after one of another order, and when the next stream asks
// for memory of another size (the workspace then takes new memory). The
// decoder's side reads them back through one workspace too.
TEST(PPMCoderTest, StreamsSharingAWorkspaceAreThoseOfFreshMemory) {
  struct Run {
    Bytes In;
    int Order, MemoryMB;
  } runs[] = {{Varied(300000, 21), 16, 1},   {TextLike(40000, 22), 5, 1},
              {RandomBytes(60000, 23), 5, 1}, {Varied(120000, 24), 2, 1},
              {TextLike(30000, 25), 5, 2},    {RandomBytes(3000, 26), 5, 2},
              {Varied(200000, 27), 16, 1}};
  TPPMWorkspace encoding;
  TPPMWorkspace decoding;
  int restarted = 0;
  std::vector<Bytes> streams;
  for (const Run& run : runs) {
    SCOPED_TRACE(streams.size());
    Bytes shared(run.In.size() + run.In.size() / 20 + 64);
    const int n = PPMCompressBuffer(reinterpret_cast<const char*>(run.In.data()),
                                    unsigned(run.In.size()), reinterpret_cast<char*>(shared.data()),
                                    unsigned(shared.size()), run.Order, run.MemoryMB, &encoding);
    ASSERT_GT(n, 0);
    shared.resize(size_t(n));
    EXPECT_EQ(shared, Compress(run.In, run.Order, run.MemoryMB));
    ASSERT_TRUE(encoding.Model);
    restarted += encoding.Model->Restarts() > 0;
    streams.push_back(shared);
  }
  EXPECT_GE(restarted, 2);  // the memory was used whole before it was shared again
  for (size_t k = 0; k < streams.size(); ++k) {
    SCOPED_TRACE(k);
    Bytes out(runs[k].In.size());
    EXPECT_EQ(PPMDecompressBuffer(reinterpret_cast<const char*>(streams[k].data()),
                                  unsigned(streams[k].size()), reinterpret_cast<char*>(out.data()),
                                  unsigned(out.size()), &decoding),
              int(out.size()));
    EXPECT_EQ(out, runs[k].In);
  }
}

TEST(PPMCoderTest, RefusesParametersOutsideTheFormat) {
  Bytes in = {1, 2, 3};
  Bytes out(64);
  struct Case {
    int order, memoryMB;
  } refused[] = {{1, 20}, {0, 20}, {17, 20}, {5, 0}, {5, 257}, {-3, 20}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.order) + "/" + std::to_string(c.memoryMB));
    EXPECT_EQ(PPMCompressBuffer(reinterpret_cast<const char*>(in.data()), 3,
                                reinterpret_cast<char*>(out.data()), 64, c.order, c.memoryMB),
              0);
  }
}

TEST(PPMCoderTest, DecoderRefusesForeignHeaders) {
  Bytes stream = Compress(TextLike(1000, 7), 5, 20);
  Bytes out(2000);
  ASSERT_EQ(Decompress(stream, out), 1000);
  struct Case {
    const char* name;
    uint32_t header;
  } refused[] = {{"variant 7", 0x00007134},
                 {"order 1", 0x00006130},
                 {"below the range", 0x5FFF},
                 {"high bits set", 0x00016134}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Bytes bad = stream;
    for (int i = 0; i < 4; ++i) bad[i] = uint8_t(c.header >> (8 * i));
    EXPECT_EQ(Decompress(bad, out), 0);
  }
  for (size_t n = 0; n < 4; ++n) {
    Bytes shortStream(stream.begin(), stream.begin() + n);
    EXPECT_EQ(Decompress(shortStream, out), 0);
  }
}

// A count past the end of the scale is no stream the coder wrote. All-ones code
// after a fresh model: the first context escapes (count 16384 >= 8594), and at
// the root (scale 256) the count is (0xFFFFFFFF - 0x8647DE6E) / 7976929 = 256.
// The header alone reads the same way, since missing bytes read as 0xFF.
TEST(PPMCoderTest, CountBeyondTheScaleIsCorrupt) {
  Bytes out(16);
  EXPECT_EQ(Decompress(Hex("34 61 00 00 FF FF FF FF"), out), PPM_CORRUPT);
  EXPECT_EQ(Decompress(Hex("34 61 00 00"), out), PPM_CORRUPT);
  EXPECT_EQ(Decompress(Hex("1F 63 00 00 FF FF FF FF FF FF"), out), PPM_CORRUPT);
}

// The order and memory come from the header word, not from the caller.
TEST(PPMCoderTest, DecoderTakesOrderAndMemoryFromTheHeader) {
  Bytes in = TextLike(50000, 8);
  for (int order : {2, 3, 9, 16})
    for (int memoryMB : {1, 7, 256}) {
      SCOPED_TRACE(std::to_string(order) + "/" + std::to_string(memoryMB));
      Bytes packed = Compress(in, order, memoryMB);
      ASSERT_GE(packed.size(), 4u);
      EXPECT_EQ(packed[0] & 0xF, order - 1);
      EXPECT_EQ((packed[0] >> 4 | packed[1] << 4) & 0xFF, memoryMB - 1);
      EXPECT_EQ(packed[1] >> 4, 6);
      Bytes out(in.size());
      EXPECT_EQ(Decompress(packed, out), int(in.size()));
      EXPECT_EQ(out, in);
    }
}

TEST(PPMCoderTest, OutputCapacityIsNeverPassed) {
  for (const Bytes& in : {Bytes{}, TextLike(5000, 9), RandomBytes(3000, 10)}) {
    SCOPED_TRACE(in.size());
    Bytes packed = Compress(in, 5, 20);
    // The encoder: an exact fit works, one byte less is refused, and no byte
    // lands beyond the capacity.
    for (size_t cap : {packed.size(), packed.size() - 1, size_t(3), size_t(0)}) {
      Bytes out(packed.size() + 8, 0xAB);
      int n = PPMCompressBuffer(reinterpret_cast<const char*>(in.data()), unsigned(in.size()),
                                reinterpret_cast<char*>(out.data()), unsigned(cap), 5, 20);
      EXPECT_EQ(n, cap == packed.size() ? int(packed.size()) : PPM_OUTPUT_FULL);
      for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
    }
    // The decoder likewise.
    for (size_t cap : {in.size(), in.size() - 1}) {
      if (cap > in.size()) continue;
      Bytes out(in.size() + 8, 0xAB);
      int n =
          PPMDecompressBuffer(reinterpret_cast<const char*>(packed.data()), unsigned(packed.size()),
                              reinterpret_cast<char*>(out.data()), unsigned(cap));
      EXPECT_EQ(n, cap == in.size() ? int(in.size()) : PPM_OUTPUT_FULL);
      for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
    }
  }
}

// Damaged streams: every prefix of a small stream, and random byte changes,
// answer a count or an error and never read or write out of bounds. The
// decoder's model stays one the encoder could build whatever the bytes are, so
// the only ways out are the end mark (a count), a full output, and a count
// outside its context's scale (PPM_CORRUPT) - never a fallback for a model the
// coder does not build, which would show in the unsound-model count.
TEST(PPMCoderTest, DamagedStreamsAnswerACountOrAnError) {
  Bytes out(4000);
  auto check = [&](const Bytes& stream) {
    Bytes exact(stream);  // sized to the stream: ASan sees any read past it
    const uint64_t unsound = ppm::UnsoundModelCount();
    int n = PPMDecompressBuffer(reinterpret_cast<const char*>(exact.data()), unsigned(exact.size()),
                                reinterpret_cast<char*>(out.data()), unsigned(out.size()));
    EXPECT_TRUE((n >= 0 && size_t(n) <= out.size()) || n == PPM_OUTPUT_FULL || n == PPM_CORRUPT)
        << n;
    EXPECT_EQ(ppm::UnsoundModelCount(), unsound) << "answer " << n;
    return n;
  };
  // Every prefix of a small stream (the bytes cut off read as 0xFF).
  Bytes in = TextLike(1500, 11);
  Bytes packed = Compress(in, 5, 1);
  for (size_t len = 0; len <= packed.size(); ++len)
    check(Bytes(packed.begin(), packed.begin() + len));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + int(in.size())), in);
  std::mt19937 rng(12);
  for (int round = 0; round < 60; ++round) {
    Bytes bad = Compress(Varied(1000 + rng() % 2000, rng()), 2 + rng() % 15, 1);
    for (int flips = 1 + rng() % 4; flips > 0; --flips)
      bad[4 + rng() % (bad.size() - 4)] ^= uint8_t(1 + rng() % 255);
    check(bad);
  }
  // Noise behind a valid header, at every order.
  for (int order = 2; order <= 16; ++order) {
    Bytes noise = RandomBytes(1000 + rng() % 2000, rng());
    noise[0] = uint8_t(order - 1);
    noise[1] = 0x60;
    noise[2] = noise[3] = 0;
    check(noise);
  }
}

// A model the coder never builds (here a context claiming no symbols) ends the
// run with PPM_CORRUPT and is reported once through the hook, with the handler
// installed (the fuzzer's aborts) called for it.
TEST(PPMCoderTest, UnsoundModelIsReportedThroughTheHook) {
  static int handled = 0;
  handled = 0;
  const ppm::TUnsoundHandler previous = ppm::SetUnsoundModelHandler([](const char*) { ++handled; });
  TPPMModel model;
  ASSERT_TRUE(model.Start(5, 1));
  ppm::SetNumStats(model.P(model.MinContext), 0);
  const uint64_t before = ppm::UnsoundModelCount();
  Bytes in = TextLike(100, 13);
  Bytes out(200);
  EXPECT_EQ(PPMEncodeStream(model, in.data(), in.size(), out.data(), out.size()), PPM_CORRUPT);
  EXPECT_EQ(ppm::UnsoundModelCount(), before + 1);
  EXPECT_EQ(handled, 1);
  ppm::SetUnsoundModelHandler(previous);
}

}  // namespace
}  // namespace dbengine
