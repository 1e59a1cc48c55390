// Each console page driven offscreen against the real QuillAPI.so and real
// libraries, checked over loopback as a client sees the result.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "foundation/AccountLists.h"
#include "foundation/RightsLevel.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "server/ui/ConfigPage.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/LibraryFilesPage.h"
#include "server/ui/LogPage.h"
#include "server/ui/MessagesPage.h"
#include "server/ui/OptionListForm.h"
#include "server/ui/PersonPicker.h"
#include "server/ui/RightsEditorPage.h"
#include "server/ui/UserPage.h"
#include "server/ui/tests/ConsoleTestSupport.h"

namespace server::testing {
namespace {

// Looks up a department's id by exact name in QuillAPI's current department list. The first match
// wins, and an empty string means no department has that name, which the tests read as "does not
// exist".
std::string DeptId(TQuillAPI& api, const std::string& name) {
  for (const auto& d : foundation::ParseDepartmentList(api.GetDepartmentList()))
    if (d.Name == name) return d.DeptID;
  return {};
}

// Returns the UserID of the first entry in QuillAPI's user list whose UserName equals the name
// exactly, case included, or an empty string when no entry matches.
std::string UserId(TQuillAPI& api, const std::string& name) {
  for (const auto& u : foundation::ParseUserList(api.GetUserList()))
    if (u.Info.UserName == name) return u.UserID;
  return {};
}

// True when any message box recorded by the fake dialogs contains the text as a substring, so a
// test can check one phrase without matching the whole box.
bool SawBox(const FakeDialogs& d, const QString& text) {
  for (const auto& b : d.boxes)
    if (b.Text.contains(text)) return true;
  return false;
}

// Log lines are held in the ANSI code page. Each one is converted to UTF-8 before the substring
// search, so callers write the expected text as plain UTF-8 literals.
bool LogHas(TQuillServer& srv, const std::string& utf8) {
  for (const auto& l : srv.State().Log.Lines())
    if (platform::AnsiToUtf8(l).find(utf8) != std::string::npos) return true;
  return false;
}

TEST_F(ConsoleTest, AdministratorAddsADepartmentAndAUserWhoThenLogsIn) {
  Console().RunConsoleAction(3);
  EXPECT_EQ(Console().CurrentPage()->objectName(), "Page_User");
  Find<QLineEdit>("Edit_Dept")->setText(QStringLiteral("销售部"));
  Find<QPushButton>("Dept_Add_Btn")->click();
  // Department names are stored in the ANSI code page, so the UTF-8 literal is converted with
  // Utf8ToAnsi before the lookup. Comparing the UTF-8 bytes directly would never match.
  ASSERT_FALSE(DeptId(srv_->Api(), platform::Utf8ToAnsi("销售部")).empty());
  auto* depts = Find<QComboBox>("ComboBox_DepID");
  // The new department is the combo's only entry, so index 0 below selects it.
  ASSERT_EQ(depts->count(), 1);

  Find<QLineEdit>("Edit_UserName")->setText("zhao");
  // The add below must show no message box, so a password of this length is stored whole and later
  // used as it is to log in.
  Find<QLineEdit>("Edit_Password")->setText("Pw-1234567890123456");  // 19 bytes
  Find<QComboBox>("ComboBox_UserType")->setCurrentIndex(2);
  depts->setCurrentIndex(0);
  Find<QPushButton>("User_Add_Btn")->click();
  // The streamed text reads boxes.front(), which exists exactly when the check fails, because the
  // check fails only when boxes is non-empty.
  EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front().Text.toStdString();
  EXPECT_TRUE(LogHas(*srv_, "添加用户“zhao”操作，"));
  EXPECT_EQ(Find<QLineEdit>("Edit_UserName")->text(), "") << "emptied after success";
  // The server's own list (GETUSERLIST) has the user at once, and so has login.
  EXPECT_NE(platform::Base64Decode(srv_->State().UserList()).find("zhao"), std::string::npos);
  // A LOGIN reply code above zero counts as an accepted login.
  EXPECT_GT(Op("zhao", "LOGIN", {{"Password", "Pw-1234567890123456"}}).Code(), 0);
}

TEST_F(ConsoleTest, ARefusedOperationIsShownAndWhatWasTypedStays) {
  Console().RunConsoleAction(3);
  Find<QLineEdit>("Edit_Dept")->setText("Ops");
  // Creates Ops first so the department combo has an entry at index 0 for the user.
  Find<QPushButton>("Dept_Add_Btn")->click();
  // "Wang" differs from "wang" only in case: the console lets it through,
  // QuillAPI refuses it, and the administrator is told.
  Find<QLineEdit>("Edit_UserName")->setText("Wang");
  Find<QLineEdit>("Edit_Password")->setText("pw");
  Find<QComboBox>("ComboBox_UserType")->setCurrentIndex(2);
  Find<QComboBox>("ComboBox_DepID")->setCurrentIndex(0);
  // Cleared so that the size check below counts only the box raised by this add.
  dialogs_.boxes.clear();
  Find<QPushButton>("User_Add_Btn")->click();
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].Text, QStringLiteral("该用户已经存在。"));
  // After a refusal the typed name stays in the field, unlike after a success, when it is emptied.
  EXPECT_EQ(Find<QLineEdit>("Edit_UserName")->text(), "Wang");
  EXPECT_TRUE(LogHas(*srv_, "添加用户“Wang”操作，该用户已经存在。"));
  // A name that does not fit is refused before QuillAPI, never cut.
  dialogs_.boxes.clear();
  // In GBK these ten characters take two bytes each, 20 in all, one more than the byte limit the
  // box names. The other fields keep their earlier values, so only the name is at fault.
  Find<QLineEdit>("Edit_UserName")->setText(QStringLiteral("一二三四五六七八九十"));
  Find<QPushButton>("User_Add_Btn")->click();
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_TRUE(dialogs_.boxes[0].Text.contains(QStringLiteral("最多19个字节")));
}

