// The request and heartbeat receivers driven over loopback against the real
// QuillAPI.so of the program folder.
#include <thread>

#include "foundation/ClientTCPLink.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "quillapi/SettingsFile.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every command with its gate and what an online user gets without any
// library layer, extra files or list contents.
struct CommandCase {
  // The upper-case command name. Each round sends it lower-cased and still expects this spelling
  // back in OPNAME, so the dispatcher must fold case on lookup and answer with its own spelling.
  const char* op;
  // What Dispatcher().GateOf must return for the name. Online rows must refuse a sender who is not
  // logged in; None rows must answer that sender without the kNotOnline refusal.
  TGate gate;
  int code;  // RETURNVALUE for an online user; 0 with raw: not an XML reply
  // Defaults to false so most rows give only three values; GETDBLIST is the one row that sets it.
  bool raw = false;
};
// LOGIN has no row here. The loop needs wang already logged in, and LOGOUT's row is checked only
// against a stranger, because sending it for wang would end the session for every later row.
const CommandCase kCommands[] = {
    {"LOGOUT", TGate::None, 1},
    {"CHECKADMINPSW", TGate::None, kAdminRefused},
    {"CLOSEDB", TGate::None, 1},
    {"GETDBDOC", TGate::Online, kLibraryCommandUnavailable},
    {"GETDBADJUCT", TGate::Online, kLibraryCommandUnavailable},
    {"SETDBDOC", TGate::Online, kLibraryCommandUnavailable},
    {"SETDBADJUCT", TGate::Online, kLibraryCommandUnavailable},
    {"GETDBTREE", TGate::Online, kLibraryCommandUnavailable},
    {"SETNODEINFO", TGate::Online, kLibraryCommandUnavailable},
    {"ADDNEWTITLE", TGate::Online, kLibraryCommandUnavailable},
    {"DELETETITLE", TGate::Online, kLibraryCommandUnavailable},
    {"MOVETITLE", TGate::Online, kLibraryCommandUnavailable},
    {"SETATTRIBLISE", TGate::Online, kLibraryCommandUnavailable},
    {"BATCHMOVESORTID", TGate::Online, kLibraryCommandUnavailable},
    {"NEWDBCREATE", TGate::Online, kLibraryCommandUnavailable},
    {"GETDBLIST", TGate::Online, 1, true},
    {"GETDEPARTLIST", TGate::Online, kListEmpty},
    {"GETUSERLIST", TGate::Online, 1},
    {"CHANGEPSW", TGate::Online, quillapi::kEmptyPassword},
    {"GETNEWVERSION", TGate::None, kNoUpdateFile},
    {"GETSERVERICONS", TGate::None, kNoIconStrip},
};

TEST_F(ServerTest, CommandTableGatesAndAnswers) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  // This session, from the default address, is what makes the second Send of each round an online
  // user's request.
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(srv_->Dispatcher().GateOf(c.op), c.gate);
    // A stranger, lower-case command name.
    std::string lower = c.op;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
    // "nobody" is never added as a user, so an Online gate must send back a LOGIN reply with
    // kNotOnline. Only the gate is tested here, not the command's own answer.
    const Reply stranger = Send({{"OPNAME", lower}, {"USERNAME", "nobody"}});
    if (c.gate == TGate::Online) {
      EXPECT_EQ(stranger["OPNAME"], "LOGIN");
      EXPECT_EQ(stranger.Code(), kNotOnline);
    } else {
      EXPECT_NE(stranger.Code(), kNotOnline);
    }
    // Sending LOGOUT for wang here would end the session, and every later Online row would then
    // get kNotOnline. It runs once after the loop instead.
    if (std::string(c.op) == "LOGOUT") continue;  // ends the session: its own test
    const Reply r = Send({{"OPNAME", lower}, {"USERNAME", "wang"}});
    if (c.raw) {
      EXPECT_EQ(r["OPNAME"], c.op);
      EXPECT_EQ(r.Code(), c.code);
    } else {
      EXPECT_EQ(r["OPNAME"], c.op);
      EXPECT_EQ(r.Code(), c.code);
    }
  }
  EXPECT_EQ(Send({{"OPNAME", "LOGOUT"}, {"USERNAME", "wang"}}).Code(), 1);
  // The logout must also drop the record itself, not only answer 1.
  EXPECT_EQ(srv_->State().Users.Count(), 0u);
}

