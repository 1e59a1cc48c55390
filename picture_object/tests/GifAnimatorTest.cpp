#include <gtest/gtest.h>

#include "picture_object/GifAnimator.h"
#include "picture_object/tests/MemoryStorage.h"
#include "picture_object/tests/PictureFixtures.h"
#include "platform/tests/TestSupport.h"

namespace picture_object {
namespace {

using platform::testing::TempDir;
using platform::testing::WriteFile;
using testing::MakeBmp;
using testing::MakeGif;
using testing::MakeJpegHeaders;
using testing::MemoryStorage;

class GifAnimatorTest : public ::testing::Test {
 protected:
  GifAnimator MakeObject() {
    return GifAnimator([this] { return now; });
  }
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(dir / name, bytes);
    return dir / name;
  }
  // Calls the object every 50 ms for the given time and counts the frame changes.
  int ChangesOver(GifAnimator& o, std::uint32_t ms) {
    int changes = 0;
    for (std::uint32_t end = now + ms; now < end; now += 50) changes += o.TriggerFrameChange();
    return changes;
  }

  TempDir dir;
  std::uint32_t now = 1000;
};

TEST_F(GifAnimatorTest, LoadFromFileAcceptsPicturesOnly) {
  std::string jpegNoEnd = MakeJpegHeaders(8, 8, false) + "xx";
  struct Case {
    const char* name;
    std::string path;
    ZHRESULT hr;
  } cases[] = {
      {"animated GIF", File("a.gif", MakeGif(4, 3, {{10}, {20}})), ZINTRA_S_OK},
      {"BMP", File("b.bmp", MakeBmp(2, 2)), ZINTRA_S_OK},
      {"JPEG headers", File("c.jpg", MakeJpegHeaders(16, 8)), ZINTRA_S_OK},
      {"GIF8 (four bytes)", File("d.gif", "GIF8"), ZINTRA_E_FAIL},
      {"JPEG not ending FF D9", File("e.jpg", jpegNoEnd), ZINTRA_E_FAIL},
      {"empty file", File("f.gif", ""), ZINTRA_E_FAIL},
      {"text", File("g.txt", "hello world"), ZINTRA_E_FAIL},
      {"GIF signature, broken inside", File("h.gif", "GIF89a\x01"), ZINTRA_E_FAIL},
      {"missing file", dir / "none.gif", ZINTRA_E_FAIL},
      {"a folder", dir.path(), ZINTRA_E_FAIL},
  };
  for (const Case& c : cases) {
    GifAnimator o = MakeObject();
    EXPECT_EQ(o.LoadFromFile(c.path), c.hr) << c.name;
    EXPECT_EQ(o.HasPicture(), c.hr == ZINTRA_S_OK) << c.name;
    // The name is kept even when the file could not be taken.
    std::string path;
    EXPECT_EQ(o.GetFilePath(&path), ZINTRA_S_OK);
    EXPECT_EQ(path, c.path) << c.name;
    if (!o.HasPicture()) {
      EXPECT_EQ(o.GetExtent(), kEmptyExtent) << c.name;
    }
  }
}

TEST_F(GifAnimatorTest, FailedLoadEmptiesTheObject) {
  GifAnimator o = MakeObject();
  ASSERT_EQ(o.LoadFromFile(File("a.gif", MakeGif(4, 3, {{0}, {0}}))), ZINTRA_S_OK);
  EXPECT_EQ(o.GetExtent(), (Extent{158, 132}));
  EXPECT_EQ(o.LoadFromFile(dir / "none.gif"), ZINTRA_E_FAIL);
  EXPECT_FALSE(o.HasPicture());
  EXPECT_FALSE(o.TriggerFrameChange());
}

TEST_F(GifAnimatorTest, StillPicturesNeverChangeFrame) {
  const std::pair<const char*, std::string> files[] = {
      {"one.gif", MakeGif(2, 2, {{100}})},
      {"b.bmp", MakeBmp(2, 2)},
      {"c.jpg", MakeJpegHeaders(2, 2)},
  };
  for (const auto& [name, bytes] : files) {
    GifAnimator o = MakeObject();
    ASSERT_EQ(o.LoadFromFile(File(name, bytes)), ZINTRA_S_OK) << name;
    EXPECT_EQ(ChangesOver(o, 5000), 0) << name;
  }
}

TEST_F(GifAnimatorTest, AnimatesByTheFileDelaysAndWraps) {
  GifAnimator o = MakeObject();
  // 300 ms and 200 ms; the first call selects frame 0.
  ASSERT_EQ(o.LoadFromFile(File("a.gif", MakeGif(2, 2, {{30}, {20}}))), ZINTRA_S_OK);
  std::vector<int> frames;
  for (int i = 0; i < 24; ++i, now += 50)
    if (o.TriggerFrameChange()) frames.push_back(o.SelectedFrame());
  // 1.2 s hold 0, 1, 0, 1, 0 with frame 0 for 300 ms and frame 1 for 200 ms.
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 0, 1, 0}));
}

