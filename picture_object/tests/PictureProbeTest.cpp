/*
 * Feeds ProbePicture, ProbeGif and IsAcceptedPictureFile with bytes built by the fixtures, some
 * altered at fixed offsets, and checks which inputs are accepted and the kind, size and per-frame
 * delays reported. The signature test needs only a few bytes. The probes walk the headers: GIF
 * blocks frame by frame, the BMP info or core header, and JPEG segments up to a frame header.
 */
#include <gtest/gtest.h>

#include "picture_object/PictureProbe.h"
#include "picture_object/tests/PictureFixtures.h"

namespace picture_object {
namespace {

using testing::GifFrame;
using testing::MakeBmp;
using testing::MakeGif;
using testing::MakeJpegHeaders;

// A GIF needs at least five bytes starting with upper-case GIF8. A JPEG must start with FF D8 and
// end with FF D9, and those four bytes alone are refused.
TEST(PictureProbe, AcceptsOnlyTheThreeSignatures) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"GIF8 alone is too short", "GIF8", false},
      {"five bytes of GIF", "GIF89", true},
      {"BM", "BMxyz", true},
      {"JPEG ending FF D9", std::string("\xFF\xD8xx\xFF\xD9", 6), true},
      {"JPEG without FF D9", std::string("\xFF\xD8xxxx", 6), false},
      {"JPEG start only", std::string("\xFF\xD8\xFF\xD9", 4), false},
      {"PNG", std::string("\x89PNG\r\n\x1A\n", 8), false},
      {"empty", "", false},
      {"lower-case gif", "gif89a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAcceptedPictureFile(c.bytes), c.accepted) << c.name;
}

// A frame with no graphic control extension gets delay 0. A version other than 87a or 89a, a zero
// width or no frame at all is refused.
TEST(PictureProbe, GifFramesAndDelays) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint16_t> delays;  // empty: refused
    int width, height;
  } cases[] = {
      {"three frames with a loop", MakeGif(3, 2, {{10}, {5}, {100}}), {10, 5, 100}, 3, 2},
      {"no loop extension", MakeGif(3, 2, {{7}, {8}}, std::nullopt), {7, 8}, 3, 2},
      {"a frame without a control block has delay 0",
       MakeGif(2, 2, {{30}, {0, 1, false}, {40}}),
       {30, 0, 40},
       2,
       2},
      {"one still frame", MakeGif(4, 4, {{0, 2, false}}), {0}, 4, 4},
      {"largest delay", MakeGif(1, 1, {{65535}, {1}}), {65535, 1}, 1, 1},
      {"GIF87a header",
       "GIF87a" + MakeGif(2, 1, {{0, 1, false}}, std::nullopt).substr(6),
       {0},
       2,
       1},
      {"not a GIF version", "GIF88a" + MakeGif(2, 1, {{3}}).substr(6), {}, 0, 0},
      {"zero width", MakeGif(0, 5, {{3}}), {}, 0, 0},
      {"no frame at all", MakeGif(2, 2, {}), {}, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<PictureInfo> info = ProbePicture(c.bytes);
    if (c.delays.empty()) {
      EXPECT_FALSE(info) << c.name;
      continue;
    }
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->kind, PictureKind::Gif) << c.name;
    EXPECT_EQ(info->delays, c.delays) << c.name;
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
  }
}

