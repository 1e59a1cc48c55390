// Opening a long body in the main window against a real server: the window
// keeps answering while the body is read and laid out, the first screen is
// there when the open returns, and the rest follows in steps.

#include <QtGui/private/qtextdocumentlayout_p.h>

#include <QEventLoop>
#include <QProgressBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "client/main/Processfrm.h"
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

// While a long body comes in, the first status panel says the editor only
// shows it, until the last slice is in, another node is entered or the
// library is closed; a long body that holds a table comes in slices as well.
// A save that needs the rest at once shows the wait window with its bar
// moving, and stores all of the body. (QUILL_SLICED_SCREENSHOT_DIR: pictures
// of the window while the body comes in and of the wait window.)
TEST_F(LongBodyEndToEndTest, ABodyComingInSaysSoAndASaveShowsTheWaitWindow) {
  auto& w = OpenBody("Coming");
  const std::string tid = w.Session().SelectedNode()->Info()->TID;
  const int paragraphs = richedit::TCustomRichEdit20::kSlicedReadParagraphs + 100000;
  std::string body = "{\\rtf1\\ansi\\ansicpg936\\deff0\\pard ";
  for (int i = 0; i < paragraphs; ++i) {
    body += i % 1000 == 0 ? "line " + std::to_string(i) + "\\par\r\n" : "\\par\r\n";
    if (i == 0)
      body += "\\trowd\\cellx1500\\cellx3000\\pard\\intbl a\\cell\\pard\\intbl b\\cell\\row\\pard ";
  }
  body += "the end}";
  const auto text = [](const std::string& rtf) {
    QTextDocument doc;
    QTextCursor c(&doc);
    richedit::ReadRtfInto(c, rtf, true);
    return doc.toPlainText();
  };
  const QString whole = text(body);
  const char* shots = std::getenv("QUILL_SLICED_SCREENSHOT_DIR");
  const QString note = QStringLiteral("正文还在读入，读完以前只能查看。");
  const auto reading = [&] { return Editor().BodyReading(); };

  // Pasted and saved with Ctrl+S while it still comes in: the wait window
  // shows how far the rest came.
  Editor().Lines().format = richedit::sfRichText;
  Editor().Lines().LoadFromBytes(body);
  ASSERT_TRUE(reading());
  Editor().SetModified(true);
  std::vector<int> bar;
  bool waitShown = true;
  const auto shown = Editor().OnReadingRest;
  Editor().OnReadingRest = [&](richedit::TCustomRichEdit20& e, int permille) {
    shown(e, permille);
    if (permille < 0) return;
    waitShown = waitShown && w.Progress()->isVisible() &&
                w.Progress()->ProgressBar1()->isVisible() && !w.isEnabled();
    bar.push_back(w.Progress()->ProgressBar1()->value());
    if (shots && bar.size() == 3)
      w.Progress()->grab().save(QString::fromUtf8(shots) + "/rest-wait-window.png");
  };
  w.Action("Edit_SaveDocAction")->trigger();
  Editor().OnReadingRest = shown;
  EXPECT_FALSE(reading());
  ASSERT_GE(bar.size(), 2u) << "the rest took more than one step";
  EXPECT_TRUE(waitShown);
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  EXPECT_GT(bar.back(), bar.front());
  EXPECT_FALSE(w.Progress()->isVisible());
  EXPECT_TRUE(w.isEnabled());
  EXPECT_FALSE(Editor().GetModified());
  const std::string stored = platform::Base64Decode(
      Op("wang", "GETDBDOC", {{"GETDBDOC", "Coming.QLRY"}, {"TID", tid}})["BINARYSTREAM"]);
  EXPECT_EQ(text(stored), whole);

  const struct {
    const char* what;
    std::function<void()> then;
  } cases[] = {
      {"the last slice in", [] {}},
      {"another node entered", [&] { w.SelectNode(ItemByTitle("目标")); }},
      {"the library closed", [&] { w.Action("DB_CloseAction")->trigger(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.SelectNode(ItemByTitle("目标"));
    w.SelectNode(ItemByTitle("正文"));
    ASSERT_TRUE(reading()) << "a body with a table comes in slices too";
    EXPECT_EQ(w.StatusPanelText(0).left(note.size()), note);
    if (shots && std::string_view(c.what) == "the last slice in")
      w.grab().save(QString::fromUtf8(shots) + "/body-coming-in.png");
    c.then();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reading(); }, 60000));
    EXPECT_FALSE(w.StatusPanelText(0).contains(note)) << w.StatusPanelText(0).toStdString();
  }
}

}  // namespace
}  // namespace client::testing