TEST_F(ConsoleTest, TheStaffCheckAsksQuillAPINotThePagesCopy) {
  Console().RunConsoleAction(3);
  Find<QLineEdit>("Edit_Dept")->setText("Ops");
  Find<QPushButton>("Dept_Add_Btn")->click();
  const std::string ops = DeptId(srv_->Api(), "Ops");
  ASSERT_FALSE(ops.empty());
  // A user joins the department after the page loaded its lists.
  ASSERT_EQ(AddUser("qian", "pw", 2, std::stoi(ops)), 1);
  auto* list = Find<QListWidget>("ListBox_DepID");
  list->setCurrentRow(0);
  // setCurrentRow alone does not emit itemClicked. Emitting the signal by hand runs the page's
  // click handler, as a real click would.
  emit list->itemClicked(list->item(0));
  dialogs_.boxes.clear();
  Find<QPushButton>("Dept_Del_Btn")->click();
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_TRUE(dialogs_.boxes[0].Text.startsWith(QStringLiteral("该部门还有员工")));
  // The refusal leaves the department in QuillAPI's list.
  EXPECT_FALSE(DeptId(srv_->Api(), "Ops").empty());
}

// Fixture: a Staff department with two ordinary users (type 2), both logged in, and a library
// R.QLRY with two nodes made by zhang. The library is then closed so no client session holds it
// when a test begins.
class RightsTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // A zeroed record that carries only the name is passed to QuillAPI's DeptAdd. A missing result
    // reads as 0, so it fails the check just as a refusal does.
    tagUSERRECORD d = quillapi::ZeroUserRecord();
    quillapi::SetRecordText(d.Name, "Staff");
    ASSERT_EQ(srv_->Api().Call(TAccountExport::DeptAdd, d).value_or(0), 1);
    staff_ = std::stoi(DeptId(srv_->Api(), "Staff"));
    ASSERT_EQ(AddUser("zhang", "pw", 2, staff_), 1);
    ASSERT_EQ(AddUser("zhou", "pw", 2, staff_), 1);
    zhang_ = UserId(srv_->Api(), "zhang");
    zhou_ = UserId(srv_->Api(), "zhou");
    LoginId("zhang");
    LoginId("zhou");
    MakeLibrary("zhang", "R.QLRY", {"one", "two"});
    ASSERT_EQ(Op("zhang", "CLOSEDB").Code(), kDone);
  }
  TRightsEditorPage& Page() { return *Console().RightsPage(); }
  // Moves the named person of the Staff department into a group.
  void Pick(const char* group, const std::string& id) {
    auto* depts = Find<QListWidget>(("LB" + std::string(group) + "AllDep").c_str());
    auto* persons = Find<QListWidget>(("LB" + std::string(group) + "AllPersons").c_str());
    auto* picker = std::string(group) == "RO" ? Page().ReadOnlyPicker() : Page().ReadWritePicker();
    ASSERT_GT(depts->count(), 0);
    picker->ClickDepartment(0);
    for (int i = 0; i < persons->count(); ++i)
      if (persons->item(i)->data(Qt::UserRole).toString().toStdString() == id)
        persons->setCurrentRow(i);
    ASSERT_TRUE(picker->AddChosen());
  }
  // staff_ is the numeric department id passed to AddUser. zhang_ and zhou_ are the user ids as
  // strings, which appear in the stored rights text.
  int staff_ = 0;
  std::string zhang_, zhou_;
};

