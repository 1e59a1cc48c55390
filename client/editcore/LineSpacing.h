#pragma once
// The line-spacing box's rules and their meaning for a paragraph.
//
// Pure functions, safe from any thread.

#include <string>

namespace editcore {

// The rules in the order the box lists them.
enum TLineSpacingRule : int {
  lsSingle = 0,    // "单倍行距"
  lsOneAndHalf,    // "1.5倍行距"
  lsDouble,        // "2倍行距"
  lsAtLeast,       // "最小值": value in points
  lsExactly,       // "固定值": value in points
  lsMultiple,      // "多倍行距": value in lines
};
inline constexpr int kLineSpacingRuleCount = 6;
inline constexpr int kLineSpacingMin = 1;
inline constexpr int kLineSpacingMax = 100;

// The rule names as the box lists them.
const char16_t* LineSpacingRuleName(int rule);

// The value box after the rule changed: empty for the first three rules,
// "1" for the others.
std::u16string LineSpacingValueForRule(int rule);

// How a paragraph lays out its lines: a height in percent of the line
// (proportional), at least or exactly a height in points.
struct TLineHeight {
  enum Type { Proportional, Minimum, Fixed } type = Proportional;
  double value = 100;  // percent for Proportional, points otherwise
  bool operator==(const TLineHeight&) const = default;
};

// The rule and value (ignored by the first three rules; values outside
// 1..100 are brought into it) as a line height. Unknown rules read as single.
TLineHeight LineHeightOf(int rule, int value);

// The rule and value that stand for a paragraph's line height, for
// presetting the box.
void RuleOfLineHeight(const TLineHeight& height, int& rule, int& value);

}  // namespace editcore
