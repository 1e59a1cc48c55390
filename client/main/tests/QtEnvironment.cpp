// One QApplication for every test of this binary, on the offscreen platform.
#include "richedit/tests/OffscreenQtEnvironment.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new quilltest::OffscreenQtEnvironment);

}  // namespace
