/*
 * Loads the Zintra module, looks up its six exports and creates GifAnimator objects through its
 * class factory. Load always returns a module. A load failure or the first missing export becomes
 * the error text, and the class-object entry that Loaded() tests is kept only when every export
 * was found. Each object's deleter holds a shared reference to the module, so the module is freed
 * only after the loader and all its objects are gone.
 */
#include "picture_object/ZintraLoader.h"

#include "platform/Module.h"
#include "platform/Paths.h"

namespace picture_object {

void GifAnimatorRelease::operator()(IGifAnimator* object) const {
  // Release runs while this deleter still holds the module reference, so the module's code stays
  // loaded during the call.
  if (object) object->lpVtbl->Release(object);
}

std::string ZintraModule::DefaultPath() {
  return platform::ToSysPath(platform::ProgramFolder()) + ZINTRA_MODULE_FILE;
}

std::shared_ptr<ZintraModule> ZintraModule::Load(const std::string& absolutePath) {
  std::shared_ptr<ZintraModule> m(new ZintraModule());
  m->handle_ = platform::LoadModule(absolutePath);
  if (!m->handle_) {
    m->error_ = platform::LastModuleError();
    return m;
  }
  auto find = [&](const char* name) {
    void* p = platform::GetProcAddress(m->handle_, name);
    if (!p && m->error_.empty()) m->error_ = std::string("missing export ") + name;
    return p;
  };
  auto getClassObject = reinterpret_cast<ZintraDllGetClassObjectProc>(find("DllGetClassObject"));
  m->canUnloadNow_ = reinterpret_cast<ZintraDllCanUnloadNowProc>(find("DllCanUnloadNow"));
  m->registerServer_ = reinterpret_cast<ZintraDllRegisterServerProc>(find("DllRegisterServer"));
  m->unregisterServer_ =
      reinterpret_cast<ZintraDllUnregisterServerProc>(find("DllUnregisterServer"));
  m->freeString_ = reinterpret_cast<ZintraFreeStringProc>(find("ZintraFreeString"));
  m->setTickSource_ = reinterpret_cast<ZintraSetTickSourceProc>(find("ZintraSetTickSource"));
  // The other pointers stay set even when an export is missing, so CanUnloadNow and the rest still
  // call whatever was found.
  if (m->error_.empty()) m->getClassObject_ = getClassObject;
  return m;
}

ZintraModule::~ZintraModule() {
  platform::FreeModule(handle_);
}

GifAnimatorPtr ZintraModule::CreateGifAnimator(ZHRESULT* hr) const {
  ZHRESULT result = ZINTRA_E_FAIL;
  GifAnimatorPtr object(nullptr, GifAnimatorRelease{shared_from_this()});
  if (Loaded()) {
    void* factory = nullptr;
    result = getClassObject_(ZINTRA_CLSID_GIFANIMATOR, ZINTRA_IID_ICLASSFACTORY, &factory);
    if (ZINTRA_SUCCEEDED(result) && factory) {
      auto* cf = static_cast<IZintraClassFactory*>(factory);
      void* created = nullptr;
      result = cf->lpVtbl->CreateInstance(cf, nullptr, ZINTRA_IID_IGIFANIMATOR, &created);
      cf->lpVtbl->Release(cf);
      if (ZINTRA_SUCCEEDED(result)) object.reset(static_cast<IGifAnimator*>(created));
    }
  }
  // When the module is not loaded, *hr is E_FAIL; otherwise it is the module's own result.
  if (hr) *hr = result;
  return object;
}

std::string ZintraModule::TakeString(char* text) const {
  if (!text) return {};
  std::string copy(text);
  if (freeString_) freeString_(text);
  return copy;
}

ZHRESULT ZintraModule::CanUnloadNow() const {
  // Without the export, the module reports that it may be unloaded.
  return canUnloadNow_ ? canUnloadNow_() : ZINTRA_S_OK;
}
ZHRESULT ZintraModule::RegisterServer() const {
  return registerServer_ ? registerServer_() : ZINTRA_E_FAIL;
}
ZHRESULT ZintraModule::UnregisterServer() const {
  return unregisterServer_ ? unregisterServer_() : ZINTRA_E_FAIL;
}
void ZintraModule::SetTickSource(std::uint32_t (*tickCount)()) const {
  if (setTickSource_) setTickSource_(tickCount);
}

}  // namespace picture_object
