// Zintra.so as a host meets it: loaded by absolute path from the program
// folder, objects made through its class factory, pictures decoded by it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "picture_object/CompoundStorage.h"
#include "picture_object/EmbeddedObjectData.h"
#include "picture_object/Registration.h"
#include "picture_object/ZintraLoader.h"
#include "picture_object/tests/MemoryStorage.h"
#include "picture_object/tests/PictureFixtures.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/tests/TestSupport.h"

namespace picture_object {
namespace {

using platform::testing::TempDir;
using platform::testing::WriteFile;
using testing::MakeBmp;
using testing::MakeGif;
using testing::MemoryStorage;

// Milliseconds as the module sees them once SetUp installs FakeTickCount; tests move time only by
// adding to it, so animation timing is fully under the test's control.
std::uint32_t fakeNow = 0;
std::uint32_t FakeTickCount() {
  return fakeNow;
}

class ZintraModuleTest : public ::testing::Test {
 protected:
  // Loaded once for the whole suite from the absolute program folder; a failed load does not stop
  // here but makes every test's SetUp assertion fail with the module's error text.
  static void SetUpTestSuite() {
    module = ZintraModule::Load(std::string(QUILL_BIN_DIR) + "/" + ZINTRA_MODULE_FILE);
  }
  static void TearDownTestSuite() {
    // The tick source is cleared while the module is still loaded, before the suite's reference to
    // it is dropped.
    if (module && module->Loaded()) module->SetTickSource(nullptr);
    module.reset();
  }
  // Every test starts with the clock at 1000, so time left over from an earlier test never decides
  // a frame change.
  void SetUp() override {
    ASSERT_TRUE(module && module->Loaded()) << module->Error();
    module->SetTickSource(&FakeTickCount);
    fakeNow = 1000;
  }
  GifAnimatorPtr NewObject() {
    // Starts as a failure so a create call that leaves hr untouched is caught; the pointer is
    // returned even when hr is wrong, and callers check it where they rely on it.
    ZHRESULT hr = ZINTRA_E_FAIL;
    GifAnimatorPtr o = module->CreateGifAnimator(&hr);
    EXPECT_EQ(hr, ZINTRA_S_OK);
    return o;
  }
  // Writes the bytes into this test's own temporary folder and answers the full path for
  // LoadFromFile.
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(dir / name, bytes);
    return dir / name;
  }
  // The colour of the frame's top-left pixel as 0xRRGGBB (the fixtures are opaque).
  static std::uint32_t TopLeft(IGifAnimator* o, ZHRESULT* hr = nullptr) {
    ZintraFrame f{};
    ZHRESULT got = o->lpVtbl->GetFrame(o, &f);
    if (hr) *hr = got;
    // 0xDEAD stands for no pixel; it is no colour the fixtures use, and callers that care about
    // the failure pass hr.
    if (ZINTRA_FAILED(got) || !f.bits) return 0xDEAD;
    std::uint32_t argb;
    // The first four bytes of the first row are read in the machine's own byte order and the top
    // byte is masked off.
    std::memcpy(&argb, f.bits, 4);
    return argb & 0xFFFFFF;
  }
  static bool Trigger(IGifAnimator* o) {
    // -1 means the module never wrote the flag, which counts as no change, just as 0 does.
    std::int32_t changed = -1;
    EXPECT_EQ(o->lpVtbl->TriggerFrameChange(o, &changed), ZINTRA_S_OK);
    return changed == 1;
  }

