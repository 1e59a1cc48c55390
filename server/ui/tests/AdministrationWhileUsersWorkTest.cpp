// The administrator's maintenance while users work, end to end: the console's
// own pages against a real server with users online over loopback.
// - An account change made in the console takes effect on the online user
//   at once: a deleted account (or one made an administrator's) is turned
//   out, every later request of it is refused as from a user not logged in
//   and its heartbeat is no longer answered; other changes leave it working.
// - While a library is closed for compaction every command on it is answered
//   with its own OPNAME and the code of a library that cannot be opened now,
//   and the log records refusals, not errors.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "foundation/AccountLists.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "server/core/LibraryGate.h"
#include "server/core/LibraryService.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/LibraryFilesPage.h"
#include "server/ui/tests/ConsoleTestSupport.h"

namespace server::testing {
namespace {

bool LogHas(TQuillServer& srv, const std::string& utf8) {
  for (const auto& l : srv.State().Log.Lines())
    if (platform::AnsiToUtf8(l).find(utf8) != std::string::npos) return true;
  return false;
}

class AdministrationTest : public UserPageTest {
 protected:
  void SetUp() override {
    UserPageTest::SetUp();
    ops_ = DeptId("Ops");
    LoginId("wang");
    MakeLibrary("wang", "L.QLRY", {"n2", "n3", "n4", "n5", "n6", "n7", "n8"});
  }
  Reply SaveBody(const std::string& user, int tid, const std::string& body) {
    return Op(user, "SETDBDOC",
              {{"SETDBDOC", "L.QLRY"}, {"TID", std::to_string(tid)},
               {"BINARYSTREAM", platform::Base64Encode(body)}});
  }
  std::string Body(const std::string& user, int tid) {
    const Reply r = Op(user, "GETDBDOC", {{"GETDBDOC", "L.QLRY"}, {"TID", std::to_string(tid)}});
    EXPECT_EQ(r.Code(), kDone) << user;
    return platform::Base64Decode(r["BINARYSTREAM"]);
  }
  bool Online(const std::string& user) { return srv_->State().Users.IsOnline(user, "127.0.0.1"); }

