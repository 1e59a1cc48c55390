// QuillSvr itself, started as a person starts it (without a display): a
// server that cannot start ends with a non-zero exit and one line on stderr
// that says why and names the port. Loopback ports only; a copy of the
// program in a temporary program folder, with its own lock folder and home.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "platform/tests/TestSupport.h"
#include "server/ui/tests/LoopbackConfig.h"
#include "server/ui/tests/LoopbackPort.h"

namespace {

using platform::testing::TempDir;
using server::testing::THeldPort;

constexpr int kWaitMs = 20000;

// A loopback port nobody listens on right now.
int FreePort() {
  return server::testing::FixedPort();
}

class QuillSvrStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "program/";
    std::filesystem::create_directories(folder_);
    // The program folder is where the program file is: a copy, not a link.
    std::filesystem::copy_file(QUILLSVR_PROGRAM, folder_ + "QuillSvr");
    for (const char* d : {"run", "home", "tmp"}) std::filesystem::create_directories(dir_ / d);
    request_ = FreePort();
    heartbeat_ = FreePort();
    ASSERT_NE(request_, 0);
    ASSERT_NE(heartbeat_, 0);
    ASSERT_NE(request_, heartbeat_);
    server::testing::WriteLoopbackConfig(folder_ + "config.cfg", folder_ + "QLRY/", request_,
                                         heartbeat_);
  }

  void Start(QProcess& p) {
    p.setProcessEnvironment(server::testing::IsolatedServerEnvironment(dir_.path()));
    p.setWorkingDirectory(QString::fromStdString(dir_.path()));
    p.start(QString::fromStdString(folder_ + "QuillSvr"), {"--headless"});
    ASSERT_TRUE(p.waitForStarted(kWaitMs));
  }

  // Runs a server to its end: exit code and stderr.
  std::pair<int, std::string> RunToEnd() {
    QProcess p;
    Start(p);
    EXPECT_TRUE(p.waitForFinished(kWaitMs));
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(kWaitMs);
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return {p.exitCode(), p.readAllStandardError().toStdString()};
  }

  TempDir dir_;
  std::string folder_;
  int request_ = 0, heartbeat_ = 0;
};

TEST_F(QuillSvrStartTest, APortAnotherProgramHoldsEndsTheStartWithItsNumber) {
  for (const bool requestPort : {true, false}) {
    const int held = requestPort ? request_ : heartbeat_;
    THeldPort other(held);
    ASSERT_TRUE(other.Held());
    const auto [code, err] = RunToEnd();
    EXPECT_EQ(code, 1) << held;
    EXPECT_EQ(err.rfind("QuillSvr: not started: ", 0), 0u) << err;
    EXPECT_NE(err.find("无法在端口" + std::to_string(held) + "上监听"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(QuillSvrStartTest, ASecondServerSaysOneRunsAlreadyAndTheFirstGoesOn) {
  QProcess first;
  Start(first);
  std::string out;
  while (out.find("requests on port") == std::string::npos && first.waitForReadyRead(kWaitMs))
    out += first.readAllStandardOutput().toStdString();
  ASSERT_NE(out.find("requests on port " + std::to_string(request_)), std::string::npos)
      << out << first.readAllStandardError().toStdString();

  const auto [code, err] = RunToEnd();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err.rfind("QuillSvr: not started: ", 0), 0u) << err;
  EXPECT_NE(err.find("另一个QuillSvr已经在本用户下运行"), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(request_)), std::string::npos) << err;

  EXPECT_EQ(first.state(), QProcess::Running);
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(kWaitMs));
  EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
