// The attachment panel and its commands offscreen, on a session over the
// fake server: listing, view styles, the actions' states, deleting, saving,
// running and renaming the entry the user chose, asking before replacing
// files, and taking back a file edited outside. Questions go to the fake
// prompter, the wait window to the dialog hook; no real modal box shows.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <map>

#include "client/core/tests/SessionTestSupport.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/QtText.h"
#include "client/main/AdjunctActions.h"
#include "client/main/AdjunctPageWindow.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/AdjunctWaitForm.h"
#include "client/main/QtServices.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/Paths.h"
#include "platform/UiHooks.h"

namespace client::testing {
namespace {

using foundation::Ansi;
using platform::testing::ReadFile;
using platform::testing::WriteFile;

std::string Entry(int n, const std::string& name, const std::string& data,
                  const std::string& type = "0") {
  const std::string k = std::to_string(n);
  return "<ADJ" + k + ">\r\n<NAME>\r\n<![CDATA[" + platform::Base64Encode(name) +
         "]]>\r\n</NAME>\r\n<TYPE>\r\n<![CDATA[" + type + "]]>\r\n</TYPE>\r\n<SIZE>\r\n<![CDATA[" +
         std::to_string(data.size()) + "]]>\r\n</SIZE>\r\n<BINARYSTREAM>" +
         platform::Base64Encode(data) + "</BINARYSTREAM>\r\n</ADJ" + k + ">\r\n";
}
std::string Container(int count, const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n<ADJCOUNT>" +
         std::to_string(count) + "</ADJCOUNT>\r\n" + entries + "</XMLROOT>\r\n";
}

class TRecordingPageView : public IAdjunctPageView {
 public:
  void ShowAdjunctPage(const AnsiString& pagePath, bool pictures) override {
    Shown.emplace_back(pagePath, pictures);
  }
  std::vector<std::pair<std::string, bool>> Shown;
};

class TStatusRecorder : public ISessionEvents {
 public:
  void StatusText(int panel, const AnsiString& text) override {
    Status[panel] = text;
    Shown.push_back(platform::AnsiToUtf8(text));
  }
  std::map<int, std::string> Status;
  std::vector<std::string> Shown;  // every text, in order
};

// The captions in sorted order, whatever order the list chose.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A picture of a question the test recorded, shown as the program shows
// it (the utility library's box over a window with the main window's
// title), for a person to look at: only when QUILL_HELD_SCREENSHOT_DIR
// names a folder (under Xvfb).
void ShootQuestion(const TAsked& asked, const std::string& name) {
  const char* dir = std::getenv("QUILL_HELD_SCREENSHOT_DIR");
  if (!dir) return;
  QWidget window;
  window.setWindowTitle(QString::fromUtf8(
      "《Quillary》客户端    用户名：wang，用户类型：高级用户，所属部门：研发部"));
  window.resize(900, 640);
  window.move(0, 0);
  window.show();
  window.activateWindow();
  QTest::qWaitForWindowActive(&window, 2000);
  foundation::SetUtilityLibraryEnabled(true);
  foundation::SetUtilityLibraryPath(std::string(QUILL_BIN_DIR) + "/Dravik.so");
  const QString file = QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png";
  QTimer::singleShot(1200, [file] {
    if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(file);
    if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Escape);
  });
  TQtPrompter(&window).MessageBox(asked.Text, asked.Caption, asked.Type);
  foundation::SetUtilityLibraryPath("");
  foundation::SetUtilityLibraryEnabled(false);
}

class AdjunctPanelTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_.Containers["2"] = Container(
        3, Entry(1, "Report.doc", "upper case") + Entry(2, "report.doc", "lower case") +
               Entry(3, G("图片.png"), "\x89PNG-bytes"));
    server_.Containers["3"] = Container(1, Entry(1, "only.txt", "read me"));
    server_.Containers["6"] = Container(
        2, Entry(1, "index.htm", "<p>page</p>", "1") + Entry(2, "logo.png", "PNGDATA"));
    window_.resize(600, 300);
    actions_ = std::make_unique<TAdjunctActions>(&window_, *session_, prompter_, &progress_,
                                                 status_);
    actions_->Desktop.OpenWithProgram = [this](const QString& path) {
      opened_.push_back(AText(path));
      return true;
    };
    SetDialogExecHook([this](QDialog& d) {
      if (dialogs_.empty()) {
        ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
        return 2;
      }
      auto h = std::move(dialogs_.front());
      dialogs_.pop_front();
      return h(d);
    });
    ASSERT_TRUE(Open());
  }
  void TearDown() override {
    SetDialogExecHook(nullptr);
    actions_.reset();
    SessionTest::TearDown();
  }
  // Selects the node as the window does, then lists its attachments.
  void Show(const std::string& tid) {
    ASSERT_TRUE(Select(tid));
    actions_->SetEnabled(session_->EditorLevel() == 2);
    actions_->List(Node(tid));
  }
  TAdjunctList* All() { return actions_->Panel()->FJListView(); }
  QAction* Action(const char* name) { return window_.findChild<QAction*>(name); }
  std::vector<std::string> Captions(TAdjunctList* list) {
    std::vector<std::string> out;
    for (int r = 0; r < list->Count(); ++r) out.push_back(list->Caption(r).toStdString());
    return out;
  }
  // Selects the item of the caption (exactly as shown).
  void Choose(const char* utf8) {
    for (int r = 0; r < All()->Count(); ++r)
      if (All()->Caption(r) == QString::fromUtf8(utf8)) {
        All()->SelectNumbers({All()->Number(r)});
        return;
      }
    ADD_FAILURE() << "no item " << utf8;
  }
  std::string Data(const std::string& tid, int number) {
    TAdjunctContainer c;
    std::string d;
    if (!actions_->Adjuncts().Read(Node(tid), c) || !c.ReadData(number, d)) return "<none>";
    return d;
  }
  // The watch box's answer: writes `edits` into the opened file first (when
  // given), then presses the button ("DoneBtn" or "CancelBtn").
  void WatchEnds(const char* button, const char* edits = nullptr) {
    dialogs_.push_back([this, button, edits](QDialog& d) {
      if (edits) WriteFile(opened_.back(), edits);
      d.findChild<QPushButton*>(button)->click();
      return d.result();
    });
  }
  // Runs the entry, edits its file and stops the watch, with no question on
  // the way: `held` is the file the stopped watch leaves held.
  void RunEditAndStop(const char* entry, const char* edits, std::string& held) {
    Choose(entry);
    WatchEnds("CancelBtn", edits);
    Action("Adj_RunAction")->trigger();
    ASSERT_TRUE(prompter_.Asked.empty());
    ASSERT_FALSE(opened_.empty());
    held = opened_.back();
    ASSERT_TRUE(session_->TempDir().Held(held));
  }
  // The bytes of the node's entry of that name ("<none>" when there is none).
  std::string DataOf(const std::string& tid, const std::string& name) {
    const auto entries = actions_->Adjuncts().List(Node(tid));
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const TAdjunctInfo& i) { return i.Name == name; });
    return it == entries.end() ? "<none>" : Data(tid, it->Number);
  }

  TStatusRecorder status_;
  QWidget window_;
  std::unique_ptr<TAdjunctActions> actions_;
  std::vector<std::string> opened_;
  std::deque<std::function<int(QDialog&)>> dialogs_;
  TempDir out_;
};