  // One module is shared by every test in the suite; dir is new for each test.
  static inline std::shared_ptr<ZintraModule> module;
  TempDir dir;
};

TEST_F(ZintraModuleTest, ModuleIsFoundOnlyByAbsolutePath) {
  // A bare file name, left to the loader's own search, and a full path into an empty folder must
  // both fail.
  EXPECT_FALSE(ZintraModule::Load(ZINTRA_MODULE_FILE)->Loaded());
  EXPECT_FALSE(ZintraModule::Load(dir / ZINTRA_MODULE_FILE)->Loaded());
  auto missing = ZintraModule::Load(dir / ZINTRA_MODULE_FILE);
  EXPECT_FALSE(missing->Error().empty());
  // A failed load still answers calls: an error text and a null object instead of a crash.
  EXPECT_EQ(missing->CreateGifAnimator(), nullptr);
}

TEST_F(ZintraModuleTest, ClassFactoryAndInterfaces) {
  void* factory = nullptr;
  platform::ModuleHandle handle = platform::LoadModule(std::string(QUILL_BIN_DIR) + "/Zintra.so");
  auto* proc = reinterpret_cast<ZintraDllGetClassObjectProc>(
      platform::GetProcAddress(handle, "DllGetClassObject"));
  ASSERT_NE(proc, nullptr);
  // An unknown class identity yields CLASS_E_CLASSNOTAVAILABLE and leaves the out pointer null.
  EXPECT_EQ(proc("{00000000-1111-2222-3333-444444444444}", ZINTRA_IID_ICLASSFACTORY, &factory),
            ZINTRA_CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  // Identities compare without regard to case.
  ASSERT_EQ(proc("{06ada938-0fb0-4bc0-b19b-0a38ab17f182}", ZINTRA_IID_ICLASSFACTORY, &factory),
            ZINTRA_S_OK);
  auto* cf = static_cast<IZintraClassFactory*>(factory);
  void* object = nullptr;
  int outer = 0;
  // A non-null outer object asks for aggregation, which the factory refuses.
  EXPECT_EQ(cf->lpVtbl->CreateInstance(cf, &outer, ZINTRA_IID_IGIFANIMATOR, &object),
            ZINTRA_CLASS_E_NOAGGREGATION);
  // The factory makes objects only for the animator's interfaces, so asking it for a class factory
  // fails and leaves object null.
  EXPECT_EQ(cf->lpVtbl->CreateInstance(cf, nullptr, ZINTRA_IID_ICLASSFACTORY, &object),
            ZINTRA_E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // The factory is released before its module handle is freed, since its function table lives in
  // that module.
  cf->lpVtbl->Release(cf);
  platform::FreeModule(handle);

  // No live objects: the module may unload; one live object turns this to S_FALSE until it is
  // released at the end of the block.
  EXPECT_EQ(module->CanUnloadNow(), ZINTRA_S_OK);
  {
    GifAnimatorPtr o = NewObject();
    ASSERT_TRUE(o);
    EXPECT_EQ(module->CanUnloadNow(), ZINTRA_S_FALSE);
    void* persist = nullptr;
    ASSERT_EQ(o->lpVtbl->QueryInterface(o.get(), ZINTRA_IID_IPERSISTSTORAGE, &persist),
              ZINTRA_S_OK);
    // QueryInterface answers the same pointer and adds a reference, so the Release below answers
    // 1: only o's own reference remains.
    EXPECT_EQ(persist, o.get());
    EXPECT_EQ(o->lpVtbl->Release(o.get()), 1u);
    EXPECT_EQ(o->lpVtbl->QueryInterface(o.get(), ZINTRA_IID_ICLASSFACTORY, &persist),
              ZINTRA_E_NOINTERFACE);
    // 38 characters of a braced identity plus the terminating zero.
    char clsid[39] = {};
    ASSERT_EQ(o->lpVtbl->GetClassID(o.get(), clsid), ZINTRA_S_OK);
    EXPECT_STREQ(clsid, ZINTRA_CLSID_GIFANIMATOR);
  }
  EXPECT_EQ(module->CanUnloadNow(), ZINTRA_S_OK);
}

TEST_F(ZintraModuleTest, DecodesAndAnimatesFrames) {
  GifAnimatorPtr o = NewObject();
  // Red for 0.1 s, green for 0.2 s, blue for 0.1 s.
  ASSERT_EQ(o->lpVtbl->LoadFromFile(
                o.get(), File("a.gif", MakeGif(6, 4, {{10, 0}, {20, 1}, {10, 2}})).c_str()),
            ZINTRA_S_OK);
  // w and h are reused for the frame count, the pixel size and the extent.
  std::int32_t w = 0, h = 0;
  ASSERT_EQ(o->lpVtbl->GetFrameCount(o.get(), &w), ZINTRA_S_OK);
  EXPECT_EQ(w, 3);
  ASSERT_EQ(o->lpVtbl->GetPictureSize(o.get(), &w, &h), ZINTRA_S_OK);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  ASSERT_EQ(o->lpVtbl->GetExtent(o.get(), &w, &h), ZINTRA_S_OK);
  // Extents are in hundredths of a millimetre at 96 pixels per inch (2540 per inch), truncated: 8
  // * 2540 / 96 = 211 and 6 * 2540 / 96 = 158.
  EXPECT_EQ(w, 8 * 2540 / 96);
  EXPECT_EQ(h, 6 * 2540 / 96);
  ZintraFrame f{};
  ASSERT_EQ(o->lpVtbl->GetFrame(o.get(), &f), ZINTRA_S_OK);
  EXPECT_EQ(f.width, 6);
  EXPECT_EQ(f.height, 4);
  // Six 4-byte pixels make 24 bytes; a row may be padded beyond that.
  EXPECT_GE(f.bytesPerLine, 24);

  std::vector<std::uint32_t> colours;
  // Sixteen triggers 50 ms apart cover 750 ms, almost two rounds of the 400 ms cycle, so each
  // colour is expected twice, in order, starting with frame 0 at the first trigger.
  for (int i = 0; i < 16; ++i, fakeNow += 50)
    if (Trigger(o.get())) colours.push_back(TopLeft(o.get()));
  EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000, 0x00FF00,
                                                 0x0000FF}));
  // The changed flag is optional.
  EXPECT_EQ(o->lpVtbl->TriggerFrameChange(o.get(), nullptr), ZINTRA_S_OK);

