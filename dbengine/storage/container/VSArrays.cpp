/*
 * Implements three arrays over std::vector whose live count is kept apart from the vector's
 * length, the capacity, which changes only through each array's TArrayGrowthRule. TIntegerArray
 * zeroes slots left behind by a shrink, so that regrowth reads zeros. TSortedPtrArray keeps
 * parallel key and pointer vectors sorted by key and searches them by bisection. TVSFSHeadersArray
 * only appends and looks up the entry at or before a key. Several mutators clamp or ignore
 * positions outside the count; TSortedPtrArray::Delete and a negative TIntegerArray::SetSize
 * raise.
 */
#include "dbengine/storage/container/VSArrays.h"

#include <algorithm>

#include "platform/Exception.h"

namespace dbengine {

// With step 10, max 100 and capacity 0, n 1 doubles the grow step to 20 and returns 20; at n 21
// the step becomes 40 and the capacity 60. n 0 frees everything.
int32_t TArrayGrowthRule::NewCapacity(int32_t n, int32_t count, int32_t capacity) {
  if (n == 0) return 0;
  if (capacity < n) {
    FGrowStep = std::min(2 * FGrowStep, FMaxStep);
    return std::max(capacity + FGrowStep, n);
  }
  // Shrinks only when entries are removed and the slack exceeds the shrink step, and then to
  // exactly n: capacity 100, n 40 and shrink step 10 give 40 and a step of 20.
  if (n < count && FShrinkStep < capacity - n) {
    FShrinkStep = std::min(2 * FShrinkStep, FMaxStep);
    return n;
  }
  return capacity;
}

// ---- TIntegerArray ----

TIntegerArray::TIntegerArray(int32_t initialCount, int32_t step, int32_t maxStep)
    : FGrowth(step, maxStep) {
  SetSize(initialCount);
}

void TIntegerArray::SetSize(int32_t n) {
  if (n < 0) throw platform::Exception("TIntegerArray.SetSize - negative size.");
  const int32_t capacity = FGrowth.NewCapacity(n, FCount, Capacity());
  if (capacity != Capacity()) {
    if (capacity == 0) {
      // Swapping with an empty vector releases the storage, which resize alone would keep.
      std::vector<int32_t>().swap(FItems);
    } else {
      FItems.resize(static_cast<size_t>(capacity), 0);
    }
  }
  // Entries beyond a shrunken count read as zero when the array grows again.
  for (int32_t i = n; i < FCount && i < Capacity(); ++i) FItems[static_cast<size_t>(i)] = 0;
  FCount = n;
}

void TIntegerArray::Append(int32_t value) {
  SetSize(FCount + 1);
  FItems[static_cast<size_t>(FCount - 1)] = value;
}

void TIntegerArray::Insert(int32_t index, int32_t value) {
  const int32_t oldCount = FCount;
  SetSize(FCount + 1);
  // A negative index inserts at the front; an index at or past the old count appends.
  if (index < 0) index = 0;
  if (index >= oldCount) {
    FItems[static_cast<size_t>(oldCount)] = value;
    return;
  }
  std::move_backward(FItems.begin() + index, FItems.begin() + oldCount,
                     FItems.begin() + oldCount + 1);
  FItems[static_cast<size_t>(index)] = value;
}

void TIntegerArray::Delete(int32_t index) {
  if (index < 0 || index >= FCount) return;
  // The shift leaves a stale copy in the last slot, which SetSize then zeroes as lying beyond the
  // new count.
  std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
  SetSize(FCount - 1);
}

void TIntegerArray::MoveTo(int32_t from, int32_t to) {
  if (from == to || from < 0 || from >= FCount || to < 0 || to > FCount) return;
  auto base = FItems.begin();
  if (to == from + 1 && to == FCount) return;  // already last
  if (to == from + 1 || to == from - 1) {
    std::swap(FItems[static_cast<size_t>(from)], FItems[static_cast<size_t>(to)]);
  } else if (to > from) {
    // Lands before the entry that was at `to`, i.e. at to - 1.
    std::rotate(base + from, base + from + 1, base + to);
  } else {
    // With from 4 and to 1 on a b c d e, rotating [1,5) gives a e b c d.
    std::rotate(base + to, base + from, base + from + 1);
  }
}

void TIntegerArray::CopyTo(TIntegerArray& destination, int32_t start, int32_t count) const {
  if (FCount == 0 || count <= 0) return;
  if (start < 0) start = 0;
  count = std::min(count, FCount - start);
  if (count <= 0) return;
  // The destination is only grown, never shrunk, and is written from index 0; its entries past
  // count keep their values.
  if (destination.ItemCount() < count) destination.SetSize(count);
  std::copy_n(FItems.begin() + start, count, destination.FItems.begin());
}

// ---- TSortedPtrArray ----

TSortedPtrArray::TSortedPtrArray(int32_t initialCount, int32_t step, int32_t maxStep)
    : FGrowth(step, maxStep) {
  Resize(initialCount);
}

void TSortedPtrArray::Resize(int32_t n) {
  const int32_t capacity = FGrowth.NewCapacity(n, FCount, static_cast<int32_t>(FKeys.size()));
  if (capacity != static_cast<int32_t>(FKeys.size())) {
    FKeys.resize(static_cast<size_t>(capacity), 0);
    FItems.resize(static_cast<size_t>(capacity), nullptr);
  }
  FCount = n;
}

// Keys are unique (handles, page numbers), where the probe walk of the format's
// original code and a bisection give the same insertion point.
int32_t TSortedPtrArray::FindPositionForInsert(int32_t key) const {
  auto end = FKeys.begin() + FCount;
  // lower_bound over the live keys returns the first key not less than key: keys 3 7 9 with key 7
  // give 1, and with key 8 give 2.
  return static_cast<int32_t>(std::lower_bound(FKeys.begin(), end, key) - FKeys.begin());
}

int32_t TSortedPtrArray::FindPosition(int32_t key) const {
  const int32_t at = FindPositionForInsert(key);
  return at < FCount && FKeys[static_cast<size_t>(at)] == key ? at : -1;
}

void* TSortedPtrArray::Find(int32_t key) const {
  const int32_t at = FindPosition(key);
  return at < 0 ? nullptr : FItems[static_cast<size_t>(at)];
}

void TSortedPtrArray::InsertByPosition(int32_t position, int32_t key, void* item) {
  const int32_t oldCount = FCount;
  Resize(FCount + 1);
  // Position is clamped into [0, count]; the key order at that position is not checked.
  if (position < 0) position = 0;
  if (position > oldCount) position = oldCount;
  std::move_backward(FKeys.begin() + position, FKeys.begin() + oldCount,
                     FKeys.begin() + oldCount + 1);
  std::move_backward(FItems.begin() + position, FItems.begin() + oldCount,
                     FItems.begin() + oldCount + 1);
  FKeys[static_cast<size_t>(position)] = key;
  FItems[static_cast<size_t>(position)] = item;
}

void TSortedPtrArray::Insert(int32_t key, void* item) {
  int32_t position;
  // With one entry a single compare decides the position, and an equal key goes after it.
  if (FCount == 1)
    position = key >= FKeys[0] ? 1 : 0;
  else
    position = FindPositionForInsert(key);
  InsertByPosition(position, key, item);
}

void TSortedPtrArray::DeleteByPosition(int32_t position) {
  if (position < 0 || position >= FCount) return;
  std::move(FKeys.begin() + position + 1, FKeys.begin() + FCount, FKeys.begin() + position);
  std::move(FItems.begin() + position + 1, FItems.begin() + FCount, FItems.begin() + position);
  // The vacated slot is nulled so that no pointer remains beyond the count.
  FItems[static_cast<size_t>(FCount - 1)] = nullptr;
  Resize(FCount - 1);
}

void TSortedPtrArray::Delete(int32_t key) {
  if (FCount == 0) throw platform::Exception("TSortedPtrArray.Delete - no elements in array!");
  const int32_t at = FindPosition(key);
  if (at < 0)
    throw platform::Exception(
        "TSortedPtrArray.Delete - element not found, key = " + std::to_string(key) +
        ", itemCount = " + std::to_string(FCount) + "!");
  DeleteByPosition(at);
}

// ---- TVSFSHeadersArray ----

TVSFSHeadersArray::TVSFSHeadersArray() : FGrowth(100, 10000) {}

void TVSFSHeadersArray::AppendItem(const TVSFSHeader& header, int64_t key) {
  // n is always count + 1, so this only grows.
  const int32_t capacity =
      FGrowth.NewCapacity(FCount + 1, FCount, static_cast<int32_t>(FItems.size()));
  if (capacity != static_cast<int32_t>(FItems.size())) {
    FItems.resize(static_cast<size_t>(capacity), TVSFSHeader{});
    FKeys.resize(static_cast<size_t>(capacity), 0);
  }
  FItems[static_cast<size_t>(FCount)] = header;
  FKeys[static_cast<size_t>(FCount)] = key;
  ++FCount;
}

int32_t TVSFSHeadersArray::FindPosition(int64_t key) const {
  auto end = FKeys.begin() + FCount;
  // With keys 10 20 30, key 25 gives 1, key 30 gives 2 and key 5 gives 0.
  const int32_t after =
      static_cast<int32_t>(std::upper_bound(FKeys.begin(), end, key) - FKeys.begin());
  return after == 0 ? 0 : after - 1;
}

}  // namespace dbengine
