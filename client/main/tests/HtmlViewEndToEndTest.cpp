// An HTML node in the main window against a real server: its body is shown
// through the HTML read view over the edit area; a mark put in the view
// comes back into the editor, is saved with the node and is there when the
// node is opened again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>

#include "client/htmlview/HtmlReadView.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/ZHintWindow.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace client {
namespace {

using foundation::Ansi;
using testing::MainWindowEndToEndTest;

using testing::WaitFor;

std::string ReadFile(const AnsiString& path) {
  std::string bytes;
  platform::ReadWholeFile(platform::ToSysPath(path), bytes);
  return bytes;
}

class HtmlNodeEndToEndTest : public MainWindowEndToEndTest {
 protected:
  void SetUp() override {
    MainWindowEndToEndTest::SetUp();
    // The server core in this process turned the utility library off, as a
    // server does; the client needs it.
    foundation::SetUtilityLibraryEnabled(true);
    foundation::SetUtilityLibraryPath(std::string(QUILL_BIN_DIR) + "/Dravik.so");
  }
  void TearDown() override {
    MainWindowEndToEndTest::TearDown();
    foundation::SetUtilityLibraryPath("");
  }
  // Opens the node and waits until its page has loaded and its marks are
  // listed; null when the browser cannot load pages here.
  THtmlForm* Open(TQuillEditMainForm& w, QTreeWidgetItem* other, QTreeWidgetItem* item) {
    w.SelectNode(other);
    w.SelectNode(item);
    THtmlForm* view = w.HtmlView()->View();
    if (!view) return nullptr;
    QSignalSpy listed(view, &THtmlForm::marksListed);
    return WaitFor([&] { return !listed.isEmpty(); }) ? view : nullptr;
  }
};

TEST_F(HtmlNodeEndToEndTest, APageNodeIsShownMarkedSavedAndShownAgain) {
  auto& w = StartWindow();
  Input("Pages");
  w.Action("DB_NewAction")->trigger();
  ASSERT_EQ(w.Session().OpenedDBName(), "Pages.QLRY");
  QTreeWidgetItem* root = ItemByTitle("Pages");
  TTreeNode* node = w.Session().AddNode(w.NodeOf(root), Ansi("网页"));
  ASSERT_NE(node, nullptr);
  QTreeWidgetItem* item = ItemByTitle("网页");
  w.SelectNode(item);
  ASSERT_TRUE(w.Session().IsDocEditable());

  // A page body, as the editor keeps a page it is given.
  const AnsiString page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
      "<title>T</title></head>\r\n<body><h2>" + Ansi("项目周报") + "</h2><p id=\"x\">" +
      Ansi("本周完成了网页阅读视图的标注功能。") + "</p><p>" + Ansi("下周计划：测试与发布。") +
      "</p></body></html>";
  w.Editor()->Lines().SetTextStr(page);
  w.Editor()->SetModified(true);
  node->Info()->Style = 2;
  node->Info()->InfoChanged = true;
  w.Action("Edit_SaveDocAction")->trigger();
  ASSERT_FALSE(w.Editor()->GetModified()) << ::testing::PrintToString(boxes_.Texts());

  THtmlForm* view = Open(w, root, item);
  if (!view) GTEST_SKIP() << "Qt WebEngine did not load the page on this platform";
  // The page file is the page, not the rich text the body is kept in.
  EXPECT_EQ(ReadFile(view->GetHtmlPageFile()), page + "\r\n");
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->geometry(), w.findChild<QWidget*>("Panel_EditArea")->rect());
  EXPECT_TRUE(view->findChild<QToolButton*>("MarkToolBtn")->isVisible());
  EXPECT_TRUE(view->findChild<QToolButton*>("SelAsTitleBtn")->isVisible());
  EXPECT_FALSE(view->findChild<QToolButton*>("BackToEditBtn")->isVisible());
  EXPECT_FALSE(w.Action("Edit_SaveDocAction")->isEnabled()) << "the editing actions are off";

