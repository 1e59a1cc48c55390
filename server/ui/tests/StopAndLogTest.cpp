// QuillSvr itself stopped with SIGTERM right after requests that logged, and
// flooded with one user's refusals, in its headless and its window mode: the
// stop ends whatever was logged just before it, and every line of the
// requests answered before it is in the output (the log list) and in the
// error log; one user's flood adds a bounded number of lines, said once and
// then as a count, beside another user's own lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/QuillAPI.h"
#include "server/core/QuillAPIBinding.h"
#include "server/core/RequestDispatcher.h"
#include "server/core/ServerLog.h"
#include "server/core/tests/ServerTestSupport.h"
#include "server/ui/tests/LoopbackConfig.h"
#include "server/ui/tests/LoopbackPort.h"
#include "server/ui/tests/ServerProgram.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using server::testing::ClientExchange;
using server::testing::Fields;
using server::testing::Reply;

// Watchdogs only: a start, a stop or a reply that takes longer has failed.
constexpr int kWaitMs = 60000;
const char* const kPassword = "pw";
const std::string kNotice = "发生错误，请查看日志联系管理员。";

// The lines of a text that hold `part`.
int LinesWith(const std::string& text, const std::string& part) {
  int n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    n += text.substr(at, end - at).find(part) != std::string::npos;
    at = end + 1;
  }
  return n;
}

class QuillSvrStopAndLogTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server::testing::TServerProgram made;
    ASSERT_TRUE(server::testing::MakeServerProgram(dir_.path(), "Stop adm1n", {"wang", "li"},
                                                   kPassword, made));
    program_ = made.Program;
    folder_ = made.Folder;
    request_ = made.RequestPort;
    heartbeat_ = made.HeartbeatPort;
  }

  void TearDown() override {
    if (server_.state() != QProcess::NotRunning) {
      server_.kill();
      server_.waitForFinished(kWaitMs);
    }
    if (HasFailure()) std::cerr << "---- output\n" << Output() << "\n---- errors\n" << ReadFile(err_) << "\n";
    ::unsetenv(quillapi::kAdminPasswordVariable);
  }

  // Starts QuillSvr (headless, or with its window on the offscreen
  // platform) and waits until it listens.
  ::testing::AssertionResult Start() {
    out_ = dir_ / "out.txt";
    err_ = dir_ / "err.txt";
    QProcessEnvironment env = server::testing::IsolatedServerEnvironment(dir_.path());
    QStringList arguments;
    if (GetParam())
      env.insert("QT_QPA_PLATFORM", "offscreen");
    else
      arguments << "--headless";
    server_.setProcessEnvironment(env);
    server_.setWorkingDirectory(QString::fromStdString(dir_.path()));
    // Into a file, as a service manager keeps it.
    server_.setStandardOutputFile(QString::fromStdString(out_));
    server_.setStandardErrorFile(QString::fromStdString(err_));
    server_.start(QString::fromStdString(program_ + "QuillSvr"), arguments);
    if (!server_.waitForStarted(kWaitMs)) return ::testing::AssertionFailure() << "not started";
    const std::string ready = "requests on port " + std::to_string(request_);
    // The output file is looked at until it says so or the server ends.
    while (Output().find(ready) == std::string::npos)
      if (server_.waitForFinished(20))
        return ::testing::AssertionFailure() << "ended with " << server_.exitCode();
    return ::testing::AssertionSuccess();
  }

  // SIGTERM at once, and the end waited for.
  ::testing::AssertionResult Stop() {
    server_.terminate();
    if (!server_.waitForFinished(kWaitMs))
      return ::testing::AssertionFailure() << "still running " << kWaitMs << " ms after SIGTERM";
    if (server_.exitStatus() != QProcess::NormalExit || server_.exitCode() != 0)
      return ::testing::AssertionFailure() << "ended with " << server_.exitCode();
    return ::testing::AssertionSuccess();
  }

  std::string Output() const { return ReadFile(out_); }

  // Every error log file of the server, one after another.
  std::string ErrorLog() const {
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "home"))
      if (e.path().extension() == ".log") text += ReadFile(e.path().string());
    return text;
  }

  Reply Op(const std::string& user, const std::string& op, const Fields& more = {}) {
    Fields f{{"OPNAME", op}, {"USERNAME", user}};
    f.insert(f.end(), more.begin(), more.end());
    return ClientExchange(request_, f);
  }

  TempDir dir_;
  std::string program_, folder_, out_, err_;
  int request_ = 0, heartbeat_ = 0;
  QProcess server_;
};

// Requests that each log a fault of the server (library files that are no
// library), answered just before the stop: the stop ends, and each fault's
// line and the administrator's notice are in the output, each entry in the
// error log. The same fault met again and again within the minute is said
// once and then as a count, at the stop at the latest.
TEST_P(QuillSvrStopAndLogTest, AStopRightAfterLoggedFaultsEndsAndKeepsEveryLine) {
  ASSERT_TRUE(Start());
  ASSERT_GT(Op("wang", "LOGIN", {{"Password", kPassword}}).Code(), 0);
  constexpr int kFaults = 10;
  const auto broken = [](int i) { return "Broken" + std::to_string(i) + ".QLRY"; };
  for (int i = 0; i < kFaults; ++i) {
    platform::testing::WriteFile(folder_ + broken(i), std::string(4096, 'x'));
    ASSERT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", broken(i)}}).Code(), server::kHandlerFailed);
  }
  constexpr int kAgain = 100;
  for (int i = 0; i < kAgain; ++i)
    ASSERT_EQ(Op("wang", "GETDBTREE", {{"GETDBTREE", broken(0)}}).Code(), server::kHandlerFailed);
  ASSERT_TRUE(Stop());
  const std::string out = Output();
  // Each fault's own line, and the count of the one met again.
  EXPECT_EQ(LinesWith(out, "发生错误，操作类型：GETDBTREE"), kFaults + 1) << out;
  EXPECT_EQ(LinesWith(out, "同类记录又有" + std::to_string(kAgain) + "条"), 1) << out;
  EXPECT_EQ(LinesWith(out, kNotice), kFaults) << out;
  const std::string log = platform::AnsiToUtf8(ErrorLog());
  EXPECT_EQ(LinesWith(log, "发生错误，操作类型：GETDBTREE"), kFaults) << log;
}