  char* status = nullptr;
  // With nothing to report the status call answers S_FALSE yet still hands over an empty string,
  // which is taken back through TakeString.
  EXPECT_EQ(o->lpVtbl->GetStatusText(o.get(), &status), ZINTRA_S_FALSE);
  EXPECT_EQ(module->TakeString(status), "");
}

TEST_F(ZintraModuleTest, StillPictureAndFilePath) {
  GifAnimatorPtr o = NewObject();
  std::string path = File("still.bmp", MakeBmp(3, 2, 0, 0xFF, 0));
  ASSERT_EQ(o->lpVtbl->LoadFromFile(o.get(), path.c_str()), ZINTRA_S_OK);
  EXPECT_EQ(TopLeft(o.get()), 0x00FF00u);
  // A picture of one frame never changes, however much time passes.
  for (int i = 0; i < 10; ++i, fakeNow += 50) EXPECT_FALSE(Trigger(o.get()));
  char* text = nullptr;
  ASSERT_EQ(o->lpVtbl->GetFilePath(o.get(), &text), ZINTRA_S_OK);
  EXPECT_EQ(module->TakeString(text), path);
  // Showing text replaces the picture, after which the object has no file path and leaves text
  // null.
  EXPECT_EQ(o->lpVtbl->ShowText(o.get(), "ignored"), ZINTRA_S_OK);
  text = nullptr;
  EXPECT_EQ(o->lpVtbl->GetFilePath(o.get(), &text), ZINTRA_E_FAIL);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ZintraModuleTest, PictureTooLargeToDrawSaysSo) {
  GifAnimatorPtr o = NewObject();
  // A GIF 3300 pixels wide loads; only drawing it fails.
  ASSERT_EQ(o->lpVtbl->LoadFromFile(o.get(), File("big.gif", MakeGif(3300, 2, {{0}, {0}})).c_str()),
            ZINTRA_S_OK);
  ZHRESULT hr = ZINTRA_S_OK;
  TopLeft(o.get(), &hr);
  EXPECT_EQ(hr, ZINTRA_E_TOO_LARGE_TO_DRAW);
  char* status = nullptr;
  ASSERT_EQ(o->lpVtbl->GetStatusText(o.get(), &status), ZINTRA_S_OK);
  std::string text = module->TakeString(status);
  // The status text must name both the picture's size and 3200 × 2400.
  EXPECT_NE(text.find("3300 × 2"), std::string::npos) << text;
  EXPECT_NE(text.find("3200 × 2400"), std::string::npos) << text;
  // A picture that cannot be drawn does not animate.
  EXPECT_FALSE(Trigger(o.get()));
}