TEST_F(RightsTest, RightsSetInTheConsoleKeepOtherUsersOutOfTheNode) {
  ASSERT_TRUE(Page().Open(Folder() + "R.QLRY"));
  auto* tree = Page().Tree();
  // The library root comes first and the recycle bin second.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("回收站"));
  Page().Expand(tree->topLevelItem(0));
  QTreeWidgetItem* two = Page().FindNode(2);
  ASSERT_NE(two, nullptr);
  // Node 2 is the first node MakeLibrary created, the one titled one.
  EXPECT_EQ(two->text(0), "one");
  ASSERT_TRUE(Page().Select(two));
  Pick("RO", zhang_);
  ASSERT_TRUE(Page().ApplyRights());
  // With zhang as the only read-only person, the stored text is two empty lines followed by 1: and
  // zhang's id. The next test shows "" for everybody and "\n\n" for nobody.
  EXPECT_EQ(Page().NodeRights(2), "\n\n1:" + zhang_ + "\n");
  ASSERT_TRUE(Page().SaveAndClose());
  EXPECT_FALSE(Page().IsOpen());
  // zhang may read node 2, zhou may not; node 3 is as it was.
  EXPECT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
  // zhou is not listed, so node 2 is refused with kNoNodeRights, while untouched node 3 still
  // reads.
  EXPECT_EQ(Op("zhou", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kNoNodeRights);
  EXPECT_EQ(Op("zhou", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "3"}}).Code(), kDone);
  // The tree-index file was rebuilt: zhou's client no longer sees node 2.
  const auto tree2 = Tree("zhou", zhou_, "R.QLRY");
  // The tree as zhou's client receives it contains no entry with TID 2.
  for (const auto& n : tree2.Nodes) EXPECT_NE(n.TID, "2");
}

TEST_F(RightsTest, AnEmptySelectionAsksWhetherEverybodyOrNobodyMayOpen) {
  ASSERT_TRUE(Page().Open(Folder() + "R.QLRY"));
  Page().Expand(Page().Tree()->topLevelItem(0));
  ASSERT_TRUE(Page().Select(Page().FindNode(3)));
  Pick("RW", zhou_);
  ASSERT_TRUE(Page().ApplyRights());
  // Taking the person out again leaves nobody selected: the question.
  Page().ReadWritePicker()->ClickDepartment(0);
  Find<QListWidget>("LBRWSelectedPersons")->setCurrentRow(0);
  ASSERT_TRUE(Page().ReadWritePicker()->RemoveChosen());
  dialogs_.answers = {platform::IDYES};  // everybody
  ASSERT_TRUE(Page().ApplyRights());
  // Yes stores an empty rights text, which places no restriction on the node.
  EXPECT_EQ(Page().NodeRights(3), "");
  // The No answer is queued now but is consumed only by the question the next ApplyRights asks,
  // once the list is empty again.
  dialogs_.answers = {platform::IDNO};  // nobody
  Pick("RW", zhou_);
  Find<QListWidget>("LBRWSelectedPersons")->setCurrentRow(0);
  Page().ReadWritePicker()->RemoveChosen();
  ASSERT_TRUE(Page().ApplyRights());
  // No stores two empty lines naming nobody, so zhou is refused after the save.
  EXPECT_EQ(Page().NodeRights(3), "\n\n");
  ASSERT_TRUE(Page().SaveAndClose());
  EXPECT_EQ(Op("zhou", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "3"}}).Code(), kNoNodeRights);
}

TEST_F(RightsTest, ADuplicatePersonIsRefusedAndNothingIsKept) {
  ASSERT_TRUE(Page().Open(Folder() + "R.QLRY"));
  Page().Expand(Page().Tree()->topLevelItem(0));
  ASSERT_TRUE(Page().Select(Page().FindNode(2)));
  Pick("RW", zhang_);
  Pick("RO", zhang_);
  // Having the same person in both lists makes ApplyRights fail and raise a box naming the person.
  // Node 2 keeps its empty rights text.
  EXPECT_FALSE(Page().ApplyRights());
  EXPECT_TRUE(SawBox(dialogs_, QStringLiteral("用户“zhang”同时存在只读权限列表和可读写权限列表中")));
  EXPECT_EQ(Page().NodeRights(2), "");
  Page().CloseWithoutSaving();
}

