// The main window end to end against a real server on free ports: log in,
// make a library, add a node, save a body with Chinese text, a picture and a
// hidden run, restart the server and read it back byte for byte; a node with
// a password opened with a wrong and then the right password; the heartbeat
// and a server message.
#include <gtest/gtest.h>

#include <algorithm>

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <deque>
#include <functional>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Inputfrm.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "client/main/Editmainfrm.h"
#include "client/main/Loginfrm.h"
#include "client/main/Opendbdialog.h"
#include "client/main/Servermsgfrm.h"
#include "client/main/ZHintWindow.h"
#include "client/dialogs/WorkerServerLink.h"
#include "platform/Base64.h"
#include "foundation/AnsiText.h"
#include "foundation/RightsLevel.h"
#include "platform/CodePage.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "server/core/tests/ServerEndToEndSupport.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "widgets/SkinImage.h"

namespace client {
namespace {

using foundation::Ansi;
using testing::MainWindowEndToEndTest;

TEST_F(MainWindowEndToEndTest, ABodyWithChineseTextAPictureAndHiddenTextSurvivesARestart) {
  auto& w = StartWindow();
  // The window title names the logged-in user; with no library open yet, the close command must be
  // disabled.
  EXPECT_NE(w.windowTitle().toStdString().find("wang"), std::string::npos);
  EXPECT_FALSE(w.Action("DB_CloseAction")->isEnabled()) << "no library yet";

  // Input queues the answer for the next name prompt, so it must come before the action that asks;
  // the library name gets ".QLRY" added, so "E2E" becomes "E2E.QLRY".
  Input("E2E");
  w.Action("DB_NewAction")->trigger();
  // The printed box texts show why the library was not created if this fails.
  ASSERT_EQ(w.Session().OpenedDBName(), "E2E.QLRY") << ::testing::PrintToString(boxes_.Texts());
  EXPECT_TRUE(w.Action("DB_CloseAction")->isEnabled());
  QTreeWidgetItem* root = ItemByTitle("E2E");
  ASSERT_NE(root, nullptr);
  // A new library shows its recycle bin alongside the root.
  ASSERT_NE(ItemByTitle("回收站"), nullptr);

  // The node is added through the session rather than the menu, and its tree item must then appear
  // under the library root.
  TTreeNode* added = w.Session().AddNode(w.NodeOf(root), Ansi("第一章"));
  ASSERT_NE(added, nullptr);
  QTreeWidgetItem* chapter = ItemByTitle("第一章");
  ASSERT_NE(chapter, nullptr);
  EXPECT_EQ(chapter->parent(), root);

  // Selecting the item loads the node into the editor; only a writable node leaves the editor not
  // read-only.
  w.SelectNode(chapter);
  ASSERT_EQ(w.Session().SelectedNode(), added);
  EXPECT_TRUE(w.Session().IsDocEditable());
  auto* editor = w.Editor();
  EXPECT_FALSE(editor->GetReadOnly());
  editor->SetSelText(u"中文正文，");
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 40));
  ASSERT_TRUE(editor->InsertBitmapByBitMap(picture));
  // Moves the caret to the end so the next text goes after the picture and does not replace it.
  editor->SetSelection(editor->TextLength(), editor->TextLength(), false);
  editor->SetSelText(u"可见");
  // The hidden run starts after "中文正文，" (5 units), the picture (1) and "可见" (2), so hiddenStart is
  // 8.
  const int hiddenStart = editor->TextLength();
  editor->SetSelText(u"隐藏的字");
  editor->SetSelection(hiddenStart, editor->TextLength(), false);
  // Only the selected last run becomes hidden; the earlier text and the picture keep their
  // attributes.
  editor->SelAttributes().SetHidden(true);
  editor->SetModified(true);
  // The editor's bytes are taken before saving, so the reload can be compared with exactly what
  // was sent.
  const std::string saved = editor->Lines().SaveToBytes();
  // Cleared so that any box seen afterwards comes from the save itself; an empty list means the
  // save raised no error.
  boxes_.Boxes.clear();
  w.Action("Edit_SaveDocAction")->trigger();
  EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_FALSE(editor->GetModified()) << "sent";
  CloseWindow();

