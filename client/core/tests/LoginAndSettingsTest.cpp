// The login box's logic, the administrator and password requests, the
// heartbeat, versions, settings, history and address lists, library names.
#include <gtest/gtest.h>

#include <atomic>

#include "client/core/ClientSettings.h"
#include "client/core/Heartbeat.h"
#include "client/core/LoginFlow.h"
#include "client/core/Version.h"
#include "client/core/tests/ClientTestSupport.h"

namespace client::testing {
namespace {

// Builds a LOGIN reply with a fixed identity (department 3, user 42, type 2) and the department
// name and message Base64-encoded. Tests can then vary only the code, the offered version and the
// message text.
TServerReply LoginReply(int code, const std::string& newVersion = "",
                        const std::string& message = "") {
  return TServerReply::Make("LOGIN", code,
                            {{"DEPID", "3"},
                             {"UID", "42"},
                             {"USERTYPE", "2"},
                             {"UDEPNAME", platform::Base64Encode(G("研发部"))},
                             {"NEWVERSION", newVersion},
                             {"MESSAGE", platform::Base64Encode(message)}});
}

// ConfigScope gives each test its own configuration store. The fake link records every request
// sent and answers from its queue of replies. The fake prompter records each box it is asked to
// show, with its caption.
class LoginTest : public ::testing::Test {
 protected:
  ConfigScope config_;
  TFakeLink link_;
  TFakePrompter prompter_;
};

TEST_F(LoginTest, AcceptedLoginKeepsTheIdentityOfTheReply) {
  link_.Queue = {LoginReply(42, "", G("欢迎"))};
  TLoginFlow flow(link_, prompter_);
  EXPECT_EQ(flow.Login("wang", "pw", "10.0.0.1"), kLoginDone);
  const TSentRequest& r = link_.Sent.at(0);
  EXPECT_EQ(r.Op(), "LOGIN");
  EXPECT_EQ(r.Field("Password"), "pw");
  EXPECT_EQ(r.Host, "10.0.0.1");
  EXPECT_EQ(flow.Identity().UserID, "42");
  EXPECT_EQ(flow.Identity().UserType, "2");
  EXPECT_EQ(flow.Identity().DeptID, "3");
  EXPECT_EQ(flow.Identity().DeptName, G("研发部"));
  EXPECT_EQ(flow.Identity().SVRAddress, "10.0.0.1");
  // A non-empty MESSAGE is shown in a single 提示 box. The identity is also persisted under
  // CFGLOGININFO, where the department name stays in its Base64 form.
  EXPECT_EQ(prompter_.Captions(), "提示");
  EXPECT_EQ(prompter_.Asked[0].Text, G("欢迎"));
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "UserID", ""), "42");
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "DeptName", ""),
            platform::Base64Encode(G("研发部")));
}

TEST_F(LoginTest, ReplyTable) {
  struct Row {
    const char* name;
    TServerReply reply;
    int tag;
    std::string captions;
  };
  const Row rows[] = {
      {"no root", TServerReply::FromText("<A/>"), kLoginCancelled, ""},
      {"refused", LoginReply(-31), kLoginCancelled, "错误"},
      {"zero", LoginReply(0), kLoginCancelled, "错误"},
      {"same version", LoginReply(5, "1.0.0.0"), kLoginDone, ""},
      {"older version", LoginReply(5, "0.9.9.9"), kLoginDone, ""},
      {"whitespace message", LoginReply(5, "", " "), kLoginDone, "提示"},
      {"garbage version", LoginReply(5, "abc"), kLoginDone, ""},
  };
  for (const Row& row : rows) {
    TLoginFlow flow(link_, prompter_);
    flow.OwnVersion = {1, 0, 0, 0};
    // The fixture's link and prompter are shared across rows, so the asked boxes are cleared and
    // the queue is refilled with exactly one reply. Without this, Captions() would mix boxes from
    // earlier rows.
    prompter_.Asked.clear();
    link_.Queue = {row.reply};
    EXPECT_EQ(flow.Login("wang", "pw", "h"), row.tag) << row.name;
    EXPECT_EQ(prompter_.Captions(), row.captions) << row.name;
  }
}