TEST_F(AdjunctPanelTest, ListsTheNodesAttachmentsWithNamesAndSizesInEveryViewStyle) {
  Show("2");
  EXPECT_EQ(Sorted(Captions(All())),
            Sorted({"Report.doc", "report.doc", "图片.png"}));
  EXPECT_FALSE(actions_->Panel()->HtmlPageShown());
  for (int r = 0; r < All()->Count(); ++r) {
    const int n = All()->Number(r);
    EXPECT_EQ(All()->Caption(r).toStdString(),
              n == 1 ? "Report.doc" : n == 2 ? "report.doc" : "图片.png")
        << "every item carries its entry number";
  }
  auto* details = All()->findChild<QAbstractItemView*>("FJListViewDetails");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->model()->headerData(1, Qt::Horizontal).toString(), "文件大小(Byte)");
  for (int r = 0; r < All()->Count(); ++r) {
    if (All()->Number(r) == 3) {
      EXPECT_EQ(details->model()->index(r, 1).data().toString(), "10");
    }
  }
  const char* buttons[] = {"BigIconBtn", "SmallIconBtn", "ListIconBtn", "ReportIconBtn"};
  for (int style : {0, 1, 2, 3}) {
    auto* button = actions_->Panel()->findChild<QToolButton*>(buttons[style]);
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(All()->ViewStyle(), style);
    EXPECT_EQ(actions_->Panel()->FJHtmlListView()->ViewStyle(), style);
    EXPECT_TRUE(button->isChecked());
  }
  actions_->PopupMenu()->findChild<QAction*>("ListIconItem")->trigger();
  EXPECT_EQ(All()->ViewStyle(), 2) << "the pop-up menu's view items do the same";
  EXPECT_TRUE(actions_->Panel()->findChild<QToolButton*>("ListIconBtn")->isChecked());
  actions_->Adj_FJViewIcon(3);
  EXPECT_EQ(All()->ShownView(), details);

  Show("6");
  EXPECT_TRUE(actions_->Panel()->HtmlPageShown()) << "a page node shows its page files";
  EXPECT_EQ(Captions(actions_->Panel()->FJHtmlListView()), std::vector<std::string>{"index.htm"});
  EXPECT_EQ(Sorted(Captions(All())), Sorted({"index.htm", "logo.png"}));
  EXPECT_TRUE(platform::FileExists(actions_->Adjuncts().PageFolder(Node("6")) + "logo.png"))
      << "its pictures wait in the page folder";
  EXPECT_FALSE(platform::FileExists(actions_->Adjuncts().PageFolder(Node("6")) + "index.htm"));

  actions_->List(nullptr);
  EXPECT_EQ(All()->Count(), 0);
}

TEST_F(AdjunctPanelTest, ActionsFollowTheSelectionAndTheRightsOnTheNode) {
  Show("3");  // read-only for this user
  EXPECT_FALSE(Action("Adj_AddAction")->isEnabled());
  EXPECT_FALSE(Action("Adj_RunAction")->isEnabled()) << "nothing chosen";
  Choose("only.txt");
  EXPECT_TRUE(Action("Adj_SaveAsAction")->isEnabled()) << "reading is allowed";
  EXPECT_TRUE(Action("Adj_RunAction")->isEnabled());
  EXPECT_FALSE(Action("Adj_DelAction")->isEnabled());
  EXPECT_FALSE(Action("Adj_RenameAction")->isEnabled());

  Show("2");
  EXPECT_TRUE(Action("Adj_AddAction")->isEnabled());
  All()->SelectNumbers({1, 2});
  EXPECT_TRUE(Action("Adj_DelAction")->isEnabled());
  EXPECT_FALSE(Action("Adj_RenameAction")->isEnabled()) << "one at a time";
  All()->SelectNumbers({2});
  EXPECT_TRUE(Action("Adj_RenameAction")->isEnabled());
  actions_->SetEnabled(false);
  EXPECT_FALSE(Action("Adj_DelAction")->isEnabled());
}

