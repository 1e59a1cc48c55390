// The login box against stand-in servers on loopback: a server that accepts
// and never answers leaves a box that says it waits and lets the user stop
// the wait (取消, Esc); Enter in the address box logs in; a damaged reply is
// said in a box over the login box.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>

#include "client/core/tests/LoopbackServer.h"
#include "client/dialogs/WorkerServerLink.h"
#include "client/main/Loginfrm.h"
#include "client/main/QtServices.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "foundation/LinkSettings.h"
#include "platform/UiHooks.h"

namespace client {
namespace {

using testing::WaitFor;

// A picture of the whole screen for a person to look at (under Xvfb).
void Shoot(const QString& path) {
  QCoreApplication::processEvents();
  if (QProcess::execute(QStringLiteral("import"),
                        {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
    if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(path);
}

// A box runs its own loop: `look` looks for it there, hands it to `seen`
// once and closes it with OK.
void CloseTheBoxWhenItShows(QTimer& look, std::function<void(QMessageBox&)> seen) {
  look.setInterval(50);
  QObject::connect(&look, &QTimer::timeout, [&look, seen = std::move(seen)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    look.stop();
    seen(*box);
    box->done(QMessageBox::Ok);
  });
  look.start();
}

// Two seconds of the wait: the ticks of its clock, driven here.
void TwoSecondsPass(QTimer* clock) {
  QMetaObject::invokeMethod(clock, "timeout");
  QMetaObject::invokeMethod(clock, "timeout");
}

// Serves each connection: reads the request, sends `reply` (may be empty),
// then holds the connection until the client goes or the test ends.
class TStandIn {
 public:
  explicit TStandIn(std::string reply)
      : reply_(std::move(reply)), server_([this](int fd, const std::atomic<bool>& stop) {
          char c;
          // The request's bytes: enough that it was sent.
          if (::recv(fd, &c, 1, 0) != 1) return;
          ++requests_;
          if (!reply_.empty()) ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
          testing::WaitForClose(fd, stop);
        }) {}
  int Port() const { return server_.Port(); }
  int Requests() const { return requests_; }

 private:
  std::string reply_;
  std::atomic<int> requests_{0};
  testing::TLoopbackServer server_;  // last: its thread uses the members above
};

class LoginWaitTest : public testing::MainWindowEndToEndTest {
 protected:
  void SetUp() override {
    MainWindowEndToEndTest::SetUp();
    // A wait the user did not stop would last this long.
    foundation::SetLinkReadTimeoutMs(60000);
  }
  void TearDown() override {
    foundation::ResetLinkSettings();
    MainWindowEndToEndTest::TearDown();
  }
  void Fill(TLoginForm& login) {
    login.findChild<QLineEdit*>("UserNameEdit")->setText("wang");
    login.findChild<QLineEdit*>("PwdEdit")->setText("pw");
    login.findChild<QComboBox*>("ComboBox_SvrAdds")->setEditText("127.0.0.1");
  }
};

TEST_F(LoginWaitTest, ALoginThatWaitsSaysSoAndTheUserStopsIt) {
  TStandIn silent("");
  TWorkerServerLink link(TServerPorts{silent.Port(), silent.Port()});
  testing::TBoxPrompter prompter;
  TLoginForm login(nullptr, link, prompter);
  Fill(login);
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  auto* user = login.findChild<QLineEdit*>("UserNameEdit");
  auto* loginButton = login.findChild<QWidget*>("Image_login");
  auto* cancelButton = login.findChild<QWidget*>("Image_cancel");
  auto* bar = login.findChild<QProgressBar*>("LoginWaitBar");
  ASSERT_TRUE(user && loginButton && cancelButton && bar);
  EXPECT_FALSE(bar->isVisible());

  // The two roads into a login (登录, Enter in the address box) and the two
  // out of its wait (取消, Esc).
  const struct {
    const char* how;
    std::function<void()> start;
    std::function<void()> stop;
  } cases[] = {
      {"登录 then 取消", [&] { login.OkBtnClick(); },
       [&] { QTest::mouseClick(cancelButton, Qt::LeftButton, {}, QPoint(10, 10)); }},
      {"Enter in the address box then Esc",
       [&] {
         auto* address = login.findChild<QComboBox*>("ComboBox_SvrAdds");
         address->setFocus();
         QTest::keyClick(address->lineEdit(), Qt::Key_Return);
       },
       [&] { QTest::keyClick(&login, Qt::Key_Escape); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const int before = silent.Requests();
    bool sawWait = false;
    QTimer::singleShot(0, [&] {
      if (!WaitFor([&] { return silent.Requests() > before; }, 10000)) return;
      sawWait = login.Waiting();
      EXPECT_TRUE(login.WaitText().startsWith(QStringLiteral("正在登录，等待服务器回答……已等待")))
          << login.WaitText().toStdString();
      EXPECT_TRUE(bar->isVisible());
      EXPECT_FALSE(user->isEnabled());
      EXPECT_FALSE(loginButton->isEnabled());
      EXPECT_TRUE(cancelButton->isEnabled()) << "取消 stops the wait";
      if (const char* dir = std::getenv("QUILL_LOGIN_SCREENSHOT_DIR"))
        login.grab().save(QString::fromUtf8(dir) + "/login-waiting.png");
      c.stop();
    });
    c.start();
    EXPECT_TRUE(sawWait);
    EXPECT_FALSE(login.Waiting());
    EXPECT_TRUE(login.isVisible()) << "the box stays for another try";
    EXPECT_EQ(login.Tag(), kLoginCancelled);
    EXPECT_EQ(login.WaitText(), QStringLiteral("已停止等待，没有登录。"));
    EXPECT_TRUE(user->isEnabled());
    EXPECT_TRUE(loginButton->isEnabled());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(boxes_.Boxes.empty()) << ::testing::PrintToString(boxes_.Texts());
  }
  EXPECT_EQ(silent.Requests(), 2);
  // Not waiting, 取消 closes the box.
  QTest::mouseClick(cancelButton, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(login.isVisible());
}

// A reply frame of length 0 is said like any other damaged reply, in a box
// over the login box (its owner), wherever the login box is.
TEST_F(LoginWaitTest, AnEmptyReplyIsSaidInABoxOverTheLoginBox) {
  TStandIn empty(std::string(4, '\0'));
  TWorkerServerLink link(TServerPorts{empty.Port(), empty.Port()});
  QWidget owner;  // stands for the main window, hidden at the first login
  TQtPrompter prompter(&owner);
  TLoginForm login(&owner, link, prompter);
  Fill(login);
  // Off the screen's centre, with room around for the box to be centred.
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  login.move(room.left() + std::max(0, room.width() - login.width()) / 2 + 40,
             room.top() + std::max(0, room.height() - login.height()) / 2 + 30);
  login.setWindowModality(Qt::ApplicationModal);  // as the program runs it
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  // The program's own boxes, not the recorder.
  InstallQtHooks();
  QRect boxAt;
  QString boxText;
  QWidget* boxOwner = nullptr;
  QTimer look;
  CloseTheBoxWhenItShows(look, [&](QMessageBox& box) {
    boxAt = box.frameGeometry();
    boxText = box.text();
    boxOwner = box.parentWidget() ? box.parentWidget()->window() : nullptr;
    if (const char* dir = std::getenv("QUILL_LOGIN_SCREENSHOT_DIR"))
      Shoot(QString::fromUtf8(dir) + "/login-damaged-box.png");
  });
  login.OkBtnClick();
  platform::SetMessageBoxHook(nullptr);
  EXPECT_TRUE(boxText.startsWith(QStringLiteral("服务器的回答已损坏（长度或格式不对），客户端没有采用它。")))
      << boxText.toStdString();
  EXPECT_EQ(boxOwner, &login);
  EXPECT_TRUE(login.frameGeometry().contains(boxAt.center()))
      << "box at " << boxAt.x() << "," << boxAt.y();
  // Centred on the login box, not just over it.
  const QPoint off = boxAt.center() - login.frameGeometry().center();
  EXPECT_LE(std::abs(off.x()), 2) << "box " << boxAt.width() << "x" << boxAt.height();
  EXPECT_LE(std::abs(off.y()), 2) << "box " << boxAt.width() << "x" << boxAt.height() << " at "
                                  << boxAt.x() << "," << boxAt.y();
  EXPECT_EQ(login.Tag(), kLoginCancelled);
  EXPECT_TRUE(login.isVisible());
}

// The server never answers: the link gives up and says so in a box. Its
// seconds stand still while the box is up (the clock itself runs on), and
// the wait is over once it closes.
TEST_F(LoginWaitTest, TheWaitsSecondsStopWhileTheBoxThatTheServerDidNotAnswerIsUp) {
  TStandIn silent("");
  // A short wait: the box comes soon (the test waits for the box itself).
  foundation::SetLinkReadTimeoutMs(300);
  TWorkerServerLink link(TServerPorts{silent.Port(), silent.Port()});
  QWidget owner;
  TQtPrompter prompter(&owner);
  TLoginForm login(&owner, link, prompter);
  Fill(login);
  login.setWindowModality(Qt::ApplicationModal);
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  InstallQtHooks();
  QTimer* clock = login.WaitClock();
  ASSERT_NE(clock, nullptr);
  QString boxText, before, after;
  bool runningUnderBox = false;
  QTimer look;
  CloseTheBoxWhenItShows(look, [&](QMessageBox& box) {
    boxText = box.text();
    before = login.WaitText();
    TwoSecondsPass(clock);  // while the box is up
    after = login.WaitText();
    runningUnderBox = clock->isActive();
    if (const char* dir = std::getenv("QUILL_LOGIN_SCREENSHOT_DIR"))
      Shoot(QString::fromUtf8(dir) + "/login-timeout-box.png");
  });
  login.OkBtnClick();
  platform::SetMessageBoxHook(nullptr);
  ASSERT_TRUE(boxText.startsWith(QStringLiteral("服务器在 "))) << boxText.toStdString();
  EXPECT_TRUE(before.startsWith(QStringLiteral("正在登录，等待服务器回答……已等待")))
      << before.toStdString();
  EXPECT_EQ(after, before) << "the seconds stand still while the box is up";
  EXPECT_TRUE(runningUnderBox) << "a box holds the count, it does not end the clock";
  EXPECT_FALSE(clock->isActive()) << "the wait ended with the box";
  EXPECT_TRUE(login.isVisible());
}

// Any other box during the wait (one that comes before the login's reply)
// holds the count only while it is up: the wait goes on, and so do its
// seconds once the box is closed.
TEST_F(LoginWaitTest, TheWaitsSecondsGoOnAfterABoxDuringTheWaitCloses) {
  TStandIn silent("");
  TWorkerServerLink link(TServerPorts{silent.Port(), silent.Port()});
  testing::TBoxPrompter prompter;
  TLoginForm login(nullptr, link, prompter);
  Fill(login);
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  QTimer* clock = login.WaitClock();
  ASSERT_NE(clock, nullptr);
  auto* cancelButton = login.findChild<QWidget*>("Image_cancel");
  ASSERT_NE(cancelButton, nullptr);
  QString before, underBox, afterBox, counted;
  bool activeAfterBox = false;
  QTimer::singleShot(0, [&] {
    if (!WaitFor([&] { return silent.Requests() > 0; }, 10000)) return;
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("another box"),
                    QMessageBox::Ok, &login);
    QTimer::singleShot(0, &box, [&] {
      before = login.WaitText();
      TwoSecondsPass(clock);  // while the box is up
      underBox = login.WaitText();
      box.done(QMessageBox::Ok);
    });
    box.exec();
    afterBox = login.WaitText();
    activeAfterBox = clock->isActive();
    QMetaObject::invokeMethod(clock, "timeout");
    counted = login.WaitText();
    QTest::mouseClick(cancelButton, Qt::LeftButton, {}, QPoint(10, 10));
  });
  login.OkBtnClick();
  ASSERT_TRUE(before.startsWith(QStringLiteral("正在登录，等待服务器回答……已等待")))
      << before.toStdString();
  EXPECT_EQ(underBox, before) << "the seconds stand still while the box is up";
  EXPECT_EQ(afterBox, before);
  EXPECT_TRUE(activeAfterBox) << "the wait goes on: so does its clock";
  EXPECT_NE(counted, afterBox) << "counted on after the box";
  EXPECT_EQ(login.Tag(), kLoginCancelled);
  EXPECT_FALSE(login.Waiting());
}

}  // namespace
}  // namespace client
