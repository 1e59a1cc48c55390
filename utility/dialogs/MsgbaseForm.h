#pragma once
// The skinned message box behind the exports ZMessageBox and ZMessageBoxEx:
// the system message box's arguments and results, drawn on the library's
// background picture (the shared skin routines, widgets/SkinnedDialog.h, in
// their message-box form: caption elided in its place, no task-bar entry)
// with a type picture, picture buttons with a mouse-over state and a close
// box. Every picture comes from the library's resources
// (DravikResources.h); a missing picture leaves its place empty and the box
// still works. The buttons' captions ("确定", "取消", "是", "否", ...) are
// drawn over their pictures in the box's font.
//
// The box is 376 x 182 while the message fits its area (three lines); a
// longer message makes it taller (the background grows with it, the buttons
// move down), so every line shows whole. An owner's title longer than the
// caption's place makes it wider (the background, the caption, the message
// area grow; the buttons and the close box keep their place from the right
// edge), as far as the screen allows; beyond that the caption is cut. Lines wrap at the message's
// width, inside a word where one word is wider than a line. A message taller than the screen leaves
// the box as tall as the screen, and the message scrolls.
//
// Results: the button's result (MessageBoxType.h); Enter presses the
// default button; Escape, the close box and a close by the window manager
// press the escape button, so the box never answers 0 once it was shown.
//
// GUI thread only. Owned by its caller (one box per call).

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <array>

#include "utility/MessageBoxType.h"
#include "widgets/SkinnedDialog.h"

class QLabel;
class QScrollArea;

namespace utility {

class TMsgbaseForm : public widgets::TSkinnedDialog {
 public:
  // owner: the window the box is centred on (may be null); the box is a
  // top-most tool window either way.
  explicit TMsgbaseForm(QWidget* owner);

  // Fills the box (texts in UTF-8) and shows it: modal (answers the
  // result) or modeless (answers 0 at once; Result() once it closed).
  int SetUp(const QString& caption, const QString& text, bool modal, unsigned type);

  // The pressed button's result, 0 while none was pressed.
  int Result() const { return tag_; }
  const BoxLayout& Layout() const { return layout_; }

  // For tests and the modeless loop: the controls by their names. A
  // button's accessible name is its caption.
  QLabel* ButtonImage(int place) const { return images_[place]; }
  QLabel* CloseImage() const { return closeImage_; }
  QLabel* MsgLabel() const { return msgLabel_; }
  // The white area that holds MsgLabel and scrolls it when it is taller.
  QScrollArea* MsgArea() const { return msgArea_; }
  QLabel* MsgCaptionLabel() const { return msgCaptionLabel_; }
  QLabel* MsgTypeImage() const { return msgTypeImage_; }
  // The hidden label whose text (the owner window's title) the skin draws.
  QLabel* CaptionLabel() const { return captionLabel_; }

  // Presses a button place (0..2), the default or the escape button.
  void Press(int place);
  void reject() override;  // Escape and closing the window: the escape button

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Finish(int result);
  QLabel* MakeImage(const QRect& place);
  // Sizes the message area, the box and its background to the message.
  void FitToText();
  // The message area before it grows with the message.
  QRect MessageRect() const;
  // Centres the box on its owner (else on the screen), inside the screen.
  void Place();

  QPointer<QWidget> owner_;
  QImage background_;  // as in the resources: the box at its smallest
  QLabel* captionLabel_ = nullptr;
  std::array<QLabel*, 3> images_{};
  std::array<QPixmap, 3> normal_{};
  std::array<QPixmap, 3> hover_{};
  QPixmap closeNormal_, closeHover_;
  QLabel* closeImage_ = nullptr;
  QScrollArea* msgArea_ = nullptr;
  QLabel* msgLabel_ = nullptr;
  QLabel* msgCaptionLabel_ = nullptr;
  QLabel* msgTypeImage_ = nullptr;
  BoxLayout layout_;
  int tag_ = 0;
  int widen_ = 0;  // pixels the box is wider than 376 for its caption
};

}  // namespace utility
