// The colour picker and the line-spacing box, driven as the user does:
// mouse moves and presses on the picker, the rule list and the arrows of the
// line-spacing box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "client/dialogs/Colorfrm.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Linespacefrm.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

using editcore::TPickResult;

// Sends one synthetic mouse event straight to the widget. A move carries no button. A press
// carries the left button as both the event's button and its held buttons. A release carries the
// left button with none held.
void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), button,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The middle of a swatch in window coordinates.
QPoint SwatchPoint(int x, int y) {
  // Swatch offsets are taken from a grid at (5, 40) in the window, and +6 lands inside the swatch;
  // teal (79, 25) gives (90, 71).
  return QPoint(5 + x + 6, 40 + y + 6);
}

class PickerTest : public ::testing::Test {
 protected:
  void TearDown() override { SetDialogExecHook(nullptr); }
  // Runs the picker; `act` does what the user does while it is open.
  TPickResult Pick(int mode, std::optional<editcore::TColor> current,
                   const std::function<void(TPickColorForm&)>& act) {
    // The hook stands in for the modal run: it shows the picker, lets act drive it, rejects it if
    // it is still open, and returns its result to PickColor.
    SetDialogExecHook([&](QDialog& d) {
      auto& picker = static_cast<TPickColorForm&>(d);
      picker.show();
      act(picker);
      if (picker.isVisible()) picker.reject();
      return d.result();
    });
    return PickColor(nullptr, mode, QPoint(100, 100), current);
  }
};

TEST_F(PickerTest, ResultsOfTheWaysToCloseIt) {
  struct Case {
    const char* what;
    std::function<void(TPickColorForm&)> act;
    TPickResult expected;
    // What LegacyPickValue makes of the result; the no-choice cases here expect 3.
    editcore::TColor legacy;
  } cases[] = {
      {"click on the teal swatch",
       [](TPickColorForm& p) {
         Mouse(&p, QEvent::MouseMove, SwatchPoint(79, 25));
         Mouse(&p, QEvent::MouseButtonPress, SwatchPoint(79, 25));
       },
       {TPickResult::Colour, 0x808000},
       0x808000},
      {"click on the black swatch",
       [](TPickColorForm& p) { Mouse(&p, QEvent::MouseButtonPress, SwatchPoint(7, 7)); },
       {TPickResult::Colour, 0},
       0},
      {"click on the default entry",
       [](TPickColorForm& p) {
         Mouse(p.findChild<QLabel*>("DefaultColorLabel"), QEvent::MouseButtonPress, QPoint(5, 5));
       },
       {TPickResult::Automatic, 0},
       0},
      {"click outside, last over the background",
       [](TPickColorForm& p) {
         Mouse(&p, QEvent::MouseMove, QPoint(8, 44));
         // The press lands outside the window after a move over the ground, which closes the
         // picker with no choice.
         Mouse(&p, QEvent::MouseButtonPress, QPoint(-20, -20));
       },
       {TPickResult::NoChoice, 0},
       3},
      {"closed while a swatch is hovered",
       [](TPickColorForm& p) {
         // With 0x0000FF as the current colour, Escape here gives Colour 0x0000FF; the same steps
         // with no current colour give no choice (checked below).
         Mouse(&p, QEvent::MouseMove, SwatchPoint(133, 79));
         QTest::keyClick(&p, Qt::Key_Escape);
       },
       {TPickResult::Colour, 0x0000FF},
       0x0000FF},
      {"a click on the ground chooses nothing",
       [](TPickColorForm& p) {
         Mouse(&p, QEvent::MouseMove, QPoint(9, 45));
         Mouse(&p, QEvent::MouseButtonPress, QPoint(9, 45));
         // A press on the ground between swatches leaves the picker open; the hook then rejects
         // it.
         EXPECT_TRUE(p.isVisible());
       },
       {TPickResult::NoChoice, 0},
       3},
  };
  for (const auto& c : cases) {
    // Every case starts in mode 1 with 0x0000FF as the current colour.
    const TPickResult r = Pick(1, 0x0000FF, c.act);
    EXPECT_EQ(r, c.expected) << c.what;
    EXPECT_EQ(editcore::LegacyPickValue(r), c.legacy) << c.what;
  }
  const TPickResult none = Pick(1, std::nullopt, [](TPickColorForm& p) {
    Mouse(&p, QEvent::MouseMove, SwatchPoint(133, 79));
    QTest::keyClick(&p, Qt::Key_Escape);
  });
  EXPECT_EQ(none, TPickResult{}) << "no colour to keep: no choice";
}

