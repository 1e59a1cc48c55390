#pragma once
// The timing rule of an animated picture. The host's driver calls Advance
// often (every 50 ms); the rule counts the current frame's delay down in
// steps of 100 ms and then selects the next frame, wrapping to the first
// after the last. A frame's delay d (1/100 s) holds it for d / 10 steps, so a
// delay under 10 moves on at the next call. Pictures with fewer than two
// frames, and pictures too large to draw, never change frame.
//
// The clock is the caller's: milliseconds of a steady clock that wraps at
// 2^32, so differences are taken in unsigned 32-bit arithmetic.
// Not thread-safe; one owner.

#include <cstdint>
#include <vector>

namespace picture_object {

class FrameTicker {
 public:
  static constexpr std::uint32_t kStepMs = 100;

  // Starts over with these frame delays (1/100 s each); frame 0 is selected,
  // and the first Advance selects it again and reports a change.
  void Reset(std::vector<std::uint16_t> delays, bool tooLargeToDraw);
  // No picture: nothing ever changes.
  void Clear() { Reset({}, false); }

  // One call of the driver; true when another frame was selected.
  bool Advance(std::uint32_t nowMs);

  int SelectedFrame() const { return selected_; }
  int FrameCount() const { return static_cast<int>(delays_.size()); }
  int TicksLeft() const { return ticksLeft_; }

 private:
  std::vector<std::uint16_t> delays_;
  bool tooLarge_ = false;
  int frameIndex_ = 0;  // the next frame to select
  int selected_ = 0;
  int ticksLeft_ = 0;
  std::uint32_t lastTick_ = 0;
};

}  // namespace picture_object
