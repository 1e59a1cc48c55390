// The control's selection bar, size requests, clipboard question, undo
// limit and undo names, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QtMath>
#include <memory>

#include "platform/CodePage.h"
#include "richedit/RichEdit.h"

namespace richedit {
namespace {

// Fixture that shows a 400 by 300 control and lets pending events run, so the viewport has its
// geometry before any mouse position is computed.
class RichEditBehavioursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    edit_.resize(400, 300);
    edit_.show();
    QApplication::processEvents();
  }
  // A point of the selection bar beside the visual line holding character index.
  QPoint BarBeside(int index) {
    const QRect text = edit_.viewport()->geometry();
    // Three pixels left of the viewport falls in the margin the selection bar takes. GetCharPos
    // gives the line's top within the viewport, so the viewport's top is added, and 3 more pixels
    // move inside the line.
    return QPoint(text.left() - 3, text.top() + edit_.GetCharPos(index).y() + 3);
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // The global position comes from mapToGlobal. A move event names no button of its own, while
    // held carries the buttons still down.
    QMouseEvent e(type, at, edit_.mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&edit_, &e);
  }
  TCharRange Selected() { return edit_.GetSelection(); }

  TRichEdit20 edit_;
};

// "one" and "two" are two lines of one paragraph (a line break between
// them), "three" the next paragraph.
TEST_F(RichEditBehavioursTest, TheSelectionBarSelectsLinesParagraphsAndDragsByLines) {
  ASSERT_TRUE(edit_.GetSelectionBar());
  // Indices: "one" 0-2, the line break 3, "two" 4-6, paragraph end 7, "three" 8-12, paragraph end
  // 13, "four" 14-17, 18 characters in all.
  edit_.SetAllText(u"one\vtwo\rthree\rfour");
  // The viewport must start more than 3 pixels in, or BarBeside would point outside the control.
  ASSERT_GT(edit_.viewport()->x(), 3);
  // Press and release on one line.
  Mouse(QEvent::MouseButtonPress, BarBeside(5), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, BarBeside(5), Qt::NoButton);
  EXPECT_EQ(Selected(), (TCharRange{4, 8})) << "the line with its paragraph end";
  Mouse(QEvent::MouseButtonPress, BarBeside(0), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, BarBeside(0), Qt::NoButton);
  EXPECT_EQ(Selected(), (TCharRange{0, 4})) << "a line that a line break ends";
  // A double click takes the paragraph.
  Mouse(QEvent::MouseButtonDblClick, BarBeside(0), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, BarBeside(0), Qt::NoButton);
  EXPECT_EQ(Selected(), (TCharRange{0, 8}));
  // Dragging down and up extends by whole lines.
  Mouse(QEvent::MouseButtonPress, BarBeside(5), Qt::LeftButton);
  Mouse(QEvent::MouseMove, BarBeside(10), Qt::LeftButton);
  // Pressing beside "two" (index 5) and moving beside "three" (index 10) selects 4 to 14: both
  // lines with their paragraph ends.
  EXPECT_EQ(Selected(), (TCharRange{4, 14}));
  Mouse(QEvent::MouseMove, BarBeside(0), Qt::LeftButton);
  // Moving above the pressed line selects 0 to 8. The selection now runs upward, anchored at the
  // end of the pressed line.
  EXPECT_EQ(Selected(), (TCharRange{0, 8}));
  EXPECT_EQ(edit_.textCursor().anchor(), 8) << "upwards from the first line's end";
  Mouse(QEvent::MouseButtonRelease, BarBeside(0), Qt::NoButton);
  Mouse(QEvent::MouseMove, BarBeside(15), Qt::NoButton);
  EXPECT_EQ(Selected(), (TCharRange{0, 8})) << "the drag ended with the release";
  // The last line has no paragraph end to take.
  Mouse(QEvent::MouseButtonPress, BarBeside(15), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, BarBeside(15), Qt::NoButton);
  // "four" at 14-17 ends the text, so the range stops at 18.
  EXPECT_EQ(Selected(), (TCharRange{14, 18}));

  // Without the bar the margin is gone and a click there selects nothing.
  edit_.SetSelection(1, 1, false);
  edit_.SetSelectionBar(false);
  // A point at x 1 in the control, level with the text. With the bar off, the earlier caret at
  // 1..1 must stay.
  const QPoint edge(1, edit_.viewport()->y() + 5);
  Mouse(QEvent::MouseButtonPress, edge, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, edge, Qt::NoButton);
  EXPECT_EQ(Selected(), (TCharRange{1, 1}));
}

