// Index definitions, builds, checks and the update policy of a physical
// table (operations of TVizuDataManager).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "dbengine/table/EngineLocks.h"
#include "dbengine/table/TableIndex.h"
#include "dbengine/table/TblException.h"
#include "platform/StringList.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

// Raises platform::Exception with the message as given; it never returns.
[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

// The burst policy of small tables.
constexpr int32_t kSmallTableLimit = 10;
// With kSmallTableLimit and kBurstLimit, these values drive IsUpdateIndexesNowRecommended: tables
// of at most 10 records are told to update now only for about the first hundred calls that arrive
// less than a second apart.
constexpr uint32_t kBurstWindowMs = 1000;
constexpr int32_t kBurstLimit = 100;

// Splits a field-list text through GetStringParams into separate names, in the order given.
std::vector<platform::AnsiString> SplitNames(const platform::AnsiString& text) {
  platform::TStringList list;
  GetStringParams(text, list);
  std::vector<platform::AnsiString> names;
  names.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
  return names;
}

// Compares through FileNameKey, so a name matches any spelling that FileNameKey maps to the same
// key.
bool ContainsName(const std::vector<platform::AnsiString>& names,
                  const platform::AnsiString& name) {
  const platform::AnsiString key = FileNameKey(name);
  return std::any_of(names.begin(), names.end(),
                     [&](const platform::AnsiString& n) { return FileNameKey(n) == key; });
}

}  // namespace

// ---- access ------------------------------------------------------------------

void TVizuDataManager::IndexesChanged() {
  // The counter is static and shared by every manager, so each change gives FIndexGeneration a
  // value that no earlier change in any manager had.
  static std::atomic<uint64_t> generations{0};
  FIndexGeneration = ++generations;
}

// Raises for any number outside 0..IndexCount() - 1 rather than reading FIndexes out of range.
TVizuDataManager::TTableIndex& TVizuDataManager::Index(int32_t i) {
  if (i < 0 || i >= IndexCount())
    Fail("Error in TVizuDataManager - index doesn't exist, n = " + std::to_string(i));
  return *FIndexes[static_cast<size_t>(i)];
}

const TVizuDataManager::TTableIndex& TVizuDataManager::Index(int32_t i) const {
  if (i < 0 || i >= IndexCount())
    Fail("Error in TVizuDataManager - index doesn't exist, n = " + std::to_string(i));
  return *FIndexes[static_cast<size_t>(i)];
}

const IndexHeaderType& TVizuDataManager::IndexHeader(int32_t i) const {
  return Index(i).Header;
}

// An index read from file is checked, and sorted if needed, before its array is handed out;
// IndexHeader and IndexUpToDate skip that step.
TvzIndexOrder& TVizuDataManager::IndexArray(int32_t i) {
  TTableIndex& index = Index(i);
  if (index.Unchecked) BuildIndex(i);
  return index.Array;
}

bool TVizuDataManager::IndexUpToDate(int32_t i) const {
  return Index(i).UpToDate;
}

// Setting either value ends the unchecked state. Marking an index stale also drops its prefix
// validity, and the generation moves on.
void TVizuDataManager::SetIndexUpToDate(int32_t i, bool value) {
  TTableIndex& index = Index(i);
  index.UpToDate = value;
  index.Unchecked = false;
  if (!value) index.PrefixesCurrent = false;
  IndexesChanged();
}

// A linear search with FileNameKey on both sides; it answers -1 when no index has that name.
int32_t TVizuDataManager::GetIndexNo(const platform::AnsiString& name) const {
  const platform::AnsiString key = FileNameKey(name);
  for (int32_t i = 0; i < IndexCount(); ++i)
    if (FileNameKey(FIndexes[static_cast<size_t>(i)]->Header.Name) == key) return i;
  return -1;
}

// Drops every index, the record-id index included, and forgets any unsaved changes to the
// definitions.
void TVizuDataManager::ClearIndexes() {
  IndexesChanged();
  FIndexes.clear();
  FIndexesDirty = false;
}

// ---- definitions -------------------------------------------------------------

