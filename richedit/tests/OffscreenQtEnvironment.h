#pragma once
// One QApplication for every test of a binary, on the offscreen platform so
// that the tests need no display. A test binary registers it once, in one of
// its files:
//   const auto* const kEnvironment =
//       ::testing::AddGlobalTestEnvironment(new quilltest::OffscreenQtEnvironment);
// Binaries that need more around the application derive from it.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace quilltest {

class OffscreenQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "quill_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

}  // namespace quilltest
