// Record changes of a physical table with the upkeep of its indexes
// (operations of TVizuDataManager): append, rewrite, delete, and finding a
// record's entry in an index. Nothing is written to the files here: records
// go into the cache and the write-behind log.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/table/BufferLog.h"
#include "dbengine/table/EngineLocks.h"
#include "dbengine/table/IndexProbe.h"
#include "dbengine/table/TableIndex.h"

namespace dbengine {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

// A maintained index found to lack a record during a rewrite.
constexpr uint8_t kDamaged = 2;

}  // namespace

// Before a change: a table above the small-table limit brings its stale
// indexes up to date; then an index is maintained when it is up to date and
// either current or the policy asks for all. The others go stale.
void TVizuDataManager::DecideIndexUpkeep(int32_t currentIndex, std::vector<uint8_t>& maintained) {
  if (FHeader.RecordCount > 10) {
    UpdateAllIndexes();
  } else {
    // An order read from the index file is current once its check passes;
    // taken for stale, it would be sorted anew, and records with equal keys
    // would come out in the sort's order instead of where the changes since
    // the file was written put them.
    for (int32_t i = 0; i < IndexCount(); ++i)
      if (FIndexes[static_cast<size_t>(i)]->Unchecked) BuildIndex(i);
  }
  const bool all = IsUpdateIndexesNowRecommended();
  maintained.assign(FIndexes.size(), 0);
  for (int32_t i = 0; i < IndexCount(); ++i) {
    TTableIndex& index = *FIndexes[static_cast<size_t>(i)];
    if (index.UpToDate && (i == currentIndex || all)) {
      maintained[static_cast<size_t>(i)] = 1;
    } else {
      // Its records change without it: its order and prefixes are rebuilt
      // before it is used again.
      index.UpToDate = false;
      index.Unchecked = false;
      index.PrefixesCurrent = false;
    }
  }
}

int32_t TVizuDataManager::ProbeIndex(int32_t index, int32_t count, const uint8_t* key) {
  return vzProbeSearch(count, TIndexKeyProbe(*this, index, key));
}

void TVizuDataManager::LogRecord(int32_t number, const uint8_t* record) {
  const int32_t size = FGeometry.RecordSize;
  if (FHeader.Encrypted) {
    FCipherScratch.assign(record, record + size);
    ChangeBufferEncryption(FCipherScratch.data(), 1);
    FLog->Append(number, FCipherScratch.data(), size);
  } else {
    FLog->Append(number, record, size);
  }
}

namespace {
void CheckOpen(bool opened, const char* operation) {
  if (!opened) Fail(std::string("TVizuDataManager.") + operation + " - table is not opened.");
}
}  // namespace

int32_t TVizuDataManager::vzAddRecord(const uint8_t* record, int32_t currentIndex) {
  TEngineGuard guard(FSection);
  CheckOpen(FOpened && FCache && FLog, "vzAddRecord");
  DecideIndexUpkeep(currentIndex, FMaintained);
  IndexesChanged();
  int32_t id;
  std::memcpy(&id, record + FGeometry.IdOffset, 4);
  if (id >= FHeader.AutoIncValue) FHeader.AutoIncValue = id;
  ++FHeader.ChangeCounter;
  const int32_t n = FHeader.RecordCount;
  FCache->Append(record);
  ++FHeader.RecordCount;
  int32_t result = 0;
  for (int32_t i = 0; i < IndexCount(); ++i) {
    if (!FMaintained[static_cast<size_t>(i)]) continue;
    const int32_t position = std::max(0, ProbeIndex(i, n, record));
    TTableIndex& index = *FIndexes[static_cast<size_t>(i)];
    index.Array.Insert(position, n, KeyPrefix(index, record));
    if (i == currentIndex) result = position;
  }
  LogRecord(n, record);
  CheckBuffersOverflow();
  return result;
}

