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
  // Runs `step` from the event loop, as a click would, and goes on turning
  // the loop until the editor's layout has reached the end of the text.
  void RunInLoop(const std::function<void()>& step, TLoopClock& clock, bool* firstScreenShown = nullptr) {
    QEventLoop loop;
    clock.Start();
    QTimer::singleShot(0, &loop, [&] {
      step();
      const QTextBlock first = Editor().document()->firstBlock();
      if (firstScreenShown) *firstScreenShown = first.layout() && first.layout()->lineCount() > 0;
      WaitForLayout(loop);
    });
    loop.exec();
    clock.Stop();
  }
  void WaitForLayout(QEventLoop& loop) {
    auto* layout = qobject_cast<QTextDocumentLayout*>(Editor().document()->documentLayout());
    if (!layout || layout->layoutStatus() == 100) {
      loop.quit();
      return;
    }
    QTimer::singleShot(5, &loop, [this, &loop] { WaitForLayout(loop); });
  }
};

TEST_F(LongBodyEndToEndTest, ALongBodyOpensWhileTheWindowKeepsAnswering) {
  auto& w = OpenBody("LongBody");
  const std::string body = LongMixedBody(30000);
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
  bool firstScreenShown = false;
  RunInLoop([&] { w.SelectNode(ItemByTitle("正文")); }, open, &firstScreenShown);
  EXPECT_TRUE(firstScreenShown) << "the first lines are laid out when the open returns";
  ASSERT_EQ(w.Session().SelectedNode(), body_);
  EXPECT_EQ(Editor().document()->characterCount(), characters);
  EXPECT_EQ(Editor().document()->blockCount(), 30001);
  EXPECT_NE(Find(u"29999 "), -1);
  // Not a time limit: the loop must have run all along the open, many times
  // over; the longest pause is reported for the record.
  EXPECT_GT(open.Turns(), 50);
  std::printf("[ figures ] %.2f MB body: save pause %.0f ms (%d turns), open pause %.0f ms (%d turns)\n",
              body.size() / 1048576.0, save.LongestMs(), save.Turns(), open.LongestMs(), open.Turns());
}

}  // namespace
}  // namespace client::testing
