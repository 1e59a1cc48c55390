#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/storage/compression/PPMCoder.h"
#include "platform/Exception.h"
#include "platform/tests/TestSupport.h"

namespace dbengine {
namespace {

using Bytes = std::vector<char>;

// A call's answer and a copy of the bytes it handed back.
struct Result {
  bool Ok = false;
  Bytes Data;
};

// Frees a handed-back buffer the one way the header names; a refusal must hand
// back nothing.
Result Take(bool ok, char* out, int size) {
  Result r;
  r.Ok = ok;
  if (ok) {
    r.Data.assign(out, out + size);
    std::free(out);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
  }
  return r;
}

Result Compress(const Bytes& in, TCompressionLevel level) {
  char* out = reinterpret_cast<char*>(uintptr_t(0xBAD));
  int size = -1;
  const bool ok = vzCompressBuffer(in.data() ? in.data() : "", int(in.size()), out, size, level);
  return Take(ok, out, size);
}

// The input sits in a buffer of exactly its size, so a read past it shows
// under AddressSanitizer.
Result Decompress(const Bytes& in, int expected, TCompressionLevel level) {
  char* out = reinterpret_cast<char*>(uintptr_t(0xBAD));
  int size = expected;
  std::unique_ptr<char[]> exact(new char[in.size() + (in.empty() ? 1 : 0)]);
  std::copy(in.begin(), in.end(), exact.get());
  const bool ok = vzDecompressBuffer(exact.get(), int(in.size()), out, size, level);
  if (ok) {
    EXPECT_LE(size, expected);
  }
  return Take(ok, out, size);
}

Bytes FromString(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Deterministic sample values: words with spaces and line breaks (they
// compress), or noise (it does not).
Bytes Text(size_t n, uint32_t seed = 1) {
  // English words and two Chinese ones in code page 936.
  // clang-format off
  static const char* const kWords[] = {"table ", "index ", "record ", "field ", "value ", "the ",
                                       "of ", "and ", "\xca\xfd\xbe\xdd ", "\xce\xc4\xbc\xfe ",
                                       ".\r\n"};
  // clang-format on
  Bytes v;
  v.reserve(n + 16);
  uint32_t x = seed;
  while (v.size() < n) {
    x = x * 1103515245u + 12345u;
    const char* w = kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

Bytes Noise(size_t n, uint32_t seed = 7) {
  Bytes v(n);
  uint32_t x = seed;
  for (char& c : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return v;
}

Bytes EveryByte() {
  Bytes v;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) v.push_back(char(b));
  return v;
}

int32_t Int32At(const Bytes& b, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(b[at + i])) << (8 * i);
  return int32_t(u);
}

void AppendInt32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char(uint8_t(uint32_t(v) >> (8 * i))));
}

// The chunks of a PPM value: each stream without its length word.
std::vector<Bytes> Chunks(const Bytes& stored) {
  std::vector<Bytes> chunks;
  size_t pos = 0;
  while (pos + 4 <= stored.size()) {
    const int32_t len = Int32At(stored, pos);
    if (len < 0 || size_t(len) > stored.size() - pos - 4) break;
    chunks.emplace_back(stored.begin() + long(pos) + 4, stored.begin() + long(pos) + 4 + len);
    pos += 4 + size_t(len);
  }
  EXPECT_EQ(pos, stored.size()) << "chunks do not cover the value";
  return chunks;
}

TEST(Etblcompress, FastestOfEmptyValueIsTheEmptyZlibStream) {
  Result r = Compress({}, clFastest);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Data, (Bytes{'\x78', '\x01', '\x03', '\x00', '\x00', '\x00', '\x00', '\x01'}));
}

// python3's zlib is the oracle: it reads every value, and its level 1 gives
// the same bytes.
TEST(Etblcompress, FastestMatchesPythonZlib) {
  const std::vector<Bytes> values = {
      {},           FromString("a"),      Text(1000), Text(300000, 3),
      Noise(70000), Bytes(1 << 20, '\0'), EveryByte()};
  platform::testing::TempDir dir;
  for (size_t i = 0; i < values.size(); ++i) {
    Result r = Compress(values[i], clFastest);
    ASSERT_TRUE(r.Ok) << i;
    platform::testing::WriteFile(dir / ("v" + std::to_string(i)),
                                 std::string(values[i].begin(), values[i].end()));
    platform::testing::WriteFile(dir / ("c" + std::to_string(i)),
                                 std::string(r.Data.begin(), r.Data.end()));
  }
  const std::string script =
      "import sys, zlib\n"
      "d, n = sys.argv[1], int(sys.argv[2])\n"
      "bad = 0\n"
      "for i in range(n):\n"
      "    v = open(f'{d}/v{i}', 'rb').read()\n"
      "    c = open(f'{d}/c{i}', 'rb').read()\n"
      "    if zlib.decompress(c) != v: print('decompress differs', i); bad = 1\n"
      "    if zlib.compress(v, 1) != c: print('compress differs', i); bad = 1\n"
      "sys.exit(bad)\n";
  std::string output;
  EXPECT_EQ(platform::testing::RunTool(
                {"python3", "-c", script, dir.path(), std::to_string(values.size())}, "", &output),
            0)
      << output;
}

TEST(Etblcompress, RoundTripsAtEveryLevel) {
  const std::vector<Bytes> values = {FromString("a"), Text(5000), Noise(5000), EveryByte(),
                                     Bytes(100000, 'x')};
  for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
    for (size_t i = 0; i < values.size(); ++i) {
      Result c = Compress(values[i], level);
      ASSERT_TRUE(c.Ok) << int(level) << " value " << i;
      Result d = Decompress(c.Data, int(values[i].size()), level);
      ASSERT_TRUE(d.Ok) << int(level) << " value " << i;
      EXPECT_EQ(d.Data, values[i]) << int(level) << " value " << i;
    }
  }
}

// Calls may overlap on different threads: four threads code and restore values
// of their own at every level at the same time, and each result must be the
// bytes a call alone gives. A buffer or model shared between calls shows as a
// mismatch here (or as a report of the sanitizers).
TEST(Etblcompress, CallsOnFourThreadsGiveTheSingleThreadResults) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2;
  const TCompressionLevel levels[] = {clFastest, clDefault, clMax};
  std::vector<Bytes> values;
  for (int t = 0; t < kThreads; ++t) {
    Bytes v = Text(12000 + 1000 * size_t(t), uint32_t(t + 3));
    const Bytes noise = Noise(4000, uint32_t(t + 11));
    v.insert(v.end(), noise.begin(), noise.end());
    values.push_back(v);
  }
  std::vector<std::vector<Bytes>> alone(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (TCompressionLevel level : levels) {
      Result c = Compress(values[t], level);
      ASSERT_TRUE(c.Ok);
      alone[t].push_back(c.Data);
    }

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t l = 0; l < std::size(levels); ++l) {
          Result c = Compress(values[t], levels[l]);
          Result d = Decompress(alone[t][l], int(values[t].size()), levels[l]);
          if (!c.Ok || c.Data != alone[t][l]) ++mismatches[t];
          if (!d.Ok || d.Data != values[t]) ++mismatches[t];
        }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Etblcompress, NoneCopiesAndIsNotDecompressed) {
  for (const Bytes& value : {Bytes{}, Text(777)}) {
    Result c = Compress(value, clNone);
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Data, value);
  }
  EXPECT_FALSE(Decompress(Text(777), 777, clNone).Ok);
}

