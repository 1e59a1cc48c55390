#pragma once
// TVizuVisibleList: a dataset's visible-record list, the physical record
// numbers of the records it shows in view order.
//
// Every record a dataset adds, or moves by a key change, lands anywhere in
// the list; one flat array would move half of a million entries each time.
// The list is therefore kept in the blocked form the table keeps its index
// orders in (TvzIndexOrder): a change moves one run. Reading an entry costs an
// array access while the list is flat (after Assign) and, once changed, a look
// at the run read last (walks stay cheap) or a bisection over the runs. The
// order's key prefixes are not used here.
//
// Ownership: owns its storage. Thread-safety: none (reads remember the run
// they read); its dataset uses it under its session's lock.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/table/IndexOrder.h"

namespace dbengine {

class TVizuVisibleList {
 public:
  int32_t Count() const { return FOrder.Count(); }
  bool Empty() const { return FOrder.Count() == 0; }
  int32_t operator[](int32_t i) const { return FOrder[i]; }
  // Valid until the next change of the list.
  int32_t& operator[](int32_t i) { return FOrder[i]; }
  // Raises std::out_of_range for a position outside the list.
  int32_t At(int32_t i) const {
    if (i < 0 || i >= Count())
      throw std::out_of_range("visible record " + std::to_string(i) + " of " +
                              std::to_string(Count()));
    return FOrder[i];
  }
  // A position at or beyond the count appends.
  void Insert(int32_t at, int32_t record) { FOrder.Insert(at, record); }
  void Delete(int32_t at) { FOrder.Delete(at); }
  void Clear() { FOrder.SetSize(0); }
  void Assign(const std::vector<int32_t>& records) {
    FOrder.SetSize(static_cast<int32_t>(records.size()));
    if (!records.empty())
      std::memcpy(FOrder.Data(), records.data(), records.size() * sizeof(int32_t));
  }
  std::vector<int32_t> ToVector() const {
    std::vector<int32_t> out(static_cast<size_t>(Count()));
    FOrder.CopyTo(out.data(), 0, Count());
    return out;
  }

 private:
  TvzIndexOrder FOrder;
};

}  // namespace dbengine
