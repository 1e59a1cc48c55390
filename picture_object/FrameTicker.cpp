/*
 * Keeps the frame-selection state of one picture: Reset takes the delays, and each Advance either
 * counts down the current frame's steps or selects the next frame.
 */
#include "picture_object/FrameTicker.h"

#include <utility>

namespace picture_object {

void FrameTicker::Reset(std::vector<std::uint16_t> delays, bool tooLargeToDraw) {
  delays_ = std::move(delays);
  tooLarge_ = tooLargeToDraw;
  frameIndex_ = 0;
  selected_ = 0;
  ticksLeft_ = 0;
  lastTick_ = 0;
}

bool FrameTicker::Advance(std::uint32_t nowMs) {
  if (delays_.size() < 2) return false;
  if (ticksLeft_ > 0) {
    if (nowMs - lastTick_ >= kStepMs) {
      --ticksLeft_;
      lastTick_ = nowMs;
    }
    return false;
  }
  if (frameIndex_ == FrameCount()) frameIndex_ = 0;
  if (tooLarge_) return false;
  selected_ = frameIndex_;
  // Integer division: a delay of 25 holds the frame for 2 steps, a delay of 5 for none.
  ticksLeft_ = delays_[static_cast<std::size_t>(frameIndex_)] / 10;
  ++frameIndex_;
  return true;
}

}  // namespace picture_object
