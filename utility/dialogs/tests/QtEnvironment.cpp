// One QApplication for every test of this binary, on the offscreen platform,
// with the dialogs' pictures taken from the built Dravik.so.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/Module.h"
#include "utility/dialogs/DravikResources.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "utility_dialogs_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    module_ = platform::LoadModule(QUILL_DRAVIK);
    ASSERT_NE(module_, nullptr) << platform::LastModuleError();
    utility::SetResourceLookup(reinterpret_cast<platform::ResourceLookupProc>(
        platform::GetProcAddress(module_, platform::kResourceLookupExport)));
  }
  void TearDown() override {
    utility::SetResourceLookup(nullptr);
    delete app_;
    app_ = nullptr;
    platform::FreeModule(module_);
  }

 private:
  QApplication* app_ = nullptr;
  platform::ModuleHandle module_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
