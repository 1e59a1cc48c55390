// Against a real server on free ports, through the main window:
// - an attachment page run from one node cannot read what the user ran of
//   another node (each node runs from a folder of its own);
// - a body the editor reads only in part is shown read-only with the reason,
//   and neither typing nor saving replaces the stored body.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "client/core/HtmlPageFiles.h"
#include "client/dialogs/QtText.h"
#include "client/main/AdjunctActions.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/QtServices.h"
#include "client/main/ZHintWindow.h"  // the fixture's login box holds its hint
#include "client/main/tests/MainWindowTestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/Base64.h"
#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace client {
namespace {

using foundation::Ansi;
using platform::testing::WriteFile;

using testing::WaitFor;

class PageFoldersEndToEndTest : public testing::MainWindowEndToEndTest {
 protected:
  // Adds the file to the node of that title and saves the node.
  void Attach(const char* title, const std::string& file) {
    auto& w = *window_;
    w.SelectNode(ItemByTitle(title));
    ASSERT_TRUE(w.Session().IsDocEditable());
    w.Adjuncts()->Desktop.ChooseFilesToAdd = [file](QWidget*) {
      return QStringList{QString::fromStdString(file)};
    };
    w.Action("Adj_AddAction")->trigger();
    w.Action("Edit_SaveDocAction")->trigger();
    ASSERT_EQ(w.Adjuncts()->Panel()->FJListView()->Count(), 1);
  }
};

TEST_F(PageFoldersEndToEndTest, APageRunFromOneNodeReadsNothingTheUserRanOfAnother) {
  platform::testing::TempDir in;
  WriteFile(in / "salary.txt", "S3CR3T-SALARY");
  // The page lists its folder and reads each file it finds, and the file it
  // expects there by name.
  WriteFile(in / "page2.htm",
            "<html><body><p id=\"report\"></p><script>\n"
            "function get(u) { try { var x = new XMLHttpRequest(); x.open('GET', u, false);"
            " x.send(); return x.status + ':' + x.responseText; } catch (e) { return 'refused'; } }\n"
            "var out = ['salary=' + get('salary.txt')], list = get('./');\n"
            "out.push('list=' + list);\n"
            "(list.match(/href=\"[^\"]+\"/g) || []).forEach(function (h) {"
            " out.push(h + '=' + get(h.slice(6, -1))); });\n"
            "document.getElementById('report').textContent = out.join(' ');\n"
            "</script></body></html>");
  auto& w = StartWindow();
  Input("Pages");
  w.Action("DB_NewAction")->trigger();
  TTreeNode* root = w.NodeOf(ItemByTitle("Pages"));
  ASSERT_NE(w.Session().AddNode(root, Ansi("工资")), nullptr);
  ASSERT_NE(w.Session().AddNode(root, Ansi("页面")), nullptr);
  ASSERT_NO_FATAL_FAILURE(Attach("工资", in / "salary.txt"));
  ASSERT_NO_FATAL_FAILURE(Attach("页面", in / "page2.htm"));

  // The salary file is run; its program keeps it (the user stopped
  // watching), so it stays on disk.
  w.SelectNode(ItemByTitle("工资"));
  TAdjunctActions* actions = w.Adjuncts();
  std::vector<std::string> opened;
  actions->Desktop.OpenWithProgram = [&](const QString& path) {
    opened.push_back(AText(path));
    return true;
  };
  dialogs_.push_back([](QDialog& d) {
    EXPECT_EQ(d.objectName(), "AdjunctWaitForm");
    return 2;
  });
  actions->RunAdjunct(actions->Panel()->FJListView()->Number(0));
  ASSERT_EQ(opened.size(), 1u);
  const std::string salary = opened[0];

  // The page of the other node runs.
  w.SelectNode(ItemByTitle("页面"));
  EXPECT_TRUE(platform::FileExists(salary)) << "a file its program has open stays";
  actions->RunAdjunct(actions->Panel()->FJListView()->Number(0));
  THtmlForm* view = w.HtmlView()->View();
  ASSERT_NE(view, nullptr);
  const std::string page = view->GetHtmlPageFile();
  ASSERT_TRUE(platform::FileExists(page));
  EXPECT_NE(platform::ExtractFilePath(page), platform::ExtractFilePath(salary));
  EXPECT_FALSE(PageMayLoadLocalFile(page, salary)) << page << " reaches " << salary;

  // The page itself, shown by the view, finds nothing of the salary.
  if (!WaitFor([&] { return view->Ready(); }, 30000))
    GTEST_SKIP() << "Qt WebEngine did not load the page on this platform";
  std::string report;
  WaitFor(
      [&] {
        bool done = false;
        view->Browser()->page()->runJavaScript(
            "document.getElementById('report') ? document.getElementById('report').textContent : ''",
            [&](const QVariant& v) {
              report = v.toString().toStdString();
              done = true;
            });
        WaitFor([&] { return done; }, 5000);
        return !report.empty();
      },
      10000);
  ASSERT_FALSE(report.empty());
  if (const char* shot = std::getenv("QUILL_PAGE_SCREENSHOT")) w.grab().save(QString::fromUtf8(shot));
  EXPECT_EQ(report.find("S3CR3T"), std::string::npos) << report;
  EXPECT_EQ(report.find("salary.txt\""), std::string::npos) << report;
}

TEST_F(PageFoldersEndToEndTest, ABodyNotReadWholeIsShownReadOnlyAndNeverReplaced) {
  std::string tall = "{\\rtf1\\ansi\\trowd\\cellx2000\\intbl ";
  for (int i = 0; i < 100000; ++i) tall += "a\\line ";
  tall += "\\cell\\row}";
  const struct {
    const char* what;
    std::string stored;  // what another user stored
    const char* box;     // the first line of the box
    const char* shown;   // text the editor shows of it
  } cases[] = {
      {"cut short (its groups never close)",
       "{\\rtf1\\ansi kept words {\\b bold " + std::string(20000, 'x'),
       "正文只能读出一部分，可能已损坏。", "kept words"},
      // A sound body is not called damaged: the box says what it is.
      {"a table cell too tall to be laid out (0.7 MB)", tall,
       "正文中有一个表格单元格太高（高过一页），编辑器无法显示这个正文；正文本身没有损坏。", ""},
  };
  auto& w = StartWindow();
  const TBodyAndTarget nodes = NewLibraryWithBody("Broken");
  const std::string tid = nodes.target->Info()->TID;
  LoginId("li");
  ASSERT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", "Broken.QLRY"}}).Code(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(Op("li", "SETDBDOC",
                 {{"SETDBDOC", "Broken.QLRY"}, {"USERNAME", "li"}, {"TID", tid},
                  {"BINARYSTREAM", platform::Base64Encode(c.stored)}})
                  .Code(),
              0);
    boxes_.Boxes.clear();
    w.SelectNode(ItemByTitle("目标"));
    ASSERT_EQ(w.Session().SelectedNode(), nodes.target);
    ASSERT_EQ(boxes_.Boxes.size(), 1u) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(boxes_.Boxes[0].Text.rfind(c.box, 0), 0u) << boxes_.Boxes[0].Text;
    EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
    EXPECT_TRUE(w.Editor()->GetReadOnly());
    EXPECT_FALSE(w.Session().IsDocEditable());
    const std::string text = w.Editor()->Lines().GetTextStr();
    if (*c.shown) {
      EXPECT_NE(text.find(c.shown), std::string::npos) << "what could be read shows";
    } else {
      EXPECT_TRUE(text.empty());
      EXPECT_FALSE(w.Editor()->placeholderText().isEmpty()) << "the empty editor says why";
    }
    // Pictures for a person: the window as it shows the node, and the box
    // the user saw, drawn by the utility library as every other box.
    if (const char* dir = std::getenv("QUILL_UNREAD_SCREENSHOT_DIR")) {
      const QString shot = QString::fromUtf8(dir) + (*c.shown ? "/partial" : "/unreadable");
      w.grab().save(shot + ".png");
      // The box goes over the active window, as when the user works in it.
      w.activateWindow();
      QTest::qWaitForWindowActive(&w, 2000);
      foundation::SetUtilityLibraryEnabled(true);
      foundation::SetUtilityLibraryPath(std::string(QUILL_BIN_DIR) + "/Dravik.so");
      QTimer::singleShot(1500, [shot] {
        if (QScreen* screen = QGuiApplication::primaryScreen())
          screen->grabWindow(0).save(shot + ".box.png");
        if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Escape);
      });
      TQtPrompter(&w).MessageBox(Ansi(boxes_.Boxes[0].Text.c_str()), Ansi("错误"),
                                 platform::MB_OK | platform::MB_ICONERROR);
      foundation::SetUtilityLibraryPath("");
      foundation::SetUtilityLibraryEnabled(false);
    }

    // The user types and saves, then leaves: nothing reaches the server.
    w.Editor()->setFocus();
    QTest::keyClicks(w.Editor(), "typed over");
    QTest::keyClick(w.Editor(), Qt::Key_S, Qt::ControlModifier);
    w.Action("Edit_SaveDocAction")->trigger();
    w.SelectNode(ItemByTitle("正文"));
    const auto back = Op("li", "GETDBDOC", {{"GETDBDOC", "Broken.QLRY"}, {"TID", tid}});
    EXPECT_TRUE(platform::Base64Decode(back["BINARYSTREAM"]) == c.stored) << "the stored body stays";
    // A body read whole is editable again.
    EXPECT_TRUE(w.Session().IsDocEditable());
    EXPECT_FALSE(w.Editor()->GetReadOnly());
  }
}

