// One QApplication for every test of this binary, on the offscreen platform,
// with Chromium's sandbox off when the tests run as root.
#include "client/htmlview/HtmlReadView.h"
#include "richedit/tests/OffscreenQtEnvironment.h"

namespace {

class HtmlViewEnvironment : public quilltest::OffscreenQtEnvironment {
 public:
  void SetUp() override {
    client::PrepareWebEngine();
    OffscreenQtEnvironment::SetUp();
  }
};

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HtmlViewEnvironment);

}  // namespace
