/*
 * Maps a system message-box type word to the skinned box's layout. IconFor reads the icon bits and
 * ButtonsFor reads the low type nibble. LayoutForType right-aligns those buttons on the three
 * places and picks the Enter and Escape places. DefaultResult and EscapeResult rebuild that layout
 * on every call and read one place's result.
 */
#include "utility/MessageBoxType.h"

#include <vector>

namespace utility {

namespace {

// Bit 0x40 wins over the rest, and the two-bit Warning value is tested before its single bits, so
// 0x30 gives Warning, not Question. No icon bits give Information.
TypePicture IconFor(unsigned type) {
  if (type & 0x40) return TypePicture::Information;
  if ((type & 0x30) == 0x30) return TypePicture::Warning;
  if (type & 0x20) return TypePicture::Question;
  if (type & 0x10) return TypePicture::Error;
  return TypePicture::Information;
}

// The buttons of a type, left to right.
std::vector<BoxButton> ButtonsFor(unsigned type) {
  using P = ButtonPicture;
  // Any type nibble not listed, kMbOk included, gets the lone Ok button.
  switch (type & kMbTypeMask) {
    case kMbOkCancel:
      return {{true, P::Ok, kIdOk}, {true, P::Cancel, kIdCancel}};
    case kMbAbortRetryIgnore:
      return {{true, P::Abort, kIdAbort}, {true, P::Retry, kIdRetry}, {true, P::Ignore, kIdIgnore}};
    case kMbYesNoCancel:
      return {{true, P::Yes, kIdYes}, {true, P::No, kIdNo}, {true, P::Cancel, kIdCancel}};
    case kMbYesNo:
      return {{true, P::Yes, kIdYes}, {true, P::No, kIdNo}};
    case kMbRetryCancel:
      return {{true, P::Retry, kIdRetry}, {true, P::Cancel, kIdCancel}};
    case kMbCancelTryContinue:
      return {{true, P::Cancel, kIdCancel},
              {true, P::TryAgain, kIdTryAgain},
              {true, P::Continue, kIdContinue}};
    default:
      return {{true, P::Ok, kIdOk}};
  }
}

}  // namespace

BoxLayout LayoutForType(unsigned type) {
  BoxLayout layout;
  layout.icon = IconFor(type);
  const std::vector<BoxButton> buttons = ButtonsFor(type);
  // The buttons take the rightmost places.
  const int first = 3 - static_cast<int>(buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) layout.places[first + i] = buttons[i];
  // MB_DEFBUTTONn picks the n-th button; one past the last picks the first.
  const int wanted = static_cast<int>((type & kMbDefMask) >> 8);
  layout.defaultPlace = first + (wanted < static_cast<int>(buttons.size()) ? wanted : 0);
  // Escape presses Cancel where there is one, else the rightmost button.
  layout.escapePlace = 2;
  for (int p = first; p < 3; ++p)
    if (layout.places[p].result == kIdCancel) layout.escapePlace = p;
  return layout;
}

const char* ButtonCaption(ButtonPicture picture) {
  static const char* const kCaptions[kButtonPictureCount] = {
      "确定", "取消", "是", "否", "中止", "重试", "忽略", "重试", "继续"};
  const int i = static_cast<int>(picture);
  return i >= 0 && i < kButtonPictureCount ? kCaptions[i] : "";
}

int DefaultResult(unsigned type) {
  const BoxLayout l = LayoutForType(type);
  return l.places[l.defaultPlace].result;
}

int EscapeResult(unsigned type) {
  const BoxLayout l = LayoutForType(type);
  return l.places[l.escapePlace].result;
}

}  // namespace utility
