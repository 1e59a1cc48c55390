#pragma once
// What a message box of a given type shows and answers: the system message
// box's types, buttons and results, laid out on the skinned box's three
// button places (place 0 left, place 2 right).
//
// Pure functions; safe from any thread.

#include <array>

namespace utility {

// Types, defaults and results, numbered as the system numbers them.
enum : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbRetryCancel = 0x5,
  kMbCancelTryContinue = 0x6,
  kMbTypeMask = 0xF,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbDefButton2 = 0x100,
  kMbDefButton3 = 0x200,
  kMbDefMask = 0xF00,
};
enum : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
  kIdTryAgain = 10,
  kIdContinue = 11,
};

// The pictures of the button strips MSGBTN_LEAVE and MSGBTN_ON, by frame.
enum class ButtonPicture : int {
  Ok = 0, Cancel = 1, Yes = 2, No = 3, Abort = 4, Retry = 5, Ignore = 6, TryAgain = 7,
  Continue = 8,
};
inline constexpr int kButtonPictureCount = 9;

// The caption a button shows over its picture (UTF-8): "确定", "取消", "是",
// "否", "中止", "重试", "忽略", "重试" (try again), "继续".
const char* ButtonCaption(ButtonPicture picture);

// The pictures of the strip MSGTYPE, by frame.
enum class TypePicture : int { Error = 0, Warning = 1, Question = 2, Information = 3 };

struct BoxButton {
  bool visible = false;
  ButtonPicture picture = ButtonPicture::Ok;
  int result = 0;
};

struct BoxLayout {
  std::array<BoxButton, 3> places;  // left to right
  int defaultPlace = 2;             // the button Enter presses
  int escapePlace = 2;              // the button Escape and a close of the window press
  TypePicture icon = TypePicture::Information;
};

BoxLayout LayoutForType(unsigned type);

// The result a box of this type answers for Enter and for Escape (or a
// close by the window manager).
int DefaultResult(unsigned type);
int EscapeResult(unsigned type);

}  // namespace utility
