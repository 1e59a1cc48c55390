// TVizuDataset: record changes that keep the physical table, its indexes and
// the dataset's visible-record list in step without rebuilding the list.

#include <algorithm>

#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

int32_t TVizuDataset::ListPlaceOf(const uint8_t* record) {
  const int32_t n = FTable->IndexHeader(FCurrentIndex).FieldCount();
  return vzKeyLowerBound(VisibleCount(), [&](int32_t p) {
    return CompareRecordBuffersWithIndex(record, PhysRecord(FVisible[p]), FCurrentIndex, n);
  });
}

void TVizuDataset::vzAddRecord(const uint8_t* buffer) {
  CheckTableState();
  TEngineGuard tableLock(FTable->Section());
  const int32_t p = FTable->vzAddRecord(buffer, FCurrentIndex);
  const int32_t newRecord = FTable->Header().RecordCount - 1;
  if (!IsViewConstrained()) {
    const int32_t at = std::clamp(p, 0, VisibleCount());
    FVisible.Insert(at, newRecord);
    FCurPos = at;
  } else if (IsRecordVisible(buffer, false)) {
    const int32_t at = ListPlaceOf(buffer);
    FVisible.Insert(at, newRecord);
    FCurPos = at;
  }
  FFindMatchesStale = true;
}

void TVizuDataset::vzUpdateRecord(const uint8_t* buffer) {
  CheckTableState();
  TEngineGuard tableLock(FTable->Section());
  const int32_t cur = FCurPos;
  const int32_t r = FVisible.At(cur);
  const int32_t p = FTable->vzUpdateRecord(buffer, FCurrentIndex, r);
  if (!IsViewConstrained()) {
    // The list is the index's array: move the entry as the table moved it.
    if (p != cur && p != cur + 1) {
      const int32_t to = p > cur ? p - 1 : p;
      FVisible.Delete(cur);
      FVisible.Insert(std::clamp(to, 0, VisibleCount()), r);
      FCurPos = std::clamp(to, 0, VisibleCount() - 1);
    }
  } else if (IsRecordVisible(buffer, false)) {
    if (VisibleCount() > 1) {
      FVisible.Delete(cur);
      const int32_t at = ListPlaceOf(buffer);
      FVisible.Insert(at, r);
      FCurPos = at;
    }
  } else {
    FVisible.Delete(cur);
    if (FCurPos >= VisibleCount()) --FCurPos;
  }
  FFindMatchesStale = true;
}

void TVizuDataset::vzDeleteRecord() {
  CheckTableState();
  TEngineGuard tableLock(FTable->Section());
  const int32_t r = FVisible.At(FCurPos);
  const int32_t last = FTable->Header().RecordCount - 1;
  const bool unconstrained = !IsViewConstrained();
  // Where the list holds the last record, which takes r's number. Looked up
  // in the list itself: a visibility test could disagree with the list.
  int32_t lastEntry = -1;
  if (r < last && !unconstrained) lastEntry = GetTablePositionByPhysRecNo(last);
  const int32_t q = FTable->vzDeleteRecord(FCurrentIndex, r);
  if (r < last) {
    if (unconstrained) {
      if (q >= 0 && q < VisibleCount()) FVisible[q] = r;
    } else if (lastEntry >= 0) {
      FVisible[lastEntry] = r;
    }
  }
  FVisible.Delete(FCurPos);
  if (VisibleCount() <= 0) {
    FCurPos = -1;
  } else if (FCurPos >= VisibleCount()) {
    FCurPos = VisibleCount() - 1;
  }
  FFindMatchesStale = true;
}

bool TVizuDataset::IsFieldTypeSupported(uint8_t type) {
  return IsSupportedFieldType(type);
}

}  // namespace dbengine