TEST_F(AdjunctPanelTest, DeleteSaveAndRunActOnTheChosenEntryWhenNamesDifferOnlyInCase) {
  Show("2");
  Choose("report.doc");
  const std::string target = out_ / "saved.doc";
  actions_->Desktop.ChooseSavePath = [&](QWidget*, const QString& proposed) {
    EXPECT_EQ(proposed, "report.doc");
    return QString::fromStdString(target);
  };
  prompter_.Answers = {platform::IDNO};  // not opened now
  Action("Adj_SaveAsAction")->trigger();
  EXPECT_EQ(ReadFile(target), "lower case");

  Choose("report.doc");
  dialogs_.push_back([](QDialog& d) {
    EXPECT_EQ(d.objectName(), "AdjunctWaitForm");
    return 2;
  });
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(ReadFile(opened_[0]), "lower case");
  EXPECT_EQ(platform::ExtractFilePath(opened_[0]), actions_->Adjuncts().OpenedFolder(Node("2")));

  Choose("report.doc");
  prompter_.Answers = {platform::IDOK};
  Action("Adj_DelAction")->trigger();
  EXPECT_EQ(Sorted(Captions(All())), Sorted({"Report.doc", "图片.png"}));
  EXPECT_EQ(Data("2", 1), "upper case");
  EXPECT_TRUE(Node("2")->Info()->AdjunctChanged);

  Choose("Report.doc");
  prompter_.Answers = {platform::IDCANCEL};
  Action("Adj_DelAction")->trigger();
  EXPECT_EQ(All()->Count(), 2) << "cancelled";
}

TEST_F(AdjunctPanelTest, SavingSeveralAsksBeforeEachReplacement) {
  Show("2");
  const std::string folder = out_.path();
  WriteFile(folder + "/Report.doc", "mine");
  actions_->Desktop.ChooseFolder = [&](QWidget*) { return QString::fromStdString(folder); };
  All()->SelectNumbers({1, 2, 3});
  prompter_.Answers = {platform::IDNO, platform::IDYES};
  Action("Adj_SaveAsAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 2u);
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[0].Text).find("Report.doc"), std::string::npos);
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[1].Text).find("report.doc"), std::string::npos)
      << "the folder may not tell the names apart: asked too";
  EXPECT_EQ(ReadFile(folder + "/Report.doc"), "mine");
  EXPECT_EQ(ReadFile(folder + "/report.doc"), "lower case");
  EXPECT_EQ(ReadFile(platform::AnsiToUtf8(G((folder + "/图片.png").c_str()))), "\x89PNG-bytes");
}

TEST_F(AdjunctPanelTest, AFileEditedInItsProgramIsTakenBackOnlyWhenChangedAndWanted) {
  Show("6");
  actions_->Panel()->ShowHtmlPage(false);
  Choose("index.htm");
  // Page files of a page node open in their program, even pages.
  WatchEnds("DoneBtn", "<p>changed</p>");
  prompter_.Answers = {platform::IDYES};
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text), "您已经修改了所打开的附件，请您需要保存吗？");
  const auto entries = actions_->Adjuncts().List(Node("6"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.back().Name, "index.htm");
  EXPECT_EQ(entries.back().TypeText, "1") << "still a page file";
  EXPECT_EQ(Data("6", entries.back().Number), "<p>changed</p>");
  EXPECT_EQ(Captions(actions_->Panel()->FJHtmlListView()), std::vector<std::string>{"index.htm"});

  // Changed, but the user stops watching: nothing comes back. (The list
  // shows the page files again after the take-back: back to every file.)
  actions_->Panel()->ShowHtmlPage(false);
  Choose("logo.png");
  WatchEnds("CancelBtn", "other");
  prompter_.Asked.clear();
  const std::size_t runs = opened_.size();
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(opened_.size(), runs + 1);
  EXPECT_EQ(platform::ExtractFileName(opened_.back()), "logo.png");
  EXPECT_TRUE(prompter_.Asked.empty());
  EXPECT_EQ(Data("6", 2), "PNGDATA");

  // Done without a change: no question about taking it back. The file the
  // stopped watch left keeps its edits: kept beside a fresh copy (asked).
  Choose("logo.png");
  WatchEnds("DoneBtn");
  prompter_.Answers = {platform::IDCANCEL};
  const std::string held = opened_.back();
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[0].Text).find("上次打开后您停止了监视"),
            std::string::npos);
  EXPECT_EQ(platform::ExtractFileName(opened_.back()), "logo(2).png");
  EXPECT_EQ(ReadFile(held), "other");
  EXPECT_EQ(Data("6", 2), "PNGDATA");
}

// The user edited an opened attachment and stopped watching it: the file is
// held. Running the entry again never writes the stored bytes over it; the
// user takes it back, opens it as it is, or keeps both.
struct THeldRun {
  const char* name;
  const char* tid;
  const char* entry;
  const char* stored;  // the entry's bytes before
  int answer;
  bool heldOpened;     // the held file opened again (else the copy beside it)
  const char* after;   // the entry's bytes afterwards
};

class AdjunctHeldRunTest : public AdjunctPanelTest,
                           public ::testing::WithParamInterface<THeldRun> {};