TEST_F(ServerTest, ThroughTheClientLink) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  foundation::TClientTCPLink link;
  int received = 0;
  // The reply reaches the test only through this callback. Counting the calls shows that one
  // SendRequest delivers exactly one parsed reply.
  link.OnReceive = [&](foundation::TXmlTrans* reply) {
    ++received;
    EXPECT_EQ(foundation::GetNodeValue(reply->FindField("OPNAME"), ""), "LOGIN");
    EXPECT_EQ(foundation::GetNodeValue(reply->FindField("RETURNVALUE"), ""), "1");
    return 1;
  };
  platform::TMemoryStream request;
  foundation::TXmlTrans doc;
  doc.SetField("OPNAME", "LOGIN");
  doc.SetField("USERNAME", "wang");
  doc.SetField("Password", "pw");
  // The request is sent as serialized XML bytes, the same bytes the client link would send over
  // the wire.
  doc.SaveToStream(&request);
  EXPECT_EQ(link.SendRequest(srv_->RequestPort(), "127.0.0.1", &request, false), 1);
  EXPECT_EQ(received, 1);
}

TEST_F(ServerTest, LoginAnswersAndRecords) {
  // This creates the department that the user below is put in. The reply is expected to carry
  // DEPID 1 and the department name "Sales".
  ASSERT_EQ(srv_->Api().Call(TAccountExport::DeptAdd, [] {
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    quillapi::SetRecordText(r.Name, "Sales");
    return r;
  }()).value_or(0), 1);
  ASSERT_EQ(AddUser("wang", "pw", 1, 1), 1);
  // Only the first line of ver.dat comes back as NEWVERSION. Here that is "2.1.0"; the notes line
  // is not sent.
  WriteFile(dir_ / "Update/ver.dat", "2.1.0\r\nnotes\r\n");
  const Reply r = Login("wang", "pw");
  // The order of the reply's fields is compared as well as their values.
  EXPECT_EQ(r.Order, (std::vector<std::string>{"OPNAME", "RETURNVALUE", "DEPID", "UID", "USERTYPE",
                                                "UDEPNAME", "NEWVERSION", "MESSAGE"}));
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(r["DEPID"], "1");
  EXPECT_EQ(r["USERTYPE"], "1");
  EXPECT_EQ(platform::Base64Decode(r["UDEPNAME"]), "Sales");
  EXPECT_EQ(r["NEWVERSION"], "2.1.0");
  // A second login under a name that differs only in case must be refused. The reply keeps OPNAME
  // LOGIN, and no second record is made (the count stays 1).
  EXPECT_EQ(Login("WANG", "pw").Code(), kAlreadyOnline) << "names fold ASCII case";
  EXPECT_EQ(Login("WANG", "pw")["OPNAME"], "LOGIN");
  EXPECT_EQ(srv_->State().Users.Count(), 1u);
}

TEST_F(ServerTest, EmptyVersionFileMeansNoNewVersion) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  WriteFile(dir_ / "Update/ver.dat", "");
  const Reply r = Login("wang", "pw");
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(r["NEWVERSION"], "");
  EXPECT_EQ(srv_->State().Users.Count(), 1u);
}

TEST_F(ServerTest, AdministratorMayNotLogIn) {
  const Reply r = Login("admin", kAdminPassword);
  EXPECT_EQ(r.Code(), kAdminMayNotLogin);
  // Even this refusal carries a USERTYPE field, here "0".
  EXPECT_EQ(r["USERTYPE"], "0");
  EXPECT_EQ(srv_->State().Users.Count(), 0u);
  // Delays() lists the throttle waits the server took. The right admin password adds none, even
  // though the login is refused.
  EXPECT_TRUE(Delays().empty()) << "a right password is not slowed down";
}

