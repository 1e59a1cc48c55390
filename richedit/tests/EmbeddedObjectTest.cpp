// Animated pictures inside the control, played by Zintra.so from the program
// folder (the test binary's QApplication runs on the offscreen platform).

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include "picture_object/CompoundStorage.h"
#include "picture_object/EmbeddedObjectData.h"
#include "picture_object/tests/PictureFixtures.h"
#include "platform/tests/TestSupport.h"
#include "richedit/EmbeddedObject.h"
#include "richedit/EmbeddedObjectRtf.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/TextFormats.h"

namespace richedit {
namespace {

using picture_object::testing::MakeGif;

std::uint32_t fakeNow = 0;
std::uint32_t FakeTickCount() {
  return fakeNow;
}

const std::string& ModulePath() {
  static const std::string path = std::string(QUILL_BIN_DIR) + "/" + ZINTRA_MODULE_FILE;
  return path;
}

class EmbeddedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallEmbeddedObjects(ModulePath()));
    picture_object::ZintraModule::Load(ModulePath())->SetTickSource(&FakeTickCount);
    fakeNow = 1000;
  }
  void TearDown() override {
    picture_object::ZintraModule::Load(ModulePath())->SetTickSource(nullptr);
    UninstallEmbeddedObjects();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    platform::testing::WriteFile(dir / name, bytes);
    return dir / name;
  }
  // The formats of the document's object characters, in order.
  static std::vector<QTextCharFormat> Objects(QTextDocument& doc) {
    std::vector<QTextCharFormat> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().text().contains(QChar::ObjectReplacementCharacter))
          out.push_back(it.fragment().charFormat());
    return out;
  }
  // Draws the whole document as the view would and answers the picture.
  static QImage Render(QTextDocument& doc) {
    // A control that was never shown has not laid its text out to a width.
    if (doc.textWidth() <= 0) doc.setTextWidth(380);
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    doc.drawContents(&p);
    return image;
  }
  static std::string RawGroup(const QTextCharFormat& f) {
    QByteArray raw = f.property(kRawGroup).toByteArray();
    return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
  }

  platform::testing::TempDir dir;
};

TEST_F(EmbeddedObjectTest, InsertedGifCarriesItsPictureIntoTheRtf) {
  const std::string gif = MakeGif(6, 4, {{10, 0}, {10, 1}});
  TCustomRichEdit20 edit;
  ASSERT_TRUE(edit.InsertGif(QString::fromStdString(File("a.gif", gif))));
  std::vector<QTextCharFormat> objects = Objects(*edit.document());
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].objectType(), kGifAnimatorObject);
  // The group holds the very file, in a compound file's "Contents" stream.
  std::optional<std::string> data = ObjectDataOfGroup(RawGroup(objects[0]));
  ASSERT_TRUE(data);
  std::optional<picture_object::EmbeddedObjectData> embedded =
      picture_object::ReadEmbeddedObjectData(*data);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->className, ZINTRA_PROGID);
  std::optional<picture_object::CompoundStorage> storage =
      picture_object::CompoundStorage::Parse(embedded->nativeData);
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->streams[ZINTRA_CONTENTS_STREAM], gif);

  // Saved and read into another control, the object comes back alive.
  std::string rtf = edit.Lines().SaveToBytes();
  EXPECT_NE(rtf.find("\\objclass Zintrax.GifAnimator.1"), std::string::npos);
  TCustomRichEdit20 other;
  other.Lines().LoadFromBytes(rtf);
  std::vector<QTextCharFormat> loaded = Objects(*other.document());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].objectType(), kGifAnimatorObject);
  EXPECT_EQ(RawGroup(loaded[0]), RawGroup(objects[0]));
  EmbeddedObjectLayer* layer = EmbeddedObjectLayer::Find(*other.document());
  ASSERT_NE(layer, nullptr);
  IGifAnimator* o = layer->ObjectOf(loaded[0]);
  ASSERT_NE(o, nullptr);
  std::int32_t w = 0, h = 0;
  ASSERT_EQ(o->lpVtbl->GetPictureSize(o, &w, &h), ZINTRA_S_OK);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
}

