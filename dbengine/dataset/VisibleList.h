#pragma once
// TVizuVisibleList: a dataset's visible-record list, the physical record
// numbers of the records it shows in view order.
//
// Every record a dataset adds, or moves by a key change, lands anywhere in
// the list; one flat array would move half of a million entries each time.
// Lists of up to kFlatLimit entries stay one array; a change of a longer
// list turns it into runs of kRun to 2 x kRun entries with the first
// position of each, so that a change moves one run plus one integer per run.
// Reading an entry costs an array access while the list is flat (after
// Assign) and, in runs, a look at the run read last (walks stay cheap) or a
// bisection over the runs' first positions.
//
// Ownership: owns its storage. Thread-safety: none (reads remember the run
// they read); its dataset uses it under its session's lock.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbengine {

class TVizuVisibleList {
 public:
  static constexpr int32_t kFlatLimit = 4096;
  static constexpr int32_t kRun = 1024;

  int32_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // 0 <= i < Count().
  int32_t operator[](int32_t i) const { return const_cast<TVizuVisibleList*>(this)->Ref(i); }
  // Valid until the next change of the list.
  int32_t& operator[](int32_t i) { return Ref(i); }
  // Raises std::out_of_range for a position outside the list.
  int32_t At(int32_t i) const;
  // A position at or beyond the count appends; a negative one raises
  // platform::Exception.
  void Insert(int32_t at, int32_t record);
  // Raises platform::Exception for a position outside the list.
  void Delete(int32_t at);
  void Clear();
  void Assign(const std::vector<int32_t>& records);
  std::vector<int32_t> ToVector() const;
  // The first position whose entry meets pred, or -1. Walks the arrays
  // themselves: reading entry by entry checks the run of each one.
  template <class Pred>
  int32_t FindFirst(Pred pred) const {
    if (FRuns.empty()) {
      for (size_t i = 0; i < FFlat.size(); ++i)
        if (pred(FFlat[i])) return static_cast<int32_t>(i);
      return -1;
    }
    for (size_t k = 0; k < FRuns.size(); ++k) {
      const std::vector<int32_t>& run = FRuns[k];
      for (size_t i = 0; i < run.size(); ++i)
        if (pred(run[i])) return FStarts[k] + static_cast<int32_t>(i);
    }
    return -1;
  }

 private:
  int32_t& Ref(int32_t i) {
    if (FRuns.empty()) return FFlat[static_cast<size_t>(i)];
    if (i < FStarts[FHint] || i >= FStarts[FHint] + static_cast<int32_t>(FRuns[FHint].size()))
      Locate(i);
    return FRuns[FHint][static_cast<size_t>(i - FStarts[FHint])];
  }
  // Sets the hint to the run holding position i (runs form).
  void Locate(int32_t i);
  void ToRuns();

  int32_t FCount = 0;
  std::vector<int32_t> FFlat;
  std::vector<std::vector<int32_t>> FRuns;
  std::vector<int32_t> FStarts;  // first position of each run
  size_t FHint = 0;              // the run read last
};

}  // namespace dbengine
