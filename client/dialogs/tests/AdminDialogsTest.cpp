// The administrator check and the password change against a real server,
// through the worker link the windows use; their input checks. (The reply
// rules themselves are the core's and tested there.)
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "client/dialogs/Adminloginfrm.h"
#include "client/dialogs/WorkerServerLink.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "server/core/tests/ServerTestSupport.h"
#include "widgets/SkinImage.h"

namespace client {
namespace {

using testing::TBoxRecorder;
using testing::TBoxPrompter;

// Path of the Chinese language file, written into the form settings in SetUp; the box texts
// checked below are in that language.
const std::string kLanguage =
    std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml";

class AdminDialogsTest : public server::testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    foundation::WriteConfig(foundation::CFGFORMSETING, "language", kLanguage);
    // The link points at the test server's request and heartbeat ports, so each exchange reaches a
    // real server started by ServerTest.
    link_ = std::make_unique<TWorkerServerLink>(
        TServerPorts{srv_->RequestPort(), srv_->HeartbeatPort()});
  }
  // Constructed with the fixture, it hooks the message box for the whole test and records every
  // box the forms or the link show.
  TBoxRecorder boxes_;
  TBoxPrompter prompter_;
  std::unique_ptr<TWorkerServerLink> link_;
};

TEST_F(AdminDialogsTest, TheServerDecidesTheAdministratorCheck) {
  TAdminLoginForm form(nullptr, *link_, prompter_, "127.0.0.1");
  form.show();
  auto* name = form.findChild<QLineEdit*>("Edit_AdminName");
  auto* password = form.findChild<QLineEdit*>("Edit_PSW");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(name->maxLength(), 20);
  // Enter in the password box with an empty name sends nothing.
  QTest::keyClicks(password, "pw");
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"请输入用户名和密码。"});
  name->setText("admin");
  password->setText("wrong");
  // Cleared so the next check sees only the boxes of the second attempt.
  boxes_.Boxes.clear();
  form.Image1Click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"管理员名称或密码不正确。"});
  EXPECT_EQ(name->text(), "admin") << "inputs stay";
  password->setText(server::testing::kAdminPassword);
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_EQ(form.result(), 1);
  // After a successful check the form's Tag property is expected to be 1 as well as its result.
  EXPECT_EQ(form.property("Tag").toInt(), 1);
}

TEST_F(AdminDialogsTest, ThePasswordChangesForTheLoggedInUser) {
  // AddUser answers 1 and Login a positive code when they succeed; the password change is made for
  // this logged-in user.
  ASSERT_EQ(AddUser("wang", "old"), 1);
  ASSERT_GT(Login("wang", "old").Code(), 0);
  TChangePSWForm form(nullptr, *link_, prompter_, "127.0.0.1", "wang");
  form.show();
  form.findChild<QLineEdit*>("Edit_OldPSW")->setText("old");
  form.findChild<QLineEdit*>("Edit_NewPSW1")->setText("New pw");
  form.findChild<QLineEdit*>("Edit_NewPSW2")->setText("new pw");
  // "New pw" and "new pw" differ only in letter case, and the form compares them exactly.
  form.Image1Click();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"新密码不一致,\n请重新输入。"})
      << "letter case counts";
  QTest::keyClick(form.findChild<QLineEdit*>("Edit_NewPSW2"), Qt::Key_Return);
  EXPECT_TRUE(form.isVisible()) << "no Enter key";
  form.findChild<QLineEdit*>("Edit_NewPSW2")->setText("New pw");
  boxes_.Boxes.clear();
  form.Image1Click();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"密码修改成功！"});
  EXPECT_EQ(form.result(), 1);
  // Logging out first lets the new password be checked with a fresh login.
  Send({{"OPNAME", "LOGOUT"}, {"USERNAME", "wang"}});
  EXPECT_GT(Login("wang", "New pw").Code(), 0);
}

TEST_F(AdminDialogsTest, CancelCloseAndEscapeCloseWithTwo) {
  // Each of the three ways to close makes a fresh form and expects result 2 (mrCancel).
  for (const char* how : {"Image2", "CloseImage", "Esc"}) {
    TChangePSWForm form(nullptr, *link_, prompter_, "127.0.0.1", "wang");
    form.show();
    if (std::string(how) == "Esc")
      QTest::keyClick(form.findChild<QLineEdit*>("Edit_OldPSW"), Qt::Key_Escape);
    else
      QTest::mouseClick(form.findChild<widgets::TSkinImage*>(how), Qt::LeftButton);
    EXPECT_EQ(form.result(), 2) << how;
  }
}

TEST_F(AdminDialogsTest, NoServerShowsTheConnectionBoxOnce) {
  // Port 1 on the local host has no listener, so the connection fails; with showErrors true the
  // box must appear exactly once.
  TWorkerServerLink nowhere(TServerPorts{1, 1});
  const TServerReply reply =
      nowhere.Exchange(requests::GetDbList("wang"), "127.0.0.1", TServerPort::Request, true);
  EXPECT_FALSE(reply.Arrived);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "无法连接服务器");
}

TEST_F(AdminDialogsTest, AnExchangeWhileOneRunsIsRefusedAndTheWindowsKeepWorking) {
  bool busyInside = false;
  bool innerArrived = true;
  // Posted before the exchange starts, so its wait handles it first.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        // Runs inside the outer exchange's local event loop: the busy flag is already set, so the
        // inner exchange is refused without sending.
        busyInside = TWorkerServerLink::Busy();
        innerArrived = link_->Exchange(requests::GetDbList("wang"), "127.0.0.1",
                                       TServerPort::Request, true)
                           .Arrived;
      },
      Qt::QueuedConnection);
  // An unknown user still gets an answer from the server, so Arrived is true whatever the login
  // code is.
  const TServerReply reply = link_->Exchange(requests::Login("nobody", "x"), "127.0.0.1",
                                             TServerPort::Request, true);
  EXPECT_TRUE(reply.Arrived);
  EXPECT_TRUE(busyInside);
  EXPECT_FALSE(innerArrived) << "refused while busy";
  // The busy guard has reset the flag once the outer exchange returned.
  EXPECT_FALSE(TWorkerServerLink::Busy());
}

}  // namespace
}  // namespace client