TEST_F(RightsTest, ANodeDeletedMeanwhileIsReportedAndNoOtherNodeTakesItsRights) {
  ASSERT_TRUE(Page().Open(Folder() + "R.QLRY"));
  Page().Expand(Page().Tree()->topLevelItem(0));
  ASSERT_TRUE(Page().Select(Page().FindNode(2)));
  Pick("RO", zhang_);
  ASSERT_TRUE(Page().ApplyRights());
  // While the editor is open, a client deletes node 2 for good (to the bin,
  // then out of it).
  platform::TStringList ids;
  ids.Add("2");
  // The same one-entry id list ("2" as CommaText) is sent twice, and both calls must succeed.
  for (int round = 0; round < 2; ++round)
    ASSERT_EQ(Op("zhang", "DELETETITLE", {{"DELETETITLE", "R.QLRY"},
                                          {"TITLEOPERT", platform::Base64Encode(ids.CommaText())}})
                  .Code(),
              kDone);
  // Ends zhang's session on the library before the editor saves.
  ASSERT_EQ(Op("zhang", "CLOSEDB").Code(), kDone);
  ASSERT_TRUE(Page().SaveAndClose());
  // Each node that could not be found is listed by its title with its TID in brackets, here one
  // (2).
  EXPECT_TRUE(SawBox(dialogs_, QStringLiteral("以下标题在数据库中已经找不到，它们的权限没有保存：\none（2）")));
  // Node 2's rights went nowhere: the root and node 3 stay open to everybody.
  for (const char* tid : {"1", "3"})
    EXPECT_EQ(Op("zhou", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", tid}}).Code(), kDone) << tid;
  // Node 2 is gone, so the answer is kNodeNotFound rather than a rights refusal.
  EXPECT_EQ(Op("zhou", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kNodeNotFound);
}

TEST_F(RightsTest, TheRecycleBinListsEveryDeletedNode) {
  // Node 4 below node 2, then both deleted: the bin shows 2 and 4.
  ASSERT_EQ(Op("zhang", "ADDNEWTITLE",
               {{"ADDNEWTITLE", "R.QLRY"}, {"TITLE", platform::Base64Encode("deep")}, {"PID", "2"},
                {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}})
                .Code(),
            kDone);
  // The child 4 is listed before its parent 2, so CommaText gives "4,2".
  platform::TStringList ids;
  ids.Add("4");
  ids.Add("2");
  const Reply del = Op("zhang", "DELETETITLE",
                       {{"DELETETITLE", "R.QLRY"}, {"TITLEOPERT", platform::Base64Encode(ids.CommaText())}});
  // On failure the server's RETURNVALUE is printed.
  ASSERT_EQ(del.Code(), kDone) << del["RETURNVALUE"];
  ASSERT_EQ(Op("zhang", "CLOSEDB").Code(), kDone);
  ASSERT_TRUE(Page().Open(Folder() + "R.QLRY"));
  // The second top-level item is the recycle bin.
  QTreeWidgetItem* bin = Page().Tree()->topLevelItem(1);
  Page().Expand(bin);
  QStringList titles;
  for (int i = 0; i < bin->childCount(); ++i) titles << bin->child(i)->text(0);
  EXPECT_TRUE(titles.contains("one")) << titles.join(',').toStdString();
  EXPECT_TRUE(titles.contains("deep")) << titles.join(',').toStdString();
  Page().CloseWithoutSaving();
}

TEST_F(RightsTest, CompactionIsRefusedWhileAClientOrTheEditorHasTheLibraryOpen) {
  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  const QString path = QString::fromStdString(Folder() + "R.QLRY");
  // A client reads a node: its session holds the library.
  ASSERT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
  dialogs_.files = {{path}};
  files.ChooseLibrariesToCompact();
  // The fake dialogs record the folder the chooser was opened in.
  EXPECT_EQ(dialogs_.lastFolder.toStdString(), Folder()) << "starts in the library folder";
  files.Compact();
  // Compaction finishes asynchronously. OnFinished sets finished, and WaitFor polls that flag.
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Text,
            QStringLiteral("以下数据库没有压缩：\n“") + path + QStringLiteral("”：已经被用户打开了。"));
  // A refused library stays in the list, so a later Compact call retries it.
  EXPECT_EQ(files.CompactList(), QStringList{path}) << "left listed";

  // The rights editor holds it as well.
  ASSERT_EQ(Op("zhang", "CLOSEDB").Code(), kDone);
  // The open rights editor now holds the library instead of the client.
  ASSERT_TRUE(Page().Open(path.toStdString()));
  finished = false;
  dialogs_.boxes.clear();
  files.Compact();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_TRUE(SawBox(dialogs_, QStringLiteral("已经被用户打开了")));
  Page().CloseWithoutSaving();

  // Nobody has it: it is compacted, and requests work again afterwards.
  finished = false;
  dialogs_.boxes.clear();
  files.Compact();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_FALSE(SawBox(dialogs_, QStringLiteral("已经被用户打开了")));
  EXPECT_TRUE(SawBox(dialogs_, QStringLiteral("压缩QLRY数据库完成！")));
  EXPECT_TRUE(files.CompactList().isEmpty());
  EXPECT_TRUE(LogHas(*srv_, "压缩数据库"));
  // After the run the gate for the file is open again, so client requests are no longer refused.
  EXPECT_FALSE(srv_->Library()->Gate().IsClosed(path.toStdString()));
  EXPECT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
}

// A library a user has open holds back only itself: the run compacts the
// ones before and after it, logs each, and names the open one in the finish
// box; that one stays listed for a later run.
TEST_F(RightsTest, ACompactionRunGoesOnPastALibraryAUserHasOpen) {
  // zhou makes A.QLRY and C.QLRY, one node each, and closes both, so only R.QLRY stays held.
  for (const char* name : {"A.QLRY", "C.QLRY"}) {
    MakeLibrary("zhou", name, {"x"});
    ASSERT_EQ(Op("zhou", "CLOSEDB").Code(), kDone);
  }
  // zhang reads a node of R.QLRY: his session holds it.
  ASSERT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
  const QString a = QString::fromStdString(Folder() + "A.QLRY");
  const QString open = QString::fromStdString(Folder() + "R.QLRY");
  const QString c = QString::fromStdString(Folder() + "C.QLRY");
  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  // The held library is placed between the other two, to show that the run goes on past it.
  dialogs_.files = {{a, open, c}};
  files.ChooseLibrariesToCompact();
  files.Compact();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  ASSERT_FALSE(dialogs_.boxes.empty());
  // The box layout is a completion line, then each compacted path on its own line, a blank line,
  // then the libraries not compacted, each with its reason.
  EXPECT_EQ(dialogs_.boxes.back().Text,
            QStringLiteral("压缩QLRY数据库完成！\n") + a + "\n" + c +
                QStringLiteral("\n\n以下数据库没有压缩：\n“") + open +
                QStringLiteral("”：已经被用户打开了。"));
  EXPECT_EQ(files.CompactList(), QStringList{open});
  std::vector<std::string> said;
  for (const auto& l : srv_->State().Log.Lines()) {
    const std::string u = platform::AnsiToUtf8(l);
    // Keeps only the text after the first run of four spaces in each log line. One line per
    // library is expected, in the order the libraries were chosen.
    if (u.find("压缩数据库") != std::string::npos) said.push_back(u.substr(u.find("    ") + 4));
  }
  ASSERT_EQ(said.size(), 3u);
  // rfind with position 0 returning 0 is a starts-with test. The text after the comma is not fixed
  // here.
  EXPECT_EQ(said[0].rfind("压缩数据库“" + a.toStdString() + "”，", 0), 0u) << said[0];
  EXPECT_EQ(said[1], "压缩数据库“" + open.toStdString() + "”，已经被用户打开了，没有压缩。");
  EXPECT_EQ(said[2].rfind("压缩数据库“" + c.toStdString() + "”，", 0), 0u) << said[2];
  // Both compacted libraries work on; the open one was never touched.
  for (const char* name : {"A.QLRY", "C.QLRY"})
    EXPECT_EQ(Op("zhou", "GETDBDOC", {{"GETDBDOC", name}, {"TID", "2"}}).Code(), kDone) << name;
  EXPECT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
  // The held library's gate was never closed.
  EXPECT_FALSE(srv_->Library()->Gate().IsClosed(open.toStdString()));
}

// What the start found and could not settle is on the console's log page:
// a swap journal that cannot be read, with why, and a numbered copy beside
// a library, with its size and time.
TEST_F(ConsoleTest, TheLogPageShowsWhatTheStartLeftAndWhy) {
  // The form was built around *srv_, so the form is destroyed before the server it refers to.
  form_.reset();
  srv_.reset();
  const std::string folder = dir_.path() + "/QLRY/";
  // The journal's last line is cut short, which the expected text reports as an incomplete last
  // line.
  WriteFile(folder + "Gone.QLRY.SWAP", "VSFS swap journal 1\r\ncontainer=Gone.QLRY\r\nbac");
  // "an older copy" is 13 bytes, the size the log page is expected to show.
  WriteFile(folder + "Gone.QLRY1", "an older copy");
  // The server starts again over the same folder, so its start-up scan finds both files.
  Restart();
  form_ = std::make_unique<TQuillSvrMainForm>(*srv_, kLanguageFile, dir_.path() + "/",
                                              std::make_unique<TestTray>());
  Console().RunConsoleAction(1);
  // Poll pulls the server's log lines into the page before they are read.
  Console().LogPage()->Poll();
  const QStringList lines = Console().LogPage()->Lines();
  const auto shown = [&](const QString& text) {
    for (const QString& l : lines)
      if (l.contains(text)) return true;
    return false;
  };
  EXPECT_TRUE(shown(QStringLiteral("交换日志“Gone.QLRY.SWAP”无法读取（最后一行不完整），"
                                   "没有据它处理，相关文件都未动；数据库“Gone.QLRY”不存在，"
                                   "未列入数据库列表；旁边留下的文件：“Gone.QLRY1”（13字节，")))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(shown(QStringLiteral("文件“Gone.QLRY1”（13字节，"))) << lines.join('\n').toStdString();
  // The start leaves both files where they are.
  EXPECT_TRUE(std::filesystem::exists(folder + "Gone.QLRY.SWAP"));
  EXPECT_TRUE(std::filesystem::exists(folder + "Gone.QLRY1"));
}

// A run with a damaged library: the finish box keeps the completion for the
// file that was compacted and names the one that was not, with why; the
// damaged file is left byte for byte as it was.
TEST_F(RightsTest, TheFinishBoxNamesTheLibrariesThatWereNotCompacted) {
  MakeLibrary("zhang", "D.QLRY", {"one"});
  ASSERT_EQ(Op("zhang", "CLOSEDB").Code(), kDone);
  const std::string damaged = Folder() + "D.QLRY";
  std::string bytes = platform::testing::ReadFile(damaged);
  // Every page after the first loses a byte of its data.
  for (std::size_t at = 4096 + 2000; at < bytes.size(); at += 4096) bytes[at] ^= 0x5A;
  WriteFile(damaged, bytes);

  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  const QString whole = QString::fromStdString(Folder() + "R.QLRY");
  dialogs_.files = {{whole, QString::fromStdString(damaged)}};
  files.ChooseLibrariesToCompact();
  files.Compact();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Text,
            QStringLiteral("压缩QLRY数据库完成！\n") + whole +
                QStringLiteral("\n\n以下数据库没有压缩：\n“") + QString::fromStdString(damaged) +
                QStringLiteral("”：数据库文件已损坏（有读不出的页），文件保持原样。"));
  // The comparison is made with == inside EXPECT_TRUE, so a failure prints only the message and
  // not both binary contents.
  EXPECT_TRUE(platform::testing::ReadFile(damaged) == bytes) << "the damaged file was changed";
  // Unlike a library held by a user, the damaged one is not left in the list.
  EXPECT_TRUE(files.CompactList().isEmpty());
  // The compacted one works on.
  EXPECT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
}

TEST_F(RightsTest, TheLibraryFolderMovesWholeAndTheServerFollows) {
  const std::string target = dir_.path() + "/moved/";
  // Before the move, zhang's session holds R.QLRY in the old folder.
  ASSERT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);
  dialogs_.folder = QString::fromStdString(target);
  // The folder the fake dialog returns from dialogs_.folder is taken as the administrator's
  // choice.
  ASSERT_TRUE(Console().ConfigPage()->SelectLibraryFolder());
  EXPECT_EQ(srv_->State().LibraryFolder(), target);
  EXPECT_TRUE(std::filesystem::exists(target + "R.QLRY"));
  EXPECT_TRUE(srv_->Running());
  EXPECT_EQ(Find<QLineEdit>("DBSavePathEdit")->text().toStdString(), target);
  // The user's session was ended; a new request opens the library where it is now.
  EXPECT_EQ(Op("zhang", "GETDBDOC", {{"GETDBDOC", "R.QLRY"}, {"TID", "2"}}).Code(), kDone);

  // A move that cannot be done leaves everything where it is.
  const std::string third = dir_.path() + "/third/";
  // A file of the same name already in the target makes the move impossible. That file must
  // survive unchanged.
  platform::testing::WriteFile(third + "R.QLRY", "someone else's");
  dialogs_.folder = QString::fromStdString(third);
  dialogs_.boxes.clear();
  EXPECT_FALSE(Console().ConfigPage()->SelectLibraryFolder());
  EXPECT_EQ(srv_->State().LibraryFolder(), target);
  EXPECT_TRUE(SawBox(dialogs_, QStringLiteral("仍在原来的目录中")));
  EXPECT_EQ(platform::testing::ReadFile(third + "R.QLRY"), "someone else's");
  EXPECT_TRUE(srv_->Running());
}