TEST_P(AdjunctHeldRunTest, RunningAgainAfterAStoppedWatchNeverOverwritesTheHeldFile) {
  const THeldRun& r = GetParam();
  Show(r.tid);
  std::string held;
  ASSERT_NO_FATAL_FAILURE(RunEditAndStop(r.entry, "my edits", held));

  // Run again; the second watch is stopped too.
  Choose(r.entry);
  WatchEnds("CancelBtn");
  prompter_.Answers = {r.answer};
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  const std::string asked = platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(asked.find("上次打开后您停止了监视"), std::string::npos) << asked;
  EXPECT_NE(asked.find("两份都保留"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("取回到附件中") == std::string::npos, std::string(r.tid) == "3") << asked;
  EXPECT_EQ(ReadFile(held), "my edits") << "the held file is never written over";
  EXPECT_TRUE(session_->TempDir().Held(held)) << "its program may still have it open";
  if (r.heldOpened) {
    EXPECT_EQ(opened_.back(), held);
  } else {
    std::string copy = r.entry;
    copy.insert(copy.rfind('.'), "(2)");
    EXPECT_EQ(platform::ExtractFileName(opened_.back()), copy);
    EXPECT_EQ(ReadFile(opened_.back()), r.stored);
    EXPECT_TRUE(session_->TempDir().Held(opened_.back()));
  }
  EXPECT_EQ(DataOf(r.tid, r.entry), r.after);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdjunctHeldRunTest,
    ::testing::Values(
        THeldRun{"TakeBack", "2", "Report.doc", "upper case", platform::IDYES, true, "my edits"},
        THeldRun{"OpenAsItIs", "2", "Report.doc", "upper case", platform::IDNO, true, "upper case"},
        THeldRun{"KeepBoth", "2", "Report.doc", "upper case", platform::IDCANCEL, false,
                 "upper case"},
        // A node that cannot be changed now: open it as it is, or keep both.
        THeldRun{"ReadOnlyOpenAsItIs", "3", "only.txt", "read me", platform::IDYES, true,
                 "read me"},
        THeldRun{"ReadOnlyKeepBoth", "3", "only.txt", "read me", platform::IDNO, false,
                 "read me"}),
    [](const ::testing::TestParamInfo<THeldRun>& info) { return std::string(info.param.name); });

// The file of a stopped watch is held wherever the entry's bytes would be
// written next: shown as a page (the node's style changed meanwhile), saved
// over it, saved with others into its folder, or another entry whose name
// makes the same file. Each asks the held file's question first; keeping
// both leaves the held file and puts the entry's bytes beside it; taking it
// back puts it into the entry it came from.
class AdjunctHeldRoadTest;
struct THeldRoad {
  const char* name;
  const char* tid;
  const char* entry;   // the entry first opened and held
  // Writes an entry again by this road; answers the file the entry's bytes
  // went to (what is shown, saved or opened), "" when the road cannot tell.
  std::function<std::string(AdjunctHeldRoadTest&, const std::string& held)> road;
  int answer;
  const char* ownerAfter;  // the held entry's bytes afterwards (null: the road checks)
  const char* does;        // what the road does with the file ("打开", "显示" or "保存")
};

class AdjunctHeldRoadTest : public AdjunctPanelTest,
                            public ::testing::WithParamInterface<THeldRoad> {
 public:
  // The road functions, outside the fixture, use its own names.
  using AdjunctPanelTest::Action;
  using AdjunctPanelTest::actions_;
  using AdjunctPanelTest::All;
  using AdjunctPanelTest::Choose;
  using AdjunctPanelTest::Data;
  using AdjunctPanelTest::dialogs_;
  using AdjunctPanelTest::Node;
  using AdjunctPanelTest::opened_;
  TRecordingPageView View;
};

// Saves Report.doc (the held file's entry) and the picture into the held
// file's folder: answers the folder.
std::string SaveWithOthersIntoItsFolder(AdjunctHeldRoadTest& t, const std::string& held) {
  const std::string dir = platform::ExtractFilePath(held);
  t.All()->SelectNumbers({1, 3});
  t.actions_->Desktop.ChooseFolder = [dir](QWidget*) { return QText(dir); };
  t.Action("Adj_SaveAsAction")->trigger();
  return dir;
}

// Runs the entry whose name makes the same file as a:b.txt's and ends its
// watch: answers the file it was opened from, which holds its bytes.
std::string RunTheOtherEntryOfThatFile(AdjunctHeldRoadTest& t) {
  t.Choose("a_b.txt");
  t.dialogs_.push_back([](QDialog&) { return 2; });
  t.Action("Adj_RunAction")->trigger();
  EXPECT_EQ(ReadFile(t.opened_.back()), "second entry");
  return t.opened_.back();
}

TEST_P(AdjunctHeldRoadTest, NoRoadReplacesAHeldFileWithoutTheHeldFilesQuestion) {
  const THeldRoad& r = GetParam();
  server_.Containers["7"] =
      Container(2, Entry(1, "a:b.txt", "first entry") + Entry(2, "a_b.txt", "second entry"));
  ASSERT_EQ(SafeAdjunctFileName("a:b.txt"), SafeAdjunctFileName("a_b.txt"));
  actions_->SetPageView(&View);
  Show(r.tid);
  actions_->Panel()->ShowHtmlPage(false);
  std::string held;
  ASSERT_NO_FATAL_FAILURE(RunEditAndStop(r.entry, "my edits", held));

  prompter_.Answers = {r.answer, platform::IDNO};  // the held question; "open now?" no
  const std::string wrote = r.road(*this, held);
  ASSERT_FALSE(prompter_.Asked.empty());
  const std::string asked = platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(asked.find("上次打开后您停止了监视"), std::string::npos) << asked;
  EXPECT_NE(asked.find(held), std::string::npos) << asked;
  EXPECT_NE(asked.find("两份都保留"), std::string::npos) << asked;
  ShootQuestion(prompter_.Asked[0], std::string("held-") + r.name);
  // The answers say what this road does: nothing is "opened" by a save.
  for (const char* does : {"打开", "显示", "保存"}) {
    const bool says = asked.find(std::string("后") + does) != std::string::npos ||
                      asked.find(std::string("再") + does) != std::string::npos ||
                      asked.find(std::string(does) + "为文件") != std::string::npos;
    EXPECT_EQ(says, std::string(does) == r.does) << does << ": " << asked;
  }
  EXPECT_EQ(ReadFile(held), "my edits") << "the held file is never written over";
  EXPECT_TRUE(session_->TempDir().Held(held));
  if (!wrote.empty()) {
    EXPECT_NE(wrote, held);
    EXPECT_EQ(platform::ExtractFilePath(wrote), platform::ExtractFilePath(held));
    EXPECT_NE(platform::ExtractFileName(wrote).find("(2)"), std::string::npos) << wrote;
  }
  if (!r.ownerAfter) return;
  EXPECT_EQ(DataOf(r.tid, r.entry), r.ownerAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AdjunctHeldRoadTest,
    ::testing::Values(
        // Another user made the page node a rich-text node: its page runs
        // through the page view now.
        THeldRoad{"PageAfterTheStyleChanged", "6", "index.htm",
                  [](AdjunctHeldRoadTest& t, const std::string&) {
                    t.Node("6")->Info()->Style = 1;
                    t.actions_->List(t.Node("6"));
                    t.Choose("index.htm");
                    t.Action("Adj_RunAction")->trigger();
                    EXPECT_TRUE(t.opened_.size() == 1u) << "shown, not opened";
                    if (t.View.Shown.size() != 1u) return std::string();
                    EXPECT_EQ(ReadFile(t.View.Shown[0].first), "<p>page</p>");
                    return t.View.Shown[0].first;
                  },
                  platform::IDCANCEL, "<p>page</p>", "显示"},
        THeldRoad{"SavedOverIt", "2", "Report.doc",
                  [](AdjunctHeldRoadTest& t, const std::string& held) {
                    t.Choose("Report.doc");
                    t.actions_->Desktop.ChooseSavePath = [held](QWidget*, const QString&) {
                      return QString::fromStdString(held);
                    };
                    t.Action("Adj_SaveAsAction")->trigger();
                    const std::string copy =
                        platform::ExtractFilePath(held) + "Report(2).doc";
                    EXPECT_EQ(ReadFile(copy), "upper case");
                    return copy;
                  },
                  platform::IDCANCEL, "upper case", "保存"},
        THeldRoad{"SavedWithOthersIntoItsFolder", "2", "Report.doc",
                  [](AdjunctHeldRoadTest& t, const std::string& held) {
                    const std::string dir = SaveWithOthersIntoItsFolder(t, held);
                    EXPECT_EQ(ReadFile(platform::AnsiToUtf8(dir + G("图片.png"))), "\x89PNG-bytes");
                    EXPECT_EQ(ReadFile(dir + "Report(2).doc"), "upper case");
                    return dir + "Report(2).doc";
                  },
                  platform::IDCANCEL, "upper case", "保存"},
        // Taken back while saved with others: the list shows the entry under
        // the number it has now, as after any take-back.
        THeldRoad{"SavedWithOthersIntoItsFolderTakesItBack", "2", "Report.doc",
                  [](AdjunctHeldRoadTest& t, const std::string& held) {
                    SaveWithOthersIntoItsFolder(t, held);
                    std::vector<int> listed, stored;
                    for (int r = 0; r < t.All()->Count(); ++r) listed.push_back(t.All()->Number(r));
                    for (const TAdjunctInfo& e : t.actions_->Adjuncts().List(t.Node("2")))
                      stored.push_back(e.Number);
                    std::sort(listed.begin(), listed.end());
                    std::sort(stored.begin(), stored.end());
                    EXPECT_EQ(listed, stored);
                    return std::string();
                  },
                  platform::IDYES, "my edits", "保存"},
        // Two entries whose names make one file: the second is written beside.
        THeldRoad{"AnotherEntryOfThatFile", "7", "a:b.txt",
                  [](AdjunctHeldRoadTest& t, const std::string&) {
                    return RunTheOtherEntryOfThatFile(t);
                  },
                  platform::IDCANCEL, "first entry", "打开"},
        // Taken back, the file goes into the entry it came from, not into
        // the one written now.
        THeldRoad{"AnotherEntryOfThatFileTakesItBack", "7", "a:b.txt",
                  [](AdjunctHeldRoadTest& t, const std::string&) {
                    const std::string wrote = RunTheOtherEntryOfThatFile(t);
                    // The first entry holds the edits (taken back under the
                    // name made safe), the second its own bytes.
                    std::vector<std::string> data;
                    for (const TAdjunctInfo& e : t.actions_->Adjuncts().List(t.Node("7")))
                      data.push_back(t.Data("7", e.Number));
                    EXPECT_EQ(Sorted(data), Sorted({"my edits", "second entry"}));
                    return wrote;
                  },
                  platform::IDYES, nullptr, "打开"}),
    [](const ::testing::TestParamInfo<THeldRoad>& info) { return std::string(info.param.name); });

// A held file with the entry's own bytes is simply opened again; one opened
// as it is is offered back when the user is done, even unchanged.
TEST_F(AdjunctPanelTest, AHeldFileIsOpenedAgainWithoutAQuestionOnlyWhenItIsTheEntrysBytes) {
  Show("2");
  Choose("Report.doc");
  dialogs_.push_back([](QDialog&) { return 2; });
  Action("Adj_RunAction")->trigger();
  const std::string held = opened_.back();
  ASSERT_TRUE(session_->TempDir().Held(held));
  Choose("Report.doc");
  dialogs_.push_back([](QDialog&) { return 2; });
  Action("Adj_RunAction")->trigger();
  EXPECT_TRUE(prompter_.Asked.empty());
  EXPECT_EQ(opened_.back(), held);

  WriteFile(held, "edited while nobody watched");
  Choose("Report.doc");
  WatchEnds("DoneBtn");
  prompter_.Answers = {platform::IDNO, platform::IDYES};  // open as it is; then take it back
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 2u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[1].Text), "您已经修改了所打开的附件，请您需要保存吗？");
  EXPECT_EQ(DataOf("2", "Report.doc"), "edited while nobody watched");
  EXPECT_FALSE(session_->TempDir().Held(held)) << "taken back: let go";
}