TEST(BodyRead, TheEditorSaysHowMuchOfARichTextItRead) {
  const struct {
    const char* what;
    std::string bytes;
    TBodyRead read;
  } cases[] = {
      {"whole", "{\\rtf1\\ansi text {\\b bold}}", TBodyRead::Whole},
      {"blanks and NULs after the end", std::string("{\\rtf1 a}\r\n \0\0", 14), TBodyRead::Whole},
      {"plain text", "no rtf at all {", TBodyRead::Whole},
      {"cut short", "{\\rtf1\\ansi text {\\b bold", TBodyRead::Partial},
      {"a picture cut short", "{\\rtf1 {\\pict\\pngblip 89504e47", TBodyRead::Partial},
      {"a \\bin claim beyond the end", "{\\rtf1 {\\object\\bin900 abc}}", TBodyRead::Partial},
      {"text after the document", "{\\rtf1 first}{\\rtf1 second}", TBodyRead::Partial},
  };
  // The editor's load judges by its own read, without reading again; both
  // give one verdict, also after a load that judged otherwise.
  richedit::TRichEdit20 editor;
  TRichEditDocument document(editor);
  for (const auto& c : cases) {
    EXPECT_EQ(RichTextReadWhole(c.bytes), c.read) << c.what;
    EXPECT_EQ(document.LoadRichText(c.bytes), c.read) << c.what << " (the editor's load)";
  }
}

}  // namespace
}  // namespace client