void TVizuDataManager::AddIndex(const platform::AnsiString& name,
                                const platform::AnsiString& fields, TIndexOptions options,
                                const platform::AnsiString& descFields,
                                const platform::AnsiString& caseInsFields, bool dontSave) {
  TEngineGuard guard(FSection);
  const std::vector<platform::AnsiString> names = SplitNames(fields);
  const std::vector<platform::AnsiString> desc = SplitNames(descFields);
  const std::vector<platform::AnsiString> caseIns = SplitNames(caseInsFields);
  std::vector<platform::AnsiString> orders, cases;
  for (const auto& field : names) {
    // A field is descending when the options ask it for all fields or when descFields names it;
    // the same rule decides case-insensitivity.
    orders.push_back((options & ixDescending) || ContainsName(desc, field) ? "down" : "up");
    cases.push_back((options & ixCaseInsensitive) || ContainsName(caseIns, field) ? "yes" : "no");
  }
  // All names are checked before anything is added, so a bad name adds no index.
  for (const auto& field : names)
    if (InternalGetFieldNo(field, false) == -2) RaiseTblError(1067, {field});
  InternalAddIndex(name, names, orders, cases, options, (options & ixCaseInsensitive) != 0,
                   (options & ixDescending) != 0);
  // With dontSave the change waits for a later save, but a temporary index never marks the
  // definitions dirty.
  if (!dontSave)
    SaveIndexesToDisk();
  else if (!IsTemporaryIndexName(name))
    FIndexesDirty = true;
}

void TVizuDataManager::InternalAddIndex(const platform::AnsiString& name,
                                        const std::vector<platform::AnsiString>& fields,
                                        const std::vector<platform::AnsiString>& orders,
                                        const std::vector<platform::AnsiString>& cases,
                                        TIndexOptions options, bool caseInsensitiveAll,
                                        bool descendingAll) {
  TEngineGuard guard(FSection);
  const char* where = "Error in TVizuDataManager.InternalAddIndex - ";
  if (name.empty()) Fail(std::string(where) + "name is empty.");
  // Version 4.49 and older allow index names of 20 characters, later versions 255.
  const size_t limit = FHeader.Version <= 4.49 ? 20 : 255;
  if (name.size() > limit) Fail(std::string(where) + "name length > ." + "253");
  if (fields.empty()) Fail(std::string(where) + "empty field name list");
  if (orders.empty()) Fail(std::string(where) + "empty sort orders list");
  // The duplicate check goes through GetIndexNo, so names that FileNameKey maps to the same key
  // clash.
  if (GetIndexNo(name) >= 0) Fail(std::string(where) + "index \"" + name + "\" already exists!");

  auto index = std::make_unique<TTableIndex>();
  IndexHeaderType& h = index->Header;
  h.Name = name;
  const auto n = static_cast<int32_t>(fields.size());
  // Each key part has one bit, rounded up to whole bytes: 10 fields need (10 + 7) / 8 = 2 bytes.
  // The ascending bits start all set and the case bits all clear, and the loop then sets each
  // part.
  h.AscendingBits.assign(static_cast<size_t>((n + 7) / 8), 0xFF);
  h.CaseInsensitiveBits.assign(static_cast<size_t>((n + 7) / 8), 0);
  h.CaseInsensitiveAll = caseInsensitiveAll;
  h.DescendingAll = descendingAll;
  h.Options = options;
  const platform::AnsiString idKey = FileNameKey(FHeader.IdFieldName);
  for (int32_t k = 0; k < n; ++k) {
    const platform::AnsiString& field = fields[static_cast<size_t>(k)];
    // The record-id name is not looked up among the fields; it stands for kRecordIdFieldNo with
    // type ftAutoInc.
    int32_t no = kRecordIdFieldNo;
    uint8_t type = ftAutoInc;
    if (FileNameKey(field) != idKey) {
      no = InternalGetFieldNo(field, true);
      type = FFields[static_cast<size_t>(no)].Type;
      if (!IsFieldTypeCanCompriseIndex(type)) Fail(std::string(where) + "unsupported field type!");
    }
    h.FieldNumbers.push_back(no);
    // Missing entries in orders or cases default to ascending and case-sensitive.
    const bool down =
        k < static_cast<int32_t>(orders.size()) && orders[static_cast<size_t>(k)] == "down";
    IndexHeaderType::SetBit(h.AscendingBits, k, !down);
    // Case-insensitivity is kept only for ftString and ftWideString parts; for other types the bit
    // stays clear.
    const bool caseIns = k < static_cast<int32_t>(cases.size()) &&
                         cases[static_cast<size_t>(k)] == "yes" &&
                         (type == ftString || type == ftWideString);
    IndexHeaderType::SetBit(h.CaseInsensitiveBits, k, caseIns);
  }
  // The key rules are compiled before the index is published in FIndexes.
  CompileIndexKeys(*index);
  IndexesChanged();
  FIndexes.push_back(std::move(index));
  // If the first build fails, the new index is removed again so that no half-built index stays;
  // the generation has still advanced.
  try {
    BuildIndex(IndexCount() - 1);
  } catch (...) {
    FIndexes.pop_back();
    throw;
  }
}

