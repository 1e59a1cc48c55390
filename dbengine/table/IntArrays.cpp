/*
 * Implements two growable int arrays: TvzIntArray, which holds values by position, and
 * TvzSortedIntArray, which holds parallel key and value vectors in key order. Every change calls
 * SetSize first. SetSize asks TvzGrowthRule::NewCapacity for a capacity, and ApplyCapacity brings
 * the vectors to exactly that capacity and zeroes the slots that come back into use. Only after
 * that are values shifted into place. Bad positions raise platform::Exception through
 * RaiseBadPosition, with the calling method's name in the message.
 */
#include "dbengine/table/IntArrays.h"

#include <algorithm>
#include <string>

#include "dbengine/table/HugePages.h"
#include "platform/Exception.h"

namespace dbengine {

namespace {

[[noreturn]] void RaiseBadPosition(const char* where, int32_t position, int32_t count) {
  throw platform::Exception(std::string(where) + " - position " + std::to_string(position) +
                            " outside the array of " + std::to_string(count) + " values.");
}

// Resizes storage to the capacity the rule chose; entries past the old count
// that come back into use read as zero.
void ApplyCapacity(std::vector<int32_t>& items, int32_t capacity, int32_t oldCount, int32_t n) {
  // Swapping with an empty vector releases the storage; clear() alone would keep it.
  if (capacity == 0) {
    std::vector<int32_t>().swap(items);
    return;
  }
  const auto size = static_cast<std::size_t>(capacity);
  if (size > items.size()) {
    // Exactly the capacity the rule chose, not the vector's own doubling.
    const bool fresh = items.empty();
    // reserve with the exact size, so the vector's own growth does not add spare room beyond the
    // rule's choice.
    items.reserve(size);
    // A large array made at once (a million records' map at open): huge
    // pages where offered.
    if (fresh) vzAdviseHugePages(items.data(), items.capacity() * sizeof(int32_t));
    items.resize(size);
  } else if (size < items.size()) {
    items.resize(size);
    items.shrink_to_fit();
  }
  // Slots between the old count and n may still hold old values when the capacity did not change,
  // so they are cleared here. resize only zeroes slots beyond the old vector size.
  if (n > oldCount) {
    std::fill(items.begin() + oldCount, items.begin() + n, 0);
  }
}

}  // namespace

int32_t TvzGrowthRule::NewCapacity(int32_t n, int32_t count, int32_t capacity) {
  // An empty array frees everything, and when Reset is set the steps go back to their starting
  // values.
  if (n == 0) {
    if (FSteps.Reset) {
      FSteps.Grow = FSteps.ResetGrow;
      FSteps.Shrink = FSteps.ResetShrink;
    }
    return 0;
  }
  // Each growth doubles the step up to MaxStep. For example, with Grow 16, MaxStep 1024, capacity
  // 100 and n 101, Grow becomes 32 and the result is max(132, 101) = 132.
  if (n > capacity) {
    FSteps.Grow = std::min(2 * FSteps.Grow, FSteps.MaxStep);
    return std::max(capacity + FSteps.Grow, n);
  }
  // Storage shrinks only when the slack exceeds the shrink step. For example, with capacity 132, n
  // 50 and Shrink 16, the slack of 82 exceeds 16, so Shrink becomes 32 and the capacity becomes
  // 50.
  if (n < count && FSteps.Shrink < capacity - n) {
    FSteps.Shrink = std::min(2 * FSteps.Shrink, FSteps.MaxStep);
    return n;
  }
  return capacity;
}

// ---- TvzIntArray ----

TvzIntArray::TvzIntArray(int32_t count, int32_t step, int32_t maxStep)
    : FGrowth(kvzIntArraySteps(step, maxStep)) {
  SetSize(count);
}

void TvzIntArray::Assign(const TvzIntArray& other) {
  SetSize(other.FCount);
  std::copy_n(other.FItems.begin(), other.FCount, FItems.begin());
}

void TvzIntArray::SetSize(int32_t n) {
  if (n < 0) RaiseBadPosition("TvzIntArray.SetSize", n, FCount);
  ApplyCapacity(FItems, FGrowth.NewCapacity(n, FCount, Capacity()), FCount, n);
  FCount = n;
}

void TvzIntArray::Append(int32_t value) {
  SetSize(FCount + 1);
  // SetSize has already raised FCount, so the new last slot is FCount - 1.
  FItems[static_cast<std::size_t>(FCount - 1)] = value;
}

void TvzIntArray::Insert(int32_t position, int32_t value) {
  if (position < 0) RaiseBadPosition("TvzIntArray.Insert", position, FCount);
  const int32_t oldCount = FCount;
  SetSize(FCount + 1);
  // Any position at or past the old count appends at the end.
  if (position >= oldCount) {
    FItems[static_cast<std::size_t>(oldCount)] = value;
    return;
  }
  auto base = FItems.begin();
  std::move_backward(base + position, base + oldCount, base + oldCount + 1);
  FItems[static_cast<std::size_t>(position)] = value;
}

void TvzIntArray::Delete(int32_t position) {
  if (position < 0 || position >= FCount) RaiseBadPosition("TvzIntArray.Delete", position, FCount);
  auto base = FItems.begin();
  std::move(base + position + 1, base + FCount, base + position);
  // The count drops before the rule runs, so only the last value releases storage.
  --FCount;
  SetSize(FCount);
}

void TvzIntArray::MoveTo(int32_t from, int32_t to) {
  if (from < 0 || from >= FCount) RaiseBadPosition("TvzIntArray.MoveTo", from, FCount);
  if (to < 0 || to > FCount) RaiseBadPosition("TvzIntArray.MoveTo", to, FCount);
  if (to == from) return;
  auto base = FItems.begin();
  if (to == from + 1 || to == from - 1) {
    // A swap; moving the last value "to the end" has nothing to swap with.
    if (to == FCount) return;
    std::swap(FItems[static_cast<std::size_t>(from)], FItems[static_cast<std::size_t>(to)]);
  } else if (to > from) {
    // Rotating [from, to) lands the value at to - 1. For example, from 2 and to 5 puts it at 4.
    std::rotate(base + from, base + from + 1, base + to);
  } else {
    // Rotating [to, from + 1) brings the value at from down to to.
    std::rotate(base + to, base + from, base + from + 1);
  }
}

void TvzIntArray::CopyTo(int32_t* destination, int32_t start, int32_t count) const {
  // An empty array or a count of 0 or less returns before the start is checked.
  if (FCount == 0 || count <= 0) return;
  // Written as start > FCount - count so the check does not add start to count; a count above
  // FCount makes every start fail.
  if (start < 0 || start > FCount - count) RaiseBadPosition("TvzIntArray.CopyTo", start, FCount);
  std::copy_n(FItems.begin() + start, count, destination);
}

bool TvzIntArray::IsValueExists(int32_t value) const {
  auto end = FItems.begin() + FCount;
  return std::find(FItems.begin(), end, value) != end;
}

// ---- TvzSortedIntArray ----

TvzSortedIntArray::TvzSortedIntArray(int32_t count) {
  SetSize(count);
}

void TvzSortedIntArray::SetSize(int32_t n) {
  if (n < 0) RaiseBadPosition("TvzSortedIntArray.SetSize", n, FCount);
  const int32_t capacity = FGrowth.NewCapacity(n, FCount, Capacity());
  ApplyCapacity(FKeys, capacity, FCount, n);
  ApplyCapacity(FValues, capacity, FCount, n);
  FCount = n;
}

int32_t TvzSortedIntArray::FindPositionForInsert(int32_t key) const {
  const int32_t* keys = FKeys.data();
  return vzProbeSearch(
      FCount, [keys, key](int32_t i) { return keys[i] == key ? 0 : (keys[i] < key ? 1 : -1); });
}

int32_t TvzSortedIntArray::FindPosition(int32_t key) const {
  const int32_t at = FindPositionForInsert(key);
  // The insert position can equal FCount, or hold a different key; either case means the key is
  // absent.
  return at < FCount && FKeys[static_cast<std::size_t>(at)] == key ? at : -1;
}

int32_t TvzSortedIntArray::Find(int32_t key) const {
  const int32_t at = FindPosition(key);
  return at < 0 ? -1 : FValues[static_cast<std::size_t>(at)];
}

void TvzSortedIntArray::InsertByPosition(int32_t position, int32_t key, int32_t value) {
  if (position < 0) RaiseBadPosition("TvzSortedIntArray.InsertByPosition", position, FCount);
  const int32_t oldCount = FCount;
  SetSize(FCount + 1);
  // Positions past the end are clamped to an append.
  if (position > oldCount) position = oldCount;
  std::move_backward(FKeys.begin() + position, FKeys.begin() + oldCount,
                     FKeys.begin() + oldCount + 1);
  std::move_backward(FValues.begin() + position, FValues.begin() + oldCount,
                     FValues.begin() + oldCount + 1);
  FKeys[static_cast<std::size_t>(position)] = key;
  FValues[static_cast<std::size_t>(position)] = value;
}

void TvzSortedIntArray::Insert(int32_t key, int32_t value) {
  int32_t position = 0;
  if (FCount == 1) {
    // With one element, an equal key is placed after it.
    position = key >= FKeys[0] ? 1 : 0;
  } else if (FCount > 1) {
    position = FindPositionForInsert(key);
  }
  InsertByPosition(position, key, value);
}

void TvzSortedIntArray::DeleteByPosition(int32_t position) {
  if (position < 0 || position >= FCount) {
    RaiseBadPosition("TvzSortedIntArray.DeleteByPosition", position, FCount);
  }
  std::move(FKeys.begin() + position + 1, FKeys.begin() + FCount, FKeys.begin() + position);
  std::move(FValues.begin() + position + 1, FValues.begin() + FCount, FValues.begin() + position);
  --FCount;
  SetSize(FCount);
}

void TvzSortedIntArray::Delete(int32_t key) {
  // Unlike DeleteByPosition, this raises its own message for an empty array.
  if (FCount == 0) throw platform::Exception("TvzSortedIntArray.Delete - no elements in array!");
  if (FCount == 1) {
    // Callers rely on the only element going whatever the key; a mismatch there
    // is their fault (in the page cache it would leave a page mapped twice).
    assert(FKeys[0] == key && "TvzSortedIntArray.Delete - key of the only element differs");
    DeleteByPosition(0);
    return;
  }
  const int32_t at = FindPosition(key);
  if (at < 0) {
    throw platform::Exception(
        "TvzSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
        ", itemCount = " + std::to_string(FCount) + "!");
  }
  DeleteByPosition(at);
}

}  // namespace dbengine