TEST_F(EmbeddedObjectTest, UnreadableFilesAndForeignObjectsAreNotTaken) {
  TCustomRichEdit20 edit;
  EXPECT_FALSE(edit.InsertGif(QString::fromStdString(File("bad.gif", "GIF89a broken"))));
  EXPECT_TRUE(Objects(*edit.document()).empty());
  // An object of another class, and one of ours whose data is damaged, stay
  // kept groups and are written back byte for byte.
  const std::string foreign =
      "{\\object\\objemb{\\*\\objclass Paint.Picture}{\\*\\objdata 0105000002000000}}";
  const std::string damaged =
      "{\\object\\objemb{\\*\\objclass Zintrax.GifAnimator.1}{\\*\\objdata 01050000ffff}}";
  for (const std::string& group : {foreign, damaged}) {
    TCustomRichEdit20 reader;
    reader.Lines().LoadFromBytes("{\\rtf1 a" + group + "b}");
    std::vector<QTextCharFormat> objects = Objects(*reader.document());
    ASSERT_EQ(objects.size(), 1u) << group;
    EXPECT_EQ(objects[0].objectType(), kKeptGroupObject) << group;
    EXPECT_NE(reader.Lines().SaveToBytes().find(group), std::string::npos) << group;
  }
}

TEST_F(EmbeddedObjectTest, AnimatesWhileDrawnAndStandsStillOutOfView) {
  TCustomRichEdit20 edit;
  // Red and green, 100 ms each.
  ASSERT_TRUE(
      edit.InsertGif(QString::fromStdString(File("a.gif", MakeGif(20, 10, {{10, 0}, {10, 1}})))));
  QTextDocument& doc = *edit.document();
  EmbeddedObjectLayer* layer = EmbeddedObjectLayer::Find(doc);
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(layer->TimerRunning());  // nothing drawn yet
  QImage shot = Render(doc);
  EXPECT_TRUE(layer->TimerRunning());
  // Find the picture: the first red pixel.
  QPoint at(-1, -1);
  for (int y = 0; y < shot.height() && at.x() < 0; ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixel(x, y) == qRgb(255, 0, 0)) {
        at = QPoint(x, y);
        break;
      }
  ASSERT_GE(at.x(), 0);

  std::vector<QRgb> seen;
  for (int i = 0; i < 6; ++i, fakeNow += 50) {  // 1000 to 1250 ms
    layer->Tick();
    seen.push_back(Render(doc).pixel(at));
  }
  // Frame 0 again at the first step, then 100 ms each way.
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0);
  EXPECT_EQ(seen, (std::vector<QRgb>{red, red, green, green, red, red}));

  // A change that is not drawn (the object scrolled away, the editor
  // hidden) stops it and the timer until the view draws it again; moving
  // on, it would have turned red by the end of these ticks.
  layer->Tick();  // 1300 ms: green is selected and asked to be drawn
  EXPECT_FALSE(layer->TimerRunning());
  fakeNow += 50;
  for (int i = 0; i < 11; ++i, fakeNow += 50) layer->Tick();  // 1350 to 1850 ms
  EXPECT_EQ(Render(doc).pixel(at), green);
  EXPECT_TRUE(layer->TimerRunning());
}

TEST_F(EmbeddedObjectTest, StillPicturesKeepNoTimer) {
  TCustomRichEdit20 edit;
  ASSERT_TRUE(edit.InsertGif(QString::fromStdString(File("still.gif", MakeGif(5, 5, {{0, 2}})))));
  EmbeddedObjectLayer* layer = EmbeddedObjectLayer::Find(*edit.document());
  ASSERT_NE(layer, nullptr);
  Render(*edit.document());
  EXPECT_FALSE(layer->TimerRunning());
}

TEST(EmbeddedObjectInstall, MissingModuleLeavesTheHooksAlone) {
  platform::testing::TempDir dir;
  EXPECT_FALSE(InstallEmbeddedObjects(dir / "Zintra.so"));
  EXPECT_FALSE(CurrentObjectHooks().create);
}

}  // namespace
}  // namespace richedit
