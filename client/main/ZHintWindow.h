#pragma once
// TZHintWindow: the client's own pop-up for short texts (the word under the
// caret, a jump link's target, the caps-lock warning): a tool tip with
// rounded corners and a white to light-blue gradient that fades in, never
// takes the focus, follows the cursor or a given point, stays inside the
// screen under that point on all four sides, and hides itself after the
// hint pause unless told to keep showing.
//
// Placement and text rules live in client/core/HintPlacement.h. Every window
// keeps its own state. GUI thread only.

#include <QElapsedTimer>
#include <QFont>
#include <QString>
#include <QWidget>

class QTimer;

namespace client {

class TZHintWindow : public QWidget {
  Q_OBJECT
 public:
  // fontName empty: the tool-tip font.
  TZHintWindow(QWidget* owner, const QString& fontName);

  void ShowHintAt(const QString& text, int x, int y);
  void ShowHintAtCursor(const QString& text);
  // The text's rectangle for the widest allowed line, padded; origin (0, 0).
  QRect CalcHintRect(int maxWidth, const QString& text) const;
  void ActivateHint(QRect rect, const QString& text);
  void SetKeepShowing(bool keep) { keepShowing_ = keep; }
  void SetFontSize(int size);

  const QString& ShownText() const { return shownText_; }
  QPoint ShowPosition() const { return showPosition_; }
  bool HideTimerActive() const;
  // Whether the last show was animated.
  bool Animated() const { return animated_; }
  // The pause after which the hint hides (the tool tips' usual pause).
  void SetHidePause(int ms);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void HideTimerTick();
  QString text_;
  QString shownText_;
  QPoint showPosition_;
  bool keepShowing_ = false;
  bool animated_ = false;
  bool everShown_ = false;
  QElapsedTimer lastShown_;
  QTimer* hideTimer_;
};

}  // namespace client
