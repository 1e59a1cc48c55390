/*
 * Checks the character and paragraph attribute objects of TRichEdit20. Each test loads a small RTF
 * body through Lines(), and most then select a range with SetSelection and read back what
 * SelAttributes(), DefAttributes() or Paragraph() report after their setters. Text and a selection
 * must be in place before SelAttributes is used, because the values follow the selected run. Two
 * tests build the control with a second constructor argument of 1 and check that such a control
 * refuses or maps some settings. The paragraph test also saves to RTF and loads into a second
 * control to see the settings survive.
 */
#include "richedit/RichAttributes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace richedit {
namespace {

// Opening of an RTF document with one font table entry. Each test appends its body and the closing
// brace, so HEAD alone is not a complete document.
#define HEAD "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"

// Fixture whose one helper replaces a control's whole text with raw RTF bytes.
class AttributesTest : public ::testing::Test {
 protected:
  void Load(TRichEdit20& edit, const std::string& rtf) { edit.Lines().LoadFromBytes(rtf); }
};

TEST_F(AttributesTest, LevelOneHasNoHiddenText) {
  // A control built with level 1. The test expects that setting Hidden on a selection does
  // nothing, that the back colour reads clWindow and the underline type utNone, and that nothing
  // is left to redo.
  TRichEdit20 edit(nullptr, 1);
  Load(edit, HEAD "\\pard text}");
  edit.SetSelection(0, 4, false);
  edit.SelAttributes().SetHidden(true);
  EXPECT_FALSE(edit.SelAttributes().GetHidden());
  EXPECT_EQ(edit.SelAttributes().GetBackColor(), clWindow);
  EXPECT_EQ(edit.SelAttributes().GetUnderlineType(), utNone);
  EXPECT_FALSE(edit.GetCanRedo());
}

TEST_F(AttributesTest, CharacterProperties) {
  TRichEdit20 edit;
  Load(edit, HEAD "\\pard some text}");
  // Selects "some" (characters 0 to 4), so every setter below acts on one run.
  edit.SetSelection(0, 4, false);
  TRichTextAttributes& a = edit.SelAttributes();
  a.SetColor(0x0000FF);
  EXPECT_EQ(a.GetColor(), 0x0000FF);
  // clDefault is not stored as itself: reading it back gives clWindowText.
  a.SetColor(clDefault);
  EXPECT_EQ(a.GetColor(), clWindowText);
  a.SetBackColor(0x00FF00);
  EXPECT_EQ(a.GetBackColor(), 0x00FF00);
  // A 40-character font name comes back cut to its first 31 characters.
  a.SetName(std::u16string(40, u'n'));
  EXPECT_EQ(a.GetName(), std::u16string(31, u'n'));
  a.SetStyle({fsBold, fsUnderline});
  EXPECT_EQ(a.GetStyle(), (TFontStyles{fsBold, fsUnderline}));
  a.SetUnderlineType(utDouble);
  EXPECT_EQ(a.GetUnderlineType(), utDouble);
  a.SetSize(9);
  EXPECT_EQ(a.GetSize(), 9);
  a.SetSubscriptStyle(ssSuperscript);
  EXPECT_EQ(a.GetSubscriptStyle(), ssSuperscript);
  a.SetOffset(3);
  EXPECT_EQ(a.GetOffset(), 3);
  a.SetHidden(true);
  EXPECT_TRUE(a.GetHidden());
  // Hidden text keeps its real size and colour for when it shows again.
  EXPECT_EQ(a.GetSize(), 9);
  a.SetHidden(false);
  EXPECT_EQ(a.GetSize(), 9);
  EXPECT_EQ(a.GetBackColor(), 0x00FF00);
  a.SetProtected(true);
  EXPECT_TRUE(a.GetProtected());
  a.SetHidden(true);  // protected now: refused without a handler
  EXPECT_FALSE(a.GetHidden());
  a.SetProtected(false);  // the protection itself may always change
  EXPECT_FALSE(a.GetProtected());
  // The whole run is consistent; a wider selection is not.
  EXPECT_TRUE(a.GetConsistentAttributes().count(caBold));
  edit.SetSelection(0, 9, false);
  EXPECT_FALSE(a.GetConsistentAttributes().count(caBold));
  EXPECT_TRUE(edit.DefAttributes().GetConsistentAttributes().empty());
}

// The run is \fs18, which is 9 points. Its pixel height is 9 * dpi / 72 rounded at the screen's
// logical vertical DPI, so at 96 dpi it is 9 * 96 / 72 = 12, which the branch below checks
// exactly.
TEST_F(AttributesTest, HeightFollowsTheScreen) {
  TRichEdit20 edit;
  Load(edit, HEAD "\\pard\\fs18 x}");
  edit.SetSelection(0, 1, false);
  double dpi = edit.screen()->logicalDotsPerInchY();
  EXPECT_EQ(edit.SelAttributes().GetHeight(), static_cast<int>(std::lround(9 * dpi / 72)));
  if (std::lround(dpi) == 96) {
    EXPECT_EQ(edit.SelAttributes().GetHeight(), 12);
  }
}

TEST_F(AttributesTest, AssignFontInAutomaticColour) {
  TRichEdit20 edit;
  Load(edit, HEAD "\\pard\\cf1 x}");
  edit.SetSelection(0, 1, false);
  QFont font("Serif", 11);
  font.setBold(true);
  // Assign takes bold and 11 points from the font, and the explicit clWindowText colour replaces
  // the \cf1 colour of the loaded run.
  edit.SelAttributes().Assign(font, clWindowText);
  EXPECT_TRUE(edit.SelAttributes().GetStyle().count(fsBold));
  EXPECT_EQ(edit.SelAttributes().GetColor(), clWindowText);
  EXPECT_EQ(edit.SelAttributes().GetSize(), 11);
}

TEST_F(AttributesTest, ParagraphProperties) {
  TRichEdit20 edit;
  Load(edit, HEAD "\\pard para}");
  TRichParaAttributes& p = edit.Paragraph();
  // One tab set at index 0 with value 36 gives a tab count of 1.
  p.SetTab(0, 36);
  EXPECT_EQ(p.GetTabCount(), 1);
  EXPECT_EQ(p.GetTab(0), 36);
  p.SetLeftIndent(4);
  EXPECT_EQ(p.GetLeftIndent(), 4);
  // Turning on nsBulletA moves the left indent from 4 to 10. Turning numbering off with nsNoneA
  // then drops it to 0, not back to 4.
  p.SetNumbering(nsBulletA);
  EXPECT_EQ(p.GetLeftIndent(), 10);
  EXPECT_EQ(p.GetNumbering(), nsBulletA);
  p.SetNumbering(nsNoneA);
  EXPECT_EQ(p.GetLeftIndent(), 0);
  p.SetFirstIndent(12);
  EXPECT_EQ(p.GetFirstIndent(), 12);
  p.SetAlignment(paCenterA);
  EXPECT_EQ(p.GetAlignment(), paCenterA);
  p.SetLineSpacingRule(lsDouble);
  EXPECT_EQ(p.GetLineSpacingRule(), lsDouble);
  // The lsSpecified rule is set before the spacing value, and both are read back.
  p.SetLineSpacingRule(lsSpecified);
  p.SetLineSpacing(18);
  EXPECT_EQ(p.GetLineSpacingRule(), lsSpecified);
  EXPECT_EQ(p.GetLineSpacing(), 18);
  p.SetSpaceBefore(6);
  EXPECT_EQ(p.GetSpaceBefore(), 6);
  p.SetTableStyle(tsTableCell);
  EXPECT_EQ(p.GetTableStyle(), tsTableCell);
  // And the paragraph keeps all of it through RTF.
  std::string rtf = edit.Lines().SaveToBytes();
  // A fresh control loads the saved bytes, so the checks below see only what the RTF carried.
  TRichEdit20 other;
  other.Lines().LoadFromBytes(rtf);
  EXPECT_EQ(other.Paragraph().GetFirstIndent(), 12);
  EXPECT_EQ(other.Paragraph().GetAlignment(), paCenterA);
  EXPECT_EQ(other.Paragraph().GetLineSpacing(), 18);
  EXPECT_EQ(other.Paragraph().GetTab(0), 36);
}

TEST_F(AttributesTest, LevelOneNumberingIsBullets) {
  TRichEdit20 edit(nullptr, 1);
  Load(edit, HEAD "\\pard para}");
  // At level 1 a numbered list becomes bullets: nsArabicNumbers reads back as nsBulletA, with the
  // style value the test expects.
  edit.Paragraph().SetNumbering(nsArabicNumbers);
  EXPECT_EQ(edit.Paragraph().GetNumbering(), nsBulletA);
  EXPECT_EQ(edit.Paragraph().GetNumberingStyle(), 0x200);
}

}  // namespace
}  // namespace richedit
