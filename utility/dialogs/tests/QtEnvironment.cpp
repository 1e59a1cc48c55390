// One QApplication for every test of this binary, on the offscreen platform,
// with the dialogs' pictures taken from the built Dravik.so.
#include "platform/Module.h"
#include "richedit/tests/OffscreenQtEnvironment.h"
#include "utility/dialogs/DravikResources.h"

namespace {

class QtEnvironment : public quilltest::OffscreenQtEnvironment {
 public:
  void SetUp() override {
    OffscreenQtEnvironment::SetUp();
    module_ = platform::LoadModule(QUILL_DRAVIK);
    ASSERT_NE(module_, nullptr) << platform::LastModuleError();
    utility::SetResourceLookup(reinterpret_cast<platform::ResourceLookupProc>(
        platform::GetProcAddress(module_, platform::kResourceLookupExport)));
  }
  void TearDown() override {
    utility::SetResourceLookup(nullptr);
    OffscreenQtEnvironment::TearDown();
    platform::FreeModule(module_);
  }

 private:
  platform::ModuleHandle module_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
