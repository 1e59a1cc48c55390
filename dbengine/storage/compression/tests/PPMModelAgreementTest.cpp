// The PPM coder's bytes are a stored format with no outside reference, so they
// are checked two ways: streams worked out by hand, and agreement with
// ppm_model.py, a second implementation written apart from the C++ coder.
// Both coders must write byte-equal streams and each must decode the other's.
// When a case disagrees, `ppm_model.py --trace ...` prints every coding step
// (symbol, kind of context, counts, low and range) to find the first
// difference.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbengine/storage/compression/PPMCoder.h"
#include "platform/Spawn.h"
#include "platform/tests/TestSupport.h"

namespace dbengine {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kModel = std::string(QUILL_TEST_SOURCE_DIR) + "/ppm_model.py";

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Answers the stream, or an empty vector after a failure reported through gtest.
Bytes Compress(const Bytes& in, int order, int memoryMB) {
  Bytes out(in.size() + in.size() / 4 + 64);
  int n =
      PPMCompressBuffer(reinterpret_cast<const char*>(in.data()), unsigned(in.size()),
                        reinterpret_cast<char*>(out.data()), unsigned(out.size()), order, memoryMB);
  EXPECT_GT(n, PPM_HEADER_SIZE) << "PPMCompressBuffer answered " << n;
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// Decodes with room for exactly the expected number of bytes, so a stream that
// holds more fails with PPM_OUTPUT_FULL.
Bytes Decompress(const Bytes& stream, size_t expected) {
  Bytes out(expected + 1);
  int n = PPMDecompressBuffer(reinterpret_cast<const char*>(stream.data()), unsigned(stream.size()),
                              reinterpret_cast<char*>(out.data()), unsigned(expected));
  EXPECT_EQ(n, int(expected)) << "PPMDecompressBuffer answered " << n;
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

std::string AsString(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
Bytes AsBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Vectors worked out by hand.
//
// Common start of every derivation (order N): the root holds the symbols
// 0-255 with Freq 1 and SummFreq 257; c1..c(N-1) are one-symbol contexts
// {Symbol 0, Freq 1}, c_N the placeholder; MinContext = MaxContext = c(N-1),
// OrderFall 1, PrevSuccess 0, EscCount 1, InitEsc 0. Coder: low 0,
// range FFFFFFFF. "top(x)" is x >> 24.
//
// EMPTY INPUT, order 5 (header 0x6134) and order 16 (0x631F):
//  1. End mark in c4 (c15), one symbol. Its suffix has one symbol, so the
//     column is PrevSuccess 0 + NS2BSIndx[0] = 0; bs = BinSumm[0][0]
//     = 16384 - 15581/2 = 8594. Symbol 0 is not the end mark: escape,
//     LowCount 8594, HighCount 16384. range = FFFFFFFF >> 14 = 262143;
//     low = 262143*8594 = 2252856942 (top 0x86); range = 262143*7790
//     = 2042093970. (bs becomes 8527; InitEsc = ExpEscape[8] = 4;
//     CharMask[0] = 1.) low+range = FFFFC000: top bytes differ, range
//     >= 2^15, nothing written.
//  2. Step down: c3, c2, c1 (c14..c1) have one symbol = NumMasked 1 and are
//     passed; the root has 256 symbols: dummy SEE, escape estimate 1; the 255
//     unmasked symbols (all but 0) sum to 255, the end mark is not among them:
//     LowCount 255, HighCount = scale = 256. range = 2042093970/256 = 7976929;
//     low += 7976929*255 -> 4286973837 (FF86078D); range 7976929.
//     Normalise: top(low) = top(low+range = 4294950766) = FF: write FF;
//     low = 0x86078D00, range = 2042093824; low+range = 4290735616, top bytes
//     86 and FF differ: stop.
//  3. Step down below the root: flush low = 86 07 8D 00.
//  Stream: 34 61 00 00 | FF 86 07 8D 00 (order 16: 1F 63 00 00 | same).
//
// EMPTY INPUT, order 2 (1 MB, header 0x6001):
//  1. End mark in c1, whose suffix is the root (256 symbols): column
//     NS2BSIndx[255] = 14, bs = 16384 - 27594/2 = 2587. Escape: range 262143,
//     low = 262143*2587 = 678163941, range = 262143*13797 = 3616786971.
//     Top bytes of low (0x28) and low+range (0xFF) differ: nothing written.
//  2. Root as above: range = 3616786971/256 = 14128074; low += 14128074*255
//     -> 4280822811 (top FF), low+range = 4294950885 (top FF): write FF;
//     low = 673979136 = 0x282C1B00, range = 3616786944; top 28 vs FF: stop.
//  3. Flush 28 2C 1B 00. Stream: 01 60 00 00 | FF 28 2C 1B 00.
//
// ONE BYTE 0x41, order 5 (order 16 alike: only the masked one-symbol chain
// and the one-symbol contexts turned into two-symbol ones are longer):
//  1. 0x41 in c4: escape exactly as in the empty input (low 2252856942,
//     range 2042093970, InitEsc 4, CharMask[0] = 1, nothing written).
//  2. Step down to the root (OrderFall 5). Dummy SEE, estimate 1; unmasked
//     symbols 1..0x40 (sum 64, marked as passed) come before 0x41: LowCount 64,
//     HighCount 65, scale 1 + 255 = 256. range = 7976929; low += 7976929*64
//     -> 2763380398; range 7976929. The state of 0x41 gets Freq 5, the root
//     SummFreq 261, EscCount 2.
//  3. Update (OrderFall 5 != 0): the root has no suffix (step 1 skipped);
//     OrderFall 4, e = a new placeholder; c5 records {0x41, e}. In c4, c3,
//     c2, c1 (one symbol each) the old state becomes {0, Freq 2} and
//     SummFreq = 2 + InitEsc 4 + 1 = 7; s0 = 261 - 256 - 4 = 1, sf = 8,
//     cf = 2*5*13 = 130 >= 6*sf, so Freq = 4+1+1+1 = 7 and SummFreq 14: each
//     gets {0x41, 7, e}. The state of 0x41 in the root had no successor: it
//     gets e, OrderFall 5; MaxContext = MinContext = root; TextContext = e.
//     Normalise: top(2763380398) = A4, top(2771357327) = A5: nothing written.
//  4. End mark in the root (first-context rules): scale 261, no state has it:
//     LowCount 255 + 5 = 260, HighCount 261, all 256 symbols get CharMask 2.
//     range = 7976929/261 = 30562; low += 30562*260 -> 2771326518; range 30562.
//     Normalise: top(low) = top(low+range) = A5: write A5, low = 789984768,
//     range 7823872; top of both 2F: write 2F, low = 372637696 = 0x16360000,
//     range 2002911232; top 16 vs 8D: stop.
//  5. Step down below the root: flush 16 36 00 00.
//  Stream: 34 61 00 00 | A5 2F 16 36 00 00 (order 16: 1F 63 00 00 | same).
//
// TWO BYTES 0x41 0x41, order 5: steps 1-3 as for one byte, then
//  4. 0x41 in the root: scale 261; symbols 0..0x40 (65 states of Freq 1)
//     before it: LowCount 65, HighCount 70, PrevSuccess 0. range = 30562;
//     low += 30562*65 -> 2765366928; range = 30562*5 = 152810. Freq 9 > its
//     predecessor's 1: the two swap; SummFreq 265.
//  5. Update: root has no suffix; OrderFall 4, e2 = new placeholder; e (a
//     placeholder) records {0x41, e2}. Nothing between MaxContext and
//     MinContext. The successor e is a placeholder: suffix contexts in mode 0
//     with no p1: push the found state; the root has no suffix. Inherited
//     state {0x41, e2}; in the root q = 0x41 has Freq 9: cf 8,
//     s0 = 265 - 256 - 8 = 1 < 2*cf, so Freq = 1 + (16 + 3 - 1)/2 = 10. Pop:
//     a new context n {NumStats 1, Suffix root, OneState {0x41, 10, e2}}
//     becomes the successor of 0x41 in the root. MinContext = MaxContext = n.
//     Normalise: top of 2765366928 and of 2765519738 are A4: write A4,
//     low = 3559297024, range 39119360; tops D4 and D6: stop.
//  6. End mark in n (one symbol): row Freq 10 - 1 = 9, column 0 +
//     NS2BSIndx[255] = 14: bs = 16384 - 27594/11 = 13876. Escape: range =
//     39119360 >> 14 = 2387; low += 2387*13876 -> 3592419036;
//     range = 2387*2508 = 5986596. Normalise: tops D6 and D6: write D6,
//     low = 536271872, range 1532568576; tops 1F and 7B: stop. CharMask[0x41]=2.
//  7. Step down to the root (NumStats 256 != NumMasked 1). Dummy SEE, estimate
//     1; 255 unmasked symbols (all but 0x41), sum 255; escape: LowCount 255,
//     scale 256. range = 5986596; low += 5986596*255 -> 2062853852. Normalise:
//     tops 7A and 7B: stop.
//  8. Below the root: flush 7A F4 A6 DC.
//  Stream: 34 61 00 00 | A4 D6 7A F4 A6 DC.
struct HandVector {
  const char* name;
  std::string input;
  int order;
  int memoryMB;
  const char* stream;
};

TEST(PPMModelAgreement, HandDerivedVectors) {
  const HandVector vectors[] = {
      {"empty order 5", "", 5, 20, "34 61 00 00 FF 86 07 8D 00"},
      {"empty order 16", "", 16, 50, "1F 63 00 00 FF 86 07 8D 00"},
      {"empty order 2", "", 2, 1, "01 60 00 00 FF 28 2C 1B 00"},
      {"A order 5", "A", 5, 20, "34 61 00 00 A5 2F 16 36 00 00"},
      {"A order 16", "A", 16, 50, "1F 63 00 00 A5 2F 16 36 00 00"},
      {"AA order 5", "AA", 5, 20, "34 61 00 00 A4 D6 7A F4 A6 DC"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    Bytes input = AsBytes(v.input);
    Bytes stream = Compress(input, v.order, v.memoryMB);
    EXPECT_EQ(ToHex(stream), v.stream);
    EXPECT_EQ(Decompress(FromHex(v.stream), input.size()), input);
  }
}

// ---------------------------------------------------------------------------
// Agreement with the Python model over a corpus.

// The generator the sizes of the restart cases were measured with.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : x_(seed) {}
  uint32_t Next() {
    x_ = x_ * 1103515245u + 12345u;
    return x_ >> 16;
  }

 private:
  uint32_t x_;
};

// Words of one to three syllables from a small set, with sentence and line
// ends: text whose high-order contexts keep multiplying.
Bytes SyllableText(size_t n, uint32_t seed) {
  static const char* const kSyllables[32] = {"ka", "lo",  "mi",  "su", "te",  "ran", "vel", "dor",
                                             "qu", "ist", "an",  "be", "chi", "zo",  "pra", "nu",
                                             "ge", "fa",  "hy",  "jo", "wex", "ly",  "om",  "sta",
                                             "ti", "bu",  "cre", "di", "el",  "gor", "im",  "ya"};
  Lcg g(seed);
  std::string out;
  while (out.size() < n) {
    for (uint32_t k = 1 + g.Next() % 3; k > 0; --k) out += kSyllables[g.Next() % 32];
    uint32_t r = g.Next() % 16;
    out += r == 0 ? ". " : r == 1 ? "\r\n" : " ";
  }
  out.resize(n);
  return AsBytes(out);
}

// n symbols drawn from the range base .. base + alphabet - 1.
Bytes RandomSymbols(size_t n, uint32_t alphabet, uint8_t base, uint32_t seed) {
  Lcg g(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(base + g.Next() % alphabet);
  return out;
}

Bytes AllValuesTwice() {
  Bytes out;
  for (int pass = 0; pass < 2; ++pass)
    for (int v = 0; v < 256; ++v) out.push_back(uint8_t(v));
  return out;
}

Bytes Runs() {
  Bytes out(3000, 'a');
  out.insert(out.end(), 1000, 0x00);
  for (int len = 1; len <= 60; ++len)
    out.insert(out.end(), size_t(len), uint8_t(len & 1 ? 0xFF : 'b'));
  return out;
}

const char kAsciiText[] =
    "Every library database file is one container of encrypted pages holding named inner "
    "files; every table is four inner files: data, indexes, BLOB headers and BLOB data.\r\n"
    "A BLOB value is cut into slices, and each slice is compressed on its own, so that a "
    "reader can start at any slice.\r\n";

// Code page 936 text with ASCII mixed in: lead bytes above 0x80 followed by
// trail bytes, the shape of the library's own documents.
const char kGbkText[] =
    "\xca\xfd\xbe\xdd\xbf\xe2\xd2\xfd\xc7\xe6\xb0\xd1\xc3\xbf\xb8\xf6\xce\xc4\xb5\xb5\xbf\xe2"
    "\xb1\xa3\xb4\xe6\xce\xaa\xd2\xbb\xb8\xf6\xbc\xd3\xc3\xdc\xb5\xc4\xb7\xd6\xd2\xb3\xc8\xdd"
    "\xc6\xf7\xce\xc4\xbc\xfe\xa3\xac\xc3\xbf\xd2\xb3\xd3\xc3\xcb\xe6\xbb\xfa\xd2\xb3\xc3\xdc"
    "\xd4\xbf\xbc\xd3\xc3\xdc\xa1\xa3 QLRY v6\r\n"
    "\xd1\xb9\xcb\xf5\xbc\xb6\xb1\xf0\xce\xaa\xc4\xac\xc8\xcf\xbb\xf2\xd7\xee\xb4\xf3\xca\xb1"
    "\xa3\xac\xb6\xfe\xbd\xf8\xd6\xc6\xb4\xf3\xb6\xd4\xcf\xf3\xd3\xc3\xd5\xe2\xb8\xf6\xb1\xe0"
    "\xc2\xeb\xc6\xf7\xd1\xb9\xcb\xf5\xa1\xa3 BLOB\r\n"
    "\xca\xfd\xbe\xdd\xbf\xe2\xd2\xfd\xc7\xe6\xb0\xd1\xc3\xbf\xb8\xf6\xce\xc4\xb5\xb5\xbf\xe2"
    "\xb1\xa3\xb4\xe6\xce\xaa\xd2\xbb\xb8\xf6\xbc\xd3\xc3\xdc\xb5\xc4\xb7\xd6\xd2\xb3\xc8\xdd";

// A prefix of 33641 random symbols below 0x80 brings 1 MB of order-2 model
// to within 93 units of its end while the reserve is still held; then 0xF0
// is followed by every byte value, so the context "0xF0" grows to 249
// symbols and asks for a block of 125 units (the top class) just then.
// Releasing the reserve fills only the top class, and the search for a block
// looks at the classes above the one asked for, so the model restarts here.
Bytes TopClassRequest() {
  Bytes out = RandomSymbols(33641, 128, 0, 5);
  for (int v = 0; v < 256; ++v) {
    out.push_back(0xF0);
    out.push_back(uint8_t(v));
  }
  return out;
}

struct CorpusCase {
  std::string name;
  Bytes data;
  int order;
  int memoryMB;
  bool runsOutOfMemory;  // the model must restart at least once
};

std::vector<CorpusCase> Corpus() {
  struct Input {
    const char* name;
    Bytes data;
  };
  const Input inputs[] = {
      {"Empty", {}},
      {"OneByte", {0x41}},
      {"AllValues", AllValuesTwice()},
      {"Runs", Runs()},
      {"AsciiText", AsBytes(kAsciiText)},
      {"GbkText", AsBytes(kGbkText)},
      {"RandomBytes", RandomSymbols(3000, 256, 0, 3)},
      {"Words", SyllableText(12000, 1)},
  };
  const struct { int order, memoryMB; } settings[] = {{2, 4}, {5, 20}, {16, 50}};
  std::vector<CorpusCase> cases;
  for (const auto& s : settings)
    for (const auto& in : inputs)
      cases.push_back({std::string(in.name) + "_Order" + std::to_string(s.order), in.data, s.order,
                       s.memoryMB, false});
  // Measured with the model: each restarts once.
  cases.push_back({"Words40000_Order16_1MB", SyllableText(40000, 7), 16, 1, true});
  cases.push_back({"Letters50000_Order5_1MB", RandomSymbols(50000, 16, 'a', 11), 5, 1, true});
  cases.push_back({"TopClassRequest_Order2_1MB", TopClassRequest(), 2, 1, true});
  return cases;
}

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.name;
}

class PPMModelAgreementTest : public ::testing::TestWithParam<CorpusCase> {};

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST_P(PPMModelAgreementTest, SameStreamAndEachDecodesTheOther) {
  const CorpusCase& c = GetParam();
  platform::testing::TempDir dir;
  const std::string input = dir / "input.bin";
  const std::string ours = dir / "cpp.ppm";
  const std::string theirs = dir / "py.ppm";
  const std::string decoded = dir / "py.out";
  platform::testing::WriteFile(input, AsString(c.data));

  Bytes stream = Compress(c.data, c.order, c.memoryMB);
  ASSERT_FALSE(stream.empty());
  platform::testing::WriteFile(ours, AsString(stream));

  // The model codes our input and decodes our stream at the same time.
  pid_t coding =
      platform::SpawnProcess({"python3", "-S", kModel, "compress", std::to_string(c.order),
                              std::to_string(c.memoryMB), input, theirs});
  pid_t decoding = platform::SpawnProcess({"python3", "-S", kModel, "decompress", ours, decoded});
  int codingStatus = coding > 0 ? platform::WaitProcess(coding) : -1;
  int decodingStatus = decoding > 0 ? platform::WaitProcess(decoding) : -1;
  ASSERT_EQ(codingStatus, 0) << "the model failed to code the input";

  Bytes modelStream = AsBytes(platform::testing::ReadFile(theirs));
  EXPECT_EQ(modelStream.size(), stream.size());
  EXPECT_EQ(modelStream == stream, true)
      << "streams differ first at byte " << FirstDifference(modelStream, stream)
      << "; locate the step with: python3 ppm_model.py --trace compress " << c.order << ' '
      << c.memoryMB << " <input> <output>";
  EXPECT_EQ(decodingStatus, 0) << "the model refused the C++ stream";
  EXPECT_EQ(AsBytes(platform::testing::ReadFile(decoded)) == c.data, true)
      << "the model does not decode the C++ stream back";
  EXPECT_EQ(Decompress(modelStream, c.data.size()) == c.data, true)
      << "the C++ decoder does not decode the model's stream back";

  if (c.runsOutOfMemory) {
    // With room to spare the model never restarts; the two streams can then
    // only differ after the header when the 1 MB model ran out.
    Bytes roomy = Compress(c.data, c.order, 64);
    EXPECT_NE(Bytes(roomy.begin() + PPM_HEADER_SIZE, roomy.end()),
              Bytes(stream.begin() + PPM_HEADER_SIZE, stream.end()))
        << "the 1 MB model no longer runs out of memory on this input";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PPMModelAgreementTest, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace dbengine
