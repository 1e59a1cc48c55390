/*
 * Holds the placement and decision rules of the hint pop-up as pure functions. PlaceHint clamps
 * the rectangle to the screen, and HintAnimationFor picks the entrance from that placed rectangle
 * and the cursor. The remaining functions decide from the caller's remembered text and show
 * position whether a hint is hidden or shown again.
 */
#include "client/core/HintPlacement.h"

#include <cstdlib>

namespace client {

THintRect PlaceHint(int x, int y, int width, int height, const THintRect& screen) {
  THintRect r{x, y, width, height};
  // Right and bottom first, then left and top, so that a hint larger than
  // the screen shows its beginning.
  if (r.Right() > screen.Right()) r.Left = screen.Right() - r.Width;
  if (r.Bottom() > screen.Bottom()) r.Top = screen.Bottom() - r.Height;
  if (r.Left < screen.Left) r.Left = screen.Left;
  if (r.Top < screen.Top) r.Top = screen.Top;
  return r;
}

std::string HintDisplayText(const std::string& text) {
  // Only one trailing line feed goes: "a\n\n" keeps "a\n".
  if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
  return text;
}

bool HintSlidesUp(const THintRect& placed, int cursorY) {
  return placed.Top < cursorY;
}

THintAnimation HintAnimationFor(bool longSinceLastShow, bool desktopAnimates, bool desktopFades,
                                const THintRect& placed, int cursorY) {
  if (!longSinceLastShow || !desktopAnimates) return THintAnimation::None;
  if (desktopFades) return THintAnimation::Fade;
  return HintSlidesUp(placed, cursorY) ? THintAnimation::SlideUp : THintAnimation::SlideDown;
}

bool HintMovedAway(int showX, int showY, int x, int y) {
  // Each axis is tested alone, so a move of 3 pixels in both directions keeps the hint and 4 in
  // either hides it.
  return std::abs(x - showX) > kHintMoveSlack || std::abs(y - showY) > kHintMoveSlack;
}

THintAction HintActionForText(const std::string& shownText, const std::string& text) {
  if (text == shownText) return THintAction::None;
  if (text.empty()) return THintAction::Hide;
  return THintAction::Show;
}

}  // namespace client