TEST_F(RichEditBehavioursTest, AGrowingTextRequestsItsSize) {
  std::vector<QRect> requests;
  // Each resize request is recorded. The last one after new text must start at the viewport's
  // top-left and be as tall as the document, rounded up.
  edit_.OnResizeRequest = [&](TCustomRichEdit20&, const QRect& r) { requests.push_back(r); };
  edit_.SetAllText(u"one\rtwo\rthree\rfour\rfive");
  QApplication::processEvents();
  ASSERT_FALSE(requests.empty());
  const QRect grown = requests.back();
  EXPECT_EQ(grown.topLeft(), edit_.viewport()->geometry().topLeft());
  EXPECT_EQ(grown.height(), qCeil(edit_.document()->size().height()));
  // A selection changes no size.
  const size_t count = requests.size();
  edit_.SetSelection(0, 3, false);
  QApplication::processEvents();
  EXPECT_EQ(requests.size(), count);
  // Shrinking to one line must send a new request that is shorter than the five-line one.
  edit_.SetAllText(u"one");
  QApplication::processEvents();
  ASSERT_GT(requests.size(), count);
  EXPECT_LT(requests.back().height(), grown.height());
}

TEST(RichEditClipboardTest, AControlThatGoesAsksWhetherItsClipboardDataStays) {
  // Each case puts another program's text on the clipboard and builds a control inside a block, so
  // the control is destroyed at the block's end. The case then checks how often OnSaveClipboard
  // ran and what text remained.
  QClipboard* clipboard = QApplication::clipboard();
  const struct {
    const char* name;
    bool copies, keep;
    int calls;
    QString left;
  } cases[] = {
      {"kept", true, true, 1, "hello"},
      {"not kept", true, false, 1, ""},
      {"another program's data", false, false, 0, "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard->setText("theirs");
    int calls = 0, objects = -1, chars = -1;
    {
      auto edit = std::make_unique<TRichEdit20>();
      edit->SetAllText(u"hello world");
      edit->SetSelection(0, 5, false);
      // The handler records the object and character counts it is given and answers with the
      // case's keep flag. With "hello" selected the test expects 0 objects and 5 characters.
      edit->OnSaveClipboard = [&](TCustomRichEdit20&, int o, int n, bool& keep) {
        ++calls;
        objects = o;
        chars = n;
        keep = c.keep;
      };
      // Without a copy the clipboard still holds "theirs", and the handler must not be called at
      // all.
      if (c.copies) edit->copy();
    }
    EXPECT_EQ(calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(objects, 0);
      EXPECT_EQ(chars, 5);
    }
    EXPECT_EQ(clipboard->text(), c.left);
  }
}

TEST_F(RichEditBehavioursTest, UndoAndRedoStepsAreNamed) {
  // Typing "abc", a Backspace, a cut of "a" and a Ctrl+V paste at 1 each set their own undo name.
  // Traced: "abc", then "ab", then "b", then "ba".
  edit_.setFocus();
  QTest::keyClicks(&edit_, "abc");
  EXPECT_EQ(edit_.GetUndoName(), unTyping);
  QTest::keyClick(&edit_, Qt::Key_Backspace);
  EXPECT_EQ(edit_.GetUndoName(), unDelete);
  edit_.SetSelection(0, 1, false);
  edit_.CutToClipboard();
  EXPECT_EQ(edit_.GetUndoName(), unCut);
  edit_.SetSelection(1, 1, false);
  QTest::keyClick(&edit_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit_.GetUndoName(), unPaste);
  EXPECT_EQ(platform::WideToUtf8(edit_.GetAllText()), "ba");
  // Undoing the paste makes the cut the next undo and the paste the redo. Ctrl+Y then redoes it,
  // leaving nothing to redo.
  edit_.Undo();
  EXPECT_EQ(edit_.GetUndoName(), unCut);
  EXPECT_EQ(edit_.GetRedoName(), unPaste);
  EXPECT_TRUE(edit_.GetCanRedo());
  QTest::keyClick(&edit_, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(edit_.GetRedoName(), unUnknown);
  EXPECT_EQ(edit_.GetUndoName(), unPaste);
  // A dropped text.
  auto* data = new QMimeData;
  data->setText("dropped");
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit_.viewport(), &enter);
  QDragMoveEvent move(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit_.viewport(), &move);
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit_.viewport(), &drop);
  ASSERT_NE(platform::WideToUtf8(edit_.GetAllText()).find("dropped"), std::string::npos);
  EXPECT_EQ(edit_.GetUndoName(), unDragDrop);
  delete data;
  // Changes made by calls have no name.
  edit_.SetSelText(u"x");
  EXPECT_EQ(edit_.GetUndoName(), unUnknown);
  // ClearUndo leaves neither an undo name nor a redo name.
  edit_.ClearUndo();
  EXPECT_EQ(edit_.GetUndoName(), unUnknown);
  EXPECT_EQ(edit_.GetRedoName(), unUnknown);

  // At level 1 the control names no step.
  TRichEdit20 basic(nullptr, 1);
  basic.show();
  basic.setFocus();
  QTest::keyClicks(&basic, "abc");
  EXPECT_EQ(basic.GetUndoName(), unUnknown);
}