// Dropping the last two bytes removes the trailer and the zero that ends the third frame's data,
// so only two frames stay whole. Dropping only the trailer keeps all three.
TEST(PictureProbe, GifCutShortKeepsTheWholeFrames) {
  std::string whole = MakeGif(4, 3, {{10, 0}, {20, 1}, {30, 2}});
  // Everything up to the third frame's last byte: two whole frames remain.
  std::string cut = whole.substr(0, whole.size() - 2);
  std::optional<PictureInfo> info = ProbeGif(cut);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->delays, (std::vector<std::uint16_t>{10, 20}));
  // Without the trailer the frames still stand.
  info = ProbeGif(whole.substr(0, whole.size() - 1));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->FrameCount(), 3);
  // Cut inside the first frame: nothing to show.
  std::string one = MakeGif(4, 3, {{10}});
  // 13 bytes end right after the logical screen descriptor, 20 stop inside the 12-byte colour
  // table, and size minus 3 stops inside the frame's image data.
  for (std::size_t keep : {std::size_t{13}, std::size_t{20}, one.size() - 3}) {
    EXPECT_FALSE(ProbeGif(one.substr(0, keep))) << keep;
  }
  // A global colour table claimed larger than the file.
  std::string lying = one;
  // Byte 10 is the packed field: 0x87 claims 2^(7+1) = 256 entries, 768 bytes, past the end of the
  // file.
  lying[10] = '\x87';
  EXPECT_FALSE(ProbeGif(lying));
  // A sub-block length running past the end.
  std::string longBlock = MakeGif(1, 1, {{0}}, std::nullopt);
  // A comment extension whose sub-block claims 255 bytes but holds 3 is placed before the trailer;
  // the frame read before it still counts.
  longBlock.insert(longBlock.size() - 1, std::string("\x21\xFE\xFF"
                                                     "abc",
                                                     6));
  info = ProbeGif(longBlock);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->FrameCount(), 1);
}

TEST(PictureProbe, BmpAndJpegSizes) {
  std::string topDown = MakeBmp(5, 3);
  // Bytes 22 to 25 hold the height: FF FF FF FD little-endian is -3, and the probe reports 3.
  topDown[22] = '\xFD';  // height -3: rows stored top first
  topDown[23] = topDown[24] = topDown[25] = '\xFF';
  // A 26-byte file with header size 12 at offset 14, which is the core header, holding a 16-bit
  // width of 7 at offset 18 and a height of 9 at offset 20.
  std::string core(26, '\0');
  core.replace(0, 2, "BM");
  core[14] = 12;
  core[18] = 7;
  core[20] = 9;
  std::string zeroWidth = MakeBmp(1, 1);
  zeroWidth[18] = 0;
  std::string noFrame = MakeJpegHeaders(8, 8);
  // After the 2-byte start marker and the 18-byte APP0 segment, the frame header fills 13 bytes
  // from offset 20, so only start, APP0 and end remain.
  noFrame.erase(20, 13);  // drop the frame header
  std::string scanFirst = MakeJpegHeaders(8, 8);
  // Offset 21 is the frame header's marker byte: DA turns it into a scan, and C2 into a
  // progressive frame header that still gives a size.
  scanFirst[21] = '\xDA';
  std::string progressive = MakeJpegHeaders(640, 480);
  progressive[21] = '\xC2';
  std::string huffmanTable = MakeJpegHeaders(640, 480);
  huffmanTable[21] = '\xC4';  // a table, not a frame header: no size found

  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    PictureKind kind;
    int width, height;
  } cases[] = {
      {"BMP", MakeBmp(5, 3), true, PictureKind::Bmp, 5, 3},
      {"BMP top-down", topDown, true, PictureKind::Bmp, 5, 3},
      {"BMP core header", core, true, PictureKind::Bmp, 7, 9},
      {"BMP zero width", zeroWidth, false, PictureKind::Bmp, 0, 0},
      {"BMP header cut", MakeBmp(5, 3).substr(0, 20), false, PictureKind::Bmp, 0, 0},
      {"JPEG baseline", MakeJpegHeaders(640, 480), true, PictureKind::Jpeg, 640, 480},
      {"JPEG progressive", progressive, true, PictureKind::Jpeg, 640, 480},
      {"JPEG table only", huffmanTable, false, PictureKind::Jpeg, 0, 0},
      {"JPEG without a frame header", noFrame, false, PictureKind::Jpeg, 0, 0},
      {"JPEG scan before frame", scanFirst, false, PictureKind::Jpeg, 0, 0},
      {"JPEG cut in a segment", MakeJpegHeaders(8, 8).substr(0, 12), false, PictureKind::Jpeg, 0,
       0},
      {"unknown", "P6 2 2 255", false, PictureKind::Bmp, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<PictureInfo> info = ProbePicture(c.bytes);
    ASSERT_EQ(info.has_value(), c.ok) << c.name;
    if (!info) continue;
    EXPECT_EQ(info->kind, c.kind) << c.name;
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
    // A BMP or JPEG reports one frame with delay 0.
    EXPECT_EQ(info->delays, std::vector<std::uint16_t>{0}) << c.name;
  }
}

}  // namespace
}  // namespace picture_object