TEST_F(LoginTest, ANewerVersionLogsOutAndStartsTheUpdaterFromTheProgramFolder) {
  TLoginFlow flow(link_, prompter_);
  flow.OwnVersion = {1, 2, 9, 0};
  flow.ProgramFolder = "/opt/quill/";
  std::string started;
  flow.StartUpdaterHook = [&](const AnsiString& folder) {
    started = UpdaterPath(folder);
    return true;
  };
  link_.Queue = {LoginReply(5, "1.2.10.0")};
  EXPECT_EQ(flow.Login("wang", "pw", "h"), kLoginCancelled);
  EXPECT_EQ(link_.Ops(), "LOGIN LOGOUT");
  EXPECT_EQ(link_.Sent[1].Field("USERID"), "42");
  EXPECT_EQ(started, "/opt/quill/Updrift");
  // The folder yields the same updater path with or without a trailing slash. The updater is
  // always given the /update switch.
  EXPECT_EQ(UpdaterArguments("/opt/quill"), (std::vector<std::string>{"/opt/quill/Updrift", "/update"}));
}

TEST_F(LoginTest, EmptyFieldsAndClosingTheBox) {
  TLoginFlow flow(link_, prompter_);
  // An empty user name is refused locally with an 错误 box, before anything reaches the link.
  EXPECT_EQ(flow.Login("", "pw", "h"), kLoginCancelled);
  EXPECT_EQ(link_.Ops(), "");
  EXPECT_EQ(prompter_.Captions(), "错误");
  // Closing the box puts an address not yet in the list at the front, so "b,c" plus "a" becomes
  // "a,b,c".
  foundation::WriteConfig("CFGLOGININFO", "SVRAddressList", "b,c");
  flow.CloseBox("wang", "a");
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "SVRAddressList", ""), "a,b,c");
  flow.CloseBox("wang", "c");  // an address in the list keeps its place
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "SVRAddressList", ""), "a,b,c");
  // Separately from the list, the last address used is stored on its own.
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "SVRAddress", ""), "c");
}

// The re-login's hook sees the typed fields before LOGIN and can hold it.
TEST_F(LoginTest, BeforeLoginRunsFirstAndCanHoldTheLogin) {
  // Returning false from the hook holds the login: no request is sent and the result is
  // kLoginCancelled.
  TLoginFlow flow(link_, prompter_);
  std::string seen;
  flow.BeforeLogin = [&](const AnsiString& user, const AnsiString& address) {
    seen = user + "@" + address;
    return false;
  };
  EXPECT_EQ(flow.Login("wang", "pw", "h"), kLoginCancelled);
  EXPECT_EQ(seen, "wang@h");
  EXPECT_EQ(link_.Ops(), "") << "held: nothing sent";
  seen.clear();
  // The empty user name is rejected before the hook runs, so the hook never sees it.
  flow.Login("", "pw", "h");
  EXPECT_EQ(seen, "") << "empty fields are refused before the hook";
}

// User and address match regardless of case and surrounding spaces. The user must still match in
// full, so wangx is not Wang. An identity with no UserID never matches.
TEST(SameLogin, SameUserAtTheSameServer) {
  TIdentity id;
  id.UserName = "Wang";
  id.UserID = "7";
  id.SVRAddress = "Host.example";
  const struct {
    const char* user;
    const char* address;
    bool same;
  } cases[] = {{"Wang", "Host.example", true},     {"wANG", "host.EXAMPLE", true},
               {"wang", " host.example ", true},   {"li", "Host.example", false},
               {"wang", "other.example", false},   {"wangx", "Host.example", false}};
  for (const auto& c : cases)
    EXPECT_EQ(SameLogin(id, c.user, c.address), c.same) << c.user << "@" << c.address;
  id.UserID.clear();
  EXPECT_FALSE(SameLogin(id, "Wang", "Host.example")) << "no session, nothing to meet";
}

