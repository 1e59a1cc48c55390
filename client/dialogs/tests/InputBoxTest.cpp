// The input box: its modes, when OK shows, and what the caller reads.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "client/dialogs/Inputfrm.h"
#include "widgets/SkinImage.h"

namespace client {
namespace {

// Looks the entry field up by object name; the result is null if no child has that name, and every
// test uses it without a check.
QLineEdit* Edit(TZInputForm& box) {
  return box.findChild<QLineEdit*>("Edit1");
}
// OK is a skin picture, not a button, so tests find it by object name and then read its hidden
// state or click it with the mouse.
widgets::TSkinImage* Ok(TZInputForm& box) {
  return box.findChild<widgets::TSkinImage*>("Image1");
}

// Modes 1 to 6 each set their own caption and prompt, and only mode 6 masks the entry. Mode 9 has
// no texts of its own, so both labels are empty. Every mode shares the 30-character limit and the
// 282 by 137 size.
TEST(InputBoxTest, EachModeHasItsCaptionPromptAndEcho) {
  struct Case {
    int mode;
    const char* caption;
    const char* prompt;
    bool masked;
  } cases[] = {
      {1, "扩展隐藏域标题", "请输入扩展隐藏域的标题：", false},
      {2, "标签Tag", "请输入标签Tag的内容：", false},
      {3, "提示", "请输入网页标注的提示：", false},
      {4, "重命名", "请输入附件的新名字：", false},
      {5, "新数据库", "请输入新数据库的名字：", false},
      {6, "密码", "请输入操作的密码：", true},
      {9, "", "", false},
  };
  for (const auto& c : cases) {
    tagINPUTINFO info;
    info.Mode = c.mode;
    // A new form for each case, so nothing carries over from one mode to the next; a null parent
    // makes it a top-level window.
    TZInputForm box(nullptr, info);
    EXPECT_EQ(box.findChild<QLabel*>("CaptionLabel")->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(box.findChild<QLabel*>("Label1")->text(), QString::fromUtf8(c.prompt));
    // Streaming the mode names the failing row in the report.
    EXPECT_EQ(Edit(box)->echoMode() == QLineEdit::Password, c.masked) << c.mode;
    EXPECT_EQ(Edit(box)->maxLength(), 30);
    EXPECT_EQ(box.size(), QSize(282, 137));
  }
}

// In the new-library mode OK stays hidden while the field is empty or holds only blanks. The typed
// text itself is never changed; only the value the caller reads after OK is trimmed.
TEST(InputBoxTest, BlanksCanBeTypedAndTheTextIsTrimmedOnceAtOk) {
  tagINPUTINFO info;
  info.Mode = imNewLibrary;
  TZInputForm box(nullptr, info);
  box.show();
  EXPECT_TRUE(Ok(box)->isHidden()) << "nothing typed yet";
  QTest::keyClicks(Edit(box), "  ");
  EXPECT_TRUE(Ok(box)->isHidden()) << "blanks only";
  // Return acts as OK, so while OK is hidden it must leave the box open.
  QTest::keyClick(Edit(box), Qt::Key_Return);
  EXPECT_TRUE(box.isVisible()) << "Enter does nothing while OK is hidden";
  QTest::keyClicks(Edit(box), "my lib ");
  EXPECT_EQ(Edit(box)->text(), "  my lib ") << "typing is never rewritten";
  // Two blanks plus "my lib " make 9 characters, so the caret is still at the end.
  EXPECT_EQ(Edit(box)->cursorPosition(), 9) << "the caret stays where the user left it";
  EXPECT_FALSE(Ok(box)->isHidden());
  // Home then Right puts the caret after the first blank. Typing x there gives " x my lib " with
  // the caret at 2, which trims to "x my lib".
  QTest::keyClick(Edit(box), Qt::Key_Home);
  QTest::keyClick(Edit(box), Qt::Key_Right);
  QTest::keyClicks(Edit(box), "x");
  EXPECT_EQ(Edit(box)->cursorPosition(), 2);
  QTest::keyClick(Edit(box), Qt::Key_Return);
  // An accepted box reports 1 both as its result and in its Tag property.
  EXPECT_EQ(box.result(), 1);
  EXPECT_EQ(box.property("Tag").toInt(), 1);
  EXPECT_EQ(GetInputText(box), "x my lib");
}

// For a rename, OK appears only once the prefilled name has been changed.
TEST(InputBoxTest, APrefilledTextMustBeEditedBeforeOkShows) {
  tagINPUTINFO info;
  info.Mode = imRename;
  info.Text = "old.txt";
  TZInputForm box(nullptr, info);
  box.show();
  EXPECT_TRUE(Ok(box)->isHidden());
  // Calling Ok() directly does nothing while OK is hidden, so the check sits in the method itself
  // and not only in hiding the picture.
  box.Ok();
  EXPECT_TRUE(box.isVisible());
  QTest::keyClick(Edit(box), Qt::Key_End);
  // Removing the last character of "old.txt" leaves "old.tx", which differs from the prefill.
  QTest::keyClick(Edit(box), Qt::Key_Backspace);
  EXPECT_FALSE(Ok(box)->isHidden());
  QTest::mouseClick(Ok(box), Qt::LeftButton);
  EXPECT_EQ(box.result(), 1);
  EXPECT_EQ(GetInputText(box), "old.tx");
}

// Tag mode shows OK for an unchanged prefill and for an empty field, and it returns the text with
// its blanks.
TEST(InputBoxTest, TheTagKeepsBlanksAndMayBeEmpty) {
  tagINPUTINFO info;
  info.Mode = imTag;
  info.Text = " keep ";
  {
    // Each block builds its own form from the same info.
    TZInputForm box(nullptr, info);
    box.show();
    EXPECT_FALSE(Ok(box)->isHidden());
    QTest::mouseClick(Ok(box), Qt::LeftButton);
    EXPECT_EQ(box.result(), 1);
    EXPECT_EQ(GetInputText(box), " keep ");
  }
  {
    TZInputForm box(nullptr, info);
    box.show();
    // Select all, then Delete, empties the field, yet OK stays visible in this mode.
    Edit(box)->selectAll();
    QTest::keyClick(Edit(box), Qt::Key_Delete);
    EXPECT_FALSE(Ok(box)->isHidden());
    QTest::keyClick(Edit(box), Qt::Key_Return);
    EXPECT_EQ(box.result(), 1);
    EXPECT_EQ(GetInputText(box), "");
  }
}

// Three ways out, each giving result 2 and Tag 2 and hiding the box, whatever was typed first.
TEST(InputBoxTest, CancelCloseAndEscapeAnswerCancel) {
  for (const char* how : {"Image2", "CloseImage", "Esc"}) {
    tagINPUTINFO info;
    info.Mode = imPassword;
    TZInputForm box(nullptr, info);
    box.show();
    QTest::keyClicks(Edit(box), "secret");
    // Escape is sent as a key press; the other two entries are picture names clicked with the
    // mouse.
    if (std::string(how) == "Esc")
      QTest::keyClick(Edit(box), Qt::Key_Escape);
    else
      QTest::mouseClick(box.findChild<widgets::TSkinImage*>(how), Qt::LeftButton);
    EXPECT_EQ(box.result(), 2) << how;
    EXPECT_EQ(box.property("Tag").toInt(), 2) << how;
    EXPECT_FALSE(box.isVisible()) << how;
  }
}

// OK swaps its picture while the mouse is over it, and on leaving it shows exactly the resting
// image again.
TEST(InputBoxTest, PicturesSwapUnderTheMouseAndComeBack) {
  tagINPUTINFO info;
  info.Mode = imTag;
  TZInputForm box(nullptr, info);
  box.show();
  auto* ok = Ok(box);
  const QImage atRest = ok->pixmap().toImage();
  // Any point inside the picture will do for the enter event.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(ok, &enter);
  EXPECT_NE(ok->pixmap().toImage(), atRest);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(ok, &leave);
  EXPECT_EQ(ok->pixmap().toImage(), atRest);
}

}  // namespace
}  // namespace client

namespace client {
namespace {

// What a screen reader says for the widget.
QString Spoken(QWidget* w) {
  // Gives an empty string when the widget has no accessible interface, so a missing name fails the
  // comparison instead of crashing.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

// In mode 5 the edit is spoken as its prompt text, and each picture has its own spoken name.
TEST(InputBoxTest, EveryControlHasANameAScreenReaderCanSay) {
  tagINPUTINFO info;
  info.Mode = 5;
  TZInputForm box(nullptr, info);
  EXPECT_EQ(Spoken(Edit(box)), QStringLiteral("请输入新数据库的名字："));
  const struct {
    const char* name;
    const char* spoken;
  } pictures[] = {{"Image1", "确定"}, {"Image2", "取消"}, {"CloseImage", "关闭"}};
  for (const auto& p : pictures)
    EXPECT_EQ(Spoken(box.findChild<widgets::TSkinImage*>(p.name)), QString::fromUtf8(p.spoken))
        << p.name;
}

}  // namespace
}  // namespace client