// A watch that ends on a file that is not the entry's bytes (edited and not
// taken back, or opened as it is) leaves it held: the next run asks the held
// file's question instead of writing the entry over the edits.
struct TEndedWatch {
  const char* name;
  const char* tid;
  const char* entry;
  bool openAsItIs;       // a stopped watch left it edited; opened as it is
  std::vector<int> answers;  // asked during the watched run
  int keepBoth;          // the held question's "keep both" answer
};

class AdjunctEndedWatchTest : public AdjunctPanelTest,
                              public ::testing::WithParamInterface<TEndedWatch> {};

TEST_P(AdjunctEndedWatchTest, AnEditedFileNotTakenBackStaysHeld) {
  const TEndedWatch& r = GetParam();
  Show(r.tid);
  if (r.openAsItIs) {
    std::string first;
    ASSERT_NO_FATAL_FAILURE(RunEditAndStop(r.entry, "first edits", first));
  }
  Choose(r.entry);
  WatchEnds("DoneBtn", "my edits");
  prompter_.Answers.assign(r.answers.begin(), r.answers.end());
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), r.answers.size());
  ASSERT_FALSE(opened_.empty());
  const std::string held = opened_.back();
  EXPECT_EQ(ReadFile(held), "my edits");
  EXPECT_TRUE(session_->TempDir().Held(held)) << "not the entry's bytes: still held";

  Choose(r.entry);
  WatchEnds("CancelBtn");
  prompter_.Asked.clear();
  prompter_.Answers = {r.keepBoth};
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  const std::string asked = platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(asked.find("上次打开后您停止了监视"), std::string::npos) << asked;
  EXPECT_EQ(ReadFile(held), "my edits") << "the edits are never written over";
  EXPECT_NE(opened_.back(), held);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AdjunctEndedWatchTest,
    ::testing::Values(
        // Read-only node: the held file opened as it is (yes), edited, done.
        TEndedWatch{"ReadOnlyOpenedAsItIs", "3", "only.txt", true, {platform::IDYES},
                    platform::IDNO},
        // Writable node: edited, done, the user declines to take it back.
        TEndedWatch{"DeclinedTakingBack", "2", "Report.doc", false, {platform::IDNO},
                    platform::IDCANCEL}),
    [](const ::testing::TestParamInfo<TEndedWatch>& info) { return std::string(info.param.name); });

