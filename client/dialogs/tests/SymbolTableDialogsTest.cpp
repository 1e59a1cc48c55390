// The insert-symbol box and the insert-table box: what they hand to the
// editor, and the editor after it took it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Symbolfrm.h"
#include "client/dialogs/Tablefrm.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

// Collects what the symbol box hands to its owner: each text to insert, and how many times it
// asked to be closed.
struct TInserted {
  std::vector<editcore::TInsertText> Texts;
  int Closed = 0;
};

class SymbolBoxTest : public ::testing::Test {
 protected:
  // The owner is sized and shown so the box has a visible parent; ShowInsertSymbol wires the
  // insert callback and the close callback into got_.
  void SetUp() override {
    owner_.resize(800, 600);
    owner_.show();
    box_ = ShowInsertSymbol(
        &owner_, [this](const editcore::TInsertText& t) { got_.Texts.push_back(t); },
        [this] { ++got_.Closed; });
  }
  template <class T>
  T* Child(const char* name) {
    return box_->findChild<T*>(QString::fromLatin1(name));
  }
  void Click(const char* button) { Child<QPushButton>(button)->click(); }

  testing::TBoxRecorder boxes_;
  QWidget owner_;
  TInsertCharsForm* box_ = nullptr;
  TInserted got_;
};

// The grid is 67 rows by 16 columns; each cell must match editcore::SymbolCell, which takes the
// column first and the row second.
TEST_F(SymbolBoxTest, TheGridHoldsTheSymbolsRowByRow) {
  auto* grid = Child<QTableWidget>("CharStringGrid");
  ASSERT_EQ(grid->rowCount(), 67);
  ASSERT_EQ(grid->columnCount(), 16);
  EXPECT_EQ(grid->columnWidth(0), 22);
  EXPECT_EQ(grid->rowHeight(0), 20);
  EXPECT_EQ(box_->width(), 440);
  EXPECT_GE(box_->height(), 260);
  EXPECT_LE(box_->height(), 265);
  for (auto [row, col] : {std::pair{0, 0}, {0, 1}, {6, 0}, {40, 7}, {66, 1}}) {
    const auto cell = editcore::SymbolCell(col, row);
    EXPECT_EQ(grid->item(row, col)->text(),
              QString::fromUtf16(cell.text.data(), static_cast<qsizetype>(cell.text.size())))
        << row << "," << col;
  }
  EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("、"));
  // A cell holding only a lead byte decodes to no character and is left empty.
  EXPECT_TRUE(grid->item(5, 15)->text().isEmpty()) << "a lone lead byte shows nothing";
}

// Until a cell is chosen the insert button does nothing; a chosen cell also shows in a separate
// label in a 25-point font.
TEST_F(SymbolBoxTest, AChosenCellShowsEnlargedAndInsertsWithTheCaretAfterIt) {
  auto* grid = Child<QTableWidget>("CharStringGrid");
  Click("insertBtn");
  EXPECT_TRUE(got_.Texts.empty()) << "nothing chosen yet: nothing inserted";
  grid->setCurrentCell(0, 1);
  ASSERT_TRUE(box_->Hint());
  EXPECT_EQ(box_->Hint()->text(), QStringLiteral("、"));
  EXPECT_EQ(box_->Hint()->font().pointSize(), 25);
  Click("insertBtn");
  // A double click inserts too, so two texts arrive: one from the button and one from the double
  // click.
  emit grid->cellDoubleClicked(0, 1);
  ASSERT_EQ(got_.Texts.size(), 2u);
  EXPECT_EQ(got_.Texts[0].text, u"、");
  // The caret offset is the length of the inserted text in characters, here 1.
  EXPECT_EQ(got_.Texts[0].caretOffset, 1);
  Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
  // Switching to the other page deletes the hint label, so Hint() returns null afterwards.
  EXPECT_FALSE(box_->Hint()) << "changing the sheet frees the hint";
}

