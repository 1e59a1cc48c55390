/*
 * Checks main-window rules through their results. The date and time menu is built from a
 * '|'-separated format list, with a lunar date appended at the end. Font size input is parsed and
 * clamped. A status bar panel is found from an x position. The tree and body commands of a node
 * depend on its level and on how far its body was read, along with the status note that goes with
 * each case.
 */
#include "client/core/MainWindowRules.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace client {
namespace {

using platform::AnsiToUtf8;

// 2026-12-13 was a Sunday; 21:05:07 shows the twelve-hour form.
const platform::TDateTime kMoment =
    platform::EncodeDate(2026, 12, 13) + platform::EncodeTime(21, 5, 7, 0);

TEST(MainWindowRulesTest, TheDefaultDateMenu) {
  // An empty format list gives the default menu, with separators shown as "-".
  const auto items = BuildDateTimeMenu("", kMoment);
  std::vector<std::string> texts;
  for (const auto& i : items) texts.push_back(i.Separator ? "-" : AnsiToUtf8(i.Text));
  const std::vector<std::string> expected = {
      "2026年12月13日",
      "2026-12-13",
      "2026-12-13",
      "2026-12-13 21:05:07",
      "2026年12月13日 21时05分",
      "2026年12月13日 21时05分07秒",
      "2026年12月13日 星期日",
      "2026年12月13日 星期日 21时05分",
      "2026年12月13日 星期日 21时05分07秒",
      "-",
      "21:05",
      "21:05:07",
      "21时05分",
      "21时05分07秒",
      "9:5:7 PM",
      "-",
      texts.back(),  // the lunar date, checked below
  };
  EXPECT_EQ(texts, expected);
  // A list holding only a separator ends in the same lunar item, so the lunar text does not depend
  // on the list.
  EXPECT_EQ(texts.back(), AnsiToUtf8(BuildDateTimeMenu("-", kMoment).back().Text));
  EXPECT_NE(texts.back().find("十一月"), std::string::npos) << texts.back();
}

TEST(MainWindowRulesTest, ACustomListGivesItsItemsAndTheLunarDateLast) {
  // Separators give "-" items and empty fields are skipped. Quoted text stays literal, so four
  // fields plus the lunar item make five.
  const auto items = BuildDateTimeMenu("yyyy-m-d|-|hh:nn||'dddd' dddd", kMoment);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].Text, "2026-12-13");
  EXPECT_TRUE(items[1].Separator);
  EXPECT_EQ(items[2].Text, "21:05");
  EXPECT_EQ(AnsiToUtf8(items[3].Text), "dddd 星期日");
  EXPECT_FALSE(items[4].Separator);
  // Outside the lunar table there is no lunar item.
  EXPECT_EQ(BuildDateTimeMenu("yyyy", platform::EncodeDate(1900, 1, 1)).size(), 1u);
}

// Zero, non-numbers and trailing units give nothing. Values above 1638, including ones past the
// integer range, clamp to 1638. Negative values become 1. Each clamped value also returns
// corrected text for the box.
TEST(MainWindowRulesTest, FontSizeInput) {
  struct Case {
    const char* text;
    int size;  // 0: nothing to do
    const char* corrected;
  } cases[] = {{"9", 9, nullptr},        {"0", 0, nullptr},      {"abc", 0, nullptr},
               {"", 0, nullptr},         {"12pt", 0, nullptr},   {"2000", 1638, "1638"},
               {"1638", 1638, nullptr},  {"-3", 1, "1"},         {"99999999999999999999", 1638, "1638"}};
  for (const auto& k : cases) {
    const auto in = ReadFontSizeInput(k.text);
    if (k.size == 0) {
      EXPECT_FALSE(in) << k.text;
      continue;
    }
    ASSERT_TRUE(in) << k.text;
    EXPECT_EQ(in->Size, k.size) << k.text;
    EXPECT_EQ(in->Corrected.has_value(), k.corrected != nullptr) << k.text;
    if (k.corrected) {
      EXPECT_EQ(*in->Corrected, k.corrected);
    }
  }
}

TEST(MainWindowRulesTest, StatusPanelUnderThePoint) {
  // The panel edges accumulate to 200, 500, 540 and 640. An x exactly on an edge belongs to the
  // next panel, and any x from 640 on gives -1.
  const std::vector<int> widths = {200, 300, 40, 100};
  struct Case {
    int x, panel;
  } cases[] = {{0, 0}, {199, 0}, {200, 1}, {499, 1}, {500, 2}, {539, 2}, {540, 3}, {640, -1}};
  for (const auto& k : cases) EXPECT_EQ(StatusPanelAt(widths, k.x), k.panel) << k.x;
}

// Only the body of a node not read whole is protected: the tree's commands
// and the attachments follow the rights as for a node read whole; the note
// stays in the status bar while the node is shown.
TEST(MainWindowRulesTest, ABodyNotReadWholeProtectsOnlyTheBody) {
  const struct {
    int level;
    TBodyRead body;
    bool tree, bodyEditing;
    const char* note;  // UTF-8
  } cases[] = {
      {2, TBodyRead::Whole, true, true, ""},
      {2, TBodyRead::Partial, true, false, "正文只读出了一部分，只能查看。"},
      {2, TBodyRead::Unreadable, true, false, "正文无法读取，只能查看。"},
      {2, TBodyRead::TooTall, true, false, "表格单元格太高，正文只能查看。"},
      {1, TBodyRead::Whole, false, false, ""},
      {1, TBodyRead::Partial, false, false, "正文只读出了一部分，只能查看。"},
      {3, TBodyRead::Whole, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << ", body "
                                      << static_cast<int>(c.body));
    // Tree commands are allowed only at level 2. Body editing also needs the body read whole. The
    // note depends only on the body state.
    const TNodeCommands commands = NodeCommandsFor(c.level, c.body);
    EXPECT_EQ(commands.Tree, c.tree);
    EXPECT_EQ(commands.Body, c.bodyEditing);
    EXPECT_EQ(AnsiToUtf8(UnreadBodyNote(c.body)), c.note);
  }
}

}  // namespace
}  // namespace client
