// The BLOB header image read while it is decoded: the same state whichever
// pieces it arrives in, runs placed whatever their order, damaged streams and
// images refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBImageParser.h"
#include "dbengine/table/tests/BLOBTestSupport.h"

namespace dbengine {
namespace {

constexpr int32_t kBlock = 512;

struct THeaderSpec {
  int32_t StoredSize = 0;
  int32_t PlainSize = 0;
  std::string Crc;
  std::vector<TvzBLOBPart> Runs;
};

void Put(std::vector<uint8_t>& image, int32_t v) {
  for (int i = 0; i < 4; ++i) image.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

// An image of headers (fields per record) and free runs. The runs follow the
// headers in header order, or in the reverse order when reversed (offsets
// that run backwards, as no save writes them but a reader must take).
std::vector<uint8_t> ImageOf(int32_t fields, const std::vector<THeaderSpec>& headers,
                             const std::vector<TvzBLOBPart>& free, bool reversed = false) {
  std::vector<uint8_t> image;
  Put(image, kBlock);
  Put(image, int32_t(free.size()));
  Put(image, fields);
  Put(image, int32_t(headers.size()) / fields);
  const double version = kBLOBFormatVersion;
  uint8_t bytes[8];
  std::memcpy(bytes, &version, 8);
  image.insert(image.end(), bytes, bytes + 8);
  std::vector<int32_t> offsets(headers.size());
  int64_t position = kBLOBFileHeaderSize + int64_t(headers.size()) * kBLOBHeaderSize;
  for (size_t n = 0; n < headers.size(); ++n) {
    const size_t i = reversed ? headers.size() - 1 - n : n;
    offsets[i] = int32_t(position);
    position += int64_t(headers[i].Runs.size()) * kBLOBPartSize;
  }
  for (size_t i = 0; i < headers.size(); ++i) {
    const THeaderSpec& h = headers[i];
    Put(image, int32_t(h.Runs.size()));
    Put(image, offsets[i]);
    Put(image, h.StoredSize);
    Put(image, h.PlainSize);
    uint8_t crc[16] = {uint8_t(h.Crc.size())};
    std::memcpy(crc + 1, h.Crc.data(), h.Crc.size());
    image.insert(image.end(), crc, crc + 16);
  }
  for (size_t n = 0; n < headers.size(); ++n) {
    const size_t i = reversed ? headers.size() - 1 - n : n;
    for (const TvzBLOBPart& run : headers[i].Runs) {
      Put(image, run.FirstBlock);
      Put(image, run.BlockCount);
    }
  }
  for (const TvzBLOBPart& run : free) {
    Put(image, run.FirstBlock);
    Put(image, run.BlockCount);
  }
  return image;
}

// Two records of three fields: no value, a value in one run (inline), in
// three runs (on the heap), a value without runs, two runs, one run.
std::vector<THeaderSpec> SampleHeaders() {
  return {{0, 0, "", {}},
          {700, 900, "abcdefghijkl", {{0, 2}}},
          {1500, 1500, "mnop", {{2, 1}, {10, 2}, {3, 1}}},
          {40, 40, "q", {}},
          {1024, 5000, "rs", {{4, 1}, {12, 1}}},
          {300, 300, "tuvwxyz01234", {{5, 1}}}};
}

void ExpectSameState(const TvzBLOBImageState& a, const TvzBLOBImageState& b) {
  EXPECT_EQ(a.FileHeader.BlockSize, b.FileHeader.BlockSize);
  EXPECT_EQ(a.FileHeader.FreePartCount, b.FileHeader.FreePartCount);
  EXPECT_EQ(a.FileHeader.BLOBFieldCount, b.FileHeader.BLOBFieldCount);
  EXPECT_EQ(a.FileHeader.RecordCount, b.FileHeader.RecordCount);
  ASSERT_EQ(a.Headers.Count(), b.Headers.Count());
  EXPECT_EQ(a.Headers.Capacity(), b.Headers.Capacity());
  for (int32_t i = 0; i < a.Headers.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.Headers[i].PartCount, b.Headers[i].PartCount);
    EXPECT_EQ(a.Headers[i].PartsOffset, b.Headers[i].PartsOffset);
    EXPECT_EQ(a.Headers[i].StoredSize, b.Headers[i].StoredSize);
    EXPECT_EQ(a.Headers[i].PlainSize, b.Headers[i].PlainSize);
    EXPECT_EQ(0, std::memcmp(a.Headers[i].Crc, b.Headers[i].Crc, 16));
    EXPECT_EQ(a.Headers.Runs(i), b.Headers.Runs(i));
  }
  ASSERT_EQ(a.Map.Count(), b.Map.Count());
  for (int32_t r = 0; r < a.Map.Count(); ++r) EXPECT_EQ(a.Map[r], b.Map[r]);
  EXPECT_TRUE(a.Free == b.Free);
}

// Feeds the image in pieces of `piece` bytes.
bool ParseInPieces(const std::vector<uint8_t>& image, size_t piece, int32_t fields,
                   int64_t dataFileSize, TvzBLOBImageState& state) {
  TvzBLOBImageParser parser(fields, dataFileSize, state);
  if (!parser.Begin(int64_t(image.size()))) return false;
  for (size_t at = 0; at < image.size(); at += piece)
    if (!parser.Take(image.data() + at, std::min(piece, image.size() - at))) return false;
  return parser.Finish();
}

TEST(BLOBImageParserTest, ImageReadsIntoHeadersRunsMapAndFreeRuns) {
  const std::vector<THeaderSpec> specs = SampleHeaders();
  const std::vector<uint8_t> image = ImageOf(3, specs, {{20, 3}, {30, 1}});
  TvzBLOBImageState state;
  std::string problem;
  ASSERT_TRUE(vzParseBLOBImage(image, 3, 40 * kBlock, state, problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(state.FileHeader.BlockSize, kBlock);
  EXPECT_EQ(state.FileHeader.RecordCount, 2);
  EXPECT_EQ(state.FileHeader.FreePartCount, 2);
  ASSERT_EQ(state.Headers.Count(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const THeaderSpec& spec = specs[size_t(i)];
    const std::vector<TvzBLOBPart> runs =
        spec.StoredSize > 0 ? spec.Runs : std::vector<TvzBLOBPart>{};
    EXPECT_EQ(state.Headers.Runs(i), runs);
    EXPECT_EQ(state.Headers[i].PartCount, int32_t(runs.size()));
    EXPECT_EQ(state.Headers[i].StoredSize, spec.StoredSize);
    EXPECT_EQ(state.Headers[i].PlainSize, spec.PlainSize);
    EXPECT_EQ(state.Headers[i].CrcText(), spec.Crc);
  }
  ASSERT_EQ(state.Map.Count(), 2);
  EXPECT_EQ(state.Map[1], 3);
  EXPECT_EQ(state.Free.Count(), 2);
  EXPECT_EQ(state.Free[0], (TvzBLOBPart{20, 3}));
  TvzBLOBHeadersArray sized;
  sized.SetSize(6);
  EXPECT_EQ(state.Headers.Capacity(), sized.Capacity());
}

// Pieces of every size from one byte up, and the .bif round trip (large
// enough that the decoder hands the image on in several pieces), give the
// state a whole image gives.
TEST(BLOBImageParserTest, EveryPieceSizeAndTheFileFormGiveTheSameState) {
  std::vector<THeaderSpec> specs = SampleHeaders();
  for (int32_t i = 0; i < 12000; ++i)
    specs.push_back({2048, 2048, "crc" + std::to_string(i),
                     i % 5 == 0 ? std::vector<TvzBLOBPart>{{100 + 3 * i, 1}, {100 + 3 * i + 2, 1}}
                                : std::vector<TvzBLOBPart>{{100 + 3 * i, 2}}});
  const std::vector<uint8_t> image = ImageOf(2, specs, {{99, 1}, {6, 4}});
  const int64_t dataFileSize = int64_t(40000) * kBlock;
  TvzBLOBImageState whole;
  std::string problem;
  ASSERT_TRUE(vzParseBLOBImage(image, 2, dataFileSize, whole, problem));
  EXPECT_EQ(whole.Free.Count(), 2);
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{23}, size_t{24}, size_t{25}, size_t{31},
                             size_t{32}, size_t{33}, size_t{4096}, size_t{100003}}) {
    SCOPED_TRACE(piece);
    TvzBLOBImageState state;
    ASSERT_TRUE(ParseInPieces(image, piece, 2, dataFileSize, state));
    ExpectSameState(state, whole);
  }
  const std::vector<uint8_t> file = EncodeBLOBHeaderFile(image);
  ASSERT_LT(file.size(), image.size());
  TvzBLOBImageState fromFile;
  TvzBLOBImageParser parser(2, dataFileSize, fromFile);
  ASSERT_TRUE(DecodeBLOBHeaderFile(file, false, parser));
  ASSERT_TRUE(parser.Finish());
  ExpectSameState(fromFile, whole);
  // Tables of old versions keep the image itself in the file.
  TvzBLOBImageState raw;
  TvzBLOBImageParser rawParser(2, dataFileSize, raw);
  ASSERT_TRUE(DecodeBLOBHeaderFile(image, true, rawParser));
  ASSERT_TRUE(rawParser.Finish());
  ExpectSameState(raw, whole);
}

// Whether the runs stand in ascending block order (as values written one
// after another leave them) or not, the blocks in use and those two values
// claim come out the same: free runs over them are dropped, shared ones are
// kept apart.
TEST(BLOBImageParserTest, RunsInAnyOrderGiveTheSameBlocksInUseAndShared) {
  // Blocks 0-3, 3-4 (3 claimed twice), 6, 6-8 (6 twice), 10-11.
  const std::vector<std::vector<TvzBLOBPart>> values = {
      {{0, 4}}, {{3, 2}}, {{6, 1}}, {{6, 3}}, {{10, 2}}};
  const std::vector<TvzBLOBPart> free = {{4, 1}, {5, 1}, {9, 1}, {8, 2}, {11, 1}, {12, 2}};
  const std::vector<std::vector<size_t>> orders = {
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}, {3, 2, 1, 0, 4}};
  for (const auto& order : orders) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2] << reversed);
      std::vector<THeaderSpec> specs;
      for (const size_t v : order) specs.push_back({100, 100, "x", values[v]});
      TvzBLOBImageState state;
      std::string problem;
      ASSERT_TRUE(
          vzParseBLOBImage(ImageOf(1, specs, free, reversed), 1, 20 * kBlock, state, problem));
      // Accepted: 5 (between the values), 9 (after 8), 12-13; 4, 8-9, 11 overlap.
      ASSERT_EQ(state.Free.Count(), 3);
      EXPECT_EQ(state.Free[0], (TvzBLOBPart{5, 1}));
      EXPECT_EQ(state.Free[1], (TvzBLOBPart{9, 1}));
      EXPECT_EQ(state.Free[2], (TvzBLOBPart{12, 2}));
      for (int32_t block = 0; block < 14; ++block) {
        SCOPED_TRACE(block);
        EXPECT_EQ(state.Shared.Overlaps({block, 1}), block == 3 || block == 6);
      }
      for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(state.Headers.Runs(i), values[order[size_t(i)]]);
    }
  }
}