int32_t TVizuDataManager::vzUpdateRecord(const uint8_t* record, int32_t currentIndex,
                                         int32_t recNo) {
  TEngineGuard guard(FSection);
  CheckOpen(FOpened && FCache && FLog, "vzUpdateRecord");
  if (recNo < 0 || recNo >= FHeader.RecordCount)
    Fail("TVizuDataManager.vzUpdateRecord - invalid record Number, recNo = " +
         std::to_string(recNo));
  const uint64_t generationBefore = FIndexGeneration;
  DecideIndexUpkeep(currentIndex, FMaintained);
  // Noted for the datasets only when no index was built here and every index
  // follows the rewrite: then no index order changes but by this record's
  // own keys.
  bool noted = FIndexGeneration == generationBefore;
  for (const uint8_t m : FMaintained) noted = noted && m == 1;
  IndexesChanged();
  int32_t id;
  std::memcpy(&id, record + FGeometry.IdOffset, 4);
  if (id >= FHeader.AutoIncValue) FHeader.AutoIncValue = id;
  ++FHeader.ChangeCounter;
  const int32_t counter = FHeader.ChangeCounter;
  if (FRewrites.empty()) FRewrites.resize(static_cast<size_t>(kRewriteNotes));
  TRecordRewrite& slot =
      FRewrites[static_cast<uint32_t>(counter) % static_cast<uint32_t>(kRewriteNotes)];
  // Whatever the slot held is older than this change; a rewrite that cannot
  // be noted leaves it empty, which breaks every chain through it.
  slot.GenerationAfter = 0;
  const int32_t n = FHeader.RecordCount;
  int32_t result = 0;
  bool rebuild = false;
  {
    TRecordPin pin(*FCache, recNo);
    uint8_t* old = pin.Data();
    if (noted) noted = NoteRewrite(counter, recNo, old, record);
    for (int32_t i = 0; i < IndexCount(); ++i) {
      if (!FMaintained[static_cast<size_t>(i)]) continue;
      TTableIndex& index = *FIndexes[static_cast<size_t>(i)];
      const bool keysEqual = CompareIndexKeys(i, old, record) == 0;
      if (keysEqual && i != currentIndex) continue;
      const int32_t oldPosition = vzFindIndexValue(i, recNo, n);
      if (oldPosition < 0) {
        // The index lacks the record: it was damaged before this change.
        // Moving entries by a missing position would damage it further;
        // it is rebuilt once the record holds its new contents.
        index.UpToDate = false;
        index.PrefixesCurrent = false;
        FMaintained[static_cast<size_t>(i)] = kDamaged;
        rebuild = true;
        continue;
      }
      if (keysEqual) {
        if (i == currentIndex) result = oldPosition;
        continue;
      }
      const int32_t newPosition = std::max(0, ProbeIndex(i, n, record));
      int32_t landed = oldPosition;
      if (newPosition != oldPosition && newPosition != oldPosition + 1) {
        index.Array.MoveTo(oldPosition, newPosition);
        landed = newPosition > oldPosition ? newPosition - 1 : newPosition;
      }
      index.Array.SetPrefix(landed, KeyPrefix(index, record));
      if (i == currentIndex) result = newPosition;
    }
    std::memcpy(old, record, static_cast<size_t>(FGeometry.RecordSize));
    LogRecord(recNo, record);
  }
  if (rebuild) {
    for (int32_t i = 0; i < IndexCount(); ++i)
      if (FMaintained[static_cast<size_t>(i)] == kDamaged) BuildIndex(i);
    if (currentIndex >= 0 && currentIndex < IndexCount() &&
        FMaintained[static_cast<size_t>(currentIndex)] == kDamaged)
      result = std::max(0, vzFindIndexValue(currentIndex, recNo, n));
  } else if (noted) {
    slot.GenerationBefore = generationBefore;
    slot.GenerationAfter = FIndexGeneration;
  }
  CheckBuffersOverflow();
  return result;
}

