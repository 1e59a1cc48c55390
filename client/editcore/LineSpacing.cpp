/*
 * Maps the line-spacing box's six rules and their value to a paragraph line height, and maps a
 * line height back for presetting the box. LineHeightOf and RuleOfLineHeight undo each other for
 * every height the box can express; other heights fall back to single.
 */
#include "client/editcore/LineSpacing.h"

#include <algorithm>
#include <cmath>

namespace editcore {

const char16_t* LineSpacingRuleName(int rule) {
  static const char16_t* const names[kLineSpacingRuleCount] = {
      u"单倍行距", u"1.5倍行距", u"2倍行距", u"最小值", u"固定值", u"多倍行距"};
  // Rules outside 0..5 give an empty name instead of reading past the array.
  return rule >= 0 && rule < kLineSpacingRuleCount ? names[rule] : u"";
}

std::u16string LineSpacingValueForRule(int rule) {
  return rule >= lsAtLeast && rule <= lsMultiple ? u"1" : u"";
}

TLineHeight LineHeightOf(int rule, int value) {
  // The value is clamped once up front, so every rule that uses it sees 1..100.
  const int v = std::clamp(value, kLineSpacingMin, kLineSpacingMax);
  switch (rule) {
    case lsOneAndHalf: return {TLineHeight::Proportional, 150};
    case lsDouble: return {TLineHeight::Proportional, 200};
    case lsAtLeast: return {TLineHeight::Minimum, static_cast<double>(v)};
    case lsExactly: return {TLineHeight::Fixed, static_cast<double>(v)};
    // Multiple lines become percent of a line: value 3 gives 300.
    case lsMultiple: return {TLineHeight::Proportional, 100.0 * v};
    default: return {TLineHeight::Proportional, 100};
  }
}

void RuleOfLineHeight(const TLineHeight& height, int& rule, int& value) {
  const int v = static_cast<int>(std::lround(height.value));
  // The value is preset to 1, so rules that ignore it still leave a valid value in the box.
  value = kLineSpacingMin;
  switch (height.type) {
    case TLineHeight::Minimum:
      rule = lsAtLeast, value = std::clamp(v, kLineSpacingMin, kLineSpacingMax);
      return;
    case TLineHeight::Fixed:
      rule = lsExactly, value = std::clamp(v, kLineSpacingMin, kLineSpacingMax);
      return;
    case TLineHeight::Proportional:
      // 150 and 200 get their own rules first. Any other multiple of 100 above 100 becomes
      // multiple lines, so 300 gives lsMultiple with value 3. Anything else, such as 120, falls
      // back to single.
      if (v == 150) rule = lsOneAndHalf;
      else if (v == 200) rule = lsDouble;
      else if (v <= 100) rule = lsSingle;
      else if (v % 100 == 0) rule = lsMultiple, value = std::clamp(v / 100, 1, kLineSpacingMax);
      else rule = lsSingle;
      return;
  }
}

}  // namespace editcore