// A held file from before the library was opened again stays on disk:
// entering its node offers it back, or says where it is when it cannot
// come back; declined, the next run of the entry still asks about it.
struct THeldOffer {
  const char* name;
  const char* tid;
  const char* entry;
  const char* stored;
  int answer;         // to the offer
  const char* after;  // the entry's bytes afterwards
  const char* says;   // in the offer
};

class AdjunctHeldOfferTest : public AdjunctPanelTest,
                             public ::testing::WithParamInterface<THeldOffer> {};

TEST_P(AdjunctHeldOfferTest, AHeldFileFromBeforeTheLibraryWasReopenedIsOfferedOnEntering) {
  const THeldOffer& r = GetParam();
  Show(r.tid);
  std::string held;
  ASSERT_NO_FATAL_FAILURE(RunEditAndStop(r.entry, "my edits", held));
  ASSERT_TRUE(session_->CloseLibrary());
  actions_->List(nullptr);  // as the window empties the lists
  ASSERT_TRUE(Open());
  ASSERT_TRUE(platform::FileExists(held)) << "kept while its program may have it open";

  prompter_.Asked.clear();
  prompter_.Answers = {r.answer};
  Show(r.tid);
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  const std::string asked = platform::AnsiToUtf8(prompter_.Asked[0].Text);
  EXPECT_NE(asked.find(held), std::string::npos) << "says where it is: " << asked;
  EXPECT_NE(asked.find(r.says), std::string::npos) << asked;
  ShootQuestion(prompter_.Asked[0], std::string("offer-") + r.name);
  EXPECT_EQ(DataOf(r.tid, r.entry), r.after);
  EXPECT_EQ(ReadFile(held), "my edits");

  // Listed again without leaving: not asked again.
  prompter_.Asked.clear();
  actions_->List(Node(r.tid));
  EXPECT_TRUE(prompter_.Asked.empty());
  if (std::string(r.after) == "my edits") {
    EXPECT_FALSE(session_->TempDir().Held(held)) << "taken back: let go";
    return;
  }
  // Not taken back: the next run asks the held file's question about it.
  Choose(r.entry);
  WatchEnds("CancelBtn");
  prompter_.Answers = {std::string(r.tid) == "3" ? platform::IDNO : platform::IDCANCEL};
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_NE(platform::AnsiToUtf8(prompter_.Asked[0].Text).find(held), std::string::npos);
  EXPECT_EQ(ReadFile(held), "my edits");
  EXPECT_EQ(ReadFile(opened_.back()), r.stored) << "the entry's bytes beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdjunctHeldOfferTest,
    ::testing::Values(THeldOffer{"TakenBack", "2", "Report.doc", "upper case", platform::IDYES,
                                 "my edits", "要把这个文件取回到附件中吗"},
                      THeldOffer{"Declined", "2", "Report.doc", "upper case", platform::IDNO,
                                 "upper case", "要把这个文件取回到附件中吗"},
                      THeldOffer{"ReadOnly", "3", "only.txt", "read me", platform::IDOK, "read me",
                                 "文件不能取回"}),
    [](const ::testing::TestParamInfo<THeldOffer>& info) { return std::string(info.param.name); });