TEST_F(SymbolBoxTest, SpecialCharactersInsertTheCharacterBeforeTheFirstBlank) {
  // On the special-characters page each list entry inserts only its first character, and the first
  // row is already current when the page opens.
  Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
  auto* list = Child<QListWidget>("CharsListBox");
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->currentRow(), 0) << "the first special character is selected on showing";
  const char16_t* expected[] = {u"—", u"-", u"=", u"~"};
  for (int i = 0; i < 4; ++i) {
    list->setCurrentRow(i);
    Click("insertBtn");
    ASSERT_EQ(got_.Texts.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(got_.Texts.back().text, expected[i]);
    // The offset counts UTF-16 units, so the dash, stored in more than one byte in the list, still
    // gives 1.
    EXPECT_EQ(got_.Texts.back().caretOffset, 1) << "the caret moves by characters, not bytes";
  }
}

// The pattern is repeated whole until the typed length is reached: length 20 with the 5-character
// "-*-*-" gives 4 copies.
TEST_F(SymbolBoxTest, TheSeparatorRepeatsThePatternAndRefusesABadLength) {
  auto* length = Child<QLineEdit>("LengthEdit");
  EXPECT_EQ(Child<QLineEdit>("CharsEdit")->text(), "-*-*-");
  EXPECT_EQ(Child<QLineEdit>("CharsEdit")->maxLength(), 10);
  EXPECT_EQ(length->text(), "60");
  struct Case {
    const char* length;
    std::u16string line;  // empty: nothing inserted
    bool refused;
  } cases[] = {
      {"20", u"-*-*--*-*--*-*--*-*-", false},
      {"3", u"", false},
      {"abc", u"", true},
      {"501", u"", true},
  };
  // Each case clears the previous inserts and boxes first, so its counts stand alone.
  for (const auto& c : cases) {
    got_.Texts.clear();
    boxes_.Boxes.clear();
    length->setText(QString::fromLatin1(c.length));
    Click("InsertLineBtn");
    // "3" is shorter than the 5-character pattern and inserts nothing without a box; "abc" and
    // "501" are refused with one box each.
    EXPECT_EQ(boxes_.Boxes.size(), c.refused ? 1u : 0u) << c.length;
    if (c.line.empty()) {
      EXPECT_TRUE(got_.Texts.empty()) << c.length;
    } else {
      ASSERT_EQ(got_.Texts.size(), 1u) << c.length;
      EXPECT_EQ(got_.Texts[0].text, c.line);
      // The caret lands after the whole line, so the offset equals the line's length.
      EXPECT_EQ(got_.Texts[0].caretOffset, static_cast<int>(c.line.size()));
    }
  }
  length->setText("20");
  // Clicks the spin control's "Up" arrow, which steps from the text now typed in the edit.
  QTest::mouseClick(Child<QWidget>("LengthUpDown")->findChild<QWidget*>("Up"), Qt::LeftButton);
  EXPECT_EQ(length->text(), "21") << "the arrows step from the typed length";
}

// The close button and Escape both hide the box and call the owner's close callback each time.
TEST_F(SymbolBoxTest, CloseAndEscapeCloseTheBoxForItsOwner) {
  Click("CloseBtn");
  EXPECT_EQ(got_.Closed, 1);
  EXPECT_FALSE(box_->isVisible());
  box_->show();
  QTest::keyClick(box_, Qt::Key_Escape);
  EXPECT_EQ(got_.Closed, 2);
}

// The selection "XY" at positions 1 to 3 is replaced; with an offset of 2 the caret sits at 1 + 2
// = 3 with nothing selected.
TEST(InsertSymbolTextTest, TheTextReplacesTheSelectionAndTheCaretGoesAfterIt) {
  richedit::TRichEdit20 editor;
  editor.SetAllText(u"aXYb");
  editor.SetSelection(1, 3, false);
  InsertSymbolText(editor, {u"——", 2});
  EXPECT_EQ(editor.GetAllText(), u"a——b");
  EXPECT_EQ(editor.GetSelStart(), 3);
  EXPECT_EQ(editor.GetSelLength(), 0);
}

// ---- insert table ----

