// The exports of Zintra.so and the GifAnimator object behind IGifAnimator.
//
// Each object pairs the picture logic (GifAnimator) with a frame decoder; the
// module counts live objects and server locks so a host can ask whether it
// may unload it.

#include <dlfcn.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "picture_object/GifAnimator.h"
#include "picture_object/GuidText.h"
#include "picture_object/Registration.h"
#include "picture_object/ZintraApi.h"
#include "picture_object/module/FrameDecoder.h"

// C linkage keeps the names unmangled and default visibility keeps them in the dynamic symbol
// table, so the loader finds them by name.
#define ZINTRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace picture_object {
namespace {

// Raised in the object's constructor and lowered in its destructor; DllCanUnloadNow reads it
// together with serverLocks.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};
// Null means the steady clock. It is stored by ZintraSetTickSource and read on every TickCount
// call, so a new source also applies to objects that already exist.
std::atomic<std::uint32_t (*)()> tickSource{nullptr};

std::uint32_t SteadyTickCount() {
  using namespace std::chrono;
  // Milliseconds cut to 32 bits wrap around every 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t TickCount() {
  std::uint32_t (*source)() = tickSource.load();
  return source ? source() : SteadyTickCount();
}

// The screen's logical resolution when the host runs a GUI application, else
// the usual 96 dots per inch.
std::pair<int, int> ScreenDpi() {
  // qobject_cast gives null when there is no application or it is only a QCoreApplication, so such
  // hosts get 96 by 96.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
      return {static_cast<int>(std::lround(screen->logicalDotsPerInchX())),
              static_cast<int>(std::lround(screen->logicalDotsPerInchY()))};
  }
  return {96, 96};
}