TEST_F(ZintraModuleTest, EmptyAndUndecodablePicturesSaySo) {
  GifAnimatorPtr o = NewObject();
  // A missing file fails to load but leaves a usable object with no frames.
  EXPECT_EQ(o->lpVtbl->LoadFromFile(o.get(), (dir / "missing.gif").c_str()), ZINTRA_E_FAIL);
  std::int32_t frames = -1;
  EXPECT_EQ(o->lpVtbl->GetFrameCount(o.get(), &frames), ZINTRA_S_OK);
  EXPECT_EQ(frames, 0);
  ZHRESULT hr = ZINTRA_S_OK;
  TopLeft(o.get(), &hr);
  EXPECT_EQ(hr, ZINTRA_E_FAIL);
  char* status = nullptr;
  ASSERT_EQ(o->lpVtbl->GetStatusText(o.get(), &status), ZINTRA_S_OK);
  EXPECT_FALSE(module->TakeString(status).empty());
  // JPEG headers that probe well but carry no image data to decode.
  std::string jpeg = testing::MakeJpegHeaders(4, 4);
  // The JPEG headers are accepted on load; the failure shows only when a frame is drawn.
  ASSERT_EQ(o->lpVtbl->LoadFromFile(o.get(), File("x.jpg", jpeg).c_str()), ZINTRA_S_OK);
  TopLeft(o.get(), &hr);
  EXPECT_EQ(hr, ZINTRA_E_FAIL);
  ASSERT_EQ(o->lpVtbl->GetStatusText(o.get(), &status), ZINTRA_S_OK);
  EXPECT_FALSE(module->TakeString(status).empty());
}

TEST_F(ZintraModuleTest, StorageRoundTripThroughTheInterface) {
  const std::string gif = MakeGif(5, 5, {{10, 3}, {10, 2}});
  GifAnimatorPtr source = NewObject();
  ASSERT_EQ(source->lpVtbl->LoadFromFile(source.get(), File("a.gif", gif).c_str()), ZINTRA_S_OK);
  // A copy into a new storage carries the picture.
  MemoryStorage copy;
  // A save with third argument 0 into a new storage writes the picture's original bytes to the
  // contents stream unchanged.
  ASSERT_EQ(source->lpVtbl->Save(source.get(), copy.storage(), 0), ZINTRA_S_OK);
  EXPECT_EQ(copy.streams[ZINTRA_CONTENTS_STREAM], gif);

  GifAnimatorPtr loaded = NewObject();
  ASSERT_EQ(loaded->lpVtbl->Load(loaded.get(), copy.storage()), ZINTRA_S_OK);
  // Before any trigger the frame shown is frame 0, white in this fixture.
  EXPECT_EQ(TopLeft(loaded.get()), 0xFFFFFFu);
  EXPECT_TRUE(Trigger(loaded.get()));  // selects frame 0
  fakeNow += 100;
  EXPECT_FALSE(Trigger(loaded.get()));  // its one 100 ms step
  fakeNow += 50;
  EXPECT_TRUE(Trigger(loaded.get()));
  EXPECT_EQ(TopLeft(loaded.get()), 0x0000FFu);
  // Saved back where it came from: nothing to write.
  EXPECT_EQ(loaded->lpVtbl->Save(loaded.get(), copy.storage(), 1), ZINTRA_S_OK);
  // Still one write, the first save's: saving to the storage it was loaded from changed nothing.
  EXPECT_EQ(copy.writes, 1);
  // Reloaded from a file, it is written there.
  const std::string other = MakeGif(2, 2, {{0, 1}});
  ASSERT_EQ(loaded->lpVtbl->LoadFromFile(loaded.get(), File("b.gif", other).c_str()), ZINTRA_S_OK);
  EXPECT_EQ(loaded->lpVtbl->Save(loaded.get(), copy.storage(), 1), ZINTRA_S_OK);
  // The new file's bytes replace the stream, and the object now shows that file's green frame.
  EXPECT_EQ(copy.streams[ZINTRA_CONTENTS_STREAM], other);
  EXPECT_EQ(TopLeft(loaded.get()), 0x00FF00u);
}

