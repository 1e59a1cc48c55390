/*
 * Checks how a message box type value turns into a layout of three button places, the default
 * (Enter) and Escape results, the box picture and the Chinese button captions. Each test runs a
 * table of types through LayoutForType, DefaultResult, EscapeResult or ButtonCaption and compares
 * the answers with the expected values.
 */
#include <gtest/gtest.h>

#include "utility/MessageBoxType.h"

using namespace utility;

namespace {
// The visible buttons' results, left to right, e.g. "0 6 7".
std::string Results(const BoxLayout& l) {
  // Each place gives its result, or 0 when hidden, so a two-button box shows its empty left place,
  // as "0 6 7" for Yes/No.
  std::string s;
  for (const BoxButton& b : l.places) s += (s.empty() ? "" : " ") + std::to_string(b.visible ? b.result : 0);
  return s;
}
}  // namespace

// The table shows that a default button beyond the visible ones falls back to the first (Yes/No
// with button 3 gives 6), that 0x7 lays out as a plain OK box, that icon bits leave the buttons
// alone, and that the default button never changes the Escape result.
TEST(MessageBoxType, ButtonsDefaultsAndEscape) {
  struct Case {
    unsigned type;
    const char* buttons;
    int enter;
    int escape;
  } cases[] = {
      {kMbOk, "0 0 1", 1, 1},
      {kMbOk | kMbDefButton2, "0 0 1", 1, 1},
      {kMbOkCancel, "0 1 2", 1, 2},
      {kMbOkCancel | kMbDefButton2, "0 1 2", 2, 2},
      {kMbYesNo, "0 6 7", 6, 7},
      {kMbYesNo | kMbDefButton2, "0 6 7", 7, 7},
      {kMbYesNo | kMbDefButton3, "0 6 7", 6, 7},
      {kMbYesNoCancel, "6 7 2", 6, 2},
      {kMbYesNoCancel | kMbDefButton2, "6 7 2", 7, 2},
      {kMbYesNoCancel | kMbDefButton3, "6 7 2", 2, 2},
      {kMbRetryCancel, "0 4 2", 4, 2},
      {kMbRetryCancel | kMbDefButton2, "0 4 2", 2, 2},
      {kMbAbortRetryIgnore, "3 4 5", 3, 5},
      {kMbAbortRetryIgnore | kMbDefButton2, "3 4 5", 4, 5},
      {kMbCancelTryContinue, "2 10 11", 2, 2},
      {0x7, "0 0 1", 1, 1},
      {kMbYesNo | kMbIconWarning, "0 6 7", 6, 7},
  };
  for (const auto& c : cases) {
    const BoxLayout l = LayoutForType(c.type);
    // The type is printed in hex so a failing row can be found by its flags.
    EXPECT_EQ(Results(l), c.buttons) << std::hex << c.type;
    EXPECT_EQ(DefaultResult(c.type), c.enter) << std::hex << c.type;
    EXPECT_EQ(EscapeResult(c.type), c.escape) << std::hex << c.type;
  }
}

// A type without icon bits, and the value 0x50, both show the Information picture.
TEST(MessageBoxType, Pictures) {
  struct Case {
    unsigned type;
    TypePicture icon;
  } cases[] = {
      {kMbOk, TypePicture::Information},
      {kMbIconError, TypePicture::Error},
      {kMbIconQuestion | kMbYesNo, TypePicture::Question},
      {kMbIconWarning | kMbYesNo, TypePicture::Warning},
      {kMbIconInformation, TypePicture::Information},
      {0x50, TypePicture::Information},
  };
  for (const auto& c : cases) EXPECT_EQ(LayoutForType(c.type).icon, c.icon) << std::hex << c.type;
  // Places run left to right, so the three-button box fills every place in order.
  const BoxLayout l = LayoutForType(kMbYesNoCancel);
  EXPECT_EQ(l.places[0].picture, ButtonPicture::Yes);
  EXPECT_EQ(l.places[1].picture, ButtonPicture::No);
  EXPECT_EQ(l.places[2].picture, ButtonPicture::Cancel);
  EXPECT_EQ(LayoutForType(kMbAbortRetryIgnore).places[1].picture, ButtonPicture::Retry);
}

TEST(MessageBoxType, ButtonCaptionsAreChinese) {
  struct Case {
    ButtonPicture picture;
    const char* caption;
  } cases[] = {
      {ButtonPicture::Ok, "确定"},       {ButtonPicture::Cancel, "取消"},
      {ButtonPicture::Yes, "是"},        {ButtonPicture::No, "否"},
      {ButtonPicture::Abort, "中止"},    {ButtonPicture::Retry, "重试"},
      {ButtonPicture::Ignore, "忽略"},   {ButtonPicture::TryAgain, "重试"},
      {ButtonPicture::Continue, "继续"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(ButtonCaption(c.picture), c.caption) << static_cast<int>(c.picture);
  // The value one past the last picture has no caption and gives an empty string, not a crash.
  EXPECT_STREQ(ButtonCaption(static_cast<ButtonPicture>(kButtonPictureCount)), "");
}