TEST_F(AdjunctPanelTest, TheShownPageFileListRunsItsChoiceElseTheListOfEveryAttachmentDoes) {
  Show("6");
  ASSERT_TRUE(actions_->Panel()->HtmlPageShown());
  TAdjunctList* pages = actions_->Panel()->FJHtmlListView();
  ASSERT_EQ(pages->Count(), 1);
  pages->SelectNumbers({pages->Number(0)});
  dialogs_.push_back([](QDialog&) { return 2; });
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(platform::ExtractFileName(opened_.back()), "index.htm");
  EXPECT_EQ(All()->SelectedNumbers(), std::vector<int>{1}) << "the same entry chosen in both";

  // A caller that chose in the list of every attachment (a jump link) runs that one.
  pages->SelectNumbers({});
  Choose("logo.png");
  dialogs_.push_back([](QDialog&) { return 2; });
  actions_->Adj_RunActionExecute();
  EXPECT_EQ(platform::ExtractFileName(opened_.back()), "logo.png");
  dialogs_.push_back([](QDialog&) { return 2; });
  actions_->RunAdjunct(1);
  EXPECT_EQ(platform::ExtractFileName(opened_.back()), "index.htm");
}

TEST_F(AdjunctPanelTest, PicturesAndPagesOfARichTextNodeGoToThePageView) {
  TRecordingPageView view;
  actions_->SetPageView(&view);
  server_.Containers["2"] = Container(2, Entry(1, "a.png", "PA") + Entry(2, "b.htm", "<b>x</b>"));
  Show("2");
  Choose("a.png");
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(view.Shown.size(), 1u);
  EXPECT_TRUE(view.Shown[0].second);
  const AnsiString pages = actions_->Adjuncts().PageFolder(Node("2"));
  EXPECT_EQ(platform::ExtractFilePath(view.Shown[0].first), pages);
  EXPECT_TRUE(platform::FileExists(view.Shown[0].first)) << "a page or the picture itself";
  EXPECT_EQ(ReadFile(pages + "a.png"), "PA");
  Choose("b.htm");
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(view.Shown.size(), 2u);
  EXPECT_FALSE(view.Shown[1].second);
  EXPECT_EQ(ReadFile(view.Shown[1].first), "<b>x</b>");
  EXPECT_TRUE(opened_.empty());

  // Without a view, a read-only window shows the page.
  actions_->SetPageView(nullptr);
  Choose("b.htm");
  Action("Adj_RunAction")->trigger();
  auto* page = window_.findChild<TAdjunctPageWindow*>();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->Browser()->isReadOnly());
  EXPECT_NE(page->Browser()->toPlainText().indexOf("x"), -1);
  page->close();
}

// A page run on a rich-text node shows with its pictures: the node's other
// files it refers to are written beside it, and only those.
TEST_F(AdjunctPanelTest, APageShownFromARichTextNodeHasTheFilesItRefersToBesideIt) {
  TRecordingPageView view;
  actions_->SetPageView(&view);
  const std::string picture = G("图.png");
  const std::string page =
      "<img src=\"Logo.PNG\"><img src='%E5%9B%BE.png'><a href=notes.txt>n</a>"
      "<p>not.png is text here</p><img src=\"data/alogo.png\">";
  server_.Containers["2"] = Container(
      6, Entry(1, "page.htm", page) + Entry(2, "logo.png", "L") + Entry(3, picture, "P") +
             Entry(4, "notes.txt", "N") + Entry(5, "not.png", "X") + Entry(6, "unused.gif", "U"));
  Show("2");
  Choose("page.htm");
  Action("Adj_RunAction")->trigger();
  ASSERT_EQ(view.Shown.size(), 1u);
  const std::string dir = platform::ExtractFilePath(view.Shown[0].first);
  EXPECT_EQ(ReadFile(view.Shown[0].first), page);
  EXPECT_EQ(ReadFile(dir + "logo.png"), "L") << "referred to in another letter case";
  EXPECT_EQ(ReadFile(platform::AnsiToUtf8(dir + picture)), "P") << "referred to %-escaped";
  EXPECT_EQ(ReadFile(dir + "notes.txt"), "N");
  EXPECT_FALSE(platform::FileExists(dir + "not.png")) << "a word in the text is no reference";
  EXPECT_FALSE(platform::FileExists(dir + "unused.gif"));
  EXPECT_TRUE(prompter_.Asked.empty());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(AdjunctPanelTest, AddingShowsItsProgressFileByFile) {
  Show("2");
  QStringList files;
  for (const char* name : {"one.txt", "two.txt"}) {
    WriteFile(out_ / name, name);
    files << QString::fromStdString(out_ / name);
  }
  actions_->Desktop.ChooseFilesToAdd = [&](QWidget*) { return files; };
  status_.Shown.clear();
  Action("Adj_AddAction")->trigger();
  EXPECT_EQ(All()->Count(), 5);
  std::vector<std::string> progress;
  for (const std::string& text : status_.Shown)
    if (text.rfind("添加附件", 0) == 0) progress.push_back(text);
  EXPECT_EQ(progress, (std::vector<std::string>{"添加附件进度：1/2", "添加附件进度：2/2",
                                                "添加附件完成。"}));
}

TEST_F(AdjunctPanelTest, AddingAndRenamingTakeTheNamesMadeSafe) {
  Show("2");
  const std::string file = out_ / "new file.txt";
  WriteFile(file, "added");
  actions_->Desktop.ChooseFilesToAdd = [&](QWidget*) {
    return QStringList{QString::fromStdString(file)};
  };
  Action("Adj_AddAction")->trigger();
  EXPECT_EQ(All()->Count(), 4);
  EXPECT_EQ(Data("2", 4), "added");
  EXPECT_EQ(platform::AnsiToUtf8(status_.Status[0]), "添加附件完成。");

  Choose("new file.txt");
  prompter_.Inputs = {std::string("../../etc/passwd")};
  Action("Adj_RenameAction")->trigger();
  EXPECT_EQ(prompter_.InputModes.back(), 4);
  const auto names = Captions(All());
  EXPECT_EQ(std::count(names.begin(), names.end(), ".._.._etc_passwd"), 1)
      << ::testing::PrintToString(names);

  Choose("Report.doc");
  prompter_.Inputs = {std::string("REPORT.DOC")};
  Action("Adj_RenameAction")->trigger();
  ASSERT_FALSE(prompter_.Asked.empty());
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked.back().Caption), "错误") << "the name is taken";
}