TEST_F(ConsoleTest, MessagesAreStoredAsBase64OfTheirGbkBytesAndReachTheServer) {
  Console().RunConsoleAction(5);
  Find<QLineEdit>("Msg_ToLogin")->setText(QStringLiteral("欢迎使用"));
  ASSERT_TRUE(Console().MessagesPage()->SaveMessages());
  const std::string gbk = platform::Utf8ToAnsi("欢迎使用");
  // LoginMsg in the config holds Base64 of the message's GBK bytes. Decoding it gives the same
  // bytes as Utf8ToAnsi of the typed text.
  EXPECT_EQ(platform::Base64Decode(foundation::ReadConfig(foundation::CFGFORMSETING, "LoginMsg", "")), gbk);
  // The running server already holds the new message, in GBK bytes.
  EXPECT_EQ(srv_->State().LoginMessage(), gbk);
}

TEST_F(ConsoleTest, TheLogListIsBoundedAndFollowsTheServer) {
  TLogPage page(form_->Context(), nullptr, 3);
  for (int i = 0; i < 5; ++i) srv_->State().Log.Add("line " + std::to_string(i));
  page.Poll();
  const QStringList lines = page.Lines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[2].endsWith("line 4"));
  EXPECT_TRUE(lines[0].endsWith("line 2"));
  dialogs_.saveAs = QString::fromStdString(dir_.path() + "/log.txt");
  page.LogToFile();
  // The saved file ends each line with CRLF.
  EXPECT_NE(platform::testing::ReadFile(dir_.path() + "/log.txt").find("line 4\r\n"), std::string::npos);
  page.ClearLog();
  EXPECT_TRUE(page.Lines().isEmpty());
}