TEST_F(GifAnimatorTest, TextModeStopsAndHidesTheFile) {
  GifAnimator o = MakeObject();
  ASSERT_EQ(o.LoadFromFile(File("a.gif", MakeGif(2, 2, {{0}, {0}}))), ZINTRA_S_OK);
  o.ShowText();
  std::string path = "unchanged";
  EXPECT_EQ(o.GetFilePath(&path), ZINTRA_E_FAIL);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(ChangesOver(o, 1000), 0);
  // A later load leaves text mode.
  ASSERT_EQ(o.LoadFromFile(File("a.gif", MakeGif(2, 2, {{0}, {0}}))), ZINTRA_S_OK);
  EXPECT_EQ(o.GetFilePath(&path), ZINTRA_S_OK);
  EXPECT_GT(ChangesOver(o, 1000), 0);
}

TEST_F(GifAnimatorTest, TooLargePictureLoadsCappedAndStill) {
  GifAnimator o = MakeObject();
  ASSERT_EQ(o.LoadFromFile(File("big.gif", MakeGif(3201, 2, {{0}, {0}}))), ZINTRA_S_OK);
  EXPECT_TRUE(o.TooLargeToDraw());
  EXPECT_EQ(o.GetExtent(), (Extent{84719, 105}));
  EXPECT_EQ(ChangesOver(o, 1000), 0);
}

TEST_F(GifAnimatorTest, SavesIntoNewStorage) {
  // A copy or save-as hands the object a new storage with sameAsLoad false:
  // the picture must land there, not an empty success.
  const std::string gif = MakeGif(3, 3, {{10}, {10}});
  for (bool sameAsLoad : {false, true}) {
    GifAnimator o = MakeObject();
    ASSERT_EQ(o.LoadFromFile(File("a.gif", gif)), ZINTRA_S_OK);
    MemoryStorage target;
    EXPECT_EQ(o.Save(target.storage(), sameAsLoad), ZINTRA_S_OK) << sameAsLoad;
    EXPECT_EQ(target.writes, 1) << sameAsLoad;
    EXPECT_EQ(target.streams[ZINTRA_CONTENTS_STREAM], gif) << sameAsLoad;
  }
}

TEST_F(GifAnimatorTest, LoadSaveRoundTripAndSaveIntoItsOwnStorage) {
  const std::string gif = MakeGif(3, 3, {{10}, {10}});
  MemoryStorage stored;
  stored.streams[ZINTRA_CONTENTS_STREAM] = gif;
  GifAnimator o = MakeObject();
  ASSERT_EQ(o.Load(stored.storage()), ZINTRA_S_OK);
  EXPECT_EQ(o.Picture()->FrameCount(), 2);
  std::string path;
  EXPECT_EQ(o.GetFilePath(&path), ZINTRA_S_OK);
  EXPECT_EQ(path, "");  // a storage holds no file name
  // Saving back into the same storage writes nothing and succeeds.
  EXPECT_EQ(o.Save(stored.storage(), true), ZINTRA_S_OK);
  EXPECT_EQ(stored.writes, 0);
  // Into another storage the same bytes go.
  MemoryStorage copy;
  EXPECT_EQ(o.Save(copy.storage(), false), ZINTRA_S_OK);
  EXPECT_EQ(copy.streams[ZINTRA_CONTENTS_STREAM], gif);
  GifAnimator again = MakeObject();
  ASSERT_EQ(again.Load(copy.storage()), ZINTRA_S_OK);
  EXPECT_EQ(*again.Bytes(), gif);
}