TEST_F(PickerTest, TheCurrentColourIsFramedAndTheModeNamesTheDefault) {
  TPickColorForm picker(nullptr);
  // The fixed window size that the swatch and frame coordinates below depend on.
  EXPECT_EQ(picker.size(), QSize(160, 144));
  picker.Prepare(1, 0x808000);
  EXPECT_EQ(picker.findChild<QLabel*>("DefaultColorLabel")->text(), QStringLiteral("自动"));
  const QImage shot = picker.grab().toImage();
  // The 18 x 18 frame at (x + 2, y + 37) of the teal swatch (79, 25).
  EXPECT_EQ(shot.pixelColor(81, 62), QColor(2, 2, 2));
  // The frame's opposite corner, 17 pixels on in each direction, is the last pixel of the 18 x 18
  // frame.
  EXPECT_EQ(shot.pixelColor(81 + 17, 62 + 17), QColor(2, 2, 2));
  // The swatch itself in its colour (0x808000 is RGB 0, 128, 128).
  EXPECT_EQ(shot.pixelColor(SwatchPoint(79, 25)), QColor(0, 128, 128));
  // Mode 2 names the default entry 无 instead of 自动.
  picker.Prepare(2, 3);
  EXPECT_EQ(picker.findChild<QLabel*>("DefaultColorLabel")->text(), QStringLiteral("无"));
}

// ---- line spacing ----

class LineSpacingTest : public ::testing::Test {
 protected:
  void TearDown() override { SetDialogExecHook(nullptr); }
};

TEST_F(LineSpacingTest, TheRuleDecidesTheValueAndOkGivesBoth) {
  struct Case {
    int presetRule, presetValue;
    int chosen;  // -1: keep
    int upClicks;
    const char* button;
    const char* shownAfterChoice;
    bool ok;
    int rule, value;
  } cases[] = {
      {4, 12, -1, 0, "OKBtn", "12", true, 4, 12},
      {4, 12, 0, 0, "OKBtn", "", true, 0, 0},  // the value is emptied: only the rule
      {0, 0, 3, 2, "OKBtn", "1", true, 3, 3},  // rules 3..5 start at 1
      {1, 0, 5, 0, "CancelBtn", "1", false, 1, 0},
  };
  for (const auto& c : cases) {
    // Each case installs a hook that captures c by reference; it drives the box in place of its
    // modal run and returns its result.
    SetDialogExecHook([&](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), QStringLiteral("设置行距"));
      auto* rules = d.findChild<QComboBox*>("ComboBox1");
      auto* value = d.findChild<QLineEdit*>("SpaceEdit");
      EXPECT_TRUE(value->isReadOnly());
      EXPECT_EQ(rules->count(), 6);
      EXPECT_EQ(rules->currentIndex(), c.presetRule);
      if (c.chosen >= 0) {
        rules->setCurrentIndex(c.chosen);
        // setCurrentIndex alone does not emit activated, so the test emits it as a user's choice
        // would.
        emit rules->activated(c.chosen);
        EXPECT_EQ(value->text(), QString::fromLatin1(c.shownAfterChoice));
      }
      // Each Up click steps the read-only value by one, e.g. rule 3 starts at 1 and two clicks
      // give 3.
      for (int i = 0; i < c.upClicks; ++i)
        QTest::mouseClick(d.findChild<QWidget*>("SpaceUpDown")->findChild<QWidget*>("Up"),
                          Qt::LeftButton);
      d.findChild<QPushButton*>(c.button)->click();
      return d.result();
    });
    // rule and value are in-out: preset from the case and rewritten only by OK, as the cancel case
    // shows by keeping 1 and 0.
    int rule = c.presetRule, value = c.presetValue;
    EXPECT_EQ(ShowLineSpacing(nullptr, rule, value), c.ok);
    EXPECT_EQ(rule, c.rule);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(LineSpacingTest, TheValueStaysWithinOneToAHundred) {
  TLineSpaceRuleForm box(nullptr);
  // 100 is the top: an Up click there stays at 100, just as a Down click at 1 stays at 1.
  box.Preset(4, 100);
  auto* arrows = box.findChild<QWidget*>("SpaceUpDown");
  QTest::mouseClick(arrows->findChild<QWidget*>("Up"), Qt::LeftButton);
  EXPECT_EQ(box.Value(), 100);
  box.Preset(4, 1);
  QTest::mouseClick(arrows->findChild<QWidget*>("Down"), Qt::LeftButton);
  EXPECT_EQ(box.Value(), 1);
}

TEST_F(LineSpacingTest, TheEditorsParagraphTakesTheRule) {
  richedit::TRichEdit20 editor;
  // Two paragraphs with the caret at the start of the first; that paragraph's rule presets the
  // box.
  editor.SetAllText(u"one\rtwo");
  editor.SetSelection(0, 0, false);
  SetDialogExecHook([](QDialog& d) {
    auto* rules = d.findChild<QComboBox*>("ComboBox1");
    EXPECT_EQ(rules->currentIndex(), 0) << "preset from the paragraph";
    rules->setCurrentIndex(2);
    emit rules->activated(2);
    d.findChild<QPushButton*>("OKBtn")->click();
    return d.result();
  });
  ASSERT_TRUE(SetLineSpacing(nullptr, editor));
  // Index 2 of the rule list is expected to set lsDouble in the editor.
  EXPECT_EQ(editor.Paragraph().GetLineSpacingRule(), richedit::lsDouble);
}

}  // namespace
}  // namespace client