// Four steps that Qt cannot merge: insertions at both ends in turn.
void FourSteps(TCustomRichEdit20& edit) {
  for (const char16_t* text : {u"1", u"2", u"3", u"4"}) {
    // The insertion point depends on where the caret was left: at 0 the text is appended at the
    // end, anywhere else it goes in front.
    const int at = edit.GetSelStart() == 0 ? edit.TextLength() : 0;
    edit.SetSelection(at, at, false);
    edit.SetSelText(text);
  }
}

TEST(RichEditUndoLimitTest, OnlyTheLimitsNumberOfStepsCanBeUndone) {
  const struct {
    const char* name;
    int level, limit, undoable;
  } cases[] = {
      {"default limit", 3, 100, 4},
      {"limit 2", 3, 2, 2},
      {"limit 0 turns undo off", 3, 0, 0},
      {"a negative limit is 0", 3, -5, 0},
      {"level 1 keeps every step", 1, 2, 4},
  };
  // For each case a fresh control at the given level gets the limit and four separate steps. It is
  // then undone until GetCanUndo turns false, capped at 10 tries so a control that keeps reporting
  // undo cannot loop forever.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRichEdit20 edit(nullptr, c.level);
    edit.SetUndoLimit(c.limit);
    // A negative limit reads back as 0.
    EXPECT_EQ(edit.GetUndoLimit(), std::max(0, c.limit));
    FourSteps(edit);
    int undone = 0;
    while (edit.GetCanUndo() && undone < 10) {
      edit.Undo();
      ++undone;
    }
    EXPECT_EQ(undone, c.undoable);
    const std::u16string text = edit.GetAllText();
    // One Undo past the last undoable step must leave the text as it is.
    edit.Undo();
    EXPECT_EQ(edit.GetAllText(), text) << "past the limit nothing changes";
    // The Undo key stops there too.
    edit.show();
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit.GetAllText(), text);
  }
}

}  // namespace
}  // namespace richedit