TEST_F(ServerTest, FailedPasswordChecksAreSlowedPerAddress) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  EXPECT_EQ(Login("wang", "bad").Code(), quillapi::kWrongPassword);
  EXPECT_EQ(Login("wang", "bad").Code(), quillapi::kWrongPassword);
  EXPECT_EQ(Send({{"OPNAME", "CHECKADMINPSW"}, {"USERNAME", "admin"}, {"Password", "x"}}).Code(),
            kAdminRefused);
  EXPECT_EQ(Login("wang", "bad", "127.0.0.2").Code(), quillapi::kWrongPassword);
  EXPECT_EQ(Delays(), (std::vector<milliseconds>{milliseconds(500), milliseconds(1000),
                                                 milliseconds(2000), milliseconds(500)}))
      << "grows for one address only";
  EXPECT_EQ(Send({{"OPNAME", "CHECKADMINPSW"}, {"USERNAME", "admin"}, {"Password", kAdminPassword}})
                .Code(),
            1);
  EXPECT_EQ(srv_->State().Throttle.NextDelay("127.0.0.1"), milliseconds(500)) << "reset by success";
  // Ten failures from a fresh address give 500, 1000, 2000, 4000, 8000 ms, and every later wait
  // stays at 8000.
  for (int i = 0; i < 10; ++i) Login("wang", "bad", "127.0.0.3");
  EXPECT_EQ(Delays().back(), milliseconds(8000)) << "capped";
}

TEST_F(ServerTest, DoubleLoginFromManyThreadsMakesOneRecord) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  constexpr int kThreads = 8;
  std::vector<int> codes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { codes[i] = Login(i % 2 ? "wang" : "Wang", "pw").Code(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kAlreadyOnline), kThreads - 1);
  EXPECT_EQ(srv_->State().Users.Count(), 1u);
}

TEST_F(ServerTest, SweepDropsUsersIdleFourWholeMinutes) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(AddUser("li", "pw"), 1);
  std::vector<std::string> left;
  // The callback captures the local vector, so it is cleared before the test ends.
  srv_->State().OnUserLeaving = [&](TUserLoginInfo& r) { left.push_back(r.UserName); };
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  ASSERT_EQ(Login("li", "pw").Code(), 1);
  Advance(seconds(60));
  ASSERT_EQ(Beat("li").Code(), 1);  // li's clock starts again
  // The test clock now stands at 239 s since both logins; li's heartbeat came at 60 s.
  Advance(seconds(179));            // wang idle 3:59
  srv_->SweepOnlineUsers();
  EXPECT_EQ(srv_->State().Users.Count(), 2u);
  // At 240 s wang has been idle exactly four minutes and is dropped, so the limit counts 4:00
  // itself as too long. li, idle 180 s, stays.
  Advance(seconds(1));  // wang idle 4:00, li 3:00
  srv_->SweepOnlineUsers();
  EXPECT_EQ(left, std::vector<std::string>{"wang"});
  EXPECT_FALSE(srv_->State().Users.IsNameOnline("wang"));
  EXPECT_TRUE(srv_->State().Users.IsNameOnline("li"));
  const auto lines = srv_->State().Log.Lines();
  // Log lines are stored in the ANSI code page, so they are converted before the UTF-8 literal is
  // searched for.
  EXPECT_NE(platform::AnsiToUtf8(lines.back()).find("清理失效用户“wang”。"), std::string::npos);
  srv_->State().OnUserLeaving = nullptr;
}

TEST_F(ServerTest, AnotherAddressCannotActAsAnOnlineUser) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  const std::string other = "127.0.0.2";
  // A session belongs to a name and an address together. The same name from another address is
  // treated as not online.
  const Reply r = Send({{"OPNAME", "GETUSERLIST"}, {"USERNAME", "wang"}}, other);
  EXPECT_EQ(r["OPNAME"], "LOGIN");
  EXPECT_EQ(r.Code(), kNotOnline);
  // A heartbeat for the name from the wrong address gets no reply at all.
  EXPECT_TRUE(Beat("wang", other).Empty);
  EXPECT_EQ(Send({{"OPNAME", "CLOSEDB"}, {"USERNAME", "wang"}}, other).Code(), 1);
  EXPECT_EQ(Send({{"OPNAME", "LOGOUT"}, {"USERNAME", "wang"}}, other)["OPNAME"], "LOGOUT");
  EXPECT_TRUE(srv_->State().Users.IsOnline("wang", "127.0.0.1")) << "still online";
  EXPECT_EQ(Login("wang", "pw", other).Code(), kAlreadyOnline);
  EXPECT_EQ(Send({{"OPNAME", "GETUSERLIST"}, {"USERNAME", "wang"}}).Code(), 1);
}