TEST_F(GifAnimatorTest, PictureReloadedFromFileIsSavedIntoTheLoadStorage) {
  MemoryStorage stored;
  stored.streams[ZINTRA_CONTENTS_STREAM] = MakeGif(3, 3, {{10}, {10}});
  GifAnimator o = MakeObject();
  ASSERT_EQ(o.Load(stored.storage()), ZINTRA_S_OK);
  const std::string other = MakeGif(5, 5, {{20}, {20}, {20}});
  ASSERT_EQ(o.LoadFromFile(File("b.gif", other)), ZINTRA_S_OK);
  EXPECT_EQ(o.Save(stored.storage(), true), ZINTRA_S_OK);
  EXPECT_EQ(stored.writes, 1);
  EXPECT_EQ(stored.streams[ZINTRA_CONTENTS_STREAM], other);
}

TEST_F(GifAnimatorTest, StorageThatNoLongerHoldsThePictureIsWritten) {
  // The same storage object emptied (or a new one at the old address) is
  // not taken for the one the picture came from.
  const std::string gif = MakeGif(3, 3, {{10}, {10}});
  MemoryStorage stored;
  stored.streams[ZINTRA_CONTENTS_STREAM] = gif;
  GifAnimator o = MakeObject();
  ASSERT_EQ(o.Load(stored.storage()), ZINTRA_S_OK);
  stored.streams.clear();
  EXPECT_EQ(o.Save(stored.storage(), true), ZINTRA_S_OK);
  EXPECT_EQ(stored.streams[ZINTRA_CONTENTS_STREAM], gif);
  stored.streams[ZINTRA_CONTENTS_STREAM] = "something else";
  EXPECT_EQ(o.Save(stored.storage(), true), ZINTRA_S_OK);
  EXPECT_EQ(stored.streams[ZINTRA_CONTENTS_STREAM], gif);
}

TEST_F(GifAnimatorTest, LoadAndSaveFailures) {
  GifAnimator o = MakeObject();
  EXPECT_EQ(o.Load(nullptr), ZINTRA_E_INVALIDARG);
  EXPECT_EQ(o.Save(nullptr, true), ZINTRA_E_INVALIDARG);
  // Without a picture there is nothing to write.
  MemoryStorage empty;
  EXPECT_EQ(o.Save(empty.storage(), false), ZINTRA_S_FALSE);
  EXPECT_EQ(empty.writes, 0);
  // A storage without the stream leaves the current picture in place.
  ASSERT_EQ(o.LoadFromFile(File("a.gif", MakeGif(2, 2, {{0}, {0}}))), ZINTRA_S_OK);
  EXPECT_EQ(o.Load(empty.storage()), ZINTRA_STG_E_FILENOTFOUND);
  EXPECT_TRUE(o.HasPicture());
  // A stream that is no picture empties the object.
  MemoryStorage junk;
  junk.streams[ZINTRA_CONTENTS_STREAM] = "not a picture";
  EXPECT_EQ(o.Load(junk.storage()), ZINTRA_E_FAIL);
  EXPECT_FALSE(o.HasPicture());
  // A storage that refuses the write says so.
  ASSERT_EQ(o.LoadFromFile(File("a.gif", MakeGif(2, 2, {{0}, {0}}))), ZINTRA_S_OK);
  MemoryStorage full;
  full.refuseWrites = ZINTRA_E_OUTOFMEMORY;
  EXPECT_EQ(o.Save(full.storage(), false), ZINTRA_E_OUTOFMEMORY);
}

}  // namespace
}  // namespace picture_object
