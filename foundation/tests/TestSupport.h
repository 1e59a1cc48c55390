#pragma once
// Helpers shared by the foundation's tests: those of every folder (temporary
// folders, files, fixture tools) and a recorder of message boxes.

#include <mutex>
#include <string>
#include <vector>

#include "platform/UiHooks.h"
#include "platform/tests/TestSupport.h"

namespace testsupport {

using platform::testing::ReadFile;
using platform::testing::RunTool;
using platform::testing::TempDir;
using platform::testing::WriteFile;

// Stands in for the user while it lives: every message box is recorded and
// answered with reply. The hook goes with the object, also when a failed
// assertion ends the test early, so no later test meets a stale hook.
class BoxRecorder {
 public:
  struct Box {
    std::string text, caption;
    unsigned type;
  };

  explicit BoxRecorder(int reply = platform::IDOK) {
    platform::SetMessageBoxHook([this, reply](platform::HWND, const std::string& text,
                                              const std::string& caption, unsigned type) {
      std::lock_guard<std::mutex> lock(m_);
      boxes_.push_back({text, caption, type});
      return reply;
    });
  }
  ~BoxRecorder() { platform::SetMessageBoxHook(nullptr); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<Box> Boxes() const {
    std::lock_guard<std::mutex> lock(m_);
    return boxes_;
  }
  std::size_t Count() const { return Boxes().size(); }

 private:
  mutable std::mutex m_;
  std::vector<Box> boxes_;
};

}  // namespace testsupport
