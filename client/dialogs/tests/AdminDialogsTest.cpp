// The administrator check and the password change: their reply rules as
// tables, their input checks, and both against a real server.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <QTimer>

#include "client/dialogs/Adminloginfrm.h"
#include "client/dialogs/DialogReplies.h"
#include "client/dialogs/RequestRunner.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "server/core/tests/ServerTestSupport.h"

namespace client {
namespace {

using testing::TBoxRecorder;

const std::string kLanguage =
    std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml";

std::unique_ptr<foundation::TXmlTrans> ReplyOf(const char* op, const char* value) {
  auto doc = std::make_unique<foundation::TXmlTrans>();
  if (op) doc->SetField("OPNAME", op);
  if (value) doc->SetField("RETURNVALUE", value);
  return doc;
}

class DialogConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::SetConfigFileName(dir_ / "config.cfg");
    foundation::ClearConfigCache();
    platform::testing::WriteFile(dir_ / "config.cfg",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT/>\r\n");
    foundation::WriteConfig(foundation::CFGFORMSETING, "language", kLanguage);
  }
  void TearDown() override {
    foundation::SetConfigFileName("");
    foundation::ClearConfigCache();
  }
  platform::testing::TempDir dir_;
  TBoxRecorder boxes_;
};

TEST_F(DialogConfig, AdministratorCheckReplies) {
  struct Case {
    const char* op;
    const char* value;
    int result;  // 0: stays open
    const char* box;
  } cases[] = {
      {"CHECKADMINPSW", "1", 1, nullptr},
      {"checkadminpsw", "2", 1, nullptr},
      {"CHECKADMINPSW", "-6", 0, "管理员名称或密码不正确。"},
      {"CHECKADMINPSW", "0", 0, nullptr},
      {"LOGIN", "1", 0, nullptr},
      {"CHECKADMINPSW", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    TAdminLoginForm form(nullptr);
    form.show();
    form.findChild<QLineEdit*>("Edit_AdminName")->setText("admin");
    boxes_.Boxes.clear();
    auto reply = ReplyOf(c.op, c.value);
    EXPECT_EQ(form.OnCheckAdminReply(reply.get()), 1);
    if (c.result) {
      EXPECT_EQ(form.result(), c.result) << c.value;
      EXPECT_TRUE(boxes_.Boxes.empty());
    } else {
      EXPECT_TRUE(form.isVisible()) << c.op << " " << (c.value ? c.value : "-");
      ASSERT_EQ(boxes_.Boxes.size(), 1u);
      // Without a text of its own: the language file's text of the code.
      const int code = c.value ? std::atoi(c.value) : 0;
      EXPECT_EQ(boxes_.Boxes[0].Text,
                c.box ? c.box : platform::AnsiToUtf8(foundation::GetErrorText(code)));
      EXPECT_FALSE(boxes_.Boxes[0].Text.empty());
      EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
      EXPECT_EQ(form.findChild<QLineEdit*>("Edit_AdminName")->text(), "admin")
          << "inputs stay";
    }
  }
  // A document without XMLROOT changes nothing.
  TAdminLoginForm form(nullptr);
  form.show();
  foundation::TXmlTrans other("CFGROOT", 0);
  boxes_.Boxes.clear();
  EXPECT_EQ(form.OnCheckAdminReply(&other), 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(boxes_.Boxes.empty());
}

TEST_F(DialogConfig, AdministratorCheckWantsBothInputsAndSendsNothingWithout) {
  TAdminLoginForm form(nullptr);
  form.show();
  EXPECT_EQ(form.findChild<QLineEdit*>("Edit_PSW")->echoMode(), QLineEdit::Password);
  QTest::keyClicks(form.findChild<QLineEdit*>("Edit_PSW"), "pw");
  QTest::keyClick(form.findChild<QLineEdit*>("Edit_PSW"), Qt::Key_Return);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"请输入用户名和密码。"});
  EXPECT_TRUE(form.isVisible());
  QTest::keyClick(form.findChild<QLineEdit*>("Edit_PSW"), Qt::Key_Escape);
  EXPECT_EQ(form.result(), 2);
}

TEST_F(DialogConfig, PasswordChangeReplies) {
  struct Case {
    const char* op;
    const char* value;
    int result;
    const char* box;
  } cases[] = {
      {"CHANGEPSW", "1", 1, "密码修改成功！"},
      {"changepsw", "1", 1, "密码修改成功！"},
      {"CHANGEPSW", "2", 0, "未知错误。\n请与管理员联系，或者稍候再试。"},
      {"CHANGEPSW", "-6", 0, "管理员名称或密码不正确。\n请与管理员联系，或者稍候再试。"},
  };
  for (const auto& c : cases) {
    TChangePSWForm form(nullptr, "wang");
    form.show();
    boxes_.Boxes.clear();
    auto reply = ReplyOf(c.op, c.value);
    EXPECT_EQ(form.OnChangePasswordReply(reply.get()), 1);
    ASSERT_EQ(boxes_.Boxes.size(), 1u) << c.value;
    EXPECT_EQ(boxes_.Boxes[0].Text, c.box);
    EXPECT_EQ(form.isVisible(), c.result == 0) << c.value;
    if (c.result) EXPECT_EQ(form.result(), 1);
  }
}

TEST_F(DialogConfig, PasswordChangeChecksItsInputs) {
  TChangePSWForm form(nullptr, "wang");
  form.show();
  form.Image1Click();
  form.findChild<QLineEdit*>("Edit_OldPSW")->setText("old");
  form.findChild<QLineEdit*>("Edit_NewPSW1")->setText("New");
  form.findChild<QLineEdit*>("Edit_NewPSW2")->setText("new");
  form.Image1Click();
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{"请输入所有的密码。", "新密码不一致,\n请重新输入。"}));
  EXPECT_TRUE(form.isVisible());
}

