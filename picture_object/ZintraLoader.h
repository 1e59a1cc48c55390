#pragma once
// The host's side of Zintra.so: loads the module by absolute path, looks up
// its exports and creates GifAnimator objects. Every object keeps the module
// loaded, so the module goes only after the loader and its last object are
// gone.
//
// Thread-safety: loading and creating may happen on any thread, but each
// object is used on the thread that created it (see ZintraApi.h).

#include <memory>
#include <string>

#include "picture_object/ZintraApi.h"

namespace picture_object {

class ZintraModule;

// An owned reference to an object; releasing it calls the object's Release.
struct GifAnimatorRelease {
  std::shared_ptr<const ZintraModule> module;
  void operator()(IGifAnimator* object) const;
};
using GifAnimatorPtr = std::unique_ptr<IGifAnimator, GifAnimatorRelease>;

class ZintraModule : public std::enable_shared_from_this<ZintraModule> {
 public:
  // The module in the program folder.
  static std::string DefaultPath();
  // Loads the module; Loaded() tells whether it and every export are there.
  static std::shared_ptr<ZintraModule> Load(const std::string& absolutePath = DefaultPath());

  ~ZintraModule();
  ZintraModule(const ZintraModule&) = delete;
  ZintraModule& operator=(const ZintraModule&) = delete;

  bool Loaded() const { return getClassObject_ != nullptr; }
  // Why the module could not be used ("" when it can).
  const std::string& Error() const { return error_; }

  // A new, empty GifAnimator; null (with *hr set when given) on failure.
  GifAnimatorPtr CreateGifAnimator(ZHRESULT* hr = nullptr) const;
  // Takes ownership of a text the module handed out and answers it ("" for null).
  std::string TakeString(char* text) const;

  ZHRESULT CanUnloadNow() const;
  ZHRESULT RegisterServer() const;
  ZHRESULT UnregisterServer() const;
  // For tests: the clock that drives the animations (null: the steady clock).
  void SetTickSource(std::uint32_t (*tickCount)()) const;

 private:
  ZintraModule() = default;

  void* handle_ = nullptr;
  std::string error_;
  ZintraDllGetClassObjectProc getClassObject_ = nullptr;
  ZintraDllCanUnloadNowProc canUnloadNow_ = nullptr;
  ZintraDllRegisterServerProc registerServer_ = nullptr;
  ZintraDllUnregisterServerProc unregisterServer_ = nullptr;
  ZintraFreeStringProc freeString_ = nullptr;
  ZintraSetTickSourceProc setTickSource_ = nullptr;
};

}  // namespace picture_object