TEST(Etblcompress, PPMOfEmptyValueAnswersFalse) {
  EXPECT_FALSE(Compress({}, clDefault).Ok);
  EXPECT_FALSE(Compress({}, clMax).Ok);
}

// A value of exactly one slice is one chunk; one byte more adds a chunk of
// that one byte. Every stream starts with its level's header word.
TEST(Etblcompress, PPMSlicesBecomeChunks) {
  struct Case {
    TCompressionLevel Level;
    int Slice;
    int32_t Header;
  };
  for (const Case& c : {Case{clDefault, 819200, 0x00006134}, Case{clMax, 1638400, 0x0000631F}}) {
    for (int extra : {0, 1}) {
      const Bytes value = Text(size_t(c.Slice + extra), 11);
      Result stored = Compress(value, c.Level);
      ASSERT_TRUE(stored.Ok);
      const std::vector<Bytes> chunks = Chunks(stored.Data);
      ASSERT_EQ(chunks.size(), size_t(1 + extra)) << c.Slice + extra;
      for (const Bytes& chunk : chunks) {
        ASSERT_GE(chunk.size(), 4u);
        EXPECT_EQ(Int32At(chunk, 0), c.Header);
      }
      if (extra) {
        char byte = 0;
        EXPECT_EQ(PPMDecompressBuffer(chunks[1].data(), unsigned(chunks[1].size()), &byte, 1), 1);
        EXPECT_EQ(byte, value.back());
      }
      Result restored = Decompress(stored.Data, int(value.size()), c.Level);
      ASSERT_TRUE(restored.Ok);
      EXPECT_EQ(restored.Data, value);
    }
  }
}

