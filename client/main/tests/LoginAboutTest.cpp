// The login box in its about mode: the version and the web home label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "client/core/ClientInterfaces.h"
#include "client/core/MainCommandRules.h"
#include "client/core/ServerLink.h"
#include "client/main/Loginfrm.h"
#include "ProgramVersion.h"

namespace client {
namespace {

// Fails the test if the about box ever calls Exchange, and returns an empty reply so the call
// still completes.
struct NoServer : IServerLink {
  TServerReply Exchange(const TRequestMessage&, const AnsiString&, TServerPort, bool) override {
    ADD_FAILURE() << "the about box sends nothing";
    return {};
  }
};

// Answers every message box with 1 and declines every input box, so no dialog can block the test.
struct NoQuestions : IPrompter {
  int MessageBox(const AnsiString&, const AnsiString&, unsigned) override { return 1; }
  bool InputBox(int, AnsiString&) override { return false; }
};

class LoginAboutTest : public ::testing::Test {
 protected:
  NoServer link_;
  NoQuestions prompter_;
};

TEST_F(LoginAboutTest, TheWebLabelOpensTheHomeAddressByMouseAndKey) {
  // The trailing true opens the form in its about mode; the login test below leaves it off.
  TLoginForm about(nullptr, link_, prompter_, true);
  QStringList opened;
  // Clicks record the address here instead of opening it, so the test can count each opening.
  about.OpenUrl = [&opened](const QString& address) { opened << address; };
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  auto* panel = about.findChild<QWidget*>("AboutPanel");
  auto* web = about.findChild<QLabel*>("Label7");
  ASSERT_TRUE(panel && web);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(about.findChild<QWidget*>("Image_login")->isVisible());
  // Label5's whole rectangle must lie inside the panel.
  EXPECT_TRUE(panel->geometry().contains(about.findChild<QLabel*>("Label5")->geometry()))
      << "no half-covered note above the panel";
  EXPECT_EQ(about.findChild<QLabel*>("VerLabel")->text(),
            QStringLiteral("版本号：") + QStringLiteral(QUILL_VERSION_TEXT));
  EXPECT_EQ(web->text(), QString::fromLatin1(kWebHomeAddress));
  EXPECT_EQ(web->cursor().shape(), Qt::PointingHandCursor);

  // The right button comes first and must leave the list empty, so the later size of 1 counts only
  // the left click.
  QTest::mouseClick(web, Qt::RightButton);
  EXPECT_TRUE(opened.isEmpty()) << "only the left button opens";
  QTest::mouseClick(web, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QString::fromLatin1(kWebHomeAddress));
  EXPECT_TRUE(about.isVisible()) << "the box stays open";
  // The label takes focus so that Space reaches it; a second recorded address shows the key opens
  // it too.
  web->setFocus();
  QTest::keyClick(web, Qt::Key_Space);
  EXPECT_EQ(opened.size(), 2);
}

TEST_F(LoginAboutTest, TheLoginBoxShowsNoAboutPanel) {
  TLoginForm login(nullptr, link_, prompter_);
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  EXPECT_FALSE(login.findChild<QWidget*>("AboutPanel")->isVisible());
  EXPECT_TRUE(login.findChild<QWidget*>("Image_login")->isVisible());
}

}  // namespace
}  // namespace client
