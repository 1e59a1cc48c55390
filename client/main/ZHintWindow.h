#pragma once
// TZHintWindow: the client's own pop-up for short texts (the word under the
// caret, a jump link's target, the caps-lock warning): a tool tip with
// rounded corners and a white to light-blue gradient that fades or slides
// in (see SetEffects), never takes the focus, follows the cursor or a given point, stays inside the
// screen under that point on all four sides, and hides itself after the
// hint pause unless told to keep showing.
//
// Placement and text rules live in client/core/HintPlacement.h. Every window
// keeps its own state. GUI thread only.

#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "client/core/HintPlacement.h"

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
  // Whether the last show was animated, and how.
  bool Animated() const { return animation_ != THintAnimation::None; }
  THintAnimation Animation() const { return animation_; }
  // Whether the desktop animates tool tips and whether it fades them (else
  // they slide open). By default what Qt reports of the desktop: where the
  // desktop names its interface effects, its tool-tip animation and fading;
  // where it names none (the usual case on X without a desktop's theme),
  // animated without fading.
  void SetEffects(bool animate, bool fade);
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
  // Opens the window from its top down (or from its bottom up) over the
  // animation's time through its mask, which ends as the rounded shape.
  void StartSlide(bool up);
  void StopSlide();
  THintAnimation animation_ = THintAnimation::None;
  bool animate_ = true;
  bool fade_ = false;
  QRegion shape_;
  QPointer<QVariantAnimation> slide_;
  bool everShown_ = false;
  QElapsedTimer lastShown_;
  QTimer* hideTimer_;
};

}  // namespace client
