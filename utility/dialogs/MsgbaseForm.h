#pragma once
// The skinned message box behind the exports ZMessageBox and ZMessageBoxEx:
// the system message box's arguments and results, drawn on the library's
// background picture with a type picture, picture buttons with a
// mouse-over state and a close box. Every picture comes from the library's
// resources (DravikResources.h); a missing picture leaves its place empty
// and the box still works.
//
// Results: the button's result (MessageBoxType.h); Enter presses the
// default button; Escape, the close box and a close by the window manager
// press the escape button, so the box never answers 0 once it was shown.
//
// GUI thread only. Owned by its caller (one box per call).

#include <QDialog>
#include <QPixmap>
#include <array>

#include "utility/MessageBoxType.h"

class QLabel;

namespace utility {

class TMsgbaseForm : public QDialog {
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

  // For tests and the modeless loop: the controls by their names.
  QLabel* ButtonImage(int place) const { return images_[place]; }
  QLabel* CloseImage() const { return closeImage_; }
  QLabel* MsgLabel() const { return msgLabel_; }
  QLabel* MsgCaptionLabel() const { return msgCaptionLabel_; }
  QLabel* MsgTypeImage() const { return msgTypeImage_; }
  // The caption drawn on the skin (the owner window's title).
  const QString& SkinCaption() const { return skinCaption_; }
  // The caption as drawn: cut with an ellipsis to its place's width.
  QString ShownSkinCaption() const;

  // Presses a button place (0..2), the default or the escape button.
  void Press(int place);
  void reject() override;  // Escape and closing the window: the escape button

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The box has no frame: dragging it anywhere outside its controls moves it.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Finish(int result);
  QLabel* MakeImage(const QRect& place);

  QPixmap background_;
  QString skinCaption_;
  QRect captionRect_{48, 6, 274, 12};
  std::array<QLabel*, 3> images_{};
  std::array<QPixmap, 3> normal_{};
  std::array<QPixmap, 3> hover_{};
  QPixmap closeNormal_, closeHover_;
  QLabel* closeImage_ = nullptr;
  QLabel* msgLabel_ = nullptr;
  QLabel* msgCaptionLabel_ = nullptr;
  QLabel* msgTypeImage_ = nullptr;
  BoxLayout layout_;
  int tag_ = 0;
  QPoint dragFrom_;
  bool dragging_ = false;
};

}  // namespace utility