  std::string ops_;
};

// Each account change of the user page, made while the user works on a node.
TEST_F(AdministrationTest, AnAccountChangeTakesEffectOnTheOnlineUserAtOnce) {
  struct Case {
    const char* user;
    std::function<void()> change;
    bool turnedOut;
  };
  const auto modify = [this](int type, const char* dept) {
    return [this, type, dept] {
      Find<QComboBox>("ComboBox_UserType")->setCurrentIndex(type);
      auto* box = Find<QComboBox>("ComboBox_DepID");
      box->setCurrentIndex(box->findText(dept));
      Find<QPushButton>("User_Mod_Btn")->click();
    };
  };
  const Case cases[] = {
      {"u1", [this] { Find<QPushButton>("User_Del_Btn")->click(); }, true},
      {"u2", modify(0, "Ops"), true},     // made an administrator, who may not log in
      {"u3", modify(1, "Ops"), false},    // advanced user: the server grants nothing by it
      {"u4", modify(2, "Sales"), false},  // another department
      // Its department deleted (refused: it still has this user) or renamed.
      {"u5",
       [this] {
         Click("ListBox_DepID", "Ops");
         Find<QPushButton>("Dept_Del_Btn")->click();
         tagUSERRECORD d = quillapi::ZeroUserRecord();
         d.DeptID = std::stoi(ops_);
         EXPECT_LT(srv_->Api().Call(TAccountExport::DeptDelete, d).value_or(0), 0);
         srv_->State().ReloadDepartments();
       },
       false},
      {"u6",
       [this] {
         Click("ListBox_DepID", "Ops");
         Find<QLineEdit>("Edit_Dept")->setText("Ops2");
         Find<QPushButton>("Dept_Mod_Btn")->click();
         ASSERT_EQ(DeptId("Ops2"), ops_);
       },
       false},
  };
  int tid = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ASSERT_EQ(AddUser(c.user, "pw", 2, std::stoi(ops_)), 1);
    Console().RunConsoleAction(3);
    LoginId(c.user);
    ASSERT_EQ(Op(c.user, "GETDBTREE", {{"GETDBTREE", "L.QLRY"}}).Code(), kDone);
    ASSERT_EQ(SaveBody(c.user, tid, "before").Code(), 6) << "saved and marked";
    ASSERT_EQ(Beat(c.user)["OPNAME"], "WILL GO ON");

    Click("ListBox_User", QString::fromStdString(c.user));
    c.change();

    EXPECT_EQ(Online(c.user), !c.turnedOut);
    if (c.turnedOut) {
      // Every later request is refused as from a user not logged in.
      for (const Reply& r : {SaveBody(c.user, tid, "after"),
                             Op(c.user, "GETDBDOC", {{"GETDBDOC", "L.QLRY"}, {"TID", "2"}}),
                             Op(c.user, "GETDBLIST"),
                             Op(c.user, "GETDBTREE", {{"GETDBTREE", "L.QLRY"}})}) {
        EXPECT_EQ(r["OPNAME"], "LOGIN");
        EXPECT_EQ(r.Code(), kNotOnline);
      }
      EXPECT_TRUE(Beat(c.user).Empty) << "the heartbeat tells the client it is not online";
      EXPECT_NE(Op(c.user, "LOGIN", {{"Password", "pw"}}).Code(), kAlreadyOnline);
      EXPECT_FALSE(Online(c.user));
      // Nothing it sent after the change was stored, and its mark is gone.
      EXPECT_EQ(Body("wang", tid), "before");
      EXPECT_EQ(SaveBody("wang", tid, "wang's").Code(), 6);
      EXPECT_TRUE(LogHas(*srv_, "结束其在线会话")) << "the log says why";
    } else {
      EXPECT_EQ(SaveBody(c.user, tid, "after").Code(), 5);
      EXPECT_EQ(Body(c.user, tid), "after");
      EXPECT_EQ(Beat(c.user)["OPNAME"], "WILL GO ON");
      std::string dept;
      srv_->State().Users.With(c.user, "127.0.0.1",
                               [&](const TUserLoginInfo& info) { dept = info.DeptID; });
      std::string now;
      for (const auto& u : foundation::ParseUserList(srv_->Api().GetUserList()))
        if (u.Info.UserName == c.user) now = u.Info.DeptID;
      EXPECT_EQ(dept, now) << "the online record follows the account's department";
    }
    EXPECT_TRUE(Online("wang")) << "nobody else is touched";
    ++tid;
  }
}

// A LOGIN whose password check passed just before its account was deleted
// does not keep a session of the deleted account.
TEST_F(AdministrationTest, ALoginRacingTheDeletionOfItsAccountKeepsNoSession) {
  for (int round = 0; round < 20; ++round) {
    const std::string name = "r" + std::to_string(round);
    ASSERT_EQ(AddUser(name, "pw", 2, std::stoi(ops_)), 1);
    std::thread login([&] { Op(name, "LOGIN", {{"Password", "pw"}}); });
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    quillapi::SetRecordText(r.Name, name);
    ASSERT_EQ(srv_->Api().Call(TAccountExport::UserDelete, r).value_or(0), 1);
    srv_->State().ReloadUsers();
    login.join();
    EXPECT_FALSE(Online(name)) << name;
  }
}

class CompactionWhileUsersWorkTest : public AdministrationTest {
 protected:
  std::string Path() { return Folder() + "L.QLRY"; }
  // Error lines of the log list: the dispatcher's "发生错误" and every failure
  // a library routine logs with its tag ("--Routine,Step"), which goes to the
  // error log as well.
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> errors;
    for (const auto& l : srv_->State().Log.Lines()) {
      const std::string u = platform::AnsiToUtf8(l);
      if (u.find("发生错误") != std::string::npos || u.find(" --") != std::string::npos)
        errors.push_back(u);
    }
    return errors;
  }
};

