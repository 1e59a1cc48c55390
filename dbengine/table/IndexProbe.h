#pragma once
// The compare of one key with the entries of an index, for searches over the
// index's order: the key prefixes kept beside the entries answer where they
// differ from the key's, and only the rest compare records (in place in the
// record cache). A search of a million entries so reads a handful of records
// instead of twenty, and touches one array where it used to touch records
// spread over the whole table. Before that, the order's sample of prefixes
// (TvzIndexOrder::PrefixWindow) answers for every entry outside a narrow
// window around the key, so the bisection reads entries only inside it; the
// answers are those the entries themselves would give, so every search lands
// where it did without the sample, ties included.
//
// Contract: the index is current (BuildIndex) and neither the order nor the
// cache's pages change while the probe lives (a search makes no record
// change); the caller holds the table's section for the probe's lifetime.
// The key is a record image of the table's layout that is not itself a
// record of the cache (unless its page is pinned).

#include <cstdint>

#include "dbengine/table/DataManager.h"

namespace dbengine {

class TIndexKeyProbe {
 public:
  TIndexKeyProbe(TVizuDataManager& table, int32_t index, const uint8_t* key,
                 const TKeyCompareOptions& options = {})
      : FTable(table),
        FIndex(index),
        FOrder(table.IndexArray(index)),
        FCache(*table.RecordCache()),
        FKey(key),
        FOptions(options),
        FKeyPrefix(table.SearchKeyPrefix(index, key, options, FExact)),
        FFlat(FOrder.FlatPrefixes()) {
    if (FKeyPrefix != 0) FOrder.PrefixWindow(FKeyPrefix, FBelow, FAbove);
  }

  // CompareIndexKeys(record at position p, key): +1 when the record belongs
  // before the key, -1 after it, 0 for equal keys.
  int operator()(int32_t p) const {
    // Outside the window: +1 before it, -1 after it, without a branch on
    // which (the side changes from step to step and cannot be predicted).
    const int outside = static_cast<int>(p <= FBelow) - static_cast<int>(p >= FAbove);
    if (outside != 0) return outside;
    if (FKeyPrefix != 0) {
      const uint64_t q = FFlat != nullptr ? FFlat[p] : FOrder.Prefix(p);
      if (q != 0) {
        if (q != FKeyPrefix) return q < FKeyPrefix ? 1 : -1;
        if (FExact) return 0;
      }
    }
    return FTable.CompareIndexKeys(FIndex, FCache.GetRecordDataPtr(FOrder[p]), FKey, FOptions);
  }

 private:
  TVizuDataManager& FTable;
  int32_t FIndex;
  const TvzIndexOrder& FOrder;
  TvzRecordsArray& FCache;
  const uint8_t* FKey;
  TKeyCompareOptions FOptions;
  bool FExact = false;
  uint64_t FKeyPrefix;
  const uint64_t* FFlat;
  // Entries at or before FBelow sort before the key, from FAbove on after it.
  int32_t FBelow = -1;
  int32_t FAbove = INT32_MAX;
};

}  // namespace dbengine