TEST_F(ConsoleTest, OptionEventsShowGroupsAndRunConsoleActions) {
  auto* options = form_->OptionList();
  // As the test reads the states, group 1 starts at 1 and group 3 at 0. Event_03 sets group 3 to
  // 1, toggling sets it to 2, and Event_00 returns it to 0.
  EXPECT_EQ(options->GroupState(1), 1);
  EXPECT_EQ(options->GroupState(3), 0) << "hidden until an event shows it";
  options->FireOptionEvent("Event_03");
  EXPECT_EQ(options->GroupState(3), 1);
  // The page switch happens after the event returns, hence WaitFor.
  ASSERT_TRUE(WaitFor([&] { return Console().CurrentPage()->objectName() == "Page_User"; }));
  EXPECT_FALSE(Console().Heading().isEmpty());
  options->ToggleGroup(3);
  EXPECT_EQ(options->GroupState(3), 2);
  options->FireOptionEvent("Event_00");
  EXPECT_EQ(options->GroupState(3), 0);
  ASSERT_TRUE(WaitFor([&] { return Console().CurrentPage()->objectName() == "Page_Home"; }));
  // The home list's items fire Event_01 ..; the log item leads to the log page.
  ASSERT_GE(Console().HomeList()->count(), 6);
  Console().ClickHomeItem(0);
  ASSERT_TRUE(WaitFor([&] { return Console().CurrentPage()->objectName() == "Page_Log"; }));
  // An action number with no page leaves the current page showing.
  Console().RunConsoleAction(99);  // nothing
  EXPECT_EQ(Console().CurrentPage()->objectName(), "Page_Log");
}

