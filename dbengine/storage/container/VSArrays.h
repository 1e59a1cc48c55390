#pragma once
// The container unit's own arrays: page lists, dirty flags, handle tables and
// caches. They grow and shrink by one shared rule (TArrayGrowthRule).
//
// Ownership: each array owns its storage; TSortedPtrArray does not own what its
// pointers point to. Thread-safety: none.

#include <cstdint>
#include <string>
#include <vector>

namespace dbengine {

// Steps double before their first use and are bounded by the maximum step:
// built with step 10 and maximum 100 the array grows by 20, 40, 80, 100, 100.
class TArrayGrowthRule {
 public:
  TArrayGrowthRule(int32_t step, int32_t maxStep)
      : FGrowStep(step), FShrinkStep(step), FMaxStep(maxStep) {}
  // New capacity for n entries given the present capacity and count.
  int32_t NewCapacity(int32_t n, int32_t count, int32_t capacity);

 private:
  int32_t FGrowStep;
  int32_t FShrinkStep;
  int32_t FMaxStep;
};

class TIntegerArray {
 public:
  TIntegerArray(int32_t initialCount, int32_t step, int32_t maxStep);

  void SetSize(int32_t n);
  void Append(int32_t value);
  void Insert(int32_t index, int32_t value);
  void Delete(int32_t index);
  // Moves one entry so that it stands before the entry that was at `to`.
  void MoveTo(int32_t from, int32_t to);
  void CopyTo(TIntegerArray& destination, int32_t start, int32_t count) const;

  int32_t ItemCount() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
  int32_t& operator[](int32_t index) { return FItems[static_cast<size_t>(index)]; }
  int32_t operator[](int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  int32_t* Data() { return FItems.data(); }
  const int32_t* Data() const { return FItems.data(); }
  int32_t Last() const { return FItems[static_cast<size_t>(FCount - 1)]; }

 private:
  std::vector<int32_t> FItems;
  int32_t FCount = 0;
  TArrayGrowthRule FGrowth;
};

class TSortedPtrArray {
 public:
  TSortedPtrArray(int32_t initialCount, int32_t step, int32_t maxStep);

  // Position of the key, else where it is to be inserted.
  int32_t FindPositionForInsert(int32_t key) const;
  int32_t FindPosition(int32_t key) const;
  void* Find(int32_t key) const;
  void InsertByPosition(int32_t position, int32_t key, void* item);
  void Insert(int32_t key, void* item);
  void DeleteByPosition(int32_t position);
  // Raises when the array is empty or the key is absent.
  void Delete(int32_t key);
  // 0, 1, 2 ... for the life of the array; never reused.
  int32_t GetNextKeyValue() { return ++FLastKey; }

  int32_t ItemCount() const { return FCount; }
  int32_t Key(int32_t position) const { return FKeys[static_cast<size_t>(position)]; }
  void* Item(int32_t position) const { return FItems[static_cast<size_t>(position)]; }

 private:
  void Resize(int32_t n);

  int32_t FLastKey = -1;
  std::vector<int32_t> FKeys;
  std::vector<void*> FItems;
  int32_t FCount = 0;
  TArrayGrowthRule FGrowth;
};

// Four 32-bit words whose meaning the container does not fix.
struct TVSFSHeader {
  int32_t Words[4];
};

class TVSFSHeadersArray {
 public:
  TVSFSHeadersArray();
  // Callers append in key order; no ordering is enforced.
  void AppendItem(const TVSFSHeader& header, int64_t key);
  // Position of the key, or of the last entry with a smaller key (0 when empty
  // or smaller than every key).
  int32_t FindPosition(int64_t key) const;

  int32_t ItemCount() const { return FCount; }
  const TVSFSHeader& Item(int32_t position) const { return FItems[static_cast<size_t>(position)]; }
  int64_t Key(int32_t position) const { return FKeys[static_cast<size_t>(position)]; }

 private:
  std::vector<TVSFSHeader> FItems;
  std::vector<int64_t> FKeys;
  int32_t FCount = 0;
  TArrayGrowthRule FGrowth;
};

}  // namespace dbengine