platform::AnsiString TVizuDataManager::CreateTemporaryIndex(
    const platform::AnsiString& fields, const platform::AnsiString& descFields,
    const platform::AnsiString& caseInsFields) {
  TEngineGuard guard(FSection);
  // GetTemporaryName is given a test for names that an index already uses.
  const platform::AnsiString name =
      GetTemporaryName("$_IDX_", [&](const std::string& n) { return GetIndexNo(n) >= 0; });
  // dontSave is true and the name is temporary, so the index is neither written nor marks the
  // definitions dirty.
  AddIndex(name, fields, 0, descFields, caseInsFields, true);
  return name;
}

int32_t TVizuDataManager::DeleteIndex(const platform::AnsiString& name, bool dontSave) {
  TEngineGuard guard(FSection);
  const char* where = "Error in TVizuDataManager.DeleteIndex - ";
  if (!FOpened) Fail(std::string(where) + "table is not opened.");
  if (name.empty()) Fail(std::string(where) + "name is empty.");
  const int32_t i = GetIndexNo(name);
  if (i < 0) Fail(std::string(where) + "index \"" + name + "\" doesn't exist!");
  // Every record change, search and dataset relies on the record-id index.
  if (i == 0)
    Fail(std::string(where) + "index \"" + name +
         "\" is the record-id index and cannot be deleted.");
  IndexesChanged();
  FIndexes.erase(FIndexes.begin() + i);
  if (FIndexes.empty()) Fail("TVizuDataManager.DeleteIndex - last index deleted!");
  if (!dontSave)
    SaveIndexesToDisk();
  else if (!IsTemporaryIndexName(name))
    FIndexesDirty = true;
  // Returns the position the index held; the indexes after it have moved down by one.
  return i;
}

void TVizuDataManager::DeleteAllIndexes() {
  TEngineGuard guard(FSection);
  IndexesChanged();
  // Index 0, the record-id index, is kept; all the others are removed and the definitions are
  // saved.
  if (FIndexes.size() > 1) FIndexes.erase(FIndexes.begin() + 1, FIndexes.end());
  SaveIndexesToDisk();
}

void TVizuDataManager::CreateAutoIndexes(bool allFields) {
  TEngineGuard guard(FSection);
  // The record-id index is named "@" plus the id field's name and is unique.
  AddIndex("@" + FHeader.IdFieldName, FHeader.IdFieldName, ixUnique, "", "", true);
  if (!allFields) return;
  for (const TFieldHeader& f : FFields) {
    // BLOB and ftBytes fields get no automatic index. String fields get a case-insensitive "@@"
    // index before the plain "@" one.
    if (IsBLOBFieldType(f.Type) || f.Type == ftBytes) continue;
    if (f.Type == ftString || f.Type == ftWideString)
      AddIndex("@@" + f.Name, f.Name, ixCaseInsensitive, "", "", true);
    AddIndex("@" + f.Name, f.Name, 0, "", "", true);
  }
}

// ---- builds and checks ---------------------------------------------------------