TEST_F(LoginTest, AdministratorCheckAndPasswordChangeRules) {
  struct Row {
    const char* name;
    bool admin;
    TServerReply reply;
    bool ok;
    std::string captions;
  };
  // CheckAdminPassword accepts its reply op in any letter case when the code is positive, and
  // fails silently on a rootless reply. ChangePassword accepts only code 1, which shows 成功. Code 2
  // is an error even though it is positive.
  const Row rows[] = {
      {"admin ok lower-case op", true, TServerReply::Make("checkadminpsw", 2), true, ""},
      {"admin refused", true, TServerReply::Make("CHECKADMINPSW", -6), false, "错误"},
      {"admin other op", true, TServerReply::Make("LOGIN", 1), false, "错误"},
      {"admin no root", true, TServerReply::FromText("<A/>"), false, ""},
      {"change ok", false, TServerReply::Make("CHANGEPSW", 1), true, "成功"},
      {"change two", false, TServerReply::Make("CHANGEPSW", 2), false, "错误"},
      {"change refused", false, TServerReply::Make("CHANGEPSW", -35), false, "错误"},
  };
  for (const Row& row : rows) {
    prompter_.Asked.clear();
    // Each row's request is checked at index 0, so Sent is cleared per row.
    link_.Sent.clear();
    link_.Queue = {row.reply};
    const bool ok = row.admin ? CheckAdminPassword(link_, prompter_, "h", "admin", "p")
                              : ChangePassword(link_, prompter_, "h", "wang", "o", "n", "n");
    EXPECT_EQ(ok, row.ok) << row.name;
    EXPECT_EQ(prompter_.Captions(), row.captions) << row.name;
    EXPECT_EQ(link_.Sent.at(0).Op(), row.admin ? "CHECKADMINPSW" : "CHANGEPSW") << row.name;
  }
  // After the loop, Sent holds only the last row's request: the refused change. Its fields and its
  // error text are checked here.
  const TSentRequest& change = link_.Sent.at(0);
  EXPECT_EQ(change.Field("USEOLDPSW"), "o");
  EXPECT_EQ(change.Field("USENEWPSW"), "n");
  // The contact hint follows the code's text.
  EXPECT_NE(prompter_.Asked[0].Text.find(G("请与管理员联系")), std::string::npos);

  link_.Sent.clear();
  prompter_.Asked.clear();
  // These are refused before sending, each with one 错误 box: an empty administrator name, a new
  // password and confirmation that differ only in case (the comparison is case-sensitive), and an
  // empty old password.
  EXPECT_FALSE(CheckAdminPassword(link_, prompter_, "h", "", "p"));
  EXPECT_FALSE(ChangePassword(link_, prompter_, "h", "wang", "o", "Abc", "abc"));
  EXPECT_FALSE(ChangePassword(link_, prompter_, "h", "wang", "", "a", "a"));
  EXPECT_EQ(link_.Ops(), "");
  EXPECT_EQ(prompter_.Captions(), "错误|错误|错误");
}

TEST(Heartbeat, RepliesStatusAndMessages) {
  TFakeLink link;
  THeartbeat beat(link);
  std::vector<std::string> status, messages;
  beat.OnStatus = [&](const AnsiString& s) { status.push_back(s); };
  beat.OnMessage = [&](const AnsiString& m) { messages.push_back(m); };
  beat.SetTarget("wang", "10.0.0.1");
  // Three replies are queued, then none. A non-empty MESSAGE is reported, an empty MESSAGE is not,
  // and code 0 fails the beat, so its message is not reported either.
  link.Queue = {TServerReply::Make("WILL GO ON", 1, {{"MESSAGE", platform::Base64Encode(G("开会"))}}),
                TServerReply::Make("WILL GO ON", 1, {{"MESSAGE", ""}}),
                TServerReply::Make("will go on", 0, {{"MESSAGE", platform::Base64Encode("x")}})};
  EXPECT_TRUE(beat.Beat());
  EXPECT_TRUE(beat.Beat());
  EXPECT_FALSE(beat.Beat());
  EXPECT_FALSE(beat.Beat());  // no reply at all
  EXPECT_EQ(messages, (std::vector<std::string>{G("开会")}));
  // Four beats produce five status lines. The last is the text for losing contact with the server.
  ASSERT_EQ(status.size(), 5u);
  EXPECT_EQ(status.back(), G("无法与服务器通信！网络可能有问题或者服务器关闭。"));
  const TSentRequest& r = link.Sent.at(0);
  EXPECT_EQ(r.Op(), "MY HEART");
  EXPECT_EQ(r.Field("USERNAME"), "wang");
  // Heartbeats use their own port and never show error boxes.
  EXPECT_EQ(r.Port, TServerPort::Heartbeat);
  EXPECT_FALSE(r.ShowErrors);
  // Closing: nothing is sent any more.
  beat.SetClosing();
  link.Sent.clear();
  // After SetClosing, Beat returns false without touching the link.
  EXPECT_FALSE(beat.Beat());
  EXPECT_TRUE(link.Sent.empty());
}