class TableBoxTest : public ::testing::Test {
 protected:
  // Clears the hook so later tests see real dialogs again.
  void TearDown() override { SetDialogExecHook(nullptr); }
  // Fills the three boxes (nullptr: left as they are) and presses a button.
  void Answer(const char* rows, const char* cols, const char* width, const char* button) {
    // The hook runs in place of the modal loop: it checks the title and fixed size, fills the
    // given boxes, presses the button and returns whatever result that button set.
    SetDialogExecHook([=](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), QStringLiteral("插入表格"));
      EXPECT_EQ(d.size(), QSize(220, 92));
      const std::pair<const char*, const char*> boxes[] = {
          {"RowsEdit", rows}, {"ColEdit", cols}, {"WidthEdit", width}};
      for (auto [name, text] : boxes)
        if (text) d.findChild<QLineEdit*>(name)->setText(QString::fromLatin1(text));
      d.findChild<QPushButton*>(button)->click();
      return d.result();
    });
  }
};

TEST_F(TableBoxTest, OkBuildsTheTableOfTheBoxes) {
  struct Case {
    const char *rows, *cols, *width;
    int r, c, w;
  } cases[] = {
      {"2", "3", "100", 2, 3, 100},
      {nullptr, nullptr, nullptr, 1, 1, 100},  // the defaults
      {"", "", "", 1, 1, 1},                   // empty boxes count as 1
  };
  // Each case installs a fresh answer and expects ShowInsertTable to return the same RTF that
  // editcore::GetTableRtf builds for those numbers.
  for (const auto& c : cases) {
    Answer(c.rows, c.cols, c.width, "OkBnt");
    std::string rtf;
    ASSERT_TRUE(ShowInsertTable(nullptr, rtf));
    EXPECT_EQ(rtf, editcore::GetTableRtf(c.r, c.c, c.w));
  }
  Answer("2", "3", "100", "OkBnt");
  std::string rtf;
  ASSERT_TRUE(ShowInsertTable(nullptr, rtf));
  // For 3 columns at width 100 the cell edges come at 1500, 3000 and 4500, one step of 1500 per
  // column.
  for (const char* edge : {"\\cellx1500", "\\cellx3000", "\\cellx4500"})
    EXPECT_NE(rtf.find(edge), std::string::npos) << edge;
}

// Letters are dropped as they are typed: "a1b23" leaves "123", cut to "12" by the rows box's
// length; the width box keeps 3 digits.
TEST_F(TableBoxTest, TheBoxesTakeDigitsOnlyWithinTheirLength) {
  TInsertTableForm box(nullptr);
  auto* rows = box.findChild<QLineEdit*>("RowsEdit");
  auto* width = box.findChild<QLineEdit*>("WidthEdit");
  rows->clear();
  QTest::keyClicks(rows, "a1b23");
  EXPECT_EQ(rows->text(), "12");
  width->clear();
  QTest::keyClicks(width, "12345");
  EXPECT_EQ(width->text(), "123");
}

TEST_F(TableBoxTest, CancelInsertsNothing) {
  Answer("2", "2", "50", "CancelBtn");
  richedit::TRichEdit20 editor;
  editor.SetAllText(u"text");
  // InsertTable reports false on Cancel and leaves the editor's text as it was.
  EXPECT_FALSE(InsertTable(nullptr, editor));
  EXPECT_EQ(editor.GetAllText(), u"text");
}

TEST_F(TableBoxTest, OkInsertsTheTableIntoTheEditor) {
  Answer("2", "3", "100", "OkBnt");
  richedit::TRichEdit20 editor;
  editor.SetAllText(u"ab");
  // The caret sits between "a" and "b", so the table goes in between them and both letters
  // survive.
  editor.SetSelection(1, 1, false);
  ASSERT_TRUE(InsertTable(nullptr, editor));
  EXPECT_GT(editor.TextLength(), 2 + 6) << "six cells went in";
  const std::u16string all = editor.GetAllText();
  EXPECT_EQ(all.front(), u'a');
  EXPECT_NE(all.find(u'b'), std::u16string::npos);
}

}  // namespace
}  // namespace client
