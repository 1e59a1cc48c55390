#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "utility/dialogs/DravikResources.h"
#include "utility/dialogs/MsgbaseForm.h"

using namespace utility;

namespace {

bool SamePicture(const QPixmap& a, const QPixmap& b) {
  return !a.isNull() && a.toImage() == b.toImage();
}

enum class Action { Enter, Escape, Close, ClickLeft, ClickMiddle, ClickRight, CloseBox };

// Shows a modeless box of the type, does the action and answers the result.
int RunBox(unsigned type, Action action) {
  TMsgbaseForm box(nullptr);
  box.SetUp("caption", "text", false, type);
  switch (action) {
    case Action::Enter:
      QTest::keyClick(&box, Qt::Key_Return);
      break;
    case Action::Escape:
      QTest::keyClick(&box, Qt::Key_Escape);
      break;
    case Action::Close:  // the window manager's close (Alt+F4)
      box.close();
      break;
    case Action::ClickLeft:
    case Action::ClickMiddle:
    case Action::ClickRight: {
      QLabel* image = box.ButtonImage(static_cast<int>(action) - static_cast<int>(Action::ClickLeft));
      if (!image->isVisible()) return -1;
      QTest::mouseClick(image, Qt::LeftButton);
      break;
    }
    case Action::CloseBox:
      QTest::mouseClick(box.CloseImage(), Qt::LeftButton);
      break;
  }
  return box.isVisible() ? -2 : box.Result();
}

}  // namespace

TEST(MsgbaseForm, ResultsByTypeAndAction) {
  struct Case {
    unsigned type;
    Action action;
    int result;
  } cases[] = {
      {0x0, Action::Enter, 1},          {0x0, Action::Escape, 1},
      {0x0, Action::Close, 1},          {0x0, Action::CloseBox, 1},
      {0x0, Action::ClickLeft, -1},     {0x0, Action::ClickRight, 1},
      {0x1, Action::Enter, 1},          {0x1, Action::Escape, 2},
      {0x101, Action::Enter, 2},        {0x1, Action::ClickMiddle, 1},
      {0x4, Action::Enter, 6},          {0x104, Action::Enter, 7},
      {0x4, Action::Close, 7},          {0x4, Action::ClickMiddle, 6},
      {0x3, Action::Enter, 6},          {0x203, Action::Enter, 2},
      {0x103, Action::Enter, 7},        {0x3, Action::Close, 2},
      {0x3, Action::ClickLeft, 6},      {0x5, Action::ClickMiddle, 4},
      {0x5, Action::Escape, 2},         {0x2, Action::ClickLeft, 3},
      {0x2, Action::ClickMiddle, 4},    {0x2, Action::ClickRight, 5},
      {0x2, Action::Close, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunBox(c.type, c.action), c.result) << std::hex << c.type << " " << int(c.action);
}

TEST(MsgbaseForm, PicturesFromTheResources) {
  const std::vector<QPixmap> types = ResourceFrames("MSGTYPE");
  const std::vector<QPixmap> leave = ResourceFrames("MSGBTN_LEAVE");
  const std::vector<QPixmap> on = ResourceFrames("MSGBTN_ON");
  const std::vector<QPixmap> close = ResourceFrames("MSGCLOSE");
  ASSERT_EQ(types.size(), 4u);
  ASSERT_EQ(leave.size(), 9u);
  ASSERT_EQ(on.size(), 9u);
  ASSERT_EQ(close.size(), 2u);
  EXPECT_EQ(leave[0].size(), QSize(66, 23));
  EXPECT_EQ(close[0].size(), QSize(28, 15));
  EXPECT_EQ(types[0].size(), QSize(50, 50));
  EXPECT_FALSE(ResourceZippedPicture("MESSAGEBASE").isNull());
  EXPECT_EQ(ResourceZippedPicture("MESSAGEBASE").size(), QSize(376, 182));
  EXPECT_TRUE(ResourceZippedPicture("NO_SUCH").isNull());

  TMsgbaseForm box(nullptr);
  box.SetUp("c", "t", false, 0x34);  // warning, Yes/No
  EXPECT_TRUE(SamePicture(box.MsgTypeImage()->pixmap(), types[1]));
  EXPECT_FALSE(box.ButtonImage(0)->isVisible());
  EXPECT_TRUE(SamePicture(box.ButtonImage(1)->pixmap(), leave[2]));  // Yes
  EXPECT_TRUE(SamePicture(box.ButtonImage(2)->pixmap(), leave[3]));  // No
  // The mouse over a button shows its other picture, and leaving puts it back.
  QEvent enter(QEvent::Enter), leaveEvent(QEvent::Leave);
  QApplication::sendEvent(box.ButtonImage(2), &enter);
  EXPECT_TRUE(SamePicture(box.ButtonImage(2)->pixmap(), on[3]));
  QApplication::sendEvent(box.ButtonImage(2), &leaveEvent);
  EXPECT_TRUE(SamePicture(box.ButtonImage(2)->pixmap(), leave[3]));
  QApplication::sendEvent(box.CloseImage(), &enter);
  EXPECT_TRUE(SamePicture(box.CloseImage()->pixmap(), close[1]));
  box.close();

  TMsgbaseForm plain(nullptr);
  plain.SetUp("c", "t", false, 0x0);
  EXPECT_TRUE(SamePicture(plain.MsgTypeImage()->pixmap(), types[3]));  // no icon bit: information
  EXPECT_EQ(plain.MsgLabel()->text(), "t");
  EXPECT_EQ(plain.MsgCaptionLabel()->text(), "c");
  plain.close();
}

TEST(MsgbaseForm, SkinTakesTheOwnersTitleAndTheBackground) {
  QWidget owner;
  owner.setWindowTitle(QString(300, QChar('W')));
  owner.show();
  TMsgbaseForm box(&owner);
  EXPECT_EQ(box.CaptionLabel()->text().size(), 259);
  EXPECT_FALSE(box.CaptionLabel()->isVisible());
  box.SetUp("c", "t", false, 0x1);
  EXPECT_TRUE(box.SkinBuilt());
  EXPECT_EQ(box.SkinPicture().size(), QSize(376, 182));
  EXPECT_EQ(box.Variant(), widgets::TSkinVariant::MessageBox);
  // Nothing of the magenta key colour is left in the picture.
  const QImage picture = box.SkinPicture();
  bool magenta = false;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) magenta = true;
  EXPECT_FALSE(magenta);
  box.close();
  TMsgbaseForm alone(nullptr);
  EXPECT_EQ(alone.CaptionLabel()->text(), QString::fromUtf8("提示信息"));
}

