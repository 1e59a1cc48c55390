/*
 * Builds each changed object's repaint rectangle and runs ticks over the host's objects. The
 * in-tick flag is cleared by a local guard's destructor, so every return path, the hidden-editor
 * one included, lets later ticks run.
 */
#include "picture_object/AnimationDriver.h"

#include "picture_object/PictureExtent.h"

namespace picture_object {

std::optional<Rect> RepaintRect(const ObjectPlacement& p) {
  // A position of (-1, -1) counts as no position.
  if (!p.position || *p.position == std::pair{-1, -1}) return std::nullopt;
  Rect r;
  r.left = p.position->first;
  r.top = p.position->second;
  r.right = r.left + HimetricToPixels(p.extentCx, p.dpiX);
  r.bottom = r.top + HimetricToPixels(p.extentCy, p.dpiY);
  // Example: a next line starting at 120 sets the bottom to 119, even when the extent ends lower.
  if (p.nextLineTop)
    r.bottom = *p.nextLineTop - 1;
  else if (p.clientBottom > r.bottom)
    r.bottom = p.clientBottom;
  return r;
}

void AnimationDriver::Tick() {
  if (inTick_) return;
  inTick_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inTick_};
  if (!host_.IsVisible()) return;
  host_.ForEachItem([this](AnimatedItem& item) {
    if (!item.InView()) return;
    bool changed = false;
    try {
      changed = item.TriggerFrameChange();
    } catch (...) {
      return;
    }
    if (!changed) return;
    if (std::optional<Rect> rect = RepaintRect(item.Placement())) host_.Repaint(*rect);
  });
}

}  // namespace picture_object