TEST_F(ConsoleTest, IconsKeepTheExistingStripAndAnUnreadablePictureIsReported) {
  auto& page = *Console().ConfigPage();
  QImage four(64, 16, QImage::Format_RGB32);
  four.fill(Qt::white);
  // A 64x16 picture, each 16-pixel-wide column marked by one red pixel, is added below as four
  // icons.
  for (int i = 0; i < 4; ++i) four.setPixelColor(i * 16 + 3, 3, Qt::red);
  const QString bmp = QString::fromStdString(dir_.path() + "/four.bmp");
  ASSERT_TRUE(four.save(bmp, "BMP"));
  dialogs_.files = {{bmp}};
  page.AddIcons();
  ASSERT_EQ(page.Icons().size(), 4u);
  // The icons folder is removed so that SaveIcons has to create it.
  std::filesystem::remove_all(srv_->State().IconsFolder());
  ASSERT_TRUE(page.SaveIcons()) << "icons/ is made when missing";
  // A new console starts from the strip on disk and adds to it.
  page.ReloadIcons();
  ASSERT_EQ(page.Icons().size(), 4u);
  dialogs_.files = {{bmp, QString::fromStdString(dir_.path() + "/missing.bmp"), bmp}};
  page.AddIcons();
  // The chosen files are good, missing, good. 4 icons from disk plus 4 from the first picture give
  // 8, so the picture after the unreadable one is not added.
  EXPECT_EQ(page.Icons().size(), 8u) << "the picture before the bad one was added";
  EXPECT_TRUE(SawBox(dialogs_, QStringLiteral("无法读取图片")));
  ASSERT_TRUE(page.SaveIcons());
  QImage saved;
  ASSERT_TRUE(saved.load(QString::fromStdString(srv_->State().IconsFolder() + "icons.bmp"), "BMP"));
  // Only the saved strip's size is checked, not its pixels.
  EXPECT_EQ(saved.size(), QSize(96, 32));
  // GETSERVERICONS hands out that file.
  EXPECT_EQ(Op("wang", "GETSERVERICONS").Code(), kDone);
}

