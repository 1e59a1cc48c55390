#pragma once
// The questions and messages of the code under test, answered by the test:
// every box is recorded (text and caption in UTF-8) and answered from a
// queue of answers, or with the box's default button when the queue is empty.

#include <deque>
#include <string>
#include <vector>

#include "client/core/ClientInterfaces.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/UiHooks.h"

namespace client::testing {

struct TBox {
  std::string Text;
  std::string Caption;
  unsigned Type = 0;
};

class TBoxRecorder {
 public:
  TBoxRecorder() {
    foundation::SetUtilityLibraryEnabled(false);
    platform::SetMessageBoxHook([this](platform::HWND, const platform::AnsiString& text,
                                       const platform::AnsiString& caption, unsigned type) {
      Boxes.push_back({platform::AnsiToUtf8(text), platform::AnsiToUtf8(caption), type});
      if (Answers.empty()) return platform::DefaultButton(type);
      const int a = Answers.front();
      Answers.pop_front();
      return a;
    });
  }
  ~TBoxRecorder() { platform::SetMessageBoxHook(nullptr); }
  TBoxRecorder(const TBoxRecorder&) = delete;
  TBoxRecorder& operator=(const TBoxRecorder&) = delete;

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : Boxes) t.push_back(b.Text);
    return t;
  }

  std::vector<TBox> Boxes;
  std::deque<int> Answers;
};

// The core's questions answered the same way: boxes through the recorder,
// input boxes from a queue of texts (cancelled when it is empty).
class TBoxPrompter : public IPrompter {
 public:
  int MessageBox(const AnsiString& text, const AnsiString& caption, unsigned type) override {
    return foundation::ShowMessageBox(0, text, caption, type);
  }
  bool InputBox(int, AnsiString& text) override {
    if (Inputs.empty()) return false;
    text = Inputs.front();
    Inputs.pop_front();
    return true;
  }
  std::deque<AnsiString> Inputs;
};

}  // namespace client::testing