// One user's refused BATCHMOVESORTID entries, many times over, and another
// user's, until the stop: each user's refusal is said once, then counted;
// none is a fault of the server (no notice, nothing in the error log).
TEST_P(QuillSvrStopAndLogTest, AFloodOfOneUsersRefusalsIsSaidOnceThenCounted) {
  ASSERT_TRUE(Start());
  for (const char* user : {"wang", "li"})
    ASSERT_GT(Op(user, "LOGIN", {{"Password", kPassword}}).Code(), 0);
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Flood.QLRY"}}).Code(), server::kDone);
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), server::kDone);
  // A node nobody made: the entry is refused, the rest of the batch goes on.
  const Fields batch = {{"DBNAME", "Flood.QLRY"}, {"BATCHMOVESORTID", "999=1|1"}};
  constexpr int kWangs = 300, kLis = 3;
  for (int i = 0; i < kWangs; ++i) {
    const Reply r = Op("wang", "BATCHMOVESORTID", batch);
    ASSERT_EQ(r.Code(), server::kNodeNotFound) << r.Raw;
    ASSERT_EQ(r["BATCHMOVESORTID"], "999=1|1");
  }
  for (int i = 0; i < kLis; ++i)
    ASSERT_EQ(Op("li", "BATCHMOVESORTID", batch).Code(), server::kNodeNotFound);
  ASSERT_TRUE(Stop());

  const std::string out = Output();
  const auto refusals = [](const char* user) {
    return std::string("用户“") + user + "”的操作BATCHMOVESORTID在数据库“Flood.QLRY”中有1项没有执行";
  };
  EXPECT_EQ(LinesWith(out, refusals("wang")), 2) << out;
  EXPECT_EQ(LinesWith(out, "同类记录又有" + std::to_string(kWangs - 1) + "条"), 1) << out;
  EXPECT_EQ(LinesWith(out, refusals("li")), 2) << out;
  EXPECT_EQ(LinesWith(out, "同类记录又有" + std::to_string(kLis - 1) + "条"), 1) << out;
  // Bounded: a few lines of the start, the logins and the stop besides.
  EXPECT_LT(LinesWith(out, "\n") + 1, 40) << out;
  EXPECT_EQ(LinesWith(out, kNotice), 0) << out;
  EXPECT_EQ(LinesWith(platform::AnsiToUtf8(ErrorLog()), "BatchMoveNodes"), 0);
}

// A sender that takes a new address of the loopback range for each request:
// refused logins (a wrong password), logouts of a user who is online from
// elsewhere and requests of a user who is not online. Past a few addresses
// their lines are counted together, so the output holds a few lines of each
// kind a minute however many addresses there are; a logout that ended no
// session is not said as one that did.
TEST_P(QuillSvrStopAndLogTest, RefusalsFromManyAddressesAddAFewLinesOfEachKind) {
  ASSERT_TRUE(Start());
  ASSERT_GT(Op("li", "LOGIN", {{"Password", kPassword}}).Code(), 0);
  using server::testing::Envelope;
  using server::testing::Frame;
  using server::testing::Message;
  const auto started = std::chrono::steady_clock::now();
  constexpr int kAddresses = 96, kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = t; k < kAddresses; k += kThreads) {
        const std::string from =
            "127.1." + std::to_string(k / 200) + "." + std::to_string(k % 200 + 1);
        const auto send = [&](const Fields& fields) {
          return server::testing::Parse(
              server::testing::RawExchange(request_, Frame(Envelope(Message(fields))), from));
        };
        if (send({{"OPNAME", "LOGIN"}, {"USERNAME", "wang"}, {"Password", "wrong"}}).Code() > 0)
          ++failures;
        // Answered as the protocol has it, whatever the session.
        if (send({{"OPNAME", "LOGOUT"}, {"USERNAME", "li"}}).Code() != 1) ++failures;
        if (send({{"OPNAME", "GETDBLIST"}, {"USERNAME", "wang"}}).Code() > 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // li's session stayed: only li's own address ends it.
  EXPECT_EQ(Op("li", "CLOSEDB").Code(), server::kDone);
  ASSERT_TRUE(Stop());
  // Each kind's minute says at most a few sources' lines, their counts and
  // one line of the others; the sending may have spanned minutes.
  const int minutes = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()) +
                      1;
  const int perKind = minutes * (2 * static_cast<int>(server::kSourcesSaidMax) + 1);
  const std::string out = Output();
  EXPECT_LE(LinesWith(out, "用户“wang”登录系统"), perKind) << out;
  EXPECT_LE(LinesWith(out, "退出请求没有结束任何会话"), perKind) << out;
  EXPECT_LE(LinesWith(out, "用户“wang”进行功能操作"), perKind) << out;
  EXPECT_GE(LinesWith(out, "个来源的同类记录还有"), 3) << out;
  EXPECT_EQ(LinesWith(out, "用户“li”退出系统"), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Modes, QuillSvrStopAndLogTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Window" : "Headless");
                         });

}  // namespace