  // Restart comes before ConfigureClient and the new window, so the body must come back from the
  // restarted server.
  Restart();
  ConfigureClient();
  auto& again = StartWindow();
  // OpenFromDialog queues the answer for the open dialog, which the open action then shows.
  OpenFromDialog("E2E.QLRY");
  again.Action("DB_OpenAction")->trigger();
  ASSERT_EQ(again.Session().OpenedDBName(), "E2E.QLRY");
  chapter = ItemByTitle("第一章");
  ASSERT_NE(chapter, nullptr);
  again.SelectNode(chapter);
  // LastDocBytes is what the session received for the selected node; it must match the bytes
  // captured before the save.
  EXPECT_TRUE(again.Session().LastDocBytes() == saved) << "the body comes back byte for byte";
  const std::u16string text = again.Editor()->GetAllText();
  EXPECT_NE(text.find(u"中文正文"), std::u16string::npos);
  EXPECT_NE(text.find(u"隐藏的字"), std::u16string::npos);
  // Selects the second character of the hidden run, so the attribute read is from inside it, not
  // at its edge.
  again.Editor()->SetSelection(static_cast<int>(text.find(u"隐藏的字")) + 1,
                               static_cast<int>(text.find(u"隐藏的字")) + 2, false);
  EXPECT_TRUE(again.Editor()->SelAttributes().GetHidden());
  // Index 5 is right after the five characters of "中文正文，"; an embedded picture reads back as
  // U+FFFC.
  EXPECT_EQ(again.Editor()->GetTextRange(5, 6), u"\uFFFC") << "the picture is still there";
  EXPECT_FALSE(again.Editor()->GetModified());
  // A picture of the window with the library open, for a person to look at.
  if (const char* shot = std::getenv("QUILL_SCREENSHOT")) again.grab().save(shot);
}

TEST_F(MainWindowEndToEndTest, AProtectedNodeOpensOnlyWithItsPassword) {
  auto& w = StartWindow();
  Input("Locked");
  w.Action("DB_NewAction")->trigger();
  ASSERT_EQ(w.Session().OpenedDBName(), "Locked.QLRY");
  TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Locked")), Ansi("机密"));
  ASSERT_NE(node, nullptr);
  w.SelectNode(ItemByTitle("机密"));
  w.Editor()->SetSelText(u"秘密内容");
  w.Editor()->SetModified(true);
  w.Action("Edit_SaveDocAction")->trigger();
  const std::string tid = node->Info()->TID;
  // The password is set as the node's information is (by its own dialog).
  auto* info = node->Info();
  // The stored password is the Md5Hex of the Ansi text, and InfoChanged makes the next save send
  // the node's information too.
  info->PassWord = foundation::Md5Hex(Ansi("口令"));
  info->InfoChanged = true;
  w.Action("Edit_SaveDocAction")->trigger();
  CloseWindow();

  auto& again = StartWindow();
  OpenFromDialog("Locked.QLRY");
  again.Action("DB_OpenAction")->trigger();
  QTreeWidgetItem* locked = ItemByTitle("机密");
  ASSERT_NE(locked, nullptr);
  boxes_.Boxes.clear();
  // Queued before selecting: the locked node asks for its password on selection and takes this
  // answer.
  Input("wrong");
  again.SelectNode(locked);
  // An empty queue shows the prompt consumed the queued "wrong".
  EXPECT_TRUE(dialogs_.empty()) << "the password was asked";
  EXPECT_EQ(again.Editor()->GetAllText().find(u"秘密内容"), std::u16string::npos);
  EXPECT_FALSE(boxes_.Boxes.empty()) << "the wrong password is reported";
  // A refused password leaves the selection on another node and the protected text out of the
  // editor.
  EXPECT_NE(again.Session().SelectedNode(), again.NodeOf(locked));

  // The same item selected again with the right password now opens and shows the saved text.
  Input("口令");
  again.SelectNode(locked);
  EXPECT_EQ(again.Session().SelectedNode(), again.NodeOf(locked));
  EXPECT_NE(again.Editor()->GetAllText().find(u"秘密内容"), std::u16string::npos);
}