TEST_F(ServerTest, HeartbeatHandsOutTheOnlineMessageOnce) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  // The message is stored as given, already in Base64, and passed on unchanged.
  srv_->State().Users.SetOnlineMessage("bWVldGluZw==");
  const Reply first = Beat("wang");
  EXPECT_EQ(first["OPNAME"], "WILL GO ON");
  EXPECT_EQ(first.Code(), 1);
  EXPECT_EQ(first["MESSAGE"], "bWVldGluZw==");
  // Only the first heartbeat after the message is set receives it; later ones get an empty
  // MESSAGE.
  EXPECT_EQ(Beat("wang")["MESSAGE"], "");
  EXPECT_TRUE(Beat("nobody").Empty);
  // The heartbeat port answers only its own operation. A LOGIN sent there as raw framed bytes gets
  // no reply.
  const auto wrongOp =
      RawExchange(srv_->HeartbeatPort(), Frame(Envelope(Message({{"OPNAME", "LOGIN"}}))));
  EXPECT_TRUE(Parse(wrongOp).Empty);
}

TEST_F(ServerTest, RefusalsAreLoggedOnceInABoundedList) {
  const auto before = srv_->State().Log.Lines().size();
  Send({{"OPNAME", "GETDBTREE"}, {"USERNAME", "ghost"}});
  const auto lines = srv_->State().Log.Lines();
  // One refused request from an unknown user adds exactly one log line.
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(platform::AnsiToUtf8(lines.back()).find("用户“ghost”进行功能操作"), std::string::npos);

  TServerLog log(3);
  // With room for 3 lines, adding "0" to "4" keeps "2", "3" and "4". Two lines are dropped, and
  // each kept line has four spaces between the stamp and the text.
  for (int i = 0; i < 5; ++i) log.Add(std::to_string(i));
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_NE(log.Lines().front().find("    2"), std::string::npos);
  EXPECT_EQ(log.DroppedCount(), 2u);
  std::uint64_t seen = 0;
  // LinesAfter advances seen. The first call returns all 3 kept lines; after one more Add it
  // returns only the new line.
  EXPECT_EQ(log.LinesAfter(seen).size(), 3u);
  log.Add("5");
  EXPECT_EQ(log.LinesAfter(seen).size(), 1u);
}

// A refused request's line quotes at most kLogNameMaxBytes of its name, and
// no line keeps more than kLogTextMaxBytes of text: the log is bounded in
// bytes, not only in lines. Cuts fall between whole characters.
TEST_F(ServerTest, LogLinesAreBoundedInBytes) {
  const std::string huge(1 << 20, 'n');
  Send({{"OPNAME", "GETDBTREE"}, {"USERNAME", huge}});
  const std::string line = srv_->State().Log.Lines().back();
  // The name is cut to kLogNameMaxBytes in total: kLogNameMaxBytes - 3 letters plus "...".
  EXPECT_NE(line.find(std::string(kLogNameMaxBytes - 3, 'n') + "..."), std::string::npos);
  EXPECT_EQ(line.find(std::string(kLogNameMaxBytes - 2, 'n')), std::string::npos);
  EXPECT_LT(line.size(), 200u);

  TServerLog log;
  // A fixed 5-byte stamp makes the length exact: 5 for the stamp, 4 for the spaces, then the text
  // cut to kLogTextMaxBytes.
  log.SetClock([] { return std::string("stamp"); });
  log.Add(std::string(8 << 20, 'x'));
  EXPECT_EQ(log.Lines().back().size(), 5u + 4u + kLogTextMaxBytes);
  struct TCase {
    std::string Text;
    std::size_t Max;
    std::string Cut;
  };
  const std::string wide = "\xD6\xD0";  // one two-byte character
  const TCase cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleven ..."},
      {"a" + wide + wide, 4, "a..."},  // never half a character
      {wide + wide + wide, 6, wide + wide + wide},
      {wide + wide + wide + "x", 6, wide + "..."},
  };
  // Worked cases: "eleven char" is 11 bytes against a limit of 10, so 7 bytes plus "..." remain.
  // "a" plus two 2-byte characters is 5 bytes against 4, which leaves 1 byte before "...", so only
  // "a" is kept. Three wide characters are 6 bytes and fit exactly. One more byte leaves 3 bytes,
  // and a second wide character would split, so only one is kept.
  for (const TCase& c : cases) EXPECT_EQ(LogCut(c.Text, c.Max), c.Cut) << c.Text;
}