// A .bif cut anywhere, one with a byte changed in its stream, one whose
// image size is one off, and one that restores to more than its size are
// all refused; bytes after a whole stream are not read.
TEST(BLOBImageParserTest, DamagedFilesAreRefused) {
  std::vector<THeaderSpec> specs = SampleHeaders();
  for (int32_t i = 0; i < 300; ++i) specs.push_back({512, 512, "v", {{100 + i, 1}}});
  const std::vector<uint8_t> image = ImageOf(3, specs, {{20, 3}});
  const std::vector<uint8_t> good = EncodeBLOBHeaderFile(image);
  const int64_t dataFileSize = 1000 * kBlock;
  const auto accepted = [&](const std::vector<uint8_t>& bytes) {
    TvzBLOBImageState state;
    TvzBLOBImageParser parser(3, dataFileSize, state);
    return DecodeBLOBHeaderFile(bytes, false, parser) && parser.Finish();
  };
  ASSERT_TRUE(accepted(good));
  for (size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(accepted({good.begin(), good.begin() + ptrdiff_t(cut)}));
  }
  for (size_t at = 4; at < good.size(); at += 7) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bytes = good;
    bytes[at] ^= 0x20;
    EXPECT_FALSE(accepted(bytes));
  }
  for (const int32_t delta : {-1, 1}) {
    std::vector<uint8_t> bytes = good;
    const int32_t size = int32_t(image.size()) + delta;
    std::memcpy(bytes.data(), &size, 4);
    EXPECT_FALSE(accepted(bytes));
  }
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  std::vector<uint8_t> tooLong = EncodeBLOBHeaderFile(longer);
  const int32_t size = int32_t(image.size());
  std::memcpy(tooLong.data(), &size, 4);
  EXPECT_FALSE(accepted(tooLong));
  std::vector<uint8_t> trailed = good;
  trailed.insert(trailed.end(), {1, 2, 3});
  EXPECT_TRUE(accepted(trailed));
  // The image whole in memory gives the same answers.
  std::vector<uint8_t> decoded;
  EXPECT_TRUE(blobtest::DecodeImage(good, false, decoded));
  EXPECT_EQ(decoded, image);
  EXPECT_FALSE(blobtest::DecodeImage({good.begin(), good.end() - 1}, false, decoded));
}