TEST_F(CompactionWhileUsersWorkTest, EveryCommandOnALibraryBeingCompactedIsRefusedWithItsOwnAnswer) {
  LoginId("li");
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  const std::string tree = platform::Base64Encode("1,2");
  const struct {
    const char* op;
    Fields fields;
    int code;
  } cases[] = {
      {"GETDBTREE", {{"GETDBTREE", "L.QLRY"}}, kNoLibraryFile},
      {"GETDBDOC", {{"GETDBDOC", "L.QLRY"}, {"TID", "2"}}, kNoSession},
      {"GETDBADJUCT", {{"GETDBADJUCT", "L.QLRY"}, {"TID", "2"}}, kNoSession},
      {"SETDBDOC", {{"SETDBDOC", "L.QLRY"}, {"TID", "2"}, {"BINARYSTREAM", "eA=="}}, kNoSession},
      {"SETDBADJUCT", {{"SETDBADJUCT", "L.QLRY"}, {"TID", "2"}, {"BINARYSTREAM", "eA=="}}, kNoSession},
      {"SETNODEINFO", {{"SETNODEINFO", "L.QLRY"}, {"TID", "2"}}, kNoSession},
      {"ADDNEWTITLE",
       {{"ADDNEWTITLE", "L.QLRY"}, {"TITLE", "eA=="}, {"PID", "1"}, {"OPTYPE", "0"}},
       kNoSession},
      {"DELETETITLE", {{"DELETETITLE", "L.QLRY"}, {"TITLEOPERT", tree}}, kNoSession},
      {"MOVETITLE", {{"MOVETITLE", "L.QLRY"}, {"TITLEOPERT", tree}, {"PID", "3"}}, kNoSession},
      {"SETATTRIBLISE", {{"SETATTRIBLISE", "L.QLRY"}, {"TITLE", "eA=="}}, kNoSession},
      {"BATCHMOVESORTID", {{"DBNAME", "L.QLRY"}, {"BATCHMOVESORTID", "2=3|1"}}, kNoSession},
  };
  srv_->State().Log.Clear();
  {
    // Closed as the console's compaction closes it; the list keeps naming it.
    TLibraryGateClosure closure(srv_->Library()->Gate(), Path());
    ASSERT_TRUE(closure.Closed());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.op);
      const Reply r = Op("li", c.op, c.fields);
      EXPECT_FALSE(r.Empty);
      EXPECT_EQ(r["OPNAME"], c.op);
      EXPECT_EQ(r.Code(), c.code);
    }
    // Commands that only touch the list or the accounts still work.
    EXPECT_EQ(Op("li", "GETDEPARTLIST", {{"GETDEPARTLIST", "L.QLRY"}}).Code(), kDone);
  }
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{}) << "refusals are not errors";
  EXPECT_TRUE(LogHas(*srv_, "正在维护")) << "but they are recorded";
  // Open again: the same commands work, nothing was changed meanwhile.
  EXPECT_EQ(Op("li", "GETDBTREE", {{"GETDBTREE", "L.QLRY"}}).Code(), kDone);
  EXPECT_EQ(Op("li", "GETDBDOC", {{"GETDBDOC", "L.QLRY"}, {"TID", "2"}}).Code(), kDone);
}

// The console's compaction itself, while users keep sending requests: no
// request gets an empty answer, another command's answer, an error or a
// missing library, and the library's bytes come through whole.
TEST_F(CompactionWhileUsersWorkTest, RequestsDuringARealCompactionAreAnsweredAndNothingIsLost) {
  LoginId("li");
  for (int tid = 2; tid <= 8; ++tid)
    ASSERT_EQ(SaveBody("wang", tid, std::string(20000, static_cast<char>('a' + tid))).Code(), 20000);
  // Deleted nodes leave room for the compaction to give back.
  ASSERT_EQ(Op("wang", "DELETETITLE", {{"DELETETITLE", "L.QLRY"}, {"TITLEOPERT", platform::Base64Encode("8")}})
                .Code(),
            kDone);
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_->State().Log.Clear();

  auto& files = *Console().LibraryFilesPage();
  bool finished = false;
  files.OnFinished = [&] { finished = true; };
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0}, refused{0};
  std::vector<std::string> bad;
  std::mutex badMutex;
  std::thread user([&] {
    // The list names the library all the time: a list without it would
    // outlive a crash of the compaction.
    const char* ops[] = {"GETDBTREE", "GETDBDOC", "GETDBLIST"};
    for (int i = 0; !stop && i < 5000; ++i) {
      const std::string op = ops[i % 3];
      Reply r = op == "GETDBTREE"   ? Op("li", op, {{op, "L.QLRY"}})
                : op == "GETDBLIST" ? Op("li", op)
                                    : Op("li", op, {{op, "L.QLRY"}, {"TID", "3"}});
      ++requests;
      const int code = r.Code();
      const bool ok =
          !r.Empty && r["OPNAME"] == op &&
          (op == "GETDBLIST" ? code == kDone && r["GETDBLIST"].find("\"L.QLRY\"") != std::string::npos
                             : code == kDone ||
                                   (op == "GETDBTREE" ? code == kNoLibraryFile : code == kNoSession));
      if (code < 0) ++refused;
      if (!ok) {
        std::lock_guard<std::mutex> lock(badMutex);
        bad.push_back(op + " " + r["OPNAME"] + " " + std::to_string(code));
      }
      if (op == "GETDBDOC") Op("li", "CLOSEDB");  // so the compaction may start
    }
  });
  for (int run = 0; run < 3; ++run) {
    finished = false;
    dialogs_.files = {{QString::fromStdString(Path())}};
    files.ChooseLibrariesToCompact();
    files.Compact();
    ASSERT_TRUE(WaitFor([&] { return finished; }));
  }
  stop = true;
  user.join();
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad answers, first: " << (bad.empty() ? "" : bad.front());
  EXPECT_GT(requests.load(), 0);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
  for (int tid = 2; tid <= 7; ++tid)
    EXPECT_EQ(Body("wang", tid), std::string(20000, static_cast<char>('a' + tid))) << tid;
}

}  // namespace
}  // namespace server::testing