TEST_F(ServerTest, FilesAndListsOfTheProgramFolder) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  WriteFile(dir_ / "Update/update.dat", "setup bytes");
  Reply r = Send({{"OPNAME", "GETNEWVERSION"}});
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(platform::Base64Decode(r["BINARYSTREAM"]), "setup bytes");

  WriteFile(dir_ / "icons/icons.bmp", "BMicons");
  r = Send({{"OPNAME", "GETSERVERICONS"}});
  EXPECT_EQ(r.Code(), 1);
  // The icon strip is Base64-encoded twice. The decoded envelope starts with a ten-digit length,
  // which matches the 7 bytes of the file written.
  const std::string envelope = platform::Base64Decode(platform::Base64Decode(r["BINARYSTREAM"]));
  EXPECT_EQ(envelope.substr(0, 10), "0000000007");

  r = Send({{"OPNAME", "GETUSERLIST"}, {"USERNAME", "wang"}});
  EXPECT_EQ(r.Order, (std::vector<std::string>{"OPNAME", "GETUSERLIST", "RETURNVALUE"}));
  // The list holds one line per user, joined by newlines, with admin first.
  EXPECT_EQ(platform::Base64Decode(r["GETUSERLIST"]), "1:0:0:admin\n2:2:0:wang");
  // Cached until the reload message.
  ASSERT_EQ(AddUser("li", "pw"), 1);
  r = Send({{"OPNAME", "GETUSERLIST"}, {"USERNAME", "wang"}});
  // li is missing from this list: the answer comes from the cached list until the reload message
  // at 292.
  EXPECT_EQ(platform::Base64Decode(r["GETUSERLIST"]), "1:0:0:admin\n2:2:0:wang");
  platform::SendCopyData(srv_->Hub(), 0, COPYDATA_RELOAD_USERS, "", 0);
  r = Send({{"OPNAME", "GETUSERLIST"}, {"USERNAME", "wang"}});
  EXPECT_EQ(platform::Base64Decode(r["GETUSERLIST"]), "1:0:0:admin\n2:2:0:wang\n3:2:0:li");

  // With both passwords given, CHANGEPSW succeeds. The table row, which sent neither, got
  // kEmptyPassword.
  EXPECT_EQ(Send({{"OPNAME", "CHANGEPSW"}, {"USERNAME", "wang"}, {"USEOLDPSW", "pw"},
                  {"USENEWPSW", "new"}})
                .Code(),
            1);
}

TEST_F(ServerTest, LibraryListNamesOnlyLibraryFilesOfTheFolder) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  WriteFile(dir_ / "QLRY/b.qlry", "x");
  WriteFile(dir_ / "QLRY/a.QLRY", "x");
  WriteFile(dir_ / "QLRY/notes.txt", "x");
  WriteFile(dir_ / "QLRY/sub.QLRY/inner.QLRY", "x");
  WriteFile(dir_ / "outside.QLRY", "x");
  // The start writes the list from the folder.
  srv_.reset();
  StartServer(kModule);
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  const Reply r = Send({{"OPNAME", "GETDBLIST"}, {"USERNAME", "wang"}});
  EXPECT_EQ(r.Code(), 1);
  // Only files directly in the QLRY folder whose extension is QLRY in any case are listed. They
  // are sorted, quoted and comma-separated, so notes.txt, the sub.QLRY folder, the file inside it
  // and outside.QLRY are all left out.
  EXPECT_EQ(r["GETDBLIST"], "\"a.QLRY\",\"b.qlry\"");
  EXPECT_NE(r.Raw.find("<![CDATA["), std::string::npos);
  // RebuildLibraryList leaves out the name it is given, so the next list holds only b.qlry.
  EXPECT_TRUE(srv_->State().RebuildLibraryList("a.QLRY"));
  EXPECT_EQ(Send({{"OPNAME", "GETDBLIST"}, {"USERNAME", "wang"}})["GETDBLIST"], "\"b.qlry\"");
}