// Images whose file header cannot describe them are refused however they
// arrive; another field count than the table's is reported, but only once
// the stream turned out whole.
TEST(BLOBImageParserTest, ImpossibleImagesAreRefusedAndMismatchesReported) {
  const std::vector<uint8_t> image = ImageOf(3, SampleHeaders(), {{20, 3}});
  struct TCase {
    const char* Name;
    size_t At;
    int32_t Value;
  };
  const TCase cases[] = {
      {"block size 0", 0, 0},           {"block size too large", 0, (1 << 26) + 1},
      {"negative free count", 4, -1},   {"free runs past the image", 4, 1000},
      {"negative field count", 8, -1},  {"negative record count", 12, -1},
      {"headers past the image", 12, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> spoiled = image;
    std::memcpy(spoiled.data() + c.At, &c.Value, 4);
    for (const size_t piece : {size_t{5}, spoiled.size()}) {
      TvzBLOBImageState state;
      EXPECT_FALSE(ParseInPieces(spoiled, piece, 3, 100 * kBlock, state));
    }
  }
  TvzBLOBImageState state;
  std::string problem;
  EXPECT_FALSE(vzParseBLOBImage(image, 2, 100 * kBlock, state, problem));
  EXPECT_EQ(problem, "the file holds 3 BLOB fields per record, the table 2");
  // Within a stream cut short, the mismatch is only damage.
  std::vector<uint8_t> torn = EncodeBLOBHeaderFile(image);
  torn.resize(torn.size() - 3);
  TvzBLOBImageState tornState;
  TvzBLOBImageParser parser(2, 100 * kBlock, tornState);
  EXPECT_FALSE(DecodeBLOBHeaderFile(torn, false, parser));
  // A table without records takes the table's field count.
  const std::vector<uint8_t> empty = ImageOf(3, {}, {});
  TvzBLOBImageState emptyState;
  problem.clear();
  ASSERT_TRUE(vzParseBLOBImage(empty, 2, 0, emptyState, problem));
  EXPECT_EQ(emptyState.FileHeader.BLOBFieldCount, 2);
  EXPECT_EQ(emptyState.Headers.Count(), 0);
}


// A .bif another program wrote with zlib at any level and window decodes to
// its image; headers inflate cannot take, or a preset dictionary, refuse it.
TEST(BLOBHeaderFileTest, ZlibStreamsOfAnyLevelAndWindowDecode) {
  std::vector<THeaderSpec> specs = SampleHeaders();
  for (int32_t i = 0; i < 2000; ++i) specs.push_back({512, 512, "v" + std::to_string(i % 13), {{100 + i, 1}}});
  const std::vector<uint8_t> image = ImageOf(3, specs, {{20, 3}});
  const auto encode = [&](int level, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> bytes(4 + deflateBound(&z, uLong(image.size())));
    const int32_t size = int32_t(image.size());
    std::memcpy(bytes.data(), &size, 4);
    z.next_in = const_cast<Bytef*>(image.data());
    z.avail_in = uInt(image.size());
    z.next_out = bytes.data() + 4;
    z.avail_out = uInt(bytes.size() - 4);
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    bytes.resize(4 + z.total_out);
    deflateEnd(&z);
    return bytes;
  };
  for (const int level : {0, 1, 6, 9})
    for (const int windowBits : {9, 12, 15}) {
      SCOPED_TRACE(std::to_string(level) + " " + std::to_string(windowBits));
      std::vector<uint8_t> decoded;
      EXPECT_TRUE(blobtest::DecodeImage(encode(level, windowBits), false, decoded));
      EXPECT_EQ(decoded, image);
    }
  const std::vector<uint8_t> good = encode(1, 15);
  const struct {
    const char* Name;
    uint8_t Cmf, Flg;
  } headers[] = {
      {"not deflate", 0x79, 0x18},
      {"a window beyond 32 KiB", 0x88, 0x1C},
      {"a header check that fails", 0x78, 0x9D},
      {"a preset dictionary", 0x78, 0xBB},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.Name);
    std::vector<uint8_t> bytes = good;
    bytes[4] = h.Cmf;
    bytes[5] = h.Flg;
    std::vector<uint8_t> decoded;
    EXPECT_FALSE(blobtest::DecodeImage(bytes, false, decoded));
  }
}

}  // namespace
}  // namespace dbengine
