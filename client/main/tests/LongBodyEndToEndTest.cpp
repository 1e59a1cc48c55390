// Opening a long body in the main window against a real server: the window
// keeps answering while the body is read and laid out, the first screen is
// there when the open returns, and the rest follows in steps.

#include <QEventLoop>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <cstdio>

#include "client/main/tests/EditorTestSupport.h"
#include "client/main/tests/LongBodySupport.h"
#include "richedit/RichEditStrings.h"

namespace client::testing {
namespace {

class LongBodyEndToEndTest : public EditorEndToEndTest {
 protected:
  // What the layout had done when a step returned, and how often the event
  // loop turned from then until the layout reached the end of the text.
  struct TAfterStep {
    bool firstScreenShown = false;
    bool allLaidOut = false;
    int turnsUntilLaidOut = 0;
  };
  // Runs `step` from the event loop, as a click would, and goes on turning
  // the loop until the editor's layout has reached the end of the text.
  TAfterStep RunInLoop(const std::function<void()>& step, TLoopClock& clock) {
    TAfterStep after;
    int turnsAtReturn = 0;
    QEventLoop loop;
    clock.Start();
    QTimer::singleShot(0, &loop, [&] {
      step();
      turnsAtReturn = clock.Turns();
      const QTextBlock first = Editor().document()->firstBlock();
      after.firstScreenShown = first.layout() && first.layout()->lineCount() > 0;
      after.allLaidOut = LaidOut();
      WaitForLayout(loop);
    });
    loop.exec();
    clock.Stop();
    after.turnsUntilLaidOut = clock.Turns() - turnsAtReturn;
    return after;
  }
  bool LaidOut() {
    auto* layout = qobject_cast<QTextDocumentLayout*>(Editor().document()->documentLayout());
    return !layout || layout->layoutStatus() == 100;
  }
  void WaitForLayout(QEventLoop& loop) {
    if (LaidOut()) {
      loop.quit();
      return;
    }
    QTimer::singleShot(5, &loop, [this, &loop] { WaitForLayout(loop); });
  }
};

TEST_F(LongBodyEndToEndTest, ALongBodyOpensWhileTheWindowKeepsAnswering) {
  auto& w = OpenBody("LongBody");
  const std::string body = LongMixedBody(12000);
  // The body as if pasted in, laid out whole before it is saved.
  TLoopClock paste;
  RunInLoop([&] {
    Editor().Lines().format = richedit::sfRichText;
    Editor().Lines().LoadFromBytes(body);
    Editor().SetModified(true);
  }, paste);
  const int characters = Editor().document()->characterCount();
  // Leaving the node saves the body; opening it again reads it back.
  TLoopClock save;
  RunInLoop([&] { w.SelectNode(ItemByTitle("目标")); }, save);
  ASSERT_FALSE(Editor().GetModified());
  TLoopClock open;
  const TAfterStep opened = RunInLoop([&] { w.SelectNode(ItemByTitle("正文")); }, open);
  EXPECT_TRUE(opened.firstScreenShown) << "the first lines are laid out when the open returns";
  // Not a time limit: the rest of the text is laid out in steps, with the
  // event loop turning between them; the longest pause is reported.
  EXPECT_FALSE(opened.allLaidOut);
  EXPECT_GE(opened.turnsUntilLaidOut, 10);
  ASSERT_EQ(w.Session().SelectedNode(), body_);
  EXPECT_EQ(Editor().document()->characterCount(), characters);
  EXPECT_EQ(Editor().document()->blockCount(), 12001);
  EXPECT_NE(Find(u"11999 "), -1);
  std::printf("[ figures ] %.2f MB body: save pause %.0f ms (%d turns), open pause %.0f ms (%d turns)\n",
              body.size() / 1048576.0, save.LongestMs(), save.Turns(), open.LongestMs(), open.Turns());
}

}  // namespace
}  // namespace client::testing