// The stream headers carry their parameters, so the level argument of the
// reader does not matter among the PPM levels.
TEST(Etblcompress, PPMLevelsReadEachOther) {
  const Bytes value = Text(20000, 5);
  for (auto [writer, reader] : {std::pair{clMax, clDefault}, std::pair{clDefault, clMax}}) {
    Result stored = Compress(value, writer);
    ASSERT_TRUE(stored.Ok);
    Result restored = Decompress(stored.Data, int(value.size()), reader);
    ASSERT_TRUE(restored.Ok);
    EXPECT_EQ(restored.Data, value);
  }
}

TEST(Etblcompress, ExpectedSizeZeroAnswersFalseWithoutReading) {
  const char* poisoned = reinterpret_cast<const char*>(uintptr_t(0x10));
  for (TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
    for (const char* in : {static_cast<const char*>(nullptr), poisoned}) {
      for (int expected : {0, -1}) {
        char* out = nullptr;
        int size = expected;
        EXPECT_FALSE(vzDecompressBuffer(in, 100, out, size, level)) << int(level);
        EXPECT_EQ(out, nullptr);
      }
    }
  }
}

TEST(Etblcompress, UnknownLevelAnswersFalse) {
  const auto unknown = static_cast<TCompressionLevel>(4);
  const Bytes value = Text(100);
  EXPECT_FALSE(Compress(value, unknown).Ok);
  Result stored = Compress(value, clFastest);
  ASSERT_TRUE(stored.Ok);
  EXPECT_FALSE(Decompress(stored.Data, 100, unknown).Ok);
}

TEST(Etblcompress, NullInputRaises) {
  char* out = nullptr;
  int size = 0;
  try {
    vzCompressBuffer(nullptr, 10, out, size, clFastest);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "vzCompressBuffer - inBuf = nil");
  }
  EXPECT_EQ(out, nullptr);
}

// Working buffers are sized from inSize; a size whose buffer would not fit an
// int is refused before the input is read (the buffer here is one byte).
TEST(Etblcompress, SizesThatOverflowAreRefused) {
  const char one = 'x';
  for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
    for (int size : {INT_MAX, 2046000000}) {
      char* out = nullptr;
      int outSize = 0;
      EXPECT_FALSE(vzCompressBuffer(&one, size, out, outSize, level)) << int(level) << " " << size;
    }
    char* out = nullptr;
    int outSize = 0;
    EXPECT_FALSE(vzCompressBuffer(&one, -1, out, outSize, level));
  }
}

TEST(Etblcompress, CutZlibValueAnswersFalse) {
  const Bytes value = Text(3000, 9);
  Result stored = Compress(value, clFastest);
  ASSERT_TRUE(stored.Ok);
  for (size_t keep = 0; keep < stored.Data.size(); ++keep) {
    const Bytes cut(stored.Data.begin(), stored.Data.begin() + long(keep));
    EXPECT_FALSE(Decompress(cut, int(value.size()), clFastest).Ok) << keep;
  }
}