  // A mark on the paragraph: the editor takes the page back, modified.
  view->Browser()->page()->runJavaScript(
      "var r = document.createRange(); r.selectNodeContents(document.getElementById('x'));"
      "window.getSelection().removeAllRanges(); window.getSelection().addRange(r);");
  QSignalSpy saved(view, &THtmlForm::pageSaved);
  view->InsertMark(65535, Ansi("重点"));
  ASSERT_TRUE(WaitFor([&] { return !saved.isEmpty() && w.Editor()->GetModified(); }));
  const AnsiString text = w.Editor()->Lines().GetTextStr();
  EXPECT_NE(text.find("<tavrel:tavrelmark><a name=\"" + Ansi("重点") + "\"></a>"), std::string::npos)
      << text;
  ASSERT_TRUE(w.Session().SaveCurrentNode());
  EXPECT_FALSE(w.Editor()->GetModified());

  view = Open(w, root, item);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->MarkNames(), std::vector<std::string>{platform::AnsiToUtf8(Ansi("重点"))});
  EXPECT_TRUE(view->findChild<QToolButton*>("PostilToolBtn")->isVisible());
  EXPECT_NE(ReadFile(view->GetHtmlPageFile()).find(Ansi("本周完成了网页阅读视图的标注功能")),
            std::string::npos);
  // A picture of the window with the page shown, for a person to look at.
  if (const char* shot = std::getenv("QUILL_HTML_SCREENSHOT")) {
    w.resize(1100, 700);
    WaitFor([] { return false; }, 1500);
    w.grab().save(shot);
  }

  // Back on a node without a page the view goes and the editor returns.
  w.SelectNode(root);
  EXPECT_EQ(w.HtmlView()->View(), nullptr);
}

TEST_F(HtmlNodeEndToEndTest, SelectionAsTitleAsksAboutATitleAnotherNodeBears) {
  auto& w = StartWindow();
  Input("Titles");
  w.Action("DB_NewAction")->trigger();
  QTreeWidgetItem* root = ItemByTitle("Titles");
  ASSERT_NE(w.Session().AddNode(w.NodeOf(root), Ansi("周报")), nullptr);
  TTreeNode* node = w.Session().AddNode(w.NodeOf(root), Ansi("网页"));
  ASSERT_NE(node, nullptr);
  QTreeWidgetItem* item = ItemByTitle("网页");
  w.SelectNode(item);
  w.Editor()->Lines().SetTextStr("<html><body><p id=\"x\">" + Ansi("周报") + "</p></body></html>");
  w.Editor()->SetModified(true);
  node->Info()->Style = 2;
  node->Info()->InfoChanged = true;
  w.Action("Edit_SaveDocAction")->trigger();
  THtmlForm* view = Open(w, root, item);
  if (!view) GTEST_SKIP() << "Qt WebEngine did not load the page on this platform";
  bool selected = false;
  view->Browser()->page()->runJavaScript(
      "var r = document.createRange(); r.selectNodeContents(document.getElementById('x'));"
      "window.getSelection().removeAllRanges(); window.getSelection().addRange(r); true",
      [&](const QVariant&) { selected = true; });
  ASSERT_TRUE(WaitFor(
      [&] { return selected && !view->Browser()->page()->selectedText().isEmpty(); }));

  // The tree's question, and its answer holds: "no" keeps the old title,
  // "yes" takes the one another node bears. The questions come to the test's
  // recorder, not to the utility library's boxes.
  foundation::SetUtilityLibraryEnabled(false);
  const struct {
    int answer;
    const char* title;
  } cases[] = {{platform::IDNO, "网页"}, {platform::IDYES, "周报"}};
  for (const auto& c : cases) {
    boxes_.Boxes.clear();
    boxes_.Answers = {c.answer};
    view->TakeSelectionAsTitle();
    ASSERT_EQ(boxes_.Boxes.size(), 1u) << c.answer;
    EXPECT_EQ(boxes_.Boxes[0].Text.rfind("相同的标题已经存在了。", 0), 0u) << boxes_.Boxes[0].Text;
    EXPECT_EQ(node->Info()->Title, Ansi(c.title)) << c.answer;
  }
}

}  // namespace
}  // namespace client
