#pragma once
// Where the client's hint pop-up goes and what it shows: the rules of the
// hint window without the window. Screen coordinates throughout; the screen
// is the one under the point the hint is shown at (its available area).
//
// Pure functions; thread-safe.

#include <string>

namespace client {

struct THintRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const THintRect&) const = default;
};

// Extra room the text gets around its measured rectangle, and the extra
// height of the shown window (below the text).
inline constexpr int kHintTextPadding = 5;
inline constexpr int kHintExtraHeight = 4;
// A hint at the cursor stands this far right of and below it.
inline constexpr int kHintCursorOffset = 15;
// A non-client mouse move further than this from the show position hides it.
inline constexpr int kHintMoveSlack = 3;
// Shows closer together than this are not animated.
inline constexpr int kHintAnimationPauseMs = 250;

// The hint of `width` x `height` with its top-left corner wanted at (x, y),
// moved so that it lies inside `screen` on all four sides. A hint larger
// than the screen keeps its left and top edges on the screen.
THintRect PlaceHint(int x, int y, int width, int height, const THintRect& screen);

// The text as the hint draws it: one line feed that ends it is dropped, so
// it gets no empty last line.
std::string HintDisplayText(const std::string& text);

// Whether the sliding animation runs upwards: the hint lies above the cursor.
bool HintSlidesUp(const THintRect& placed, int cursorY);

// How a show comes in: not at all within kHintAnimationPauseMs of the last
// show or where the desktop animates no tool tips; fading in where the
// desktop fades them; else sliding open, upwards when the hint lies above
// the cursor and downwards otherwise.
enum class THintAnimation { None, Fade, SlideUp, SlideDown };
THintAnimation HintAnimationFor(bool longSinceLastShow, bool desktopAnimates, bool desktopFades,
                                const THintRect& placed, int cursorY);

// Whether a non-client mouse move to (x, y) lies far enough from the point
// of the last show to hide the hint.
bool HintMovedAway(int showX, int showY, int x, int y);

// What ShowHintAtCursor does with a text, given the text now remembered as
// shown: nothing for the same text, hide for an empty one (the remembered
// text stays), show for any other.
enum class THintAction { None, Hide, Show };
THintAction HintActionForText(const std::string& shownText, const std::string& text);

}  // namespace client
