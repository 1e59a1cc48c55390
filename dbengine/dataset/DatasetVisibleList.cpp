// TVizuDataset: the visible-record list (build from scratch, single-record
// visibility test, the predicates naming the constraints in force).

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/TblException.h"

namespace dbengine {

namespace {

bool IsBlank(const platform::AnsiString& text) {
  return text.find_first_not_of(' ') == platform::AnsiString::npos;
}

}  // namespace

bool TVizuDataset::IsFiltered() const {
  return Filtered() && !IsBlank(Filter());
}

bool TVizuDataset::IsViewConstrained() const {
  return (MasterLink().Active() && !MasterLink().Fields().empty()) || Filtered() ||
         FRangeActive || FSQLRowLimit != -1 || !FDistinctFields.empty();
}

void TVizuDataset::PrepareFilterParser() {
  if (!FFilterSource) FFilterSource = std::make_unique<TVizuFilterConditions>(*FTable);
  if (!FFilterParser) FFilterParser = std::make_unique<TSearchParser>(*FFilterSource);
  // A changed text or changed options parse again: the partial flags of the
  // conditions are fixed at parse time.
  if (!FFilterParsed || FParsedFilterText != Filter() || FParsedFilterOptions != FilterOptions()) {
    FFilterParsed = false;
    FFilterParser->PreParse(Filter(), FilterOptions());
    FParsedFilterText = Filter();
    FParsedFilterOptions = FilterOptions();
    FFilterParsed = true;
  }
}

int32_t TVizuDataset::RememberCurrentRecordId(bool& found) {
  found = false;
  if (FCurPos < 0 || FCurPos >= VisibleCount()) return 0;
  const bool tableChanged = FTable->Header().ChangeCounter != FChangeCounterSeen;
  if (tableChanged) {
    // Another dataset changed the table: the number in the list may now name
    // another record (a delete moves the last record into the freed number),
    // so the record the dataset shows is the one of its active buffer.
    const uint8_t* active = ActiveRecordOrNull();
    if (active != nullptr) {
      found = true;
      return RecordIdOf(active, IdOffset());
    }
  }
  const int32_t phys = FVisible[FCurPos];
  if (phys < 0 || phys >= FTable->Header().RecordCount) return 0;
  found = true;
  return PhysRecordId(phys);
}

void TVizuDataset::CreateVisibleRecordsList() {
  FFoundPosition = -1;
  FFetchedPosition = -1;
  if (FTable == nullptr || !FTableOpen || FFreezeCount > 0) return;
  TVizuDataManager& table = *FTable;
  TEngineGuard tableLock(table.Section());
  ++FVisibleListBuilds;

  // 1. The record to stay on, by id (a physical number may have been reused).
  bool haveCurrent = false;
  const int32_t currentId = RememberCurrentRecordId(haveCurrent);
  int32_t currentPhys = -1;
  if (haveCurrent) {
    std::vector<uint8_t> key(static_cast<size_t>(PhysRecordSize()), 0);
    std::memcpy(key.data() + IdOffset(), &currentId, 4);
    const int32_t p = dbengine::FindInIndex(table, key.data(), 0, 1, true, true);
    if (p >= 0) currentPhys = table.IndexArray(0)[p];
  }

  // 2. Start empty.
  FVisible.Clear();
  FVisibleWholeIndex = false;
  FVisibleBuilt = true;
  const int32_t recordCount = table.Header().RecordCount;

  // 3-5. Candidate flags: the master condition's and the filter's, or every
  // record.
  const TBitsArray* flags = nullptr;
  TBitsArray master;
  TBitsArray filtered;
  if (MasterConditionApplies()) {
    master = MasterConditionFlags();
    flags = &master;
  }
  if (IsFiltered()) {
    PrepareFilterParser();
    filtered = FFilterParser->Parse();
    if (flags == nullptr) {
      flags = &filtered;
    } else {
      master.AndBits(filtered);
    }
  }

  // 6. The current index, current.
  if (FCurrentIndex < 0 || FCurrentIndex >= table.IndexCount()) FCurrentIndex = 0;
  table.BuildIndex(FCurrentIndex);
  const TvzIndexOrder& order = table.IndexArray(FCurrentIndex);

  // 7. Range bounds as positions of the current index.
  int32_t lo = 0;
  int32_t hi = recordCount - 1;
  if (FRangeActive) {
    const TKeyBuffer* start = FKeyBuffers[kiRangeStart].get();
    const TKeyBuffer* end = FKeyBuffers[kiRangeEnd].get();
    if (start != nullptr) {
      const int32_t n = ClampKeyFields(start->FieldCount);
      const uint8_t* key = start->Record.data();
      if (start->Exclusive) {
        lo = dbengine::FindInIndex(table, key, FCurrentIndex, n, true, false);
        if (lo >= 0 && CompareInIndex(table, key, FCurrentIndex, lo, n) >= 0) ++lo;
      } else {
        lo = dbengine::FindInIndex(table, key, FCurrentIndex, n, false, false);
        if (lo >= 0 && CompareInIndex(table, key, FCurrentIndex, lo, n) > 0) ++lo;
      }
    }
    if (end != nullptr) {
      const int32_t n = ClampKeyFields(end->FieldCount);
      const uint8_t* key = end->Record.data();
      if (end->Exclusive) {
        hi = dbengine::FindInIndex(table, key, FCurrentIndex, n, false, false);
        if (hi >= 0 && CompareInIndex(table, key, FCurrentIndex, hi, n) <= 0) --hi;
      } else {
        hi = dbengine::FindInIndex(table, key, FCurrentIndex, n, true, false);
        if (hi >= 0 && CompareInIndex(table, key, FCurrentIndex, hi, n) < 0) --hi;
      }
    }
  }

  // 9. Distinct: only the first of each run of equal distinct keys stays.
  TBitsArray distinctFlags;
  if (!FDistinctFields.empty()) {
    if (flags != nullptr) {
      distinctFlags = *flags;
    } else {
      distinctFlags.SetSize(recordCount);
      distinctFlags.SetBits(true);
    }
    DropDuplicateRecords(ChooseDistinctIndex(), distinctFlags);
    flags = &distinctFlags;
  }

  // 10. One pass over the index order.
  std::vector<int32_t> list;
  list.reserve(static_cast<size_t>(std::max(0, hi - lo + 1)));
  int32_t newPos = -1;
  int32_t matched = 0;
  if (lo >= 0 && hi >= 0) {
    for (int32_t k = lo; k <= hi && k < recordCount; ++k) {
      const int32_t r = order[k];
      if (flags != nullptr && !flags->GetBit(r)) continue;
      ++matched;
      if (FSQLFirstRow >= 0 && matched < FSQLFirstRow) continue;
      const auto listed = static_cast<int32_t>(list.size());
      if (FSQLRowLimit >= 0 && listed >= FSQLRowLimit) break;
      if (r == currentPhys) newPos = listed;
      list.push_back(r);
    }
  }
  FVisible.Assign(list);

  FVisibleWholeIndex = flags == nullptr && lo == 0 && FSQLFirstRow < 0 && FSQLRowLimit < 0 &&
                       VisibleCount() == recordCount;
  FVisibleIndex = FCurrentIndex;
  FVisibleGeneration = table.IndexGeneration();

  // 11-12.
  FCurPos = newPos;
  FChangeCounterSeen = table.Header().ChangeCounter;
  FSyncGeneration = table.IndexGeneration();
  NoteBuiltView();
}

void TVizuDataset::NoteBuiltView() {
  TBuiltView& v = FBuiltView;
  // A master condition takes the master's values at each build, and the
  // distinct view depends on the records beside each one: such views are
  // always made again.
  v.Valid = !MasterConditionApplies() && FDistinctFields.empty();
  if (!v.Valid) return;
  v.Filtered = IsFiltered();
  v.Filter = v.Filtered ? Filter() : platform::AnsiString();
  v.FilterOptions = v.Filtered ? FilterOptions() : TFilterOptions{0};
  v.Range = FRangeActive;
  const TKeyBuffer* start = FKeyBuffers[kiRangeStart].get();
  const TKeyBuffer* end = FKeyBuffers[kiRangeEnd].get();
  v.RangeStart = v.Range && start != nullptr ? start->Record : std::vector<uint8_t>();
  v.RangeEnd = v.Range && end != nullptr ? end->Record : std::vector<uint8_t>();
  v.RangeStartFields = v.Range && start != nullptr ? start->FieldCount : 0;
  v.RangeEndFields = v.Range && end != nullptr ? end->FieldCount : 0;
  v.RangeStartExclusive = v.Range && start != nullptr && start->Exclusive;
  v.RangeEndExclusive = v.Range && end != nullptr && end->Exclusive;
  v.FirstRow = FSQLFirstRow;
  v.RowLimit = FSQLRowLimit;
}

bool TVizuDataset::SameBuiltView() const {
  const TBuiltView& v = FBuiltView;
  if (!v.Valid || MasterConditionApplies() || !FDistinctFields.empty()) return false;
  if (v.Filtered != IsFiltered() || v.FirstRow != FSQLFirstRow || v.RowLimit != FSQLRowLimit ||
      v.Range != FRangeActive)
    return false;
  if (v.Filtered && (v.Filter != Filter() || v.FilterOptions != FilterOptions())) return false;
  if (!v.Range) return true;
  const TKeyBuffer* start = FKeyBuffers[kiRangeStart].get();
  const TKeyBuffer* end = FKeyBuffers[kiRangeEnd].get();
  const auto same = [](const TKeyBuffer* key, const std::vector<uint8_t>& record, int32_t fields,
                       bool exclusive) {
    if (key == nullptr) return record.empty() && fields == 0 && !exclusive;
    return key->Record == record && key->FieldCount == fields && key->Exclusive == exclusive;
  };
  return same(start, v.RangeStart, v.RangeStartFields, v.RangeStartExclusive) &&
         same(end, v.RangeEnd, v.RangeEndFields, v.RangeEndExclusive);
}

bool TVizuDataset::KeepVisibleRecords() {
  if (FTable == nullptr || !FTableOpen || !FVisibleBuilt || FFreezeCount > 0) return false;
  if (!SameBuiltView()) return false;
  TVizuDataManager& table = *FTable;
  TEngineGuard tableLock(table.Section());
  if (FVisibleIndex != FCurrentIndex || FCurrentIndex < 0 || FCurrentIndex >= table.IndexCount() ||
      !table.IndexUpToDate(FCurrentIndex))
    return false;
  if (!table.RewritesSince(FChangeCounterSeen, FSyncGeneration, FRewriteScratch)) return false;
  // A changed key moves the record in this view's order.
  const IndexHeaderType& index = table.IndexHeader(FCurrentIndex);
  FRewrittenRecords.clear();
  for (const TVizuDataManager::TRecordRewrite* note : FRewriteScratch) {
    for (const int32_t f : index.FieldNumbers)
      if (note->FieldChanged(f)) return false;
    FRewrittenRecords.push_back(note->RecNo);
  }
  const int32_t recordCount = table.Header().RecordCount;
  if (IsViewConstrained()) {
    // Each rewritten record must be in the list exactly when it now passes
    // the range and the filter (a record outside the row window but passing
    // would be shown by a rebuild once others leave: made again then too).
    std::sort(FRewrittenRecords.begin(), FRewrittenRecords.end());
    FRewrittenRecords.erase(std::unique(FRewrittenRecords.begin(), FRewrittenRecords.end()),
                            FRewrittenRecords.end());
    for (const int32_t r : FRewrittenRecords) {
      if (r < 0 || r >= recordCount) return false;
      const bool listed = PositionOfPhysHeld(r) >= 0;
      if (listed != IsRecordVisible(PhysRecord(r), false)) return false;
    }
  }

  // The list stands. The position, as a build sets it: the record the
  // dataset shows, by id.
  FFoundPosition = -1;
  FFetchedPosition = -1;
  bool haveCurrent = false;
  const int32_t currentId = RememberCurrentRecordId(haveCurrent);
  int32_t newPos = -1;
  if (haveCurrent) {
    if (FCurPos >= 0 && FCurPos < VisibleCount() && FVisible[FCurPos] < recordCount &&
        PhysRecordId(FVisible[FCurPos]) == currentId) {
      newPos = FCurPos;
    } else {
      const int32_t phys = FindPhysById(currentId, nullptr);
      if (phys >= 0) newPos = PositionOfPhysHeld(phys);
    }
  }
  FCurPos = newPos;
  // No index order changed but by keys this view does not read: a list that
  // is the whole index still is. After this dataset's own changes, which
  // move its entries as the table moves them, one pass tells whether it
  // still is; key searches then go through the index again.
  if (FVisibleWholeIndex && FVisibleIndex == FCurrentIndex && VisibleCount() == recordCount) {
    bool same = FVisibleGeneration == FSyncGeneration;
    if (!same) {
      const TvzIndexOrder& order = table.IndexArray(FCurrentIndex);
      same = order.Count() == recordCount;
      for (int32_t k = 0; same && k < recordCount; ++k) same = FVisible[k] == order[k];
    }
    if (same) FVisibleGeneration = table.IndexGeneration();
  }
  FSyncGeneration = table.IndexGeneration();
  FChangeCounterSeen = table.Header().ChangeCounter;
  return true;
}

int32_t TVizuDataset::ChooseDistinctIndex() {
  FDistinctIndex = vzFindIndexByFields(IndexDefs(), FDistinctFields, "", "");
  if (FDistinctIndex < 0) {
    try {
      CreateTemporaryIndex(FDistinctFields, "", "");
      CreateIndexDefinitions();
    } catch (const platform::Exception&) {
      // An unknown field, say: reported below as the distinct index that
      // could not be made.
    }
    FDistinctIndex = vzFindIndexByFields(IndexDefs(), FDistinctFields, "", "");
  }
  if (FDistinctIndex < 0) RaiseTblError(32, {FTableName, FDistinctFields});
  return FDistinctIndex;
}

void TVizuDataset::DropDuplicateRecords(int32_t distinctIndex, TBitsArray& flags) {
  TVizuDataManager& table = *FTable;
  TEngineGuard tableLock(table.Section());
  // The distinct index is seldom the current one: bring it up to date, or its
  // runs of equal keys would be those of an older table.
  table.BuildIndex(distinctIndex);
  const TvzIndexOrder& order = table.IndexArray(distinctIndex);
  const int32_t recordCount = table.Header().RecordCount;
  if (recordCount < 2) return;
  const TIndexKeyCompare compare(table, distinctIndex,
                                 table.IndexHeader(distinctIndex).FieldCount());
  TvzRecordsArray& cache = *table.RecordCache();
  // The previous record is copied: fetching the next one may replace its page.
  const auto size = static_cast<size_t>(PhysRecordSize());
  std::vector<uint8_t> previous(cache.GetRecordDataPtr(order[0]),
                                cache.GetRecordDataPtr(order[0]) + size);
  for (int32_t j = 1; j < recordCount; ++j) {
    const uint8_t* record = cache.GetRecordDataPtr(order[j]);
    if (compare(previous.data(), record) == 0) flags.SetBit(order[j], false);
    std::memcpy(previous.data(), record, size);
  }
}

bool TVizuDataset::IsRecordVisible(const uint8_t* buffer, bool withRecordEvent) {
  if (MasterConditionApplies() && !MasterConditionMatches(buffer)) return false;
  if (FRangeActive) {
    // The bounds mean here what they mean when the list is built: an
    // exclusive bound leaves out the records equal to it.
    const TKeyBuffer* start = FKeyBuffers[kiRangeStart].get();
    const TKeyBuffer* end = FKeyBuffers[kiRangeEnd].get();
    if (start != nullptr) {
      const int c = CompareRecordBuffersWithIndex(buffer, start->Record.data(), FCurrentIndex,
                                                  ClampKeyFields(start->FieldCount));
      if (c < 0 || (c == 0 && start->Exclusive)) return false;
    }
    if (end != nullptr) {
      const int c = CompareRecordBuffersWithIndex(buffer, end->Record.data(), FCurrentIndex,
                                                  ClampKeyFields(end->FieldCount));
      if (c > 0 || (c == 0 && end->Exclusive)) return false;
    }
  }
  if (IsFiltered()) {
    PrepareFilterParser();
    if (!FFilterParser->IsRecordMatches(buffer)) return false;
  }
  if (withRecordEvent && Filtered() && OnFilterRecord) {
    std::vector<uint8_t> copy(buffer, buffer + PhysRecordSize());
    return FilterRecord(copy.data());
  }
  return true;
}

int32_t TVizuDataset::ClampKeyFields(int32_t n) const {
  // A key kept over an index change may name more fields than the index has.
  const int32_t count = FTable->IndexHeader(FCurrentIndex).FieldCount();
  if (n < 1) return std::min<int32_t>(1, count);
  return std::min(n, count);
}

}  // namespace dbengine
