// The administrator password box and the main window's tray behaviour, with
// the dialogs and the tray host answered by the test.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "foundation/ConfigFile.h"
#include "platform/Base64.h"
#include "server/ui/UserPswForm.h"
#include "server/ui/tests/ConsoleTestSupport.h"
#include "widgets/NewTrayIcon.h"
#include "widgets/SkinImage.h"

namespace server::testing {
namespace {

class PasswordBoxTest : public ConsoleTest {};

TEST_F(PasswordBoxTest, BlanksAreRefusedAndEscCancelsButTheNameIsRemembered) {
  {
    TUserPswForm box;
    box.show();
    auto* name = box.findChild<QLineEdit*>("Edit_Name");
    auto* password = box.findChild<QLineEdit*>("Edit_PSW");
    name->setText("admin");
    password->setText("   ");
    box.findChild<widgets::TSkinImage*>("Image1")->clicked();
    EXPECT_TRUE(box.isVisible()) << "stays open";
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].Text, QStringLiteral("请输入用户名和密码！"));
    QTest::keyClick(password, Qt::Key_Escape);
    EXPECT_EQ(box.Tag(), 2);
    EXPECT_FALSE(box.isVisible());
  }
  EXPECT_EQ(platform::Base64Decode(foundation::ReadConfig("CFGFORMSETING", "AdminUserName", "")),
            "admin");
  // The remembered name fills the box, and the focus goes to the password.
  TUserPswForm again;
  again.show();
  auto* password = again.findChild<QLineEdit*>("Edit_PSW");
  EXPECT_EQ(again.findChild<QLineEdit*>("Edit_Name")->text(), "admin");
  ASSERT_TRUE(QTest::qWaitFor([&] { return password->hasFocus(); }, 3000));
  // Every password QuillAPI takes (19 bytes) fits.
  QTest::keyClicks(password, "1234567890123456789xyz");
  EXPECT_EQ(password->text(), "1234567890123456789");
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_EQ(again.Tag(), 1);
  QString n, p;
  again.GetNameAndPassword(n, p);
  EXPECT_EQ(n, "admin");
  EXPECT_EQ(p, "1234567890123456789");
}

TEST_F(PasswordBoxTest, TheCloseAndCancelPicturesCancel) {
  for (const char* picture : {"CloseImage", "Image2"}) {
    TUserPswForm box;
    box.show();
    box.findChild<widgets::TSkinImage*>(picture)->clicked();
    EXPECT_EQ(box.Tag(), 2) << picture;
  }
}

TEST_F(PasswordBoxTest, RestoreAndExitNeedTheAdministratorPassword) {
  std::optional<TAdminAnswer> answer;
  form_->AskAdminPassword = [&] { return answer; };
  bool exited = false;
  form_->OnExit = [&] { exited = true; };
  form_->show();

  // Closing hides to the tray; without a tray host it minimises instead.
  tray_->available = false;
  form_->close();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(form_->isMinimized());
  tray_->available = true;
  form_->Tray()->ShowApplication();
  form_->close();
  EXPECT_FALSE(form_->isVisible());

  // A wrong password keeps it hidden and says why.
  answer = TAdminAnswer{"admin", "wrong"};
  form_->RestoreFromTray();
  EXPECT_FALSE(form_->isVisible());
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Caption, QStringLiteral("错误"));
  // The right one shows it again.
  answer = TAdminAnswer{"admin", kAdminPassword};
  form_->RestoreFromTray();
  EXPECT_TRUE(form_->isVisible());

  // Exit: the password, then the question; "no" keeps the server running.
  dialogs_.answers = {platform::IDNO};
  form_->ExitActionExecute();
  EXPECT_FALSE(exited);
  EXPECT_TRUE(srv_->Running());
  form_->ExitActionExecute();
  EXPECT_TRUE(exited);
  EXPECT_FALSE(srv_->Running());
}

// The caption is drawn into the skin as the other skinned captions are: in
// the dialog's own regular font, solid key-colour (black) pixels whose
// strokes stay apart. Emboldened without smoothing, these characters ran
// together into a dark blot on the blue band.
TEST_F(PasswordBoxTest, TheCaptionIsDrawnInTheDialogsRegularFont) {
  TUserPswForm box;
  box.CreateLayeredWindow();
  const QImage& picture = box.SkinPicture();
  const QRect r = box.CaptionRect();
  QRect ink;
  int black = 0;
  for (int y = r.top(); y <= r.bottom() && y < picture.height(); ++y)
    for (int x = r.left(); x <= r.right() && x < picture.width(); ++x) {
      const QRgb p = picture.pixel(x, y);
      if ((p & 0xFFFFFF) == 0 && qAlpha(p) == 255) {
        ++black;
        ink |= QRect(x, y, 1, 1);
      }
    }
  ASSERT_GT(black, 20) << "the caption is drawn";
  const double share = double(black) / (ink.width() * ink.height());
  EXPECT_LT(share, 0.55) << "strokes run together: " << share;
  const QFont font = box.findChild<QLabel*>("CaptionLabel")->font();
  EXPECT_FALSE(font.bold());
  EXPECT_EQ(font.pixelSize(), box.font().pixelSize());
}

TEST_F(PasswordBoxTest, RunAndStopSwitchTheLinksAndLog) {
  auto* run = form_->findChild<QAction*>("RunAction");
  auto* stop = form_->findChild<QAction*>("StopAction");
  EXPECT_FALSE(run->isEnabled());
  stop->trigger();
  EXPECT_FALSE(srv_->Running());
  EXPECT_TRUE(run->isEnabled());
  run->trigger();
  EXPECT_TRUE(srv_->Running());
  EXPECT_EQ(Op("wang", "LOGIN", {{"Password", "pw"}}).Code() > 0, true);
}

}  // namespace
}  // namespace server::testing