void TVizuDataManager::BuildIndex(int32_t i) {
  TEngineGuard guard(FSection);
  TTableIndex& index = Index(i);
  const int32_t n = FHeader.RecordCount;
  // An array of another length missed records appended around the upkeep.
  if (index.UpToDate && index.Array.Count() == n) return;
  // Records are read through FCache; an empty table needs no cache.
  if (n > 0 && !FCache) Fail("Error in TVizuDataManager.BuildIndex - table is not opened.");
  IndexesChanged();
  // A stored order that still holds every record once is checked, and kept
  // when it is in order.
  const bool check = index.Unchecked && index.Array.Count() == n;
  // The flags are set before the work, and the catch below clears UpToDate again if a full build
  // fails.
  index.Unchecked = false;
  index.UpToDate = true;
  std::vector<uint64_t> byRecord;
  if (check) {
    try {
      // Prefixes are computed per record number into byRecord and set on the stored entries before
      // the order is tested.
      RecordPrefixes(index, n, byRecord);
      SetEntryPrefixes(index, byRecord);
      // A negative answer means no entry is out of order, so the stored order is kept as it is.
      if (FindOutOfOrder(i, true) < 0) {
        if (i == 0) FAutoIncCheckOwed = false;
        return;
      }
    } catch (const std::exception&) {
      // Records that cannot be read are reported when they are read, not
      // here: the stored order stays (without prefixes).
      index.PrefixesCurrent = false;
      return;
    }
    // Stored by a program with another text order, or damaged into another
    // permutation: a search in it would miss existing keys. Sorted again
    // here; the index file follows at the next save.
    FIndexesDirty = true;
  }
  // A full build: the array becomes 0..n-1 and is sorted by key, reusing byRecord when the check
  // has already filled it.
  index.PrefixesCurrent = false;
  try {
    if (!check) RecordPrefixes(index, n, byRecord);
    index.Array.SetSize(n);
    int32_t* items = index.Array.Data();
    for (int32_t r = 0; r < n; ++r) items[r] = r;
    if (n > 1) QuickSortIndex(i, 0, n - 1, byRecord.data());
    SetEntryPrefixes(index, byRecord);
  } catch (...) {
    index.UpToDate = false;
    index.PrefixesCurrent = false;
    throw;
  }
  // After a full rebuild of the record-id index, an owed auto-inc correction runs; a confirmed
  // stored order clears the debt instead, above.
  if (i == 0 && FAutoIncCheckOwed) CorrectAutoIncValue();
}

// The engine's quicksort: which of several records with equal keys ends
// first is part of what key searches answer, so the partitioning is kept
// exactly. Only the smaller side recurses; the larger one is looped over,
// which keeps the stack depth below log2(n) and the result unchanged. Key
// prefixes that differ answer a compare without the records; the answers
// are those of the records, so the result is the same.
void TVizuDataManager::QuickSortIndex(int32_t number, int32_t l, int32_t r,
                                      const uint64_t* byRecord) {
  // n bounds the scans below, so i and j stay within 0..n-1 even if the compares disagree with
  // each other.
  const int32_t n = FHeader.RecordCount;
  TTableIndex& index = Index(number);
  const bool exact = index.Prefix.Exact;
  int32_t* items = index.Array.Data();
  while (l < r) {
    int32_t i = l, j = r;
    {
      // The middle entry is the pivot, computed as l + (r - l) / 2 so the sum cannot overflow.
      const int32_t pivotNo = items[l + (r - l) / 2];
      // The pivot record stays pinned while p is in use, because other records are fetched from
      // the cache during the partition.
      TRecordPin pivot(*FCache, pivotNo);
      const uint8_t* p = pivot.Data();
      const uint64_t pp = byRecord[pivotNo];
      // CompareIndexKeys(record, pivot).
      const auto compare = [&](int32_t record) {
        const uint64_t q = byRecord[record];
        // A prefix of 0 means no prefix is available, so the records decide. A positive answer
        // puts the record before the pivot, so a smaller prefix answers 1.
        if (q != 0 && pp != 0) {
          if (q != pp) return q < pp ? 1 : -1;
          // Equal prefixes settle the compare only when the prefix rule is exact; otherwise the
          // records are compared.
          if (exact) return 0;
        }
        return CompareIndexKeys(number, FCache->GetRecordDataPtr(record), p);
      };
      // Hoare partition: i stops at the first entry not before the pivot and j at the first not
      // after it, then the pair is swapped.
      do {
        while (compare(items[i]) > 0 && i < n - 1) ++i;
        while (compare(items[j]) < 0 && j > 0) --j;
        if (i <= j) {
          std::swap(items[i], items[j]);
          ++i;
          --j;
        }
      } while (i <= j);
    }
    // A partition that made no progress would repeat forever, so it raises instead.
    if (l < j && j == r) Fail("TVizuDataManager.BuildIndex - Sorting error");
    // Recursing on the smaller part and looping on the larger one keeps the depth logarithmic.
    // Example: with l = 0, r = 9, j = 2 and i = 3, the part 0..2 recurses and the loop continues
    // on 3..9.
    if (j - l < r - i) {
      if (l < j) QuickSortIndex(number, l, j, byRecord);
      l = i;
    } else {
      if (i < r) QuickSortIndex(number, i, r, byRecord);
      r = j;
    }
  }
}