// The exports of the built module on this GUI thread.
TEST(MsgbaseForm, ExportsShowTheBoxAndAnswer) {
  platform::ModuleHandle lib = platform::LoadModule(QUILL_DRAVIK);
  ASSERT_NE(lib, nullptr);
  auto box = reinterpret_cast<foundation::ZMessageBoxProc>(platform::GetProcAddress(lib, "ZMessageBox"));
  auto boxEx =
      reinterpret_cast<foundation::ZMessageBoxProc>(platform::GetProcAddress(lib, "ZMessageBoxEx"));
  ASSERT_NE(box, nullptr);
  ASSERT_NE(boxEx, nullptr);
  QString shownText;
  auto pressLater = [&](Qt::Key key) {
    QTimer::singleShot(0, [&shownText, key] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w)
        for (QWidget* t : QApplication::topLevelWidgets())
          if (auto* f = dynamic_cast<QDialog*>(t); f && f->isVisible()) w = f;
      ASSERT_NE(w, nullptr);
      for (QLabel* label : w->findChildren<QLabel*>())
        if (label->wordWrap()) shownText = label->text();  // the message
      QTest::keyClick(w, key);
    });
  };
  const std::string text = platform::Utf8ToAnsi("确定删除吗？");
  pressLater(Qt::Key_Return);
  EXPECT_EQ(box(0, text.c_str(), "t", 0x203), 2);  // Yes/No/Cancel, third default
  EXPECT_EQ(shownText, QString::fromUtf8("确定删除吗？"));
  pressLater(Qt::Key_Escape);
  EXPECT_EQ(box(0, "x", "t", 0x0), 1);
  pressLater(Qt::Key_Escape);
  EXPECT_EQ(boxEx(0, "x", "t", 0x4), 7);
  platform::FreeModule(lib);
}