// The module's own file, as the loader found it.
std::string ModulePath() {
  Dl_info info{};
  // dladdr on a function inside this module names the file that holds it, which is the module
  // rather than the host program; a failure gives an empty path.
  if (::dladdr(reinterpret_cast<void*>(&SteadyTickCount), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

char* CopyString(const std::string& text) {
  // malloc pairs with the free in ZintraFreeString. The size + 1 keeps the terminator, and callers
  // answer E_OUTOFMEMORY for a null result.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The checks run in order: no picture, then too large to draw (with both sizes and the limits),
// then a failed decode. An empty text means there is nothing to report.
std::string StatusText(const GifAnimator& core, bool decodeFailed) {
  if (!core.HasPicture()) return "无法读取这个图片文件。";
  if (core.TooLargeToDraw()) {
    const PictureInfo* p = core.Picture();
    return "图片太大（" + std::to_string(p->width) + " × " + std::to_string(p->height) +
           " 像素），无法显示；最大可显示 " + std::to_string(kMaxDrawWidth) + " × " +
           std::to_string(kMaxDrawHeight) + " 像素。";
  }
  if (decodeFailed) return "图片数据已损坏，无法显示。";
  return {};
}

struct GifAnimatorObject {
  IGifAnimator iface;  // first, so the interface pointer is the object's address
  // Starts at 1 for the creating code's own reference, which FactoryCreateInstance drops.
  std::atomic<std::uint32_t> refs{1};
  GifAnimator core;
  FrameDecoder decoder;
  bool decodeFailed = false;

  GifAnimatorObject();
  ~GifAnimatorObject() { --liveObjects; }
  static GifAnimatorObject* From(IGifAnimator* self) {
    return reinterpret_cast<GifAnimatorObject*>(self);
  }
  const QImage* CurrentFrame() {
    const QImage* frame = decoder.Frame(core.Bytes(), core.PictureSerial(), core.SelectedFrame());
    // Only a loaded picture whose frame gave no image counts as a decode failure; GetStatusText
    // reports it.
    decodeFailed = core.HasPicture() && !frame;
    return frame;
  }
};

ZHRESULT QueryInterface(IGifAnimator* self, const char* iid, void** object) {
  if (!object) return ZINTRA_E_POINTER;
  *object = nullptr;
  if (!iid) return ZINTRA_E_INVALIDARG;
  if (!SameGuid(iid, ZINTRA_IID_IUNKNOWN) && !SameGuid(iid, ZINTRA_IID_IGIFANIMATOR) &&
      !SameGuid(iid, ZINTRA_IID_IPERSISTSTORAGE))
    return ZINTRA_E_NOINTERFACE;
  // All three interface ids answer the same pointer with one more reference; every failure leaves
  // *object null.
  ++GifAnimatorObject::From(self)->refs;
  *object = self;
  return ZINTRA_S_OK;
}

std::uint32_t AddRef(IGifAnimator* self) {
  return ++GifAnimatorObject::From(self)->refs;
}

std::uint32_t Release(IGifAnimator* self) {
  GifAnimatorObject* o = GifAnimatorObject::From(self);
  std::uint32_t left = --o->refs;
  // Deleting at zero runs the destructor, which lowers liveObjects.
  if (left == 0) delete o;
  return left;
}

ZHRESULT LoadFromFile(IGifAnimator* self, const char* fileName) {
  GifAnimatorObject* o = GifAnimatorObject::From(self);
  // Clearing first means no frame of the previous picture is served after a new load.
  o->decoder.Clear();
  o->decodeFailed = false;
  return o->core.LoadFromFile(fileName ? fileName : "");
}

ZHRESULT TriggerFrameChange(IGifAnimator* self, int32_t* changed) {
  bool moved = GifAnimatorObject::From(self)->core.TriggerFrameChange();
  if (changed) *changed = moved ? 1 : 0;
  return ZINTRA_S_OK;
}

ZHRESULT GetFilePath(IGifAnimator* self, char** filePath) {
  if (!filePath) return ZINTRA_E_POINTER;
  *filePath = nullptr;
  std::string path;
  ZHRESULT hr = GifAnimatorObject::From(self)->core.GetFilePath(&path);
  if (ZINTRA_FAILED(hr)) return hr;
  *filePath = CopyString(path);
  return *filePath ? ZINTRA_S_OK : ZINTRA_E_OUTOFMEMORY;
}

ZHRESULT ShowText(IGifAnimator* self, const char*) {
  GifAnimatorObject::From(self)->core.ShowText();
  return ZINTRA_S_OK;
}

ZHRESULT GetClassID(IGifAnimator*, char clsid[39]) {
  if (!clsid) return ZINTRA_E_POINTER;
  // The buffer of 39 holds a 38-character braced GUID text plus its terminator.
  std::memcpy(clsid, ZINTRA_CLSID_GIFANIMATOR, sizeof(ZINTRA_CLSID_GIFANIMATOR));
  return ZINTRA_S_OK;
}

ZHRESULT Load(IGifAnimator* self, ZintraStorage* storage) {
  GifAnimatorObject* o = GifAnimatorObject::From(self);
  ZHRESULT hr = o->core.Load(storage);
  // A new picture from storage clears any earlier decode failure.
  o->decodeFailed = false;
  return hr;
}

ZHRESULT Save(IGifAnimator* self, ZintraStorage* storage, int32_t sameAsLoad) {
  return GifAnimatorObject::From(self)->core.Save(storage, sameAsLoad != 0);
}

ZHRESULT GetExtent(IGifAnimator* self, int32_t* cx, int32_t* cy) {
  if (!cx || !cy) return ZINTRA_E_POINTER;
  Extent e = GifAnimatorObject::From(self)->core.GetExtent();
  *cx = e.cx;
  *cy = e.cy;
  return ZINTRA_S_OK;
}

ZHRESULT GetPictureSize(IGifAnimator* self, int32_t* width, int32_t* height) {
  if (!width || !height) return ZINTRA_E_POINTER;
  const PictureInfo* p = GifAnimatorObject::From(self)->core.Picture();
  if (!p) return ZINTRA_E_FAIL;
  *width = p->width;
  *height = p->height;
  return ZINTRA_S_OK;
}

ZHRESULT GetFrame(IGifAnimator* self, ZintraFrame* frame) {
  if (!frame) return ZINTRA_E_POINTER;
  *frame = ZintraFrame{};
  GifAnimatorObject* o = GifAnimatorObject::From(self);
  if (!o->core.HasPicture()) return ZINTRA_E_FAIL;
  // Both checks come before decoding, so a picture that is too large is never decoded.
  if (o->core.TooLargeToDraw()) return ZINTRA_E_TOO_LARGE_TO_DRAW;
  const QImage* image = o->CurrentFrame();
  if (!image) return ZINTRA_E_FAIL;
  frame->width = image->width();
  frame->height = image->height();
  frame->bytesPerLine = static_cast<int32_t>(image->bytesPerLine());
  // bits point into the decoder's image, so they stay usable only until this object decodes
  // another frame or loads another picture.
  frame->bits = image->constBits();
  return ZINTRA_S_OK;
}

ZHRESULT GetStatusText(IGifAnimator* self, char** text) {
  if (!text) return ZINTRA_E_POINTER;
  GifAnimatorObject* o = GifAnimatorObject::From(self);
  std::string status = StatusText(o->core, o->decodeFailed);
  *text = CopyString(status);
  if (!*text) return ZINTRA_E_OUTOFMEMORY;
  // Answers S_FALSE with an empty string when there is nothing to report; the string is allocated
  // either way and must be freed.
  return status.empty() ? ZINTRA_S_FALSE : ZINTRA_S_OK;
}

ZHRESULT GetFrameCount(IGifAnimator* self, int32_t* count) {
  if (!count) return ZINTRA_E_POINTER;
  const PictureInfo* p = GifAnimatorObject::From(self)->core.Picture();
  *count = p ? p->FrameCount() : 0;
  return ZINTRA_S_OK;
}

// The entries are positional, so their order must follow the fields of IGifAnimatorVtbl.
constexpr IGifAnimatorVtbl kGifAnimatorVtbl = {
    QueryInterface, AddRef,         Release,    LoadFromFile,  TriggerFrameChange,
    GetFilePath,    ShowText,       GetClassID, Load,          Save,
    GetExtent,      GetPictureSize, GetFrame,   GetStatusText, GetFrameCount,
};

// Passing TickCount rather than a clock value lets ZintraSetTickSource change the clock after
// construction.
GifAnimatorObject::GifAnimatorObject() : iface{&kGifAnimatorVtbl}, core(TickCount) {
  ++liveObjects;
  auto [dpiX, dpiY] = ScreenDpi();
  // The resolution is read once, when the object is made.
  core.SetScreenDpi(dpiX, dpiY);
}

// The class factory is a single static object; its references only keep
// count of nothing, as the module's life is governed by objects and locks.
ZHRESULT FactoryQueryInterface(IZintraClassFactory* self, const char* iid, void** object) {
  if (!object) return ZINTRA_E_POINTER;
  *object = nullptr;
  if (!iid) return ZINTRA_E_INVALIDARG;
  if (!SameGuid(iid, ZINTRA_IID_IUNKNOWN) && !SameGuid(iid, ZINTRA_IID_ICLASSFACTORY))
    return ZINTRA_E_NOINTERFACE;
  *object = self;
  return ZINTRA_S_OK;
}
std::uint32_t FactoryAddRef(IZintraClassFactory*) {
  // These counts are fixed because the static factory is never freed.
  return 2;
}
std::uint32_t FactoryRelease(IZintraClassFactory*) {
  return 1;
}

ZHRESULT FactoryCreateInstance(IZintraClassFactory*, void* outer, const char* iid, void** object) {
  if (!object) return ZINTRA_E_POINTER;
  *object = nullptr;
  if (outer) return ZINTRA_CLASS_E_NOAGGREGATION;
  GifAnimatorObject* o = new (std::nothrow) GifAnimatorObject();
  if (!o) return ZINTRA_E_OUTOFMEMORY;
  // The count goes from 1 to 2 after a successful QueryInterface, then back to 1 for the caller
  // after the Release below. When the interface id is refused, the Release drops it from 1 to 0
  // and deletes the object.
  ZHRESULT hr = QueryInterface(&o->iface, iid, object);
  Release(&o->iface);  // the creation's own reference; QueryInterface took the caller's
  return hr;
}

ZHRESULT FactoryLockServer(IZintraClassFactory*, int32_t lock) {
  // Locks and unlocks are counted, not matched; DllCanUnloadNow treats a count at or below zero as
  // unlocked.
  if (lock)
    ++serverLocks;
  else
    --serverLocks;
  return ZINTRA_S_OK;
}

constexpr IZintraClassFactoryVtbl kFactoryVtbl = {
    FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance, FactoryLockServer};
IZintraClassFactory factory{&kFactoryVtbl};

}  // namespace
}  // namespace picture_object

using namespace picture_object;

ZINTRA_EXPORT ZHRESULT DllGetClassObject(const char* clsid, const char* iid, void** object) {
  if (!object) return ZINTRA_E_POINTER;
  *object = nullptr;
  // Only the GifAnimator class is served; the interface id check is left to the factory's
  // QueryInterface.
  if (!clsid || !SameGuid(clsid, ZINTRA_CLSID_GIFANIMATOR)) return ZINTRA_CLASS_E_CLASSNOTAVAILABLE;
  return FactoryQueryInterface(&factory, iid, object);
}

ZINTRA_EXPORT ZHRESULT DllCanUnloadNow(void) {
  // S_OK only when no object is alive and the lock count is at or below zero; otherwise S_FALSE.
  return liveObjects.load() == 0 && serverLocks.load() <= 0 ? ZINTRA_S_OK : ZINTRA_S_FALSE;
}

ZINTRA_EXPORT ZHRESULT DllRegisterServer(void) {
  // Registration gets this module's own file, which is empty when dladdr fails.
  return RegisterServer(ModulePath());
}

ZINTRA_EXPORT ZHRESULT DllUnregisterServer(void) {
  return UnregisterServer();
}

ZINTRA_EXPORT void ZintraFreeString(char* text) {
  // Frees strings made by CopyString, using the same allocator.
  std::free(text);
}

ZINTRA_EXPORT void ZintraSetTickSource(uint32_t (*tickCount)(void)) {
  // Passing null brings back the steady clock.
  tickSource.store(tickCount);
}
