// Opening a long body in the main window against a real server: the window
// keeps answering while the body is read and laid out, the first screen is
// there when the open returns, and the rest follows in steps.

#include <QEventLoop>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <cstdio>

#include "client/main/tests/EditorTestSupport.h"
#include "client/main/tests/LongBodySupport.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfDocument.h"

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

// A body of many paragraphs comes into the editor in slices (the window
// answering between them) and is read-only until all of it is in. Whatever
// happens halfway - the node left, the editor turned read-only, the library
// closed - nothing is written: the server keeps the stored bytes as they
// are. A save of a pasted body that is still coming in sends all of it, and
// so does an edit once the body is in.
TEST_F(LongBodyEndToEndTest, ABodyOfManyParagraphsComesInSlicesAndIsNeverWrittenHalf) {
  auto& w = OpenBody("Many");
  const std::string tid = w.Session().SelectedNode()->Info()->TID;
  const int paragraphs = richedit::TCustomRichEdit20::kSlicedReadParagraphs + 20000;
  std::string body = "{\\rtf1\\ansi\\ansicpg936\\deff0\\pard ";
  for (int i = 0; i < paragraphs; ++i)
    body += i % 1000 == 0 ? "line " + std::to_string(i) + "\\par\r\n" : "\\par\r\n";
  body += "the end}";
  const auto stored = [&] {
    return platform::Base64Decode(Op("wang", "GETDBDOC", {{"GETDBDOC", "Many.QLRY"}, {"TID", tid}})["BINARYSTREAM"]);
  };
  const auto text = [](const std::string& rtf) {
    QTextDocument doc;
    QTextCursor c(&doc);
    richedit::ReadRtfInto(c, rtf, true);
    return doc.toPlainText();
  };
  const auto reading = [&] { return Editor().BodyReading(); };

  // Pasted whole and saved by leaving the node while it still comes in.
  Editor().Lines().format = richedit::sfRichText;
  Editor().Lines().LoadFromBytes(body);
  ASSERT_TRUE(reading());
  Editor().SetModified(true);
  w.SelectNode(ItemByTitle("目标"));
  const std::string saved = stored();
  const QString whole = text(body);
  ASSERT_EQ(whole.count(QChar('\n')), paragraphs);
  EXPECT_EQ(text(saved), whole) << "the save took all of the body";

  const struct {
    const char* what;
    std::function<void()> halfway;
  } cases[] = {
      {"the node left", [&] { w.SelectNode(ItemByTitle("目标")); }},
      {"the editor turned read-only and back",
       [&] {
         w.Action("Edit_ReadOnlyAction")->trigger();
         EXPECT_TRUE(Editor().GetReadOnly());
         w.Action("Edit_ReadOnlyAction")->trigger();
         EXPECT_FALSE(Editor().GetReadOnly());
       }},
      // Last: the library stays closed.
      {"the library closed", [&] { w.Action("DB_CloseAction")->trigger(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.SelectNode(ItemByTitle("目标"));
    w.SelectNode(ItemByTitle("正文"));
    ASSERT_TRUE(reading()) << "the rest comes from the event loop";
    EXPECT_TRUE(Editor().isReadOnly());
    EXPECT_FALSE(w.Session().SelectedNode() == nullptr);
    c.halfway();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reading(); }, 60000));
    EXPECT_TRUE(stored() == saved) << "nothing was written";
  }

  // Once it is all in, an edit saves the whole body with it.
  OpenFromDialog(QStringLiteral("Many.QLRY"));
  w.Action("DB_OpenAction")->trigger();
  ASSERT_EQ(w.Session().OpenedDBName(), "Many.QLRY");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reading(); }, 60000));
  w.SelectNode(ItemByTitle("正文"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reading(); }, 60000));
  EXPECT_FALSE(Editor().isReadOnly());
  EXPECT_EQ(Editor().document()->toPlainText(), whole);
  Type(u" and more");
  w.SelectNode(ItemByTitle("目标"));
  EXPECT_EQ(text(stored()), whole + " and more");
}

}  // namespace
}  // namespace client::testing
