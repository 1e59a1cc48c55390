#pragma once
// The repaint driver of one editor: on every tick of its timer (50 ms) it
// lets each animated object that the user can see take a step, and repaints
// exactly the rectangle of each object whose frame changed. A hidden editor,
// and objects scrolled out of its viewport, take no steps: they resume where
// they were when they come back into view.
//
// The editor is reached through AnimationHost, so the rule runs and is tested
// without a window; the editor's timer (a QTimer) only calls Tick.
// Not thread-safe: the host's user-interface thread owns the driver.

#include <functional>
#include <optional>
#include <utility>

namespace picture_object {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Rect&) const = default;
};

// Where an object sits in the editor's client area, as the repaint needs it.
struct ObjectPlacement {
  // The top-left of the object's character; nullopt when the editor cannot
  // place it (nothing is repainted then).
  std::optional<std::pair<int, int>> position;
  // The object's extent in HIMETRIC and the screen's resolution.
  int extentCx = 0;
  int extentCy = 0;
  int dpiX = 96;
  int dpiY = 96;
  // The top of the next line's first character when the object's line is not
  // the last one; nullopt on the last line.
  std::optional<int> nextLineTop;
  int clientBottom = 0;
};

// The rectangle to repaint for an object whose frame changed: its character's
// position and its extent in pixels, stretched down to just above the next
// line (or, on the last line, to the bottom of the client area when that
// lies lower), so the line's own height is repainted with it.
std::optional<Rect> RepaintRect(const ObjectPlacement& placement);

class AnimatedItem {
 public:
  virtual ~AnimatedItem() = default;
  // Whether any of the object lies inside the editor's viewport.
  virtual bool InView() = 0;
  // One step of the object's animation; true when its frame changed.
  virtual bool TriggerFrameChange() = 0;
  virtual ObjectPlacement Placement() = 0;
};

class AnimationHost {
 public:
  virtual ~AnimationHost() = default;
  virtual bool IsVisible() = 0;
  // Calls visit once for every animated object of the document, in document order.
  virtual void ForEachItem(const std::function<void(AnimatedItem&)>& visit) = 0;
  // Repaints the rectangle at once, without erasing the background first.
  virtual void Repaint(const Rect& rect) = 0;
};

class AnimationDriver {
 public:
  explicit AnimationDriver(AnimationHost& host) : host_(host) {}

  // One timer tick. A tick that starts while another runs (a repaint that
  // pumps events) does nothing. An exception thrown by one object's step is
  // swallowed so that the others still move.
  void Tick();

 private:
  AnimationHost& host_;
  bool inTick_ = false;
};

}  // namespace picture_object