// A question has its window's title whichever command asked it: also right
// after a dialog closed (a save's file or folder choice), when no window is
// active yet; the skinned box takes its owner's title as its own.
TEST(HeldQuestionTitle, ABoxAskedWhileNoWindowIsActiveIsOwnedByThePromptersWindow) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("《Quillary》客户端    用户名：wang"));
  window.show();
  QDialog modal(&window);
  std::vector<platform::HWND> owners;
  platform::SetMessageBoxHook(
      [&](platform::HWND owner, const AnsiString&, const AnsiString&, unsigned) {
        owners.push_back(owner);
        return platform::IDOK;
      });
  foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so");  // the hook answers
  TQtPrompter prompter(&window);
  const auto ask = [&] { prompter.MessageBox(Ansi("问题"), Ansi("提示"), platform::MB_OK); };
  QApplication::setActiveWindow(nullptr);
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  ask();  // as after a file dialog closed
  QApplication::setActiveWindow(&window);
  ask();  // the window active, as when a command of its own asks
  modal.setModal(true);
  modal.show();
  ask();  // a dialog is up: over the dialog
  modal.hide();
  platform::SetMessageBoxHook(nullptr);
  foundation::SetUtilityLibraryPath("");
  const auto handle = [](QWidget* w) { return reinterpret_cast<platform::HWND>(w); };
  EXPECT_EQ(owners,
            (std::vector<platform::HWND>{handle(&window), handle(&window), handle(&modal)}));
}

// The watch box shows its whole text, whichever font stands in for the one
// it asks for, with a short name and with a long one that has no place to
// break.
TEST(AdjunctWaitFormTest, ShowsItsWholeTextInAnyInstalledFont) {
  TempDir dir;
  const std::string shortName = dir / "plan.doc";
  const std::string longName = dir / (std::string(90, 'x') + ".doc");
  WriteFile(shortName, "a");
  WriteFile(longName, "a");
  const QStringList had = QFont::substitutes(QStringLiteral("SimSun"));
  for (const char* family :
       {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Serif CJK SC", "Nimbus Sans"}) {
    QFont::removeSubstitutions(QStringLiteral("SimSun"));
    QFont::insertSubstitution(QStringLiteral("SimSun"), QString::fromLatin1(family));
    for (const std::string& file : {shortName, longName}) {
      SCOPED_TRACE(::testing::Message() << family << ", " << file.size() << " bytes of path");
      TAdjunctWaitForm form(nullptr, file, StampOf(file));
      form.show();
      QCoreApplication::processEvents();
      auto* text = form.findChild<QLabel*>("Label1");
      ASSERT_NE(text, nullptr);
      // The label holds its wrapped text whole, and the box holds the label
      // and the buttons whole.
      const QRect room = text->contentsRect();
      const QRect needs = text->fontMetrics().boundingRect(
          QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text->text());
      EXPECT_LE(needs.height(), room.height()) << "label " << room.width() << "x" << room.height();
      EXPECT_LE(needs.width(), room.width());
      EXPECT_GE(text->height(), text->heightForWidth(text->width()));
      for (QWidget* w : {static_cast<QWidget*>(text), form.findChild<QWidget*>("DoneBtn"),
                         form.findChild<QWidget*>("CancelBtn")}) {
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(form.rect().contains(QRect(w->mapTo(&form, QPoint(0, 0)), w->size())))
            << w->objectName().toStdString();
      }
      // A picture of the screen for a person to look at (under Xvfb).
      if (const char* shots = std::getenv("QUILL_WATCH_SCREENSHOT_DIR")) {
        form.move(40, 40);
        QCoreApplication::processEvents();
        const QString path = QString::fromUtf8(shots) + "/watch-" + QString::fromLatin1(family) +
                             (file == longName ? "-long" : "") + ".png";
        if (QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
          form.grab().save(path);
      }
    }
  }
  QFont::removeSubstitutions(QStringLiteral("SimSun"));
  if (!had.isEmpty()) QFont::insertSubstitutions(QStringLiteral("SimSun"), had);
}

}  // namespace
}  // namespace client::testing
