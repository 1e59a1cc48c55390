#pragma once
// The choice of the condition that produces the candidates of a locate over
// several key fields. Candidates come from one condition through its index
// (one binary search, no record read); every other condition is then tested
// on each candidate, so the fewer candidates the better - but counting costs
// a search per condition, so a condition that selects at most one record in
// twenty is taken at once without counting those after it.
//
// Pure function; thread-safe.

#include <cstdint>

namespace dbengine {

// countOf(i) answers how many records condition i selects, or -1 when no
// index serves it (such a condition never drives: its candidates would cost
// a pass over the whole table). Answers the first condition whose count is
// at most recordCount / 20 (integer division), else the one with the
// smallest count (the earliest of equal counts), or -1 when no condition
// has an index. Conditions after the one answered at once are not counted.
template <class CountOf>
int32_t vzChooseDrivingCondition(int32_t conditionCount, int32_t recordCount, CountOf&& countOf) {
  const int32_t enough = recordCount / 20;
  int32_t best = -1;
  int32_t bestCount = 0;
  for (int32_t i = 0; i < conditionCount; ++i) {
    const int32_t count = countOf(i);
    if (count < 0) continue;
    if (count <= enough) return i;
    if (best < 0 || count < bestCount) {
      best = i;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace dbengine