TEST_F(ServerTest, MessageHub) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(Login("wang", "pw").Code(), 1);
  srv_->State().Users.Modify("wang", "127.0.0.1", [](TUserLoginInfo& i) { i.OpenedDBName = "A.QLRY"; });
  const auto isOpen = [&](const char* name) {
    return platform::SendMessage(srv_->Hub(), WM_IS_LIBRARY_OPEN,
                                 reinterpret_cast<platform::WPARAM>(name), 0);
  };
  EXPECT_EQ(isOpen("A.QLRY"), 1);
  // The lookup compares names with case: "a.qlry" does not match the open "A.QLRY". An empty name
  // matches nothing.
  EXPECT_EQ(isOpen("a.qlry"), 0);
  EXPECT_EQ(isOpen(""), 0);

  const std::string line = platform::Utf8ToAnsi("一行");
  // The length passed includes the terminating NUL of the line.
  platform::SendCopyData(srv_->Hub(), 0, COPYDATA_LOG_LINE, line.c_str(), line.size() + 1);
  EXPECT_NE(srv_->State().Log.Lines().back().find("    " + line), std::string::npos);

  // "0" stops the server and "1" starts it again. The online records must survive both steps.
  platform::SendCopyData(srv_->Hub(), 0, COPYDATA_RUN_STOP, "0", 1);
  EXPECT_FALSE(srv_->Running());
  platform::SendCopyData(srv_->Hub(), 0, COPYDATA_RUN_STOP, "1", 1);
  EXPECT_TRUE(srv_->Running());
  EXPECT_TRUE(srv_->State().Users.IsNameOnline("wang")) << "records survive Stop";

  ASSERT_TRUE(foundation::WriteConfig(foundation::CFGFORMSETING, "QLRY_PATH", dir_ / "moved"));
  platform::SendMessage(srv_->Hub(), WM_RELOAD_LIBRARY_PATH, 0, 0);
  // The reloaded folder path comes back with a trailing slash added.
  EXPECT_EQ(srv_->State().LibraryFolder(), dir_ / "moved/");

  ASSERT_TRUE(foundation::WriteConfig(foundation::CFGFORMSETING, "LoginMsg", "aGVsbG8="));
  // The stored value is Base64; LoginMessage() returns it decoded.
  platform::SendCopyData(srv_->Hub(), 0, COPYDATA_RELOAD_MESSAGES, "", 0);
  EXPECT_EQ(srv_->State().LoginMessage(), "hello");

  platform::SendMessage(srv_->Hub(), WM_TERMINATE_APP, 0, 0);
  EXPECT_TRUE(srv_->Terminated());
}

TEST_F(ServerTest, WithoutTheModule) {
  srv_.reset();
  // No module exists at this path. LOGIN and LOGOUT get no reply, CHECKADMINPSW is still refused,
  // and no password wait is recorded.
  StartServer(dir_ / "none/QuillAPI.so");
  EXPECT_TRUE(Login("wang", "pw").Empty);
  EXPECT_TRUE(Send({{"OPNAME", "LOGOUT"}, {"USERNAME", "wang"}}).Empty);
  EXPECT_EQ(Send({{"OPNAME", "CHECKADMINPSW"}, {"USERNAME", "admin"}}).Code(), kAdminRefused);
  EXPECT_TRUE(Delays().empty());
}

// Refusals from ever new addresses: wrong passwords and logouts that end
// no session are counted as every refusal, past a few addresses together;
// a logout that ended no session is logged as such, and answered as the
// protocol answers it.
TEST_F(ServerTest, RefusedLoginsAndLogoutsFromManyAddressesAreCountedAndSaidAsTheyWere) {
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(AddUser("li", "pw"), 1);
  ASSERT_EQ(Login("li", "pw").Code(), 1);
  const auto said = [&](const std::string& part) {
    std::vector<std::string> found;
    for (const auto& l : srv_->State().Log.Lines()) {
      const std::string u = platform::AnsiToUtf8(l);
      if (u.find(part) != std::string::npos) found.push_back(u);
    }
    return found;
  };
  constexpr int kAddresses = 40;
  for (int k = 0; k < kAddresses; ++k) {
    const std::string from = "127.0.1." + std::to_string(k + 1);
    // Each address is new, so each failed login waits its first 500 ms. That makes 40 waits in
    // all, as checked below.
    EXPECT_EQ(Login("wang", "bad", from).Code(), quillapi::kWrongPassword);
    // wang is not online; li is, from elsewhere.
    for (const char* name : {"wang", "li"})
      EXPECT_EQ(Send({{"OPNAME", "LOGOUT"}, {"USERNAME", name}}, from).Code(), 1) << name;
  }
  EXPECT_TRUE(srv_->State().Users.IsOnline("li", "127.0.0.1"));
  EXPECT_EQ(Delays().size(), static_cast<std::size_t>(kAddresses)) << "the password delay stays";
  // Each kind of refusal gets its own line for only the first kSourcesSaidMax addresses.
  EXPECT_EQ(said("“wang”登录系统").size(), kSourcesSaidMax);
  EXPECT_EQ(said("退出请求没有结束任何会话").size(), kSourcesSaidMax);
  EXPECT_TRUE(said("退出系统").empty()) << "no logout is said that did not happen";

  // SayAllRepeats writes one summary line per kind for the remaining sources. The login summary
  // counts one record per source, and the logout summary counts two per source, one for each
  // logout.
  srv_->State().Log.SayAllRepeats();
  // The addresses past the first few, each with one refused login and two
  // logouts (one source, one kind: the second is the source's own count).
  const std::string others = std::to_string(kAddresses - kSourcesSaidMax);
  EXPECT_EQ(said("个来源的同类记录还有").size(), 2u);
  EXPECT_EQ(said("来自" + others + "个来源的同类记录还有" + others + "条").size(), 1u);
  EXPECT_EQ(said("来自" + others + "个来源的同类记录还有" +
                 std::to_string(2 * (kAddresses - kSourcesSaidMax)) + "条")
                .size(),
            1u);

  // From li's own address the logout ends the session and is said each time.
  ASSERT_EQ(Send({{"OPNAME", "LOGOUT"}, {"USERNAME", "li"}}).Code(), 1);
  // The logout from li's own address removes the record and is logged once.
  EXPECT_FALSE(srv_->State().Users.IsNameOnline("li"));
  EXPECT_EQ(said("用户“li”退出系统").size(), 1u);
}

}  // namespace
}  // namespace server::testing