// A small value that inflates far beyond what the caller expects stops at the
// expected size instead of taking memory without limit.
TEST(Etblcompress, ZlibOutputIsCappedAtTheExpectedSize) {
  const int big = 16 << 20;
  const Bytes zeros(size_t(big), '\0');
  Result stored = Compress(zeros, clFastest);
  ASSERT_TRUE(stored.Ok);
  ASSERT_LT(stored.Data.size(), 100000u);
  struct Case {
    int Expected;
    bool Ok;
  };
  for (const Case& c :
       {Case{1000, false}, Case{big - 1, false}, Case{big, true}, Case{big + 5, true}}) {
    Result r = Decompress(stored.Data, c.Expected, clFastest);
    EXPECT_EQ(r.Ok, c.Ok) << c.Expected;
    if (r.Ok) {
      EXPECT_EQ(r.Data.size(), size_t(big));
    }
  }
}

// Chunk layouts a damaged or hostile value may hold. The decoder reads only
// inside the value and writes only inside the expected size.
TEST(Etblcompress, DamagedPPMChunks) {
  const Bytes value = Text(4000, 21);
  Result stored = Compress(value, clDefault);
  ASSERT_TRUE(stored.Ok);
  const Bytes good = stored.Data;  // one chunk
  const Bytes stream(good.begin() + 4, good.end());
  const int n = int(value.size());

  auto chunk = [](int32_t length, const Bytes& body) {
    Bytes b;
    AppendInt32(b, length);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes refused = stream;
  refused[1] = '\x71';  // header word 0x7134: not a stream of this coder
  // A valid header, then a code that lies beyond the first context's range.
  const Bytes corrupt = {'\x34', '\x61', '\x00', '\x00', '\xFF', '\xFF', '\xFF', '\xFF'};

  struct Case {
    const char* Name;
    Bytes Stored;
    int Expected;
    bool Ok;
    int Produced;
  };
  const std::vector<Case> cases = {
      {"negative length", chunk(-4, stream), n, false, 0},
      {"negative length alone", chunk(-4, {}), n, false, 0},
      {"most negative length", chunk(INT32_MIN, stream), n, false, 0},
      {"length past the end", chunk(int32_t(stream.size()) + 1, stream), n, false, 0},
      {"largest length", chunk(INT32_MAX, stream), n, false, 0},
      {"length word cut", Bytes(good.begin(), good.begin() + 3), n, false, 0},
      {"one trailing byte", join(good, {'\x01'}), n, false, 0},
      {"two trailing bytes", join(good, {'\x01', '\x00'}), n, false, 0},
      {"three trailing bytes", join(good, {'\x00', '\x00', '\x00'}), n, false, 0},
      {"only an empty chunk", chunk(0, {}), n, false, 0},
      {"only a refused chunk", chunk(int32_t(refused.size()), refused), n, false, 0},
      {"corrupt stream", chunk(8, corrupt), n, false, 0},
      {"corrupt stream after a good one", join(good, chunk(8, corrupt)), 2 * n, false, 0},
      {"stream longer than expected", good, n - 1, false, 0},
      {"two streams longer than expected", join(good, good), 2 * n - 1, false, 0},
      {"empty chunk then a good one", join(chunk(0, {}), good), n, true, n},
      {"refused chunk then a good one", join(chunk(int32_t(refused.size()), refused), good), n,
       true, n},
      {"expected larger than stored", good, n + 10, true, n},
      // A size no chunk of this level can restore is refused before a
      // buffer is sized from it.
      {"expected beyond one slice per chunk", good, 1638401, false, 0},
      {"expected of 2 GiB", good, INT32_MAX, false, 0},
      {"expected of two slices in two chunks", join(good, good), 2 * 1638400, true, 2 * n},
  };
  for (const Case& c : cases) {
    Result r = Decompress(c.Stored, c.Expected, clDefault);
    EXPECT_EQ(r.Ok, c.Ok) << c.Name;
    if (r.Ok) {
      EXPECT_EQ(int(r.Data.size()), c.Produced) << c.Name;
      EXPECT_TRUE(std::equal(value.begin(), value.end(), r.Data.begin())) << c.Name;
    }
  }
}

}  // namespace
}  // namespace dbengine