TEST_F(MainWindowEndToEndTest, ClosingTheWindowLogsOutAndACancelledLoginEndsTheStart) {
  {
    // Built by hand instead of by StartWindow so the queued handler can cancel the login; Start
    // then returns false.
    window_ = std::make_unique<TQuillEditMainForm>();
    dialogs_.push_back([](QDialog& d) {
      dynamic_cast<TLoginForm&>(d).CancelBtnClick();
      return d.result();
    });
    EXPECT_FALSE(window_->Start());
    window_.reset();
  }
  StartWindow();
  // The server holds one user while the window is open and none after it closes.
  EXPECT_EQ(srv_->State().Users.Count(), 1u);
  CloseWindow();
  EXPECT_EQ(srv_->State().Users.Count(), 0u) << "LOGOUT was sent";
}

TEST_F(MainWindowEndToEndTest, CtrlXCutsAndTheCloseActionNeedsALibrary) {
  auto& w = StartWindow();
  EXPECT_EQ(w.Action("Edit_CutAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
  EXPECT_TRUE(w.Action("DB_CloseAction")->shortcut().isEmpty());
  boxes_.Boxes.clear();
  // With no library open, the close command must raise no box.
  w.Action("DB_CloseAction")->trigger();
  EXPECT_TRUE(boxes_.Boxes.empty()) << "nothing sent without a library";
}

TEST_F(MainWindowEndToEndTest, TheHistoryMenuShowsTheNewestLibraryFirst) {
  auto& w = StartWindow();
  for (const char* name : {"First", "Second"}) {
    Input(name);
    w.Action("DB_NewAction")->trigger();
  }
  ASSERT_EQ(w.Session().OpenedDBName(), "Second.QLRY");
  auto* menu = w.findChild<QMenu*>("Menu_History");
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items;
  for (QAction* a : menu->actions()) {
    // History entries come before the first separator; the loop stops there so later menu items
    // are not counted.
    if (a->isSeparator()) break;
    items.push_back(a->text().toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Second.QLRY", "First.QLRY"}));
  // Choosing an entry opens that library; the open one saves and switches.
  menu->actions().at(1)->trigger();
  EXPECT_EQ(w.Session().OpenedDBName(), "First.QLRY");
}

TEST_F(MainWindowEndToEndTest, TheOpenDialogListsTheHistoryAndClearingItForgetsIt) {
  auto& w = StartWindow();
  for (const char* name : {"First", "Second"}) {
    Input(name);
    w.Action("DB_NewAction")->trigger();
  }
  ASSERT_EQ(ReadHistoryList(), (std::vector<AnsiString>{"Second.QLRY", "First.QLRY"}));
  // Each queued handler answers the next dialog shown, in order, and returns the dialog's result
  // as its exec result.
  dialogs_.push_back([](QDialog& d) {
    auto& open = dynamic_cast<TOpenDBForm&>(d);
    auto* history = open.findChild<QListWidget*>("ListView_Files");
    EXPECT_EQ(history->count(), 2);
    EXPECT_EQ(history->item(0)->text(), "Second.QLRY") << "newest first";
    EXPECT_EQ(history->item(1)->text(), "First.QLRY");
    // A click takes the name; a double click opens it.
    emit history->itemClicked(history->item(1));
    EXPECT_EQ(open.SelectedName(), "First.QLRY");
    emit history->itemDoubleClicked(history->item(1));
    return open.result();
  });
  w.Action("DB_OpenAction")->trigger();
  EXPECT_EQ(w.Session().OpenedDBName(), "First.QLRY");
  // Opening "First.QLRY" from the history does not move it to the top.
  EXPECT_EQ(ReadHistoryList(), (std::vector<AnsiString>{"Second.QLRY", "First.QLRY"}))
      << "a name already there keeps its place";

  // Clearing in the dialog empties the list and the stored history; a
  // cancel with no name keeps it empty, and the window's menu follows.
  dialogs_.push_back([](QDialog& d) {
    auto& open = dynamic_cast<TOpenDBForm&>(d);
    auto* history = open.findChild<QListWidget*>("ListView_Files");
    open.findChild<QAction*>("ClearHistoryMenu")->trigger();
    EXPECT_EQ(history->count(), 0);
    EXPECT_TRUE(ReadHistoryList().empty());
    open.findChild<QPushButton*>("CancelBtn")->click();
    return open.result();
  });
  w.Action("DB_OpenAction")->trigger();
  EXPECT_TRUE(ReadHistoryList().empty());
  EXPECT_EQ(w.Session().OpenedDBName(), "First.QLRY") << "the open library stays";
  auto* menu = w.findChild<QMenu*>("Menu_History");
  ASSERT_NE(menu, nullptr);
  // After clearing, the history menu either has no items or starts with a separator, so no history
  // entries remain before it.
  EXPECT_TRUE(menu->actions().isEmpty() || menu->actions().front()->isSeparator());

  // The window's own command clears it too.
  ASSERT_TRUE(WriteHistoryList({"Second.QLRY"}));
  w.Action("File_ClearHistoryAction")->trigger();
  EXPECT_TRUE(ReadHistoryList().empty());
  EXPECT_TRUE(menu->actions().isEmpty() || menu->actions().front()->isSeparator());
}

TEST_F(MainWindowEndToEndTest, ReLoginAsksFirstThenSavesClosesAndLeavesOneWorkingSession) {
  auto& w = StartWindow();
  Input("Relog");
  w.Action("DB_NewAction")->trigger();
  TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Relog")), Ansi("Note"));
  ASSERT_NE(node, nullptr);
  const std::string tid = node->Info()->TID;
  w.SelectNode(ItemByTitle("Note"));
  w.Editor()->SetSelText(u"written before the new login");
  w.Editor()->SetModified(true);

  // "No": the session goes on unchanged.
  boxes_.Boxes.clear();
  // Answers are taken by the next message boxes in order; IDNO declines the re-login question.
  boxes_.Answers = {platform::IDNO};
  w.Action("File_LoginAction")->trigger();
  // Exactly one box is shown, the question, and no login dialog follows.
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "提示");
  EXPECT_EQ(w.Session().OpenedDBName(), "Relog.QLRY");
  EXPECT_TRUE(dialogs_.empty());

  // A cancelled login also keeps everything.
  boxes_.Answers = {platform::IDYES};
  // IDYES reaches the login dialog, but cancelling it keeps the library open and the edit still
  // unsaved.
  dialogs_.push_back([](QDialog& d) {
    dynamic_cast<TLoginForm&>(d).CancelBtnClick();
    return d.result();
  });
  w.Action("File_LoginAction")->trigger();
  EXPECT_EQ(w.Session().OpenedDBName(), "Relog.QLRY");
  EXPECT_TRUE(w.Editor()->document()->isModified());

  // "Yes" and another user's login: the body is saved, the library closed,
  // the old user logged out and the new one is the one the server knows.
  // (Another user's login comes first; the same user's is below.)
  boxes_.Answers = {platform::IDYES};
  dialogs_.push_back([](QDialog& d) {
    auto& login = dynamic_cast<TLoginForm&>(d);
    login.findChild<QLineEdit*>("UserNameEdit")->setText("li");
    login.findChild<QLineEdit*>("PwdEdit")->setText("pw");
    login.OkBtnClick();
    // If OK did not close the box, cancel closes it so the action does not wait on a dialog that
    // stays open.
    if (login.isVisible()) login.CancelBtnClick();
    return login.result();
  });
  boxes_.Boxes.clear();
  w.Action("File_LoginAction")->trigger();
  EXPECT_TRUE(w.Session().OpenedDBName().empty()) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(w.Session().Identity().UserName, "li");
  // Only the new user remains on the server, so the old session was logged out.
  EXPECT_EQ(srv_->State().Users.Count(), 1u) << "wang logged out, li in";
  // The new session works: the library opens again, the body was kept.
  OpenFromDialog("Relog.QLRY");
  w.Action("DB_OpenAction")->trigger();
  ASSERT_EQ(w.Session().OpenedDBName(), "Relog.QLRY");
  ASSERT_NE(ItemByTitle("Note"), nullptr);
  w.SelectNode(ItemByTitle("Note"));
  // The same TID shows it is the saved node, now read by the new user.
  EXPECT_EQ(w.Session().SelectedNode()->Info()->TID, tid);
  EXPECT_NE(w.Editor()->GetAllText().find(u"written before the new login"), std::u16string::npos);
}

// The server keeps one session per user: logging in again as the same user
// ends the old session first (the body saved), so the login is not refused
// as "already logged in"; a wrong password on the way shows its error and
// leaves the box open for the right one.
TEST_F(MainWindowEndToEndTest, ReLoginAsTheSameUserEndsTheOldSessionFirst) {
  auto& w = StartWindow();
  Input("Same");
  w.Action("DB_NewAction")->trigger();
  TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Same")), Ansi("Note"));
  ASSERT_NE(node, nullptr);
  w.SelectNode(ItemByTitle("Note"));
  w.Editor()->SetSelText(u"kept across the same user's login");
  w.Editor()->SetModified(true);

  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDYES};
  // A value of -1 remains if the handler never ran; the handler runs during the trigger below.
  int tagAfterWrong = -1;
  dialogs_.push_back([&](QDialog& d) {
    auto& login = dynamic_cast<TLoginForm&>(d);
    login.findChild<QLineEdit*>("UserNameEdit")->setText("WANG");
    login.findChild<QLineEdit*>("PwdEdit")->setText("wrong");
    login.OkBtnClick();
    // The tag is read right after the refused attempt, before the second OK changes it.
    tagAfterWrong = login.Tag();
    login.findChild<QLineEdit*>("PwdEdit")->setText("pw");
    login.OkBtnClick();
    if (login.isVisible()) login.CancelBtnClick();
    return login.result();
  });
  w.Action("File_LoginAction")->trigger();
  EXPECT_EQ(tagAfterWrong, kLoginCancelled) << "the wrong password keeps the box";
  const auto texts = boxes_.Texts();
  // Counting this exact text proves the server never refused the login as a duplicate of the old
  // session.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "该用户已经登录。"), 0)
      << ::testing::PrintToString(texts);
  ASSERT_TRUE(w.Session().Identity().LoggedIn()) << ::testing::PrintToString(texts);
  // The re-login closed the library, so it has to be opened again to check the body.
  EXPECT_TRUE(w.Session().OpenedDBName().empty());
  EXPECT_EQ(srv_->State().Users.Count(), 1u) << "one session of wang";
  OpenFromDialog("Same.QLRY");
  w.Action("DB_OpenAction")->trigger();
  ASSERT_EQ(w.Session().OpenedDBName(), "Same.QLRY");
  w.SelectNode(ItemByTitle("Note"));
  EXPECT_NE(w.Editor()->GetAllText().find(u"kept across the same user's login"),
            std::u16string::npos);
}

// The same user's old session ended and the new login was then given up:
// nobody is logged in, so the window goes (its work was saved).
TEST_F(MainWindowEndToEndTest, GivingUpTheSameUsersReLoginClosesTheWindow) {
  auto& w = StartWindow();
  boxes_.Answers = {platform::IDYES};
  dialogs_.push_back([](QDialog& d) {
    auto& login = dynamic_cast<TLoginForm&>(d);
    // Only the password is set; the wrong one is refused and the box is then cancelled.
    login.findChild<QLineEdit*>("PwdEdit")->setText("wrong");
    login.OkBtnClick();
    login.CancelBtnClick();
    return login.result();
  });
  w.Action("File_LoginAction")->trigger();
  // With the old session ended and no new login, the window hides and the server holds no users.
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(srv_->State().Users.Count(), 0u);
}

TEST_F(MainWindowEndToEndTest, WithTheRecycleBinSelectedTheDocumentToolsAreOff) {
  auto& w = StartWindow();
  Input("Tools");
  w.Action("DB_NewAction")->trigger();
  // A new library selects its recycle bin, so the document tools start off.
  ASSERT_EQ(w.Session().SelectedNode(), w.Session().Tree().RecycleBin());
  const char* documentTools[] = {"Edit_BoldAction", "Edit_Html2TxtAction", "Edit_DelSpaceAction",
                                 "Edit_InsertPicAction", "Edit_InsertLinkAction",
                                 "Adj_AddAction", "Edit_SaveDocAction"};
  // Checks every listed tool against one state and names the tool and the situation when one
  // differs.
  const auto expectTools = [&](bool on, const char* where) {
    for (const char* name : documentTools)
      EXPECT_EQ(w.Action(name)->isEnabled(), on) << name << " " << where;
  };
  expectTools(false, "the bin after opening");
  // What does not act on a document stays.
  EXPECT_TRUE(w.Action("Tree_AddAction")->isEnabled());
  EXPECT_TRUE(w.Action("Edit_ReadOnlyAction")->isEnabled());
  // Adding and selecting a writable node turns all listed tools on; going back to the bin turns
  // them off again.
  TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Tools")), Ansi("Note"));
  ASSERT_NE(node, nullptr);
  w.SelectNode(ItemByTitle("Note"));
  ASSERT_TRUE(w.Session().IsDocEditable());
  expectTools(true, "a writable node");
  w.SelectNode(ItemByTitle("回收站"));
  ASSERT_EQ(w.Session().SelectedNode(), w.Session().Tree().RecycleBin());
  expectTools(false, "the bin chosen");
}

TEST_F(MainWindowEndToEndTest, TheTreeAndToolBarSettingsAreApplied) {
  // The settings are written before StartWindow so the window applies them when it starts.
  foundation::WriteConfig(foundation::CFGFORMSETING, "ShowTree", "0");
  foundation::WriteConfig(foundation::CFGFORMSETING, "ShowToolBar", "0");
  auto& w = StartWindow();
  EXPECT_TRUE(w.Tree()->isHidden());
  EXPECT_TRUE(w.findChild<QToolBar*>("ToolBar1")->isHidden());
  EXPECT_FALSE(w.Action("Fun_ShowTreeViewAction")->isChecked());
  EXPECT_FALSE(w.Action("Fun_ShowToolBarAction")->isChecked());
  // The view menu shows them again.
  w.Action("Fun_ShowTreeViewAction")->trigger();
  EXPECT_FALSE(w.Tree()->isHidden());
  CloseWindow();
  // The settings are set back to "1" before the next start, so the second window must show the
  // tree and tool bar.
  foundation::WriteConfig(foundation::CFGFORMSETING, "ShowTree", "1");
  foundation::WriteConfig(foundation::CFGFORMSETING, "ShowToolBar", "1");
  auto& again = StartWindow();
  EXPECT_FALSE(again.Tree()->isHidden());
  EXPECT_FALSE(again.findChild<QToolBar*>("ToolBar1")->isHidden());
  EXPECT_TRUE(again.Action("Fun_ShowTreeViewAction")->isChecked());
}

TEST_F(MainWindowEndToEndTest, TurningTheEditorReadOnlySavesTheEditsFirst) {
  auto& w = StartWindow();
  Input("Switch");
  w.Action("DB_NewAction")->trigger();
  TTreeNode* node = w.Session().AddNode(w.NodeOf(ItemByTitle("Switch")), Ansi("Note"));
  ASSERT_NE(node, nullptr);
  w.SelectNode(ItemByTitle("Note"));
  w.Editor()->SetSelText(u"edited before the switch");
  w.Editor()->SetModified(true);
  // Switching to read-only must first save the pending edit, checked below by asking the server
  // directly.
  w.Action("Edit_ReadOnlyAction")->trigger();
  EXPECT_TRUE(w.Action("Edit_ReadOnlyAction")->isChecked());
  EXPECT_TRUE(w.Editor()->GetReadOnly());
  // Op sends a raw GETDBDOC request as the user; the stored body comes back base64-encoded in
  // BINARYSTREAM.
  const auto stored = Op("wang", "GETDBDOC", {{"GETDBDOC", "Switch.QLRY"}, {"TID", node->Info()->TID}});
  EXPECT_NE(platform::Base64Decode(stored["BINARYSTREAM"]).find("edited before the switch"),
            std::string::npos)
      << "the edits reached the server, not the bin";
}

TEST_F(MainWindowEndToEndTest, TheHeartbeatShowsServerMessagesAsPopUpsAndReportsALostServer) {
  // The short interval applies to the window started next; setting it large afterwards keeps later
  // windows from polling fast.
  TQuillEditMainForm::HeartbeatInterval = 50;
  auto& w = StartWindow();
  TQuillEditMainForm::HeartbeatInterval = 150000;
  // The online message is base64 of the Ansi text; each one set should become a pop-up on the next
  // heartbeat.
  srv_->State().Users.SetOnlineMessage(platform::Base64Encode(Ansi("开会 http://example.org")));
  // QTRY keeps the event loop running for up to 5000 ms until the pop-up count matches.
  QTRY_COMPARE_WITH_TIMEOUT(w.findChildren<TServerMsgForm*>().size(), qsizetype(1), 5000);
  srv_->State().Users.SetOnlineMessage(platform::Base64Encode(Ansi("second")));
  QTRY_COMPARE_WITH_TIMEOUT(w.findChildren<TServerMsgForm*>().size(), qsizetype(2), 5000);
  EXPECT_TRUE(w.isEnabled()) << "pop-ups are not modal";
  auto* first = w.findChildren<TServerMsgForm*>().front();
  EXPECT_EQ(first->parentWidget(), &w);
  // The pop-up sits 10 pixels from the right edge and 50 from the bottom; bottomRight is
  // inclusive, so 1 is taken off each.
  EXPECT_EQ(first->geometry().bottomRight(),
            QPoint(w.width() - 10 - 1, w.height() - 50 - 1))
      << "in the main window's bottom-right corner";
  EXPECT_TRUE(w.StatusPanelText(3).isEmpty());
  // Stopping the server makes the next heartbeat fail, which shows the lost-server text in status
  // panel 3.
  srv_.reset();
  QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanelText(3),
                            QString::fromUtf8("无法与服务器通信！网络可能有问题或者服务器关闭。"),
                            5000);
}

TEST_F(MainWindowEndToEndTest, TheLoginBoxStaysOpenAfterARefusalAndWarnsOfCapsLock) {
  // The login form is built directly on the fixture server's ports, outside the main window.
  TWorkerServerLink link(TServerPorts{srv_->RequestPort(), srv_->HeartbeatPort()});
  testing::TBoxPrompter prompter;
  TLoginForm login(nullptr, link, prompter);
  login.show();
  auto* password = login.findChild<QLineEdit*>("PwdEdit");
  EXPECT_EQ(login.findChild<QLineEdit*>("UserNameEdit")->text(), "wang");
  // A lower-case letter typed without Shift means Caps Lock is off, so no hint exists.
  QTest::keyClick(password, Qt::Key_A, Qt::NoModifier);  // "a": Caps Lock off
  EXPECT_EQ(login.CapsLockHint(), nullptr);
  // An upper-case letter without Shift means Caps Lock is on, so the hint appears.
  QTest::keyClicks(password, "B");  // an upper-case letter without Shift
  ASSERT_NE(login.CapsLockHint(), nullptr);
  EXPECT_TRUE(login.CapsLockHint()->isVisible());
  const QPoint under = password->mapToGlobal(QPoint(0, password->height() + 2));
  // The hint is placed 2 pixels below the password field's bottom edge, in global coordinates.
  EXPECT_EQ(login.CapsLockHint()->pos(), under);
  // An upper-case letter with Shift means Caps Lock is off again, and the hint goes away.
  QTest::keyClick(password, 'C', Qt::ShiftModifier);  // "C" with Shift: off again
  EXPECT_EQ(login.CapsLockHint(), nullptr);
  password->setText("wrong");
  boxes_.Boxes.clear();
  login.OkBtnClick();
  EXPECT_TRUE(login.isVisible()) << "a refused login keeps the box open";
  // After the refusal the box stays visible and enabled with Tag 2, and exactly one error box is
  // shown.
  EXPECT_EQ(login.Tag(), 2);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
  EXPECT_TRUE(login.isEnabled());
  // The edited address is set just before cancelling, to show that closing by cancel also writes
  // it.
  login.findChild<QComboBox*>("ComboBox_SvrAdds")->setEditText("127.0.0.9");
  login.CancelBtnClick();
  EXPECT_EQ(login.result(), 2);
  EXPECT_EQ(foundation::ReadConfig(foundation::CFGLOGININFO, "SVRAddress", ""), "127.0.0.9")
      << "every close writes the address";
  // Position 0 in the stored list means the new address went first.
  EXPECT_EQ(foundation::ReadConfig(foundation::CFGLOGININFO, "SVRAddressList", "").find("127.0.0.9"),
            0u)
      << "a new address goes on top";
}

TEST(ServerMessageTest, OnlyWebAndMailLinksOpenAndOnlyWithTheLeftButton) {
  QWidget main;
  main.resize(737, 500);
  std::vector<std::string> opened;
  // OpenLink is a static hook; the old one is kept here and put back below so other tests use it
  // again.
  const auto keep = TServerMsgForm::OpenLink;
  TServerMsgForm::OpenLink = [&](const QString& url) { opened.push_back(url.toStdString()); };
  auto* form = new TServerMsgForm(&main, QStringLiteral("see http://example.org"));
  // The pop-up is placed from the parent's 737 by 500 size with the same 10 and 50 margins as the
  // heartbeat test.
  EXPECT_EQ(form->pos(), QPoint(737 - 250 - 10, 500 - 124 - 50));
  // Only http, https in any case, and mailto links with the left button reach OpenLink; a right
  // click and every other scheme or path open nothing.
  form->LinkClicked(u"http://example.org", true);
  form->LinkClicked(u"HTTPS://example.org/a", true);
  form->LinkClicked(u"mailto:admin@example.org", true);
  form->LinkClicked(u"http://example.org", false);
  form->LinkClicked(u"file:///etc/passwd", true);
  form->LinkClicked(u"/usr/bin/xterm", true);
  form->LinkClicked(u"javascript:alert(1)", true);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org", "HTTPS://example.org/a",
                                              "mailto:admin@example.org"}));
  TServerMsgForm::OpenLink = keep;
  QTest::mouseClick(form->findChild<widgets::TSkinImage*>("CloseImage"), Qt::LeftButton);
  // Closing deletes the form later, so deferred deletes are run before checking that it is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(main.findChildren<TServerMsgForm*>().isEmpty()) << "closing frees it";
}

}  // namespace
}  // namespace client
