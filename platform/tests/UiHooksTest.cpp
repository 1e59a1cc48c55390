/*
 * Checks the UI hooks. With no hook installed, MessageBox answers with the button its type marks
 * as default. An installed message-box hook gets the caption and the text, byte for byte, and its
 * answer is returned. The pump hook runs only after a main thread is set, and only when called
 * from that thread. The cursor hook sees each change, and ScreenCursor reports the same value.
 */
#include <gtest/gtest.h>

#include "platform/Threads.h"
#include "platform/UiHooks.h"

namespace platform {
namespace {

TEST(UiHooks, DefaultBoxAnswersItsDefaultButton) {
  struct Case {
    unsigned type;
    int answer;
  };
  const Case cases[] = {{MB_OK | MB_ICONERROR, IDOK},
                        {MB_OKCANCEL, IDOK},
                        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                        {MB_YESNO | MB_ICONQUESTION, IDYES},
                        {MB_YESNO | MB_DEFBUTTON2, IDNO},
                        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                        {MB_OK | MB_DEFBUTTON2, IDOK}};
  for (const auto& c : cases) EXPECT_EQ(MessageBox(0, "t", "c", c.type), c.answer) << c.type;
}

TEST(UiHooks, InstalledHooksAreCalledAndPumpingStaysOnTheMainThread) {
  AnsiString seen;
  SetMessageBoxHook([&](HWND, const AnsiString& text, const AnsiString& caption, unsigned) {
    seen = caption + ":" + text;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(0, "\xB4\xED", "x", MB_YESNO), IDNO);
  EXPECT_EQ(seen, "x:\xB4\xED");
  SetMessageBoxHook(nullptr);

  int pumps = 0;
  SetProcessMessagesHook([&] { ++pumps; });
  ProcessMessages();
  EXPECT_EQ(pumps, 0);  // no main thread yet
  SetMainThread();
  EXPECT_TRUE(IsMainThread());
  ProcessMessages();
  EXPECT_EQ(pumps, 1);
  // A call from a worker thread does not reach the hook, so the count stays at one.
  Thread worker([&] { ProcessMessages(); });
  worker.Join();
  EXPECT_EQ(pumps, 1);
  SetProcessMessagesHook(nullptr);

  int cursor = 0;
  SetCursorHook([&](int c) { cursor = c; });
  SetScreenCursor(crHourGlass);
  EXPECT_EQ(cursor, crHourGlass);
  EXPECT_EQ(ScreenCursor(), crHourGlass);
  SetCursorHook(nullptr);
  SetScreenCursor(crDefault);
}

}  // namespace
}  // namespace platform