// The ticks read the target while the GUI thread changes it (run under a
// thread sanitizer, a race would show here).
TEST(Heartbeat, TicksAndTargetChangesDoNotRace) {
  // The counting link flags any request whose user name or host arrives empty. Such a request
  // would mean the tick read the target halfway through an update.
  class CountingLink : public IServerLink {
   public:
    std::atomic<int> beats{0};
    TServerReply Exchange(const TRequestMessage& m, const AnsiString& host, TServerPort,
                          bool) override {
      if (m.Field("USERNAME").empty() || host.empty()) bad = true;
      ++beats;
      return TServerReply::Make("WILL GO ON", 1);
    }
    std::atomic<bool> bad{false};
  } link;
  THeartbeat beat(link);
  beat.SetTarget("a", "h1");
  beat.Start(1);
  // The loop ends once 20 beats have been counted, or after 2000 rounds of about 200 microseconds.
  // Each round swaps the target between two pairs of different lengths.
  for (int i = 0; i < 2000 && link.beats < 20; ++i) {
    beat.SetTarget(i % 2 ? "a" : "bb", i % 2 ? "h1" : "h22");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Closing comes before Stop, matching the rule that a closing heartbeat sends nothing.
  beat.SetClosing();
  beat.Stop();
  EXPECT_GE(link.beats.load(), 1);
  EXPECT_FALSE(link.bad);
}

TEST(Heartbeat, OnlyWebAndMailLinksOpen) {
  for (const char* ok : {"http://a.b/c", "HTTPS://x", " mailto:a@b"})
    EXPECT_TRUE(IsOpenableLink(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "http://", "ftp://x",
                         "/bin/sh", "smb://h/s", ""})
    EXPECT_FALSE(IsOpenableLink(no)) << no;
}

TEST(Version, FourPartsCompareAsNumbers) {
  // A version parses into up to four numeric parts. Fewer parts are allowed, so "1.3" is newer
  // than 1.2.10.0. Empty parts, more than four parts, or letters make it unparseable, and an
  // unparseable version is never newer.
  EXPECT_TRUE(IsNewerVersion("1.2.10.0", {1, 2, 9, 0}));
  EXPECT_FALSE(IsNewerVersion("1.2.9.0", {1, 2, 10, 0}));
  EXPECT_TRUE(IsNewerVersion("1.3", {1, 2, 10, 0}));
  EXPECT_FALSE(IsNewerVersion("1.2.10.0", {1, 2, 10, 0}));
  EXPECT_FALSE(IsNewerVersion("", {1, 0, 0, 0}));
  EXPECT_FALSE(IsNewerVersion("1..2", {1, 0, 0, 0}));
  EXPECT_FALSE(IsNewerVersion("1.2.3.4.5", {1, 0, 0, 0}));
  EXPECT_FALSE(IsNewerVersion("v2", {1, 0, 0, 0}));
  // The older digits-only form is compared with the own digits.
  EXPECT_TRUE(IsNewerVersion("1301", {1, 3, 0, 0}));
  // VersionDigits joins the parts, so {1,3,0,0} gives "1300". An offer of 1301 is newer than that;
  // 1300 is equal and therefore not newer.
  EXPECT_FALSE(IsNewerVersion("1300", {1, 3, 0, 0}));
  // Parsing trims surrounding spaces and line endings.
  EXPECT_EQ(VersionText(*ParseVersion(" 2.0.1.7\r\n")), "2.0.1.7");
  EXPECT_EQ(VersionDigits({1, 2, 10, 0}), "12100");
}

TEST(Settings, DefaultsAndValues) {
  ConfigScope config;
  // With an empty configuration every setting takes its default.
  TFormSettings s = LoadFormSettings();
  EXPECT_EQ(s.FormX, 10);
  EXPECT_EQ(s.FormWidth, 770);
  EXPECT_EQ(s.FormHeight, 500);
  EXPECT_TRUE(s.WordWrap);
  EXPECT_FALSE(s.AutoLocked);
  EXPECT_EQ(s.ShowHideHotKey, 16576);
  EXPECT_EQ(s.EditColor, -16777192);
  EXPECT_EQ(s.ImportFileType.substr(0, 12), "*.TXT;*.RTF;");
  const TServerPorts ports = LoadServerPorts();
  EXPECT_EQ(ports.Request, 5764);
  EXPECT_EQ(ports.Heartbeat, 5774);
  // Invalid values are stored to test how loading reacts. "0" turns WordWrap off. "x" leaves
  // AutoLocked false. "red" keeps the default colour. A negative Form_X is kept. Port 99999 falls
  // back to the default 5774. File types come back upper-cased.
  foundation::WriteConfig("CFGFORMSETING", "WordWrap", "0");
  foundation::WriteConfig("CFGFORMSETING", "AutoLocked", "x");
  foundation::WriteConfig("CFGFORMSETING", "ShowTree", "1");
  foundation::WriteConfig("CFGFORMSETING", "EditColor", "red");
  foundation::WriteConfig("CFGFORMSETING", "Form_X", "-20");
  foundation::WriteConfig("CFGFORMSETING", "RequestPort", "15764");
  foundation::WriteConfig("CFGFORMSETING", "HeartbeatPort", "99999");
  foundation::WriteConfig("CFGFORMSETING", "ImportFileType", "*.txt");
  s = LoadFormSettings();
  EXPECT_FALSE(s.WordWrap);
  EXPECT_FALSE(s.AutoLocked);
  EXPECT_TRUE(s.ShowTree);
  EXPECT_EQ(s.EditColor, -16777192);
  EXPECT_EQ(s.FormX, -20);
  EXPECT_EQ(s.ImportFileType, "*.TXT");
  EXPECT_EQ(LoadServerPorts().Request, 15764);
  EXPECT_EQ(LoadServerPorts().Heartbeat, 5774);
  s.FormWidth = 900;
  s.AutoLocked = true;
  // Saving writes booleans as "1", and the width is written back as its number.
  ASSERT_TRUE(SaveFormSettings(s));
  EXPECT_EQ(foundation::ReadConfig("CFGFORMSETING", "Form_Width", ""), "900");
  EXPECT_EQ(foundation::ReadConfig("CFGFORMSETING", "AutoLocked", ""), "1");
  EXPECT_EQ(UserTypeText("1"), G("高级用户"));
  // Any type code without its own text gets the undefined-user-type text.
  EXPECT_EQ(UserTypeText("9"), G("未定义用户类型"));
}

TEST(Settings, HistoryNewestFirstAndLibraryNames) {
  ConfigScope config;
  std::vector<AnsiString> h;
  // A new entry goes first. Adding an entry already present keeps it at its current position, so
  // the list ends as new, old.
  h = AddToHistory(h, "old.QLRY");
  h = AddToHistory(h, "new lib.QLRY");
  h = AddToHistory(h, "old.QLRY");  // kept in place, no duplicate
  ASSERT_TRUE(WriteHistoryList(h));
  EXPECT_EQ(foundation::ReadConfig("CFGLOGININFO", "HistoryList", ""),
            "\"new lib.QLRY\",old.QLRY");
  EXPECT_EQ(HistoryMenuItems(ReadHistoryList()),
            (std::vector<std::string>{"new lib.QLRY", "old.QLRY"}));

  struct Row {
    std::string typed;
    bool ok;
    std::string name;
  };
  // ".QLRY" is appended unless the name already ends with exactly ".QLRY"; the check is
  // case-sensitive, so "a.qlry" gains the suffix. Path separators, "..", blank names and tabs are
  // refused.
  const Row rows[] = {{"a", true, "a.QLRY"},          {"a.QLRY", true, "a.QLRY"},
                      {"a.qlry", true, "a.qlry.QLRY"}, {"a.QLRYx", true, "a.QLRYx"},
                      {G("库"), true, G("库") + ".QLRY"},
                      // GBK characters whose second byte is '\\' stay whole.
                      {G("昞"), true, G("昞") + ".QLRY"},
                      {"../a", false, ""},             {"a/b", false, ""},
                      {"a\\b", false, ""},             {"..", false, ""},
                      {"  ", false, ""},               {"a\tb", false, ""}};
  for (const Row& row : rows) {
    AnsiString name;
    EXPECT_EQ(NormalizeNewLibraryName(row.typed, name), row.ok) << row.typed;
    if (row.ok) {
      EXPECT_EQ(name, row.name) << row.typed;
    }
  }
}

}  // namespace
}  // namespace client::testing