TEST_F(ConsoleTest, ConversionNeverReplacesALibrary) {
  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  const std::string source = dir_.path() + "/single/Notes.TVRL";
  platform::testing::WriteFile(source, "single-user library");
  const std::string existing = Folder() + "Notes.QLRY";
  // A library already in the folder under the name Notes.QLRY, the same base name as the source
  // Notes.TVRL.
  platform::testing::WriteFile(existing, "a library in use");
  dialogs_.files = {{QString::fromStdString(source)}};
  Console().RunConsoleAction(21);
  // Action 21 put the one chosen source into the conversion list.
  ASSERT_EQ(files.ConvertList().size(), 1);
  Console().RunConsoleAction(22);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  // The existing file keeps its bytes.
  EXPECT_EQ(platform::testing::ReadFile(existing), "a library in use");
  EXPECT_TRUE(LogHas(*srv_, "已经存在"));
  // Without a library of that name, QuillAPI is asked and its refusal logged;
  // nothing appears in the library folder.
  std::filesystem::remove(existing);
  finished = false;
  dialogs_.files = {{QString::fromStdString(source)}};
  Console().RunConsoleAction(21);
  Console().RunConsoleAction(22);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_TRUE(LogHas(*srv_, "转换数据库"));
  // After QuillAPI's refusal no file of that name exists in the library folder.
  EXPECT_FALSE(std::filesystem::exists(existing));
}

TEST_F(ConsoleTest, AnEscapedExceptionIsLoggedAndLeavesACrashLogInTheProgramFolder) {
  form_->EurekaLog1ExceptionNotify("std::length_error", "vector too long");
  // The log line appears only once Poll has handled the notification.
  form_->Poll();
  EXPECT_TRUE(LogHas(*srv_, "程序发生了错误，请查看log目录下的错误日志。"));
  std::vector<std::filesystem::path> logs;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "log")) logs.push_back(e.path());
  // Exactly one crash log is expected, named with the log_ prefix. Its lines end with CRLF.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].filename().string().rfind("log_", 0), 0u);
  const std::string text = platform::testing::ReadFile(logs[0].string());
  EXPECT_NE(text.find("Program: QuillSvr\r\n"), std::string::npos);
  EXPECT_NE(text.find("Exception: std::length_error\r\nMessage: vector too long\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace server::testing