void TVizuDataManager::BuildAllIndexes() {
  TEngineGuard guard(FSection);
  // Progress goes to every linked dataset: once at 0 with start set, once after each index, and
  // once at 100 with finish set.
  const auto progress = [this](double percent, bool start, bool finish) {
    for (TVizuDatasetLink* dataset : FDatasets)
      dataset->DoOnBuildIndexesProgress(percent, start, finish);
  };
  progress(0, true, false);
  const int32_t count = IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    // Clearing UpToDate makes BuildIndex rebuild each index, or recheck an unchecked stored order,
    // even when its array length already matches.
    Index(i).UpToDate = false;
    BuildIndex(i);
    // With 4 indexes the percentages are 25, 50, 75 and 100; with no indexes the loop never
    // divides.
    progress((i + 1) * 100.0 / count, false, false);
  }
  progress(100, false, true);
}

void TVizuDataManager::UpdateAllIndexes() {
  TEngineGuard guard(FSection);
  // Builds only the indexes that are stale or whose length differs from the record count.
  for (int32_t i = 0; i < IndexCount(); ++i) BuildIndex(i);
}

int32_t TVizuDataManager::CheckIndex(int32_t i) {
  TEngineGuard guard(FSection);
  if (i < 0 || i >= IndexCount())
    Fail("Error in TVizuDataManager.CheckIndex - index doesn't exist, n = " + std::to_string(i));
  // Brings the index up to date first, so the order that is checked is the current one.
  BuildIndex(i);
  // Records only: the check must not take the order's word for anything.
  return FindOutOfOrder(i, false);
}

void TVizuDataManager::CheckAllIndexes() {
  TEngineGuard guard(FSection);
  // Only a positive answer from CheckIndex raises, and the message names the index.
  for (int32_t i = 0; i < IndexCount(); ++i)
    if (CheckIndex(i) > 0)
      Fail("Invalid index, i = " + std::to_string(i) + ", name = \"" + Index(i).Header.Name + "\"");
}

bool TVizuDataManager::IsUpdateIndexesNowRecommended() {
  TEngineGuard guard(FSection);
  // Larger tables are always told to update now; the burst limit applies only to small ones.
  if (FHeader.RecordCount > kSmallTableLimit) return true;
  const uint32_t now = platform::SystemSeam().TickCount();
  bool result = true;
  // Unsigned subtraction keeps the interval right across a wrap of the tick counter.
  if (now - FUpdatePrevTick < kBurstWindowMs) {
    // The count stops at 101, so it cannot overflow during a long burst; from the 101st call
    // inside a burst the answer is false.
    if (FUpdateBurstCount <= kBurstLimit) ++FUpdateBurstCount;
    result = FUpdateBurstCount <= kBurstLimit;
  } else {
    // A pause of a second or more restarts the count, and that call is still recommended.
    FUpdateBurstCount = 0;
  }
  // The tick is stored on every call, so the window is measured from the previous call, not from
  // the start of the burst.
  FUpdatePrevTick = now;
  return result;
}

}  // namespace dbengine