bool TVizuDataManager::NoteRewrite(int32_t counter, int32_t recNo, const uint8_t* before,
                                   const uint8_t* after) {
  const TRecordGeometry& g = FGeometry;
  if (std::memcmp(before + g.IdOffset, after + g.IdOffset, 4) != 0) return false;
  TRecordRewrite& slot =
      FRewrites[static_cast<uint32_t>(counter) % static_cast<uint32_t>(kRewriteNotes)];
  const auto fields = static_cast<int32_t>(g.FieldOffsets.size());
  slot.ChangedFields.assign(static_cast<size_t>((fields + 63) / 64), 0);
  const uint8_t* bitsBefore = before + g.BitmapOffset;
  const uint8_t* bitsAfter = after + g.BitmapOffset;
  for (int32_t f = 0; f < fields; ++f) {
    const int32_t start = g.FieldOffsets[static_cast<size_t>(f)];
    const int32_t end = f + 1 < fields ? g.FieldOffsets[static_cast<size_t>(f) + 1] : g.DataSize;
    const int bit = f % 8;
    const bool changed =
        ((bitsBefore[f / 8] ^ bitsAfter[f / 8]) >> bit & 1) != 0 ||
        std::memcmp(before + start, after + start, static_cast<size_t>(end - start)) != 0;
    if (changed) slot.ChangedFields[static_cast<size_t>(f / 64)] |= uint64_t{1} << (f % 64);
  }
  slot.Counter = counter;
  slot.RecNo = recNo;
  return true;
}

bool TVizuDataManager::RewritesSince(int32_t seen, uint64_t generation,
                                     std::vector<const TRecordRewrite*>& out) const {
  out.clear();
  const uint32_t span = static_cast<uint32_t>(FHeader.ChangeCounter) - static_cast<uint32_t>(seen);
  if (span == 0 || span > static_cast<uint32_t>(kRewriteNotes) || FRewrites.empty()) return false;
  for (uint32_t k = 1; k <= span; ++k) {
    const auto counter = static_cast<int32_t>(static_cast<uint32_t>(seen) + k);
    const TRecordRewrite& note =
        FRewrites[static_cast<uint32_t>(counter) % static_cast<uint32_t>(kRewriteNotes)];
    if (note.GenerationAfter == 0 || note.Counter != counter ||
        note.GenerationBefore != generation)
      return false;
    generation = note.GenerationAfter;
    out.push_back(&note);
  }
  return generation == FIndexGeneration;
}

int32_t TVizuDataManager::vzDeleteRecord(int32_t currentIndex, int32_t recNo) {
  TEngineGuard guard(FSection);
  CheckOpen(FOpened && FCache && FLog, "vzDeleteRecord");
  if (recNo < 0 || recNo >= FHeader.RecordCount)
    Fail("TVizuDataManager.vzDeleteRecord - invalid record Number, recPos = " +
         std::to_string(recNo));
  DecideIndexUpkeep(currentIndex, FMaintained);
  IndexesChanged();
  const int32_t n = FHeader.RecordCount;
  const int32_t last = n - 1;
  // Every entry is found before any index changes, so a damaged index stops
  // the deletion with all indexes as they were (the damaged one goes stale
  // and is rebuilt before it is used again).
  const auto count = static_cast<size_t>(IndexCount());
  FDeletePositions.assign(2 * count, -1);
  for (int32_t i = 0; i < IndexCount(); ++i) {
    if (!FMaintained[static_cast<size_t>(i)]) continue;
    const int32_t position = vzFindIndexValue(i, recNo, n);
    if (position < 0) {
      FIndexes[static_cast<size_t>(i)]->UpToDate = false;
      Fail("TVizuDataManager.vzDeleteRecord - invalid record Number, recPos = " +
           std::to_string(recNo));
    }
    FDeletePositions[2 * static_cast<size_t>(i)] = position;
    if (recNo < last) {
      const int32_t lastPosition = vzFindIndexValue(i, last, n);
      if (lastPosition < 0) {
        FIndexes[static_cast<size_t>(i)]->UpToDate = false;
        Fail("TVizuDataManager.vzDeleteRecord - invalid record Number, last = " +
             std::to_string(last));
      }
      FDeletePositions[2 * static_cast<size_t>(i) + 1] = lastPosition;
    }
  }
  ++FHeader.ChangeCounter;
  int32_t result = 0;
  for (int32_t i = 0; i < IndexCount(); ++i) {
    if (!FMaintained[static_cast<size_t>(i)]) continue;
    TvzIndexOrder& items = FIndexes[static_cast<size_t>(i)]->Array;
    const int32_t position = FDeletePositions[2 * static_cast<size_t>(i)];
    const int32_t lastPosition = FDeletePositions[2 * static_cast<size_t>(i) + 1];
    // The moved record keeps its place in key order under its new number.
    if (recNo < last) items[lastPosition] = recNo;
    items.Delete(position);
    if (i == currentIndex) result = recNo < last ? lastPosition : 0;
  }
  // The last record's contents are taken while it is still counted: the
  // cache may have to read it.
  if (recNo < last) {
    FScratchRecord.resize(static_cast<size_t>(FGeometry.RecordSize));
    std::memcpy(FScratchRecord.data(), FCache->GetRecordDataPtr(last), FScratchRecord.size());
  }
  --FHeader.RecordCount;
  if (recNo < last) LogRecord(recNo, FScratchRecord.data());
  FCache->Delete(recNo);
  CheckBuffersOverflow();
  return result;
}