TEST_F(ZintraModuleTest, StoredObjectDataRoundTrip) {
  // What a rich-text body keeps in \objdata: written from one object, read
  // into another, and written again to the same bytes.
  const std::string gif = MakeGif(5, 5, {{10, 1}, {10, 2}});
  GifAnimatorPtr source = NewObject();
  ASSERT_EQ(source->lpVtbl->LoadFromFile(source.get(), File("a.gif", gif).c_str()), ZINTRA_S_OK);
  ZHRESULT hr = ZINTRA_E_FAIL;
  // The whole embedded-object blob comes back as one string; hr carries the result code.
  std::optional<std::string> data = SaveGifAnimatorToData(source.get(), &hr);
  ASSERT_TRUE(data);
  EXPECT_EQ(hr, ZINTRA_S_OK);
  std::optional<EmbeddedObjectData> embedded = ReadEmbeddedObjectData(*data);
  ASSERT_TRUE(embedded);
  // The blob names the program identity, and its native data is a compound storage holding the GIF
  // bytes and the class identity.
  EXPECT_EQ(embedded->className, ZINTRA_PROGID);
  std::optional<CompoundStorage> storage = CompoundStorage::Parse(embedded->nativeData);
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->streams[ZINTRA_CONTENTS_STREAM], gif);
  EXPECT_EQ(GuidFromBytes(storage->classId), ZINTRA_CLSID_GIFANIMATOR);

  GifAnimatorPtr loaded = NewObject();
  ASSERT_EQ(LoadGifAnimatorFromData(loaded.get(), *data), ZINTRA_S_OK);
  EXPECT_EQ(TopLeft(loaded.get()), 0x00FF00u);
  // Saving the loaded object gives byte for byte the blob it was loaded from.
  EXPECT_EQ(SaveGifAnimatorToData(loaded.get()), data);

  // An empty object has nothing to store; data of another class is refused.
  GifAnimatorPtr empty = NewObject();
  EXPECT_FALSE(SaveGifAnimatorToData(empty.get(), &hr));
  EXPECT_EQ(hr, ZINTRA_E_FAIL);
  // The same native data under another class name is refused, as is text that is no blob at all.
  std::string other = WriteEmbeddedObjectData({"Paint.Picture", embedded->nativeData});
  EXPECT_EQ(LoadGifAnimatorFromData(empty.get(), other), ZINTRA_E_FAIL);
  EXPECT_EQ(LoadGifAnimatorFromData(empty.get(), "junk"), ZINTRA_E_FAIL);
}

TEST_F(ZintraModuleTest, RegistersTheClassInTheUsersStore) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ASSERT_EQ(module->RegisterServer(), ZINTRA_S_OK);
  platform::TRegistry reg;
  reg.RootKey = platform::TRootKey::HKEY_CLASSES_ROOT;
  ASSERT_TRUE(
      reg.OpenKeyReadOnly(std::string("CLSID\\") + ZINTRA_CLSID_GIFANIMATOR + "\\InprocServer32"));
  // The class's server entry is the module's absolute path.
  EXPECT_EQ(reg.ReadString(""), std::string(QUILL_BIN_DIR) + "/Zintra.so");
  EXPECT_EQ(reg.ReadString("ThreadingModel"), "Apartment");
  ASSERT_TRUE(reg.OpenKeyReadOnly("Zintrax.GifAnimator\\CurVer"));
  EXPECT_EQ(reg.ReadString(""), ZINTRA_PROGID);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Zintrax.GifAnimator.1\\CLSID"));
  EXPECT_EQ(reg.ReadString(""), ZINTRA_CLSID_GIFANIMATOR);
  EXPECT_TRUE(reg.KeyExists("Zintrax.GifAnimator.1\\Insertable"));
  // Registering again writes nothing: the store file stays as it was.
  std::string before = platform::testing::ReadFile(platform::TRegistry::StorePath());
  ASSERT_EQ(module->RegisterServer(), ZINTRA_S_OK);
  // A byte-identical store file shows the second registration wrote nothing.
  EXPECT_EQ(platform::testing::ReadFile(platform::TRegistry::StorePath()), before);
  ASSERT_EQ(module->UnregisterServer(), ZINTRA_S_OK);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Zintrax.GifAnimator.1\\CLSID"));
  // After unregistering, the key can still be opened but its default value is gone.
  EXPECT_FALSE(reg.ValueExists(""));
  if (saved)
    ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace picture_object