namespace server::testing {
namespace {

TEST_F(ServerTest, LanguageFileHoldsEveryAnsweredCode) {
  ASSERT_TRUE(foundation::WriteConfig(
      foundation::CFGFORMSETING, "language",
      std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml"));
  const int codes[] = {0, 1, -6, -16, -17, -18, -19, -20, -21, -22, -23, -25, -26, -27, -28, -30,
                       -31, -33, -34, -35, -36, -37, -39, kLibraryCommandUnavailable, kBaseChanged,
                       kServerBusy};
  for (int code : codes) EXPECT_FALSE(foundation::GetErrorText(code).empty()) << code;
  for (int code = quillapi::kLibraryDamaged; code <= quillapi::kSettingsUnreadable; ++code)
    EXPECT_FALSE(foundation::GetErrorText(code).empty()) << code;
  // The language file must give a text for every code the server answers, including every code in
  // the library's own range.
  EXPECT_EQ(platform::AnsiToUtf8(foundation::GetErrorText(-31)), "该用户已经登录。");
  // What the client says to a request the server had no room for.
  EXPECT_EQ(platform::AnsiToUtf8(foundation::GetErrorText(kServerBusy)), "服务器忙，请稍后再试。");
}

// One damaged password hash in dbsetting.cfg (costs beyond what the library
// writes) refuses that account alone; the log says why.
TEST_F(ServerTest, ADamagedPasswordHashRefusesOnlyItsAccountAndIsLogged) {
  ASSERT_TRUE(foundation::WriteConfig(
      foundation::CFGFORMSETING, "language",
      std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml"));
  ASSERT_EQ(AddUser("wang", "pw"), 1);
  ASSERT_EQ(AddUser("li", "pw"), 1);
  const std::string path = dir_ / "dbsetting.cfg";
  quillapi::TSettings settings;
  ASSERT_TRUE(quillapi::ParseSettings(platform::testing::ReadFile(path), settings));
  std::string& hash = settings.FindUser("li")->passwordHash;
  const std::size_t m = hash.find("m="), comma = hash.find(',', m);
  // The cost digits after "m=", up to the next comma, are replaced with 4194304, which makes only
  // li's stored hash unusable.
  hash.replace(m + 2, comma - m - 2, "4194304");
  WriteFile(path, quillapi::FormatSettings(settings));
  EXPECT_EQ(Login("li", "pw").Code(), quillapi::kDamagedAccount);
  const std::string line = platform::AnsiToUtf8(srv_->State().Log.Lines().back());
  EXPECT_NE(line.find("用户“li”登录系统，该用户的密码记录已损坏"), std::string::npos) << line;
  EXPECT_EQ(Login("wang", "pw").Code(), 1);
  // wang's login still succeeds, and li's refusal leaves no record behind.
  EXPECT_EQ(srv_->State().Users.Count(), 1u);
}

}  // namespace
}  // namespace server::testing
