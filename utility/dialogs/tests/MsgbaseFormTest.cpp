/*
 * Checks the message box form through the parts it exposes: the result each box type gives for
 * each key, click or close, the pictures taken from the resources and the captions drawn over
 * them, how the box grows with its message and with its owner's title, and the module's exported
 * box functions. Helpers compare pixmaps pixel by pixel. InkOver finds where a shown button
 * differs from its bare resource frame, which is where the caption was drawn, and ShowsFace
 * requires that ink to stay inside the frame's middle. RunBox builds one modeless box per case and
 * reports its result, or a negative marker when the action cannot happen or leaves the box open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "utility/dialogs/DravikResources.h"
#include "utility/dialogs/MessageLabel.h"
#include "utility/dialogs/MsgbaseForm.h"

using namespace utility;

namespace {

// Only a first pixmap that holds a picture can match, so two null pixmaps never count as the same
// picture.
bool SamePicture(const QPixmap& a, const QPixmap& b) {
  return !a.isNull() && a.toImage() == b.toImage();
}

// Where the shown button differs from its bare picture: the caption's ink.
QRect InkOver(const QPixmap& shown, const QPixmap& face) {
  // Both images are converted to one format so that pixel() compares colours, not differing
  // storage.
  const QImage a = shown.toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage b = face.toImage().convertToFormat(QImage::Format_ARGB32);
  QRect ink;
  // Pictures of different sizes give an empty rectangle, which ShowsFace then rejects.
  if (a.size() != b.size()) return ink;
  // The union of one-pixel rectangles grows to the bounding box of every differing pixel:
  // differences at (10,8) and (50,14) give x 10..50 and y 8..14.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ink |= QRect(x, y, 1, 1);
  return ink;
}

// The picture with a caption over its middle, the edges untouched.
bool ShowsFace(const QPixmap& shown, const QPixmap& face) {
  const QRect ink = InkOver(shown, face);
  // For a 66×23 button frame the allowed area is x 4..61 and y 2..20, so the caption may not touch
  // the frame's outer four columns or two rows on either side.
  return shown.size() == face.size() && !ink.isEmpty() &&
         face.rect().adjusted(4, 2, -4, -2).contains(ink);
}

// The three Click actions must stay consecutive and in this order, because RunBox works out the
// button place from their distance to ClickLeft.
enum class Action { Enter, Escape, Close, ClickLeft, ClickMiddle, ClickRight, CloseBox };

// Shows a modeless box of the type, does the action and answers the result.
int RunBox(unsigned type, Action action) {
  // The box has no owner and is never shown modally, so keys and clicks go straight to the widget.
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
      // ClickLeft, ClickMiddle and ClickRight map to places 0, 1 and 2 of the button row.
      QLabel* image = box.ButtonImage(static_cast<int>(action) - static_cast<int>(Action::ClickLeft));
      // A hidden button gives -1 and is not clicked.
      if (!image->isVisible()) return -1;
      QTest::mouseClick(image, Qt::LeftButton);
      break;
    }
    case Action::CloseBox:
      QTest::mouseClick(box.CloseImage(), Qt::LeftButton);
      break;
  }
  // -2 marks an action that left the box open; otherwise the box's recorded result is returned.
  return box.isVisible() ? -2 : box.Result();
}

}  // namespace

// Each row holds a type, an action and the expected result. Read from the rows, adding 0x100 or
// 0x200 moves Enter's answer to another button: 0x3 gives 6, 0x103 gives 7 and 0x203 gives 2. A
// type 0x0 box has no left button, so clicking there gives -1.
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
  // On failure the row's type in hex and the action's index are printed, which names the failing
  // row.
  for (const auto& c : cases)
    EXPECT_EQ(RunBox(c.type, c.action), c.result) << std::hex << c.type << " " << int(c.action);
}

TEST(MsgbaseForm, PicturesFromTheResources) {
  // The frame counts and sizes fix the resource strips: four message-type icons, nine button faces
  // at rest, nine under the mouse and two close-box states. MESSAGEBASE's 376×182 is the size
  // later tests expect of a box with a one-line message.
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
  // An unknown name gives a null picture rather than failing.
  EXPECT_TRUE(ResourceZippedPicture("NO_SUCH").isNull());

  TMsgbaseForm box(nullptr);
  // With 0x34 the left place stays hidden, the middle and right places show frames 2 and 3 at
  // rest, and the icon is frame 1.
  box.SetUp("c", "t", false, 0x34);  // warning, Yes/No
  EXPECT_TRUE(SamePicture(box.MsgTypeImage()->pixmap(), types[1]));
  EXPECT_FALSE(box.ButtonImage(0)->isVisible());
  EXPECT_TRUE(ShowsFace(box.ButtonImage(1)->pixmap(), leave[2]));  // Yes
  EXPECT_TRUE(ShowsFace(box.ButtonImage(2)->pixmap(), leave[3]));  // No
  // The mouse over a button shows its other picture, and leaving puts it back.
  QEvent enter(QEvent::Enter), leaveEvent(QEvent::Leave);
  // Enter and Leave are sent directly rather than by moving a real mouse, so the offscreen
  // platform is enough.
  QApplication::sendEvent(box.ButtonImage(2), &enter);
  EXPECT_TRUE(ShowsFace(box.ButtonImage(2)->pixmap(), on[3]));
  QApplication::sendEvent(box.ButtonImage(2), &leaveEvent);
  EXPECT_TRUE(ShowsFace(box.ButtonImage(2)->pixmap(), leave[3]));
  QApplication::sendEvent(box.CloseImage(), &enter);
  EXPECT_TRUE(SamePicture(box.CloseImage()->pixmap(), close[1]));
  box.close();

  TMsgbaseForm plain(nullptr);
  plain.SetUp("c", "t", false, 0x0);
  // A type with no icon bits shows frame 3.
  EXPECT_TRUE(SamePicture(plain.MsgTypeImage()->pixmap(), types[3]));  // no icon bit: information
  EXPECT_EQ(plain.MsgLabel()->text(), "t");
  EXPECT_EQ(plain.MsgCaptionLabel()->text(), "c");
  plain.close();
}

// The buttons read in Chinese, drawn in a real font over their pictures:
// centred, as wide as the font's glyphs (a pixel font of Latin letters
// would be narrower and lower), at rest and under the mouse.
TEST(MsgbaseForm, ButtonsShowChineseCaptions) {
  // An empty caption marks a place that must be hidden, and each shown place must also carry its
  // caption as its accessible name.
  const std::vector<QPixmap> leave = ResourceFrames("MSGBTN_LEAVE");
  const std::vector<QPixmap> on = ResourceFrames("MSGBTN_ON");
  ASSERT_EQ(leave.size(), 9u);
  struct Case {
    unsigned type;
    const char* captions[3];
  } cases[] = {
      {kMbOk, {"", "", "确定"}},
      {kMbOkCancel, {"", "确定", "取消"}},
      {kMbYesNo | kMbIconQuestion, {"", "是", "否"}},
      {kMbYesNoCancel, {"是", "否", "取消"}},
      {kMbAbortRetryIgnore, {"中止", "重试", "忽略"}},
      {kMbRetryCancel, {"", "重试", "取消"}},
      {kMbCancelTryContinue, {"取消", "重试", "继续"}},
  };
  for (const Case& c : cases) {
    TMsgbaseForm box(nullptr);
    box.SetUp("c", "t", false, c.type);
    const BoxLayout layout = LayoutForType(c.type);
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(std::to_string(c.type) + " place " + std::to_string(p));
      const QString caption = QString::fromUtf8(c.captions[p]);
      QLabel* image = box.ButtonImage(p);
      EXPECT_EQ(image->isVisible(), !caption.isEmpty());
      if (caption.isEmpty()) continue;
      EXPECT_EQ(image->accessibleName(), caption);
      // The frame for a place comes from LayoutForType, so the test follows the same layout table
      // the form draws from.
      const int frame = static_cast<int>(layout.places[p].picture);
      const QRect ink = InkOver(image->pixmap(), leave[frame]);
      ASSERT_TRUE(ShowsFace(image->pixmap(), leave[frame]));
      // 33 and 11 are the middle of the 66×23 frame, so the caption must be centred within two or
      // three pixels.
      EXPECT_NEAR(ink.center().x(), 33, 2);
      EXPECT_NEAR(ink.center().y(), 11, 3);
      // The ink may be up to five pixels narrower than the font's advance, which counts spacing
      // around the glyphs, but at most one pixel wider. A height of at least 9 pixels rules out a
      // small pixel font.
      const int advance = QFontMetrics(box.font()).horizontalAdvance(caption);
      EXPECT_GE(ink.width(), advance - 5);
      EXPECT_LE(ink.width(), advance + 1);
      EXPECT_GE(ink.height(), 9);
      QEvent enter(QEvent::Enter);
      QApplication::sendEvent(image, &enter);
      EXPECT_TRUE(ShowsFace(image->pixmap(), on[frame]));
      // Under the mouse the face changes but the caption's width stays the same.
      EXPECT_EQ(InkOver(image->pixmap(), on[frame]).width(), ink.width());
    }
    box.close();
  }
}

// Lines of the message: the box keeps its size while the message fits and
// grows with it, so every line shows whole inside the box above the
// buttons; long lines wrap, inside a word when it is wider than a line.
TEST(MsgbaseForm, TheBoxGrowsWithItsMessageAndCutsNoLine) {
  // Each line is one numbered Chinese sentence, and the lines are joined with line feeds, so n
  // lines need at least n font heights.
  const auto lines = [](int n) {
    QStringList l;
    for (int i = 1; i <= n; ++i) l << QString::fromUtf8("第%1行：操作没有完成，请稍候再试。").arg(i);
    return l.join(QLatin1Char('\n'));
  };
  struct Case {
    const char* name;
    QString text;
    int lines;  // at least
  } cases[] = {
      {"one line", QString::fromUtf8("确定删除吗？"), 1},
      {"four lines", lines(4), 4},
      {"ten lines", lines(10), 10},
      {"CR LF breaks", QString::fromUtf8("一\r\n二\r\n三\r\n四\r\n五"), 5},
      {"a long Chinese line", QString::fromUtf8("无法取得更新数据库的属性").repeated(6), 3},
      {"a long path", QStringLiteral("/home/user/") + QString(120, QLatin1Char('x')) +
                          QStringLiteral("/file.txt"), 3},
  };
  // The one-line case runs first and fills this value; the ten-line case reads it.
  int oneLineHeight = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMsgbaseForm box(nullptr);
    box.SetUp("c", c.text, false, kMbYesNoCancel);
    // The cast assumes MsgLabel is a TMessageLabel, whose TextRect is the area the text really
    // covers.
    auto* label = static_cast<TMessageLabel*>(box.MsgLabel());
    EXPECT_EQ(label->text(), c.text);
    const QRect text = label->TextRect();
    // TextRect is in label coordinates, so its corner is mapped to the box to compare it with the
    // viewport's rectangle, which is also in box coordinates.
    const QRect textInBox(label->mapTo(&box, text.topLeft()), text.size());
    QWidget* viewport = box.MsgArea()->viewport();
    const QRect shown(viewport->mapTo(&box, QPoint(0, 0)), viewport->size());
    EXPECT_TRUE(box.rect().contains(textInBox));
    EXPECT_TRUE(shown.contains(textInBox)) << "the text is cut";
    // A scroll range of zero means the area grew to hold the message instead of scrolling it.
    EXPECT_EQ(box.MsgArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(text.width(), label->width()) << "a line runs past the right edge";
    // CR LF breaks must count as single breaks, giving five lines, and a long line with no spaces
    // must wrap into at least three lines.
    EXPECT_GE(text.height(), c.lines * QFontMetrics(label->font()).height());
    // Every button place lies below the shown message, so no line hides behind the buttons.
    for (int p = 0; p < 3; ++p) EXPECT_GT(box.ButtonImage(p)->y(), shown.bottom());
    EXPECT_TRUE(box.rect().contains(box.ButtonImage(2)->geometry()));
    // The background grows with the box.
    EXPECT_EQ(box.SkinPicture().size(), box.size());
    // Only the height grows; the width stays 376 for every message here.
    EXPECT_EQ(box.width(), 376);
    if (c.lines == 1) {
      EXPECT_EQ(box.size(), QSize(376, 182));
      oneLineHeight = box.height();
    }
    if (c.lines == 10) {
      EXPECT_GT(box.height(), oneLineHeight + 5 * QFontMetrics(label->font()).height());
    }
    box.close();
  }
}

// A message taller than the screen: the box fits the screen and the
// message scrolls, down to its last line.
TEST(MsgbaseForm, AMessageTallerThanTheScreenScrollsInABoxThatFits) {
  QStringList l;
  for (int i = 1; i <= 300; ++i) l << QString::number(i);
  TMsgbaseForm box(nullptr);
  box.SetUp("c", l.join(QLatin1Char('\n')), false, kMbOk);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The whole frame, title bar included, must fit the screen's available area, which leaves the
  // 300 lines to scroll.
  EXPECT_TRUE(screen.contains(box.frameGeometry())) << screen.height() << " " << box.height();
  QScrollBar* bar = box.MsgArea()->verticalScrollBar();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_GT(bar->maximum(), 0);
  auto* label = static_cast<TMessageLabel*>(box.MsgLabel());
  EXPECT_TRUE(label->rect().contains(label->TextRect()));
  // The label still holds all 300 lines; only the area scrolls over it.
  EXPECT_GE(label->TextRect().height(), 300 * QFontMetrics(label->font()).height());
  // The label leaves room for the scroll bar, so no text lies under it.
  EXPECT_LE(label->width() + bar->width(), box.MsgArea()->width());
  EXPECT_TRUE(box.rect().contains(box.ButtonImage(2)->geometry()));
  box.close();
}

TEST(MsgbaseForm, SkinTakesTheOwnersTitleAndTheBackground) {
  QWidget owner;
  owner.setWindowTitle(QString(300, QChar('W')));
  owner.show();
  TMsgbaseForm box(&owner);
  // The constructor, before SetUp runs, already cuts a 300-character owner title to 259 characters
  // in the caption label.
  EXPECT_EQ(box.CaptionLabel()->text().size(), 259);
  EXPECT_FALSE(box.CaptionLabel()->isVisible());
  box.SetUp("c", "t", false, 0x1);
  EXPECT_TRUE(box.SkinBuilt());
  // As wide as the screen lets it be for this title, the picture with it.
  EXPECT_EQ(box.SkinPicture().size(), box.size());
  EXPECT_EQ(box.height(), 182);
  // A long title may make the box wider than 376, but never wider than the owner screen's
  // available width.
  EXPECT_LE(box.width(), std::max(376, owner.screen()->availableGeometry().width()));
  EXPECT_EQ(box.Variant(), widgets::TSkinVariant::MessageBox);
  // Nothing of the magenta key colour is left in the picture.
  const QImage picture = box.SkinPicture();
  bool magenta = false;
  // Masking with 0xFFFFFF drops the alpha byte, so a magenta pixel counts whatever its
  // transparency.
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) magenta = true;
  EXPECT_FALSE(magenta);
  box.close();
  TMsgbaseForm alone(nullptr);
  // Without an owner, the caption falls back to a fixed Chinese title.
  EXPECT_EQ(alone.CaptionLabel()->text(), QString::fromUtf8("提示信息"));
}

// The owner's title is the box's caption: a title longer than the
// caption's place (the main window's names the user, the user type and the
// department) makes the box wider so that the whole title shows; the
// buttons and the close box keep their place from the right edge.
TEST(MsgbaseForm, AnOwnersLongTitleMakesTheBoxWiderSoThatItShowsWhole) {
  // The wider field says whether the title should need more than the 376-pixel base width.
  const struct {
    const char* title;
    bool wider;
  } cases[] = {
      {"《Quillary》客户端", false},
      {"《Quillary》客户端    用户名：wang，用户类型：高级用户，所属部门：研发部", true},
      {"《Quillary》客户端    用户名：administrator，用户类型：未定义用户类型，所属部门：信息中心",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    QWidget owner;
    owner.setWindowTitle(QString::fromUtf8(c.title));
    owner.show();
    TMsgbaseForm box(&owner);
    box.SetUp(QString::fromUtf8("提示"), QString::fromUtf8("确定删除吗？"), false,
              kMbYesNoCancel | kMbIconQuestion);
    QFont plain = box.CaptionLabel()->font();
    plain.setStyleStrategy(QFont::NoAntialias);
    EXPECT_LE(QFontMetrics(plain).horizontalAdvance(QString::fromUtf8(c.title)),
              box.CaptionLabel()->width())
        << "the title fits its place";
    EXPECT_EQ(box.width() > 376, c.wider) << box.width();
    EXPECT_EQ(box.height(), 182);
    EXPECT_EQ(box.SkinPicture().size(), box.size()) << "the background grows with it";
    // The offsets from the right edge stay those of the 376-wide box: 30 pixels past the right
    // button's last column and 21 past the close box's. All the extra width therefore goes to
    // their left.
    EXPECT_EQ(box.width() - box.ButtonImage(2)->geometry().right(), 376 - 346);
    EXPECT_EQ(box.width() - box.CloseImage()->geometry().right(), 376 - 355);
    // The message area takes all the extra width: 257 pixels at the base width, 357 in a box 476
    // wide.
    EXPECT_EQ(box.MsgArea()->width(), box.width() - 376 + 257);
    box.close();
  }
}

// The exports of the built module on this GUI thread.
TEST(MsgbaseForm, ExportsShowTheBoxAndAnswer) {
  // QUILL_DRAVIK is the built module's path, and its exports run on the QApplication this binary's
  // test environment sets up.
  platform::ModuleHandle lib = platform::LoadModule(QUILL_DRAVIK);
  ASSERT_NE(lib, nullptr);
  auto box = reinterpret_cast<foundation::ZMessageBoxProc>(platform::GetProcAddress(lib, "ZMessageBox"));
  auto boxEx =
      reinterpret_cast<foundation::ZMessageBoxProc>(platform::GetProcAddress(lib, "ZMessageBoxEx"));
  ASSERT_NE(box, nullptr);
  ASSERT_NE(boxEx, nullptr);
  QString shownText;
  // The zero-time timer fires inside the exported call's modal loop, after the box is shown. It
  // finds the box as the active modal widget or else as a visible top-level dialog, records the
  // word-wrapping label's text as the message, then presses the key.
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
  // The message goes in as ANSI code-page bytes, and the box must show it decoded back to the same
  // characters.
  const std::string text = platform::Utf8ToAnsi("确定删除吗？");
  pressLater(Qt::Key_Return);
  // This matches RunBox's table, where 0x203 gives 2 for Enter.
  EXPECT_EQ(box(0, text.c_str(), "t", 0x203), 2);  // Yes/No/Cancel, third default
  EXPECT_EQ(shownText, QString::fromUtf8("确定删除吗？"));
  pressLater(Qt::Key_Escape);
  EXPECT_EQ(box(0, "x", "t", 0x0), 1);
  pressLater(Qt::Key_Escape);
  // A 0x4 box gives 7 for Escape, as it does for a close in RunBox's table.
  EXPECT_EQ(boxEx(0, "x", "t", 0x4), 7);
  platform::FreeModule(lib);
}