// Both dialogs against a real server on free ports.
class AdminDialogsServerTest : public server::testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    foundation::WriteConfig(foundation::CFGFORMSETING, "language", kLanguage);
    foundation::WriteConfig(foundation::CFGLOGININFO, "SVRAddress", "127.0.0.1");
    foundation::WriteConfig(foundation::CFGFORMSETING, "RequestPort",
                            std::to_string(srv_->RequestPort()));
  }
  TBoxRecorder boxes_;
};

TEST_F(AdminDialogsServerTest, TheServerDecides) {
  {
    TAdminLoginForm form(nullptr);
    form.show();
    form.findChild<QLineEdit*>("Edit_AdminName")->setText("admin");
    form.findChild<QLineEdit*>("Edit_PSW")->setText("wrong");
    form.Image1Click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"管理员名称或密码不正确。"});
    form.findChild<QLineEdit*>("Edit_PSW")->setText(server::testing::kAdminPassword);
    form.Image1Click();
    EXPECT_EQ(form.result(), 1);
  }
  ASSERT_EQ(AddUser("wang", "old"), 1);
  ASSERT_GT(Login("wang", "old").Code(), 0);
  boxes_.Boxes.clear();
  TChangePSWForm form(nullptr, "wang");
  form.show();
  form.findChild<QLineEdit*>("Edit_OldPSW")->setText("old");
  form.findChild<QLineEdit*>("Edit_NewPSW1")->setText("new pw");
  form.findChild<QLineEdit*>("Edit_NewPSW2")->setText("new pw");
  form.Image1Click();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"密码修改成功！"});
  EXPECT_EQ(form.result(), 1);
  Send({{"OPNAME", "LOGOUT"}, {"USERNAME", "wang"}});
  EXPECT_GT(Login("wang", "new pw").Code(), 0);
}

TEST_F(AdminDialogsServerTest, NoServerShowsTheConnectionBoxOnce) {
  foundation::WriteConfig(foundation::CFGFORMSETING, "RequestPort", "1");
  foundation::TXmlTrans request;
  request.SetField("OPNAME", "GETDBLIST");
  int called = 0;
  EXPECT_EQ(TRequestRunner::Send(1, "127.0.0.1", request, true,
                                 [&](foundation::TXmlTrans*) { return ++called; }),
            0);
  EXPECT_EQ(called, 0);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "无法连接服务器");
}

TEST_F(AdminDialogsServerTest, ARequestWhileOneRunsIsRefused) {
  foundation::TXmlTrans request;
  request.SetField("OPNAME", "CHECKADMINPSW");
  request.SetField("USERNAME", "admin");
  request.SetField("Password", server::testing::kAdminPassword);
  int inner = -1;
  bool busyInside = false;
  // Events handled while the first exchange waits try to start another
  // (posted before it starts, so the wait handles it first).
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
    busyInside = TRequestRunner::Busy();
    foundation::TXmlTrans again;
    again.SetField("OPNAME", "GETDBLIST");
    inner = TRequestRunner::Send(srv_->RequestPort(), "127.0.0.1", again, true,
                                 [](foundation::TXmlTrans*) { return 1; });
  }, Qt::QueuedConnection);
  int value = 0;
  EXPECT_EQ(TRequestRunner::Send(srv_->RequestPort(), "127.0.0.1", request, true,
                                 [&](foundation::TXmlTrans* reply) {
                                   value = ReadReplyHead(reply).ReturnValue;
                                   // The exchange is over: the handler may send.
                                   return TRequestRunner::Busy() ? 0 : 1;
                                 }),
            1);
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(busyInside);
  EXPECT_EQ(inner, 0) << "refused while busy";
}

}  // namespace
}  // namespace client