int32_t TVizuDataManager::vzFindIndexValue(int32_t index, int32_t recNo, int32_t count) {
  TEngineGuard guard(FSection);
  const TvzIndexOrder& items = Index(index).Array;
  if (count < 0) count = FHeader.RecordCount;
  count = std::min(count, items.Count());
  if (recNo < 0 || recNo >= FHeader.RecordCount || count <= 0) return -1;
  int32_t p;
  {
    TRecordPin pin(*FCache, recNo);
    p = ProbeIndex(index, count, pin.Data());
  }
  const TvzIndexOrder& values = items;
  if (p < count && values[p] == recNo) return p;
  // Equal keys, or an order that is damaged: the nearest entry outwards from
  // the probe (the lower one of two as near). Many records share a key (every
  // unmarked node has ModifyUser 0), so the entries are read in widening
  // windows on both sides, each copied out in one pass and searched as a
  // plain array, rather than one position lookup per entry.
  const int32_t probe = std::min(p, count - 1);
  // Kept by the thread: a save's lookups would otherwise allocate and clear
  // it each time (at most 16 KiB).
  thread_local std::vector<int32_t> window;
  int32_t lo = probe, hi = probe + 1;  // [lo, hi) searched
  if (values[probe] == recNo) return probe;
  for (int32_t width = 64; lo > 0 || hi < count; width = std::min(width * 2, 4096)) {
    const int32_t upTo = std::min(count, hi + width);
    int32_t above = -1;
    if (upTo > hi) {
      const int32_t n = upTo - hi;
      if (window.size() < static_cast<size_t>(n)) window.resize(static_cast<size_t>(n));
      values.CopyTo(window.data(), hi, n);
      const int32_t* at = std::find(window.data(), window.data() + n, recNo);
      if (at != window.data() + n) above = hi + static_cast<int32_t>(at - window.data());
    }
    const int32_t from = std::max(0, lo - width);
    int32_t below = -1;
    if (from < lo) {
      const int32_t n = lo - from;
      if (window.size() < static_cast<size_t>(n)) window.resize(static_cast<size_t>(n));
      values.CopyTo(window.data(), from, n);
      for (int32_t k = n - 1; k >= 0 && below < 0; --k)
        if (window[static_cast<size_t>(k)] == recNo) below = from + k;
    }
    if (below >= 0 && (above < 0 || probe - below <= above - probe)) return below;
    if (above >= 0) return above;
    lo = from;
    hi = upTo;
  }
  return -1;
}

int32_t TVizuDataManager::FindIndexValueForDelete(const int32_t* values, int32_t number,
                                                  int32_t count, bool raise) const {
  if (count < 0) count = FHeader.RecordCount;
  if (count > 0) {
    const bool ascending = values[0] < values[count - 1];
    int32_t low = 0, high = count - 1;
    for (;;) {
      const int32_t middle = (low + high) / 2;
      if (values[middle] == number) return middle;
      if (low >= high) break;
      const bool above = ascending ? values[middle] < number : values[middle] > number;
      if (above)
        low = middle > low ? middle : low + 1;
      else
        high = middle < high ? middle : high - 1;
    }
  }
  if (raise)
    Fail(
        "Error in TVizuDataManager.FindIndexValueForDelete - indexValue not found, number = , "
        "position = " +
        std::to_string(number) + ", recordCount = " + std::to_string(count));
  return -1;
}

}  // namespace dbengine
